// zem export to animated files and pipes: for 8-bit clips whose palette
// changes, 16-bit clips and delta-coded 24-bit clips, the WebP (read back
// with libwebp's decoder) and the APNG (read back here and, where installed,
// by ffmpeg) show at every frame's start exactly the frame the frame folder
// holds, at the file's rate; the GIF does so for 8-bit files and keeps the
// total duration to a centisecond for all; raw frames piped through ffmpeg
// to a lossless codec come back as they were.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "test_clip.h"
#include "tools/colour.h"
#include "tools/gif_lzw.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::test::PaletteIn;
using zem::test::TestClip;

constexpr uint32_t kWidth = 96, kHeight = 64;

// Frame f: a still background and a block that moves, so that only a
// rectangle changes from frame to frame.
Bytes Block(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  Bytes px(size_t{w} * h * depth);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint8_t c = 0; c < depth; ++c) {
        const bool block = x >= 4 + f * 6 && x < 16 + f * 6 && y >= 8 && y < 18;
        px[(size_t{y} * w + x) * depth + c] =
            static_cast<uint8_t>(block ? 200 + c * 20 + f : (x / 4 + y / 4) * 13 + c * 50);
      }
  return px;
}

// Frame f: thousands of colours, and a black corner.
Bytes BlackCorner(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  Bytes px(size_t{w} * h * depth);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool black = x < 24 && y < 24;
      const uint8_t c[3] = {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(f * 10)};
      for (uint8_t k = 0; k < depth; ++k) px[(size_t{y} * w + x) * depth + k] = black ? 0 : c[k % 3];
    }
  return px;
}

// A table's worth of colours: frame 0 has 256 (a global table with no
// entry left for transparency); frame 1 changes a slanted band to each
// pixel's right neighbour's colour (all 256 again, too many beside a
// transparent entry), frame 2 a second band to 100 of them; frame 3 all
// to half of them and a sparse grid to 64 that frame 0 lacks.
Bytes FullTable(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  Bytes px(size_t{w} * h * depth);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t k = (x + y * w) % (f == 3 ? 128 : 256);
      const bool rows = y >= 10 && y < 40, first_band = rows && x >= y && x < y + 20;
      const bool second_band = rows && x >= y + 30 && x < y + 50;
      const bool other = f == 3 && x % 5 == 0 && y % 3 == 0;
      if ((f == 1 || f == 2) && first_band) k = (k + 1) % 256;
      if (f == 2 && second_band) k = (x * 3 + y * 5) % 100;
      if (other) k %= 64;
      const uint8_t c[3] = {static_cast<uint8_t>(k), static_cast<uint8_t>(other ? 1 : 255 - k),
                            static_cast<uint8_t>(k * 7)};
      for (uint8_t i = 0; i < depth; ++i) px[(size_t{y} * w + x) * depth + i] = c[i % 3];
    }
  return px;
}

struct ClipCase {
  const char* name;
  std::function<TestClip()> make;
  double fps;
  bool gif_exact;  // every frame has at most 256 colours
};

const ClipCase kClips[] = {
    {"PaletteEveryFrame8", [] { return TestClip().Depth(1).Palette(PaletteIn::kEveryFrame).Frames(4); }, 25,
     true},
    {"Block8PartPalette",
     [] {
       Bytes colours(20 * 3);
       for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(255 - i * 9);
       return TestClip()
           .Depth(1)
           .Palette(PaletteIn::kFirstFrame)
           .Frames(4, Block)
           .Still(2)
           .Frame(Block(kWidth, kHeight, 1, 5), {10, colours})
           .Frames(2, Block);
     },
     15, true},
    {"Block16", [] { return TestClip().Depth(2).Frames(5, Block).Still(1); }, 15, true},
    {"FullTable24", [] { return TestClip().Depth(3).Frames(4, FullTable); }, 25, true},
    {"Delta24", [] { return TestClip().Depth(3).Delta().Frames(4, zem::test::Pattern).Frames(3, Block); },
     30000.0 / 1001, false},
    {"BlackCorner24", [] { return TestClip().Depth(3).Delta().Frames(3, BlackCorner); }, 25, false},
};

