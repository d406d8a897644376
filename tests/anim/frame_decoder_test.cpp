/*
 * Builds small animations in memory, decodes them frame by frame and compares pixels, palette,
 * counters and status with what was put in. Made-up pictures are cut into strips and packed into
 * an AnimSpec; the fixture opens the resulting file and allocates a frame buffer of a chosen block
 * kind, and DecodeFrame then runs on both. The tests share the fixture's anim_, fb_ and palette_
 * and the global zem::Status, which has to be checked before the next library call can change it.
 * The frame buffer must live on from one DecodeFrame to the next, because a frame may be coded
 * against the picture it still holds. Tests that loop over cases close the animation and free the
 * buffer themselves before the next round.
 */
#include "anim/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "anim/anim_fixture.h"
#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"
#include "display/video_modes.h"

namespace anim_test {
namespace {

using zem::codec::Method;

// Pixels of picture `seed`: flat areas, gradients and noise, so that every
// code kind has something to do; later seeds change only a band.
Bytes Picture(uint32_t width, uint32_t height, uint32_t depth, uint32_t seed) {
  Bytes p(size_t{width} * height * depth);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * depth; ++x) {
      // x counts bytes, not pixels. A value holds for 7 bytes across and 5 rows down, which gives
      // runs to fill and rows to copy from above.
      uint32_t v = (x / 7 + y / 5) & 0xFF;
      // Noise on every 13th diagonal: the top byte of a product that wraps at 32 bits, so
      // neighbouring positions get unrelated values.
      if ((x + y) % 13 == 0) v = (x * 2654435761u) >> 24;
      // The band covers 20 rows from row seed * 9: rows 9 to 28 for seed 1, 18 to 37 for seed 2.
      // Seed 0 changes nothing, as it XORs with 0.
      if (y >= seed * 9 && y < seed * 9 + 20) v ^= seed * 37;
      p[size_t{y} * width * depth + x] = static_cast<uint8_t>(v);
    }
  }
  return p;
}

// KindCaseName uses these values as indexes into its table of names, so the order here and there
// must stay the same.
enum class Coding { kStored, kFast, kBest };

// An animation of the given pictures, cut into strips of `rows_per_strip`
// rows, each coded against the picture before it.
AnimSpec Animation(uint32_t width, uint32_t height, uint32_t depth, Coding coding,
                   const std::vector<Bytes>& pictures, uint32_t rows_per_strip, int32_t lead_strips = 1000) {
  // lead_strips is how many strips of a frame have their data in the lead part; the data of the
  // others is streamed. The default of 1000 exceeds the strip counts used here, so nothing is
  // streamed unless a caller asks for it.
  AnimSpec layout;
  layout.width = width;
  layout.height = height;
  layout.depth = depth;
  // Of the two compressed methods only the fast one has a file flag. Stored strips need none,
  // since being compressed is marked on the strip itself.
  layout.flags = coding == Coding::kFast ? zem::kFlagFast : 0;
  uint32_t row = width * depth;
  for (size_t f = 0; f < pictures.size(); ++f) {
    std::vector<Strip> strips;
    // rows_per_strip must not be 0, or y would never advance.
    for (uint32_t y = 0; y < height; y += rows_per_strip) {
      // The last strip takes what is left: 250 rows cut by 109 give strips of 109, 109 and 32
      // rows.
      uint32_t rows = height - y < rows_per_strip ? height - y : rows_per_strip;
      const uint8_t* current = pictures[f].data() + size_t{y} * row;
      // The first frame has no picture before it, so the encoder gets a null pointer and the frame
      // must decode whatever the buffer holds.
      const uint8_t* previous = f > 0 ? pictures[f - 1].data() + size_t{y} * row : nullptr;
      Strip s;
      s.rows = rows;
      if (coding == Coding::kStored) {
        s.data.assign(current, current + size_t{rows} * row);
      } else {
        s.compressed = true;
        // The encoder takes 16-bit sizes, so width and rows must stay below 65536 for the casts to
        // keep their value.
        s.data = zem::codec::EncodeStrip(coding == Coding::kFast ? Method::kFast : Method::kBest, current,
                                         previous, static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                                         static_cast<uint16_t>(depth));
      }
      strips.push_back(std::move(s));
    }
    // ImageChunk puts the data of strips beyond lead_strips in here, and MakeFrame then adds it to
    // the frame, so the chunk has to be built first.
    Bytes streamed;
    std::vector<Bytes> chunks;
    // 768 bytes are all 256 entries of 3 bytes. Only the first frame has this chunk, so
    // PaletteChanged must be true after that frame alone.
    if (f == 0) chunks.push_back(PaletteChunk(0, Bytes(768, 0x21)));
    chunks.push_back(ImageChunk(strips, lead_strips, &streamed));
    layout.frames.push_back(MakeFrame(chunks, streamed));
  }
  return layout;
}

