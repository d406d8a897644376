/*
 * Keeps the interrupt controller's state as two bit masks in which bit 0 has the highest priority.
 * A level passes from request through the pending check to acknowledgement, and then holds back
 * itself and the levels after it until its end of interrupt.
 */
#include "pc/pic.h"

#include "platform/ports.h"

namespace pc {
namespace {

constexpr uint8_t kSpecificEoi = 0x60;

}  // namespace

void PicWrite(Pic& pic, uint8_t value) {
  if (value & 0x10) return;  // ICW1: the BIOS set the controller up once
  if (value & 0x08) {        // OCW3
    if (value & 0x02) pic.read_isr = (value & 0x01) != 0;
    return;
  }
  if (value == platform::kPicEndOfInterrupt) {  // non-specific
    PicEndOfInterrupt(pic);
  } else if ((value & 0xF8) == kSpecificEoi) {
    // The low three bits name the level: 61h clears level 1 even while level 0 is in service.
    pic.in_service = static_cast<uint8_t>(pic.in_service & ~(1u << (value & 7)));
  }
}

uint8_t PicRead(const Pic& pic) {
  return pic.read_isr ? pic.in_service : pic.requested;
}

void PicRequest(Pic& pic, unsigned level) {
  pic.requested = static_cast<uint8_t>(pic.requested | 1u << level);
}

int PicPendingLevel(const Pic& pic) {
  // With level 0 requested and level 1 in service the answer is 0; the other way round it is -1.
  for (unsigned level = 0; level < 8; ++level) {
    uint8_t bit = static_cast<uint8_t>(1u << level);
    if (pic.in_service & bit) return -1;  // this level and all below wait for its EOI
    if (pic.requested & bit) return static_cast<int>(level);
  }
  return -1;
}

void PicAcknowledge(Pic& pic, unsigned level) {
  uint8_t bit = static_cast<uint8_t>(1u << level);
  pic.requested = static_cast<uint8_t>(pic.requested & ~bit);
  pic.in_service = static_cast<uint8_t>(pic.in_service | bit);
}

void PicEndOfInterrupt(Pic& pic) {
  for (unsigned level = 0; level < 8; ++level) {
    uint8_t bit = static_cast<uint8_t>(1u << level);
    if (pic.in_service & bit) {
      pic.in_service = static_cast<uint8_t>(pic.in_service & ~bit);
      return;
    }
  }
}

}  // namespace pc
