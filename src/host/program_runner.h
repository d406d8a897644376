// Runs a DOS program (the player's entry, or any function written against
// src/platform/) on a virtual PC set up from the host's settings: the profile,
// the clock, the front end, standard output with the text mirror, frame dumps,
// the text-screen file, the key script and the command tail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/settings.h"
#include "pc/machine.h"

namespace host {

// Exit status of a break (Ctrl-Break, an ending signal, the display lost).
inline constexpr int kBreakExit = 255;
// Exit status for a setting that cannot be honoured; the program never starts.
inline constexpr int kBadSettingExit = 125;
// Exit status when the machine itself fails (an internal error).
inline constexpr int kMachineFailureExit = 70;
// Exit status of a run whose program ended with 0 but whose frame dump or
// text file could not be written (the message names the file and the reason).
inline constexpr int kOutputFailureExit = 74;

// main(): reads the settings from the environment (kBadSettingExit and a
// message naming the variable on a bad one), passes argv[1..] joined by single
// spaces as the DOS command tail, runs `program` and returns its exit code's
// low 8 bits. It owns the ending signals from start to end (break_signals.h):
// while the machine lives they are its break request. Should a library end
// the process with exit() while the program runs (Xlib on a lost display),
// the program's scratch files are deleted and the status is kBreakExit.
int RunProgram(int argc, char** argv, const std::function<void()>& program);

struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;  // DOS writes to handle 1 and the text mirror, in order
  std::string diagnostics;      // machine notes and setting errors, one per line
};

// For tests: the same run in-process with the settings given and the output
// captured. `inspect`, when set, sees the machine after the program ended.
CapturedRun RunProgramCaptured(const Settings& settings, const std::vector<std::string>& args,
                               const std::function<void()>& program,
                               const std::function<void(const pc::Machine&)>& inspect = {});

}  // namespace host
