// zem and the player take one playback path: for files of every depth and
// size the player plays, with the frame buffer in EMS, XMS or the swap file,
// `zem verify` passes, `zem bench` runs, and every frame `zem export` writes
// is, pixel for pixel, the screen the player dumps for that frame, cut to the
// frame's place. Where a machine cannot hold a file, both say so alike.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/zem_writer.h"
#include "driver/messages.h"
#include "test_clip.h"
#include "tools/inputs.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::codec::Method;

// Frame t of a w x h x depth animation: bytes that vary along both axes and
// a block that moves with t, so that skips and changes both occur.
Bytes MakePixels(uint32_t w, uint32_t h, uint32_t depth, uint32_t t) {
  const size_t row = size_t{w} * depth;
  Bytes pixels(row * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < row; ++x) {
      uint32_t v = static_cast<uint32_t>(x / 3 + y * 5);
      if (x / depth >= t * 7 && x / depth < t * 7 + 24 && y >= h / 3 && y < h / 3 + 16)
        v = static_cast<uint32_t>(x * 11 + t * 37);
      pixels[size_t{y} * row + x] = static_cast<uint8_t>(v);
    }
  }
  return pixels;
}

Bytes MakePalette() {
  Bytes rgb(256 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  return rgb;
}

struct PathCase {
  const char* name;
  uint32_t width, height, frames;
  // The file, from the writer (palette chunks on every 8-bit frame) or
  // from `zem encode --raw FORMAT`.
  std::optional<zem::test::TestClip> writer;
  const char* raw_format = nullptr;  // pal8, rgb565, rgb24
  bool cut = false;                  // the frame is larger than its screen
};

struct Kind {
  char letter;          // zem --kind
  const char* machine;  // ZEMVIEW_MACHINE that leaves the player this kind
};

constexpr Kind kKinds[] = {{'e', ""}, {'x', "ems=0"}, {'d', "ems=0,xms=0"}};

struct Param {
  PathCase file;
  Kind kind;
};

class PlaybackPathTest : public ToolsTest, public testing::WithParamInterface<Param> {
 protected:
  // Makes clip.zem in the test's folder.
  void Make(const PathCase& c) {
    if (c.writer) {
      zem::test::TestClip clip = *c.writer;
      clip.Size(c.width, c.height).Palette(zem::test::PaletteIn::kEveryFrame).Frames(c.frames);
      WriteFile(Path("clip.zem"), clip.Build());
      return;
    }
    const uint32_t depth = std::string(c.raw_format) == "pal8"     ? 1
                           : std::string(c.raw_format) == "rgb565" ? 2
                                                                   : 3;
    Bytes stream;
    for (uint32_t t = 0; t < c.frames; ++t) {
      const Bytes frame = MakePixels(c.width, c.height, depth, t);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    WriteFile(Path("frames.raw"), stream);
    WriteFile(Path("pal"), MakePalette());
    const ZemRun run = Zem("encode -o clip.zem --palette pal --raw " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + ":" + c.raw_format + " -",
                           Path("frames.raw"));
    ASSERT_EQ(run.code, 0) << run.err;
  }
};

// Runs the player on `name` in the test's folder: headless, on the virtual
// clock, dumping each presented screen into `dump`. Returns its exit code.
int Play(const ToolsTest& t, const std::string& name, const std::string& machine, const std::string& dump,
         std::string* output = nullptr) {
  const std::string out = t.Path("player.txt");
  const std::string command = "cd '" + t.dir_.string() +
                              "' && ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ZEMVIEW_MACHINE='" + machine +
                              "'" + (dump.empty() ? "" : " ZEMVIEW_DUMP='" + dump + "'") +
                              " '" ZEMVIEW_EXE "' " + name + " >'" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  if (output) {
    const Bytes text = ReadFile(out);
    output->assign(text.begin(), text.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(PlaybackPathTest, ZemShowsWhatThePlayerShows) {
  const PathCase& c = GetParam().file;
  const Kind& kind = GetParam().kind;
  ASSERT_NO_FATAL_FAILURE(Make(c));
  const std::string k = std::string(" --kind ") + kind.letter;

  const ZemRun verify = Zem("verify clip.zem" + k);
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  const ZemRun bench = Zem("bench clip.zem" + k);
  EXPECT_EQ(bench.code, 0) << bench.err;
  EXPECT_NE(bench.out.find(std::string("kind ") + static_cast<char>(kind.letter & ~0x20)), std::string::npos)
      << bench.out;
  const ZemRun exported = Zem("export clip.zem -o png" + k);
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out.find("are cut to the") != std::string::npos, c.cut) << exported.out;

  std::filesystem::create_directory(Path("dump"));
  std::string said;
  ASSERT_EQ(Play(*this, "clip", kind.machine, Path("dump"), &said), 0) << said;
  for (uint32_t n = 1; n <= c.frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", n);
    const zem::tools::Picture screen = zem::tools::ReadPng(Path("dump/") + name);
    const uint32_t w = std::min(c.width, screen.width), h = std::min(c.height, screen.height);
    const uint32_t x = (screen.width - w) / 2, y = (screen.height - h) / 2;
    const zem::tools::Picture frame = zem::tools::ReadPng(Path("png/") + name);
    ASSERT_EQ(frame.width, w) << "frame " << n;
    ASSERT_EQ(frame.height, h) << "frame " << n;
    ASSERT_TRUE(frame.pixels == Crop(screen.pixels, screen.width, x, y, w, h)) << "frame " << n;
  }
  char after[32];
  std::snprintf(after, sizeof after, "dump/%06u.png", c.frames + 1);
  EXPECT_FALSE(std::filesystem::exists(Path(after))) << "the player presented more frames than the file has";
}

zem::test::TestClip Writer(uint8_t depth, Method method, bool delta) {
  return zem::test::TestClip().Depth(depth).Method(method).Delta(delta);
}

const PathCase kFiles[] = {
    {"Fast8Palettes", 320, 200, 3, Writer(1, Method::kFast, false)},
    {"Best16", 640, 480, 2, Writer(2, Method::kBest, false)},
    {"Delta24", 800, 600, 2, Writer(3, Method::kFast, true)},
    {"Big24", 1280, 1024, 2, Writer(3, Method::kFast, false)},
    {"Raw24", 800, 600, 2, std::nullopt, "rgb24"},
    {"Raw8", 1000, 655, 2, std::nullopt, "pal8"},
    {"Wide8", 32768, 30, 2, std::nullopt, "pal8", true},
    {"Small16", 200, 150, 3, std::nullopt, "rgb565"},
    {"TallDelta24", 320, 240, 3, Writer(3, Method::kBest, true), nullptr, true},
};

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const PathCase& file : kFiles) {
    for (const Kind& kind : kKinds) params.push_back({file, kind});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Files, PlaybackPathTest, testing::ValuesIn(Params()),
                         [](const testing::TestParamInfo<Param>& p) {
                           return std::string(p.param.file.name) + "_" +
                                  static_cast<char>(p.param.kind.letter & ~0x20);
                         });

// A range of an intra-only 8-bit file shows its frames in the colours of
// the palette chunks before the range, as playing from the start does.
TEST_F(ToolsTest, ExportOfARangeKeepsThePaletteOfTheFramesBeforeIt) {
  constexpr uint32_t kW = 64, kH = 40, kFrames = 3;
  Bytes stream;
  for (uint32_t t = 0; t < kFrames; ++t) {
    const Bytes frame = MakePixels(kW, kH, 1, t);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  WriteFile(Path("frames.raw"), stream);
  WriteFile(Path("pal"), MakePalette());
  ASSERT_EQ(Zem("encode -o intra.zem --intra --palette pal --raw 64x40:pal8 -", Path("frames.raw")).code, 0);
  ASSERT_EQ(Zem("export intra.zem -o all").code, 0);
  ASSERT_EQ(Zem("export intra.zem -o one --frames 2-").code, 0);
  for (const char* name : {"000002.png", "000003.png"}) {
    EXPECT_EQ(ReadFile(Path("one/") + name), ReadFile(Path("all/") + name)) << name;
  }
}

// A machine that cannot hold the frame buffer: the player and `zem verify`
// give the same verdict in the same words; where it can, both play the file.
// The frames hold no chunks, so that the header alone sets the frame size.
TEST_F(ToolsTest, PlayerAndVerifyAgreeOnWhatAMachineCannotHold) {
  auto make = [&](const std::string& name, uint32_t width, uint32_t height) {
    zem::codec::ZemWriterOptions options;
    options.width = 8;
    options.height = 4;
    zem::codec::ZemWriter writer(options);
    writer.AddFrame(zem::codec::FrameSpec{});
    Bytes file = writer.Finish();
    for (const auto& [at, value] : {std::pair{12u, width}, std::pair{16u, height}}) {
      for (uint32_t i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    WriteFile(Path(name + ".zem"), file);
  };
  // Rows of 32768 bytes take an EMS unit each: 600 of them are more than
  // the EMS of the player's default machine, 2100 more than its XMS.
  make("tall", 32768, 600);
  make("taller", 32768, 2100);

  struct Case {
    const char* file;
    Kind kind;
    std::string_view message;  // empty: plays
  } cases[] = {
      {"tall", kKinds[0], zem::messages::kNoMemory},
      {"tall", kKinds[1], {}},
      {"taller", kKinds[1], zem::messages::kNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " --kind " + c.kind.letter);
    std::string said;
    const int code = Play(*this, c.file, c.kind.machine, "", &said);
    const ZemRun verify = Zem(std::string("verify ") + c.file + ".zem --kind " + c.kind.letter);
    if (c.message.empty()) {
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
      continue;
    }
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    std::string text(c.message);
    text.erase(0, text.find_first_not_of(' '));
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE(verify.err.find(std::string(c.file) + ".zem: " + text), std::string::npos) << verify.err;
  }
}

}  // namespace
}  // namespace tools_test
