// The master side of a pseudo-terminal, read all the time as a terminal
// does (so that the writer never blocks), and terminal settings compared.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testing_tools {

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
