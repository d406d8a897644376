// The video adapter's registers and the start-up text mode.
//
// Ports:
//   3C7h  DAC read index (write); DAC state (read: 3 after a read index, else 0)
//   3C8h  DAC write index
//   3C9h  DAC data: red, green, blue; the index advances after every third value.
//         The VGA DAC keeps only six bits of each value.
//   CRTC base (3D4h, or 3B4h in mode 7): index; base + 1: data (00h-18h,
//         0Eh/0Fh = cursor location high/low); base + 6: Input Status #1
//         (bit 3 = vertical retrace, bit 0 = display disabled).
// The CRTC ports of the other base do not answer (open bus), as on a VGA
// whose I/O address select follows the mode.
#include "pc/machine.h"
#include "pc/vga_modes.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/video_bios.h"

namespace pc {
namespace {

using platform::kCrtcDataOffset;
using platform::kInputStatusOffset;
using platform::kPortDacData;
using platform::kPortDacReadIndex;
using platform::kPortDacWriteIndex;

constexpr uint8_t kDacValueMask = 0x3F;
constexpr uint8_t kOpenBus = 0xFF;

constexpr uint64_t kFramesPerSecond = 70;
// One 70 Hz frame lasts kPitClocksPerSecond / 70 clocks; times are scaled by
// 70 so the frame boundaries stay exact: frame k starts at
// k * kPitClocksPerSecond / 70.
constexpr uint64_t kScaledFrame = kPitClocksPerSecond;
constexpr uint64_t kScaledRetraceStart = kScaledFrame - kScaledFrame / 20;

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

void AdvanceDac(uint8_t& index, uint8_t& component) {
  if (++component == 3) {
    component = 0;
    ++index;  // wraps from 255 to 0
  }
}

}  // namespace

bool InVerticalRetrace(uint64_t pit_clocks) {
  return (pit_clocks * kFramesPerSecond) % kScaledFrame >= kScaledRetraceStart;
}

uint64_t NextRetraceEdge(const Machine& m) {
  uint64_t scaled = m.now * kFramesPerSecond;
  uint64_t frame_start = scaled - scaled % kScaledFrame;
  uint64_t next = InVerticalRetrace(m.now) ? frame_start + kScaledFrame : frame_start + kScaledRetraceStart;
  return CeilDiv(next, kFramesPerSecond);
}

void InitVideo(Machine& m) {
  platform::FarPtr int10 = m.AddHostProc([&m](platform::Registers& r) { ServeInt10(m, r); });
  m.SetVector(platform::kVectorVideo, int10);
  platform::FarPtr window = m.AddHostProc([&m](platform::Registers& r) { ServeVbeWindow(m, r); });
  m.video.vbe_window_function = (uint32_t{window.seg} << 16) | window.off;
  SetBiosMode(m, m.profile.StartupVideoMode());
}

uint8_t ReadVideoPort(Machine& m, uint16_t port) {
  Video& v = m.video;
  switch (port) {
    case kPortDacReadIndex:
      return v.dac_reading ? 0x03 : 0x00;
    case kPortDacWriteIndex:
      return v.dac_write_index;
    case kPortDacData: {
      uint8_t value = v.dac[v.dac_read_index][v.dac_read_component];
      AdvanceDac(v.dac_read_index, v.dac_read_component);
      return value;
    }
    default:
      break;
  }
  if (port == v.crtc_base) return v.crtc_index;
  if (port == v.crtc_base + kCrtcDataOffset)
    return v.crtc_index < v.crtc.size() ? v.crtc[v.crtc_index] : kOpenBus;
  if (port == v.crtc_base + kInputStatusOffset) {
    return InVerticalRetrace(m.now) ? platform::kInputStatusRetrace | platform::kInputStatusDisplayDisabled
                                    : 0;
  }
  return kOpenBus;
}

void WriteVideoPort(Machine& m, uint16_t port, uint8_t value) {
  Video& v = m.video;
  switch (port) {
    case kPortDacReadIndex:
      v.dac_read_index = value;
      v.dac_read_component = 0;
      v.dac_reading = true;
      return;
    case kPortDacWriteIndex:
      v.dac_write_index = value;
      v.dac_write_component = 0;
      v.dac_reading = false;
      return;
    case kPortDacData:
      v.dac[v.dac_write_index][v.dac_write_component] = value & kDacValueMask;
      ++v.dac_writes;
      AdvanceDac(v.dac_write_index, v.dac_write_component);
      return;
    default:
      break;
  }
  if (port == v.crtc_base) {
    v.crtc_index = value;
  } else if (port == v.crtc_base + kCrtcDataOffset && v.crtc_index < v.crtc.size()) {
    v.crtc[v.crtc_index] = value;
  }
}

void NotifyFramePresented(Machine& m) {
  ++m.video.frames_presented;
  m.video.last_present_at = m.now;
  m.timing.keyboard.polls_since_frame = 0;
  m.timing.keyboard.read_since_frame = false;
}

const uint8_t* TextBuffer(const Machine& m) {
  uint32_t segment =
      m.video.mode == platform::kModeMonoText ? platform::kMonoTextSegment : platform::kColourTextSegment;
  return m.memory.base() + segment * 16;
}

TextCursor CurrentTextCursor(const Machine& m) {
  const uint8_t* bios = m.memory.base() + uint32_t{platform::bda::kSegment} * 16;
  uint8_t page = bios[platform::bda::kActivePage] & 7;
  return {bios[platform::bda::kCursorPositions + 2 * page],
          bios[platform::bda::kCursorPositions + 2 * page + 1]};
}

}  // namespace pc
