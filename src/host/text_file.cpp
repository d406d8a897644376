/*
 * Writes the text screen and the cursor's position as plain text, formatted whole in memory and
 * then handed to WriteWholeFile in one call.
 */
#include "host/text_file.h"

#include "host/safe_file.h"

#include "host/text_screen.h"

namespace host {

std::string FormatTextScreen(const pc::Machine& m) {
  const uint8_t* buffer = pc::TextBuffer(m);
  std::string text;
  for (int r = 0; r < pc::kTextRows; ++r) {
    // Trailing spaces stay, so that each line keeps its 80 characters.
    text += TextRow(buffer, r, false);
    text += '\n';
  }
  pc::TextCursor cursor = pc::CurrentTextCursor(m);
  text += "cursor " + std::to_string(cursor.column) + " " + std::to_string(cursor.row) + "\n";
  return text;
}

bool WriteTextScreen(const pc::Machine& m, const std::string& path, std::string* error) {
  std::string text = FormatTextScreen(m);
  return WriteWholeFile(path, text.data(), text.size(), {}, error);
}

}  // namespace host
