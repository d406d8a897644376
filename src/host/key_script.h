// Scripted keys (ZEMVIEW_KEYS): "key@ms[,key@ms...]", each key typed into the
// keyboard ring at its time in milliseconds since the machine started.
//
// Keys: esc, enter, space, a-z, 0-9 (names in any case), with their BIOS
// codes: scan code << 8 | character, lower-case letters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {
class Machine;
}

namespace host {

struct ScheduledKey {
  uint16_t code = 0;  // BIOS key code
  uint32_t at_ms = 0;
  friend bool operator==(const ScheduledKey&, const ScheduledKey&) = default;
};

// The BIOS key code of a key name, or nothing for a name not listed above.
std::optional<uint16_t> KeyCodeForName(std::string_view name);

// Parses a script; an empty text is an empty script. On failure returns
// false, leaves `keys` as it was and puts a message naming the entry in
// `error`.
bool ParseKeyScript(std::string_view text, std::vector<ScheduledKey>* keys, std::string* error);

// Schedules every key on the machine.
void InstallKeyScript(pc::Machine& m, const std::vector<ScheduledKey>& keys);

}  // namespace host
