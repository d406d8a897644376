// Interrupt vectors through DOS (INT 21h AH=35h get, AH=25h set).
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

platform::FarPtr GetInterruptVector(uint8_t n);
void SetInterruptVector(uint8_t n, platform::FarPtr handler);

}  // namespace zem
