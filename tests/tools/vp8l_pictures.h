// Pictures for the lossless WebP coders' tests, and what libwebp's own
// decoder makes of a bare VP8L bitstream.
#pragma once

#include <webp/decode.h>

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

}  // namespace tools_test
