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

// Drawing only what changed: after picture `a` is drawn whole, picture `b`
// (whole rows changed, or a few columns of some rows) drawn over it with the
// changed columns comes out as `b` drawn whole, every pixel that differs
// inside the rectangles returned and every pixel outside them untouched. Of
// the source, only the changed columns and their neighbours (a column and a
// row either side, for blending) are asked for, each row once (twice when
// shrinking, or when a blend needs more of a row than was drawn from it).
TEST(ScaleRows, ChangedColumnsOnlyGiveTheWholePicture) {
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
  using Changes = std::vector<host::ColumnSpan>;
  const Changes whole_rows = {{0, 16}, {}, {}, {0, 16}, {0, 16}, {}, {}, {}, {}, {0, 16}};
  const Changes some_columns = {{0, 1}, {}, {}, {5, 9}, {15, 16}, {}, {7, 8}, {}, {}, {2, 14}};
  for (const Changes* changes : {&whole_rows, &some_columns}) {
    bool partial = changes == &some_columns;
    for (const Case& c : cases) {
      std::string where = std::to_string(c.area_width) + "x" + std::to_string(c.area_height) +
                          (partial ? " some columns" : " whole rows");
      std::vector<uint32_t> a(static_cast<size_t>(c.width) * c.height);
      for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFFu;
      std::vector<uint32_t> b = a;
      for (int y = 0; y < c.height; ++y) {
        const host::ColumnSpan& s = (*changes)[static_cast<size_t>(y)];
        for (int x = s.first; x < s.last; ++x) b[static_cast<size_t>(y * c.width + x)] ^= 0xFF00FFu;
      }
      host::Placement p = host::FitPicture(c.width, c.height, c.area_width, c.area_height, c.mode);
      std::vector<uint32_t> whole(static_cast<size_t>(c.area_width) * c.area_height, 1u);
      host::ScalePicture(b.data(), c.width, c.height, p, whole.data(), c.area_width, c.area_height, c.area_width);

      std::vector<uint32_t> area(whole.size(), 1u);
      host::ScalePicture(a.data(), c.width, c.height, p, area.data(), c.area_width, c.area_height, c.area_width);
      std::vector<uint32_t> before = area;
      std::vector<int> asked(static_cast<size_t>(c.height), 0);
      std::vector<std::string> stray;  // source pixels asked for far from any change
      auto source = [&](int y, int first, int count, uint32_t* out) {
        ++asked[static_cast<size_t>(y)];
        int lo = c.width;
        int hi = 0;
        for (int n = std::max(0, y - 1); n <= std::min(c.height - 1, y + 1); ++n) {
          const host::ColumnSpan& s = (*changes)[static_cast<size_t>(n)];
          if (s.first < s.last) {
            lo = std::min(lo, s.first - 1);
            hi = std::max(hi, s.last + 1);
          }
        }
        if (first < lo || first + count > hi) {
          stray.push_back("row " + std::to_string(y) + " columns " + std::to_string(first) + "+" +
                          std::to_string(count));
        }
        std::copy_n(b.data() + static_cast<ptrdiff_t>(y) * c.width + first, count, out);
      };
      std::vector<host::AreaRect> rects = host::ScaleRows(source, c.width, c.height, p, area.data(), c.area_width,
                                                          c.area_height, c.area_width, changes);
      EXPECT_EQ(area, whole) << where;
      EXPECT_TRUE(stray.empty()) << where << ": " << (stray.empty() ? "" : stray[0]);
      std::vector<bool> in_rect(area.size(), false);
      int64_t rect_area = 0;
      for (const host::AreaRect& r : rects) {
        rect_area += int64_t{r.width} * r.height;
        for (int y = r.y; y < r.y + r.height; ++y) {
          for (int x = r.x; x < r.x + r.width; ++x) in_rect[static_cast<size_t>(y * c.area_width + x)] = true;
        }
      }
      for (size_t i = 0; i < area.size(); ++i) {
        int x = static_cast<int>(i) % c.area_width;
        int y = static_cast<int>(i) / c.area_width;
        EXPECT_TRUE(in_rect[i] || before[i] == whole[i]) << where << ": (" << x << ", " << y << ") changed, outside";
        EXPECT_TRUE(in_rect[i] || area[i] == before[i]) << where << ": (" << x << ", " << y << ") touched outside";
      }
      // A few columns changed: what is sent is a small part of the area.
      if (partial) {
        EXPECT_LT(rect_area * 2, int64_t{c.area_width} * c.area_height) << where;
      }
      int most = c.shrinks || partial ? 2 : 1;
      for (int y = 0; y < c.height; ++y) {
        EXPECT_LE(asked[static_cast<size_t>(y)], most) << where << " row " << y;
      }
      // Whole: every row once, the same picture, one rectangle, the area.
      std::fill(asked.begin(), asked.end(), 0);
      std::vector<uint32_t> again(whole.size(), 1u);
      rects = host::ScaleRows(
          [&](int y, int first, int count, uint32_t* out) {
            ++asked[static_cast<size_t>(y)];
            std::copy_n(b.data() + static_cast<ptrdiff_t>(y) * c.width + first, count, out);
          },
          c.width, c.height, p, again.data(), c.area_width, c.area_height, c.area_width);
      EXPECT_EQ(again, whole) << where;
      ASSERT_EQ(rects.size(), 1u) << where;
      EXPECT_EQ(rects[0].x, 0);
      EXPECT_EQ(rects[0].y, 0);
      EXPECT_EQ(rects[0].width, c.area_width);
      EXPECT_EQ(rects[0].height, c.area_height);
      for (int y = 0; y < c.height; ++y) EXPECT_LE(asked[static_cast<size_t>(y)], c.shrinks ? 2 : 1) << where;
    }
  }
}

}  // namespace

