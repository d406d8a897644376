/*
 * Does 6-byte real arithmetic in integers. Each operand is unpacked to a sign, a 40-bit mantissa
 * and a power of two; sums, differences and products are then formed exactly in 128 bits, and
 * quotients with spare bits. Pack() is the one place that rounds and checks the range, so a result
 * is rounded once. Text goes through a double first, and comparisons are made on doubles.
 */
#include "runtime/real48.h"

#include <bit>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zem {
namespace {

using U128 = unsigned __int128;

// With these constants 1.0 has exponent byte 129 and unpacks to mantissa 2^39, exponent -39.
constexpr int kMantissaBits = 40;  // the implicit 1 and the 39 stored bits
constexpr int kExponentBias = 129;
constexpr uint64_t kHiddenBit = uint64_t{1} << (kMantissaBits - 1);

// An unpacked value: magnitude = mantissa x 2^exponent, mantissa 0 or with
// its top bit at bit 39.
struct Unpacked {
  bool negative = false;
  uint64_t mantissa = 0;
  int exponent = 0;
};

Unpacked Unpack(Real48 r) {
  Unpacked u;
  if (r.IsZero()) return u;
  uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | r.bytes[static_cast<size_t>(i)];
  // The sign occupies bit 39, the place of the implicit 1; the next line puts that 1 back over it.
  u.negative = (fraction >> 39) & 1;
  u.mantissa = (fraction & (kHiddenBit - 1)) | kHiddenBit;
  u.exponent = r.bytes[0] - kExponentBias - (kMantissaBits - 1);
  return u;
}

int BitLength(U128 v) {
  auto hi = static_cast<uint64_t>(v >> 64);
  if (hi) return 128 - std::countl_zero(hi);
  return 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// Rounds magnitude x 2^exponent (plus a non-zero tail below it when `sticky`)
// to 40 bits, ties to even, and packs it; out of range gives 0.0.
Real48 Pack(bool negative, U128 magnitude, int exponent, bool sticky = false) {
  if (magnitude == 0) return {};
  int length = BitLength(magnitude);
  uint64_t mantissa;
  if (length > kMantissaBits) {
    int shift = length - kMantissaBits;
    U128 below = magnitude & ((U128{1} << shift) - 1);
    U128 half = U128{1} << (shift - 1);
    mantissa = static_cast<uint64_t>(magnitude >> shift);
    exponent += shift;
    // An apparent tie with a sticky tail is really above half and goes up; a true tie goes up only
    // from an odd mantissa.
    bool up = below > half || (below == half && (sticky || (mantissa & 1)));
    // Rounding up 2^40 - 1 gives 2^40, one bit too long, so it is halved and the exponent raised.
    if (up && ++mantissa == (uint64_t{1} << kMantissaBits)) {
      mantissa >>= 1;
      ++exponent;
    }
  } else {
    // A short magnitude is moved up until its top bit is bit 39: 1 x 2^0 becomes 2^39 x 2^-39,
    // which gives exponent byte 129.
    mantissa = static_cast<uint64_t>(magnitude) << (kMantissaBits - length);
    exponent -= kMantissaBits - length;
  }
  int biased = exponent + kExponentBias + (kMantissaBits - 1);
  // Exponent byte 0 would read back as zero and values above 255 do not fit the byte.
  if (biased < 1 || biased > 255) return {};
  Real48 r;
  r.bytes[0] = static_cast<uint8_t>(biased);
  uint64_t fraction = (mantissa & (kHiddenBit - 1)) | (negative ? kHiddenBit : 0);
  for (size_t i = 1; i <= 5; ++i) {
    r.bytes[i] = static_cast<uint8_t>(fraction);
    fraction >>= 8;
  }
  return r;
}

Real48 Pack(const Unpacked& u) {
  return Pack(u.negative, u.mantissa, u.exponent);
}

// Rounds to an integer by `mode`; saturates beyond 64 bits.
enum class Rounding { kHalfEven, kHalfAway, kTowardZero };

int64_t ToInteger(Real48 value, Rounding mode) {
  Unpacked u = Unpack(value);
  if (u.mantissa == 0) return 0;
  uint64_t magnitude;
  if (u.exponent >= 0) {
    // Mantissa and shift together may fill 63 bits at most. -2^63 also lands here, and the minimum
    // is its exact value.
    if (u.exponent + kMantissaBits > 63) {
      return u.negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    magnitude = u.mantissa << u.exponent;
  } else if (u.exponent < -kMantissaBits) {
    magnitude = 0;  // below one half: every rounding gives 0
  } else {
    // The shift is 1 to 40 here. For 2.5 it is 38: the whole part is 2 and the rest exactly half,
    // so half-even gives 2, half-away 3 and truncation 2. Working on the magnitude treats negative
    // values alike.
    int shift = -u.exponent;
    uint64_t below = u.mantissa & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    magnitude = u.mantissa >> shift;
    bool up = false;
    if (mode == Rounding::kHalfAway) up = below >= half;
    if (mode == Rounding::kHalfEven) up = below > half || (below == half && (magnitude & 1));
    if (up) ++magnitude;
  }
  auto result = static_cast<int64_t>(magnitude);
  return u.negative ? -result : result;
}

// The accepted number syntax, without the leading spaces; the text handed on
// to the conversion has no "+" signs.
bool NormaliseNumber(std::string_view text, std::string& out) {
  size_t i = 0;
  auto sign = [&] {
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') out += '-';
      ++i;
    }
  };
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') out += text[i++];
    return i - start;
  };
  sign();
  size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    out += text[i++];
    count += digits();
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass but "." does not.
  if (count == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    out += 'e';
    ++i;
    sign();
    if (digits() == 0) return false;
  }
  return i == text.size();
}

}  // namespace

