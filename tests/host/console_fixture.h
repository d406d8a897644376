// A console that writes to the text buffer the way a DOS program's own
// console does (cells at B800h, BIOS cursor, scrolling), for host tests.
#pragma once

#include <cstring>
#include <string_view>

#include "pc/machine.h"
#include "platform/memory.h"
#include "platform/video_bios.h"

namespace testing_console {

namespace bda = platform::bda;

inline uint16_t Segment() {
  return platform::PeekByte(bda::kSegment, bda::kVideoMode) == 7 ? 0xB000 : 0xB800;
}

inline void ScrollUp() {
  uint8_t* text = platform::HostAddress(Segment(), 0);
  std::memmove(text, text + 160, 3840);
  for (int i = 3840; i < 4000; i += 2) {
    text[i] = ' ';
    text[i + 1] = 7;
  }
}

inline void SetCursor(int column, int row) {
  platform::PokeByte(bda::kSegment, bda::kCursorPositions, static_cast<uint8_t>(column));
  platform::PokeByte(bda::kSegment, bda::kCursorPositions + 1, static_cast<uint8_t>(row));
}

// Writes `text` at the cursor; with `newline`, moves to the start of the next row.
inline void Write(std::string_view text, bool newline = true) {
  int p = platform::PeekByte(bda::kSegment, bda::kCursorPositions + 1) * 160 +
          platform::PeekByte(bda::kSegment, bda::kCursorPositions) * 2;
  for (char c : text) {
    if (c == '\n') {
      p += 160;
      if (p >= 4000) {
        ScrollUp();
        p -= 160;
      }
      continue;
    }
    platform::PokeByte(Segment(), static_cast<uint16_t>(p), static_cast<uint8_t>(c));
    platform::PokeByte(Segment(), static_cast<uint16_t>(p + 1), 7);
    p += 2;
    if (p >= 4000) {
      ScrollUp();
      p = 3840;
    }
  }
  if (newline) {
    p += 160;
    if (p >= 4000) {
      ScrollUp();
      p -= 160;
    }
    p -= p % 160;
  }
  SetCursor((p % 160) / 2, p / 160);
}

inline void SetMode(uint8_t mode) {
  platform::Registers r;
  r.ax = mode;
  platform::Int10(r);
}

}  // namespace testing_console
