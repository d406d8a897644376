// A picture drawn in bands, each handed on as soon as it is drawn: when a
// band is handed on, its rows are final and those below it not yet touched,
// its rectangles stay inside it and hold everything that changed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/window_front_end.h"

namespace {

using host::ScaleMode;

TEST(ScaleRowsInBands, EachBandIsFinalAndWholeWhenHandedOn) {
  struct Case {
    int width, height, area_width, area_height;
    ScaleMode mode;
    int band_rows;
  };
  const Case cases[] = {
      {16, 10, 48, 36, ScaleMode::kSharp, 8},   // 3.6 down: blended rows across band edges
      {16, 10, 48, 36, ScaleMode::kSharp, 1},   // a band a row
      {16, 10, 40, 30, ScaleMode::kExact, 10},  // black around, the last band ends with the area
      {16, 10, 37, 29, ScaleMode::kSharp, 5},   // neither whole, a short last band
      {16, 10, 11, 7, ScaleMode::kSharp, 3},    // shrunk
      {16, 10, 16, 10, ScaleMode::kSharp, 64},  // one band larger than the area
  };
  using Changes = std::vector<host::ColumnSpan>;
  // The first and last rows and columns, a pixel in every few rows, a run mid-row.
  const Changes spread = {{0, 1}, {}, {15, 16}, {7, 8}, {}, {3, 11}, {}, {9, 10}, {}, {0, 16}};
  const Changes none(10);
  for (const Changes* changes : {&spread, &none, static_cast<const Changes*>(nullptr)}) {
    for (const Case& c : cases) {
      std::string where = std::to_string(c.area_width) + "x" + std::to_string(c.area_height) + " in bands of " +
                          std::to_string(c.band_rows) +
                          (!changes ? " whole" : changes == &none ? " nothing changed" : " spread");
      std::vector<uint32_t> a(static_cast<size_t>(c.width) * c.height);
      for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint32_t>(i * 0x030507u) & 0xFFFFFFu;
      std::vector<uint32_t> b = a;
      if (changes) {
        for (int y = 0; y < c.height; ++y) {
          const host::ColumnSpan& s = (*changes)[static_cast<size_t>(y)];
          for (int x = s.first; x < s.last; ++x) b[static_cast<size_t>(y * c.width + x)] ^= 0x00FFFFu;
        }
      }
      host::Placement p = host::FitPicture(c.width, c.height, c.area_width, c.area_height, c.mode);
      std::vector<uint32_t> final_area(static_cast<size_t>(c.area_width) * c.area_height, 1u);
      host::ScalePicture(b.data(), c.width, c.height, p, final_area.data(), c.area_width, c.area_height,
                         c.area_width);
      std::vector<uint32_t> area(final_area.size(), 1u);
      host::ScalePicture(a.data(), c.width, c.height, p, area.data(), c.area_width, c.area_height, c.area_width);
      const std::vector<uint32_t> before = area;

      std::vector<host::AreaRect> handed;
      std::vector<bool> in_rect(area.size(), false);
      std::vector<std::string> faults;
      int bands = 0;
      host::BandSink sink = [&](const host::AreaRect* rects, size_t count) {
        int top = bands * c.band_rows;
        int bottom = std::min(c.area_height, top + c.band_rows);
        std::string band = " band " + std::to_string(bands++);
        for (size_t i = 0; i < count; ++i) {
          const host::AreaRect& r = rects[i];
          handed.push_back(r);
          if (r.y < top || r.y + r.height > bottom || r.x < 0 || r.x + r.width > c.area_width || r.width <= 0 ||
              r.height <= 0) {
            faults.push_back(band + ": a rectangle outside it");
            continue;
          }
          for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) in_rect[static_cast<size_t>(y * c.area_width + x)] = true;
          }
        }
        for (int y = 0; y < c.area_height; ++y) {
          for (int x = 0; x < c.area_width; ++x) {
            size_t i = static_cast<size_t>(y * c.area_width + x);
            std::string at = band + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            if (y < bottom && area[i] != final_area[i]) faults.push_back(at + " not drawn yet");
            if (y < bottom && area[i] != before[i] && !in_rect[i]) faults.push_back(at + " drawn, not handed on");
            if (y >= bottom && area[i] != before[i]) faults.push_back(at + " drawn before its band");
          }
        }
      };
      std::vector<host::AreaRect> rects = host::ScaleRows(
          [&](int y, int first, int count, uint32_t* out) {
            std::copy_n(b.data() + static_cast<ptrdiff_t>(y) * c.width + first, count, out);
          },
          c.width, c.height, p, area.data(), c.area_width, c.area_height, c.area_width, changes, c.band_rows, &sink);
      EXPECT_EQ(area, final_area) << where;
      EXPECT_EQ(bands, (c.area_height + c.band_rows - 1) / c.band_rows) << where;
      EXPECT_TRUE(faults.empty()) << where << ": " << faults.size() << " faults, the first" << (faults.empty() ? "" : faults[0]);
      ASSERT_EQ(rects.size(), handed.size()) << where << ": the rectangles returned are those handed on";
      for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(rects[i].x == handed[i].x && rects[i].y == handed[i].y && rects[i].width == handed[i].width &&
                    rects[i].height == handed[i].height)
            << where << " rectangle " << i;
      }
      // Whole: every row of the area handed on; nothing changed: nothing.
      int64_t covered = std::count(in_rect.begin(), in_rect.end(), true);
      if (!changes) {
        EXPECT_EQ(covered, static_cast<int64_t>(area.size())) << where;
      } else if (changes == &none) {
        EXPECT_EQ(covered, 0) << where;
      }
    }
  }
}

}  // namespace
