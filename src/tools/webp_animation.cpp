#include "tools/webp_animation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr size_t kChunkHeader = 8;
constexpr size_t kFileHeader = 12;   // RIFF, its size, WEBP
constexpr size_t kFlagsAt = kFileHeader + kChunkHeader;  // the VP8X chunk's first byte
constexpr size_t kFrameHeader = 16;  // an ANMF chunk's fields before its image
constexpr uint8_t kAlphaFlag = 0x10, kAnimationFlag = 0x02;
constexpr uint8_t kNoBlend = 0x02;
// The largest RIFF size, and so the largest chunk.
constexpr uint64_t kMaxRiffSize = UINT32_MAX - 1;

void Put32(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put24(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// A VP8L bitstream's alpha bit: after its signature byte, 14 bits of width,
// 14 of height, then the bit (the fields from the lowest bit up).
bool UsesAlpha(std::span<const uint8_t> bitstream) { return bitstream.size() >= 5 && (bitstream[4] & 0x10); }

size_t Padded(size_t bytes) { return bytes + (bytes & 1); }

}  // namespace

WebpAnimationWriter::WebpAnimationWriter(SinkFile& file, uint32_t width, uint32_t height, uint32_t loop,
                                         uint32_t background)
    : file_(file), width_(width), height_(height), loop_(std::min<uint32_t>(loop, 65535)), background_(background) {}

void WebpAnimationWriter::Add(std::span<const uint8_t> bitstream, PixelRect place, uint32_t duration, bool blend) {
  alpha_ |= UsesAlpha(bitstream);
  if (!started_ && !first_) {
    first_ = First{{bitstream.begin(), bitstream.end()}, place, duration, blend};
    return;
  }
  if (!started_) StartAnimation();
  PutFrame(bitstream, place, duration, blend);
}

void WebpAnimationWriter::Finish() {
  if (!started_ && first_ && first_->place.x == 0 && first_->place.y == 0 && first_->place.width == width_ &&
      first_->place.height == height_) {
    // One frame over the whole canvas: a still picture.
    std::vector<uint8_t> head;
    PutTag(head, "RIFF");
    Put32(head, 4 + kChunkHeader + Padded(first_->bitstream.size()));
    PutTag(head, "WEBP");
    PutTag(head, "VP8L");
    Put32(head, first_->bitstream.size());
    Put(head);
    PutPadded(first_->bitstream);
    first_.reset();
  } else if (!started_) {
    StartAnimation();
  }
  if (!started_) {
    if (!file_.seekable()) file_.Write(held_.data(), held_.size());
    return;
  }
  std::vector<uint8_t> riff;
  Put32(riff, size_ - 8);
  const uint8_t flags = kAnimationFlag | (alpha_ ? kAlphaFlag : 0);
  if (file_.seekable()) {
    file_.WriteAt(4, riff.data(), riff.size());
    file_.WriteAt(kFlagsAt, &flags, 1);
    return;
  }
  std::copy(riff.begin(), riff.end(), held_.begin() + 4);
  held_[kFlagsAt] = flags;
  file_.Write(held_.data(), held_.size());
}

void WebpAnimationWriter::Put(std::span<const uint8_t> bytes) {
  if (size_ + bytes.size() > kMaxRiffSize + 8)
    throw ToolError(file_.path() + ": a WebP file holds at most 4 GiB");
  size_ += bytes.size();
  if (file_.seekable()) return file_.Write(bytes.data(), bytes.size());
  held_.insert(held_.end(), bytes.begin(), bytes.end());
}

void WebpAnimationWriter::StartAnimation() {
  std::vector<uint8_t> head;
  PutTag(head, "RIFF");
  Put32(head, 0);  // written over at the end
  PutTag(head, "WEBP");
  PutTag(head, "VP8X");
  Put32(head, 10);
  Put32(head, 0);  // the flags (written over at the end) and three reserved bytes
  Put24(head, width_ - 1);
  Put24(head, height_ - 1);
  PutTag(head, "ANIM");
  Put32(head, 6);
  Put32(head, background_);
  head.push_back(static_cast<uint8_t>(loop_));
  head.push_back(static_cast<uint8_t>(loop_ >> 8));
  Put(head);
  started_ = true;
  if (first_) {
    const First first = std::move(*first_);
    first_.reset();
    PutFrame(first.bitstream, first.place, first.duration, first.blend);
  }
}

void WebpAnimationWriter::PutFrame(std::span<const uint8_t> bitstream, PixelRect place, uint32_t duration,
                                   bool blend) {
  std::vector<uint8_t> head;
  PutTag(head, "ANMF");
  Put32(head, kFrameHeader + kChunkHeader + Padded(bitstream.size()));
  Put24(head, place.x / 2);
  Put24(head, place.y / 2);
  Put24(head, place.width - 1);
  Put24(head, place.height - 1);
  Put24(head, duration);
  head.push_back(blend ? 0 : kNoBlend);
  PutTag(head, "VP8L");
  Put32(head, bitstream.size());
  Put(head);
  PutPadded(bitstream);
}

void WebpAnimationWriter::PutPadded(std::span<const uint8_t> chunk) {
  static constexpr uint8_t kPad[1] = {0};
  Put(chunk);
  if (chunk.size() & 1) Put(kPad);
}

std::span<const uint8_t> LosslessBitstream(std::span<const uint8_t> file) {
  if (file.size() < kFileHeader + kChunkHeader || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WEBP", 4) != 0 || std::memcmp(file.data() + kFileHeader, "VP8L", 4) != 0)
    return {};
  const uint32_t size = Get32(file.data() + kFileHeader + 4);
  if (size > file.size() - kFileHeader - kChunkHeader) return {};
  return file.subspan(kFileHeader + kChunkHeader, size);
}

}  // namespace zem::tools
