// The command line: all parameters joined into one upper-case string, the
// switches taken out of it one at a time, the file name left behind.
//
// Type letters of GetSwitch and what they store at the destination:
//   'b' integer, low 8 bits (1 byte)     'i' integer, low 16 bits (2 bytes)
//   'l' integer, 32 bits (4 bytes)       'r' Real48 (6 bytes)
//   's' length-prefixed string (256 bytes)
// Absent switches store 0, 0.0 or the empty string. Any other letter means
// the switch takes no value: the destination is neither read nor written.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/pstring.h"
#include "runtime/real48.h"

namespace zem {

struct CommandLineState {
  PString CommandLine;  // what is left after the switches: the file name
};

inline CommandLineState g_command_line;
inline PString& CommandLine = g_command_line.CommandLine;

// The DOS command tail (PSP:0080h: length byte, text, CR) split at spaces
// and tabs; quoting is not used.
uint16_t ParamCount();
PString ParamStr(uint16_t index);  // 1-based; empty past the last

// "a"-"z" become "A"-"Z"; all other bytes are copied unchanged.
PString UpperCopy(const PString& text);

// CommandLine := the upper-cased parameters joined without separators, cut
// at 255 characters.
void BuildCommandLine();

// Finds `name` anywhere in CommandLine (a plain substring search), stores
// its value by `type` and removes it with everything up to the next "/".
// True when the switch was found.
bool GetSwitch(std::string_view name, char type, void* destination);

// Leading spaces, an optional sign, then decimal digits or "$" and hex
// digits; the whole text, fitting a signed 32-bit number. Anything else
// gives 0.
int32_t TextToInteger(std::string_view text);

// Writes the usage text on the console.
void WriteUsage();

}  // namespace zem