struct KindCase {
  char kind;
  uint32_t depth;
  Coding coding;
};

// Gives names such as "E1Fast". GoogleTest wants parameter names that are unique and made of
// letters and digits, and the depth must be a single digit for the character arithmetic to hold.
std::string KindCaseName(const testing::TestParamInfo<KindCase>& param_info) {
  static const char* codings[] = {"Stored", "Fast", "Best"};
  std::string name;
  name.push_back(param_info.param.kind);
  name.push_back(static_cast<char>('0' + param_info.param.depth));
  name.append(codings[static_cast<int>(param_info.param.coding)]);
  return name;
}

class DecodeIntoEveryKind : public AnimTest, public testing::WithParamInterface<KindCase> {};

// Three strips per frame (the first two fill an EMS unit each), some data
// streamed, frames coded against the one before.
TEST_P(DecodeIntoEveryKind, GivesThePicturesThatWereEncoded) {
  const KindCase& c = GetParam();
  const uint32_t width = 200, height = 250;
  // The division rounds down to whole rows. With units of 65520 bytes, depth 3 has rows of 600
  // bytes and gets 109 rows a strip; depth 1 gets 327, so there the whole picture is one strip.
  const uint32_t rows_per_unit = zem::kEmsUnitBytes / (width * c.depth);
  std::vector<Bytes> pictures;
  // Successive pictures differ where either one has its band: between seeds 1 and 2 that is rows 9
  // to 37. The second frame must therefore both undo the old band and draw the new one.
  for (uint32_t seed = 1; seed <= 4; ++seed) pictures.push_back(Picture(width, height, c.depth, seed));
  // A raw strip of a whole unit does not fit a lead part beside the headers.
  Open(Animation(width, height, c.depth, c.coding, pictures, rows_per_unit,
                 c.coding == Coding::kStored ? 0 : 1));
  AllocateFrameBuffer(c.kind);
  // The buffer is not cleared between frames. An error in one picture would carry over into the
  // next, so the loop stops at the first mismatch.
  for (size_t f = 0; f < pictures.size(); ++f) {
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0) << "frame " << f + 1;
    EXPECT_EQ(zem::PaletteChanged(), f == 0);
    ASSERT_TRUE(FrameBytes(fb_) == pictures[f]) << "frame " << f + 1;
  }
  EXPECT_EQ(fb_.Width, width);
  EXPECT_EQ(fb_.Height, height);
  EXPECT_EQ(fb_.Depth, c.depth);
  // Already set by decoding the last frame, not first by the failing call below.
  EXPECT_TRUE(anim_.EndOfFile);
  // The last byte of entry 255, written by the first frame and kept through the three that follow.
  EXPECT_EQ(palette_[767], 0x21);

  // CurrentFrame is the one-based number of the next frame. After four frames it is 5, and a
  // refused call must leave it there.
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, zem::kDecodePastEnd);
  EXPECT_EQ(anim_.CurrentFrame, 5);
  // The buffer still holds the fourth picture. Getting the first one back shows that frame 1 takes
  // nothing from it, and that the earlier error does not stick.
  zem::SeekFrame(anim_, 1);
  zem::DecodeFrame(anim_, fb_, palette_);
  ASSERT_EQ(zem::Status, 0);
  EXPECT_TRUE(FrameBytes(fb_) == pictures[0]);
  EXPECT_EQ(anim_.CurrentFrame, 2);
}

