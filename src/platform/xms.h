// Multiplex interrupt INT 2Fh and the XMS driver.
//
//   AX=4300h XMS installed?  -> AL=80h when an XMS driver is present
//   AX=4310h XMS entry       -> ES:BX = far address of the control function
//   AX=1500h CD-ROM count    BX=0 -> BX=number of CD-ROM drive letters, CX=first
//   AX=150Bh CD-ROM drive?   CX=drive (0 = A:) -> BX=ADADh, AX non-zero for a CD-ROM
//
// XMS control function, called with CallFar (cpu.h); AX=0001h success, or
// AX=0000h with the error code in BL (A0h no memory, A1h no handles, A2h
// invalid handle, A3h-A8h bad move source/destination/length/overlap):
//
//   AH=09h allocate          DX=KB -> DX=handle
//   AH=0Ah free              DX=handle
//   AH=0Bh move              DS:SI = move structure (kXmsMove*): 32-bit even length,
//                            source handle and 32-bit offset, destination handle and
//                            32-bit offset; handle 0 means conventional memory with a
//                            far pointer (offset word, then segment) as the offset
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint16_t kXmsMoveLength = 0;              // dword
inline constexpr uint16_t kXmsMoveSourceHandle = 4;        // word
inline constexpr uint16_t kXmsMoveSourceOffset = 6;        // dword
inline constexpr uint16_t kXmsMoveDestinationHandle = 10;  // word
inline constexpr uint16_t kXmsMoveDestinationOffset = 12;  // dword
inline constexpr uint16_t kXmsMoveBytes = 16;

inline void Int2F(Registers& r) {
  CallInterrupt(0x2F, r);
}

}  // namespace platform
