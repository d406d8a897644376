#include "timing/frame_timer.h"

#include "runtime/exit_routines.h"
#include "runtime/interrupt_vectors.h"
#include "runtime/module_state.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace zem {
namespace {

using platform::kPortPitChannel0;
using platform::kPortPitControl;
constexpr uint32_t kCountsPerTick = 65536;
constexpr uint16_t kMostTicksPerFrame = 65535;
constexpr int64_t kLongestSplitPeriod = int64_t{kMostTicksPerFrame} * kCountsPerTick - 1;

ZEM_RESET_AT_STARTUP(g_frame_timer);

FrameTimerState& T() {
  return g_frame_timer;
}

// Control word and count, with interrupts disabled.
void ProgramChannel0(uint16_t divisor) {
  platform::DisableInterrupts();
  platform::OutPort(kPortPitControl, platform::kPitChannel0Mode2);
  platform::OutPort(kPortPitChannel0, static_cast<uint8_t>(divisor));
  platform::OutPort(kPortPitChannel0, static_cast<uint8_t>(divisor >> 8));
  platform::EnableInterrupts();
}

void EndOfInterrupt() {
  platform::OutPort(platform::kPortPicCommand, platform::kPicEndOfInterrupt);
}

// INT 8 while the frame timer is installed; interrupts stay disabled
// throughout, and the end of interrupt follows the callback, so no other
// interrupt is taken while a frame is presented.
void TimerInterrupt() {
  FrameTimerState& t = T();
  if (t.TimerHold == 1) return EndOfInterrupt();
  uint16_t left = static_cast<uint16_t>(t.TickCountdown - 1);
  t.TickCountdown = left;
  if (left != 0) return EndOfInterrupt();
  t.TickCountdown = t.TicksPerFrame;
  if (t.FrameLate == 1) return EndOfInterrupt();
  if (t.InPresent == 1 || t.FrameRequest == 0) {
    t.FrameLate = 1;
  } else {
    t.InPresent = 1;
    t.FrameRequest = 0;
    t.present();
  }
  EndOfInterrupt();
  t.InPresent = 0;
}

uint32_t BiosTicks() {
  return platform::PeekDword(platform::bda::kSegment, platform::bda::kTickCount);
}

// Ticks from `start` to `now`, across a midnight roll-over.
uint32_t TicksSince(uint32_t start, uint32_t now) {
  return now >= start ? now - start : now + kBiosTicksPerDay - start;
}

// The BIOS tick count and the channel 0 count of one moment: read again when
// a tick came in between, so the count always belongs to the tick.
uint16_t ReadTime(uint32_t* ticks) {
  for (;;) {
    platform::DisableInterrupts();
    uint32_t before = BiosTicks();
    platform::EnableInterrupts();
    uint16_t count = ReadPitCount();
    platform::DisableInterrupts();
    uint32_t after = BiosTicks();
    platform::EnableInterrupts();
    if (before == after) {
      *ticks = after;
      return count;
    }
  }
}

// A count read as 0 is the top of the cycle.
uint32_t Unwrapped(uint16_t count) {
  return count == 0 ? kCountsPerTick : count;
}

}  // namespace

TimerDivisor ComputeDivisor(Real48 fps) {
  if (fps.IsZero() || fps.IsNegative()) return {1, 0};
  Real48 period = RealFromInteger(kPitInputHz) / fps;
  // A positive rate gives a zero quotient only when it is too large for the
  // type: the slowest rate there is.
  int64_t n = period.IsZero() ? kLongestSplitPeriod : RoundHalfAway(period);
  if (n < 2) n = 2;  // 1 is no legal count in mode 2
  if (n > kLongestSplitPeriod) n = kLongestSplitPeriod;
  if (n == kCountsPerTick) return {1, 0};
  if (n < kCountsPerTick) return {1, static_cast<uint16_t>(n)};
  auto ticks = static_cast<uint16_t>(n / kCountsPerTick + 1);
  int64_t divisor = (2 * n + ticks) / (2 * ticks);  // n / ticks, halves away from zero
  return {ticks, static_cast<uint16_t>(divisor)};   // 65536 is written as 0
}

