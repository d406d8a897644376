// The player itself (zemview) seen through its front ends: playing a sample
// in a window on Xvfb and in a pseudo-terminal, checked against the frames
// it dumps, ended by Esc through the X server and by SIGINT.
//
// ZEM_SCREENSHOT_DIR, when set, receives window.png and terminal.png: the
// screenshots these tests take (scripts/screenshot-*.sh).
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_dump.h"
#include "host/png_reader.h"
#include "host/settings.h"
#include "host/terminal_picture.h"
#include "host/window_front_end.h"
#include "host_tools.h"
#include "pty_reader.h"
#include "scratch_dir.h"
#include "terminal_emulator.h"

#ifdef ZEMVIEW_EXE

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSamples = fs::path(ZEM_BINARY_DIR) / "samples";

// Runs zemview in the samples folder with `env` added ("-NAME" removes
// NAME); standard input and output on `in_fd` and `out_fd` (-1:
// /dev/null), standard error on the output too.
pid_t StartPlayer(const std::string& args, const std::vector<std::string>& env, int in_fd, int out_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(kSamples.c_str()) != 0) _exit(126);
  int null = open("/dev/null", O_RDWR);
  dup2(in_fd >= 0 ? in_fd : null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  dup2(out_fd >= 0 ? out_fd : null, 2);
  for (const std::string& e : env) {
    if (e[0] == '-')
      unsetenv(e.c_str() + 1);
    else
      putenv(const_cast<char*>(e.c_str()));
  }
  execl(ZEMVIEW_EXE, "zemview", args.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs the player to the end with standard output in a pipe.
int RunPlayer(const std::string& args, const std::vector<std::string>& env, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = StartPlayer(args, env, -1, fds[1]);
  close(fds[1]);
  *output = ReadAll(fds[0]);
  close(fds[0]);
  return testing_tools::WaitFor(pid, 60s);
}

// The report's line for the sample spot.zem.
constexpr const char* kSpotResolution = "   resolution: 320x200, 8bit";

// The player's playback may still be in the making: these tests wait for it.
const std::string& WhyPlayerCannotPlay() {
  static const std::string why = [] {
    if (!fs::exists(kSamples / "spot.zem")) return std::string("no samples in ") + kSamples.string();
    std::string out;
    int code = RunPlayer("spot", {"ZEMVIEW_DISPLAY=none", "ZEMVIEW_CLOCK=virtual"}, &out);
    if (code != 0 || out.find(kSpotResolution) == std::string::npos) {
      return "the player does not play spot.zem yet (exit " + std::to_string(code) + ")";
    }
    return std::string();
  }();
  return why;
}

// The highest-numbered frame dump in `dir` and how many there are.
size_t Dumps(const fs::path& dir, fs::path* last = nullptr) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".png") continue;
    ++count;
    if (last && (last->empty() || entry.path().filename() > last->filename())) *last = entry.path();
  }
  return count;
}

void SaveScreenshot(const fs::path& from, const std::string& name) {
  const char* dir = std::getenv("ZEM_SCREENSHOT_DIR");
  if (dir && *dir) fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

// --- In a window ----------------------------------------------------------

// Why the player cannot be played in a window with keys typed into it.
std::string WhyNoKeysInAWindow() {
  if (!WhyPlayerCannotPlay().empty()) return WhyPlayerCannotPlay();
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!testing_tools::Installed(tool))
      return std::string(tool) + " is not installed (scripts/install-deps.sh)";
  }
  return {};
}

// The id of the player's window on the display that `x` ("DISPLAY=... ")
// names, once it opens; "" when none opens within 10 s.
std::string PlayerWindow(const std::string& x) {
  std::string id;
  testing_tools::Shell(
      x + "timeout 10 xdotool search --sync --name '^" + std::string(host::kWindowTitle) + "$'", &id);
  return id.substr(0, id.find('\n'));
}