Real48 RealFromDouble(double value) {
  if (!std::isfinite(value) || value == 0.0) return {};
  int exponent;
  double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
  // A double has 53 significant bits, so the scaled fraction is a whole number and nothing is lost
  // before Pack() rounds.
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  return Pack(value < 0, mantissa, exponent - 53);
}

double RealToDouble(Real48 value) {
  Unpacked u = Unpack(value);
  double magnitude = std::ldexp(static_cast<double>(u.mantissa), u.exponent);
  return u.negative ? -magnitude : magnitude;
}

Real48 RealFromInteger(int64_t value) {
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return Pack(value < 0, magnitude, 0);
}

bool ParseReal(std::string_view text, Real48& out) {
  // Cleared first, so each failing return leaves 0.0, which TextToReal() relies on.
  out = {};
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  std::string number;
  if (!NormaliseNumber(text.substr(start), number)) return false;
  double value = 0;
#ifdef __EMSCRIPTEN__
  // Emscripten's C++ library parses no floating point with from_chars; the
  // normalised text means the same to strtod, whose locale there is "C".
  char* end = nullptr;
  errno = 0;
  value = std::strtod(number.c_str(), &end);
  if (errno == ERANGE || end != number.c_str() + number.size()) return false;
#else
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return false;
#endif
  out = RealFromDouble(value);
  // A zero result is valid only if the text itself meant zero: "1e39" fits a double but not this
  // type, so it is refused.
  return value == 0.0 || !out.IsZero();
}

Real48 TextToReal(std::string_view text) {
  Real48 r;
  ParseReal(text, r);
  return r;
}

Real48 operator-(Real48 a) {
  // Zero is returned with all bytes clear, never with a sign bit.
  if (a.IsZero()) return {};
  a.bytes[5] ^= 0x80;
  return a;
}

Real48 operator+(Real48 a, Real48 b) {
  Unpacked x = Unpack(a), y = Unpack(b);
  if (y.mantissa == 0) return Pack(x);
  if (x.mantissa == 0) return Pack(y);
  // With the larger exponent in x, its mantissa can be shifted left to the scale of y without
  // losing bits; at a gap of 80 the sum still needs only 121 bits.
  if (x.exponent < y.exponent) std::swap(x, y);
  int gap = x.exponent - y.exponent;
  // Past 80 bits the smaller operand lies far below half a unit of the
  // larger one's last place: the larger is the rounded result.
  if (gap > 80) return Pack(x);
  U128 big = U128{x.mantissa} << gap;
  U128 small = y.mantissa;
  if (x.negative == y.negative) return Pack(x.negative, big + small, y.exponent);
  if (big >= small) return Pack(x.negative, big - small, y.exponent);
  // Reached only with equal exponents, because any shift makes big exceed a 40-bit mantissa.
  return Pack(y.negative, small - big, y.exponent);
}

Real48 operator-(Real48 a, Real48 b) {
  return a + (-b);
}

Real48 operator*(Real48 a, Real48 b) {
  Unpacked x = Unpack(a), y = Unpack(b);
  if (x.mantissa == 0 || y.mantissa == 0) return {};
  // Two 40-bit mantissas give at most 80 bits, so the product is exact until Pack().
  return Pack(x.negative != y.negative, U128{x.mantissa} * y.mantissa, x.exponent + y.exponent);
}

Real48 operator/(Real48 a, Real48 b) {
  Unpacked x = Unpack(a), y = Unpack(b);
  if (x.mantissa == 0 || y.mantissa == 0) return {};
  constexpr int kShift = 87;  // 40 + 87 bits fit; the quotient keeps 47 or more
  U128 dividend = U128{x.mantissa} << kShift;
  U128 quotient = dividend / y.mantissa;
  // The remainder is passed on as sticky, so a truncated quotient is not mistaken for an exact
  // tie.
  bool sticky = dividend % y.mantissa != 0;
  return Pack(x.negative != y.negative, quotient, x.exponent - kShift - y.exponent, sticky);
}

bool operator==(Real48 a, Real48 b) {
  // The conversion is exact, so doubles compare as the reals do, and stray bytes in a zero do not
  // matter.
  return RealToDouble(a) == RealToDouble(b);
}
bool operator<(Real48 a, Real48 b) {
  return RealToDouble(a) < RealToDouble(b);
}

int64_t RoundHalfEven(Real48 value) {
  return ToInteger(value, Rounding::kHalfEven);
}
int64_t RoundHalfAway(Real48 value) {
  return ToInteger(value, Rounding::kHalfAway);
}
int64_t Truncate(Real48 value) {
  return ToInteger(value, Rounding::kTowardZero);
}

}  // namespace zem
