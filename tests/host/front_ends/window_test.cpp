// The window front end on an Xvfb server of the test's own: what the window
// shows against the screen it was given, keys typed through the X server,
// the window's life with the video mode, and closing it; each drawn into the
// window's own shared-memory image and into SDL's window surface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/png_reader.h"
#include "host/program_runner.h"
#include "host/window_front_end.h"
#include "host_tools.h"
#include "pc/machine.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/video_bios.h"
#include "scratch_dir.h"
#include "x_close_request.h"

namespace {

namespace fs = std::filesystem;
using testing_tools::Shell;

testing_tools::Xvfb* g_xvfb = nullptr;
std::string g_skip_reason;

// Pictures shown, by the way they were drawn.
std::atomic<int> g_own_image_pictures{0};
std::atomic<int> g_surface_pictures{0};

void CountShown(const host::ShownPicture& p) {
  if (!p.presented) return;
  (p.own_image ? g_own_image_pictures : g_surface_pictures).fetch_add(1);
}

// The parameter: whether the window may draw into an image of its own.
class WindowOnXvfb : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool"}) {
      if (!testing_tools::Installed(tool)) {
        g_skip_reason = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
        return;
      }
    }
    g_xvfb = new testing_tools::Xvfb;
    if (!g_xvfb->Start(1280, 1024)) {
      g_skip_reason = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", g_xvfb->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    host::AllowOwnWindowImage(GetParam());
    g_own_image_pictures = 0;
    g_surface_pictures = 0;
    host::SetShownPictureObserver(&CountShown);
  }
  void TearDown() override {
    host::SetShownPictureObserver(nullptr);
    host::AllowOwnWindowImage(true);
  }
  // Every presented frame shown went the way the parameter asks for.
  void ExpectDrawnTheWayAsked() const {
    EXPECT_GT(g_own_image_pictures + g_surface_pictures, 0);
    EXPECT_EQ(GetParam() ? g_surface_pictures.load() : g_own_image_pictures.load(), 0)
        << g_own_image_pictures << " pictures in the own image, " << g_surface_pictures << " in SDL's surface";
  }
};

std::string PathName(const testing::TestParamInfo<bool>& path) {
  return path.param ? "IntoOwnImage" : "IntoSdlSurface";
}
INSTANTIATE_TEST_SUITE_P(Drawn, WindowOnXvfb, testing::Values(true, false), PathName);

host::Settings WindowSettings() {
  host::Settings s;
  s.display = host::DisplayChoice::kWindow;
  s.clock = pc::ClockKind::kReal;
  return s;
}

// The id of the player's window, or "" when there is none.
std::string WindowId(bool wait) {
  std::string out;
  std::string sync = wait ? "--sync " : "";
  Shell("timeout 5 xdotool search " + sync + "--name '^" + std::string(host::kWindowTitle) + "$' 2>/dev/null",
        &out);
  return out.substr(0, out.find('\n'));
}

// The window's id once it has gone, or as it stays for `patience`: the
// window thread closes it a moment after the mode changes.
std::string WindowIdOnceGone(std::chrono::milliseconds patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  std::string id = WindowId(false);
  while (!id.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    id = WindowId(false);
  }
  return id;
}

bool Screenshot(const std::string& id, const std::string& png) {
  return Shell("xwd -silent -id " + id + " | convert xwd:- png:" + png) == 0;
}

void SetMode(uint16_t ax) {
  platform::Registers r;
  r.ax = ax;
  platform::Int10(r);
}

uint16_t ReadKey() {
  platform::Registers r;
  r.ax = 0x0000;
  platform::Int16(r);
  return r.ax;
}

