#include "pc/pit.h"

namespace pc {
namespace {

constexpr uint8_t kAccessLatch = 0;
constexpr uint8_t kAccessLow = 1;
constexpr uint8_t kAccessHigh = 2;

// Clocks from the start of a cycle to the point where a running count may be
// replaced: the middle of the cycle in mode 3, its end in mode 2.
uint32_t HighClocks(uint8_t mode, uint32_t count) {
  return mode == 3 ? (count + 1) / 2 : count;
}

// When the cycle that the stretch is part of began.
uint64_t CycleOrigin(const Pit::Stretch& s, uint8_t mode) {
  return s.starts_low ? s.start - HighClocks(mode, s.count) : s.start;
}

// First cycle end strictly after `t` (t >= s.start).
uint64_t CycleEndAfter(const Pit::Stretch& s, uint8_t mode, uint64_t t) {
  uint64_t origin = CycleOrigin(s, mode);
  return origin + ((t - origin) / s.count + 1) * s.count;
}

const Pit::Stretch& StretchAt(const Pit& pit, uint64_t t) {
  return pit.has_next && t >= pit.next.start ? pit.next : pit.current;
}

void Settle(Pit& pit, uint64_t now) {
  if (pit.has_next && now >= pit.next.start) {
    pit.current = pit.next;
    pit.has_next = false;
  }
}

void LoadCount(Pit& pit, uint64_t now, uint32_t written) {
  uint32_t count = written == 0 ? 65536 : written;
  if (count < 2) count = 2;  // 1 is no legal count in modes 2 and 3
  if (!pit.running) {
    pit.current = {now, count, false};
    pit.has_next = false;
    pit.running = true;
    return;
  }
  Settle(pit, now);
  const Pit::Stretch& cur = pit.current;
  uint64_t into_cycle = (now - CycleOrigin(cur, pit.mode)) % cur.count;
  uint64_t cycle_start = now - into_cycle;
  uint32_t high = HighClocks(pit.mode, cur.count);
  if (pit.mode == 3 && into_cycle < high) {
    pit.next = {cycle_start + high, count, true};
  } else {
    pit.next = {cycle_start + cur.count, count, false};
  }
  pit.has_next = true;
}

}  // namespace

uint16_t PitCount(const Pit& pit, uint64_t now) {
  if (!pit.running) return pit.stopped_value;
  const Pit::Stretch& s = StretchAt(pit, now);
  uint64_t into_cycle = (now - CycleOrigin(s, pit.mode)) % s.count;
  if (pit.mode != 3) return static_cast<uint16_t>(s.count - into_cycle);
  uint32_t high = HighClocks(3, s.count);
  uint64_t into_half = into_cycle < high ? into_cycle : into_cycle - high;
  uint32_t top = s.count & ~1u;  // an odd count is loaded less one
  return static_cast<uint16_t>(top - 2 * into_half);
}

uint64_t PitNextExpiry(const Pit& pit, uint64_t after) {
  if (!pit.running) return kNever;
  const Pit::Stretch& s = StretchAt(pit, after);
  uint64_t end = CycleEndAfter(s, pit.mode, after);
  if (&s == &pit.current && pit.has_next && end > pit.next.start) {
    end = CycleEndAfter(pit.next, pit.mode, pit.next.start);
  }
  return end;
}

void PitWriteControl(Pit& pit, uint64_t now, uint8_t value) {
  if ((value & 0xC0) != 0) return;  // channels 1 and 2, read-back: not modelled
  uint8_t access = (value >> 4) & 3;
  if (access == kAccessLatch) {
    if (!pit.latched) {
      pit.latch_value = PitCount(pit, now);
      pit.latched = true;
    }
    return;
  }
  pit.stopped_value = PitCount(pit, now);
  uint8_t mode = (value >> 1) & 7;
  // 6 and 7 are 2 and 3; the one-shot and strobe modes run as the rate
  // generator, which is all a program on this machine asks of channel 0.
  pit.mode = (mode & 3) == 3 ? 3 : 2;
  pit.access = access;
  pit.running = false;
  pit.has_next = false;
  pit.write_high_next = false;
  pit.read_high_next = false;
  pit.latched = false;
}

void PitWriteData(Pit& pit, uint64_t now, uint8_t value) {
  switch (pit.access) {
    case kAccessLow:
      LoadCount(pit, now, value);
      return;
    case kAccessHigh:
      LoadCount(pit, now, uint32_t{value} << 8);
      return;
    default:
      if (!pit.write_high_next) {
        pit.write_low = value;
        pit.write_high_next = true;
      } else {
        pit.write_high_next = false;
        LoadCount(pit, now, pit.write_low | uint32_t{value} << 8);
      }
  }
}

uint8_t PitReadData(Pit& pit, uint64_t now) {
  uint16_t count = pit.latched ? pit.latch_value : PitCount(pit, now);
  bool high = pit.access == kAccessHigh || (pit.access != kAccessLow && pit.read_high_next);
  if (pit.access != kAccessLow && pit.access != kAccessHigh) pit.read_high_next = !pit.read_high_next;
  if (!pit.read_high_next) pit.latched = false;  // the last byte of the value was read
  return static_cast<uint8_t>(high ? count >> 8 : count);
}

}  // namespace pc
