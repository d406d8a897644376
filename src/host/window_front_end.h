// The window front end (SDL2): a window that opens when a graphics mode is
// set and closes on the return to text. The picture fills the window with
// its aspect kept (320x200 at 4:3, square pixels otherwise), centred on a
// black ground: whole factors are nearest-neighbour; other sizes are scaled
// sharply (nearest-neighbour to the largest whole factor, then a smooth step
// to the final size), so every source row comes out equally tall. A new
// window takes the largest whole factor that fits the usable desktop, or
// shrinks the picture to fit it. The window can be resized; F11 toggles full
// screen.
//
// The machine hands the window a snapshot of the screen (pc::TakeSnapshot)
// when a frame is presented, when a video mode is set, when the palette
// changes, and when a screen that nothing presents changes; a thread of the
// window's own scales and shows it at once. The program never waits for the
// window, and nothing is drawn on the machine's thread.
//
// Keys become BIOS key codes (front_end_keys.h) at the machine's next safe
// point: the host's keys (front_end_control.h) for the host, the others into
// the keyboard ring; Ctrl-C and closing the window raise Ctrl-Break.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/front_end.h"

namespace host {

// The title, with the host keys (front_end_control.h) for help.
inline constexpr const char* kWindowTitle =
    "ZemView: Space pause, . step, F12 screenshot, q quit, F11 full screen";

// Where a picture lands in an output area, in output pixels.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How a picture is fitted to an area.
enum class ScaleMode : uint8_t {
  kSharp,  // fills the area, aspect kept (DisplaySize); larger pictures shrink
  kExact,  // the largest whole factor, square pixels; a larger picture is clipped
};

// The placement of a width x height picture in the area, centred.
Placement FitPicture(int width, int height, int area_width, int area_height,
                     ScaleMode mode = ScaleMode::kSharp);

// The size a new window takes on a usable desktop of area_width x
// area_height: the largest whole factor of the display size that fits, or
// the picture shrunk to fit.
// In the exact mode: the largest whole factor of the picture itself that
// fits, or the picture cropped to the area.
void WindowSize(int width, int height, int area_width, int area_height, int* window_width,
                int* window_height, ScaleMode mode = ScaleMode::kSharp);

// Draws the width x height RGB picture into a 32-bit 0x00RRGGBB area of
// area_width x area_height pixels with `pitch` pixels per row: black around
// it, clipped to the area. Along each axis the picture is scaled
// nearest-neighbour by the largest whole factor that fits the placement
// (at least 1), then linearly to the placement's size; at a whole factor
// that is nearest-neighbour alone.
void ScalePicture(const uint8_t* rgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch);
// The same from a picture of 0x00RRGGBB words.
void ScalePicture(const uint32_t* xrgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch);

// Writes pixels first .. first + count - 1 of source row y, as 0x00RRGGBB
// words, into out.
using RowSource = std::function<void(int y, int first, int count, uint32_t* out)>;
// Columns first .. last - 1 of a row; none when first >= last.
struct ColumnSpan {
  int first = 0;
  int last = 0;
};
// A rectangle of an area.
struct AreaRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// The same with the source's pixels asked for as they are needed, each row
// once (twice at most when the picture shrinks or only parts of rows
// changed). With `changed` (for each source row, the columns that changed),
// only the area's pixels showing a changed source pixel, or blending one in,
// are drawn, the rest and the black around left as they are; the rectangles
// holding what was drawn are returned, in rows from the top (without
// `changed`: the whole area).
// With `band`, the area is drawn in bands of band_rows rows from the top,
// and after each band `band` is given the rectangles holding what was drawn
// in it (none crossing into another band; without `changed`, the band
// whole) before the next is drawn; the same rectangles are returned.
using BandSink = std::function<void(const AreaRect* rects, size_t count)>;
std::vector<AreaRect> ScaleRows(const RowSource& source, int width, int height, const Placement& placement,
                                uint32_t* area, int area_width, int area_height, int pitch,
                                const std::vector<ColumnSpan>* changed = nullptr, int band_rows = 0,
                                const BandSink* band = nullptr);

// The columns of each row of `after` that differ from `before` into
// `changed` (none for a row that is the same); false when the two pictures
// do not compare row by row (another geometry, pixel layout or, in 8-bit
// modes, palette).
bool FindChangedColumns(const pc::ScreenSnapshot& before, const pc::ScreenSnapshot& after,
                        std::vector<ColumnSpan>& changed);

// For benchmarks: called on the window's thread after each picture reached
// the display, with the snapshot's frame number (frames presented when it was
// taken), whether a presented frame made it, and host monotonic times; and
// when the window closes on the return to text (presented false). The
// stages between: the snapshot handed over, taken by the window's thread,
// its changed columns found, those rendered and scaled into the window; then
// shown (the update sent), with how many of the window's pixels it sent,
// and whether it went through the window's own shared-memory image (sent in
// bands while drawn; the update is then the wait for the last of them).
struct ShownPicture {
  uint64_t frame = 0;
  bool presented = false;
  int64_t taken_ns = 0;
  int64_t posted_ns = 0;
  int64_t woken_ns = 0;
  int64_t compared_ns = 0;
  int64_t drawn_ns = 0;
  int64_t shown_ns = 0;
  int64_t sent_pixels = 0;
  bool own_image = false;
};
void SetShownPictureObserver(void (*observer)(const ShownPicture&));

// Whether windows opened from now on may draw into a shared-memory image of
// their own (X11 with MIT-SHM on this machine) rather than SDL's window
// surface; on unless turned off (for tests of the other way).
void AllowOwnWindowImage(bool allowed);

// Opens the front end when a display server answers (SDL's video starts
// with a real display driver); otherwise nullptr with the reason.
std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine& m, std::string* why_not);

}  // namespace host