// Nine of the 36 combinations: each kind meets at least two depths and two codings, and kind 'E'
// meets all three of both.
INSTANTIATE_TEST_SUITE_P(Kinds, DecodeIntoEveryKind,
                         testing::Values(KindCase{'E', 1, Coding::kFast}, KindCase{'E', 2, Coding::kBest},
                                         KindCase{'E', 3, Coding::kStored}, KindCase{'X', 1, Coding::kBest},
                                         KindCase{'X', 3, Coding::kFast}, KindCase{'D', 2, Coding::kFast},
                                         KindCase{'D', 3, Coding::kBest}, KindCase{'F', 1, Coding::kStored},
                                         KindCase{'F', 3, Coding::kFast}),
                         KindCaseName);

// A one-strip 8x4 picture, raw, as the first frame.
AnimSpec SmallStart(const std::vector<Frame>& more) {
  // The picture uses seed 0 and so has no band. With a lead count of 1 the strip's data lies in
  // the lead part, which leaves nothing to stream and allows the null pointer.
  AnimSpec layout;
  Strip s{Picture(8, 4, 1, 0), 4};
  layout.frames.push_back(MakeFrame({ImageChunk({s}, 1, nullptr)}));
  for (const Frame& f : more) layout.frames.push_back(f);
  return layout;
}

TEST_F(AnimTest, AFrameWithoutChunksKeepsThePicture) {
  // Frame 2 has only a palette chunk and frame 3 has no chunk at all. Both must count as decoded
  // frames, and the palette flag must go back to false for the third.
  Open(SmallStart({MakeFrame({PaletteChunk(1, {9, 9, 9})}), MakeFrame({})}));
  AllocateFrameBuffer('X');
  zem::DecodeFrame(anim_, fb_, palette_);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_TRUE(zem::PaletteChanged());
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_FALSE(zem::PaletteChanged());
  EXPECT_EQ(anim_.CurrentFrame, 4);
  EXPECT_TRUE(FrameBytes(fb_) == Picture(8, 4, 1, 0));
}

TEST_F(AnimTest, PaletteChunksChangeTheirEntriesOnly) {
  // The second case shows that a palette chunk behind a chunk of an unknown type is not applied,
  // although the frame still ends with Status 0.
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    bool changed;
  } cases[] = {
      {"partial", {PaletteChunk(16, {1, 2, 3, 4, 5, 6})}, true},
      {"after an unknown chunk", {OtherChunk(7), PaletteChunk(16, {1, 2, 3, 4, 5, 6})}, false},
      {"two chunks", {PaletteChunk(16, {1, 2, 3}), PaletteChunk(17, {4, 5, 6})}, true},
      {"type compared in 16 bits", {PaletteChunk(16, {1, 2, 3, 4, 5, 6})}, true},
  };
  for (const Case& c : cases) {
    AnimSpec layout;
    layout.frames.push_back(MakeFrame(c.chunks));
    // Offset 16 of the lead part is the type of the first chunk. The low 16 bits of 0x00010002 are
    // 2, the palette type, so the chunk must still be recognised.
    if (std::string(c.what) == "type compared in 16 bits") Put32(layout.frames[0].lead, 16, 0x00010002);
    Open(layout);
    // A filler that none of the chunks contain, so a write outside the intended entries shows up.
    // These frames have no image chunk, so no frame buffer is allocated.
    palette_.fill(0xEE);
    zem::DecodeFrame(anim_, fb_, palette_);
    EXPECT_EQ(zem::Status, 0) << c.what;
    EXPECT_EQ(zem::PaletteChanged(), c.changed) << c.what;
    zem::Palette expected;
    expected.fill(0xEE);
    if (c.changed) {
      uint8_t entries[] = {1, 2, 3, 4, 5, 6};
      // Entry 16 starts at byte 16 * 3 = 48, and the six bytes cover entries 16 and 17. Two chunks
      // of one colour must give the same result as one chunk of two.
      std::memcpy(expected.data() + 48, entries, 6);
    }
    EXPECT_TRUE(palette_ == expected) << c.what;
    zem::CloseAnim(anim_);
  }
}