void TimerStart(PresentProc present, Real48 fps) {
  FrameTimerState& t = T();
  t.TimerHold = 1;
  t.TicksPerFrame = 1;
  t.TickCountdown = 1;
  TimerDivisor d = ComputeDivisor(fps);
  t.TicksPerFrame = d.ticks_per_frame;
  t.divisor = d.divisor;
  t.present = present;
  if (t.TimerInstalled == 0) {
    t.saved_vector = GetInterruptVector(platform::kVectorTimer);
    if (t.handler.seg == 0)
      t.handler = platform::MakeHostProc([](platform::Registers&) { TimerInterrupt(); });
    SetInterruptVector(platform::kVectorTimer, t.handler);
    t.TimerInstalled = 1;
    if (!t.exit_registered) {
      t.exit_registered = true;
      RegisterExit(TimerStop);
    }
  }
  ProgramChannel0(d.divisor);
}

void TimerWaitFrame() {
  FrameTimerState& t = T();
  if (t.TimerInstalled == 0) return;
  if (t.FrameLate == 1) {
    t.present();
    t.FrameLate = 0;
    return;
  }
  // The request goes up before the hold is lifted: a tick in between then
  // finds the frame waiting instead of marking it late with one on the way.
  t.FrameRequest = 1;
  t.TimerHold = 0;
  while (t.FrameRequest != 0) platform::WaitForInterrupt();
  while (t.InPresent != 0) platform::WaitForInterrupt();
}

void TimerRestart() {
  T().TickCountdown = T().TicksPerFrame;
}

void TimerStop() {
  FrameTimerState& t = T();
  if (t.TimerInstalled == 0) return;
  ProgramChannel0(0);
  t.divisor = 0;
  SetInterruptVector(platform::kVectorTimer, t.saved_vector);
  t.TimerInstalled = 0;
}

uint16_t ReadPitCount() {
  FrameTimerState& t = T();
  if (!t.pit_mode2) {
    t.pit_mode2 = true;
    ProgramChannel0(0);
  }
  platform::DisableInterrupts();
  platform::OutPort(kPortPitControl, platform::kPitLatchChannel0);
  uint8_t low = platform::InPort(kPortPitChannel0);
  uint8_t high = platform::InPort(kPortPitChannel0);
  platform::EnableInterrupts();
  return static_cast<uint16_t>(high << 8 | low);
}

void StopwatchMark(Stopwatch& watch, bool start) {
  uint32_t ticks = 0;
  uint16_t count = ReadTime(&ticks);
  if (start) {
    watch.start_ticks = ticks;
    watch.start_count = count;
    return;
  }
  uint64_t counts =
      uint64_t{TicksSince(watch.start_ticks, ticks)} * kCountsPerTick + Unwrapped(watch.start_count);
  counts = counts >= Unwrapped(count) ? counts - Unwrapped(count) : 0;
  uint64_t scaled = counts * 1000;
  uint64_t ms = scaled / kPitInputHz;
  uint64_t remainder = scaled % kPitInputHz;
  uint64_t s = ms / 1000;
  watch.milliseconds = static_cast<uint16_t>(ms % 1000);
  watch.seconds = static_cast<uint16_t>(s % 60);
  watch.minutes = static_cast<uint16_t>(s / 60 % 60);
  watch.hours = static_cast<uint16_t>(s / 3600);
  watch.microseconds = static_cast<uint16_t>(remainder * 1000 / kPitInputHz);
}

void DelayMs(uint16_t ms) {
  if (ms == 0) return;
  uint64_t p = uint64_t{ms} * kPitInputHz;
  auto whole_ticks = static_cast<uint32_t>(p / (uint64_t{kCountsPerTick} * 1000));
  auto rest = static_cast<uint32_t>(p % (uint64_t{kCountsPerTick} * 1000) / 1000);
  uint32_t start_ticks = 0;
  uint32_t now = Unwrapped(ReadTime(&start_ticks));
  uint32_t target_count = now - rest;
  if (now < rest) {
    target_count += kCountsPerTick;
    ++whole_ticks;
  }
  for (;;) {
    uint32_t elapsed = TicksSince(start_ticks, BiosTicks());
    if (elapsed > whole_ticks) return;
    if (elapsed == whole_ticks && Unwrapped(ReadPitCount()) <= target_count) return;
    platform::WaitForInterrupt();
  }
}

}  // namespace zem