// Mode 13h: a one-pixel checkerboard in the left half (any slip of the
// scaling shows), bands of colour in the right.
void DrawTestCard() {
  SetMode(0x0013);
  platform::OutPort(0x3C8, 0);
  for (int i = 0; i < 16; ++i) {
    platform::OutPort(0x3C9, static_cast<uint8_t>(i * 4));
    platform::OutPort(0x3C9, static_cast<uint8_t>(63 - i * 4));
    platform::OutPort(0x3C9, static_cast<uint8_t>(i % 2 * 63));
  }
  uint8_t* vram = platform::HostAddress(0xA000, 0);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      vram[y * 320 + x] = static_cast<uint8_t>(x < 160 ? (x + y) % 2 * 15 : 1 + (x / 16 + y / 20) % 14);
    }
  }
}

// Safe points, as a program's waiting loop makes them.
void SafePointsFor(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    platform::InPort(0x3DA);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The test card presented and given time to reach the window: the window's
// id (the program ends with 1 when there is none).
std::string TestCardInWindow(pc::Machine& m) {
  DrawTestCard();
  platform::FramePresented();
  SafePointsFor(std::chrono::milliseconds(150));
  std::string id = WindowId(true);
  if (id.empty()) m.EndProgram(1);
  return id;
}

// How many pixels of `shot` differ from the screen scaled into it.
int Mismatches(const testing_png::Image& shot, const std::vector<uint8_t>& rgb, int width, int height) {
  host::Placement fit = host::FitPicture(width, height, shot.width, shot.height);
  std::vector<uint32_t> expected(static_cast<size_t>(shot.width) * shot.height);
  host::ScalePicture(rgb.data(), width, height, fit, expected.data(), shot.width, shot.height, shot.width);
  int differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    uint32_t got = uint32_t{shot.rgb[i * 3]} << 16 | uint32_t{shot.rgb[i * 3 + 1]} << 8 | shot.rgb[i * 3 + 2];
    differ += got != expected[i];
  }
  return differ;
}

// The screen as the program left it and the window's picture of it.
struct Seen {
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  testing_png::Image shot;
  // False when the window's picture cannot be taken.
  bool Take(pc::Machine& m, const std::string& id, const fs::path& png) {
    pc::RenderScreen(m, rgb, width, height);
    return Screenshot(id, png.string()) && testing_png::ReadPng(png.string(), &shot);
  }
  int Mismatched() const { return Mismatches(shot, rgb, width, height); }
};

TEST_P(WindowOnXvfb, ShowsTheScreenScaledTakesKeysAndClosesOnText) {
  zem::test::ScratchDir scratch("window-test-card");
  fs::path shot_path = scratch / "shot.png";
  std::string id;
  testing_png::Image shot;
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  std::vector<uint16_t> keys;
  std::string id_after_text;
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    DrawTestCard();
    platform::FramePresented();
    SafePointsFor(std::chrono::milliseconds(150));  // a frame drawn late is drawn by now
    pc::RenderScreen(m, rgb, width, height);
    id = WindowId(true);
    if (id.empty() || !Screenshot(id, shot_path.string())) m.EndProgram(1);
    // Typed once the program waits for them: the host's keys (Space) are the program's then.
    std::string send = "(sleep 0.3; xdotool key --window " + id + " --delay 20 Escape shift+a F5 Up space) >/dev/null 2>&1 &";
    Shell(send);
    for (int i = 0; i < 5; ++i) keys.push_back(ReadKey());
    SetMode(0x0003);
    id_after_text = WindowIdOnceGone(std::chrono::seconds(5));
    m.EndProgram(0);
  });
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  ASSERT_TRUE(testing_png::ReadPng(shot_path.string(), &shot));
  // 320x200 at 4:3 in 90% of 1280x1024: factor 3.
  EXPECT_EQ(shot.width, 960);
  EXPECT_EQ(shot.height, 720);
  EXPECT_EQ(Mismatches(shot, rgb, width, height), 0);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x011B, 0x1E41, 0x3F00, 0x4800, 0x3920}));
  EXPECT_EQ(id_after_text, "") << "the window closes on the return to text";
}

