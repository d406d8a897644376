#include "storage/far_memory.h"

#include <cstring>

namespace zem {
namespace {

// Bytes of an area from `linear` that lie inside the address space; an area
// that would run past its end is cut there instead of reaching host memory
// beyond it.
uint32_t ClipToSpace(uint32_t linear, uint32_t count) {
  uint32_t room = platform::kAddressSpaceBytes - linear;
  return count < room ? count : room;
}

}  // namespace

void NormalizePointer(platform::FarPtr& pointer) {
  pointer.seg = static_cast<uint16_t>(pointer.seg + (pointer.off >> 4));
  pointer.off &= 0x000F;
}

void AdvancePointer(platform::FarPtr& pointer, uint32_t delta) {
  uint64_t t = uint64_t{pointer.off} + delta;
  pointer.off = static_cast<uint16_t>(t & 0x000F);
  pointer.seg = static_cast<uint16_t>(pointer.seg + (t >> 4));
}

void FarFill(platform::FarPtr destination, uint32_t count, uint8_t value) {
  uint32_t linear = platform::Linear(destination);
  count = ClipToSpace(linear, count);
  if (count) std::memset(platform::HostLinear(linear), value, count);
}

void FarMove(platform::FarPtr source, platform::FarPtr destination, uint32_t count) {
  uint32_t from = platform::Linear(source);
  uint32_t to = platform::Linear(destination);
  if (from == to) return;
  count = ClipToSpace(from, ClipToSpace(to, count));
  // By linear address, so overlapping areas come out right whatever the
  // segment values of the two pointers.
  if (count) std::memmove(platform::HostLinear(to), platform::HostLinear(from), count);
}

void LongCopy(platform::FarPtr source, platform::FarPtr destination, uint32_t sourceOffset,
              uint32_t destinationOffset, int32_t count) {
  AdvancePointer(source, sourceOffset);
  AdvancePointer(destination, destinationOffset);
  uint32_t left = count > 0 ? static_cast<uint32_t>(count) : 0;
  while (left > 0) {
    uint32_t piece = left < kPieceBytes ? left : kPieceBytes;
    FarMove(source, destination, piece);
    left -= piece;
    AdvancePointer(source, kPieceBytes);
    AdvancePointer(destination, kPieceBytes);
  }
}

}  // namespace zem