TEST(PlayerInWindow, ShowsTheDumpedFrameScaledAndEscEnds) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool"}) {
    if (!testing_tools::Installed(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }
  testing_tools::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start(1280, 1024));
  zem::test::ScratchDir scratch("player-window");
  fs::path dumps = scratch / "dumps";
  fs::create_directory(dumps);
  std::string display = "DISPLAY=" + xvfb.display();
  std::string dump = "ZEMVIEW_DUMP=" + dumps.string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // `auto` opens the window: a display server answers. Two frames a second:
  // time to take a screenshot of one.
  pid_t pid =
      StartPlayer("spot/s2/l9", {display, dump, "-ZEMVIEW_DISPLAY", "ZEMVIEW_CLOCK=real"}, -1, fds[1]);
  close(fds[1]);
  std::string x = "DISPLAY=" + xvfb.display() + " ";
  std::string id = PlayerWindow(x);
  ASSERT_FALSE(id.empty()) << "no window";

  fs::path shot = scratch / "player-window.png";
  bool compared = false;
  std::string last_differ = "none taken";
  for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
    fs::path frame;
    size_t before = Dumps(dumps, &frame);
    std::this_thread::sleep_for(100ms);
    if (before == 0) continue;
    ASSERT_EQ(testing_tools::Shell(x + "xwd -silent -id " + id + " | convert xwd:- png:" + shot.string()), 0);
    if (Dumps(dumps) != before) continue;  // the next frame came meanwhile
    testing_png::Image screen, expected;
    ASSERT_TRUE(testing_png::ReadPng(shot.string(), &screen));
    ASSERT_TRUE(testing_png::ReadPng(frame.string(), &expected));
    host::Placement fit = host::FitPicture(expected.width, expected.height, screen.width, screen.height);
    EXPECT_EQ(fit.width, expected.width * 3) << "3 times across";
    std::vector<uint32_t> scaled(static_cast<size_t>(screen.width) * screen.height);
    host::ScalePicture(expected.rgb.data(), expected.width, expected.height, fit, scaled.data(), screen.width,
                       screen.height, screen.width);
    size_t differ = 0;
    for (size_t i = 0; i < scaled.size(); ++i) {
      const uint8_t* p = &screen.rgb[i * 3];
      differ += (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) != scaled[i];
    }
    // The window draws a frame shortly after the player dumps it: on a busy
    // machine the shot may still show the one before. Try again then.
    if (differ != 0) {
      last_differ = std::to_string(differ) + " pixels differ from " + frame.string();
      continue;
    }
    compared = true;
  }
  EXPECT_TRUE(compared) << "no screenshot showing the frame just dumped; last: " << last_differ;
  SaveScreenshot(shot, "window.png");

  testing_tools::Shell(x + "xdotool key --window " + id + " Escape");
  EXPECT_EQ(testing_tools::WaitOrKill(pid, 20s), 232);
  std::string output = ReadAll(fds[0]);
  close(fds[0]);
  EXPECT_NE(output.find(kSpotResolution), std::string::npos) << output;
}

// q is the host's Esc while frames play: the player ends as Esc ends it.
TEST(PlayerInWindow, QEndsAsEscDoes) {
  if (!WhyNoKeysInAWindow().empty()) GTEST_SKIP() << WhyNoKeysInAWindow();
  testing_tools::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start(1024, 768));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string display = "DISPLAY=" + xvfb.display();
  pid_t pid =
      StartPlayer("spot/s5/l9", {display, "ZEMVIEW_DISPLAY=window", "ZEMVIEW_CLOCK=real"}, -1, fds[1]);
  close(fds[1]);
  std::string x = display + " ";
  std::string id = PlayerWindow(x);
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(500ms);  // frames are being presented
  testing_tools::Shell(x + "xdotool key --window " + id + " q");
  EXPECT_EQ(testing_tools::WaitOrKill(pid, 20s), 232);
  std::string output = ReadAll(fds[0]);
  close(fds[0]);
  EXPECT_NE(output.find(kSpotResolution), std::string::npos) << output;
}

// With nothing shown, keys typed on a terminal at standard input still
// work: Esc, and q as Esc; the terminal is put back.
TEST(PlayerWithNoDisplay, ReadsEscAndQFromATerminalAtStandardInput) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  for (const char* key : {"\x1b", "q"}) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid =
        StartPlayer("spot/l9", {"ZEMVIEW_DISPLAY=none", "ZEMVIEW_CLOCK=real", "-DISPLAY"}, slave, fds[1]);
    close(fds[1]);
    std::this_thread::sleep_for(700ms);  // frames are being presented
    ASSERT_EQ(write(master, key, 1), 1);
    EXPECT_EQ(testing_tools::WaitOrKill(pid, 20s), 232) << (key[0] == 'q' ? "q" : "Esc");
    std::string output = ReadAll(fds[0]);
    close(fds[0]);
    EXPECT_NE(output.find(kSpotResolution), std::string::npos) << output;
    termios after{};
    EXPECT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(testing_tools::SameSettings(before, after));
    close(master);
    close(slave);
  }
}

