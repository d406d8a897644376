// Pictures for the lossless WebP coders' tests, what libwebp's own
// decoder makes of a bare VP8L bitstream, and the check that it is the picture.
#pragma once

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>

#include <cstdint>
#include <optional>
#include <vector>

namespace tools_test {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// A repeatable stream of numbers.
class Numbers {
 public:
  explicit Numbers(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next(uint32_t below) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % below;
  }

 private:
  uint32_t state_;
};

// The pixels as libwebp decodes the bitstream, or none.
inline std::optional<std::vector<uint32_t>> Decode(const std::vector<uint8_t>& bitstream, uint32_t width,
                                                   uint32_t height) {
  std::vector<uint8_t> file;
  const auto put32 = [&file](size_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const size_t padded = bitstream.size() + (bitstream.size() & 1);
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  put32(4 + 8 + padded);
  file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put32(bitstream.size());
  file.insert(file.end(), bitstream.begin(), bitstream.end());
  file.resize(12 + 8 + padded);
  int w = 0, h = 0;
  uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  if (!rgba) return std::nullopt;
  std::vector<uint32_t> argb;
  if (static_cast<uint32_t>(w) == width && static_cast<uint32_t>(h) == height) {
    for (size_t i = 0; i < size_t{width} * height; ++i) {
      const uint8_t* q = rgba + 4 * i;
      argb.push_back(uint32_t{q[3]} << 24 | uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2]);
    }
  }
  WebPFree(rgba);
  return argb;
}

inline bool AlphaBit(const std::vector<uint8_t>& bitstream) {
  return bitstream.size() >= 5 && (bitstream[4] & 0x10);
}

// libwebp reads `bitstream` as exactly `p`, every ARGB value, and the
// header's alpha bit says whether a pixel is not opaque.
inline void ExpectDecodesTo(const std::vector<uint8_t>& bitstream, const Picture& p) {
  const auto decoded = Decode(bitstream, p.width, p.height);
  ASSERT_TRUE(decoded) << "libwebp does not read the bitstream";
  ASSERT_EQ(decoded->size(), p.argb.size());
  size_t wrong = 0;
  for (size_t i = 0; i < p.argb.size(); ++i) wrong += (*decoded)[i] != p.argb[i];
  EXPECT_EQ(wrong, 0u) << "pixels decoded otherwise";
  const bool alpha = std::any_of(p.argb.begin(), p.argb.end(), [](uint32_t v) { return v >> 24 != 0xff; });
  EXPECT_EQ(AlphaBit(bitstream), alpha);
}

}  // namespace tools_test
