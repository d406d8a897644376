// The host's keys: when they are the host's, what each does, and the pause
// that holds the machine's time.
#include "host/front_end_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/png_reader.h"
#include "pc/bios_keyboard.h"
#include "pc/machine.h"
#include "platform/keyboard.h"
#include "platform/video_bios.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kSpace = 0x3920;
constexpr uint16_t kPeriod = 0x342E;
constexpr uint16_t kF12 = 0x8600;
constexpr uint16_t kQ = 0x1071;
constexpr uint16_t kA = 0x1E61;

void SetMode(uint16_t ax) {
  platform::Registers r;
  r.ax = ax;
  platform::Int10(r);
}

// The keys in the ring, taken out.
std::vector<uint16_t> Ring() {
  std::vector<uint16_t> keys;
  platform::Registers r;
  for (;;) {
    r.ax = 0x0100;
    platform::Int16(r);
    if (r.zero()) break;
    r.ax = 0x0000;
    platform::Int16(r);
    keys.push_back(r.ax);
  }
  return keys;
}

// Keys typed, one batch a call; nothing once they run out (and `calls` counted).
struct Typist {
  std::deque<std::vector<uint16_t>> batches;
  int calls = 0;
  host::HostControl::KeySource source() {
    return [this](std::vector<uint16_t>* out) {
      ++calls;
      if (batches.empty()) return;
      out->insert(out->end(), batches.front().begin(), batches.front().end());
      batches.pop_front();
    };
  }
};

TEST(HostKeys, TheirCodes) {
  EXPECT_EQ(host::HostKeyOf(kSpace), host::HostKey::kPause);
  EXPECT_EQ(host::HostKeyOf(kPeriod), host::HostKey::kStep);
  EXPECT_EQ(host::HostKeyOf(kF12), host::HostKey::kScreenshot);
  EXPECT_EQ(host::HostKeyOf(kQ), host::HostKey::kQuit);
  EXPECT_EQ(host::HostKeyOf(0x1051), host::HostKey::kQuit);  // Q
  EXPECT_EQ(host::HostKeyOf(kA), std::nullopt);
  EXPECT_EQ(host::HostKeyOf(platform::kKeyEscape), std::nullopt);
  EXPECT_EQ(host::HostKeyOf(0x8500), std::nullopt);  // F11
}

// The host's while frames are presented; the program's in a text mode,
// before the first frame, long after the last, and while it waits for a key.
TEST(HostKeys, TheHostsOnlyWhileFramesArePresented) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  EXPECT_FALSE(host::HostKeysAreTheHosts(m)) << "text mode";
  SetMode(0x0013);
  EXPECT_FALSE(host::HostKeysAreTheHosts(m)) << "no frame yet";
  platform::FramePresented();
  EXPECT_TRUE(host::HostKeysAreTheHosts(m)) << "a frame just presented";
  platform::Registers r;
  r.ax = 0x0100;
  platform::Int16(r);
  EXPECT_TRUE(host::HostKeysAreTheHosts(m)) << "one look for a key a frame";
  r.ax = 0x0100;
  platform::Int16(r);
  EXPECT_FALSE(host::HostKeysAreTheHosts(m)) << "polling: waits for a key";
  platform::FramePresented();
  EXPECT_TRUE(host::HostKeysAreTheHosts(m));
  pc::PushKey(m, kA);
  r.ax = 0x0000;
  platform::Int16(r);
  EXPECT_FALSE(host::HostKeysAreTheHosts(m)) << "read a key since the frame";
  platform::FramePresented();
  m.now += host::kHostKeysAfterFrame + 1;
  EXPECT_FALSE(host::HostKeysAreTheHosts(m)) << "long after the last frame";
}

