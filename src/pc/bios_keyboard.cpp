/*
 * Serves INT 16h reads and polls from a key ring whose pointers and bounds live in the machine's
 * own memory. PushKey stores codes at the tail, directly or through DeliverDueKeys from the
 * time-ordered schedule; ReadKey takes them from the head, while PeekKey only looks.
 * InstallBiosKeyboard must run first, since the ring steps read the pointers it writes.
 */
#include "pc/bios_keyboard.h"

#include "pc/machine.h"
#include "platform/keyboard.h"
#include "platform/memory.h"

namespace pc {

namespace {

namespace bda = platform::bda;

constexpr uint16_t kRingStart = bda::kKeyboardBuffer;
constexpr uint16_t kRingEnd = bda::kKeyboardBuffer + bda::kKeyboardBufferBytes;
constexpr const char* kNoKeyWillCome = "virtual clock: waiting for a key that no script will send";

// The bounds are read from memory on each step, so changed ones take effect at once. With 16 words
// from 001Eh the end is 003Eh: after 003Ch comes 001Eh again.
uint16_t RingNext(const Machine& m, uint16_t offset) {
  auto next = static_cast<uint16_t>(offset + 2);
  return next >= BdaWord(m.memory, bda::kKeyboardEnd) ? BdaWord(m.memory, bda::kKeyboardStart) : next;
}

bool RingEmpty(const Machine& m) {
  return BdaWord(m.memory, bda::kKeyboardHead) == BdaWord(m.memory, bda::kKeyboardTail);
}

uint16_t RingFront(const Machine& m) {
  return BdaWord(m.memory, BdaWord(m.memory, bda::kKeyboardHead));
}

uint16_t RingPop(Machine& m) {
  uint16_t head = BdaWord(m.memory, bda::kKeyboardHead);
  uint16_t key = BdaWord(m.memory, head);
  SetBdaWord(m.memory, bda::kKeyboardHead, RingNext(m, head));
  return key;
}

// A key wait that nothing will end: Ctrl-Break the first time, the end of the
// program if it goes on regardless.
void StopKeyWait(Machine& m) {
  m.Note(kNoKeyWillCome);
  if (m.timing.keyboard.stops++ > 0) m.EndProgram(255);
  m.break_requested = true;
  // Takes the request just made and runs the INT 23h handler here. That handler may let the
  // program go on, so both callers restart their time limit.
  CheckBreak(m);
}

bool NothingWillCome(const Machine& m) {
  return m.clock_kind == ClockKind::kVirtual && m.timing.keyboard.scheduled.empty() && RingEmpty(m);
}

// The BIOS waits for a key with interrupts enabled; IRET gives the caller's
// flag back.
class InterruptsOnWhileWaiting {
 public:
  explicit InterruptsOnWhileWaiting(Machine& m) : m_(m), saved_(m.interrupt_flag) { m.interrupt_flag = true; }
  ~InterruptsOnWhileWaiting() { m_.interrupt_flag = saved_; }
  InterruptsOnWhileWaiting(const InterruptsOnWhileWaiting&) = delete;
  InterruptsOnWhileWaiting& operator=(const InterruptsOnWhileWaiting&) = delete;

 private:
  Machine& m_;
  bool saved_;
};

uint16_t ReadKey(Machine& m) {
  InterruptsOnWhileWaiting sti(m);
  m.timing.keyboard.read_since_frame = true;
  uint64_t since = m.now;
  while (RingEmpty(m)) {
    if (NothingWillCome(m) && m.now - since > kKeyWaitLimitClocks) {
      StopKeyWait(m);
      since = m.now;
    }
    WaitForEvent(m);
    m.SafePoint();
    CheckBreak(m);
  }
  m.timing.keyboard.stops = 0;
  return RingPop(m);
}

bool PeekKey(Machine& m, uint16_t* key) {
  BiosKeyboard& kb = m.timing.keyboard;
  ++kb.polls_since_frame;
  if (!RingEmpty(m)) {
    kb.polling = false;
    kb.stops = 0;
    *key = RingFront(m);
    return true;
  }
  if (!NothingWillCome(m)) return false;
  // Back to back: this call's own safe point is the only one since the last
  // poll, besides those of idle waits and interrupt handlers.
  uint64_t calls = m.timing.clock.main_line_calls;
  // 10 calls at the last poll and 11 now continue the streak; 12 means the program made another
  // call in between, and the time starts over.
  if (!kb.polling || calls - kb.calls_at_last_poll > 1) {
    kb.polling = true;
    kb.polling_since = m.now;
  }
  kb.calls_at_last_poll = calls;
  if (m.now - kb.polling_since > kKeyWaitLimitClocks) {
    kb.polling_since = m.now;
    StopKeyWait(m);
  }
  return false;
}

void ServeInt16(Machine& m, platform::Registers& r) {
  CheckBreak(m);
  switch (r.ah()) {
    case platform::kKeyboardRead:
      r.ax = ReadKey(m);
      return;
    case platform::kKeyboardPeek: {
      uint16_t key = 0;
      bool waiting = PeekKey(m, &key);
      // Without a key AX keeps the caller's value and only the zero flag answers.
      if (waiting) r.ax = key;
      r.set_zero(!waiting);
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool WaitsForKey(const Machine& m) {
  return m.timing.keyboard.read_since_frame || m.timing.keyboard.polls_since_frame > 1;
}

bool PushKey(Machine& m, uint16_t code) {
  uint16_t tail = BdaWord(m.memory, bda::kKeyboardTail);
  uint16_t next = RingNext(m, tail);
  // A tail that caught up with the head would read as an empty ring, so the key is refused before
  // anything is written.
  if (next == BdaWord(m.memory, bda::kKeyboardHead)) return false;
  SetBdaWord(m.memory, tail, code);
  SetBdaWord(m.memory, bda::kKeyboardTail, next);
  return true;
}

void ScheduleKey(Machine& m, uint64_t at_pit_clocks, uint16_t code) {
  m.timing.keyboard.scheduled.emplace(at_pit_clocks, code);
}

void DeliverDueKeys(Machine& m) {
  auto& scheduled = m.timing.keyboard.scheduled;
  // Stops at the first key the ring refuses and leaves it scheduled, so later keys cannot overtake
  // it.
  while (!scheduled.empty() && scheduled.begin()->first <= m.now && PushKey(m, scheduled.begin()->second)) {
    scheduled.erase(scheduled.begin());
  }
}

uint64_t NextScheduledKey(const Machine& m) {
  const auto& scheduled = m.timing.keyboard.scheduled;
  // Skips keys already due but held back by a full ring, so the time returned is later than now.
  auto it = scheduled.upper_bound(m.now);
  return it == scheduled.end() ? kNever : it->first;
}

void InstallBiosKeyboard(Machine& m) {
  SetBdaWord(m.memory, bda::kKeyboardStart, kRingStart);
  SetBdaWord(m.memory, bda::kKeyboardEnd, kRingEnd);
  SetBdaWord(m.memory, bda::kKeyboardHead, kRingStart);
  SetBdaWord(m.memory, bda::kKeyboardTail, kRingStart);
  m.SetVector(platform::kVectorKeyboard, m.AddHostProc([&m](platform::Registers& r) { ServeInt16(m, r); }));
}

}  // namespace pc
