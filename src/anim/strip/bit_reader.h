// The strip decoders' bit window over their source, and the length code
// both methods read with it. Not part of the public interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace zem::strip::detail {

// Eight bytes as one number, the first byte most significant.
inline uint64_t LoadBigEndian64(const uint8_t* in) {
#if defined(__wasm_simd128__)
  // WebAssembly has no byte swap: one shuffle instead of a dozen shifts.
  const v128_t word = wasm_v128_load64_zero(in);
  return static_cast<uint64_t>(
      wasm_i64x2_extract_lane(wasm_i8x16_shuffle(word, word, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0));
#else
  uint64_t word;
  std::memcpy(&word, in, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
#endif
}

// The source as one string of bits, most significant bit of each byte first.
// A 64-bit window holds at least 56 unread bits after Refill(), more than the
// longest code (44 bits), so a code is decoded with one refill. Past the
// source's end the window fills with zeros; Overrun() tells whether a code
// consumed any of those.
class BitReader {
 public:
  BitReader(const uint8_t* source, size_t bytes) : source_(source), bytes_(bytes), total_bits_(bytes * 8) {}

  void Refill() {
    if (WholeWordAhead()) {
      RefillWord();
    } else {
      while (count_ < 56) {
        const uint64_t byte = next_ < bytes_ ? source_[next_] : 0;
        window_ |= byte << (56 - count_);
        ++next_;
        count_ += 8;
      }
    }
  }
  // Whether RefillWord may run: 8 source bytes remain to be read.
  bool WholeWordAhead() const { return next_ + 8 <= bytes_; }
  void RefillWord() {
    window_ |= LoadBigEndian64(source_ + next_) >> count_;
    next_ += (63 - count_) >> 3;
    count_ |= 56;
  }

  // The unread bits from the most significant end, zeros after the last one.
  uint64_t Window() const { return window_; }

  // The reader's place, for a loop that keeps it in registers and hands it
  // back with Resume: the source, the next byte to enter the window and the
  // window's bit count.
  const uint8_t* Source() const { return source_; }
  size_t Bytes() const { return bytes_; }
  size_t Next() const { return next_; }
  unsigned Count() const { return count_; }
  void Resume(size_t next, uint64_t window, unsigned count) {
    next_ = next;
    window_ = window;
    count_ = count;
  }
  // The next bits (1 to 32) as an unsigned number, first bit most significant.
  uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(window_ >> (64 - bits)); }
  void Consume(unsigned bits) {
    window_ <<= bits;
    count_ -= bits;
  }
  uint32_t Take(unsigned bits) {
    const uint32_t value = Peek(bits);
    Consume(bits);
    return value;
  }
  // True when the codes so far used bits beyond the source's last byte.
  bool Overrun() const { return next_ * 8 - count_ > total_bits_; }

  // LengthCode: k - 2 zero bits and the k bits of n (2 <= n <= 255), or seven
  // zero bits and n - 256 in 9 bits (256 <= n <= 767).
  uint32_t TakeLength() {
    const uint32_t peek = Peek(16);
    // The guard bit caps the count at 7, so the count needs no zero test.
    const unsigned zeros = static_cast<unsigned>(std::countl_zero(peek | 0x100)) - 16;
    if (zeros >= 7) {
      Consume(16);
      return 256 + (peek & 0x1FF);
    }
    const unsigned bits = 2 * zeros + 2;
    Consume(bits);
    return peek >> (16 - bits);
  }

 private:
  const uint8_t* source_;
  size_t bytes_;
  size_t total_bits_;
  size_t next_ = 0;  // next source byte to enter the window
  uint64_t window_ = 0;
  unsigned count_ = 0;  // bits in the window
};

// A BitReader's place in local variables, for a loop that runs while a whole
// source word lies ahead: the window then holds only source bits, so no code
// can run past the source's end. The reader must have a whole word ahead
// when this is made; Save hands the place back.
class WordReader {
 public:
  explicit WordReader(const BitReader& bits)
      : in_(bits.Source() + bits.Next()),
        last_(bits.Source() + (bits.Bytes() - 8)),
        window_(bits.Window()),
        held_(bits.Count()) {}

  bool WholeWordAhead() const { return in_ <= last_; }
  // BitReader::RefillWord.
  void Refill() {
    window_ |= LoadBigEndian64(in_) >> held_;
    in_ += (63 - held_) >> 3;
    held_ |= 56;
  }
  uint64_t Window() const { return window_; }
  void Consume(unsigned bits) {
    window_ <<= bits;
    held_ -= bits;
  }
  void Save(BitReader& bits) const { bits.Resume(static_cast<size_t>(in_ - bits.Source()), window_, held_); }

 private:
  const uint8_t* in_;
  const uint8_t* last_;  // the last whole word
  uint64_t window_;
  unsigned held_;
};

}  // namespace zem::strip::detail
