// VBE: mode information, mode switch and the bank window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "pc/machine.h"
#include "platform/memory.h"
#include "platform/video_bios.h"

namespace {

// Drives the emulated video BIOS through platform::Int10 and checks the VBE functions by their
// returned registers, the mode block they write to guest memory and the machine's own video state.
// Each test builds a pc::Machine from a profile and enters a pc::MachineScope before the first
// interrupt, because QueryMode and Vbe take no machine argument. In AX, 004Fh reports success and
// 014Fh a call that was recognised but failed. Tests that switch banks through function 4F05h set
// a graphics mode first.
constexpr uint16_t kBufferSegment = 0x2000;

// ModeInfoBlock fields read back from the buffer.
struct ModeInfo {
  uint16_t ax = 0;
  std::array<uint8_t, 256> raw{};
  // Block words are little-endian and may start at any byte up to 254; the index is not checked.
  // Bytes 80h 02h at offset 18 read as 0280h, a width of 640.
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(raw[at] | (raw[at + 1] << 8)); }
};

// Pre-fills the guest buffer with CCh so that bytes the BIOS leaves unwritten can be told from
// zeros it stored. The caller has to check ax first, since raw need not hold a mode block after a
// refused call.
ModeInfo QueryMode(uint16_t mode) {
  std::memset(platform::HostAddress(kBufferSegment, 0), 0xCC, 256);
  platform::Registers r;
  r.ax = 0x4F01;
  r.cx = mode;
  r.es = kBufferSegment;
  r.di = 0;
  platform::Int10(r);
  ModeInfo info;
  info.ax = r.ax;
  std::memcpy(info.raw.data(), platform::HostAddress(kBufferSegment, 0), 256);
  return info;
}

// Returns the AX status and, if asked, the DX left by the call. DX is copied even when the call
// fails, so the status decides whether it means anything.
uint16_t Vbe(uint16_t ax, uint16_t bx, uint16_t dx = 0, uint16_t* dx_out = nullptr) {
  platform::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  platform::Int10(r);
  if (dx_out) *dx_out = r.dx;
  return r.ax;
}

struct ModeInfoCase {
  const char* name;
  uint16_t window_kb;
  // Bytes added to each scan line beyond the visible pixels.
  uint16_t pitch_extra;
  bool rgb;
  uint16_t mode;
  uint16_t width, height;
  uint8_t bits;
  uint8_t memory_model;
  std::array<uint8_t, 6> fields;  // red size, position, green size, position, blue size, position
};

class VbeModeInfo : public testing::TestWithParam<ModeInfoCase> {};

TEST_P(VbeModeInfo, FillsTheBlock) {
  const ModeInfoCase& c = GetParam();
  pc::Profile p;
  p.vbe_window_kb = c.window_kb;
  p.vbe_pitch_extra = c.pitch_extra;
  p.vbe_rgb = c.rgb;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  ModeInfo info = QueryMode(c.mode);
  // Stops here on failure, as the fields below would only compare leftover buffer contents.
  ASSERT_EQ(info.ax, 0x004F);
  // Compared as a whole word, so the linear frame buffer bit (bit 7) must be clear too.
  EXPECT_EQ(info.Word(0), 0x1F);  // supported, extended info, BIOS output, colour, graphics; banked
  EXPECT_EQ(info.raw[2], 0x07);   // window A exists, readable, writable
  EXPECT_EQ(info.Word(4), c.window_kb);
  // The window spans 64 KB whatever the granularity. With 4 KB units, neighbouring positions
  // therefore overlap by 60 KB.
  EXPECT_EQ(info.Word(6), 64);
  EXPECT_EQ(info.Word(8), 0xA000);
  // For PaddedPitch this is 800 * 1 + 64 = 864 bytes, for HiColour1024Padded 1024 * 2 + 32 = 2080.
  EXPECT_EQ(info.Word(16), c.width * (c.bits / 8) + c.pitch_extra);
  EXPECT_EQ(info.Word(18), c.width);
  EXPECT_EQ(info.Word(20), c.height);
  EXPECT_EQ(info.raw[25], c.bits);
  EXPECT_EQ(info.raw[27], c.memory_model);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(info.raw[31 + i], c.fields[i]) << "field byte " << 31 + i;
  // The whole 256 bytes are the block's: nothing of the old buffer remains.
  for (size_t i = 0; i < 256; ++i) EXPECT_NE(info.raw[i], 0xCC) << "byte " << i;
}

