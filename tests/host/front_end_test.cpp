// When a front end draws: the schedule against scripts of frames, safe
// points and redraw requests.
#include "host/front_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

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

}  // namespace
