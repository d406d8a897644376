#include "host/terminal_picture.h"

#include <algorithm>
#include <cstdio>

#include "host/front_end.h"

namespace host {

TerminalFit FitToTerminal(int width, int height, int columns, int rows) {
  TerminalFit fit;
  int dw = 0;
  int dh = 0;
  DisplaySize(width, height, &dw, &dh);
  if (dw <= 0 || dh <= 0 || columns <= 0 || rows <= 0) return fit;
  int64_t area_height = int64_t{rows} * 2;
  int64_t w = columns;
  int64_t h = (w * dh + dw / 2) / dw;
  if (h > area_height) {
    h = area_height;
    w = std::min<int64_t>(columns, (h * dw + dh / 2) / dh);
  }
  fit.width = static_cast<int>(std::max<int64_t>(1, w));
  fit.height = static_cast<int>(std::max<int64_t>(1, h));
  fit.column = (columns - fit.width) / 2;
  fit.row = (rows - (fit.height + 1) / 2) / 2;
  return fit;
}

namespace {

void AppendNumber(std::string& out, int n) {
  char buffer[12];
  int length = std::snprintf(buffer, sizeof buffer, "%d", n);
  out.append(buffer, static_cast<size_t>(length));
}

void AppendColour(std::string& out, uint32_t rgb) {
  AppendNumber(out, static_cast<int>(rgb >> 16 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb >> 8 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb & 0xFF));
}

constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";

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
    cells_.assign(static_cast<size_t>(fit.width) * static_cast<size_t>(cell_rows) * 2, 0);
    out += "\x1b[0m\x1b[2J";
  }
  if (fit.width == 0) return out;

  std::vector<int> source_x(static_cast<size_t>(fit.width));
  for (int x = 0; x < fit.width; ++x) {
    source_x[static_cast<size_t>(x)] =
        static_cast<int>((int64_t{2} * x + 1) * width / (int64_t{2} * fit.width));
  }
  auto pixel = [&](int x, int y) -> uint32_t {
    if (y >= fit.height) return 0;
    int sy = static_cast<int>((int64_t{2} * y + 1) * height / (int64_t{2} * fit.height));
    const uint8_t* p = rgb + (static_cast<ptrdiff_t>(sy) * width + source_x[static_cast<size_t>(x)]) * 3;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };

  std::vector<uint32_t> row_cells(static_cast<size_t>(fit.width) * 2);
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
      if (full || old_cells[2 * x] != top || old_cells[2 * x + 1] != bottom) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    out += "\x1b[";
    AppendNumber(out, fit.row + r + 1);
    out += ';';
    AppendNumber(out, fit.column + first + 1);
    out += 'H';
    for (int x = first; x <= last; ++x) {
      uint32_t top = row_cells[2 * static_cast<size_t>(x)];
      uint32_t bottom = row_cells[2 * static_cast<size_t>(x) + 1];
      old_cells[2 * x] = top;
      old_cells[2 * x + 1] = bottom;
      bool new_fg = !sgr_known || top != fg;
      bool new_bg = !sgr_known || bottom != bg;
      if (new_fg || new_bg) {
        out += "\x1b[";
        if (new_fg) {
          out += "38;2;";
          AppendColour(out, top);
        }
        if (new_bg) {
          if (new_fg) out += ';';
          out += "48;2;";
          AppendColour(out, bottom);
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
