// The terminal while the terminal front end has it: raw mode on the input (no
// echo, no line editing, no signal keys), and while graphics are shown the
// alternate screen with the cursor hidden. The terminal is put back when the
// session closes, before a signal ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE through break_signals.h, whose owner the program runner
// is; the faults here) and while a stop (SIGTSTP) lasts; SIGCONT takes it up
// again.
#pragma once

#include <string_view>

namespace host {

class TerminalSession {
 public:
  // `in_fd` -1: no input, nothing in raw mode. One session at a time.
  TerminalSession(int in_fd, int out_fd);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Whether a session is open now.
  static bool open();

  // To the alternate screen, cursor hidden, and back; each only when needed.
  void EnterGraphics();
  void LeaveGraphics();
  bool graphics() const;
  // True once after the process came back from a stop: the screen was
  // cleared and must be drawn again in full.
  bool TakeResumed();

  // Writes all of `bytes` to the terminal.
  void Write(std::string_view bytes) const;
  // The terminal's size in cells; 80 x 24 when it does not say.
  void Size(int* columns, int* rows) const;

 private:
  int out_fd_;
};

}  // namespace host
