// Strip encoders. A backward pass finds, for every position, the cheapest
// way in bits to code the rest of the strip from there using the longest
// run of each kind (fill, copy above, skip, BEST's 2-D copy found through
// two hash chains) or a literal; a forward pass then follows those choices
// and, for BEST, sends a Repeat where an earlier copy still in the dictionary
// holds the same bytes and the Repeat is cheaper than the planned code.
//
// Only the longest run of each kind is offered. Offering every length (the
// cheapest path over the same choices) was measured on the bench clips:
// BEST came out no smaller overall (up to 2% smaller on some, 3% larger
// where Repeats carry much, since copies cut short no longer match the
// dictionary) in 1.5 times the time, 4 times on some.
#include "codec/strip_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#include "codec/code_writer.h"

namespace zem::codec {
namespace {

constexpr uint32_t kMaxRun = 767;         // Fill pixels, Copy bytes
constexpr uint32_t kMaxLongSkip = 49089;  // LongSkip bytes
constexpr uint32_t kMaxSkip = 65;
constexpr unsigned kHashBits = 15;
// Copies are looked for along two hash chains: first among positions whose
// next few pixels (8 bytes, 16 for 3-byte pixels) hash alike, which content
// of few colours needs to find long copies at all, then, when none of them
// matched that far, among those whose next 4 bytes do (short copies).
constexpr int kLongChainSteps = 256;
constexpr int kShortChainSteps = 16;
// A Copy one position on, extended back by a byte, that is this long is
// taken without a look along the chains.
constexpr uint32_t kExtendedEnough = 4;
constexpr uint16_t kUnreachable = 0xFFFF;
constexpr unsigned kDictionarySize = 1024;
// Earlier copies a Repeat may stand for are looked up by their first 8
// bytes when they are that long, else by their first 2; these many of each.
constexpr uint32_t kLongEntry = 8;
constexpr int kLongRepeatSteps = 128;
constexpr int kRepeatSteps = 16;
constexpr uint32_t kPadding = 3;  // entries past a strip's end: a fill depth

// Bit costs of the codes of one method.
struct Costs {
  unsigned literal, word, fill_fields, copy_above_max;
};

Costs CostsFor(Method method, unsigned fill_depth) {
  const bool best = method == Method::kBest;
  return {best ? 10u : 9u, best ? 12u : 10u, 8 * (fill_depth - 1), best ? 129u : 65u};
}

uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Hash of 8 * words bytes.
uint32_t HashWords(const uint8_t* p, uint32_t words) {
  uint64_t h = 0;
  for (uint32_t k = 0; k < words; ++k) {
    uint64_t v;
    std::memcpy(&v, p + 8 * k, 8);
    h = (h ^ v) * 0x9E3779B97F4A7C15u;
  }
  return static_cast<uint32_t>(h >> (64 - kHashBits));
}

// Bytes from the start on that a and b have in common, up to limit; eight
// at a time.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; len + 8 <= limit; len += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      if (x != y) return len + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// Copy codes (64r + c) for each backward distance the BEST Copy reaches.
std::vector<uint16_t> CopyCodes(uint32_t stride, uint32_t size) {
  const uint64_t reach = std::min<uint64_t>(uint64_t{12} * stride + 64, size);
  std::vector<uint16_t> codes(reach + 1, kUnreachable);
  const auto set = [&](uint64_t delta, unsigned r, unsigned c) {
    if (delta >= 1 && delta <= reach && codes[delta] == kUnreachable) codes[delta] = uint16_t(64 * r + c);
  };
  for (unsigned c = 0; c < 64; ++c) {
    for (unsigned k = 0; k <= 12; ++k) {
      if (k <= 11) set(64 + uint64_t{k} * stride - c, k, c);
      if (k >= 1 && uint64_t{k} * stride >= c) set(uint64_t{k} * stride - c, 11 + k, c);
    }
  }
  return codes;
}

enum class Pick : uint8_t { kLiteral, kFill, kCopyAbove, kSkip, kCopy };

}  // namespace

// Working memory of one encoder, kept from strip to strip so that coding a
// strip allocates nothing once the largest strip was seen.
struct StripCoder::Workspace {
  std::vector<uint32_t> cost;  // bits to code bytes i.. to the end
  std::vector<Pick> pick;
  std::vector<uint32_t> length;
  std::vector<uint16_t> codes;  // Copy code per backward distance
  uint32_t codes_stride = 0, codes_size = 0;
  std::vector<uint32_t> copy_len, copy_delta;
  std::vector<uint16_t> copy_code;
  std::vector<int32_t> chain;       // previous position with the same 4-byte hash
  std::vector<int32_t> long_chain;  // the same for the longer hash
  std::vector<int32_t> head, long_head;
  // Copies sent so far: their offsets and lengths, and per hash of the
  // first 8 bytes (copies that long) or per first 2 bytes (shorter ones) the
  // latest copy, linked to the one before with the same key.
  std::vector<uint32_t> sent_offset, sent_length, sent_link;
  std::vector<int32_t> bucket, long_bucket;
  std::vector<Code> out;
  CodeWriter writer{Method::kFast, 1};
};

namespace {

class StripEncoder {
 public:
  StripEncoder(StripCoder::Workspace& w, Method method, const uint8_t* current, const uint8_t* previous,
               uint16_t width, uint16_t rows, uint16_t depth)
      : w_(w),
        cost_(w.cost),
        pick_(w.pick),
        length_(w.length),
        codes_(w.codes),
        copy_len_(w.copy_len),
        copy_delta_(w.copy_delta),
        copy_code_(w.copy_code),
        chain_(w.chain),
        long_chain_(w.long_chain),
        method_(method),
        cur_(current),
        prev_(previous),
        fill_depth_(FillDepth(depth)),
        long_hash_bytes_(fill_depth_ == 3 ? 16 : 8),
        stride_(uint32_t{width} * depth),
        size_(stride_ * rows),
        costs_(CostsFor(method, fill_depth_)) {}