// Frames that change a few pixels of a few rows (the first and last
// columns, a run mid-row, rows blended into their neighbours at 3.6 times
// down, a pixel in each band of rows the window's own image is sent in):
// after each, the window shows the whole screen as it is.
TEST_P(WindowOnXvfb, FramesChangingAFewPixelsShowTheWholeScreen) {
  struct Change {
    int x, y, width;
  };
  const std::vector<std::vector<Change>> frames = {
      {{100, 50, 4}, {300, 51, 1}},
      {{0, 120, 6}, {319, 199, 1}, {160, 0, 1}},
      {{10, 7, 300}},
      // 720 rows in bands of 128: source rows 0, 35, 36, 71, ... 178, 199.
      {{0, 0, 1},
       {319, 0, 1},
       {319, 35, 1},
       {0, 36, 1},
       {200, 71, 1},
       {5, 107, 1},
       {318, 142, 2},
       {0, 178, 1},
       {0, 199, 1},
       {319, 199, 1}},
  };
  std::vector<int> mismatches;
  zem::test::ScratchDir scratch("window-changes");
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    std::string id = TestCardInWindow(m);
    uint8_t* vram = platform::HostAddress(0xA000, 0);
    int n = 0;
    for (const std::vector<Change>& frame : frames) {
      for (const Change& c : frame) {
        for (int x = c.x; x < c.x + c.width; ++x) vram[c.y * 320 + x] = static_cast<uint8_t>(3 + n % 2 * 5);
      }
      platform::FramePresented();
      SafePointsFor(std::chrono::milliseconds(150));
      Seen seen;
      if (!seen.Take(m, id, scratch / (std::to_string(n++) + ".png"))) m.EndProgram(1);
      mismatches.push_back(seen.Mismatched());
    }
    m.EndProgram(0);
  });
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  EXPECT_EQ(mismatches, std::vector<int>(frames.size(), 0));
  ExpectDrawnTheWayAsked();
}

// Resized and switched to full screen and back (no window manager) while
// frames keep coming: once they stop, the window shows the last whole, and
// nothing along the way made the window give up its way of drawing.
TEST_P(WindowOnXvfb, ResizedAndFullScreenWhileFramesCome) {
  Seen seen;
  zem::test::ScratchDir scratch("window-while-playing");
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    std::string id = TestCardInWindow(m);
    Shell("(sleep 0.1; xdotool windowsize " + id + " 700 500; sleep 0.2; xdotool key --window " + id +
          " F11; sleep 0.3; xdotool windowsize " + id + " 1000 900; sleep 0.2; xdotool key --window " + id +
          " F11) >/dev/null 2>&1 &");
    uint8_t* vram = platform::HostAddress(0xA000, 0);
    for (int n = 0; n < 60; ++n) {
      // A moving column and the corners.
      for (int y = 0; y < 200; ++y) vram[y * 320 + (n * 5) % 320] = static_cast<uint8_t>(1 + n % 14);
      for (int corner : {0, 319, 199 * 320, 199 * 320 + 319}) vram[corner] = static_cast<uint8_t>(n % 16);
      platform::FramePresented();
      SafePointsFor(std::chrono::milliseconds(20));
    }
    SafePointsFor(std::chrono::milliseconds(400));
    m.EndProgram(seen.Take(m, id, scratch / "shot.png") ? 0 : 2);
  });
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  EXPECT_EQ(seen.Mismatched(), 0) << seen.shot.width << "x" << seen.shot.height;
  ExpectDrawnTheWayAsked();
}

// Resized, the window re-fits the picture.
TEST_P(WindowOnXvfb, RefitsWhenResized) {
  testing_png::Image image;
  int mismatches = -1;
  zem::test::ScratchDir scratch("window-resized");
  fs::path shot_path = scratch / "shot.png";
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    DrawTestCard();
    platform::FramePresented();
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    pc::RenderScreen(m, rgb, width, height);
    std::string id = WindowId(true);
    Shell("xdotool windowsize " + id + " 700 500");
    SafePointsFor(std::chrono::milliseconds(300));
    if (Screenshot(id, shot_path.string()) && testing_png::ReadPng(shot_path.string(), &image)) {
      mismatches = Mismatches(image, rgb, width, height);
    }
    m.EndProgram(0);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(image.width, 700);
  EXPECT_EQ(image.height, 500);
  EXPECT_EQ(mismatches, 0) << "factor 2, centred";
}

