// The machine's time base and the two clocks that drive it.
//
// Machine time (Machine::now) counts PIT input clocks (1,193,180 Hz) since
// power-on. With the real clock it follows the host's monotonic clock and is
// brought up to date at every safe point; an idle wait sleeps on the host
// until the next due event. With the virtual clock it stands still except in
// an idle wait, which moves it straight to the next due event, and in an
// access to a timing port (20h, 40h-43h), which takes one clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace pc {

inline constexpr uint64_t kPitClocksPerSecond = platform::kPitInputHz;

// The bookkeeping of time and safe points; Timing (timing.h) owns one.
struct MachineClock {
  int64_t host_origin_ns = 0;     // host monotonic time at power-on
  uint64_t edges_checked_to = 0;  // PIT output edges up to here reached the PIC
  bool count_polled = false;      // channel 0 was read or latched since the last wait
  bool wait_just_ended = false;   // the next safe point is the one closing a wait
  unsigned handler_depth = 0;     // interrupt handlers running now
  uint64_t main_line_calls = 0;   // safe points outside waits and handlers
};

int64_t HostMonotonicNs();
uint64_t NsToPitClocks(int64_t ns);  // ns >= 0
int64_t PitClocksToNs(uint64_t clocks);
inline uint64_t MillisecondsToPitClocks(uint64_t ms) {
  return ms * kPitClocksPerSecond / 1000;
}

// Machine time that the host's monotonic clock shows now.
uint64_t HostMachineTime(const MachineClock& clock);
// Holds the real clock's time still across `ns` of the host's (a pause):
// machine time goes on from where it stood, nothing due in between is late.
inline void HoldClock(MachineClock& clock, int64_t ns) {
  clock.host_origin_ns += ns;
}
// Sleeps until the host clock reaches machine time `t` (returns at once if it
// has); a signal ends the sleep early.
void SleepUntilMachineTime(const MachineClock& clock, uint64_t t);
// Sleeps `ns` of the host's time; in the browser, by handing the page's
// thread to the browser for that long (whole milliseconds, rounded up).
void SleepHostNs(int64_t ns);

}  // namespace pc
