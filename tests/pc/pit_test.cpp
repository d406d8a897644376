#include "pc/pit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint8_t kMode2 = 0x34;
constexpr uint8_t kMode3 = 0x36;
constexpr uint8_t kLatch = 0x00;

// A channel programmed at time `at` as a program does it: control word, then
// the count's low and high bytes.
pc::Pit Programmed(uint8_t control, uint32_t divisor, uint64_t at = 0) {
  pc::Pit pit;
  pc::PitWriteControl(pit, at, control);
  pc::PitWriteData(pit, at, static_cast<uint8_t>(divisor));
  pc::PitWriteData(pit, at, static_cast<uint8_t>(divisor >> 8));
  return pit;
}

uint16_t ReadLoHi(pc::Pit& pit, uint64_t at) {
  uint8_t lo = pc::PitReadData(pit, at);
  uint8_t hi = pc::PitReadData(pit, at);
  return static_cast<uint16_t>(hi << 8 | lo);
}

struct CountCase {
  uint8_t control;
  uint32_t divisor;
  uint64_t elapsed;
  uint16_t count;
};

// The case as test names and failures show it.
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << "control " << int(c.control) << " divisor " << c.divisor << " after " << c.elapsed;
}

class PitCount : public testing::TestWithParam<CountCase> {};

