// Key codes, picture placement and scaling, the table and its fall-back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/front_end_keys.h"
#include "host/key_script.h"
#include "host/window_front_end.h"

namespace {

struct CharacterCase {
  char c;
  uint16_t code;
};

TEST(FrontEndKeys, CharactersBecomeBiosCodes) {
  const CharacterCase cases[] = {
      {0x1B, 0x011B}, {'\r', 0x1C0D}, {' ', 0x3920}, {0x08, 0x0E08}, {'\t', 0x0F09}, {'a', 0x1E61},
      {'A', 0x1E41},  {'z', 0x2C7A},  {'Z', 0x2C5A}, {'q', 0x1071},  {'1', 0x0231},  {'0', 0x0B30},
      {'!', 0x0221},  {')', 0x0B29},  {'(', 0x0A28}, {'@', 0x0340},
  };
  for (const CharacterCase& c : cases) {
    EXPECT_EQ(host::BiosCodeForCharacter(c.c), c.code) << "character " << int(c.c);
  }
  for (char c : std::string("~`-=[];',./\\\x01\x7F\xE2")) {
    EXPECT_FALSE(host::BiosCodeForCharacter(c).has_value()) << "character " << int(c);
  }
}

// A key typed at a front end and the same key in a key script reach the
// program as the same code.
TEST(FrontEndKeys, AgreeWithTheKeyScript) {
  std::string names = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (char c : names) {
    EXPECT_EQ(host::BiosCodeForCharacter(c), host::KeyCodeForName(std::string(1, c))) << c;
  }
  EXPECT_EQ(host::BiosCodeForCharacter(0x1B), host::KeyCodeForName("esc"));
  EXPECT_EQ(host::BiosCodeForCharacter('\r'), host::KeyCodeForName("enter"));
}

TEST(FrontEndKeys, ArrowsAndFunctionKeys) {
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kUp), 0x4800);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kDown), 0x5000);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kLeft), 0x4B00);
  EXPECT_EQ(host::BiosCodeForArrow(host::Arrow::kRight), 0x4D00);
  const std::pair<int, uint16_t> plain[] = {{1, 0x3B00}, {10, 0x4400}, {11, 0x8500}, {12, 0x8600}};
  const std::pair<int, uint16_t> shifted[] = {{1, 0x5400}, {10, 0x5D00}, {11, 0x8700}, {12, 0x8800}};
  for (auto [n, code] : plain) EXPECT_EQ(host::BiosCodeForFunctionKey(n, false), code) << "F" << n;
  for (auto [n, code] : shifted) EXPECT_EQ(host::BiosCodeForFunctionKey(n, true), code) << "Shift-F" << n;
  EXPECT_FALSE(host::BiosCodeForFunctionKey(0, false));
  EXPECT_FALSE(host::BiosCodeForFunctionKey(13, false));
}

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

// A script of events against a schedule with a 16 ms display interval.
enum class Event { kFrame, kSafePoint, kSafePointInHandler, kRedrawRequest };
struct Step {
  double at_ms;
  Event event;
  bool draws;             // the schedule's answer
  double drawing_ms = 1;  // how long the drawing then takes
};

void RunScript(const char* name, const std::vector<Step>& steps) {
  using Clock = host::DrawSchedule::Clock;
  const Clock::time_point t0{};
  auto at = [&](double ms) { return t0 + std::chrono::microseconds(static_cast<int64_t>(ms * 1000)); };
  host::DrawSchedule schedule(std::chrono::milliseconds(16));
  schedule.Start(at(0));
  ASSERT_TRUE(schedule.AtSafePoint(at(0), false)) << name << ": a new screen is drawn at once";
  schedule.Drew(at(0), at(1));
  for (const Step& step : steps) {
    bool draws = false;
    switch (step.event) {
      case Event::kFrame:
        draws = schedule.AtFrame(at(step.at_ms));
        break;
      case Event::kSafePoint:
      case Event::kSafePointInHandler:
        draws = schedule.AtSafePoint(at(step.at_ms), step.event == Event::kSafePointInHandler);
        break;
      case Event::kRedrawRequest:
        schedule.RequestRedraw();
        continue;
    }
    EXPECT_EQ(draws, step.draws) << name << ", at " << step.at_ms << " ms";
    if (draws) schedule.Drew(at(step.at_ms), at(step.at_ms + step.drawing_ms));
  }
}

TEST(DrawSchedule, FramesAtOnceOncePerInterval) {
  RunScript("frames", {{5, Event::kFrame, false},
                       {10, Event::kSafePoint, false},  // frames still coming: no drawing at a wait
                       {17, Event::kFrame, true},
                       {30, Event::kFrame, false},
                       {40, Event::kFrame, true}});
}

TEST(DrawSchedule, AFrameLeftWaitingIsDrawnOnceFramesStop) {
  RunScript("last frame", {{5, Event::kFrame, false},
                           {20, Event::kSafePoint, false},  // 15 ms after the frame
                           {21.5, Event::kSafePointInHandler, false},
                           {21.5, Event::kSafePoint, true},
                           {40, Event::kSafePoint, false}});
}

TEST(DrawSchedule, SlowDrawingsTakeABoundedShare) {
  // Each drawing takes 8 ms (the first one 1 ms): the running average climbs
  // towards 8 ms, and a frame is drawn only when the last drawing began 32
  // times that long ago.
  RunScript("slow", {{20, Event::kFrame, true, 8},  // average (0.25 * 3 + 8) / 4 = 2.19 ms: 70 ms apart
                     {89, Event::kFrame, false},
                     {91, Event::kFrame, true, 8},  // average 3.64 ms: 116.5 ms apart
                     {207, Event::kFrame, false},
                     {208, Event::kFrame, true}});
}

TEST(DrawSchedule, IdleScreensAndRedrawRequests) {
  RunScript("idle", {{99, Event::kSafePoint, false},
                     {101, Event::kSafePoint, true},  // nothing presented: looked at every 100 ms
                     {150, Event::kSafePoint, false},
                     {160, Event::kFrame, true},
                     {165, Event::kRedrawRequest, false},
                     {165, Event::kSafePoint, true},  // exposed: at once, frames or not
                     {170, Event::kSafePoint, false}});
}

TEST(FrontEndTable, AutoTriesWindowThenTerminalThenNone) {
  std::vector<std::string> names;
  for (const host::FrontEndEntry& e : host::FrontEnds()) {
    if (e.tried_by_auto) names.emplace_back(e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"window", "terminal", "none"}));
}

// Without a terminal on standard output, the terminal front end named
// explicitly falls back to none and says why.
TEST(FrontEndTable, NamedFrontEndThatCannotOpenFallsBackWithANote) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
  pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
  std::string error;
  testing::internal::CaptureStderr();
  std::unique_ptr<host::FrontEnd> front_end = host::OpenFrontEnd(host::DisplayChoice::kTerminal, m, &error);
  std::string note = testing::internal::GetCapturedStderr();
  ASSERT_NE(front_end, nullptr) << error;
  EXPECT_EQ(note, "ZEMVIEW_DISPLAY=terminal: standard output is not a terminal; falling back\n");
}

}  // namespace