  // Hands the codes in order to put(const Code&).
  template <typename Put>
  void Run(Put&& put) {
    Plan();
    Follow(put);
  }

 private:
  unsigned SkipBits(uint32_t s) const {
    return s <= kMaxSkip ? costs_.word : costs_.word + LengthBits((s + 62) / 64);
  }

  // Longest Copy at i: (length, code). Tries the match one position on
  // extended back by a byte first, then the hash chains and the pixels
  // straight above.
  std::pair<uint32_t, uint16_t> FindCopy(uint32_t i, uint32_t skip_extended) {
    const uint32_t limit = std::min(kMaxRun, size_ - i);
    if (limit < 2) return {0, 0};
    uint32_t best_len = 0;
    uint16_t best_code = 0;
    const auto consider = [&](uint32_t from) {
      const uint32_t delta = i - from;
      if (delta >= codes_.size() || codes_[delta] == kUnreachable) return;
      if (cur_[from] != cur_[i] || cur_[from + best_len] != cur_[i + best_len]) return;
      const uint32_t len = MatchLength(cur_ + from, cur_ + i, limit);
      if (len > best_len) {
        best_len = len;
        best_code = codes_[delta];
      }
    };
    if (i + 1 < size_ && copy_len_[i + 1] >= 2) {
      const uint32_t from = i + 1 - copy_delta_[i + 1];
      if (from >= 1 && cur_[from - 1] == cur_[i]) {
        const uint32_t delta = copy_delta_[i + 1];
        if (delta < codes_.size() && codes_[delta] != kUnreachable) {
          best_len = std::min(limit, copy_len_[i + 1] + 1u);
          best_code = codes_[delta];
          if (best_len >= skip_extended) return {best_len, best_code};
        }
      }
    }
    const auto walk = [&](const std::vector<int32_t>& chain, int steps) {
      for (int32_t p = chain[i]; p >= 0 && steps-- > 0 && best_len < limit; p = chain[p]) {
        if (i - uint32_t(p) >= codes_.size()) break;
        consider(uint32_t(p));
      }
    };
    if (i + long_hash_bytes_ <= size_) walk(long_chain_, kLongChainSteps);
    if (i + 4 <= size_ && best_len < long_hash_bytes_) walk(chain_, kShortChainSteps);
    for (uint32_t k = 1; k <= 12 && uint64_t{k} * stride_ <= i && best_len < limit; ++k)
      consider(i - k * stride_);
    if (i >= 1 && best_len < limit) consider(i - 1);
    return {best_len, best_code};
  }