constexpr std::array<uint8_t, 6> kNoFields{0, 0, 0, 0, 0, 0};
constexpr std::array<uint8_t, 6> k565{5, 11, 6, 5, 5, 0};
// Blue sits in the lowest bits, so a pixel's bytes lie in memory as blue, green, red; kRgb is the
// reverse.
constexpr std::array<uint8_t, 6> kBgr{8, 16, 8, 8, 8, 0};
constexpr std::array<uint8_t, 6> kRgb{8, 0, 8, 8, 8, 16};

// The last case sets vbe_rgb on a 16-bit mode and still expects 5:6:5 with red on top: the switch
// affects 24-bit modes only. Case names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Profiles, VbeModeInfo,
    testing::Values(ModeInfoCase{"Palette640Gran64", 64, 0, false, 0x101, 640, 480, 8, 4, kNoFields},
                    ModeInfoCase{"Palette1280Gran4", 4, 0, false, 0x107, 1280, 1024, 8, 4, kNoFields},
                    ModeInfoCase{"PaddedPitch", 16, 64, false, 0x103, 800, 600, 8, 4, kNoFields},
                    ModeInfoCase{"HiColour320", 64, 0, false, 0x10E, 320, 200, 16, 6, k565},
                    ModeInfoCase{"HiColour1024Padded", 16, 32, false, 0x117, 1024, 768, 16, 6, k565},
                    ModeInfoCase{"TrueColourBgr", 64, 0, false, 0x112, 640, 480, 24, 6, kBgr},
                    ModeInfoCase{"TrueColourRgb", 4, 0, true, 0x11B, 1280, 1024, 24, 6, kRgb},
                    ModeInfoCase{"RgbLeavesHiColour", 64, 0, true, 0x111, 640, 480, 16, 6, k565}),
    [](const testing::TestParamInfo<ModeInfoCase>& param_info) { return param_info.param.name; });

TEST(VbeModeInfoRefusal, UnknownOrUnofferedModes) {
  pc::Profile p;
  p.vbe_modes = {0x101, 0x112};
  pc::Machine m(p);
  pc::MachineScope scope(m);
  EXPECT_EQ(QueryMode(0x101).ax, 0x004F);
  EXPECT_EQ(QueryMode(0x103).ax, 0x014F);  // known, not offered
  EXPECT_EQ(QueryMode(0x100).ax, 0x014F);  // not known
  EXPECT_EQ(QueryMode(0x13).ax, 0x014F);
  EXPECT_EQ(Vbe(0x4F02, 0x103), 0x014F);
  // The refused mode set must leave the machine in the text mode it started in.
  EXPECT_EQ(m.video.kind, pc::VideoKind::kText);
}

TEST(VbeModeInfoRefusal, NoVbeLeavesTheCallUnanswered) {
  pc::Profile p;
  p.vbe = false;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  // Without VBE the exact AX is left open; it only must not read as success.
  EXPECT_NE(QueryMode(0x101).ax, 0x004F);
  EXPECT_NE(Vbe(0x4F02, 0x101), 0x004F);
  EXPECT_EQ(m.video.kind, pc::VideoKind::kText);
}

TEST(VbeModeInfoRefusal, ModeLargerThanVideoMemoryIsNotSupported) {
  pc::Profile p;
  p.vbe_pitch_extra = 5000;  // (1280 x 3 + 5000) x 1024 > 8 MiB
  pc::Machine m(p);
  pc::MachineScope scope(m);
  // The query itself succeeds and reports the mode as unusable through attribute bit 0. The size
  // is 8840 * 1024 = 9052160 bytes against 8388608. Mode 112h needs 6920 * 480 = 3321600 bytes
  // with the same padding and stays supported.
  ModeInfo info = QueryMode(0x11B);
  ASSERT_EQ(info.ax, 0x004F);
  EXPECT_EQ(info.Word(0) & 1, 0);
  EXPECT_EQ(Vbe(0x4F02, 0x11B), 0x014F);
  EXPECT_EQ(QueryMode(0x112).Word(0) & 1, 1);
}

