// Exports whose frames are encoded on a second thread while the next one
// decodes: the wrapped sink sees every frame once, in order, with at most a
// few waiting; its failures come back to the caller and end the export as
// they would serially; and zem export writes the same bytes, and fails with
// the same words and no file left, on one core and on several.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "bad_frame.h"
#include "test_clip.h"
#include "tools/export_pipeline.h"
#include "tools/inputs.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::tools::FrameTime;
using zem::tools::PipelinedSink;

constexpr size_t kDepth = 2;

// Records what reaches it; Add of frame `fail_at` throws.
struct Recorder : zem::tools::FrameSink {
  struct Log {
    std::vector<uint8_t> firsts;
    std::vector<double> starts;
    std::atomic<size_t> entered{0};
    int finished = 0;
    std::thread::id add_thread, finish_thread;
    bool one_add_thread = true;
  };
  Recorder(Log& log, int fail_at) : log_(log), fail_at_(fail_at) {}
  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    const size_t n = log_.entered++;
    if (n == 0) log_.add_thread = std::this_thread::get_id();
    log_.one_add_thread = log_.one_add_thread && log_.add_thread == std::this_thread::get_id();
    // Slower than the caller, so that frames pile up if nothing holds them back.
    volatile uint32_t spin = 0;
    for (uint32_t i = 0; i < 200000; ++i) spin = spin + i;
    log_.firsts.push_back(rgb.at(0));
    log_.starts.push_back(time.start);
    if (static_cast<int>(n) == fail_at_) throw zem::tools::ToolError("out.gif: write failed at " + std::to_string(n));
  }
  void Finish() override {
    ++log_.finished;
    log_.finish_thread = std::this_thread::get_id();
  }
  Log& log_;
  int fail_at_;
};

struct PipelineCase {
  const char* name;
  int frames;
  int fail_at;  // -1: none
  bool finish;  // else the sink is dropped after the last Add
};

const PipelineCase kPipelineCases[] = {
    {"EveryFrameInOrder", 12, -1, true},
    {"FailureEarly", 12, 1, true},
    {"FailureAtTheLastFrame", 6, 5, true},
    {"DroppedWithoutFinish", 12, -1, false},
    {"DroppedAfterAFailure", 12, 3, false},
};

