/*
 * Gives the BIOS key codes for typed characters, arrows and function keys. Letters and digits take
 * their scan code from KeyCodeForName, and shifted ones then get their own character in the low
 * byte.
 */
#include "host/front_end_keys.h"

#include <array>
#include <string>
#include <string_view>

#include "host/key_script.h"

namespace host {
namespace {

// The shifted digits 1-9 and 0 on a US keyboard.
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";

// Keeps the scan code and swaps the character: 0x1E61 (a) with 'A' becomes 0x1E41.
uint16_t WithCharacter(uint16_t code, char c) {
  return static_cast<uint16_t>((code & 0xFF00) | static_cast<uint8_t>(c));
}

}  // namespace

std::optional<uint16_t> BiosCodeForCharacter(char c) {
  switch (c) {
    case 0x1B:
      return KeyCodeForName("esc");
    case '\r':
      return KeyCodeForName("enter");
    case ' ':
      return KeyCodeForName("space");
    case 0x08:
      return uint16_t{0x0E08};
    case '\t':
      return uint16_t{0x0F09};
    case '.':
      return uint16_t{0x342E};
    default:
      break;
  }
  if (c >= 'A' && c <= 'Z') {
    std::optional<uint16_t> lower = KeyCodeForName(std::string(1, c));  // names ignore case
    if (lower) return WithCharacter(*lower, c);
  }
  // The position gives the digit: '!' at 0 is the 1 key, so 0x0231 becomes 0x0221; ')' at 9 is the
  // 0 key.
  if (size_t digit = kShiftedDigits.find(c); digit != std::string_view::npos) {
    char plain = digit == 9 ? '0' : static_cast<char>('1' + digit);
    std::optional<uint16_t> code = KeyCodeForName(std::string(1, plain));
    if (code) return WithCharacter(*code, c);
  }
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return KeyCodeForName(std::string(1, c));
  return std::nullopt;
}

uint16_t BiosCodeForArrow(Arrow arrow) {
  // Indexed by the enumerator's value, so the order must match Arrow's.
  constexpr std::array<uint16_t, 4> kCodes{0x4800, 0x5000, 0x4B00, 0x4D00};
  return kCodes[static_cast<size_t>(arrow)];
}

std::optional<uint16_t> BiosCodeForFunctionKey(int number, bool shift) {
  // F11 and F12 do not continue the run of F1-F10: plain F10 is 0x4400, F11 0x8500, F12 0x8600.
  if (number < 1 || number > 12) return std::nullopt;
  int scan;
  if (number <= 10)
    scan = (shift ? 0x54 : 0x3B) + number - 1;
  else
    scan = (shift ? 0x87 : 0x85) + number - 11;
  return static_cast<uint16_t>(scan << 8);
}

}  // namespace host
