/*
 * Drives the BIOS keyboard service through INT 16h on a simulated machine and checks what programs
 * can observe. Keys enter at once through PushKey or at a clock time through ScheduleKey, pass
 * through the ring in the BIOS data area, and leave by AH=00h, while AH=01h only peeks. A wait
 * that nothing can end goes to the INT 23h handler as a break, and ending the program surfaces in
 * the test as a ProgramEnded exception.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "timing_fixture.h"

namespace {

using timing_test::kSecond;
using timing_test::TimingTest;

// AH=01h: the waiting key or nothing.
bool KeyWaiting(uint16_t* key) {
  platform::Registers r;
  r.set_ah(0x01);
  platform::Int16(r);
  // A set zero flag means no key; *key then keeps its old value.
  if (!r.zero()) *key = r.ax;
  return !r.zero();
}

uint16_t ReadKey() {
  platform::Registers r;
  r.set_ah(0x00);
  platform::Int16(r);
  return r.ax;
}

class KeyboardTest : public TimingTest {
 protected:
  uint16_t Head() const { return pc::BdaWord(m.memory, platform::bda::kKeyboardHead); }
  uint16_t Tail() const { return pc::BdaWord(m.memory, platform::bda::kKeyboardTail); }

  // INT 23h ends the program, as DOS's default Ctrl-Break handler does.
  void EndOnBreak() {
    // EndProgram throws, so control leaves the interrupted key wait instead of returning to it.
    m.SetVector(0x23, platform::MakeHostProc([this](platform::Registers&) {
                  ++breaks;
                  m.EndProgram(255);
                }));
  }
  // Runs AH=00h to the end of the program; its exit code, or -1.
  static int ExitCodeOfKeyWait() {
    try {
      ReadKey();
    } catch (const pc::ProgramEnded& end) {
      return end.code;
    }
    // Reached only when a key ended the wait; -1 cannot be mistaken for the 255 the tests expect.
    return -1;
  }

  int breaks = 0;
};

// Head equal to tail means empty, so a sixteenth key would make a full ring look empty.
TEST_F(KeyboardTest, RingHoldsFifteenKeys) {
  for (uint16_t k = 1; k <= 15; ++k) EXPECT_TRUE(pc::PushKey(m, k)) << k;
  EXPECT_FALSE(pc::PushKey(m, 16)) << "one slot stays empty";
  uint16_t key = 0;
  ASSERT_TRUE(KeyWaiting(&key));
  EXPECT_EQ(key, 1);
  ASSERT_TRUE(KeyWaiting(&key));
  EXPECT_EQ(key, 1) << "AH=01h leaves the key";
  for (uint16_t k = 1; k <= 15; ++k) EXPECT_EQ(ReadKey(), k);
  EXPECT_FALSE(KeyWaiting(&key));
  EXPECT_EQ(Head(), Tail());
}

// Five rounds of 11 keys move the head 55 slots; in a ring of 16 two-byte slots that is three laps
// and 7 slots, 14 bytes past the start.
TEST_F(KeyboardTest, RingWrapsAround) {
  for (uint16_t round = 0; round < 5; ++round) {
    for (uint16_t k = 0; k < 11; ++k) ASSERT_TRUE(pc::PushKey(m, static_cast<uint16_t>(round * 100 + k)));
    for (uint16_t k = 0; k < 11; ++k) ASSERT_EQ(ReadKey(), round * 100 + k);
    ASSERT_GE(Head(), platform::bda::kKeyboardBuffer);
    ASSERT_LT(Head(), platform::bda::kKeyboardBuffer + 32);
  }
  EXPECT_NE(Head(), platform::bda::kKeyboardBuffer) << "the test must end away from the ring's start";
}

TEST_F(KeyboardTest, ReadKeyWaitsForAScheduledKeyAndArrivesAtItsTime) {
  pc::ScheduleKey(m, 3 * kSecond + 17, 0x011B);
  pc::ScheduleKey(m, 3 * kSecond + 17, 0x1C0D);  // same moment: order kept
  uint16_t key = 0;
  EXPECT_FALSE(KeyWaiting(&key));
  EXPECT_EQ(ReadKey(), 0x011B);
  // Exact equality holds because the virtual clock stops at the key's due time.
  EXPECT_EQ(m.now, 3 * kSecond + 17);
  EXPECT_EQ(ReadKey(), 0x1C0D);
  uint32_t ticks = pc::BdaDword(m.memory, platform::bda::kTickCount);
  EXPECT_GT(ticks, 0u);  // the BIOS tick ran during the wait
}

TEST_F(KeyboardTest, ScheduledKeyWaitsForRoomInAFullRing) {
  for (uint16_t k = 1; k <= 15; ++k) ASSERT_TRUE(pc::PushKey(m, k));
  pc::ScheduleKey(m, 100, 0x3920);
  for (int i = 0; i < 5; ++i) platform::WaitForInterrupt();
  // The key is long due but stays queued rather than being dropped, as 15 keys fill the ring.
  EXPECT_EQ(m.timing.keyboard.scheduled.size(), 1u);
  for (uint16_t k = 1; k <= 15; ++k) ASSERT_EQ(ReadKey(), k);
  EXPECT_EQ(ReadKey(), 0x3920) << "delivered at the next safe point once there was room";
}

TEST_F(KeyboardTest, KeyWaitThatNothingEndsIsStoppedByBreak) {
  EndOnBreak();
  EXPECT_EQ(ExitCodeOfKeyWait(), 255);
  EXPECT_EQ(breaks, 1);
  EXPECT_GT(m.now, pc::kKeyWaitLimitClocks);
  EXPECT_LT(m.now, pc::kKeyWaitLimitClocks + kSecond);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "virtual clock: waiting for a key that no script will send");
}

// The handler returns, so the wait runs on for a second limit. The program then ends without
// another INT 23h call, which is why breaks stays at 1.
TEST_F(KeyboardTest, KeyWaitGoingOnAfterAnIgnoredBreakEndsTheProgram) {
  m.SetVector(0x23, platform::MakeHostProc([this](platform::Registers&) { ++breaks; }));  // ignores it
  EXPECT_EQ(ExitCodeOfKeyWait(), 255);
  EXPECT_EQ(breaks, 1);
  EXPECT_GT(m.now, 2 * pc::kKeyWaitLimitClocks);
}

TEST_F(KeyboardTest, PollingForAKeyWithOnlyIdleWaitsIsStopped) {
  EndOnBreak();
  uint16_t key = 0;
  EXPECT_THROW(while (!KeyWaiting(&key)) platform::WaitForInterrupt(), pc::ProgramEnded);
  EXPECT_EQ(breaks, 1);
  EXPECT_GT(m.now, pc::kKeyWaitLimitClocks);
}

// A playback loop polls the keyboard once per frame among other calls; that
// is no key wait, however long it runs.
TEST_F(KeyboardTest, PollingAmongOtherWorkIsNeverStopped) {
  EndOnBreak();
  uint16_t key = 0;
  // Three limits is longer than even an ignored break would allow a pure key wait.
  while (m.now < 3 * pc::kKeyWaitLimitClocks) {
    ASSERT_FALSE(KeyWaiting(&key));
    platform::Registers r;
    r.set_ah(0x00);
    platform::Int1A(r);  // the frame's other work
    platform::WaitForInterrupt();
  }
  EXPECT_EQ(breaks, 0);
  EXPECT_TRUE(notes.empty());
}

TEST_F(KeyboardTest, PendingScheduledKeyIsNoDeadlock) {
  EndOnBreak();
  pc::ScheduleKey(m, 90 * kSecond, 0x011B);
  EXPECT_EQ(ReadKey(), 0x011B);
  EXPECT_EQ(breaks, 0);
}

// Real time cannot be hit exactly, so this fixture's test checks a range.
class RealClockKeyboardTest : public TimingTest {
 protected:
  RealClockKeyboardTest() : TimingTest(pc::Profile{}, pc::ClockKind::kReal) {}
};

TEST_F(RealClockKeyboardTest, ScheduledKeyArrivesAfterItsTime) {
  pc::ScheduleKey(m, m.now + kSecond / 20, 0x011B);
  uint64_t start = m.now;
  EXPECT_EQ(ReadKey(), 0x011B);
  EXPECT_GE(m.now - start, kSecond / 20 - 2);
  EXPECT_LT(m.now - start, kSecond);
}

}  // namespace