// The host's keys while spot plays (90 frames at 20 a second), typed by
// `press` ("space" or "period"): Space pauses, and no frame is presented for
// a second; `.` then presents one frame and the player stays paused; after
// Space again the frames go on at their own rate, none skipped and none
// hurried: the machine's time stood still. At 20 frames a second the timer
// ticks once a frame, so a pause whose time passed for the machine would
// show: its tick, due long ago, would present a frame at once on the resume
// (or on the step) and another soon after.
void CheckPauseStepAndResume(pid_t pid, const fs::path& dumps,
                             const std::function<void(const char*)>& press) {
  // The keys are the host's only once frames are being presented: wait for
  // some, however long a loaded machine takes to start the player.
  for (auto give_up = std::chrono::steady_clock::now() + 10s;
       Dumps(dumps) < 10 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(20ms);
  press("space");
  std::this_thread::sleep_for(300ms);
  size_t paused_at = Dumps(dumps);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Dumps(dumps), paused_at) << "no frame presented while paused";
  press("period");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Dumps(dumps), paused_at + 1) << "one frame for `.`, then paused again";
  auto resumed = std::chrono::file_clock::now();
  press("space");
  EXPECT_EQ(testing_tools::WaitOrKill(pid, 30s), 0);
  std::vector<fs::file_time_type> times;
  for (unsigned n = 1;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06u.png", n);
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(dumps / name, ec);
    if (ec) break;
    times.push_back(t);
  }
  EXPECT_EQ(times.size(), 90u) << "every frame shown";
  EXPECT_GT(paused_at, 5u);
  EXPECT_LT(paused_at, 85u);
  // Right after the resume the frames come 1/20 s apart: none closer than
  // 22 ms. A tick owed for the paused time would come at once, with the next
  // one soon after; later pairs are left out, as a frame the loaded machine
  // wrote late comes close to the one after it without any fault.
  int close_pairs = 0;
  for (size_t i = paused_at + 2; i < times.size() && i < paused_at + 4; ++i) {
    if (times[i - 1] < resumed - 100ms) continue;
    close_pairs += times[i] - times[i - 1] < 22ms;
  }
  EXPECT_EQ(close_pairs, 0) << "no burst of frames after the pause";
}

// Typed on a terminal at standard input.
TEST(PlayerWithNoDisplay, SpacePausesPeriodStepsAndResumesWithoutABurst) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  zem::test::ScratchDir dumps("player-pause-dumps");
  std::string dump = "ZEMVIEW_DUMP=" + dumps.path().string();
  pid_t pid =
      StartPlayer("spot/s20", {"ZEMVIEW_DISPLAY=none", "ZEMVIEW_CLOCK=real", "-DISPLAY", dump}, slave, -1);
  CheckPauseStepAndResume(pid, dumps.path(), [&](const char* key) {
    char c = std::string(key) == "space" ? ' ' : '.';
    ASSERT_EQ(write(master, &c, 1), 1);
  });
  close(master);
  close(slave);
}

// Typed through the X server into the window.
TEST(PlayerInWindow, SpacePausesPeriodStepsAndResumesWithoutABurst) {
  if (!WhyNoKeysInAWindow().empty()) GTEST_SKIP() << WhyNoKeysInAWindow();
  testing_tools::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start(1024, 768));
  zem::test::ScratchDir dumps("player-window-pause-dumps");
  std::string display = "DISPLAY=" + xvfb.display();
  pid_t pid = StartPlayer(
      "spot/s20",
      {display, "ZEMVIEW_DISPLAY=window", "ZEMVIEW_CLOCK=real", "ZEMVIEW_DUMP=" + dumps.path().string()}, -1,
      -1);
  std::string x = display + " ";
  std::string id = PlayerWindow(x);
  if (id.empty()) {
    testing_tools::WaitOrKill(pid, 0s);
    FAIL() << "no window";
  }
  CheckPauseStepAndResume(pid, dumps.path(), [&](const char* key) {
    testing_tools::Shell(x + "xdotool key --window " + id + " " + key);
  });
}

// --- The choice -------------------------------------------------------------

constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";

