// The web build's front end: the page's canvas (web/index.html). It stands in
// the table's `window` row, so that `auto` opens it; there is no terminal.
//
// Everything runs on the page's thread. Presented frames (each one of a clip
// at up to 100 frames a second, at most 60 a second of a faster one), mode
// sets, palette changes and, every kIdleLookNs, a graphics screen that
// nothing presents are rendered (the pixels of the dumps, as the canvas's
// RGBA) and put on the canvas at the picture's own size; the page scales
// it. The program yields to the browser every kYieldIntervalNs, so a
// program that never waits (/M) still lets the page draw and take keys; the
// waits themselves sleep (pc::SleepUntilMachineTime). Of frames that come
// faster than a display shows them, only those a turn of the browser's
// follows are drawn (a turn every kFastTurnIntervalNs), and the last before
// a mode set.
//
// Keys come from the page as the DOM names them (web_keys.h): the host's
// keys for the host (front_end_control.h), the others into the keyboard
// ring; Ctrl-C and the page's stop raise Ctrl-Break.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/front_end_control.h"
#include "host/terminal_front_end.h"
#include "host/web_keys.h"
#include "host/window_front_end.h"
#include "pc/machine_clock.h"
#include "pc/video.h"

// The page's side (web/zemview-page.js), reached through the module object.
// clang-format off
EM_JS(void, zem_web_show, (const uint32_t* rgba, int width, int height, int presented, double frame), {
  if (Module.zemShow) Module.zemShow(Module.HEAPU8.subarray(rgba, rgba + width * height * 4), width, height,
                                     presented !== 0, frame);
});
EM_JS(void, zem_web_text_mode, (), {
  if (Module.zemTextMode) Module.zemTextMode();
});
// The next key typed into `key` (KeyboardEvent.key, NUL-terminated): its
// modifiers (1 Shift, 2 Ctrl, 4 Alt), or -1 when none is waiting.
EM_JS(int, zem_web_next_key, (char* key, int size), {
  var k = Module.zemNextKey ? Module.zemNextKey() : null;
  if (!k) return -1;
  stringToUTF8(k.key, key, size);
  return (k.shift ? 1 : 0) | (k.ctrl ? 2 : 0) | (k.alt ? 4 : 0);
});
// Whether every presented frame is to reach the canvas (the page's tests).
EM_JS(int, zem_web_every_frame, (), {
  return Module.zemEveryFrame ? 1 : 0;
});
// Until the last presented frame put on the canvas has reached the screen
// (the page's next animation frame), at most `ms`.
EM_ASYNC_JS(void, zem_web_wait_shown, (int ms), {
  await new Promise(function(resolve) { Module.zemWhenShown ? Module.zemWhenShown(resolve, ms) : resolve(); });
});
EM_JS(int, zem_web_unshown, (), {
  return Module.zemUnshown && Module.zemUnshown() ? 1 : 0;
});
// The words the page sets to 1 when a key is typed and when the stop comes
// (at once for those already there), so that the program asks it only then.
EM_JS(void, zem_web_watch, (volatile int32_t* keys, volatile int32_t* stop), {
  if (Module.zemWatch) Module.zemWatch(keys, stop);
});
EM_JS(int, zem_web_stop_requested, (), {
  return Module.zemStopRequested && Module.zemStopRequested() ? 1 : 0;
});
// One turn of the browser's event loop, without a timer's delay.
EM_ASYNC_JS(void, zem_web_yield, (), {
  await new Promise(function(resolve) { Module.zemYield ? Module.zemYield(resolve) : setTimeout(resolve, 0); });
});
// clang-format on

namespace host {
namespace {

// A graphics screen that nothing presents is looked at this often.
constexpr int64_t kIdleLookNs = 100'000'000;
// Presented frames that come at most this often on average (100 a second:
// room for a clip at 60 or 75 whose frames come unevenly) are each drawn;
// of faster ones, the frame a turn of the browser's follows, and the last
// once no other has come for kFastDrawIntervalNs (a display's 60 Hz). At /M
// most frames are never drawn, as no display would show them.
constexpr int64_t kDrawIntervalNs = 1'000'000'000 / 100;
constexpr int64_t kFastDrawIntervalNs = 1'000'000'000 / 60;
// A program that does not wait gives the browser a turn this often (keys,
// drawing); one that waits gives it one at every wait.
constexpr int64_t kYieldIntervalNs = 1'000'000'000 / 30;
// While frames come faster than a display shows them, the turns (each after
// a frame drawn, which it composites on the page's core) come this often.
constexpr int64_t kFastTurnIntervalNs = 1'000'000'000 / 20;
// The longest a presented frame waits for the one before it to be shown.
constexpr int kShownWaitMs = 100;
constexpr int kKeyNameSize = 32;

class WebFrontEnd final : public FrontEnd {
 public:
  WebFrontEnd(pc::Machine& m, bool every_frame)
      : machine_(m), break_requested_(m.break_requested), every_frame_(every_frame) {
    zem_web_watch(&keys_waiting_, &stop_waiting_);
  }

