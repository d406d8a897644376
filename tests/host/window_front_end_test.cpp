// The window's picture: its placement in the window, the size of a new
// window, and the scaling into the window's pixels.
#include "host/window_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::ScaleMode;

struct FitCase {
  int width, height, area_width, area_height;
  ScaleMode mode;
  host::Placement expected;
};

TEST(FitPicture, FillsTheAreaWithTheAspectOrTakesWholeFactors) {
  const FitCase cases[] = {
      {320, 200, 1280, 1024, ScaleMode::kSharp, {0, 32, 1280, 960}},  // 320x200 is 4:3
      {320, 200, 1600, 1200, ScaleMode::kSharp, {0, 0, 1600, 1200}},
      {320, 200, 959, 720, ScaleMode::kSharp, {0, 0, 959, 719}},  // not a whole factor: filled
      {640, 480, 640, 480, ScaleMode::kSharp, {0, 0, 640, 480}},
      {640, 480, 1919, 1080, ScaleMode::kSharp, {239, 0, 1440, 1080}},
      {1280, 1024, 1024, 768, ScaleMode::kSharp, {32, 0, 960, 768}},  // larger: shrunk, square pixels
      {320, 200, 1280, 1024, ScaleMode::kExact, {0, 112, 1280, 800}},  // whole factor 4, square pixels
      {320, 200, 960, 720, ScaleMode::kExact, {0, 60, 960, 600}},
      {640, 480, 1919, 1080, ScaleMode::kExact, {319, 60, 1280, 960}},
      {800, 600, 1024, 768, ScaleMode::kExact, {112, 84, 800, 600}},
      {1280, 1024, 800, 600, ScaleMode::kExact, {-240, -212, 1280, 1024}},  // larger: factor 1, clipped
  };
  for (const FitCase& c : cases) {
    host::Placement p = host::FitPicture(c.width, c.height, c.area_width, c.area_height, c.mode);
    std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                        std::to_string(c.area_width) + "x" + std::to_string(c.area_height) +
                        (c.mode == ScaleMode::kExact ? " exact" : " sharp");
    EXPECT_EQ(p.x, c.expected.x) << where;
    EXPECT_EQ(p.y, c.expected.y) << where;
    EXPECT_EQ(p.width, c.expected.width) << where;
    EXPECT_EQ(p.height, c.expected.height) << where;
  }
}

TEST(WindowSize, WholeFactorsOfTheDisplaySizeOrShrunkToFit) {
  struct Case {
    int width, height, area_width, area_height, expected_width, expected_height;
    ScaleMode mode = ScaleMode::kSharp;
  };
  const Case cases[] = {
      {320, 200, 1152, 921, 960, 720},    // 90% of 1280x1024
      {320, 200, 1229, 691, 640, 480},    // 90% of 1366x768
      {640, 480, 1152, 921, 640, 480},
      {1280, 1024, 921, 691, 863, 691},   // 90% of 1024x768: shrunk
      {1280, 1024, 1229, 691, 863, 691},  // 90% of 1366x768
      {320, 200, 1152, 921, 960, 600, ScaleMode::kExact},  // whole factors of the picture itself
      {1280, 1024, 921, 691, 921, 691, ScaleMode::kExact},  // cropped
  };
  for (const Case& c : cases) {
    int w = 0;
    int h = 0;
    host::WindowSize(c.width, c.height, c.area_width, c.area_height, &w, &h, c.mode);
    EXPECT_EQ(w, c.expected_width) << c.width << "x" << c.height << " on " << c.area_width << "x" << c.area_height;
    EXPECT_EQ(h, c.expected_height) << c.width << "x" << c.height << " on " << c.area_width << "x" << c.area_height;
  }
}

// A 3x2 picture of six colours at factor 3, with a border of black.
TEST(ScalePicture, NearestNeighbourAtWholeFactorsWithBlackAround) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const host::Placement p{2, 1, 9, 6};
  constexpr int kWidth = 13, kHeight = 8, kPitch = 16;
  std::vector<uint32_t> area(kPitch * kHeight, 0xDEADBEEF);
  host::ScalePicture(rgb.data(), 3, 2, p, area.data(), kWidth, kHeight, kPitch);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t expected = 0;
      if (x >= 2 && x < 11 && y >= 1 && y < 7) {
        const uint8_t* px = &rgb[static_cast<size_t>(((y - 1) / 3 * 3 + (x - 2) / 3) * 3)];
        expected = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
      }
      EXPECT_EQ(area[static_cast<size_t>(y * kPitch + x)], expected) << x << "," << y;
    }
    EXPECT_EQ(area[static_cast<size_t>(y * kPitch + kWidth)], 0xDEADBEEFu) << "past the row, row " << y;
  }
}

