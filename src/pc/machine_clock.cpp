#include "pc/machine_clock.h"

#include <ctime>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#ifdef __EMSCRIPTEN__
// clang-format off
// A timer set from a message, not from the timer that woke the program last:
// browsers hold timers nested five deep to at least 4 ms.
EM_ASYNC_JS(void, zem_pc_sleep_ms, (int ms), {
  await new Promise(function(resolve) {
    const channel = new MessageChannel();
    channel.port1.onmessage = function() { setTimeout(resolve, ms); };
    channel.port2.postMessage(0);
  });
});
// clang-format on
#endif

namespace pc {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;
#ifdef __EMSCRIPTEN__
// How late the page's timers may wake: the rest of a wait for a machine time
// is spent watching the clock, since the retrace lasts well under a
// millisecond.
constexpr int64_t kPageTimerSlackNs = 2'000'000;
#endif

}  // namespace

int64_t HostMonotonicNs() {
#ifdef __EMSCRIPTEN__
  // performance.now() in one call from the page (clock_gettime takes two).
  return static_cast<int64_t>(emscripten_get_now() * 1e6);
#endif
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

// Whole seconds and the rest apart, so that neither product overflows.
uint64_t NsToPitClocks(int64_t ns) {
  auto u = static_cast<uint64_t>(ns);
  return u / kNsPerSecond * kPitClocksPerSecond + u % kNsPerSecond * kPitClocksPerSecond / kNsPerSecond;
}

int64_t PitClocksToNs(uint64_t clocks) {
  return static_cast<int64_t>(clocks / kPitClocksPerSecond * kNsPerSecond +
                              clocks % kPitClocksPerSecond * kNsPerSecond / kPitClocksPerSecond);
}

uint64_t HostMachineTime(const MachineClock& clock) {
  int64_t elapsed = HostMonotonicNs() - clock.host_origin_ns;
  return elapsed > 0 ? NsToPitClocks(elapsed) : 0;
}

void SleepUntilMachineTime(const MachineClock& clock, uint64_t t) {
  // Round up so that the host clock has reached `t` on waking.
  int64_t wake = clock.host_origin_ns + PitClocksToNs(t) + 1;
#ifdef __EMSCRIPTEN__
  int64_t left = wake - HostMonotonicNs();
  if (left > kPageTimerSlackNs) zem_pc_sleep_ms(static_cast<int>((left - kPageTimerSlackNs) / 1'000'000));
  while (HostMonotonicNs() < wake) {
  }
  return;
#endif
  timespec ts{static_cast<time_t>(wake / kNsPerSecond), static_cast<long>(wake % kNsPerSecond)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void SleepHostNs(int64_t ns) {
  if (ns <= 0) return;
#ifdef __EMSCRIPTEN__
  zem_pc_sleep_ms(static_cast<int>((ns + 999'999) / 1'000'000));
  return;
#endif
  timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

}  // namespace pc