// A decoded animation: each picture and how long it shows, in units of
// 1/per_second seconds.
struct Shown {
  Bytes rgb;
  int64_t duration;
};
struct Animation {
  std::vector<Shown> frames;
  double per_second = 1000;
  int64_t plays = -1;  // 0: for ever
};

Animation DecodeWebp(const std::string& path) {
  const Bytes file = ReadFile(path);
  WebPData data{file.data(), file.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  Animation a;
  if (!decoder) return a;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  a.plays = info.loop_count;
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) break;
    Shown s{{}, timestamp - previous};
    previous = timestamp;
    for (size_t i = 0; i < size_t{info.canvas_width} * info.canvas_height; ++i) {
      s.rgb.insert(s.rgb.end(), rgba + i * 4, rgba + i * 4 + 3);
      EXPECT_EQ(rgba[i * 4 + 3], 255) << "a pixel of " << path << " is not opaque";
    }
    a.frames.push_back(std::move(s));
  }
  WebPAnimDecoderDelete(decoder);
  return a;
}

Animation DecodeGif(const std::string& path) {
  Animation a;
  a.per_second = 100;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return a;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return a;
  }
  Bytes canvas(size_t{static_cast<uint32_t>(gif->SWidth)} * static_cast<uint32_t>(gif->SHeight) * 3);
  // A pixel no image has drawn shows the viewer's background: none may be left so.
  std::vector<bool> drawn(canvas.size() / 3, false);
  a.plays = 1;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = image.ExtensionBlocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& n = image.ExtensionBlocks[e + 1];
        const int repeats = n.Bytes[1] | n.Bytes[2] << 8;
        a.plays = repeats == 0 ? 0 : repeats + 1;
      }
    }
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == gcb.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        const size_t at = static_cast<size_t>(d.Top + y) * static_cast<size_t>(gif->SWidth) +
                          static_cast<size_t>(d.Left + x);
        uint8_t* p = &canvas[at * 3];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        drawn[at] = true;
      }
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), false), 0) << path << ": image " << i + 1 << " leaves pixels undrawn";
    a.frames.push_back({canvas, gcb.DelayTime});
  }
  DGifCloseFile(gif, &error);
  return a;
}

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An animated PNG of 8-bit RGB frames, each drawn over the last; its
// delays in microseconds.
Animation DecodeApng(const std::string& path, uint32_t* frames_told = nullptr) {
  const Bytes f = ReadFile(path);
  Animation a;
  a.per_second = 1e6;
  uint32_t width = 0, height = 0;
  Bytes canvas;
  struct Pending {
    uint32_t w = 0, h = 0, x = 0, y = 0;
    int64_t duration = 0;
    Bytes data;
  };
  std::optional<Pending> frame;
  auto draw = [&] {
    if (!frame) return;
    const size_t n = size_t{frame->w} * 3;
    Bytes raw((n + 1) * frame->h);
    uLongf size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, frame->data.data(), static_cast<uLong>(frame->data.size())),
              Z_OK);
    Bytes prior(n, 0), row(n);
    for (uint32_t y = 0; y < frame->h; ++y) {
      const uint8_t* in = &raw[y * (n + 1)];
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= 3 ? row[i - 3] : 0, up = prior[i], corner = i >= 3 ? prior[i - 3] : 0;
        int predict = 0;
        switch (in[0]) {
          case 1:
            predict = left;
            break;
          case 2:
            predict = up;
            break;
          case 3:
            predict = (left + up) / 2;
            break;
          case 4: {
            const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up),
                      pc = std::abs(p - corner);
            predict = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
            break;
          }
          default:
            break;
        }
        row[i] = static_cast<uint8_t>(in[1 + i] + predict);
      }
      std::memcpy(&canvas[(size_t{frame->y + y} * width + frame->x) * 3], row.data(), n);
      prior = row;
    }
    a.frames.push_back({canvas, frame->duration});
    frame.reset();
  };
  for (size_t at = 8; at + 12 <= f.size();) {
    const uint32_t length = Big32(&f[at]);
    const std::string type(f.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           f.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const uint8_t* d = &f[at + 8];
    if (at + 12 + length > f.size()) {
      ADD_FAILURE() << type << " runs past the end of the file";
      break;
    }
    EXPECT_EQ(Big32(d + length), crc32(crc32(0, &f[at + 4], 4), d, length)) << type << "'s CRC";
    if (type == "IHDR") {
      width = Big32(d), height = Big32(d + 4);
      EXPECT_EQ(d[8], 8);
      EXPECT_EQ(d[9], 2) << "RGB";
      canvas.assign(size_t{width} * height * 3, 0);
    } else if (type == "acTL") {
      if (frames_told) *frames_told = Big32(d);
      a.plays = Big32(d + 4);
    } else if (type == "fcTL") {
      draw();
      EXPECT_EQ(d[24], 0) << "dispose";
      EXPECT_EQ(d[25], 0) << "blend";
      const uint32_t num = uint32_t{d[20]} << 8 | d[21], den = uint32_t{d[22]} << 8 | d[23];
      frame = Pending{Big32(d + 4),
                      Big32(d + 8),
                      Big32(d + 12),
                      Big32(d + 16),
                      std::llround(1e6 * num / (den ? den : 100)),
                      {}};
    } else if (type == "IDAT" && frame) {
      frame->data.insert(frame->data.end(), d, d + length);
    } else if (type == "fdAT" && frame) {
      frame->data.insert(frame->data.end(), d + 4, d + length);
    }
    at += 12 + length;
  }
  draw();
  return a;
}

