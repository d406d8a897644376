/*
 * Turns key names into BIOS codes and a key script into a list of timed keys. ParseKeyScript
 * gathers entries in a local list and moves it to the caller only when the whole text has parsed,
 * so an error halfway changes nothing there. InstallKeyScript then schedules that list on a
 * machine.
 */
#include "host/key_script.h"

#include <array>
#include <charconv>

#include "pc/machine.h"

namespace host {
namespace {

struct NamedKey {
  std::string_view name;
  uint16_t code;
};

constexpr std::array<NamedKey, 3> kNamedKeys{{{"esc", 0x011B}, {"enter", 0x1C0D}, {"space", 0x3920}}};

// Scan codes of the letters a-z and of the digits 0-9 on the PC keyboard.
constexpr std::array<uint8_t, 26> kLetterScans{0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit's value, so 0 comes first although its key ends the row.
constexpr std::array<uint8_t, 10> kDigitScans{0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Quoted(std::string_view s) {
  std::string q(1, '"');
  q.append(s);
  q.push_back('"');
  return q;
}

}  // namespace

// The low byte is lower-case however the name is written: "A" and "a" both give 0x1E61.
std::optional<uint16_t> KeyCodeForName(std::string_view name) {
  std::string lower;
  for (char c : name) lower += Lower(c);
  for (const NamedKey& key : kNamedKeys) {
    if (lower == key.name) return key.code;
  }
  if (lower.size() != 1) return std::nullopt;
  char c = lower[0];
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(kLetterScans[static_cast<size_t>(c - 'a')] << 8 | c);
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(kDigitScans[static_cast<size_t>(c - '0')] << 8 | c);
  return std::nullopt;
}

bool ParseKeyScript(std::string_view text, std::vector<ScheduledKey>* keys, std::string* error) {
  std::vector<ScheduledKey> parsed;
  text = Trim(text);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = Trim(text.substr(0, comma));
    // A trailing comma leaves nothing to parse and is accepted; a doubled one yields an empty
    // entry, which fails for want of an @.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    size_t at = entry.find('@');
    if (at == std::string_view::npos) {
      *error = "ZEMVIEW_KEYS: entry " + Quoted(entry) + " has no @time";
      return false;
    }
    std::string_view name = Trim(entry.substr(0, at));
    std::string_view time = Trim(entry.substr(at + 1));
    std::optional<uint16_t> code = KeyCodeForName(name);
    if (!code) {
      *error = "ZEMVIEW_KEYS: unknown key " + Quoted(name) + " (esc, enter, space, a to z or 0 to 9)";
      return false;
    }
    uint32_t ms = 0;
    // from_chars takes plain decimal digits, with no sign for an unsigned type. A value above
    // 4294967295 sets ec, and "12x" stops before the x, so end falls short; both are refused.
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), ms);
    if (time.empty() || ec != std::errc{} || end != time.data() + time.size()) {
      *error = "ZEMVIEW_KEYS: bad time " + Quoted(time) + " for key " + std::string(name);
      return false;
    }
    parsed.push_back({*code, ms});
  }
  *keys = std::move(parsed);
  return true;
}

// Keys are passed on in script order, unsorted, each time converted to PIT clocks.
void InstallKeyScript(pc::Machine& m, const std::vector<ScheduledKey>& keys) {
  for (const ScheduledKey& key : keys) pc::ScheduleKey(m, pc::MillisecondsToPitClocks(key.at_ms), key.code);
}

}  // namespace host
