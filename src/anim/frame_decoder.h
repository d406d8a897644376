// Frame decoding: turns the next frame of an open ZEM file into pixels in the
// FrameBuffer and, for palette chunks, into Palette entries.
//
// The frame's layout (frame header, palette and image chunks, strip records,
// the lead part and the strip data streamed after it) is format/zem_format.h's.
//
// Strip k (1-based) goes to EMS unit k - 1 of an E block, with its row count
// in the unit's RowCountWord; in the other kinds the rows lie one after the
// other from byte 0.
//
// Status: 0; 6 the frame cannot be read or is malformed (a read or positioning
// of the file failed or came up short, now or pending from earlier; the lead
// part does not hold the headers it names; more than 128 strips; colours past
// entry 255; a strip larger than its working area or outside the frame
// buffer; a streamed strip over 65534 bytes; corrupt compressed data; a
// failed transfer or EMS mapping); 8 no conventional memory for the read
// buffer or the strip area; 9 called with EndOfFile set; or the code of a
// failed DeltaBlock allocation.
#pragma once

#include <cstdint>
#include <string_view>

#include "anim/anim_file.h"
#include "anim/palette.h"
#include "format/zem_format.h"
#include "storage/storage_block.h"

namespace zem {

using format::kChunkImage;
using format::kChunkPalette;
using format::kMaxStreamedStrip;
using format::kMaxStrips;
using format::kReadBufferBytes;
using format::kStripAreaBytes;
using format::kStripRecordBytes;

// Status codes of DecodeFrame.
inline constexpr int16_t kDecodeBadFrame = 6;
inline constexpr int16_t kDecodeNoMemory = 8;
inline constexpr int16_t kDecodePastEnd = 9;

// The FrameBuffer's kinds in the player's order: EMS, XMS, the swap file.
inline constexpr std::string_view kFrameBufferKinds = "exd";

// Bytes to ask for the FrameBuffer: the frame's size, or more when an EMS
// block of that size would have too few units, since each unit holds whole
// rows only.
int32_t FrameBufferBytes(const AnimFile& anim);

// Decodes frame CurrentFrame of `anim` into `frame_buffer` and `palette`,
// advances CurrentFrame and sets EndOfFile after the last frame. On failure
// CurrentFrame and EndOfFile stay; palette chunks before a failing image
// chunk are already applied.
void DecodeFrame(AnimFile& anim, StorageBlock& frame_buffer, Palette& palette);

// Whether the last decode that read its frame applied a palette chunk.
bool PaletteChanged();

}  // namespace zem
