// The terminal front end's picture: the virtual screen fitted to the
// terminal's cells with its display aspect and drawn in half-block characters
// (24-bit, 256 or 16 colours) (U+2580: the top pixel in the foreground colour, the
// bottom one in the background colour), as escape sequences to write to the
// terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The colours a terminal takes, from its TERM and COLORTERM (either may be
// null): 24-bit when COLORTERM says truecolor or 24bit, 256 when TERM names
// 256 colours, else the 16 of the ANSI palette.
enum class ColourDepth : uint8_t { k24Bit, k256, k16 };
ColourDepth ColourDepthFor(const char* term, const char* colorterm);

// `rgb` (0x00RRGGBB) as the nearest colour the depth has: itself at 24 bits,
// an index of the xterm palette (16-255: the 6x6x6 cube or the grey ramp)
// at 256, an ANSI colour (0-15) at 16.
uint32_t NearestColour(uint32_t rgb, ColourDepth depth);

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
  explicit HalfBlockScreen(ColourDepth depth = ColourDepth::k24Bit) : depth_(depth) {}
  std::string Render(const uint8_t* rgb, int width, int height, int columns, int rows);
  void Invalidate() { valid_ = false; }

 private:
  ColourDepth depth_;
  bool valid_ = false;
  TerminalFit fit_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<uint32_t> cells_;  // per cell its top, then its bottom colour (NearestColour)
};

}  // namespace host
