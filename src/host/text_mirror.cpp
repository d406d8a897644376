#include "host/text_mirror.h"

#include <cstring>
#include <utility>

#include "host/text_screen.h"

namespace host {

TextMirror::TextMirror(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void TextMirror::Update(const pc::Machine& m) {
  if (m.video.kind != pc::VideoKind::kText) return;
  const uint8_t* buffer = pc::TextBuffer(m);
  int cursor_row = pc::CurrentTextCursor(m).row;
  if (seen_ && cursor_row == last_cursor_row_ &&
      std::memcmp(buffer, last_raw_.data(), last_raw_.size()) == 0) {
    return;
  }
  Rows rows;
  for (int r = 0; r < pc::kTextRows; ++r) rows[r] = TextRow(buffer, r, true);
  Reconcile(rows, cursor_row, false);
  std::memcpy(last_raw_.data(), buffer, last_raw_.size());
  last_rows_ = std::move(rows);
  last_cursor_row_ = cursor_row;
  seen_ = true;
}

void TextMirror::Flush(const pc::Machine& m) {
  // Ending in a graphics mode: the text as it was last seen is what is left.
  if (m.video.kind == pc::VideoKind::kText) Update(m);
  if (!seen_) return;
  Reconcile(last_rows_, last_cursor_row_, true);
}

// The upward scroll of the screen since the rows in printed_ were printed:
// the smallest shift under which no non-blank row contradicts what was
// printed, or else the shift that finds most rows again; kNewScreen when no
// row is found again (a different screen).
int TextMirror::ChooseShift(const Rows& rows) const {
  int best_shift = kNewScreen;
  int best_matches = 0;
  for (int shift = 0; shift < pc::kTextRows; ++shift) {
    int matches = 0;
    int conflicts = 0;
    for (int r = 0; r + shift < pc::kTextRows; ++r) {
      const std::optional<std::string>& before = printed_[r + shift];
      if (rows[r].empty() || !before) continue;
      if (*before == rows[r])
        ++matches;
      else
        ++conflicts;
    }
    if (conflicts == 0 && (shift == 0 || matches > 0)) return shift;
    if (matches > best_matches) {
      best_matches = matches;
      best_shift = shift;
    }
  }
  return best_shift;
}

void TextMirror::Reconcile(const Rows& rows, int cursor_row, bool final) {
  int shift = ChooseShift(rows);
  if (shift > 0) {
    // Rows pushed off the top that were never printed: print them as last seen.
    if (seen_) {
      for (int r = 0; r < shift && r < pc::kTextRows; ++r) {
        if (!last_rows_[r].empty() && printed_[r] != last_rows_[r]) Emit(last_rows_, r);
      }
    }
    for (int r = 0; r < pc::kTextRows; ++r) {
      printed_[r] = r + shift < pc::kTextRows ? std::move(printed_[r + shift]) : std::nullopt;
    }
    last_emitted_row_ = last_emitted_row_ - shift < -1 ? -1 : last_emitted_row_ - shift;
  }
  for (int r = 0; r < pc::kTextRows; ++r) {
    if (r == cursor_row && !final) continue;
    if (rows[r].empty() || printed_[r] == rows[r]) continue;
    Emit(rows, r);
  }
}

void TextMirror::Emit(const Rows& rows, int row) {
  // Blank rows between the last printed row and this one are blank lines of
  // the output (an empty WriteLine, a line feed).
  for (int q = last_emitted_row_ + 1; q < row; ++q) {
    if (rows[q].empty() && !printed_[q]) {
      sink_("\n");
      printed_[q] = std::string();
    }
  }
  std::string line = rows[row];
  line += '\n';
  sink_(line);
  printed_[row] = rows[row];
  last_emitted_row_ = row;
}

}  // namespace host
