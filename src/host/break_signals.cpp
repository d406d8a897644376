#include "host/break_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace host {
namespace {

std::atomic<pc::Machine*> g_target{nullptr};
std::atomic<void (*)()> g_restore{nullptr};

extern "C" void OnBreakSignal(int signal_number) {
  int saved_errno = errno;
  if (pc::Machine* m = g_target.load()) {
    m->break_requested.store(true);
    // The reader is gone for good: the writes of the way out must not break the exit routines again.
    if (signal_number == SIGPIPE) signal(SIGPIPE, SIG_IGN);
  } else {
    if (void (*restore)() = g_restore.load()) restore();
    // Blocked in its handler: the default action comes once this returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  errno = saved_errno;
}

}  // namespace

BreakSignals::BreakSignals() {
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  static_assert(std::size(kBreakSignals) == std::size(decltype(old_){}));
  for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &action, &old_[i]);
}

BreakSignals::~BreakSignals() {
  for (size_t i = std::size(kBreakSignals); i-- > 0;) sigaction(kBreakSignals[i], &old_[i], nullptr);
}

BreakTarget::BreakTarget(pc::Machine& m) {
  g_target.store(&m);
}

BreakTarget::~BreakTarget() {
  g_target.store(nullptr);
}

void SetTerminalRestore(void (*restore)()) {
  g_restore.store(restore);
}

}  // namespace host
