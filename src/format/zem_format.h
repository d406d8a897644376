// The ZEM container, described once for its reader (the player's anim
// module), its writer (codec) and its inspector (zem info, zem verify):
// each record's fields with their offsets and types, the flags, the chunk
// types and the limits a reader holds a file to. All numbers are
// little-endian; a field is a dword unless it says otherwise.
//
//   0            AnimHeader: HeaderSize bytes, of which a reader keeps the first 64
//   HeaderSize   GroupIndex: 256 dwords, the file offset of each group's FrameTable
//   anywhere     a FrameTable per group: 256 entries of 12 bytes
//   anywhere     the frames
//
// Frame n (1-based) is entry FrameEntry(n) of group FrameGroup(n). A frame,
// at its entry's FramePos, is a FrameHeader and, from ChunksOffset on,
// ChunkCount chunks one after the other; its first LeadBytes bytes (the
// lead part, read in one piece) hold every header. Each chunk opens with a
// ChunkHeader; its data starts ChunkHeaderSize bytes after its first byte:
//
//   palette chunk: ColourCount entries of red, green, blue for entries
//     FirstColour on; the next chunk follows them
//   image chunk: StripCount StripRecords, stepped over with the first one's
//     RecordSize, then the data of the first LeadStrips strips; the other
//     strips' data follows the lead part in the file, in order, and such an
//     image chunk is the frame's last
//
// Strips cover the frame from the top row down; a strip's data decodes to
// StripRows x ImageWidth x ImageDepth bytes, stored as they are or coded
// with the method the header's Flags name.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace zem::format {

