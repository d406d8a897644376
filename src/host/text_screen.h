// Rows of the 80x25 text buffer as host text: code page 437 characters become
// UTF-8; NUL shows as a space, as on the screen.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Row `row` (0-24) of `buffer` (character, attribute pairs), all 80 cells or
// with trailing spaces removed.
std::string TextRow(const uint8_t* buffer, int row, bool trim_trailing_spaces);

// One code page 437 character as UTF-8, appended to `out`.
void AppendCp437(std::string& out, uint8_t c);

}  // namespace host