// ZEMVIEW_SCALE=exact: the one-pixel checkerboard at a whole factor, square
// pixels, every source pixel 3x3 screen pixels.
TEST_P(WindowOnXvfb, ExactScaleKeepsToWholeFactors) {
  testing_png::Image image;
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  zem::test::ScratchDir scratch("window-exact");
  fs::path shot_path = scratch / "shot.png";
  setenv("ZEMVIEW_SCALE", "exact", 1);
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    DrawTestCard();
    platform::FramePresented();
    SafePointsFor(std::chrono::milliseconds(200));
    pc::RenderScreen(m, rgb, width, height);
    std::string id = WindowId(true);
    if (id.empty() || !Screenshot(id, shot_path.string())) m.EndProgram(1);
    m.EndProgram(0);
  });
  unsetenv("ZEMVIEW_SCALE");
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  ASSERT_TRUE(testing_png::ReadPng(shot_path.string(), &image));
  EXPECT_EQ(image.width, 960);
  EXPECT_EQ(image.height, 600);
  // Every screen pixel is the source pixel it covers at factor 3.
  int differ = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* got = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      const uint8_t* want = &rgb[(static_cast<size_t>(y / 3) * width + x / 3) * 3];
      differ += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
    }
  }
  EXPECT_EQ(differ, 0);
}

// Full screen is the window manager's to give: F11 asks for it and asks
// again to leave it, and is not passed on as a key.
TEST_P(WindowOnXvfb, F11TogglesFullScreen) {
  if (!testing_tools::Installed("matchbox-window-manager") || !testing_tools::Installed("xprop")) {
    GTEST_SKIP() << "matchbox-window-manager or xprop is not installed (scripts/install-deps.sh)";
  }
  pid_t wm = fork();
  if (wm == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("matchbox-window-manager", "matchbox-window-manager", "-use_titlebar", "no",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> states;
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    DrawTestCard();
    std::string id = WindowId(true);
    auto state = [&] {
      std::string out;
      Shell("xprop -id " + id + " _NET_WM_STATE", &out);
      states.push_back(out.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos ? "full" : "window");
    };
    state();
    for (int i = 0; i < 2; ++i) {
      Shell("xdotool key --window " + id + " F11");
      SafePointsFor(std::chrono::milliseconds(300));
      state();
    }
    platform::Registers r;
    r.ax = 0x0100;
    platform::Int16(r);
    pc::CurrentMachine().EndProgram(r.zero() ? 0 : 1);
  });
  kill(wm, SIGTERM);
  waitpid(wm, nullptr, 0);
  EXPECT_EQ(run.exit_code, 0) << "no key in the ring";
  EXPECT_EQ(states, (std::vector<std::string>{"window", "full", "window"}));
}

