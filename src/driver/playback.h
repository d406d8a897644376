// The playback sequence: switches, checks, playback and the report.
#pragma once

namespace zem {

// Entered once after the banner; ends the program.
void PlaybackSequence();

}  // namespace zem
