#include "timing/frame_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/exit_routines.h"
#include "runtime/module_state.h"
#include "pc/machine.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace {

constexpr uint64_t kTick = 65536;  // PIT clocks per BIOS tick

// A virtual-clock machine per test; the present callback records when it
// ran and in which state the machine was.
class FrameTimerTest : public testing::Test {
 protected:
  struct Presented {
    uint64_t at;
    bool interrupts_enabled;
    bool irq0_in_service;
  };

  FrameTimerTest() : scope_(machine_) {
    zem::ResetModuleState();
    current_ = this;
  }
  ~FrameTimerTest() override { current_ = nullptr; }

  static void Present() {
    pc::Machine& m = current_->machine_;
    current_->presented_.push_back(
        {m.now, platform::InterruptsEnabled(), (m.timing.pic.in_service & 1) != 0});
  }

  // Idle waits until machine time reaches `t` (it may pass it: a wait ends
  // at the next event).
  void IdleUntil(uint64_t t) {
    while (machine_.now < t) platform::WaitForInterrupt();
  }

  uint32_t BiosTicks() { return platform::PeekDword(platform::bda::kSegment, platform::bda::kTickCount); }
  void SetBiosTicks(uint32_t v) {
    platform::PokeDword(platform::bda::kSegment, platform::bda::kTickCount, v);
  }

  pc::Machine machine_{pc::Profile{}};
  pc::MachineScope scope_;
  std::vector<Presented> presented_;
  static inline FrameTimerTest* current_ = nullptr;
};

zem::Real48 Fps(double v) {
  return zem::RealFromDouble(v);
}

struct DivisorCase {
  double fps;
  uint16_t ticks_per_frame;
  uint16_t divisor;
};

// The case as test names and failures show it.
void PrintTo(const DivisorCase& c, std::ostream* os) {
  *os << c.fps << " fps";
}

class TimerDivisorTest : public testing::TestWithParam<DivisorCase> {};

TEST_P(TimerDivisorTest, SplitsThePeriodIntoWholeInterrupts) {
  const DivisorCase& c = GetParam();
  zem::TimerDivisor d = zem::ComputeDivisor(Fps(c.fps));
  EXPECT_EQ(d.ticks_per_frame, c.ticks_per_frame) << c.fps;
  EXPECT_EQ(d.divisor, c.divisor) << c.fps;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TimerDivisorTest,
    testing::Values(DivisorCase{50.0, 1, 23864}, DivisorCase{25.0, 1, 47727}, DivisorCase{24.5, 1, 48701},
                    DivisorCase{18.21, 1, 65523}, DivisorCase{18.2, 2, 32780}, DivisorCase{15.0, 2, 39773},
                    DivisorCase{12.5, 2, 47727}, DivisorCase{10.0, 2, 59659}, DivisorCase{1.0, 19, 62799},
                    // 0 is the BIOS rate; so is exactly 65536 counts.
                    DivisorCase{0.0, 1, 0}, DivisorCase{1193180.0 / 65536.0, 1, 0},
                    // Rates that are no positive number fall back to the BIOS rate.
                    DivisorCase{-25.0, 1, 0}, DivisorCase{std::numeric_limits<double>::quiet_NaN(), 1, 0},
                    DivisorCase{std::numeric_limits<double>::infinity(), 1, 0},
                    DivisorCase{-std::numeric_limits<double>::infinity(), 1, 0},
                    // Too fast for a legal count: the smallest one, 2.
                    DivisorCase{1e6, 1, 2}, DivisorCase{1e30, 1, 2},
                    // Slower than 65535 interrupts a frame allow: the slowest split.
                    DivisorCase{1e-30, 65535, 0}, DivisorCase{0.0002, 65535, 0},
                    // So slow that 1193180 / fps is past the largest Real48.
                    DivisorCase{1e-35, 65535, 0}, DivisorCase{3e-39, 65535, 0}));

TEST_F(FrameTimerTest, StartProgramsChannel0AndHooksInt8Once) {
  platform::FarPtr bios = machine_.GetVector(8);
  zem::TimerStart(Present, Fps(25.0));
  EXPECT_EQ(machine_.timing.pit.mode, 2);
  EXPECT_EQ(machine_.timing.pit.current.count, 47727u);
  platform::FarPtr hooked = machine_.GetVector(8);
  EXPECT_NE(hooked, bios);

  // A second start changes the rate, not the hook.
  zem::TimerStart(Present, Fps(15.0));
  EXPECT_EQ(machine_.GetVector(8), hooked);
  EXPECT_EQ(zem::g_frame_timer.TicksPerFrame, 2);

  zem::TimerStop();
  EXPECT_EQ(machine_.GetVector(8), bios);
  EXPECT_EQ(machine_.timing.pit.mode, 2);
  EXPECT_EQ(machine_.timing.pit.current.count, 65536u);
  EXPECT_EQ(zem::g_frame_timer.TimerInstalled, 0);
}

