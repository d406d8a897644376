// Real-clock pacing of the frame timer: presentation times of a 25 fps and a
// 15 fps run on a virtual PC driven by the host's steady clock. Prints, per
// rate, the mean frame period and its deviation from the programmed PIT
// period, the 99th percentile of |period - programmed|, and the process's
// CPU time as a share of the wall time while it waits for frames.
//
//   build/default/bench/bench_playback_timing [frames]   (default 250)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/module_state.h"
#include "pc/machine.h"
#include "timing/frame_timer.h"

namespace {

std::vector<int64_t> g_presented_ns;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Present() {
  g_presented_ns.push_back(NowNs());
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Measure(double fps, int frames) {
  pc::Machine machine(pc::Profile{}, pc::ClockKind::kReal);
  pc::MachineScope scope(machine);
  zem::ResetModuleState();
  g_presented_ns.clear();
  zem::TimerDivisor d = zem::ComputeDivisor(zem::RealFromDouble(fps));
  double programmed_ms = 1000.0 * d.ticks_per_frame * (d.divisor == 0 ? 65536 : d.divisor) / zem::kPitInputHz;

  zem::TimerStart(Present, zem::RealFromDouble(fps));
  zem::TimerWaitFrame();  // the first frame starts the measured run
  double cpu0 = CpuSeconds();
  int64_t wall0 = NowNs();
  for (int i = 0; i < frames; ++i) zem::TimerWaitFrame();
  double cpu = CpuSeconds() - cpu0;
  double wall = static_cast<double>(NowNs() - wall0) / 1e9;
  zem::TimerStop();

  std::vector<double> periods, jitter;
  for (size_t i = 1; i < g_presented_ns.size(); ++i) {
    double p = static_cast<double>(g_presented_ns[i] - g_presented_ns[i - 1]) / 1e6;
    periods.push_back(p);
    jitter.push_back(std::fabs(p - programmed_ms));
  }
  double mean = 0;
  for (double p : periods) mean += p;
  mean /= static_cast<double>(periods.size());
  std::sort(jitter.begin(), jitter.end());
  double p99 = jitter[static_cast<size_t>(0.99 * static_cast<double>(jitter.size() - 1))];
  std::printf(
      "%5.1f fps: programmed %.4f ms, mean %.4f ms (%+.4f%%), p99 jitter %.3f ms, max %.3f ms, "
      "CPU %.1f%% of wall over %zu periods\n",
      fps, programmed_ms, mean, 100.0 * (mean - programmed_ms) / programmed_ms, p99, jitter.back(),
      100.0 * cpu / wall, periods.size());
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 250;
  Measure(25.0, frames);
  Measure(15.0, frames);
  return 0;
}
