/*
 * Lays animation frames out as a ZEM byte stream, in a vector or through positioned writes to a
 * descriptor. Pixels are copied into the coding domain, cut into strips, coded against the
 * previous frame's domain and laid out as a lead part and a streamed part, which Append puts at
 * the end of the file. Space for the header and group index is taken at construction and filled by
 * Finish, which therefore comes last and runs once. size_ is the file length for both kinds of
 * output.
 */
#include "codec/zem_writer.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zem::codec {
namespace {

// Both chunk headers are written at the image chunk's length.
constexpr uint32_t kChunkHeaderSize = format::kImageChunkHeaderBytes;
// A palette header is padded to the longer length, so its own fields have to fit inside it; the
// padding stays zero.
static_assert(format::kPaletteChunkHeaderBytes <= kChunkHeaderSize);
constexpr uint32_t kFirstFrameOffset = format::kAnimHeaderBytes + format::kGroupIndexBytes;
constexpr uint32_t kAcceptMark = 1;

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// Appends `bytes` zeros for a record and returns its first byte, valid
// until out grows again.
uint8_t* AppendRecord(std::vector<uint8_t>& out, size_t bytes) {
  out.resize(out.size() + bytes, 0);
  return out.data() + out.size() - bytes;
}

void AppendTo(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Lays out one image chunk: header, records and the lead strips' data go to
// lead, the other strips' data to streamed.
void PutImageChunk(const ChunkSpec& chunk, std::vector<uint8_t>& lead, std::vector<uint8_t>& streamed) {
  const uint32_t count = static_cast<uint32_t>(chunk.strips.size());
  // Bytes in the lead part before any strip data. All records count, since a strip has its record
  // there even when its data is streamed.
  const size_t fixed = lead.size() + kChunkHeaderSize + size_t{count} * format::kStripRecordBytes;
  uint32_t lead_strips = 0;
  if (chunk.lead_strips) {
    lead_strips = *chunk.lead_strips;
  } else {
    size_t used = fixed;
    // The header stores only the number of lead strips, so they must be a leading run and the loop
    // stops at the first that does not fit. With 1000 bytes used and strips of 40000, 30000 and
    // 500, the second would make 71000, and the third is streamed too.
    while (lead_strips < count && used + chunk.strips[lead_strips].data.size() <= kMaxLeadBytes) {
      used += chunk.strips[lead_strips].data.size();
      ++lead_strips;
    }
  }
  uint8_t* header = AppendRecord(lead, kChunkHeaderSize);
  format::chunk_header::ChunkType.Write(header, format::kChunkImage);
  format::chunk_header::ChunkHeaderSize.Write(header, kChunkHeaderSize);
  format::image_chunk::StripCount.Write(header, static_cast<int32_t>(count));
  format::image_chunk::LeadStrips.Write(header, static_cast<int32_t>(lead_strips));
  for (const StripSpec& strip : chunk.strips) {
    uint8_t* record = AppendRecord(lead, format::kStripRecordBytes);
    format::strip_record::RecordSize.Write(record, strip.record_size);
    format::strip_record::DataSize.Write(record,
                                         strip.data_size.value_or(static_cast<uint32_t>(strip.data.size())));
    format::strip_record::StripRows.Write(record, strip.rows);
    format::strip_record::Compressed.Write(record, strip.compressed);
  }
  for (uint32_t k = 0; k < count; ++k) AppendTo(k < lead_strips ? lead : streamed, chunk.strips[k].data);
}

}  // namespace

ChunkSpec ChunkSpec::Palette(uint32_t first, uint32_t count, std::vector<uint8_t> rgb) {
  ChunkSpec chunk;
  chunk.kind = Kind::kPalette;
  chunk.first_colour = first;
  chunk.colour_count = count;
  chunk.rgb = std::move(rgb);
  return chunk;
}

ChunkSpec ChunkSpec::Image(std::vector<StripSpec> strips, std::optional<uint32_t> lead) {
  ChunkSpec chunk;
  chunk.kind = Kind::kImage;
  chunk.strips = std::move(strips);
  chunk.lead_strips = lead;
  return chunk;
}

ChunkSpec ChunkSpec::Raw(std::vector<uint8_t> bytes) {
  ChunkSpec chunk;
  chunk.kind = Kind::kRaw;
  chunk.raw = std::move(bytes);
  return chunk;
}

// Whole rows only: a 960-byte row gives 65520 / 960 = 68 rows, or 65280 bytes. The zero test
// guards the division.
uint32_t StripRowsFor(uint32_t row_bytes) {
  return row_bytes == 0 ? 0 : kMaxStripBytes / row_bytes;
}

ZemWriter::ZemWriter(const ZemWriterOptions& options) : options_(options) {
  Require(options.width >= 1 && options.width <= 0xFFFF, "width outside 1..65535");
  Require(options.height >= 1 && options.height <= 0xFFFF, "height outside 1..65535");
  Require(options.depth >= 1 && options.depth <= 3, "depth outside 1..3");
  Require(!options.delta || options.depth == 3, "delta coding needs 24-bit frames");
  row_bytes_ = options.width * options.depth;
  strip_rows_ = StripRowsFor(row_bytes_);
  Require(strip_rows_ != 0, "a row exceeds 65520 bytes");
  // Rounds up so that a short last strip counts: 1080 rows at 68 per strip give 1147 / 68 = 16
  // strips.
  Require((options.height + strip_rows_ - 1) / strip_rows_ <= kMaxStrips, "more than 128 strips per frame");
  memory_.assign(kFirstFrameOffset, 0);
  size_ = kFirstFrameOffset;
  lead_.reserve(kMaxLeadBytes);
  // Enough for every strip stored raw, so frames from AddFrame(pixels) do not make it grow.
  streamed_.reserve(frame_bytes());
}

ZemWriter::ZemWriter(const ZemWriterOptions& options, const std::string& path) : ZemWriter(options) {
  memory_.clear();
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  // Set before the first write: the delegated constructor has finished, so a throw from WriteAt
  // runs the destructor, which then closes the descriptor.
  owns_fd_ = true;
  WriteAt(0, std::vector<uint8_t>(kFirstFrameOffset, 0));
}

ZemWriter::ZemWriter(const ZemWriterOptions& options, int fd) : ZemWriter(options) {
  memory_.clear();
  fd_ = fd;
  // owns_fd_ stays false, so neither Finish nor the destructor closes the caller's descriptor.
  WriteAt(0, std::vector<uint8_t>(kFirstFrameOffset, 0));
}

ZemWriter::~ZemWriter() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
}

