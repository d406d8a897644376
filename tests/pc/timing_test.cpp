#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "pc/machine.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "timing_fixture.h"

namespace {

using timing_test::kSecond;
using timing_test::TimingTest;

struct RateCase {
  uint8_t control;
  uint16_t divisor;
  uint64_t span;
  size_t interrupts;
};

// The case as test names and failures show it.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << "control " << int(c.control) << " divisor " << c.divisor << " for " << c.span;
}

class TimerInterruptRate : public TimingTest, public testing::WithParamInterface<RateCase> {};

TEST_P(TimerInterruptRate, OneInterruptPerExpiryAtItsTime) {
  const RateCase& c = GetParam();
  HookTimer();
  ProgramChannel0(c.control, c.divisor);
  uint64_t start = m.now;
  RunUntil(start + c.span);
  ASSERT_EQ(handler_times.size(), c.interrupts);
  uint64_t period = c.divisor == 0 ? 65536 : c.divisor;
  for (size_t i = 0; i < handler_times.size(); ++i) {
    EXPECT_EQ(handler_times[i], start + (i + 1) * period) << "interrupt " << i;
    EXPECT_FALSE(if_in_handler[i]);
  }
  EXPECT_TRUE(platform::InterruptsEnabled());  // IRET gave IF back
}

INSTANTIATE_TEST_SUITE_P(Rates, TimerInterruptRate,
                         testing::Values(RateCase{0x34, 1000, 10000, 10},          // mode 2
                                         RateCase{0x36, 1000, 10000, 10},          // mode 3
                                         RateCase{0x34, 47727, 4 * kSecond, 100},  // 25 Hz for 4 s
                                         RateCase{0x36, 0, 10 * kSecond, 182}));   // 18.2 Hz for 10 s

TEST_F(TimingTest, PowerOnTimerRunsMode3WithDivisor65536) {
  EXPECT_EQ(m.timing.pit.mode, 3);
  EXPECT_EQ(pc::PitCount(m.timing.pit, 0), 0);
  EXPECT_EQ(pc::PitNextExpiry(m.timing.pit, 0), 65536u);
  HookTimer();
  RunUntil(65536);
  ASSERT_EQ(handler_times.size(), 1u);
  EXPECT_EQ(handler_times[0], 65536u);
}

TEST_F(TimingTest, NoDeliveryWhileInterruptsAreDisabledAndExpiriesMerge) {
  HookTimer();
  ProgramChannel0(0x34, 1000);
  platform::DisableInterrupts();
  RunUntil(m.now + 5500);
  EXPECT_TRUE(handler_times.empty());
  EXPECT_EQ(platform::InPort(0x20) & 1, 1) << "IRQ 0 requested at the PIC";
  platform::EnableInterrupts();
  EXPECT_EQ(handler_times.size(), 1u) << "five expiries, one request";
  EXPECT_EQ(platform::InPort(0x20) & 1, 0);
}

TEST_F(TimingTest, HandlerWithoutEndOfInterruptBlocksLaterInterrupts) {
  HookTimer(/*eoi=*/false);
  ProgramChannel0(0x34, 1000);
  RunUntil(m.now + 10500);
  EXPECT_EQ(handler_times.size(), 1u);
  platform::OutPort(0x20, 0x0B);  // OCW3: read the ISR
  EXPECT_EQ(platform::InPort(0x20), 0x01);
  platform::OutPort(0x20, 0x0A);
  EXPECT_EQ(platform::InPort(0x20), 0x01) << "a request waits behind the one in service";
  platform::OutPort(0x20, 0x20);  // the end of interrupt sent late
  platform::InPort(0x20);         // next safe point takes the merged request
  EXPECT_EQ(handler_times.size(), 2u);
}

TEST_F(TimingTest, NoNestedTimerInterruptEvenWhenTheHandlerEnablesInterrupts) {
  int depth = 0;
  int deepest = 0;
  m.SetVector(8, platform::MakeHostProc([&](platform::Registers&) {
                ++depth;
                deepest = std::max(deepest, depth);
                platform::EnableInterrupts();  // STI inside the handler, before the EOI
                RunUntil(m.now + 3000);        // several expiries pass
                platform::OutPort(0x20, 0x20);
                platform::DisableInterrupts();
                --depth;
              }));
  ProgramChannel0(0x34, 1000);
  RunUntil(m.now + 1000);
  EXPECT_EQ(deepest, 1);
}

TEST_F(TimingTest, WaitNeverPassesTheNextEvent) {
  ProgramChannel0(0x34, 4321);  // the BIOS handler stays: it touches no port
  uint64_t loaded = m.now;
  pc::ScheduleKey(m, 77777, 0x011B);
  pc::ScheduleKey(m, 130001, 0x1C0D);
  std::vector<uint64_t> landed;
  for (int i = 0; i < 2000; ++i) {
    uint64_t before = m.now;
    uint64_t next =
        std::min({pc::PitNextExpiry(m.timing.pit, before), pc::NextRetraceEdge(m), pc::NextScheduledKey(m)});
    platform::WaitForInterrupt();
    ASSERT_GT(m.now, before);
    ASSERT_LE(m.now, next);
    landed.push_back(m.now);
  }
  for (uint64_t event : {loaded + 4321 * 18, uint64_t{77777}, uint64_t{130001}}) {
    EXPECT_NE(std::find(landed.begin(), landed.end(), event), landed.end()) << event;
  }
}

