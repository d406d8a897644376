// Time-of-day BIOS, INT 1Ah (RTC values in BCD).
//
//   AH=00h read tick count   -> CX:DX=ticks since midnight, AL=midnight flag (cleared by the read)
//   AH=01h set tick count    CX:DX=ticks; clears the midnight flag
//   AH=02h read time         -> CH=hours, CL=minutes, DH=seconds, DL=daylight flag;
//                            CF set while the clock is being updated
//   AH=04h read date         -> CH=century, CL=year, DH=month, DL=day; CF on failure
//
// The interval timer (ports 40h/43h), IRQ 0 and the timer interrupt INT 8 are
// in ports.h; the BIOS tick count is the dword at 0040:006Ch (memory.h). The
// BIOS's INT 8 handler counts one tick per 65536 PIT clocks, wraps at
// midnight (setting the flag at 0040:0070h) and calls the user hook INT 1Ch.
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorClock = 0x1A;
inline constexpr uint8_t kVectorUserTick = 0x1C;

inline constexpr uint8_t kClockReadTicks = 0x00;
inline constexpr uint8_t kClockSetTicks = 0x01;
inline constexpr uint8_t kClockReadTime = 0x02;
inline constexpr uint8_t kClockReadDate = 0x04;

inline constexpr uint32_t kPitInputHz = 1193180;
inline constexpr uint32_t kBiosTicksPerDay = 0x1800B0;  // the tick count wraps to 0 at midnight

inline void Int1A(Registers& r) {
  CallInterrupt(kVectorClock, r);
}

}  // namespace platform