TEST(HostKeys, QIsEscOtherKeysGoToTheRingF12WritesTheScreen) {
  zem::test::ScratchDir dir("host-keys-screenshot");
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  std::vector<std::string> notes;
  pc::Machine m(pc::Profile{});
  m.hooks.diagnostic = [&](std::string_view text) { notes.emplace_back(text); };
  pc::MachineScope scope(m);
  SetMode(0x0013);
  m.video.dac[5] = {63, 0, 21};
  m.memory.EditVideo()[320 * 10 + 20] = 5;
  platform::FramePresented();
  { std::ofstream taken("zemview-001.png"); }
  Typist typist;
  typist.batches = {{kA, kQ, kF12}};
  host::HostControl control;
  control.Refresh(m, typist.source());
  std::vector<uint16_t> ring = Ring();
  fs::current_path(was);
  EXPECT_EQ(ring, (std::vector<uint16_t>{kA, platform::kKeyEscape}));
  ASSERT_EQ(notes, (std::vector<std::string>{"screenshot: zemview-002.png"}));
  testing_png::Image shot;
  ASSERT_TRUE(testing_png::ReadPng((dir / "zemview-002.png").string(), &shot));
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 200);
  size_t at = (size_t{10} * 320 + 20) * 3;
  EXPECT_EQ((std::vector<uint8_t>{shot.rgb[at], shot.rgb[at + 1], shot.rgb[at + 2]}),
            (std::vector<uint8_t>{255, 0, 85}));
}

// Space holds the machine at the safe point until Space comes again; the
// real clock's time stands still meanwhile. '.' resumes for one frame.
TEST(HostKeys, PauseHoldsTheClockAndStepShowsOneFrame) {
  pc::Machine m(pc::Profile{}, pc::ClockKind::kReal);
  pc::MachineScope scope(m);
  SetMode(0x0013);
  platform::FramePresented();
  host::HostControl control;
  Typist typist;
  // Space, then eight empty looks (10 ms apart), then '.'.
  typist.batches = {{kSpace}, {}, {}, {}, {}, {}, {}, {}, {}, {kPeriod}};
  int64_t before_host = pc::HostMonotonicNs();
  uint64_t before = pc::HostMachineTime(m.timing.clock);
  control.Refresh(m, typist.source());
  int64_t paused_ns = pc::HostMonotonicNs() - before_host;
  uint64_t after = pc::HostMachineTime(m.timing.clock);
  EXPECT_EQ(typist.calls, 10) << "held until '.'";
  EXPECT_GE(paused_ns, 80'000'000);
  EXPECT_LT(pc::PitClocksToNs(after - before), paused_ns / 2) << "the machine's time held";
  EXPECT_FALSE(control.paused());
  // The step: the next frame pauses again, until Space.
  typist.batches = {{}, {kSpace}};
  typist.calls = 0;
  platform::FramePresented();
  control.FramePresented(m, typist.source());
  EXPECT_EQ(typist.calls, 2);
  typist.calls = 0;
  platform::FramePresented();
  control.FramePresented(m, typist.source());
  EXPECT_EQ(typist.calls, 0) << "playing again";
}

// A pause asked for inside an interrupt handler begins once the handler has
// ended; host keys typed before then act as they would in the pause.
TEST(HostKeys, KeysBeforeAPauseBeginsActAsInIt) {
  struct Case {
    const char* name;
    std::vector<uint16_t> in_handler;  // typed while a handler runs
    bool pauses;                       // at the next safe point outside it
    bool pauses_at_next_frame;
    std::vector<uint16_t> ring;
  };
  const Case cases[] = {
      {"space", {kSpace}, true, false, {}},
      {"space then q", {kSpace, kQ}, false, false, {platform::kKeyEscape}},
      {"space twice", {kSpace, kSpace}, false, false, {}},
      {"space then step", {kSpace, kPeriod}, false, true, {}},
      {"space, step, q", {kSpace, kPeriod, kQ}, false, false, {platform::kKeyEscape}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m(pc::Profile{});
    pc::MachineScope scope(m);
    SetMode(0x0013);
    platform::FramePresented();
    host::HostControl control;
    Typist typist;
    typist.batches = {c.in_handler};
    ++m.timing.clock.handler_depth;
    control.Refresh(m, typist.source());
    --m.timing.clock.handler_depth;
    EXPECT_EQ(typist.calls, 1) << "no pause inside the handler";
    // Outside it: a pause looks for keys until Space.
    typist.batches = {{}, {}, {kSpace}};
    typist.calls = 0;
    control.Refresh(m, typist.source());
    EXPECT_EQ(typist.calls, c.pauses ? 3 : 1);
    // The next frame, presented from the timer's handler: a step pauses on
    // it there, before another can come.
    typist.batches = {{}, {kSpace}};
    typist.calls = 0;
    platform::FramePresented();
    ++m.timing.clock.handler_depth;
    control.FramePresented(m, typist.source());
    --m.timing.clock.handler_depth;
    EXPECT_EQ(typist.calls, c.pauses_at_next_frame ? 2 : 0);
    EXPECT_EQ(Ring(), c.ring);
  }
}

}  // namespace
