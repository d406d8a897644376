/*
 * Drives a pc::Machine through the platform calls a DOS program would use: interrupts, and peeks
 * and pokes at real-mode addresses. Each test builds its own machine and holds a MachineScope for
 * it, since those platform calls take no machine argument.
 */
#include "pc/machine.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/memory.h"

namespace {

TEST(Machine, HostProcsDispatchThroughTheVectorTable) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  int calls = 0;
  platform::FarPtr proc = platform::MakeHostProc([&](platform::Registers& r) {
    ++calls;
    r.ax = 0x1234;
  });
  m.SetVector(0x60, proc);
  platform::Registers r;
  platform::CallInterrupt(0x60, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 0x1234);
  // An unset vector points at the ROM's IRET and does nothing.
  platform::Registers q;
  platform::CallInterrupt(0x61, q);
  EXPECT_EQ(q.ax, 0);
  EXPECT_EQ(calls, 1);
}

TEST(Machine, VideoWindowShowsItsBankOfVideoMemory) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  m.memory.MapVideoWindow(0x20000);
  platform::PokeByte(0xA000, 0x0010, 0x5A);
  EXPECT_EQ(m.memory.video()[0x20010], 0x5A);
  m.memory.EditVideo()[0x20011] = 0xA5;
  EXPECT_EQ(platform::PeekByte(0xA000, 0x0011), 0xA5);
}

TEST(Machine, APageShownInTwoFramePagesIsOneMemory) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  m.memory.MapEmsPage(0, 7);
  m.memory.MapEmsPage(3, 7);
  platform::PokeByte(0xE000, 0x0005, 0x77);
  // Frame page 3 starts at 3 x 4000h = C000h, so offset C005h must read byte 5 of EMS page 7, just
  // poked through frame page 0.
  EXPECT_EQ(platform::PeekByte(0xE000, 0xC005), 0x77);
  EXPECT_EQ(m.memory.ems()[7 * 16384 + 5], 0x77);
}

}  // namespace
