/*
 * Implements the XMS driver on host memory. InitXms opens the driver state in m.drivers.xms and
 * registers ServeXms as a host procedure; ServeXmsMultiplex hands that entry address to programs,
 * which then call it with a function number in AH. ServeXms passes allocate, free and move
 * requests to the helpers, which return 0 or an XMS error code, and turns that code into AX and
 * BL. Until InitXms has run with a nonzero profile size, the multiplex calls report nothing.
 */
#include "pc/xms.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"
#include "platform/xms.h"

namespace pc {
namespace {

uint16_t Clamp16(uint32_t v) {
  return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
}

// Handles are slot index plus one, so 0 never names a block. A closed slot gives null just like a
// number out of range.
Xms::Block* Find(Xms& x, uint16_t handle) {
  if (handle == 0 || handle > x.blocks.size()) return nullptr;
  Xms::Block& b = x.blocks[handle - 1u];
  return b.open ? &b : nullptr;
}

// Writes handle only on success. A request for 0 KB succeeds if a slot is free, and uses up a
// handle with an empty block.
uint8_t Allocate(Xms& x, uint16_t kb, uint16_t& handle) {
  if (kb > x.free_kb) return platform::kXmsErrorOutOfMemory;
  auto slot = std::find_if(x.blocks.begin(), x.blocks.end(), [](const Xms::Block& b) { return !b.open; });
  if (slot == x.blocks.end()) return platform::kXmsErrorOutOfHandles;
  slot->open = true;
  slot->bytes.assign(size_t{kb} * 1024, 0);
  x.free_kb -= kb;
  handle = static_cast<uint16_t>(slot - x.blocks.begin() + 1);
  return 0;
}

uint8_t Free(Xms& x, uint16_t handle) {
  Xms::Block* b = Find(x, handle);
  if (!b) return platform::kXmsErrorInvalidHandle;
  // The size must be read before the storage is dropped below, since it is the only record of what
  // the block took from free_kb.
  x.free_kb += static_cast<uint32_t>(b->bytes.size() / 1024);
  b->open = false;
  // Swapping with an empty vector gives the memory back to the host; clear() would keep the
  // capacity.
  std::vector<uint8_t>().swap(b->bytes);
  return 0;
}

// One side of a move: the host bytes it names, checked against its memory;
// `error` tells a failure, as the bytes of an empty block may be null. A
// handle of 0 is conventional memory given by a far pointer.
uint8_t* Resolve(Machine& m, uint16_t handle, uint32_t offset, uint32_t length, uint8_t bad_handle,
                 uint8_t bad_offset, uint8_t& error) {
  uint64_t start = offset;
  uint64_t limit = 0;
  uint8_t* base = nullptr;
  if (handle == 0) {
    // The offset holds a far pointer with the segment in its high word: B8000010h is B800:0010,
    // linear B8010h.
    start = platform::Linear({static_cast<uint16_t>(offset), static_cast<uint16_t>(offset >> 16)});
    limit = platform::kAddressSpaceBytes;
    base = m.memory.base();
  } else {
    Xms::Block* b = Find(m.drivers.xms, handle);
    if (!b) {
      error = bad_handle;
      return nullptr;
    }
    limit = b->bytes.size();
    base = b->bytes.data();
  }
  // The sum is 64-bit, so offset FFFFFFFFh with length 2 gives 100000001h and fails instead of
  // wrapping to 1. A range ending exactly at the limit passes.
  if (start + length > limit) {
    error = bad_offset;
    return nullptr;
  }
  return base + start;
}

uint8_t Move(Machine& m, platform::FarPtr request) {
  const uint8_t* s = m.memory.base() + platform::Linear(request);
  auto word = [s](unsigned at) {
    uint16_t v;
    std::memcpy(&v, s + at, 2);
    return v;
  };
  auto dword = [s](unsigned at) {
    uint32_t v;
    std::memcpy(&v, s + at, 4);
    return v;
  };
  uint32_t length = dword(platform::kXmsMoveLength);
  // Checked before either handle, so an odd length is the error reported even when the handles are
  // bad too.
  if (length % 2 != 0) return platform::kXmsErrorInvalidLength;
  uint8_t error = 0;
  uint8_t* from =
      Resolve(m, word(platform::kXmsMoveSourceHandle), dword(platform::kXmsMoveSourceOffset), length,
              platform::kXmsErrorInvalidSourceHandle, platform::kXmsErrorInvalidSourceOffset, error);
  if (error != 0) return error;
  uint8_t* to = Resolve(
      m, word(platform::kXmsMoveDestinationHandle), dword(platform::kXmsMoveDestinationOffset), length,
      platform::kXmsErrorInvalidDestinationHandle, platform::kXmsErrorInvalidDestinationOffset, error);
  if (error != 0) return error;
  if (length > 0) std::memmove(to, from, length);  // overlapping moves come out as from a copy
  return 0;
}

}  // namespace

void InitXms(Machine& m) {
  if (m.profile.xms_kb == 0) return;
  Xms& x = m.drivers.xms;
  x.installed = true;
  x.total_kb = m.profile.xms_kb;
  x.free_kb = x.total_kb;
  x.blocks.assign(kXmsHandleLimit, Xms::Block{});
  // The procedure keeps a reference to m, so the machine must stay at its address while the entry
  // can be called.
  x.entry = m.AddHostProc([&m](platform::Registers& r) { ServeXms(m, r); });
}

bool ServeXmsMultiplex(Machine& m, platform::Registers& r) {
  Xms& x = m.drivers.xms;
  if (!x.installed) return false;
  switch (r.ax) {
    case platform::kMultiplexXmsInstalled:
      r.set_al(platform::kXmsInstalledAnswer);
      return true;
    case platform::kMultiplexXmsEntry:
      r.es = x.entry.seg;
      r.bx = x.entry.off;
      return true;
    default:
      return false;
  }
}

void ServeXms(Machine& m, platform::Registers& r) {
  Xms& x = m.drivers.xms;
  uint8_t error = 0;
  switch (r.ah()) {
    case platform::kXmsGetVersion:  // no high memory area
      r.ax = kXmsVersion;
      r.bx = kXmsRevision;
      r.dx = 0;
      return;
    case platform::kXmsFreeMemory:  // host memory does not fragment
      if (x.free_kb == 0) {
        r.ax = 0;
        r.dx = 0;
        r.set_bl(platform::kXmsErrorOutOfMemory);
        return;
      }
      // The registers hold 16 bits, so 65536 KB free is reported as 65535.
      r.ax = Clamp16(x.free_kb);
      r.dx = Clamp16(x.free_kb);
      r.set_bl(0);
      return;
    case platform::kXmsAllocate:
      error = x.fail_allocate.Take();
      // DX is both the size, passed by value, and the handle, passed by reference; a failed call
      // leaves it unchanged.
      if (error == 0) error = Allocate(x, r.dx, r.dx);
      break;
    case platform::kXmsFree:
      error = x.fail_free.Take();
      if (error == 0) error = Free(x, r.dx);
      break;
    case platform::kXmsMove:
      error = x.fail_move.Take();
      if (error == 0) error = Move(m, {r.si, r.ds});
      break;
    default:
      error = platform::kXmsErrorNotImplemented;
      break;
  }
  if (error != 0) {
    r.ax = 0;
    r.set_bl(error);
  } else {
    r.ax = 1;
  }
}

}  // namespace pc
