/*
 * Takes a DOS block on construction and frees it on destruction; a refused request leaves the
 * segment 0, and nothing is freed.
 */
#include "runtime/real_mode_buffer.h"

#include "platform/dos.h"

namespace zem {

RealModeBuffer::RealModeBuffer(uint16_t bytes) {
  platform::Registers r;
  r.set_ah(platform::kDosAllocate);
  // DOS counts 16-byte paragraphs: 100 bytes take 7.
  r.bx = static_cast<uint16_t>((uint32_t{bytes} + 15) / 16);
  platform::Int21(r);
  if (!r.carry()) segment_ = r.ax;
}

RealModeBuffer::~RealModeBuffer() {
  if (!ok()) return;
  platform::Registers r;
  r.set_ah(platform::kDosFree);
  r.es = segment_;
  platform::Int21(r);
}

}  // namespace zem