// What the animation shows in the middle of each of `count` frames at fps
// (clear of the rounding of the frames' ends).
std::vector<Bytes> AtFrameStarts(const Animation& a, uint32_t count, double fps) {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t t = std::llround((i + 0.5) * a.per_second / fps);
    int64_t end = 0;
    for (const Shown& s : a.frames) {
      end += s.duration;
      if (t < end) {
        out.push_back(s.rgb);
        break;
      }
    }
  }
  return out;
}

int64_t TotalDuration(const Animation& a) {
  int64_t total = 0;
  for (const Shown& s : a.frames) total += s.duration;
  return total;
}

bool HaveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Runs a shell command line in the test's folder; its exit code.
int Shell(const ToolsTest& t, const std::string& line) {
  const int status = std::system(("cd '" + t.dir_.string() + "' && " + line).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The frames of ffmpeg's decode of `name`, each as it comes (no frame rate
// conversion), red, green, blue.
std::vector<Bytes> FfmpegFrames(const ToolsTest& t, const std::string& name, const std::string& raw) {
  std::vector<Bytes> frames;
  if (Shell(t, "ffmpeg -loglevel error -y -i " + name + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 " +
                   raw) != 0)
    return frames;
  const Bytes all = ReadFile(t.Path(raw));
  const size_t size = size_t{kWidth} * kHeight * 3;
  for (size_t at = 0; at + size <= all.size(); at += size)
    frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(at + size));
  return frames;
}

class ExportFormatTest : public ToolsTest, public testing::WithParamInterface<ClipCase> {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    const ClipCase& c = GetParam();
    TestClip clip = c.make();
    clip.Size(kWidth, kHeight).Fps(c.fps);
    WriteFile(Path("clip.zem"), clip.Build());
    ASSERT_EQ(Zem("export clip.zem -o ref").code, 0);
    for (uint32_t n = 1; n <= clip.frame_count(); ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "ref/%06u.png", n);
      ref_.push_back(zem::tools::ReadPng(Path(name)).pixels);
    }
  }
  void Export(const std::string& args) {
    const ZemRun run = Zem("export clip.zem " + args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // Each frame of the reference against what `a` shows while it is due.
  void ExpectFrames(const Animation& a, const char* what) {  // in the middle of each frame
    const std::vector<Bytes> shown = AtFrameStarts(a, static_cast<uint32_t>(ref_.size()), GetParam().fps);
    ASSERT_EQ(shown.size(), ref_.size()) << what << ": the animation ends early";
    for (size_t i = 0; i < ref_.size(); ++i) EXPECT_TRUE(shown[i] == ref_[i]) << what << ": frame " << i + 1;
  }
  double Seconds() const { return static_cast<double>(ref_.size()) / GetParam().fps; }

  std::vector<Bytes> ref_;
};

// At the default effort, the fastest, and the others.
TEST_P(ExportFormatTest, WebpIsLosslessAtTheFilesRate) {
  for (const char* effort : {"", " --effort 3", " --effort 9"}) {
    SCOPED_TRACE(std::string("-o clip.webp") + effort);
    ASSERT_NO_FATAL_FAILURE(Export(std::string("-o clip.webp") + effort));
    const Animation a = DecodeWebp(Path("clip.webp"));
    ASSERT_FALSE(a.frames.empty()) << "libwebp does not read the file";
    ExpectFrames(a, "webp");
    EXPECT_EQ(TotalDuration(a), std::llround(Seconds() * 1000));
    for (const Shown& s : a.frames) EXPECT_GT(s.duration, 0);
  }
}

TEST_P(ExportFormatTest, ApngIsLosslessAtTheFilesRate) {
  ASSERT_NO_FATAL_FAILURE(Export("-o clip.apng"));
  ASSERT_NO_FATAL_FAILURE(Export("-o clip.png"));
  EXPECT_EQ(ReadFile(Path("clip.apng")), ReadFile(Path("clip.png")));
  uint32_t told = 0;
  const Animation a = DecodeApng(Path("clip.png"), &told);
  EXPECT_EQ(told, ref_.size());
  ASSERT_EQ(a.frames.size(), ref_.size());
  ExpectFrames(a, "apng");
  EXPECT_NEAR(static_cast<double>(TotalDuration(a)) / 1e6, Seconds(), 1e-3);
  EXPECT_TRUE(zem::tools::ReadPng(Path("clip.png")).pixels == ref_[0]) << "the still picture is frame 1";
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: APNG checked with the test's reader only";
  const std::vector<Bytes> decoded = FfmpegFrames(*this, "clip.png", "apng.rgb");
  ASSERT_EQ(decoded.size(), a.frames.size());
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_TRUE(decoded[i] == a.frames[i].rgb) << "ffmpeg, frame " << i + 1;
}

TEST_P(ExportFormatTest, GifKeepsTheTotalDurationAndEightBitFrames) {
  ASSERT_NO_FATAL_FAILURE(Export("-o clip.gif"));
  const Animation a = DecodeGif(Path("clip.gif"));
  ASSERT_FALSE(a.frames.empty()) << "giflib does not read the file";
  EXPECT_LE(std::abs(static_cast<double>(TotalDuration(a)) - Seconds() * 100), 1.0);
  if (GetParam().gif_exact) {
    ExpectFrames(a, "gif");
  } else {
    // Quantised: close to the frames, not equal.
    const std::vector<Bytes> shown = AtFrameStarts(a, static_cast<uint32_t>(ref_.size()), GetParam().fps);
    ASSERT_EQ(shown.size(), ref_.size());
    for (size_t i = 0; i < ref_.size(); ++i) {
      double error = 0;
      for (size_t k = 0; k < ref_[i].size(); ++k) error += std::abs(shown[i][k] - ref_[i][k]);
      EXPECT_LT(error / static_cast<double>(ref_[i].size()), 8.0) << "frame " << i + 1;
    }
  }
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: GIF checked with giflib only";
  const std::vector<Bytes> decoded = FfmpegFrames(*this, "clip.gif", "gif.rgb");
  ASSERT_EQ(decoded.size(), a.frames.size());
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_TRUE(decoded[i] == a.frames[i].rgb) << "ffmpeg, frame " << i + 1;
}

TEST_P(ExportFormatTest, RawFramesThroughFfmpegComeBack) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the pipe is not tried";
  Bytes all;
  for (const Bytes& f : ref_) all.insert(all.end(), f.begin(), f.end());
  std::vector<std::string> layouts = {""};
  if (TestClip(GetParam().make()).options().depth != 1) layouts.push_back(" --pix-fmt native");
  for (const std::string& layout : layouts) {
    SCOPED_TRACE("layout:" + layout);
    const std::string zem = std::string("'") + ZEM_EXE + "'";
    ASSERT_EQ(Shell(*this, zem + " export clip.zem --raw -" + layout +
                               " 2>report.txt | ffmpeg -loglevel error -y $(" + zem +
                               " info --ffmpeg clip.zem" + layout + ") -c:v ffv1 out.mkv"),
              0);
    ASSERT_EQ(Shell(*this, "ffmpeg -loglevel error -y -i out.mkv -f rawvideo -pix_fmt rgb24 back.rgb"), 0);
    EXPECT_TRUE(ReadFile(Path("back.rgb")) == all);
    const Bytes report = ReadFile(Path("report.txt"));
    EXPECT_NE(std::string(report.begin(), report.end()).find("frames written to -"), std::string::npos)
        << "the report goes to standard error";
  }
  // Y'CbCr frames: the header tells ffmpeg the size and rate; colours come back close.
  ASSERT_NO_FATAL_FAILURE(Export("--y4m clip.y4m"));
  const std::vector<Bytes> y4m = FfmpegFrames(*this, "clip.y4m", "y4m.rgb");
  ASSERT_EQ(y4m.size(), ref_.size());
  for (size_t i = 0; i < ref_.size(); ++i) {
    double error = 0;
    for (size_t k = 0; k < ref_[i].size(); ++k) error += std::abs(y4m[i][k] - ref_[i][k]);
    EXPECT_LT(error / static_cast<double>(ref_[i].size()), 3.0) << "y4m frame " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExportFormatTest, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<ClipCase>& p) { return std::string(p.param.name); });

