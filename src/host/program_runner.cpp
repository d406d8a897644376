#include "host/program_runner.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "host/break_signals.h"
#include "host/frame_dump.h"
#include "host/front_end.h"
#include "host/key_script.h"
#include "host/safe_file.h"
#include "host/text_file.h"
#include "host/text_mirror.h"
#include "pc/dos.h"
#include "pc/machine_clock.h"

namespace host {
namespace {

using Sink = std::function<void(std::string_view)>;

struct Outputs {
  Sink standard_output;
  Sink diagnostic;  // receives whole lines with '\n'
};

// The machine whose program is running, for EndWithoutTheProgram.
std::atomic<pc::Machine*> g_running{nullptr};

// At exit() while a program runs: a library gave up on the process (Xlib does
// so when the display connection is lost). The program's exit routines
// cannot run any more; its scratch files go, and the process ends as a break
// does.
void EndWithoutTheProgram() {
  if (pc::Machine* m = g_running.exchange(nullptr)) {
    pc::RemoveScratchFiles(*m);
    _exit(kBreakExit);
  }
}

// Marks `m` as the machine whose program runs, for its life (nullptr: none).
class RunningProgram {
 public:
  explicit RunningProgram(pc::Machine* m) { g_running.store(m); }
  ~RunningProgram() { g_running.store(nullptr); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
};

// Front ends refresh at most this often at safe points.
constexpr int64_t kRefreshIntervalNs = 1'000'000'000 / 60;

// The host's time at a safe point. In the browser a clock read is a call
// into the page, and the real clock's machine time was just brought up to
// it: that reading serves.
int64_t SafePointNs(const pc::Machine& m) {
#ifdef __EMSCRIPTEN__
  if (m.clock_kind == pc::ClockKind::kReal) return m.timing.clock.host_origin_ns + pc::PitClocksToNs(m.now);
#else
  (void)m;
#endif
  return pc::HostMonotonicNs();
}

// Makes the dump folder and checks that the text file can be written, which
// leaves it as it is until the way out. Runs once every setting was checked.
bool PrepareOutputs(const Settings& s, std::string* error) {
  if (!s.dump_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(s.dump_dir, ec);
    if (!std::filesystem::is_directory(s.dump_dir, ec)) {
      *error = "ZEMVIEW_DUMP: '" + s.dump_dir + "' is not a directory that can be created";
      return false;
    }
  }
  if (!s.text_file.empty()) {
    SafeFile probe;
    std::string why;
    if (!probe.Check(s.text_file, {}, &why)) {
      *error = "ZEMVIEW_TEXT: cannot create '" + s.text_file + "' (" + why + ")";
      return false;
    }
  }
  return true;
}

int Run(const Settings& s, std::string_view tail, const std::function<void()>& program, const Outputs& out,
        bool handle_signals, const std::function<void(const pc::Machine&)>& inspect) {
  std::vector<ScheduledKey> keys;
  if (!s.keys.empty()) {
    std::string key_error;
    if (!ParseKeyScript(s.keys, &keys, &key_error)) {
      out.diagnostic(key_error + "\n");
      return kBadSettingExit;
    }
  }

  pc::Machine m(s.profile, s.clock);
  std::string error;
  std::unique_ptr<FrontEnd> front_end = OpenFrontEnd(s.display, m, &error);
  if (!front_end) {
    out.diagnostic(error + "\n");
    return kBadSettingExit;
  }
  if (!PrepareOutputs(s, &error)) {
    front_end.reset();
    out.diagnostic(error + "\n");
    return kBadSettingExit;
  }
  bool output_failed = false;

  TextMirror mirror(out.standard_output);
  std::unique_ptr<FrameDump> dump;
  if (!s.dump_dir.empty()) dump = std::make_unique<FrameDump>(s.dump_dir);
  // The machine's own clock reading (one call into the page in the web build).
  int64_t last_refresh = pc::HostMonotonicNs();

  m.hooks.standard_output = out.standard_output;
  m.hooks.diagnostic = [&](std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    out.diagnostic(line);
  };
  m.hooks.frame_presented = [&] {
    if (dump) {
      std::string dump_error;
      if (!dump->Write(m, &dump_error)) {
        out.diagnostic("ZEMVIEW_DUMP: " + dump_error + "; no more frames are dumped\n");
        dump.reset();
        output_failed = true;
      }
    }
    front_end->FramePresented(m);
  };
  m.hooks.safe_point = [&] {
    mirror.Update(m);
    int64_t now = SafePointNs(m);
    // A pause asked for inside an interrupt handler begins as soon as the
    // handler ends: a loaded machine that spends most of its time in
    // handlers could otherwise let frames through until an interval's
    // refresh falls outside one.
    if (now - last_refresh >= kRefreshIntervalNs ||
        (m.timing.clock.handler_depth == 0 && front_end->PausePending())) {
      last_refresh = now;
      front_end->Refresh(m);
    }
  };
  m.hooks.mode_changing = [&] { front_end->ModeChanging(m); };
  m.hooks.mode_changed = [&] { front_end->ModeChanged(m); };

  pc::SetCommandTail(m, tail);
  if (!keys.empty()) InstallKeyScript(m, std::move(keys));

  std::optional<BreakTarget> break_target;
  if (handle_signals) break_target.emplace(m);

  uint16_t code = 0;
  {
    pc::MachineScope scope(m);
    RunningProgram running(handle_signals ? &m : nullptr);
    try {
      program();
    } catch (const pc::ProgramEnded& end) {
      code = end.code;
    }
  }
  // The way out: the text file, the rest of the text screen, the front end.
  m.hooks = {};
  if (!s.text_file.empty()) {
    std::string text_error;
    if (!WriteTextScreen(m, s.text_file, &text_error)) {
      out.diagnostic("ZEMVIEW_TEXT: " + text_error + "\n");
      output_failed = true;
    }
  }
  mirror.Flush(m);
  front_end.reset();
  if (inspect) inspect(m);
  // The program's own code stands; a run that ended well but lost an output does not.
  if (output_failed && (code & 0xFF) == 0) return kOutputFailureExit;
  return code & 0xFF;
}

std::string JoinArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& program) {
  static const bool at_exit = std::atexit(EndWithoutTheProgram) == 0;
  (void)at_exit;
  BreakSignals break_signals;
  Outputs out;
  out.standard_output = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  out.diagnostic = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  std::string error;
  std::optional<Settings> settings = ReadSettingsFromEnvironment(&error);
  if (!settings) {
    out.diagnostic(error + "\n");
    return kBadSettingExit;
  }
  try {
    return Run(*settings, JoinArguments(argc, argv), program, out, true, {});
  } catch (const std::exception& e) {
    out.diagnostic(std::string("zemview: machine failure: ") + e.what() + "\n");
    return kMachineFailureExit;
  }
}

CapturedRun RunProgramCaptured(const Settings& settings, const std::vector<std::string>& args,
                               const std::function<void()>& program,
                               const std::function<void(const pc::Machine&)>& inspect) {
  CapturedRun run;
  Outputs out;
  out.standard_output = [&](std::string_view text) { run.standard_output += text; };
  out.diagnostic = [&](std::string_view text) { run.diagnostics += text; };
  std::string tail;
  for (const std::string& arg : args) {
    if (!tail.empty()) tail += ' ';
    tail += arg;
  }
  run.exit_code = Run(settings, tail, program, out, false, inspect);
  return run;
}

}  // namespace host
