#include "driver/playback.h"

#include "driver/runtime.h"
#include "driver/switches.h"

namespace zem {

// Only the first step so far: without parameters, the usage text.
void PlaybackSequence() {
  if (ParamCount() == 0) WriteUsage();
  EndProgram(0);
}

}  // namespace zem
