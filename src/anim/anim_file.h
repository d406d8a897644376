// The ZEM animation container and its file access: open and validate a file,
// keep its header, its group index and the frame table of one group, move to
// a frame by number, close.
//
// The file's layout is format/zem_format.h's; frame n (1-based) is entry
// FrameEntry(n) of group FrameGroup(n).
//
// Status: OpenAnim 0, 1 (cannot open), 3 (not a ZEM file, or a HeaderSize
// below 8 or above 65535), 4 (version not supported), 8 (no conventional
// memory for the table buffer); SeekFrame 0 or 10; CloseAnim 0 or what the
// release of the DeltaBlock reports. Reads that fail or come up short stay
// pending and are reported by the next DecodeFrame as Status 6.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "format/zem_format.h"
#include "runtime/pstring.h"
#include "platform/memory.h"
#include "storage/dos_file.h"
#include "storage/storage_block.h"

namespace zem {

// The format's names, as the player uses them.
using format::AnimHeader;
using format::FrameEntry;
using format::FrameGroup;
using format::FrameTableEntry;
using format::kAnimHeaderBytes;
using format::kAnimMagic;
using format::kAnimVersion;
using format::kFlagDelta;
using format::kFlagFast;
using format::kFrameEntryBytes;
using format::kFramesPerGroup;
using format::kFrameTableBytes;
using format::kGroupCount;
using format::kGroupIndexBytes;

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

// ImageWidth x ImageHeight x ImageDepth, saturated at INT32_MAX.
int32_t ComputeFrameSize(const AnimHeader& header);

}  // namespace zem
