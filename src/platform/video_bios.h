// Video BIOS and VBE, INT 10h.
//
//   AH=00h set mode          AL=mode (bit 7 set: keep video memory); updates 0040:0049
//   AH=02h set cursor        BH=page, DH=row, DL=column
//   AH=03h get cursor        BH=page -> DH=row, DL=column, CX=shape
//   AH=0Fh get mode          -> AL=mode, AH=columns, BH=active page
//   AX=1A00h display code    -> AL=1Ah when supported, BL=active display code
//                            (01h MDA, 04h EGA colour, 07h VGA mono, 08h VGA colour, 0Ch MCGA)
//   AX=4F01h mode info       CX=mode, ES:DI=256-byte buffer -> AX=004Fh, ModeInfoBlock
//   AX=4F02h set VBE mode    BX=mode (bit 15: keep memory, bit 14: linear) -> AX=004Fh
//   AX=4F03h current mode    -> BX=mode, AX=004Fh
//   AX=4F05h window control  BH=0 set, BL=0 window A, DX=position in granularity units
//                            -> AX=004Fh; BH=1 get -> DX=position
//
// A VBE call that fails answers AX=014Fh; without VBE, AX comes back as it went.
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorVideo = 0x10;

inline constexpr uint8_t kVideoSetMode = 0x00;
inline constexpr uint8_t kVideoSetCursor = 0x02;
inline constexpr uint8_t kVideoGetCursor = 0x03;
inline constexpr uint8_t kVideoGetMode = 0x0F;
inline constexpr uint16_t kVideoDisplayCode = 0x1A00;
inline constexpr uint8_t kVbe = 0x4F;  // AH of every VBE call
inline constexpr uint16_t kVbeModeInfo = 0x4F01;
inline constexpr uint16_t kVbeSetMode = 0x4F02;
inline constexpr uint16_t kVbeGetMode = 0x4F03;
inline constexpr uint16_t kVbeWindowControl = 0x4F05;
inline constexpr uint8_t kVbeWindowSet = 0x00;  // BH of 4F05h
inline constexpr uint8_t kVbeWindowGet = 0x01;

inline constexpr uint8_t kVideoDisplayCodeAnswer = 0x1A;  // AL of 1A00h when supported
inline constexpr uint8_t kDisplayCodeNone = 0x00;
inline constexpr uint8_t kDisplayCodeMda = 0x01;
inline constexpr uint8_t kDisplayCodeEgaColour = 0x04;
inline constexpr uint8_t kDisplayCodeVgaMono = 0x07;
inline constexpr uint8_t kDisplayCodeVgaColour = 0x08;
inline constexpr uint8_t kDisplayCodeMcgaColour = 0x0C;

inline constexpr uint16_t kVbeSuccess = 0x004F;
inline constexpr uint16_t kVbeFailed = 0x014F;

// BIOS modes (AL of AH=00h) and the mode number bits.
inline constexpr uint8_t kModeColourText = 0x03;
inline constexpr uint8_t kModeMonoText = 0x07;
inline constexpr uint8_t kModeMcga = 0x13;
inline constexpr uint8_t kModeKeepMemory = 0x80;
inline constexpr uint16_t kVbeModeKeepMemory = 0x8000;
inline constexpr uint16_t kVbeModeLinear = 0x4000;
inline constexpr uint16_t kVbeFirstMode = 0x100;  // numbers below are BIOS modes

inline void Int10(Registers& r) {
  CallInterrupt(kVectorVideo, r);
}

// Tells the host that a complete frame is on the screen now: the front end
// refreshes and ZEMVIEW_DUMP writes the visible screen.
void FramePresented();

}  // namespace platform