// A chunk whose sizes are 0 leaves the position where it was, so every further
// chunk number would decode it again: a huge ChunkCount must cost no more
// than a count of 1.
TEST_F(AnimTest, AChunkThatDoesNotMoveOnIsDecodedOnce) {
  struct Case {
    const char* what;
    uint32_t type;
    bool changed;
  } cases[] = {{"palette chunk of no colours", 2, true}, {"image chunk of no strips", 4, false}};
  for (const Case& c : cases) {
    Bytes chunk;
    for (uint32_t v : {c.type, 0u, 0u, 0u}) Append32(chunk, v);  // ChunkHeaderSize 0, count 0
    // Frame 2 keeps the count of 1 and serves as the measure; frame 3 holds the same chunk with
    // the huge count.
    AnimSpec layout = SmallStart({MakeFrame({chunk}), MakeFrame({chunk})});
    Put32(layout.frames[2].lead, 8, 1000000);  // ChunkCount
    Open(layout);
    AllocateFrameBuffer('X');
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0);
    // DOS function 48h allocates memory. The number of allocations stands for the work done: if
    // the chunk were decoded again for each count, it would grow with the count.
    auto allocations = CountDos(0x48);
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0) << c.what;
    int for_one = *allocations;
    zem::DecodeFrame(anim_, fb_, palette_);
    EXPECT_EQ(zem::Status, 0) << c.what;
    EXPECT_EQ(zem::PaletteChanged(), c.changed) << c.what;
    EXPECT_TRUE(anim_.EndOfFile) << c.what;
    // The counter runs on, so frame 3's share is the difference, which must equal that of frame 2.
    EXPECT_EQ(*allocations - for_one, for_one) << c.what;
    EXPECT_TRUE(FrameBytes(fb_) == Picture(8, 4, 1, 0)) << c.what;
    zem::CloseAnim(anim_);
    zem::FreeBlock(fb_);
  }
}

// Three streamed strips of 30000 bytes come in two batches; strips in the
// lead part need no read beyond the lead part.
TEST_F(AnimTest, StripDataIsReadInAsFewPiecesAsFit) {
  // One read fetches the lead part. With no strips in it, two strips (60000 bytes) come in a
  // second read and the last in a third, as 90000 bytes are too much for one. With one strip in
  // it, the other two fit a single further read.
  struct Case {
    int32_t lead_strips;
    int reads_per_frame;
  } cases[] = {{3, 1}, {0, 3}, {1, 2}, {2, 2}};
  for (const Case& c : cases) {
    std::vector<Bytes> pictures = {Picture(30000, 3, 1, 1), Picture(30000, 3, 1, 2)};
    AnimSpec layout = Animation(30000, 3, 1, Coding::kStored, pictures, 1, c.lead_strips);
    if (c.lead_strips == 3) {
      // No lead part holds three strips of 30000 bytes: make them small.
      pictures = {Picture(300, 3, 1, 1), Picture(300, 3, 1, 2)};
      layout = Animation(300, 3, 1, Coding::kStored, pictures, 1, 3);
    }
    Open(layout);
    AllocateFrameBuffer('X');
    uint16_t handle = anim_.File.handle;
    // DOS function 3Fh reads from the handle in BX. Filtering on the animation's handle keeps
    // reads for other purposes out of the count.
    auto reads = CountDos(0x3F, [=](uint16_t bx) { return bx == handle; });
    for (const Bytes& picture : pictures) {
      int before = *reads;
      zem::DecodeFrame(anim_, fb_, palette_);
      ASSERT_EQ(zem::Status, 0) << c.lead_strips;
      EXPECT_EQ(*reads - before, c.reads_per_frame) << c.lead_strips;
      EXPECT_TRUE(FrameBytes(fb_) == picture) << c.lead_strips;
    }
    zem::CloseAnim(anim_);
    zem::FreeBlock(fb_);
  }
}

