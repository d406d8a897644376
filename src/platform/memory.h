// The real-mode address space: 1 MiB + 64 KiB, reached by segment:offset far
// pointers. A host pointer is the base of the space plus the linear address.
//
//   0000:0000  interrupt vector table        0040:0000  BIOS data area
//   conventional arena (INT 21h AH=48h/49h)   A000:0000  VGA / VBE bank window
//   B000:0000  monochrome text               B800:0000  colour text
//   E000:0000  EMS page frame (4 x 16 KiB)   F000:0000  ROM stubs
#pragma once

#include <cstdint>
#include <cstring>

namespace platform {

// Stored as in memory: offset word first, then segment word.
struct FarPtr {
  uint16_t off = 0;
  uint16_t seg = 0;
  friend bool operator==(FarPtr, FarPtr) = default;
};

inline constexpr uint32_t kAddressSpaceBytes = 0x110000;  // 1 MiB + 64 KiB

constexpr uint32_t Linear(FarPtr p) {
  return uint32_t{p.seg} * 16u + p.off;
}

// Host address of linear byte `linear` (< kAddressSpaceBytes). The space is
// followed by a guard page of zeros, so a 4-byte look-ahead never faults.
uint8_t* HostLinear(uint32_t linear);
inline uint8_t* HostAddress(FarPtr p) {
  return HostLinear(Linear(p));
}
inline uint8_t* HostAddress(uint16_t seg, uint16_t off) {
  return HostAddress(FarPtr{off, seg});
}

inline uint8_t PeekByte(uint16_t seg, uint16_t off) {
  return *HostAddress(seg, off);
}
inline uint16_t PeekWord(uint16_t seg, uint16_t off) {
  uint16_t v;
  std::memcpy(&v, HostAddress(seg, off), 2);
  return v;
}
inline uint32_t PeekDword(uint16_t seg, uint16_t off) {
  uint32_t v;
  std::memcpy(&v, HostAddress(seg, off), 4);
  return v;
}
inline void PokeByte(uint16_t seg, uint16_t off, uint8_t v) {
  *HostAddress(seg, off) = v;
}
inline void PokeWord(uint16_t seg, uint16_t off, uint16_t v) {
  std::memcpy(HostAddress(seg, off), &v, 2);
}
inline void PokeDword(uint16_t seg, uint16_t off, uint32_t v) {
  std::memcpy(HostAddress(seg, off), &v, 4);
}

// Segments of the map above.
inline constexpr uint16_t kVideoWindowSegment = 0xA000;
inline constexpr uint16_t kMonoTextSegment = 0xB000;
inline constexpr uint16_t kColourTextSegment = 0xB800;

// BIOS data area (segment 0040h): the fields the player reads and the BIOS
// keeps.
namespace bda {
inline constexpr uint16_t kSegment = 0x0040;
inline constexpr uint16_t kKeyboardHead = 0x001A;     // word: offset of next key in the ring
inline constexpr uint16_t kKeyboardTail = 0x001C;     // word: offset where the next key goes
inline constexpr uint16_t kKeyboardBuffer = 0x001E;   // 16 words
inline constexpr uint16_t kKeyboardBufferBytes = 32;  // the ring's size
inline constexpr uint16_t kVideoMode = 0x0049;        // byte: current BIOS video mode
inline constexpr uint16_t kScreenColumns = 0x004A;    // word
inline constexpr uint16_t kCursorPositions = 0x0050;  // 8 x (column byte, row byte)
inline constexpr uint16_t kActivePage = 0x0062;       // byte
inline constexpr uint16_t kCrtcBase = 0x0063;         // word: 3D4h colour, 3B4h mono
inline constexpr uint16_t kTickCount = 0x006C;        // dword: 18.2 Hz ticks since midnight
inline constexpr uint16_t kMidnightFlag = 0x0070;     // byte
inline constexpr uint16_t kKeyboardStart = 0x0080;    // word: ring start offset
inline constexpr uint16_t kKeyboardEnd = 0x0082;      // word: ring end offset
}  // namespace bda

}  // namespace platform