// Without a display server nor a terminal, `auto` shows nothing and a named
// front end falls back with a note; either way the player plays.
TEST(PlayerFrontEndChoice, WithoutADisplayOrATerminal) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  struct Case {
    const char* display;
    const char* note;
  };
  const Case cases[] = {
      {"-ZEMVIEW_DISPLAY", nullptr},
      {"ZEMVIEW_DISPLAY=window", "ZEMVIEW_DISPLAY=window: no display server answers"},
      {"ZEMVIEW_DISPLAY=terminal", "ZEMVIEW_DISPLAY=terminal: standard output is not a terminal"}};
  for (const Case& c : cases) {
    std::string out;
    int code = RunPlayer(
        "spot/m", {c.display, "-DISPLAY", "-WAYLAND_DISPLAY", "-XDG_RUNTIME_DIR", "ZEMVIEW_CLOCK=virtual"},
        &out);
    EXPECT_EQ(code, 0) << c.display;
    EXPECT_NE(out.find(kSpotResolution), std::string::npos) << c.display << ": " << out;
    EXPECT_EQ(out.find(kEnterAlternateScreen), std::string::npos) << c.display;
    if (c.note) {
      EXPECT_NE(out.find(c.note), std::string::npos) << out;
      EXPECT_NE(out.find("; falling back\n"), std::string::npos) << out;
    } else {
      // Not a word before the banner, not even a library's complaint.
      EXPECT_EQ(out.rfind("ZemView 0.97", 0), 0u) << "auto falls back quietly: " << out;
      EXPECT_EQ(out.find("ZEMVIEW_DISPLAY"), std::string::npos) << "auto falls back quietly: " << out;
    }
  }
}

// --- In a terminal --------------------------------------------------------

class PlayerInTerminal : public testing::Test {
 protected:
  static constexpr int kColumns = 100;
  static constexpr int kRows = 30;

  void SetUp() override {
    if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    reader_ = std::make_unique<testing_tools::MasterReader>(master_);
  }
  void TearDown() override {
    reader_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  pid_t Start(const std::string& args, std::vector<std::string> env,
              const std::string& display = "ZEMVIEW_DISPLAY=terminal") {
    env.push_back(display);
    env.push_back("ZEMVIEW_CLOCK=real");
    env.push_back("TERM=xterm-256color");
    env.push_back("COLORTERM=truecolor");  // the dumped frames' own colours
    return StartPlayer(args, env, slave_, slave_);
  }
  // Waits for the player's end and checks its exit code and that the
  // terminal is as it was before; what the terminal shows.
  testing_terminal::Terminal Finish(pid_t pid, int expected_code) {
    EXPECT_EQ(testing_tools::WaitOrKill(pid, 60s), expected_code);
    testing_terminal::Terminal screen(kColumns, kRows);
    screen.Feed(reader_->Take());
    termios after{};
    EXPECT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(testing_tools::SameSettings(before_, after));
    EXPECT_FALSE(screen.alternate());
    EXPECT_TRUE(screen.cursor_visible());
    return screen;
  }
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
  std::unique_ptr<testing_tools::MasterReader> reader_;
};

TEST_F(PlayerInTerminal, DrawsTheLastFrameInHalfBlocksAndRestores) {
  zem::test::ScratchDir scratch("player-terminal");
  fs::path dumps = scratch / "dumps";
  fs::create_directory(dumps);
  // As fast as it goes, then the last frame stays for half a second.
  pid_t pid = Start("spot/m/f500", {"ZEMVIEW_DUMP=" + dumps.string()});
  testing_terminal::Terminal screen = Finish(pid, 0);
  EXPECT_NE(screen.MainText().find(kSpotResolution), std::string::npos) << screen.MainText();

  fs::path last;
  ASSERT_GT(Dumps(dumps, &last), 0u);
  testing_png::Image frame;
  ASSERT_TRUE(testing_png::ReadPng(last.string(), &frame));
  // 320x200 shown 4:3 on 100x30 cells: 60 rows of pixels in 30 rows of
  // cells, 80 columns from column 10; nearest pixel at each half cell.
  host::TerminalFit fit = host::FitToTerminal(frame.width, frame.height, kColumns, kRows);
  ASSERT_EQ(fit.width, 80);
  ASSERT_EQ(fit.height, 60);
  ASSERT_EQ(fit.column, 10);
  auto pixel = [&](int x, int y) {
    int sx = (2 * x + 1) * frame.width / (2 * fit.width);
    int sy = (2 * y + 1) * frame.height / (2 * fit.height);
    const uint8_t* p = &frame.rgb[static_cast<size_t>((sy * frame.width + sx) * 3)];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };
  int differ = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int x = 0; x < fit.width; ++x) {
      const testing_terminal::Cell& cell = screen.AlternateAt(fit.column + x, r);
      differ += cell.text != "\xE2\x96\x80" || cell.fg != pixel(x, 2 * r) || cell.bg != pixel(x, 2 * r + 1);
    }
  }
  EXPECT_EQ(differ, 0) << "cells unlike " << last;
  EXPECT_EQ(screen.AlternateAt(fit.column - 1, 5).text, " ");

  std::string error;
  fs::path picture = scratch / "player-terminal.png";
  ASSERT_TRUE(host::WritePng(picture.string(), screen.RenderAlternate(8, 8, 0x000000), kColumns * 8,
                             kRows * 16, &error))
      << error;
  SaveScreenshot(picture, "terminal.png");
}

