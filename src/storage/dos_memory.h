// DOS memory blocks in conventional memory (INT 21h AH=48h/49h).
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

// Bytes of the largest free block less one paragraph, so that the result,
// rounded up to paragraphs again, always fits; 0 when nothing is free.
uint32_t DosLargestFree();

// Allocates (size + 15) div 16 paragraphs; `pointer` becomes segment:0000.
// Status 0, or 8 when DOS refuses or the paragraphs do not fit in 16 bits.
void DosAllocate(platform::FarPtr& pointer, uint32_t size);

// Releases the block at the pointer's segment. Status 0, or 10 when DOS refuses.
void DosFree(platform::FarPtr pointer);

// Allocates the largest whole number of `unit` bytes up to `size` and sets
// `size` to what was allocated. False with Status 8 when less than one unit
// is free or asked for, or when `unit` is 0; `size` and `pointer` then stay.
bool DosAllocateMost(platform::FarPtr& pointer, uint32_t& size, uint16_t unit);

}  // namespace zem
