// The visible graphics screen as 8-bit RGB, for front ends and frame dumps.
// The screen starts at byte 0 of video memory whatever the bank window shows.
#include "pc/machine.h"

namespace pc {
namespace {

// Six-bit DAC values and five-bit fields widen by repeating their top bits.
uint8_t Widen6(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint8_t Widen5(unsigned v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

}  // namespace

void RenderScreen(const Machine& m, std::vector<uint8_t>& rgb, int& width, int& height) {
  const Video& v = m.video;
  if (v.kind != VideoKind::kGraphics) {
    rgb.clear();
    width = height = 0;
    return;
  }
  width = v.width;
  height = v.height;
  rgb.resize(size_t{v.width} * v.height * 3);
  const uint8_t* screen = m.memory.video();
  uint8_t* out = rgb.data();
  for (uint32_t y = 0; y < v.height; ++y) {
    const uint8_t* row = screen + size_t{y} * v.bytes_per_line;
    switch (v.bits_per_pixel) {
      case 8:
        for (uint32_t x = 0; x < v.width; ++x) {
          const auto& entry = v.dac[row[x]];
          *out++ = Widen6(entry[0]);
          *out++ = Widen6(entry[1]);
          *out++ = Widen6(entry[2]);
        }
        break;
      case 16:
        for (uint32_t x = 0; x < v.width; ++x) {
          unsigned pixel = row[2 * x] | (row[2 * x + 1] << 8);
          *out++ = Widen5(pixel >> 11);
          *out++ = Widen6(static_cast<uint8_t>((pixel >> 5) & 0x3F));
          *out++ = Widen5(pixel & 0x1F);
        }
        break;
      case 24: {
        int red = v.layout == RgbLayout::kRgb ? 0 : 2;
        for (uint32_t x = 0; x < v.width; ++x) {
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

}  // namespace pc
