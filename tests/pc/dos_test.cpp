// INT 21h: vectors, the PSP and its command tail, Ctrl-Break, program end.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos_test::Call;
using dos_test::DosMachine;
using dos_test::Named;
using dos_test::Regs;
using dos_test::TempCwd;

// AH=25h takes the vector number in AL and the handler in DS:DX, and AH=35h hands the handler back
// in ES:BX. Vector 60h is then raised directly, so the DOS calls and the interrupt dispatch must
// share one table.
TEST(DosVectors, SetVectorIsWhatGetVectorAndDispatchSee) {
  DosMachine d;
  int calls = 0;
  platform::FarPtr proc = platform::MakeHostProc([&](platform::Registers& r) {
    ++calls;
    r.cx = 0x4321;
  });
  platform::Registers set = Regs(0x2560, 0, 0, proc.off);
  set.ds = proc.seg;
  Call(set);
  platform::Registers got = Call(Regs(0x3560));
  EXPECT_EQ(got.es, proc.seg);
  EXPECT_EQ(got.bx, proc.off);
  platform::Registers r;
  platform::CallInterrupt(0x60, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.cx, 0x4321);
}

TEST(DosVectors, AHookOnInt21CanChainToDos) {
  // Read before the hook goes in: a lookup inside the hook would find the hook itself and recurse.
  // Passing the same register set on is what brings DOS's answer in BX back to the caller.
  DosMachine d;
  platform::FarPtr dos = d.m.GetVector(0x21);
  int seen = 0;
  d.m.SetVector(0x21, platform::MakeHostProc([&](platform::Registers& r) {
                  ++seen;
                  d.m.CallAt(dos, r);
                }));
  platform::Registers r = Call(Regs(0x6200));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(r.bx, d.m.dos.psp_segment);
}

TEST(DosPsp, LiesJustBelowTheArena) {
  DosMachine d;
  uint16_t psp = Call(Regs(0x6200)).bx;
  // Read as a little-endian word, so the bytes in memory are CDh 20h.
  EXPECT_EQ(platform::PeekWord(psp, 0), 0x20CD);  // INT 20h
  EXPECT_EQ(platform::PeekWord(psp, 2), 0xA000);
  platform::Registers r = Call(Regs(0x4800, 1));
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, psp + pc::kPspParagraphs + 1);  // past the PSP and the arena's first header
}

// The length byte lies at 80h, the text from 81h and a carriage return behind it, which the length
// does not count. A tail that is not empty gets a leading space unless it has one. The longest
// tail is 126 characters, space included, so its carriage return lands at 81h + 7Eh = FFh, the
// last byte of the PSP.
TEST(DosPsp, CommandTailAsDosPassesIt) {
  DosMachine d;
  uint16_t psp = d.m.dos.psp_segment;
  struct Case {
    std::string given;
    std::string tail;
  };
  const Case cases[] = {
      {"", ""},
      {"SPOT/R800", " SPOT/R800"},
      {" ANIM.ZEM /L2", " ANIM.ZEM /L2"},
      {std::string(130, 'x'), " " + std::string(125, 'x')},
  };
  for (const Case& c : cases) {
    pc::SetCommandTail(d.m, c.given);
    uint8_t length = platform::PeekByte(psp, 0x80);
    ASSERT_EQ(length, c.tail.size()) << c.given;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform::HostAddress(psp, 0x81)), length), c.tail);
    EXPECT_EQ(platform::PeekByte(psp, static_cast<uint16_t>(0x81 + length)), 0x0D);
  }
}

TEST(DosBreak, PendingBreakCallsInt23AtTheNextDosCall) {
  DosMachine d;
  int breaks = 0;
  d.m.SetVector(0x23, platform::MakeHostProc([&](platform::Registers&) { ++breaks; }));
  EXPECT_EQ(Call(Regs(0x3000)).al(), 5);
  EXPECT_EQ(breaks, 0);
  // One request stands for one handler call: the DOS call that notices it also clears it, so the
  // call after that leaves the count at 1.
  d.m.break_requested = true;
  // The handler returned: the call itself is still served.
  EXPECT_EQ(Call(Regs(0x3000)).al(), 5);
  EXPECT_EQ(breaks, 1);
  EXPECT_FALSE(d.m.break_requested);
  Call(Regs(0x3000));
  EXPECT_EQ(breaks, 1);
  d.m.break_requested = true;
  pc::CheckBreak(d.m);  // what INT 16h does
  EXPECT_EQ(breaks, 2);
}

