/*
 * Reads the layout of a ZEM file and checks it against the format's limits, without decoding
 * pixels. ReadContainer takes the header, then the group index, then each group's frame table, and
 * hands each table entry to ReadFrame, which walks that frame's chunks. Faults are reported in two
 * ways: a file that cannot be read or is not accepted throws ToolError, while damage further in
 * becomes a problem text on the file or the frame, beside whatever was read up to that point.
 * Positions from the file are bounds-checked first, by InputFile::Holds against the file and by
 * View::Has against the lead part.
 */
#include "tools/container.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "format/zem_format.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// The file, read a piece at a time; one that cannot seek (a pipe) is read
// whole at the start.
class InputFile {
 public:
  explicit InputFile(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "rb"), &std::fclose) {
    if (!file_) throw ToolError(path + ": cannot open the file: " + std::strerror(errno));
    // Stays -1 when either the seek or the tell fails, and both cases then fall through to reading
    // the stream whole.
    long end = -1;
    if (std::fseek(file_.get(), 0, SEEK_END) == 0) end = std::ftell(file_.get());
    if (end >= 0) {
      size_ = static_cast<uint64_t>(end);
      return;
    }
    // A failed seek may leave the stream's error flag set; it is cleared so that ferror after the
    // loop speaks for the reads alone.
    std::clearerr(file_.get());
    whole_ = true;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0)
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    if (std::ferror(file_.get())) throw ToolError(path + ": read error");
    size_ = bytes_.size();
  }

  uint64_t size() const { return size_; }
  // Compares by subtraction because at + count could wrap for values taken from the file. With
  // size_ 100 and at 90, a count of 10 is held and 11 is not; a count of 0 is held even at the
  // very end.
  bool Holds(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }

  // The bytes from `at` on, `count` of them or as many as the file holds.
  Bytes Read(uint64_t at, uint64_t count) {
    // Past the end gives an empty result, not an error, and a range that crosses the end is
    // shortened: with 10 bytes in the file, Read(8, 20) gives 2. Callers that need the full count
    // must ask Holds first.
    if (at >= size_) return {};
    count = std::min(count, size_ - at);
    if (whole_)
      return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at + count));
    Bytes out(count);
    // The count was cut to the file's size above, so a short read here is a real failure and not
    // the end of the file.
    if (std::fseek(file_.get(), static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(out.data(), 1, out.size(), file_.get()) != out.size()) {
      throw ToolError(path_ + ": read error");
    }
    return out;
  }

 private:
  std::string path_;
  // Being a member, it closes the file even when the constructor throws after opening it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  uint64_t size_ = 0;
  bool whole_ = false;
  Bytes bytes_;  // a file read whole
};

