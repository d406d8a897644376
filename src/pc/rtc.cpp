/*
 * Answers INT 1Ah from two places. The tick functions read and write the tick count and midnight
 * flag in the BIOS data area, while time and date are worked out on each call from the start
 * values in m.timing.rtc plus the seconds of m.now. InstallRtc stores those start values and hooks
 * the vector; its handler holds the machine by reference, so the machine must outlive it. The
 * civil-date functions turn the date into a day number and back, which makes passing midnight
 * plain addition.
 */
#include "pc/rtc.h"

#include "pc/machine.h"
#include "platform/clock.h"

namespace pc {
namespace {

constexpr uint32_t kSecondsPerDay = 86400;

void ServeInt1A(Machine& m, platform::Registers& r) {
  switch (r.ah()) {
    case platform::kClockReadTicks: {
      uint32_t ticks = BdaDword(m.memory, platform::bda::kTickCount);
      r.cx = static_cast<uint16_t>(ticks >> 16);
      r.dx = static_cast<uint16_t>(ticks);
      r.set_al(BdaByte(m.memory, platform::bda::kMidnightFlag));
      SetBdaByte(m.memory, platform::bda::kMidnightFlag, 0);
      r.set_carry(false);
      return;
    }
    case platform::kClockSetTicks:
      SetBdaDword(m.memory, platform::bda::kTickCount, uint32_t{r.cx} << 16 | r.dx);
      SetBdaByte(m.memory, platform::bda::kMidnightFlag, 0);
      r.set_carry(false);
      return;
    case platform::kClockReadTime:
    case platform::kClockReadDate: {
      const Rtc& rtc = m.timing.rtc;
      // Counted from midnight of start_day, so it may pass 86400: 86390 at start plus 20 elapsed
      // is 86410, read as 00:00:10 on the following day.
      uint64_t seconds = rtc.start_second + m.now / kPitClocksPerSecond;
      if (r.ah() == platform::kClockReadTime) {
        auto of_day = static_cast<uint32_t>(seconds % kSecondsPerDay);
        r.set_ch(ToBcd(of_day / 3600));
        r.set_cl(ToBcd(of_day / 60 % 60));
        r.set_dh(ToBcd(of_day % 60));
        r.set_dl(0);
        // The counter stops at rtc_busy, and date reads leave it alone.
        bool busy = m.timing.rtc.busy_answers < m.profile.rtc_busy;
        if (busy) ++m.timing.rtc.busy_answers;
        r.set_carry(busy);
      } else {
        CivilDate date = CivilFromDays(rtc.start_day + static_cast<int32_t>(seconds / kSecondsPerDay));
        r.set_ch(ToBcd(static_cast<unsigned>(date.year / 100 % 100)));
        r.set_cl(ToBcd(static_cast<unsigned>(date.year % 100)));
        r.set_dh(ToBcd(date.month));
        r.set_dl(ToBcd(date.day));
        r.set_carry(false);
      }
      return;
    }
    default:
      r.set_carry(true);
  }
}

}  // namespace

// The civil-date conversions count in 400-year eras of 146097 days, with the
// year taken to begin on 1 March so that the leap day ends it.
int32_t DaysFromCivil(CivilDate date) {
  int32_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
  // year_of_era 399.
  int32_t era = (y >= 0 ? y : y - 399) / 400;
  int32_t year_of_era = y - era * 400;
  int32_t month = date.month > 2 ? date.month - 3 : date.month + 9;
  // Days before the month, counted from March: April is month 1, and 155 / 5 = 31.
  int32_t day_of_year = (153 * month + 2) / 5 + date.day - 1;
  int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate CivilFromDays(int32_t days) {
  int32_t z = days + 719468;
  int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  int32_t day_of_era = z - era * 146097;
  // Takes out the leap days before dividing; the last term keeps day 146096 in year 399 instead of
  // 400.
  int32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula: day 30 gives 0 (March), day 31 gives 1 (April).
  int32_t mp = (5 * day_of_year + 2) / 153;
  CivilDate date;
  date.day = static_cast<uint8_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<uint8_t>(mp < 10 ? mp + 3 : mp - 9);
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

uint8_t ToBcd(unsigned value) {
  return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

void InstallRtc(Machine& m, CivilDate date, uint32_t second_of_day) {
  m.timing.rtc.start_day = DaysFromCivil(date);
  m.timing.rtc.start_second = second_of_day;
  m.timing.rtc.busy_answers = 0;
  m.SetVector(platform::kVectorClock, m.AddHostProc([&m](platform::Registers& r) { ServeInt1A(m, r); }));
}

}  // namespace pc
