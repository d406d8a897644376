/*
 * Runs the player's entry point and parts of its runtime on an emulated PC and checks what they
 * leave behind: screen, standard output, exit code, interrupt vectors and DOS clock. Whole runs go
 * through RunPlayer, which copies the screen with ReadScreen before the machine is gone. The other
 * tests build a TestMachine first and call the runtime directly, with RunToEnd giving an exit code
 * if the code under test ended the program. Exit routines and the fake clock handler keep their
 * records in globals, so these are reset before each use.
 */
#include "driver/program_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/test_machine.h"
#include "display/video_modes.h"
#include "driver/back_to_text.h"
#include "runtime/exit_routines.h"
#include "driver/messages.h"
#include "runtime/real_mode_buffer.h"
#include "runtime/runtime.h"
#include "host/program_runner.h"
#include "pc/video.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace {

using zem_test::FullRow;
using zem_test::RunToEnd;
using zem_test::TestMachine;

struct Screen {
  std::array<std::string, 25> rows;
  pc::TextCursor cursor;
};

Screen ReadScreen(const pc::Machine& m) {
  Screen s;
  const uint8_t* text = pc::TextBuffer(m);
  for (int row = 0; row < 25; ++row) {
    // A text cell is two bytes, the character and then its attribute, so a row takes 160 bytes.
    // Row 2, column 3 is read at 2 * 160 + 3 * 2 = 326; the attributes are skipped.
    for (int column = 0; column < 80; ++column)
      s.rows[row] += static_cast<char>(text[row * 160 + column * 2]);
  }
  s.cursor = pc::CurrentTextCursor(m);
  return s;
}

struct PlayerRun {
  host::CapturedRun result;
  Screen screen;
};

PlayerRun RunPlayer(const pc::Profile& profile, const std::vector<std::string>& args) {
  host::Settings settings;
  settings.display = host::DisplayChoice::kNone;
  settings.clock = pc::ClockKind::kVirtual;
  settings.profile = profile;
  PlayerRun run;
  // The second callback is the one place where this function gets to see the machine, so the
  // screen is copied there into `run`, which outlives the call.
  run.result = host::RunProgramCaptured(
      settings, args, [] { zem::ProgramEntry(); }, [&](const pc::Machine& m) { run.screen = ReadScreen(m); });
  return run;
}

// The screen after the banner and the usage text, as the console lays out
// their LF and CR bytes.
const char* const kUsageScreen[] = {
    "ZemView 0.97, player for ZEM animations",
    "",
    "  Usage: ZemView  <ZEM file> <switches>",
    "",
    "  Switches:",
    "    /V   wait for vertical retrace",
    "    /R   resolution: R320 =  320x 200 (MCGA)",
    "                     R640 =  640x 480 (VESA)",
    "                     R800 =  800x 600 (VESA)",
    "                     R1024= 1024x 768 (VESA)",
    "                     R1280= 1280x1024 (VESA)",
    "    /Sn  frames per second (n = 1.0 to 50.0)",
    "    /Ln  play in loop (n = number of loops)",
    "    /Fn  freeze last frame (n = miliseconds to wait)",
    "    /M   play at maximum speed",
    "",
    "  Example: zemview spot/r800/s24.5/l",
    "  Note:    playing can be stoped by pressing ESC key",
};

TEST(ProgramEntry, WithoutParametersShowsBannerAndUsageAndEndsWithZero) {
  PlayerRun run = RunPlayer({}, {});
  EXPECT_EQ(run.result.exit_code, 0);
  std::string expected_output;
  for (int row = 0; row < 25; ++row) {
    SCOPED_TRACE(row);
    const int rows = static_cast<int>(std::size(kUsageScreen));
    const char* line = row < rows ? kUsageScreen[row] : "";
    EXPECT_EQ(run.screen.rows[row], FullRow(line));
    if (row < rows) expected_output += std::string(line) + "\n";
  }
  EXPECT_EQ(run.screen.cursor.column, 0);
  // The 18 lines of kUsageScreen fill rows 0 to 17, and the last line feed leaves the cursor at
  // the start of row 18.
  EXPECT_EQ(run.screen.cursor.row, 18);
  EXPECT_EQ(run.result.standard_output, expected_output);
}