// Two 64x32 frames: the second changes every fourth column up to x = 60
// to `changed` colours, and leaves the pixels between in `unchanged`
// colours, the first of them among the changed ones when `shared`.
std::vector<Bytes> ColourSplit(uint32_t unchanged, uint32_t changed, bool shared) {
  constexpr uint32_t kW = 64, kH = 32;
  std::vector<Bytes> frames(2, Bytes(size_t{kW} * kH * 3));
  uint32_t u = 0, c = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* a = &frames[0][(size_t{y} * kW + x) * 3];
      uint8_t* b = &frames[1][(size_t{y} * kW + x) * 3];
      if (x % 4 != 0 || x > 60) {
        const uint32_t k = u++ % unchanged;
        a[0] = b[0] = static_cast<uint8_t>(k), a[1] = b[1] = static_cast<uint8_t>(k >> 8), a[2] = b[2] = 7;
        continue;
      }
      a[0] = a[1] = a[2] = 255;
      const uint32_t k = c++ % changed;
      if (shared && k == 0) {
        b[0] = b[1] = 0, b[2] = 7;
      } else {
        b[0] = static_cast<uint8_t>(k), b[1] = 200, b[2] = 99;
      }
    }
  return frames;
}

// At the default effort a changed frame is coded opaque or with its
// unchanged pixels transparent, whichever its colours make smaller:
// transparency is one colour more, which may outgrow a colour index (257)
// or its packing of several pixels to a byte (3, 17), or may take out
// many; either way the frames come back exactly.
TEST_F(ToolsTest, WebpFrameIsSeeThroughWhereItsColoursGain) {
  struct Case {
    uint32_t unchanged, changed;
    bool shared, see_through;
  };
  for (const Case& c : {Case{1, 256, true, false}, Case{1, 16, true, false}, Case{1, 2, true, false},
                        Case{300, 2, false, true}, Case{20, 3, false, true}, Case{300, 255, false, true}}) {
    SCOPED_TRACE(std::to_string(c.unchanged) + " colours unchanged, " + std::to_string(c.changed) + " changed" +
                 (c.shared ? ", one shared" : ""));
    const std::vector<Bytes> frames = ColourSplit(c.unchanged, c.changed, c.shared);
    WriteFile(Path("clip.zem"), TestClip().Size(64, 32).Depth(3).Frame(frames[0]).Frame(frames[1]).Build());
    std::filesystem::remove_all(Path("ref"));
    ASSERT_EQ(Zem("export clip.zem -o ref").code, 0);
    ASSERT_EQ(Zem("export clip.zem -o clip.webp").code, 0);
    const Animation a = DecodeWebp(Path("clip.webp"));
    ASSERT_EQ(a.frames.size(), 2u);
    for (uint32_t n = 1; n <= 2; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "ref/%06u.png", n);
      EXPECT_TRUE(a.frames[n - 1].rgb == zem::tools::ReadPng(Path(name)).pixels) << "frame " << n;
    }
    const Bytes file = ReadFile(Path("clip.webp"));
    const WebPData data{file.data(), file.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_NE(demux, nullptr);
    WebPIterator frame;
    ASSERT_TRUE(WebPDemuxGetFrame(demux, 2, &frame));
    EXPECT_EQ(frame.blend_method == WEBP_MUX_BLEND, c.see_through);
    EXPECT_EQ(frame.width, 61);  // the changed columns
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
  }
}