  void Plan() {
    // The pass below sets every entry but the last; past it, padding for
    // the offers it reads without a branch.
    cost_.resize(size_ + 1 + kPadding);
    cost_[size_] = 0;
    pick_.resize(size_);
    length_.resize(size_);
    const bool best = method_ == Method::kBest;
    if (best) {
      if (w_.codes_stride != stride_ || w_.codes_size != size_) {
        codes_ = CopyCodes(stride_, size_);
        w_.codes_stride = stride_, w_.codes_size = size_;
      }
      copy_len_.assign(size_ + 1, 0);
      copy_delta_.assign(size_ + 1, 0);
      copy_code_.assign(size_, 0);
      chain_.assign(size_, -1);
      long_chain_.assign(size_, -1);
      std::vector<int32_t>&head = w_.head, &long_head = w_.long_head;
      head.assign(size_t{1} << kHashBits, -1);
      long_head.assign(size_t{1} << kHashBits, -1);
      for (uint32_t i = 0; i + 4 <= size_; ++i) {
        const uint32_t h = Hash4(cur_ + i);
        chain_[i] = head[h];
        head[h] = int32_t(i);
      }
      const uint32_t words = long_hash_bytes_ / 8;
      for (uint32_t i = 0; i + long_hash_bytes_ <= size_; ++i) {
        const uint32_t h = HashWords(cur_ + i, words);
        long_chain_[i] = long_head[h];
        long_head[h] = int32_t(i);
      }
    }
    const auto run = [&](auto fill_depth) {
      constexpr unsigned kFillDepth = decltype(fill_depth)::value;
      if (best) {
        prev_ != nullptr ? PlanLoop<kFillDepth, true, true>() : PlanLoop<kFillDepth, true, false>();
      } else {
        prev_ != nullptr ? PlanFast<kFillDepth, true>() : PlanFast<kFillDepth, false>();
      }
    };
    if (fill_depth_ == 1) {
      run(std::integral_constant<unsigned, 1>{});
    } else if (fill_depth_ == 2) {
      run(std::integral_constant<unsigned, 2>{});
    } else {
      run(std::integral_constant<unsigned, 3>{});
    }
  }

  // What the backward passes work on, as raw pointers: the byte stores
  // would otherwise make the compiler reload every vector's data pointer.
  struct RawView {
    const uint8_t* cur;
    const uint8_t* prev;
    uint32_t* cost;
    Pick* picks;
    uint32_t* lengths;
    uint32_t size, stride;
    Costs costs;
  };
  RawView Raw() { return {cur_, prev_, cost_.data(), pick_.data(), length_.data(), size_, stride_, costs_}; }

