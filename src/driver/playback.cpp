/*
 * Runs a whole playback, from the switches to the closing report, on the single shared g_playback.
 * PlaybackSequence does the checks, opens the file, saves the text screen, allocates the frame
 * buffer and sets the mode, then hands over to PlayLoop. Frames reach the screen through
 * PresentFrame, which the loop calls itself at maximum speed and the frame timer is given
 * otherwise. Once the text screen has been saved, every failure path goes through BackToText
 * before its message.
 */
#include "driver/playback.h"

#include <cstdint>

#include "anim/frame_decoder.h"
#include "display/console.h"
#include "display/present.h"
#include "display/video_modes.h"
#include "driver/back_to_text.h"
#include "driver/messages.h"
#include "runtime/module_state.h"
#include "driver/report.h"
#include "runtime/runtime.h"
#include "runtime/status.h"
#include "driver/switches.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "storage/drives.h"

namespace zem {
namespace {

ZEM_RESET_AT_STARTUP(g_playback);

constexpr uint16_t kExitFailure = 1;

[[noreturn]] void Fail(std::string_view message, uint16_t code) {
  WriteLine(message);
  EndProgram(code);
}

void ReadSwitches(PlaybackState& p) {
  BuildCommandLine();
  p.VerticalSync = GetSwitch("/V", 'n', nullptr);
  GetSwitch("/R", 'i', &p.Resolution);
  GetSwitch("/S", 'r', &p.FrameRate);
  p.LoopGiven = GetSwitch("/L", 'i', &p.LoopCount);
  p.FreezeGiven = GetSwitch("/F", 'i', &p.FreezeMs);
  p.MaxSpeed = GetSwitch("/M", 'n', nullptr);
  // Without /L the animation plays once.
  if (!p.LoopGiven) p.LoopCount = 1;
}

// Drive of the name: its letter when it starts with "X:", else the current.
uint8_t DriveOf(const PString& name) {
  // The letter becomes a drive number: "C:" gives 43h - 40h = 3. Zero stands for the current
  // drive.
  if (name.size() >= 2 && name[1] == ':') return static_cast<uint8_t>(name[0] - 0x40);
  return 0;
}

void OpenFile(PlaybackState& p) {
  OpenAnim(p.anim, CommandLine);
  // Fail does not return, so the cases need no break.
  switch (Status) {
    case 0:
      return;
    case kOpenCannotOpen:
      Fail(messages::kOpenFailed, kOpenCannotOpen);
    case kOpenNotZem:
      Fail(messages::kNotZem, kOpenNotZem);
    case kOpenVersion:
      Fail(messages::kVersion, kOpenVersion);
    default:
      EndProgram(static_cast<uint16_t>(Status));
  }
}

void SetScreen(PlaybackState& p) {
  // Zero means no width was requested, so the image's own width picks one.
  if (p.Resolution == 0) p.Resolution = ResolutionFor(p.anim.Header.ImageWidth);
  if (!SetModeFor(p.anim.Header.ImageDepth, p.Resolution)) {
    BackToText();
    Fail(messages::kResolution, static_cast<uint16_t>(Status));
  }
  // Centring reads ScreenWidth and ScreenHeight, so it has to follow the mode set.
  const FramePlace place = CentreFrame(p.FrameWidth, p.FrameHeight);
  p.OffsetX = place.x;
  p.OffsetY = place.y;
}

// Decodes and presents frames until ESC, the last pass or a file that cannot
// be rewound.
void PlayLoop(PlaybackState& p) {
  for (;;) {
    DecodeFrame(p.anim, p.FrameBuffer, p.palette);
    if (Status != 0) {
      TimerStop();
      BackToText();
      Fail(messages::kReadFailed, static_cast<uint16_t>(Status));
    }
    ++p.FramesShown;
    if (p.MaxSpeed)
      PresentFrame();
    else
      TimerWaitFrame();
    if (KeyPressed() && ReadKey() == platform::kKeyEscape) {
      // Leaving by ESC also cancels the freeze, so the user is not kept waiting on the last frame.
      p.FreezeGiven = false;
      ExitCode = kExitEscape;
      return;
    }
    // At the end of the file it seeks back to frame 1. If EndOfFile is still set after that, the
    // rewind failed and the test below ends playback.
    if (p.anim.EndOfFile) {
      if (!p.MaxSpeed) TimerRestart();
      SeekFrame(p.anim, 1);
      ++p.PassCount;
      // A pass counter that wraps restarts at 1, so it never reads 0 after a completed pass.
      if (p.PassCount == 0) p.PassCount = 1;
    }
    if (p.anim.EndOfFile || p.PassCount == p.LoopCount) return;
  }
}

void Freeze(const PlaybackState& p) {
  if (!p.FreezeGiven) return;
  // A time of 0 waits for a key instead.
  if (p.FreezeMs != 0) return DelayMs(p.FreezeMs);
  while (!KeyPressed()) platform::WaitForInterrupt();
}

ReportData ReportOf(const PlaybackState& p, uint32_t file_bytes) {
  ReportData r;
  r.file_name = CommandLine;
  r.FrameWidth = p.FrameWidth;
  r.FrameHeight = p.FrameHeight;
  r.ImageDepth = p.anim.Header.ImageDepth;
  r.FrameCount = p.anim.Header.FrameCount;
  r.FramesPerSecond = p.anim.Header.FramesPerSecond;
  r.Flags = p.anim.Header.Flags;
  r.MaxSpeed = p.MaxSpeed;
  r.FramesShown = p.FramesShown;
  r.FileBytes = file_bytes;
  r.stopwatch = p.stopwatch;
  return r;
}

}  // namespace

// Requests below 1 take the file's own rate, and those above 50 are held at 50. The rest are
// rounded to tenths: 24.56 becomes 245.6, then 246, then 24.6.
Real48 ChooseFrameRate(Real48 requested, double file_rate) {
  if (requested < RealFromInteger(1)) return RealFromDouble(file_rate);
  if (requested > RealFromInteger(50)) return RealFromInteger(50);
  return RealFromInteger(RoundHalfEven(requested * RealFromInteger(10))) / RealFromInteger(10);
}

// Takes no arguments because it also serves as the TimerStart callback, so it finds its state in
// g_playback.
void PresentFrame() {
  PlaybackState& p = g_playback;
  PresentStep step;
  step.palette = p.palette.data();
  step.palette_changed = PaletteChanged();
  step.vertical_sync = p.VerticalSync;
  step.place = {p.OffsetX, p.OffsetY};
  PresentDecodedFrame(step, p.FrameBuffer);
}

void PlaybackSequence() {
  PlaybackState& p = g_playback;
  if (ParamCount() == 0) {
    WriteUsage();
    EndProgram(0);
  }
  ReadSwitches(p);
  if (!IsVga()) Fail(messages::kNoVga, kExitFailure);
  bool has_dot = false;
  // A dot anywhere in the name, even in a directory part, keeps the extension from being added.
  for (uint8_t i = 0; i < CommandLine.size(); ++i) has_dot = has_dot || CommandLine[i] == '.';
  if (!has_dot) CommandLine += ".ZEM";
  if (DriveIsRemovable(DriveOf(CommandLine))) Fail(messages::kNotFixedDisk, kExitFailure);
  OpenFile(p);
  p.FrameRate = ChooseFrameRate(p.FrameRate, p.anim.Header.FramesPerSecond);
  // Earlier failures write straight onto the untouched text screen; from here on it must be
  // restored first.
  TakeTextScreen();
  p.FrameWidth = static_cast<uint16_t>(p.anim.Header.ImageWidth);
  p.FrameHeight = static_cast<uint16_t>(p.anim.Header.ImageHeight);
  AllocateBlock(p.FrameBuffer, FrameBufferBytes(p.anim), kFrameBufferKinds);
  if (Status != 0) {
    BackToText();
    Fail(messages::kNoMemory, kExitFailure);
  }
  SetScreen(p);

  if (p.MaxSpeed)
    StopwatchMark(p.stopwatch, true);
  else
    TimerStart(PresentFrame, p.FrameRate);
  PlayLoop(p);
  if (p.MaxSpeed) StopwatchMark(p.stopwatch, false);
  TimerStop();

  // The size is taken while the file is still open, for the report written after CloseAnim.
  auto file_bytes = static_cast<uint32_t>(AnimFileSize(p.anim));
  CloseAnim(p.anim);
  FreeBlock(p.FrameBuffer);
  // Freezing comes before BackToText, as the mode change would remove the last frame.
  Freeze(p);
  BackToText();
  WriteReport(ReportOf(p, file_bytes));
  EndProgram(ExitCode);
}

}  // namespace zem