// --loop N: the plays each format records (0: for ever, the default).
// Frame f: every pixel a colour of its own, in smooth ramps.
Bytes OwnColours(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  Bytes px(size_t{w} * h * depth);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t c[3] = {static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y),
                            static_cast<uint8_t>(x % 2 * 128 + f * 8)};
      for (uint8_t k = 0; k < depth; ++k) px[(size_t{y} * w + x) * depth + k] = c[k % 3];
    }
  return px;
}

// Frame f: OwnColours' ramps, the blue of two pixels in three moving with f, the third's still.
Bytes MostlyMoving(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  Bytes px = OwnColours(w, h, depth, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint8_t k = 2; k < depth && (x + y) % 3 != 0; k += 3)
        px[(size_t{y} * w + x) * depth + k] += static_cast<uint8_t>(f * 8);
  return px;
}

// Frame f: OwnColours' ramps of frames 0 and 16 by turns, so that every
// pixel goes back to a colour the GIF showed two frames before (and no
// longer shows).
Bytes ByTurns(uint32_t w, uint32_t h, uint8_t depth, uint32_t f) {
  return OwnColours(w, h, depth, f % 2 * 16);
}

// Quantised frames, of fewer and of more colours than a frame's colours are
// counted one by one, with and without dithering, over frames whose change
// leaves a pixel in three as the GIF shows it, and over frames that go back
// to what the GIF showed before: close to the frames.
TEST_F(ToolsTest, QuantisedGifFramesStayClose) {
  struct Case {
    uint32_t width, height, frames;
    Bytes (*make)(uint32_t, uint32_t, uint8_t, uint32_t);
    const char* args;
  };
  for (const Case& c : {Case{96, 64, 3, OwnColours, ""}, Case{288, 240, 3, OwnColours, ""},
                        Case{96, 64, 3, OwnColours, " --dither"}, Case{96, 64, 12, MostlyMoving, ""},
                        Case{96, 64, 12, MostlyMoving, " --dither"}, Case{96, 64, 6, ByTurns, ""},
                        Case{96, 64, 6, ByTurns, " --dither"}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.frames) +
                 " frames" + c.args);
    WriteFile(Path("clip.zem"), TestClip().Size(c.width, c.height).Depth(3).Delta().Frames(c.frames, c.make).Build());
    std::filesystem::remove_all(Path("ref"));
    ASSERT_EQ(Zem("export clip.zem -o ref").code, 0);
    ASSERT_EQ(Zem(std::string("export clip.zem -o clip.gif") + c.args).code, 0);
    const Animation a = DecodeGif(Path("clip.gif"));
    const std::vector<Bytes> shown = AtFrameStarts(a, c.frames, 25);
    ASSERT_EQ(shown.size(), c.frames);
    for (uint32_t n = 1; n <= c.frames; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "ref/%06u.png", n);
      const Bytes ref = zem::tools::ReadPng(Path(name)).pixels;
      ASSERT_EQ(shown[n - 1].size(), ref.size());
      double error = 0;
      for (size_t k = 0; k < ref.size(); ++k) error += std::abs(shown[n - 1][k] - ref[k]);
      EXPECT_LT(error / static_cast<double>(ref.size()), 4.0) << "frame " << n;
    }
  }
}

