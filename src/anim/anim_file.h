// The ZEM animation container and its file access: open and validate a file,
// keep its header, its group index and the frame table of one group, move to
// a frame by number, close.
//
// File layout (little-endian):
//
//   0            AnimHeader, HeaderSize bytes (64)
//   HeaderSize   GroupIndex: 256 dwords, file offset of each group's FrameTable
//   anywhere     FrameTable per group: 256 entries of 12 bytes (FramePos, LeadBytes, unused)
//   anywhere     the frames
//
// Frame n (1-based) is entry (n - 1) mod 256 of group ((n - 1) div 256) mod 256.
//
// Status: OpenAnim 0, 1 (cannot open), 3 (not a ZEM file, or a HeaderSize
// below 8 or above 65535), 4 (version not supported), 8 (no conventional
// memory for the table buffer); SeekFrame 0 or 10; CloseAnim 0 or what the
// release of the DeltaBlock reports. Reads that fail or come up short stay
// pending and are reported by the next DecodeFrame as Status 6.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/pstring.h"
#include "platform/memory.h"
#include "storage/dos_file.h"
#include "storage/storage_block.h"

namespace zem {

inline constexpr uint32_t kAnimMagic = 0x1A4D455A;  // "ZEM", 1Ah
inline constexpr uint32_t kAnimVersion = 97;
inline constexpr uint32_t kAnimHeaderBytes = 64;
inline constexpr uint32_t kGroupCount = 256;
inline constexpr uint32_t kFramesPerGroup = 256;
inline constexpr uint32_t kGroupIndexBytes = kGroupCount * 4;
inline constexpr uint32_t kFrameEntryBytes = 12;
inline constexpr uint32_t kFrameTableBytes = kFramesPerGroup * kFrameEntryBytes;

inline constexpr uint32_t kFlagFast = 0x1;   // strips are FAST-coded (else BEST)
inline constexpr uint32_t kFlagDelta = 0x2;  // 24-bit data is delta-coded per channel

// The first 64 bytes of the file's header. `Magic` is not kept and reads 0.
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
};

struct FrameTableEntry {
  uint32_t FramePos = 0;   // file offset of the frame
  uint32_t LeadBytes = 0;  // bytes read in one piece at FramePos (low 16 bits used)
  friend bool operator==(const FrameTableEntry&, const FrameTableEntry&) = default;
};

struct AnimFile {
  AnimHeader Header;
  std::array<uint32_t, kGroupCount> GroupIndex{};
  std::array<FrameTableEntry, kFramesPerGroup> FrameTable{};
  DosFile File;
  uint32_t LoadedGroup = 0;  // group whose table is in FrameTable
  int32_t FrameSize = 0;     // ImageWidth x ImageHeight x ImageDepth, INT32_MAX when larger
  int32_t CurrentFrame = 0;  // the frame the next DecodeFrame decodes
  bool DeltaCoded = false;
  bool EndOfFile = false;
  StorageBlock DeltaBlock;  // Kind 0 until the first image chunk of a delta-coded file
  // Conventional memory the header and the tables are read through, held
  // from OpenAnim to CloseAnim.
  platform::FarPtr TableBuffer;
  bool Open = false;
};

// Status codes of OpenAnim.
inline constexpr int16_t kOpenCannotOpen = 1;
inline constexpr int16_t kOpenNotZem = 3;
inline constexpr int16_t kOpenVersion = 4;
inline constexpr int16_t kOpenNoMemory = 8;

// Status code of SeekFrame: n is not a frame of the file.
inline constexpr int16_t kSeekBadFrame = 10;

// What a non-zero Status of OpenAnim means, in the toolkit's words.
std::string OpenStatusText(int16_t status);

// Opens the named file for reading only and validates it; reads the header,
// the group index and group 0's frame table. A failed open leaves it closed.
void OpenAnim(AnimFile& anim, const PString& name);

// Makes frame n the next one to decode, reloading the frame table when n lies
// in another group; clears EndOfFile.
void SeekFrame(AnimFile& anim, int32_t n);

// Releases the DeltaBlock and the table buffer and closes the file.
void CloseAnim(AnimFile& anim);

// Size of the open file in bytes (the position stays).
int32_t AnimFileSize(AnimFile& anim);

// Reads group g's frame table when it is not the loaded one (failures stay
// pending). Used by SeekFrame and DecodeFrame.
void LoadGroup(AnimFile& anim, uint32_t group);

// Group and table entry of frame n: bits 8-15 and 0-7 of n - 1.
constexpr uint32_t FrameGroup(int32_t n) {
  return ((static_cast<uint32_t>(n) - 1u) >> 8) & 0xFFu;
}
constexpr uint32_t FrameEntry(int32_t n) {
  return (static_cast<uint32_t>(n) - 1u) & 0xFFu;
}

// The little-endian dword at p.
inline uint32_t ReadDword(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// ImageWidth x ImageHeight x ImageDepth, saturated at INT32_MAX.
int32_t ComputeFrameSize(const AnimHeader& header);

}  // namespace zem