TEST(ProgramEntry, ProcessorBelow386WritesOnlyItsMessageToStandardOutput) {
  for (pc::CpuClass cpu : {pc::CpuClass::k286, pc::CpuClass::k8086}) {
    SCOPED_TRACE(static_cast<int>(cpu));
    pc::Profile profile;
    profile.cpu = cpu;
    PlayerRun run = RunPlayer(profile, {});
    EXPECT_EQ(run.result.exit_code, 101);
    // The text is compared byte for byte: it opens with LF CR but closes with CR LF. It goes to
    // standard output without touching the screen, so row 0 must still be blank.
    EXPECT_EQ(run.result.standard_output, "\n\r  Sorry, 386 or better processor required.\r\n");
    EXPECT_EQ(run.screen.rows[0], FullRow(""));  // no banner
  }
}

TEST(ProgramEntry, ProcessorMessageNeedsNoFreeDosMemory) {
  pc::Profile profile;
  profile.cpu = pc::CpuClass::k286;
  // With no conventional memory to give out, the message can appear only if the processor check
  // comes before anything that has to allocate DOS memory.
  profile.lowmem_kb = 0;
  PlayerRun run = RunPlayer(profile, {});
  EXPECT_EQ(run.result.exit_code, 101);
  EXPECT_EQ(run.result.standard_output, "\n\r  Sorry, 386 or better processor required.\r\n");
}

TEST(ProgramEntry, ParametersGoOnToThePlaybackSequence) {
  PlayerRun run = RunPlayer({}, {"spot"});
  EXPECT_EQ(run.screen.rows[0], FullRow(kUsageScreen[0]));
  EXPECT_EQ(run.screen.rows[1], FullRow(""));               // the banner's own line feed
  // Row 2 is where the usage text would begin. What the playback sequence writes there instead is
  // left open.
  EXPECT_NE(run.screen.rows[2], FullRow(kUsageScreen[2]));  // no usage text
}

TEST(Runtime, FindsTheProcessorClass) {
  struct Case {
    pc::CpuClass cpu;
    zem::ProcessorClass expected;
  };
  for (Case c : {Case{pc::CpuClass::k8086, zem::ProcessorClass::k8086},
                 Case{pc::CpuClass::k286, zem::ProcessorClass::k286},
                 Case{pc::CpuClass::k386, zem::ProcessorClass::k386}}) {
    pc::Profile profile;
    profile.cpu = c.cpu;
    TestMachine m(profile);
    EXPECT_EQ(zem::DetectProcessor(), c.expected);
  }
}

// Exit routines record their order here.
std::vector<int> g_exit_order;

// Starts the runtime on a fresh machine with two exit routines registered. Tests that end the
// program then compare g_exit_order with the expected order and check that both interrupt vectors
// are back at their earlier values.
class RuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    g_exit_order.clear();
    // Both vectors must be read before RuntimeStartup, which replaces them; read later, they would
    // match the runtime's own handlers and ExpectVectorsGivenBack would prove nothing.
    before_23_ = m_.machine.GetVector(0x23);
    before_24_ = m_.machine.GetVector(0x24);
    zem::RuntimeStartup();
    // Routines run in reverse order of registration, so these two leave {2, 1}.
    zem::RegisterExit([] { g_exit_order.push_back(1); });
    zem::RegisterExit([] { g_exit_order.push_back(2); });
  }
  void ExpectVectorsGivenBack() {
    EXPECT_EQ(m_.machine.GetVector(0x23), before_23_);
    EXPECT_EQ(m_.machine.GetVector(0x24), before_24_);
  }
  TestMachine m_;
  platform::FarPtr before_23_, before_24_;
};

TEST_F(RuntimeTest, TakesOverCtrlBreakAndCriticalErrorVectors) {
  EXPECT_NE(m_.machine.GetVector(0x23), before_23_);
  EXPECT_NE(m_.machine.GetVector(0x24), before_24_);
}

