// Video state: INT 10h modes, VBE bank window, DAC, CRTC and the retrace.
//
// The state is what a front end needs to draw the visible screen: the mode,
// its geometry and pixel layout, the bank window and the DAC. Text modes keep
// their 80x25 cells in the address space at B800h (B000h in mode 7); graphics
// modes keep their pixels in video memory from byte 0 (the A000h window shows
// one bank of it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ports.h"
#include "platform/video_bios.h"

namespace pc {

class Machine;

enum class VideoKind : uint8_t { kText, kGraphics };

// Byte order of a 24-bit pixel from the lowest address up.
enum class RgbLayout : uint8_t { kBgr, kRgb };

inline constexpr uint16_t kTextColumns = 80;
inline constexpr uint16_t kTextRows = 25;
inline constexpr uint16_t kTextBytesPerRow = kTextColumns * 2;

struct Video {
  uint16_t mode = platform::kModeColourText;  // BIOS mode (below 100h) or VBE mode number
  VideoKind kind = VideoKind::kText;
  uint16_t width = kTextColumns;  // pixels, or text columns
  uint16_t height = kTextRows;    // pixels, or text rows
  uint8_t bits_per_pixel = 0;     // 8, 16 or 24; 0 in text modes
  uint32_t bytes_per_line = kTextBytesPerRow;
  size_t window_offset = 0;  // video memory byte shown at A000:0000
  RgbLayout layout = RgbLayout::kBgr;

  // The DAC: 256 entries of red, green, blue, six bits each.
  std::array<std::array<uint8_t, 3>, 256> dac{};
  uint8_t dac_write_index = 0;
  uint8_t dac_read_index = 0;
  uint8_t dac_write_component = 0;  // 0..2 within the entry being written
  uint8_t dac_read_component = 0;
  bool dac_reading = false;  // last index written was the read index (3C7h)

  // CRTC: index register and the data registers 00h-18h; 0Eh/0Fh hold the
  // cursor location in cells from the start of the text buffer.
  uint16_t crtc_base = platform::kPortCrtcColour;  // kPortCrtcMono in mode 7
  uint8_t crtc_index = 0;
  std::array<uint8_t, 0x19> crtc{};

  // Far address (segment in the high word) of the VBE window function.
  uint32_t vbe_window_function = 0;

  uint64_t frames_presented = 0;
  uint64_t last_present_at = 0;  // machine time of the last presented frame
  uint64_t dac_writes = 0;  // values written to 3C9h, for front ends that follow the palette

  uint16_t CursorLocation() const {
    return static_cast<uint16_t>((crtc[platform::kCrtcCursorHigh] << 8) | crtc[platform::kCrtcCursorLow]);
  }
};

// Input Status #1 bit 3 at PIT time `pit_clocks`: the screen refreshes at
// 70 Hz and the retrace is the last twentieth of every frame.
bool InVerticalRetrace(uint64_t pit_clocks);
// The PIT time of the next change of the retrace bit after m.now.
uint64_t NextRetraceEdge(const Machine& m);

// The visible graphics screen as 8-bit RGB, row by row (width x height x 3
// bytes): 8-bit pixels through the DAC, 5:6:5 expanded by bit replication,
// 24-bit in the mode's byte order. In a text mode: width = height = 0 and
// `rgb` empty.
void RenderScreen(const Machine& m, std::vector<uint8_t>& rgb, int& width, int& height);

// What the screen shows at one moment, copied for a front end that draws it
// on a thread of its own: the mode's geometry and pixel layout, the DAC and
// the visible part of video memory.
struct ScreenSnapshot {
  VideoKind kind = VideoKind::kText;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bits_per_pixel = 0;
  uint32_t bytes_per_line = 0;
  RgbLayout layout = RgbLayout::kBgr;
  std::array<std::array<uint8_t, 3>, 256> dac{};
  std::vector<uint8_t> pixels;  // height rows of bytes_per_line from video memory byte 0
  uint64_t frame = 0;           // Video::frames_presented when taken
  int64_t taken_ns = 0;         // host monotonic time when taken
};

// Copies the visible screen into `s`, reusing its storage: one copy of the
// visible video memory in a graphics mode, none in a text mode.
void TakeSnapshot(const Machine& m, ScreenSnapshot& s);
// The snapshot's picture as RenderScreen gives it, a pixel a word (0x00RRGGBB).
void RenderSnapshot(const ScreenSnapshot& s, std::vector<uint32_t>& xrgb, int& width, int& height);

// The DAC's entries widened to 8 bits a channel as the renders widen them,
// a word each (0x00RRGGBB).
using DacWords = std::array<uint32_t, 256>;
void WidenDac(const std::array<std::array<uint8_t, 3>, 256>& dac, DacWords& words);

// The same a row at a time, for drawing straight into a window: the palette
// is widened once. The snapshot must outlive it and stay as it is.
class SnapshotRows {
 public:
  explicit SnapshotRows(const ScreenSnapshot& s);
  // The picture's size; 0 x 0 in a text mode or when the pixels fall short.
  int width() const { return width_; }
  int height() const { return height_; }
  // Row y (below height()) as width() words.
  void Row(int y, uint32_t* out) const;
  // Pixels first .. first + count - 1 of row y as count words.
  void Row(int y, int first, int count, uint32_t* out) const;

 private:
  const ScreenSnapshot& s_;
  int width_ = 0;
  int height_ = 0;
  DacWords words_{};  // the DAC as words, in 8-bit modes
};

// The 80x25 text buffer of the current text mode (B000h in mode 7, else
// B800h): kTextRows x kTextBytesPerRow bytes of character, attribute pairs.
const uint8_t* TextBuffer(const Machine& m);

struct TextCursor {
  uint8_t column = 0;
  uint8_t row = 0;
};
// The cursor of the active page, from the BIOS data area.
TextCursor CurrentTextCursor(const Machine& m);

}  // namespace pc
