#include "runtime/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/exit_routines.h"
#include "runtime/interrupt_vectors.h"
#include "runtime/module_state.h"
#include "runtime/real_mode_buffer.h"
#include "runtime/status.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace zem {
namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kDefaultTransferArea = 0x0080;  // PSP offset, 128 bytes
constexpr uint16_t kDefaultTransferBytes = 128;

// The vectors the run-time took over and what they held before.
struct VectorState {
  bool installed = false;
  platform::FarPtr previous_ctrl_break;
  platform::FarPtr previous_critical_error;
};

VectorState g_vectors;
ZEM_RESET_AT_STARTUP(g_runtime);
ZEM_RESET_AT_STARTUP(g_vectors);

// While the exit routines run, a Ctrl-Break does not end the program again
// (which would cut the routine it came in short, the storage clean-up
// among them): it is noted, and the program ends with kExitCtrlBreak once
// they are done.
struct EndingState {
  bool ending = false;
  bool broken = false;
};
EndingState g_ending;
ZEM_RESET_AT_STARTUP(g_ending);

void OnCtrlBreak() {
  if (g_ending.ending) {
    g_ending.broken = true;
    return;
  }
  EndProgram(kExitCtrlBreak);
}

void RestoreVectors() {
  if (!g_vectors.installed) return;
  g_vectors.installed = false;
  SetInterruptVector(platform::kVectorCtrlBreak, g_vectors.previous_ctrl_break);
  SetInterruptVector(platform::kVectorCriticalError, g_vectors.previous_critical_error);
}

}  // namespace

ProcessorClass DetectProcessor() {
  // An 8086 keeps bits 12-15 set, a 286 in real mode keeps them clear.
  if ((platform::FlagsAfterLoad(0x0000) & 0xF000) == 0xF000) return ProcessorClass::k8086;
  if ((platform::FlagsAfterLoad(0xF000) & 0xF000) == 0) return ProcessorClass::k286;
  return ProcessorClass::k386;
}

ProcessorClass Processor() {
  return g_runtime.processor;
}

void RuntimeStartup() {
  ResetModuleState();
  Status = 0;
  g_runtime.processor = DetectProcessor();

  g_vectors.previous_ctrl_break = GetInterruptVector(platform::kVectorCtrlBreak);
  g_vectors.previous_critical_error = GetInterruptVector(platform::kVectorCriticalError);
  g_vectors.installed = true;
  SetInterruptVector(platform::kVectorCtrlBreak,
                     platform::MakeHostProc([](platform::Registers&) { OnCtrlBreak(); }));
  SetInterruptVector(platform::kVectorCriticalError, platform::MakeHostProc([](platform::Registers& r) {
                       r.set_al(platform::kCriticalFail);
                     }));
}

void WriteStandardOutput(const char* text, uint16_t length) {
  auto write = [](platform::FarPtr at, const char* piece, uint16_t count) {
    std::memcpy(platform::HostAddress(at), piece, count);
    platform::Registers r;
    r.set_ah(platform::kDosWrite);
    r.bx = kStandardOutput;
    r.cx = count;
    r.ds = at.seg;
    r.dx = at.off;
    platform::Int21(r);
  };
  RealModeBuffer buffer(length);
  if (buffer.ok()) {
    write(buffer.address(), text, length);
    return;
  }
  // No DOS memory to spare: through the PSP's default transfer area, in
  // pieces (the command tail there is overwritten).
  platform::Registers r;
  r.set_ah(platform::kDosGetPsp);
  platform::Int21(r);
  for (uint16_t done = 0; done < length;) {
    auto count = static_cast<uint16_t>(std::min<uint32_t>(length - done, kDefaultTransferBytes));
    write({kDefaultTransferArea, r.bx}, text + done, count);
    done = static_cast<uint16_t>(done + count);
  }
}

void EndProgram(uint16_t code) {
  g_ending.ending = true;
  RunExitRoutines();
  g_ending.ending = false;
  if (g_ending.broken) code = kExitCtrlBreak;
  RestoreVectors();
  platform::Registers r;
  r.set_ah(platform::kDosEndProgram);
  r.set_al(static_cast<uint8_t>(code));
  platform::Int21(r);
  // DOS never returns from AH=4Ch; a machine without DOS still must not.
  std::_Exit(code & 0xFF);
}

}  // namespace zem
