/*
 * Reads and replaces interrupt vectors through INT 21h: the current handler comes back in ES:BX,
 * the new one goes in as DS:DX.
 */
#include "runtime/interrupt_vectors.h"

#include "platform/dos.h"

namespace zem {

platform::FarPtr GetInterruptVector(uint8_t n) {
  platform::Registers r;
  r.set_ah(platform::kDosGetVector);
  r.set_al(n);
  platform::Int21(r);
  return {r.bx, r.es};
}

void SetInterruptVector(uint8_t n, platform::FarPtr handler) {
  platform::Registers r;
  r.set_ah(platform::kDosSetVector);
  r.set_al(n);
  r.ds = handler.seg;
  r.dx = handler.off;
  platform::Int21(r);
}

}  // namespace zem
