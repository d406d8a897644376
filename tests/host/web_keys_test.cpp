// The page's keys (KeyboardEvent.key) reach the machine as the window's do.
#include "host/web_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "host/front_end_keys.h"

namespace {

using Kind = host::WebKey::Kind;

// The code is compared only when kind is kCode; in the other cases its 0 just fills the field.
struct KeyCase {
  std::string_view key;
  bool shift, ctrl, alt;
  Kind kind;
  uint16_t code;
};

TEST(WebKeys, DomKeysBecomeBiosCodes) {
  // Shift changes the code only for named keys such as Tab and F1, since a character arrives with
  // Shift already applied. F1 to F10 run from 0x3B00 to 0x4400, but F12 is 0x8600, outside that
  // run, so one sum from the key's number does not cover them all. "F0", "F13" and "Fx" check that
  // the number is present and in range. Ctrl-C is accepted as "c" and as "C", because Shift
  // changes the name the page reports. Alt rules out even Escape, which has a code without it.
  const KeyCase cases[] = {
      // Characters as typed, Shift already in them.
      {"a", false, false, false, Kind::kCode, 0x1E61},
      {"A", true, false, false, Kind::kCode, 0x1E41},
      {"1", false, false, false, Kind::kCode, 0x0231},
      {"!", true, false, false, Kind::kCode, 0x0221},
      {" ", false, false, false, Kind::kCode, 0x3920},
      {".", false, false, false, Kind::kCode, 0x342E},
      {"q", false, false, false, Kind::kCode, 0x1071},
      // Named keys, old and new names.
      {"Escape", false, false, false, Kind::kCode, 0x011B},
      {"Esc", false, false, false, Kind::kCode, 0x011B},
      {"Enter", false, false, false, Kind::kCode, 0x1C0D},
      {"Backspace", false, false, false, Kind::kCode, 0x0E08},
      {"Tab", false, false, false, Kind::kCode, 0x0F09},
      {"Tab", true, false, false, Kind::kCode, host::kShiftTabCode},
      {"ArrowUp", false, false, false, Kind::kCode, 0x4800},
      {"Left", false, false, false, Kind::kCode, 0x4B00},
      {"F1", false, false, false, Kind::kCode, 0x3B00},
      {"F10", false, false, false, Kind::kCode, 0x4400},
      {"F12", false, false, false, Kind::kCode, 0x8600},
      {"F1", true, false, false, Kind::kCode, 0x5400},
      // Ctrl-C and Ctrl-Pause break; other Ctrl and Alt keys are the browser's.
      {"c", false, true, false, Kind::kBreak, 0},
      {"C", true, true, false, Kind::kBreak, 0},
      {"Pause", false, true, false, Kind::kBreak, 0},
      {"a", false, true, false, Kind::kNone, 0},
      {"x", false, false, true, Kind::kNone, 0},
      {"Escape", false, false, true, Kind::kNone, 0},
      // Keys the machine has no code for.
      {"F13", false, false, false, Kind::kNone, 0},
      {"F0", false, false, false, Kind::kNone, 0},
      {"Fx", false, false, false, Kind::kNone, 0},
      {"Shift", true, false, false, Kind::kNone, 0},
      {"~", true, false, false, Kind::kNone, 0},
      {"", false, false, false, Kind::kNone, 0},
      {"\xC3\xA9", false, false, false, Kind::kNone, 0},
  };
  for (const KeyCase& c : cases) {
    // Kind is checked in every case, so a key that should be refused or should break cannot pass
    // as an ordinary code.
    host::WebKey key = host::WebKeyFor(c.key, c.shift, c.ctrl, c.alt);
    EXPECT_EQ(key.kind, c.kind) << c.key << " shift " << c.shift << " ctrl " << c.ctrl << " alt " << c.alt;
    if (c.kind == Kind::kCode) {
      EXPECT_EQ(key.code, c.code) << c.key;
    }
  }
}

}  // namespace
