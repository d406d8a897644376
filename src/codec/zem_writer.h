// Writer of ZEM animation files, in memory or streamed to a file.
//
// The container is format/zem_format.h's. Where this writer puts things:
// the header at 0, the group index right after it, the frames one after
// the other from there on, and the frame tables (one per group) after the
// last frame; FrameCount and the group index are filled in by Finish(). A
// frame is its frame header, an optional palette chunk and the image chunk
// (both chunk headers as long as the image chunk's), its strip records,
// the data of the strips that fit in the frame's lead part and then the
// data of the other strips.
//
// Strips hold kMaxStripBytes div (width x depth) rows except the last, so
// that every kind of frame buffer holds them. A strip is stored raw
// (Compressed 0) when coding does not make it smaller. Unless intra_only, strips after the first
// frame skip bytes the previous frame already holds. With delta (24-bit
// only) strips are coded as per-channel differences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codec/strip_encode.h"
#include "format/zem_format.h"

namespace zem::codec {

// The format's limits the writer keeps to.
using format::kMaxFrames;
using format::kMaxLeadBytes;
using format::kMaxStreamedStrip;
using format::kMaxStripBytes;
using format::kMaxStrips;

// Palette entries first .. first + count - 1, three bytes each (red, green, blue).
struct PaletteChange {
  uint16_t first = 0;
  uint16_t count = 0;
  const uint8_t* rgb = nullptr;
};

struct ZemWriterOptions {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 1;
  Method method = Method::kFast;
  bool delta = false;  // 24-bit only
  bool intra_only = false;
  double fps = 25.0;
};

// Explicit frame contents, for files the encoder would not make.
struct StripSpec {
  std::vector<uint8_t> data;
  uint32_t rows = 0;
  uint32_t compressed = 0;
  std::optional<uint32_t> data_size;  // DataSize field, when it must differ from data.size()
  uint32_t record_size = format::kStripRecordBytes;
};

struct ChunkSpec {
  enum class Kind : uint8_t { kPalette, kImage, kRaw };
  Kind kind = Kind::kRaw;
  // kPalette
  uint32_t first_colour = 0;
  uint32_t colour_count = 0;
  std::vector<uint8_t> rgb;
  // kImage: strip data of the first lead_strips strips goes in the lead
  // part; without a value, as many as fit.
  std::vector<StripSpec> strips;
  std::optional<uint32_t> lead_strips;
  // kRaw: the whole chunk as given (type and header size included).
  std::vector<uint8_t> raw;

  static ChunkSpec Palette(uint32_t first, uint32_t count, std::vector<uint8_t> rgb);
  static ChunkSpec Image(std::vector<StripSpec> strips, std::optional<uint32_t> lead = std::nullopt);
  static ChunkSpec Raw(std::vector<uint8_t> bytes);
};

struct FrameSpec {
  std::vector<ChunkSpec> chunks;
  std::optional<int32_t> chunk_count;  // ChunkCount field, when it must differ from chunks.size()
};

// A frame holding only the palette chunk of a change, if any; throws
// std::invalid_argument for entries beyond 255.
FrameSpec PaletteFrame(const PaletteChange* palette);

// Rows per strip for a row of row_bytes bytes (0 when a row exceeds kMaxStripBytes).
uint32_t StripRowsFor(uint32_t row_bytes);

// Builds a ZEM file. All methods throw std::invalid_argument on options or
// frames the format cannot hold, std::runtime_error on file errors.
class ZemWriter {
 public:
  explicit ZemWriter(const ZemWriterOptions& options);
  // Streams frames to path as they are added.
  ZemWriter(const ZemWriterOptions& options, const std::string& path);
  // Streams frames to `fd` (positioned writes; the caller keeps and closes
  // it) as they are added. Every failed write throws, with the system's reason.
  ZemWriter(const ZemWriterOptions& options, int fd);
  ~ZemWriter();
  ZemWriter(const ZemWriter&) = delete;
  ZemWriter& operator=(const ZemWriter&) = delete;

  // In memory, before the first frame: the file is built in storage's
  // memory (its bytes dropped). A caller that encodes again hands back what
  // Finish returned, so that the file's memory is neither allocated nor
  // faulted in anew.
  void UseStorage(std::vector<uint8_t> storage);

  // pixels: width*height*depth bytes, rows top down (blue, green, red for 24-bit).
  void AddFrame(const uint8_t* pixels, const PaletteChange* palette = nullptr);
  // A frame laid out exactly as described.
  void AddFrame(const FrameSpec& frame);
  // The image chunk AddFrame(pixels) would write; it becomes the previous
  // frame for skips.
  ChunkSpec EncodeImage(const uint8_t* pixels);

  // Writes the frame tables, the group index and the header. In memory:
  // returns the file; streamed: closes a file it opened and returns nothing.
  std::vector<uint8_t> Finish();

  uint32_t frame_count() const { return static_cast<uint32_t>(table_.size()); }

  // The steps of EncodeImage, for coding frames on other threads. The codes
  // work on a frame's domain: its pixels, per-channel differences per strip
  // with delta. EncodeDomain codes one against the previous frame's domain
  // (nullptr: none, no skips) and touches nothing of the writer's.
  size_t frame_bytes() const;
  void ToDomain(const uint8_t* pixels, uint8_t* domain) const;
  ChunkSpec EncodeDomain(const uint8_t* domain, const uint8_t* previous, StripCoder& coder) const;
  // EncodeDomain into image, whose strips' buffers are reused: a caller that
  // keeps one image for every frame allocates nothing once they have grown.
  void EncodeDomainInto(const uint8_t* domain, const uint8_t* previous, StripCoder& coder,
                        ChunkSpec& image) const;
  // Whether the frame after one whose domain is previous (empty: none) is
  // coded with skips.
  bool SkipsAfter(const std::vector<uint8_t>& previous) const;
  // The last frame's domain, what the next frame's skips refer to.
  const std::vector<uint8_t>& previous_domain() const { return previous_; }
  void set_previous_domain(std::vector<uint8_t> domain);

 private:
  struct TableEntry {
    uint32_t pos, lead_bytes, frame_bytes;
  };
  void EncodeImageInto(const uint8_t* pixels, ChunkSpec& image);
  void Append(const std::vector<uint8_t>& bytes);
  void WriteAt(uint64_t offset, const std::vector<uint8_t>& bytes);

  ZemWriterOptions options_;
  uint32_t row_bytes_ = 0;
  uint32_t strip_rows_ = 0;
  std::vector<uint8_t> memory_;
  int fd_ = -1;
  bool owns_fd_ = false;
  uint64_t size_ = 0;
  std::vector<TableEntry> table_;
  std::vector<uint8_t> previous_;  // last frame in the domain the codes work on
  std::vector<uint8_t> current_;   // the frame being coded
  StripCoder coder_;
  // Kept from frame to frame, so that their memory is not given back and
  // faulted in again: the image chunk AddFrame(pixels) codes into and the
  // frame's two parts as laid out (the streamed one reserved for a stored frame).
  ChunkSpec image_;
  std::vector<uint8_t> lead_, streamed_;
  bool finished_ = false;
};

// For a process that codes frame after frame: blocks it frees stay with it
// for the next frame, where by default the large ones would be given back to
// the system and faulted in again. Sets the C library's allocator for the
// whole process.
void KeepFreedBlocks();

}  // namespace zem::codec
