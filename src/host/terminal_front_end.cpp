#include "host/terminal_front_end.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "host/front_end_keys.h"
#include "pc/bios_keyboard.h"
#include "pc/video.h"

namespace host {

TerminalFit FitToTerminal(int width, int height, int columns, int rows) {
  TerminalFit fit;
  int dw = 0;
  int dh = 0;
  DisplaySize(width, height, &dw, &dh);
  if (dw <= 0 || dh <= 0 || columns <= 0 || rows <= 0) return fit;
  int64_t area_height = int64_t{rows} * 2;
  int64_t w = columns;
  int64_t h = (w * dh + dw / 2) / dw;
  if (h > area_height) {
    h = area_height;
    w = std::min<int64_t>(columns, (h * dw + dh / 2) / dh);
  }
  fit.width = static_cast<int>(std::max<int64_t>(1, w));
  fit.height = static_cast<int>(std::max<int64_t>(1, h));
  fit.column = (columns - fit.width) / 2;
  fit.row = (rows - (fit.height + 1) / 2) / 2;
  return fit;
}

namespace {

void AppendNumber(std::string& out, int n) {
  char buffer[12];
  int length = std::snprintf(buffer, sizeof buffer, "%d", n);
  out.append(buffer, static_cast<size_t>(length));
}

void AppendColour(std::string& out, uint32_t rgb) {
  AppendNumber(out, static_cast<int>(rgb >> 16 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb >> 8 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb & 0xFF));
}

constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";

}  // namespace

std::string HalfBlockScreen::Render(const uint8_t* rgb, int width, int height, int columns, int rows) {
  TerminalFit fit = FitToTerminal(width, height, columns, rows);
  std::string out;
  bool full = !valid_ || columns != columns_ || rows != rows_ || fit.width != fit_.width ||
              fit.height != fit_.height || fit.column != fit_.column || fit.row != fit_.row;
  int cell_rows = (fit.height + 1) / 2;
  if (full) {
    valid_ = true;
    columns_ = columns;
    rows_ = rows;
    fit_ = fit;
    cells_.assign(static_cast<size_t>(fit.width) * static_cast<size_t>(cell_rows) * 2, 0);
    out += "\x1b[0m\x1b[2J";
  }
  if (fit.width == 0) return out;

  std::vector<int> source_x(static_cast<size_t>(fit.width));
  for (int x = 0; x < fit.width; ++x) {
    source_x[static_cast<size_t>(x)] =
        static_cast<int>((int64_t{2} * x + 1) * width / (int64_t{2} * fit.width));
  }
  auto pixel = [&](int x, int y) -> uint32_t {
    if (y >= fit.height) return 0;
    int sy = static_cast<int>((int64_t{2} * y + 1) * height / (int64_t{2} * fit.height));
    const uint8_t* p = rgb + (static_cast<ptrdiff_t>(sy) * width + source_x[static_cast<size_t>(x)]) * 3;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };

  std::vector<uint32_t> row_cells(static_cast<size_t>(fit.width) * 2);
  bool sgr_known = false;
  uint32_t fg = 0;
  uint32_t bg = 0;
  for (int r = 0; r < cell_rows; ++r) {
    uint32_t* old_cells = cells_.data() + static_cast<size_t>(r) * row_cells.size();
    int first = -1;
    int last = -1;
    for (int x = 0; x < fit.width; ++x) {
      uint32_t top = pixel(x, 2 * r);
      uint32_t bottom = pixel(x, 2 * r + 1);
      row_cells[2 * static_cast<size_t>(x)] = top;
      row_cells[2 * static_cast<size_t>(x) + 1] = bottom;
      if (full || old_cells[2 * x] != top || old_cells[2 * x + 1] != bottom) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    out += "\x1b[";
    AppendNumber(out, fit.row + r + 1);
    out += ';';
    AppendNumber(out, fit.column + first + 1);
    out += 'H';
    for (int x = first; x <= last; ++x) {
      uint32_t top = row_cells[2 * static_cast<size_t>(x)];
      uint32_t bottom = row_cells[2 * static_cast<size_t>(x) + 1];
      old_cells[2 * x] = top;
      old_cells[2 * x + 1] = bottom;
      bool new_fg = !sgr_known || top != fg;
      bool new_bg = !sgr_known || bottom != bg;
      if (new_fg || new_bg) {
        out += "\x1b[";
        if (new_fg) {
          out += "38;2;";
          AppendColour(out, top);
        }
        if (new_bg) {
          if (new_fg) out += ';';
          out += "48;2;";
          AppendColour(out, bottom);
        }
        out += 'm';
        fg = top;
        bg = bottom;
        sgr_known = true;
      }
      out += kUpperHalfBlock;
    }
  }
  if (sgr_known) out += "\x1b[0m";
  return out;
}

// --- Keys -------------------------------------------------------------

namespace {

constexpr char kEsc = 0x1B;
constexpr uint16_t kBreakCode = 0x0000;

// xterm's modifier parameter: 2 = Shift (3..16 combine Shift with others).
bool ShiftIn(int modifier) {
  return modifier >= 2 && ((modifier - 1) & 1) != 0;
}

std::optional<uint16_t> TildeKey(int number, bool shift) {
  struct Tilde {
    int number;
    int function_key;
  };
  constexpr Tilde kTilde[] = {{11, 1}, {12, 2}, {13, 3}, {14, 4},  {15, 5},  {17, 6},
                              {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12}};
  for (const Tilde& t : kTilde) {
    if (t.number == number) return BiosCodeForFunctionKey(t.function_key, shift);
  }
  return std::nullopt;
}

std::optional<uint16_t> FinalKey(char final_byte, bool shift) {
  switch (final_byte) {
    case 'A':
      return BiosCodeForArrow(Arrow::kUp);
    case 'B':
      return BiosCodeForArrow(Arrow::kDown);
    case 'C':
      return BiosCodeForArrow(Arrow::kRight);
    case 'D':
      return BiosCodeForArrow(Arrow::kLeft);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return BiosCodeForFunctionKey(final_byte - 'P' + 1, shift);
    case 'Z':
      return kShiftTabCode;
    case 'M':
      return BiosCodeForCharacter('\r');
    default:
      return std::nullopt;
  }
}

}  // namespace

size_t TerminalKeyDecoder::DecodeOne(std::string_view s, std::optional<uint16_t>* code) const {
  *code = std::nullopt;
  char c = s[0];
  if (c != kEsc) {
    if (c == 0x03)
      *code = kBreakCode;
    else if (c == 0x7F || c == 0x08)
      *code = BiosCodeForCharacter(0x08);
    else if (c == '\n' || c == '\r')
      *code = BiosCodeForCharacter('\r');
    else
      *code = BiosCodeForCharacter(c);
    return 1;
  }
  if (s.size() < 2) return 0;
  if (s[1] == 'O') {  // SS3: F1-F4, arrows, keypad Enter
    if (s.size() < 3) return 0;
    *code = FinalKey(s[2], false);
    return 3;
  }
  if (s[1] != '[') {  // Esc, then another key
    *code = BiosCodeForCharacter(kEsc);
    return 1;
  }
  if (s.size() >= 3 && s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (s.size() < 4) return 0;
    if (s[3] >= 'A' && s[3] <= 'E') *code = BiosCodeForFunctionKey(s[3] - 'A' + 1, false);
    return 4;
  }
  // CSI: parameters, then a final byte in 40h-7Eh.
  int params[2] = {0, 0};
  int count = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    char p = s[i];
    if (p >= '0' && p <= '9') {
      if (count < 2) params[count] = std::min(params[count] * 10 + (p - '0'), 1000);
    } else if (p == ';') {
      ++count;
    } else if (p >= 0x40 && p <= 0x7E) {
      bool shift = count >= 1 && ShiftIn(params[1]);
      *code = p == '~' ? TildeKey(params[0], shift) : FinalKey(p, shift);
      return i + 1;
    } else if (p < 0x20 || p > 0x3F) {
      return i;  // not a sequence after all: skip what was read
    }
  }
  return 0;
}

void TerminalKeyDecoder::Feed(std::string_view bytes, std::vector<uint16_t>* keys) {
  pending_.append(bytes);
  std::string_view rest = pending_;
  while (!rest.empty()) {
    std::optional<uint16_t> code;
    size_t length = DecodeOne(rest, &code);
    if (length == 0) break;
    if (code) keys->push_back(*code);
    rest.remove_prefix(length);
  }
  pending_.erase(0, pending_.size() - rest.size());
}

void TerminalKeyDecoder::Flush(std::vector<uint16_t>* keys) {
  if (pending_.empty()) return;
  if (pending_[0] == kEsc) keys->push_back(*BiosCodeForCharacter(kEsc));
  std::string rest = pending_.substr(1);
  pending_.clear();
  if (!rest.empty()) Feed(rest, keys);
  pending_.clear();
}

// --- The front end ------------------------------------------------------

namespace {

using Clock = DrawSchedule::Clock;

constexpr auto kDrawInterval = std::chrono::microseconds(1000000 / 30);
// How long a lone Esc waits for the rest of a sequence.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);

constexpr char kEnterGraphics[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeaveGraphics[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What the signal handlers need to put the terminal back; one terminal
// front end at a time.
struct TerminalState {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t raw_on = 0;
  volatile sig_atomic_t graphics_on = 0;
  volatile sig_atomic_t resumed = 0;
  volatile sig_atomic_t open = 0;
};
TerminalState g_terminal;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: tcsetattr and write only.
void RestoreTerminal() {
  if (g_terminal.graphics_on) WriteAll(g_terminal.out_fd, kLeaveGraphics, sizeof kLeaveGraphics - 1);
  if (g_terminal.raw_on) tcsetattr(g_terminal.in_fd, TCSADRAIN, &g_terminal.saved);
}

void ResumeTerminal() {
  if (g_terminal.raw_on) tcsetattr(g_terminal.in_fd, TCSADRAIN, &g_terminal.raw);
  if (g_terminal.graphics_on) WriteAll(g_terminal.out_fd, kEnterGraphics, sizeof kEnterGraphics - 1);
  g_terminal.resumed = 1;
}

// Signals that end the process, plus the stop and continue pair.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

extern "C" void OnEndingSignal(int signal_number) {
  int saved_errno = errno;
  RestoreTerminal();
  // SA_RESETHAND put the default action back: end the process with the signal.
  raise(signal_number);
  errno = saved_errno;
}

extern "C" void OnStopSignal(int) {
  int saved_errno = errno;
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved_errno;
}

extern "C" void OnContinueSignal(int);

void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

extern "C" void OnContinueSignal(int) {
  int saved_errno = errno;
  ResumeTerminal();
  InstallStopHandler();
  errno = saved_errno;
}

class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    g_terminal.in_fd = in_fd;
    g_terminal.out_fd = out_fd;
    g_terminal.graphics_on = 0;
    g_terminal.raw_on = 0;
    g_terminal.resumed = 0;
    g_terminal.open = 1;
    if (in_fd >= 0 && tcgetattr(in_fd, &g_terminal.saved) == 0) {
      termios raw = g_terminal.saved;
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      g_terminal.raw = raw;
      if (tcsetattr(in_fd, TCSADRAIN, &raw) == 0) g_terminal.raw_on = 1;
    }
    InstallHandlers();
  }

  ~TerminalFrontEnd() override {
    RestoreTerminal();
    g_terminal.graphics_on = 0;
    g_terminal.raw_on = 0;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &old_[i], nullptr);
    sigaction(SIGTSTP, &old_stop_, nullptr);
    sigaction(SIGCONT, &old_continue_, nullptr);
    g_terminal.open = 0;
  }
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  void Refresh(pc::Machine& m) override {
    ReadKeys(m);
    if (g_terminal.resumed) {
      g_terminal.resumed = 0;
      screen_.Invalidate();
      schedule_.RequestRedraw();
    }
    if (g_terminal.graphics_on && schedule_.AtSafePoint(Clock::now(), m.timing.clock.handler_depth > 0))
      Draw(m);
  }

