// One description of the container, both ways: a file the codec's writer
// makes reads back field by field through the format's offsets, and the
// player and the inspector read the same values from it; a file put
// together with the format's write helpers is read alike by both.
#include "format/zem_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "anim/anim_fixture.h"
#include "codec/zem_writer.h"
#include "tools/container.h"

namespace format_test {
namespace {

namespace f = zem::format;
using anim_test::Bytes;
using zem::codec::Method;
using zem::tools::ChunkInfo;
using zem::tools::FrameInfo;

// Byte order, and the rate example of the format: 25.0 is 00 00 00 00 00 00 39 40.
constexpr bool LittleEndianBothWays() {
  // One buffer serves all the checks, and each write starts again at its front, so the bytes
  // compared come from the latest write.
  uint8_t b[f::kImageChunkHeaderBytes] = {};
  f::WriteDword(b, 0x12345678);
  if (b[0] != 0x78 || b[3] != 0x12 || f::ReadDword(b) != 0x12345678) return false;
  f::WriteWord(b, 0xBEEF);
  if (b[0] != 0xEF || b[1] != 0xBE || f::ReadWord(b) != 0xBEEF) return false;
  f::WriteDouble(b, 25.0);
  if (b[5] != 0 || b[6] != 0x39 || b[7] != 0x40 || f::ReadDouble(b) != 25.0) return false;
  // -1 must be stored as four 0xFF bytes and come back negative; a field read as unsigned would
  // give 4294967295.
  f::image_chunk::StripCount.Write(b, -1);  // a signed field
  return f::image_chunk::StripCount.Read(b) == -1 &&
         f::ReadDword(b + f::image_chunk::StripCount.offset) == ~0u;
}
// Checked while compiling, so a wrong byte order stops the build before a test can run.
static_assert(LittleEndianBothWays());

// The numbers of a frame's structure that the walk and the inspector both give.
std::vector<uint64_t> Fields(const FrameInfo& frame) {
  // Flattens a frame into one list so that two frames compare with a single EXPECT_EQ. The frame
  // number and problem text are left out; ExpectReadAlike checks the problem text itself.
  std::vector<uint64_t> v{frame.pos, frame.lead_bytes, frame.bytes};
  for (const ChunkInfo& c : frame.chunks) {
    // The strip count goes in ahead of the strips, so a strip too many or too few shows up as such
    // in the list.
    v.insert(v.end(), {c.type, c.header_size, c.first_colour, c.colour_count, c.strips.size()});
    for (const auto& s : c.strips) v.insert(v.end(), {s.data_size, s.rows, s.compressed, uint64_t{s.lead}});
  }
  return v;
}

// The file's frames read with nothing but the format's fields; `bytes` is
// what the frame table entry's FrameBytes says.
std::vector<FrameInfo> Walk(const Bytes& file) {
  const uint8_t* b = file.data();
  const f::AnimHeader h = f::ReadAnimHeader(b);
  std::vector<FrameInfo> frames;
  // Frame numbers start at 1; FrameGroup and FrameEntry turn them into a group and a place within
  // that group.
  for (int32_t n = 1; n <= h.FrameCount; ++n) {
    // The group index follows the file header, whose length is taken from HeaderSize because it
    // may vary. Its entry gives the frame table's offset from the start of the file.
    const uint32_t table = f::GroupEntry(f::FrameGroup(n)).Read(b + h.HeaderSize);
    const uint8_t* entry = b + table + f::FrameEntryOffset(f::FrameEntry(n));
    const f::FrameTableEntry e = f::ReadFrameTableEntry(entry);
    FrameInfo frame;
    frame.number = static_cast<uint32_t>(n);
    frame.pos = e.FramePos;
    frame.lead_bytes = e.LeadBytes;
    frame.bytes = f::frame_entry::FrameBytes.Read(entry);
    const uint8_t* p = b + e.FramePos;
    // The frame's length is stored twice, in its table entry and in its own header, and the two
    // must agree.
    EXPECT_EQ(f::frame_header::FrameBytes.Read(p), frame.bytes) << "frame " << n;
    // Chunk offsets count from the start of the frame, not of the file, so `at` is added to `p`.
    uint32_t at = f::frame_header::ChunksOffset.Read(p);
    for (int32_t c = 0; c < f::frame_header::ChunkCount.Read(p); ++c) {
      const uint8_t* chunk = p + at;
      ChunkInfo info;
      info.type = f::chunk_header::ChunkType.Read(chunk);
      info.header_size = f::chunk_header::ChunkHeaderSize.Read(chunk);
      if (f::ChunkKind(info.type) == f::kChunkPalette) {
        info.first_colour = f::palette_chunk::FirstColour.Read(chunk);
        info.colour_count = f::palette_chunk::ColourCount.Read(chunk);
        // Steps over the palette header and its colours to the next chunk. An image chunk does not
        // move `at`, so the walk relies on the image being the frame's last chunk.
        at += info.header_size + f::kColourBytes * info.colour_count;
      }
      // StripCount is read only from an image chunk, because in a palette chunk the same bytes
      // would mean something else. Zero strips skips the loop below.
      const int32_t strips =
          f::ChunkKind(info.type) == f::kChunkImage ? f::image_chunk::StripCount.Read(chunk) : 0;
      for (int32_t k = 0; k < strips; ++k) {
        // The records start where the chunk's stated header size ends, so a longer image header
        // moves them along.
        const f::StripRecord r =
            f::ReadStripRecord(chunk + info.header_size + f::kStripRecordBytes * uint32_t(k));
        // The first LeadStrips strips have their data in the frame's lead part; the later ones are
        // streamed after it.
        info.strips.push_back(
            {r.DataSize, r.StripRows, r.Compressed, k < f::image_chunk::LeadStrips.Read(chunk)});
      }
      frame.chunks.push_back(info);
    }
    frames.push_back(frame);
  }
  return frames;
}

// Opens TEST.ZEM in the player and the inspector and expects both to read
// `header` and `frames`, and the player to decode `pictures` from it.
class FormatTest : public anim_test::AnimTest {
 protected:
  void ExpectReadAlike(f::AnimHeader header, const std::vector<FrameInfo>& frames,
                       const std::vector<Bytes>& pictures, char kind) {
    header.Magic = 0;  // checked, not kept
    // The player goes first and the inspector opens the same file again below. Each result is
    // compared with the expected values, not with the other reader's, so an error shared by both
    // still shows.
    zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
    ASSERT_EQ(zem::Status, 0);
    EXPECT_EQ(anim_.Header, header);
    AllocateFrameBuffer(kind);
    for (const FrameInfo& frame : frames) {
      // DecodeFrame takes the next frame on each call and may build on the picture already in fb_,
      // so `frames` must be in file order from the first.
      zem::DecodeFrame(anim_, fb_, palette_);
      ASSERT_EQ(zem::Status, 0) << "frame " << frame.number;
      // The table is indexed by place within a group, so frames of different groups can share a
      // slot. The entry is therefore checked right after its own frame is decoded.
      EXPECT_EQ(anim_.FrameTable[f::FrameEntry(int32_t(frame.number))],
                (f::FrameTableEntry{frame.pos, frame.lead_bytes}));
      // Frame numbers start at 1 and `pictures` at 0, hence the - 1.
      EXPECT_EQ(FrameBytes(fb_), pictures[frame.number - 1]) << "frame " << frame.number;
    }
    EXPECT_TRUE(anim_.EndOfFile);

    const zem::tools::ContainerInfo info = zem::tools::ReadContainer("TEST.ZEM");
    EXPECT_EQ(info.header, header);
    EXPECT_EQ(info.problem, "");
    // Stops the test on a different frame count, as the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(info.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(Fields(info.frames[i]), Fields(frames[i])) << "frame " << i + 1;
      EXPECT_EQ(info.frames[i].problem, "") << "frame " << i + 1;
    }
  }
};

struct WrittenCase {
  const char* name;
  uint32_t width, height;
  uint8_t depth;
  Method method;
  // `noise` chooses the picture content and is not passed to the writer; the other two are writer
  // options.
  bool delta, intra_only, noise;
  uint32_t frames;
  char kind;  // the player's frame buffer
};

void PrintTo(const WrittenCase& c, std::ostream* os) {
  *os << c.name;
}

class WrittenFiles : public FormatTest, public testing::WithParamInterface<WrittenCase> {};

TEST_P(WrittenFiles, ReadBackThroughTheFormatAsThePlayerAndTheInspectorReadThem) {
  const WrittenCase& c = GetParam();
  zem::codec::ZemWriter writer({c.width, c.height, c.depth, c.method, c.delta, c.intra_only, 12.5});
  std::vector<Bytes> pictures;
  for (uint32_t t = 0; t < c.frames; ++t) {
    Bytes p(size_t{c.width} * c.height * c.depth);
    // The seed depends on the frame number alone, so a run can be repeated exactly and still gives
    // each frame its own noise.
    uint32_t noise = t + 1;
    for (size_t i = 0; i < p.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      // Noise takes the generator's high byte, as the low bits of such a generator repeat quickly.
      // Without noise the picture has runs of five equal bytes that rise by 3 from frame to frame:
      // byte 12 of frame index 1 is 12 / 5 + 3 = 5.
      p[i] = static_cast<uint8_t>(c.noise ? noise >> 24 : i / 5 + t * 3);
    }
    writer.AddFrame(p.data());
    pictures.push_back(std::move(p));
  }
  const Bytes file = writer.Finish();

  const f::AnimHeader h = f::ReadAnimHeader(file.data());
  const uint32_t flags = (c.method == Method::kFast ? f::kFlagFast : 0) | (c.delta ? f::kFlagDelta : 0);
  // AcceptMark is compared with itself here because the test does not know the writer's value; the
  // next check asks only that it is not zero.
  EXPECT_EQ(h, (f::AnimHeader{f::kAnimMagic, f::kAnimHeaderBytes, f::kAnimVersion, c.width, c.height, c.depth,
                              flags, int32_t(c.frames), c.intra_only ? 1u : 0u, 12.5, h.AcceptMark}));
  EXPECT_NE(h.AcceptMark, 0u);
  const std::vector<FrameInfo> frames = Walk(file);
  const uint32_t row = c.width * c.depth;
  for (const FrameInfo& frame : frames) {
    EXPECT_LE(frame.lead_bytes, f::kMaxLeadBytes);
    const std::vector<zem::tools::StripInfo>& strips = frame.chunks.back().strips;
    // Strips before the last are filled to the limit. With 400 bytes a row, 65520 / 400 gives 163
    // rows, so 400 rows split into 163, 163 and 74. Writing k + 1 < size() instead of k < size() -
    // 1 keeps an empty list from wrapping around.
    for (size_t k = 0; k + 1 < strips.size(); ++k) EXPECT_EQ(strips[k].rows, f::kMaxStripBytes / row);
  }
  WriteFile("TEST.ZEM", file);
  ExpectReadAlike(h, frames, pictures, c.kind);
}

// Both methods and the depths 1, 2 and 3 occur. Best16Streamed is the one case with noise, which
// compresses badly enough to push strips out of the lead part, and Fast24Delta the one with delta
// frames.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WrittenFiles,
    testing::Values(WrittenCase{"Fast8", 64, 40, 1, Method::kFast, false, false, false, 3, 'X'},
                    // 65520 div 400 rows a strip: three strips of noise, two of them streamed
                    WrittenCase{"Best16Streamed", 200, 400, 2, Method::kBest, false, true, true, 2, 'E'},
                    WrittenCase{"Fast24Delta", 120, 300, 3, Method::kFast, true, false, false, 2, 'D'},
                    WrittenCase{"TwoGroups", 4, 2, 1, Method::kBest, false, false, false, 300, 'X'}),
    [](const auto& p) { return std::string(p.param.name); });

