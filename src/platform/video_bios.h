// Video BIOS and VBE, INT 10h.
//
//   AH=00h set mode          AL=mode (bit 7 set: keep video memory); updates 0040:0049
//   AX=1A00h display code    -> AL=1Ah when supported, BL=active display code
//                            (01h MDA, 04h EGA colour, 07h VGA mono, 08h VGA colour, 0Ch MCGA)
//   AX=4F01h mode info       CX=mode, ES:DI=256-byte buffer -> AX=004Fh, ModeInfoBlock
//   AX=4F02h set VBE mode    BX=mode (bit 15: keep memory, bit 14: linear) -> AX=004Fh
//   AX=4F05h window control  BH=0 set, BL=0 window A, DX=position in granularity units
//                            -> AX=004Fh; BH=1 get -> DX=position
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint16_t kVbeSuccess = 0x004F;

inline void Int10(Registers& r) {
  CallInterrupt(0x10, r);
}

// Tells the host that a complete frame is on the screen now: the front end
// refreshes and ZEMVIEW_DUMP writes the visible screen.
void FramePresented();

}  // namespace platform
