// The frame timer: channel 0 of the interval timer reprogrammed to a whole
// fraction of the frame period, INT 8 taken over, and the present callback
// run from inside the timer interrupt when a frame falls due and the main
// line has one waiting. Also the timer-count tools used while no frame timer
// runs: ReadPitCount, the Stopwatch and DelayMs.
//
// Handshake: the main line sets FrameRequest and spins (WaitForInterrupt on
// every pass) until the handler has cleared it and left InPresent. A frame
// that falls due with none waiting sets FrameLate; the next frame is then
// presented at once on the main line and the one after it at the next
// regular expiry. The handler never chains to the BIOS, so the BIOS tick
// count stands still from TimerStart to TimerStop.
#pragma once

#include <cstdint>

#include "runtime/real48.h"
#include "platform/clock.h"
#include "platform/memory.h"

namespace zem {

// A far procedure without arguments: the per-frame callback.
using PresentProc = void (*)();

using platform::kBiosTicksPerDay;
using platform::kPitInputHz;

struct FrameTimerState {
  uint16_t TicksPerFrame = 0;
  // Shared with the interrupt handler: single loads and stores, re-read on
  // every pass of a waiting loop.
  volatile uint16_t TickCountdown = 0;
  volatile uint8_t TimerHold = 1;
  volatile uint8_t InPresent = 0;
  volatile uint8_t FrameRequest = 0;
  volatile uint8_t FrameLate = 0;
  uint8_t TimerInstalled = 0;

  uint16_t divisor = 0;  // last count written to channel 0 (0 stands for 65536)
  PresentProc present = nullptr;
  platform::FarPtr saved_vector;
  platform::FarPtr handler;  // the INT 8 entry, made once per run
  bool exit_registered = false;
  bool pit_mode2 = false;  // ReadPitCount has set channel 0 to mode 2
};

inline FrameTimerState g_frame_timer;

// 16 bytes, in this order.
struct Stopwatch {
  uint32_t start_ticks = 0;  // BIOS tick count at the start
  uint16_t start_count = 0;  // channel 0 count at the start (0 stands for 65536)
  uint16_t hours = 0;
  uint16_t minutes = 0;
  uint16_t seconds = 0;
  uint16_t milliseconds = 0;
  uint16_t microseconds = 0;
};
static_assert(sizeof(Stopwatch) == 16);

// Channel 0 programming for a frame rate: interrupts per frame and the count.
struct TimerDivisor {
  uint16_t ticks_per_frame = 1;
  uint16_t divisor = 0;  // 0 stands for 65536
};

// 1193180 / fps in Real48 arithmetic, to the nearest integer; above 65536
// split into several interrupts per frame. A rate of 0 (or one that is not
// a positive number) gives count 65536, the BIOS's 18.2 Hz; a rate too
// high for a legal count gives the smallest legal count, 2; a rate so low
// that the split would need more than 65535 interrupts uses 65535.
TimerDivisor ComputeDivisor(Real48 fps);

// Starts timing frames for `present` at `fps`; called again, it changes the
// rate and the callback and holds the frames again. Hooks INT 8 once and, at
// the first hook of a run, registers TimerStop as an exit routine.
void TimerStart(PresentProc present, Real48 fps);

// Returns once the frame the main line has just decoded has been presented.
void TimerWaitFrame();

// The next frame is due a full frame period from the last expiry (the end of
// a pass, before the rewind).
void TimerRestart();

// Channel 0 back to 18.2 Hz and INT 8 back to the saved vector; nothing when
// the timer is not installed.
void TimerStop();

// The latched count of channel 0. The first call sets channel 0 to mode 2
// with count 65536, so the count falls by one per input clock.
uint16_t ReadPitCount();

// start: notes the BIOS tick count and the channel 0 count. Otherwise: the
// time since the start into hours ... microseconds. For use while the frame
// timer is not installed.
void StopwatchMark(Stopwatch& watch, bool start);

// Waits `ms` milliseconds by the BIOS tick count and the channel 0 count.
// For use while the frame timer is not installed.
void DelayMs(uint16_t ms);

}  // namespace zem
