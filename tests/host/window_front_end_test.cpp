// The window's picture: placement at whole factors and nearest-neighbour
// scaling into the window's pixels.
#include "host/window_front_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct FitCase {
  int width, height, area_width, area_height;
  host::Placement expected;
};

TEST(FitPicture, WholeFactorsCentredWithTheDisplayAspect) {
  const FitCase cases[] = {
      {320, 200, 1280, 1024, {0, 32, 1280, 960, 4}},  // 320x200 is 4:3: 240 rows a factor
      {320, 200, 1600, 1200, {0, 0, 1600, 1200, 5}},
      {320, 200, 959, 720, {159, 120, 640, 480, 2}},  // one pixel short of factor 3
      {640, 480, 640, 480, {0, 0, 640, 480, 1}},
      {640, 480, 1919, 1080, {319, 60, 1280, 960, 2}},
      {800, 600, 1024, 768, {112, 84, 800, 600, 1}},
      {1280, 1024, 800, 600, {-240, -212, 1280, 1024, 1}},  // larger than the area: factor 1, clipped
  };
  for (const FitCase& c : cases) {
    host::Placement p = host::FitPicture(c.width, c.height, c.area_width, c.area_height);
    EXPECT_EQ(p.x, c.expected.x) << c.width << "x" << c.height << " in " << c.area_width << "x"
                                 << c.area_height;
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.factor, c.expected.factor);
  }
}

// A 3x2 picture of six colours at factor 3, with a border of black.
TEST(ScalePicture, NearestNeighbourWithBlackAround) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const host::Placement p{2, 1, 9, 6, 3};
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

// 320x200 at factor 5 fills 1600x1200: every source row six pixels tall.
TEST(ScalePicture, Mode13RowsAreSixFifthsTall) {
  std::vector<uint8_t> rgb(320 * 200 * 3);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) rgb[static_cast<size_t>((y * 320 + x) * 3)] = static_cast<uint8_t>(y);
  }
  host::Placement p = host::FitPicture(320, 200, 1600, 1200);
  std::vector<uint32_t> area(1600 * 1200);
  host::ScalePicture(rgb.data(), 320, 200, p, area.data(), 1600, 1200, 1600);
  std::vector<int> rows(200);
  for (int y = 0; y < 1200; ++y) ++rows[area[static_cast<size_t>(y) * 1600 + 799] >> 16];
  for (int y = 0; y < 200; ++y) EXPECT_EQ(rows[static_cast<size_t>(y)], 6) << "source row " << y;
}

TEST(ScalePicture, ClipsAPictureLargerThanTheArea) {
  std::vector<uint8_t> rgb(8 * 8 * 3);
  for (size_t i = 0; i < 64; ++i) rgb[i * 3 + 2] = static_cast<uint8_t>(i);
  host::Placement p = host::FitPicture(8, 8, 4, 4);  // centred: shows pixels 2..5
  std::vector<uint32_t> area(16);
  host::ScalePicture(rgb.data(), 8, 8, p, area.data(), 4, 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(area[static_cast<size_t>(y * 4 + x)], uint32_t((y + 2) * 8 + x + 2));
  }
}

}  // namespace
