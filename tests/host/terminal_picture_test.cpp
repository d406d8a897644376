// The terminal's picture: fitting to the cells and half-block drawing, read
// back through a small terminal emulator.
#include "host/terminal_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/front_ends/terminal_emulator.h"

namespace {

using testing_terminal::Terminal;

// A cell holds two pixels, one above the other, so the fit mixes units: column, row and width
// count cells, but height counts half cells.
struct TerminalFitCase {
  int width, height, columns, rows;
  host::TerminalFit expected;
};

TEST(ColourDepth, FromTermAndColorterm) {
  struct Case {
    const char* term;
    const char* colorterm;
    host::ColourDepth expected;
  };
  // COLORTERM decides first, but only with the two values "truecolor" and "24bit"; something else,
  // such as "yes", leaves the choice to TERM. A TERM that names 256 colours gives k256, and the
  // others here, unset included, fall back to k16.
  const Case cases[] = {
      {"xterm-256color", "truecolor", host::ColourDepth::k24Bit},
      {"dumb", "24bit", host::ColourDepth::k24Bit},
      {"xterm-256color", nullptr, host::ColourDepth::k256},
      {"tmux-256color", "yes", host::ColourDepth::k256},
      {"xterm", nullptr, host::ColourDepth::k16},
      {"vt100", "", host::ColourDepth::k16},
      {nullptr, nullptr, host::ColourDepth::k16},
  };
  for (const Case& c : cases) {
    // Either name may be null, and streaming a null char pointer is undefined, so the message puts
    // in a word for it.
    EXPECT_EQ(host::ColourDepthFor(c.term, c.colorterm), c.expected)
        << (c.term ? c.term : "(unset)") << " / " << (c.colorterm ? c.colorterm : "(unset)");
  }
}

TEST(ColourDepth, NearestColours) {
  struct Case {
    uint32_t rgb;
    host::ColourDepth depth;
    uint32_t expected;
  };
  // At 24 bits the result is the colour itself; at the other depths it is a palette index. A cube
  // index is 16 + 36r + 6g + b with levels 0 to 5, so levels 1, 2, 3 give 16 + 36 + 12 + 3 = 67.
  // Black at 256 colours is the cube's 16, not the basic palette's 0.
  const Case cases[] = {
      {0x123456, host::ColourDepth::k24Bit, 0x123456},
      {0xFF0000, host::ColourDepth::k256, 196},  // the cube's red
      {0x000000, host::ColourDepth::k256, 16},
      {0xFFFFFF, host::ColourDepth::k256, 231},
      {0x808080, host::ColourDepth::k256, 244},  // the grey ramp: 8 + 12 * 10 = 128
      {0x5F87AF, host::ColourDepth::k256, 67},   // exact cube levels 1, 2, 3
      {0xFF0000, host::ColourDepth::k16, 9},
      {0x000000, host::ColourDepth::k16, 0},
      {0xC0C0C0, host::ColourDepth::k16, 7},
      {0x0000F0, host::ColourDepth::k16, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::NearestColour(c.rgb, c.depth), c.expected) << std::hex << c.rgb;
  }
}

TEST(FitToTerminal, DisplayAspectCentredInTheCells) {
  // For 320x200 on 80x25 there are 50 half rows; 50 * 4 / 3 rounds to 67 columns, and (80 - 67) /
  // 2 leaves 6 on the left. With 20 columns and 30 rows the height is 15 half rows, which take 8
  // cells, so the top row is (30 - 8) / 2 = 11.
  const TerminalFitCase cases[] = {
      {320, 200, 80, 25, {6, 0, 67, 50}},  // 4:3, limited by the rows
      {640, 480, 200, 50, {33, 0, 133, 100}},
      {640, 480, 40, 100, {0, 42, 40, 30}},  // limited by the columns
      {1280, 1024, 80, 24, {10, 0, 60, 48}},
      {320, 200, 20, 30, {0, 11, 20, 15}},  // odd pixel rows: the last cell row half used
      {320, 200, 0, 25, {0, 0, 0, 0}},
  };
  for (const TerminalFitCase& c : cases) {
    host::TerminalFit fit = host::FitToTerminal(c.width, c.height, c.columns, c.rows);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                 std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(fit.column, c.expected.column);
    EXPECT_EQ(fit.row, c.expected.row);
    EXPECT_EQ(fit.width, c.expected.width);
    EXPECT_EQ(fit.height, c.expected.height);
  }
}

// Packs one pixel as 0xRRGGBB, the form in which the emulator's cells hold their colours. The rows
// must follow one another without padding.
uint32_t Rgb(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// An 8x8 picture on an 8x4 terminal: one pixel a half cell.
class HalfBlocks : public testing::Test {
 protected:
  HalfBlocks() : picture_(8 * 8 * 3) {
    // 7 is odd, so the 192 bytes all differ modulo 256 and no two pixels are alike; a pixel drawn
    // in the wrong place shows up.
    for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  // The glyph is the upper half block, so the foreground is the upper pixel and the background the
  // lower one: cell row 2 shows picture rows 4 and 5. column0 is where the picture's left edge
  // falls on a wider terminal.
  void ExpectShown(const Terminal& t, int column0) {
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 8; ++x) {
        const testing_terminal::Cell& cell = t.At(column0 + x, r);
        EXPECT_EQ(cell.text, "\xE2\x96\x80") << x << "," << r;
        EXPECT_EQ(cell.fg, Rgb(picture_, 8, x, 2 * r)) << x << "," << r;
        EXPECT_EQ(cell.bg, Rgb(picture_, 8, x, 2 * r + 1)) << x << "," << r;
      }
    }
  }
  std::vector<uint8_t> picture_;
  // Remembers the last drawing between calls to Render. Each test gets a new fixture, so its first
  // Render has nothing to compare with and draws everything.
  host::HalfBlockScreen screen_;
};

TEST_F(HalfBlocks, FirstDrawingShowsEveryCell) {
  Terminal t(8, 4);
  t.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  EXPECT_EQ(t.clears(), 1);
  ExpectShown(t, 0);
}

TEST_F(HalfBlocks, LaterDrawingsSendOnlyChangedRows) {
  Terminal t(8, 4);
  t.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  EXPECT_EQ(screen_.Render(picture_.data(), 8, 8, 8, 4), "") << "nothing changed";
  picture_[(5 * 8 + 3) * 3] ^= 0xFF;  // pixel (3, 5): cell row 2, bottom half
  std::string update = screen_.Render(picture_.data(), 8, 8, 8, 4);
  EXPECT_EQ(update.find("\x1b[2J"), std::string::npos);
  // Cursor positions count from 1, so cell row 2, column 3 is addressed as 3;4. That sequence is
  // six bytes long, so the search for another 'H' starts at 6, just past it.
  EXPECT_EQ(update.find("\x1b[3;4H"), 0u) << "starts at the changed cell";
  EXPECT_EQ(update.find('H', 6), std::string::npos) << "one row only";
  t.Feed(update);
  ExpectShown(t, 0);
}

TEST_F(HalfBlocks, ResizeRefitsAndRedrawsAll) {
  Terminal small(8, 4);
  small.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  Terminal wide(16, 4);
  // The new terminal has none of the earlier output, so an update holding only differences would
  // leave it incomplete. The 8 columns are centred in 16, which puts the picture in columns 4 to
  // 11 with blanks on both sides.
  wide.Feed(screen_.Render(picture_.data(), 8, 8, 16, 4));
  EXPECT_EQ(wide.clears(), 1);
  ExpectShown(wide, 4);
  EXPECT_EQ(wide.At(3, 0).text, " ");
  EXPECT_EQ(wide.At(12, 3).text, " ");
  // Without this the same picture at the same size would give an empty string, as in the test
  // above.
  screen_.Invalidate();
  EXPECT_NE(screen_.Render(picture_.data(), 8, 8, 16, 4).find("\x1b[2J"), std::string::npos);
}

}  // namespace