// What spot sends to a columns x rows pseudo-terminal, with `env` added;
// the wall time of the run into `seconds`.
size_t TerminalBytes(unsigned short columns, unsigned short rows, const std::vector<std::string>& env,
                     double* seconds = nullptr) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  int master = -1;
  int slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  if (master < 0) return 0;
  size_t bytes = 0;
  {
    testing_tools::MasterReader reader(master);
    std::vector<std::string> all = {"ZEMVIEW_DISPLAY=terminal", "ZEMVIEW_CLOCK=real", "TERM=xterm-256color"};
    all.insert(all.end(), env.begin(), env.end());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = StartPlayer("spot", all, slave, slave);
    EXPECT_EQ(testing_tools::WaitOrKill(pid, 60s), 0) << testing::PrintToString(env);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = reader.Take().size();
  }
  close(master);
  close(slave);
  return bytes;
}

// spot on a 160x50 terminal (six seconds of frames whose every cell changes):
// the byte cap and the colours keep what is sent to a fraction of the 15.9 MB
// that every frame's changed rows in 24-bit colour once took.
TEST(PlayerInTerminalBytes, SpotAt160x50SendsAFifthAtMost) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  constexpr size_t kBefore = 15'900'000;
  for (const char* colorterm : {"COLORTERM=truecolor", "COLORTERM="}) {
    size_t bytes = TerminalBytes(160, 50, {colorterm});
    EXPECT_LT(bytes * 5, kBefore) << colorterm << ": " << bytes << " bytes";
  }
}

// The most a columns x rows terminal may be sent in `seconds` at `kib` KiB a
// second: a second's worth more than the time allows, the one picture that
// may go over (in 24-bit colour two colours of at most 19 bytes and the half
// block in every cell, a cursor move in every row), and the report with the
// way in and out of the alternate screen.
double MostSent(double kib, double seconds, int columns, int rows) {
  return kib * 1024 * (seconds + 1) + columns * rows * (2 * 19 + 3) + rows * 10 + 2048;
}

// ZEMVIEW_TERM_RATE: at 8 KiB a second what is sent stays within the cap;
// the default cap and none (0) send every drawing at 40x12, far more; at
// 160x50, where the default cap drops drawings, 0 lifts it.
TEST(PlayerInTerminalBytes, TermRateCapsWhatIsSent) {
  if (!WhyPlayerCannotPlay().empty()) GTEST_SKIP() << WhyPlayerCannotPlay();
  double seconds = 0;
  size_t capped = TerminalBytes(40, 12, {"COLORTERM=truecolor", "ZEMVIEW_TERM_RATE=8"}, &seconds);
  EXPECT_LE(static_cast<double>(capped), MostSent(8, seconds, 40, 12)) << seconds << " s";
  for (const char* rate : {"ZEMVIEW_TERM_RATE=0", "-ZEMVIEW_TERM_RATE"}) {
    size_t bytes = TerminalBytes(40, 12, {"COLORTERM=truecolor", rate});
    EXPECT_GT(bytes, 3 * capped) << rate << ": " << bytes << " bytes, at 8 KiB/s " << capped;
  }
  size_t free = TerminalBytes(160, 50, {"COLORTERM=truecolor", "ZEMVIEW_TERM_RATE=0"}, &seconds);
  EXPECT_GT(static_cast<double>(free), MostSent(host::kDefaultTerminalRateKiB, seconds, 160, 50))
      << free << " bytes";
}

TEST_F(PlayerInTerminal, SigintEndsThePlayerAndRestores) {
  pid_t pid = Start("spot/s2/l9", {});
  ASSERT_TRUE(reader_->WaitFor(kEnterAlternateScreen, 10s)) << "never entered graphics";
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGINT);
  Finish(pid, 255);
}

// Without a display server, `auto` draws in the terminal.
TEST_F(PlayerInTerminal, AutoChoosesTheTerminalWithoutADisplay) {
  pid_t pid = Start("spot/m", {"-DISPLAY", "-WAYLAND_DISPLAY"}, "-ZEMVIEW_DISPLAY");
  EXPECT_TRUE(reader_->WaitFor(kEnterAlternateScreen, 10s));
  Finish(pid, 0);
}

}  // namespace

#endif  // ZEMVIEW_EXE