  // The backward pass.
  template <unsigned kFillDepth, bool kBest, bool kPrevious>
  void PlanLoop() {
    const auto [cur, prev, cost, picks, lengths, size, stride, costs] = Raw();
    uint32_t skip_run = 0, above_run = 0;
    uint32_t next_cost = 0;  // cost[i + 1], kept out of memory
    uint32_t equal[kFillDepth + 1] = {};
    for (uint32_t i = size; i-- > 0;) {
      if constexpr (kPrevious) skip_run = cur[i] == prev[i] ? skip_run + 1 : 0;
      above_run = i >= stride && cur[i] == cur[i - stride] ? above_run + 1 : 0;
      // equal[k]: bytes from i + k on equal to the byte kFillDepth before
      // (0 past the strip's end), kept in registers.
      for (unsigned k = kFillDepth; k > 0; --k) equal[k] = equal[k - 1];
      equal[0] = i >= kFillDepth && cur[i] == cur[i - kFillDepth] ? equal[1] + 1 : 0;

      // Each offer without a branch: the content decides them at random.
      uint32_t best_cost = costs.literal + next_cost;
      Pick pick = Pick::kLiteral;
      uint32_t length = 1;
      const auto offer = [&, cost = cost](bool valid, Pick kind, uint32_t bytes, uint32_t bits) {
        const uint32_t total = bits + cost[i + bytes];
        const bool better = valid & (total < best_cost);
        best_cost = better ? total : best_cost;
        pick = better ? kind : pick;
        length = better ? bytes : length;
      };
      // Past the strip's end cost holds padding; no offer there.
      const uint32_t pixels = std::min(kMaxRun, (kFillDepth + equal[kFillDepth]) / kFillDepth);
      const bool fill = i + kFillDepth <= size;
      offer(fill & (pixels >= 2), Pick::kFill, pixels * kFillDepth,
            costs.word + costs.fill_fields + LengthBits(pixels));
      const uint32_t above = std::min(above_run, costs.copy_above_max);
      offer(above_run >= 2, Pick::kCopyAbove, above, costs.word);
      uint32_t skip = 0;
      if constexpr (kPrevious) {
        skip = std::min(skip_run, kMaxLongSkip);
        offer(skip_run >= 2, Pick::kSkip, skip, SkipBits(skip));
      }
      if constexpr (kBest) {
        // The longest run of the other kinds (a fill's only where it fits).
        const uint32_t longest = std::max(
            {fill ? pixels * kFillDepth : 0u, above_run >= 2 ? above : 0u, skip_run >= 2 ? skip : 0u});
        const auto [len, code] = FindCopy(i, longest >= 64 ? 2 : kExtendedEnough);
        if (len >= 2) {
          offer(true, Pick::kCopy, len, costs.word + LengthBits(len));
          copy_len_[i] = len;
          copy_code_[i] = code;
          copy_delta_[i] = Delta(code);
        }
      }
      cost[i] = best_cost;
      next_cost = best_cost;
      picks[i] = pick;
      lengths[i] = length;
    }
  }

