/*
 * Sets screen modes by ModeTable row and keeps the shared mode variables in step with the mode in
 * force. SetModeFor turns a depth and width into a row; SetMode checks the adapter, calls the BIOS
 * or VBE, records the row and its size, and leaves the rest to LoadModeVariables, which works from
 * ModeIndex and so must come after it. Results travel through the shared Status. InitVideo has to
 * run before RestoreTextMode, which goes back to the BIOS mode saved there.
 */
#include "display/video_modes.h"

#include "runtime/module_state.h"
#include "runtime/real_mode_buffer.h"
#include "runtime/status.h"
#include "platform/memory.h"
#include "platform/video_bios.h"

namespace zem {

ZEM_RESET_AT_STARTUP(g_video_modes);

namespace {

// VBE ModeInfoBlock: its size and the fields consulted.
constexpr uint16_t kModeInfoBytes = 256;
constexpr size_t kModeAttributes = 0;     // word: bit 0 supported, bit 1 extended information
constexpr size_t kWinGranularity = 4;     // word, KB
constexpr size_t kWinASegment = 8;        // word
constexpr size_t kBytesPerScanLine = 16;  // word
constexpr size_t kMemoryModel = 27;       // byte: 6 direct colour
constexpr size_t kRedMaskSize = 31;  // then red position, green size and position, blue size and position
constexpr uint8_t kDirectColour = 6;

constexpr uint8_t kMonoMode = 7;
constexpr int kFirstVesaRow = 4;
constexpr uint16_t kWidths[] = {320, 640, 800, 1024, 1280};
constexpr int16_t kFirstGraphicsRow = 3;
constexpr int16_t kRowsPerDepth = 5;
constexpr int16_t kLeastGraphicsWidth = 320;

uint16_t Word(const uint8_t* p, size_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

uint8_t BiosModeByte() {
  return platform::PeekByte(platform::bda::kSegment, platform::bda::kVideoMode);
}

}  // namespace

void InitVideo() {
  SavedBiosMode = BiosModeByte();
  if (SavedBiosMode == kMonoMode) VideoSegment = kMonoTextSegment;
}

uint8_t DisplayCombination() {
  platform::Registers r;
  r.ax = platform::kVideoDisplayCode;
  platform::Int10(r);
  // Without the expected answer in AL the call is unsupported; FFh matches neither IsVga nor
  // IsMcga, so both checks then say no.
  return r.al() == platform::kVideoDisplayCodeAnswer ? r.bl() : 0xFF;
}

bool IsVga() {
  uint8_t code = DisplayCombination();
  return code == 0x07 || code == 0x08;
}

bool IsMcga() {
  uint8_t code = DisplayCombination();
  return code >= 0x0A && code <= 0x0C;
}

bool QueryVesaMode(uint16_t mode, VesaModeInfo& info) {
  // The BIOS writes its block through a real-mode segment:offset in ES:DI, hence the special
  // buffer; without one the mode counts as unavailable.
  RealModeBuffer buffer(kModeInfoBytes);
  if (!buffer.ok()) return false;
  platform::Registers r;
  r.ax = platform::kVbeModeInfo;
  r.cx = mode;
  r.es = buffer.address().seg;
  r.di = buffer.address().off;
  platform::Int10(r);
  const uint8_t* block = buffer.data();
  uint16_t attributes = Word(block, kModeAttributes);
  if (r.ax != platform::kVbeSuccess || (attributes & 1) == 0) return false;
  uint16_t granularity_kb = Word(block, kWinGranularity);
  // Zero is tested first because it would divide by zero in the remainder. A granularity of 4 KB
  // passes and gives a window_step of 16; 64 KB gives 1.
  if (granularity_kb == 0 || 64 % granularity_kb != 0) return false;
  info.window_step = static_cast<uint16_t>(64 / granularity_kb);
  info.window_segment = Word(block, kWinASegment);
  info.bytes_per_line = Word(block, kBytesPerScanLine);
  // Size and position pairs for red, green and blue: 8 bits each at bits 0, 8 and 16. They are
  // compared only when attribute bit 1 says the extended fields are filled in.
  static constexpr uint8_t kRgbFields[6] = {8, 0, 8, 8, 8, 16};
  bool rgb = (attributes & 2) != 0 && block[kMemoryModel] == kDirectColour;
  for (size_t i = 0; rgb && i < 6; ++i) rgb = block[kRedMaskSize + i] == kRgbFields[i];
  info.rgb_order = rgb ? 1 : 0;
  return true;
}

bool VesaModeSupported(uint16_t mode) {
  VesaModeInfo info;
  return QueryVesaMode(mode, info);
}

void SetBiosMode(uint8_t mode) {
  platform::Registers r;
  r.set_ah(platform::kVideoSetMode);
  r.set_al(mode);
  platform::Int10(r);
}

void SetVesaMode(uint16_t mode) {
  Status = 0;
  platform::Registers r;
  r.ax = platform::kVbeSetMode;
  r.bx = mode & 0x3FFF;  // clear video memory; banked, not linear
  platform::Int10(r);
  if (r.ax != platform::kVbeSuccess) Status = kSetModeUnavailable;
}

void LoadModeVariables() {
  // Cleared first, so every row that returns early, and a failed VBE query, leaves the order at 0.
  ScreenRgbOrder = 0;
  if (ModeIndex < 0 || ModeIndex >= static_cast<int16_t>(ModeTable.size())) return;
  switch (ModeIndex) {
    case 0:
      VideoSegment = kMonoTextSegment;
      BytesPerLine = 160;
      return;
    case 1:
    case 2:
      VideoSegment = kColourTextSegment;
      BytesPerLine = 160;
      return;
    case 3:
      VideoSegment = kMcgaSegment;
      BytesPerLine = 320;
      return;
    default: {
      VesaModeInfo info;
      if (!QueryVesaMode(ModeTable[static_cast<size_t>(ModeIndex)].mode, info)) return;
      VideoSegment = info.window_segment;
      BytesPerLine = info.bytes_per_line;
      WindowStep = info.window_step;
      ScreenRgbOrder = info.rgb_order;
      return;
    }
  }
}

void SetMode(uint16_t row) {
  if (row >= ModeTable.size()) {
    Status = kSetModeBadRow;
    return;
  }
  Status = 0;
  // Row 2 without a VGA becomes row 1. The fallback Status is negative, so it passes the test for
  // positive codes below and the mode is still set.
  if (row == 2 && !IsVga()) {
    Status = kSetModeTextFallback;
    row = 1;
  } else if (row == 3 && !IsMcga() && !IsVga()) {
    Status = kSetModeUnavailable;
  } else if (row >= kFirstVesaRow && !VesaModeSupported(ModeTable[row].mode)) {
    Status = kSetModeUnavailable;
  }
  if (Status > 0) return;

  if (row < kFirstVesaRow)
    SetBiosMode(static_cast<uint8_t>(ModeTable[row].mode));
  else
    SetVesaMode(ModeTable[row].mode);

  // The mode is read back because the BIOS may stay in mode 7 when asked for colour text;
  // ModeIndex then names the mono row, from which the size and segment below follow.
  if ((row == 1 || row == 2) && BiosModeByte() == kMonoMode) {
    ModeIndex = 0;
    Status = kSetModeTextFallback;
  } else {
    ModeIndex = static_cast<int16_t>(row);
  }
  const ModeRow& set = ModeTable[static_cast<size_t>(ModeIndex)];
  ScreenWidth = static_cast<int16_t>(set.width);
  ScreenHeight = static_cast<int16_t>(set.height);
  ScreenDepth = set.bytes_per_pixel;
  LoadModeVariables();
}

// Graphics rows lie in groups of five widths per depth, starting at row 3. Depth 2 at 800 wide
// gives 3 + 5 * 1 + 2 = 10, the 800x600 row with 2 bytes per pixel.
int16_t ModeRowFor(uint32_t depth, uint16_t resolution) {
  if (depth < 1 || depth > 3) return -1;
  for (int16_t step = 0; step < kRowsPerDepth; ++step) {
    if (kWidths[step] == resolution)
      return static_cast<int16_t>(kFirstGraphicsRow + kRowsPerDepth * (depth - 1) + step);
  }
  return -1;
}

// Takes the first listed width that holds the image: 500 gives 640. Anything wider than 1280 still
// gets 1280, and a value with the top bit set counts as negative and gets 320.
uint16_t ResolutionFor(uint32_t image_width) {
  auto w = static_cast<int32_t>(image_width);
  for (uint16_t width : kWidths) {
    if (w <= width) return width;
  }
  return kWidths[kRowsPerDepth - 1];
}

bool SetModeFor(uint32_t depth, uint16_t resolution) {
  int16_t row = ModeRowFor(depth, resolution);
  if (row >= 0) SetMode(static_cast<uint16_t>(row));
  return ScreenWidth >= kLeastGraphicsWidth && Status <= 0;
}

// The size comparison comes before the subtraction because a larger frame would wrap the unsigned
// result. A 320-pixel frame on a 640-pixel screen starts at (640 - 320) >> 1 = 160.
FramePlace CentreFrame(uint16_t frame_width, uint16_t frame_height) {
  auto screen_width = static_cast<uint16_t>(ScreenWidth);
  auto screen_height = static_cast<uint16_t>(ScreenHeight);
  FramePlace place;
  place.x = frame_width > screen_width ? 0 : static_cast<uint16_t>((screen_width - frame_width) >> 1);
  place.y = frame_height > screen_height ? 0 : static_cast<uint16_t>((screen_height - frame_height) >> 1);
  return place;
}

void RestoreTextMode() {
  SetBiosMode(SavedBiosMode);
  ScreenWidth = 80;
  ScreenHeight = 25;
  ScreenDepth = 0;
  BytesPerLine = 160;
  ModeIndex = -1;
  VideoSegment = BiosModeByte() == kMonoMode ? kMonoTextSegment : kColourTextSegment;
}

}  // namespace zem
