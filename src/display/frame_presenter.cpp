/*
 * Copies rectangles of a stored frame to the screen through the video segment. ShowRect clips the
 * request to the frame, then rows come from mapped expanded memory or through a DOS work buffer in
 * pieces of at most 65520 bytes, and PutBlock clips each piece to the screen and copies it for the
 * current mode. ShowRect sets the byte order in g_presenter before PutBlock reads it. Status
 * starts as a failure there and is cleared by the paths that reach their end.
 */
#include "display/frame_presenter.h"

#include <cstring>

#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "platform/video_bios.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"

namespace zem {
namespace {

constexpr int16_t kMcgaModeRow = 3;
constexpr uint16_t kMcgaLineBytes = 320;
constexpr uint32_t kWindowBytes = 65536;
constexpr uint32_t kMaxPiece = kEmsUnitBytes;  // 65520
constexpr uint8_t kPagesPerUnit = 4;

// Set by ShowRect and read by PutBlock, so a direct PutBlock call uses the order of the frame
// shown last.
struct PresenterState {
  uint8_t ByteOrder = 0;  // RgbOrder of the frame being put
};

PresenterState g_presenter;
ZEM_RESET_AT_STARTUP(g_presenter);

// Adds to the linear address, so delta may run past the 64 KB that an offset within the segment
// could reach.
uint8_t* SourceAt(platform::FarPtr source, uint64_t delta) {
  return platform::HostLinear(static_cast<uint32_t>(platform::Linear(source) + delta));
}

// Exchanges bytes 0 and 2 of each whole 3-byte pixel.
void SwapPixels(uint8_t* p, uint32_t count) {
  for (uint32_t i = 0; i + 3 <= count; i += 3) {
    uint8_t first = p[i];
    p[i] = p[i + 2];
    p[i + 2] = first;
  }
}

// 8-, 16- and 24-bit modes: rows go through the 64 KB window, which moves on
// where a row reaches or crosses its end.
template <unsigned kDepth>
void CopyBanked(uint16_t stride, int16_t x, int16_t y, int16_t width, int16_t height,
                platform::FarPtr source) {
  ClipResult c = ClipBlock(x, y, width, height);
  if (c.width == 0) return;
  // Skips the rows and columns cut off at the top and left; stride counts pixels, hence the factor
  // kDepth.
  const uint8_t* src =
      SourceAt(source, (uint64_t{static_cast<uint16_t>(c.cut_rows)} * stride + c.cut_columns) * kDepth);
  const uint32_t src_step = uint32_t{stride} * kDepth;
  const uint32_t line = BytesPerLine;
  const uint32_t row_bytes = static_cast<uint32_t>(c.width) * kDepth;
  uint8_t* window = platform::HostAddress(VideoSegment, 0);
  // A linear offset in video memory: the upper bits are the bank, the lower 16 the place in the
  // window. With 640-byte lines and full-width 8-bit rows, row 102 starts at 65280 in bank 0; the
  // loop copies 256 bytes, moves to bank 1, and the last 384 go to its start.
  uint32_t dest = static_cast<uint32_t>(c.y) * line + static_cast<uint32_t>(c.x) * kDepth;
  uint8_t bank = static_cast<uint8_t>(dest >> 16);
  SetWindow(bank);
  for (int16_t row = 0; row < c.height; ++row) {
    uint32_t pos = dest & 0xFFFF;
    uint32_t done = 0;
    while (row_bytes - done > kWindowBytes - pos) {
      uint32_t part = kWindowBytes - pos;
      std::memcpy(window + pos, src + done, part);
      done += part;
      SetWindow(++bank);
      pos = 0;
    }
    std::memcpy(window + pos, src + done, row_bytes - done);
    pos += row_bytes - done;
    if (pos == kWindowBytes) SetWindow(++bank);  // the row ended exactly at the window's end
    src += src_step;
    // The next row's start; with scan lines shorter than the row it may lie
    // in the bank before this row's end.
    dest += line;
    auto next = static_cast<uint8_t>(dest >> 16);
    if (next != bank) SetWindow(bank = next);
  }
}

// MCGA 320x200: the whole screen lies in the segment, no banks.
void CopyMcga(uint16_t stride, int16_t x, int16_t y, int16_t width, int16_t height, platform::FarPtr source) {
  // One pixel is one byte here, so stride and offsets need no depth factor, and 320 * 200 = 64000
  // bytes fit the segment.
  ClipResult c = ClipBlock(x, y, width, height);
  if (c.width == 0) return;
  const uint8_t* src = SourceAt(source, uint64_t{static_cast<uint16_t>(c.cut_rows)} * stride + c.cut_columns);
  uint8_t* dest = platform::HostAddress(VideoSegment, 0) + static_cast<uint32_t>(c.y) * kMcgaLineBytes +
                  static_cast<uint32_t>(c.x);
  const size_t row_bytes = static_cast<size_t>(c.width);
  for (int16_t row = 0; row < c.height; ++row) {
    std::memcpy(dest, src, row_bytes);
    dest += kMcgaLineBytes;
    src += stride;
  }
}

// A rectangle of the frame, in 32-bit arithmetic so that frame sizes up to
// 65535 pixels do not wrap.
void ShowRect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h,
              StorageBlock& frame);

}  // namespace

