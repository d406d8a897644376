// The run-time support: start-up (module state, processor class, the Ctrl-C
// and critical-error handlers) and the one way the program ends.
#pragma once

#include <cstdint>

namespace zem {

enum class ProcessorClass : uint8_t { k8086, k286, k386 };

struct RuntimeState {
  uint16_t ExitCode = 0;  // exit code of a run that reaches the closing report
  ProcessorClass processor = ProcessorClass::k8086;
};

inline RuntimeState g_runtime;
inline uint16_t& ExitCode = g_runtime.ExitCode;

inline constexpr uint16_t kExitCtrlBreak = 255;
inline constexpr uint16_t kExitProcessor = 101;

// Puts every module's variables back to their start values, finds the
// processor class and takes over INT 23h (Ctrl-C/Ctrl-Break: the program
// ends with exit code 255, exit routines run) and INT 24h (critical errors
// make the DOS call fail instead of asking the user).
void RuntimeStartup();

// From FLAGS bits 12-15 as a PUSHF/POPF round trip leaves them.
ProcessorClass DetectProcessor();
ProcessorClass Processor();

// Writes `text` to DOS standard output (INT 21h AH=40h, handle 1).
void WriteStandardOutput(const char* text, uint16_t length);

// Runs the exit routines (most recent first), gives back the vectors the
// run-time took over and ends with INT 21h AH=4Ch; DOS keeps the low 8 bits
// of `code`.
[[noreturn]] void EndProgram(uint16_t code);

}  // namespace zem
