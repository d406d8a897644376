// A small terminal for reading back what a front end sent: cursor moves
// (CSI H), SGR colours (0, 38;2, 48;2, 39, 49), erase display (CSI 2J), the
// alternate screen (?1049) and cursor visibility (?25), printable ASCII and
// U+2580. Enough to check the half-block drawing and to render it as a
// picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_terminal {

// Turns a byte stream into cells that can be looked up by column and row. Feed hands the bytes one
// by one to Byte, a state machine whose state lasts between calls, so a sequence may be split over
// two Feeds. Printable characters go through Put to the cursor's cell on the active screen, and a
// finished control sequence goes to Csi, which moves the cursor, sets the colours, erases or
// switches screens. Both screens share one cursor and one pair of colours.
inline constexpr uint32_t kDefaultColour = 0xFF000000;  // no colour set

struct Cell {
  std::string text = " ";  // UTF-8 of the character shown
  // The default has its top byte set, which a colour packed from three components of 0-255 never
  // has, so an explicit black (0) stays distinct from it.
  uint32_t fg = kDefaultColour;
  uint32_t bg = kDefaultColour;
};

class Terminal {
 public:
  Terminal(int columns, int rows) : columns_(columns), rows_(rows) {
    Clear(main_);
    Clear(alternate_);
  }

