/*
 * Checks the six-byte real type: its layout, conversion from and to double, parsing, arithmetic,
 * comparison and rounding to integers. Most tests build operands with R and read results back with
 * RealToDouble. A double has 53 significant bits and so holds a 40-bit value exactly, which is why
 * results can be compared with plain equality. One rule runs through conversion, parsing and
 * arithmetic: a result too large or too small for the format reads as zero, not as infinity or a
 * nearest limit.
 */
#include "runtime/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using zem::Real48;
using zem::RealFromDouble;
using zem::RealToDouble;

// The rounding to 40 bits happens here, so R(0.1) is already the nearest value the format can
// hold.
Real48 R(double v) {
  return RealFromDouble(v);
}

// Byte 0 is the exponent, with 0x81 standing for 2^0. Byte 5 has the sign in its top bit and the
// highest fraction bits below it; the leading 1 isn't stored. For 24.5 the exponent is 0x81 + 4 =
// 0x85, and the fraction 0.53125 x 128 = 68 gives 0x44.
TEST(Real48, LayoutOfKnownValues) {
  struct Case {
    double value;
    std::array<uint8_t, 6> bytes;
  };
  const Case cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},       {1.0, {0x81, 0, 0, 0, 0, 0}},     {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},    {24.5, {0x85, 0, 0, 0, 0, 0x44}},  // 1.53125 x 2^4
      {3.0, {0x82, 0, 0, 0, 0, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(R(c.value).bytes, c.bytes);
    // Decodes the expected bytes and not R's result, so matching mistakes in the two directions
    // can't cancel out.
    EXPECT_EQ(RealToDouble(Real48{c.bytes}), c.value);
  }
}

TEST(Real48, RoundTripsEveryFortyBitValueExactly) {
  // Includes both ends of the range: 2^126 needs exponent byte 255 and 2^-128 needs 1, since byte
  // 0 is kept for zero. The values ending in hex digits e and 2 use the last of the 39 stored
  // fraction bits.
  const double values[] = {1193180.0,          15.0,    12.25, 0x1.fffffffffep0, -0x1.0000000002p-100,
                           0x1.fffffffffep126, 0x1p-128};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(RealToDouble(R(v)), v);
  }
}

TEST(Real48, DoubleIsRoundedToFortyBitsTiesToEven) {
  // Half of this, 2^-40, makes a tie. The 2^-52 in the rows is a double's own last bit in this
  // range, the smallest step off the tie.
  const double ulp = 0x1p-39;  // of values in [1, 2)
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {1.0 + ulp / 2, 1.0},                  // tie, even stays
      {1.0 + ulp + ulp / 2, 1.0 + 2 * ulp},  // tie, odd goes up
      {1.0 + ulp / 2 + 0x1p-52, 1.0 + ulp},  // above the tie
      {1.0 + ulp / 2 - 0x1p-52, 1.0},        // below the tie
      {2.0 - ulp / 2, 2.0},                  // carry into the exponent
      {-(1.0 + ulp + ulp / 2), -(1.0 + 2 * ulp)},
      {0.1, 0x1.999999999ap-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RealToDouble(R(c.in)), c.out);
  }
}

TEST(Real48, ValuesItCannotHoldBecomeZero) {
  // 2^127 would need exponent 256 and 2^-129 would need 0, so they lie just outside the range at
  // either end. The last value is below 2^127 as a double and only leaves the range through
  // rounding.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1.8e38,
                           -1e300,
                           0x1p127,
                           0x1p-129,
                           std::numeric_limits<double>::denorm_min(),
                           0x1.ffffffffffp126 /* rounds to 2^127 */};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(R(v).IsZero());
    EXPECT_EQ(RealToDouble(R(v)), 0.0);
  }
}

TEST(Real48, ParsesTheNumberSyntaxAndRefusesTheRest) {
  // Leading blanks are accepted and trailing ones refused. A number needs a digit on at least one
  // side of the point, and an exponent needs digits of its own. Well-formed numbers outside the
  // range, such as 1e39 and 1e-40, are refused too.
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"24.5", true, 24.5},   {"  24.5", true, 24.5}, {"+3", true, 3.0},     {"-0.5", true, -0.5},
      {".5", true, 0.5},      {"5.", true, 5.0},      {"1E2", true, 100.0},  {"25e-1", true, 2.5},
      {"1.5E+1", true, 15.0}, {"0", true, 0.0},       {"", false, 0},        {"   ", false, 0},
      {".", false, 0},        {"24.5SPOT", false, 0}, {"24.5 ", false, 0},   {"1E", false, 0},
      {"1E+", false, 0},      {"--1", false, 0},      {"$10", false, 0},     {"1,5", false, 0},
      {"1e39", false, 0},     {"1e-40", false, 0},    {"1e99999", false, 0}, {"nan", false, 0},
      {"inf", false, 0},      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Real48 r;
    EXPECT_EQ(zem::ParseReal(c.text, r), c.ok);
    EXPECT_EQ(RealToDouble(r), c.value);
    // TextToReal gives zero for refused text, so only ParseReal's result tells "abc"-like input
    // from a real "0".
    EXPECT_EQ(RealToDouble(zem::TextToReal(c.text)), c.value);
  }
  EXPECT_EQ(RealToDouble(zem::TextToReal("0.1")), RealToDouble(R(0.1)));
}

