// The decoders' bit window against a bit-by-bit model, on both refill paths
// (eight bytes at a time, and byte by byte near the source's end).
#include "anim/strip/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zem::strip::detail {
namespace {

// Bit i of `bytes`, most significant bit first; 0 past the end.
uint32_t ModelBit(const std::vector<uint8_t>& bytes, size_t i) {
  return i / 8 < bytes.size() ? bytes[i / 8] >> (7 - i % 8) & 1 : 0;
}

// Fields of many widths, as many as one refill allows, then a refill; every
// value and every overrun answer as the model has them.
TEST(BitReader, TakesFieldsAsTheBitStringHasThem) {
  constexpr unsigned kWidths[] = {1, 3, 7, 8, 9, 13, 16, 17, 24, 31, 32, 5, 2, 12, 10};
  for (size_t length = 0; length <= 24; ++length) {
    std::vector<uint8_t> source(length);
    for (size_t i = 0; i < length; ++i) source[i] = static_cast<uint8_t>(i * 151 + 77);
    BitReader bits(source.data(), source.size());
    size_t taken = 0;
    size_t w = 0;
    while (taken < 8 * length + 64) {
      bits.Refill();
      for (unsigned since_refill = 0; since_refill + kWidths[w] <= 56; w = (w + 1) % std::size(kWidths)) {
        const unsigned width = kWidths[w];
        uint32_t want = 0;
        for (unsigned b = 0; b < width; ++b) want = want << 1 | ModelBit(source, taken + b);
        SCOPED_TRACE(testing::Message() << length << " bytes, bit " << taken << ", width " << width);
        ASSERT_EQ(bits.Peek(width), want);
        ASSERT_EQ(bits.Take(width), want);
        taken += width;
        since_refill += width;
        ASSERT_EQ(bits.Overrun(), taken > 8 * length);
      }
    }
  }
}

struct LengthCase {
  std::string bits;  // the code, '0' and '1'
  uint32_t n;
};

// Each code followed by a marker that must come next; the source short
// enough for the byte-by-byte refill, or padded for the eight-byte one.
TEST(BitReader, LengthCodesOfBothForms) {
  const LengthCase cases[] = {
      {"10", 2},
      {"11", 3},
      {"0100", 4},
      {"0111", 7},
      {"001000", 8},
      {"00000010000000", 128},
      {"00000011111111", 255},
      {"0000000000000000", 256},
      {"0000000100000000", 512},
      {"0000000111111111", 767},
  };
  for (const LengthCase& c : cases) {
    for (size_t padding : {0, 16}) {
      SCOPED_TRACE(c.bits + (padding ? ", padded" : ""));
      const std::string string = c.bits + "1011";
      std::vector<uint8_t> source((string.size() + 7) / 8 + padding);
      for (size_t i = 0; i < string.size(); ++i) {
        if (string[i] == '1') source[i / 8] = static_cast<uint8_t>(source[i / 8] | 0x80 >> (i % 8));
      }
      BitReader bits(source.data(), source.size());
      bits.Refill();
      EXPECT_EQ(bits.TakeLength(), c.n);
      EXPECT_EQ(bits.Take(4), 0xBu) << "the code's length";
      EXPECT_FALSE(bits.Overrun());
    }
  }
}

}  // namespace
}  // namespace zem::strip::detail
