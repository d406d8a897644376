/*
 * Drives the console functions against a TestMachine and compares screen rows, attributes, the
 * cursor kept in the BIOS data area and the hardware cursor. Tests place the cursor, write text
 * and then read back rows and cursor together, since control characters, wrapping and scrolling
 * affect both. Others change the BIOS data directly, switch to a monochrome profile or push keys
 * into the machine.
 */
#include "display/console.h"

#include <gtest/gtest.h>

#include <string>

#include "display/test_machine.h"
#include "pc/bios_keyboard.h"
#include "platform/keyboard.h"
#include "platform/memory.h"

namespace {

using zem_test::FullRow;
using zem_test::TestMachine;

class ConsoleTest : public testing::Test {
 protected:
  // Marks every row with its number so scrolling shows.
  void NumberRows() {
    // Writes without line ends, so filling row 24 does not scroll.
    for (uint8_t row = 0; row < 25; ++row) {
      zem::SetCursor(0, row);
      zem::WriteText("row " + std::to_string(row));
    }
  }
  std::pair<int, int> Cursor() { return {zem::CursorColumn(), zem::CursorRow()}; }
  TestMachine m_;
};

struct LayoutCase {
  const char* name;
  uint8_t column, row;  // cursor before
  const char* text;
  int end_column, end_row;  // cursor after WriteText
  int check_row;            // a row to compare
  std::string row_text;
};

class ConsoleLayout : public ConsoleTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ConsoleLayout, ControlCharactersMoveThePosition) {
  const LayoutCase& c = GetParam();
  zem::SetCursor(c.column, c.row);
  zem::WriteText(c.text);
  EXPECT_EQ(Cursor(), std::make_pair(c.end_column, c.end_row));
  EXPECT_EQ(m_.Row(c.check_row), FullRow(c.row_text));
}

// In backspace_to_previous_row the cursor steps back from column 0 of row 5 to column 79 of row 4,
// Z is stored there, and the wrap brings it to column 0 of row 5 again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLayout,
    testing::Values(LayoutCase{"plain", 3, 2, "AB", 5, 2, 2, "   AB"},
                    LayoutCase{"carriage_return", 3, 2, "AB\rC", 1, 2, 2, "C  AB"},
                    LayoutCase{"line_feed_keeps_column", 0, 2, "AB\nC", 3, 3, 3, "  C"},
                    LayoutCase{"backspace_overwrites", 0, 2, "AB\bC", 2, 2, 2, "AC"},
                    LayoutCase{"backspace_at_top_left", 0, 0, "\b\bX", 1, 0, 0, "X"},
                    LayoutCase{"backspace_to_previous_row", 0, 5, "\bZ", 0, 5, 4, std::string(79, ' ') + "Z"},
                    LayoutCase{"tab_is_stored", 0, 2, "\tA", 2, 2, 2, "\tA"},
                    LayoutCase{"wraps_at_row_end", 79, 2, "AB", 1, 3, 3, "B"},
                    LayoutCase{"lf_cr_pairs", 5, 2, "A\n\rB", 1, 3, 3, "B"}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

TEST_F(ConsoleTest, CellsCarryAttributeSeven) {
  zem::WriteText("A");
  EXPECT_EQ(m_.Attribute(0, 0), 7);
}

TEST_F(ConsoleTest, BottomRightCellScrollsAndGoesOnAtTheNewLastRow) {
  NumberRows();
  zem::SetCursor(79, 24);
  zem::WriteText("XY");
  EXPECT_EQ(m_.Row(0), FullRow("row 1"));
  // The scroll comes between X and Y, so X ends up one row higher. The row is full: 6 + 73 + 1 =
  // 80 characters.
  EXPECT_EQ(m_.Row(23), FullRow("row 24" + std::string(73, ' ') + "X"));
  EXPECT_EQ(m_.Row(24), FullRow("Y"));
  EXPECT_EQ(m_.Attribute(40, 24), 7);  // the blank row comes in with the attribute
  EXPECT_EQ(Cursor(), std::make_pair(1, 24));
}

TEST_F(ConsoleTest, LineFeedScrollsOnlyOnTheLastRow) {
  NumberRows();
  zem::SetCursor(6, 24);
  zem::WriteText("\nQ");
  EXPECT_EQ(m_.Row(0), FullRow("row 1"));
  // The line feed keeps column 6 through the scroll.
  EXPECT_EQ(m_.Row(24), FullRow("      Q"));
  EXPECT_EQ(Cursor(), std::make_pair(7, 24));
}

TEST_F(ConsoleTest, WriteLineEndsTheRowAndScrollsAtTheBottom) {
  NumberRows();
  zem::SetCursor(10, 3);
  // A line end above the bottom only moves down; on row 24 it must scroll.
  zem::WriteLine("");
  EXPECT_EQ(Cursor(), std::make_pair(0, 4));
  EXPECT_EQ(m_.Row(0), FullRow("row 0"));
  zem::SetCursor(10, 24);
  zem::WriteLine("end");
  EXPECT_EQ(Cursor(), std::make_pair(0, 24));
  EXPECT_EQ(m_.Row(23), FullRow("row 24    end"));
  EXPECT_EQ(m_.Row(24), FullRow(""));
}

TEST_F(ConsoleTest, SetCursorMovesBiosAndHardwareCursorInsideTheScreenOnly) {
  struct Case {
    uint8_t column, row;
    bool moves;
  };
  const Case cases[] = {{79, 24, true}, {0, 0, true},      {12, 7, true},  {80, 0, false},
                        {0, 25, false}, {255, 255, false}, {79, 25, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.column} << "," << int{c.row});
    // A known start, so a refused move shows as the cursor staying at 40,10, which is hardware
    // location 10 * 80 + 40 = 840.
    zem::SetCursor(40, 10);
    zem::SetCursor(c.column, c.row);
    int column = c.moves ? c.column : 40, row = c.moves ? c.row : 10;
    EXPECT_EQ(Cursor(), std::make_pair(column, row));
    EXPECT_EQ(m_.machine.video.CursorLocation(), row * 80 + column);
  }
}

