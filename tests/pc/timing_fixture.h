// A virtual-clock machine made current, with the helpers that timing tests
// share: programming channel 0 as a program does, a counting INT 8 handler,
// and running machine time forward through idle waits.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace timing_test {

class TimingTest : public testing::Test {
 protected:
  explicit TimingTest(pc::Profile profile = {}, pc::ClockKind kind = pc::ClockKind::kVirtual)
      : m(profile, kind, Hooks()), scope(m) {}

  pc::HostHooks Hooks() {
    pc::HostHooks hooks;
    hooks.diagnostic = [this](std::string_view text) { notes.emplace_back(text); };
    return hooks;
  }

  static void ProgramChannel0(uint8_t control, uint16_t divisor) {
    platform::DisableInterrupts();
    platform::OutPort(0x43, control);
    platform::OutPort(0x40, static_cast<uint8_t>(divisor));
    platform::OutPort(0x40, static_cast<uint8_t>(divisor >> 8));
    platform::EnableInterrupts();
  }

  static uint16_t ReadLatchedCount() {
    platform::OutPort(0x43, 0x00);
    uint8_t lo = platform::InPort(0x40);
    uint8_t hi = platform::InPort(0x40);
    return static_cast<uint16_t>(hi << 8 | lo);
  }

  // Installs an INT 8 handler that records the time of each call and sends
  // the end of interrupt when `eoi` is set.
  void HookTimer(bool eoi = true) {
    m.SetVector(8, platform::MakeHostProc([this, eoi](platform::Registers&) {
                  handler_times.push_back(m.now);
                  if_in_handler.push_back(platform::InterruptsEnabled());
                  if (eoi) platform::OutPort(0x20, 0x20);
                }));
  }

  // Idle waits until machine time reaches `t`.
  void RunUntil(uint64_t t) {
    while (m.now < t) platform::WaitForInterrupt();
  }

  uint32_t Ticks() const { return pc::BdaDword(m.memory, platform::bda::kTickCount); }

  std::vector<std::string> notes;
  pc::Machine m;
  pc::MachineScope scope;
  std::vector<uint64_t> handler_times;
  std::vector<bool> if_in_handler;
};

inline constexpr uint64_t kSecond = 1193180;

}  // namespace timing_test
