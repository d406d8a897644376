// Processor services: the register file of an interrupt or far call, software
// interrupts dispatched through the vector table, far calls into drivers, and
// host procedures that stand where real-mode code would be.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/memory.h"

namespace platform {

inline constexpr uint16_t kCarryFlag = 0x0001;
inline constexpr uint16_t kZeroFlag = 0x0040;
inline constexpr uint16_t kInterruptFlag = 0x0200;

// The registers an interrupt or far call takes and returns. Byte halves are
// reached through accessors (al(), set_ah(), ...).
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;

  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }

  bool carry() const { return (flags & kCarryFlag) != 0; }
  bool zero() const { return (flags & kZeroFlag) != 0; }
  void set_carry(bool on) {
    flags = static_cast<uint16_t>(on ? (flags | kCarryFlag) : (flags & ~kCarryFlag));
  }
  void set_zero(bool on) { flags = static_cast<uint16_t>(on ? (flags | kZeroFlag) : (flags & ~kZeroFlag)); }
};

// INT n: calls whatever the vector table holds for n (a machine service, a
// handler the program installed, or a ROM stub that returns at once).
void CallInterrupt(uint8_t n, Registers& r);

// Far call to a driver entry point (the XMS control function).
void CallFar(FarPtr entry, Registers& r);

// A host procedure given a real-mode far address inside the ROM area, so it
// can be installed as an interrupt vector (INT 21h AH=25h) or called far.
// The address stays valid for the life of the machine.
using HostProc = std::function<void(Registers&)>;
FarPtr MakeHostProc(HostProc proc);

// PUSHF/POPF probe of the run-time's processor test: the FLAGS value read back
// after `value` was loaded into FLAGS. An 8086 forces bits 12-15 to 1, a 286
// in real mode forces them to 0, a 386 keeps them.
uint16_t FlagsAfterLoad(uint16_t value);

}  // namespace platform