// Little-endian words, dwords and doubles.
constexpr uint16_t ReadWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
constexpr uint32_t ReadDword(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr double ReadDouble(const uint8_t* p) {
  return std::bit_cast<double>(uint64_t{ReadDword(p)} | uint64_t{ReadDword(p + 4)} << 32);
}
constexpr void WriteWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void WriteDword(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void WriteDouble(uint8_t* p, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  WriteDword(p, static_cast<uint32_t>(bits));
  WriteDword(p + 4, static_cast<uint32_t>(bits >> 32));
}

// A field of a record: where it lies from the record's first byte, and as
// what it is read. Signed fields are compared as signed values.
template <typename T>
struct Field {
  uint32_t offset;

  static constexpr uint32_t kBytes = sizeof(T);
  constexpr uint32_t End() const { return offset + kBytes; }

  constexpr T Read(const uint8_t* record) const {
    const uint8_t* p = record + offset;
    if constexpr (std::is_same_v<T, uint16_t>) {
      return ReadWord(p);
    } else if constexpr (std::is_same_v<T, double>) {
      return ReadDouble(p);
    } else {
      return static_cast<T>(ReadDword(p));
    }
  }
  constexpr void Write(uint8_t* record, T value) const {
    uint8_t* p = record + offset;
    if constexpr (std::is_same_v<T, uint16_t>) {
      WriteWord(p, value);
    } else if constexpr (std::is_same_v<T, double>) {
      WriteDouble(p, value);
    } else {
      WriteDword(p, static_cast<uint32_t>(value));
    }
  }
  static_assert(std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> ||
                std::is_same_v<T, double>);
};

// --- The header ----------------------------------------------------------

inline constexpr uint32_t kAnimMagic = 0x1A4D455A;  // "ZEM", 1Ah
inline constexpr uint32_t kAnimVersion = 97;
inline constexpr uint32_t kAnimHeaderBytes = 64;
inline constexpr uint32_t kFlagFast = 0x1;   // strips are FAST-coded (else BEST)
inline constexpr uint32_t kFlagDelta = 0x2;  // 24-bit data is delta-coded per channel

inline constexpr uint32_t kMinDepth = 1;  // ImageDepth: bytes per pixel
inline constexpr uint32_t kMaxDepth = 3;

namespace anim_header {
inline constexpr Field<uint32_t> Magic{0};
inline constexpr Field<uint32_t> HeaderSize{4};  // the GroupIndex starts here
inline constexpr Field<uint32_t> Version{8};
inline constexpr Field<uint32_t> ImageWidth{12};
inline constexpr Field<uint32_t> ImageHeight{16};
inline constexpr Field<uint32_t> ImageDepth{20};
inline constexpr Field<uint32_t> Flags{24};
inline constexpr Field<int32_t> FrameCount{28};
inline constexpr Field<uint32_t> IntraOnly{32};
inline constexpr Field<double> FramesPerSecond{36};
// 44 to 55 unused
inline constexpr Field<uint32_t> AcceptMark{56};  // not 0
// 60 to 63 unused
static_assert(AcceptMark.End() <= kAnimHeaderBytes);
}  // namespace anim_header

// HeaderSize: at least the magic and itself; readers refuse a larger one
// than kHeaderSizeMax.
inline constexpr uint32_t kHeaderSizeMin = anim_header::HeaderSize.End();
inline constexpr uint32_t kHeaderSizeMax = 65535;

// The header's fields. The player checks `Magic` and does not keep it.
struct AnimHeader {
  uint32_t Magic = 0;
  uint32_t HeaderSize = 0;
  uint32_t Version = 0;
  uint32_t ImageWidth = 0;
  uint32_t ImageHeight = 0;
  uint32_t ImageDepth = 0;  // bytes per pixel: 1, 2 or 3
  uint32_t Flags = 0;
  int32_t FrameCount = 0;
  uint32_t IntraOnly = 0;  // 1: no frame needs the previous frame's pixels
  double FramesPerSecond = 0;
  uint32_t AcceptMark = 0;
  friend bool operator==(const AnimHeader&, const AnimHeader&) = default;
};

// The fields of the header's first kAnimHeaderBytes bytes, and back (the
// unused bytes are left as they are).
constexpr AnimHeader ReadAnimHeader(const uint8_t* b) {
  namespace f = anim_header;
  AnimHeader h;
  h.Magic = f::Magic.Read(b);
  h.HeaderSize = f::HeaderSize.Read(b);
  h.Version = f::Version.Read(b);
  h.ImageWidth = f::ImageWidth.Read(b);
  h.ImageHeight = f::ImageHeight.Read(b);
  h.ImageDepth = f::ImageDepth.Read(b);
  h.Flags = f::Flags.Read(b);
  h.FrameCount = f::FrameCount.Read(b);
  h.IntraOnly = f::IntraOnly.Read(b);
  h.FramesPerSecond = f::FramesPerSecond.Read(b);
  h.AcceptMark = f::AcceptMark.Read(b);
  return h;
}
constexpr void WriteAnimHeader(uint8_t* b, const AnimHeader& h) {
  namespace f = anim_header;
  f::Magic.Write(b, h.Magic);
  f::HeaderSize.Write(b, h.HeaderSize);
  f::Version.Write(b, h.Version);
  f::ImageWidth.Write(b, h.ImageWidth);
  f::ImageHeight.Write(b, h.ImageHeight);
  f::ImageDepth.Write(b, h.ImageDepth);
  f::Flags.Write(b, h.Flags);
  f::FrameCount.Write(b, h.FrameCount);
  f::IntraOnly.Write(b, h.IntraOnly);
  f::FramesPerSecond.Write(b, h.FramesPerSecond);
  f::AcceptMark.Write(b, h.AcceptMark);
}

// --- The group index and the frame tables --------------------------------

inline constexpr uint32_t kGroupCount = 256;
inline constexpr uint32_t kFramesPerGroup = 256;
inline constexpr int32_t kMaxFrames = kGroupCount * kFramesPerGroup;  // FrameCount at most
inline constexpr uint32_t kGroupEntryBytes = 4;
inline constexpr uint32_t kGroupIndexBytes = kGroupCount * kGroupEntryBytes;
inline constexpr uint32_t kFrameEntryBytes = 12;
inline constexpr uint32_t kFrameTableBytes = kFramesPerGroup * kFrameEntryBytes;

// Entry g of the GroupIndex: the file offset of group g's FrameTable.
constexpr Field<uint32_t> GroupEntry(uint32_t g) {
  return {g * kGroupEntryBytes};
}
// Offset of entry j in a FrameTable.
constexpr uint32_t FrameEntryOffset(uint32_t j) {
  return j * kFrameEntryBytes;
}

// Group and table entry of frame n: bits 8-15 and 0-7 of n - 1.
constexpr uint32_t FrameGroup(int32_t n) {
  return ((static_cast<uint32_t>(n) - 1u) >> 8) & 0xFFu;
}
constexpr uint32_t FrameEntry(int32_t n) {
  return (static_cast<uint32_t>(n) - 1u) & 0xFFu;
}
static_assert(FrameGroup(kMaxFrames) == kGroupCount - 1 && FrameEntry(kMaxFrames) == kFramesPerGroup - 1);

namespace frame_entry {
inline constexpr Field<uint32_t> FramePos{0};    // file offset of the frame
inline constexpr Field<uint32_t> LeadBytes{4};   // low 16 bits used
inline constexpr Field<uint32_t> FrameBytes{8};  // not read; the writer puts the frame's size
static_assert(FrameBytes.End() == kFrameEntryBytes);
}  // namespace frame_entry

struct FrameTableEntry {
  uint32_t FramePos = 0;   // file offset of the frame
  uint32_t LeadBytes = 0;  // bytes read in one piece at FramePos (low 16 bits used)
  friend bool operator==(const FrameTableEntry&, const FrameTableEntry&) = default;
};

constexpr FrameTableEntry ReadFrameTableEntry(const uint8_t* entry) {
  return {frame_entry::FramePos.Read(entry), frame_entry::LeadBytes.Read(entry)};
}

// --- Frames and chunks ---------------------------------------------------

// The lead part is read into a buffer of this size; LeadBytes' low 16 bits
// cannot name more.
inline constexpr uint32_t kReadBufferBytes = 65535;
inline constexpr uint32_t kMaxLeadBytes = kReadBufferBytes;

inline constexpr uint32_t kFrameHeaderBytes = 16;
namespace frame_header {
inline constexpr Field<uint32_t> FrameBytes{0};    // not read; the writer puts the frame's size
inline constexpr Field<uint32_t> ChunksOffset{4};  // from the frame's first byte
inline constexpr Field<int32_t> ChunkCount{8};     // 0 or less: none
// 12 to 15 unused
static_assert(ChunkCount.End() <= kFrameHeaderBytes);
}  // namespace frame_header

inline constexpr uint32_t kChunkPalette = 2;
inline constexpr uint32_t kChunkImage = 4;

// What a reader compares of a ChunkType: its low 16 bits.
constexpr uint16_t ChunkKind(uint32_t chunk_type) {
  return static_cast<uint16_t>(chunk_type);
}

inline constexpr uint32_t kChunkHeaderBytes = 8;
namespace chunk_header {
inline constexpr Field<uint32_t> ChunkType{0};
inline constexpr Field<uint32_t> ChunkHeaderSize{4};  // the chunk's data starts this far in
static_assert(ChunkHeaderSize.End() == kChunkHeaderBytes);
}  // namespace chunk_header

// Palette chunk: its header as far as a reader reads it, then ColourCount
// entries of kColourBytes.
inline constexpr uint16_t kPaletteEntries = 256;
inline constexpr uint32_t kColourBytes = 3;  // red, green, blue, 0 to 255 each
inline constexpr uint32_t kPaletteChunkHeaderBytes = 14;
namespace palette_chunk {
inline constexpr Field<uint32_t> ColourCount{8};
inline constexpr Field<uint16_t> FirstColour{12};  // FirstColour + ColourCount at most kPaletteEntries
static_assert(FirstColour.End() == kPaletteChunkHeaderBytes);
}  // namespace palette_chunk

inline constexpr uint32_t kImageChunkHeaderBytes = 16;
namespace image_chunk {
inline constexpr Field<int32_t> StripCount{8};   // 0 or less: none
inline constexpr Field<int32_t> LeadStrips{12};  // strips, from the first, whose data is in the lead part
static_assert(LeadStrips.End() == kImageChunkHeaderBytes);
}  // namespace image_chunk

// --- Strips --------------------------------------------------------------

inline constexpr int32_t kMaxStrips = 128;
inline constexpr uint32_t kStripRecordBytes = 20;
namespace strip_record {
// 0 to 3 unused
inline constexpr Field<uint32_t> RecordSize{4};  // kStripRecordBytes
inline constexpr Field<uint32_t> DataSize{8};    // bytes of the strip's data in the file
inline constexpr Field<uint32_t> StripRows{12};
inline constexpr Field<uint32_t> Compressed{16};  // 0: stored as it is
static_assert(Compressed.End() == kStripRecordBytes);
}  // namespace strip_record

struct StripRecord {
  uint32_t RecordSize = 0;
  uint32_t DataSize = 0;
  uint32_t StripRows = 0;
  uint32_t Compressed = 0;
};

constexpr StripRecord ReadStripRecord(const uint8_t* r) {
  namespace f = strip_record;
  return {f::RecordSize.Read(r), f::DataSize.Read(r), f::StripRows.Read(r), f::Compressed.Read(r)};
}

// A strip decodes into a working area of 64 KB: less than kStripAreaBytes,
// and at most kMaxStripBytes (an EMS unit: four 16 KB pages less the 16
// bytes of its row count) when that area is the EMS page frame. Writers cut
// every strip but the last to kMaxStripBytes div (width x depth) rows, the
// rows a reader expects to find in each unit.
inline constexpr uint32_t kStripAreaBytes = 65536;
inline constexpr uint32_t kMaxStripBytes = 65520;
// Streamed strip data is read in batches below kReadBufferBytes, so that
// every strip fits one.
inline constexpr uint32_t kMaxStreamedStrip = kReadBufferBytes - 1;

}  // namespace zem::format