TEST_F(ToolsTest, LoopCountReachesEveryAnimatedFormat) {
  WriteFile(Path("clip.zem"),
            TestClip().Size(kWidth, kHeight).Palette(PaletteIn::kFirstFrame).Frames(3, Block).Build());
  for (const uint32_t loop : {0u, 1u, 3u}) {
    SCOPED_TRACE("--loop " + std::to_string(loop));
    const std::string arg = loop == 0 ? "" : " --loop " + std::to_string(loop);
    for (const char* name : {"a.webp", "a.gif", "a.png"})
      ASSERT_EQ(Zem(std::string("export clip.zem -o ") + name + arg).code, 0);
    EXPECT_EQ(DecodeWebp(Path("a.webp")).plays, loop);
    EXPECT_EQ(DecodeGif(Path("a.gif")).plays, loop);
    EXPECT_EQ(DecodeApng(Path("a.png")).plays, loop);
  }
}

// The output kind follows --format, else the extension; one frame to .png
// is a plain PNG; an output that cannot be made leaves nothing behind.
TEST_F(ToolsTest, OutputKindFollowsFormatOrExtension) {
  WriteFile(Path("clip.zem"),
            TestClip().Size(kWidth, kHeight).Palette(PaletteIn::kFirstFrame).Frames(3, Block).Build());
  ASSERT_EQ(Zem("export clip.zem -o ref").code, 0);
  ASSERT_EQ(Zem("export clip.zem -o one.png --frames 2").code, 0);
  const Bytes one = ReadFile(Path("one.png"));
  EXPECT_EQ(std::string(one.begin(), one.end()).find("acTL"), std::string::npos) << "a plain PNG";
  EXPECT_TRUE(zem::tools::ReadPng(Path("one.png")).pixels ==
              zem::tools::ReadPng(Path("ref/000002.png")).pixels);

  ASSERT_EQ(Zem("export clip.zem -o anim.bin --format gif").code, 0);
  EXPECT_EQ(DecodeGif(Path("anim.bin")).frames.size(), 3u);
  ASSERT_EQ(Zem("export clip.zem -o frames.gif --format folder").code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(Path("frames.gif")));
  ASSERT_EQ(Zem("export clip.zem -o clip.raw").code, 0);
  EXPECT_EQ(ReadFile(Path("clip.raw")).size(), size_t{kWidth} * kHeight * 3 * 3);
  const ZemRun ffmpeg = Zem("info --ffmpeg clip.zem");
  EXPECT_EQ(ffmpeg.out, "-f rawvideo -pix_fmt rgb24 -s 96x64 -r 25 -i -\n");

  const auto before = Listing();
  struct Failure {
    const char* args;
    const char* message;
  } failures[] = {
      {"-o x.gif --frames 9", "frame 9 asked for"},
      {"--raw x.raw --pix-fmt native", "8-bit frames have no layout of their own"},
      {"-o x.webp --raw x.raw", "excludes"},
      {"-o x.webp --effort 10", "not in range"},
      {"--frames 2", "names the output"},
  };
  for (const Failure& f : failures) {
    const ZemRun run = Zem(std::string("export clip.zem ") + f.args);
    EXPECT_NE(run.code, 0) << f.args;
    EXPECT_NE((run.err + run.out).find(f.message), std::string::npos) << f.args << ": " << run.err;
  }
  EXPECT_EQ(Listing(), before) << "a failed export leaves no file";
}

