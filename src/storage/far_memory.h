// Real-mode far pointers: normalising, advancing, and fill and copy of
// conventional memory. Data moved in one piece stays under 65,520 bytes, so a
// normalised pointer (offset 0-15) plus one piece stays inside its segment.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

inline constexpr uint32_t kPieceBytes = 65520;  // 0FFF0h

// segment += offset div 16; offset = offset mod 16 (the segment wraps at 64K).
void NormalizePointer(platform::FarPtr& pointer);

// Moves the pointer `delta` bytes up and normalises it.
void AdvancePointer(platform::FarPtr& pointer, uint32_t delta);

// Stores `value` into `count` bytes from `destination`. Does not touch `Status`.
void FarFill(platform::FarPtr destination, uint32_t count, uint8_t value);

// Copies `count` bytes; overlapping areas are copied as if through a
// separate buffer. Does not touch `Status`.
void FarMove(platform::FarPtr source, platform::FarPtr destination, uint32_t count);

// Copies `count` bytes from source + sourceOffset to destination +
// destinationOffset in pieces of 65,520 bytes; a count of 0 or less copies
// nothing.
void LongCopy(platform::FarPtr source, platform::FarPtr destination, uint32_t sourceOffset,
              uint32_t destinationOffset, int32_t count);

}  // namespace zem
