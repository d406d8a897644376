// LIM expanded memory driver, INT 67h. AH returns the status (kEmsStatus*):
// 00h success, 80h internal error, 83h invalid handle, 84h undefined
// function, 85h no handles left, 86h a saved page map holds the handle, 87h
// more pages than exist, 88h more pages than are free, 89h zero pages asked,
// 8Ah logical page out of range, 8Bh physical page out of range, 8Dh a page
// map is already saved for the handle, 8Eh no page map saved for it, 8Fh
// undefined subfunction; for AH=57h: 92h moved, but the regions overlap so
// part of the source was overwritten, 93h a region runs past its handle's
// pages, 94h the conventional region covers a frame page showing part of the
// expanded one, 95h offset past the end of a logical page, 96h length over
// 1 MiB, 97h overlapping regions cannot be exchanged, 98h memory type not 0
// or 1, A2h the conventional region runs past 1 MiB.
//
//   AH=40h status
//   AH=41h page frame        -> BX=segment of the page frame
//   AH=42h page counts       -> BX=unallocated pages, DX=total pages
//   AH=43h allocate          BX=pages -> DX=handle
//   AH=44h map               AL=physical page (0-3), BX=logical page (FFFFh unmaps), DX=handle
//   AH=45h release           DX=handle
//   AH=46h version           -> AL=40h (4.0)
//   AH=47h save page map     DX=handle
//   AH=48h restore page map  DX=handle
//   AH=4Bh handle count      -> BX=open handles
//   AH=4Ch handle pages      DX=handle -> BX=pages
//   AH=57h move (AL=00h) or exchange (AL=01h) a region, DS:SI -> 18 bytes:
//          +00h dword length, then source at +04h and destination at +0Bh,
//          each: byte type (0 conventional, 1 expanded), word handle, word
//          offset (in the segment, or in the logical page), word segment or
//          logical page
//
// The driver's device header, found through the segment of the INT 67h
// vector, holds the name "EMMXXXX0" at offset 0Ah. A page mapped into the
// frame is the logical page itself: writes land in it at once.
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorEms = 0x67;

inline constexpr uint8_t kEmsGetStatus = 0x40;
inline constexpr uint8_t kEmsPageFrame = 0x41;
inline constexpr uint8_t kEmsPageCounts = 0x42;
inline constexpr uint8_t kEmsAllocate = 0x43;
inline constexpr uint8_t kEmsMap = 0x44;
inline constexpr uint8_t kEmsRelease = 0x45;
inline constexpr uint8_t kEmsVersion = 0x46;
inline constexpr uint8_t kEmsSavePageMap = 0x47;
inline constexpr uint8_t kEmsRestorePageMap = 0x48;
inline constexpr uint8_t kEmsHandleCount = 0x4B;
inline constexpr uint8_t kEmsHandlePages = 0x4C;
inline constexpr uint8_t kEmsMoveRegion = 0x57;
inline constexpr uint8_t kEmsMoveSubfunction = 0x00;      // AL of AH=57h
inline constexpr uint8_t kEmsExchangeSubfunction = 0x01;  // AL of AH=57h

inline constexpr uint8_t kEmsStatusOk = 0x00;
inline constexpr uint8_t kEmsStatusInternalError = 0x80;
inline constexpr uint8_t kEmsStatusInvalidHandle = 0x83;
inline constexpr uint8_t kEmsStatusUndefinedFunction = 0x84;
inline constexpr uint8_t kEmsStatusNoHandles = 0x85;
inline constexpr uint8_t kEmsStatusMapSaved = 0x86;
inline constexpr uint8_t kEmsStatusMoreThanTotal = 0x87;
inline constexpr uint8_t kEmsStatusMoreThanFree = 0x88;
inline constexpr uint8_t kEmsStatusZeroPages = 0x89;
inline constexpr uint8_t kEmsStatusLogicalPageRange = 0x8A;
inline constexpr uint8_t kEmsStatusPhysicalPageRange = 0x8B;
inline constexpr uint8_t kEmsStatusSaveAreaInUse = 0x8D;
inline constexpr uint8_t kEmsStatusNothingSaved = 0x8E;
inline constexpr uint8_t kEmsStatusUndefinedSubfunction = 0x8F;
inline constexpr uint8_t kEmsStatusMovedOverlapping = 0x92;
inline constexpr uint8_t kEmsStatusRegionPastHandle = 0x93;
inline constexpr uint8_t kEmsStatusRegionsOverlap = 0x94;
inline constexpr uint8_t kEmsStatusOffsetPastPage = 0x95;
inline constexpr uint8_t kEmsStatusRegionTooLong = 0x96;
inline constexpr uint8_t kEmsStatusOverlapExchange = 0x97;
inline constexpr uint8_t kEmsStatusMemoryType = 0x98;
inline constexpr uint8_t kEmsStatusConventionalWrap = 0xA2;

inline constexpr uint8_t kEmsVersionNumber = 0x40;  // AL of AH=46h: 4.0
inline constexpr uint16_t kEmsUnmap = 0xFFFF;       // BX of AH=44h
inline constexpr char kEmsDeviceName[] = "EMMXXXX0";
inline constexpr uint16_t kEmsDeviceNameOffset = 0x000A;
inline constexpr uint16_t kEmsPageBytes = 16384;
inline constexpr uint8_t kEmsFramePages = 4;
inline constexpr uint16_t kEmsRegionBytes = 18;                   // AH=57h description
inline constexpr uint32_t kEmsRegionLimit = 0x100000;             // longest region: 1 MiB
inline constexpr uint8_t kEmsConventional = 0, kEmsExpanded = 1;  // region memory types

inline void Int67(Registers& r) {
  CallInterrupt(kVectorEms, r);
}

}  // namespace platform
