// INT 21h AH=2Ah-2Dh: the DOS clock. The time of day is the BIOS tick count
// at 0040:006Ch (PIT clocks / 65536 since midnight); the date is kept here and
// advances when the BIOS has set the midnight flag at 0040:0070. Setting the
// time rewrites the tick count; the host clock is never touched.
#include <algorithm>
#include <ctime>

#include "pc/dos_services.h"

namespace pc {
namespace {

constexpr uint64_t kClocksPerTick = 65536;
constexpr uint64_t kHundredthsPerDay = 24ull * 60 * 60 * 100;

uint32_t ReadTicks(Machine& m) {
  uint32_t ticks;
  std::memcpy(&ticks, DosAt(m, platform::bda::kSegment, platform::bda::kTickCount), 4);
  return ticks;
}

void WriteTicks(Machine& m, uint32_t ticks) {
  std::memcpy(DosAt(m, platform::bda::kSegment, platform::bda::kTickCount), &ticks, 4);
}

uint8_t& MidnightFlag(Machine& m) {
  return *DosAt(m, platform::bda::kSegment, platform::bda::kMidnightFlag);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DayNumber(int64_t y, unsigned month, unsigned day) {
  y -= month <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DosDate DateOfDay(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned day = doy - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
  return {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

uint32_t TicksOfHundredths(uint64_t hundredths) {
  // Rounded up, so that reading the time back gives at least what was set.
  uint64_t divisor = kClocksPerTick * 100;
  uint64_t ticks = (hundredths * kPitClocksPerSecond + divisor - 1) / divisor;
  return static_cast<uint32_t>(std::min<uint64_t>(ticks, kTicksPerDay - 1));
}

// Takes in the BIOS's midnight roll-overs, and a tick count left past a day.
void CatchUp(Machine& m) {
  uint32_t ticks = ReadTicks(m);
  int64_t days = MidnightFlag(m) + ticks / kTicksPerDay;
  MidnightFlag(m) = 0;
  if (ticks >= kTicksPerDay) WriteTicks(m, ticks % kTicksPerDay);
  if (days == 0) return;
  DosDate& d = m.dos.date;
  d = DateOfDay(DayNumber(d.year, d.month, d.day) + days);
}

}  // namespace

void InitDosClock(Machine& m) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  if (year >= 1980 && year <= 2099) {
    m.dos.date = {static_cast<uint16_t>(year), static_cast<uint8_t>(local.tm_mon + 1),
                  static_cast<uint8_t>(local.tm_mday)};
  }
  // The timing service may have set the BIOS time of day already.
  if (ReadTicks(m) == 0) {
    auto seconds =
        static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
    WriteTicks(m, TicksOfHundredths(seconds * 100));
  }
}

void DosGetDate(Machine& m, platform::Registers& r) {
  CatchUp(m);
  const DosDate& d = m.dos.date;
  int64_t weekday = (DayNumber(d.year, d.month, d.day) + 4) % 7;  // 1970-01-01 was a Thursday
  if (weekday < 0) weekday += 7;
  r.cx = d.year;
  r.set_dh(d.month);
  r.set_dl(d.day);
  r.set_al(static_cast<uint8_t>(weekday));
}

void DosSetDate(Machine& m, platform::Registers& r) {
  unsigned year = r.cx, month = r.dh(), day = r.dl();
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    r.set_al(0xFF);
    return;
  }
  CatchUp(m);  // a roll-over pending from before belongs to the old date
  m.dos.date = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  r.set_al(0);
}

void DosGetTime(Machine& m, platform::Registers& r) {
  CatchUp(m);
  uint64_t hundredths = uint64_t{ReadTicks(m)} * kClocksPerTick * 100 / kPitClocksPerSecond;
  if (hundredths >= kHundredthsPerDay) hundredths = kHundredthsPerDay - 1;
  auto seconds = static_cast<unsigned>(hundredths / 100);
  r.set_ch(static_cast<uint8_t>(seconds / 3600));
  r.set_cl(static_cast<uint8_t>(seconds / 60 % 60));
  r.set_dh(static_cast<uint8_t>(seconds % 60));
  r.set_dl(static_cast<uint8_t>(hundredths % 100));
}

void DosSetTime(Machine& m, platform::Registers& r) {
  unsigned hour = r.ch(), minute = r.cl(), second = r.dh(), hundredth = r.dl();
  if (hour > 23 || minute > 59 || second > 59 || hundredth > 99) {
    r.set_al(0xFF);
    return;
  }
  CatchUp(m);
  uint64_t hundredths = ((hour * 60ull + minute) * 60 + second) * 100 + hundredth;
  WriteTicks(m, TicksOfHundredths(hundredths));
  r.set_al(0);
}

}  // namespace pc
