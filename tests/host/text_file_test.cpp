/*
 * Checks the text dump of the machine's screen: 25 rows of 80 characters in UTF-8, then a line
 * with the cursor's place. The tests fill video memory through the console helpers or by poking
 * bytes, then split the formatted text into lines to compare. The last test checks that the file
 * written holds exactly the formatted text, and that a failed write reports an error.
 */
#include "host/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "console_fixture.h"
#include "scratch_dir.h"

namespace {

// getline drops the line ends, and a newline at the very end adds no empty line, so the count of
// 26 holds with or without one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TextFile, TwentyFiveRowsOfEightyThenTheCursor) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  testing_console::Write("first row");
  testing_console::Write("second");
  testing_console::SetCursor(7, 12);
  // A cell is two bytes, character then attribute, so a row is 160 bytes and this is offset 3998,
  // the last cell of the screen.
  platform::PokeByte(0xB800, 24 * 160 + 79 * 2, 'Z');
  platform::PokeByte(0xB800, 3 * 160, 0);     // NUL shows as a space
  platform::PokeByte(0xB800, 4 * 160, 0xC9);  // code page 437 box corner

  std::vector<std::string> lines = Lines(host::FormatTextScreen(m));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "first row" + std::string(71, ' '));
  EXPECT_EQ(lines[1].substr(0, 7), "second ");
  EXPECT_EQ(lines[3], std::string(80, ' '));
  EXPECT_EQ(lines[4], "\u2554" + std::string(79, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "Z");
  for (int r = 0; r < 25; ++r) {
    // Row 4 is left out because size() counts bytes: the box corner takes three in UTF-8, which
    // makes that row 82.
    if (r != 4) {
      EXPECT_EQ(lines[r].size(), 80u) << r;
    }
  }
  EXPECT_EQ(lines[25], "cursor 7 12");
}

TEST(TextFile, MonoScreenComesFromB000) {
  pc::Profile p;
  p.display = pc::DisplayKind::kMda;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  testing_console::Write("mono");
  std::vector<std::string> lines = Lines(host::FormatTextScreen(m));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0].substr(0, 5), "mono ");
  // Column first, then row: Write ended its line, which left the cursor at the start of row 1.
  EXPECT_EQ(lines[25], "cursor 0 1");
}

TEST(TextFile, WritesTheFile) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  zem::test::ScratchDir scratch("text-file");
  std::string path = (scratch / "screen.txt").string();
  std::string error;
  ASSERT_TRUE(host::WriteTextScreen(m, path, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, host::FormatTextScreen(m));
  EXPECT_FALSE(host::WriteTextScreen(m, (scratch / "no/such/dir/x.txt").string(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
