/*
 * Checks the INT 1Ah clock services together with the calendar, BCD and tick conversions. A test
 * sets the RTC's start day and second, or keeps what the machine took from the host, and compares
 * the registers that Call1A returns. The time read is that start plus machine time, so moving
 * m.now forward stands for waiting.
 */
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "platform/clock.h"
#include "timing_fixture.h"

namespace {

using timing_test::kSecond;
using timing_test::TimingTest;

platform::Registers Call1A(uint8_t ah) {
  platform::Registers r;
  r.set_ah(ah);
  platform::Int1A(r);
  return r;
}

struct ClockCase {
  pc::CivilDate start;
  uint32_t start_second;
  uint64_t elapsed_seconds;
  uint16_t time_cx, time_dh;  // CH hours, CL minutes; DH seconds
  uint16_t date_cx, date_dx;  // CH century, CL year; DH month, DL day
};

// The case as test names and failures show it.
void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.start.year << "-" << int(c.start.month) << "-" << int(c.start.day) << " " << c.start_second << " s + " << c.elapsed_seconds << " s";
}

class RtcClock : public TimingTest, public testing::WithParamInterface<ClockCase> {};

TEST_P(RtcClock, ReadsStartTimePlusMachineTimeInBcd) {
  const ClockCase& c = GetParam();
  m.timing.rtc.start_day = pc::DaysFromCivil(c.start);
  m.timing.rtc.start_second = c.start_second;
  // The extra half second keeps the time off a second boundary, and the answer must drop it: with
  // 0 s elapsed the seconds still read 07.
  m.now = c.elapsed_seconds * kSecond + kSecond / 2;
  platform::Registers t = Call1A(0x02);
  EXPECT_FALSE(t.carry());
  EXPECT_EQ(t.cx, c.time_cx);
  EXPECT_EQ(t.dh(), c.time_dh);
  EXPECT_EQ(t.dl(), 0);
  platform::Registers d = Call1A(0x04);
  EXPECT_FALSE(d.carry());
  EXPECT_EQ(d.cx, c.date_cx);
  EXPECT_EQ(d.dx, c.date_dx);
}

// Second row: 7 s + 125 s = 132 s, which is 2 minutes 12 seconds, so 13:45 becomes 13:47:12.
// Fourth row: 86390 + 11 = 86401, one second past midnight, so the date moves on as well.
INSTANTIATE_TEST_SUITE_P(
    Dates, RtcClock,
    testing::Values(ClockCase{{2024, 7, 9}, 13 * 3600 + 45 * 60 + 7, 0, 0x1345, 0x07, 0x2024, 0x0709},
                    ClockCase{{2024, 7, 9}, 13 * 3600 + 45 * 60 + 7, 125, 0x1347, 0x12, 0x2024, 0x0709},
                    // Past midnight, into a leap day, into a new year and century.
                    ClockCase{{2024, 2, 28}, 86399, 2, 0x0000, 0x01, 0x2024, 0x0229},
                    ClockCase{{1999, 12, 31}, 86390, 11, 0x0000, 0x01, 0x2000, 0x0101},
                    ClockCase{{2023, 2, 28}, 86399, 1, 0x0000, 0x00, 0x2023, 0x0301}));

TEST(RtcCalendar, DayNumbersRoundTrip) {
  EXPECT_EQ(pc::DaysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(pc::DaysFromCivil({2000, 3, 1}), 11017);
  // The range spans about 2190 years on each side of 1970, so negative day numbers are covered
  // too.
  for (int32_t day = -800000; day <= 800000; day += 997) {
    pc::CivilDate date = pc::CivilFromDays(day);
    ASSERT_EQ(pc::DaysFromCivil(date), day);
    ASSERT_GE(date.month, 1);
    ASSERT_LE(date.month, 12);
  }
}

TEST(RtcCalendar, Bcd) {
  EXPECT_EQ(pc::ToBcd(0), 0x00);
  EXPECT_EQ(pc::ToBcd(9), 0x09);
  EXPECT_EQ(pc::ToBcd(10), 0x10);
  EXPECT_EQ(pc::ToBcd(59), 0x59);
  EXPECT_EQ(pc::ToBcd(99), 0x99);
}

class BusyRtc : public TimingTest {
 protected:
  // Static because it supplies the base class's constructor argument, before the object's own
  // members exist.
  static pc::Profile Busy() {
    pc::Profile p;
    p.rtc_busy = 10;
    return p;
  }
  BusyRtc() : TimingTest(Busy()) {}
};

// rtc_busy = 10 covers ten AH=02h reads: each sets carry yet still fills CX, and the next one
// succeeds.
TEST_F(BusyRtc, AnswersUpdateInProgressForTheFirstReads) {
  m.timing.rtc.start_second = 8 * 3600 + 30 * 60;
  for (int i = 0; i < 10; ++i) {
    platform::Registers r = Call1A(0x02);
    EXPECT_TRUE(r.carry()) << i;
    EXPECT_EQ(r.cx, 0x0830) << "the time is there all the same";
  }
  EXPECT_FALSE(Call1A(0x04).carry()) << "the date is never busy";
  EXPECT_FALSE(Call1A(0x02).carry());
  EXPECT_FALSE(Call1A(0x02).carry());
}

TEST_F(TimingTest, RtcFollowsTheHostClockAtStartAndRefusesUnknownFunctions) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  platform::Registers d = Call1A(0x04);
  // The shift binds tighter than the |, so the month lands in DH and the day in DL. tm_mon counts
  // from 0, hence the + 1.
  EXPECT_EQ(d.dx, pc::ToBcd(static_cast<unsigned>(local.tm_mon + 1)) << 8 |
                      pc::ToBcd(static_cast<unsigned>(local.tm_mday)))
      << "may fail only when the test runs across midnight";
  EXPECT_TRUE(Call1A(0x03).carry());
  EXPECT_TRUE(Call1A(0x77).carry());
}

TEST_F(TimingTest, TickCountStartsAtTheHostTimeOfDay) {
  EXPECT_EQ(pc::TicksAtTimeOfDay(0), 0u);
  EXPECT_EQ(pc::TicksAtTimeOfDay(3600ull * 1000000), 65543u);  // 3600 * 1193180 / 65536
  // The last microsecond of the day must still give the last tick, one below kTicksPerDay.
  EXPECT_EQ(pc::TicksAtTimeOfDay(86399999999ull), pc::kTicksPerDay - 1);
  platform::Registers r = Call1A(0x00);
  uint32_t ticks = uint32_t{r.cx} << 16 | r.dx;
  uint32_t second = m.timing.rtc.start_second;
  // Twenty ticks are about 1.1 s, which leaves room for the fraction that a whole-second start
  // cannot hold.
  EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(second) * 1193180.0 / 65536.0, 20.0);
}

}  // namespace
