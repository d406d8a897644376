// The visible graphics screen as 8-bit RGB, for front ends and frame dumps.
// The screen starts at byte 0 of video memory whatever the bank window shows.
#include <algorithm>
#include <cstring>

#include "pc/machine.h"
#include "pc/machine_clock.h"

namespace pc {
namespace {

// Six-bit DAC values and five-bit fields widen by repeating their top bits.
uint8_t Widen6(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint8_t Widen5(unsigned v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

using Dac = std::array<std::array<uint8_t, 3>, 256>;

// `screen` holds `height` rows of `bytes_per_line` bytes.
void Render(const uint8_t* screen, uint32_t width, uint32_t height, uint8_t bits_per_pixel,
            uint32_t bytes_per_line, RgbLayout layout, const Dac& dac, std::vector<uint8_t>& rgb) {
  rgb.resize(size_t{width} * height * 3);
  uint8_t* out = rgb.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = screen + size_t{y} * bytes_per_line;
    switch (bits_per_pixel) {
      case 8:
        for (uint32_t x = 0; x < width; ++x) {
          const auto& entry = dac[row[x]];
          *out++ = Widen6(entry[0]);
          *out++ = Widen6(entry[1]);
          *out++ = Widen6(entry[2]);
        }
        break;
      case 16:
        for (uint32_t x = 0; x < width; ++x) {
          unsigned pixel = row[2 * x] | (row[2 * x + 1] << 8);
          *out++ = Widen5(pixel >> 11);
          *out++ = Widen6(static_cast<uint8_t>((pixel >> 5) & 0x3F));
          *out++ = Widen5(pixel & 0x1F);
        }
        break;
      case 24: {
        int red = layout == RgbLayout::kRgb ? 0 : 2;
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* p = row + 3 * x;
          *out++ = p[red];
          *out++ = p[1];
          *out++ = p[2 - red];
        }
        break;
      }
      default:
        break;
    }
  }
}

// Renders a screen of `v`'s geometry into `rgb`, or nothing when `shown` is false.
void RenderIf(bool shown, const uint8_t* screen, const Video& v, const Dac& dac, std::vector<uint8_t>& rgb,
              int& width, int& height) {
  if (!shown) {
    rgb.clear();
    width = height = 0;
    return;
  }
  width = v.width;
  height = v.height;
  Render(screen, v.width, v.height, v.bits_per_pixel, v.bytes_per_line, v.layout, dac, rgb);
}

}  // namespace

void RenderScreen(const Machine& m, std::vector<uint8_t>& rgb, int& width, int& height) {
  RenderIf(m.video.kind == VideoKind::kGraphics, m.memory.video(), m.video, m.video.dac, rgb, width, height);
}

void TakeSnapshot(const Machine& m, ScreenSnapshot& s) {
  const Video& v = m.video;
  s.kind = v.kind;
  s.width = v.width;
  s.height = v.height;
  s.bits_per_pixel = v.bits_per_pixel;
  s.bytes_per_line = v.bytes_per_line;
  s.layout = v.layout;
  s.dac = v.dac;
  s.frame = v.frames_presented;
  s.taken_ns = HostMonotonicNs();
  size_t bytes = v.kind == VideoKind::kGraphics ? size_t{v.bytes_per_line} * v.height : 0;
  bytes = std::min(bytes, m.memory.video_bytes());
  s.pixels.resize(bytes);
  if (bytes) std::memcpy(s.pixels.data(), m.memory.video(), bytes);
}

void RenderSnapshot(const ScreenSnapshot& s, std::vector<uint8_t>& rgb, int& width, int& height) {
  Video geometry;
  geometry.width = s.width;
  geometry.height = s.height;
  geometry.bits_per_pixel = s.bits_per_pixel;
  geometry.bytes_per_line = s.bytes_per_line;
  geometry.layout = s.layout;
  bool shown = s.kind == VideoKind::kGraphics && s.pixels.size() >= size_t{s.bytes_per_line} * s.height;
  RenderIf(shown, s.pixels.data(), geometry, s.dac, rgb, width, height);
}

}  // namespace pc
