// The terminal session on a pseudo-terminal: which signals it takes, the
// handlers it puts back, and the terminal given back while the process is
// stopped and taken up again when it continues. Each case runs in a child
// process.
#include "host/terminal_session.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <string>

#include "host/break_signals.h"
#include "host/front_ends/pty_reader.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";
constexpr const char* kLeaveAlternateScreen = "\x1b[?1049l";

class TerminalSessionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(pty_.slave, 0) << "no pseudo-terminal"; }
  testing_tools::Pty pty_{0, 0};
};

constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT,
                            SIGSEGV, SIGBUS,  SIGFPE, SIGILL,  SIGTSTP, SIGCONT};

struct Handlers {
  void (*handler[std::size(kSignals)])(int);
  Handlers() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction now {};
      sigaction(kSignals[i], nullptr, &now);
      handler[i] = now.sa_handler;
    }
  }
  bool operator==(const Handlers& other) const {
    return std::equal(std::begin(handler), std::end(handler), std::begin(other.handler));
  }
};

// The ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) stay the
// program runner's while the session is open; the session's own handlers go
// when it closes, and the runner's after it.
TEST_F(TerminalSessionTest, LeavesTheEndingSignalsToTheRunnerAndPutsItsHandlersBack) {
  pid_t child = fork();
  if (child == 0) {
    const Handlers at_start;
    {
      host::BreakSignals break_signals;
      const Handlers with_runner;
      {
        host::TerminalSession session(pty_.slave, pty_.slave);
        const Handlers with_session;
        for (size_t i = 0; i < std::size(kSignals); ++i) {
          bool runners = std::find(std::begin(host::kBreakSignals), std::end(host::kBreakSignals),
                                   kSignals[i]) != std::end(host::kBreakSignals);
          if ((with_session.handler[i] == with_runner.handler[i]) != runners) _exit(10 + static_cast<int>(i));
        }
      }
      if (!(Handlers() == with_runner)) _exit(2);
    }
    _exit(Handlers() == at_start ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TerminalSessionTest, StopGivesTheTerminalBackAndContinueTakesItUpAgain) {
  testing_tools::MasterReader reader(pty_.master);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // a group with its parent outside: SIGTSTP stops it
    host::BreakSignals break_signals;
    int code = 0;
    {
      host::TerminalSession session(pty_.slave, pty_.slave);
      session.EnterGraphics();
      if (session.TakeResumed()) code = 1;
      raise(SIGTSTP);
      if (!session.TakeResumed()) code = 2;
      if (!session.graphics()) code = 3;
      termios now{};
      if (tcgetattr(pty_.slave, &now) != 0 || (now.c_lflag & ECHO) != 0) code = 5;  // raw again
      if (session.TakeResumed()) code = 4;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  EXPECT_TRUE(reader.WaitFor(kLeaveAlternateScreen, 2000ms));
  termios stopped{};
  tcgetattr(pty_.slave, &stopped);
  EXPECT_TRUE(testing_tools::SameSettings(pty_.before, stopped)) << "the terminal as it was while stopped";
  reader.Take();  // what came before the stop

  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string after = reader.Take();
  size_t enter = after.find(kEnterAlternateScreen);
  EXPECT_NE(enter, std::string::npos) << "graphics taken up again";
  EXPECT_NE(after.find(kLeaveAlternateScreen, enter), std::string::npos) << "and left on close";
  termios at_end{};
  tcgetattr(pty_.slave, &at_end);
  EXPECT_TRUE(testing_tools::SameSettings(pty_.before, at_end));
}

}  // namespace
