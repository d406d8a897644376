/*
 * DetectXms asks the multiplex interrupt for the driver's entry point, and later requests reach it
 * as far calls through XmsCall, which leaves the outcome in Status. Reads and writes share Move,
 * which describes the transfer in a request record in the scratch buffer. The handle list gains an
 * entry after a successful allocation and loses it on release.
 */
#include "storage/extended_memory.h"

#include "runtime/module_state.h"
#include "runtime/status.h"
#include "platform/xms.h"
#include "storage/scratch.h"

namespace zem {
namespace {

struct XmsState {
  bool present = false;
  platform::FarPtr entry{};
  HandleList handles;
};

XmsState g_xms;
ZEM_RESET_AT_STARTUP(g_xms);

// A move request takes a conventional address in its 32-bit offset field, segment in the high word
// and offset in the low: 1234:0010 becomes 12340010h.
uint32_t AsDword(platform::FarPtr p) {
  return uint32_t{p.seg} << 16 | p.off;
}

void Move(uint32_t length, uint16_t source_handle, uint32_t source_offset, uint16_t destination_handle,
          uint32_t destination_offset) {
  platform::FarPtr request;
  if (!ScratchAddress(kScratchMoveOffset, request)) {
    Status = kXmsCallFailed;
    return;
  }
  platform::PokeDword(request.seg, static_cast<uint16_t>(request.off + platform::kXmsMoveLength), length);
  platform::PokeWord(request.seg, static_cast<uint16_t>(request.off + platform::kXmsMoveSourceHandle),
                     source_handle);
  platform::PokeDword(request.seg, static_cast<uint16_t>(request.off + platform::kXmsMoveSourceOffset),
                      source_offset);
  platform::PokeWord(request.seg, static_cast<uint16_t>(request.off + platform::kXmsMoveDestinationHandle),
                     destination_handle);
  platform::PokeDword(request.seg, static_cast<uint16_t>(request.off + platform::kXmsMoveDestinationOffset),
                      destination_offset);
  platform::Registers r;
  r.set_ah(platform::kXmsMove);
  r.ds = request.seg;
  r.si = request.off;
  XmsCall(r);
}

}  // namespace

void DetectXms() {
  // Cleared first, so a repeated detection that finds no driver does not keep the earlier answer.
  g_xms.present = false;
  platform::Registers r;
  r.ax = platform::kMultiplexXmsInstalled;
  platform::Int2F(r);
  if (r.al() != platform::kXmsInstalledAnswer) return;
  platform::Registers e;
  e.ax = platform::kMultiplexXmsEntry;
  platform::Int2F(e);
  g_xms.entry = {e.bx, e.es};
  g_xms.present = true;
}

bool XmsPresent() {
  return g_xms.present;
}
platform::FarPtr XmsEntry() {
  return g_xms.entry;
}
const HandleList& XmsHandles() {
  return g_xms.handles;
}

void XmsCall(platform::Registers& r) {
  if (!g_xms.present) return;
  platform::CallFar(g_xms.entry, r);
  Status = r.ax == 1 ? 0 : kXmsCallFailed;
}

void XmsAllocate(uint16_t& handle, int32_t size) {
  // Widened to 64 bits so that adding 1023 cannot overflow; 1,025 bytes round up to 2 KB.
  int64_t kb = (int64_t{size} + 1023) / 1024;
  // A full list refuses before the driver is asked, so no block is allocated that the clean-up
  // could not find.
  if (!g_xms.present || size < 0 || kb > kXmsLargestKb || g_xms.handles.Full()) {
    Status = kXmsCallFailed;
    return;
  }
  platform::Registers r;
  r.set_ah(platform::kXmsAllocate);
  r.dx = static_cast<uint16_t>(kb);
  XmsCall(r);
  handle = r.dx;
  if (Status == 0) g_xms.handles.Append(handle);
}

void XmsFree(uint16_t handle) {
  platform::Registers r;
  r.set_ah(platform::kXmsFree);
  r.dx = handle;
  XmsCall(r);
  g_xms.handles.Remove(handle);
}

void XmsWrite(uint16_t handle, platform::FarPtr source, uint32_t length, uint32_t destinationOffset) {
  // Handle 0 tells the driver that the offset beside it is a segment:offset address in
  // conventional memory.
  Move(length, 0, AsDword(source), handle, destinationOffset);
}

void XmsRead(uint16_t handle, platform::FarPtr destination, uint32_t length, uint32_t sourceOffset) {
  Move(length, handle, sourceOffset, 0, AsDword(destination));
}

}  // namespace zem
