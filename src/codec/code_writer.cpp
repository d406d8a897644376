#include "codec/code_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zem::codec {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

void CodeWriter::Bits(uint32_t value, unsigned bits) {
  window_ = (window_ << bits) | (value & ((uint64_t{1} << bits) - 1));
  count_ += bits;
  // At most 39 bits are pending here: five whole bytes.
  if (bytes_.size() < used_ + 5) bytes_.resize(std::max<size_t>(2 * bytes_.size(), 256));
  uint8_t* out = bytes_.data() + used_;
  while (count_ >= 8) {
    count_ -= 8;
    *out++ = static_cast<uint8_t>(window_ >> count_);
  }
  used_ = static_cast<size_t>(out - bytes_.data());
}

void CodeWriter::Length(uint32_t n) {
  Require(n >= 2 && n <= 767, "length code outside 2..767");
  Bits(n < 256 ? n : n - 256, LengthBits(n));
}

void CodeWriter::Put(const Code& code) {
  // Code-word widths and prefixes: FAST 10 bits, BEST 12 bits.
  const unsigned word = best_ ? 12 : 10;
  switch (code.kind) {
    case CodeKind::kLiteral:
      Require(code.value <= 0xFF, "literal above 255");
      Bits((best_ ? 0x300u : 0x100u) | code.value, best_ ? 10 : 9);
      break;
    case CodeKind::kFill:
      Bits(code.fields[0], word);
      if (fill_depth_ >= 2) Bits(code.fields[1], 8);
      if (fill_depth_ == 3) Bits(code.fields[2], 8);
      Length(code.count);
      break;
    case CodeKind::kCopyAbove:
      Require(code.count >= 2 && code.count <= (best_ ? 129u : 65u), "CopyAbove length out of range");
      if (best_) {
        Bits(0x100 + code.count - 2, 12);
      } else {
        Bits(0x80 + code.count - 2, 9);
      }
      break;
    case CodeKind::kSkip:
      Require(code.count >= 2 && code.count <= 65, "Skip length out of range");
      Bits(0x180 + code.count - 2, word);
      break;
    case CodeKind::kLongSkip:
      Require(code.count >= 66 && code.count <= 49089, "LongSkip length out of range");
      Bits(0x1C0 + (code.count + 62) % 64, word);
      Length((code.count + 62) / 64);
      break;
    case CodeKind::kCopy:
      Require(best_, "Copy in a FAST stream");
      Require(code.row < 24 && code.column < 64, "Copy position out of range");
      Bits(0x600 + 64u * code.row + code.column, 12);
      Length(code.count);
      break;
    case CodeKind::kRepeat:
      Require(best_, "Repeat in a FAST stream");
      Require(code.value < 1024, "Repeat entry above 1023");
      Bits(0x200 + code.value, 12);
      break;
    case CodeKind::kEnd:
      Bits(0x1C0, word);
      break;
    case CodeKind::kBits:
      Require(code.count >= 1 && code.count <= 32, "bit count outside 1..32");
      Bits(code.value, code.count);
      break;
  }
}

const std::vector<uint8_t>& CodeWriter::Pad() {
  if (count_ > 0) Bits(0, 8 - count_);
  bytes_.resize(used_);
  return bytes_;
}

std::vector<uint8_t> CodeWriter::Finish() {
  Pad();
  used_ = 0;
  return std::exchange(bytes_, {});
}

void CodeWriter::Start(Method method, uint16_t depth) {
  best_ = method == Method::kBest;
  fill_depth_ = FillDepth(depth);
  bytes_.clear();
  used_ = 0;
  window_ = 0;
  count_ = 0;
}

std::vector<uint8_t> WriteCodes(Method method, std::span<const Code> codes, uint16_t depth) {
  CodeWriter writer(method, depth);
  for (const Code& code : codes) writer.Put(code);
  return writer.Finish();
}

}  // namespace zem::codec
