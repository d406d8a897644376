// Mirrors the 80x25 text screen to a line sink (standard output), so that a
// program's banner, messages and report read as a normal program's output:
// each row the program wrote is printed once, trailing spaces trimmed, when
// the cursor leaves it or the program ends. Rows scrolled off the top count
// as left. Nothing is printed while a graphics mode is active, and a row that
// comes back with the content already printed at that row (a restored
// screen) is not printed again.
//
// The mirror looks at the text buffer and the cursor row of the BIOS data
// area only, from the machine's safe-point hook and once at the end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace host {

class TextMirror {
 public:
  // `sink` receives whole lines, each ending in '\n'.
  explicit TextMirror(std::function<void(std::string_view)> sink);

  // Prints the rows the cursor has left since the last look.
  void Update(const pc::Machine& m);
  // At the end: prints every row still pending, the cursor's row too.
  void Flush(const pc::Machine& m);

 private:
  using Rows = std::array<std::string, pc::kTextRows>;
  static constexpr int kNewScreen = pc::kTextRows;

  void Reconcile(const Rows& rows, int cursor_row, bool final);
  int ChooseShift(const Rows& rows) const;
  void Emit(const Rows& rows, int row);

  std::function<void(std::string_view)> sink_;
  // What was printed for each screen row (in the screen's current
  // coordinates); "" is a blank line printed, nothing a row never printed.
  std::array<std::optional<std::string>, pc::kTextRows> printed_;
  int last_emitted_row_ = -1;
  // The last look: raw buffer, rows and cursor row.
  std::array<uint8_t, pc::kTextRows * pc::kTextBytesPerRow> last_raw_{};
  Rows last_rows_;
  int last_cursor_row_ = -1;
  bool seen_ = false;
};

}  // namespace host
