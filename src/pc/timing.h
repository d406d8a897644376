// Timing devices: PIT channel 0 (pit.h), the interrupt controller (pic.h),
// the machine clock (machine_clock.h), the BIOS timer tick (bios_timer.h),
// the keyboard BIOS and its ring (bios_keyboard.h) and the RTC (rtc.h).
//
// Interrupt delivery. At every safe point the machine time is brought up to
// date (real clock), channel 0's output rises since the last check become
// one IRQ 0 request at the PIC (rises that pass while a request is pending
// merge into it), due scheduled keys enter the ring, and then, if IF is set
// and IRQ 0 is requested and not in service, the request is taken: it goes in
// service, IF is cleared for the handler and restored after it (IRET), and
// the handler at vector 8 runs. The handler's end of interrupt (20h to port
// 20h) lets the next request through.
//
// The idle wait (WaitForEvent, the HLT of every spin loop) ends at the next
// due event: channel 0's next output rise, the next edge of the retrace bit
// of 3DAh, the next scheduled key. Two bounds keep that honest:
//   - a program that read or latched the channel 0 count since its last wait
//     is polling the count itself (a delay that ends at a given count), and
//     no event marks its target: that wait ends after at most 256 PIT clocks
//     (about 0.2 ms), so such loops stop within 256 clocks of their target;
//   - no wait is longer than 20 ms of machine time.
// Every other wait goes straight to its event, so with the virtual clock a
// frame-paced playback costs a few wakes per frame (the frame's timer
// interrupts and two retrace edges per 70 Hz frame) and ten minutes of
// playback take well under a second of host time. With the real clock the
// wait sleeps on the host until that moment.
//
// With the virtual clock an access to port 20h or 40h-43h takes one PIT clock
// and acts at its end, like the bus cycle it stands for: a count read right
// after the interrupt of a reload is never that reload's very clock (which
// reads 0 for a count of 65536), and a stopwatch started and stopped at once
// shows the few clocks of its own port accesses.
#pragma once

#include "pc/bios_keyboard.h"
#include "pc/bios_timer.h"
#include "pc/machine_clock.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/rtc.h"

namespace pc {

class Machine;

inline constexpr uint64_t kPollWaitClocks = 256;
inline constexpr uint64_t kLongestWaitClocks = kPitClocksPerSecond / 50;  // 20 ms

struct Timing {
  Pit pit;
  Pic pic;
  MachineClock clock;
  BiosTimer bios_timer;
  BiosKeyboard keyboard;
  Rtc rtc;
};

// Brings the timing devices up to machine time: the clock (real), IRQ 0
// requests from channel 0, due scheduled keys. Safe points call it; so do
// the port handlers.
void SyncTiming(Machine& m);

// The moment WaitForEvent would wait until.
uint64_t NextTimingEvent(const Machine& m);

}  // namespace pc