// On a 1024x768 screen without a window manager: a 1280x1024 picture is
// shown whole, shrunk to fit; F11 twice gives the first picture back.
TEST_P(WindowOnXvfb, ALargerPictureShrinksToFitAndF11TwiceGivesItBack) {
  testing_tools::Xvfb small;
  ASSERT_TRUE(small.Start(1024, 768));
  std::string display = small.display();
  setenv("DISPLAY", display.c_str(), 1);
  zem::test::ScratchDir scratch("window-large");
  fs::path first_path = scratch / "first.png";
  fs::path again_path = scratch / "again.png";
  testing_png::Image first, again;
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    platform::Registers r;
    r.ax = 0x4F02;
    r.bx = 0x107;  // 1280x1024, 8 bits
    platform::Int10(r);
    for (int i = 0; i < 256; ++i) m.video.dac[static_cast<size_t>(i)] = {static_cast<uint8_t>(i % 64), 0, 63};
    {
      auto video = m.memory.EditVideo();
      for (int y = 0; y < 1024; ++y) {
        for (int x = 0; x < 1280; ++x) video[static_cast<size_t>(y) * 1280 + x] = static_cast<uint8_t>(x / 20 + y / 16);
      }
    }
    platform::FramePresented();
    SafePointsFor(std::chrono::milliseconds(300));
    pc::RenderScreen(m, rgb, width, height);
    std::string id = WindowId(true);
    if (id.empty() || !Screenshot(id, first_path.string())) m.EndProgram(1);
    for (int i = 0; i < 2; ++i) {
      Shell("xdotool key --window " + id + " F11");
      SafePointsFor(std::chrono::milliseconds(400));
    }
    if (!Screenshot(id, again_path.string())) m.EndProgram(2);
    m.EndProgram(0);
  });
  setenv("DISPLAY", g_xvfb->display().c_str(), 1);
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  ASSERT_TRUE(testing_png::ReadPng(first_path.string(), &first));
  ASSERT_TRUE(testing_png::ReadPng(again_path.string(), &again));
  EXPECT_LE(first.width, 1024);
  EXPECT_LE(first.height, 768);
  host::Placement fit = host::FitPicture(width, height, first.width, first.height);
  EXPECT_GE(fit.x, 0);
  EXPECT_GE(fit.y, 0);
  EXPECT_LT(fit.width, 1280) << "shrunk";
  EXPECT_EQ(Mismatches(first, rgb, width, height), 0) << "the whole picture, scaled down";
  EXPECT_EQ(again.width, first.width);
  EXPECT_EQ(again.height, first.height);
  EXPECT_EQ(again.rgb, first.rgb) << "F11 twice gives the first picture back";
}

// On a 16-bit screen the window's pixels are not 0x00RRGGBB: no image of
// its own, SDL's surface instead, and the picture still shown.
TEST_P(WindowOnXvfb, AScreenOfAnotherPixelLayoutIsDrawnThroughSdl) {
  testing_tools::Xvfb shallow;
  ASSERT_TRUE(shallow.Start(1280, 1024, 16));
  setenv("DISPLAY", shallow.display().c_str(), 1);
  zem::test::ScratchDir scratch("window-16-bit");
  Seen seen;
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    DrawTestCard();
    platform::FramePresented();
    SafePointsFor(std::chrono::milliseconds(200));
    std::string id = WindowId(true);
    m.EndProgram(!id.empty() && seen.Take(m, id, scratch / "shot.png") ? 0 : 1);
  });
  setenv("DISPLAY", g_xvfb->display().c_str(), 1);
  ASSERT_EQ(run.exit_code, 0) << run.diagnostics;
  EXPECT_EQ(g_own_image_pictures, 0);
  EXPECT_GT(g_surface_pictures, 0);
  EXPECT_EQ(seen.shot.width, 960);
  // The checkerboard's white at 16 bits is still brighter than its black.
  int bright = 0;
  for (size_t i = 0; i < seen.shot.rgb.size(); i += 3) bright += seen.shot.rgb[i] > 128;
  EXPECT_GT(bright, 960 * 720 / 8);
}

TEST_P(WindowOnXvfb, ClosingTheWindowRaisesCtrlBreak) {
  bool sent = false;
  host::CapturedRun run = host::RunProgramCaptured(WindowSettings(), {}, [&] {
    SetMode(0x0013);
    std::string id = WindowId(true);
    sent = testing_tools::SendCloseRequest(g_xvfb->display(), std::stoul(id.empty() ? "0" : id));
    ReadKey();  // Ctrl-Break ends the wait
    pc::CurrentMachine().EndProgram(0);
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.exit_code, 255);
}

}  // namespace
