#include "storage/scratch.h"

#include "runtime/module_state.h"
#include "platform/dos.h"

namespace zem {
namespace {

struct ScratchState {
  uint16_t segment = 0;  // 0: not taken yet
};

ScratchState g_scratch;
ZEM_RESET_AT_STARTUP(g_scratch);

}  // namespace

bool ScratchAddress(uint16_t offset, platform::FarPtr& address) {
  if (g_scratch.segment == 0) {
    platform::Registers r;
    r.set_ah(platform::kDosAllocate);
    r.bx = (kScratchBytes + 15) / 16;
    platform::Int21(r);
    if (r.carry() || r.ax == 0) return false;
    g_scratch.segment = r.ax;
  }
  address = {offset, g_scratch.segment};
  return true;
}

}  // namespace zem
