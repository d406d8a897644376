// The terminal front end: graphics modes drawn on the terminal's alternate
// screen with 24-bit colour half-block characters (U+2580: the top pixel in
// the foreground colour, the bottom one in the background colour), the
// picture fitted to the terminal's size with its display aspect and
// re-fitted when the terminal is resized, at most 30 times a second as
// DrawSchedule (front_end.h) says. Only the rows that changed since the
// last drawing are sent.
//
// Keys are read from the terminal in raw mode (no echo, no line editing, no
// signal keys) and become BIOS key codes; Esc alone is Esc once nothing
// follows it for a moment; Ctrl-C raises Ctrl-Break. The terminal's mode and
// screen are restored when the front end closes and on every signal that
// ends or stops the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/front_end.h"

namespace host {

// The picture's place on the terminal: `column`, `row` of its top-left cell
// (from 0); its size in half-block pixels, `height` pixel rows taking
// (height + 1) / 2 rows of cells.
struct TerminalFit {
  int column = 0;
  int row = 0;
  int width = 0;
  int height = 0;
};

// The largest size with the picture's display aspect that fits `columns` x
// `rows` cells, centred.
TerminalFit FitToTerminal(int width, int height, int columns, int rows);

// Turns a width x height RGB picture into terminal output: the first call,
// and the first after a change of size or Invalidate, clears the screen and
// draws every cell; later calls send only the changed stretch of each row.
class HalfBlockScreen {
 public:
  std::string Render(const uint8_t* rgb, int width, int height, int columns, int rows);
  void Invalidate() { valid_ = false; }

 private:
  bool valid_ = false;
  TerminalFit fit_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<uint32_t> cells_;  // per cell its top, then its bottom colour, 0x00RRGGBB
};

// Bytes read from the terminal into BIOS key codes. A code of 0 stands for
// Ctrl-Break (Ctrl-C), as the BIOS puts it in its ring.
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

// Opens the front end on standard output, when it is a terminal, reading
// keys from standard input when that is a terminal too.
std::unique_ptr<FrontEnd> OpenTerminalFrontEnd(pc::Machine& m, std::string* why_not);

// The same on given descriptors (`in_fd` -1: no keys), for tests.
std::unique_ptr<FrontEnd> OpenTerminalFrontEndOn(int in_fd, int out_fd, std::string* why_not);

}  // namespace host
