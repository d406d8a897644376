/*
 * Requests to the EMS driver are prepared by Call and issued by Run, which copies the driver's
 * answer into Status for the code after it to test. DetectEms sets the presence flag and page
 * frame that the getters report. The allocation and mapping functions do not test that flag, so
 * callers check EmsPresent first.
 */
#include "storage/expanded_memory.h"

#include <cstring>

#include "runtime/module_state.h"
#include "runtime/status.h"
#include "platform/ems.h"
#include "platform/memory.h"

namespace zem {
namespace {

constexpr uint16_t kVector67Segment = platform::kVectorEms * 4 + 2;  // 0000:019Eh

struct EmsState {
  bool present = false;
  uint16_t page_frame = 0;
  HandleList handles;
};

EmsState g_ems;
ZEM_RESET_AT_STARTUP(g_ems);

platform::Registers Call(uint8_t function, uint16_t dx) {
  platform::Registers r;
  r.set_ah(function);
  r.dx = dx;
  return r;
}

void Run(platform::Registers& r) {
  platform::Int67(r);
  Status = r.ah();
}

}  // namespace

void DetectEms() {
  // The segment of the INT 67h vector is where the driver's device header lies, so its name is
  // looked for there at a fixed offset.
  uint16_t segment = platform::PeekWord(0, kVector67Segment);
  g_ems.present = std::memcmp(platform::HostAddress(segment, platform::kEmsDeviceNameOffset),
                              platform::kEmsDeviceName, sizeof platform::kEmsDeviceName - 1) == 0;
  // Leaves before any INT 67h, since without the driver the vector need not lead to a handler;
  // Status keeps its value.
  if (!g_ems.present) return;
  platform::Registers r = Call(platform::kEmsPageFrame, 0);
  Run(r);
  if (Status == 0)
    g_ems.page_frame = r.bx;
  else
    g_ems.present = false;
}

bool EmsPresent() {
  return g_ems.present;
}
uint16_t EmsPageFrame() {
  return g_ems.page_frame;
}
const HandleList& EmsHandles() {
  return g_ems.handles;
}

void EmsAllocate(uint16_t& handle, uint16_t pages) {
  if (g_ems.handles.Full()) {
    Status = kEmsNoHandles;  // the driver is not asked: there is no room to list the handle
    return;
  }
  platform::Registers r = Call(platform::kEmsAllocate, 0);
  r.bx = pages;
  Run(r);
  // Stored whatever the driver answered, so the value is a usable handle only when Status is 0.
  handle = r.dx;
  if (Status == 0) g_ems.handles.Append(handle);
}

void EmsDeallocate(uint16_t handle) {
  platform::Registers r = Call(platform::kEmsRelease, handle);
  Run(r);
}

void EmsFree(uint16_t handle) {
  EmsDeallocate(handle);
  if (Status == 0) g_ems.handles.Remove(handle);
}

void EmsMap(uint16_t handle, uint16_t logicalPage, uint8_t physicalPage) {
  platform::Registers r = Call(platform::kEmsMap, handle);
  r.set_al(physicalPage);
  r.bx = logicalPage;
  Run(r);
}

void EmsMapPages(uint16_t handle, uint16_t firstLogicalPage, uint8_t firstPhysicalPage, uint8_t count) {
  if (firstPhysicalPage >= platform::kEmsFramePages) return;
  // The sum is formed as int and cannot wrap: 4 pages from physical page 2 on are cut to 2, which
  // fill pages 2 and 3.
  if (firstPhysicalPage + count > platform::kEmsFramePages)
    count = static_cast<uint8_t>(platform::kEmsFramePages - firstPhysicalPage);
  for (uint8_t i = 0; i < count; ++i)
    EmsMap(handle, static_cast<uint16_t>(firstLogicalPage + i), static_cast<uint8_t>(firstPhysicalPage + i));
}

void EmsRestoreMap(uint16_t handle) {
  platform::Registers r = Call(platform::kEmsRestorePageMap, handle);
  Run(r);
}

}  // namespace zem
