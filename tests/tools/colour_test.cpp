// Colour reduction: exact palettes for few colours, a median cut that
// stays close for many, 5:6:5 that inverts its own widening, and error
// diffusion that keeps the mean of a flat colour.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tools/colour.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::tools::ColourHistogram;
using zem::tools::PaletteMapper;

TEST(ColourTest, UpTo256ColoursGetAnExactPalette) {
  Bytes rgb;
  for (int i = 0; i < 256; ++i) {
    for (int repeat = 0; repeat < 1 + i % 3; ++repeat)
      rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
  }
  ColourHistogram histogram;
  histogram.Add(rgb.data(), rgb.size() / 3);
  ASSERT_TRUE(histogram.Exact());
  PaletteMapper mapper(histogram.MakePalette());
  Bytes indexes(rgb.size() / 3);
  mapper.Map(rgb.data(), static_cast<uint32_t>(indexes.size()), 1, false, indexes.data());
  Bytes back(rgb.size());
  zem::tools::IndexedToRgb(indexes.data(), indexes.size(), mapper.palette(), back.data());
  EXPECT_EQ(back, rgb);

  // One colour more and the palette is no longer exact.
  const uint8_t extra[3] = {1, 2, 3};
  histogram.Add(extra, 1);
  EXPECT_FALSE(histogram.Exact());
  EXPECT_EQ(histogram.MakePalette().size(), 256u * 3);
}

TEST(ColourTest, MedianCutOfAGradientStaysClose) {
  const Bytes rgb = MakeRgb(256, 256, 0);  // 65536 colours
  ColourHistogram histogram;
  histogram.Add(rgb.data(), rgb.size() / 3);
  ASSERT_FALSE(histogram.Exact());
  PaletteMapper mapper(histogram.MakePalette());
  EXPECT_EQ(mapper.palette().size(), 256u * 3);
  Bytes indexes(rgb.size() / 3), back(rgb.size());
  mapper.Map(rgb.data(), 256, 256, false, indexes.data());
  zem::tools::IndexedToRgb(indexes.data(), indexes.size(), mapper.palette(), back.data());
  double error = 0;
  int worst = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    int d = std::abs(int(rgb[i]) - int(back[i]));
    error += d;
    worst = std::max(worst, d);
  }
  EXPECT_LT(error / static_cast<double>(rgb.size()), 10.0);
  EXPECT_LT(worst, 48);
}

TEST(ColourTest, Every565WordSurvivesWideningAndNarrowing) {
  Bytes words(65536 * 2);
  for (uint32_t w = 0; w < 65536; ++w) words[w * 2] = uint8_t(w), words[w * 2 + 1] = uint8_t(w >> 8);
  Bytes rgb(65536 * 3), again(65536 * 2);
  zem::tools::Rgb565ToRgb(words.data(), 65536, rgb.data());
  EXPECT_EQ(rgb[0xFFFF * 3], 255);
  EXPECT_EQ(rgb[0xFFFF * 3 + 1], 255);
  zem::tools::RgbTo565(rgb.data(), 256, 256, false, again.data());
  EXPECT_EQ(again, words);
}

// A flat colour between two levels: without dithering every pixel takes the
// nearest level; with it the levels mix so that the mean stays the colour.
TEST(ColourTest, DitheringKeepsTheMeanOfAFlatColour) {
  constexpr uint32_t kSide = 64;
  Bytes rgb(kSide * kSide * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 100, rgb[i + 1] = 100, rgb[i + 2] = 100;
  struct Case {
    bool dither;
    double tolerance;
  };
  for (Case c : {Case{false, 3.0}, Case{true, 0.5}}) {
    Bytes words(kSide * kSide * 2), back(rgb.size());
    zem::tools::RgbTo565(rgb.data(), kSide, kSide, c.dither, words.data());
    zem::tools::Rgb565ToRgb(words.data(), kSide * kSide, back.data());
    double red = 0;
    std::set<uint8_t> levels;
    for (size_t i = 0; i < back.size(); i += 3) red += back[i], levels.insert(back[i]);
    red /= kSide * kSide;
    EXPECT_NEAR(red, 100.0, c.tolerance) << "dither " << c.dither;
    EXPECT_EQ(levels.size(), c.dither ? 2u : 1u) << "dither " << c.dither;
  }
  // Through a two-entry palette the same holds.
  PaletteMapper mapper({0, 0, 0, 200, 200, 200});
  Bytes indexes(kSide * kSide);
  mapper.Map(rgb.data(), kSide, kSide, true, indexes.data());
  double lit = 0;
  for (uint8_t i : indexes) lit += i;
  EXPECT_NEAR(lit / static_cast<double>(indexes.size()), 0.5, 0.02);
}

}  // namespace
}  // namespace tools_test