// Works in 32 bits because sums such as x + width can exceed 16 bits. With x -10 and width 50 on a
// wide enough screen, 10 columns are cut, x becomes 0 and 40 columns stay. A block wholly outside
// gives the default result, whose zero width the copy routines test for.
ClipResult ClipBlock(int16_t x, int16_t y, int16_t width, int16_t height) {
  int32_t x0 = x, y0 = y, w = width, h = height;
  const int32_t sw = ScreenWidth, sh = ScreenHeight;
  ClipResult c;
  if (w <= 0 || h <= 0 || x0 >= sw || y0 >= sh || x0 + w <= 0 || y0 + h <= 0) return c;
  int32_t cut_x = 0, cut_y = 0;
  if (x0 < 0) {
    cut_x = -x0;
    w += x0;
    x0 = 0;
  }
  if (x0 + w > sw) w = sw - x0;
  if (y0 < 0) {
    cut_y = -y0;
    h += y0;
    y0 = 0;
  }
  if (y0 + h > sh) h = sh - y0;
  c.x = static_cast<int16_t>(x0);
  c.y = static_cast<int16_t>(y0);
  c.width = static_cast<int16_t>(w);
  c.height = static_cast<int16_t>(h);
  c.cut_columns = static_cast<int16_t>(cut_x);
  c.cut_rows = static_cast<int16_t>(cut_y);
  return c;
}

void SetWindow(uint8_t bank) {
  platform::Registers r;
  r.ax = platform::kVbeWindowControl;
  r.bx = 0;  // set the position of window A
  // The call counts in the card's granularity units, so WindowStep turns a 64 KB bank into them: a
  // step of 16 puts bank 2 at 32.
  r.dx = static_cast<uint16_t>(bank * WindowStep);
  platform::Int10(r);
}

void SwapRedBlue(platform::FarPtr pixels, uint16_t count) {
  SwapPixels(platform::HostAddress(pixels), count);
}

void PutBlock(uint16_t stride, int16_t x, int16_t y, int16_t width, int16_t height, platform::FarPtr source) {
  if (ModeIndex == kMcgaModeRow) {
    CopyMcga(stride, x, y, width, height, source);
    return;
  }
  switch (ScreenDepth) {
    case 1:
      CopyBanked<1>(stride, x, y, width, height, source);
      break;
    case 2:
      CopyBanked<2>(stride, x, y, width, height, source);
      break;
    case 3:
      // Swaps in the source itself, every row of the block including parts clipped later, and
      // leaves it in screen order. A second call on the same bytes would swap them back, so
      // ShowEms and ShowThroughWorkBuffer refill their buffer for each call.
      if (g_presenter.ByteOrder != ScreenRgbOrder && width > 0) {
        for (int16_t i = 0; i < height; ++i) {
          SwapPixels(SourceAt(source, uint64_t{static_cast<uint16_t>(i)} * stride * 3u),
                     static_cast<uint32_t>(width) * 3u);
        }
      }
      CopyBanked<3>(stride, x, y, width, height, source);
      break;
    default:
      break;  // text: nothing to draw
  }
}

void ShowRegion(int16_t src_x, int16_t src_y, int16_t dst_x, int16_t dst_y, int16_t width, int16_t height,
                StorageBlock& frame) {
  ShowRect(src_x, src_y, dst_x, dst_y, width, height, frame);
}

void ShowFrame(int16_t x, int16_t y, StorageBlock& frame) {
  ShowRect(0, 0, x, y, frame.Width, frame.Height, frame);
}

