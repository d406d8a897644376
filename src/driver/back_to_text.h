// The user's text screen around playback, and the DOS clock after it.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

struct CursorPosition {
  uint8_t column = 0;  // 0-based
  uint8_t row = 0;
};

struct TextScreenState {
  std::array<uint8_t, 4000> SavedScreen{};  // 80 x 25 character/attribute pairs
  CursorPosition SavedCursor;
};

inline TextScreenState g_text_screen;
inline std::array<uint8_t, 4000>& SavedScreen = g_text_screen.SavedScreen;
inline CursorPosition& SavedCursor = g_text_screen.SavedCursor;

// Copies the text buffer at VideoSegment:0 and the active page's cursor.
void TakeTextScreen();

// ClockResync, RestoreTextMode, the saved screen copied back, the saved
// cursor set. Called once on every way out after TakeTextScreen.
void BackToText();

// Sets the DOS time and date from the real-time clock (INT 1Ah AH=02h,
// retried while it reports an update in progress, at most 10 calls in all;
// AH=04h once), since the frame timer keeps the BIOS clock from counting.
void ClockResync();

}  // namespace zem