TEST_F(FrameTimerTest, StopWithoutStartChangesNothing) {
  platform::FarPtr bios = machine_.GetVector(8);
  uint8_t mode = machine_.timing.pit.mode;
  zem::TimerStop();
  EXPECT_EQ(machine_.GetVector(8), bios);
  EXPECT_EQ(machine_.timing.pit.mode, mode);
  zem::TimerWaitFrame();  // not installed: returns at once
  EXPECT_TRUE(presented_.empty());
}

TEST_F(FrameTimerTest, ExitRoutinesUnhookTheTimer) {
  platform::FarPtr bios = machine_.GetVector(8);
  zem::TimerStart(Present, Fps(25.0));
  zem::TimerStop();
  zem::TimerStart(Present, Fps(25.0));  // hooked again: still one exit routine
  zem::RunExitRoutines();
  EXPECT_EQ(machine_.GetVector(8), bios);
  EXPECT_EQ(machine_.timing.pit.current.count, 65536u);
}

TEST_F(FrameTimerTest, NoFrameIsDueBeforeTheFirstWait) {
  zem::TimerStart(Present, Fps(25.0));
  IdleUntil(machine_.now + 500 * 47727);
  EXPECT_TRUE(presented_.empty());
  EXPECT_EQ(zem::g_frame_timer.FrameLate, 0);

  uint64_t called = machine_.now;
  zem::TimerWaitFrame();
  ASSERT_EQ(presented_.size(), 1u);
  EXPECT_GT(presented_[0].at, called);
  EXPECT_LE(presented_[0].at, called + 47727);
}

TEST_F(FrameTimerTest, PresentsInsideTheInterruptBeforeItsEndOfInterrupt) {
  zem::TimerStart(Present, Fps(25.0));
  zem::TimerWaitFrame();
  ASSERT_EQ(presented_.size(), 1u);
  EXPECT_FALSE(presented_[0].interrupts_enabled);
  EXPECT_TRUE(presented_[0].irq0_in_service);
  EXPECT_EQ(machine_.timing.pic.in_service & 1, 0);
  EXPECT_EQ(zem::g_frame_timer.InPresent, 0);
}

struct PacingCase {
  double fps;
  uint64_t period;  // PIT clocks per frame
};

// The case as test names and failures show it.
void PrintTo(const PacingCase& c, std::ostream* os) {
  *os << c.fps << " fps";
}

class FramePacingTest : public FrameTimerTest, public testing::WithParamInterface<PacingCase> {};

TEST_P(FramePacingTest, FramesComeEveryPeriodAndTheBiosClockStandsStill) {
  const PacingCase& c = GetParam();
  uint32_t ticks = BiosTicks();
  zem::TimerStart(Present, Fps(c.fps));
  for (int i = 0; i < 40; ++i) zem::TimerWaitFrame();
  ASSERT_EQ(presented_.size(), 40u);
  for (size_t i = 1; i < presented_.size(); ++i)
    EXPECT_EQ(presented_[i].at - presented_[i - 1].at, c.period) << i;
  EXPECT_EQ(BiosTicks(), ticks);
  zem::TimerStop();
  IdleUntil(machine_.now + 3 * kTick);
  EXPECT_GE(BiosTicks(), ticks + 2);  // counting again once stopped
}

INSTANTIATE_TEST_SUITE_P(Rates, FramePacingTest,
                         testing::Values(PacingCase{25.0, 47727}, PacingCase{15.0, 2 * 39773},
                                         PacingCase{1.0, 19 * 62799}, PacingCase{0.0, 65536}));

TEST_P(FramePacingTest, ALateFrameShowsAtOnceAndTheNextKeepsThePhase) {
  const PacingCase& c = GetParam();
  zem::TimerStart(Present, Fps(c.fps));
  zem::TimerWaitFrame();
  uint64_t first = presented_.at(0).at;

  // Decoding takes two and a half periods: the frame is late.
  IdleUntil(first + c.period * 5 / 2);
  uint64_t ready = machine_.now;
  zem::TimerWaitFrame();
  ASSERT_EQ(presented_.size(), 2u);
  EXPECT_EQ(presented_[1].at, ready);
  EXPECT_TRUE(presented_[1].interrupts_enabled);

  // The next one at the next regular expiry; no lost time is made up.
  zem::TimerWaitFrame();
  ASSERT_EQ(presented_.size(), 3u);
  EXPECT_EQ(presented_[2].at, first + 3 * c.period);
  zem::TimerWaitFrame();
  EXPECT_EQ(presented_.at(3).at, first + 4 * c.period);
}

