// The playback loop as a process: passes, ESC, screen modes and placement,
// and the same pixels from every kind of frame buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/playback_process.h"

namespace {

using playback_test::Dumps;
using playback_test::Env;
using playback_test::PlaybackDir;
using playback_test::ReadPng;
using playback_test::RunZemview;
using playback_test::SmallClip;
using zem::codec::Method;
using zem::test::PaletteIn;
using zem::test::TestClip;

// The outcome of one run: the finished process and the paths of its frame dumps, in name order,
// one for each frame shown.
struct Played {
  playback_test::ProcessResult result;
  std::vector<playback_test::fs::path> dumps;
};

// Plays `clip` as SPOT.ZEM with frame dumps in a folder of its own.
Played Play(PlaybackDir& dir, const std::vector<uint8_t>& clip, const std::vector<std::string>& args,
            Env env = {}, const std::string& dump_folder = "dumps") {
  // Rewrites SPOT.ZEM, so one PlaybackDir can serve several runs.
  dir.Put("spot.zem", clip);
  // Folder creates the dump directory and records it as the test's own, which keeps it out of
  // Strays below. Runs sharing a PlaybackDir need different folder names, because Dumps lists
  // whatever the folder holds, earlier frames included.
  env["ZEMVIEW_DUMP"] = dir.Folder(dump_folder).string();
  Played p;
  p.result = RunZemview(dir.path(), args, env);
  p.dumps = Dumps(dir.path() / dump_folder);
  // The streamed message is evaluated only when the check fails, so begin() is not dereferenced on
  // an empty set.
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
  return p;
}

struct LoopCase {
  const char* args;
  const char* keys;
  int exit_code;
  size_t frames_shown;  // SIZE_MAX: more than two passes
};

// The case as test names and failures show it.
void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << '"' << c.args << "\" keys \"" << c.keys << '"';
}

class PlaybackLoops : public testing::TestWithParam<LoopCase> {};

TEST_P(PlaybackLoops, ShowsTheFramesOfItsPasses) {
  const LoopCase& c = GetParam();
  PlaybackDir dir;
  Env env;
  // An empty key script leaves ZEMVIEW_KEYS unset rather than set to nothing.
  if (*c.keys) env["ZEMVIEW_KEYS"] = c.keys;
  Played p = Play(dir, SmallClip(4).Build(), {std::string("spot") + c.args}, env);
  EXPECT_EQ(p.result.exit_code, c.exit_code) << p.result.out;
  // An endless run has no exact count. With four frames to a pass, more than 8 dumps means a third
  // pass began.
  if (c.frames_shown == SIZE_MAX) {
    EXPECT_GT(p.dumps.size(), 8u);
  } else {
    EXPECT_EQ(p.dumps.size(), c.frames_shown);
  }
  // The report gives the clip's own length, so it stays 4 whether 12 frames were shown or ESC
  // stopped the run after 3.
  EXPECT_NE(p.result.out.find("       frames: 4\n"), std::string::npos) << p.result.out;
}

// Three passes of four frames give 12, while /l65535 shows a single frame. A frame lasts 40 ms at
// 25 frames/s, so ESC at 100 ms falls within the first pass.
INSTANTIATE_TEST_SUITE_P(Switches, PlaybackLoops,
                         testing::Values(LoopCase{"", "", 0, 4}, LoopCase{"/l3", "", 0, 12},
                                         LoopCase{"/l65535", "", 0, 1}, LoopCase{"/l1", "", 0, 4},
                                         // Other keys are read and ignored; ESC ends an endless run.
                                         LoopCase{"/l", "a@100,space@300,esc@2000", 232, SIZE_MAX},
                                         LoopCase{"/l3", "esc@100", 232, 3}));