  // The backward pass for FAST, the same choices as PlanLoop's: the strip
  // is taken in three parts so that no byte checks where it lies (the last
  // kFillDepth bytes, which no fill starts at; the middle; the first row,
  // which has nothing above), an offer's bits come from a table or from
  // arithmetic, and each offer is a select.
  template <unsigned kFillDepth, bool kPrevious>
  void PlanFast() {
    // Plain locals, not a structured binding, as the lambdas below use them.
    const RawView raw = Raw();
    const uint8_t* const cur = raw.cur;
    const uint8_t* const prev = raw.prev;
    uint32_t* const cost = raw.cost;
    Pick* const picks = raw.picks;
    uint32_t* const lengths = raw.lengths;
    const uint32_t size = raw.size, stride = raw.stride;
    const Costs costs = raw.costs;
    // Bits of a fill of p pixels; bits of a skip of s bytes past the code
    // word, by (s + 62) / 64 (0 or 1 for a short skip).
    std::array<uint16_t, kMaxRun + 1> fill_bits, skip_bits;
    for (uint32_t p = 0; p <= kMaxRun; ++p) {
      fill_bits[p] = uint16_t(costs.word + costs.fill_fields + (p >= 2 ? LengthBits(p) : 0));
      skip_bits[p] = uint16_t(p >= 2 ? LengthBits(p) : 0);
    }
    uint32_t skip_run = 0, above_run = 0, next_cost = 0;
    uint32_t equal[kFillDepth + 1] = {};
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const auto step = [&](uint32_t i, auto has_above, auto can_fill, auto has_before) {
      if constexpr (kPrevious) skip_run = cur[i] == prev[i] ? skip_run + 1 : 0;
      if constexpr (decltype(has_above)::value) above_run = cur[i] == cur[i - stride] ? above_run + 1 : 0;
      for (unsigned k = kFillDepth; k > 0; --k) equal[k] = equal[k - 1];
      if constexpr (decltype(has_before)::value) {
        equal[0] = cur[i] == cur[i - kFillDepth] ? equal[1] + 1 : 0;
      } else {
        equal[0] = 0;
      }
      uint32_t best_cost = costs.literal + next_cost;
      uint32_t choice = 1u << 3 | uint32_t(Pick::kLiteral);  // length << 3 | pick
      const auto offer = [&](uint32_t total, uint32_t bytes, Pick kind) {
        const bool better = total < best_cost;
        best_cost = better ? total : best_cost;
        choice = better ? (bytes << 3 | uint32_t(kind)) : choice;
      };
      if constexpr (decltype(can_fill)::value) {
        const uint32_t pixels = std::min(kMaxRun, (kFillDepth + equal[kFillDepth]) / kFillDepth);
        const uint32_t bytes = pixels * kFillDepth;
        offer(pixels >= 2 ? fill_bits[pixels] + cost[i + bytes] : kNone, bytes, Pick::kFill);
      }
      if constexpr (decltype(has_above)::value) {
        const uint32_t above = std::min(above_run, costs.copy_above_max);
        offer(above_run >= 2 ? costs.word + cost[i + above] : kNone, above, Pick::kCopyAbove);
      }
      if constexpr (kPrevious) {
        const uint32_t skip = std::min(skip_run, kMaxLongSkip);
        const uint32_t bits = costs.word + skip_bits[(skip + 62) / 64];
        offer(skip_run >= 2 ? bits + cost[i + skip] : kNone, skip, Pick::kSkip);
      }
      cost[i] = best_cost;
      next_cost = best_cost;
      picks[i] = Pick(choice & 7);
      lengths[i] = choice >> 3;
    };
    using Yes = std::true_type;
    using No = std::false_type;
    // Bytes i >= first_fill can start a fill; i >= stride have a row above;
    // i >= kFillDepth have a pixel before.
    const uint32_t first_fill = size >= kFillDepth ? size - kFillDepth + 1 : 0;
    uint32_t i = size;
    // The tail: the last kFillDepth - 1 bytes.
    for (; i > first_fill;) {
      --i;
      const bool above = i >= stride, fill = i + kFillDepth <= size, before = i >= kFillDepth;
      if (above) {
        fill ? (before ? step(i, Yes{}, Yes{}, Yes{}) : step(i, Yes{}, Yes{}, No{}))
             : (before ? step(i, Yes{}, No{}, Yes{}) : step(i, Yes{}, No{}, No{}));
      } else {
        fill ? (before ? step(i, No{}, Yes{}, Yes{}) : step(i, No{}, Yes{}, No{}))
             : (before ? step(i, No{}, No{}, Yes{}) : step(i, No{}, No{}, No{}));
      }
    }
    // Rows below the first: the bulk. Below, what fits a fill.
    const uint32_t bulk_end = std::max(stride, uint32_t{kFillDepth});
    for (; i > bulk_end;) step(--i, Yes{}, Yes{}, Yes{});
    for (; i > 0;) {
      --i;
      const bool above = i >= stride, before = i >= kFillDepth;
      above ? (before ? step(i, Yes{}, Yes{}, Yes{}) : step(i, Yes{}, Yes{}, No{}))
            : (before ? step(i, No{}, Yes{}, Yes{}) : step(i, No{}, Yes{}, No{}));
    }
  }

