// The screen mode: the table of the modes the player knows, the adapter
// checks, setting a mode through the video BIOS or VBE, and the mode
// variables that the presenter, the console and the decoder read.
#pragma once

#include <array>
#include <cstdint>

#include "platform/memory.h"

namespace zem {

struct ModeRow {
  uint16_t mode;             // BIOS mode (rows 0-3, low byte) or VBE mode number
  uint16_t width;            // pixels, or text columns
  uint16_t height;           // pixels, or text rows
  uint16_t bytes_per_pixel;  // 0 for text
};

// Rows 0-2 text (mono, colour, colour needing a VGA), 3 the MCGA 320x200
// mode, 4-7 VBE 8-bit, 8-12 VBE 5:6:5, 13-17 VBE 8:8:8 (320, 640, 800,
// 1024, 1280 wide in each group from row 8 on; from 640 for rows 4-7).
inline constexpr std::array<ModeRow, 18> ModeTable = {{
    {0x07, 80, 25, 0},
    {0x03, 80, 25, 0},
    {0x03, 80, 25, 0},
    {0x13, 320, 200, 1},
    {0x101, 640, 480, 1},
    {0x103, 800, 600, 1},
    {0x105, 1024, 768, 1},
    {0x107, 1280, 1024, 1},
    {0x10E, 320, 200, 2},
    {0x111, 640, 480, 2},
    {0x114, 800, 600, 2},
    {0x117, 1024, 768, 2},
    {0x11A, 1280, 1024, 2},
    {0x10F, 320, 200, 3},
    {0x112, 640, 480, 3},
    {0x115, 800, 600, 3},
    {0x118, 1024, 768, 3},
    {0x11B, 1280, 1024, 3},
}};

using platform::kColourTextSegment;
using platform::kMonoTextSegment;
inline constexpr uint16_t kMcgaSegment = platform::kVideoWindowSegment;

// Status codes of SetMode.
inline constexpr int16_t kSetModeBadRow = 11;
inline constexpr int16_t kSetModeUnavailable = 12;
inline constexpr int16_t kSetModeTextFallback = -1;

// The mode variables, with their values at program start.
struct VideoModeState {
  int16_t ScreenWidth = 80;                    // pixels, or columns in text
  int16_t ScreenHeight = 25;                   // pixels, or rows in text
  uint16_t ScreenDepth = 0;                    // bytes per pixel; 0 in text
  uint16_t BytesPerLine = 160;                 // from one scan line (or text row) to the next
  uint16_t VideoSegment = kColourTextSegment;  // text buffer, MCGA screen or VBE window A
  int16_t ModeIndex = -1;                      // ModeTable row set by SetMode; -1 when none
  uint16_t WindowStep = 0;                     // VBE window-position units per 64 KB bank
  uint8_t ScreenRgbOrder = 0;  // 1: 24-bit pixels stored red, green, blue from the lowest address
  uint8_t SavedBiosMode = 0;   // BIOS video mode found at start-up
};

inline VideoModeState g_video_modes;

inline int16_t& ScreenWidth = g_video_modes.ScreenWidth;
inline int16_t& ScreenHeight = g_video_modes.ScreenHeight;
inline uint16_t& ScreenDepth = g_video_modes.ScreenDepth;
inline uint16_t& BytesPerLine = g_video_modes.BytesPerLine;
inline uint16_t& VideoSegment = g_video_modes.VideoSegment;
inline int16_t& ModeIndex = g_video_modes.ModeIndex;
inline uint16_t& WindowStep = g_video_modes.WindowStep;
inline uint8_t& ScreenRgbOrder = g_video_modes.ScreenRgbOrder;
inline uint8_t& SavedBiosMode = g_video_modes.SavedBiosMode;

// What the VBE mode information says about one mode.
struct VesaModeInfo {
  uint16_t window_segment = 0;  // WinASegment
  uint16_t bytes_per_line = 0;  // BytesPerScanLine
  uint16_t window_step = 0;     // 64 div WinGranularity
  uint8_t rgb_order = 0;        // 1: direct colour with red at bits 0-7, green 8-15, blue 16-23
};

// Start-up: keeps the BIOS mode for the return to text and picks the text
// segment (B000h when that mode is 7).
void InitVideo();

// INT 10h AX=1A00h: the active display code, or FFh when unsupported.
uint8_t DisplayCombination();
bool IsVga();   // display code 07h or 08h
bool IsMcga();  // display code 0Ah, 0Bh or 0Ch

// INT 10h AX=4F01h. False without VBE, for a mode the BIOS does not know or
// the hardware does not support, and for a window granularity that is not a
// divisor of 64 KB (0 included), which no bank arithmetic can use.
bool QueryVesaMode(uint16_t mode, VesaModeInfo& info);
bool VesaModeSupported(uint16_t mode);

void SetBiosMode(uint8_t mode);   // INT 10h AH=00h; sets no status
void SetVesaMode(uint16_t mode);  // INT 10h AX=4F02h; Status 12 unless AX=004Fh

// VideoSegment, BytesPerLine, WindowStep and ScreenRgbOrder for ModeIndex.
void LoadModeVariables();

// Sets ModeTable row `row`. Status: 0, 11 (no such row: nothing changes),
// 12 (mode unavailable: nothing changes, or the VBE set call failed after the
// checks), -1 (a text row other than the one asked for was set).
void SetMode(uint16_t row);

// The ModeTable row for a depth and a screen width (320, 640, 800, 1024 or
// 1280), or -1 when there is none.
int16_t ModeRowFor(uint32_t depth, uint16_t resolution);

// The screen width for a frame width, compared as a signed number.
uint16_t ResolutionFor(uint32_t image_width);

// Sets the row for the depth and screen width when there is one (else
// nothing changes). True when a graphics mode is set: ScreenWidth at least
// 320 and Status 0 or -1; Status is SetMode's.
bool SetModeFor(uint32_t depth, uint16_t resolution);

// Where a frame stands on the screen: centred, or at 0 on an axis where it
// is larger than the screen.
struct FramePlace {
  uint16_t x = 0;
  uint16_t y = 0;
};
FramePlace CentreFrame(uint16_t frame_width, uint16_t frame_height);

// Back to the BIOS mode of start-up, the variables describing 80x25 text.
// Touches neither Status, WindowStep nor ScreenRgbOrder.
void RestoreTextMode();

}  // namespace zem
