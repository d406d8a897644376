/*
 * Keeps the BIOS tick count in the machine's memory, through small accessors for the BIOS data
 * area that the keyboard code uses too. InstallBiosTimer seeds the count from the time of day and
 * hooks the timer vector; from then on TimerTick advances it.
 */
#include "pc/bios_timer.h"

#include <cstring>

#include "pc/machine.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace pc {
namespace {

constexpr uint32_t kBdaLinear = uint32_t{platform::bda::kSegment} * 16;

uint8_t* BdaAt(const AddressSpace& memory, uint16_t offset) {
  return memory.base() + kBdaLinear + offset;
}

void TimerTick(Machine& m, platform::Registers& r) {
  uint32_t ticks = BdaDword(m.memory, platform::bda::kTickCount) + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    SetBdaByte(m.memory, platform::bda::kMidnightFlag, 1);
  }
  SetBdaDword(m.memory, platform::bda::kTickCount, ticks);
  // The hook runs after the new count is stored, so it sees this tick, and before the end of
  // interrupt.
  m.CallAt(m.GetVector(platform::kVectorUserTick), r);
  PicEndOfInterrupt(m.timing.pic);
}

}  // namespace

uint8_t BdaByte(const AddressSpace& memory, uint16_t offset) {
  return *BdaAt(memory, offset);
}
uint16_t BdaWord(const AddressSpace& memory, uint16_t offset) {
  uint16_t v;
  std::memcpy(&v, BdaAt(memory, offset), 2);
  return v;
}
uint32_t BdaDword(const AddressSpace& memory, uint16_t offset) {
  uint32_t v;
  std::memcpy(&v, BdaAt(memory, offset), 4);
  return v;
}
void SetBdaByte(AddressSpace& memory, uint16_t offset, uint8_t value) {
  *BdaAt(memory, offset) = value;
}
void SetBdaWord(AddressSpace& memory, uint16_t offset, uint16_t value) {
  std::memcpy(BdaAt(memory, offset), &value, 2);
}
void SetBdaDword(AddressSpace& memory, uint16_t offset, uint32_t value) {
  std::memcpy(BdaAt(memory, offset), &value, 4);
}

uint32_t TicksAtTimeOfDay(uint64_t microseconds_since_midnight) {
  // Noon, 43,200,000,000 microseconds, gives 786,520 ticks. The last two milliseconds of a day
  // already come to 1,573,040, a count the handler wraps to 0, so the result is held at 1,573,039.
  uint64_t ticks = microseconds_since_midnight * kPitClocksPerSecond / (65536ull * 1000000);
  return static_cast<uint32_t>(ticks < kTicksPerDay ? ticks : kTicksPerDay - 1);
}

void InstallBiosTimer(Machine& m, uint64_t microseconds_since_midnight) {
  SetBdaDword(m.memory, platform::bda::kTickCount, TicksAtTimeOfDay(microseconds_since_midnight));
  SetBdaByte(m.memory, platform::bda::kMidnightFlag, 0);
  m.timing.bios_timer.handler = m.AddHostProc([&m](platform::Registers& r) { TimerTick(m, r); });
  m.SetVector(platform::kVectorTimer, m.timing.bios_timer.handler);
}

}  // namespace pc
