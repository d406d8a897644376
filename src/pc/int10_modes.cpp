// INT 10h: the BIOS mode switch (AH=00h), the cursor and mode queries
// (AH=02h, 03h, 0Fh) and the display combination code (AX=1A00h). VBE
// functions (AH=4Fh) are served in int10_vbe.cpp.
#include <cstring>

#include "pc/machine.h"
#include "pc/vga_modes.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/video_bios.h"

namespace pc {
namespace {

namespace bda = platform::bda;
using platform::kModeColourText;
using platform::kModeMcga;
using platform::kModeMonoText;

// Both routes to a mode switch meet in ApplyMode: ServeInt10 goes through SetBiosMode, which asks
// AdapterMode what the profile's display accepts, while the VBE code also passes geometries of its
// own. ApplyMode rewrites the Video state and the BIOS data area together. The cursor and mode
// queries answer from the BIOS data area, so the two must stay in step.
constexpr uint8_t kBlankAttribute = 0x07;
constexpr uint16_t kCursorShape = 0x0607;  // lines 6-7 of the cell

bool IsMonoAdapter(DisplayKind d) {
  return d == DisplayKind::kVgaMono || d == DisplayKind::kMda;
}

// The BIOS mode an adapter actually sets when asked for `requested`, or
// nothing when it ignores the request. A monochrome adapter answers a colour
// text request with its own mode 7.
std::optional<uint8_t> AdapterMode(DisplayKind d, uint8_t requested) {
  switch (requested) {
    case kModeColourText:
      // Colour text is never refused: even DisplayKind::kNone gets it.
      return IsMonoAdapter(d) ? kModeMonoText : kModeColourText;
    case kModeMonoText:
      if (d == DisplayKind::kMcga || d == DisplayKind::kNone) return std::nullopt;
      return kModeMonoText;
    case kModeMcga:
      if (d == DisplayKind::kVga || d == DisplayKind::kVgaMono || d == DisplayKind::kMcga) return kModeMcga;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Text geometry counts character cells, graphics geometry pixels; ApplyMode relies on this when it
// derives the column count.
ModeGeometry BiosModeGeometry(uint8_t mode) {
  if (mode == kModeMcga) return {kModeMcga, VideoKind::kGraphics, 320, 200, 8, 320, RgbLayout::kBgr};
  return {mode, VideoKind::kText, kTextColumns, kTextRows, 0, kTextBytesPerRow, RgbLayout::kBgr};
}

// AL = display combination code of the active display, BL; BH = inactive (none).
uint8_t DisplayCode(DisplayKind d) {
  switch (d) {
    case DisplayKind::kVga:
      return platform::kDisplayCodeVgaColour;
    case DisplayKind::kVgaMono:
      return platform::kDisplayCodeVgaMono;
    case DisplayKind::kMcga:
      return platform::kDisplayCodeMcgaColour;
    case DisplayKind::kEga:
      return platform::kDisplayCodeEgaColour;
    case DisplayKind::kMda:
      return platform::kDisplayCodeMda;
    case DisplayKind::kNone:
      return platform::kDisplayCodeNone;
  }
  return platform::kDisplayCodeNone;
}

// Each page has two bytes, column then row. The mask keeps the offset inside the eight entries:
// page 9 shares the entry of page 1.
uint16_t CursorOffset(uint8_t page) {
  return static_cast<uint16_t>(bda::kCursorPositions + 2 * (page & 7));
}

}  // namespace

bool SetBiosMode(Machine& m, uint8_t al) {
  // The keep-memory bit must come off first, or the mode number would match no case in
  // AdapterMode.
  std::optional<uint8_t> mode =
      AdapterMode(m.profile.display, static_cast<uint8_t>(al & ~platform::kModeKeepMemory));
  // A refused request returns before any state changes. AH=00h drops this result, while the VBE
  // mode switch turns it into a failure code.
  if (!mode) return false;
  ApplyMode(m, BiosModeGeometry(*mode), (al & platform::kModeKeepMemory) != 0);
  return true;
}

void ApplyMode(Machine& m, const ModeGeometry& g, bool keep_memory) {
  // Runs while Video still describes the old mode; mode_changed follows once everything is
  // updated.
  if (m.hooks.mode_changing) m.hooks.mode_changing();
  Video& v = m.video;
  v.mode = g.mode;
  v.kind = g.kind;
  v.width = g.width;
  v.height = g.height;
  v.bits_per_pixel = g.bits_per_pixel;
  v.bytes_per_line = g.bytes_per_line;
  v.layout = g.layout;
  v.crtc_base = g.mode == kModeMonoText ? platform::kPortCrtcMono : platform::kPortCrtcColour;
  v.crtc[platform::kCrtcCursorHigh] = 0;
  v.crtc[platform::kCrtcCursorLow] = 0;
  v.dac_write_component = 0;
  v.dac_read_component = 0;
  // The mapping and window_offset change together, because the VBE window query computes its
  // answer from window_offset.
  m.memory.MapVideoWindow(0);
  v.window_offset = 0;

  if (!keep_memory) {
    m.memory.ClearVideo();
    if (g.kind == VideoKind::kText) {
      uint8_t* text =
          m.memory.base() +
          uint32_t{g.mode == kModeMonoText ? platform::kMonoTextSegment : platform::kColourTextSegment} * 16;
      // Cells are character and attribute pairs. Zeroed attributes would give black on black, so
      // blanks need 07h.
      for (uint32_t i = 0; i < uint32_t{kTextRows} * kTextBytesPerRow; i += 2) {
        text[i] = ' ';
        text[i + 1] = kBlankAttribute;
      }
    }
  }

  uint8_t* bios = m.memory.base() + uint32_t{bda::kSegment} * 16;
  // VBE numbers do not fit this byte (101h would be cut to 01h), so it keeps the last BIOS mode.
  bios[bda::kVideoMode] =
      static_cast<uint8_t>(g.mode < platform::kVbeFirstMode ? g.mode : bios[bda::kVideoMode]);
  // Graphics columns assume cells 8 pixels wide: 320 pixels give 40.
  uint16_t columns = g.kind == VideoKind::kText ? g.width : static_cast<uint16_t>(g.width / 8);
  std::memcpy(bios + bda::kScreenColumns, &columns, 2);
  std::memset(bios + bda::kCursorPositions, 0, 16);
  bios[bda::kActivePage] = 0;
  std::memcpy(bios + bda::kCrtcBase, &v.crtc_base, 2);

  if (m.hooks.mode_changed) m.hooks.mode_changed();
}

void ServeInt10(Machine& m, platform::Registers& r) {
  uint8_t* bios = m.memory.base() + uint32_t{bda::kSegment} * 16;
  // Compares all of AX, so other AH=1Ah subfunctions fall to the default case. Without a display
  // AL stays unchanged, which tells the caller there is no answer.
  if (r.ax == platform::kVideoDisplayCode) {
    if (m.profile.display != DisplayKind::kNone) {
      r.set_al(platform::kVideoDisplayCodeAnswer);
      r.set_bl(DisplayCode(m.profile.display));
      r.set_bh(platform::kDisplayCodeNone);
    }
    return;
  }
  switch (r.ah()) {
    case platform::kVideoSetMode:
      SetBiosMode(m, r.al());
      return;
    case platform::kVideoSetCursor: {
      uint16_t at = CursorOffset(r.bh());
      bios[at] = r.dl();
      bios[at + 1] = r.dh();
      // Other pages only have their position stored. With 80 columns, row 12 column 40 is cell
      // 1000 (03E8h), split into 03h and E8h.
      if ((r.bh() & 7) == bios[bda::kActivePage]) {
        auto cell = static_cast<uint16_t>(r.dh() * kTextColumns + r.dl());
        m.video.crtc[platform::kCrtcCursorHigh] = static_cast<uint8_t>(cell >> 8);
        m.video.crtc[platform::kCrtcCursorLow] = static_cast<uint8_t>(cell);
      }
      return;
    }
    case platform::kVideoGetCursor: {
      uint16_t at = CursorOffset(r.bh());
      r.set_dl(bios[at]);
      r.set_dh(bios[at + 1]);
      r.cx = kCursorShape;
      return;
    }
    case platform::kVideoGetMode:
      r.set_al(bios[bda::kVideoMode]);
      r.set_ah(bios[bda::kScreenColumns]);
      r.set_bh(bios[bda::kActivePage]);
      return;
    case platform::kVbe:
      ServeVbe(m, r);
      return;
    default:
      return;  // functions the machine does not serve leave the registers alone
  }
}

}  // namespace pc
