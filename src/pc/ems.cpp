/*
 * Serves expanded memory through INT 67h. InitEms sizes the page pool, writes a device header and
 * points the vector at ServeEms, which picks the function from AH and returns a status there.
 * Handles own pages of the pool, and the frame records which handle's page each physical page
 * shows. Allocation, mapping, release and the saved maps share that state, so a release must also
 * clear the mappings that name its handle. Region moves check both sides fully before touching a
 * byte.
 */
#include "pc/ems.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/machine.h"

namespace pc {
namespace {

constexpr uint32_t kHeaderLinear = uint32_t{kEmsHeaderSegment} * 16;

// A character device header: no next driver, character device, strategy and
// interrupt entries at a RETF just past the header, then the name.
void WriteDeviceHeader(Machine& m) {
  uint8_t* h = m.memory.base() + kHeaderLinear;
  // Both entry offsets are 0012h, counted from the header's segment: the byte right after these
  // 18, where the RETF below has to stay.
  const uint8_t header[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x12, 0x00, 0x12, 0x00};
  std::memcpy(h, header, sizeof header);
  std::memcpy(h + platform::kEmsDeviceNameOffset, platform::kEmsDeviceName, 8);
  h[0x12] = 0xCB;  // RETF
}

// Null for a handle out of range or closed. The result points into `handles`, which is sized once
// in InitEms, so it stays valid while a call runs.
EmsHandle* Open(Ems& e, uint16_t handle) {
  return handle < e.handles.size() && e.handles[handle].open ? &e.handles[handle] : nullptr;
}

// Makes physical page `physical` show `what` (an unmapped entry shows zeros).
void Show(Machine& m, unsigned physical, EmsMapping what) {
  Ems& e = m.drivers.ems;
  e.frame[physical] = what;
  uint32_t page = AddressSpace::kUnmapped;
  // No range check here: Map checks handle and logical page first, and RestoreMap relies on
  // Release having cleared stale entries.
  if (what.handle != EmsMapping::kNone) page = e.handles[what.handle].pages[what.logical];
  m.memory.MapEmsPage(physical, page);
}

// `handle` is written only on success, so a refused call leaves the caller's DX alone.
uint8_t Allocate(Machine& m, uint16_t count, uint16_t& handle) {
  Ems& e = m.drivers.ems;
  if (count == 0) return platform::kEmsStatusZeroPages;
  if (count > e.total_pages) return platform::kEmsStatusMoreThanTotal;
  if (count > e.free_pages) return platform::kEmsStatusMoreThanFree;
  // The search starts at 1 because handle 0 belongs to the system.
  auto slot =
      std::find_if(e.handles.begin() + 1, e.handles.end(), [](const EmsHandle& h) { return !h.open; });
  if (slot == e.handles.end()) return platform::kEmsStatusNoHandles;
  EmsHandle& h = *slot;
  // Drops the saved map a previous owner of this slot may have left behind.
  h = EmsHandle{};
  h.open = true;
  h.pages.reserve(count);
  // Has no bound on `p` because `free_pages` equals the number of unused entries, and the count
  // was checked against it. With pages 0 and 2 taken, a request for two gets 1 and 3.
  for (uint32_t p = 0; h.pages.size() < count; ++p) {
    if (e.page_used[p]) continue;
    e.page_used[p] = true;
    h.pages.push_back(p);
  }
  e.free_pages -= count;
  handle = static_cast<uint16_t>(slot - e.handles.begin());
  return platform::kEmsStatusOk;
}

// The handle must be open even to unmap, and the unmap value is tested before the range check,
// which would refuse it.
uint8_t Map(Machine& m, uint8_t physical, uint16_t logical, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (physical >= platform::kEmsFramePages) return platform::kEmsStatusPhysicalPageRange;
  if (logical == platform::kEmsUnmap) {
    Show(m, physical, EmsMapping{});
    return platform::kEmsStatusOk;
  }
  if (logical >= h->pages.size()) return platform::kEmsStatusLogicalPageRange;
  Show(m, physical, EmsMapping{handle, logical});
  return platform::kEmsStatusOk;
}

// Returns a handle's pages to the pool. While the handle holds a saved map this is refused;
// RestoreMap has to run first.
uint8_t Release(Machine& m, uint16_t handle) {
  Ems& e = m.drivers.ems;
  EmsHandle* h = Open(e, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (h->map_saved) return platform::kEmsStatusMapSaved;
  // Nothing may keep showing, or later restore, pages that go back to the pool.
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
    if (e.frame[i].handle == handle) Show(m, i, EmsMapping{});
  }
  // Save areas are cleaned whether or not they are in use, this handle's own included. A stale
  // entry would make RestoreMap index an emptied page list or, once the handle number is reused,
  // show the new owner's pages.
  for (EmsHandle& other : e.handles) {
    for (EmsMapping& saved : other.saved) {
      if (saved.handle == handle) saved = EmsMapping{};
    }
  }
  // Must come before the list is cleared, as it is the only record of which pages to free.
  for (uint32_t p : h->pages) e.page_used[p] = false;
  e.free_pages += static_cast<uint32_t>(h->pages.size());
  h->pages.clear();
  if (handle != 0) h->open = false;  // the system's handle stays, with no pages
  return platform::kEmsStatusOk;
}

// Saves the whole frame, not just this handle's mappings. There is one save area per handle, so a
// second save before a restore is refused.
uint8_t SaveMap(Machine& m, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (h->map_saved) return platform::kEmsStatusSaveAreaInUse;
  h->saved = m.drivers.ems.frame;
  h->map_saved = true;
  return platform::kEmsStatusOk;
}

uint8_t RestoreMap(Machine& m, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (!h->map_saved) return platform::kEmsStatusNothingSaved;
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) Show(m, i, h->saved[i]);
  // Frees the save area: a second restore reports nothing saved, and Release is allowed again.
  h->map_saved = false;
  return platform::kEmsStatusOk;
}

// One side of a function 57h region, checked: conventional memory from a
// linear address, or a handle's logical pages from a byte offset in them.
struct RegionSide {
  bool expanded = false;
  // Set only for an expanded side; a conventional one leaves it 0 whatever the description holds.
  uint16_t handle = 0;
  uint32_t start = 0;
};

constexpr uint32_t kPageBytes = platform::kEmsPageBytes;

// Reads low byte first, so 34h 12h gives 1234h, and `p` needs no alignment.
uint16_t WordAt(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// `d`: the side's 7 bytes of the description (type, handle, offset, segment
// or logical page).
uint8_t CheckSide(Machine& m, const uint8_t* d, uint32_t length, RegionSide& side) {
  // Fills `side` for ForEachRun, which does no checks of its own. MoveRegion must have bounded
  // `length` already, as the sums below are 32-bit.
  const uint16_t handle = WordAt(d + 1), offset = WordAt(d + 3), seg_page = WordAt(d + 5);
  if (d[0] == platform::kEmsConventional) {
    side.start = uint32_t{seg_page} * 16 + offset;
    return side.start + length > platform::kEmsRegionLimit ? platform::kEmsStatusConventionalWrap
                                                           : platform::kEmsStatusOk;
  }
  if (d[0] != platform::kEmsExpanded) return platform::kEmsStatusMemoryType;
  const EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (offset >= kPageBytes) return platform::kEmsStatusOffsetPastPage;
  if (seg_page >= h->pages.size()) return platform::kEmsStatusLogicalPageRange;
  side.expanded = true;
  side.handle = handle;
  // Logical pages count as one run of bytes: page 2, offset 100h starts at 2 * 16384 + 256 =
  // 33024. In a handle of three pages (49152 bytes) that leaves room for 16128 bytes.
  side.start = uint32_t{seg_page} * kPageBytes + offset;
  if (side.start + length > h->pages.size() * kPageBytes) return platform::kEmsStatusRegionPastHandle;
  return platform::kEmsStatusOk;
}

bool Overlap(uint32_t a, uint32_t a_bytes, uint32_t b, uint32_t b_bytes) {
  // The ranges are half-open, so neighbours do not overlap: 16 bytes at 0 and 16 bytes at 16 give
  // false.
  return a < b + b_bytes && b < a + a_bytes;
}

// Whether conventional bytes from `linear` cover a frame page where part of
// the expanded region shows.
bool CoversShownPart(const Machine& m, uint32_t linear, const RegionSide& expanded, uint32_t length) {
  const Ems& e = m.drivers.ems;
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
    if (e.frame[i].handle != expanded.handle) continue;
    // Clips the region to the page shown, then compares it at its frame address. If physical page
    // 1 shows logical page 2 and the region is 4096 bytes from 33024, the clip is 33024 to 37120,
    // seen 256 bytes into physical page 1.
    const uint32_t page_start = uint32_t{e.frame[i].logical} * kPageBytes;
    const uint32_t from = std::max(expanded.start, page_start);
    const uint32_t to = std::min(expanded.start + length, page_start + kPageBytes);
    if (from < to &&
        Overlap(linear, length, kEmsFrameLinear + i * kPageBytes + (from - page_start), to - from))
      return true;
  }
  return false;
}

// Calls visit(bytes, at, count) for the side's bytes in order, in runs that
// are contiguous in host memory. An expanded page shown in the frame is
// reached there, where the program's stores to it are.
template <typename Visit>
void ForEachRun(Machine& m, const RegionSide& side, uint32_t length, Visit visit) {
  for (uint32_t at = 0; at < length;) {
    const uint32_t pos = side.start + at;
    uint8_t* bytes;
    uint32_t count;
    if (side.expanded) {
      const uint32_t within = pos % kPageBytes;
      bytes = m.memory.EmsPageBytes(m.drivers.ems.handles[side.handle].pages[pos / kPageBytes]) + within;
      // A run stops at the page end, since consecutive logical pages may lie apart in the pool.
      // From 16000, 1000 bytes are visited as 384 in page 0 and 616 in page 1.
      count = std::min(kPageBytes - within, length - at);
    } else {
      bytes = m.memory.base() + pos;
      count = length - at;
    }
    visit(bytes, at, count);
    at += count;
  }
}

// Function 57h. Overlapping regions move through a copy, as if the source
// were read whole before the destination is written.
uint8_t MoveRegion(Machine& m, const platform::Registers& r) {
  const bool exchange = r.al() == platform::kEmsExchangeSubfunction;
  if (!exchange && r.al() != platform::kEmsMoveSubfunction) return platform::kEmsStatusUndefinedSubfunction;
  uint8_t d[platform::kEmsRegionBytes];
  const uint8_t* segment = m.memory.base() + uint32_t{r.ds} * 16;
  // The offset wraps at 64 KiB within DS, as a 16-bit address does. The layout is a 4-byte length,
  // then 7 bytes for the source and 7 for the destination.
  for (uint16_t i = 0; i < sizeof d; ++i) d[i] = segment[static_cast<uint16_t>(r.si + i)];
  uint32_t length;
  std::memcpy(&length, d, sizeof length);
  if (length > platform::kEmsRegionLimit) return platform::kEmsStatusRegionTooLong;
  RegionSide source, dest;
  if (uint8_t status = CheckSide(m, d + 4, length, source)) return status;
  if (uint8_t status = CheckSide(m, d + 11, length, dest)) return status;

  bool overlap = false;
  // Mixed types can only meet through the page frame, and that is refused even for a plain move.
  // Two expanded sides with different handles cannot meet, because a pool page has one owner.
  if (source.expanded != dest.expanded) {
    const RegionSide& conventional = source.expanded ? dest : source;
    if (CoversShownPart(m, conventional.start, source.expanded ? source : dest, length))
      return platform::kEmsStatusRegionsOverlap;
  } else if (!source.expanded || source.handle == dest.handle) {
    overlap = Overlap(source.start, length, dest.start, length);
  }
  // Refused before any byte is exchanged, so both regions are intact.
  if (exchange && overlap) return platform::kEmsStatusOverlapExchange;

  if (overlap) {
    std::vector<uint8_t> copy(length);
    ForEachRun(m, source, length, [&](uint8_t* p, uint32_t at, uint32_t n) { std::memcpy(&copy[at], p, n); });
    ForEachRun(m, dest, length, [&](uint8_t* p, uint32_t at, uint32_t n) { std::memcpy(p, &copy[at], n); });
    // The move is complete here; this status takes the place of Ok to report the overlap.
    return platform::kEmsStatusMovedOverlapping;
  }
  // Disjoint regions: source and destination runs in step.
  ForEachRun(m, source, length, [&](uint8_t* from, uint32_t at, uint32_t n) {
    // The two sides may break into runs at different places, so each source run is split again by
    // the destination's pages. `within` counts from the start of the source run, `at` from the
    // start of the region. The memcpy below depends on overlaps having been dealt with above.
    RegionSide part = dest;
    part.start += at;
    ForEachRun(m, part, n, [&](uint8_t* to, uint32_t within, uint32_t count) {
      if (exchange) {
        std::swap_ranges(from + within, from + within + count, to);
      } else {
        std::memcpy(to, from + within, count);
      }
    });
  });
  return platform::kEmsStatusOk;
}

}  // namespace