// One-pixel lines of a 320x200 frame (rows alternately white and black)
// scaled to the 4:3 height: at 1200 rows (factor 6) every source row is six
// output rows, at 720 (3.6 a row) and 691 (3.455) every source row carries the
// same share of the picture's light, its stretch sharp but for the edges.
TEST(ScalePicture, OnePixelLinesComeOutEvenRows) {
  for (int out_height : {1200, 720, 691}) {
    std::vector<uint8_t> rgb(320 * 200 * 3);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) rgb[static_cast<size_t>((y * 320 + x) * 3) + 1] = y % 2 ? 0 : 255;
    }
    host::Placement p{0, 0, 320, out_height};
    std::vector<uint32_t> area(static_cast<size_t>(320) * out_height);
    host::ScalePicture(rgb.data(), 320, 200, p, area.data(), 320, out_height, 320);
    // Light of each output row, and the rows that are not pure white or black.
    double light = 0;
    int blended = 0;
    std::vector<double> rows;
    for (int y = 0; y < out_height; ++y) {
      int g = static_cast<int>(area[static_cast<size_t>(y) * 320 + 7] >> 8 & 0xFF);
      for (int x = 0; x < 320; ++x) ASSERT_EQ(area[static_cast<size_t>(y) * 320 + x] >> 8 & 0xFF, uint32_t(g));
      rows.push_back(g / 255.0);
      light += g / 255.0;
      blended += g != 0 && g != 255;
    }
    double per_row = static_cast<double>(out_height) / 200;
    EXPECT_NEAR(light, 100 * per_row, 2.0) << out_height << " rows";
    if (out_height == 1200) {
      EXPECT_EQ(blended, 0);
      for (int y = 0; y < 1200; ++y) EXPECT_EQ(rows[static_cast<size_t>(y)], (y / 6) % 2 ? 0.0 : 1.0) << y;
    } else {
      // Sharp: most rows are a source row's own colour (a smooth scaling blends nearly all).
      EXPECT_LE(blended, out_height / 3) << out_height << " rows";
      // Every white line: its light, from its first output row to the next black line's, is per_row.
      int64_t y = 0;
      for (int line = 0; line < 200; line += 2) {
        double sum = 0;
        int64_t end = (line + 2) * int64_t{out_height} / 200;
        for (; y < end; ++y) sum += rows[static_cast<size_t>(y)];
        EXPECT_NEAR(sum, per_row, 0.6) << out_height << " rows, line " << line;
      }
    }
  }
}

// Shrunk, a picture keeps its content: a picture of one colour stays one colour.
TEST(ScalePicture, ShrinksSmoothly) {
  std::vector<uint8_t> rgb(1280 * 1024 * 3, 0x40);
  host::Placement p = host::FitPicture(1280, 1024, 1024, 768);
  std::vector<uint32_t> area(1024 * 768);
  host::ScalePicture(rgb.data(), 1280, 1024, p, area.data(), 1024, 768, 1024);
  EXPECT_EQ(area[static_cast<size_t>(384) * 1024 + 512], 0x404040u);
  EXPECT_EQ(area[static_cast<size_t>(384) * 1024 + 10], 0u) << "black beside it";
}

TEST(ScalePicture, ClipsAPictureLargerThanTheAreaInTheExactMode) {
  std::vector<uint8_t> rgb(8 * 8 * 3);
  for (size_t i = 0; i < 64; ++i) rgb[i * 3 + 2] = static_cast<uint8_t>(i);
  host::Placement p = host::FitPicture(8, 8, 4, 4, ScaleMode::kExact);  // centred: shows pixels 2..5
  std::vector<uint32_t> area(16);
  host::ScalePicture(rgb.data(), 8, 8, p, area.data(), 4, 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(area[static_cast<size_t>(y * 4 + x)], uint32_t((y + 2) * 8 + x + 2));
  }
}

// A whole factor with the picture cut at the area's edges mid-pixel.
TEST(ScalePicture, WholeFactorClippedMidPixel) {
  std::vector<uint8_t> rgb(5 * 3);
  for (size_t i = 0; i < 5; ++i) rgb[i * 3 + 2] = static_cast<uint8_t>(i + 1);
  const host::Placement p{-1, 0, 15, 3};  // 3 times across, the first screen column cut off
  std::vector<uint32_t> area(13 * 3);
  host::ScalePicture(rgb.data(), 5, 1, p, area.data(), 13, 3, 13);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 13; ++x) EXPECT_EQ(area[static_cast<size_t>(y * 13 + x)], uint32_t((x + 1) / 3 + 1)) << x;
  }
}

