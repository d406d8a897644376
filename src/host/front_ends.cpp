// The table of front ends.
#include <cstdio>

#include "host/front_end.h"
#include "host/terminal_front_end.h"
#include "host/window_front_end.h"

namespace host {
namespace {

constexpr FrontEndEntry kFrontEnds[] = {
    {"window", DisplayChoice::kWindow, true, &OpenWindowFrontEnd},
    {"terminal", DisplayChoice::kTerminal, true, &OpenTerminalFrontEnd},
    {"none", DisplayChoice::kNone, true, &OpenNoneFrontEnd},
};

}  // namespace

std::span<const FrontEndEntry> FrontEnds() {
  return kFrontEnds;
}

void DisplaySize(int width, int height, int* display_width, int* display_height) {
  *display_width = width;
  *display_height = width == 320 && height == 200 ? 240 : height;
}

std::unique_ptr<FrontEnd> OpenFrontEnd(DisplayChoice choice, pc::Machine& m, std::string* error) {
  // `auto` starts at the top of the table; a front end named explicitly
  // starts at its own row. Either falls back along the rows below, `auto`
  // quietly, a named one with a note on stderr.
  bool started = choice == DisplayChoice::kAuto;
  std::string why_not;
  for (const FrontEndEntry& entry : FrontEnds()) {
    if (!started) started = entry.choice == choice;
    if (!started || !entry.tried_by_auto) continue;
    std::unique_ptr<FrontEnd> front_end = entry.open(m, &why_not);
    if (front_end) return front_end;
    if (choice != DisplayChoice::kAuto && entry.choice == choice) {
      std::fprintf(stderr, "ZEMVIEW_DISPLAY=%.*s: %s; falling back\n", static_cast<int>(entry.name.size()),
                   entry.name.data(), why_not.c_str());
    }
  }
  if (error) {
    *error = started ? "ZEMVIEW_DISPLAY: no front end could open"
                     : "ZEMVIEW_DISPLAY: this build has no such front end";
  }
  return nullptr;
}

}  // namespace host
