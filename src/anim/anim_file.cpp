#include "anim/anim_file.h"

#include <cstring>
#include <limits>

#include "runtime/status.h"
#include "storage/dos_memory.h"

namespace zem {
namespace {

// The table buffer holds the largest piece read through it: a frame table.
constexpr uint32_t kTableBufferBytes = kFrameTableBytes;
using format::kHeaderSizeMax;
using format::kHeaderSizeMin;

uint8_t* TableBytes(const AnimFile& anim) {
  return platform::HostAddress(anim.TableBuffer);
}

// Reads `count` bytes into the table buffer; bytes not read keep what the
// buffer held before (`keep`, or zeros).
const uint8_t* ReadTable(AnimFile& anim, uint16_t count, const void* keep) {
  uint8_t* bytes = TableBytes(anim);
  if (keep)
    std::memcpy(bytes, keep, count);
  else
    std::memset(bytes, 0, count);
  FileRead(anim.File, anim.TableBuffer, count);
  return bytes;
}

void ParseHeader(const uint8_t* b, AnimHeader& h) {
  h = format::ReadAnimHeader(b);
  h.Magic = 0;  // checked, not kept
}

void ReadFrameTable(AnimFile& anim) {
  // Entries not read keep their previous values, as the record held them.
  uint8_t old[kFrameTableBytes];
  for (uint32_t j = 0; j < kFramesPerGroup; ++j) {
    uint8_t* entry = old + format::FrameEntryOffset(j);
    format::frame_entry::FramePos.Write(entry, anim.FrameTable[j].FramePos);
    format::frame_entry::LeadBytes.Write(entry, anim.FrameTable[j].LeadBytes);
    format::frame_entry::FrameBytes.Write(entry, 0);
  }
  const uint8_t* b = ReadTable(anim, kFrameTableBytes, old);
  for (uint32_t j = 0; j < kFramesPerGroup; ++j)
    anim.FrameTable[j] = format::ReadFrameTableEntry(b + format::FrameEntryOffset(j));
}

// Closes what a failed open holds and sets its status.
void FailOpen(AnimFile& anim, int16_t status) {
  if (anim.TableBuffer.seg != 0) DosFree(anim.TableBuffer);
  FileClose(anim.File);
  anim = AnimFile{};
  Status = status;
}

}  // namespace

int32_t ComputeFrameSize(const AnimHeader& header) {
  // Each factor is below 2^32, so the product of the first two fits in 64
  // bits; saturate before the third can overflow.
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  uint64_t size = uint64_t{header.ImageWidth} * header.ImageHeight;
  if (size > kMax) return static_cast<int32_t>(kMax);
  size *= header.ImageDepth;
  return static_cast<int32_t>(size > kMax ? kMax : size);
}

std::string OpenStatusText(int16_t status) {
  switch (status) {
    case kOpenCannotOpen:
      return "the file cannot be opened";
    case kOpenNotZem:
      return "not a ZEM file or the file is damaged";
    case kOpenVersion:
      return "ZEM version not supported";
    case kOpenNoMemory:
      return "no conventional memory for the frame tables (Status 8)";
    default:
      return "cannot open the file (Status " + std::to_string(status) + ")";
  }
}

void OpenAnim(AnimFile& anim, const PString& name) {
  Status = 0;
  anim = AnimFile{};
  TakeIoError();  // an error of another file's past is not this file's
  if (!FileOpenRead(anim.File, name.view())) {
    TakeIoError();
    anim = AnimFile{};
    Status = kOpenCannotOpen;
    return;
  }
  DosAllocate(anim.TableBuffer, kTableBufferBytes);
  if (Status != 0) {
    anim.TableBuffer = {};
    FailOpen(anim, kOpenNoMemory);
    return;
  }

  uint8_t header[kAnimHeaderBytes] = {};
  std::memcpy(header, ReadTable(anim, kHeaderSizeMin, nullptr), kHeaderSizeMin);
  if (format::anim_header::Magic.Read(header) != kAnimMagic) {
    FailOpen(anim, kOpenNotZem);
    return;
  }
  uint32_t header_size = format::anim_header::HeaderSize.Read(header);
  if (header_size < kHeaderSizeMin || header_size > kHeaderSizeMax) {
    FailOpen(anim, kOpenNotZem);
    return;
  }
  // Only the first 64 bytes are kept; the group index starts at HeaderSize.
  uint32_t kept = header_size < kAnimHeaderBytes ? header_size : kAnimHeaderBytes;
  if (kept > kHeaderSizeMin) {
    std::memcpy(header + kHeaderSizeMin,
                ReadTable(anim, static_cast<uint16_t>(kept - kHeaderSizeMin), nullptr),
                kept - kHeaderSizeMin);
  }
  ParseHeader(header, anim.Header);
  if (anim.Header.Version != kAnimVersion || anim.Header.AcceptMark == 0) {
    FailOpen(anim, kOpenVersion);
    return;
  }

  FileSeek(anim.File, static_cast<int32_t>(header_size));
  const uint8_t* index = ReadTable(anim, kGroupIndexBytes, nullptr);
  for (uint32_t g = 0; g < kGroupCount; ++g) anim.GroupIndex[g] = format::GroupEntry(g).Read(index);
  FileSeek(anim.File, static_cast<int32_t>(anim.GroupIndex[0]));
  ReadFrameTable(anim);
  FileSeek(anim.File, static_cast<int32_t>(anim.FrameTable[0].FramePos));

  anim.LoadedGroup = 0;
  anim.CurrentFrame = 1;
  anim.DeltaCoded = (anim.Header.Flags & kFlagDelta) != 0;
  anim.FrameSize = ComputeFrameSize(anim.Header);
  anim.Open = true;
}

void LoadGroup(AnimFile& anim, uint32_t group) {
  if (group == anim.LoadedGroup) return;
  FileSeek(anim.File, static_cast<int32_t>(anim.GroupIndex[group & 0xFF]));
  ReadFrameTable(anim);
  anim.LoadedGroup = group;
}

void SeekFrame(AnimFile& anim, int32_t n) {
  Status = 0;
  if (n <= 0 || n > anim.Header.FrameCount) {
    Status = kSeekBadFrame;
    return;
  }
  LoadGroup(anim, FrameGroup(n));
  anim.CurrentFrame = n;
  anim.EndOfFile = false;
}

void CloseAnim(AnimFile& anim) {
  Status = 0;
  if (anim.DeltaBlock.Kind != 0) FreeBlock(anim.DeltaBlock);
  int16_t status = Status;
  if (anim.TableBuffer.seg != 0) DosFree(anim.TableBuffer);
  FileClose(anim.File);
  anim.TableBuffer = {};
  anim.Open = false;
  Status = status;
}

int32_t AnimFileSize(AnimFile& anim) {
  return FileSize(anim.File);
}

}  // namespace zem
