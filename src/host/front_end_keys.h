// The BIOS key codes (scan code << 8 | character) of the keys that the
// window and the terminal put into the keyboard ring.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

enum class Arrow : uint8_t { kUp, kDown, kLeft, kRight };

// The key that types `c`: Esc (1Bh), Enter ('\r'), Space, Backspace (08h),
// Tab (09h), letters (an upper-case letter is the shifted key), digits and
// the symbols Shift gives them on a US keyboard. Nothing for any other
// character.
std::optional<uint16_t> BiosCodeForCharacter(char c);

uint16_t BiosCodeForArrow(Arrow arrow);

// F1-F12 (`number` 1..12), with or without Shift; nothing for other numbers.
std::optional<uint16_t> BiosCodeForFunctionKey(int number, bool shift);

inline constexpr uint16_t kShiftTabCode = 0x0F00;

}  // namespace host