class PipelineTest : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, KeepsOrderBoundAndFailures) {
  const PipelineCase& c = GetParam();
  Recorder::Log log;
  std::string error;
  {
    PipelinedSink sink(std::make_unique<Recorder>(log, c.fail_at), kDepth);
    size_t handed = 0;
    try {
      for (int f = 0; f < c.frames; ++f) {
        sink.Add(std::vector<uint8_t>(3, static_cast<uint8_t>(f)), {f / 10.0, (f + 1) / 10.0});
        ++handed;
        EXPECT_LE(handed - log.entered, kDepth + 1) << "frames waiting or in hand after frame " << f;
      }
      if (c.finish) sink.Finish();
    } catch (const zem::tools::ToolError& e) {
      error = e.what();
    }
    if (c.fail_at >= 0 && error.empty() && !c.finish) {
      EXPECT_THROW(sink.Drain(), zem::tools::ToolError);
      error = "drained";
    }
  }
  const int reached = c.fail_at >= 0 ? c.fail_at + 1 : (c.finish ? c.frames : -1);
  if (reached >= 0) {
    ASSERT_EQ(log.firsts.size(), static_cast<size_t>(reached)) << "frames after a failure are dropped";
  }
  for (size_t i = 0; i < log.firsts.size(); ++i) {
    EXPECT_EQ(log.firsts[i], i);
    EXPECT_DOUBLE_EQ(log.starts[i], static_cast<double>(i) / 10.0);
  }
  EXPECT_TRUE(log.one_add_thread);
  EXPECT_NE(log.add_thread, std::this_thread::get_id()) << "frames are encoded on a thread of their own";
  if (c.fail_at >= 0) {
    EXPECT_FALSE(error.empty()) << "the failure reaches the caller";
    if (error != "drained") {
      EXPECT_EQ(error, "out.gif: write failed at " + std::to_string(c.fail_at));
    }
  } else {
    EXPECT_EQ(error, "");
  }
  EXPECT_EQ(log.finished, c.finish && c.fail_at < 0 ? 1 : 0);
  if (log.finished) {
    EXPECT_EQ(log.finish_thread, std::this_thread::get_id());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineTest, testing::ValuesIn(kPipelineCases),
                         [](const testing::TestParamInfo<PipelineCase>& p) { return std::string(p.param.name); });

// "taskset -c N,..." for the first `n` cores this process may use (fewer
// when it may use fewer): zem on one core encodes serially.
std::string FirstCores(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "taskset -c 0";
  std::string cores;
  for (int c = 0; c < CPU_SETSIZE && n > 0; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    cores += (cores.empty() ? "" : ",") + std::to_string(c);
    --n;
  }
  return "taskset -c " + (cores.empty() ? std::string("0") : cores);
}

std::string OneCore() {
  return FirstCores(1);
}

const char* const kOutputs[] = {"-o out.gif", "-o out.webp", "-o out.png", "-o out.raw", "--y4m out.y4m"};

std::string OutputName(const std::string& args) {
  const size_t from = args.find(' ') + 1;
  return args.substr(from, args.find(' ', from) - from);
}

// Frame 3 of every 5: thousands of colours, and a few pixels of one grey in
// a small square; frame 4: the same with the whole square that grey (the
// GIF shows the few as the quantised frame 3 left them); the others:
// moving blocks of three colours.
zem::test::Bytes FewOrMany(uint32_t width, uint32_t height, uint8_t depth, uint32_t f) {
  zem::test::Bytes pixels(size_t{width} * height * depth);
  const uint32_t many = f % 5 == 3 ? f : f % 5 == 4 ? f - 1 : 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool square = x >= 8 && x < 16 && y >= 8 && y < 16;
      const bool grey = many && square && (f % 5 == 4 || (x + y) % 4 == 0);
      for (uint32_t c = 0; c < depth; ++c) {
        pixels[(size_t{y} * width + x) * depth + c] =
            static_cast<uint8_t>(grey   ? 77
                                 : many ? x * 4 + c * y + many
                                        : ((x + f * 3) / 8 + y / 8) % 3 * 100 + c * 20);
      }
    }
  }
  return pixels;
}

// Thousands of colours: a gradient over the frame, a band of rows
// `band`..`band`+9 of it moving with the frame.
zem::test::Bytes Many(uint32_t width, uint32_t height, uint32_t f, uint32_t band) {
  zem::test::Bytes pixels(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t shift = y >= band && y < band + 10 ? f * 5 : 0;
      uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 4 + shift), p[1] = static_cast<uint8_t>(y * 6), p[2] = static_cast<uint8_t>(x + y * 3);
    }
  }
  return pixels;
}

struct SameBytesCase {
  const char* name;
  std::function<zem::test::TestClip()> make;
};

const SameBytesCase kSameBytesCases[] = {
    {"Palettes8", [] { return zem::test::TestClip().Depth(1).Palette(zem::test::PaletteIn::kEveryFrame).Frames(6); }},
    {"Delta24", [] { return zem::test::TestClip().Depth(3).Delta().Frames(6); }},
    // Frames of a few colours and of many by turns, and still ones: images
    // worked out ahead while the GIF shows the frames exactly, by the chain after a quantised one.
    {"FewAndMany24", [] { return zem::test::TestClip().Depth(3).Frames(12, FewOrMany).Still(2).Frames(3, FewOrMany); }},
    // Every image quantised: the whole first frame, then a moving band, the band moving at the foot
    // of the frame too (two rows apart), still frames between.
    {"Many24", [] {
       auto one_band = [](uint32_t w, uint32_t h, uint8_t, uint32_t f) { return Many(w, h, f, 12); };
       auto two_bands = [](uint32_t w, uint32_t h, uint8_t, uint32_t f) {
         zem::test::Bytes top = Many(w, h, f, 4), foot = Many(w, h, f, 28);
         const size_t half = size_t{w} * 3 * (h / 2);
         std::copy(foot.begin() + static_cast<std::ptrdiff_t>(half), foot.end(),
                   top.begin() + static_cast<std::ptrdiff_t>(half));
         return top;
       };
       return zem::test::TestClip().Depth(3).Frames(5, one_band).Still(1).Frames(4, two_bands);
     }},
};

