// Animated GIF input as browsers show it: frames composed on a true-colour
// canvas by the disposal method of the frame before, transparency, local
// colour tables and interlaced rows; every colour kept (exactly in 8-bit
// output while a frame holds at most 256); delays as browsers take them.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>

#include "shown_colours.h"
#include "tools/colour.h"
#include "tools/commands.h"
#include "tools/container.h"
#include "tools/encode.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::tools::Picture;

struct GifImage {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes indexes;  // rows top down
  Bytes local;    // local colour table (red, green, blue), empty: the global one
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int delay_cs = 10;
  bool interlaced = false;
};

ColorMapObject* MakeMap(const Bytes& rgb) {
  std::vector<GifColorType> colours;
  for (size_t i = 0; i < rgb.size(); i += 3) colours.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  int count = 2;
  while (count < static_cast<int>(colours.size())) count *= 2;
  colours.resize(static_cast<size_t>(count), GifColorType{0, 0, 0});
  return GifMakeMapObject(count, colours.data());
}

void WriteGif(const std::string& path, int width, int height, const Bytes& global,
              const std::vector<GifImage>& images) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global_map = MakeMap(global);
  ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, global_map), GIF_OK);
  for (const GifImage& image : images) {
    GraphicsControlBlock gcb{image.disposal, false, image.delay_cs, image.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    // EGifPutImageDesc drops its copy of the last local colour table
    // without freeing it when the next image has none.
    if (gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    ColorMapObject* local = image.local.empty() ? nullptr : MakeMap(image.local);
    ASSERT_EQ(
        EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local),
        GIF_OK);
    std::vector<int> rows;
    if (image.interlaced) {
      for (int start : {0, 4, 2, 1}) {
        for (int y = start; y < image.height; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
          rows.push_back(y);
      }
    } else {
      for (int y = 0; y < image.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      Bytes row(image.indexes.begin() + y * image.width, image.indexes.begin() + (y + 1) * image.width);
      ASSERT_EQ(EGifPutLine(gif, row.data(), image.width), GIF_OK);
    }
    if (local) GifFreeMapObject(local);
  }
  GifFreeMapObject(global_map);
  ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

constexpr int kW = 4, kH = 8;
const Bytes kGlobal = {10, 10, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // background, red, green, blue
const Bytes kWhite = {255, 255, 255};

// Frame 1 fills the canvas, row y in colour y mod 4; frame 2 puts a 2x2
// white patch at (1, 1) from its own colour table, its top-left pixel
// transparent; frame 3 puts one blue pixel at (0, 0).
std::vector<GifImage> Images(int second_disposal, bool interlaced) {
  GifImage first{0, 0, kW, kH, Bytes(kW * kH), {}};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) first.indexes[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(y % 4);
  }
  first.interlaced = interlaced;
  GifImage second{1, 1, 2, 2, {1, 0, 0, 0}, {255, 255, 255, 255, 0, 255}};
  second.transparent = 1;
  second.disposal = second_disposal;
  GifImage third{0, 0, 1, 1, {3}, {}};
  third.delay_cs = 20;
  return {first, second, third};
}

void Put(Bytes& rgb, int x, int y, const Bytes& colour) {
  std::copy(colour.begin(), colour.end(), rgb.begin() + (y * kW + x) * 3);
}

Bytes FirstFrame() {
  Bytes rgb(kW * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      Put(rgb, x, y, Bytes(kGlobal.begin() + (y % 4) * 3, kGlobal.begin() + (y % 4) * 3 + 3));
  }
  return rgb;
}

struct DisposalCase {
  const char* name;
  int disposal;
  bool interlaced;
};

class GifDisposalTest : public ToolsTest, public testing::WithParamInterface<DisposalCase> {};

TEST_P(GifDisposalTest, FramesAreCompositedAsTheDisposalSays) {
  const DisposalCase& c = GetParam();
  WriteGif(Path("a.gif"), kW, kH, kGlobal, Images(c.disposal, c.interlaced));
  std::vector<uint16_t> delays;
  std::vector<Picture> frames = zem::tools::ReadGif(Path("a.gif"), &delays);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(delays, (std::vector<uint16_t>{10, 10, 20}));

  Bytes one = FirstFrame();
  Bytes two = one;
  Put(two, 2, 1, kWhite), Put(two, 1, 2, kWhite), Put(two, 2, 2, kWhite);  // (1, 1) is transparent: red stays
  Bytes three = two;
  if (c.disposal == DISPOSE_BACKGROUND) {
    // Cleared to transparent, as browsers do, not to the GIF's background colour.
    for (int y = 1; y <= 2; ++y) {
      for (int x = 1; x <= 2; ++x) Put(three, x, y, {0, 0, 0});
    }
  } else if (c.disposal == DISPOSE_PREVIOUS) {
    three = one;
  }
  Put(three, 0, 0, {0, 0, 255});
  const Bytes expected[] = {one, two, three};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].format, zem::tools::PixelFormat::kRgb);
    EXPECT_EQ(frames[i].pixels, expected[i]) << "frame " << i + 1;
  }
  // The frames one at a time are the same, and the delays read alone too.
  zem::tools::GifReader reader(Path("a.gif"), {});
  for (const Bytes& e : expected) {
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.canvas(), e);
  }
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(zem::tools::ReadGifDelays(Path("a.gif")), delays);
}

