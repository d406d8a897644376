#include "host/terminal_front_end.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_keys.h"
#include "host/terminal_picture.h"
#include "host/terminal_session.h"
#include "pc/bios_keyboard.h"
#include "pc/video.h"

namespace host {
namespace {

using Clock = DrawSchedule::Clock;

constexpr auto kDrawInterval = std::chrono::microseconds(1000000 / 30);
// What the terminal is sent at most, a second's worth at once: over a slow
// line (SSH) frames are dropped rather than queued, and the next drawing
// sends what changed meanwhile.
constexpr double kBytesPerSecond = 384 * 1024;
// How long a lone Esc waits for the rest of a sequence.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);

class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd(int in_fd, int out_fd)
      : in_fd_(in_fd),
        session_(in_fd, out_fd),
        screen_(ColourDepthFor(std::getenv("TERM"), std::getenv("COLORTERM"))) {}

  void Refresh(pc::Machine& m) override {
    ReadKeys(m);
    if (session_.TakeResumed()) {
      screen_.Invalidate();
      schedule_.RequestRedraw();
    }
    if (session_.graphics() && schedule_.AtSafePoint(Clock::now(), m.timing.clock.handler_depth > 0)) Draw(m);
  }

  void FramePresented(pc::Machine& m) override {
    if (session_.graphics() && schedule_.AtFrame(Clock::now())) Draw(m);
  }

  void ModeChanged(pc::Machine& m) override {
    bool graphics = m.video.kind == pc::VideoKind::kGraphics;
    if (graphics) {
      session_.EnterGraphics();
    } else {
      session_.LeaveGraphics();
    }
    screen_.Invalidate();
    if (graphics) {
      schedule_.Start(Clock::now());
      Draw(m);
    }
  }

 private:
  void ReadKeys(pc::Machine& m) {
    if (in_fd_ < 0) return;
    std::vector<uint16_t> keys;
    char buffer[256];
    for (;;) {
      pollfd p{in_fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      ssize_t n = read(in_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), &keys);
      last_input_ = Clock::now();
    }
    if (decoder_.waiting() && Clock::now() - last_input_ >= kEscapeWait) decoder_.Flush(&keys);
    for (uint16_t code : keys) {
      if (code == kTerminalBreakCode)
        m.break_requested.store(true);
      else
        pc::PushKey(m, code);
    }
  }

  void Draw(pc::Machine& m) {
    Clock::time_point start = Clock::now();
    int width = 0;
    int height = 0;
    pc::RenderScreen(m, rgb_, width, height);
    if (width == 0) return;
    double refill = std::chrono::duration<double>(start - budget_time_).count() * kBytesPerSecond;
    budget_ = std::min(kBytesPerSecond, budget_ + refill);
    budget_time_ = start;
    if (budget_ < 0) return;  // dropped
    int columns = 0;
    int rows = 0;
    session_.Size(&columns, &rows);
    std::string out = screen_.Render(rgb_.data(), width, height, columns, rows);
    session_.Write(out);
    budget_ -= static_cast<double>(out.size());
    schedule_.Drew(start, Clock::now());
  }

  int in_fd_;
  TerminalSession session_;
  HalfBlockScreen screen_;
  TerminalKeyDecoder decoder_;
  std::vector<uint8_t> rgb_;
  DrawSchedule schedule_{kDrawInterval};
  Clock::time_point last_input_{};
  double budget_ = kBytesPerSecond;  // bytes that may be sent now
  Clock::time_point budget_time_{};
};

}  // namespace

std::unique_ptr<FrontEnd> OpenTerminalFrontEndOn(int in_fd, int out_fd, std::string* why_not) {
  if (!isatty(out_fd)) {
    if (why_not) *why_not = "standard output is not a terminal";
    return nullptr;
  }
  if (TerminalSession::open()) {
    if (why_not) *why_not = "a terminal front end is open already";
    return nullptr;
  }
  if (in_fd >= 0 && !isatty(in_fd)) in_fd = -1;
  return std::make_unique<TerminalFrontEnd>(in_fd, out_fd);
}

std::unique_ptr<FrontEnd> OpenTerminalFrontEnd(pc::Machine&, std::string* why_not) {
  return OpenTerminalFrontEndOn(STDIN_FILENO, STDOUT_FILENO, why_not);
}

}  // namespace host