void ZemWriter::UseStorage(std::vector<uint8_t> storage) {
  Require(fd_ < 0 && table_.empty() && !finished_, "storage given to a streamed or started file");
  memory_ = std::move(storage);
  // assign keeps the capacity taken over; size_ already equals kFirstFrameOffset from the
  // constructor.
  memory_.assign(kFirstFrameOffset, 0);
}

void ZemWriter::Append(const std::vector<uint8_t>& bytes) {
  if (fd_ >= 0) {
    WriteAt(size_, bytes);
  } else {
    AppendTo(memory_, bytes);
  }
  size_ += bytes.size();
}

// In memory the range must already exist, since copying does not grow memory_; Append therefore
// adds new bytes there itself.
void ZemWriter::WriteAt(uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (fd_ < 0) {
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return;
  }
  const uint8_t* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = pwrite(fd_, data, left, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO instead of being retried forever.
    if (n <= 0)
      throw std::runtime_error(std::string("cannot write the ZEM file: ") +
                               std::strerror(n < 0 ? errno : EIO));
    data += n;
    offset += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
}

size_t ZemWriter::frame_bytes() const {
  return size_t{row_bytes_} * options_.height;
}

void ZemWriter::ToDomain(const uint8_t* pixels, uint8_t* domain) const {
  std::memcpy(domain, pixels, frame_bytes());
  if (!options_.delta) return;
  // Differences are taken in place, one strip at a time, with the same row split as
  // EncodeDomainInto, so no strip depends on another.
  for (uint32_t y = 0; y < options_.height; y += strip_rows_) {
    const uint32_t rows = std::min(strip_rows_, options_.height - y);
    uint8_t* strip = domain + size_t{y} * row_bytes_;
    DeltaEncode(strip, size_t{rows} * row_bytes_, strip);
  }
}

ChunkSpec ZemWriter::EncodeDomain(const uint8_t* domain, const uint8_t* previous, StripCoder& coder) const {
  ChunkSpec image;
  EncodeDomainInto(domain, previous, coder, image);
  return image;
}

void ZemWriter::EncodeDomainInto(const uint8_t* domain, const uint8_t* previous, StripCoder& coder,
                                 ChunkSpec& image) const {
  image.kind = ChunkSpec::Kind::kImage;
  // image may still hold an earlier frame; a lead count left over would override the fit that
  // PutImageChunk computes for the new sizes.
  image.lead_strips.reset();
  size_t count = 0;
  for (uint32_t y = 0; y < options_.height; y += strip_rows_) {
    const uint32_t rows = std::min(strip_rows_, options_.height - y);
    const size_t offset = size_t{y} * row_bytes_;
    const size_t bytes = size_t{rows} * row_bytes_;
    const uint8_t* current = domain + offset;
    const std::vector<uint8_t>& coded =
        coder.Encode(options_.method, current, previous != nullptr ? previous + offset : nullptr,
                     static_cast<uint16_t>(options_.width), static_cast<uint16_t>(rows), options_.depth);
    if (image.strips.size() == count) image.strips.emplace_back();
    StripSpec& strip = image.strips[count++];
    strip.rows = rows;
    strip.data_size.reset();
    strip.record_size = format::kStripRecordBytes;
    // Coding has to win by at least one byte; at equal size the strip is stored raw.
    if (coded.size() < bytes) {
      strip.data.assign(coded.begin(), coded.end());
      strip.compressed = 1;
    } else {
      // Raw means uncoded domain bytes: with delta these are still differences, not pixels.
      strip.data.assign(current, current + bytes);
      strip.compressed = 0;
    }
  }
  image.strips.resize(count);
}

bool ZemWriter::SkipsAfter(const std::vector<uint8_t>& previous) const {
  return !options_.intra_only && !previous.empty();
}

// The vector must be empty or hold frame_bytes() bytes, because EncodeDomainInto offsets into it
// strip by strip without knowing its size.
void ZemWriter::set_previous_domain(std::vector<uint8_t> domain) {
  previous_ = std::move(domain);
}

ChunkSpec ZemWriter::EncodeImage(const uint8_t* pixels) {
  ChunkSpec image;
  EncodeImageInto(pixels, image);
  return image;
}

void ZemWriter::EncodeImageInto(const uint8_t* pixels, ChunkSpec& image) {
  current_.resize(frame_bytes());
  ToDomain(pixels, current_.data());
  // previous_ is still the last frame here. The swap then makes this frame the reference, even if
  // it is not added afterwards, and keeps the old buffer for the next call.
  EncodeDomainInto(current_.data(), SkipsAfter(previous_) ? previous_.data() : nullptr, coder_, image);
  std::swap(previous_, current_);
}

FrameSpec PaletteFrame(const PaletteChange* palette) {
  FrameSpec frame;
  if (palette != nullptr) {
    // The 16-bit values are added as int, so the sum cannot wrap. first 250 with count 6 gives 256
    // and passes, count 7 does not.
    Require(palette->first + palette->count <= format::kPaletteEntries, "palette change beyond entry 255");
    frame.chunks.push_back(ChunkSpec::Palette(
        palette->first, palette->count,
        std::vector<uint8_t>(palette->rgb, palette->rgb + format::kColourBytes * palette->count)));
  }
  return frame;
}

void ZemWriter::AddFrame(const uint8_t* pixels, const PaletteChange* palette) {
  FrameSpec frame = PaletteFrame(palette);
  EncodeImageInto(pixels, image_);
  // Lends the strip buffers to the frame without copying. keep refers to this element, so nothing
  // may be added to frame.chunks afterwards; keep is destroyed before frame.
  frame.chunks.push_back(std::move(image_));
  // The image goes back to image_ however AddFrame ends.
  struct Keep {
    ChunkSpec& from;
    ChunkSpec& to;
    ~Keep() { to = std::move(from); }
  } keep{frame.chunks.back(), image_};
  AddFrame(frame);
}

void ZemWriter::AddFrame(const FrameSpec& frame) {
  Require(!finished_, "frame added after Finish");
  Require(table_.size() < kMaxFrames, "more than 65536 frames");
  std::vector<uint8_t>& lead = lead_;
  std::vector<uint8_t>& streamed = streamed_;
  lead.assign(format::kFrameHeaderBytes, 0);
  streamed.clear();
  for (const ChunkSpec& chunk : frame.chunks) {
    switch (chunk.kind) {
      case ChunkSpec::Kind::kPalette: {
        uint8_t* header = AppendRecord(lead, kChunkHeaderSize);
        format::chunk_header::ChunkType.Write(header, format::kChunkPalette);
        format::chunk_header::ChunkHeaderSize.Write(header, kChunkHeaderSize);
        format::palette_chunk::ColourCount.Write(header, chunk.colour_count);
        format::palette_chunk::FirstColour.Write(header, static_cast<uint16_t>(chunk.first_colour));
        AppendTo(lead, chunk.rgb);
        break;
      }
      case ChunkSpec::Kind::kImage:
        PutImageChunk(chunk, lead, streamed);
        break;
      case ChunkSpec::Kind::kRaw:
        AppendTo(lead, chunk.raw);
        break;
    }
  }
  // Both size limits are tested before table_ and the file are touched, so a refused frame leaves
  // the file as it was.
  Require(lead.size() <= kMaxLeadBytes, "frame headers exceed the 65535-byte lead part");
  const uint32_t lead_bytes = static_cast<uint32_t>(lead.size());
  const uint32_t frame_bytes = static_cast<uint32_t>(lead.size() + streamed.size());
  format::frame_header::FrameBytes.Write(lead.data(), frame_bytes);
  format::frame_header::ChunksOffset.Write(lead.data(), format::kFrameHeaderBytes);
  format::frame_header::ChunkCount.Write(
      lead.data(), frame.chunk_count.value_or(static_cast<int32_t>(frame.chunks.size())));
  Require(size_ + frame_bytes <= 0xFFFFFFFFu, "file exceeds 4 GiB");
  table_.push_back({static_cast<uint32_t>(size_), lead_bytes, frame_bytes});
  Append(lead);
  Append(streamed);
}

std::vector<uint8_t> ZemWriter::Finish() {
  Require(!finished_, "Finish called twice");
  Require(!table_.empty(), "a file needs at least one frame");
  finished_ = true;
  std::vector<uint8_t> index(format::kGroupIndexBytes, 0);
  for (uint32_t g = 0; size_t{g} * format::kFramesPerGroup < table_.size(); ++g) {
    format::GroupEntry(g).Write(index.data(), static_cast<uint32_t>(size_));
    // Each table has its full size even when the last group is partly filled; the entries left
    // over stay zero.
    std::vector<uint8_t> group(format::kFrameTableBytes, 0);
    for (uint32_t j = 0;
         j < format::kFramesPerGroup && size_t{g} * format::kFramesPerGroup + j < table_.size(); ++j) {
      const TableEntry& e = table_[size_t{g} * format::kFramesPerGroup + j];
      uint8_t* entry = group.data() + format::FrameEntryOffset(j);
      format::frame_entry::FramePos.Write(entry, e.pos);
      format::frame_entry::LeadBytes.Write(entry, e.lead_bytes);
      format::frame_entry::FrameBytes.Write(entry, e.frame_bytes);
    }
    Append(group);
  }
  format::AnimHeader h;
  h.Magic = format::kAnimMagic;
  h.HeaderSize = format::kAnimHeaderBytes;
  h.Version = format::kAnimVersion;
  h.ImageWidth = options_.width;
  h.ImageHeight = options_.height;
  h.ImageDepth = options_.depth;
  h.Flags = (options_.method == Method::kFast ? format::kFlagFast : 0u) |
            (options_.delta ? format::kFlagDelta : 0u);
  h.FrameCount = static_cast<int32_t>(table_.size());
  h.IntraOnly = options_.intra_only ? 1u : 0u;
  h.FramesPerSecond = options_.fps;
  h.AcceptMark = kAcceptMark;
  std::vector<uint8_t> header(format::kAnimHeaderBytes, 0);
  format::WriteAnimHeader(header.data(), h);
  // Replaces the zeros written at construction; a streamed file on which Finish was not called
  // still starts with them.
  WriteAt(0, header);
  WriteAt(format::kAnimHeaderBytes, index);
  if (fd_ >= 0) {
    if (owns_fd_) {
      const int closed = close(fd_);
      // Cleared before the result is tested, so that the destructor does not close the same number
      // a second time.
      fd_ = -1;
      if (closed != 0)
        throw std::runtime_error(std::string("cannot write the ZEM file: ") + std::strerror(errno));
    }
    return {};
  }
  // A member is not moved from implicitly, so without std::move this would copy the whole file.
  return std::move(memory_);
}

void KeepFreedBlocks() {
  // In glibc, requests below 32 MiB now come from the heap rather than from mappings of their own,
  // and the heap's top is handed back only when more than 256 MiB of it is free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace zem::codec