// Our GIF image data against giflib's encoder on the same indexes (and
// cut short when it grows too large), and read back by giflib: every code width, runs long enough that the table
// fills and clears, noise that fills it fast, one pixel, and lengths that
// end a sub-block exactly; and runs of one index longer than the strings
// of one index repeated that the coder keeps apart.
TEST(GifImageData, IsGiflibsAndDecodes) {
  struct Case {
    int bits;
    size_t count;
    uint32_t run;         // pixels per value; 0: noise
    bool steady = false;  // each run all one value (else the low bit is noise)
  };
  const Case cases[] = {{1, 1, 0},      {1, 5000, 3},        {2, 20000, 0},        {3, 70000, 0},
                        {4, 100000, 7}, {5, 3000, 1},        {6, 40000, 0},        {7, 250000, 64},
                        {8, 1, 0},      {8, 300000, 0},      {8, 200000, 5},       {8, 65536, 1},
                        {8, 300000, 900, true}, {2, 200000, 20000, true}, {8, 100000, 100000, true},
                        {5, 250000, 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.count << " pixels, runs of " << c.run
                                    << (c.steady ? " steady" : ""));
    std::vector<uint8_t> indexes(c.count);
    uint32_t seed = 12345;
    for (size_t i = 0; i < c.count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t noise = c.steady ? 0 : (seed >> 30) % 2;
      const uint32_t value = c.run ? static_cast<uint32_t>(i / c.run) * 7 + noise : seed >> 16;
      indexes[i] = static_cast<uint8_t>(value % (1u << c.bits));
    }
    const int width = static_cast<int>(std::min<size_t>(c.count, 1000));
    const int height = static_cast<int>(c.count / static_cast<size_t>(width));
    indexes.resize(static_cast<size_t>(width) * static_cast<size_t>(height));

    // giflib's file: screen with a table of 1 << bits entries, one image.
    Bytes theirs;
    auto write = [](GifFileType* gif, const GifByteType* data, int length) {
      auto* out = static_cast<Bytes*>(gif->UserData);
      out->insert(out->end(), data, data + length);
      return length;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&theirs, write, &error);
    ASSERT_NE(gif, nullptr);
    std::vector<GifColorType> colours(size_t{1} << c.bits, GifColorType{1, 2, 3});
    ColorMapObject* map = GifMakeMapObject(1 << c.bits, colours.data());
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    GifFreeMapObject(map);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
    std::vector<GifPixelType> line(indexes.begin(), indexes.end());
    ASSERT_EQ(EGifPutLine(gif, line.data(), static_cast<int>(line.size())), GIF_OK);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);

    // Ours: the same head and descriptor, our data, the trailer.
    const size_t head = 6 + 7 + (size_t{3} << c.bits) + 10;
    ASSERT_GT(theirs.size(), head);
    Bytes ours(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(head));
    zem::tools::AppendGifImageData(indexes.data(), indexes.size(), std::max(c.bits, 2), ours);
    ours.push_back(0x3b);
    EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, giflib's " << theirs.size();
    // Asked to give up at the data's own end, it does; a byte later, it does not.
    const size_t end = ours.size() - 1;
    for (size_t give_up : {end, end + 1}) {
      Bytes again(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(head));
      EXPECT_EQ(zem::tools::AppendGifImageData(indexes.data(), indexes.size(), std::max(c.bits, 2), again, give_up),
                give_up > end);
      if (give_up > end) {
        EXPECT_TRUE(again.size() == end && std::equal(again.begin(), again.end(), ours.begin()));
      }
    }

    struct Reader {
      const Bytes* bytes;
      size_t at = 0;
    } reader{&ours};
    auto read = [](GifFileType* g, GifByteType* data, int length) {
      auto* r = static_cast<Reader*>(g->UserData);
      const size_t n = std::min(static_cast<size_t>(length), r->bytes->size() - r->at);
      std::memcpy(data, r->bytes->data() + r->at, n);
      r->at += n;
      return static_cast<int>(n);
    };
    GifFileType* in = DGifOpen(&reader, read, &error);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(DGifSlurp(in), GIF_OK);
    ASSERT_EQ(in->ImageCount, 1);
    const SavedImage& image = in->SavedImages[0];
    EXPECT_TRUE(std::equal(indexes.begin(), indexes.end(), image.RasterBits));
    DGifCloseFile(in, &error);
  }
}

}  // namespace
}  // namespace tools_test
