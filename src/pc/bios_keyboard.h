// Keyboard BIOS, INT 16h, over the key ring in the BIOS data area.
//
//   AH=00h  waits for a key (idle waits, interrupts enabled) and removes it:
//           AX = scan code << 8 | character
//   AH=01h  ZF clear and AX = the next key, left in the ring; or ZF set
//
// The ring is the BIOS's own: head 001Ah, tail 001Ch, 16 words from 001Eh,
// its bounds at 0080h/0082h. One slot always stays empty, so it holds 15 keys.
// Keys arrive through PushKey (front ends) and ScheduleKey (key scripts: a
// key goes into the ring at the first safe point or wait at or after its
// time; a key that finds the ring full waits for room).
//
// With the virtual clock, a key wait that nothing scheduled can end -- the
// ring is empty, no scheduled key remains, and the program has waited in
// AH=00h, or polled AH=01h with only idle waits in between, for 60 s of
// machine time -- is stopped as Ctrl-Break stops it: break_requested is set
// and a note says why. Should the program go on waiting for as long again,
// it is ended with exit code 255.
#pragma once

#include <cstdint>
#include <map>

#include "pc/machine_clock.h"

namespace pc {

class Machine;

inline constexpr uint64_t kKeyWaitLimitClocks = 60 * kPitClocksPerSecond;

struct BiosKeyboard {
  std::multimap<uint64_t, uint16_t> scheduled;  // machine time -> key code
  bool polling = false;                         // empty AH=01h answers back to back
  uint64_t polling_since = 0;
  uint64_t calls_at_last_poll = 0;  // MachineClock::main_line_calls then
  unsigned stops = 0;               // key waits stopped so far
  unsigned polls_since_frame = 0;   // AH=01h calls since the last presented frame
  bool read_since_frame = false;    // an AH=00h call since then
};

// Whether the program waits for a key: it called AH=00h, or polled AH=01h
// more than once, since the last presented frame (a playing program looks
// once a frame). The front ends keep their own keys to themselves only
// otherwise.
bool WaitsForKey(const Machine& m);

// Puts a key at the ring's tail; false when the ring is full. Call on the
// machine's thread (at a safe point, from a host hook).
bool PushKey(Machine& m, uint16_t code);
// Delivers `code` into the ring once machine time reaches `at_pit_clocks`.
void ScheduleKey(Machine& m, uint64_t at_pit_clocks, uint16_t code);

// Moves due scheduled keys into the ring (called at every safe point).
void DeliverDueKeys(Machine& m);
// Time of the first scheduled key still to come after now, or kNever.
uint64_t NextScheduledKey(const Machine& m);

// Sets up an empty ring and installs INT 16h.
void InstallBiosKeyboard(Machine& m);

}  // namespace pc