// A byte range with bounds: a field that lies past its end reads 0.
struct View {
  // A reference, so the buffer must outlive the View.
  const Bytes& bytes;
  bool Has(uint64_t at, uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  template <typename T>
  T Get(uint64_t record, format::Field<T> field) const {
    // Has tests the field's own bytes, while Read is given the start of the record and applies the
    // field's offset itself.
    return Has(record + field.offset, field.kBytes) ? field.Read(bytes.data() + record) : T{};
  }
};

// Fills the frame's chunk list and returns what is wrong with it ("" if nothing).
std::string ReadFrame(InputFile& file, const AnimHeader& h, FrameInfo& frame) {
  if (frame.lead_bytes > format::kMaxLeadBytes) return "its lead part is over 65535 bytes";
  if (!file.Holds(frame.pos, frame.lead_bytes)) return "its lead part lies past the end of the file";
  // Only the lead part is loaded. Streamed strip data is checked for lying inside the file but not
  // read.
  const Bytes bytes = file.Read(frame.pos, frame.lead_bytes);
  const View lead{bytes};
  frame.bytes = frame.lead_bytes;
  if (!lead.Has(0, format::kFrameHeaderBytes)) return "its lead part does not hold the frame header";
  // Two positions move separately from here: pos counts from the start of the lead part,
  // streamed_at from the start of the file, beginning right behind the lead part.
  uint64_t pos = lead.Get(0, format::frame_header::ChunksOffset);
  // Signed: a count of zero or less skips the loop, and the frame is reported with no chunks and
  // no problem.
  const int32_t count = lead.Get(0, format::frame_header::ChunkCount);
  uint64_t streamed_at = uint64_t{frame.pos} + frame.lead_bytes;
  const uint64_t row_bytes = uint64_t{h.ImageWidth} * h.ImageDepth;
  for (int32_t c = 1; c <= count; ++c) {
    const std::string which = "chunk " + std::to_string(c);
    if (!lead.Has(pos, format::kChunkHeaderBytes)) return which + " lies past the lead part";
    ChunkInfo chunk;
    chunk.type = lead.Get(pos, format::chunk_header::ChunkType);
    chunk.header_size = lead.Get(pos, format::chunk_header::ChunkHeaderSize);
    if (format::ChunkKind(chunk.type) == format::kChunkPalette) {
      if (!lead.Has(pos, format::kPaletteChunkHeaderBytes))
        return which + ": its palette header lies past the lead part";
      chunk.colour_count = lead.Get(pos, format::palette_chunk::ColourCount);
      chunk.first_colour = lead.Get(pos, format::palette_chunk::FirstColour);
      // Stored before the range check, so the description still lists the chunk that is at fault.
      frame.chunks.push_back(chunk);
      // Added in 64 bits, so a huge count cannot wrap into range. First colour 250 with 6 colours
      // ends at entry 255 and passes; with 7 it is refused.
      if (uint64_t{chunk.first_colour} + chunk.colour_count > format::kPaletteEntries)
        return which + ": colours past entry 255";
      // The step uses the header size the chunk itself states, followed by its colours. Landing
      // exactly on the end of the lead part is allowed.
      pos += uint64_t{chunk.header_size} + uint64_t{format::kColourBytes} * chunk.colour_count;
      if (pos > bytes.size()) return which + ": its colours lie past the lead part";
    } else if (format::ChunkKind(chunk.type) == format::kChunkImage) {
      if (!lead.Has(pos, format::kImageChunkHeaderBytes))
        return which + ": its image header lies past the lead part";
      const int32_t strips = lead.Get(pos, format::image_chunk::StripCount);
      const int32_t lead_strips = lead.Get(pos, format::image_chunk::LeadStrips);
      frame.chunks.push_back(chunk);
      // The reference holds because nothing is added to frame.chunks while the strips are read.
      ChunkInfo& image = frame.chunks.back();
      if (strips > format::kMaxStrips) return which + ": more than 128 strips";
      const uint64_t records = pos + chunk.header_size;
      // The start of the strip data is worked out from the size stated in the first record, while
      // the loop steps through the records by kStripRecordBytes. Without strips there is no record
      // to ask, and the data starts where the records would.
      const uint32_t record_size =
          strips > 0 ? lead.Get(records, format::strip_record::RecordSize) : format::kStripRecordBytes;
      uint64_t data = records + uint64_t(std::max(strips, 0)) * record_size;
      uint64_t rows = 0;
      for (int32_t k = 0; k < strips; ++k) {
        const uint64_t r = records + uint64_t(k) * format::kStripRecordBytes;
        if (!lead.Has(r, format::kStripRecordBytes)) return which + ": strip records lie past the lead part";
        const format::StripRecord record = format::ReadStripRecord(bytes.data() + r);
        StripInfo strip{record.DataSize, record.StripRows, record.Compressed, k < lead_strips};
        image.strips.push_back(strip);
        const std::string s = which + ", strip " + std::to_string(k + 1);
        rows += strip.rows;
        if (strip.rows * row_bytes > format::kMaxStripBytes) return s + ": over 65520 bytes decoded";
        // row_bytes is 64 bits wide, so the product does not wrap. A stored strip with fewer bytes
        // than its rows take passes this test.
        if (!strip.compressed && strip.data_size > strip.rows * row_bytes)
          return s + ": more stored bytes than its rows hold";
        if (strip.lead) {
          if (!lead.Has(data, strip.data_size)) return s + ": its data lies past the lead part";
          data += strip.data_size;
        } else {
          if (strip.data_size > format::kMaxStreamedStrip) return s + ": a streamed strip over 65534 bytes";
          if (!file.Holds(streamed_at, strip.data_size))
            return s + ": its data lies past the end of the file";
          // Streamed strips follow one another in the file in strip order, so each one's size
          // gives the start of the next.
          streamed_at += strip.data_size;
          frame.bytes += strip.data_size;
        }
      }
      // An image chunk without strips passes; otherwise the rows must add up exactly, so strips of
      // 100 and 99 rows do not make a 200-row image.
      if (rows != h.ImageHeight && strips > 0) {
        return which + ": its strips hold " + std::to_string(rows) + " rows, the image " +
               std::to_string(h.ImageHeight);
      }
      // Fewer lead strips than strips means that at least one is streamed.
      if (lead_strips < std::max(strips, 0) && c != count) {
        return which + ": an image chunk with streamed strips is not the last chunk";
      }
      // The next chunk begins after the data of the last lead strip.
      pos = data;
    } else {
      frame.chunks.push_back(chunk);
      // An unknown chunk has no known length, so the walk ends here. As the last chunk it hides
      // nothing and is no problem.
      if (c != count)
        return which + ": unknown type " + std::to_string(chunk.type) +
               ", so the chunks after it are never read";
      break;
    }
  }
  return "";
}

}  // namespace

