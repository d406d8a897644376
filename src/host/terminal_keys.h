// The terminal front end's keys: bytes read from a terminal in raw mode
// (xterm and Linux console sequences) into BIOS key codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The code the decoder gives Ctrl-C: Ctrl-Break, as the BIOS puts it in its
// ring.
inline constexpr uint16_t kTerminalBreakCode = 0x0000;

// Bytes into BIOS key codes, a sequence split between reads put together.
class TerminalKeyDecoder {
 public:
  // Decodes what it can; a sequence cut off at the end waits for more.
  void Feed(std::string_view bytes, std::vector<uint16_t>* keys);
  // Nothing more came: a lone Esc waiting for what follows is Esc.
  void Flush(std::vector<uint16_t>* keys);
  bool waiting() const { return !pending_.empty(); }

 private:
  // Length of the key at the start of `s` (0: incomplete) and its code
  // (nothing: an unknown key, skipped).
  size_t DecodeOne(std::string_view s, std::optional<uint16_t>* code) const;
  std::string pending_;
};

}  // namespace host
