/*
 * Reads the command tail from the program's PSP and turns it into switch values. BuildCommandLine
 * has to run first; each GetSwitch call then searches and shortens the same CommandLine. Since
 * joining drops the separators, "/L 3" and "/L3" are the same, and a file name typed after a
 * switch becomes part of that switch's value.
 */
#include "driver/switches.h"

#include <cstring>
#include <string>

#include "display/console.h"
#include "driver/messages.h"
#include "runtime/module_state.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace zem {

ZEM_RESET_AT_STARTUP(g_command_line);

namespace {

constexpr uint8_t kCommandTailMax = 127;

uint16_t PspSegment() {
  platform::Registers r;
  r.set_ah(platform::kDosGetPsp);
  platform::Int21(r);
  return r.bx;
}

// The view points into the PSP itself, so nothing is copied. Without a CR, find gives npos and
// substr keeps the whole length.
std::string_view CommandTail(uint16_t psp) {
  const uint8_t* tail = platform::HostAddress(psp, platform::kPspCommandTail);
  size_t length = tail[0] > kCommandTailMax ? kCommandTailMax : tail[0];
  std::string_view text(reinterpret_cast<const char*>(tail + 1), length);
  return text.substr(0, text.find('\r'));
}

// The parameter `index` (1-based) and the count of all of them.
std::string_view Parameter(std::string_view tail, uint16_t index, uint16_t* count) {
  // Counting starts at 1 with the first parameter, so index 0 matches none and serves ParamCount.
  // The scan goes on after a match to keep the count complete.
  uint16_t seen = 0;
  std::string_view found;
  size_t i = 0;
  while (true) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i == tail.size()) break;
    size_t start = i;
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
    if (++seen == index) found = tail.substr(start, i - start);
  }
  if (count) *count = seen;
  return found;
}

// Writes `out` only on success. "$1F" gives 1 x 16 + 15 = 31; a sign or "$" with no digits after
// it fails, and so does a trailing space.
bool ParseInteger(std::string_view text, int32_t& out) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  // The negative side reaches one further, to -2147483648. Testing after each digit keeps value
  // small enough that the next multiplication cannot overflow 64 bits.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  out = static_cast<int32_t>(negative ? uint64_t{0} - value : value);
  return true;
}

}  // namespace

uint16_t ParamCount() {
  uint16_t count = 0;
  Parameter(CommandTail(PspSegment()), 0, &count);
  return count;
}

PString ParamStr(uint16_t index) {
  if (index == 0) return {};
  return PString(Parameter(CommandTail(PspSegment()), index, nullptr));
}

PString UpperCopy(const PString& text) {
  PString copy = text;
  // Characters start at bytes[1]. The index is wider than a byte, so the loop also ends for a
  // 255-character string.
  for (size_t i = 1; i <= copy.size(); ++i) {
    if (copy.bytes[i] >= 'a' && copy.bytes[i] <= 'z')
      copy.bytes[i] = static_cast<uint8_t>(copy.bytes[i] - 0x20);
  }
  return copy;
}

void BuildCommandLine() {
  CommandLine = PString();
  const uint16_t count = ParamCount();
  for (uint16_t i = 1; i <= count; ++i) CommandLine += UpperCopy(ParamStr(i));
}

int32_t TextToInteger(std::string_view text) {
  int32_t value = 0;
  return ParseInteger(text, value) ? value : 0;
}

bool GetSwitch(std::string_view name, char type, void* destination) {
  // Worked on a copy with room for the closing "/" even when CommandLine is
  // full, so every value ends at a "/".
  std::string line(CommandLine.view());
  const size_t at = name.empty() ? std::string::npos : line.find(name);
  const bool has_value = type == 'b' || type == 'i' || type == 'l' || type == 'r' || type == 's';
  if (at == std::string::npos) {
    if (!has_value) return false;
    static constexpr uint8_t kZeros[6] = {};
    // For 's' a single zero length byte makes the string empty; the other 255 bytes at the
    // destination stay as they were.
    size_t size = type == 'b' || type == 's' ? 1 : type == 'i' ? 2 : type == 'l' ? 4 : 6;
    std::memcpy(destination, kZeros, size);
    return false;
  }
  // With "FILM.ZEM/L3/V", name "/L" and type 'i', at is 8 and the value is "3". The next "/" is at
  // 11, so three characters go and "FILM.ZEM/V" remains. A second "/L" would stay for another
  // call.
  line += '/';
  if (has_value) {
    const size_t start = at + name.size();
    std::string_view value = std::string_view(line).substr(start, line.find('/', start) - start);
    if (type == 'r') {
      Real48 real = TextToReal(value);
      std::memcpy(destination, real.bytes.data(), real.bytes.size());
    } else if (type == 's') {
      PString text(value);
      std::memcpy(destination, text.bytes.data(), text.bytes.size());
    } else {
      auto number = static_cast<uint32_t>(TextToInteger(value));
      // Low byte first, so a shorter type keeps the low bits: 300 stored as 'b' becomes 44.
      uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
      std::memcpy(destination, bytes, type == 'b' ? 1 : type == 'i' ? 2 : 4);
    }
  }
  // The switch goes with everything up to the next "/"; then the added "/".
  const size_t next = line.find('/', at + 1);
  line.erase(at, next - at);
  line.pop_back();
  CommandLine.Assign(line);
  return true;
}

void WriteUsage() {
  for (std::string_view line : messages::kUsage) WriteLine(line);
}

}  // namespace zem
