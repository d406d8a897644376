#include "pc/timing.h"

#include <algorithm>
#include <ctime>

#include "pc/machine.h"
#include "platform/ports.h"

namespace pc {

namespace {

using platform::kPortPicCommand;
using platform::kPortPitChannel0;
using platform::kPortPitControl;

// IRET restores the interrupted code's flags, and the handler's nesting ends,
// however the handler leaves.
class HandlerScope {
 public:
  explicit HandlerScope(Machine& m) : m_(m), saved_if_(m.interrupt_flag) {
    m.interrupt_flag = false;
    ++m.timing.clock.handler_depth;
  }
  ~HandlerScope() {
    --m_.timing.clock.handler_depth;
    m_.interrupt_flag = saved_if_;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  Machine& m_;
  bool saved_if_;
};

void LocalTimeNow(CivilDate* date, uint64_t* microseconds_of_day) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  date->year = local.tm_year + 1900;
  date->month = static_cast<uint8_t>(local.tm_mon + 1);
  date->day = static_cast<uint8_t>(local.tm_mday);
  // A leap second (tm_sec 60) counts as the last second of its minute.
  auto second = static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
  *microseconds_of_day = second * 1000000 + static_cast<uint64_t>(ts.tv_nsec / 1000);
}

// With the virtual clock a port access takes one PIT clock (an ISA bus cycle
// is about a microsecond) and takes effect at its end. So code right after an
// interrupt never reads channel 0 at the very clock of the reload, and two
// reads of the count in a row differ, as on the hardware.
void BusCycle(Machine& m) {
  if (m.clock_kind == ClockKind::kVirtual) ++m.now;
  SyncTiming(m);
}

}  // namespace

void InitTiming(Machine& m) {
  m.timing = Timing{};
  m.timing.clock.host_origin_ns = HostMonotonicNs();
  CivilDate date;
  uint64_t microseconds = 0;
  LocalTimeNow(&date, &microseconds);
  InstallBiosTimer(m, microseconds);
  InstallBiosKeyboard(m);
  InstallRtc(m, date, static_cast<uint32_t>(microseconds / 1000000));
}

void SyncTiming(Machine& m) {
  Timing& t = m.timing;
  if (m.clock_kind == ClockKind::kReal) m.now = std::max(m.now, HostMachineTime(t.clock));
  if (PitNextExpiry(t.pit, t.clock.edges_checked_to) <= m.now) PicRequest(t.pic, platform::kIrqTimer);
  t.clock.edges_checked_to = m.now;
  DeliverDueKeys(m);
}

uint8_t ReadTimingPort(Machine& m, uint16_t port) {
  BusCycle(m);
  switch (port) {
    case kPortPicCommand:
      return PicRead(m.timing.pic);
    case kPortPitChannel0:
      m.timing.clock.count_polled = true;
      return PitReadData(m.timing.pit, m.now);
    default:
      return 0xFF;  // channels 1 and 2 are not modelled; 43h is write-only
  }
}

void WriteTimingPort(Machine& m, uint16_t port, uint8_t v) {
  BusCycle(m);  // rises under the old programming reach the PIC first
  switch (port) {
    case kPortPicCommand:
      PicWrite(m.timing.pic, v);
      return;
    case kPortPitChannel0:
      PitWriteData(m.timing.pit, m.now, v);
      return;
    case kPortPitControl:
      if ((v & 0xF0) == 0) m.timing.clock.count_polled = true;  // channel 0 latch
      PitWriteControl(m.timing.pit, m.now, v);
      return;
    default:
      return;
  }
}

void DeliverPendingInterrupts(Machine& m) {
  MachineClock& clock = m.timing.clock;
  if (clock.wait_just_ended) {
    clock.wait_just_ended = false;
  } else if (clock.handler_depth == 0) {
    ++clock.main_line_calls;
  }
  SyncTiming(m);
  if (!m.interrupt_flag || PicPendingLevel(m.timing.pic) != int{platform::kIrqTimer}) return;
  PicAcknowledge(m.timing.pic, platform::kIrqTimer);
  HandlerScope in_handler(m);
  platform::Registers r;
  m.CallAt(m.GetVector(platform::kVectorTimer), r);
}

uint64_t NextTimingEvent(const Machine& m) {
  const Timing& t = m.timing;
  uint64_t due = m.now + (t.clock.count_polled ? kPollWaitClocks : kLongestWaitClocks);
  due = std::min(due, PitNextExpiry(t.pit, m.now));
  due = std::min(due, NextRetraceEdge(m));
  due = std::min(due, NextScheduledKey(m));
  return due;
}

void WaitForEvent(Machine& m) {
  SyncTiming(m);
  uint64_t due = NextTimingEvent(m);
  m.timing.clock.count_polled = false;
  if (m.clock_kind == ClockKind::kVirtual) {
    m.now = due;
  } else {
    SleepUntilMachineTime(m.timing.clock, due);
  }
  SyncTiming(m);
  m.timing.clock.wait_just_ended = true;
}

}  // namespace pc
