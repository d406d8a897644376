// The terminal front end: fitting, half-block drawing, key decoding, and the
// whole front end on a pseudo-terminal, restored on close and on signals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

struct TerminalFitCase {
  int width, height, columns, rows;
  host::TerminalFit expected;
};

TEST(FitToTerminal, DisplayAspectCentredInTheCells) {
  const TerminalFitCase cases[] = {
      {320, 200, 80, 25, {6, 0, 67, 50}},  // 4:3, limited by the rows
      {640, 480, 200, 50, {33, 0, 133, 100}},
      {640, 480, 40, 100, {0, 42, 40, 30}},  // limited by the columns
      {1280, 1024, 80, 24, {10, 0, 60, 48}},
      {320, 200, 20, 30, {0, 11, 20, 15}},  // odd pixel rows: the last cell row half used
      {320, 200, 0, 25, {0, 0, 0, 0}},
  };
  for (const TerminalFitCase& c : cases) {
    host::TerminalFit fit = host::FitToTerminal(c.width, c.height, c.columns, c.rows);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                 std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(fit.column, c.expected.column);
    EXPECT_EQ(fit.row, c.expected.row);
    EXPECT_EQ(fit.width, c.expected.width);
    EXPECT_EQ(fit.height, c.expected.height);
  }
}

uint32_t Rgb(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// An 8x8 picture on an 8x4 terminal: one pixel a half cell.
class HalfBlocks : public testing::Test {
 protected:
  HalfBlocks() : picture_(8 * 8 * 3) {
    for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  void ExpectShown(const Terminal& t, int column0) {
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 8; ++x) {
        const testing_terminal::Cell& cell = t.At(column0 + x, r);
        EXPECT_EQ(cell.text, "\xE2\x96\x80") << x << "," << r;
        EXPECT_EQ(cell.fg, Rgb(picture_, 8, x, 2 * r)) << x << "," << r;
        EXPECT_EQ(cell.bg, Rgb(picture_, 8, x, 2 * r + 1)) << x << "," << r;
      }
    }
  }
  std::vector<uint8_t> picture_;
  host::HalfBlockScreen screen_;
};

TEST_F(HalfBlocks, FirstDrawingShowsEveryCell) {
  Terminal t(8, 4);
  t.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  EXPECT_EQ(t.clears(), 1);
  ExpectShown(t, 0);
}

TEST_F(HalfBlocks, LaterDrawingsSendOnlyChangedRows) {
  Terminal t(8, 4);
  t.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  EXPECT_EQ(screen_.Render(picture_.data(), 8, 8, 8, 4), "") << "nothing changed";
  picture_[(5 * 8 + 3) * 3] ^= 0xFF;  // pixel (3, 5): cell row 2, bottom half
  std::string update = screen_.Render(picture_.data(), 8, 8, 8, 4);
  EXPECT_EQ(update.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(update.find("\x1b[3;4H"), 0u) << "starts at the changed cell";
  EXPECT_EQ(update.find('H', 6), std::string::npos) << "one row only";
  t.Feed(update);
  ExpectShown(t, 0);
}

TEST_F(HalfBlocks, ResizeRefitsAndRedrawsAll) {
  Terminal small(8, 4);
  small.Feed(screen_.Render(picture_.data(), 8, 8, 8, 4));
  Terminal wide(16, 4);
  wide.Feed(screen_.Render(picture_.data(), 8, 8, 16, 4));
  EXPECT_EQ(wide.clears(), 1);
  ExpectShown(wide, 4);
  EXPECT_EQ(wide.At(3, 0).text, " ");
  EXPECT_EQ(wide.At(12, 3).text, " ");
  screen_.Invalidate();
  EXPECT_NE(screen_.Render(picture_.data(), 8, 8, 16, 4).find("\x1b[2J"), std::string::npos);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> keys;
};

TEST(TerminalKeyDecoder, BytesBecomeBiosCodes) {
  const DecodeCase cases[] = {
      {"letters and case", "aA", {0x1E61, 0x1E41}},
      {"enter both ways", "\r\n", {0x1C0D, 0x1C0D}},
      {"backspace both ways", "\x7f\x08", {0x0E08, 0x0E08}},
      {"tab, shift-tab", "\t\x1b[Z", {0x0F09, 0x0F00}},
      {"ctrl-c is break", "\x03", {0x0000}},
      {"arrows, CSI and SS3", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA", {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4800}},
      {"F1-F4 by SS3", "\x1bOP\x1bOS", {0x3B00, 0x3E00}},
      {"F5, F10, F11, F12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {0x3F00, 0x4400, 0x8500, 0x8600}},
      {"shifted F-keys", "\x1b[15;2~\x1b[1;2P\x1b[24;2~", {0x5800, 0x5400, 0x8800}},
      {"Linux console F1", "\x1b[[A", {0x3B00}},
      {"Esc then a key",
       "\x1b"
       "a",
       {0x011B, 0x1E61}},
      {"unknown sequences skipped", "\x1b[200~x\x1b[99~\x1bOx", {0x2D78}},
      {"other bytes skipped",
       "\xC3\xA9~\x01"
       "b",
       {0x3062}},
  };
  for (const DecodeCase& c : cases) {
    host::TerminalKeyDecoder decoder;
    std::vector<uint16_t> keys;
    decoder.Feed(c.bytes, &keys);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_FALSE(decoder.waiting()) << c.name;
  }
}

TEST(TerminalKeyDecoder, SequencesSplitAcrossReads) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  for (std::string part : {"\x1b", "[", "1", "5;", "2", "~", "\x1b", "O", "Q"}) decoder.Feed(part, &keys);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x5800, 0x3C00}));
}

TEST(TerminalKeyDecoder, LoneEscIsEscOnceNothingFollows) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed("\x1b", &keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.waiting());
  decoder.Flush(&keys);
  EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});
  decoder.Feed("\x1b\x1b", &keys);  // the first is Esc at once, the second waits
  decoder.Flush(&keys);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x011B, 0x011B, 0x011B}));
  decoder.Feed("\x1b[", &keys);  // an unfinished sequence: Esc, the rest dropped
  decoder.Flush(&keys);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_FALSE(decoder.waiting());
  decoder.Feed("q", &keys);
  EXPECT_EQ(keys.back(), 0x1071);
}

// --- The front end on a pseudo-terminal ---------------------------------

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

class PseudoTerminal : public testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PseudoTerminal, DrawsGraphicsReadsKeysAndRestoresTheTerminal) {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// A process that dies of a signal in a graphics mode leaves the terminal as
// it found it.
TEST_F(PseudoTerminal, RestoredWhenASignalEndsTheProcess) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal_number));
    testing_tools::MasterReader reader(master_);
    pid_t child = fork();
    if (child == 0) {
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