// The BIOS stores the block with 16-bit offsets: one that starts near the
// end of ES goes on at ES:0000, and nothing lands past the address space.
TEST(VbeModeInfoBuffer, WrapsWithinItsSegment) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  // Reference copy from a buffer that does not wrap; the wrapped blocks below must match it byte
  // for byte.
  const ModeInfo whole = QueryMode(0x101);
  ASSERT_EQ(whole.ax, 0x004F);
  uint8_t* base = m.memory.base();
  // These split the block 16 + 240, 128 + 128 and 1 + 255 bytes around the end of the segment.
  const std::pair<uint16_t, uint16_t> buffers[] = {{0x3000, 0xFFF0}, {0xFFFF, 0xFF80}, {0xFFFF, 0xFFFF}};
  for (auto [es, di] : buffers) {
    SCOPED_TRACE(testing::Message() << std::hex << es << ":" << di);
    const uint32_t segment = uint32_t{es} * 16;
    std::memset(base + segment, 0xCC, 0x10000);
    // Guard bytes behind the segment, cut short where the address space ends.
    std::memset(base + segment + 0x10000, 0xDD,
                std::min<uint32_t>(0x100, platform::kAddressSpaceBytes - (segment + 0x10000)));
    platform::Registers r;
    r.ax = 0x4F01;
    r.cx = 0x101;
    r.es = es;
    r.di = di;
    platform::Int10(r);
    ASSERT_EQ(r.ax, 0x004F);
    for (unsigned i = 0; i < 256; ++i) {
      // The cast to 16 bits repeats the wrap: DI = FFF0h with i = 16 gives offset 0000h.
      ASSERT_EQ(base[segment + static_cast<uint16_t>(di + i)], whole.raw[i]) << "byte " << i;
    }
    for (uint32_t at = segment + 0x10000; at < std::min(segment + 0x10100, platform::kAddressSpaceBytes);
         ++at) {
      ASSERT_EQ(base[at], 0xDD) << "past the segment at " << at;
    }
    for (uint32_t at = platform::kAddressSpaceBytes; at < platform::kAddressSpaceBytes + 4096; ++at) {
      ASSERT_EQ(base[at], 0) << "past the address space at " << at;
    }
  }
}

TEST(VbeSetMode, SetsTheGeometryAndClearsUnlessBit15) {
  pc::Profile p;
  p.vbe_pitch_extra = 16;
  p.vbe_rgb = true;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  // 3 MiB is far beyond the visible image (2416 * 600 = 1449600 bytes), so the later check shows
  // that a mode set clears memory off screen as well.
  m.memory.EditVideo()[3u << 20] = 0x55;
  ASSERT_EQ(Vbe(0x4F02, 0x8115), 0x004F);  // keep memory
  EXPECT_EQ(m.memory.video()[3u << 20], 0x55);
  // Bit 15 is only a request flag and is not kept in the mode number.
  EXPECT_EQ(m.video.mode, 0x115);
  EXPECT_EQ(m.video.kind, pc::VideoKind::kGraphics);
  EXPECT_EQ(m.video.width, 800);
  EXPECT_EQ(m.video.height, 600);
  EXPECT_EQ(m.video.bits_per_pixel, 24);
  EXPECT_EQ(m.video.bytes_per_line, 800u * 3 + 16);
  EXPECT_EQ(m.video.layout, pc::RgbLayout::kRgb);

  ASSERT_EQ(Vbe(0x4F02, 0x0111), 0x004F);
  EXPECT_EQ(m.memory.video()[3u << 20], 0);
  // vbe_rgb is still on, but this mode has 16 bits per pixel.
  EXPECT_EQ(m.video.layout, pc::RgbLayout::kBgr);
  uint16_t current = 0;
  platform::Registers r;
  r.ax = 0x4F03;
  platform::Int10(r);
  current = r.bx;
  EXPECT_EQ(current, 0x111);
}

TEST(VbeSetMode, LinearFrameBufferIsRefused) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  // 4101h is mode 101h with bit 14, the linear frame buffer request. The call fails outright
  // instead of falling back to the banked mode.
  EXPECT_EQ(Vbe(0x4F02, 0x4101), 0x014F);
  EXPECT_EQ(m.video.kind, pc::VideoKind::kText);
}

