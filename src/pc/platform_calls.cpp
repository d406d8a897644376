// The platform calls of src/platform/, served by the current machine.
#include "pc/machine.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/video_bios.h"

namespace platform {
namespace {

bool IsTimingPort(uint16_t port) {
  return port == kPortPicCommand || (port >= kPortPitChannel0 && port <= kPortPitControl);
}

bool IsVideoPort(uint16_t port) {
  return port >= kPortVgaFirst && port <= kPortVgaLast;
}

}  // namespace

using pc::CurrentMachine;

uint8_t* HostLinear(uint32_t linear) {
  return CurrentMachine().memory.base() + linear;
}

void CallInterrupt(uint8_t n, Registers& r) {
  pc::Machine& m = CurrentMachine();
  // Comes before the vector is read: a handler delivered here may replace vector n, and this call
  // then uses the new one.
  m.SafePoint();
  m.CallAt(m.GetVector(n), r);
}

void CallFar(FarPtr entry, Registers& r) {
  pc::Machine& m = CurrentMachine();
  m.SafePoint();
  m.CallAt(entry, r);
}

FarPtr MakeHostProc(HostProc proc) {
  return CurrentMachine().AddHostProc(std::move(proc));
}

uint16_t FlagsAfterLoad(uint16_t value) {
  // The CPU classes differ in bits 12-15 of FLAGS after a load, which is how programs tell them
  // apart. Loading 7202h reads back as F202h on the 8086, 0202h on the 286 and 7202h on the 386.
  switch (CurrentMachine().profile.cpu) {
    case pc::CpuClass::k8086:
      return static_cast<uint16_t>(value | 0xF000);
    case pc::CpuClass::k286:
      return static_cast<uint16_t>(value & 0x0FFF);
    case pc::CpuClass::k386:
      return static_cast<uint16_t>(value & 0x7FFF);  // bit 15 is reserved
  }
  return value;
}

uint8_t InPort(uint16_t port) {
  pc::Machine& m = CurrentMachine();
  // Lets a program that does nothing but poll a port still receive its interrupts.
  m.SafePoint();
  if (IsTimingPort(port)) return pc::ReadTimingPort(m, port);
  if (IsVideoPort(port)) return pc::ReadVideoPort(m, port);
  return 0xFF;  // nothing answers: an open bus
}

void OutPort(uint16_t port, uint8_t value) {
  pc::Machine& m = CurrentMachine();
  // An interrupt already pending is handled before the write, while the port is still in its old
  // state.
  m.SafePoint();
  if (IsTimingPort(port))
    pc::WriteTimingPort(m, port, value);
  else if (IsVideoPort(port))
    pc::WriteVideoPort(m, port, value);
}

void OutPortString(uint16_t port, const uint8_t* data, size_t count) {
  pc::Machine& m = CurrentMachine();
  // The one safe point for the whole string: what is pending is delivered before the first byte,
  // and later requests wait until after the last.
  m.SafePoint();
  bool saved = m.interrupt_flag;
  m.interrupt_flag = false;  // one instruction: no interrupt in between
  for (size_t i = 0; i < count; ++i) {
    if (IsTimingPort(port))
      pc::WriteTimingPort(m, port, data[i]);
    else if (IsVideoPort(port))
      pc::WriteVideoPort(m, port, data[i]);
  }
  // Put back rather than set to true, since the caller may have disabled interrupts itself.
  m.interrupt_flag = saved;
}

void DisableInterrupts() {
  CurrentMachine().interrupt_flag = false;
}

void EnableInterrupts() {
  pc::Machine& m = CurrentMachine();
  m.interrupt_flag = true;
  // An interrupt held back while the flag was clear can be delivered here at once, without waiting
  // for the next platform call.
  m.SafePoint();
}

bool InterruptsEnabled() {
  return CurrentMachine().interrupt_flag;
}

void WaitForInterrupt() {
  pc::Machine& m = CurrentMachine();
  pc::WaitForEvent(m);
  // Closes the wait, so that the interrupt it waited for can be delivered before the program goes
  // on.
  m.SafePoint();
}

void FramePresented() {
  pc::Machine& m = CurrentMachine();
  pc::NotifyFramePresented(m);
  if (m.hooks.frame_presented) m.hooks.frame_presented();
}

}  // namespace platform
