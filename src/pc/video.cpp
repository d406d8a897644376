#include "pc/machine.h"

namespace pc {

void InitVideo(Machine&) {}
uint8_t ReadVideoPort(Machine&, uint16_t) { return 0xFF; }
void WriteVideoPort(Machine&, uint16_t, uint8_t) {}
void NotifyFramePresented(Machine&) {}

}  // namespace pc
