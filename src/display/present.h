// The present step of a decoded frame, as the player takes it on every frame
// tick: the palette when the decode changed it (at a retrace), else a retrace
// wait when asked for, then the frame at its place on the screen.
#pragma once

#include <cstdint>

#include "display/video_modes.h"
#include "storage/storage_block.h"

namespace zem {

struct PresentStep {
  const uint8_t* palette = nullptr;  // 256 entries of red, green, blue (0-255)
  bool palette_changed = false;      // the decode applied a palette chunk
  bool vertical_sync = false;        // wait for the retrace on every frame
  FramePlace place;
};

// Leaves ShowFrame's Status.
void PresentDecodedFrame(const PresentStep& step, StorageBlock& frame);

}  // namespace zem
