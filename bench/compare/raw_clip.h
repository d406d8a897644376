// The raw clips of the codec comparison: the frames one after the other,
// bgr24 for depth 3; for depth 1 pal8 as the rawvideo muxer writes it, each
// frame followed by its 256-entry palette of 32-bit words (0xAARRGGBB), the
// same palette throughout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zem::bench {

constexpr size_t kPaletteWords = 256;

struct RawClip {
  uint32_t width = 0, height = 0, depth = 0;
  size_t frame_bytes = 0;  // pixels only
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> palette;  // 256 x (red, green, blue), depth 1 only
  size_t RawBytes() const { return frame_bytes * frames.size(); }
};

[[noreturn]] inline void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

inline RawClip ReadRaw(const std::string& path, uint32_t width, uint32_t height, uint32_t depth) {
  RawClip clip{width, height, depth, size_t{width} * height * depth, {}, {}};
  const size_t record = clip.frame_bytes + (depth == 1 ? 4 * kPaletteWords : 0);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) Fail("cannot open " + path);
  std::vector<uint8_t> buffer(record);
  while (std::fread(buffer.data(), 1, record, file.get()) == record) {
    clip.frames.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(clip.frame_bytes));
    if (depth != 1) continue;
    std::vector<uint8_t> rgb(3 * kPaletteWords);
    for (size_t i = 0; i < kPaletteWords; ++i) {
      uint32_t word;
      std::memcpy(&word, buffer.data() + clip.frame_bytes + 4 * i, 4);
      rgb[3 * i] = static_cast<uint8_t>(word >> 16);
      rgb[3 * i + 1] = static_cast<uint8_t>(word >> 8);
      rgb[3 * i + 2] = static_cast<uint8_t>(word);
    }
    if (clip.palette.empty()) clip.palette = rgb;
    if (rgb != clip.palette) Fail(path + ": the palette changes within the clip");
  }
  if (clip.frames.empty()) Fail(path + ": no whole frame");
  return clip;
}

}  // namespace zem::bench