TEST_P(PitCount, FollowsTimeSinceLoad) {
  const CountCase& c = GetParam();
  constexpr uint64_t kLoadedAt = 12345;
  pc::Pit pit = Programmed(c.control, c.divisor, kLoadedAt);
  EXPECT_EQ(pc::PitCount(pit, kLoadedAt + c.elapsed), c.count);
  EXPECT_EQ(ReadLoHi(pit, kLoadedAt + c.elapsed), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PitCount,
    testing::Values(
        // Mode 2: N, N-1, ..., 1, then N again.
        CountCase{kMode2, 1000, 0, 1000}, CountCase{kMode2, 1000, 1, 999}, CountCase{kMode2, 1000, 999, 1},
        CountCase{kMode2, 1000, 1000, 1000}, CountCase{kMode2, 1000, 2500, 500},
        // Divisor 0 is 65536, which reads as 0.
        CountCase{kMode2, 0, 0, 0}, CountCase{kMode2, 0, 1, 65535},
        CountCase{kMode2, 0, 65536 * 3 + 7, 65529},
        // Mode 3: down by two, twice per cycle.
        CountCase{kMode3, 1000, 0, 1000}, CountCase{kMode3, 1000, 1, 998}, CountCase{kMode3, 1000, 499, 2},
        CountCase{kMode3, 1000, 500, 1000}, CountCase{kMode3, 1000, 750, 500},
        CountCase{kMode3, 1000, 1000, 1000}, CountCase{kMode3, 0, 1, 65534}, CountCase{kMode3, 0, 32768, 0},
        CountCase{kMode3, 0, 32769, 65534},
        // Odd count in mode 3: N-1 loaded, 3 clocks high (4, 2, 0), 2 low (4, 2).
        CountCase{kMode3, 5, 0, 4}, CountCase{kMode3, 5, 2, 0}, CountCase{kMode3, 5, 3, 4},
        CountCase{kMode3, 5, 4, 2}, CountCase{kMode3, 5, 5, 4}));

TEST(PitExpiry, OneRisePerCycleInBothModes) {
  for (uint8_t control : {kMode2, kMode3}) {
    for (uint32_t divisor : {1000u, 999u, 0u}) {
      SCOPED_TRACE(testing::Message() << "control " << int{control} << " divisor " << divisor);
      uint64_t period = divisor == 0 ? 65536 : divisor;
      pc::Pit pit = Programmed(control, divisor, 100);
      EXPECT_EQ(pc::PitNextExpiry(pit, 100), 100 + period);
      EXPECT_EQ(pc::PitNextExpiry(pit, 100 + period - 1), 100 + period);
      EXPECT_EQ(pc::PitNextExpiry(pit, 100 + period), 100 + 2 * period);
      EXPECT_EQ(pc::PitNextExpiry(pit, 100 + 7 * period + 1), 100 + 8 * period);
    }
  }
}

TEST(PitLatch, HoldsTheCountUntilBothBytesAreRead) {
  pc::Pit pit = Programmed(kMode2, 0);
  pc::PitWriteControl(pit, 1000, kLatch);
  pc::PitWriteControl(pit, 2000, kLatch);  // ignored: the first latch still holds
  EXPECT_EQ(pc::PitReadData(pit, 3000), static_cast<uint8_t>(65536 - 1000));
  EXPECT_EQ(pc::PitReadData(pit, 40000), static_cast<uint8_t>((65536 - 1000) >> 8));
  // Both bytes read: the next reads follow the counter again.
  EXPECT_EQ(ReadLoHi(pit, 50000), 65536 - 50000);
}

TEST(PitLatch, UnlatchedReadsTakeEachByteWhenRead) {
  pc::Pit pit = Programmed(kMode2, 0);
  // Low byte at 0x1000 clocks (count F000h), high byte at 0x1100 (EF00h).
  EXPECT_EQ(pc::PitReadData(pit, 0x1000), 0x00);
  EXPECT_EQ(pc::PitReadData(pit, 0x1100), 0xEF);
  EXPECT_EQ(pc::PitReadData(pit, 0x1101), 0xFF);  // low byte again: FEFFh
}

TEST(PitProgramming, ControlWordStopsTheChannelUntilTheWholeCountIsWritten) {
  pc::Pit pit = Programmed(kMode3, 0);
  pc::PitWriteControl(pit, 5000, kMode2);
  pc::PitWriteData(pit, 5000, 0x10);  // low byte only
  EXPECT_EQ(pc::PitNextExpiry(pit, 5000), pc::kNever);
  EXPECT_EQ(pc::PitCount(pit, 9000), pc::PitCount(pit, 5000));
  pc::PitWriteData(pit, 9000, 0x00);  // high byte: count 10h starts now
  EXPECT_EQ(pc::PitCount(pit, 9000), 0x10);
  EXPECT_EQ(pc::PitNextExpiry(pit, 9000), 9016u);
}

TEST(PitProgramming, ModeCommandAndCountRestartTheCycle) {
  pc::Pit pit = Programmed(kMode2, 1000);
  pc::PitWriteControl(pit, 700, kMode2);
  pc::PitWriteData(pit, 700, 0xE8);
  pc::PitWriteData(pit, 700, 0x03);
  EXPECT_EQ(pc::PitCount(pit, 700), 1000);
  EXPECT_EQ(pc::PitNextExpiry(pit, 700), 1700u);  // not 1000: the old cycle is gone
}

struct ReloadCase {
  const char* name;
  uint8_t control;
  uint64_t written_at;
  std::vector<uint64_t> rises;  // the output rises after the write
  uint64_t probe;
  uint16_t count_at_probe;
};

class PitReload : public testing::TestWithParam<ReloadCase> {};

// Divisor 1000 running from time 0; divisor 400 written (no control word) at
// `written_at`.
TEST_P(PitReload, NewCountTakesEffectAtTheNextReload) {
  const ReloadCase& c = GetParam();
  pc::Pit pit = Programmed(c.control, 1000);
  pc::PitWriteData(pit, c.written_at, 0x90);
  pc::PitWriteData(pit, c.written_at, 0x01);
  uint64_t t = c.written_at;
  for (uint64_t rise : c.rises) {
    t = pc::PitNextExpiry(pit, t);
    EXPECT_EQ(t, rise);
  }
  EXPECT_EQ(pc::PitCount(pit, c.probe), c.count_at_probe);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitReload,
                         testing::Values(
                             // Mode 2: the running cycle ends as programmed, then 400-clock cycles.
                             ReloadCase{"mode2", kMode2, 300, {1000, 1400, 1800}, 999, 1},
                             // Mode 3, written in the high half: the low half already uses 400.
                             ReloadCase{"mode3_high_half", kMode3, 100, {700, 1100, 1500}, 501, 398},
                             // Mode 3, written in the low half: the current cycle ends as it was.
                             ReloadCase{"mode3_low_half", kMode3, 600, {1000, 1400}, 999, 2}),
                         [](const testing::TestParamInfo<ReloadCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
