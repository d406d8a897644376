// One input frame as the readers deliver it, before it is put in a file's
// pixel layout.
#pragma once

#include <cstdint>
#include <vector>

namespace zem::tools {

enum class PixelFormat : uint8_t {
  kIndexed,  // one palette index per pixel
  kRgb,      // red, green, blue per pixel
  kRgb565,   // little-endian 5:6:5 word per pixel
};

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::kRgb;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // kIndexed: red, green, blue per entry, at most 256 entries

  uint32_t BytesPerPixel() const {
    return format == PixelFormat::kIndexed ? 1u : format == PixelFormat::kRgb565 ? 2u : 3u;
  }
};

}  // namespace zem::tools