const DisposalCase kDisposals[] = {
    {"Keep", DISPOSE_DO_NOT, false},
    {"Unspecified", DISPOSAL_UNSPECIFIED, false},
    {"Background", DISPOSE_BACKGROUND, false},
    {"Previous", DISPOSE_PREVIOUS, false},
    {"PreviousInterlaced", DISPOSE_PREVIOUS, true},
};

INSTANTIATE_TEST_SUITE_P(Disposals, GifDisposalTest, testing::ValuesIn(kDisposals),
                         [](const testing::TestParamInfo<DisposalCase>& p) { return p.param.name; });

// The whole road: GIF in, 8-bit ZEM with palette chunks where the colours
// changed, delays kept by repeating frames, the composites out.
TEST_F(ToolsTest, GifEncodesToPaletteFramesAndExportsItsComposites) {
  WriteGif(Path("a.gif"), kW, kH, kGlobal, Images(DISPOSE_BACKGROUND, true));
  std::vector<Picture> frames = zem::tools::ReadGif(Path("a.gif"));
  zem::tools::EncodeSettings settings;
  settings.output = Path("a.zem");
  settings.inputs = {Path("a.gif")};
  zem::tools::EncodeResult result = zem::tools::Encode(settings);
  EXPECT_EQ(result.depth, 1);
  EXPECT_DOUBLE_EQ(result.fps, 10.0);
  EXPECT_TRUE(result.warnings.empty());
  // Delays 10, 10 and 20: the last image lasts two frames at 10 fps.
  ASSERT_EQ(zem::tools::Export(settings.output, Path("png"), {}, Sink()), 4u);
  const size_t image_of_frame[] = {0, 1, 2, 2};
  for (size_t i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06zu.png", i + 1);
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, DacColours(frames[image_of_frame[i]].pixels))
        << "frame " << i + 1;
  }
}

// What a browser shows of images described as GifImage: a canvas of
// `background`, each image drawn through its table where not transparent,
// its rectangle disposed of before the next.
std::vector<Bytes> Browser(int width, int height, const Bytes& global, const std::vector<GifImage>& images,
                           const Bytes& background = {0, 0, 0}) {
  Bytes canvas;
  for (int i = 0; i < width * height; ++i) canvas.insert(canvas.end(), background.begin(), background.end());
  std::vector<Bytes> shown;
  for (const GifImage& image : images) {
    const Bytes before = canvas;
    const Bytes& table = image.local.empty() ? global : image.local;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int index = image.indexes[static_cast<size_t>(y * image.width + x)];
        if (index == image.transparent) continue;
        std::copy_n(table.begin() + index * 3, 3,
                    canvas.begin() + ((image.top + y) * width + image.left + x) * 3);
      }
    }
    shown.push_back(canvas);
    for (int y = image.top; y < image.top + image.height; ++y) {
      for (int x = image.left; x < image.left + image.width; ++x) {
        const auto at = canvas.begin() + (y * width + x) * 3;
        if (image.disposal == DISPOSE_BACKGROUND) std::copy(background.begin(), background.end(), at);
        if (image.disposal == DISPOSE_PREVIOUS) std::copy_n(before.begin() + (y * width + x) * 3, 3, at);
      }
    }
  }
  return shown;
}

