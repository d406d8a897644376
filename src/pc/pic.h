// 8259 interrupt controller, the command port 20h.
//
// A request bit (IRR) is set on an input's rising edge and stays set until the
// interrupt is delivered; further edges meanwhile are merged into it. Delivery
// moves the bit to in-service (ISR), and while a level is in service neither
// it nor any lower-priority level is delivered. The end of interrupt clears
// the in-service bit.
//
//   write 20h: OCW2 (bits 4-3 = 00): 20h non-specific EOI (the highest level
//              in service), 60h + n specific EOI of level n; OCW3 (bits 4-3
//              = 01): 0Ah read IRR, 0Bh read ISR; ICW1 (bit 4) is ignored.
//   read 20h:  IRR or ISR, as OCW3 last chose (IRR at power-on).
#pragma once

#include <cstdint>

namespace pc {

struct Pic {
  uint8_t requested = 0;   // IRR
  uint8_t in_service = 0;  // ISR
  bool read_isr = false;
};

void PicWrite(Pic& pic, uint8_t value);
uint8_t PicRead(const Pic& pic);

// An input's rising edge.
void PicRequest(Pic& pic, unsigned level);
// The level to deliver next, or -1: the highest-priority request that no
// level of equal or higher priority in service blocks.
int PicPendingLevel(const Pic& pic);
// The CPU takes the interrupt: request to in-service.
void PicAcknowledge(Pic& pic, unsigned level);
void PicEndOfInterrupt(Pic& pic);

}  // namespace pc
