// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE: the machine's break request
// while it is the target, the process's end otherwise (after the terminal's
// restore), the previous handlers back afterwards. Each case runs in a child
// process.
#include "host/break_signals.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace {

// Runs `body` in a child, which ends with the code `body` returns; the
// child's wait status.
int StatusOfChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(BreakSignals, WithAMachineAsTargetTheyAreItsBreakRequest) {
  for (int signal_number : host::kBreakSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    int status = StatusOfChild([&] {
      host::BreakSignals signals;
      pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
      host::BreakTarget target(m);
      raise(signal_number);
      if (!m.break_requested.exchange(false)) return 1;
      raise(signal_number);  // again: the handler stays, except SIGPIPE's, which is ignored from now on
      return m.break_requested.load() == (signal_number != SIGPIPE) ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

int g_restore_pipe = -1;
extern "C" void WriteRestored() {
  [[maybe_unused]] ssize_t n = write(g_restore_pipe, "R", 1);
}

TEST(BreakSignals, WithoutATargetTheyEndTheProcessOnceTheTerminalIsRestored) {
  for (int signal_number : host::kBreakSignals) {
    for (bool had_target : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (had_target ? ", after a target" : ""));
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      g_restore_pipe = fds[1];
      int status = StatusOfChild([&] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action would dump one
        host::BreakSignals signals;
        host::SetTerminalRestore(WriteRestored);
        if (had_target) {
          pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
          host::BreakTarget target(m);
        }
        raise(signal_number);
        return 3;
      });
      close(fds[1]);
      char restored[2] = {};
      EXPECT_EQ(read(fds[0], restored, sizeof restored), 1);
      EXPECT_EQ(restored[0], 'R');
      close(fds[0]);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
    }
  }
}

TEST(BreakSignals, PutThePreviousHandlersBack) {
  int status = StatusOfChild([] {
    signal(SIGINT, SIG_IGN);
    {
      host::BreakSignals signals;
      struct sigaction now {};
      sigaction(SIGINT, nullptr, &now);
      if (now.sa_handler == SIG_IGN) return 1;
    }
    for (int signal_number : host::kBreakSignals) {
      struct sigaction after {};
      sigaction(signal_number, nullptr, &after);
      if (after.sa_handler != (signal_number == SIGINT ? SIG_IGN : SIG_DFL)) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