TEST_F(AnimTest, AStoredStripLeavesTheBytesBeyondItsData) {
  Bytes start = Picture(8, 4, 1, 0);
  // The strip claims 4 rows, 32 bytes, but has data for 10, so bytes 10 to 31 must keep the first
  // frame's values.
  Strip part{Bytes(10, 0x77), 4};
  Open(SmallStart({MakeFrame({ImageChunk({part}, 1, nullptr)})}));
  for (char kind : {'E', 'X'}) {
    AllocateFrameBuffer(kind);
    // The round before left the file past its second frame. The new buffer needs frame 1 again, so
    // that there is a picture for the short strip to leave standing.
    zem::SeekFrame(anim_, 1);
    zem::DecodeFrame(anim_, fb_, palette_);
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0);
    Bytes expected = start;
    std::fill(expected.begin(), expected.begin() + 10, 0x77);
    EXPECT_TRUE(FrameBytes(fb_) == expected) << kind;
    zem::FreeBlock(fb_);
  }
}

TEST_F(AnimTest, IntraOnlyFilesDoNotFetchThePreviousFrame) {
  for (uint32_t intra : {0u, 1u}) {
    AnimSpec layout = SmallStart({});
    layout.intra_only = intra;
    Open(layout);
    AllocateFrameBuffer('D');
    uint16_t handle = anim_.File.handle;
    // With a buffer of kind 'D', fetching the previous picture shows as a read on a handle other
    // than the animation's. One such read is expected even for the first frame, unless the file is
    // marked intra-only.
    auto other_reads = CountDos(0x3F, [=](uint16_t bx) { return bx != handle; });
    zem::DecodeFrame(anim_, fb_, palette_);
    ASSERT_EQ(zem::Status, 0);
    EXPECT_EQ(*other_reads, intra == 1 ? 0 : 1) << intra;
    EXPECT_TRUE(FrameBytes(fb_) == Picture(8, 4, 1, 0));
    zem::CloseAnim(anim_);
    zem::FreeBlock(fb_);
  }
}

