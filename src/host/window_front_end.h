// The window front end (SDL2): a window that opens when a graphics mode is
// set and closes on the return to text. The picture is scaled by a whole
// factor with nearest-neighbour sampling and centred on a black ground;
// 320x200 is shown with its 4:3 display aspect (each row 6/5 as tall as a
// pixel is wide). The window can be resized; F11 toggles full screen.
//
// Keys become BIOS key codes in the keyboard ring (front_end_keys.h);
// Ctrl-C and closing the window raise Ctrl-Break. The window is redrawn
// after presented frames and at safe points as DrawSchedule (front_end.h)
// says, at most once per display refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/front_end.h"

namespace host {

inline constexpr const char* kWindowTitle = "ZemView";

// Where a picture lands in an output area, in output pixels.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int factor = 1;  // whole scale factor
};

// The largest whole factor whose display size (DisplaySize) fits `area_width` x
// `area_height` (at least 1; a larger picture is clipped), centred.
Placement FitPicture(int width, int height, int area_width, int area_height);

// Draws the width x height RGB picture into a 32-bit 0x00RRGGBB area of
// area_width x area_height pixels with `pitch` pixels per row: black around
// it, nearest-neighbour inside, clipped to the area.
void ScalePicture(const uint8_t* rgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch);

// Opens the front end when a display server answers (SDL's video starts
// with a real display driver); otherwise nullptr with the reason.
std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine& m, std::string* why_not);

}  // namespace host
