// The signals that ask the player process to end and that it can catch:
// SIGINT, SIGTERM, SIGHUP (the terminal closed), SIGQUIT and SIGPIPE (its
// output's reader gone). The program runner owns them for the process's
// life: while a machine is the break target, each one raises its break
// request, which the DOS program sees as Ctrl-Break, so that it ends through
// its exit routines (the storage clean-up among them) with 255 (SIGPIPE once:
// later writes to the output just fail, so that they cannot break the exit
// routines again); otherwise it
// ends the process as its default action does, once the terminal is put back
// by the function registered for that.
#pragma once

#include <signal.h>

#include "pc/machine.h"

namespace host {

// Installs the handlers; the destructor puts the previous ones back, in the
// reverse order. One at a time.
class BreakSignals {
 public:
  BreakSignals();
  ~BreakSignals();
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;

 private:
  struct sigaction old_[5]{};
};

// While it lives, the signals raise `m`'s break request.
class BreakTarget {
 public:
  explicit BreakTarget(pc::Machine& m);
  ~BreakTarget();
  BreakTarget(const BreakTarget&) = delete;
  BreakTarget& operator=(const BreakTarget&) = delete;
};

// The signals above, in the order they are installed.
inline constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// `restore` (async-signal-safe; nullptr: none) puts the terminal back before
// one of them ends the process. One at a time: the terminal session's.
void SetTerminalRestore(void (*restore)());

}  // namespace host
