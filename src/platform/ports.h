// Port I/O and the interrupt flag.
//
//   20h       PIC command: 20h = end of interrupt (kPicEndOfInterrupt)
//   40h       PIT channel 0 data: count low byte, then high byte
//   43h       PIT mode/command: 34h = channel 0, lo/hi, mode 2; 00h = latch channel 0
//   3C7h      DAC read index
//   3C8h      DAC write index
//   3C9h      DAC data (6-bit values, index advances after every third)
//   3D4h/3D5h CRTC index/data, colour modes (3B4h/3B5h in mode 7): registers
//             0Eh/0Fh hold the cursor location; the base in use is the BIOS
//             data area word at 0040:0063h
//   3DAh      Input Status #1, colour (3BAh in mode 7): CRTC base + 6; bit 3 =
//             vertical retrace (70 Hz), bit 0 = display disabled
//
// IRQ 0, the timer, is INT 8. Every call is a safe point: a pending timer
// interrupt is delivered on entry when IF is set and IRQ 0 is not in service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint16_t kPortPicCommand = 0x20;
inline constexpr uint16_t kPortPitChannel0 = 0x40;
inline constexpr uint16_t kPortPitControl = 0x43;
inline constexpr uint16_t kPortDacReadIndex = 0x3C7;
inline constexpr uint16_t kPortDacWriteIndex = 0x3C8;
inline constexpr uint16_t kPortDacData = 0x3C9;
inline constexpr uint16_t kPortCrtcColour = 0x3D4;
inline constexpr uint16_t kPortCrtcMono = 0x3B4;
inline constexpr uint16_t kCrtcDataOffset = 1;     // from the CRTC base: the data port
inline constexpr uint16_t kInputStatusOffset = 6;  // from the CRTC base: Input Status #1
inline constexpr uint16_t kPortInputStatusColour = kPortCrtcColour + kInputStatusOffset;  // 3DAh
inline constexpr uint16_t kPortInputStatusMono = kPortCrtcMono + kInputStatusOffset;      // 3BAh
// The VGA's block of ports; the machine's video ports all lie in it.
inline constexpr uint16_t kPortVgaFirst = 0x3B0;
inline constexpr uint16_t kPortVgaLast = 0x3DF;

inline constexpr uint8_t kPicEndOfInterrupt = 0x20;
inline constexpr uint8_t kPitChannel0Mode2 = 0x34;  // channel 0, low then high byte, mode 2, binary
inline constexpr uint8_t kPitLatchChannel0 = 0x00;
inline constexpr uint8_t kCrtcCursorHigh = 0x0E;
inline constexpr uint8_t kCrtcCursorLow = 0x0F;
inline constexpr uint8_t kInputStatusRetrace = 0x08;
inline constexpr uint8_t kInputStatusDisplayDisabled = 0x01;

inline constexpr uint8_t kVectorTimer = 0x08;  // IRQ 0
inline constexpr unsigned kIrqTimer = 0;

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);
// REP OUTSB: `count` bytes to one port with no interrupt between them.
void OutPortString(uint16_t port, const uint8_t* data, size_t count);

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI
bool InterruptsEnabled();

// HLT: the pause every spin loop makes on each pass. Returns after the next
// event (an interrupt, a retrace edge, a key arriving, or at most a short
// time slice); with the virtual clock, time jumps straight there.
void WaitForInterrupt();

}  // namespace platform
