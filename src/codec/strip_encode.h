// Strip encoders for the FAST and BEST codes, the delta encoder, and a code
// writer that lays out any list of codes (for tests that need a particular
// code on purpose).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zem::codec {

enum class Method : uint8_t { kFast, kBest };

enum class CodeKind : uint8_t {
  kLiteral,    // value: the byte
  kFill,       // count: pixels (2..767); fields: p, q, r in the order sent
  kCopyAbove,  // count: bytes (FAST 2..65, BEST 2..129)
  kSkip,       // count: bytes (2..65)
  kLongSkip,   // count: bytes (66..49089)
  kCopy,       // BEST only; row r (0..23), column c (0..63), count: bytes (2..767)
  kRepeat,     // BEST only; value: dictionary entry (0..1023)
  kEnd,        // the end code with l = 0
  kBits,       // count: bit count (1..32), value: the bits; for malformed streams
};

struct Code {
  CodeKind kind = CodeKind::kEnd;
  uint32_t count = 0;
  uint32_t value = 0;
  uint8_t fields[3] = {};
  uint8_t row = 0;
  uint8_t column = 0;

  static Code Literal(uint8_t byte) { return {CodeKind::kLiteral, 0, byte}; }
  static Code Fill(uint32_t pixels, uint8_t p, uint8_t q = 0, uint8_t r = 0) {
    return {CodeKind::kFill, pixels, 0, {p, q, r}};
  }
  static Code CopyAbove(uint32_t bytes) { return {CodeKind::kCopyAbove, bytes}; }
  static Code Skip(uint32_t bytes) { return {CodeKind::kSkip, bytes}; }
  static Code LongSkip(uint32_t bytes) { return {CodeKind::kLongSkip, bytes}; }
  static Code Copy(uint8_t r, uint8_t c, uint32_t bytes) { return {CodeKind::kCopy, bytes, 0, {}, r, c}; }
  static Code Repeat(uint32_t entry) { return {CodeKind::kRepeat, 0, entry}; }
  static Code End() { return {CodeKind::kEnd}; }
  static Code Bits(uint32_t value, uint32_t bits) { return {CodeKind::kBits, bits, value}; }
};

// Lays out codes one after the other and pads the last byte with zeros. It
// adds no end code of its own. A field out of its range, or a Copy or
// Repeat in a FAST list, throws std::invalid_argument.
std::vector<uint8_t> WriteCodes(Method method, std::span<const Code> codes, uint16_t depth);

// Encodes one strip of width*depth*rows bytes, ending with the end code.
// previous: the strip's bytes in the frame before (what the decoder's
// destination holds), or nullptr when it is unknown; bytes equal to it are
// skipped. Codes are chosen for size; the result decodes to current with
// the same method for any depth.
std::vector<uint8_t> EncodeStrip(Method method, const uint8_t* current, const uint8_t* previous,
                                 uint16_t width, uint16_t rows, uint16_t depth);

// The codes EncodeStrip would write, without the end code.
std::vector<Code> ChooseCodes(Method method, const uint8_t* current, const uint8_t* previous, uint16_t width,
                              uint16_t rows, uint16_t depth);

// EncodeStrip and ChooseCodes with working memory kept from one strip to the
// next: one per thread that codes strips. The results stay valid until the
// next call.
class StripCoder {
 public:
  StripCoder();
  ~StripCoder();
  StripCoder(StripCoder&&) noexcept;
  StripCoder& operator=(StripCoder&&) noexcept;

  const std::vector<uint8_t>& Encode(Method method, const uint8_t* current, const uint8_t* previous,
                                     uint16_t width, uint16_t rows, uint16_t depth);
  const std::vector<Code>& Choose(Method method, const uint8_t* current, const uint8_t* previous,
                                  uint16_t width, uint16_t rows, uint16_t depth);

  struct Workspace;

 private:
  std::unique_ptr<Workspace> w_;
};

// Per-channel differences of 3-byte pixels in raster order, starting from
// (0, 0, 0): out[i] = pixels[i] - pixels[i - 3] (mod 256). A trailing part
// pixel is differenced the same way. out may equal pixels.
void DeltaEncode(const uint8_t* pixels, size_t bytes, uint8_t* out);

}  // namespace zem::codec
