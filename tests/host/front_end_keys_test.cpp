// Key codes shared by the front ends, and their agreement with the key script.
#include "host/front_end_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "host/key_script.h"

namespace {

// Pins the 16-bit key codes that front ends hand to the program, the scan code in the high byte
// and the character in the low one: 'a' is 0x1E61 and 'A' 0x1E41, the same key. Fixed tables check
// characters, arrows and function keys, and a second path, the key script's names, must give equal
// codes. Input that has no code must yield an empty result.
struct CharacterCase {
  char c;
  uint16_t code;
};

TEST(FrontEndKeys, CharactersBecomeBiosCodes) {
  const CharacterCase cases[] = {
      {0x1B, 0x011B}, {'\r', 0x1C0D}, {' ', 0x3920}, {0x08, 0x0E08}, {'\t', 0x0F09}, {'a', 0x1E61},
      {'A', 0x1E41},  {'z', 0x2C7A},  {'Z', 0x2C5A}, {'q', 0x1071},  {'1', 0x0231},  {'0', 0x0B30},
      {'!', 0x0221},  {')', 0x0B29},  {'(', 0x0A28}, {'@', 0x0340},  {'.', 0x342E},
  };
  for (const CharacterCase& c : cases) {
    EXPECT_EQ(host::BiosCodeForCharacter(c.c), c.code) << "character " << int(c.c);
  }
  // Punctuation without a code, then a control character, DEL and a byte outside ASCII, which is
  // negative where char is signed.
  for (char c : std::string("~`-=[];',/\\\x01\x7F\xE2")) {
    EXPECT_FALSE(host::BiosCodeForCharacter(c).has_value()) << "character " << int(c);
  }
}

// A key typed at a front end and the same key in a key script reach the
// program as the same code.
TEST(FrontEndKeys, AgreeWithTheKeyScript) {
  std::string names = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (char c : names) {
    EXPECT_EQ(host::BiosCodeForCharacter(c), host::KeyCodeForName(std::string(1, c))) << c;
  }
  EXPECT_EQ(host::BiosCodeForCharacter(0x1B), host::KeyCodeForName("esc"));
  EXPECT_EQ(host::BiosCodeForCharacter('\r'), host::KeyCodeForName("enter"));
}

TEST(FrontEndKeys, ArrowsAndFunctionKeys) {
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kUp), 0x4800);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kDown), 0x5000);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kLeft), 0x4B00);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kRight), 0x4D00);
  // F1 to F10 run on from 0x3B to 0x44, but F11 and F12 jump to 0x85 and 0x86, so both sides of
  // the gap are checked.
  const std::pair<int, uint16_t> plain[] = {{1, 0x3B00}, {10, 0x4400}, {11, 0x8500}, {12, 0x8600}};
  const std::pair<int, uint16_t> shifted[] = {{1, 0x5400}, {10, 0x5D00}, {11, 0x8700}, {12, 0x8800}};
  for (auto [n, code] : plain) EXPECT_EQ(host::BiosCodeForFunctionKey(n, false), code) << "F" << n;
  for (auto [n, code] : shifted) EXPECT_EQ(host::BiosCodeForFunctionKey(n, true), code) << "Shift-F" << n;
  // The numbers just outside 1 to 12.
  EXPECT_FALSE(host::BiosCodeForFunctionKey(0, false));
  EXPECT_FALSE(host::BiosCodeForFunctionKey(13, false));
}

}  // namespace