// 21 rows of 640 24-bit pixels: 40320 bytes, filtered through the EMS
// window in pieces of 32768 and 7552 bytes.
TEST_F(AnimTest, DeltaCodedStripsComeOutAsTheirPixels) {
  const uint32_t width = 640, rows = 21;
  std::vector<Bytes> pictures = {Picture(width, rows, 3, 1), Picture(width, rows, 3, 2)};
  AnimSpec layout;
  layout.width = width;
  layout.height = rows;
  layout.depth = 3;
  layout.flags = zem::kFlagDelta | zem::kFlagFast;
  // Frames are coded against the delta bytes of the frame before, not its pixels. The decoder
  // therefore has to keep those bytes apart from the finished picture, which is what DeltaBlock is
  // for.
  Bytes previous_delta;
  for (const Bytes& p : pictures) {
    Bytes delta(p.size());
    zem::codec::DeltaEncode(p.data(), p.size(), delta.data());
    Strip s;
    s.rows = rows;
    s.compressed = true;
    s.data =
        zem::codec::EncodeStrip(Method::kFast, delta.data(),
                                previous_delta.empty() ? nullptr : previous_delta.data(), width, rows, 3);
    layout.frames.push_back(MakeFrame({ImageChunk({s}, 1, nullptr)}));
    previous_delta = delta;
  }
  // The same bytes filtered in one pass.
  Bytes one_pass(pictures[1].size());
  {
    Bytes delta(one_pass.size());
    zem::codec::DeltaEncode(pictures[1].data(), delta.size(), delta.data());
    zem::strip::DeltaState state;
    // The length is passed in 16 bits; 40320 fits. This checks that encoder and filter undo each
    // other, so a later mismatch points to the decoder's work in pieces.
    zem::strip::DeltaFilter(state, delta.data(), one_pass.data(), static_cast<uint16_t>(delta.size()), 0);
  }
  ASSERT_TRUE(one_pass == pictures[1]);
  for (char kind : {'E', 'X', 'F'}) {
    Open(layout);
    AllocateFrameBuffer(kind);
    for (const Bytes& p : pictures) {
      zem::DecodeFrame(anim_, fb_, palette_);
      ASSERT_EQ(zem::Status, 0) << kind;
      EXPECT_TRUE(FrameBytes(fb_) == p) << kind;
    }
    // The block for the delta bytes takes the same kind as the frame buffer.
    EXPECT_EQ(anim_.DeltaBlock.Kind, kind);
    EXPECT_EQ(fb_.RgbOrder, 0);
    if (kind == 'E') {
      // The row count is read through the EMS window, so the buffer's pages have to be mapped
      // there first. The single strip must have left its 21 rows in that word.
      zem::EmsMapPages(zem::BlockHandle(fb_), 0, 0, 4);
      EXPECT_EQ(platform::PeekWord(zem::EmsPageFrame(), zem::kRowCountWordOffset), rows);
    }
    zem::CloseAnim(anim_);
    EXPECT_EQ(anim_.DeltaBlock.Kind, kind);  // released, the record kept
    zem::FreeBlock(fb_);
  }
}

TEST_F(AnimTest, DeltaCodedFramesFollowTheScreensByteOrder) {
  Bytes picture = Picture(16, 2, 3, 1);
  Bytes delta(picture.size());
  zem::codec::DeltaEncode(picture.data(), picture.size(), delta.data());
  AnimSpec layout;
  layout.width = 16;
  layout.height = 2;
  layout.depth = 3;
  layout.flags = zem::kFlagDelta;
  layout.frames.push_back(MakeFrame({ImageChunk({Strip{delta, 2}}, 1, nullptr)}));
  Open(layout);
  AllocateFrameBuffer('X');
  // Set after the file is opened and the buffer allocated, so the decoder has to look at the
  // screen's order when it decodes.
  zem::ScreenRgbOrder = 1;
  zem::DecodeFrame(anim_, fb_, palette_);
  ASSERT_EQ(zem::Status, 0);
  EXPECT_EQ(fb_.RgbOrder, 1);
  Bytes expected = picture;
  // The other byte order swaps the first and third byte of each pixel and leaves the middle one:
  // 1, 2, 3 becomes 3, 2, 1.
  for (size_t i = 0; i + 2 < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
  EXPECT_TRUE(FrameBytes(fb_) == expected);
}

// Frames the decoder must refuse with Status 6, leaving the counters, the
// frame buffer and the palette as they were.
struct BadFrameCase {
  const char* name;
  std::function<void(AnimSpec&)> make;  // replaces frame 2
  int32_t frame_buffer_bytes = 0;       // 0: the frame's size
};

class DecodeRejects : public AnimTest, public testing::WithParamInterface<BadFrameCase> {};

TEST_P(DecodeRejects, TheFrameWithStatus6) {
  AnimSpec layout = SmallStart({MakeFrame({})});
  GetParam().make(layout);
  Bytes bytes = layout.Build();
  WriteFile("TEST.ZEM", bytes);
  zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
  ASSERT_EQ(zem::Status, 0);
  // Lets a case have a buffer larger than the picture's dimensions give, so that a strip passes
  // the buffer's bounds and meets a later limit.
  if (GetParam().frame_buffer_bytes) anim_.FrameSize = GetParam().frame_buffer_bytes;
  AllocateFrameBuffer('X', anim_.FrameSize);  // exactly the frame: its bounds are the case
  // Frame 1 must decode, so that there is a picture and a position for the refused frame to leave
  // alone.
  zem::DecodeFrame(anim_, fb_, palette_);
  ASSERT_EQ(zem::Status, 0);
  palette_.fill(0x55);
  Bytes picture = FrameBytes(fb_);
  // Measured after a successful decode, so memory that the decoder keeps between frames does not
  // count as a loss.
  uint32_t free_before = zem::DosLargestFree();
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, zem::kDecodeBadFrame);
  EXPECT_EQ(anim_.CurrentFrame, 2);
  EXPECT_FALSE(anim_.EndOfFile);
  EXPECT_EQ(zem::DosLargestFree(), free_before);  // buffers given back
  zem::Palette untouched;
  untouched.fill(0x55);
  EXPECT_TRUE(palette_ == untouched);
  EXPECT_TRUE(FrameBytes(fb_) == picture);
}

