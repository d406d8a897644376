// The visible graphics screen as 8-bit RGB, for front ends and frame dumps.
// The screen starts at byte 0 of video memory whatever the bank window shows.
#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/machine.h"
#include "pc/machine_clock.h"

namespace pc {
namespace {

// Six-bit DAC values and five-bit fields widen by repeating their top bits.
uint8_t Widen6(uint8_t v) {
  // Full scale stays full scale: 63 becomes 252 | 3 = 255, where a bare shift would stop at 252.
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint8_t Widen5(unsigned v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

using Dac = std::array<std::array<uint8_t, 3>, 256>;

// The pointer is taken by reference, so each call leaves it at the next pixel; the overload chosen
// by its type decides between three bytes and one 0x00RRGGBB word.
inline void Store(uint8_t*& out, uint8_t r, uint8_t g, uint8_t b) {
  *out++ = r;
  *out++ = g;
  *out++ = b;
}
inline void Store(uint32_t*& out, uint8_t r, uint8_t g, uint8_t b) {
  *out++ = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// `screen` holds `height` rows of `bytes_per_line` bytes; `out` takes
// width x height pixels.
template <typename Pixel>
void Render(const uint8_t* screen, uint32_t width, uint32_t height, uint8_t bits_per_pixel,
            uint32_t bytes_per_line, RgbLayout layout, const Dac& dac, Pixel* out) {
  // The palette is widened once per call rather than once per pixel, and only 8-bit modes look at
  // it.
  Dac wide{};
  if (bits_per_pixel == 8) {
    for (size_t i = 0; i < wide.size(); ++i) {
      for (size_t c = 0; c < 3; ++c) wide[i][c] = Widen6(dac[i][c]);
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    // Each row is found from its pitch, so padding bytes at the end of a scan line are skipped.
    const uint8_t* row = screen + size_t{y} * bytes_per_line;
    switch (bits_per_pixel) {
      case 8:
        for (uint32_t x = 0; x < width; ++x) {
          const auto& entry = wide[row[x]];
          Store(out, entry[0], entry[1], entry[2]);
        }
        break;
      case 16:
        for (uint32_t x = 0; x < width; ++x) {
          // Low byte first, with red in the top five bits, green in six and blue in five: 0xF800
          // gives 31, 0, 0 and is stored as 255, 0, 0.
          unsigned pixel = row[2 * x] | (row[2 * x + 1] << 8);
          Store(out, Widen5(pixel >> 11), Widen6(static_cast<uint8_t>((pixel >> 5) & 0x3F)),
                Widen5(pixel & 0x1F));
        }
        break;
      case 24: {
        // Offset of red within the pixel; blue sits at 2 - red and green is in the middle in both
        // layouts.
        int red = layout == RgbLayout::kRgb ? 0 : 2;
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* p = row + 3 * x;
          Store(out, p[red], p[1], p[2 - red]);
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

// Renders straight from live video memory, three bytes per pixel without row padding. Outside
// graphics modes the result is empty and 0 x 0.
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
  Render(m.memory.video(), v.width, v.height, v.bits_per_pixel, v.bytes_per_line, v.layout, v.dac, rgb.data());
}

// Copies the raw pixels together with the DAC and geometry, so the conversion to RGB can happen
// later without the machine.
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
  // A frame larger than video memory is cut short here, and SnapshotRows then refuses it by its
  // size check.
  bytes = std::min(bytes, m.memory.video_bytes());
  s.pixels.resize(bytes);
  if (bytes) std::memcpy(s.pixels.data(), m.memory.video(), bytes);
}

void RenderSnapshot(const ScreenSnapshot& s, std::vector<uint32_t>& xrgb, int& width, int& height) {
  SnapshotRows rows(s);
  width = rows.width();
  height = rows.height();
  xrgb.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y) rows.Row(y, xrgb.data() + size_t(y) * width);
}

// Width and height are set only when the pixels cover every full scan line. Row does no bounds
// checks of its own and relies on this.
SnapshotRows::SnapshotRows(const ScreenSnapshot& s) : s_(s) {
  if (s.kind != VideoKind::kGraphics || s.pixels.size() < size_t{s.bytes_per_line} * s.height) return;
  width_ = s.width;
  height_ = s.height;
  if (s.bits_per_pixel == 8) WidenDac(s.dac, words_);
}

// Packs each widened entry as 0x00RRGGBB, so an 8-bit pixel costs one table lookup: DAC 63, 0, 0
// becomes 0x00FF0000.
void WidenDac(const std::array<std::array<uint8_t, 3>, 256>& dac, DacWords& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t{Widen6(dac[i][0])} << 16 | uint32_t{Widen6(dac[i][1])} << 8 | Widen6(dac[i][2]);
  }
}

void SnapshotRows::Row(int y, uint32_t* out) const {
  Row(y, 0, width_, out);
}

// Writes `count` pixels of row y from column `first`; the caller keeps y and first + count within
// the screen.
void SnapshotRows::Row(int y, int first, int count, uint32_t* out) const {
  if (count <= 0) return;
  const uint8_t* row = s_.pixels.data() + size_t(y) * s_.bytes_per_line;
  auto width = static_cast<uint32_t>(count);
  if (s_.bits_per_pixel == 8) {
    // Through the DAC as whole words.
    row += first;
    for (uint32_t x = 0; x < width; ++x) out[x] = words_[row[x]];
    return;
  }
  static_assert(std::endian::native == std::endian::little);
  if (s_.bits_per_pixel == 24) {
    // Four bytes read at a time, the fourth dropped: blue, green, red from
    // the lowest address up is 0x00RRGGBB as a little-endian word.
    row += 3 * size_t(first);
    uint32_t x = 0;
    if (s_.layout == RgbLayout::kBgr) {
      // Stops one pixel early because each load reaches one byte into the next pixel. With width 4
      // the loads start at bytes 0, 3 and 6 and end by byte 9 of 12.
      for (; x + 1 < width; ++x) {
        uint32_t word;
        std::memcpy(&word, row + 3 * x, 4);
        out[x] = word & 0xFFFFFFu;
      }
    } else {
      for (; x + 1 < width; ++x) {
        uint32_t word;
        std::memcpy(&word, row + 3 * x, 4);
        // Red, green, blue, extra loads as 0xXXBBGGRR; the swap makes it 0xRRGGBBXX and the shift
        // drops the extra byte.
        out[x] = __builtin_bswap32(word) >> 8;
      }
    }
    // x is now width - 1, and count is at least 1, so exactly one pixel is left.
    uint32_t* last = out + x;
    Render(row + 3 * x, 1, 1, 24, 3, s_.layout, s_.dac, last);  // its fourth byte may be past the end
    return;
  }
  // The 8-bit and 24-bit cases have returned, so a 16-bit row advances two bytes per column.
  row += size_t(first) * (s_.bits_per_pixel / 8);
  Render(row, width, 1, s_.bits_per_pixel, s_.bytes_per_line, s_.layout, s_.dac, out);
}

}  // namespace pc
