#include "pc/ems.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"

namespace pc {
namespace {

constexpr uint32_t kHeaderLinear = uint32_t{kEmsHeaderSegment} * 16;

// A character device header: no next driver, character device, strategy and
// interrupt entries at a RETF just past the header, then the name.
void WriteDeviceHeader(Machine& m) {
  uint8_t* h = m.memory.base() + kHeaderLinear;
  const uint8_t header[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x12, 0x00, 0x12, 0x00};
  std::memcpy(h, header, sizeof header);
  std::memcpy(h + platform::kEmsDeviceNameOffset, platform::kEmsDeviceName, 8);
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
  if (count == 0) return platform::kEmsStatusZeroPages;
  if (count > e.total_pages) return platform::kEmsStatusMoreThanTotal;
  if (count > e.free_pages) return platform::kEmsStatusMoreThanFree;
  auto slot =
      std::find_if(e.handles.begin() + 1, e.handles.end(), [](const EmsHandle& h) { return !h.open; });
  if (slot == e.handles.end()) return platform::kEmsStatusNoHandles;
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
  return platform::kEmsStatusOk;
}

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

uint8_t Release(Machine& m, uint16_t handle) {
  Ems& e = m.drivers.ems;
  EmsHandle* h = Open(e, handle);
  if (!h) return platform::kEmsStatusInvalidHandle;
  if (h->map_saved) return platform::kEmsStatusMapSaved;
  // Nothing may keep showing, or later restore, pages that go back to the pool.
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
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
  return platform::kEmsStatusOk;
}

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
  h->map_saved = false;
  return platform::kEmsStatusOk;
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
      r.bx = static_cast<uint16_t>(
          std::count_if(e.handles.begin(), e.handles.end(), [](const EmsHandle& h) { return h.open; }));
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
  r.set_ah(status);
}

}  // namespace pc
