// Front ends show the virtual screen to a person. They read the machine's
// video state (pc/video.h) and may feed it keys or a break request; they
// never reach into a player module.
//
// ZEMVIEW_DISPLAY picks one by name; `auto` tries, in table order (window,
// terminal, none), the entries marked for it until one opens. A front end lives in its own file
// with its factory; adding one is that file plus its row in the table in
// front_ends.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/settings.h"
#include "pc/machine.h"

namespace host {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;  // closes the front end

  // At safe points, at most 60 times a second: redraw, poll host events.
  virtual void Refresh(pc::Machine& m) = 0;
  // After each presented frame.
  virtual void FramePresented(pc::Machine& m) = 0;
  // After INT 10h set a video mode (text or graphics).
  virtual void ModeChanged(pc::Machine& m) = 0;
};

struct FrontEndEntry {
  std::string_view name;  // the ZEMVIEW_DISPLAY value
  DisplayChoice choice;
  bool tried_by_auto;
  // Opens the front end for `m`; nullptr, with `why_not` set, when it cannot
  // run here (no display, no terminal, ...).
  std::unique_ptr<FrontEnd> (*open)(pc::Machine& m, std::string* why_not);
};

// The table, in the order `auto` tries it; `none` comes last and always opens.
std::span<const FrontEndEntry> FrontEnds();

// Opens the front end `choice` names. One that cannot open falls back along
// the table order below it (`none` always opens); a front end named
// explicitly that cannot open says so in one line on stderr. nullptr, with
// `error` set, only when nothing opens.
std::unique_ptr<FrontEnd> OpenFrontEnd(DisplayChoice choice, pc::Machine& m, std::string* error);

// The size at which a front end shows a width x height picture: its own size,
// and 320x240 for 320x200, which a monitor shows with a 4:3 aspect.
void DisplaySize(int width, int height, int* display_width, int* display_height);

// The front end that shows nothing.
std::unique_ptr<FrontEnd> OpenNoneFrontEnd(pc::Machine& m, std::string* why_not);

}  // namespace host
