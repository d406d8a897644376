// VBE functions of INT 10h (AH=4Fh): mode information (4F01h), mode switch
// (4F02h), current mode (4F03h) and the bank window (4F05h).
//
// Every mode is banked: there is no linear frame buffer, so ModeAttributes
// bit 7 stays clear and a 4F02h request with bit 14 fails. Window A (read and
// write) sits at A000h; its position is kept in units of the profile's
// granularity and mapped onto video memory with MapVideoWindow.
//
// ModeInfoBlock offsets used here (VBE 1.2 layout, rest of the 256 bytes 0):
//   0 ModeAttributes  2 WinAAttributes  3 WinBAttributes  4 WinGranularity
//   6 WinSize  8 WinASegment  10 WinBSegment  12 WinFuncPtr  16 BytesPerScanLine
//   18 XResolution  20 YResolution  22 XCharSize  23 YCharSize  24 NumberOfPlanes
//   25 BitsPerPixel  26 NumberOfBanks  27 MemoryModel  28 BankSize
//   29 NumberOfImagePages  30 Reserved  31-38 Red/Green/Blue/Rsvd mask size and
//   field position  39 DirectColorModeInfo
#include <algorithm>
#include <cstring>

#include "pc/machine.h"
#include "pc/vga_modes.h"
#include "platform/memory.h"
#include "platform/video_bios.h"

