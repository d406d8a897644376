// zem play gives the player any host path: each case plays the file it
// names (its dumped screens are the frames `zem export` writes for that
// file, and no other), and leaves nothing behind in the folder it ran in or
// in the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_clip.h"
#include "tools/play.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

class PlayTest : public ToolsTest {
 protected:
  // zem play in the test's folder, headless on the virtual clock, dumping
  // each presented screen into `dump`, its temporary folder tmp/.
  ZemRun PlayDumping(const std::string& args, const std::string& dump) const {
    fs::create_directories(Path(dump));
    fs::create_directories(Path("tmp"));
    return Zem(
        "play " + args, "/dev/null",
        "TMPDIR='" + Path("tmp") + "' ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ZEMVIEW_DUMP=" + dump);
  }

  // Every dumped screen, cut to the frame's centred place, is the frame
  // export wrote, and there is one per frame.
  void ExpectDumpsAreFrames(const std::string& dump, const std::string& exported, uint32_t frames) const {
    for (uint32_t n = 1; n <= frames; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "/%06u.png", n);
      const zem::tools::Picture frame = zem::tools::ReadPng(Path(exported) + name);
      const zem::tools::Picture screen = zem::tools::ReadPng(Path(dump) + name);
      ASSERT_GE(screen.width, frame.width);
      ASSERT_GE(screen.height, frame.height);
      const uint32_t x = (screen.width - frame.width) / 2, y = (screen.height - frame.height) / 2;
      EXPECT_TRUE(frame.pixels == Crop(screen.pixels, screen.width, x, y, frame.width, frame.height))
          << dump << name;
    }
    size_t dumped = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path(dump))) ++dumped;
    EXPECT_EQ(dumped, frames) << dump;
  }
};

struct NameCase {
  const char* label;
  const char* path;  // made in the test's folder
  bool absolute;     // given as an absolute path
};

const NameCase kNames[] = {
    {"Spaces", "my clip file.zem", false},
    {"DotsInDirectories", "work.d/v1.2/clip.zem", false},
    {"SwitchLettersInDirectories", "work/videos/gif.zem", false},
    {"ParentDirectory", "a.x/../b.y/name", false},
    {"NoExtension", "clip", false},
    {"Absolute", "abs dir/clip.zem", true},
    {"NonAscii", "vidéo/ščěř 動画.zem", false},
};

TEST_F(PlayTest, PlaysTheFileEachNameNames) {
  // Decoys where a DOS reading of the names would land.
  WriteFile(Path("WORK.ZEM"), zem::test::TestClip().Size(16, 10).Frames(1).Build());
  WriteFile(Path("GIF.ZEM"), zem::test::TestClip().Size(16, 10).Frames(1).Build());
  uint32_t frames = 2;
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    fs::create_directories(fs::path(Path(c.path)).parent_path());
    if (std::string(c.path).find("..") != std::string::npos) fs::create_directories(Path("a.x"));
    // A different clip for each name: its size and frame count say which was played.
    WriteFile(Path(c.path), zem::test::TestClip()
                                .Size(24 + frames * 2, 16 + frames)
                                .Palette(zem::test::PaletteIn::kFirstFrame)
                                .Frames(frames)
                                .Build());
    const std::string quoted = "'" + (c.absolute ? Path(c.path) : std::string(c.path)) + "'";
    const std::string label = c.label;
    ASSERT_EQ(Zem("export " + quoted + " -o 'png " + label + "'").code, 0);
    const ZemRun played = PlayDumping(quoted, "dump-" + label);
    EXPECT_EQ(played.code, 0) << played.out << played.err;
    ExpectDumpsAreFrames("dump-" + label, "png " + label, frames);
    ++frames;
  }
  EXPECT_TRUE(fs::is_empty(Path("tmp"))) << "a working directory was left in the temporary folder";
  for (const std::string& name : Listing())
    EXPECT_TRUE(name != "MEMORY.$$$" && name.rfind("zem-play", 0) != 0) << name;
}