ContainerInfo ReadContainer(const std::string& path) {
  InputFile file(path);
  ContainerInfo info;
  info.path = path;
  info.file_bytes = file.size();

  // As the player reads it: the magic and HeaderSize, then the rest of the
  // header's first kAnimHeaderBytes; what the file does not hold reads 0.
  uint8_t header[format::kAnimHeaderBytes] = {};
  const Bytes start = file.Read(0, format::kHeaderSizeMin);
  std::copy(start.begin(), start.end(), header);
  if (format::anim_header::Magic.Read(header) != format::kAnimMagic)
    throw ToolError(path + ": not a ZEM file (no ZEM magic)");
  const uint32_t header_size = format::anim_header::HeaderSize.Read(header);
  // The lower limit also keeps the unsigned subtraction below from wrapping.
  if (header_size < format::kHeaderSizeMin || header_size > format::kHeaderSizeMax)
    throw ToolError(path + ": header size " + std::to_string(header_size) + " is not usable");
  const Bytes rest = file.Read(format::kHeaderSizeMin,
                               std::min(header_size, format::kAnimHeaderBytes) - format::kHeaderSizeMin);
  std::copy(rest.begin(), rest.end(), header + format::kHeaderSizeMin);
  AnimHeader& h = info.header;
  h = format::ReadAnimHeader(header);
  h.Magic = 0;
  if (h.Version != format::kAnimVersion)
    throw ToolError(path + ": ZEM version " + std::to_string(h.Version) + " is not supported");
  if (h.AcceptMark == 0) throw ToolError(path + ": ZEM version not supported (accept mark 0)");

  if (h.ImageDepth < format::kMinDepth || h.ImageDepth > format::kMaxDepth)
    info.problem = "depth " + std::to_string(h.ImageDepth) + " is not 1, 2 or 3";
  else if (h.ImageWidth == 0 || h.ImageHeight == 0)
    info.problem = "the image is empty";
  else if (h.FrameCount < 1 || h.FrameCount > format::kMaxFrames)
    info.problem = "frame count " + std::to_string(h.FrameCount) + " is outside 1 to 65536";
  else if (!file.Holds(h.HeaderSize, format::kGroupIndexBytes))
    info.problem = "the group index lies past the end of the file";
  // With a fault in the header, the sizes and counts below cannot be relied on, so the result
  // holds the header alone.
  if (!info.problem.empty()) return info;

  const Bytes index = file.Read(h.HeaderSize, format::kGroupIndexBytes);
  const uint32_t frames = static_cast<uint32_t>(h.FrameCount);
  // Rounded up: one frame more than a full group needs another group.
  const uint32_t groups = (frames + format::kFramesPerGroup - 1) / format::kFramesPerGroup;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t table = format::GroupEntry(g).Read(index.data());
    // Added before the check, so the faulty offset is the last one listed. Every table is checked
    // before the first frame is read, and a bad one leaves the frame list empty.
    info.group_tables.push_back(table);
    if (!file.Holds(table, format::kFrameTableBytes)) {
      info.problem = "the frame table of group " + std::to_string(g) + " lies past the end of the file";
      return info;
    }
  }
  for (uint32_t g = 0; g < groups; ++g) {
    const Bytes table = file.Read(info.group_tables[g], format::kFrameTableBytes);
    for (uint32_t j = 0; j < format::kFramesPerGroup && g * format::kFramesPerGroup + j < frames; ++j) {
      const format::FrameTableEntry entry =
          format::ReadFrameTableEntry(table.data() + format::FrameEntryOffset(j));
      FrameInfo frame;
      frame.number = g * format::kFramesPerGroup + j + 1;
      frame.pos = entry.FramePos;
      frame.lead_bytes = entry.LeadBytes;
      // A faulty frame does not stop the loop, since the next one is found through its own table
      // entry and not from where this one ended.
      frame.problem = ReadFrame(file, h, frame);
      info.frames.push_back(std::move(frame));
    }
  }
  return info;
}

}  // namespace zem::tools
