// A pseudo-terminal, its master side read all the time as a terminal does
// (so that the writer never blocks), and terminal settings compared.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testing_tools {

// A pseudo-terminal of `columns` x `rows` cells (0 x 0: no size) and the
// slave's settings as they were when it opened; `slave` -1 when it did not.
struct Pty {
  Pty(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0 || tcgetattr(slave, &before) != 0) slave = -1;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master = -1;
  int slave = -1;
  termios before{};
};

class MasterReader {
 public:
  explicit MasterReader(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~MasterReader() {
    stop_ = true;
    thread_.join();
  }
  // What arrived, once the output has been quiet for a moment (or after at
  // most two seconds).
  std::string Take() {
    size_t size = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::lock_guard<std::mutex> lock(mutex_);
      if (text_.size() == size || std::chrono::steady_clock::now() >= end) return std::exchange(text_, {});
      size = text_.size();
    }
  }
  // Waits until `needle` has arrived (kept for Take); false after `timeout`.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void Loop() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buffer, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// Whether two settings agree in what a front end changes.
inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace testing_tools
