// INT 21h AH=48h/49h: the conventional memory arena, counted in paragraphs.
// Each block has one header paragraph before its data; allocation takes the
// first free block that fits and splits off the rest, release joins a block
// with its free neighbours.
#include <algorithm>

#include "pc/dos_services.h"

namespace pc {

void InitArena(Machine& m) {
  uint32_t paragraphs = std::min<uint32_t>(m.profile.lowmem_kb * 64u, kArenaEndSegment - kArenaLowestHeader);
  m.dos.arena_first_header = static_cast<uint16_t>(kArenaEndSegment - paragraphs);
  FreeProgramMemory(m);
}

void FreeProgramMemory(Machine& m) {
  Dos& dos = m.dos;
  dos.blocks.clear();
  uint32_t paragraphs = kArenaEndSegment - dos.arena_first_header;
  if (paragraphs == 0) return;  // not even room for a header
  dos.blocks.push_back(
      {static_cast<uint16_t>(dos.arena_first_header + 1), static_cast<uint16_t>(paragraphs - 1), false});
}

void DosAllocateMemory(Machine& m, platform::Registers& r) {
  Dos& dos = m.dos;
  uint16_t wanted = r.bx;
  if (dos.faults.refuse_allocations) {
    r.bx = 0;
    DosFail(r, platform::kDosErrorInsufficientMemory);
    return;
  }
  auto fits = [wanted](const DosMemoryBlock& b) { return !b.used && b.paragraphs >= wanted; };
  auto it = std::find_if(dos.blocks.begin(), dos.blocks.end(), fits);
  if (it == dos.blocks.end()) {
    uint16_t largest = 0;
    for (const DosMemoryBlock& b : dos.blocks) {
      if (!b.used) largest = std::max(largest, b.paragraphs);
    }
    r.bx = largest;
    DosFail(r, platform::kDosErrorInsufficientMemory);
    return;
  }
  if (it->paragraphs > wanted) {
    // The rest keeps a header of its own, even when no data is left for it.
    DosMemoryBlock rest{static_cast<uint16_t>(it->segment + wanted + 1),
                        static_cast<uint16_t>(it->paragraphs - wanted - 1), false};
    it->paragraphs = wanted;
    it = dos.blocks.insert(it + 1, rest) - 1;
  }
  it->used = true;
  r.ax = it->segment;
  DosSucceed(r);
}

void DosFreeMemory(Machine& m, platform::Registers& r) {
  std::vector<DosMemoryBlock>& blocks = m.dos.blocks;
  auto it =
      std::find_if(blocks.begin(), blocks.end(), [&](const DosMemoryBlock& b) { return b.segment == r.es; });
  // A free block is refused too: freeing twice is the caller's fault.
  if (it == blocks.end() || !it->used) {
    DosFail(r, platform::kDosErrorInvalidBlock);
    return;
  }
  it->used = false;
  auto next = it + 1;
  if (next != blocks.end() && !next->used) {
    it->paragraphs = static_cast<uint16_t>(it->paragraphs + next->paragraphs + 1);
    it = blocks.erase(next) - 1;
  }
  if (it != blocks.begin() && !(it - 1)->used) {
    auto prev = it - 1;
    prev->paragraphs = static_cast<uint16_t>(prev->paragraphs + it->paragraphs + 1);
    blocks.erase(it);
  }
  DosSucceed(r);
}

}  // namespace pc