namespace pc {
namespace {

using platform::kVbeFailed;
using platform::kVbeSuccess;
constexpr uint16_t kModeNumberMask = 0x01FF;
constexpr uint16_t kWindowKb = 64;

// ModeAttributes bits.
constexpr uint16_t kSupported = 0x01, kExtendedInfo = 0x02, kBiosOutput = 0x04, kColour = 0x08,
                   kGraphics = 0x10;
// WinAAttributes: exists, readable, writable.
constexpr uint8_t kWindowReadWrite = 0x07;
// MemoryModel values.
constexpr uint8_t kPackedPixel = 4, kDirectColour = 6;

struct KnownMode {
  uint16_t mode;
  uint16_t width;
  uint16_t height;
  uint8_t bits_per_pixel;
};

constexpr KnownMode kKnownModes[] = {
    {0x101, 640, 480, 8},    {0x103, 800, 600, 8},    {0x105, 1024, 768, 8}, {0x107, 1280, 1024, 8},
    {0x10E, 320, 200, 16},   {0x111, 640, 480, 16},   {0x114, 800, 600, 16}, {0x117, 1024, 768, 16},
    {0x11A, 1280, 1024, 16}, {0x10F, 320, 200, 24},   {0x112, 640, 480, 24}, {0x115, 800, 600, 24},
    {0x118, 1024, 768, 24},  {0x11B, 1280, 1024, 24},
};

struct ColourFields {
  uint8_t red_size, red_position, green_size, green_position, blue_size, blue_position;
};

ColourFields FieldsOf(const ModeGeometry& g) {
  if (g.bits_per_pixel == 16) return {5, 11, 6, 5, 5, 0};
  if (g.bits_per_pixel == 24) {
    if (g.layout == RgbLayout::kRgb) return {8, 0, 8, 8, 8, 16};
    return {8, 16, 8, 8, 8, 0};
  }
  return {0, 0, 0, 0, 0, 0};
}

uint64_t FrameBytes(const ModeGeometry& g) {
  return uint64_t{g.bytes_per_line} * g.height;
}

// A mode whose frame does not fit in video memory is reported unsupported.
bool Fits(const Machine& m, const ModeGeometry& g) {
  return FrameBytes(g) <= m.memory.video_bytes();
}

template <typename T>
void Put(uint8_t* block, size_t at, T value) {
  std::memcpy(block + at, &value, sizeof value);
}

void FillModeInfo(const Machine& m, const ModeGeometry& g, uint8_t* block) {
  std::memset(block, 0, 256);
  uint16_t attributes = kExtendedInfo | kBiosOutput | kColour | kGraphics;
  if (Fits(m, g)) attributes |= kSupported;
  Put<uint16_t>(block, 0, attributes);
  block[2] = kWindowReadWrite;
  block[3] = 0;
  Put<uint16_t>(block, 4, m.profile.vbe_window_kb);
  Put<uint16_t>(block, 6, kWindowKb);
  Put<uint16_t>(block, 8, platform::kVideoWindowSegment);
  Put<uint16_t>(block, 10, 0);
  Put<uint32_t>(block, 12, m.video.vbe_window_function);
  Put<uint16_t>(block, 16, static_cast<uint16_t>(g.bytes_per_line));
  Put<uint16_t>(block, 18, g.width);
  Put<uint16_t>(block, 20, g.height);
  block[22] = 8;
  block[23] = g.height == 200 ? 8 : 16;
  block[24] = 1;
  block[25] = g.bits_per_pixel;
  block[26] = 1;
  block[27] = g.bits_per_pixel == 8 ? kPackedPixel : kDirectColour;
  block[28] = 0;
  uint64_t pages = FrameBytes(g) ? m.memory.video_bytes() / FrameBytes(g) : 0;
  block[29] = static_cast<uint8_t>(std::clamp<uint64_t>(pages, 1, 256) - 1);
  block[30] = 1;
  ColourFields f = FieldsOf(g);
  block[31] = f.red_size;
  block[32] = f.red_position;
  block[33] = f.green_size;
  block[34] = f.green_position;
  block[35] = f.blue_size;
  block[36] = f.blue_position;
}

void SetVbeMode(Machine& m, platform::Registers& r) {
  uint16_t mode = r.bx & kModeNumberMask;
  bool keep = (r.bx & platform::kVbeModeKeepMemory) != 0;
  if (mode < platform::kVbeFirstMode) {
    // A BIOS mode through VBE: the same switch as AH=00h.
    auto al = static_cast<uint8_t>(mode | (keep ? platform::kModeKeepMemory : 0));
    r.ax = SetBiosMode(m, al) ? kVbeSuccess : kVbeFailed;
    return;
  }
  std::optional<ModeGeometry> g = VbeModeGeometry(m, mode);
  if ((r.bx & platform::kVbeModeLinear) != 0 || !g || !Fits(m, *g)) {
    r.ax = kVbeFailed;
    return;
  }
  ApplyMode(m, *g, keep);
  r.ax = kVbeSuccess;
}

}  // namespace

std::optional<ModeGeometry> VbeModeGeometry(const Machine& m, uint16_t mode) {
  if (!m.profile.OffersVbeMode(mode)) return std::nullopt;
  for (const KnownMode& k : kKnownModes) {
    if (k.mode != mode) continue;
    ModeGeometry g;
    g.mode = mode;
    g.kind = VideoKind::kGraphics;
    g.width = k.width;
    g.height = k.height;
    g.bits_per_pixel = k.bits_per_pixel;
    g.bytes_per_line = uint32_t{k.width} * (k.bits_per_pixel / 8u) + m.profile.vbe_pitch_extra;
    g.layout = (k.bits_per_pixel == 24 && m.profile.vbe_rgb) ? RgbLayout::kRgb : RgbLayout::kBgr;
    return g;
  }
  return std::nullopt;
}

void ServeVbeWindow(Machine& m, platform::Registers& r) {
  if (r.bl() != 0) {  // only window A exists
    r.ax = kVbeFailed;
    return;
  }
  size_t granularity = size_t{m.profile.vbe_window_kb} * 1024;
  switch (r.bh()) {
    case platform::kVbeWindowSet: {
      size_t offset = size_t{r.dx} * granularity;
      if (offset >= m.memory.video_bytes()) {
        r.ax = kVbeFailed;
        return;
      }
      m.memory.MapVideoWindow(offset);
      m.video.window_offset = offset;
      r.ax = kVbeSuccess;
      return;
    }
    case platform::kVbeWindowGet:
      r.dx = static_cast<uint16_t>(m.video.window_offset / granularity);
      r.ax = kVbeSuccess;
      return;
    default:
      r.ax = kVbeFailed;
      return;
  }
}

bool ServeVbe(Machine& m, platform::Registers& r) {
  if (!m.profile.vbe) return false;
  switch (r.ax) {
    case platform::kVbeModeInfo: {
      std::optional<ModeGeometry> g = VbeModeGeometry(m, r.cx & kModeNumberMask);
      if (!g) {
        r.ax = kVbeFailed;
        return true;
      }
      // Stored as the BIOS stores it, with the offset wrapping within ES.
      uint8_t block[256];
      FillModeInfo(m, *g, block);
      uint8_t* segment = m.memory.base() + uint32_t{r.es} * 16;
      size_t first = std::min<size_t>(sizeof block, 0x10000u - r.di);
      std::memcpy(segment + r.di, block, first);
      std::memcpy(segment, block + first, sizeof block - first);
      r.ax = kVbeSuccess;
      return true;
    }
    case platform::kVbeSetMode:
      SetVbeMode(m, r);
      return true;
    case platform::kVbeGetMode:
      r.bx = m.video.mode;
      r.ax = kVbeSuccess;
      return true;
    case platform::kVbeWindowControl:
      ServeVbeWindow(m, r);
      return true;
    default:
      r.ax = kVbeFailed;
      return true;
  }
}

}  // namespace pc
