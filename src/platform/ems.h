// LIM expanded memory driver, INT 67h. AH returns the status: 00h success,
// 80h internal error, 83h invalid handle, 84h undefined function, 85h no
// handles left, 86h a saved page map holds the handle, 87h more pages than
// exist, 88h more pages than are free, 89h zero pages asked, 8Ah logical page
// out of range, 8Bh physical page out of range.
//
//   AH=41h page frame        -> BX=segment of the page frame
//   AH=43h allocate          BX=pages -> DX=handle
//   AH=44h map               AL=physical page (0-3), BX=logical page (FFFFh unmaps), DX=handle
//   AH=45h release           DX=handle
//   AH=47h save page map     DX=handle
//   AH=48h restore page map  DX=handle
//
// The driver's device header, found through the segment of the INT 67h
// vector, holds the name "EMMXXXX0" at offset 0Ah. A page mapped into the
// frame is the logical page itself: writes land in it at once.
#pragma once

#include "platform/cpu.h"

namespace platform {

inline constexpr uint16_t kEmsPageBytes = 16384;

inline void Int67(Registers& r) {
  CallInterrupt(0x67, r);
}

}  // namespace platform