// Takes the lead bytes as they are, without the header that MakeFrame would write.
Frame RawFrame(Bytes lead) {
  return Frame{std::move(lead), {}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRejects,
    testing::Values(
        BadFrameCase{"LeadShorterThanTheFrameHeader",
                     [](AnimSpec& s) {
                       // Eight bytes end right after ChunksOffset, before the ChunkCount at offset
                       // 8.
                       s.frames[1] = RawFrame({0, 0, 0, 0, 16, 0, 0, 0});
                     }},
        BadFrameCase{"ChunkHeaderPastTheLeadPart",
                     [](AnimSpec& s) {
                       s.frames[1] = MakeFrame({PaletteChunk(0, {1, 1, 1})});
                       Put32(s.frames[1].lead, 4, 1000);  // ChunksOffset past the lead part
                     }},
        BadFrameCase{"ColoursPastEntry255",
                     [](AnimSpec& s) { s.frames[1] = MakeFrame({PaletteChunk(250, Bytes(30, 1))}); }},
        BadFrameCase{"ColourDataPastTheLeadPart",
                     [](AnimSpec& s) {
                       // Ten colours need 30 bytes; with one byte cut off, the tenth is
                       // incomplete.
                       s.frames[1] = MakeFrame({PaletteChunk(0, Bytes(30, 1))});
                       s.frames[1].lead.resize(s.frames[1].lead.size() - 1);
                     }},
        BadFrameCase{"MoreThan128Strips",
                     [](AnimSpec& s) {
                       // The strips have no rows and no data, so they break no other bound and
                       // only their number, one over the limit, can cause the refusal.
                       std::vector<Strip> strips(129, Strip{Bytes(0), 0});
                       s.frames[1] = MakeFrame({ImageChunk(strips, 129, nullptr)});
                     }},
        BadFrameCase{"StripRecordsPastTheLeadPart",
                     [](AnimSpec& s) {
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(8, 1), 1}}, 1, nullptr)});
                       // The strip's 8 data bytes end the lead part, so cutting 20 removes them
                       // and 12 bytes of what stands before them, the strip's record.
                       s.frames[1].lead.resize(s.frames[1].lead.size() - 20);
                     }},
        BadFrameCase{"StripOutsideTheFrameBuffer",
                     [](AnimSpec& s) {
                       // The first strip's 4 rows fill the whole 32-byte buffer, so the second
                       // would start right at its end.
                       s.frames[1] = MakeFrame(
                           {ImageChunk({Strip{Bytes(8, 1), 4}, Strip{Bytes(8, 1), 1}}, 2, nullptr)});
                     }},
        BadFrameCase{"StripLargerThanTheWorkingArea",
                     [](AnimSpec& s) {
                       // 65536 bytes in a frame buffer that would hold them
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(8, 1), 8192}}, 1, nullptr)});
                     },
                     70000},
        BadFrameCase{"StreamedStripOver65534Bytes",
                     [](AnimSpec& s) {
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(65535, 1), 1}}, 0, nullptr)});
                     }},
        BadFrameCase{"StripDataPastTheLeadPart",
                     [](AnimSpec& s) {
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(8, 1), 1}}, 1, nullptr)});
                       s.frames[1].lead.resize(s.frames[1].lead.size() - 1);
                     }},
        BadFrameCase{"StreamedDataPastTheEndOfTheFile",
                     [](AnimSpec& s) {
                       // The streamed bytes are collected but not handed to MakeFrame, so the
                       // record refers to 8 bytes that the file, ending with this frame, does not
                       // have.
                       Bytes streamed;
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(8, 1), 1}}, 0, &streamed)}, {});
                     }},
        BadFrameCase{"CorruptCompressedData",
                     [](AnimSpec& s) {
                       Strip bad{Bytes(4, 0xFF), 4, true};  // literals run past the strip's end
                       bad.data = Bytes(40, 0xFF);
                       // The flag applies to the whole file, but frame 1 is stored and decodes as
                       // before.
                       s.flags = zem::kFlagFast;
                       s.frames[1] = MakeFrame({ImageChunk({bad}, 1, nullptr)});
                     }},
        BadFrameCase{"DepthOfNoPixel",
                     [](AnimSpec& s) {
                       s.depth = 4;
                       // An image at depth 4 would already fail in frame 1, where the test needs
                       // success, so that frame is left without chunks.
                       s.frames[0] = MakeFrame({});
                       s.frames[1] = MakeFrame({ImageChunk({Strip{Bytes(8, 1), 1}}, 1, nullptr)});
                     }}),
    [](const testing::TestParamInfo<BadFrameCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Strip k lives in EMS unit k - 1: a frame with more strips than the block
// has units, or a strip larger than a unit, cannot be decoded into EMS but
// plays from the other kinds.
TEST_F(AnimTest, StripsThatNoEmsUnitHoldsAreRefusedOnlyForEms) {
  // Ten strips would need units 0 to 9 where the block has one. The strip of 65530 bytes is within
  // the 65534 that can be streamed, so only the size of a unit stands against it.
  struct Case {
    const char* what;
    uint32_t width, height;
    uint32_t rows_per_strip;
  } cases[] = {
      {"more strips than units", 100, 10, 1},  // 1000 bytes: one unit, ten strips
      {"strip larger than a unit", 65530, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> pictures = {Picture(c.width, c.height, 1, 1)};
    Open(Animation(c.width, c.height, 1, Coding::kStored, pictures, c.rows_per_strip, 0));
    for (char kind : {'E', 'X', 'D'}) {
      AllocateFrameBuffer(kind);
      // A successful decode moves on to frame 2, so each kind starts again from frame 1.
      zem::SeekFrame(anim_, 1);
      zem::DecodeFrame(anim_, fb_, palette_);
      if (kind == 'E') {
        EXPECT_EQ(zem::Status, zem::kDecodeBadFrame) << c.what;
        EXPECT_EQ(anim_.CurrentFrame, 1);
      } else {
        EXPECT_EQ(zem::Status, 0) << c.what << " " << kind;
        EXPECT_TRUE(FrameBytes(fb_) == pictures[0]) << c.what << " " << kind;
      }
      zem::FreeBlock(fb_);
    }
    zem::CloseAnim(anim_);
  }
}

TEST_F(AnimTest, NoMemoryForTheReadBufferGivesStatus8) {
  Open(SmallStart({}));
  AllocateFrameBuffer('X');
  platform::FarPtr hog;
  // Taken after the frame buffer is allocated, so that only the decoder's own buffer runs short.
  uint32_t most = zem::DosLargestFree();
  zem::DosAllocate(hog, most - 65000);  // leaves less than 65535 bytes
  ASSERT_EQ(zem::Status, 0);
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, zem::kDecodeNoMemory);
  EXPECT_EQ(anim_.CurrentFrame, 1);
  zem::DosFree(hog);
  // The failed call did not move on, so the same frame can be decoded once memory is free again.
  zem::DecodeFrame(anim_, fb_, palette_);
  EXPECT_EQ(zem::Status, 0);
}

}  // namespace
}  // namespace anim_test
