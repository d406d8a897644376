// Multiplex interrupt INT 2Fh and the XMS driver.
//
//   AX=4300h XMS installed?  -> AL=80h when an XMS driver is present
//   AX=4310h XMS entry       -> ES:BX = far address of the control function
//   AX=1500h CD-ROM count    BX=0 -> BX=number of CD-ROM drive letters, CX=first
//   AX=150Bh CD-ROM drive?   CX=drive (0 = A:) -> BX=ADADh, AX non-zero for a CD-ROM
//
// Functions no driver knows come back unchanged.
//
// XMS control function, called with CallFar (cpu.h); AX=0001h success, or
// AX=0000h with the error code in BL (kXmsError*: 80h not implemented, A0h no
// memory, A1h no handles, A2h invalid handle, A3h-A8h bad move
// source/destination/length/overlap):
//
//   AH=00h version           -> AX=version (BCD), BX=revision, DX=0 (no high memory area)
//   AH=08h free memory       -> AX=largest free block, DX=total free, in KB
//   AH=09h allocate          DX=KB -> DX=handle
//   AH=0Ah free              DX=handle
//   AH=0Bh move              DS:SI = move structure (kXmsMove<field>): 32-bit even length,
//                            source handle and 32-bit offset, destination handle and
//                            32-bit offset; handle 0 means conventional memory with a
//                            far pointer (offset word, then segment) as the offset
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorMultiplex = 0x2F;

inline constexpr uint16_t kMultiplexXmsInstalled = 0x4300;
inline constexpr uint16_t kMultiplexXmsEntry = 0x4310;
inline constexpr uint16_t kMultiplexCdRomCount = 0x1500;
inline constexpr uint16_t kMultiplexCdRomDrive = 0x150B;
inline constexpr uint8_t kXmsInstalledAnswer = 0x80;  // AL of 4300h
inline constexpr uint16_t kCdRomSignature = 0xADAD;   // BX of 150Bh

inline constexpr uint8_t kXmsGetVersion = 0x00;
inline constexpr uint8_t kXmsFreeMemory = 0x08;
inline constexpr uint8_t kXmsAllocate = 0x09;
inline constexpr uint8_t kXmsFree = 0x0A;
inline constexpr uint8_t kXmsMove = 0x0B;

inline constexpr uint8_t kXmsErrorNotImplemented = 0x80;
inline constexpr uint8_t kXmsErrorOutOfMemory = 0xA0;
inline constexpr uint8_t kXmsErrorOutOfHandles = 0xA1;
inline constexpr uint8_t kXmsErrorInvalidHandle = 0xA2;
inline constexpr uint8_t kXmsErrorInvalidSourceHandle = 0xA3;
inline constexpr uint8_t kXmsErrorInvalidSourceOffset = 0xA4;
inline constexpr uint8_t kXmsErrorInvalidDestinationHandle = 0xA5;
inline constexpr uint8_t kXmsErrorInvalidDestinationOffset = 0xA6;
inline constexpr uint8_t kXmsErrorInvalidLength = 0xA7;

// Fields of the move structure (AH=0Bh), by offset.
inline constexpr uint16_t kXmsMoveLength = 0;              // dword
inline constexpr uint16_t kXmsMoveSourceHandle = 4;        // word
inline constexpr uint16_t kXmsMoveSourceOffset = 6;        // dword
inline constexpr uint16_t kXmsMoveDestinationHandle = 10;  // word
inline constexpr uint16_t kXmsMoveDestinationOffset = 12;  // dword
inline constexpr uint16_t kXmsMoveBytes = 16;

inline void Int2F(Registers& r) {
  CallInterrupt(kVectorMultiplex, r);
}

}  // namespace platform
