#include "pc/machine.h"

namespace pc {

void InitTiming(Machine&) {}
uint8_t ReadTimingPort(Machine&, uint16_t) { return 0xFF; }
void WriteTimingPort(Machine&, uint16_t, uint8_t) {}
void DeliverPendingInterrupts(Machine&) {}
void WaitForEvent(Machine& m) { m.now += 1193; }

}  // namespace pc