TEST(Real48, ArithmeticIsCorrectlyRounded) {
  const Real48 ten = zem::RealFromInteger(10);
  // 1/10 rounded once from the exact quotient.
  EXPECT_EQ(RealToDouble(R(1.0) / ten), RealToDouble(R(0.1)));
  EXPECT_EQ(RealToDouble(R(24.5) * ten), 245.0);
  EXPECT_EQ(RealToDouble(R(1.0 + 0x1p-39) * R(1.0 + 0x1p-39)), 1.0 + 0x1p-38);  // 2^-78 dropped
  EXPECT_EQ(RealToDouble(R(1193180.0) / R(15.0)), RealToDouble(R(1193180.0 / 15.0)));
  EXPECT_EQ(RealToDouble(R(100.0) - R(87.5)), 12.5);
  EXPECT_EQ(RealToDouble(R(1.0) + R(-1.0)), 0.0);
  EXPECT_EQ(RealToDouble(R(-3.0) * R(0.5)), -1.5);
  EXPECT_EQ(RealToDouble(R(1.0) + R(0x1p-100)), 1.0);                     // far below half an ulp
  EXPECT_EQ(RealToDouble(R(1.0) + R(0x1p-40)), 1.0);                      // a tie: stays even
  EXPECT_EQ(RealToDouble(R(1.0 + 0x1p-39) + R(0x1p-40)), 1.0 + 0x1p-38);  // a tie: odd goes up
  // The inner sum comes first and makes 2^-39, a whole ulp of 1.0. Added one at a time, each 2^-40
  // would be a tie and vanish.
  EXPECT_EQ(RealToDouble(R(1.0) + (R(0x1p-40) + R(0x1p-40))), 1.0 + 0x1p-39);
  // A quotient whose 53-bit rounding lands exactly on a 40-bit tie: only the
  // exact quotient rounds the right way.
  Real48 a = zem::RealFromInteger(648989978182);
  Real48 b = zem::RealFromInteger(672376147238);
  EXPECT_EQ(RealToDouble(a / b), 0.9652186218199859);
  // Shows that this pair does tell the two ways apart: dividing as doubles and then rounding gives
  // another value. Both integers are below 2^40, so they are held exactly.
  EXPECT_NE(RealToDouble(R(648989978182.0 / 672376147238.0)), 0.9652186218199859);
}

// 1e39 is above the range and 1e-48 below it. Division by zero gives zero as well, even for 0 / 0.
TEST(Real48, OverflowDivisionByZeroAndUnderflowGiveZero) {
  EXPECT_TRUE((R(1e38) * R(10.0)).IsZero());
  EXPECT_TRUE((R(1e-38) / R(1e10)).IsZero());
  EXPECT_TRUE((R(5.0) / R(0.0)).IsZero());
  EXPECT_TRUE((R(0.0) / R(0.0)).IsZero());
}

TEST(Real48, ComparesByValue) {
  // Comparison can't go by bytes: an exponent of 0 means zero whatever the sign bit holds.
  Real48 negative_zero;
  negative_zero.bytes[5] = 0x80;  // exponent 0: still zero
  EXPECT_TRUE(negative_zero == Real48{});
  EXPECT_FALSE(negative_zero.IsNegative());
  EXPECT_TRUE(R(0.5) < R(1.0));
  EXPECT_TRUE(R(-2.0) < R(-1.0));
  EXPECT_TRUE(R(50.0) > R(49.99));
  EXPECT_TRUE(R(1.0) >= R(1.0));
  EXPECT_FALSE(R(1.0) < R(1.0));
}

TEST(Real48, RoundingToIntegers) {
  // even and away differ only on exact halves: 122.5 gives 122 and 123, while 244.6 gives 245 for
  // both. Values beyond int64_t stop at its limits and don't wrap.
  struct Case {
    double value;
    int64_t even, away, truncated;
  };
  const Case cases[] = {
      {122.5, 122, 123, 122},
      {123.5, 124, 124, 123},
      {-122.5, -122, -123, -122},
      {244.6, 245, 245, 244},
      {0.5, 0, 1, 0},
      {0.49, 0, 0, 0},
      {-0.5, 0, -1, 0},
      {79545.333, 79545, 79545, 79545},
      {39772.5, 39772, 39773, 39772},
      {1e-30, 0, 0, 0},
      {1e30, INT64_MAX, INT64_MAX, INT64_MAX},
      {-1e30, INT64_MIN, INT64_MIN, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zem::RoundHalfEven(R(c.value)), c.even);
    EXPECT_EQ(zem::RoundHalfAway(R(c.value)), c.away);
    EXPECT_EQ(zem::Truncate(R(c.value)), c.truncated);
  }
}

// The frame-rate rule: N = FrameRate x 10 to the nearest, ties to even; N / 10.
TEST(Real48, TenthsOfAFrameRate) {
  struct Case {
    const char* text;
    double tenths;
  };
  const Case cases[] = {{"12.25", 12.2}, {"24.46", 24.5}, {"24.5", 24.5}, {"12.35", 12.4}, {"1", 1.0}};
  const Real48 ten = zem::RealFromInteger(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Real48 rate = zem::TextToReal(c.text);
    // Rounding must come before the division. 12.25 x 10 = 122.5 is a tie and goes to the even
    // 122, so the rate is 12.2; 24.46 gives 244.6, then 245, then 24.5.
    Real48 result = zem::RealFromInteger(zem::RoundHalfEven(rate * ten)) / ten;
    EXPECT_EQ(RealToDouble(result), RealToDouble(R(c.tenths)));
  }
}

}  // namespace
