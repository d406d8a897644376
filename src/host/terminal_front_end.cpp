/*
 * Draws the machine's graphics screen on a terminal and feeds typed keys back to the machine. The
 * machine calls in through Refresh, FramePresented and ModeChanged; schedule_ decides when a
 * picture is due, and Draw renders it, checks the byte budget and sends it through session_. Keys
 * take the other way, from keys_ through the keys_typed_ callback that control_ is given.
 */
#include "host/terminal_front_end.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/front_end_control.h"
#include "host/settings.h"
#include "host/terminal_keys.h"
#include "host/terminal_picture.h"
#include "host/terminal_session.h"
#include "pc/bios_keyboard.h"
#include "pc/video.h"

namespace host {
namespace {

using Clock = DrawSchedule::Clock;

constexpr auto kDrawInterval = std::chrono::microseconds(1000000 / 30);

class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd(int in_fd, int out_fd, uint32_t rate_kib)
      : bytes_per_second_(1024.0 * rate_kib),
        session_(in_fd, out_fd),
        screen_(ColourDepthFor(std::getenv("TERM"), std::getenv("COLORTERM"))),
        keys_(in_fd) {}

  void Refresh(pc::Machine& m) override {
    // Set before control_ runs, since the keys_typed_ callback dereferences machine_.
    machine_ = &m;
    control_.Refresh(m, keys_typed_);
    if (session_.TakeResumed()) {
      // After a resume the terminal's contents can no longer be relied on, so the next picture
      // must not be a mere difference from the last one.
      screen_.Invalidate();
      schedule_.RequestRedraw();
    }
    if (session_.graphics() && schedule_.AtSafePoint(Clock::now(), m.timing.clock.handler_depth > 0)) Draw(m);
  }
  bool PausePending() const override { return control_.pause_pending(); }

  void FramePresented(pc::Machine& m) override {
    if (session_.graphics() && schedule_.AtFrame(Clock::now())) Draw(m);
    machine_ = &m;
    control_.FramePresented(m, keys_typed_);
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
      // A new graphics mode is drawn at once, without waiting for the program to present a frame.
      schedule_.Start(Clock::now());
      Draw(m);
    }
  }

 private:
  void Draw(pc::Machine& m) {
    Clock::time_point start = Clock::now();
    int width = 0;
    int height = 0;
    pc::RenderScreen(m, rgb_, width, height);
    if (width == 0) return;
    if (bytes_per_second_ > 0) {
      double refill = std::chrono::duration<double>(start - budget_time_).count() * bytes_per_second_;
      // Unused allowance is capped at one second's worth. At 384 KiB/s that is 393216 bytes; the
      // first call's huge time span since the clock's epoch is cut to the same figure.
      budget_ = std::min(bytes_per_second_, budget_ + refill);
      budget_time_ = start;
      // Returning before Render leaves screen_ untouched, so the changes of a dropped frame are
      // still found by the next drawing.
      if (budget_ < 0) return;  // dropped
    }
    int columns = 0;
    int rows = 0;
    session_.Size(&columns, &rows);
    std::string out = screen_.Render(rgb_.data(), width, height, columns, rows);
    session_.Write(out);
    // May go below zero, as a picture is sent whole. From a full 393216, one of 500000 bytes
    // leaves -106784, and drawing resumes after about 0.27 s.
    budget_ -= static_cast<double>(out.size());
    schedule_.Drew(start, Clock::now());
  }

  // What the terminal is sent at most, a second's worth at once (0: no
  // cap): over a slow line (SSH) frames are dropped rather than queued, and
  // the next drawing sends what changed meanwhile.
  const double bytes_per_second_;
  pc::Machine* machine_ = nullptr;  // the one being refreshed, for Ctrl-C
  HostControl control_;
  HostControl::KeySource keys_typed_ = [this](std::vector<uint16_t>* out) {
    keys_.Read(out, machine_->break_requested);
  };
  TerminalSession session_;
  HalfBlockScreen screen_;
  TerminalKeyReader keys_;
  std::vector<uint8_t> rgb_;
  DrawSchedule schedule_{kDrawInterval};
  // Starts full, and takes its value from bytes_per_second_, which must therefore stay declared
  // above it.
  double budget_ = bytes_per_second_;  // bytes that may be sent now
  Clock::time_point budget_time_{};
};

}  // namespace

std::unique_ptr<FrontEnd> OpenTerminalFrontEndOn(int in_fd, int out_fd, std::string* why_not, uint32_t rate_kib) {
  if (!isatty(out_fd)) {
    if (why_not) *why_not = "standard output is not a terminal";
    return nullptr;
  }
  if (TerminalSession::open()) {
    if (why_not) *why_not = "a terminal front end is open already";
    return nullptr;
  }
  // Redirected input costs only the keys: the reader returns at once on a negative descriptor, and
  // the picture still works.
  if (in_fd >= 0 && !isatty(in_fd)) in_fd = -1;
  return std::make_unique<TerminalFrontEnd>(in_fd, out_fd, rate_kib);
}

std::unique_ptr<FrontEnd> OpenTerminalFrontEnd(pc::Machine&, std::string* why_not) {
  // Read again here: the runner has checked the settings before.
  std::optional<Settings> settings = ReadSettingsFromEnvironment(nullptr);
  return OpenTerminalFrontEndOn(STDIN_FILENO, STDOUT_FILENO, why_not,
                                settings ? settings->terminal_rate_kib : kDefaultTerminalRateKiB);
}

}  // namespace host
