// Video state (INT 10h, VBE, DAC, CRTC, retrace).
#pragma once

namespace pc {

struct Video {};

}  // namespace pc
