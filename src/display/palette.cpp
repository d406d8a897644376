#include "display/palette.h"

#include <algorithm>

#include "platform/ports.h"

namespace zem {

void LoadPalette(uint8_t first, uint16_t count, const uint8_t* entries) {
  // More entries than the DAC has would only wrap round onto the first ones.
  count = std::min(count, kDacEntries);
  uint8_t values[kDacEntries * 3];
  const size_t n = size_t{count} * 3;
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<uint8_t>(entries[i] >> 2);  // the DAC takes 6 bits
  platform::OutPort(platform::kPortDacWriteIndex, first);
  platform::OutPortString(platform::kPortDacData, values, n);
}

void LoadPalette(uint8_t first, uint16_t count, platform::FarPtr entries) {
  LoadPalette(first, count, platform::HostAddress(entries));
}

void WaitRetrace() {
  const auto port = static_cast<uint16_t>(
      platform::PeekWord(platform::bda::kSegment, platform::bda::kCrtcBase) + platform::kInputStatusOffset);
  while (platform::InPort(port) & platform::kInputStatusRetrace) platform::WaitForInterrupt();
  while (!(platform::InPort(port) & platform::kInputStatusRetrace)) platform::WaitForInterrupt();
}

}  // namespace zem
