#include "pc/ems.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"

namespace pc {
namespace {

namespace st = ems_status;

constexpr uint32_t kHeaderLinear = uint32_t{kEmsHeaderSegment} * 16;

// A character device header: no next driver, character device, strategy and
// interrupt entries at a RETF just past the header, then the name.
void WriteDeviceHeader(Machine& m) {
  uint8_t* h = m.memory.base() + kHeaderLinear;
  const uint8_t header[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x12, 0x00, 0x12, 0x00};
  std::memcpy(h, header, sizeof header);
  std::memcpy(h + kEmsNameOffset, kEmsDeviceName, 8);
  h[0x12] = 0xCB;  // RETF
}

EmsHandle* Open(Ems& e, uint16_t handle) {
  return handle < e.handles.size() && e.handles[handle].open ? &e.handles[handle] : nullptr;
}

// Makes physical page `physical` show `what` (an unmapped entry shows zeros).
void Show(Machine& m, unsigned physical, EmsMapping what) {
  Ems& e = m.drivers.ems;
  e.frame[physical] = what;
  uint32_t page = AddressSpace::kUnmapped;
  if (what.handle != EmsMapping::kNone) page = e.handles[what.handle].pages[what.logical];
  m.memory.MapEmsPage(physical, page);
}

uint8_t Allocate(Machine& m, uint16_t count, uint16_t& handle) {
  Ems& e = m.drivers.ems;
  if (count == 0) return st::kZeroPages;
  if (count > e.total_pages) return st::kMoreThanTotal;
  if (count > e.free_pages) return st::kMoreThanFree;
  auto slot =
      std::find_if(e.handles.begin() + 1, e.handles.end(), [](const EmsHandle& h) { return !h.open; });
  if (slot == e.handles.end()) return st::kNoHandles;
  EmsHandle& h = *slot;
  h = EmsHandle{};
  h.open = true;
  h.pages.reserve(count);
  for (uint32_t p = 0; h.pages.size() < count; ++p) {
    if (e.page_used[p]) continue;
    e.page_used[p] = true;
    h.pages.push_back(p);
  }
  e.free_pages -= count;
  handle = static_cast<uint16_t>(slot - e.handles.begin());
  return st::kOk;
}

uint8_t Map(Machine& m, uint8_t physical, uint16_t logical, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return st::kInvalidHandle;
  if (physical > 3) return st::kPhysicalPageRange;
  if (logical == 0xFFFF) {
    Show(m, physical, EmsMapping{});
    return st::kOk;
  }
  if (logical >= h->pages.size()) return st::kLogicalPageRange;
  Show(m, physical, EmsMapping{handle, logical});
  return st::kOk;
}

uint8_t Release(Machine& m, uint16_t handle) {
  Ems& e = m.drivers.ems;
  EmsHandle* h = Open(e, handle);
  if (!h) return st::kInvalidHandle;
  if (h->map_saved) return st::kMapSaved;
  // Nothing may keep showing, or later restore, pages that go back to the pool.
  for (unsigned i = 0; i < 4; ++i) {
    if (e.frame[i].handle == handle) Show(m, i, EmsMapping{});
  }
  for (EmsHandle& other : e.handles) {
    for (EmsMapping& saved : other.saved) {
      if (saved.handle == handle) saved = EmsMapping{};
    }
  }
  for (uint32_t p : h->pages) e.page_used[p] = false;
  e.free_pages += static_cast<uint32_t>(h->pages.size());
  h->pages.clear();
  if (handle != 0) h->open = false;  // the system's handle stays, with no pages
  return st::kOk;
}

uint8_t SaveMap(Machine& m, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return st::kInvalidHandle;
  if (h->map_saved) return st::kSaveAreaInUse;
  h->saved = m.drivers.ems.frame;
  h->map_saved = true;
  return st::kOk;
}

uint8_t RestoreMap(Machine& m, uint16_t handle) {
  EmsHandle* h = Open(m.drivers.ems, handle);
  if (!h) return st::kInvalidHandle;
  if (!h->map_saved) return st::kNothingSaved;
  for (unsigned i = 0; i < 4; ++i) Show(m, i, h->saved[i]);
  h->map_saved = false;
  return st::kOk;
}

}  // namespace

void InitEms(Machine& m) {
  if (m.profile.ems_kb == 0) return;
  Ems& e = m.drivers.ems;
  e.installed = true;
  e.total_pages = std::min(m.profile.ems_kb / 16, kEmsPageLimit);
  e.free_pages = e.total_pages;
  e.page_used.assign(e.total_pages, false);
  e.handles.assign(kEmsHandleLimit, EmsHandle{});
  e.handles[0].open = true;
  e.frame = EmsPageMap{};
  WriteDeviceHeader(m);
  platform::FarPtr proc = m.AddHostProc([&m](platform::Registers& r) { ServeEms(m, r); });
  // The same linear address, seen from the header's segment.
  m.SetVector(0x67, {static_cast<uint16_t>(platform::Linear(proc) - kHeaderLinear), kEmsHeaderSegment});
}

void ServeEms(Machine& m, platform::Registers& r) {
  Ems& e = m.drivers.ems;
  uint8_t status = st::kOk;
  switch (r.ah()) {
    case 0x40:  // status
      break;
    case 0x41:  // page frame segment
      r.bx = static_cast<uint16_t>(kEmsFrameSegment);
      break;
    case 0x42:  // unallocated and total pages
      r.bx = static_cast<uint16_t>(e.free_pages);
      r.dx = static_cast<uint16_t>(e.total_pages);
      break;
    case 0x43:
      status = e.fail_allocate.Take();
      if (status == st::kOk) status = Allocate(m, r.bx, r.dx);
      break;
    case 0x44:
      status = e.fail_map.Take();
      if (status == st::kOk) status = Map(m, r.al(), r.bx, r.dx);
      break;
    case 0x45:
      status = e.fail_release.Take();
      if (status == st::kOk) status = Release(m, r.dx);
      break;
    case 0x46:  // version 4.0
      r.set_al(0x40);
      break;
    case 0x47:
      status = SaveMap(m, r.dx);
      break;
    case 0x48:
      status = RestoreMap(m, r.dx);
      break;
    case 0x4B:  // open handles
      r.bx = static_cast<uint16_t>(
          std::count_if(e.handles.begin(), e.handles.end(), [](const EmsHandle& h) { return h.open; }));
      break;
    case 0x4C:  // pages of a handle
      if (const EmsHandle* h = Open(e, r.dx)) {
        r.bx = static_cast<uint16_t>(h->pages.size());
      } else {
        status = st::kInvalidHandle;
      }
      break;
    default:
      status = st::kUndefinedFunction;
      break;
  }
  r.set_ah(status);
}

}  // namespace pc
