// The terminal front end's keys: bytes read from a terminal in raw mode
// (xterm and Linux console sequences) into BIOS key codes.
#pragma once

#include <atomic>
#include <chrono>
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

// The keys typed on a terminal in raw mode: what `fd` has to read now,
// decoded; a lone Esc is Esc once nothing has followed it for kEscapeWait.
class TerminalKeyReader {
 public:
  static constexpr auto kEscapeWait = std::chrono::milliseconds(30);
  explicit TerminalKeyReader(int fd) : fd_(fd) {}
  // Appends the keys typed since the last call; Ctrl-C sets `break_requested`.
  void Read(std::vector<uint16_t>* out, std::atomic<bool>& break_requested);

 private:
  int fd_;
  TerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point last_input_{};
};

}  // namespace host
