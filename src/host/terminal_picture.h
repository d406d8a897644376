// The terminal front end's picture: the virtual screen fitted to the
// terminal's cells with its display aspect and drawn in 24-bit colour
// half-block characters (U+2580: the top pixel in the foreground colour, the
// bottom one in the background colour), as escape sequences to write to the
// terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace host