// Drawing only the rows that changed: after picture `a` is drawn whole,
// picture `b` (some rows changed) drawn over it with the changed rows comes
// out as `b` drawn whole, the rows outside the bands returned untouched;
// only the changed rows and their neighbours are asked for, each once at most
// (twice when shrinking).
TEST(ScaleRows, ChangedRowsOnlyGiveTheWholePicture) {
  struct Case {
    int width, height, area_width, area_height;
    ScaleMode mode;
    bool shrinks;
  };
  const Case cases[] = {
      {16, 10, 16, 10, ScaleMode::kSharp, false},  // 1:1
      {16, 10, 40, 30, ScaleMode::kExact, false},  // factor 2, black around
      {16, 10, 48, 36, ScaleMode::kSharp, false},  // factor 3 across, 3.6 down
      {16, 10, 37, 29, ScaleMode::kSharp, false},  // neither whole
      {16, 10, 11, 7, ScaleMode::kSharp, true},    // shrunk
  };
  const std::vector<int> changed_rows = {0, 3, 4, 9};
  for (const Case& c : cases) {
    std::string where = std::to_string(c.area_width) + "x" + std::to_string(c.area_height);
    std::vector<uint32_t> a(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFFu;
    std::vector<uint32_t> b = a;
    std::vector<bool> changed(static_cast<size_t>(c.height), false);
    for (int y : changed_rows) {
      changed[static_cast<size_t>(y)] = true;
      for (int x = 0; x < c.width; ++x) b[static_cast<size_t>(y * c.width + x)] ^= 0xFF00FFu;
    }
    host::Placement p = host::FitPicture(c.width, c.height, c.area_width, c.area_height, c.mode);
    std::vector<uint32_t> whole(static_cast<size_t>(c.area_width) * c.area_height, 1u);
    host::ScalePicture(b.data(), c.width, c.height, p, whole.data(), c.area_width, c.area_height, c.area_width);

    std::vector<uint32_t> area(whole.size(), 1u);
    host::ScalePicture(a.data(), c.width, c.height, p, area.data(), c.area_width, c.area_height, c.area_width);
    std::vector<uint32_t> before = area;
    std::vector<int> asked(static_cast<size_t>(c.height), 0);
    auto source = [&](int y, uint32_t* out) {
      ++asked[static_cast<size_t>(y)];
      std::copy_n(b.data() + static_cast<ptrdiff_t>(y) * c.width, c.width, out);
    };
    std::vector<host::RowBand> bands = host::ScaleRows(source, c.width, c.height, p, area.data(), c.area_width,
                                                       c.area_height, c.area_width, &changed);
    EXPECT_EQ(area, whole) << where;
    std::vector<bool> in_band(static_cast<size_t>(c.area_height), false);
    for (const host::RowBand& band : bands) {
      for (int y = band.y; y < band.y + band.height; ++y) in_band[static_cast<size_t>(y)] = true;
    }
    for (int y = 0; y < c.area_height; ++y) {
      auto row = [&](const std::vector<uint32_t>& v) {
        return std::vector<uint32_t>(v.begin() + y * c.area_width, v.begin() + (y + 1) * c.area_width);
      };
      bool drawn = in_band[static_cast<size_t>(y)];
      EXPECT_TRUE(drawn || row(before) == row(whole)) << where << ": row " << y << " changed, not in a band";
      EXPECT_TRUE(drawn || row(area) == row(before)) << where << ": row " << y << " touched outside the bands";
    }
    for (int y = 0; y < c.height; ++y) {
      // Blended with a changed neighbour, or not asked for.
      bool near = changed[static_cast<size_t>(y)] || (y > 0 && changed[static_cast<size_t>(y - 1)]) ||
                  (y + 1 < c.height && changed[static_cast<size_t>(y + 1)]);
      EXPECT_TRUE(near || asked[static_cast<size_t>(y)] == 0) << where << " row " << y;
      EXPECT_LE(asked[static_cast<size_t>(y)], c.shrinks ? 2 : 1) << where << " row " << y;
    }
    // Whole: every row once, the same picture, one band of the area.
    std::fill(asked.begin(), asked.end(), 0);
    std::vector<uint32_t> again(whole.size(), 1u);
    bands = host::ScaleRows(source, c.width, c.height, p, again.data(), c.area_width, c.area_height, c.area_width);
    EXPECT_EQ(again, whole) << where;
    ASSERT_EQ(bands.size(), 1u) << where;
    EXPECT_EQ(bands[0].y, 0);
    EXPECT_EQ(bands[0].height, c.area_height);
    for (int y = 0; y < c.height; ++y) EXPECT_LE(asked[static_cast<size_t>(y)], c.shrinks ? 2 : 1) << where;
  }
}

}  // namespace