// The player's millisecond delay polls the latched count and the BIOS tick;
// it must end close to its target though no event marks that moment.
TEST_F(TimingTest, CountPollingLoopEndsCloseToItsTarget) {
  ProgramChannel0(0x34, 0);  // mode 2, as the delay's first use sets it
  for (uint64_t delay : {1u, 300u, 13532u, 40000u, 65000u}) {
    SCOPED_TRACE(delay);
    uint16_t start_count = ReadLatchedCount();
    uint64_t start = m.now;
    uint32_t start_tick = Ticks();
    auto target = static_cast<uint16_t>(start_count - delay);
    uint32_t target_tick = start_tick + (start_count < delay ? 1 : 0);
    while (Ticks() < target_tick) platform::WaitForInterrupt();
    while (Ticks() == target_tick && ReadLatchedCount() > target) platform::WaitForInterrupt();
    uint64_t waited = m.now - start;
    EXPECT_GE(waited + 1, delay);
    EXPECT_LE(waited, delay + 300);
  }
}

// Ten minutes of 25 fps pacing: wakes are counted, not timed. The waits
// stop at the 25 interrupts and 140 retrace edges of each second only.
TEST_F(TimingTest, FramePacedWaitsJumpFromEventToEvent) {
  HookTimer();
  ProgramChannel0(0x34, 47727);
  uint64_t wakes = 0;
  uint64_t end = 600 * kSecond;
  while (m.now < end) {
    platform::WaitForInterrupt();
    ++wakes;
  }
  EXPECT_EQ(handler_times.size(), 15000u);
  EXPECT_LE(wakes, 600u * (25 + 140) + 10);
}

TEST_F(TimingTest, BiosTickAdvancesAt18Point2HertzInVirtualTime) {
  pc::SetBdaDword(m.memory, platform::bda::kTickCount, 0);
  RunUntil(10 * kSecond);
  EXPECT_EQ(Ticks(), 182u);
}

TEST_F(TimingTest, BiosTickRollsOverAtMidnight) {
  pc::SetBdaDword(m.memory, platform::bda::kTickCount, pc::kTicksPerDay - 2);
  RunUntil(3 * 65536);
  EXPECT_EQ(Ticks(), 1u);
  platform::Registers r;
  r.set_ah(0x00);
  platform::Int1A(r);
  EXPECT_EQ(r.al(), 1) << "midnight flag";
  EXPECT_EQ(uint32_t{r.cx} << 16 | r.dx, 1u);
  platform::Int1A(r = {});
  EXPECT_EQ(r.al(), 0) << "the read cleared it";
}

struct HookCase {
  const char* name;
  bool chain;
  uint32_t ticks_in_two_seconds;
};

class ProgramTimerHandler : public TimingTest, public testing::WithParamInterface<HookCase> {};

TEST_P(ProgramTimerHandler, BiosTickRunsOnlyWhenItsHandlerIsReached) {
  platform::FarPtr bios = m.GetVector(8);
  m.SetVector(8, platform::MakeHostProc([&](platform::Registers& r) {
                if (GetParam().chain) {
                  m.CallAt(bios, r);
                } else {
                  platform::OutPort(0x20, 0x20);
                }
              }));
  uint32_t before = Ticks();
  RunUntil(2 * kSecond);
  EXPECT_EQ(Ticks() - before, GetParam().ticks_in_two_seconds);
  m.SetVector(8, bios);
  RunUntil(4 * kSecond);
  EXPECT_EQ(Ticks() - before, GetParam().ticks_in_two_seconds + 36u) << "restored vector ticks again";
}

INSTANTIATE_TEST_SUITE_P(Hooks, ProgramTimerHandler,
                         testing::Values(HookCase{"chains", true, 36}, HookCase{"replaces", false, 0}),
                         [](const testing::TestParamInfo<HookCase>& p) { return std::string(p.param.name); });

class RealClockTest : public TimingTest {
 protected:
  RealClockTest() : TimingTest(pc::Profile{}, pc::ClockKind::kReal) {}
};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sanity check only: an idle wait sleeps instead of spinning.
TEST_F(RealClockTest, IdleWaitFollowsTheHostClockAndSleeps) {
  HookTimer();
  int64_t host_start = pc::HostMonotonicNs();
  double cpu_start = CpuSeconds();
  uint64_t start = m.now;
  RunUntil(start + kSecond / 5);
  double host_seconds = static_cast<double>(pc::HostMonotonicNs() - host_start) * 1e-9;
  EXPECT_GE(host_seconds, 0.15);  // m.now was last synchronised a little before the start
  // Sleeping, not spinning: well under the wall time, with room for a loaded host.
  EXPECT_LT(CpuSeconds() - cpu_start, 0.5 * host_seconds);
  EXPECT_GE(handler_times.size(), 3u);  // 18.2 Hz over 200 ms
}

}  // namespace
