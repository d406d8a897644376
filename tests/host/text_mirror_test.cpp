// The text mirror prints each row once, in order, as a program's output.
#include "host/text_mirror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_fixture.h"

namespace {

namespace console = testing_console;

class TextMirrorTest : public testing::Test {
 protected:
  // A safe point after every console call, as platform calls make them.
  void Write(std::string_view text, bool newline = true) {
    console::Write(text, newline);
    mirror.Update(m);
  }

  pc::Machine m{pc::Profile{}};
  pc::MachineScope scope{m};
  std::string out;
  host::TextMirror mirror{[this](std::string_view line) { out += line; }};
};

TEST_F(TextMirrorTest, RowIsPrintedWhenTheCursorLeavesIt) {
  Write("Hello,", false);
  Write(" world", false);
  EXPECT_EQ(out, "");
  Write("");
  EXPECT_EQ(out, "Hello, world\n");
  Write("second   ");
  EXPECT_EQ(out, "Hello, world\nsecond\n");
}

TEST_F(TextMirrorTest, BannerWithBlankLineAndTheLastRowAtTheEnd) {
  Write("ZemView 0.97, notice\n");
  Write("usage line");
  Write("no newline", false);
  EXPECT_EQ(out, "ZemView 0.97, notice\n\nusage line\n");
  mirror.Flush(m);
  EXPECT_EQ(out, "ZemView 0.97, notice\n\nusage line\nno newline\n");
  mirror.Flush(m);
  EXPECT_EQ(out, "ZemView 0.97, notice\n\nusage line\nno newline\n");
}

TEST_F(TextMirrorTest, ScrollingPrintsEveryLineOnceInOrder) {
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    std::string line = "line " + std::to_string(i);
    Write(line);
    expected += line + "\n";
  }
  mirror.Flush(m);
  EXPECT_EQ(out, expected);
}

TEST_F(TextMirrorTest, SeveralScrollsBetweenLooks) {
  // Three lines pushed through the bottom row with no look in between.
  for (int i = 0; i < 24; ++i) Write("row " + std::to_string(i));
  console::Write("x1");
  console::Write("x2", false);
  console::Write("");
  mirror.Update(m);
  mirror.Flush(m);
  std::string expected;
  for (int i = 0; i < 24; ++i) expected += "row " + std::to_string(i) + "\n";
  EXPECT_EQ(out, expected + "x1\nx2\n");
}

TEST_F(TextMirrorTest, GraphicsSessionWithRestoredScreenPrintsOnlyTheNewRows) {
  Write("banner");
  Write("");
  // The program saves the screen, plays in graphics, returns and restores it.
  uint8_t saved[4000];
  std::memcpy(saved, platform::HostAddress(0xB800, 0), sizeof saved);
  console::SetMode(0x13);
  mirror.Update(m);
  Write("drawn while in graphics");  // the text buffer is not on the screen
  console::SetMode(0x03);
  mirror.Update(m);
  std::memcpy(platform::HostAddress(0xB800, 0), saved, sizeof saved);
  console::SetCursor(0, 2);
  mirror.Update(m);
  Write("report 1");
  Write("report 2");
  mirror.Flush(m);
  EXPECT_EQ(out, "banner\n\nreport 1\nreport 2\n");
}

TEST_F(TextMirrorTest, NothingIsPrintedInGraphicsEvenAtTheEnd) {
  Write("before", false);
  console::SetMode(0x13);
  mirror.Update(m);
  console::Write("hidden");
  mirror.Update(m);
  mirror.Flush(m);
  // The row pending when graphics began is what the text screen held.
  EXPECT_EQ(out, "before\n");
}

TEST_F(TextMirrorTest, ANewScreenIsPrintedAfterAClear) {
  Write("first screen");
  console::SetMode(0x03);
  mirror.Update(m);
  Write("second screen");
  mirror.Flush(m);
  EXPECT_EQ(out, "first screen\nsecond screen\n");
}

}  // namespace
