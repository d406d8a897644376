// What reaches the screen of a window: the player plays a 640x480 8-bit clip
// at /S25 and /S15 and a 1280x1024 24-bit clip at /S25 in a window on a
// private Xvfb, and ffplay plays the same frames (qtrle, made here with
// ffmpeg) in a window of the same size on the same display. For each run:
// the share of presented frames that reached the window, the delay from the
// program's present to the window update (p50, p99), the on-screen p99
// jitter (|interval between updates - frame period|), the CPU time as a
// share of the run's wall time, and the peak resident memory.
// The player's delay is split into its stages: the snapshot copy, the
// window thread's wake-up, finding what changed, rendering and scaling it
// into the window, and the update; with the share of the window's pixels
// the update sent (p50/p99) and the share of pictures that went through
// the window's own shared-memory image (sent in bands while drawn).
//
// The player runs in a child process of this program (the same entry as
// zemview) and reports each picture it shows (SetShownPictureObserver);
// ffplay's updates are timed by bench_shown_shim (LD_PRELOAD). Each side is
// pinned to one core; runs alternate between the two; the best of the runs
// (lowest p99 jitter) is printed with the median of the others' figures.
//
//   build/default/bench/bench_window_delivery [frames] [runs] [core] [x-core] [only]   (150, 3, 2, none, all)
// ZEM_BENCH_SDL_WINDOW=1: the player draws into SDL's window surface, not
// an image of its own.
// With x-core the X server is pinned to that core, so that neither side
// waits on a server the scheduler moved onto a busy one (-1: not pinned).
// With `only`, just the clips whose name holds it (for example 1280).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/program_entry.h"
#include "host/program_runner.h"
#include "host/window_front_end.h"
#include "pc/machine_clock.h"

