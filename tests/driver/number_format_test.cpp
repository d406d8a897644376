/*
 * Runs a table of value, mode and expected text through NumToText, then checks that a very wide
 * field stops at 255 characters.
 */
#include "driver/number_format.h"

#include <gtest/gtest.h>

namespace {

struct NumCase {
  uint32_t value;
  // In the cases below, a mode under 100 is a least width padded with spaces, 100 plus a width
  // adds commas, and 200 plus a width pads with zeros. Commas count toward the width, and a number
  // too long for it keeps its digits.
  uint16_t mode;
  const char* text;
};

class NumToTextTest : public testing::TestWithParam<NumCase> {};

TEST_P(NumToTextTest, Formats) {
  const NumCase& c = GetParam();
  EXPECT_EQ(zem::NumToText(c.value, c.mode).str(), c.text);
}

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
