/*
 * Checks how a ZEM file is opened, measured, positioned and closed. Most tests describe a file
 * with AnimSpec, let Build turn it into bytes, write it to a temporary directory and open it on a
 * virtual PC. Frames carry their own number in a palette colour, so a decoded palette shows which
 * frame was really read. Results arrive in the global zem::Status, which each later call may
 * change, so it is checked right after the call of interest. Several tests turn on the step from
 * frame 256 to 257, where a new table of 256 entries has to be loaded.
 */
#include "anim/anim_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "anim/anim_fixture.h"

namespace anim_test {
namespace {

// A file of `count` frames, each only a palette chunk whose colour 0 tells
// the frame's number (low byte, high byte, 0).
AnimSpec NumberedFrames(uint32_t count) {
  AnimSpec layout;
  for (uint32_t n = 1; n <= count; ++n) {
    // One byte would repeat after 255, and the tests go up to 300: frame 300 is stored as 44 and
    // 1.
    layout.frames.push_back(
        MakeFrame({PaletteChunk(0, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0})}));
  }
  return layout;
}

// Reverses NumberedFrames: 44 | (1 << 8) gives 300. Meaningful only after a successful decode,
// since the palette otherwise keeps its previous content.
uint32_t DecodedNumber(const zem::Palette& p) {
  return p[0] | (p[1] << 8);
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. `bytes` is a function so that the file is built when the test runs, not when the
// cases are registered.
struct BadFileCase {
  const char* name;
  std::function<Bytes()> bytes;
  int16_t status;
};

class OpenAnimRejects : public AnimTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(OpenAnimRejects, WithItsStatusAndLeavesTheFileClosed) {
  WriteFile("TEST.ZEM", GetParam().bytes());
  zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
  EXPECT_EQ(zem::Status, GetParam().status);
  EXPECT_FALSE(anim_.Open);
  EXPECT_FALSE(anim_.File.open);
  // Nothing stays allocated: a second open of a good file still works.
  WriteFile("GOOD.ZEM", NumberedFrames(1).Build());
  // Reuses the same anim_ on purpose: a rejected open must leave it fit for another one.
  zem::OpenAnim(anim_, zem::PString("GOOD.ZEM"));
  EXPECT_EQ(zem::Status, 0);
}

// For faults that AnimSpec can express as a field. Cases that need an inconsistent or cut file
// change the finished bytes instead.
Bytes WithHeader(std::function<void(AnimSpec&)> change) {
  AnimSpec layout = NumberedFrames(1);
  change(layout);
  return layout.Build();
}

// The expected status shows which check is meant to fail: kOpenNotZem for the magic and the header
// size, kOpenVersion for the version and the accept mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAnimRejects,
    testing::Values(BadFileCase{"Empty", [] { return Bytes{}; }, zem::kOpenNotZem},
                    BadFileCase{"ThreeBytes",
                                [] {
                                  return Bytes{'Z', 'E', 'M'};
                                },
                                zem::kOpenNotZem},
                    BadFileCase{"MagicWithoutEof",
                                [] {
                                  Bytes b = NumberedFrames(1).Build();
                                  // The fourth byte of the magic is 0x1A in a good file; the
                                  // letters before it stay right, so this byte alone must cause
                                  // the rejection.
                                  b[3] = 0x1B;
                                  return b;
                                },
                                zem::kOpenNotZem},
                    BadFileCase{"Version96", [] { return WithHeader([](AnimSpec& s) { s.version = 96; }); },
                                zem::kOpenVersion},
                    BadFileCase{"Version98", [] { return WithHeader([](AnimSpec& s) { s.version = 98; }); },
                                zem::kOpenVersion},
                    BadFileCase{"AcceptMarkZero",
                                [] { return WithHeader([](AnimSpec& s) { s.accept_mark = 0; }); },
                                zem::kOpenVersion},
                    BadFileCase{"HeaderSize7",
                                [] {
                                  Bytes b = NumberedFrames(1).Build();
                                  // Offset 4 holds the header size. The magic and this field
                                  // already take 8 bytes, so 7 cannot be right.
                                  Put32(b, 4, 7);
                                  return b;
                                },
                                zem::kOpenNotZem},
                    BadFileCase{"HeaderSize65536",
                                [] {
                                  Bytes b = NumberedFrames(1).Build();
                                  // One more than 16 bits can hold; cut to 16 bits it would read
                                  // as 0.
                                  Put32(b, 4, 65536);
                                  return b;
                                },
                                zem::kOpenNotZem},
                    BadFileCase{"HeaderShorterThanItsSize",
                                [] {
                                  Bytes b = NumberedFrames(1).Build();
                                  // Leaves the magic, the size 64 and the version 97 whole but
                                  // cuts off the accept mark at offset 56, hence the version
                                  // status and not kOpenNotZem.
                                  b.resize(20);
                                  return b;
                                },
                                zem::kOpenVersion}),
    [](const testing::TestParamInfo<BadFileCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(AnimTest, OpenOfAMissingFileGivesStatus1) {
  zem::OpenAnim(anim_, zem::PString("NOSUCH.ZEM"));
  EXPECT_EQ(zem::Status, zem::kOpenCannotOpen);
  EXPECT_FALSE(anim_.Open);
}

TEST_F(AnimTest, AReadOnlyFileOpensAndPlays) {
  WriteFile("TEST.ZEM", NumberedFrames(2).Build());
  // Replaces all the permission bits, so nobody keeps the right to write; opening must not ask for
  // it.
  std::filesystem::permissions("TEST.ZEM",
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
  ASSERT_EQ(zem::Status, 0);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(DecodedNumber(palette_), 1u);
}

TEST_F(AnimTest, OpenReadsTheHeaderFields) {
  AnimSpec layout = NumberedFrames(3);
  layout.width = 1280;
  layout.height = 1024;
  layout.depth = 3;
  layout.flags = zem::kFlagFast | zem::kFlagDelta;
  Bytes b = layout.Build();
  // The double 25.0 in little-endian byte order, written out so that the field's offset, 36, and
  // its layout are tested without relying on the fixture's own conversion.
  const uint8_t fps25[8] = {0, 0, 0, 0, 0, 0, 0x39, 0x40};
  std::memcpy(b.data() + 36, fps25, 8);
  WriteFile("TEST.ZEM", b);
  zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
  ASSERT_EQ(zem::Status, 0);
  // The file holds the magic, yet the field is expected to read 0 after opening.
  EXPECT_EQ(anim_.Header.Magic, 0u);
  // 1280 x 1024 x 3 bytes.
  EXPECT_EQ(anim_.FrameSize, 3932160);
  EXPECT_EQ(anim_.Header.FramesPerSecond, 25.0);
  EXPECT_EQ(anim_.Header.FrameCount, 3);
  EXPECT_TRUE(anim_.DeltaCoded);
  EXPECT_EQ(anim_.CurrentFrame, 1);
  EXPECT_EQ(anim_.LoadedGroup, 0u);
  EXPECT_EQ(zem::AnimFileSize(anim_), static_cast<int32_t>(b.size()));
}

TEST_F(AnimTest, ALargerHeaderIsSteppedOver) {
  AnimSpec layout = NumberedFrames(2);
  // Build puts the index at offset 100 instead of 64, with zeros between, so a reader that assumed
  // 64 bytes would take the wrong positions for its tables.
  layout.header_size = 100;
  Open(layout);
  zem::DecodeFrame(anim_, fb_, palette_);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(DecodedNumber(palette_), 2u);
}

// Products too big for int32_t must give its maximum instead of wrapping. 65536 x 65536 is 2^32,
// which 32-bit arithmetic turns into 0; 46341 x 46341 is 2147488281, just over the limit of
// 2147483647. A zero dimension gives 0.
TEST(FrameSize, IsComputedWithoutOverflow) {
  struct Case {
    uint32_t w, h, d;
    int32_t size;
  } cases[] = {
      {1280, 1024, 3, 3932160},
      {0, 1024, 3, 0},
      {65536, 65536, 3, std::numeric_limits<int32_t>::max()},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, std::numeric_limits<int32_t>::max()},
      {46341, 46341, 1, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    zem::AnimHeader h;
    h.ImageWidth = c.w;
    h.ImageHeight = c.h;
    h.ImageDepth = c.d;
    EXPECT_EQ(zem::ComputeFrameSize(h), c.size) << c.w << "x" << c.h << "x" << c.d;
  }
}

TEST_F(AnimTest, SeekFrameOutsideTheFileChangesNothing) {
  Open(NumberedFrames(300));
  // Frame 260 lies in group 1, so a failed seek that fell back to the start or reloaded group 0
  // would be noticed.
  zem::SeekFrame(anim_, 260);
  ASSERT_EQ(zem::Status, 0);
  auto table = anim_.FrameTable;
  // 0 and 301 are the nearest numbers outside 1 to 300. The smallest int32_t would overflow if 1
  // were subtracted before the range check.
  for (int32_t n : {0, 301, -1, std::numeric_limits<int32_t>::min()}) {
    zem::SeekFrame(anim_, n);
    EXPECT_EQ(zem::Status, zem::kSeekBadFrame) << n;
    EXPECT_EQ(anim_.CurrentFrame, 260);
    EXPECT_EQ(anim_.LoadedGroup, 1u);
    EXPECT_TRUE(anim_.FrameTable == table);
  }
}

TEST_F(AnimTest, GroupTablesAreReadOnlyWhenTheGroupChanges) {
  Open(NumberedFrames(300));
  // AH 3Fh is the DOS read call. Counting starts after Open, so the reads made while opening are
  // left out.
  auto reads = CountDos(0x3F);
  zem::SeekFrame(anim_, 2);
  zem::SeekFrame(anim_, 1);
  EXPECT_EQ(*reads, 0);
  zem::SeekFrame(anim_, 300);
  EXPECT_EQ(*reads, 1);
  EXPECT_EQ(anim_.LoadedGroup, 1u);
  zem::SeekFrame(anim_, 1);
  EXPECT_EQ(*reads, 2);
  EXPECT_EQ(anim_.LoadedGroup, 0u);

  // Decoding through the file reloads once, at frame 257: one read per frame
  // plus one table.
  *reads = 0;
  for (uint32_t n = 1; n <= 300; ++n) {
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0) << n;
    ASSERT_EQ(DecodedNumber(palette_), n);
  }
  EXPECT_EQ(*reads, 301);
  EXPECT_TRUE(anim_.EndOfFile);
}

TEST_F(AnimTest, Frames256And257LieInDifferentGroups) {
  Open(NumberedFrames(257));
  zem::SeekFrame(anim_, 256);
  EXPECT_EQ(anim_.LoadedGroup, 0u);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(DecodedNumber(palette_), 256u);
  // The current frame is already 257, but its table is loaded only by the decode that needs it.
  EXPECT_EQ(anim_.LoadedGroup, 0u);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(DecodedNumber(palette_), 257u);
  EXPECT_EQ(anim_.LoadedGroup, 1u);
  EXPECT_TRUE(anim_.EndOfFile);
}

TEST_F(AnimTest, AllOf65536FramesAreAddressed) {
  // Every frame shares one of a few frame bodies; the frame tables tell them apart.
  AnimSpec layout;
  for (uint32_t i = 0; i < 4; ++i) layout.frames.push_back(MakeFrame({PaletteChunk(0, {uint8_t(i), 0, 0})}));
  layout.frame_count = 65536;
  // Returns an index into the four bodies. The frames under test get bodies of their own and all
  // others body 1, so a lookup that is off by one shows a 1.
  layout.frame_of = [](uint32_t n) { return n == 65536 ? 3 : n == 65281 ? 2 : n == 1 ? 0 : 1; };
  Open(layout);
  // The last entry of the last table: (65536 - 1) / 256 is 255. With 256 groups of 4 bytes each,
  // the 1024-byte index is full.
  zem::SeekFrame(anim_, 65536);
  ASSERT_EQ(zem::Status, 0);
  EXPECT_EQ(anim_.LoadedGroup, 255u);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(palette_[0], 3);
  EXPECT_TRUE(anim_.EndOfFile);
  zem::SeekFrame(anim_, 65281);  // entry 0 of group 255: no reload
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(palette_[0], 2);
  zem::SeekFrame(anim_, 1);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(palette_[0], 0);
  EXPECT_EQ(anim_.LoadedGroup, 0u);
}

TEST_F(AnimTest, AShortFrameTableIsReportedByTheFirstDecode) {
  Bytes b = NumberedFrames(1).Build();
  // Header, index and 100 of the table's 3072 bytes remain; the frame itself, which began at 4160,
  // is gone too. Opening still succeeds, and the failed decode must not move on to the next frame.
  b.resize(64 + 1024 + 100);  // the table of group 0 is cut
  WriteFile("TEST.ZEM", b);
  zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
  ASSERT_EQ(zem::Status, 0);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, zem::kDecodeBadFrame);
  EXPECT_EQ(anim_.CurrentFrame, 1);
}

TEST_F(AnimTest, CloseReleasesTheFileAndTheTableBuffer) {
  Open(NumberedFrames(1));
  // The first round is a warm-up, so that memory taken once and kept is not mistaken for a leak.
  // The second round must then return to the same largest free block.
  zem::CloseAnim(anim_);
  uint32_t free_before = zem::DosLargestFree();
  Open(NumberedFrames(1));
  zem::CloseAnim(anim_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_FALSE(anim_.File.open);
  EXPECT_EQ(zem::DosLargestFree(), free_before);
}

}  // namespace
}  // namespace anim_test
