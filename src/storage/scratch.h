// A small area of conventional memory owned by the storage module, for what
// DOS and the XMS driver must find at a far address: ASCIZ file names and the
// XMS move structure with a 2-byte bounce buffer. Taken from DOS (AH=48h) on
// first use and kept until the program ends.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

inline constexpr uint16_t kScratchNameOffset = 0;      // 256 bytes: up to 255 characters and a NUL
inline constexpr uint16_t kScratchMoveOffset = 256;    // 16 bytes: the XMS move structure
inline constexpr uint16_t kScratchBounceOffset = 272;  // 16 bytes: odd-length XMS moves
inline constexpr uint16_t kScratchBytes = 288;

// Far address of byte `offset` of the area, or false when DOS has no memory
// for it. Does not touch `Status`.
bool ScratchAddress(uint16_t offset, platform::FarPtr& address);

}  // namespace zem
