// Inside the video BIOS: the modes the machine knows and the mode switch
// shared by INT 10h AH=00h and VBE 4F02h.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/video.h"
#include "platform/cpu.h"

namespace pc {

struct ModeGeometry {
  uint16_t mode = 0;
  VideoKind kind = VideoKind::kText;
  uint16_t width = 0;   // pixels, or text columns
  uint16_t height = 0;  // pixels, or text rows
  uint8_t bits_per_pixel = 0;
  uint32_t bytes_per_line = 0;
  RgbLayout layout = RgbLayout::kBgr;
};

// The geometry of VBE mode `mode` on this machine's profile, or nothing when
// the machine does not know it or the profile does not offer it.
std::optional<ModeGeometry> VbeModeGeometry(const Machine& m, uint16_t mode);

// Switches to `g`: clears video memory (and the text buffer of a text mode)
// unless `keep_memory`, shows bank 0 at A000h, resets the DAC's and CRTC's
// cursor state and writes the BIOS data area fields; then tells the host.
void ApplyMode(Machine& m, const ModeGeometry& g, bool keep_memory);

// AH=00h: AL = mode, bit 7 keeps memory. False when the adapter ignores
// the mode.
bool SetBiosMode(Machine& m, uint8_t al);

// AH=4Fh. Returns false when the profile has no VBE (registers untouched).
bool ServeVbe(Machine& m, platform::Registers& r);

// The VBE window function (4F05h) behind ModeInfoBlock.WinFuncPtr.
void ServeVbeWindow(Machine& m, platform::Registers& r);

// The INT 10h handler.
void ServeInt10(Machine& m, platform::Registers& r);

}  // namespace pc
