/*
 * Turns the current frame of an open animation into frame buffer pixels and palette colours, then
 * steps to the next frame. DecodeFrame reads the frame's lead part into a conventional-memory
 * buffer, and DecodeChunks hands the chunks in it to ApplyPalette or an ImageChunk. An image chunk
 * checks its strip records before it writes pixels, then decodes the strips in order, streaming
 * further data from the file. For delta-coded files the differences stay in the DeltaBlock and a
 * filter derives the pixels from them. The steps share the buffer's position, Status and
 * g_decoder, so decodes must not overlap.
 */
#include "anim/frame_decoder.h"

#include <algorithm>

#include <array>
#include <cstring>

#include "anim/strip/strip_decode.h"
#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"
#include "storage/far_memory.h"

namespace zem {
namespace {

using format::kChunkHeaderBytes;
using format::kColourBytes;
using format::kFrameHeaderBytes;
using format::kImageChunkHeaderBytes;
using format::kMaxDepth;
using format::kMinDepth;
using format::kPaletteChunkHeaderBytes;
using format::StripRecord;
namespace chunk_header = format::chunk_header;
namespace frame_header = format::frame_header;
namespace image_chunk = format::image_chunk;
namespace palette_chunk = format::palette_chunk;

// An EMS unit holds the largest strip the format allows.
static_assert(format::kMaxStripBytes == kEmsUnitBytes);

// Two of the four 16 KB pages in the EMS page frame: the filter needs source and target mapped
// together, so each gets half the window.
constexpr uint32_t kHalfWindow = 32768;
constexpr uint8_t kPagesPerUnit = 4;
constexpr uint32_t kRowCountCopyBytes = 4;

struct DecoderState {
  bool PaletteChanged = false;
  std::array<StripRecord, kMaxStrips> Strips{};
  strip::DeltaState Delta{};
};

// The one instance, shared by all open files. Strips is refilled by each image chunk and Delta is
// cleared for each delta-coded strip; PaletteChanged is what callers read after a decode.
DecoderState g_decoder;
ZEM_RESET_AT_STARTUP(g_decoder);

// The ReadBuffer of one decode: `valid` bytes from the file, read from `pos` on;
// `loads` counts the batches of strip data read into it after the lead part.
struct ReadBuffer {
  platform::FarPtr far;
  uint8_t* bytes = nullptr;
  uint64_t valid = 0;
  uint64_t pos = 0;
  uint32_t loads = 0;

  // Compares by subtraction so that a huge `at` or `count` from the file cannot wrap the sum: with
  // valid 100, at 90 and count 20, the test is 20 <= 10, so false.
  bool Holds(uint64_t at, uint64_t count) const { return at <= valid && count <= valid - at; }
};

// One image chunk being decoded.
class ImageChunk {
 public:
  ImageChunk(AnimFile& anim, StorageBlock& frame_buffer, ReadBuffer& buffer)
      : anim_(anim), fb_(frame_buffer), rb_(buffer), ems_(frame_buffer.Kind == 'E') {}

  // Decodes the chunk at the buffer's position; false with Status set.
  bool Decode();

 private:
  bool Fail(int16_t status) {
    Status = status;
    return false;
  }
  bool ReadHeader();
  bool CheckStrips() const;
  bool FetchBatch(int32_t k);
  bool DecodeStrip(int32_t k);
  bool FilterEmsStrip(int32_t k, uint32_t size);
  // The block holding what the strip decoders build on: the previous differences for a delta-coded
  // file, otherwise the previous pixels.
  StorageBlock& Source() { return anim_.DeltaCoded ? anim_.DeltaBlock : fb_; }