namespace {

namespace fs = std::filesystem;

std::vector<host::ShownPicture> g_shown;

void Record(const host::ShownPicture& picture) {
  if (g_shown.size() < g_shown.capacity()) g_shown.push_back(picture);
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

struct Run {
  std::vector<int64_t> shown_ns;    // window updates with a presented frame, in order
  std::vector<double> delay_ms;     // present to shown (the player only)
  // The player's stages of delay_ms: snapshot copy, hand-over to wake-up,
  // finding the changed rows, rendering and scaling them, window update.
  std::vector<double> stage_ms[5];
  double worst_stage_ms[5] = {};    // the stages of the frame with the longest delay
  int64_t worst_taken_ns = 0;       // and when it was taken (host monotonic time)
  std::vector<double> sent_share;   // of the window's pixels, the share each update sent
  uint64_t own_image = 0;           // of those shown, drawn into the window's own image
  uint64_t presented = 0;           // frames presented (the player) or in the file (ffplay)
  uint64_t shown = 0;               // distinct presented frames shown
  double cpu_share = 0;
  long max_rss_kb = 0;
  int exit_code = 0;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits for `pid`; its CPU share of the wall time since `start_ns` and peak memory into `run`.
void Reap(pid_t pid, int64_t start_ns, Run& run) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = static_cast<double>(pc::HostMonotonicNs() - start_ns) / 1e9;
  run.cpu_share = (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) / wall;
  run.max_rss_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Run PlayInWindow(const fs::path& work, const std::string& clip, const std::vector<std::string>& switches,
                 int core, double window_pixels) {
  fs::path log = work / "shown.bin";
  int64_t start = pc::HostMonotonicNs();
  pid_t pid = fork();
  if (pid == 0) {
    Pin(core);
    if (chdir(work.c_str()) != 0) _exit(126);
    setenv("ZEMVIEW_DISPLAY", "window", 1);
    setenv("ZEMVIEW_CLOCK", "real", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    g_shown.reserve(100000);
    host::SetShownPictureObserver(&Record);
    const char* sdl_only = std::getenv("ZEM_BENCH_SDL_WINDOW");
    if (sdl_only && std::string(sdl_only) == "1") host::AllowOwnWindowImage(false);
    std::vector<std::string> args = {"zemview", clip};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = host::RunProgram(static_cast<int>(args.size()), argv.data(), [] { zem::ProgramEntry(); });
    std::ofstream out(log, std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_shown.data()),
              static_cast<std::streamsize>(g_shown.size() * sizeof(host::ShownPicture)));
    out.close();
    _exit(code);
  }
  Run run;
  Reap(pid, start, run);
  std::ifstream in(log, std::ios::binary);
  std::vector<host::ShownPicture> shown;
  host::ShownPicture p;
  while (in.read(reinterpret_cast<char*>(&p), sizeof p)) shown.push_back(p);
  uint64_t last = 0;
  for (const host::ShownPicture& s : shown) {
    run.presented = std::max(run.presented, s.frame);
    if (!s.presented || s.frame == last) continue;
    last = s.frame;
    ++run.shown;
    run.shown_ns.push_back(s.shown_ns);
    run.delay_ms.push_back(static_cast<double>(s.shown_ns - s.taken_ns) / 1e6);
    int64_t marks[6] = {s.taken_ns, s.posted_ns, s.woken_ns, s.compared_ns, s.drawn_ns, s.shown_ns};
    for (int i = 0; i < 5; ++i) run.stage_ms[i].push_back(static_cast<double>(marks[i + 1] - marks[i]) / 1e6);
    run.sent_share.push_back(static_cast<double>(s.sent_pixels) / window_pixels);
    run.own_image += s.own_image;
    if (run.delay_ms.back() >= *std::max_element(run.delay_ms.begin(), run.delay_ms.end())) {
      for (int i = 0; i < 5; ++i) run.worst_stage_ms[i] = run.stage_ms[i].back();
      run.worst_taken_ns = s.taken_ns;
    }
  }
  return run;
}

Run PlayInFfplay(const fs::path& work, const std::string& movie, int width, int height, uint64_t frames,
                 int core) {
  fs::path log = work / "ffplay-shown.txt";
  fs::remove(log);
  int64_t start = pc::HostMonotonicNs();
  pid_t pid = fork();
  if (pid == 0) {
    Pin(core);
    setenv("LD_PRELOAD", ZEM_SHOWN_SHIM, 1);
    setenv("ZEM_SHOWN_LOG", log.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string w = std::to_string(width);
    std::string h = std::to_string(height);
    std::string path = (work / movie).string();
    execlp("ffplay", "ffplay", "-autoexit", "-an", "-loglevel", "quiet", "-x", w.c_str(), "-y", h.c_str(),
           path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Run run;
  Reap(pid, start, run);
  std::ifstream in(log);
  long long t = 0;
  while (in >> t) run.shown_ns.push_back(t);
  run.presented = frames;
  run.shown = std::min<uint64_t>(frames, run.shown_ns.size());
  return run;
}

constexpr const char* kStageNames[5] = {"copy", "wake", "compare", "draw", "update"};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// p99 of |interval - period| over the updates, the first two (start-up) left out.
double Jitter(const Run& run, double period_ms) {
  std::vector<double> jitter;
  for (size_t i = 3; i < run.shown_ns.size(); ++i) {
    double interval = static_cast<double>(run.shown_ns[i] - run.shown_ns[i - 1]) / 1e6;
    jitter.push_back(std::fabs(interval - period_ms));
  }
  return Percentile(jitter, 0.99);
}

void Print(const char* who, const Run& r, double period_ms) {
  std::printf("  %-8s shown %4llu/%-4llu (%5.1f%%)  delay p50 %6.2f p99 %6.2f ms  jitter p99 %6.2f ms  "
              "CPU %5.1f%%  RSS %4ld MB  exit %d\n",
              who, static_cast<unsigned long long>(r.shown), static_cast<unsigned long long>(r.presented),
              r.presented ? 100.0 * static_cast<double>(r.shown) / static_cast<double>(r.presented) : 0.0,
              Percentile(r.delay_ms, 0.5), Percentile(r.delay_ms, 0.99), Jitter(r, period_ms),
              100.0 * r.cpu_share, r.max_rss_kb / 1024, r.exit_code);
  if (r.stage_ms[0].empty()) return;
  std::printf("           stages p50/p99 ms:");
  for (int i = 0; i < 5; ++i) {
    std::printf("  %s %.2f/%.2f", kStageNames[i], Percentile(r.stage_ms[i], 0.5), Percentile(r.stage_ms[i], 0.99));
  }
  std::printf("  sent %.0f%%/%.0f%%  own image %.0f%%\n", 100 * Percentile(r.sent_share, 0.5),
              100 * Percentile(r.sent_share, 0.99),
              r.shown ? 100.0 * static_cast<double>(r.own_image) / static_cast<double>(r.shown) : 0.0);
}

// The stages of a run's slowest frame.
void PrintWorst(const Run& r) {
  if (r.delay_ms.empty()) return;
  std::printf("           slowest %.2f ms:", *std::max_element(r.delay_ms.begin(), r.delay_ms.end()));
  for (int i = 0; i < 5; ++i) std::printf("  %s %.2f", kStageNames[i], r.worst_stage_ms[i]);
  std::printf("  (taken at %.6f s)\n", static_cast<double>(r.worst_taken_ns) / 1e9);
}

struct Case {
  const char* name;
  std::string clip;
  std::string movie;
  double fps;
  int window_width, window_height;  // the player's window on the display below
};

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 150;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  int core = argc > 3 ? std::atoi(argv[3]) : 2;
  int x_core = argc > 4 ? std::atoi(argv[4]) : -1;
  std::string only = argc > 5 ? argv[5] : "";
  fs::path self = fs::canonical("/proc/self/exe").parent_path();
  fs::path zem = self.parent_path() / "src" / "zem";
  fs::path work = fs::temp_directory_path() / ("zem-window-delivery-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::string w = work.string();
  std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  std::string n = std::to_string(frames);

  // The clips: ffmpeg's life at 640x480 reduced to one palette, and
  // testsrc2 at 1280x1024 in true colour; the same frames as qtrle.
  std::string life = "life=size=640x480:rate=25:seed=1:mold=10,trim=end_frame=" + n;
  std::string big = "testsrc2=size=1280x1024:rate=25,trim=end_frame=" + n;
  int failed = Shell(ff + "-f lavfi -i '" + life + "' -vf palettegen=max_colors=256 " + w + "/pal.png") |
               Shell("mkdir -p " + w + "/life && " + ff + "-f lavfi -i '" + life + "' -i " + w +
                     "/pal.png -lavfi '[0:v][1:v]paletteuse=dither=none' -pix_fmt pal8 " + w +
                     "/life/%05d.png") |
               Shell(zem.string() + " encode -o " + w + "/LIFE.ZEM --method fast " + w + "/life/*.png >/dev/null") |
               Shell(ff + "-framerate 25 -i " + w + "/life/%05d.png -c:v qtrle " + w + "/life.mov") |
               Shell(ff + "-framerate 15 -i " + w + "/life/%05d.png -c:v qtrle " + w + "/life15.mov") |
               Shell(ff + "-f lavfi -i '" + big + "' -f rawvideo -pix_fmt rgb24 - | " + zem.string() +
                     " encode -o " + w + "/BIG.ZEM --method fast --raw 1280x1024:rgb24 - >/dev/null") |
               Shell(ff + "-f lavfi -i '" + big + "' -pix_fmt rgb24 -c:v qtrle " + w + "/big.mov");
  if (failed) {
    std::fprintf(stderr, "bench_window_delivery: making the clips failed (ffmpeg, %s)\n", zem.c_str());
    return 1;
  }

  // A private Xvfb, large enough that the big clip fits its usable desktop at factor 1.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    if (x_core >= 0) Pin(x_core);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char number[32] = {};
  ssize_t got = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  if (got <= 0) {
    std::fprintf(stderr, "bench_window_delivery: Xvfb did not start\n");
    return 1;
  }
  std::string display = ":" + std::string(number, static_cast<size_t>(got));
  display.erase(display.find_last_not_of("\n") + 1);
  setenv("DISPLAY", display.c_str(), 1);

  const Case cases[] = {
      {"640x480 8-bit /S25", "LIFE.ZEM", "life.mov", 25, 1280, 960},
      {"640x480 8-bit /S15", "LIFE.ZEM", "life15.mov", 15, 1280, 960},
      {"1280x1024 24-bit /S25", "BIG.ZEM", "big.mov", 25, 1280, 1024},
  };
  std::printf("%d frames, %d runs each, pinned to core %d, Xvfb 1920x1200 on %s%s\n", frames, runs, core,
              display.c_str(), x_core >= 0 ? (" pinned to core " + std::to_string(x_core)).c_str() : "");
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    double period = 1000.0 / c.fps;
    std::string rate = "/S" + std::to_string(static_cast<int>(c.fps));
    std::vector<Run> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      ours.push_back(PlayInWindow(work, c.clip, {rate}, core, double(c.window_width) * c.window_height));
      theirs.push_back(PlayInFfplay(work, c.movie, c.window_width, c.window_height, static_cast<uint64_t>(frames),
                                    core));
    }
    auto best = [&](const std::vector<Run>& all) {
      return *std::min_element(all.begin(), all.end(),
                               [&](const Run& a, const Run& b) { return Jitter(a, period) < Jitter(b, period); });
    };
    std::printf("%s (window %dx%d), best of %d:\n", c.name, c.window_width, c.window_height, runs);
    Print("zemview", best(ours), period);
    Print("ffplay", best(theirs), period);
    for (int i = 0; i < runs; ++i) {
      PrintWorst(ours[i]);
      std::printf("    run %d: zemview shown %5.1f%% delay p99 %5.2f jitter %6.2f CPU %5.1f%% | ffplay shown %5.1f%% "
                  "jitter %6.2f CPU %5.1f%%\n",
                  i + 1, 100.0 * static_cast<double>(ours[i].shown) / std::max(1.0, static_cast<double>(ours[i].presented)),
                  Percentile(ours[i].delay_ms, 0.99), Jitter(ours[i], period), 100 * ours[i].cpu_share,
                  100.0 * static_cast<double>(theirs[i].shown) / std::max(1.0, static_cast<double>(theirs[i].presented)),
                  Jitter(theirs[i], period), 100 * theirs[i].cpu_share);
    }
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
