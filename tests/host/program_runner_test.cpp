// Whole runs in-process: output, exit codes, the files written on the way out.
#include "host/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console_fixture.h"
#include "platform/ports.h"
#include "platform/video_bios.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// No display and a virtual clock keep the runs independent of a terminal, a window system and real
// time.
host::Settings Headless() {
  host::Settings s;
  s.display = host::DisplayChoice::kNone;
  s.clock = pc::ClockKind::kVirtual;
  return s;
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a missing output shows up as a failed comparison.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program that talks through the console and the DOS standard output hook
// and ends with an exit code, as DOS programs do.
void Program(uint16_t code) {
  pc::Machine& m = pc::CurrentMachine();
  testing_console::Write("banner");
  platform::InPort(0x3DA);  // a safe point
  m.hooks.standard_output("direct\n");
  testing_console::Write("last", false);
  m.EndProgram(code);
}

// DOS exit codes are one byte: 1000 is 3 * 256 + 232, so 232 is left. The text sent through the
// standard output hook must land between the two console writes, and the unfinished "last" still
// gets a line end.
TEST(ProgramRunner, OutputInOrderAndExitCodeLowByte) {
  host::CapturedRun run = host::RunProgramCaptured(Headless(), {}, [] { Program(1000); });
  EXPECT_EQ(run.exit_code, 232);
  EXPECT_EQ(run.standard_output, "banner\ndirect\nlast\n");
}

// A program that returns without calling EndProgram counts as a success and adds nothing to the
// output, not even a line end.
TEST(ProgramRunner, ReturningNormallyIsExitCodeZero) {
  host::CapturedRun run = host::RunProgramCaptured(Headless(), {}, [] {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "");
}

// Three frames are presented but only the two in mode 13h become numbered PNG files. The third
// comes after the return to text mode, so it raises the frame count to 3 without writing
// 000003.png.
TEST(ProgramRunner, TextFileAndDumpsOnTheWayOut) {
  zem::test::ScratchDir scratch("runner-outputs");
  fs::path dir = scratch / "out";
  host::Settings s = Headless();
  s.dump_dir = (dir / "frames").string();  // created by the runner
  s.text_file = (dir / "frames" / "screen.txt").string();
  // Set by the inspection callback; without this flag the test would pass even if the callback,
  // and the check inside it, never ran.
  bool inspected = false;
  host::CapturedRun run = host::RunProgramCaptured(
      s, {},
      [] {
        testing_console::Write("hello");
        testing_console::SetMode(0x13);
        platform::FramePresented();
        platform::FramePresented();
        testing_console::SetMode(0x03);
        platform::FramePresented();  // text: no file
        testing_console::Write("bye", false);
        pc::CurrentMachine().EndProgram(3);
      },
      [&](const pc::Machine& m) {
        inspected = true;
        EXPECT_EQ(m.video.frames_presented, 3u);
      });
  EXPECT_TRUE(inspected);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.standard_output, "hello\nbye\n");
  EXPECT_TRUE(fs::exists(dir / "frames" / "000001.png"));
  EXPECT_TRUE(fs::exists(dir / "frames" / "000002.png"));
  EXPECT_FALSE(fs::exists(dir / "frames" / "000003.png"));
  std::string text = ReadAll(dir / "frames" / "screen.txt");
  // The text file shows the final screen: "hello" is gone after the mode changes, and "bye" starts
  // the first row, followed by blanks.
  EXPECT_EQ(text.substr(0, 4), "bye ");
  // The last line is 11 characters with its line end. The cursor stands at column 3 of row 0,
  // because "bye" was written without a new line.
  EXPECT_EQ(text.substr(text.size() - 11), "cursor 3 0\n");
}

// Both settings use a plain file where a directory is needed, which fails whatever the user's
// permissions. The run must end with the bad-setting code, name the variable at fault and never
// call the program.
TEST(ProgramRunner, UnusableOutputsStopTheRunBeforeTheProgram) {
  zem::test::ScratchDir scratch("runner-plain-file");
  fs::path file = scratch / "plain";
  std::ofstream(file) << "x";
  struct Case {
    const char* variable;
    host::Settings settings;
  };
  host::Settings bad_dump = Headless();
  bad_dump.dump_dir = file.string();  // a file, not a directory
  host::Settings bad_text = Headless();
  bad_text.text_file = (file / "screen.txt").string();
  for (const Case& c : {Case{"ZEMVIEW_DUMP", bad_dump}, Case{"ZEMVIEW_TEXT", bad_text}}) {
    bool ran = false;
    host::CapturedRun run = host::RunProgramCaptured(c.settings, {}, [&] { ran = true; });
    EXPECT_EQ(run.exit_code, host::kBadSettingExit) << c.variable;
    EXPECT_FALSE(ran) << c.variable;
    EXPECT_NE(run.diagnostics.find(c.variable), std::string::npos) << run.diagnostics;
  }
}

TEST(ProgramRunner, ClockFollowsTheSettings) {
  host::Settings s = Headless();
  // Starts as the other kind, so the test passes only if the program ran and saw the virtual
  // clock.
  pc::ClockKind seen = pc::ClockKind::kReal;
  host::RunProgramCaptured(s, {}, [&] { seen = pc::CurrentMachine().clock_kind; });
  EXPECT_EQ(seen, pc::ClockKind::kVirtual);
}

// Unlike the captured runs, RunProgram is given no settings, so the bad value has to come through
// the environment. The message must name both the variable and its value.
TEST(ProgramRunner, RunProgramRefusesABadSettingWith125) {
  ASSERT_EQ(setenv("ZEMVIEW_CLOCK", "sideways", 1), 0);
  char name[] = "zemview";
  char* argv[] = {name, nullptr};
  bool ran = false;
  testing::internal::CaptureStderr();
  int code = host::RunProgram(1, argv, [&] { ran = true; });
  std::string err = testing::internal::GetCapturedStderr();
  // Removed before the checks so that later tests in this process do not inherit the bad value.
  unsetenv("ZEMVIEW_CLOCK");
  EXPECT_EQ(code, 125);
  EXPECT_FALSE(ran);
  EXPECT_NE(err.find("ZEMVIEW_CLOCK"), std::string::npos) << err;
  EXPECT_NE(err.find("sideways"), std::string::npos) << err;
}

}  // namespace

namespace {

// Each argument gets a leading blank, the first one too, as in a DOS command tail: 9 + 3 + 5 = 17
// characters here.
TEST(ProgramRunner, ArgumentsBecomeTheCommandTail) {
  std::string tail;
  host::RunProgramCaptured(Headless(), {"FILE.ZEM", "/V", "/S25"}, [&] {
    pc::Machine& m = pc::CurrentMachine();
    // The program segment prefix holds the tail's length at offset 80h and its text from 81h, so
    // the loop reads exactly that many bytes.
    uint8_t length = platform::PeekByte(m.dos.psp_segment, 0x80);
    for (uint16_t i = 0; i < length; ++i)
      tail += static_cast<char>(platform::PeekByte(m.dos.psp_segment, static_cast<uint16_t>(0x81 + i)));
  });
  EXPECT_EQ(tail, " FILE.ZEM /V /S25");
}

}  // namespace
