/*
 * Puts a terminal into raw mode and the alternate screen, and back again, both on request and from
 * signal handlers. The constructor saves the input settings and installs the handlers; the
 * destructor undoes both. Handlers have no object to work on, so the state sits in the file-wide
 * g_session, whose flags tell RestoreTerminal and ResumeTerminal which parts are in force. That is
 * why there can be one session at a time.
 */
#include "host/terminal_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "host/break_signals.h"

namespace host {
namespace {

// The switch to the alternate screen comes before the clear, so the text of the main screen is
// kept.
constexpr char kEnterGraphics[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeaveGraphics[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What the signal handlers need to put the terminal back.
struct SessionState {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t raw_on = 0;
  volatile sig_atomic_t graphics_on = 0;
  volatile sig_atomic_t resumed = 0;
  volatile sig_atomic_t open = 0;
};
SessionState g_session;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor that is full is waited for in steps of 100 ms; an error other
      // than this and EINTR drops the rest.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: tcsetattr and write only.
void RestoreTerminal() {
  // The flags stay set, so that ResumeTerminal knows what to take up again after a stop.
  if (g_session.graphics_on) WriteAll(g_session.out_fd, kLeaveGraphics, sizeof kLeaveGraphics - 1);
  if (g_session.raw_on) tcsetattr(g_session.in_fd, TCSADRAIN, &g_session.saved);
}

void ResumeTerminal() {
  if (g_session.raw_on) tcsetattr(g_session.in_fd, TCSADRAIN, &g_session.raw);
  if (g_session.graphics_on) WriteAll(g_session.out_fd, kEnterGraphics, sizeof kEnterGraphics - 1);
  g_session.resumed = 1;
}

// The signals that end the process other than the program runner's
// (break_signals.h): the faults.
constexpr int kEndingSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The signal is blocked while its handler runs, so the raised one takes effect on return.
extern "C" void OnEndingSignal(int signal_number) {
  int saved_errno = errno;
  RestoreTerminal();
  // SA_RESETHAND put the default action back: end the process with the signal.
  raise(signal_number);
  errno = saved_errno;
}

// The default action is put back so that the raised SIGTSTP, held until this handler returns,
// really stops the process. OnContinueSignal installs the handler again for the next stop.
extern "C" void OnStopSignal(int) {
  int saved_errno = errno;
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved_errno;
}

void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The old action is not asked for: g_saved.stop must keep the one from before the session.
  sigaction(SIGTSTP, &action, nullptr);
}

extern "C" void OnContinueSignal(int) {
  int saved_errno = errno;
  ResumeTerminal();
  InstallStopHandler();
  errno = saved_errno;
}

// The handlers the session installs, and the ones they replaced, put back in
// the reverse order.
struct SavedHandlers {
  struct sigaction ending[std::size(kEndingSignals)]{};
  struct sigaction stop {};
  struct sigaction resume {};
};
SavedHandlers g_saved;

void InstallHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEndingSignal;
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &action, &g_saved.ending[i]);
  action.sa_flags = 0;
  action.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &action, &g_saved.stop);
  action.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &action, &g_saved.resume);
  SetTerminalRestore(RestoreTerminal);
}

void RestoreHandlers() {
  SetTerminalRestore(nullptr);
  sigaction(SIGCONT, &g_saved.resume, nullptr);
  sigaction(SIGTSTP, &g_saved.stop, nullptr);
  for (size_t i = std::size(kEndingSignals); i-- > 0;)
    sigaction(kEndingSignals[i], &g_saved.ending[i], nullptr);
}

}  // namespace

TerminalSession::TerminalSession(int in_fd, int out_fd) : out_fd_(out_fd) {
  g_session.in_fd = in_fd;
  g_session.out_fd = out_fd;
  g_session.graphics_on = 0;
  g_session.raw_on = 0;
  g_session.resumed = 0;
  g_session.open = 1;
  if (in_fd >= 0 && tcgetattr(in_fd, &g_session.saved) == 0) {
    termios raw = g_session.saved;
    // Without ISIG Ctrl-C arrives as byte 3, and without ICRNL Enter stays a carriage return.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_session.raw = raw;
    if (tcsetattr(in_fd, TCSADRAIN, &raw) == 0) g_session.raw_on = 1;
  }
  InstallHandlers();
}

TerminalSession::~TerminalSession() {
  // Restoring comes before the flags are cleared, as it acts on them; the handlers are taken out
  // last.
  RestoreTerminal();
  g_session.graphics_on = 0;
  g_session.raw_on = 0;
  RestoreHandlers();
  g_session.open = 0;
}

bool TerminalSession::open() {
  return g_session.open != 0;
}

void TerminalSession::EnterGraphics() {
  if (g_session.graphics_on) return;
  Write(std::string_view(kEnterGraphics, sizeof kEnterGraphics - 1));
  g_session.graphics_on = 1;
}

void TerminalSession::LeaveGraphics() {
  if (!g_session.graphics_on) return;
  // Cleared before the write, so that a SIGCONT in the middle of it does not enter graphics again.
  g_session.graphics_on = 0;
  Write(std::string_view(kLeaveGraphics, sizeof kLeaveGraphics - 1));
}

bool TerminalSession::graphics() const {
  return g_session.graphics_on != 0;
}

bool TerminalSession::TakeResumed() {
  if (!g_session.resumed) return false;
  g_session.resumed = 0;
  return true;
}

void TerminalSession::Write(std::string_view bytes) const {
  WriteAll(out_fd_, bytes.data(), bytes.size());
}

void TerminalSession::Size(int* columns, int* rows) const {
  winsize size{};
  *columns = 80;
  *rows = 24;
  // A zero in either dimension counts as no answer, so the two defaults stay together.
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    *columns = size.ws_col;
    *rows = size.ws_row;
  }
}

}  // namespace host