// A table of `count` colours none of which the others' tables hold.
Bytes Table(int count, uint8_t blue) {
  Bytes rgb;
  for (int i = 0; i < count; ++i)
    rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), blue});
  return rgb;
}

GifImage Solid(int left, int top, int width, int height, uint8_t index) {
  return GifImage{left, top, width, height, Bytes(static_cast<size_t>(width * height), index), {}};
}

struct ColourCase {
  const char* name;
  int width, height;
  Bytes global;
  std::vector<GifImage> images;
  const char* background;    // --background, or nullptr for the default (black)
  int first_quantised_8bit;  // 1-based frame from which 8-bit output cannot keep every colour; 0 none
};

// Frame 1 fills the canvas from the global table; frame 2 draws a patch
// through a full local table of other colours, using two entries; frame 3
// a patch through a two-entry table, one entry transparent.
ColourCase LocalTables() {
  ColourCase c{"LocalTablesOverOtherColours", 8, 8, kGlobal, {}, nullptr, 0};
  GifImage first = Solid(0, 0, 8, 8, 0);
  for (int i = 0; i < 64; ++i) first.indexes[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 8 % 4);
  GifImage second = Solid(2, 2, 4, 4, 200);
  for (int i = 0; i < 16; i += 3) second.indexes[static_cast<size_t>(i)] = 201;
  second.local = Table(256, 90);
  GifImage third = Solid(5, 5, 2, 2, 0);
  third.indexes = {0, 1, 1, 0};
  third.local = {250, 250, 0, 1, 2, 3};
  third.transparent = 1;
  third.disposal = DISPOSE_PREVIOUS;
  GifImage fourth = Solid(0, 7, 3, 1, 2);
  c.images = {first, second, third, fourth};
  return c;
}

// Nothing drawn under the first frame's transparent pixels; a patch
// disposed of to the background.
ColourCase TransparentFirst(const char* background) {
  ColourCase c{background ? "TransparentFirstFrameOnAColour" : "TransparentFirstFrame",
               6,
               4,
               kGlobal,
               {},
               background,
               0};
  GifImage first = Solid(0, 0, 6, 4, 1);
  for (int i = 0; i < 24; i += 2) first.indexes[static_cast<size_t>(i)] = 0;
  first.transparent = 0;
  GifImage second = Solid(1, 1, 2, 2, 2);
  second.disposal = DISPOSE_BACKGROUND;
  GifImage third = Solid(4, 0, 1, 1, 3);
  c.images = {first, second, third};
  return c;
}

// 256 colours on the top half, then 256 others on the bottom half: 512 on
// the canvas.
ColourCase ManyColours() {
  ColourCase c{"MoreThan256Colours", 32, 16, Table(256, 10), {}, nullptr, 2};
  GifImage top = Solid(0, 0, 32, 8, 0);
  for (int i = 0; i < 256; ++i) top.indexes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  GifImage bottom = top;
  bottom.top = 8;
  bottom.local = Table(256, 200);
  c.images = {top, bottom};
  return c;
}

// Each image's colours on the screen at a depth: 8-bit through the DAC,
// 16-bit through 5:6:5.
Bytes OnScreen(const Bytes& rgb, int depth) {
  if (depth == 8) return DacColours(rgb);
  if (depth == 24) return rgb;
  const size_t pixels = rgb.size() / 3;
  Bytes words(pixels * 2), shown(rgb.size());
  zem::tools::RgbTo565(rgb.data(), static_cast<uint32_t>(pixels), 1, false, words.data());
  zem::tools::Rgb565ToRgb(words.data(), pixels, shown.data());
  return shown;
}

struct ColourParam {
  ColourCase file;
  int depth;
};

