// Real-time clock BIOS, INT 1Ah (values in BCD).
//
//   AH=02h read time         -> CH=hours, CL=minutes, DH=seconds, DL=daylight flag;
//                            CF set while the clock is being updated
//   AH=04h read date         -> CH=century, CL=year, DH=month, DL=day; CF on failure
//
// The interval timer (ports 40h/43h), IRQ 0 and the timer interrupt INT 8 are
// in ports.h; the BIOS tick count is the dword at 0040:006Ch (memory.h).
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint32_t kPitInputHz = 1193180;

inline void Int1A(Registers& r) {
  CallInterrupt(0x1A, r);
}

}  // namespace platform
