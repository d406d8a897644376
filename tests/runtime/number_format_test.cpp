/*
 * Checks how unsigned integers and 48-bit reals become text, each with a table of rows run by a
 * parameterised test and a separate test for extreme widths. In both, the width is a minimum: a
 * longer number keeps its digits, a shorter one is padded on the left, and the result never grows
 * past 255 characters. The real rows pass through RealFromDouble first, so the expected digits are
 * those of the stored value and not of the double.
 */
#include "runtime/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In the rows a mode below 100 is a field width filled with blanks, 100 plus a width adds commas,
// and 200 plus a width fills with zeros. So 106 turns 1234 into six characters, " 1,234", and 204
// turns 7 into "0007".
struct NumCase {
  uint32_t value;
  uint16_t mode;
  const char* text;
};

// The case as test names and failures show it.
void PrintTo(const NumCase& c, std::ostream* os) {
  *os << c.value << " mode " << c.mode;
}

class NumToTextTest : public testing::TestWithParam<NumCase> {};

TEST_P(NumToTextTest, Formats) {
  const NumCase& c = GetParam();
  EXPECT_EQ(zem::NumToText(c.value, c.mode).str(), c.text);
}

// Commas count towards the width: 1234 with mode 105 fills its five places exactly.
INSTANTIATE_TEST_SUITE_P(Modes, NumToTextTest,
                         testing::Values(NumCase{0, 0, "0"}, NumCase{1234567, 100, "1,234,567"},
                                         NumCase{12345, 100, "12,345"}, NumCase{999, 100, "999"},
                                         NumCase{42, 5, "   42"}, NumCase{123456, 3, "123456"},
                                         NumCase{4294967295u, 100, "4,294,967,295"}, NumCase{0, 204, "0000"},
                                         NumCase{7, 204, "0007"}, NumCase{12345, 204, "12345"},
                                         NumCase{1234, 106, " 1,234"}, NumCase{1234, 105, "1,234"},
                                         NumCase{1000, 100, "1,000"}, NumCase{100, 100, "100"}));

TEST(NumToText, HugeFieldIsCutToAStringsLength) {
  EXPECT_EQ(zem::NumToText(7, 65535).size(), 255);
  EXPECT_EQ(zem::NumToText(7, 99).size(), 99);
}

}  // namespace

namespace {

// width and decimals are signed, and a negative decimals acts as 0: 2.5 with -2 gives "3".
struct RealCase {
  double value;
  int16_t width;
  int16_t decimals;
  const char* text;
};

// The case as test names and failures show it.
void PrintTo(const RealCase& c, std::ostream* os) {
  *os << c.value << ":" << c.width << ":" << c.decimals;
}

class RealToTextTest : public testing::TestWithParam<RealCase> {};

TEST_P(RealToTextTest, Formats) {
  const RealCase& c = GetParam();
  EXPECT_EQ(zem::RealToText(zem::RealFromDouble(c.value), c.width, c.decimals).str(), c.text);
}

// Rounding can add a digit in front, as when 9.96 becomes "10.0". The 1e38 row prints the stored
// value in full, so its digits aren't a one followed by zeros.
INSTANTIATE_TEST_SUITE_P(
    Examples, RealToTextTest,
    testing::Values(RealCase{24.5, 0, 1, "24.5"}, RealCase{15, 0, 1, "15.0"}, RealCase{8.04, 0, 1, "8.0"},
                    RealCase{-3.25, 0, 1, "-3.3"}, RealCase{24.5, 6, 1, "  24.5"}, RealCase{8.0, 0, 1, "8.0"},
                    RealCase{87.5, 0, 1, "87.5"}, RealCase{-25.0, 0, 1, "-25.0"}, RealCase{0.8, 0, 1, "0.8"},
                    // Halves away from zero, decided on the stored value: 0.25 is a half;
                    // 0.15 is stored just above one, 0.35 and 99.95 just below.
                    RealCase{0.25, 0, 1, "0.3"}, RealCase{-0.25, 0, 1, "-0.3"}, RealCase{0.15, 0, 1, "0.2"},
                    RealCase{0.35, 0, 1, "0.3"}, RealCase{99.95, 0, 1, "99.9"}, RealCase{9.96, 0, 1, "10.0"},
                    RealCase{99.96, 0, 1, "100.0"}, RealCase{0.04, 0, 1, "0.0"}, RealCase{0.0, 0, 1, "0.0"},
                    RealCase{2.5, 0, 0, "3"}, RealCase{2.5, 0, -2, "3"},
                    RealCase{1234.5678, 0, 3, "1234.568"}, RealCase{1.5, 3, 1, "1.5"},
                    RealCase{1.5, 2, 1, "1.5"},
                    RealCase{1e38, 0, 1, "99999999999991818610061493230523908096.0"}));

TEST(RealToText, ExtremeWidthsAndDecimalsStayWithinAString) {
  zem::Real48 value = zem::RealFromDouble(24.5);
  zem::PString wide = zem::RealToText(value, 32767, 1);
  EXPECT_EQ(wide.size(), 255);
  // The four characters of the number take places 251 to 254, so the cut shortens the padding and
  // not the number.
  EXPECT_EQ(wide.view().substr(251), "24.5");
  zem::PString fraction = zem::RealToText(value, 0, 32767);
  EXPECT_EQ(fraction.size(), 255);
  EXPECT_EQ(fraction.view().substr(0, 6), "24.500");
  // The smallest value, digit for digit (2^-128 has 128 places), then zeros.
  std::string exact =
      "0."
      "000000000000000000000000000000000000002938735877055718769921841343055614194546663891930218803771879265"
      "69"
      "604314863681793212890625";
  // 202 is "0." plus the 200 decimals asked for. The literal has 130 characters, so 72 zeros
  // follow.
  exact.append(202 - exact.size(), '0');
  EXPECT_EQ(zem::RealToText(zem::RealFromDouble(0x1p-128), 0, 200).str(), exact);
}

}  // namespace