// The end of the program is a C++ exception that passes out through the DOS call. A handler that
// returns with carry set asks for the same end as the default handler.
TEST(DosBreak, DefaultHandlerEndsTheProgramWith255) {
  struct Case {
    const char* what;
    bool hook_returning_carry;
  };
  for (Case c : {Case{"DOS's own handler", false}, Case{"a handler asking for the end", true}}) {
    DosMachine d;
    if (c.hook_returning_carry) {
      d.m.SetVector(0x23, platform::MakeHostProc([](platform::Registers& r) { r.set_carry(true); }));
    }
    d.m.break_requested = true;
    try {
      Call(Regs(0x3000));
      ADD_FAILURE() << c.what << ": the program went on";
    } catch (const pc::ProgramEnded& end) {
      EXPECT_EQ(end.code, 255) << c.what;
    }
  }
}

TEST(DosEnd, EndingClosesFilesFreesMemoryAndRestoresVectors) {
  TempCwd cwd;
  DosMachine d;
  // No block of FFFFh paragraphs exists, so the request fails and BX tells the largest free block.
  // The same probe after the end shows whether the 100 paragraphs came back.
  platform::Registers probe = Call(Regs(0x4800, 0xFFFF));
  uint16_t all_free = probe.bx;
  platform::FarPtr dos_break = d.m.GetVector(0x23);

  platform::Registers r = Call(Named(0x3C00, "OPEN.TMP"));
  ASSERT_FALSE(r.carry());
  // Noted now because ending the program clears the handle table, while the check below needs the
  // host descriptor itself.
  int fd = d.m.dos.handles[r.ax].fd;
  ASSERT_FALSE(Call(Regs(0x4800, 100)).carry());
  d.m.SetVector(0x23, platform::MakeHostProc([](platform::Registers&) {}));

  try {
    Call(Regs(0x4C07));
    ADD_FAILURE() << "AH=4Ch returned";
  } catch (const pc::ProgramEnded& end) {
    EXPECT_EQ(end.code, 7);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "host descriptor still open";
  EXPECT_EQ(Call(Regs(0x4800, 0xFFFF)).bx, all_free);
  EXPECT_EQ(d.m.GetVector(0x23), dos_break);
  // The next program finds its standard handles again.
  std::string out;
  d.m.hooks.standard_output = [&](std::string_view t) { out += t; };
  Call(Regs(0x0200, 0, 0, 'k'));
  EXPECT_EQ(out, "k");
}

TEST(DosOutput, CharacterAndDollarStringFunctions) {
  DosMachine d;
  std::string out;
  d.m.hooks.standard_output = [&](std::string_view t) { out += t; };
  Call(Regs(0x0200, 0, 0, 'A'));
  // The text behind the dollar sign must not be printed, and neither must the sign.
  const char text[] = "386 needed\r\n$tail";
  std::memcpy(platform::HostAddress(dos_test::kNameSegment, 0), text, sizeof text);
  platform::Registers r = Regs(0x0900);
  r.ds = dos_test::kNameSegment;
  Call(r);
  EXPECT_EQ(out, "A386 needed\r\n");
}

TEST(DosDispatch, UnknownFunctionsFailWithInvalidFunction) {
  DosMachine d;
  std::string notes;
  // The refusal is also reported to the host, with the function number in hexadecimal.
  d.m.hooks.diagnostic = [&](std::string_view t) { notes += t; };
  platform::Registers r = Call(Regs(0x7300));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorInvalidFunction);
  EXPECT_NE(notes.find("73h"), std::string::npos);
}

}  // namespace
