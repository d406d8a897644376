#include "tools/gif_lzw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zem::tools {
namespace {

constexpr int kMaxCode = 4095;  // the last code a 12-bit table holds

// Two forms of the code table so far, for the code of each string's
// extension by one index (0: none, as no string's code is 0).
//
// For few index bits, a row of 1 << bits entries per code, and the entries
// set, to clear just those: at most 4096 x 64 entries, in the second-level
// cache.
class RowTable {
 public:
  static constexpr int kMaxBits = 6;
  void Start(int index_bits) {
    if (index_bits != bits_) {
      bits_ = index_bits;
      next_.assign(size_t{kMaxCode + 1} << bits_, 0);
    } else {
      for (size_t i = 0; i < used_count_; ++i) next_[used_[i]] = 0;
    }
    used_count_ = 0;
  }
  int Find(uint32_t code, uint8_t index) const { return next_[code << bits_ | index]; }
  void Insert(uint32_t code, uint8_t index, int value) {
    const uint32_t at = code << bits_ | index;
    next_[at] = static_cast<uint16_t>(value);
    used_[used_count_++] = at;
  }
  void Clear() { Start(bits_); }

 private:
  int bits_ = -1;
  std::vector<uint16_t> next_;
  std::array<uint32_t, kMaxCode + 1> used_;
  size_t used_count_ = 0;
};

// For more: the string's code and its next index (a 20-bit key), open
// addressing in twice as many slots as there are codes, small enough to
// stay in the first-level cache where rows would not fit the second.
class HashTable {
 public:
  void Start(int) { Clear(); }
  void Clear() { slots_.fill(kEmpty); }
  int Find(uint32_t code, uint8_t index) const {
    const uint32_t key = code << 8 | index;
    for (size_t at = Slot(key);; at = (at + 1) & kMask) {
      const uint32_t e = slots_[at];
      if (e == kEmpty) return 0;
      if (e >> 12 == key) return static_cast<int>(e & 0xfff);
    }
  }
  void Insert(uint32_t code, uint8_t index, int value) {
    const uint32_t key = code << 8 | index;
    size_t at = Slot(key);
    while (slots_[at] != kEmpty) at = (at + 1) & kMask;
    slots_[at] = key << 12 | static_cast<uint32_t>(value);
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

// The codes of the indexes into `writer`; false once the bytes reach
// give_up (head: the bytes before them).
template <typename Table>
bool WriteCodes(Table& table, const uint8_t* indexes, size_t count, int min_code_size, CodeWriter& writer,
                size_t head, size_t give_up) {
  const int clear = 1 << min_code_size, eoi = clear + 1;
  int next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
  // The width grows after the code that is written once the table has
  // reached the width's limit, as a decoder expects it.
  auto put = [&](int code) {
    writer.Put(static_cast<uint32_t>(code), bits);
    if (next >= limit && code <= kMaxCode) limit = 1 << ++bits;
  };
  table.Start(min_code_size);
  put(clear);
  if (count > 0) {
    int current = indexes[0];
    for (size_t i = 1; i < count; ++i) {
      const uint8_t pixel = indexes[i];
      const int found = table.Find(static_cast<uint32_t>(current), pixel);
      if (found != 0) {
        current = found;
        continue;
      }
      put(current);
      // The sub-blocks only add to the size.
      if (head + writer.size() >= give_up) return false;
      if (next >= kMaxCode) {
        put(clear);
        next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
        table.Clear();
      } else {
        table.Insert(static_cast<uint32_t>(current), pixel, next++);
      }
      current = pixel;
    }
    put(current);
  }
  put(eoi);
  return true;
}

}  // namespace

bool AppendGifImageData(const uint8_t* indexes, size_t count, int min_code_size, std::vector<uint8_t>& out,
                        size_t give_up) {
  thread_local RowTable rows;
  thread_local HashTable hashed;
  thread_local std::vector<uint8_t> codes;
  // A code per index at most, a clear code per table and the end, 12 bits each.
  codes.resize((count + count / 256 + 8) * 3 / 2 + 8);
  out.push_back(static_cast<uint8_t>(min_code_size));
  const size_t head = out.size();
  CodeWriter writer(codes.data());
  const bool written = min_code_size <= RowTable::kMaxBits
                           ? WriteCodes(rows, indexes, count, min_code_size, writer, head, give_up)
                           : WriteCodes(hashed, indexes, count, min_code_size, writer, head, give_up);
  if (!written) return false;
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
