#include "tools/gif_lzw.h"

#include <algorithm>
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

// Codes packed low bit first into a buffer large enough for all of them.
class CodeWriter {
 public:
  explicit CodeWriter(uint8_t* at) : start_(at), at_(at) {}
  void Put(uint32_t code, int bits) {
    word_ |= uint64_t{code} << held_;
    held_ += bits;
    if (held_ >= 32) {
      for (int i = 0; i < 4; ++i) *at_++ = static_cast<uint8_t>(word_ >> (8 * i));
      word_ >>= 32;
      held_ -= 32;
    }
  }
  // The bytes so far, a partial one included.
  size_t size() const { return static_cast<size_t>(at_ - start_) + static_cast<size_t>(held_ + 7) / 8; }
  size_t Finish() {
    for (; held_ > 0; held_ -= 8, word_ >>= 8) *at_++ = static_cast<uint8_t>(word_);
    held_ = 0;
    return static_cast<size_t>(at_ - start_);
  }

 private:
  uint8_t* start_;
  uint8_t* at_;
  uint64_t word_ = 0;
  int held_ = 0;
};

}  // namespace

bool AppendGifImageData(const uint8_t* indexes, size_t count, int min_code_size, std::vector<uint8_t>& out,
                        size_t give_up) {
  thread_local CodeTable table;
  thread_local std::vector<uint8_t> codes;
  // A code per index at most, a clear code per table and the end, 12 bits each.
  codes.resize((count + count / 256 + 8) * 3 / 2 + 8);
  out.push_back(static_cast<uint8_t>(min_code_size));
  const size_t head = out.size();
  const int clear = 1 << min_code_size, eoi = clear + 1;
  int next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
  CodeWriter writer(codes.data());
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
      // The sub-blocks only add to the size.
      if (head + writer.size() >= give_up) return false;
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
  // Sub-blocks of 255 bytes, the last of what is left, then an empty one.
  const size_t size = writer.Finish();
  out.reserve(out.size() + size + size / 255 + 2);
  for (size_t at = 0; at < size; at += 255) {
    const size_t length = std::min<size_t>(255, size - at);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
               codes.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  return out.size() < give_up;
}

}  // namespace zem::tools
