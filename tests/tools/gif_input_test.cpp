// Animated GIF input: frames composited by the disposal method of the frame
// before, transparency, local colour tables and interlaced rows.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "shown_colours.h"
#include "tools/colour.h"
#include "tools/commands.h"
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
    for (int y = 1; y <= 2; ++y) {
      for (int x = 1; x <= 2; ++x) Put(three, x, y, {10, 10, 10});
    }
  } else if (c.disposal == DISPOSE_PREVIOUS) {
    three = one;
  }
  Put(three, 0, 0, {0, 0, 255});
  const Bytes expected[] = {one, two, three};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].format, zem::tools::PixelFormat::kIndexed);
    EXPECT_LE(frames[i].palette.size(), 256u * 3);
    EXPECT_EQ(zem::tools::ToRgb(frames[i]), expected[i]) << "frame " << i + 1;
  }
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

// The whole road: GIF in, 8-bit ZEM with palette chunks where the colour
// table changed, the most common delay as the rate, the composites out.
TEST_F(ToolsTest, GifEncodesToPaletteFramesAndExportsItsComposites) {
  WriteGif(Path("a.gif"), kW, kH, kGlobal, Images(DISPOSE_BACKGROUND, true));
  std::vector<Picture> frames = zem::tools::ReadGif(Path("a.gif"));
  zem::tools::EncodeSettings settings;
  settings.output = Path("a.zem");
  settings.inputs = {Path("a.gif")};
  zem::tools::EncodeResult result = zem::tools::Encode(settings);
  EXPECT_EQ(result.depth, 1);
  EXPECT_DOUBLE_EQ(result.fps, 10.0);
  ASSERT_EQ(zem::tools::Export(settings.output, Path("png"), {}, Sink()), 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06zu.png", i + 1);
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, DacColours(zem::tools::ToRgb(frames[i])))
        << "frame " << i + 1;
  }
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