// A 320x240 frame is cut on the 320x200 screen the player picks for its
// width; --fit plays it on 640x480, whole, as the player's own /R640 shows it.
TEST_F(PlayTest, FitShowsTheWholeFrame) {
  WriteFile(
      Path("tall.zem"),
      zem::test::TestClip().Size(320, 240).Palette(zem::test::PaletteIn::kFirstFrame).Frames(2).Build());
  ASSERT_EQ(Zem("export tall.zem -o png").code, 0);

  const ZemRun fitted = PlayDumping("tall.zem", "fit");
  ASSERT_EQ(fitted.code, 0) << fitted.out << fitted.err;
  const ZemRun own = PlayDumping("tall.zem --no-fit", "own");
  ASSERT_EQ(own.code, 0) << own.out << own.err;
  const ZemRun player = Zem("tall/r640", "/dev/null",
                            "ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ZEMVIEW_DUMP=player", ZEMVIEW_EXE);
  ASSERT_EQ(player.code, 0) << player.out << player.err;

  for (const char* name : {"/000001.png", "/000002.png"}) {
    const zem::tools::Picture cut = zem::tools::ReadPng(Path("own") + name);
    EXPECT_EQ(cut.width, 320u);
    EXPECT_EQ(cut.height, 200u);
    const zem::tools::Picture whole = zem::tools::ReadPng(Path("fit") + name);
    ASSERT_EQ(whole.width, 640u);
    ASSERT_EQ(whole.height, 480u);
    EXPECT_TRUE(whole.pixels == zem::tools::ReadPng(Path("player") + name).pixels) << name;
    // Export cuts the frame to the player's 200 rows: those are the top of the whole frame.
    const zem::tools::Picture exported = zem::tools::ReadPng(Path("png") + name);
    ASSERT_EQ(exported.height, 200u);
    EXPECT_TRUE(exported.pixels == Crop(whole.pixels, 640, 160, 120, 320, 200)) << name;
  }
}

// The options reach the player as its switches: two passes present every
// frame twice, and /R800 is the screen.
TEST_F(PlayTest, OptionsReachThePlayer) {
  WriteFile(Path("clip.zem"),
            zem::test::TestClip().Size(32, 20).Palette(zem::test::PaletteIn::kFirstFrame).Frames(3).Build());
  const ZemRun played = PlayDumping("clip.zem --loop 2 --resolution 800", "dump");
  ASSERT_EQ(played.code, 0) << played.out << played.err;
  size_t dumped = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("dump"))) ++dumped;
  EXPECT_EQ(dumped, 6u);
  EXPECT_EQ(zem::tools::ReadPng(Path("dump/000001.png")).width, 800u);

  // --loop alone plays until ESC: 3 frames at 25 a second, ESC after a
  // second; the exit status is the one the player gives for it.
  const std::string keys = "ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ZEMVIEW_KEYS=esc@1000";
  fs::create_directories(Path("endless"));
  const ZemRun endless =
      Zem("play clip.zem --loop", "/dev/null", keys + " ZEMVIEW_DUMP=endless ZEMVIEW_TEXT=screen.txt");
  const ZemRun player = Zem("clip/l", "/dev/null", keys, ZEMVIEW_EXE);
  EXPECT_EQ(endless.code, player.code) << endless.out << endless.err;
  EXPECT_EQ(endless.out, player.out);
  size_t shown = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("endless"))) ++shown;
  EXPECT_GT(shown, 6u);
  // A relative text file is written where zem was started, not in the player's directory.
  EXPECT_TRUE(fs::exists(Path("screen.txt")));
}

TEST(PlaySwitches, OptionsBecomeTheSwitchString) {
  using zem::tools::PlayOptions;
  struct Case {
    PlayOptions options;
    uint16_t fit;
    const char* text;
  };
  PlayOptions all;
  all.loop = 3, all.fps = "12.5", all.freeze_ms = 2000, all.max_speed = true, all.vsync = true;
  all.resolution = 800;
  PlayOptions endless;
  endless.loop = 0;
  const Case cases[] = {
      {PlayOptions{}, 0, ""},
      {PlayOptions{}, 640, "/R640"},
      {all, 640, "/L3/S12.5/F2000/M/V/R800"},
      {endless, 0, "/L"},
  };
  for (const Case& c : cases) EXPECT_EQ(zem::tools::SwitchText(c.options, c.fit), c.text);
}

TEST(PlaySwitches, FitPicksTheSmallestScreenThatHoldsTheFrame) {
  struct Case {
    uint32_t width, height, depth;
    uint16_t fit;
  };
  const Case cases[] = {
      {320, 200, 1, 0},      // the player's 320x200 holds it
      {320, 240, 1, 640},    // cut there: 640x480
      {321, 200, 3, 0},      // the player's 640x480 holds it
      {640, 481, 2, 800},    //
      {700, 700, 1, 1024},   //
      {1000, 800, 1, 1280},  // 1024x768 is too low
      {1280, 1025, 1, 0},    // nothing holds it: the player's choice
      {320, 240, 4, 0},      // no such depth
  };
  for (const Case& c : cases)
    EXPECT_EQ(zem::tools::FitResolution(c.width, c.height, c.depth), c.fit) << c.width << "x" << c.height;
}

TEST(PlaySwitches, DosNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"dir.x/my clip", "MYCLIP.ZEM"}, {"spot.zem", "SPOT.ZEM"}, {"a/Long-Name_2024.gif.zem", "LONGNAME.ZEM"},
      {"vidéo.Zem1", "VIDO.ZEM"},      {"動画", "PLAY.ZEM"},     {"/abs/x.y/clip.v2", "CLIP.V2"},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(zem::tools::DosNameFor(file), name) << file;
}

}  // namespace
}  // namespace tools_test
