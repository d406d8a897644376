/*
 * Sizes in bytes are turned into the 16-byte paragraphs DOS counts in, and DOS refusals into
 * Status codes. DosAllocateMost combines the query and the allocation: it takes the largest free
 * size, rounds down to whole units and allocates that.
 */
#include "storage/dos_memory.h"

#include "runtime/status.h"
#include "platform/dos.h"
#include "storage/storage_status.h"

namespace zem {
namespace {

constexpr uint16_t kParagraphBytes = 16;

}  // namespace

uint32_t DosLargestFree() {
  platform::Registers r;
  r.set_ah(platform::kDosAllocate);
  r.bx = 0xFFFF;  // never granted: DOS answers with the largest free block in BX
  platform::Int21(r);
  if (r.bx == 0) return 0;
  return (uint32_t{r.bx} - 1) * kParagraphBytes;
}

void DosAllocate(platform::FarPtr& pointer, uint32_t size) {
  Status = 0;
  // The 64-bit sum keeps the rounding from wrapping for sizes near the top of uint32_t; 17 bytes
  // give 2 paragraphs.
  uint64_t paragraphs = (uint64_t{size} + kParagraphBytes - 1) / kParagraphBytes;
  if (paragraphs > 0xFFFF) {
    Status = kDosNoMemory;
    return;
  }
  platform::Registers r;
  r.set_ah(platform::kDosAllocate);
  r.bx = static_cast<uint16_t>(paragraphs);
  platform::Int21(r);
  if (r.carry()) {
    Status = kDosNoMemory;
    return;
  }
  pointer = {0, r.ax};
}

void DosFree(platform::FarPtr pointer) {
  Status = 0;
  platform::Registers r;
  r.set_ah(platform::kDosFree);
  r.es = pointer.seg;
  platform::Int21(r);
  if (r.carry()) Status = kDosFreeFailed;
}

bool DosAllocateMost(platform::FarPtr& pointer, uint32_t& size, uint16_t unit) {
  uint32_t n = DosLargestFree();
  if (size < n) n = size;
  if (unit == 0 || n < unit) {
    Status = kDosNoMemory;
    return false;
  }
  // With 100,000 bytes and a unit of 16,384 this leaves 6 units, 98,304 bytes.
  n = n / unit * unit;
  size = n;
  DosAllocate(pointer, n);
  return Status != kDosNoMemory;
}

}  // namespace zem