namespace {

// A graphics snapshot of `height` rows of `width` pixels, `padding` bytes
// after each, every byte a function of its place.
pc::ScreenSnapshot Snapshot(int width, int height, int bits, int padding) {
  pc::ScreenSnapshot s;
  s.kind = pc::VideoKind::kGraphics;
  s.width = static_cast<uint16_t>(width);
  s.height = static_cast<uint16_t>(height);
  s.bits_per_pixel = static_cast<uint8_t>(bits);
  s.bytes_per_line = static_cast<uint32_t>(width * bits / 8 + padding);
  s.pixels.resize(size_t{s.bytes_per_line} * s.height);
  for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  return s;
}

// The changed columns of each row: from the first pixel with a changed byte
// to the last, whatever the pixel size and wherever the bytes fall against
// the blocks compared whole; padding after a row is not the picture's.
TEST(FindChangedColumns, FromTheFirstChangedPixelToTheLast) {
  struct Case {
    const char* name;
    int width, bits, padding;
    std::vector<int> bytes;  // bytes of row 1 changed
    host::ColumnSpan expected;
  };
  const Case cases[] = {
      {"8-bit, the first pixel", 300, 8, 0, {0}, {0, 1}},
      {"8-bit, the last pixel", 300, 8, 0, {299}, {299, 300}},
      {"8-bit, two apart", 300, 8, 0, {5, 250}, {5, 251}},
      {"8-bit, either side of a block's edge", 300, 8, 0, {127, 128}, {127, 129}},
      {"24-bit, a pixel's last byte", 200, 24, 0, {3 * 42 + 2}, {42, 43}},
      {"24-bit, a pixel across a block's edge", 200, 24, 0, {128}, {42, 43}},
      {"24-bit, the last byte", 200, 24, 0, {599}, {199, 200}},
      {"24-bit, the first and the last", 200, 24, 0, {0, 599}, {0, 200}},
      {"16-bit, the high byte", 100, 16, 0, {2 * 77 + 1}, {77, 78}},
      {"8-bit, padded: a pixel and the padding", 300, 8, 40, {10, 320}, {10, 11}},
      {"8-bit, padded: only the padding", 300, 8, 40, {310}, {}},
  };
  for (const Case& c : cases) {
    pc::ScreenSnapshot before = Snapshot(c.width, 3, c.bits, c.padding);
    pc::ScreenSnapshot after = before;
    for (int b : c.bytes) after.pixels[after.bytes_per_line + static_cast<size_t>(b)] ^= 0x5A;
    std::vector<host::ColumnSpan> changed;
    ASSERT_TRUE(host::FindChangedColumns(before, after, changed)) << c.name;
    ASSERT_EQ(changed.size(), 3u) << c.name;
    for (size_t y : {size_t{0}, size_t{2}}) EXPECT_GE(changed[y].first, changed[y].last) << c.name << " row " << y;
    bool none = c.expected.first >= c.expected.last;
    if (none) {
      EXPECT_GE(changed[1].first, changed[1].last) << c.name;
    } else {
      EXPECT_EQ(changed[1].first, c.expected.first) << c.name;
      EXPECT_EQ(changed[1].last, c.expected.last) << c.name;
    }
  }
}

// Pictures that do not compare row by row; a palette change matters only
// to 8-bit pixels.
TEST(FindChangedColumns, OnlyPicturesOfOneShapeCompare) {
  pc::ScreenSnapshot eight = Snapshot(64, 4, 8, 0);
  pc::ScreenSnapshot true_colour = Snapshot(64, 4, 24, 0);
  std::vector<host::ColumnSpan> changed;
  EXPECT_FALSE(host::FindChangedColumns(eight, true_colour, changed));
  EXPECT_FALSE(host::FindChangedColumns(eight, Snapshot(64, 5, 8, 0), changed));
  EXPECT_FALSE(host::FindChangedColumns(eight, Snapshot(64, 4, 8, 4), changed));
  pc::ScreenSnapshot text = eight;
  text.kind = pc::VideoKind::kText;
  EXPECT_FALSE(host::FindChangedColumns(eight, text, changed));
  pc::ScreenSnapshot recoloured = eight;
  recoloured.dac[9] = {1, 2, 3};
  EXPECT_FALSE(host::FindChangedColumns(eight, recoloured, changed));
  pc::ScreenSnapshot recoloured_24 = true_colour;
  recoloured_24.dac[9] = {1, 2, 3};
  ASSERT_TRUE(host::FindChangedColumns(true_colour, recoloured_24, changed));
  for (const host::ColumnSpan& s : changed) EXPECT_GE(s.first, s.last);
}

}  // namespace