  void FramePresented(pc::Machine& m) override {
    if (g_terminal.graphics_on && schedule_.AtFrame(Clock::now())) Draw(m);
  }

  void ModeChanged(pc::Machine& m) override {
    bool graphics = m.video.kind == pc::VideoKind::kGraphics;
    if (graphics && !g_terminal.graphics_on) {
      WriteAll(out_fd_, kEnterGraphics, sizeof kEnterGraphics - 1);
      g_terminal.graphics_on = 1;
    } else if (!graphics && g_terminal.graphics_on) {
      g_terminal.graphics_on = 0;
      WriteAll(out_fd_, kLeaveGraphics, sizeof kLeaveGraphics - 1);
    }
    screen_.Invalidate();
    if (graphics) {
      schedule_.Start(Clock::now());
      Draw(m);
    }
  }

 private:
  void InstallHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &old_[i]);
    action.sa_flags = 0;
    action.sa_handler = OnStopSignal;
    sigaction(SIGTSTP, &action, &old_stop_);
    action.sa_handler = OnContinueSignal;
    sigaction(SIGCONT, &action, &old_continue_);
  }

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
      if (code == kBreakCode)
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
    winsize size{};
    int columns = 80;
    int rows = 24;
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      columns = size.ws_col;
      rows = size.ws_row;
    }
    std::string out = screen_.Render(rgb_.data(), width, height, columns, rows);
    WriteAll(out_fd_, out.data(), out.size());
    schedule_.Drew(start, Clock::now());
  }

  int in_fd_;
  int out_fd_;
  HalfBlockScreen screen_;
  TerminalKeyDecoder decoder_;
  std::vector<uint8_t> rgb_;
  DrawSchedule schedule_{kDrawInterval};
  Clock::time_point last_input_{};
  struct sigaction old_[std::size(kEndingSignals)]{};
  struct sigaction old_stop_ {};
  struct sigaction old_continue_ {};
};

}  // namespace

std::unique_ptr<FrontEnd> OpenTerminalFrontEndOn(int in_fd, int out_fd, std::string* why_not) {
  if (!isatty(out_fd)) {
    if (why_not) *why_not = "standard output is not a terminal";
    return nullptr;
  }
  if (g_terminal.open) {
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