  void Refresh(pc::Machine& m) override {
    control_.Refresh(m, keys_typed_);
    // One clock read unless a frame is drawn (performance.now is slow).
    int64_t now = pc::HostMonotonicNs();
    int64_t since = now - shown_ns_;
    // Frames that stopped coming: the last, once it has been up a display frame.
    bool stopped = pending_ && now - presented_ns_ >= kFastDrawIntervalNs;
    if (m.video.kind == pc::VideoKind::kGraphics && m.timing.clock.handler_depth == 0 &&
        (m.video.dac_writes != shown_dac_writes_ || since >= kIdleLookNs || stopped)) {
      Show(m, pending_);
      now = pc::HostMonotonicNs();
    }
    // While frames come faster than a display shows them, FramePresented
    // gives the browser its turns, each after a frame it drew.
    if (now - yielded_ns_ >= (pending_ ? 2 * kFastTurnIntervalNs : kYieldIntervalNs)) Yield(now);
    if (stop_waiting_ != 0 && zem_web_stop_requested()) break_requested_.store(true);
  }
  bool PausePending() const override { return control_.pause_pending(); }

  void FramePresented(pc::Machine& m) override {
    if (m.video.kind == pc::VideoKind::kGraphics) {
      int64_t now = pc::HostMonotonicNs();
      // Frames that come at most at the display's rate, on average, each
      // reach the screen: one that comes before the last has (a frame late
      // and the next on time, a browser late with its animation frame)
      // waits for it. At /M they come far faster and none waits. The first
      // two frames are taken as frames at the display's rate, and the
      // average starts at the mean of the first two gaps (the second frame
      // may come just after the first, at a timer's first tick), so that
      // the first frames at /M do not each wait for the one before.
      bool display_rate = true;
      if (frames_seen_ > 0) {
        int64_t gap = std::min(now - presented_ns_, 4 * kDrawIntervalNs);
        if (frames_seen_ == 1) {
          gap_average_ns_ = gap;
        } else {
          gap_average_ns_ = frames_seen_ == 2 ? (gap_average_ns_ + gap) / 2 : (gap_average_ns_ * 7 + gap) / 8;
          display_rate = gap_average_ns_ >= kDrawIntervalNs;
        }
      }
      if (frames_seen_ < 3) ++frames_seen_;
      if (!every_frame_ && display_rate && zem_web_unshown()) {
        zem_web_wait_shown(kShownWaitMs);
        now = pc::HostMonotonicNs();
      }
      presented_ns_ = now;
      if (every_frame_ || display_rate) {
        Show(m, true);
      } else if (now - yielded_ns_ >= kFastTurnIntervalNs) {
        Show(m, true);
        Yield(pc::HostMonotonicNs());
      } else {
        pending_ = true;
      }
    }
    control_.FramePresented(m, keys_typed_);
  }

  // The mode set clears the screen: a frame not drawn yet is drawn first.
  void ModeChanging(pc::Machine& m) override {
    if (pending_) Show(m, true);
  }

  void ModeChanged(pc::Machine& m) override {
    if (m.video.kind == pc::VideoKind::kGraphics) {
      Show(m, false);
    } else {
      zem_web_text_mode();
    }
  }

 private:
  void Show(const pc::Machine& m, bool presented) {
    shown_dac_writes_ = m.video.dac_writes;
    int width = 0;
    int height = 0;
    if (m.video.bits_per_pixel == 8) {
      RenderIndexed(m, width, height);
    } else {
      RenderDirect(m, width, height);
    }
    shown_ns_ = pc::HostMonotonicNs();
    pending_ = false;
    if (width == 0 || height == 0) return;
    zem_web_show(pixels_.data(), width, height, presented ? 1 : 0,
                 static_cast<double>(m.video.frames_presented));
  }