TEST_F(RuntimeTest, CtrlBreakEndsWith255AfterTheExitRoutines) {
  // The request is just a flag until a DOS call notices it, which is why the body below makes one.
  m_.machine.break_requested = true;
  auto code = RunToEnd([] {
    platform::Registers r;
    r.set_ah(0x2C);  // any DOS call sees the break
    platform::Int21(r);
  });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code & 0xFF, 255);
  EXPECT_EQ(g_exit_order, (std::vector<int>{2, 1}));
  ExpectVectorsGivenBack();
}

// A Ctrl-Break that comes while the exit routines run (a signal on the way
// out) lets them all finish, and the program then ends with 255.
pc::Machine* g_breaking_machine = nullptr;

TEST_F(RuntimeTest, CtrlBreakDuringTheExitRoutinesLetsThemFinishThenEndsWith255) {
  // The exit routine captures nothing, so it reaches the fixture's machine through this global.
  g_breaking_machine = &m_.machine;
  zem::RegisterExit([] {
    g_exit_order.push_back(3);
    g_breaking_machine->break_requested = true;
    platform::Registers r;
    r.set_ah(0x2C);  // the DOS call sees the break
    platform::Int21(r);
    g_exit_order.push_back(4);
  });
  auto code = RunToEnd([] { zem::EndProgram(0); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code & 0xFF, 255);
  // The routine registered last runs first. The 4 shows that it carried on after the DOS call that
  // saw the break, and 2 and 1 show that the remaining routines still ran.
  EXPECT_EQ(g_exit_order, (std::vector<int>{3, 4, 2, 1}));
  ExpectVectorsGivenBack();
}

TEST_F(RuntimeTest, EndProgramRunsExitRoutinesOnceAndDosKeepsTheLowByte) {
  auto code = RunToEnd([] { zem::EndProgram(1000); });
  ASSERT_TRUE(code.has_value());
  // 1000 is 3 * 256 + 232, so the low byte is 232.
  EXPECT_EQ(*code & 0xFF, 232);
  EXPECT_EQ(g_exit_order, (std::vector<int>{2, 1}));
  ExpectVectorsGivenBack();
}

TEST_F(RuntimeTest, ExitRoutineThatEndsAgainDoesNotRepeatTheOthers) {
  zem::RegisterExit([] {
    g_exit_order.push_back(3);
    zem::EndProgram(7);
  });
  auto code = RunToEnd([] { zem::EndProgram(0); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7);
  // Routine 3 calls EndProgram while the first EndProgram(0) is still running the list. The nested
  // call goes on with 2 and 1 instead of starting over at 3, and its code 7 replaces the 0.
  EXPECT_EQ(g_exit_order, (std::vector<int>{3, 2, 1}));
  ExpectVectorsGivenBack();
}

TEST_F(RuntimeTest, CriticalErrorFailsTheDosCall) {
  // Drive A: has no medium: opening a file there is a critical error.
  zem::RealModeBuffer name(16);
  ASSERT_TRUE(name.ok());
  // 12 bytes are the 11 characters of the path and the closing NUL that DOS needs. The name lies
  // in a RealModeBuffer because DOS takes it as a segment and offset in DS:DX.
  std::memcpy(name.data(), "A:\\SPOT.ZEM", 12);
  platform::Registers r;
  // AH 3Dh opens a file, and AL 0 asks for read access.
  r.ax = 0x3D00;
  r.ds = name.address().seg;
  r.dx = name.address().off;
  auto code = RunToEnd([&] { platform::Int21(r); });
  EXPECT_FALSE(code.has_value());  // the program goes on
  EXPECT_TRUE(r.carry());
  EXPECT_TRUE(g_exit_order.empty());
}

// INT 1Ah stand-in: every time read answers "update in progress" for the
// first `busy` calls; call n reads n:n+1:n+2 (BCD).
struct FakeRtc {
  int busy = 0;
  int time_calls = 0;
  // Packs two decimal digits into one byte, tens in the high half: 12 becomes 0x12. Valid for 0 to
  // 99.
  static uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
};
FakeRtc g_rtc;

void ServeFakeRtc(platform::Registers& r) {
  if (r.ah() == 0x02) {
    int n = ++g_rtc.time_calls;
    r.set_ch(FakeRtc::Bcd(n));
    r.set_cl(FakeRtc::Bcd(n + 1));
    r.set_dh(FakeRtc::Bcd(n + 2));
    r.set_dl(0);
    // Carry marks a busy read, yet the registers are filled all the same. As the time is built
    // from the call number, the DOS clock later tells which call's values were used.
    r.set_carry(n <= g_rtc.busy);
  } else if (r.ah() == 0x04) {
    r.set_ch(0x20);
    r.set_cl(0x24);
    r.set_dh(0x02);
    r.set_dl(0x29);
    r.set_carry(false);
  }
}

TEST(ClockResync, RetriesBusyReadsUpToTenCallsAndSetsTheDosClock) {
  struct Case {
    int busy;
    int calls;  // the last one's values are used
  };
  // With 3 busy reads the fourth call succeeds and the clock becomes 4:05:06. With 10 or 15 the
  // tenth call is still busy, but its values are taken and no eleventh call is made.
  for (Case c : {Case{0, 1}, Case{3, 4}, Case{9, 10}, Case{10, 10}, Case{15, 10}}) {
    SCOPED_TRACE(c.busy);
    TestMachine m;
    g_rtc = FakeRtc{c.busy, 0};
    m.machine.SetVector(0x1A, platform::MakeHostProc(ServeFakeRtc));
    zem::ClockResync();
    EXPECT_EQ(g_rtc.time_calls, c.calls);
    platform::Registers t;
    t.set_ah(0x2C);
    platform::Int21(t);
    EXPECT_EQ(t.ch(), c.calls);
    EXPECT_EQ(t.cl(), c.calls + 1);
    EXPECT_EQ(t.dh(), c.calls + 2);  // hundredths: the DOS clock keeps BIOS ticks
    platform::Registers d;
    d.set_ah(0x2A);
    platform::Int21(d);
    EXPECT_EQ(d.cx, 2024);
    EXPECT_EQ(d.dh(), 2);
    EXPECT_EQ(d.dl(), 29);
  }
}

TEST(ClockResync, DosClockMatchesTheMachinesRealTimeClock) {
  pc::Profile profile;
  profile.rtc_busy = 10;
  TestMachine m(profile);
  // Let the DOS clock drift: set it to a different time first.
  platform::Registers drift;
  drift.set_ah(0x2D);
  // CH and CL set the DOS clock to 1:02, so a match with the real-time clock afterwards comes from
  // ClockResync and not from the machine's start.
  drift.cx = 0x0102;
  platform::Int21(drift);
  zem::ClockResync();
  platform::Registers rtc;
  rtc.set_ah(0x02);
  platform::Int1A(rtc);
  platform::Registers dos;
  dos.set_ah(0x2C);
  platform::Int21(dos);
  // Undoes BCD, since INT 1Ah answers in BCD and DOS in binary: 0x59 gives 5 * 10 + 9 = 59.
  auto plain = [](uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 15); };
  EXPECT_EQ(dos.ch(), plain(rtc.ch()));
  EXPECT_EQ(dos.cl(), plain(rtc.cl()));
  EXPECT_EQ(dos.dh(), plain(rtc.dh()));
}

TEST(BackToText, PutsBackTheSavedScreenAndCursor) {
  TestMachine m;
  zem::WriteLine(zem::messages::kBanner);
  zem::WriteText("prompt>");
  // Has to come while the text is still on screen, before SetMode replaces it; this is the state
  // BackToText restores.
  zem::TakeTextScreen();
  const Screen saved = ReadScreen(m.machine);

  zem::SetMode(3);
  ASSERT_EQ(zem::Status, 0);
  platform::PokeByte(0xA000, 0, 0x55);
  zem::BackToText();
  EXPECT_EQ(m.machine.video.mode, 0x03);
  EXPECT_EQ(zem::ModeIndex, -1);
  const Screen now = ReadScreen(m.machine);
  EXPECT_EQ(now.rows, saved.rows);
  // The seven characters of "prompt>" put the cursor at column 7.
  EXPECT_EQ(now.cursor.column, 7);
  EXPECT_EQ(now.cursor.row, 2);  // below the banner and the blank row its line feed leaves
  // A message after it goes below, after the saved text.
  zem::WriteLine(zem::messages::kNoMemory);
  EXPECT_EQ(m.Row(2), FullRow("prompt>" + std::string(zem::messages::kNoMemory)));
}

}  // namespace