class SameBytesTest : public ToolsTest, public testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytesTest, OnOneCoreAndOnSeveral) {
  if (zem::tools::AllowedCores() < 2) GTEST_SKIP() << "one core: every export is serial here";
  zem::test::TestClip clip = GetParam().make();
  clip.Size(64, 40).Fps(15).WriteTo(Path("clip.zem"));
  std::vector<std::string> outputs(std::begin(kOutputs), std::end(kOutputs));
  outputs.push_back("-o out.webp --effort 9");  // every candidate weighed
  outputs.push_back("-o out.gif --dither");
  for (const std::string& args : outputs) {
    SCOPED_TRACE(args);
    const std::string name = OutputName(args);
    ZemRun run = Zem("export clip.zem " + args, "/dev/null", OneCore());
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes serial = ReadFile(Path(name));
    const std::string serial_out = run.out;
    EXPECT_FALSE(serial.empty());
    for (const std::string& cores : {FirstCores(2), FirstCores(3), std::string()}) {
      SCOPED_TRACE(cores.empty() ? "every core" : cores);
      run = Zem("export clip.zem " + args, "/dev/null", cores);
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(ReadFile(Path(name)) == serial);
      EXPECT_EQ(run.out, serial_out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, SameBytesTest, testing::ValuesIn(kSameBytesCases),
                         [](const testing::TestParamInfo<SameBytesCase>& p) { return std::string(p.param.name); });

// The first image of a GIF, drawn whole, as red, green, blue; empty if it cannot be read.
Bytes FirstGifPicture(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return {};
  Bytes rgb;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const size_t pixels = size_t{static_cast<uint32_t>(image.ImageDesc.Width)} * static_cast<uint32_t>(image.ImageDesc.Height);
    for (size_t i = 0; map && i < pixels; ++i) {
      const GifColorType c = map->Colors[image.RasterBits[i]];
      rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
    }
  }
  DGifCloseFile(gif, &error);
  return rgb;
}

// A frame that changes some pixels to just what the GIF shows there (the
// quantised first frame's colours, on a row above a moving band of
// thousands of colours): the file is the same on one core as on several,
// however the frames ahead guessed what the GIF would show.
TEST_F(ToolsTest, AChangeToWhatTheGifShowsIsNotRedrawnOnAnyCore) {
  if (zem::tools::AllowedCores() < 2) GTEST_SKIP() << "one core: every export is serial here";
  constexpr uint32_t kWidth = 64, kHeight = 40, kRow = 8, kBand = 20;
  const Bytes first = Many(kWidth, kHeight, 0, kBand);
  zem::test::TestClip().Size(kWidth, kHeight).Depth(3).Frame(first).WriteTo(Path("first.zem"));
  ASSERT_EQ(Zem("export first.zem -o first.gif", "/dev/null", OneCore()).code, 0);
  ASSERT_EQ(Zem("export first.zem --raw first.raw").code, 0);
  const Bytes shown = FirstGifPicture(Path("first.gif")), raw = ReadFile(Path("first.raw"));
  ASSERT_EQ(shown.size(), first.size());
  ASSERT_EQ(raw.size(), first.size());
  // The clip's pixels against red, green, blue: pixel 1 is 4, 0, 1.
  const bool reversed = raw[3] != first[3];
  Bytes next = Many(kWidth, kHeight, 1, kBand);
  size_t differing = 0;
  for (uint32_t x = 0; x < kWidth; ++x) {
    const size_t at = (size_t{kRow} * kWidth + x) * 3;
    differing += std::memcmp(&shown[at], &raw[at], 3) != 0;
    for (size_t c = 0; c < 3; ++c) next[at + c] = shown[at + (reversed ? 2 - c : c)];
  }
  ASSERT_GT(differing, 0u) << "the GIF shows the row as it is: the frame would not change it";
  zem::test::TestClip()
      .Size(kWidth, kHeight)
      .Depth(3)
      .Frame(first)
      .Frame(next)
      .Frame(Many(kWidth, kHeight, 2, kBand))
      .WriteTo(Path("clip.zem"));
  ASSERT_EQ(Zem("export clip.zem -o serial.gif", "/dev/null", OneCore()).code, 0);
  const Bytes serial = ReadFile(Path("serial.gif"));
  for (const std::string& cores : {FirstCores(2), std::string()}) {
    SCOPED_TRACE(cores.empty() ? "every core" : cores);
    ASSERT_EQ(Zem("export clip.zem -o out.gif", "/dev/null", cores).code, 0);
    EXPECT_TRUE(ReadFile(Path("out.gif")) == serial);
  }
}

// `good` frames of 96x64, then one the decoder refuses.
void WriteBadAfter(const std::string& path, uint32_t good) {
  zem::test::TestClip().Size(96, 64).Frames(good).Frame(OverrunFrame(64, 9)).WriteTo(path);
}

TEST_F(ToolsTest, ADecodeFailureEndsEveryExportAlikeAndLeavesNoFile) {
  WriteBadAfter(Path("bad.zem"), 4);
  for (const std::string& cores : {OneCore(), std::string()}) {
    for (const char* args : kOutputs) {
      SCOPED_TRACE(std::string(args) + (cores.empty() ? "" : ", " + cores));
      const ZemRun run = Zem(std::string("export bad.zem ") + args, "/dev/null", cores);
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find("bad.zem: frame 5: the frame cannot be read or is malformed (Status 6)"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Listing(), std::vector<std::string>{"bad.zem"}) << "nothing is left behind";
    }
  }
}

// Every output written to a full device: the failure, from whichever
// thread meets it, ends the export with the same words on one core and on
// several.
TEST_F(ToolsTest, AWriteFailureEndsEveryExportAlike) {
  zem::test::TestClip().Depth(3).Delta().Size(96, 64).Frames(6).WriteTo(Path("clip.zem"));
  for (const char* args : kOutputs) {
    const std::string name = OutputName(args);
    if (mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    for (const std::string& cores : {OneCore(), std::string()}) {
      SCOPED_TRACE(std::string(args) + (cores.empty() ? "" : ", " + cores));
      const ZemRun run = Zem(std::string("export clip.zem ") + args, "/dev/null", cores);
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find(name + ": cannot write the file: No space left on device"), std::string::npos)
          << run.err;
    }
    std::filesystem::remove(Path(name));
  }
}

// The first frame cannot be written: that failure is the one reported,
// though the decoder, running ahead, meets the bad frame before it is known.
TEST_F(ToolsTest, AnEarlierWriteFailureIsReportedBeforeALaterBadFrame) {
  WriteBadAfter(Path("bad.zem"), 1);
  for (const std::string& cores : {OneCore(), std::string()}) {
    SCOPED_TRACE(cores);
    const std::string err = Path("err.txt");
    const int status = std::system(("cd '" + dir_.string() + "' && " + cores + " '" ZEM_EXE
                                    "' export bad.zem --raw - >/dev/full 2>'" + err + "'")
                                       .c_str());
    const Bytes text = ReadFile(err);
    const std::string message(text.begin(), text.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(message.find("standard output"), std::string::npos) << message;
    EXPECT_EQ(message.find("frame 2"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tools_test