  // 8-bit pixels straight from video memory through the DAC as the canvas's
  // R, G, B, A words: one pass, no copy of the screen.
  void RenderIndexed(const pc::Machine& m, int& width, int& height) {
    const pc::Video& v = m.video;
    if (v.kind != pc::VideoKind::kGraphics || size_t{v.bytes_per_line} * v.height > m.memory.video_bytes())
      return;
    // The DAC widened as the dumps widen it.
    pc::WidenDac(v.dac, rgba_palette_);
    for (uint32_t& p : rgba_palette_) p = ToRgba(p);
    width = v.width;
    height = v.height;
    pixels_.resize(size_t(width) * height);
    const uint8_t* screen = m.memory.video();
    uint32_t* out = pixels_.data();
    for (int y = 0; y < height; ++y, out += width) {
      const uint8_t* row = screen + size_t(y) * v.bytes_per_line;
      for (int x = 0; x < width; ++x) out[x] = rgba_palette_[row[x]];
    }
  }

  // Other depths through a snapshot, each row swizzled while it is fresh.
  void RenderDirect(const pc::Machine& m, int& width, int& height) {
    pc::TakeSnapshot(m, snapshot_);
    pc::SnapshotRows rows(snapshot_);
    width = rows.width();
    height = rows.height();
    pixels_.resize(size_t(width) * height);
    uint32_t* out = pixels_.data();
    for (int y = 0; y < height; ++y, out += width) {
      rows.Row(y, out);
      for (int x = 0; x < width; ++x) out[x] = ToRgba(out[x]);
    }
  }

  // A 0x00RRGGBB word as the canvas's R, G, B, A bytes.
  static uint32_t ToRgba(uint32_t p) {
    return 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
  }

  // A turn of the browser's from `now` on.
  void Yield(int64_t now) {
    zem_web_yield();
    yielded_ns_ = pc::HostMonotonicNs();
    presented_ns_ += yielded_ns_ - now;  // the turn is no part of the gap between frames
  }

  void TakeKeys(std::vector<uint16_t>* out) {
    // Paused (or stepped) on a frame not drawn yet: it is the one to see.
    if (control_.paused() && pending_) Show(machine_, true);
    // The page runs only while the program waits or yields, never between
    // this look and the keys taken.
    if (keys_waiting_ != 0) {
      keys_waiting_ = 0;
      TakePageKeys(out);
    }
    if (control_.paused() && stop_waiting_ != 0 && zem_web_stop_requested()) break_requested_.store(true);
  }

  void TakePageKeys(std::vector<uint16_t>* out) {
    char name[kKeyNameSize];
    for (int mods; (mods = zem_web_next_key(name, kKeyNameSize)) >= 0;) {
      WebKey key = WebKeyFor(name, (mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0);
      if (key.kind == WebKey::Kind::kBreak) break_requested_.store(true);
      if (key.kind == WebKey::Kind::kCode) out->push_back(key.code);
    }
  }

  pc::Machine& machine_;
  std::atomic<bool>& break_requested_;
  const bool every_frame_;
  HostControl control_;
  HostControl::KeySource keys_typed_ = [this](std::vector<uint16_t>* out) { TakeKeys(out); };
  pc::ScreenSnapshot snapshot_;
  pc::DacWords rgba_palette_{};
  std::vector<uint32_t> pixels_;  // the canvas's RGBA
  uint64_t shown_dac_writes_ = 0;
  int64_t shown_ns_ = 0;
  int64_t yielded_ns_ = 0;
  int64_t presented_ns_ = 0;  // the last presented frame came
  // The running average of the time between presented frames, not counting
  // the browser's turns, from the third frame on.
  int64_t gap_average_ns_ = 0;
  int frames_seen_ = 0;                // presented frames so far, up to 3
  bool pending_ = false;               // a presented frame not drawn yet
  volatile int32_t keys_waiting_ = 0;  // set by the page
  volatile int32_t stop_waiting_ = 0;
};

}  // namespace

std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine& m, std::string*) {
  return std::make_unique<WebFrontEnd>(m, zem_web_every_frame() != 0);
}

std::unique_ptr<FrontEnd> OpenTerminalFrontEnd(pc::Machine&, std::string* why_not) {
  if (why_not) *why_not = "the web build has no terminal";
  return nullptr;
}

}  // namespace host