namespace {

// PutBlock's width or height for `n` columns or rows: its sizes are signed,
// and columns and rows past 32767 lie beyond every screen.
int16_t PutExtent(int32_t n) {
  // 40000 becomes 32767; narrowing it directly would make it negative, and ClipBlock would drop
  // the block.
  return static_cast<int16_t>(n < INT16_MAX ? n : INT16_MAX);
}

// Reads `rows` rows of `row_bytes` each, `frame_row` bytes apart in the
// source, into `dest` one after the other.
void GatherRows(uint8_t* dest, const uint8_t* src, int32_t rows, uint32_t row_bytes, uint32_t frame_row) {
  if (row_bytes == frame_row) {
    std::memcpy(dest, src, static_cast<size_t>(rows) * row_bytes);
    return;
  }
  for (int32_t i = 0; i < rows; ++i) std::memcpy(dest + i * row_bytes, src + i * frame_row, row_bytes);
}

void ShowEms(int32_t src_x, int32_t src_y, int16_t dst_x, int32_t dst_y, int32_t w, int32_t h,
             StorageBlock& frame, uint32_t frame_row) {
  const uint32_t d = frame.Depth;
  if (frame_row > kMaxPiece) return;  // no unit holds one row
  // Rows are stored whole, so a unit may end in unused bytes: 640-byte rows give 102 per unit, and
  // row 250 is row 46 of unit 2.
  const uint32_t rows_per_unit = kMaxPiece / frame_row;
  const uint32_t row_bytes = static_cast<uint32_t>(w) * d;
  const uint32_t unit = static_cast<uint32_t>(src_y) / rows_per_unit;
  const uint32_t pages = EmsPages(frame);
  if (unit * kPagesPerUnit >= pages) {
    Status = 0;
    return;
  }
  // 24-bit pixels in another order go through a copy, so the stored frame
  // keeps its order.
  const bool exchange = d == 3 && frame.RgbOrder != ScreenRgbOrder;
  platform::FarPtr copy;
  if (exchange) {
    // Sized for a full unit, since the same buffer takes each unit in turn. It cannot exceed 65520
    // bytes, as row_bytes is at most frame_row.
    uint32_t piece = rows_per_unit * row_bytes;
    if (DosLargestFree() < piece) return;
    DosAllocate(copy, piece);
    if (Status != 0) {
      Status = kShowFrameFailed;
      return;
    }
  }
  const uint16_t frame_segment = EmsPageFrame();
  uint32_t first = unit * kPagesPerUnit;
  uint32_t pages_left = pages - first;
  uint32_t row_in_unit = static_cast<uint32_t>(src_y) % rows_per_unit;
  while (h > 0 && pages_left > 0 && dst_y <= INT16_MAX) {
    EmsMapPages(BlockHandle(frame), static_cast<uint16_t>(first), 0, kPagesPerUnit);
    if (Status != 0) break;
    uint32_t stored = platform::PeekWord(frame_segment, kRowCountWordOffset);
    if (stored > rows_per_unit) stored = rows_per_unit;  // never past the unit's 65520 bytes
    // A unit can hold fewer rows than the start row asks for; n is then 0 and the next unit
    // continues at the same screen row.
    int32_t n = stored > row_in_unit ? static_cast<int32_t>(stored - row_in_unit) : 0;
    if (n > h) n = h;
    if (n > 0) {
      platform::FarPtr src{static_cast<uint16_t>(static_cast<uint32_t>(src_x) * d + row_in_unit * frame_row),
                           frame_segment};
      if (exchange) {
        GatherRows(platform::HostAddress(copy), platform::HostAddress(src), n, row_bytes, frame_row);
        PutBlock(static_cast<uint16_t>(w), dst_x, static_cast<int16_t>(dst_y), PutExtent(w), PutExtent(n),
                 copy);
      } else {
        PutBlock(frame.Width, dst_x, static_cast<int16_t>(dst_y), PutExtent(w), PutExtent(n), src);
      }
    }
    first += kPagesPerUnit;
    // The last unit may have fewer than four pages, and the unsigned count must not wrap.
    pages_left = pages_left > kPagesPerUnit ? pages_left - kPagesPerUnit : 0;
    dst_y += n;
    h -= n;
    row_in_unit = 0;
  }
  if (exchange) DosFree(copy);
  Status = 0;
}

void ShowThroughWorkBuffer(int32_t src_x, int32_t src_y, int16_t dst_x, int32_t dst_y, int32_t w, int32_t h,
                           StorageBlock& frame, uint32_t frame_row) {
  const uint32_t d = frame.Depth;
  const uint32_t row_bytes = static_cast<uint32_t>(w) * d;
  uint32_t rows_per_piece = kMaxPiece / row_bytes;
  if (rows_per_piece == 0) return;  // a row no piece holds
  if (rows_per_piece > static_cast<uint32_t>(h)) rows_per_piece = static_cast<uint32_t>(h);
  const uint32_t piece = rows_per_piece * row_bytes;
  if (DosLargestFree() < piece) return;
  platform::FarPtr work;
  DosAllocate(work, piece);
  if (Status != 0) {
    Status = kShowFrameFailed;
    return;
  }
  // Needs 64 bits, as a frame of 65535 by 65535 pixels has more bytes than 32 bits can count;
  // ReadBlock gets a signed 32-bit offset, which the loop tests for.
  uint64_t offset = (uint64_t{static_cast<uint32_t>(src_y)} * frame.Width + static_cast<uint32_t>(src_x)) * d;
  while (h > 0 && offset <= static_cast<uint64_t>(INT32_MAX) && dst_y <= INT16_MAX) {
    int32_t n = h < static_cast<int32_t>(rows_per_piece) ? h : static_cast<int32_t>(rows_per_piece);
    // Full-width rows are contiguous in storage and take one read; otherwise each row is read
    // alone to leave out the other columns.
    if (row_bytes == frame_row) {
      ReadBlock(frame, work, static_cast<int32_t>(offset), static_cast<int32_t>(uint32_t(n) * frame_row));
      offset += uint64_t{static_cast<uint32_t>(n)} * frame_row;
    } else {
      for (int32_t i = 0; i < n; ++i) {
        ReadBlock(frame, {static_cast<uint16_t>(static_cast<uint32_t>(i) * row_bytes), work.seg},
                  static_cast<int32_t>(offset), static_cast<int32_t>(row_bytes));
        offset += frame_row;
      }
    }
    // PutBlock may swap bytes in work, which is refilled for the next piece, so the stored frame
    // keeps its order.
    PutBlock(static_cast<uint16_t>(w), dst_x, static_cast<int16_t>(dst_y), PutExtent(w), PutExtent(n), work);
    dst_y += n;
    h -= n;
  }
  DosFree(work);
  Status = 0;
}

void ShowRect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h,
              StorageBlock& frame) {
  // The early returns of this function report failure unless they clear this first.
  Status = kShowFrameFailed;
  const int32_t frame_w = frame.Width, frame_h = frame.Height;
  const uint32_t d = frame.Depth;
  if (frame_w == 0 || frame_h == 0 || w <= 0 || h <= 0 || d == 0) return;
  if (d != ScreenDepth) {
    if (ScreenDepth == 0) Status = 0;  // text screen: nothing to draw
    return;
  }
  g_presenter.ByteOrder = frame.RgbOrder;
  // Only the frame's own pixels are read.
  if (src_x < 0) {
    // The screen position moves by what is cut: src_x -8 with w 100 gives 92 columns drawn 8
    // further right.
    dst_x -= src_x;
    w += src_x;
    src_x = 0;
  }
  if (src_y < 0) {
    dst_y -= src_y;
    h += src_y;
    src_y = 0;
  }
  if (w > frame_w - src_x) w = frame_w - src_x;
  if (h > frame_h - src_y) h = frame_h - src_y;
  // Nothing left to draw counts as success. Only the upper bound needs a test: dst_x and dst_y
  // start as 16-bit values and the cuts above only increase them.
  if (w <= 0 || h <= 0 || dst_x > INT16_MAX || dst_y > INT16_MAX) {
    Status = 0;
    return;
  }
  const uint32_t frame_row = static_cast<uint32_t>(frame_w) * d;
  if (frame.Kind == 'E') {
    ShowEms(src_x, src_y, static_cast<int16_t>(dst_x), dst_y, w, h, frame, frame_row);
  } else {
    ShowThroughWorkBuffer(src_x, src_y, static_cast<int16_t>(dst_x), dst_y, w, h, frame, frame_row);
  }
}

}  // namespace

}  // namespace zem
