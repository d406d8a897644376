// The text console: characters stored straight into the 80x25 text buffer at
// VideoSegment:0 (2-byte cells: character, attribute 7), the BIOS cursor of
// the active page as the only position, and the two keyboard calls.
//
// Control codes: CR goes to column 0, LF one row down in the same column,
// BS one cell back (never before the top-left cell; nothing erased); every
// other byte is stored. Moving past the last row scrolls the screen up.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/pstring.h"

namespace zem {

inline constexpr uint8_t TextAttribute = 7;  // light grey on black
inline constexpr uint16_t kTextRowBytes = 160;
inline constexpr uint16_t kTextScreenBytes = 4000;

uint8_t CursorColumn();
uint8_t CursorRow();

// Moves the BIOS and hardware cursor; ignored outside the current screen
// (low bytes of ScreenWidth and ScreenHeight).
void SetCursor(uint8_t column, uint8_t row);

// Writes at the cursor (at most 255 characters) and leaves the cursor after
// the text, or, for WriteLine, at the start of the next row.
void WriteText(std::string_view text);
void WriteLine(std::string_view text);
inline void WriteText(const PString& text) {
  WriteText(text.view());
}
inline void WriteLine(const PString& text) {
  WriteLine(text.view());
}

// Moves rows 1-24 up one row and blanks the last row.
void ScrollUp();

// INT 16h AH=01h: a key is waiting (it stays in the buffer).
bool KeyPressed();
// INT 16h AH=00h: waits for a key; scan code << 8 | character.
uint16_t ReadKey();

}  // namespace zem