class GifColourTest : public ToolsTest, public testing::WithParamInterface<ColourParam> {};

TEST_P(GifColourTest, ExportShowsWhatABrowserShows) {
  const ColourCase& c = GetParam().file;
  const int depth = GetParam().depth;
  WriteGif(Path("a.gif"), c.width, c.height, c.global, c.images);
  const Bytes background = c.background ? Bytes{0x20, 0x30, 0x40} : Bytes{0, 0, 0};
  const std::vector<Bytes> shown = Browser(c.width, c.height, c.global, c.images, background);
  const ZemRun run = Zem("encode -o a.zem --depth " + std::to_string(depth) + " a.gif" +
                         (c.background ? std::string(" --background '") + c.background + "'" : ""));
  ASSERT_EQ(run.code, 0) << run.err;
  const bool quantised = depth == 8 && c.first_quantised_8bit;
  EXPECT_EQ(run.err.find("more than 256 colours") != std::string::npos, quantised) << run.err;
  if (quantised) {
    EXPECT_NE(run.err.find("--depth 24"), std::string::npos) << run.err;
  }
  ASSERT_EQ(Zem("export a.zem -o png").code, 0);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (quantised && int(i) + 1 >= c.first_quantised_8bit) break;
    char name[32];
    std::snprintf(name, sizeof name, "png/%06zu.png", i + 1);
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, OnScreen(shown[i], depth)) << "frame " << i + 1;
  }
}

std::vector<ColourParam> ColourParams() {
  std::vector<ColourParam> params;
  for (const ColourCase& c :
       {LocalTables(), TransparentFirst(nullptr), TransparentFirst("#203040"), ManyColours()}) {
    for (int depth : {8, 16, 24}) params.push_back({c, depth});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Files, GifColourTest, testing::ValuesIn(ColourParams()),
                         [](const testing::TestParamInfo<ColourParam>& p) {
                           return std::string(p.param.file.name) + "_" + std::to_string(p.param.depth);
                         });

// In 8-bit output the first frame sets every entry, and a colour keeps its
// entry while it stays on the canvas: a frame that changes nothing adds no
// palette chunk, and a new colour changes one entry.
TEST_F(ToolsTest, GifPaletteChunksOnlyWhereTheColoursChange) {
  GifImage first = Solid(0, 0, 4, 4, 1);
  GifImage same = Solid(0, 0, 1, 1, 1);
  GifImage added = Solid(3, 3, 1, 1, 0);
  added.local = {9, 8, 7, 0, 0, 0};
  WriteGif(Path("a.gif"), 4, 4, kGlobal, {first, same, added});
  ASSERT_EQ(Zem("encode -o a.zem a.gif").code, 0);
  const zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("a.zem"));
  ASSERT_EQ(info.frames.size(), 3u);
  // (first entry, entries) of each frame's palette chunks.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> changes;
  for (const zem::tools::FrameInfo& frame : info.frames) {
    changes.emplace_back();
    for (const zem::tools::ChunkInfo& chunk : frame.chunks)
      if (chunk.colour_count) changes.back().emplace_back(chunk.first_colour, chunk.colour_count);
  }
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> expected = {{{0, 256}}, {}, {{1, 1}}};
  EXPECT_EQ(changes, expected);
}