TEST_F(FrameTimerTest, RestartCountsAFullFrameFromTheLastInterrupt) {
  zem::TimerStart(Present, Fps(15.0));  // two interrupts per frame
  constexpr uint64_t kInterrupt = 39773;
  zem::TimerWaitFrame();
  uint64_t first = presented_.at(0).at;
  IdleUntil(first + kInterrupt + 1);  // one interrupt of the next frame has passed
  zem::TimerRestart();
  zem::TimerWaitFrame();
  EXPECT_EQ(presented_.at(1).at, first + 3 * kInterrupt);
}

TEST_F(FrameTimerTest, ReadPitCountSetsMode2OnFirstUse) {
  EXPECT_EQ(machine_.timing.pit.mode, 3);
  uint16_t a = zem::ReadPitCount();
  uint64_t first = machine_.now;
  EXPECT_EQ(machine_.timing.pit.mode, 2);
  IdleUntil(first + 1000);
  uint16_t b = zem::ReadPitCount();
  // Down by one per input clock.
  EXPECT_EQ(static_cast<uint16_t>(a - b), static_cast<uint16_t>(machine_.now - first));
}

struct DelayCase {
  uint16_t ms;
  uint32_t start_ticks;  // BIOS tick count when the delay starts
};

// The case as test names and failures show it.
void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.ms << " ms from tick " << c.start_ticks;
}

class DelayTest : public FrameTimerTest, public testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTest, WaitsWholeTicksPlusTheRemainingCounts) {
  const DelayCase& c = GetParam();
  SetBiosTicks(c.start_ticks);
  zem::ReadPitCount();  // channel 0 in mode 2 before the clock starts
  IdleUntil(machine_.now + 12345);
  uint64_t start = machine_.now;
  zem::DelayMs(c.ms);
  uint64_t expected = uint64_t{c.ms} * 1193180 / 1000;
  EXPECT_GE(machine_.now - start, expected);
  EXPECT_LE(machine_.now - start, expected + pc::kPollWaitClocks);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DelayTest,
                         testing::Values(DelayCase{1, 1000}, DelayCase{54, 1000}, DelayCase{55, 1000},
                                         DelayCase{1000, 1000}, DelayCase{65535, 1000},
                                         // Across midnight, where the tick count wraps to 0.
                                         DelayCase{1000, zem::kBiosTicksPerDay - 3},
                                         DelayCase{200, zem::kBiosTicksPerDay - 1}));

TEST_F(FrameTimerTest, DelayOf1000Is18TicksAnd13532Counts) {
  zem::ReadPitCount();
  uint32_t ticks = BiosTicks();
  uint64_t start = machine_.now;
  zem::DelayMs(1000);
  EXPECT_EQ(BiosTicks() - ticks, 18u);
  EXPECT_GE(machine_.now - start, 18 * kTick + 13532);
}

TEST_F(FrameTimerTest, DelayOfZeroReturnsAtOnce) {
  uint64_t start = machine_.now;
  zem::DelayMs(0);
  EXPECT_EQ(machine_.now, start);
}

TEST_F(FrameTimerTest, StopwatchRightAfterStartShowsNothing) {
  zem::Stopwatch watch;
  zem::StopwatchMark(watch, true);
  zem::StopwatchMark(watch, false);
  EXPECT_EQ(watch.hours, 0);
  EXPECT_EQ(watch.minutes, 0);
  EXPECT_EQ(watch.seconds, 0);
  EXPECT_EQ(watch.milliseconds, 0);
  EXPECT_LT(watch.microseconds, 10);
}

struct StopwatchCase {
  uint64_t clocks;       // machine time to let pass
  uint32_t start_ticks;  // BIOS tick count at the start
};

// The case as test names and failures show it.
void PrintTo(const StopwatchCase& c, std::ostream* os) {
  *os << c.clocks << " clocks from tick " << c.start_ticks;
}

class StopwatchTest : public FrameTimerTest, public testing::WithParamInterface<StopwatchCase> {};

TEST_P(StopwatchTest, MeasuresTheElapsedMachineTime) {
  const StopwatchCase& c = GetParam();
  SetBiosTicks(c.start_ticks);
  zem::Stopwatch watch;
  zem::StopwatchMark(watch, true);
  uint64_t start = machine_.now;
  IdleUntil(start + c.clocks);
  zem::StopwatchMark(watch, false);
  uint64_t us = (machine_.now - start) * 1000000 / 1193180;
  EXPECT_EQ(watch.hours, us / 3600000000);
  EXPECT_EQ(watch.minutes, us / 60000000 % 60);
  EXPECT_EQ(watch.seconds, us / 1000000 % 60);
  EXPECT_EQ(watch.milliseconds, us / 1000 % 1000);
  EXPECT_EQ(watch.microseconds, us % 1000);
}

INSTANTIATE_TEST_SUITE_P(Spans, StopwatchTest,
                         testing::Values(StopwatchCase{1000, 500}, StopwatchCase{65536, 500},
                                         StopwatchCase{1193180ull * 3723 + 544000, 500},
                                         StopwatchCase{1193180ull * 90, zem::kBiosTicksPerDay - 100}));

}  // namespace
