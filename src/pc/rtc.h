// The real-time clock and the BIOS time-of-day services, INT 1Ah.
//
//   AH=00h  CX:DX = BIOS tick count, AL = midnight flag (cleared by the read)
//   AH=01h  tick count := CX:DX, midnight flag cleared
//   AH=02h  RTC time in BCD: CH hours, CL minutes, DH seconds, DL 0
//   AH=04h  RTC date in BCD: CH century, CL year, DH month, DL day
//   other   CF set (setting the RTC is not offered)
//
// The RTC shows the host's local time at power-on plus the machine time since
// (now / 1193180 seconds), so with the virtual clock it runs with virtual
// time. Nothing on the machine sets it, and the host clock is never touched.
//
// The first Profile::rtc_busy time reads answer "update in progress": CF set,
// with the registers holding the time all the same (a caller that gives up
// after its retries still reads a sound time). Later reads clear CF.
#pragma once

#include <cstdint>

namespace pc {

class Machine;

struct CivilDate {
  int32_t year = 1970;
  uint8_t month = 1;  // 1..12
  uint8_t day = 1;    // 1..31
};

// Days since 1970-01-01 in the proleptic Gregorian calendar, and back.
int32_t DaysFromCivil(CivilDate date);
CivilDate CivilFromDays(int32_t days);

struct Rtc {
  int32_t start_day = 0;      // the RTC's date at power-on, as DaysFromCivil
  uint32_t start_second = 0;  // and its second of that day
  uint32_t busy_answers = 0;  // "update in progress" answers given so far
};

uint8_t ToBcd(unsigned value);  // value < 100

// Sets the RTC from the host's local time and installs INT 1Ah.
void InstallRtc(Machine& m, CivilDate date, uint32_t second_of_day);

}  // namespace pc