// Browsers' delays: 0 and 1 (1/100 s) count as 10. The rate is the one that
// holds every delay when there is one up to 50 frames a second; otherwise
// each image still starts within half a frame of its time.
TEST(GifTiming, EveryImageStartsWithinHalfAFrameOfItsTime) {
  struct Case {
    std::vector<uint16_t> delays;
    double fps;  // 0: any that keeps the starts
    std::vector<uint32_t> repeats;
  };
  const Case cases[] = {
      {{10, 10, 20}, 10, {1, 1, 2}},
      {{0, 1, 0, 1}, 10, {1, 1, 1, 1}},
      {{4, 4, 8}, 25, {1, 1, 2}},
      {{200, 300}, 1, {2, 3}},
      {{2}, 50, {1}},
      {{6, 9, 3}, 100.0 / 3, {2, 3, 1}},
      {{3, 5, 7, 11}, 0, {}},
      {{7, 7, 7, 13, 1, 0, 250}, 0, {}},
  };
  for (const Case& c : cases) {
    const zem::tools::GifTiming t = zem::tools::ChooseGifTiming(c.delays);
    SCOPED_TRACE(testing::PrintToString(c.delays));
    if (c.fps) {
      EXPECT_DOUBLE_EQ(t.fps, c.fps);
    }
    if (!c.repeats.empty()) {
      EXPECT_EQ(t.repeats, c.repeats);
    }
    EXPECT_GE(t.fps, 1.0);
    EXPECT_LE(t.fps, 50.0);
    ASSERT_EQ(t.repeats.size(), c.delays.size());
    double gif_time = 0;
    uint64_t frame = 0;
    for (size_t k = 0; k < c.delays.size(); ++k) {
      EXPECT_LE(std::abs(double(frame) / t.fps - gif_time), 0.5 / t.fps + 1e-9) << "image " << k + 1;
      EXPECT_GE(t.repeats[k], 1u);
      frame += t.repeats[k];
      gif_time += (c.delays[k] <= 1 ? 10 : c.delays[k]) / 100.0;
    }
    EXPECT_DOUBLE_EQ(t.gif_seconds, gif_time);
    EXPECT_DOUBLE_EQ(t.played_seconds, double(frame) / t.fps);
    EXPECT_LE(std::abs(t.played_seconds - gif_time), 0.01 * gif_time);
  }
}

// Mixed delays, 0 and 1 among them: the file lasts what the GIF lasts in a
// browser, within 1%, and each frame shows the image a browser shows then,
// give or take half a frame.
TEST_F(ToolsTest, GifPlaysAsLongAsABrowserShowsIt) {
  const std::vector<int> delays = {7, 13, 30, 50, 0, 1, 3};
  const Bytes colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255, 90, 90, 90};
  std::vector<GifImage> images;
  for (size_t k = 0; k < delays.size(); ++k) {
    images.push_back(Solid(0, 0, 2, 2, static_cast<uint8_t>(k)));
    images.back().delay_cs = delays[k];
  }
  WriteGif(Path("a.gif"), 2, 2, colours, images);
  const ZemRun run = Zem("encode -o a.zem --depth 24 a.gif");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<double> starts = {0};  // seconds, as a browser shows them
  for (int d : delays) starts.push_back(starts.back() + (d <= 1 ? 10 : d) / 100.0);

  const zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("a.zem"));
  const double fps = info.header.FramesPerSecond;
  ASSERT_GT(fps, 0);
  EXPECT_LE(fps, 50);
  EXPECT_NEAR(info.header.FrameCount / fps, starts.back(), 0.01 * starts.back());
  ASSERT_EQ(Zem("export a.zem -o png").code, 0);
  std::vector<bool> seen(delays.size());
  for (int32_t j = 0; j < info.header.FrameCount; ++j) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06d.png", j + 1);
    const Bytes pixels = zem::tools::ReadPng(Path(name)).pixels;
    size_t image = delays.size();
    for (size_t i = 0; i < delays.size(); ++i)
      if (std::equal(colours.begin() + int(i) * 3, colours.begin() + int(i) * 3 + 3, pixels.begin()))
        image = i;
    ASSERT_LT(image, delays.size()) << "frame " << j + 1 << " shows no image";
    seen[image] = true;
    const double t = j / fps, half = 0.5 / fps + 1e-9;
    EXPECT_GE(t, starts[image] - half) << "frame " << j + 1 << " shows image " << image + 1 << " early";
    EXPECT_LT(t, starts[image + 1] + half) << "frame " << j + 1 << " shows image " << image + 1 << " late";
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int(delays.size())) << "an image was never shown";
}

TEST_F(ToolsTest, BrokenGifIsRefusedWithItsName) {
  WriteFile(Path("bad.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
  try {
    zem::tools::ReadGif(Path("bad.gif"));
    FAIL() << "no error";
  } catch (const zem::tools::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.gif"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tools_test
