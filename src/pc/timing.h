// Timing devices: PIT channel 0, PIC, the machine clock, keyboard ring, RTC.
#pragma once

namespace pc {

struct Timing {};

}  // namespace pc