void InitEms(Machine& m) {
  // Without expanded memory neither the header nor the vector is set up, and `installed` stays
  // false.
  if (m.profile.ems_kb == 0) return;
  Ems& e = m.drivers.ems;
  e.installed = true;
  // Whole 16 KiB pages only: 1000 KB gives 62 pages, and the rest is unused.
  e.total_pages = std::min(m.profile.ems_kb / 16, kEmsPageLimit);
  e.free_pages = e.total_pages;
  e.page_used.assign(e.total_pages, false);
  e.handles.assign(kEmsHandleLimit, EmsHandle{});
  // The system's handle is open from the start with no pages, so it can be queried but has nothing
  // to map.
  e.handles[0].open = true;
  e.frame = EmsPageMap{};
  WriteDeviceHeader(m);
  // The entry has to lie less than 64 KiB above the header, as the vector holds a 16-bit offset.
  // Programs look for the device name in the vector's segment, so it must be the header's.
  platform::FarPtr proc = m.AddHostProc([&m](platform::Registers& r) { ServeEms(m, r); });
  // The same linear address, seen from the header's segment.
  m.SetVector(platform::kVectorEms,
              {static_cast<uint16_t>(platform::Linear(proc) - kHeaderLinear), kEmsHeaderSegment});
}

void ServeEms(Machine& m, platform::Registers& r) {
  Ems& e = m.drivers.ems;
  uint8_t status = platform::kEmsStatusOk;
  switch (r.ah()) {
    case platform::kEmsGetStatus:
      break;
    case platform::kEmsPageFrame:
      r.bx = static_cast<uint16_t>(kEmsFrameSegment);
      break;
    case platform::kEmsPageCounts:
      r.bx = static_cast<uint16_t>(e.free_pages);
      r.dx = static_cast<uint16_t>(e.total_pages);
      break;
    case platform::kEmsAllocate:
      // An armed fault is taken before the arguments are looked at: a call that Allocate would
      // refuse still counts toward it, and a failed call changes no pages or handles.
      status = e.fail_allocate.Take();
      if (status == platform::kEmsStatusOk) status = Allocate(m, r.bx, r.dx);
      break;
    case platform::kEmsMap:
      status = e.fail_map.Take();
      if (status == platform::kEmsStatusOk) status = Map(m, r.al(), r.bx, r.dx);
      break;
    case platform::kEmsRelease:
      status = e.fail_release.Take();
      if (status == platform::kEmsStatusOk) status = Release(m, r.dx);
      break;
    case platform::kEmsVersion:
      r.set_al(platform::kEmsVersionNumber);
      break;
    case platform::kEmsSavePageMap:
      status = SaveMap(m, r.dx);
      break;
    case platform::kEmsRestorePageMap:
      status = RestoreMap(m, r.dx);
      break;
    case platform::kEmsHandleCount:
      // Counts the system's handle too, so the answer is 1 before any allocation.
      r.bx = static_cast<uint16_t>(
          std::count_if(e.handles.begin(), e.handles.end(), [](const EmsHandle& h) { return h.open; }));
      break;
    case platform::kEmsMoveRegion:
      status = MoveRegion(m, r);
      break;
    case platform::kEmsHandlePages:
      if (const EmsHandle* h = Open(e, r.dx)) {
        r.bx = static_cast<uint16_t>(h->pages.size());
      } else {
        status = platform::kEmsStatusInvalidHandle;
      }
      break;
    default:
      status = platform::kEmsStatusUndefinedFunction;
      break;
  }
  // Sets only AH, which leaves the version number in AL for the caller.
  r.set_ah(status);
}

}  // namespace pc