  // Backward distance of a Copy code.
  uint32_t Delta(uint16_t code) const {
    const uint32_t r = code >> 6, c = code & 63;
    return r < 12 ? 64 + r * stride_ - c : (r - 11) * stride_ - c;
  }

  Code MakeCode(uint32_t i) const {
    const uint32_t n = length_[i];
    switch (pick_[i]) {
      case Pick::kFill: {
        const uint8_t* px = cur_ + i;
        const uint32_t pixels = n / fill_depth_;
        if (fill_depth_ == 1) return Code::Fill(pixels, px[0]);
        if (fill_depth_ == 2) return Code::Fill(pixels, px[1], px[0]);
        return Code::Fill(pixels, px[0], px[2], px[1]);
      }
      case Pick::kCopyAbove:
        return Code::CopyAbove(n);
      case Pick::kSkip:
        return n <= kMaxSkip ? Code::Skip(n) : Code::LongSkip(n);
      case Pick::kCopy:
        return Code::Copy(uint8_t(copy_code_[i] >> 6), uint8_t(copy_code_[i] & 63), n);
      case Pick::kLiteral:
        break;
    }
    return Code::Literal(cur_[i]);
  }

 public:
  // FAST's forward pass straight into the writer, the bits Put would write
  // for the codes MakeCode makes.
  void Write(CodeWriter& writer) {
    Plan();
    const uint8_t* const cur = cur_;
    const auto length_code = [&](uint32_t n) { writer.Bits(n < 256 ? n : n - 256, LengthBits(n)); };
    for (uint32_t i = 0; i < size_;) {
      const uint32_t n = length_[i];
      switch (pick_[i]) {
        case Pick::kLiteral:
          writer.Bits(0x100u | cur[i], 9);
          break;
        case Pick::kFill:
          if (fill_depth_ == 1) {
            writer.Bits(cur[i], 10);
          } else if (fill_depth_ == 2) {
            writer.Bits(uint32_t{cur[i + 1]} << 8 | cur[i], 18);
          } else {
            writer.Bits(uint32_t{cur[i]} << 16 | uint32_t{cur[i + 2]} << 8 | cur[i + 1], 26);
          }
          length_code(n / fill_depth_);
          break;
        case Pick::kCopyAbove:
          writer.Bits(0x80 + n - 2, 9);
          break;
        case Pick::kSkip:
          if (n <= kMaxSkip) {
            writer.Bits(0x180 + n - 2, 10);
          } else {
            writer.Bits(0x1C0 + (n + 62) % 64, 10);
            length_code((n + 62) / 64);
          }
          break;
        case Pick::kCopy:
          break;
      }
      i += n;
    }
  }

 private:
  template <typename Put>
  void Follow(Put& put) {
    const bool best = method_ == Method::kBest;
    std::vector<uint32_t>&sent_offset = w_.sent_offset, &sent_length = w_.sent_length,
    &sent_link = w_.sent_link;
    sent_offset.clear(), sent_length.clear(), sent_link.clear();
    std::vector<int32_t>&bucket = w_.bucket, &long_bucket = w_.long_bucket;
    if (best) {
      bucket.assign(65536, -1);
      long_bucket.assign(size_t{1} << kHashBits, -1);
    }
    uint32_t i = 0;
    while (i < size_) {
      if (best && i + 2 <= size_ && !sent_offset.empty()) {
        const uint32_t sent = uint32_t(sent_offset.size());
        uint32_t best_total = cost_[i], best_len = 0, best_entry = 0;
        const auto walk = [&](int32_t k, int steps) {
          for (; k >= 0 && steps-- > 0 && sent - uint32_t(k) <= kDictionarySize; k = int32_t(sent_link[k])) {
            const uint32_t len = sent_length[k], from = sent_offset[k];
            if (len > size_ - i || std::memcmp(cur_ + from, cur_ + i, len) != 0) continue;
            const uint32_t total = costs_.word + cost_[i + len];
            if (total < best_total)
              best_total = total, best_len = len, best_entry = uint32_t(k) % kDictionarySize;
          }
        };
        if (i + kLongEntry <= size_) walk(long_bucket[HashWords(cur_ + i, 1)], kLongRepeatSteps);
        walk(bucket[uint32_t{cur_[i]} << 8 | cur_[i + 1]], kRepeatSteps);
        if (best_len != 0) {
          put(Code::Repeat(best_entry));
          i += best_len;
          continue;
        }
      }
      const Code code = MakeCode(i);
      put(code);
      if (code.kind == CodeKind::kCopy) {
        int32_t& head = code.count >= kLongEntry ? long_bucket[HashWords(cur_ + i, 1)]
                                                 : bucket[uint32_t{cur_[i]} << 8 | cur_[i + 1]];
        sent_link.push_back(uint32_t(head));
        head = int32_t(sent_offset.size());
        sent_offset.push_back(i);
        sent_length.push_back(code.count);
      }
      i += length_[i];
    }
  }

