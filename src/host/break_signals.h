// SIGINT and SIGTERM in the player process. The program runner owns them for
// the process's life: while a machine is the break target, either one raises
// its break request, which the DOS program sees as Ctrl-Break; otherwise it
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
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// While it lives, the signals raise `m`'s break request.
class BreakTarget {
 public:
  explicit BreakTarget(pc::Machine& m);
  ~BreakTarget();
  BreakTarget(const BreakTarget&) = delete;
  BreakTarget& operator=(const BreakTarget&) = delete;
};

// `restore` (async-signal-safe; nullptr: none) puts the terminal back before
// either signal ends the process. One at a time: the terminal session's.
void SetTerminalRestore(void (*restore)());

}  // namespace host