TEST_F(ConsoleTest, FollowsTheActivePage) {
  platform::PokeByte(platform::bda::kSegment, platform::bda::kActivePage, 2);
  zem::SetCursor(5, 6);
  // Each page has two bytes, column then row, so page 2 starts at offset 4. The entry of page 0
  // must stay as it was.
  EXPECT_EQ(platform::PeekByte(platform::bda::kSegment, platform::bda::kCursorPositions + 4), 5);
  EXPECT_EQ(platform::PeekByte(platform::bda::kSegment, platform::bda::kCursorPositions + 5), 6);
  EXPECT_EQ(platform::PeekByte(platform::bda::kSegment, platform::bda::kCursorPositions + 0), 0);
  EXPECT_EQ(Cursor(), std::make_pair(5, 6));
}

TEST(Console, MonochromeAdapterWritesToB000) {
  pc::Profile mono;
  mono.display = pc::DisplayKind::kVgaMono;
  TestMachine m(mono);
  // The segment must follow the machine's profile, and the text has to land there as well.
  EXPECT_EQ(zem::VideoSegment, 0xB000);
  zem::WriteText("M");
  EXPECT_EQ(platform::PeekByte(0xB000, 0), 'M');
  EXPECT_EQ(m.Row(0)[0], 'M');
}

TEST_F(ConsoleTest, KeyPressedLeavesTheKeyForReadKey) {
  EXPECT_FALSE(zem::KeyPressed());
  ASSERT_TRUE(pc::PushKey(m_.machine, platform::kKeyEscape));
  ASSERT_TRUE(pc::PushKey(m_.machine, 0x1E61));
  // Asked twice because a check must not take the key; both keys then come out in the order they
  // were pushed.
  EXPECT_TRUE(zem::KeyPressed());
  EXPECT_TRUE(zem::KeyPressed());
  EXPECT_EQ(zem::ReadKey(), platform::kKeyEscape);
  EXPECT_EQ(zem::ReadKey(), 0x1E61);
  EXPECT_FALSE(zem::KeyPressed());
}

}  // namespace

namespace {

TEST(Console, CursorLeftOutsideTheScreenStartsOnTheLastRow) {
  TestMachine m;
  platform::PokeByte(platform::bda::kSegment, platform::bda::kCursorPositions, 3);
  platform::PokeByte(platform::bda::kSegment, platform::bda::kCursorPositions + 1, 30);
  // Column 3 of row 30 is at 30 * 160 + 6 = 4806. The marker shows whether text was written at the
  // stored position.
  platform::PokeByte(zem::VideoSegment, 30 * 160 + 6, 0x5A);  // beyond the 4000 bytes
  zem::WriteText("A");
  // The stored column is dropped too: A lands in column 0, not 3.
  EXPECT_EQ(m.Row(24), FullRow("A"));
  EXPECT_EQ(platform::PeekByte(zem::VideoSegment, 30 * 160 + 6), 0x5A);
  EXPECT_EQ(zem::CursorColumn(), 1);
  EXPECT_EQ(zem::CursorRow(), 24);
}

}  // namespace