  StripCoder::Workspace& w_;
  std::vector<uint32_t>& cost_;
  std::vector<Pick>& pick_;
  std::vector<uint32_t>& length_;
  std::vector<uint16_t>& codes_;
  std::vector<uint32_t>&copy_len_, &copy_delta_;
  std::vector<uint16_t>& copy_code_;
  std::vector<int32_t>& chain_;
  std::vector<int32_t>& long_chain_;
  Method method_;
  const uint8_t* cur_;
  const uint8_t* prev_;
  unsigned fill_depth_;
  uint32_t long_hash_bytes_;
  uint32_t stride_;
  uint32_t size_;
  Costs costs_;
};

}  // namespace

StripCoder::StripCoder() : w_(std::make_unique<Workspace>()) {}
StripCoder::~StripCoder() = default;
StripCoder::StripCoder(StripCoder&&) noexcept = default;
StripCoder& StripCoder::operator=(StripCoder&&) noexcept = default;

const std::vector<Code>& StripCoder::Choose(Method method, const uint8_t* current, const uint8_t* previous,
                                            uint16_t width, uint16_t rows, uint16_t depth) {
  std::vector<Code>& out = w_->out;
  out.clear();
  StripEncoder(*w_, method, current, previous, width, rows, depth).Run([&](const Code& code) {
    out.push_back(code);
  });
  return out;
}

const std::vector<uint8_t>& StripCoder::Encode(Method method, const uint8_t* current, const uint8_t* previous,
                                               uint16_t width, uint16_t rows, uint16_t depth) {
  CodeWriter& writer = w_->writer;
  writer.Start(method, depth);
  StripEncoder encoder(*w_, method, current, previous, width, rows, depth);
  if (method == Method::kFast) {
    encoder.Write(writer);
  } else {
    encoder.Run([&](const Code& code) { writer.Put(code); });
  }
  writer.Put(Code::End());
  return writer.Pad();
}

std::vector<Code> ChooseCodes(Method method, const uint8_t* current, const uint8_t* previous, uint16_t width,
                              uint16_t rows, uint16_t depth) {
  StripCoder coder;
  return coder.Choose(method, current, previous, width, rows, depth);
}

std::vector<uint8_t> EncodeStrip(Method method, const uint8_t* current, const uint8_t* previous,
                                 uint16_t width, uint16_t rows, uint16_t depth) {
  StripCoder coder;
  return coder.Encode(method, current, previous, width, rows, depth);
}

void DeltaEncode(const uint8_t* pixels, size_t bytes, uint8_t* out) {
  for (size_t i = bytes; i-- > 3;) out[i] = static_cast<uint8_t>(pixels[i] - pixels[i - 3]);
  for (size_t i = 0; i < bytes && i < 3; ++i) out[i] = pixels[i];
}

}  // namespace zem::codec
