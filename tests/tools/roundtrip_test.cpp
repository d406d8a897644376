// Encode, then export through the player's modules: every depth, method
// and coding option gives back its input frames exactly as the player shows
// them (8-bit colours through the DAC, frames taller than the screen cut).
#include <gtest/gtest.h>

#include <algorithm>

#include "display/video_modes.h"
#include "shown_colours.h"
#include "tools/colour.h"
#include "tools/commands.h"
#include "tools/container.h"
#include "tools/encode.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::codec::Method;
using zem::tools::Picture;
using zem::tools::PixelFormat;

enum class Input { kPalettePng, kFewColoursPng, kRgbPng, k565Png };

struct RoundTrip {
  const char* name;
  Input input;
  std::optional<uint8_t> depth;
  Method method;
  bool delta = false;
  bool intra = false;
  bool noise = false;
  uint32_t width = 200, height = 150, frames = 4;
};

class RoundTripTest : public ToolsTest, public testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, ExportGivesBackTheInputFrames) {
  const RoundTrip& c = GetParam();
  std::vector<Picture> pictures;
  for (uint32_t t = 0; t < c.frames; ++t) {
    Picture p;
    p.width = c.width;
    p.height = c.height;
    switch (c.input) {
      case Input::kPalettePng:
        p = MakeIndexed(c.width, c.height, t, t == 2 ? 0 : 3);  // frame 3 keeps frame 2's palette
        break;
      case Input::kFewColoursPng:
        p.pixels = zem::tools::ToRgb(MakeIndexed(c.width, c.height, t, 0));
        break;
      case Input::kRgbPng:
        p.pixels = MakeRgb(c.width, c.height, t, c.noise);
        break;
      case Input::k565Png:
        p.pixels = To565Colours(MakeRgb(c.width, c.height, t, c.noise));
        break;
    }
    pictures.push_back(p);
  }
  zem::tools::EncodeSettings settings;
  settings.output = Path("out.zem");
  settings.inputs = WritePngs(pictures);
  settings.method = c.method;
  settings.depth = c.depth;
  settings.delta = c.delta;
  settings.intra = c.intra;
  zem::tools::EncodeResult result = zem::tools::Encode(settings);
  ASSERT_EQ(result.frames, c.frames);

  const zem::tools::ContainerInfo info = zem::tools::ReadContainer(settings.output);
  EXPECT_EQ(info.header.IntraOnly, c.intra ? 1u : 0u);
  EXPECT_EQ((info.header.Flags & zem::kFlagFast) != 0, c.method == Method::kFast);
  EXPECT_EQ((info.header.Flags & zem::kFlagDelta) != 0, c.delta);
  bool streamed = false;
  for (const zem::tools::FrameInfo& f : info.frames) {
    EXPECT_EQ(f.problem, "") << "frame " << f.number;
    for (const zem::tools::ChunkInfo& chunk : f.chunks) {
      for (const zem::tools::StripInfo& strip : chunk.strips) streamed |= !strip.lead;
    }
  }
  if (c.noise) {
    EXPECT_TRUE(streamed) << "no strip outside the lead part";
  }

  ASSERT_EQ(zem::tools::Export(settings.output, Path("png"), {}, Sink()), c.frames);
  const int16_t row = zem::ModeRowFor(result.depth, zem::ResolutionFor(c.width));
  ASSERT_GE(row, 0);
  const uint32_t shown_rows = std::min<uint32_t>(c.height, zem::ModeTable[static_cast<size_t>(row)].height);
  for (uint32_t t = 0; t < c.frames; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06u.png", t + 1);
    Picture back = zem::tools::ReadPng(Path(name));
    ASSERT_EQ(back.format, PixelFormat::kRgb);
    Bytes want = zem::tools::ToRgb(pictures[t]);
    if (result.depth == 1) want = DacColours(want);
    want.resize(size_t{c.width} * shown_rows * 3);
    ASSERT_EQ(back.pixels, want) << "frame " << t + 1;
  }
}

const RoundTrip kRoundTrips[] = {
    {"Palette8Fast", Input::kPalettePng, std::nullopt, Method::kFast},
    {"Palette8Best", Input::kPalettePng, std::nullopt, Method::kBest},
    {"Palette8Intra", Input::kPalettePng, std::nullopt, Method::kBest, false, true},
    {"Palette8ThreeStrips", Input::kPalettePng, std::nullopt, Method::kFast, false, false, false, 640, 240,
     3},
    {"FewColours8Fast", Input::kFewColoursPng, uint8_t{1}, Method::kFast},
    {"FewColours8Best", Input::kFewColoursPng, uint8_t{1}, Method::kBest},
    {"True16Fast", Input::k565Png, uint8_t{2}, Method::kFast},
    {"True16Best", Input::k565Png, uint8_t{2}, Method::kBest},
    {"True16IntraStreamed", Input::k565Png, uint8_t{2}, Method::kFast, false, true, true, 320, 240, 3},
    {"True24Fast", Input::kRgbPng, std::nullopt, Method::kFast},
    {"True24Best", Input::kRgbPng, std::nullopt, Method::kBest},
    {"True24DeltaFast", Input::kRgbPng, std::nullopt, Method::kFast, true},
    {"True24DeltaBest", Input::kRgbPng, std::nullopt, Method::kBest, true},
    {"True24Intra", Input::kRgbPng, std::nullopt, Method::kFast, false, true},
    {"True24StreamedFast", Input::kRgbPng, std::nullopt, Method::kFast, false, false, true, 320, 240, 3},
    {"True24StreamedBestDelta", Input::kRgbPng, std::nullopt, Method::kBest, true, false, true, 320, 240, 3},
};

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTripTest, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& p) { return p.param.name; });

}  // namespace
}  // namespace tools_test
