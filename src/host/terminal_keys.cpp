/*
 * Turns the bytes a terminal sends into BIOS key codes. TerminalKeyReader::Read drains the
 * descriptor without blocking and passes the bytes to the decoder, which keeps an unfinished
 * escape sequence in pending_ until a later Feed completes it or Flush gives it up. DecodeOne
 * parses one key at a time and tells Feed how many bytes to drop.
 */
#include "host/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "host/front_end_keys.h"

namespace host {

namespace {

constexpr char kEsc = 0x1B;

// xterm's modifier parameter: 2 = Shift (3..16 combine Shift with others).
bool ShiftIn(int modifier) {
  // The parameter is one more than a bit mask whose lowest bit is Shift: 6 gives 5, with the bit
  // set; 5 gives 4, without it. The first test keeps out 0, an empty parameter, since -1 has that
  // bit set too.
  return modifier >= 2 && ((modifier - 1) & 1) != 0;
}

std::optional<uint16_t> TildeKey(int number, bool shift) {
  struct Tilde {
    int number;
    int function_key;
  };
  constexpr Tilde kTilde[] = {{11, 1}, {12, 2}, {13, 3}, {14, 4},  {15, 5},  {17, 6},
                              {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12}};
  for (const Tilde& t : kTilde) {
    if (t.number == number) return BiosCodeForFunctionKey(t.function_key, shift);
  }
  return std::nullopt;
}

std::optional<uint16_t> FinalKey(char final_byte, bool shift) {
  switch (final_byte) {
    case 'A':
      return BiosCodeForArrow(Arrow::kUp);
    case 'B':
      return BiosCodeForArrow(Arrow::kDown);
    case 'C':
      return BiosCodeForArrow(Arrow::kRight);
    case 'D':
      return BiosCodeForArrow(Arrow::kLeft);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return BiosCodeForFunctionKey(final_byte - 'P' + 1, shift);
    case 'Z':
      return kShiftTabCode;
    case 'M':
      return BiosCodeForCharacter('\r');
    default:
      return std::nullopt;
  }
}

}  // namespace

// Needs at least one byte. Returns the bytes used, or 0 when more must arrive first. A length
// without a code is a sequence to swallow: ESC [ 3 ~ returns 4 and no key, as 3 is not in the
// table.
size_t TerminalKeyDecoder::DecodeOne(std::string_view s, std::optional<uint16_t>* code) const {
  *code = std::nullopt;
  char c = s[0];
  if (c != kEsc) {
    if (c == 0x03)
      *code = kTerminalBreakCode;
    else if (c == 0x7F || c == 0x08)
      *code = BiosCodeForCharacter(0x08);
    else if (c == '\n' || c == '\r')
      *code = BiosCodeForCharacter('\r');
    else
      *code = BiosCodeForCharacter(c);
    return 1;
  }
  // A lone Esc may be the start of a sequence, so it waits; Flush settles it.
  if (s.size() < 2) return 0;
  if (s[1] == 'O') {  // SS3: F1-F4, arrows, keypad Enter
    if (s.size() < 3) return 0;
    *code = FinalKey(s[2], false);
    return 3;
  }
  if (s[1] != '[') {  // Esc, then another key
    *code = BiosCodeForCharacter(kEsc);
    // Only the Esc is used up; the byte after it is decoded as a key of its own.
    return 1;
  }
  if (s.size() >= 3 && s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (s.size() < 4) return 0;
    if (s[3] >= 'A' && s[3] <= 'E') *code = BiosCodeForFunctionKey(s[3] - 'A' + 1, false);
    return 4;
  }
  // CSI: parameters, then a final byte in 40h-7Eh.
  int params[2] = {0, 0};
  int count = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    char p = s[i];
    if (p >= '0' && p <= '9') {
      // The clamp keeps a long run of digits from overflowing int. Parameters past the second are
      // read but not stored.
      if (count < 2) params[count] = std::min(params[count] * 10 + (p - '0'), 1000);
    } else if (p == ';') {
      ++count;
    } else if (p >= 0x40 && p <= 0x7E) {
      // ESC [ 1 5 ; 2 ~ arrives here with params 15 and 2, which is Shift-F5.
      bool shift = count >= 1 && ShiftIn(params[1]);
      *code = p == '~' ? TildeKey(params[0], shift) : FinalKey(p, shift);
      return i + 1;
    } else if (p < 0x20 || p > 0x3F) {
      // The offending byte is left for the next call: in ESC [ 1 ESC [ A the first three bytes are
      // dropped and the rest still gives the up arrow.
      return i;  // not a sequence after all: skip what was read
    }
  }
  return 0;
}

void TerminalKeyDecoder::Feed(std::string_view bytes, std::vector<uint16_t>* keys) {
  pending_.append(bytes);
  std::string_view rest = pending_;
  while (!rest.empty()) {
    std::optional<uint16_t> code;
    size_t length = DecodeOne(rest, &code);
    if (length == 0) break;
    if (code) keys->push_back(*code);
    rest.remove_prefix(length);
  }
  // rest is a view into pending_, so the used bytes can be erased only once the loop is done.
  pending_.erase(0, pending_.size() - rest.size());
}

void TerminalKeyDecoder::Flush(std::vector<uint16_t>* keys) {
  if (pending_.empty()) return;
  if (pending_[0] == kEsc) keys->push_back(*BiosCodeForCharacter(kEsc));
  // With the Esc taken as a key, the remainder is read as plain characters: ESC [ 1 gives Esc, '['
  // and '1'.
  std::string rest = pending_.substr(1);
  pending_.clear();
  if (!rest.empty()) Feed(rest, keys);
  pending_.clear();
}

void TerminalKeyReader::Read(std::vector<uint16_t>* out, std::atomic<bool>& break_requested) {
  if (fd_ < 0) return;
  std::vector<uint16_t> keys;
  char buffer[256];
  auto now = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 only asks whether input is there, so the read does not hold up the machine.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), &keys);
    last_input_ = now;
  }
  // Bytes read in this call set last_input_ to now, so the wait for the rest of a sequence starts
  // afresh with each arrival.
  if (decoder_.waiting() && now - last_input_ >= kEscapeWait) decoder_.Flush(&keys);
  for (uint16_t code : keys) {
    if (code == kTerminalBreakCode)
      break_requested.store(true);
    else
      out->push_back(code);
  }
}

}  // namespace host
