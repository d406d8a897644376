// Colour reduction: exact palettes for few colours, a median cut that
// stays close for many (the same from counted colours in any order),
// nearest entries that a mapper reset to a new palette finds as a new one
// does, 5:6:5 that inverts its own widening, and error diffusion that
// keeps the mean of a flat colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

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

// The mapper against the plain rule it stands for: a colour of the palette
// is its first entry; any other, the entry nearest (2:4:3 weights, the
// lowest index among equals) to the centre of its 6-bit cell. Coarse and
// repeated palette colours make equal distances common.
TEST(ColourTest, NearestIsThePlainSearchTiesIncluded) {
  auto plain = [](const Bytes& palette, int r, int g, int b) {
    for (size_t i = 0; i < palette.size() / 3; ++i) {
      if (palette[i * 3] == r && palette[i * 3 + 1] == g && palette[i * 3 + 2] == b) return uint8_t(i);
    }
    r = (r & 0xFC) | 2, g = (g & 0xFC) | 2, b = (b & 0xFC) | 2;
    int best = std::numeric_limits<int>::max(), pick = 0;
    for (size_t i = 0; i < palette.size() / 3; ++i) {
      const int dr = palette[i * 3] - r, dg = palette[i * 3 + 1] - g, db = palette[i * 3 + 2] - b;
      const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < best) best = d, pick = int(i);
    }
    return uint8_t(pick);
  };
  std::mt19937 engine(7);
  auto random = [&] { return static_cast<uint32_t>(engine()); };
  const struct {
    size_t entries;
    int step;  // palette channels are multiples of this
  } kCases[] = {{1, 1}, {2, 64}, {16, 32}, {255, 1}, {256, 8}, {256, 2}, {256, 85}, {100, 4}};
  // Beside a new mapper for each palette, one Reset from palette to palette: it keeps nothing of the last.
  std::optional<PaletteMapper> reused;
  for (const auto& c : kCases) {
    for (int round = 0; round < 4; ++round) {
      Bytes palette;
      for (size_t i = 0; i < c.entries * 3; ++i)
        palette.push_back(uint8_t(std::min<uint32_t>(255, random() % 256 / uint32_t(c.step) * uint32_t(c.step))));
      PaletteMapper mapper(palette);
      if (reused) {
        reused->Reset(palette);
      } else {
        reused.emplace(palette);
      }
      for (PaletteMapper* m : {&mapper, &*reused}) {
        SCOPED_TRACE(m == &mapper ? "new" : "reset");
        for (int n = 0; n < 4000; ++n) {
          const uint32_t v = random();
          const uint8_t r = uint8_t(v), g = uint8_t(v >> 8), b = uint8_t(v >> 16);
          ASSERT_EQ(m->Nearest(r, g, b), plain(palette, r, g, b))
              << c.entries << " entries, step " << c.step << ", colour " << int(r) << "," << int(g) << "," << int(b);
        }
        for (size_t i = 0; i < c.entries; ++i) {
          const uint8_t* p = &palette[i * 3];
          ASSERT_EQ(m->Nearest(p[0], p[1], p[2]), plain(palette, p[0], p[1], p[2]));
        }
      }
    }
  }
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

// The cut of colours with their counts, given in any order, is the
// histogram's of the same pixels: few colours, many, some of one count
// (ties in the cut), as many as the histogram counts exactly.
TEST(ColourTest, MedianCutOfCountedColoursIsTheHistograms) {
  std::mt19937 engine(11);
  const struct {
    size_t colours;
    uint32_t most;  // pixels of a colour, at most
  } kCases[] = {{7, 5}, {255, 1}, {300, 1}, {3000, 40}, {20000, 3}, {65536, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours");
    std::set<uint32_t> distinct;
    while (distinct.size() < c.colours) distinct.insert(static_cast<uint32_t>(engine()) & 0xFFFFFF);
    std::vector<uint32_t> colours(distinct.begin(), distinct.end());
    std::shuffle(colours.begin(), colours.end(), engine);
    std::vector<uint64_t> counts;
    ColourHistogram histogram;
    for (uint32_t colour : colours) {
      counts.push_back(1 + engine() % c.most);
      histogram.AddColour(colour, counts.back());
    }
    for (size_t wanted : {size_t{16}, size_t{255}, size_t{256}}) {
      EXPECT_EQ(zem::tools::MedianCutPalette(colours.data(), counts.data(), colours.size(), wanted),
                histogram.MakePalette(wanted))
          << wanted << " entries";
    }
  }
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