TEST(PlaybackScreen, ModeRowFollowsDepthAndWidth) {
  struct Case {
    uint32_t width, height;
    uint8_t depth;
    const char* args;
    uint32_t screen_width, screen_height;
  } cases[] = {
      {320, 200, 1, "spot", 320, 200},  // mode 13h
      {700, 10, 2, "spot", 800, 600},   // 700 wide, 16-bit: the 800-wide mode
      {641, 10, 3, "spot", 800, 600},  {32, 20, 2, "spot/r1024", 1024, 768}, {1100, 4, 1, "spot", 1280, 1024},
  };
  for (const Case& c : cases) {
    PlaybackDir dir;
    Played p = Play(dir, SmallClip(1).Size(c.width, c.height).Depth(c.depth).Build(), {c.args});
    // Must stop the test here, since the next line indexes the first dump.
    ASSERT_EQ(p.dumps.size(), 1u) << c.args << p.result.out;
    playback_test::Image image = ReadPng(p.dumps[0]);
    // ReadPng returns a 0x0 image when it cannot decode, so a broken dump fails here too.
    EXPECT_EQ(image.width, c.screen_width) << c.width;
    EXPECT_EQ(image.height, c.screen_height) << c.width;
  }
}

TEST(PlaybackScreen, FrameWiderThanTheScreenStartsAtItsLeftEdge) {
  const std::vector<uint8_t> clip = SmallClip(1).Size(700, 10).Depth(2).Build();
  PlaybackDir dir;
  // The same clip on both screens, dumped to separate folders so that each list holds just its own
  // frame.
  Played narrow = Play(dir, clip, {"spot/r640"}, {}, "narrow");
  Played wide = Play(dir, clip, {"spot/r800"}, {}, "wide");
  ASSERT_EQ(narrow.dumps.size(), 1u);
  ASSERT_EQ(wide.dumps.size(), 1u);
  playback_test::Image a = ReadPng(narrow.dumps[0]);
  playback_test::Image b = ReadPng(wide.dumps[0]);
  // Image::At does no bounds check, so the sizes have to be right before the pixel loop runs.
  ASSERT_EQ(a.width, 640u);
  ASSERT_EQ(b.width, 800u);
  // Centred at (50, 295) on 800x600; at (0, 235) on 640x480, cut at the right.
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      // Centring gives (800 - 700) / 2 = 50 and (600 - 10) / 2 = 295, and (480 - 10) / 2 = 235 on
      // the lower screen. Clip column x is therefore compared with itself, 3 bytes of RGB, for the
      // 640 columns that fit.
      ASSERT_EQ(std::memcmp(a.At(x, 235 + y), b.At(50 + x, 295 + y), 3), 0) << x << "," << y;
    }
  }
}

struct KindCase {
  const char* name;
  TestClip clip;
};

class FrameBufferKinds : public testing::TestWithParam<KindCase> {};

TEST_P(FrameBufferKinds, EmsXmsAndSwapFileShowTheSameScreens) {
  const KindCase& c = GetParam();
  std::vector<std::vector<std::vector<uint8_t>>> screens;
  // Each setting takes away one more kind of memory: EMS is used first, then XMS, then the swap
  // file.
  for (const char* machine : {"", "ems=0", "ems=0,xms=0"}) {
    PlaybackDir dir;
    Played p = Play(dir, c.clip.Build(), {"spot"}, {{"ZEMVIEW_MACHINE", machine}});
    EXPECT_EQ(p.result.exit_code, 0) << machine << p.result.out;
    // Without this count, three runs that dumped nothing would compare as equal.
    EXPECT_EQ(p.dumps.size(), c.clip.frame_count()) << machine;
    std::vector<std::vector<uint8_t>> files;
    // Whole PNG files are compared byte for byte, in frame order, without decoding them.
    for (const auto& f : p.dumps) files.push_back(playback_test::ReadFile(f));
    screens.push_back(files);
  }
  EXPECT_TRUE(screens[0] == screens[1]) << "EMS and XMS differ";
  EXPECT_TRUE(screens[0] == screens[2]) << "EMS and the swap file differ";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FrameBufferKinds,
    testing::Values(KindCase{"Palette", SmallClip(3).Size(320, 200).Palette(PaletteIn::kEveryFrame)},
                    KindCase{"HighColour", SmallClip(3).Size(640, 480).Depth(2).Method(Method::kBest)},
                    // 800x600 x 3: the rows need one EMS unit more than the size alone would.
                    KindCase{"TrueColour", SmallClip(3).Size(800, 600).Depth(3)},
                    KindCase{"Delta", SmallClip(3).Size(640, 480).Depth(3).Method(Method::kBest).Delta()}),
    [](const testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

}  // namespace
