// ZEMVIEW_TEXT: the text screen as 25 lines of 80 characters (code page 437
// as UTF-8), then "cursor C R" with the 0-based column and row of the active
// page's cursor from the BIOS data area.
#pragma once

#include <string>

#include "pc/machine.h"

namespace host {

std::string FormatTextScreen(const pc::Machine& m);

// Writes FormatTextScreen to `path`. False, with `error` set, when it cannot.
bool WriteTextScreen(const pc::Machine& m, const std::string& path, std::string* error);

}  // namespace host
