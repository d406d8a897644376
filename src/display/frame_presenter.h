// Frame presentation: copies the decoded frame from its storage block to
// video memory at a screen position, clipped to the screen, through the VBE
// bank window or straight into the MCGA screen.
//
// Frames in EMS are read in place, unit by unit (each unit's rows from window
// offset 0, their number in the RowCountWord at 65520); the other kinds are
// read through a WorkBuffer of whole rows, at most 65520 bytes. A 24-bit
// frame whose RgbOrder differs from ScreenRgbOrder is exchanged on its way to
// the screen; the stored frame is never altered.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "storage/storage_block.h"

namespace zem {

// Status code of ShowFrame and ShowRegion: nothing was drawn.
inline constexpr int16_t kShowFrameFailed = 19;

// The visible part of a block and what was cut off at its left and top.
struct ClipResult {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;  // 0: nothing is visible
  int16_t height = 0;
  int16_t cut_columns = 0;
  int16_t cut_rows = 0;
};

// Clips the block at (x, y) of width x height pixels to the screen.
ClipResult ClipBlock(int16_t x, int16_t y, int16_t width, int16_t height);

// Moves VBE window A to 64 KB bank `bank` (INT 10h AX=4F05h).
void SetWindow(uint8_t bank);

// Exchanges the first and third byte of each of the count div 3 pixels.
void SwapRedBlue(platform::FarPtr pixels, uint16_t count);

// Copies width x height pixels, rows `stride` pixels apart, from `source` to
// the screen at (x, y), clipped, with the copier of the current mode. For 24
// bits in another order than the screen's, the block is exchanged in place
// first: `source` must then be a copy, never the stored frame.
void PutBlock(uint16_t stride, int16_t x, int16_t y, int16_t width, int16_t height, platform::FarPtr source);

// Shows the rectangle of the frame with its top-left corner (src_x, src_y)
// at screen position (dst_x, dst_y); the rectangle is cut to the frame.
// Status 19 (nothing drawn) for a zero-sized frame or rectangle, a frame
// whose depth is not the screen's, a frame row that no 65520-byte piece
// holds, or no conventional memory for the WorkBuffer; else 0.
void ShowRegion(int16_t src_x, int16_t src_y, int16_t dst_x, int16_t dst_y, int16_t width, int16_t height,
                StorageBlock& frame);

// Shows the whole frame with its top-left pixel at (x, y).
void ShowFrame(int16_t x, int16_t y, StorageBlock& frame);

}  // namespace zem