  void Feed(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<uint8_t>(c));
  }

  // Cells lie row by row and the index is not checked: the caller keeps column below columns() and
  // row below rows().
  const Cell& At(int column, int row) const { return Screen()[static_cast<size_t>(row * columns_ + column)]; }
  // The alternate screen, also after it was left: what it showed last.
  const Cell& AlternateAt(int column, int row) const {
    return alternate_[static_cast<size_t>(row * columns_ + column)];
  }
  // The main screen's rows as text, trailing spaces trimmed.
  std::string MainText() const {
    std::string text;
    for (int r = 0; r < rows_; ++r) {
      std::string line;
      for (int c = 0; c < columns_; ++c) line += main_[static_cast<size_t>(r * columns_ + c)].text;
      // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
      // erased.
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
    return text;
  }
  bool alternate() const { return alternate_on_; }
  bool cursor_visible() const { return cursor_visible_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int clears() const { return clears_; }

  // The alternate screen as RGB, `cell_width` x 2 * `half_height` pixels a
  // cell: a half block shows its two colours, any other cell its background.
  std::vector<uint8_t> RenderAlternate(int cell_width, int half_height, uint32_t default_colour) const {
    int width = columns_ * cell_width;
    int height = rows_ * half_height * 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Cell& cell = AlternateAt(x / cell_width, y / (2 * half_height));
        // With half_height 2 a cell is 4 pixels high: y = 5 lies in row 1, and 5 / 2 = 2 is even,
        // so it is in the top half and takes the foreground of a half block.
        bool top = (y / half_height) % 2 == 0;
        uint32_t c = cell.text == "\xE2\x96\x80" && top ? cell.fg : cell.bg;
        if (c == kDefaultColour) c = default_colour;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
      }
    }
    return rgb;
  }

 private:
  using Cells = std::vector<Cell>;
  const Cells& Screen() const { return alternate_on_ ? alternate_ : main_; }
  Cells& Screen() { return alternate_on_ ? alternate_ : main_; }
  void Clear(Cells& cells) { cells.assign(static_cast<size_t>(columns_ * rows_), Cell{}); }

  void Put(std::string text) {
    // The wrap waits for the next character: filling the last column leaves column_ equal to
    // columns_, so a full bottom row does not scroll by itself.
    if (column_ >= columns_) {
      column_ = 0;
      NewLine();
    }
    Cell& cell = Screen()[static_cast<size_t>(row_ * columns_ + column_)];
    cell.text = std::move(text);
    cell.fg = fg_;
    cell.bg = bg_;
    ++column_;
  }

  // Keeps the column. On the last row it scrolls instead: the top row is dropped and resize adds a
  // default one at the bottom.
  void NewLine() {
    if (++row_ < rows_) return;
    row_ = rows_ - 1;
    Cells& s = Screen();
    s.erase(s.begin(), s.begin() + columns_);
    s.resize(static_cast<size_t>(columns_ * rows_));
  }

  void Byte(uint8_t b) {
    // A pending three-byte character takes the next two bytes before state_ is looked at; U+2580
    // arrives as E2 96 80.
    if (!utf8_.empty()) {
      utf8_ += static_cast<char>(b);
      if (utf8_.size() == 3) Put(std::exchange(utf8_, std::string()));
      return;
    }
    switch (state_) {
      case State::kText:
        if (b == 0x1B) {
          state_ = State::kEscape;
        } else if (b == '\r') {
          column_ = 0;
        } else if (b == '\n') {
          NewLine();
        } else if (b >= 0xE0 && b < 0xF0) {
          utf8_ = std::string(1, static_cast<char>(b));
        } else if (b >= 0x20 && b < 0x7F) {
          Put(std::string(1, static_cast<char>(b)));
        }
        return;
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else {
          state_ = State::kText;
        }
        return;
      case State::kCsi:
        // Digits, ';' and '?' lie below 0x40, so they are collected until a final byte ends the
        // sequence.
        if (b >= 0x40 && b <= 0x7E) {
          Csi(static_cast<char>(b));
          state_ = State::kText;
        } else {
          params_ += static_cast<char>(b);
        }
        return;
    }
  }

  std::vector<int> Numbers() const {
    // Starts with one 0 so that n[0] exists even without parameters: "" gives {0}, "?25" gives
    // {25}, "5;10" gives {5, 10}.
    std::vector<int> n{0};
    for (char c : params_) {
      if (c == ';')
        n.push_back(0);
      else if (c >= '0' && c <= '9')
        n.back() = n.back() * 10 + (c - '0');
    }
    return n;
  }

  void Csi(char final_byte) {
    bool private_mode = !params_.empty() && params_[0] == '?';
    std::vector<int> n = Numbers();
    if (private_mode && (final_byte == 'h' || final_byte == 'l')) {
      bool on = final_byte == 'h';
      // Acts on a change only, so a repeated switch on does not wipe the picture; leaving keeps
      // the cells for AlternateAt.
      if (n[0] == 1049 && on != alternate_on_) {
        alternate_on_ = on;
        if (on) Clear(alternate_);
      }
      if (n[0] == 25) cursor_visible_ = on;
      return;
    }
    switch (final_byte) {
      case 'H':
        // Positions count from 1, and a missing or zero one means 1: "5;10" gives row_ 4 and
        // column_ 9.
        row_ = std::max(1, n[0]) - 1;
        column_ = n.size() > 1 ? std::max(1, n[1]) - 1 : 0;
        break;
      case 'J':
        if (n[0] == 2) {
          Cells& s = Screen();
          // Erased cells take the current background, not the default one; the cursor stays where
          // it is.
          for (Cell& c : s) c = Cell{" ", kDefaultColour, bg_};
          ++clears_;
        }
        break;
      case 'm':
        for (size_t i = 0; i < n.size(); ++i) {
          if (n[i] == 0) {
            fg_ = bg_ = kDefaultColour;
          } else if (n[i] == 39) {
            fg_ = kDefaultColour;
          } else if (n[i] == 49) {
            bg_ = kDefaultColour;
          } else if ((n[i] == 38 || n[i] == 48) && i + 4 < n.size() && n[i + 1] == 2) {
            uint32_t c = static_cast<uint32_t>(n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]);
            (n[i] == 38 ? fg_ : bg_) = c;
            // Skips the mode and the three components, which would otherwise be read as codes
            // themselves: in "38;2;255;0;0;48;2;255;0;0" the loop goes on at index 5, the 48.
            i += 4;
          }
        }
        break;
      default:
        break;
    }
  }

  enum class State { kText, kEscape, kCsi };
  int columns_;
  int rows_;
  Cells main_;
  Cells alternate_;
  bool alternate_on_ = false;
  bool cursor_visible_ = true;
  int row_ = 0;
  int column_ = 0;
  uint32_t fg_ = kDefaultColour;
  uint32_t bg_ = kDefaultColour;
  // Counts CSI 2J on either screen, not the clearing on entry to the alternate one.
  int clears_ = 0;
  State state_ = State::kText;
  std::string params_;
  std::string utf8_;
};

}  // namespace testing_terminal
