/*
 * Turns an RGB picture into escape sequences that show it on a character terminal, two pixels to a
 * cell. Each Render call fits the picture to the terminal, samples one source pixel per half cell,
 * reduces it to the colour depth and compares the result with the cells kept from the call before.
 * Cells that differ are sent, along with short gaps between them. The kept cells stand for what
 * the terminal shows, so each returned string has to be written out, in order, or Invalidate
 * called.
 */
#include "host/terminal_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/front_end.h"

namespace host {

TerminalFit FitToTerminal(int width, int height, int columns, int rows) {
  TerminalFit fit;
  int dw = 0;
  int dh = 0;
  DisplaySize(width, height, &dw, &dh);
  if (dw <= 0 || dh <= 0 || columns <= 0 || rows <= 0) return fit;
  // A cell is two pixels high, so 24 rows give 48. The full width is tried first and cut down if
  // the height is too much: on 80 x 24 cells a display size of 640 x 480 gives h = 60, which
  // becomes h = 48 and w = 64, placed at column 8, row 0.
  int64_t area_height = int64_t{rows} * 2;
  int64_t w = columns;
  int64_t h = (w * dh + dw / 2) / dw;
  if (h > area_height) {
    h = area_height;
    w = std::min<int64_t>(columns, (h * dw + dh / 2) / dh);
  }
  // Rounding can bring a very flat or narrow picture to 0, and Render divides by both sizes.
  fit.width = static_cast<int>(std::max<int64_t>(1, w));
  fit.height = static_cast<int>(std::max<int64_t>(1, h));
  fit.column = (columns - fit.width) / 2;
  fit.row = (rows - (fit.height + 1) / 2) / 2;
  return fit;
}

ColourDepth ColourDepthFor(const char* term, const char* colorterm) {
  std::string_view ct = colorterm ? colorterm : "";
  if (ct == "truecolor" || ct == "24bit") return ColourDepth::k24Bit;
  std::string_view t = term ? term : "";
  if (t.find("256color") != std::string_view::npos || t.find("256colour") != std::string_view::npos)
    return ColourDepth::k256;
  return ColourDepth::k16;
}

namespace {

// xterm's values of the 16 ANSI colours.
constexpr uint32_t kAnsi[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// The levels of the 6x6x6 cube.
constexpr int kCube[6] = {0, 95, 135, 175, 215, 255};

// Squared difference weighted by channel, green counting most. The largest value, 9 * 255 * 255 =
// 585225, fits an int.
int Distance(uint32_t a, uint32_t b) {
  int dr = static_cast<int>(a >> 16 & 0xFF) - static_cast<int>(b >> 16 & 0xFF);
  int dg = static_cast<int>(a >> 8 & 0xFF) - static_cast<int>(b >> 8 & 0xFF);
  int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// A tie keeps the lower level: 115 is 20 away from both 95 and 135 and gives index 1.
int CubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCube[i] - v) < std::abs(kCube[best] - v)) best = i;
  }
  return best;
}

}  // namespace

uint32_t NearestColour(uint32_t rgb, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::k24Bit:
      return rgb & 0xFFFFFF;
    case ColourDepth::k256: {
      int r = CubeLevel(static_cast<int>(rgb >> 16 & 0xFF));
      int g = CubeLevel(static_cast<int>(rgb >> 8 & 0xFF));
      int b = CubeLevel(static_cast<int>(rgb & 0xFF));
      auto cube = static_cast<uint32_t>(kCube[r] << 16 | kCube[g] << 8 | kCube[b]);
      int mean = static_cast<int>(((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3);
      // Grey levels run 8, 18 ... 238, and adding 5 rounds to the nearest. For 0x808080 the mean
      // 128 gives step 12, level 128, distance 0, against 441 for the cube's 135, so the result is
      // 244. A tie goes to the cube.
      int grey = std::clamp((mean - 8 + 5) / 10, 0, 23);
      auto grey_level = static_cast<uint32_t>(8 + grey * 10);
      uint32_t grey_rgb = grey_level << 16 | grey_level << 8 | grey_level;
      if (Distance(rgb, grey_rgb) < Distance(rgb, cube)) return static_cast<uint32_t>(232 + grey);
      return static_cast<uint32_t>(16 + 36 * r + 6 * g + b);
    }
    case ColourDepth::k16: {
      uint32_t best = 0;
      for (uint32_t i = 1; i < 16; ++i) {
        if (Distance(rgb, kAnsi[i]) < Distance(rgb, kAnsi[best])) best = i;
      }
      return best;
    }
  }
  return 0;
}

namespace {

void AppendNumber(std::string& out, int n) {
  char buffer[12];
  int length = std::snprintf(buffer, sizeof buffer, "%d", n);
  out.append(buffer, static_cast<size_t>(length));
}

// The SGR parameters that set the foreground (or background) to `colour`
// (a NearestColour of `depth`).
void AppendColour(std::string& out, uint32_t colour, ColourDepth depth, bool background) {
  switch (depth) {
    case ColourDepth::k24Bit:
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, static_cast<int>(colour >> 16 & 0xFF));
      out += ';';
      AppendNumber(out, static_cast<int>(colour >> 8 & 0xFF));
      out += ';';
      AppendNumber(out, static_cast<int>(colour & 0xFF));
      return;
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, static_cast<int>(colour));
      return;
    case ColourDepth::k16: {
      // Bright colours have their own range of codes: colour 12 as a background is 100 + 4 = 104.
      int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      AppendNumber(out, base + static_cast<int>(colour % 8));
      return;
    }
  }
}

constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";
// Unchanged cells in a row that cost more to send than a cursor move.
constexpr int kCellsWorthAJump = 4;

}  // namespace

std::string HalfBlockScreen::Render(const uint8_t* rgb, int width, int height, int columns, int rows) {
  TerminalFit fit = FitToTerminal(width, height, columns, rows);
  std::string out;
  bool full = !valid_ || columns != columns_ || rows != rows_ || fit.width != fit_.width ||
              fit.height != fit_.height || fit.column != fit_.column || fit.row != fit_.row;
  int cell_rows = (fit.height + 1) / 2;
  if (full) {
    valid_ = true;
    columns_ = columns;
    rows_ = rows;
    fit_ = fit;
    // The zeros are not compared in this call: `full` makes every cell differ, and the drawing
    // loop then stores the real colours.
    cells_.assign(static_cast<size_t>(fit.width) * static_cast<size_t>(cell_rows) * 2, 0);
    out += "\x1b[0m\x1b[2J";
  }
  if (fit.width == 0) return out;

  std::vector<int> source_x(static_cast<size_t>(fit.width));
  for (int x = 0; x < fit.width; ++x) {
    // Samples at pixel centres: 320 pixels onto 64 columns take source columns 2, 7 ... 317. The
    // result stays below `width`.
    source_x[static_cast<size_t>(x)] =
        static_cast<int>((int64_t{2} * x + 1) * width / (int64_t{2} * fit.width));
  }
  auto pixel = [&](int x, int y) -> uint32_t {
    // With an odd height the last row of cells has no lower pixel; 0 fills it.
    if (y >= fit.height) return 0;
    int sy = static_cast<int>((int64_t{2} * y + 1) * height / (int64_t{2} * fit.height));
    const uint8_t* p = rgb + (static_cast<ptrdiff_t>(sy) * width + source_x[static_cast<size_t>(x)]) * 3;
    return NearestColour(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], depth_);
  };

  std::vector<uint32_t> row_cells(static_cast<size_t>(fit.width) * 2);
  std::vector<bool> changed(static_cast<size_t>(fit.width));
  // Colours are not carried over between calls, because a drawing ends with a reset; the first
  // cell sent therefore sets both.
  bool sgr_known = false;
  uint32_t fg = 0;
  uint32_t bg = 0;
  for (int r = 0; r < cell_rows; ++r) {
    uint32_t* old_cells = cells_.data() + static_cast<size_t>(r) * row_cells.size();
    int first = -1;
    int last = -1;
    for (int x = 0; x < fit.width; ++x) {
      uint32_t top = pixel(x, 2 * r);
      uint32_t bottom = pixel(x, 2 * r + 1);
      row_cells[2 * static_cast<size_t>(x)] = top;
      row_cells[2 * static_cast<size_t>(x) + 1] = bottom;
      bool differs = full || old_cells[2 * x] != top || old_cells[2 * x + 1] != bottom;
      changed[static_cast<size_t>(x)] = differs;
      if (differs) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    auto move_to = [&](int x) {
      out += "\x1b[";
      AppendNumber(out, fit.row + r + 1);
      out += ';';
      AppendNumber(out, fit.column + x + 1);
      out += 'H';
    };
    move_to(first);
    for (int x = first; x <= last; ++x) {
      // A run of unchanged cells long enough is jumped over, not sent again.
      if (!changed[static_cast<size_t>(x)]) {
        // `last` is a changed cell, so `end` stops on one. With cells 5 and 10 changed, the run 6
        // to 9 is 4 long: the cursor moves to 10, and x = 9 lets the loop's increment land there.
        // Shorter runs are sent again, which keeps the cursor in step.
        int end = x;
        while (end <= last && !changed[static_cast<size_t>(end)]) ++end;
        if (end - x >= kCellsWorthAJump) {
          move_to(end);
          x = end - 1;
          continue;
        }
      }
      uint32_t top = row_cells[2 * static_cast<size_t>(x)];
      uint32_t bottom = row_cells[2 * static_cast<size_t>(x) + 1];
      old_cells[2 * x] = top;
      old_cells[2 * x + 1] = bottom;
      bool new_fg = !sgr_known || top != fg;
      bool new_bg = !sgr_known || bottom != bg;
      if (new_fg || new_bg) {
        out += "\x1b[";
        if (new_fg) AppendColour(out, top, depth_, false);
        if (new_bg) {
          if (new_fg) out += ';';
          AppendColour(out, bottom, depth_, true);
        }
        out += 'm';
        fg = top;
        bg = bottom;
        sgr_known = true;
      }
      out += kUpperHalfBlock;
    }
  }
  if (sgr_known) out += "\x1b[0m";
  return out;
}

}  // namespace host
