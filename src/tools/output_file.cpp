#include "tools/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/inputs.h"

namespace zem::tools {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// Written by the handler, so that a wait in poll() ends whichever thread the
// signal interrupted and whenever it came.
int g_wake[2] = {-1, -1};

void OnInterrupt(int) {
  g_interrupted = 1;
  const int saved = errno;
  if (g_wake[1] >= 0) (void)!write(g_wake[1], "", 1);
  errno = saved;
}

}  // namespace

void CatchInterrupts() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    sigaction(signal_number, &action, nullptr);
}

void StopIfInterrupted() {
  if (g_interrupted) throw ToolError("interrupted");
}

void WaitUntilReadable(int fd) {
  for (;;) {
    StopIfInterrupted();
    pollfd waits[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int ready = poll(waits, g_wake[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return;  // the read that follows reports it
    StopIfInterrupted();
    if (ready > 0 && waits[0].revents != 0) return;
  }
}

OutputFile::OutputFile(std::string path, std::vector<std::string> inputs, bool follow_links, host::SyncWhen sync) {
  host::SafeFileOptions options;
  options.follow_links = follow_links;
  options.sync = sync;
  for (std::string& input : inputs) {
    if (input != "-") options.inputs.push_back(std::move(input));
  }
  std::string error;
  if (!file_.Open(path, options, &error)) throw ToolError(error);
}

void OutputFile::Write(const void* data, size_t size) {
  std::string error;
  if (!file_.Write(data, size, &error)) throw ToolError(error);
}

void OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  std::string error;
  if (!file_.WriteAt(offset, data, size, &error)) throw ToolError(error);
}

void OutputFile::Commit() {
  std::string error;
  if (!file_.Commit(&error)) throw ToolError(error);
}

namespace {

void CloseStandardOutput() {
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0 || failed_before) {
    const int why = errno;
    // A reader that stopped reading (`zem info | head`) is no failure to report.
    if (why == EPIPE) _exit(1);
    std::fprintf(stderr, "zem: standard output: %s\n", why != 0 ? std::strerror(why) : "write error");
    _exit(1);
  }
}

}  // namespace

void CheckStandardOutputAtExit() {
  std::atexit(CloseStandardOutput);
}

namespace {

ProgressMode g_progress_mode = ProgressMode::kAuto;
// The command's start: a job's second is counted from here, reading its
// first input included.
const std::chrono::steady_clock::time_point g_command_start = std::chrono::steady_clock::now();

}  // namespace

void SetProgressMode(ProgressMode mode) {
  g_progress_mode = mode;
}

Progress::Progress(std::string label, std::optional<uint32_t> total)
    : label_(std::move(label)),
      total_(total),
      enabled_(g_progress_mode == ProgressMode::kOn ||
               (g_progress_mode == ProgressMode::kAuto && isatty(STDERR_FILENO) == 1)),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  Finish();
}

void Progress::Update(uint32_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A second into the command, and long enough into this job for its rate to mean something.
  if (now - g_command_start < std::chrono::seconds(1) || now - start_ < std::chrono::milliseconds(250))
    return;
  const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  if (drawn_ && now - last_ < every) return;
  last_ = now;
  Draw(done, now);
}

void Progress::Draw(uint32_t done, std::chrono::steady_clock::time_point now) {
  constexpr uint32_t kBarWidth = 30;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double fps = seconds > 0 ? done / seconds : 0;
  std::string line;
  if (terminal_) line.append(1, '\r');
  line.append(label_).append(1, ' ');
  if (total_ && *total_ > 0) {
    const uint32_t filled =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{done} * kBarWidth / *total_, kBarWidth));
    line.append(1, '[').append(filled, '#').append(kBarWidth - filled, '.').append("] ");
    line.append(std::to_string(done)).append(1, '/').append(std::to_string(*total_));
  } else {
    line.append(std::to_string(done));
  }
  char rate[64];
  std::snprintf(rate, sizeof rate, " frames, %.1f fps", fps);
  line.append(rate);
  if (total_ && *total_ > done && fps > 0) {
    std::snprintf(rate, sizeof rate, ", %.0f s left", (*total_ - done) / fps);
    line.append(rate);
  }
  if (terminal_)
    line.append("\033[K");
  else
    line.append(1, '\n');
  std::fputs(line.c_str(), stderr);
  drawn_ = true;
}

void Progress::Finish() {
  if (!enabled_ || !drawn_) return;
  if (terminal_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

}  // namespace zem::tools
