// The playback sequence: switches, checks, opening the file, the frame
// buffer and the screen mode, the main loop (decode, present on time, ESC,
// passes), the freeze, the return to text and the report.
#pragma once

#include <cstdint>

#include "anim/anim_file.h"
#include "anim/palette.h"
#include "runtime/real48.h"
#include "storage/storage_block.h"
#include "timing/frame_timer.h"

namespace zem {

inline constexpr uint16_t kExitEscape = 1000;

struct PlaybackState {
  // Settings from the switches.
  bool VerticalSync = false;  // /V
  uint16_t Resolution = 0;    // /R; 0: chosen from the frame width
  Real48 FrameRate;           // /S, else the file's rate
  uint16_t LoopCount = 0;     // /L; 0: endless; 1 when /L is absent
  bool LoopGiven = false;
  uint16_t FreezeMs = 0;  // /F; 0: until a key is pressed
  bool FreezeGiven = false;
  bool MaxSpeed = false;  // /M

  // The run.
  uint16_t FrameWidth = 0;
  uint16_t FrameHeight = 0;
  uint16_t OffsetX = 0;
  uint16_t OffsetY = 0;
  uint32_t FramesShown = 0;
  uint16_t PassCount = 65535;
  Stopwatch stopwatch;
  AnimFile anim;
  StorageBlock FrameBuffer;
  Palette palette{};
};

inline PlaybackState g_playback;

// Entered once after the banner; ends the program.
[[noreturn]] void PlaybackSequence();

// The frame callback: palette (or retrace with /V), then the frame at the
// centring offsets. Runs inside the timer interrupt or on the main line.
void PresentFrame();

// /S's value as the player uses it: below 1.0 (absent included) the file's
// rate, unlimited; above 50.0, 50.0; otherwise to the nearest tenth, a tie
// going to the even tenth.
Real48 ChooseFrameRate(Real48 requested, double file_rate);

}  // namespace zem
