#include "host/front_end_control.h"

#include <chrono>
#include <filesystem>

#include "host/frame_dump.h"
#include "pc/bios_keyboard.h"
#include "pc/machine_clock.h"
#include "pc/video.h"
#include "platform/keyboard.h"

namespace host {
namespace {

constexpr uint16_t kF12Code = 0x8600;
// How often a paused machine looks for keys.
constexpr auto kPausedPoll = std::chrono::milliseconds(10);

}  // namespace

std::optional<HostKey> HostKeyOf(uint16_t code) {
  if (code == kF12Code) return HostKey::kScreenshot;
  switch (static_cast<char>(code & 0xFF)) {
    case ' ':
      return HostKey::kPause;
    case '.':
      return HostKey::kStep;
    case 'q':
    case 'Q':
      return HostKey::kQuit;
    default:
      return std::nullopt;
  }
}

bool HostKeysAreTheHosts(const pc::Machine& m) {
  return m.video.kind == pc::VideoKind::kGraphics && m.video.frames_presented > 0 &&
         m.now - m.video.last_present_at <= kHostKeysAfterFrame && !pc::WaitsForKey(m);
}

std::string UnusedScreenshotName(const std::string& dir) {
  for (unsigned n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "zemview-%03u.png", n);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(dir) / name, ec)) return name;
  }
}

void HostControl::Refresh(pc::Machine& m, const KeySource& keys) {
  std::vector<uint16_t> typed;
  keys(&typed);
  for (uint16_t code : typed) Handle(m, code);
  if (pause_wanted_ && m.timing.clock.handler_depth == 0) Pause(m, keys);
}

void HostControl::FramePresented(pc::Machine& m, const KeySource& keys) {
  if (!step_) return;
  step_ = false;
  // At once, in an interrupt handler too (where a program presents from its
  // timer handler): a pause put off to the handler's end can let the next
  // frame through first on a loaded machine. The machine's time is held all
  // the same.
  Pause(m, keys);
}

void HostControl::Handle(pc::Machine& m, uint16_t code) {
  std::optional<HostKey> key = HostKeysAreTheHosts(m) ? HostKeyOf(code) : std::nullopt;
  if (!key) {
    pc::PushKey(m, code);
    return;
  }
  // Keys that come before a pause asked for has begun (it waits for the end
  // of an interrupt handler) act as they would in it: Space resumes, `.`
  // steps, q ends rather than pausing with the Esc unread.
  switch (*key) {
    case HostKey::kPause:
      pause_wanted_ = !pause_wanted_;
      break;
    case HostKey::kStep:
      if (pause_wanted_) {
        pause_wanted_ = false;
        step_ = true;
      } else {
        pause_wanted_ = true;
      }
      break;
    case HostKey::kScreenshot:
      Screenshot(m);
      break;
    case HostKey::kQuit:
      pause_wanted_ = false;
      step_ = false;
      pc::PushKey(m, platform::kKeyEscape);
      break;
  }
}

void HostControl::Pause(pc::Machine& m, const KeySource& keys) {
  pause_wanted_ = false;
  paused_ = true;
  int64_t start = pc::HostMonotonicNs();
  bool resume = false;
  while (!resume && !m.break_requested.load()) {
    pc::SleepHostNs(std::chrono::nanoseconds(kPausedPoll).count());
    std::vector<uint16_t> typed;
    keys(&typed);
    for (uint16_t code : typed) {
      std::optional<HostKey> key = HostKeyOf(code);
      if (!key) {
        pc::PushKey(m, code);
        continue;
      }
      switch (*key) {
        case HostKey::kPause:
          resume = true;
          break;
        case HostKey::kStep:
          step_ = resume = true;
          break;
        case HostKey::kScreenshot:
          Screenshot(m);
          break;
        case HostKey::kQuit:
          pc::PushKey(m, platform::kKeyEscape);
          resume = true;
          break;
      }
    }
  }
  paused_ = false;
  if (m.clock_kind == pc::ClockKind::kReal) pc::HoldClock(m.timing.clock, pc::HostMonotonicNs() - start);
}

void HostControl::Screenshot(const pc::Machine& m) {
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  pc::RenderScreen(m, rgb, width, height);
  if (width == 0) return;
  std::string name = UnusedScreenshotName(".");
  std::string error;
  if (WritePng(name, rgb, width, height, &error)) {
    m.Note("screenshot: " + name);
  } else {
    m.Note("screenshot: " + error);
  }
}

}  // namespace host
