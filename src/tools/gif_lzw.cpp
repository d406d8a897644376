#include "tools/gif_lzw.h"

#include <array>

namespace zem::tools {
namespace {

constexpr int kMaxCode = 4095;  // the last code a 12-bit table holds

// The codes of the table so far by string: the string's code and its
// next index (a 20-bit key), open addressing in twice as many slots as
// there are codes, small enough to stay in the first-level cache.
class CodeTable {
 public:
  void Clear() { slots_.fill(kEmpty); }
  // The code of string `key` (code << 8 | index), or -1.
  int Find(uint32_t key) const {
    for (size_t at = Slot(key);; at = (at + 1) & kMask) {
      const uint32_t e = slots_[at];
      if (e == kEmpty) return -1;
      if (e >> 12 == key) return static_cast<int>(e & 0xfff);
    }
  }
  void Insert(uint32_t key, int code) {
    size_t at = Slot(key);
    while (slots_[at] != kEmpty) at = (at + 1) & kMask;
    slots_[at] = key << 12 | static_cast<uint32_t>(code);
  }

 private:
  static constexpr size_t kSlots = 8192, kMask = kSlots - 1;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static size_t Slot(uint32_t key) { return (key * 2654435761u) >> 19; }
  std::array<uint32_t, kSlots> slots_;
};

// Codes packed low bit first into bytes, the bytes into sub-blocks.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, int bits) {
    word_ |= uint64_t{code} << held_;
    held_ += bits;
    while (held_ >= 8) {
      Byte(static_cast<uint8_t>(word_));
      word_ >>= 8;
      held_ -= 8;
    }
  }
  void Finish() {
    if (held_ > 0) Byte(static_cast<uint8_t>(word_));
    if (block_ != kNone) out_[block_] = static_cast<uint8_t>(out_.size() - block_ - 1);
    out_.push_back(0);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  void Byte(uint8_t b) {
    if (block_ == kNone || out_.size() - block_ - 1 == 255) {
      if (block_ != kNone) out_[block_] = 255;
      block_ = out_.size();
      out_.push_back(0);
    }
    out_.push_back(b);
  }
  std::vector<uint8_t>& out_;
  uint64_t word_ = 0;
  int held_ = 0;
  size_t block_ = kNone;
};

}  // namespace

bool AppendGifImageData(const uint8_t* indexes, size_t count, int min_code_size, std::vector<uint8_t>& out,
                        size_t give_up) {
  thread_local CodeTable table;
  out.push_back(static_cast<uint8_t>(min_code_size));
  const int clear = 1 << min_code_size, eoi = clear + 1;
  int next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
  CodeWriter writer(out);
  // The width grows after the code that is written once the table has
  // reached the width's limit, as a decoder expects it.
  auto put = [&](int code) {
    writer.Put(static_cast<uint32_t>(code), bits);
    if (next >= limit && code <= kMaxCode) limit = 1 << ++bits;
  };
  table.Clear();
  put(clear);
  if (count > 0) {
    int current = indexes[0];
    for (size_t i = 1; i < count; ++i) {
      const uint8_t pixel = indexes[i];
      const uint32_t key = static_cast<uint32_t>(current) << 8 | pixel;
      const int found = table.Find(key);
      if (found >= 0) {
        current = found;
        continue;
      }
      put(current);
      if (out.size() >= give_up) return false;
      current = pixel;
      if (next >= kMaxCode) {
        put(clear);
        next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
        table.Clear();
      } else {
        table.Insert(key, next++);
      }
    }
    put(current);
  }
  put(eoi);
  writer.Finish();
  return out.size() < give_up;
}

}  // namespace zem::tools
