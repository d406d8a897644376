#include "tools/gif_lzw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zem::tools {
namespace {

constexpr int kMaxCode = 4095;  // the last code a 12-bit table holds
constexpr size_t kLongRun = 8;  // pixels a run, on average, from which Runs pay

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

// The codes of the strings that repeat one index, 2 to kLongest times
// (the table's too): through a run of an index the string grows to the
// longest known at once instead of a lookup a pixel.
class Runs {
 public:
  static constexpr uint32_t kLongest = 256;
  Runs() { Clear(); }
  void Clear() { longest_.fill(1); }
  // The length of the longest string of `index` repeated in the table (1: the index alone).
  uint32_t Longest(uint8_t index) const { return longest_[index]; }
  // The code of `index` repeated `length` times, 2 <= length <= Longest(index).
  int Code(uint8_t index, uint32_t length) const { return codes_[size_t{index} * kLongest + length - 1]; }
  // The table gained `index` repeated `length` times as `code`.
  void Grew(uint8_t index, uint32_t length, int code) {
    if (length != uint32_t{longest_[index]} + 1 || length > kLongest) return;
    longest_[index] = static_cast<uint16_t>(length);
    codes_[size_t{index} * kLongest + length - 1] = static_cast<uint16_t>(code);
  }

 private:
  std::array<uint16_t, 256> longest_;
  std::array<uint16_t, 256 * kLongest> codes_;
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
// kRuns: through runs of one index by Runs (which pays where runs are long).
template <bool kRuns, typename Table>
bool WriteCodes(Table& table, Runs& runs, const uint8_t* indexes, size_t count, int min_code_size,
                CodeWriter& writer, size_t head, size_t give_up) {
  const int clear = 1 << min_code_size, eoi = clear + 1;
  int next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
  // The width grows after the code that is written once the table has
  // reached the width's limit, as a decoder expects it.
  auto put = [&](int code) {
    writer.Put(static_cast<uint32_t>(code), bits);
    if (next >= limit && code <= kMaxCode) limit = 1 << ++bits;
  };
  table.Start(min_code_size);
  if constexpr (kRuns) runs.Clear();
  put(clear);
  if (count > 0) {
    int current = indexes[0];
    // While the current string is one index repeated: how many times (else 0), and the index.
    uint32_t run = 1;
    uint8_t run_index = indexes[0];
    for (size_t i = 1; i < count; ++i) {
      const uint8_t pixel = indexes[i];
      if (kRuns && run != 0 && pixel == run_index) {
        if (const uint32_t longest = runs.Longest(pixel); longest > run) {
          // As far as the run and the strings known go.
          size_t n = 1;
          while (n < longest - run && i + n < count && indexes[i + n] == pixel) ++n;
          run += static_cast<uint32_t>(n);
          current = runs.Code(pixel, run);
          i += n - 1;
          continue;
        }
      }
      const int found = table.Find(static_cast<uint32_t>(current), pixel);
      if (found != 0) {
        current = found;
        if constexpr (kRuns) run = run != 0 && pixel == run_index ? run + 1 : 0;
        continue;
      }
      put(current);
      // The sub-blocks only add to the size.
      if (head + writer.size() >= give_up) return false;
      if (next >= kMaxCode) {
        put(clear);
        next = eoi + 1, bits = min_code_size + 1, limit = 1 << bits;
        table.Clear();
        if constexpr (kRuns) runs.Clear();
      } else {
        if (kRuns && run != 0 && pixel == run_index) runs.Grew(pixel, run + 1, next);
        table.Insert(static_cast<uint32_t>(current), pixel, next++);
      }
      current = pixel;
      run = 1, run_index = pixel;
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
  thread_local Runs runs;
  thread_local std::vector<uint8_t> codes;
  // A code per index at most, a clear code per table and the end, 12 bits each.
  codes.resize((count + count / 256 + 8) * 3 / 2 + 8);
  out.push_back(static_cast<uint8_t>(min_code_size));
  const size_t head = out.size();
  CodeWriter writer(codes.data());
  // Runs are followed where they are long on average.
  size_t steps = 0;
  for (size_t i = 1; i < count; ++i) steps += indexes[i] != indexes[i - 1];
  const bool long_runs = steps * kLongRun < count;
  auto write = [&](auto& table) {
    return long_runs ? WriteCodes<true>(table, runs, indexes, count, min_code_size, writer, head, give_up)
                     : WriteCodes<false>(table, runs, indexes, count, min_code_size, writer, head, give_up);
  };
  const bool written = min_code_size <= RowTable::kMaxBits ? write(rows) : write(hashed);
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
