// Keyboard BIOS, INT 16h, over the key ring in the BIOS data area.
//
//   AH=00h read key          waits for a key -> AX = scan code << 8 | character
//   AH=01h key waiting?      ZF clear and AX = the key (left in the ring), or ZF set
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorKeyboard = 0x16;

inline constexpr uint8_t kKeyboardRead = 0x00;
inline constexpr uint8_t kKeyboardPeek = 0x01;

inline constexpr uint16_t kKeyEscape = 0x011B;

inline void Int16(Registers& r) {
  CallInterrupt(kVectorKeyboard, r);
}

}  // namespace platform
