// Every way the player ends, with its message and exit code, run as a process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program/playback_process.h"

namespace {

using playback_test::PlaybackDir;
using playback_test::RunZemview;

// A file of the clip with one 32-bit field of its header replaced.
std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t offset, uint32_t value) {
  std::memcpy(file.data() + offset, &value, 4);
  return file;
}

std::vector<uint8_t> Spot() {
  return playback_test::SmallClip().Build();
}

// One frame whose chunk list names more chunks than the lead part holds.
std::vector<uint8_t> Undecodable() {
  zem::codec::FrameSpec frame;
  frame.chunk_count = 1000;
  return zem::test::TestClip().Size(32, 20).Frame(frame).Build();
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  std::string machine;
  std::vector<uint8_t> (*file)();  // put as SPOT.ZEM; nullptr: none
  int exit_code;
  const char* message;           // a line of the text screen after the run
  bool restores_screen;          // the message comes right below the banner
  const char* keys = "";         // ZEMVIEW_KEYS
  bool swap_name_taken = false;  // a file that is not the player's holds the swap file's name
};

constexpr uint32_t kVersionOffset = 8;

const ExitCase kExitCases[] = {
    {"NoParameters", {}, "", Spot, 0, "  Usage: ZemView  <ZEM file> <switches>", false},
    {"NoVga", {"spot"}, "display=ega", Spot, 1, "  Can't work without VGA graphic card.", false},
    {"RemovableDrive", {"a:spot"}, "", Spot, 1, "  ZEM file must be on hard disk.", false},
    {"MissingFile", {"nothere"}, "", Spot, 1, "  Error while opening file.", false},
    {"NotZem",
     {"spot"},
     "",
     [] { return std::vector<uint8_t>(4096, 0x41); },
     3,
     "  Error: not a ZEM file or file is damaged.",
     false},
    {"Version",
     {"spot"},
     "",
     [] { return Patched(Spot(), kVersionOffset, 98); },
     4,
     "  ZEM version not supported.",
     false},
    // No EMS, no XMS, and a swap file name taken by a file that is not ours.
    {"NoFrameMemory", {"spot"}, "ems=0,xms=0", Spot, 1, "  Not enough momory.", true, "", true},
    {"Resolution700",
     {"spot/r700"},
     "",
     Spot,
     0,
     "  Requested resolution is not supported by graphic card.",
     true},
    {"NoVbeMode",
     {"spot/r640"},
     "vbe=off",
     Spot,
     12,
     "  Requested resolution is not supported by graphic card.",
     true},
    {"DecodeFails", {"spot"}, "", Undecodable, 6, "  Error while reading from disk.", true},
    {"NormalEnd", {"spot"}, "", Spot, 0, "         file: SPOT.ZEM", true},
    // ESC skips the freeze that /F0 would hold until a key.
    {"Escape", {"spot/l/f0"}, "", Spot, 232, "         file: SPOT.ZEM", true, "esc@3000"},
};

class PlaybackExit : public testing::TestWithParam<ExitCase> {};

TEST_P(PlaybackExit, EndsWithItsMessageAndCode) {
  const ExitCase& c = GetParam();
  PlaybackDir dir;
  if (c.file) dir.Put("spot.zem", c.file());
  if (c.swap_name_taken) dir.Put("MEMORY.$$$", {'x'});
  dir.Own("screen.txt");
  playback_test::Env env{{"ZEMVIEW_TEXT", (dir.path() / "screen.txt").string()}};
  if (!c.machine.empty()) env["ZEMVIEW_MACHINE"] = c.machine;
  if (*c.keys) env["ZEMVIEW_KEYS"] = c.keys;
  playback_test::ProcessResult r = RunZemview(dir.path(), c.args, env);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;

  std::vector<uint8_t> screen = playback_test::ReadFile(dir.path() / "screen.txt");
  std::string text(screen.begin(), screen.end());
  EXPECT_EQ(text.rfind("ZemView 0.97, player for ZEM animations", 0), 0u) << text;
  std::string line = std::string("\n") + c.message;
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << text;
  if (c.restores_screen) {
    // Rows are 80 columns and a line end; the banner's own line feed leaves row 1 blank.
    EXPECT_EQ(at, 2 * 81u - 1) << "message right below the banner's blank row\n" << text;
  }
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
  if (c.swap_name_taken) {
    EXPECT_EQ(playback_test::ReadFile(dir.path() / "MEMORY.$$$").size(), 1u) << "someone else's file kept";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlaybackExit, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

TEST(PlaybackExitCodes, OldProcessorGetsOnlyItsMessage) {
  PlaybackDir dir;
  dir.Put("spot.zem", Spot());
  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_MACHINE", "cpu=286"}});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "\n\r  Sorry, 386 or better processor required.\r\n");
}

TEST(PlaybackExitCodes, OtherOpenFailureEndsWithItsStatusAndNoMessage) {
  PlaybackDir dir;
  dir.Put("spot.zem", Spot());
  dir.Own("screen.txt");
  // No conventional memory left for the frame tables: Status 8.
  playback_test::ProcessResult r =
      RunZemview(dir.path(), {"spot"},
                 {{"ZEMVIEW_MACHINE", "lowmem=1"}, {"ZEMVIEW_TEXT", (dir.path() / "screen.txt").string()}});
  EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
  std::vector<uint8_t> screen = playback_test::ReadFile(dir.path() / "screen.txt");
  EXPECT_EQ(std::string(screen.begin(), screen.end()).substr(81, 80), std::string(80, ' '));
}

TEST(PlaybackExitCodes, CtrlCEndsWith255AndCleansUp) {
  PlaybackDir dir;
  dir.Put("spot.zem", Spot());
  // Endless, frame buffer in the swap file, until the host's SIGINT.
  playback_test::ProcessResult r =
      RunZemview(dir.path(), {"spot/l"}, {{"ZEMVIEW_MACHINE", "ems=0,xms=0"}}, /*interrupt_after_ms=*/300);
  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  EXPECT_EQ(r.out.find("file: "), std::string::npos);
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

}  // namespace
