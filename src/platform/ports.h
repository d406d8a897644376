// Port I/O and the interrupt flag.
//
// Ports served: 20h PIC command (20h = end of interrupt); 40h PIT channel 0
// data; 43h PIT mode/command (34h = channel 0, lo/hi, mode 2; 00h = latch
// channel 0); 3C8h DAC write index; 3C9h DAC data (6-bit values, index
// advances after every third); 3D4h/3D5h and 3B4h/3B5h CRTC index/data
// (0Eh/0Fh cursor location); 3DAh/3BAh Input Status #1 (bit 3 = vertical
// retrace, 70 Hz).
//
// Every call is a safe point: a pending timer interrupt is delivered on entry
// when IF is set and IRQ 0 is not in service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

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