// Offsets the writer never varies, each read where its field says.
struct HandCase {
  const char* name;
  uint32_t header_size;
  // Counted from the start of the frame; a value above the least leaves a gap of zeros between the
  // frame header and the first chunk.
  uint32_t chunks_offset;
  uint32_t image_header_size;
  // The remaining strips are written after the lead part: 2 streams none, 0 streams both.
  int32_t lead_strips;  // of two
};

void PrintTo(const HandCase& c, std::ostream* os) {
  *os << c.name;
}

class HandBuiltFiles : public FormatTest, public testing::WithParamInterface<HandCase> {};

// Appends a record of `bytes` zeros and returns it, until out grows again.
uint8_t* Grow(Bytes& out, size_t bytes) {
  out.resize(out.size() + bytes, 0);
  return out.data() + out.size() - bytes;
}

TEST_P(HandBuiltFiles, ReadAlikeInThePlayerAndTheInspector) {
  const HandCase& c = GetParam();
  const Bytes colours = {10, 20, 30, 40, 50, 60};
  const Bytes strips[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};  // one row of 4 pixels each, stored
  const f::AnimHeader header{
      f::kAnimMagic, c.header_size, f::kAnimVersion, 4, 2, 1, f::kFlagFast, 1, 1, 12.5, 7};

  // The file starts as zeros for the header, the group index and one frame table, in that order;
  // the single frame is appended behind them.
  Bytes file(c.header_size + f::kGroupIndexBytes + f::kFrameTableBytes);
  f::WriteAnimHeader(file.data(), header);
  const uint32_t table = c.header_size + f::kGroupIndexBytes;
  f::GroupEntry(0).Write(file.data() + c.header_size, table);

  // The lead part is built in a buffer of its own, so positions in it count from the frame's
  // start, as the format's offsets do.
  Bytes lead(c.chunks_offset);
  f::frame_header::ChunksOffset.Write(lead.data(), c.chunks_offset);
  f::frame_header::ChunkCount.Write(lead.data(), 2);
  uint8_t* palette = Grow(lead, f::kPaletteChunkHeaderBytes);
  f::chunk_header::ChunkType.Write(palette, f::kChunkPalette);
  // These fields have to be written before `lead` grows again for the colours, since growing may
  // move the buffer and leave `palette` dangling.
  f::chunk_header::ChunkHeaderSize.Write(palette, f::kPaletteChunkHeaderBytes);
  f::palette_chunk::ColourCount.Write(palette, 2);
  f::palette_chunk::FirstColour.Write(palette, 16);
  lead.insert(lead.end(), colours.begin(), colours.end());
  uint8_t* image = Grow(lead, c.image_header_size);
  f::chunk_header::ChunkType.Write(image, f::kChunkImage);
  f::chunk_header::ChunkHeaderSize.Write(image, c.image_header_size);
  f::image_chunk::StripCount.Write(image, 2);
  f::image_chunk::LeadStrips.Write(image, c.lead_strips);
  FrameInfo frame;
  frame.number = 1;
  // Taken before the frame's bytes are appended, when the end of the file is still the place where
  // the frame will start.
  frame.pos = static_cast<uint32_t>(file.size());
  frame.chunks = {{f::kChunkPalette, f::kPaletteChunkHeaderBytes, 16, 2, {}},
                  {f::kChunkImage, c.image_header_size, 0, 0, {}}};
  for (int32_t k = 0; k < 2; ++k) {
    uint8_t* record = Grow(lead, f::kStripRecordBytes);
    f::strip_record::RecordSize.Write(record, f::kStripRecordBytes);
    f::strip_record::DataSize.Write(record, 4);
    f::strip_record::StripRows.Write(record, 1);
    // The expected strip: 4 bytes, 1 row, not compressed, in the lead part or not. The record's
    // compressed field keeps the zero that Grow put there.
    frame.chunks[1].strips.push_back({4, 1, 0, k < c.lead_strips});
  }
  Bytes streamed;
  for (int32_t k = 0; k < 2; ++k) {
    // With one lead strip, 1 2 3 4 goes behind the records in `lead` and 5 6 7 8 into `streamed`.
    // The order of the strips in the file is the same in either case.
    Bytes& to = k < c.lead_strips ? lead : streamed;
    to.insert(to.end(), strips[k].begin(), strips[k].end());
  }
  // The lead length is complete only now: header, gap, chunks, records and the data of the lead
  // strips.
  frame.lead_bytes = static_cast<uint32_t>(lead.size());
  frame.bytes = lead.size() + streamed.size();
  // Points into `file`, so both fields are written before the inserts below, which may move its
  // storage.
  uint8_t* entry = file.data() + table + f::FrameEntryOffset(0);
  f::frame_entry::FramePos.Write(entry, frame.pos);
  f::frame_entry::LeadBytes.Write(entry, frame.lead_bytes);
  file.insert(file.end(), lead.begin(), lead.end());
  file.insert(file.end(), streamed.begin(), streamed.end());
  WriteFile("TEST.ZEM", file);

  // The two strips of one row each, put under each other, give the 4x2 picture.
  ExpectReadAlike(header, {frame}, {{1, 2, 3, 4, 5, 6, 7, 8}}, 'X');
  EXPECT_TRUE(zem::PaletteChanged());
  // A colour takes three bytes, so colours 16 and 17 are bytes 48 to 53 of the palette.
  EXPECT_EQ(Bytes(palette_.begin() + 3 * 16, palette_.begin() + 3 * 18), colours);
}

// Each later case moves something away from the first one's layout: a longer file header, a gap
// before the chunks, a longer image header, or several of these with no strip in the lead part. A
// reader that assumed fixed positions would pass the first case and fail another.
INSTANTIATE_TEST_SUITE_P(Layouts, HandBuiltFiles,
                         testing::Values(HandCase{"EveryOffsetAtItsLeast", 64, 16, 16, 2},
                                         HandCase{"ALongerHeader", 80, 16, 16, 2},
                                         HandCase{"ChunksAfterAGap", 64, 24, 16, 1},
                                         HandCase{"RecordsAfterALongerImageHeader", 64, 16, 28, 1},
                                         HandCase{"EveryStripStreamed", 72, 20, 20, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace format_test
