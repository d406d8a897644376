// The whole terminal front end on a pseudo-terminal: drawing, keys, and the
// terminal restored on close and on signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "host/break_signals.h"
#include "host/terminal_front_end.h"
#include "pc/machine.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/video_bios.h"
#include "pty_reader.h"
#include "terminal_emulator.h"

namespace {

using testing_terminal::Terminal;

// Mode 13h with four vertical bands of DAC colours 1-4.
void DrawBands() {
  platform::Registers r;
  r.ax = 0x0013;
  platform::Int10(r);
  platform::OutPort(0x3C8, 1);
  const uint8_t dac[4][3] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 63}};
  for (const auto& entry : dac) {
    for (uint8_t v : entry) platform::OutPort(0x3C9, v);
  }
  uint8_t* vram = platform::HostAddress(0xA000, 0);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) vram[y * 320 + x] = static_cast<uint8_t>(1 + x / 80);
  }
}

// Waits (at most two seconds) until `bytes` written to the master can be
// read on the slave: the pseudo-terminal hands them over a moment later,
// later still on a loaded machine.
void WaitUntilReadable(int slave, int bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int ready = 0;
  while (ioctl(slave, FIONREAD, &ready) == 0 && ready < bytes && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class PseudoTerminal : public testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(pty_.slave, 0) << "no pseudo-terminal"; }
  testing_tools::Pty pty_{80, 25};
  const int master_ = pty_.master;
  const int slave_ = pty_.slave;
  const termios before_ = pty_.before;
};

// Sets an environment variable for the life of the object (nullptr: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    if (had_) was_ = was;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, was_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string was_;
};

TEST_F(PseudoTerminal, DrawsGraphicsReadsKeysAndRestoresTheTerminal) {
  ScopedEnv truecolor("COLORTERM", "truecolor");
  pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
  std::string why_not;
  std::unique_ptr<host::FrontEnd> front_end = host::OpenTerminalFrontEndOn(slave_, slave_, &why_not);
  ASSERT_NE(front_end, nullptr) << why_not;
  termios raw{};
  tcgetattr(slave_, &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_NE(raw.c_oflag & OPOST, 0u) << "mirrored lines still end in CR LF";

  m.hooks.mode_changed = [&] { front_end->ModeChanged(m); };
  Terminal screen(80, 25);
  testing_tools::MasterReader reader(master_);
  pc::MachineScope scope(m);
  DrawBands();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past the 30 Hz limit
  front_end->FramePresented(m);
  screen.Feed(reader.Take());
  EXPECT_TRUE(screen.alternate());
  EXPECT_FALSE(screen.cursor_visible());
  // 67x50 pixels from column 6: bands of 80 source pixels, about 16.75 columns.
  const std::pair<int, uint32_t> samples[] = {
      {6, 0xFF0000}, {21, 0xFF0000}, {24, 0x00FF00}, {40, 0x0000FF}, {72, 0xFFFFFF}};
  for (auto [column, colour] : samples) {
    for (int row : {0, 12, 24}) {
      EXPECT_EQ(screen.At(column, row).fg, colour) << column << "," << row;
      EXPECT_EQ(screen.At(column, row).bg, colour) << column << "," << row;
    }
  }
  EXPECT_EQ(screen.At(5, 10).text, " ");
  EXPECT_EQ(screen.At(73, 10).text, " ");

  ASSERT_EQ(write(master_, "\x1b[Aq\x1b", 5), 5);
  WaitUntilReadable(slave_, 5);
  front_end->Refresh(m);  // arrow and q; the Esc waits for what may follow
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  front_end->Refresh(m);
  for (int expected : {0x4800, 0x1071, 0x011B}) {
    platform::Registers r;
    r.ax = 0x0000;
    platform::Int16(r);
    EXPECT_EQ(r.ax, expected);
  }
  ASSERT_EQ(write(master_, "\x03", 1), 1);
  WaitUntilReadable(slave_, 1);
  front_end->Refresh(m);
  EXPECT_TRUE(m.break_requested.load());

  platform::Registers r;
  r.ax = 0x0003;
  platform::Int10(r);
  screen.Feed(reader.Take());
  EXPECT_FALSE(screen.alternate());
  EXPECT_TRUE(screen.cursor_visible());

  front_end.reset();
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_TRUE(testing_tools::SameSettings(before_, after));
}

// The colours follow TERM and COLORTERM: the red band as 24-bit, as xterm's
// 256-colour cube (196), as the bright red of the 16 (91 and 101).
TEST_F(PseudoTerminal, ColoursFromTermAndColorterm) {
  struct Case {
    const char* term;
    const char* colorterm;
    const char* red;  // the SGR that paints a red cell
    const char* never;
  };
  const Case cases[] = {
      {"xterm-256color", "truecolor", "38;2;255;0;0;48;2;255;0;0m", "38;5;"},
      {"xterm", "24bit", "38;2;255;0;0;48;2;255;0;0m", "38;5;"},
      {"xterm-256color", nullptr, "38;5;196;48;5;196m", "38;2;"},
      {"screen-256color", "", "38;5;196;48;5;196m", "38;2;"},
      {"xterm", nullptr, "\x1b[91;101m", "38;"},
      {"linux", nullptr, "\x1b[91;101m", "38;"},
      {nullptr, nullptr, "\x1b[91;101m", "38;"},
  };
  for (const Case& c : cases) {
    ScopedEnv term("TERM", c.term);
    ScopedEnv colorterm("COLORTERM", c.colorterm);
    pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
    std::string why_not;
    std::unique_ptr<host::FrontEnd> front_end = host::OpenTerminalFrontEndOn(slave_, slave_, &why_not);
    ASSERT_NE(front_end, nullptr) << why_not;
    m.hooks.mode_changed = [&] { front_end->ModeChanged(m); };
    testing_tools::MasterReader reader(master_);
    std::string out;
    {
      pc::MachineScope scope(m);
      DrawBands();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past the 30 Hz limit
      front_end->FramePresented(m);
      out = reader.Take();
      platform::Registers r;
      r.ax = 0x0003;
      platform::Int10(r);
    }
    front_end.reset();
    out += reader.Take();
    std::string where = std::string("TERM=") + (c.term ? c.term : "(unset)") +
                        " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)");
    EXPECT_NE(out.find(c.red), std::string::npos) << where;
    EXPECT_EQ(out.find(c.never), std::string::npos) << where;
  }
}

// A process that dies of a signal in a graphics mode leaves the terminal as
// it found it. SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE are the program
// runner's, as in the player; with no machine as their break target they end
// the process.
TEST_F(PseudoTerminal, RestoredWhenASignalEndsTheProcess) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal_number));
    testing_tools::MasterReader reader(master_);
    pid_t child = fork();
    if (child == 0) {
      host::BreakSignals break_signals;
      pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
      std::unique_ptr<host::FrontEnd> front_end = host::OpenTerminalFrontEndOn(slave_, slave_, nullptr);
      if (!front_end) _exit(2);
      m.hooks.mode_changed = [&] { front_end->ModeChanged(m); };
      pc::MachineScope scope(m);
      DrawBands();
      raise(signal_number);
      _exit(3);
    }
    Terminal screen(80, 25);
    int status = 0;
    waitpid(child, &status, 0);
    std::string output = reader.Take();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    screen.Feed(output);
    EXPECT_FALSE(screen.alternate());
    EXPECT_TRUE(screen.cursor_visible());
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_TRUE(testing_tools::SameSettings(before_, after));
  }
}

}  // namespace
