// INT 21h AH=2Ah-2Dh: the DOS clock over the BIOS tick count.
#include <array>
#include <ctime>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos_test::Call;
using dos_test::DosMachine;
using dos_test::Regs;

// Sets and reads the DOS date and time through INT 21h and compares them with the BIOS data area.
// The time of day is derived from the BIOS tick count, so setting it rewrites the ticks and
// changing the ticks moves the time. The date is held apart from the ticks and advances when DOS
// takes in the midnight flag. A DosMachine has to exist before any helper here makes a call.
uint32_t Ticks() {
  return platform::PeekDword(platform::bda::kSegment, platform::bda::kTickCount);
}

// Packs hour and minute into CX, seconds and hundredths into DX: 12:34 gives CX = 0C22h. AL of the
// result is 0 when accepted and FFh when refused.
platform::Registers SetTime(uint8_t h, uint8_t m, uint8_t s, uint8_t hundredths) {
  return Call(Regs(0x2D00, 0, static_cast<uint16_t>(h << 8 | m), static_cast<uint16_t>(s << 8 | hundredths)));
}

platform::Registers SetDate(uint16_t year, uint8_t month, uint8_t day) {
  return Call(Regs(0x2B00, 0, year, static_cast<uint16_t>(month << 8 | day)));
}

TEST(DosClock, TimeSetIsReadBackThroughTheBiosTicks) {
  DosMachine d;
  struct Case {
    uint8_t h, m, s, hundredths;
    uint32_t ticks;  // ceil(hundredths of the day x 1193180 / 6553600)
  };
  // The last case is 150 hundredths, or 27.31 ticks, stored as 28. Rounding down to 27 would read
  // back as 1.48 s, earlier than the time set.
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {12, 34, 56, 0, 824681}, {23, 59, 59, 0, 1573022}, {0, 0, 1, 50, 28}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetTime(c.h, c.m, c.s, c.hundredths).al(), 0);
    EXPECT_EQ(Ticks(), c.ticks);
    platform::Registers r = Call(Regs(0x2C00));
    EXPECT_EQ(r.ch(), c.h);
    EXPECT_EQ(r.cl(), c.m);
    EXPECT_EQ(r.dh(), c.s);
    EXPECT_GE(r.dl(), c.hundredths);
    EXPECT_LT(r.dl(), c.hundredths + 6);  // within one tick (5.49 hundredths)
  }
}

TEST(DosClock, TimeFollowsTheBiosTickCount) {
  DosMachine d;
  SetTime(10, 0, 0, 0);
  platform::PokeDword(platform::bda::kSegment, platform::bda::kTickCount, Ticks() + 18 * 60);  // ~59.3 s
  platform::Registers r = Call(Regs(0x2C00));
  EXPECT_EQ(r.ch(), 10);
  EXPECT_EQ(r.cl(), 0);
  EXPECT_EQ(r.dh(), 59);
}

TEST(DosClock, InvalidTimesAndDatesAreRefused) {
  DosMachine d;
  SetTime(1, 2, 3, 4);
  uint32_t ticks = Ticks();
  // Each entry has one field just past its limit and the others valid.
  for (auto [h, m, s, c] :
       {std::array<uint8_t, 4>{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 100}}) {
    EXPECT_EQ(SetTime(h, m, s, c).al(), 0xFF);
  }
  EXPECT_EQ(Ticks(), ticks);

  SetDate(2001, 2, 3);
  struct Date {
    uint16_t year;
    uint8_t month, day;
  };
  // 1979 and 2100 lie just outside the accepted years. 2000 is a leap year, so only its 30
  // February is wrong.
  for (Date bad : {Date{1979, 12, 31}, Date{2100, 1, 1}, Date{2023, 2, 29}, Date{2000, 2, 30},
                   Date{2024, 13, 1}, Date{2024, 0, 1}, Date{2024, 4, 31}, Date{2024, 1, 0}}) {
    EXPECT_EQ(SetDate(bad.year, bad.month, bad.day).al(), 0xFF) << bad.year << "-" << int{bad.month};
  }
  platform::Registers r = Call(Regs(0x2A00));
  EXPECT_EQ(r.cx, 2001);
  EXPECT_EQ(r.dh(), 2);
  EXPECT_EQ(r.dl(), 3);
}

TEST(DosClock, DateSetIsKeptWithItsWeekdayAndLeavesTheHostClock) {
  DosMachine d;
  struct Case {
    uint16_t year;
    uint8_t month, day, weekday;
  };
  // Weekdays count from Sunday = 0; 1 January 1980 was a Tuesday, hence 2.
  const Case cases[] = {{1980, 1, 1, 2}, {2000, 2, 29, 2}, {2024, 2, 29, 4}, {2099, 12, 31, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetDate(c.year, c.month, c.day).al(), 0);
    platform::Registers r = Call(Regs(0x2A00));
    EXPECT_EQ(r.cx, c.year);
    EXPECT_EQ(r.dh(), c.month);
    EXPECT_EQ(r.dl(), c.day);
    EXPECT_EQ(r.al(), c.weekday) << c.year;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_GE(local.tm_year + 1900, 2024) << "the host clock moved";
}

TEST(DosClock, MidnightFlagAdvancesTheDate) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    uint8_t flag;
    uint16_t next_year;
    uint8_t next_month, next_day;
  };
  // The flag is added as a number of days: 30 January with a flag of 2 becomes 1 February.
  const Case cases[] = {
      {1999, 12, 31, 1, 2000, 1, 1},
      {2024, 2, 28, 1, 2024, 2, 29},
      {2023, 2, 28, 1, 2023, 3, 1},
      {2024, 1, 30, 2, 2024, 2, 1},  // a BIOS that counts the roll-overs
  };
  for (const Case& c : cases) {
    // A new machine for each case, so no date or flag carries over.
    DosMachine d;
    SetDate(c.year, c.month, c.day);
    platform::PokeByte(platform::bda::kSegment, platform::bda::kMidnightFlag, c.flag);
    platform::Registers r = Call(Regs(0x2C00));  // reading the time takes the flag in
    r = Call(Regs(0x2A00));
    EXPECT_EQ(r.cx, c.next_year);
    EXPECT_EQ(r.dh(), c.next_month);
    EXPECT_EQ(r.dl(), c.next_day);
    EXPECT_EQ(platform::PeekByte(platform::bda::kSegment, platform::bda::kMidnightFlag), 0);
    // The flag was consumed above, so a second read must not move the date again.
    r = Call(Regs(0x2A00));
    EXPECT_EQ(r.dl(), c.next_day) << "advanced twice";
  }
}

TEST(DosClock, StartsFromTheHostLocalDate) {
  auto today = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  };
  // Sampled on both sides of the start, so midnight passing in between does not fail the test.
  // Dates are packed as year, month, day: 29 February 2024 is 20240229.
  int before = today();
  DosMachine d;
  int after = today();
  platform::Registers r = Call(Regs(0x2A00));
  int dos = r.cx * 10000 + r.dh() * 100 + r.dl();
  EXPECT_TRUE(dos == before || dos == after) << dos;
}

}  // namespace
