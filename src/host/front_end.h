// Front ends show the virtual screen to a person. They read the machine's
// video state (pc/video.h) and may feed it keys or a break request; they
// never reach into a player module.
//
// ZEMVIEW_DISPLAY picks one by name; `auto` tries, in table order (window,
// terminal, none), the entries marked for it until one opens. A front end lives in its own file
// with its factory; adding one is that file plus its row in the table in
// front_ends.cpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/settings.h"
#include "pc/machine.h"

namespace host {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;  // closes the front end

  // At safe points, at most 60 times a second: redraw, poll host events.
  virtual void Refresh(pc::Machine& m) = 0;
  // A pause asked for and not begun: it begins at a refresh outside an
  // interrupt handler, so the next safe point there refreshes at once.
  virtual bool PausePending() const { return false; }
  // After each presented frame.
  virtual void FramePresented(pc::Machine& m) = 0;
  // Before INT 10h sets a video mode, the old screen still in memory.
  virtual void ModeChanging(pc::Machine&) {}
  // After INT 10h set a video mode (text or graphics).
  virtual void ModeChanged(pc::Machine& m) = 0;
};

struct FrontEndEntry {
  std::string_view name;  // the ZEMVIEW_DISPLAY value
  DisplayChoice choice;
  bool tried_by_auto;
  // Opens the front end for `m`; nullptr, with `why_not` set, when it cannot
  // run here (no display, no terminal, ...).
  std::unique_ptr<FrontEnd> (*open)(pc::Machine& m, std::string* why_not);
};

// The table, in the order `auto` tries it; `none` comes last and always opens.
std::span<const FrontEndEntry> FrontEnds();

// Opens the front end `choice` names. One that cannot open falls back along
// the table order below it (`none` always opens); a front end named
// explicitly that cannot open says so in one line on stderr. nullptr, with
// `error` set, only when nothing opens.
std::unique_ptr<FrontEnd> OpenFrontEnd(DisplayChoice choice, pc::Machine& m, std::string* error);

// When a front end that draws on the machine's thread (the terminal) draws.
// A presented frame is drawn at once when the last
// drawing is at least `interval` old and drawing has taken at most a
// 1/kTimeShare of the time since; otherwise it waits. At safe points the
// front end draws only once frames have stopped coming for an interval (the
// one that waits), when asked to (exposed, resized), or every kIdleRedraw
// for a screen that changes without being presented; never inside an
// interrupt handler. So a drawing never falls into a program's wait for the
// retrace while it plays, and at maximum speed it costs a bounded share.
class DrawSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kTimeShare = 32;
  static constexpr Clock::duration kIdleRedraw = std::chrono::milliseconds(100);

  explicit DrawSchedule(Clock::duration interval) : interval_(interval) {}

  // A graphics screen was set up at `now`: it is drawn at once.
  void Start(Clock::time_point now) {
    last_present_ = now;
    redraw_ = true;
  }
  void RequestRedraw() { redraw_ = true; }
  // A frame was presented at `now`: whether to draw it now.
  bool AtFrame(Clock::time_point now) {
    last_present_ = now;
    if (now - last_draw_ >= std::max(interval_, draw_time_ * kTimeShare)) return true;
    pending_ = true;
    return false;
  }
  // A safe point at `now`: whether to draw.
  bool AtSafePoint(Clock::time_point now, bool in_interrupt_handler) const {
    if (in_interrupt_handler) return false;
    bool quiet = now - last_present_ >= interval_;
    bool idle = now - last_present_ >= kIdleRedraw && now - last_draw_ >= kIdleRedraw;
    return redraw_ || (quiet && pending_) || idle;
  }
  // A drawing from `start` to `end`.
  void Drew(Clock::time_point start, Clock::time_point end) {
    last_draw_ = start;
    draw_time_ = (draw_time_ * 3 + (end - start)) / 4;  // a running average
    pending_ = false;
    redraw_ = false;
  }

 private:
  Clock::duration interval_;
  Clock::time_point last_draw_{};
  Clock::time_point last_present_{};
  Clock::duration draw_time_{};
  bool pending_ = false;
  bool redraw_ = false;
};

// The size at which a front end shows a width x height picture: its own size,
// and 320x240 for 320x200, which a monitor shows with a 4:3 aspect.
void DisplaySize(int width, int height, int* display_width, int* display_height);

// The front end that shows nothing.
std::unique_ptr<FrontEnd> OpenNoneFrontEnd(pc::Machine& m, std::string* why_not);

}  // namespace host
