/*
 * Puts characters into text video memory and keeps the BIOS cursor and the display controller's
 * cursor in step with them. A write reads the cursor from the BIOS data area, walks a byte offset
 * through the screen while handling control codes and scrolling, and stores the final position
 * through SetCursor. No position is kept here between calls. Two further functions ask the BIOS
 * for keys.
 */
#include "display/console.h"

#include <cstring>

#include "display/video_modes.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace zem {
namespace {

namespace bda = platform::bda;

constexpr uint16_t kLastRowStart = kTextScreenBytes - kTextRowBytes;

// Each page has two bytes, column first and row second, which CursorColumn and CursorRow read.
uint16_t CursorField() {
  uint8_t page = platform::PeekByte(bda::kSegment, bda::kActivePage);
  return static_cast<uint16_t>(bda::kCursorPositions + 2 * page);
}

uint8_t* TextBuffer() {
  return platform::HostAddress(VideoSegment, 0);
}

// One row down; scrolls on the last row.
uint16_t NextRow(uint16_t p) {
  p = static_cast<uint16_t>(p + kTextRowBytes);
  if (p >= kTextScreenBytes) {
    ScrollUp();
    // Back to the last row in the same column: 3850 becomes 4010, then 3850 again after the
    // scroll.
    p = static_cast<uint16_t>(p - kTextRowBytes);
  }
  return p;
}

// Lays out `text` from the cursor; returns the byte offset after it.
uint16_t Put(std::string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  uint16_t p = static_cast<uint16_t>(CursorRow() * kTextRowBytes + CursorColumn() * 2);
  // A cursor that someone left outside the screen starts on the last row.
  if (p >= kTextScreenBytes) p = kLastRowStart;
  uint8_t* screen = TextBuffer();
  for (char ch : text) {
    switch (ch) {
      case '\r':
        p = static_cast<uint16_t>(p / kTextRowBytes * kTextRowBytes);
        break;
      case '\n':
        p = NextRow(p);
        break;
      case '\b':
        if (p != 0) p = static_cast<uint16_t>(p - 2);
        break;
      default:
        screen[p] = static_cast<uint8_t>(ch);
        screen[p + 1] = TextAttribute;
        p = static_cast<uint16_t>(p + 2);
        // Scrolling as soon as the last cell is filled keeps p on the screen for the next
        // character and for SetCursor.
        if (p >= kTextScreenBytes) {
          ScrollUp();
          p = kLastRowStart;
        }
        break;
    }
  }
  return p;
}

}  // namespace

uint8_t CursorColumn() {
  return platform::PeekByte(bda::kSegment, CursorField());
}
uint8_t CursorRow() {
  return platform::PeekByte(bda::kSegment, static_cast<uint16_t>(CursorField() + 1));
}

void SetCursor(uint8_t column, uint8_t row) {
  auto columns = static_cast<uint8_t>(ScreenWidth);
  auto rows = static_cast<uint8_t>(ScreenHeight);
  if (row >= rows || column >= columns) return;
  uint16_t field = CursorField();
  platform::PokeByte(bda::kSegment, field, column);
  platform::PokeByte(bda::kSegment, static_cast<uint16_t>(field + 1), row);
  auto offset = static_cast<uint16_t>(row * columns + column);
  uint16_t crtc = platform::PeekWord(bda::kSegment, bda::kCrtcBase);
  // The controller takes a register number and then its data; an interrupt handler that selected
  // another register in between would send the byte astray.
  platform::DisableInterrupts();
  platform::OutPort(crtc, platform::kCrtcCursorHigh);
  platform::OutPort(static_cast<uint16_t>(crtc + platform::kCrtcDataOffset),
                    static_cast<uint8_t>(offset >> 8));
  platform::OutPort(crtc, platform::kCrtcCursorLow);
  platform::OutPort(static_cast<uint16_t>(crtc + platform::kCrtcDataOffset), static_cast<uint8_t>(offset));
  platform::EnableInterrupts();
}

void WriteText(std::string_view text) {
  uint16_t p = Put(text);
  // p counts bytes, two per cell: 3850 is row 24, and the remainder 10 is column 5.
  SetCursor(static_cast<uint8_t>(p % kTextRowBytes / 2), static_cast<uint8_t>(p / kTextRowBytes));
}

void WriteLine(std::string_view text) {
  uint16_t p = NextRow(Put(text));
  SetCursor(0, static_cast<uint8_t>(p / kTextRowBytes));
}

void ScrollUp() {
  uint8_t* screen = TextBuffer();
  // The ranges overlap, which memcpy does not allow.
  std::memmove(screen, screen + kTextRowBytes, kLastRowStart);
  for (uint16_t i = kLastRowStart; i < kTextScreenBytes; i += 2) {
    screen[i] = ' ';
    screen[i + 1] = TextAttribute;
  }
}

bool KeyPressed() {
  platform::Registers r;
  r.set_ah(platform::kKeyboardPeek);
  platform::Int16(r);
  // The BIOS sets the zero flag when no key is waiting.
  return !r.zero();
}

uint16_t ReadKey() {
  platform::Registers r;
  r.set_ah(platform::kKeyboardRead);
  platform::Int16(r);
  return r.ax;
}

}  // namespace zem
