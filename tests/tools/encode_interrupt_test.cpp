// Ctrl-C while `zem encode` waits for raw frames on a pipe that stays open
// and silent: however close the signal comes to the read, zem stops
// promptly with its usual message and status and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tools_fixture.h"

namespace tools_test {
namespace {

// Whether the process catches SIGINT yet (its handler is in place).
bool CatchesInterrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  }
  return false;
}

// waitpid for at most `limit`; a process still running then is killed and
// reported as not ended.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

TEST_F(ToolsTest, InterruptEndsAnEncodeWaitingOnASilentPipe) {
  struct Case {
    const char* name;
    uint32_t frames_first;  // whole frames written before the signal
  };
  const Case cases[] = {{"nothing written", 0}, {"one frame written", 1}};
  std::mt19937 random(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      const std::string err = Path("err.txt");
      const pid_t pid = fork();
      if (pid == 0) {
        const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (error < 0 || chdir(dir_.c_str()) != 0) _exit(99);
        dup2(pipe_ends[0], 0);
        dup2(error, 2);
        close(pipe_ends[1]);
        execl(ZEM_EXE, "zem", "encode", "-o", "out.zem", "--raw", "4x4:rgb24", "-",
              static_cast<char*>(nullptr));
        _exit(98);
      }
      ASSERT_GT(pid, 0);
      close(pipe_ends[0]);
      for (int i = 0; i < 5000 && !CatchesInterrupt(pid); ++i) usleep(1000);
      const Bytes frames(size_t{c.frames_first} * 4 * 4 * 3, 9);
      if (!frames.empty()) {
        ASSERT_EQ(write(pipe_ends[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
      }
      // Anywhere from before the read to well into the wait.
      usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
      kill(pid, SIGINT);
      int status = 0;
      const bool ended = EndsWithin(pid, std::chrono::seconds(20), status);
      close(pipe_ends[1]);
      ASSERT_TRUE(ended) << "still waiting on the pipe after the interrupt";
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const Bytes text = ReadFile(err);
      EXPECT_NE(std::string(text.begin(), text.end()).find("interrupted"), std::string::npos)
          << std::string(text.begin(), text.end());
      EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt"}));
      std::filesystem::remove(err);
    }
  }
}

}  // namespace
}  // namespace tools_test
