// The keys pressed on the web page, as the DOM names them
// (KeyboardEvent.key), into BIOS key codes (front_end_keys.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

struct WebKey {
  enum class Kind : uint8_t {
    kNone,   // not a key the machine has (or Alt/Ctrl with another key)
    kCode,   // `code` goes to the machine (the host's keys among them)
    kBreak,  // Ctrl-C or Ctrl-Pause: Ctrl-Break
  };
  Kind kind = Kind::kNone;
  uint16_t code = 0;
};

// `key` is KeyboardEvent.key: a character as typed (Shift already applied),
// or a name such as "Escape", "Enter", "ArrowUp", "F5".
WebKey WebKeyFor(std::string_view key, bool shift, bool ctrl, bool alt);

}  // namespace host