TEST(VbeSetMode, BackToTextThroughVbe) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  ASSERT_EQ(Vbe(0x4F02, 0x101), 0x004F);
  ASSERT_EQ(Vbe(0x4F02, 0x003), 0x004F);
  EXPECT_EQ(m.video.kind, pc::VideoKind::kText);
  // The BIOS data area has to follow too, since programs read the current mode there.
  EXPECT_EQ(platform::PeekByte(platform::bda::kSegment, platform::bda::kVideoMode), 3);
}

class BankWindow : public testing::TestWithParam<uint16_t> {};

// A byte written at A000:xxxx lands at video memory position * granularity + xxxx.
TEST_P(BankWindow, WindowShowsVideoMemoryAtGranularityUnits) {
  uint16_t kb = GetParam();
  pc::Profile p;
  p.vbe_window_kb = kb;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  ASSERT_EQ(Vbe(0x4F02, 0x105), 0x004F);
  // The last entry is the final full unit of the 1024 x 768 image: 191, 47 or 11 for 4, 16 or 64
  // KB.
  const uint16_t positions[] = {0, 1, 3, 17, static_cast<uint16_t>((1024 * 768) / (kb * 1024u) - 1)};
  for (uint16_t position : positions) {
    ASSERT_EQ(Vbe(0x4F05, 0x0000, position), 0x004F);
    size_t base = size_t{position} * kb * 1024;
    platform::PokeByte(0xA000, 0x0000, 0x11);
    // Touching the last byte shows that the full 64 KB is mapped even when the unit is smaller.
    platform::PokeByte(0xA000, 0xFFFF, static_cast<uint8_t>(position));
    EXPECT_EQ(m.memory.video()[base], 0x11) << "position " << position;
    EXPECT_EQ(m.memory.video()[base + 0xFFFF], static_cast<uint8_t>(position)) << "position " << position;
    EXPECT_EQ(m.video.window_offset, base);
    uint16_t read_back = 0xFFFF;
    // BH = 1 asks for the position, which comes back in DX.
    ASSERT_EQ(Vbe(0x4F05, 0x0100, 0, &read_back), 0x004F);
    EXPECT_EQ(read_back, position);
  }
}

INSTANTIATE_TEST_SUITE_P(Granularities, BankWindow, testing::Values(4, 16, 64));

TEST(BankWindowErrors, WindowBAndPositionsPastVideoMemoryFail) {
  pc::Machine m(pc::Profile{});  // 64 KiB granularity, 8 MiB: positions 0-127
  pc::MachineScope scope(m);
  ASSERT_EQ(Vbe(0x4F02, 0x101), 0x004F);
  ASSERT_EQ(Vbe(0x4F05, 0x0000, 5), 0x004F);
  EXPECT_EQ(Vbe(0x4F05, 0x0001, 2), 0x014F);    // window B
  EXPECT_EQ(Vbe(0x4F05, 0x0000, 128), 0x014F);  // past 8 MiB
  // Both failed calls leave bank 5 in place, in the video state and in the memory mapping alike.
  EXPECT_EQ(m.video.window_offset, 5u * 65536);
  EXPECT_EQ(m.memory.video_window_offset(), 5u * 65536);
}

TEST(BankWindowErrors, ModeSwitchShowsBankZeroAgain) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  ASSERT_EQ(Vbe(0x4F02, 0x101), 0x004F);
  ASSERT_EQ(Vbe(0x4F05, 0x0000, 3), 0x004F);
  ASSERT_EQ(Vbe(0x4F02, 0x103), 0x004F);
  EXPECT_EQ(m.memory.video_window_offset(), 0u);
  EXPECT_EQ(m.video.window_offset, 0u);
}

TEST(BankWindowErrors, WinFuncPtrMovesTheWindowToo) {
  pc::Profile p;
  p.vbe_window_kb = 16;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  ModeInfo info = QueryMode(0x101);
  // Bytes 12 to 15 hold a far pointer, offset word first.
  platform::FarPtr function{info.Word(12), info.Word(14)};
  platform::Registers r;
  // The direct call takes BX and DX as function 4F05h does, but needs no function number in AX.
  r.bx = 0;
  r.dx = 2;
  platform::CallFar(function, r);
  EXPECT_EQ(r.ax, 0x004F);
  EXPECT_EQ(m.memory.video_window_offset(), 2u * 16384);
}

}  // namespace
