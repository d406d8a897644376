// zem play: a host file played by the player itself, on the virtual PC and
// front ends zemview uses, with switches built from options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zem::tools {

struct PlayOptions {
  std::string file;             // any host path
  std::optional<int32_t> loop;  // /L: 0 plays in loop until ESC, N passes
  std::string fps;              // /S, as written ("" leaves the file's rate)
  std::optional<int32_t> freeze_ms;
  bool max_speed = false;   // /M
  bool vsync = false;       // /V
  uint16_t resolution = 0;  // /R; 0: --fit's or the player's choice
  bool fit = true;          // a screen that shows the whole frame when the player's would cut it
};

// The screen the player picks for a frame width at a depth (bytes per
// pixel), as width and height; 0x0 for a depth it has no modes for.
struct ScreenSize {
  uint16_t width = 0;
  uint16_t height = 0;
};
ScreenSize PlayerScreen(uint32_t image_width, uint32_t depth);

// The screen width that shows a frame of width x height at depth (bytes per
// pixel) whole when the one the player picks for its width does not: the
// narrowest mode at least as wide and as high. 0 when the player's choice
// shows it whole, or when no mode does.
uint16_t FitResolution(uint32_t width, uint32_t height, uint32_t depth);

// The switches for the options, as the player reads them: "/L3/S12.5/V".
// `fit_resolution` stands in for /R when none is given.
std::string SwitchText(const PlayOptions& options, uint16_t fit_resolution);

// The short name the player is given for a host file: up to 8 letters and
// digits of its name, upper case ("PLAY" when there are none), and of its
// extension up to 3 ("ZEM" when there are none): "dir.x/my clip" is
// "MYCLIP.ZEM".
std::string DosNameFor(const std::string& file);

// Plays options.file and returns the player's exit code. The player runs in
// a private working directory of the temporary folder ($TMPDIR or /tmp)
// that holds a link to the file under a short DOS name; its swap file goes
// there too, and the directory is removed afterwards. Relative ZEMVIEW_DUMP
// and ZEMVIEW_TEXT paths keep meaning the caller's directory. Throws
// ToolError when the file is missing or the directory cannot be made.
int Play(const PlayOptions& options);

}  // namespace zem::tools
