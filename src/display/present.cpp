/*
 * Puts a decoded frame on the screen, loading a changed palette at the start of a retrace so the
 * colours are ready before the pixels.
 */
#include "display/present.h"

#include "display/frame_presenter.h"
#include "display/palette.h"
#include "platform/video_bios.h"

namespace zem {

void PresentDecodedFrame(const PresentStep& step, StorageBlock& frame) {
  if (step.palette_changed) {
    WaitRetrace();
    LoadPalette(0, kDacEntries, step.palette);
  } else if (step.vertical_sync) {
    WaitRetrace();
  }
  ShowFrame(static_cast<int16_t>(step.place.x), static_cast<int16_t>(step.place.y), frame);
  platform::FramePresented();
}

}  // namespace zem