  AnimFile& anim_;
  StorageBlock& fb_;
  ReadBuffer& rb_;
  const bool ems_;
  // Set by Decode before CheckStrips, which multiplies it by the row counts.
  uint64_t row_bytes_ = 0;
  int32_t count_ = 0;
  int64_t lead_strips_ = 0;
  // The 1-based number of the first strip whose data has not been read from the file yet;
  // FetchBatch moves it on.
  int64_t next_load_ = 0;
  // Bytes of the strips already decoded, which is the next strip's offset in a block that is not
  // EMS.
  uint32_t total_ = 0;
  platform::FarPtr area_;
  uint8_t* area_bytes_ = nullptr;
};

// Copies the strip records out of the ReadBuffer, because FetchBatch later overwrites that buffer
// with strip data. Leaves the position at the first lead strip's data. A negative strip count is
// taken as 0.
bool ImageChunk::ReadHeader() {
  uint64_t c = rb_.pos;
  if (!rb_.Holds(c, kImageChunkHeaderBytes)) return false;
  const uint8_t* h = rb_.bytes + c;
  uint32_t header_size = chunk_header::ChunkHeaderSize.Read(h);
  int32_t strips = image_chunk::StripCount.Read(h);
  lead_strips_ = image_chunk::LeadStrips.Read(h);
  count_ = strips > 0 ? strips : 0;
  if (count_ > kMaxStrips) return false;
  uint64_t records = c + header_size;
  if (!rb_.Holds(records, uint64_t{kStripRecordBytes} * static_cast<uint32_t>(count_))) return false;
  for (int32_t i = 0; i < count_; ++i) {
    const uint8_t* r = rb_.bytes + records + uint64_t{kStripRecordBytes} * static_cast<uint32_t>(i);
    g_decoder.Strips[static_cast<size_t>(i)] = format::ReadStripRecord(r);
  }
  // With no strips, Strips[0] would still hold a record of an earlier chunk, so the step is 0. A
  // position beyond the buffer is caught by the next Holds test.
  uint64_t step = count_ > 0 ? g_decoder.Strips[0].RecordSize : 0;
  rb_.pos = records + step * static_cast<uint32_t>(count_);
  next_load_ = lead_strips_ + 1;
  return true;
}

// Every strip must fit its working area and its place in the block(s), so
// no write can land outside them.
bool ImageChunk::CheckStrips() const {
  if (count_ == 0) return true;
  const AnimHeader& h = anim_.Header;
  if (h.ImageDepth < kMinDepth || h.ImageDepth > kMaxDepth || h.ImageWidth == 0) return false;
  // Strip k takes a whole unit of four pages, so the unit count limits the strip count. With delta
  // coding a strip is written to both blocks, and the smaller one sets the limit.
  uint32_t units = EmsPages(fb_) / kPagesPerUnit;
  int64_t block_bytes = fb_.Size;
  if (anim_.DeltaCoded) {
    uint32_t delta_units = EmsPages(anim_.DeltaBlock) / kPagesPerUnit;
    if (delta_units < units) units = delta_units;
    if (anim_.DeltaBlock.Size < block_bytes) block_bytes = anim_.DeltaBlock.Size;
  }
  uint64_t total = 0;
  for (int32_t k = 1; k <= count_; ++k) {
    const StripRecord& r = g_decoder.Strips[static_cast<size_t>(k - 1)];
    // The row count is later stored as a 16-bit word and passed to the decoders as one.
    if (r.StripRows > 0xFFFF) return false;
    uint64_t size = r.StripRows * row_bytes_;
    if (ems_) {
      if (size > kEmsUnitBytes || static_cast<uint32_t>(k) > units) return false;
    } else {
      if (size >= kStripAreaBytes || total + size > static_cast<uint64_t>(block_bytes)) return false;
    }
    // Keeps a streamed strip small enough for an empty batch, so FetchBatch takes at least one
    // strip whenever it reads.
    if (k > lead_strips_ && r.DataSize > kMaxStreamedStrip) return false;
    total += size;
  }
  return true;
}

// Reads the data of strips k, k + 1, ... that fit under 65535 bytes.
bool ImageChunk::FetchBatch(int32_t k) {
  // Any other k has its data in the buffer already, from the lead part or an earlier batch. Strips
  // of 30000, 30000 and 10000 bytes give a batch of 60000, since 70000 would pass the limit; the
  // third strip starts the next batch.
  if (k != next_load_) return true;
  uint32_t batch = 0;
  while (next_load_ <= count_) {
    uint32_t size = g_decoder.Strips[static_cast<size_t>(next_load_ - 1)].DataSize;
    if (batch + size >= kReadBufferBytes) break;
    batch += size;
    ++next_load_;
  }
  FileRead(anim_.File, rb_.far, static_cast<uint16_t>(batch));
  rb_.valid = batch;
  rb_.pos = 0;
  // Tells DecodeChunks that the buffer was refilled, even if the position ends up where it was.
  ++rb_.loads;
  return TakeIoError() == 0;
}

// Kind E with delta coding: the differences sit in the DeltaBlock's unit at
// window offset 0; the filter writes the FrameBuffer's unit, seen half by
// half at offset 32768.
bool ImageChunk::FilterEmsStrip(int32_t k, uint32_t size) {
  uint16_t delta = BlockHandle(anim_.DeltaBlock);
  uint16_t frame = BlockHandle(fb_);
  uint16_t first = static_cast<uint16_t>(kPagesPerUnit * (k - 1));
  uint8_t order = ScreenRgbOrder;
  uint8_t* window = area_bytes_;
  // DecodeStrip left the DeltaBlock's unit in all four window pages; this replaces the upper two
  // with the first half of the frame's unit.
  EmsMapPages(frame, first, 2, 2);
  if (Status != 0) return false;
  uint32_t head = size > kHalfWindow ? kHalfWindow : size;
  strip::DeltaFilter(g_decoder.Delta, window, window + kHalfWindow, static_cast<uint16_t>(head), order);
  // Done even for a strip of 32768 bytes or less, because the RowCountWord copied at the end lies
  // in the upper half of both units.
  EmsMapPages(delta, static_cast<uint16_t>(first + 2), 0, 2);
  if (Status != 0) return false;
  EmsMapPages(frame, static_cast<uint16_t>(first + 2), 2, 2);
  if (Status != 0) return false;
  if (size > kHalfWindow) {
    // Uses the same Delta state as the first call, so the sums run on across the halves: a strip
    // of 40000 bytes is filtered as 32768 and then 7232.
    strip::DeltaFilter(g_decoder.Delta, window, window + kHalfWindow,
                       static_cast<uint16_t>(size - kHalfWindow), order);
  }
  // The DeltaBlock's RowCountWord, now at 32752, goes to the FrameBuffer's.
  FarMove(platform::FarPtr{kRowCountWordOffset - kHalfWindow, area_.seg},
          platform::FarPtr{kRowCountWordOffset, area_.seg}, kRowCountCopyBytes);
  return true;
}

// Fetches the strip's data, brings its previous contents into the working area, decodes over them
// and stores the result. The strips must come in order, since total_, the buffer position and
// next_load_ all advance with them.
bool ImageChunk::DecodeStrip(int32_t k) {
  const StripRecord& r = g_decoder.Strips[static_cast<size_t>(k - 1)];
  uint32_t size = static_cast<uint32_t>(r.StripRows * row_bytes_);
  if (!FetchBatch(k)) return false;
  if (!rb_.Holds(rb_.pos, r.DataSize)) return false;

  // The strip's previous contents.
  if (ems_) {
    // Here the working area is the mapped unit itself, so decoding writes straight into the block
    // and needs no store afterwards.
    EmsMapPages(BlockHandle(Source()), static_cast<uint16_t>(kPagesPerUnit * (k - 1)), 0, kPagesPerUnit);
    if (Status != 0) return false;
    platform::PokeWord(area_.seg, kRowCountWordOffset, static_cast<uint16_t>(r.StripRows));
  } else if (anim_.Header.IntraOnly != 1) {
    ReadBlock(Source(), area_, static_cast<int32_t>(total_), static_cast<int32_t>(size));
    if (Status != 0) return false;
  }

  const uint8_t* data = rb_.bytes + rb_.pos;
  uint16_t width = static_cast<uint16_t>(anim_.Header.ImageWidth);
  uint16_t rows = static_cast<uint16_t>(r.StripRows);
  uint16_t depth = static_cast<uint16_t>(anim_.Header.ImageDepth);
  if (r.Compressed == 0) {
    // Bytes of the strip beyond DataSize keep their previous values.
    uint32_t stored = r.DataSize < size ? r.DataSize : size;
    std::memcpy(area_bytes_, data, stored);
  } else {
    auto decode = (anim_.Header.Flags & kFlagFast) ? strip::DecodeFast : strip::DecodeBest;
    if (decode(data, r.DataSize, area_bytes_, 0, width, rows, depth) != strip::StripResult::kOk) return false;
  }

  if (anim_.DeltaCoded) {
    fb_.RgbOrder = ScreenRgbOrder;
    g_decoder.Delta = strip::DeltaState{};  // every strip starts from zero sums
    if (ems_) {
      if (!FilterEmsStrip(k, size)) return false;
    } else {
      // Must come before the filter, which overwrites the area in place: the next frame builds on
      // the differences, not on the finished pixels.
      WriteBlock(anim_.DeltaBlock, area_, static_cast<int32_t>(total_), static_cast<int32_t>(size));
      if (Status != 0) return false;
      strip::DeltaFilter(g_decoder.Delta, area_bytes_, area_bytes_, static_cast<uint16_t>(size),
                         ScreenRgbOrder);
    }
  }
  if (!ems_) {
    WriteBlock(fb_, area_, static_cast<int32_t>(total_), static_cast<int32_t>(size));
    if (Status != 0) return false;
  }
  total_ += size;
  rb_.pos += r.DataSize;
  return true;
}

// Failures end as kDecodeBadFrame, except that a failed DeltaBlock allocation keeps its own code
// and a missing strip area gives kDecodeNoMemory.
bool ImageChunk::Decode() {
  if (anim_.DeltaCoded && anim_.DeltaBlock.Kind == 0) {
    // Same kind and layout as the frame buffer, which may be larger than one
    // frame so that an EMS block holds whole-row units.
    char kind[1] = {fb_.Kind};
    AllocateBlock(anim_.DeltaBlock, std::max(anim_.FrameSize, fb_.Size),
                  std::string_view(kind, fb_.Kind ? 1 : 0));
    if (Status != 0) return false;
  }
  row_bytes_ = uint64_t{anim_.Header.ImageWidth} * anim_.Header.ImageDepth;
  if (!ReadHeader() || !CheckStrips()) return Fail(kDecodeBadFrame);

  if (ems_) {
    area_ = {0, EmsPageFrame()};
  } else {
    DosAllocate(area_, kStripAreaBytes);
    if (Status != 0) return Fail(kDecodeNoMemory);
  }
  area_bytes_ = platform::HostAddress(area_);
  bool ok = true;
  for (int32_t k = 1; ok && k <= count_; ++k) ok = DecodeStrip(k);
  // The EMS page frame was not allocated here, so it is not freed. Fail runs after the release and
  // so has the last word on Status.
  if (!ems_) DosFree(area_);
  return ok ? true : Fail(kDecodeBadFrame);
}

// Applies a palette chunk at the buffer's position.
bool ApplyPalette(ReadBuffer& rb, Palette& palette) {
  if (!rb.Holds(rb.pos, kPaletteChunkHeaderBytes)) return false;
  const uint8_t* h = rb.bytes + rb.pos;
  uint32_t header_size = chunk_header::ChunkHeaderSize.Read(h);
  uint32_t count = palette_chunk::ColourCount.Read(h);
  uint16_t first = palette_chunk::FirstColour.Read(h);
  // Testing count by itself first keeps first + count from wrapping. First colour 250 with 6
  // colours just fits; 7 are refused.
  if (count > kPaletteEntries || first + count > kPaletteEntries) return false;
  uint64_t data = rb.pos + header_size;
  if (!rb.Holds(data, uint64_t{kColourBytes} * count)) return false;
  std::memcpy(palette.data() + kColourBytes * first, rb.bytes + data, kColourBytes * count);
  rb.pos = data + kColourBytes * count;
  g_decoder.PaletteChanged = true;
  return true;
}

// Walks the frame's chunks; false with Status set.
bool DecodeChunks(AnimFile& anim, StorageBlock& frame_buffer, Palette& palette, ReadBuffer& rb) {
  if (!rb.Holds(0, kFrameHeaderBytes)) {
    Status = kDecodeBadFrame;
    return false;
  }
  rb.pos = frame_header::ChunksOffset.Read(rb.bytes);
  int32_t chunks = frame_header::ChunkCount.Read(rb.bytes);
  for (int32_t i = 0; i < chunks; ++i) {
    if (!rb.Holds(rb.pos, kChunkHeaderBytes)) {
      Status = kDecodeBadFrame;
      return false;
    }
    uint16_t type = format::ChunkKind(chunk_header::ChunkType.Read(rb.bytes + rb.pos));
    uint64_t start = rb.pos;
    uint32_t loads = rb.loads;
    if (type == kChunkPalette) {
      if (!ApplyPalette(rb, palette)) {
        Status = kDecodeBadFrame;
        return false;
      }
    } else if (type == kChunkImage) {
      if (!ImageChunk(anim, frame_buffer, rb).Decode()) return false;
    } else {
      // An unknown chunk type ends the walk without an error, and what was decoded so far stands.
      break;  // the position stays, so every further chunk would be this one
    }
    // A chunk that left the position and the buffer as they were would only
    // be decoded again, to the same effect.
    if (rb.pos == start && rb.loads == loads) break;
  }
  return true;
}

}  // namespace

bool PaletteChanged() {
  return g_decoder.PaletteChanged;
}

void DecodeFrame(AnimFile& anim, StorageBlock& frame_buffer, Palette& palette) {
  Status = 0;
  frame_buffer.Width = static_cast<uint16_t>(anim.Header.ImageWidth);
  frame_buffer.Height = static_cast<uint16_t>(anim.Header.ImageHeight);
  frame_buffer.Depth = static_cast<uint16_t>(anim.Header.ImageDepth);
  frame_buffer.RgbOrder = 0;
  if (anim.EndOfFile) {
    Status = kDecodePastEnd;
    return;
  }
  LoadGroup(anim, FrameGroup(anim.CurrentFrame));
  const FrameTableEntry& entry = anim.FrameTable[FrameEntry(anim.CurrentFrame)];
  FileSeek(anim.File, static_cast<int32_t>(entry.FramePos));

  ReadBuffer rb;
  uint32_t size = kReadBufferBytes;
  if (!DosAllocateMost(rb.far, size, static_cast<uint16_t>(kReadBufferBytes))) {
    Status = kDecodeNoMemory;
    return;
  }
  rb.bytes = platform::HostAddress(rb.far);
  uint16_t lead = static_cast<uint16_t>(entry.LeadBytes);
  FileRead(anim.File, rb.far, lead);
  // Also collects errors left pending by LoadGroup and FileSeek above, so a bad frame table or
  // position fails the frame before its bytes are used.
  bool ok = TakeIoError() == 0;
  if (!ok) Status = kDecodeBadFrame;
  if (ok) {
    rb.valid = lead;
    // Cleared after a successful read, so a decode that fails earlier leaves the previous answer
    // in place.
    g_decoder.PaletteChanged = false;
    ok = DecodeChunks(anim, frame_buffer, palette, rb);
  }
  // Saved so that releasing the buffer cannot replace the decode's own result.
  int16_t status = Status;
  DosFree(rb.far);
  Status = status;
  if (!ok) return;
  ++anim.CurrentFrame;
  // The next call then reports kDecodePastEnd until SeekFrame clears the flag.
  if (anim.CurrentFrame > anim.Header.FrameCount) anim.EndOfFile = true;
}

// Rounds up to units of whole rows. At 800 x 600 with depth 3, a row is 2400 bytes and a
// 65536-byte unit holds 27 rows, so 23 units or 1507328 bytes are needed, while the frame's
// 1440000 bytes would fill just 22.
int32_t FrameBufferBytes(const AnimFile& anim) {
  uint64_t row = uint64_t{anim.Header.ImageWidth} * anim.Header.ImageDepth;
  // An empty row would divide by zero below, and a row larger than a unit cannot be placed in one,
  // so the plain frame size is returned.
  if (row == 0 || row > kEmsUnitBytes) return anim.FrameSize;
  uint64_t rows_per_unit = kEmsUnitBytes / row;
  uint64_t units = (uint64_t{anim.Header.ImageHeight} + rows_per_unit - 1) / rows_per_unit;
  uint64_t bytes = units * kEmsUnitBytes;
  if (bytes <= static_cast<uint64_t>(anim.FrameSize)) return anim.FrameSize;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

}  // namespace zem
