// The byte moves, through the short codes that use them (decoded without
// library calls) against a byte-by-byte model: every length from 1 to 70
// around the word and 16-byte piece sizes those writes use, each code
// followed by a skip whose bytes must keep the previous frame's value.
#include <gtest/gtest.h>

#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"
#include "decoders.h"

namespace zem::strip {
namespace {

using codec::Code;
using codec::Method;

constexpr uint8_t kPrevious = 0xEE;
constexpr uint16_t kRow = 240;  // row 0: literals, many refills' worth

struct Case {
  Method method;
  std::vector<Code> codes;   // after row 0; Skip to the end is added
  std::vector<uint8_t> row;  // expected start of row 1
};

uint8_t RowZero(size_t i) {
  return static_cast<uint8_t>(i * 37 + 5);
}

void Check(const Case& c, uint16_t depth) {
  const uint16_t width = static_cast<uint16_t>(kRow / depth);
  const size_t stride = size_t{width} * depth;
  std::vector<Code> codes;
  for (size_t i = 0; i < stride; ++i) codes.push_back(Code::Literal(RowZero(i)));
  codes.insert(codes.end(), c.codes.begin(), c.codes.end());
  const uint32_t rest = static_cast<uint32_t>(stride - c.row.size());
  codes.push_back(rest <= 65 ? Code::Skip(rest) : Code::LongSkip(rest));
  codes.push_back(Code::End());
  const std::vector<uint8_t> source = codec::WriteCodes(c.method, codes, depth);
  for (const Decoder& decode : DecodersOf(c.method)) {
    SCOPED_TRACE(decode.name);
    std::vector<uint8_t> segment(0x10000, kPrevious);
    ASSERT_EQ(decode(source.data(), source.size(), segment.data(), 0, width, 2, depth), StripResult::kOk);
    for (size_t i = 0; i < stride; ++i) ASSERT_EQ(segment[i], RowZero(i)) << "row 0 byte " << i;
    for (size_t i = 0; i < stride; ++i) {
      const uint8_t want = i < c.row.size() ? c.row[i] : kPrevious;
      ASSERT_EQ(segment[stride + i], want) << "row 1 byte " << i;
    }
    EXPECT_EQ(segment[2 * stride], kPrevious);
  }
}

TEST(ShortCodes, FillsCopiesAndRepeatsOfEveryShortLength) {
  for (uint32_t n = 1; n <= 70; ++n) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    for (const Method method : {Method::kFast, Method::kBest}) {
      std::vector<uint8_t> above(kRow);
      for (size_t i = 0; i < kRow; ++i) above[i] = RowZero(i);
      if (n >= 2) {
        // n bytes from one row up.
        if (method == Method::kBest || n <= 65)
          Check({method, {Code::CopyAbove(n)}, {above.begin(), above.begin() + n}}, 1);
        for (const uint16_t depth : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
          const uint8_t pixel[3] = {0x41, 0x42, 0x43};  // memory order of p, q, r per depth below
          std::vector<uint8_t> row;
          for (uint32_t k = 0; k < n; ++k) {
            if (depth == 1) row.push_back(pixel[0]);
            if (depth == 2) row.insert(row.end(), {pixel[1], pixel[0]});
            if (depth == 3) row.insert(row.end(), {pixel[0], pixel[2], pixel[1]});
          }
          Check({method, {Code::Fill(n, pixel[0], pixel[1], pixel[2])}, row}, depth);
        }
      }
      if (method == Method::kFast) continue;
      // A literal, then a copy from d bytes back: d < n repeats the bytes
      // the copy writes, as a byte loop does.
      for (const uint32_t d : {1u, 2u, 3u, 5u, 8u, 16u, 40u, 64u}) {
        if (n < 2) continue;
        std::vector<uint8_t> row = {0x99};
        std::vector<uint8_t> all(above);
        all.push_back(0x99);
        for (uint32_t k = 0; k < n; ++k) all.push_back(all[all.size() - d]);
        row.assign(all.begin() + kRow, all.end());
        Check({method, {Code::Literal(0x99), Code::Copy(0, static_cast<uint8_t>(64 - d), n)}, row}, 1);
        // The same bytes again through the dictionary.
        std::vector<uint8_t> twice = row;
        twice.insert(twice.end(), row.begin() + 1, row.end());
        Check({method,
               {Code::Literal(0x99), Code::Copy(0, static_cast<uint8_t>(64 - d), n), Code::Repeat(0)},
               twice},
              1);
      }
    }
  }
}

// A copy whose source lies ahead of the output (one row up and up to 63
// bytes right, in 8-byte rows) reads the previous frame's bytes before this
// copy overwrites them, as a byte loop in increasing address order does.
TEST(ShortCodes, CopiesFromAheadReadBeforeTheyWrite) {
  constexpr uint16_t kWidth = 8, kRows = 16;
  constexpr uint32_t kSize = kWidth * kRows;
  for (const uint8_t column : {uint8_t{9}, uint8_t{40}, uint8_t{63}}) {
    for (uint32_t n = 2; kWidth + n <= kSize && column - kWidth + kWidth + n <= kSize; ++n) {
      SCOPED_TRACE(testing::Message() << "column=" << int{column} << " n=" << n);
      std::vector<Code> codes;
      for (uint32_t i = 0; i < kWidth; ++i) codes.push_back(Code::Literal(static_cast<uint8_t>(0x80 + i)));
      codes.push_back(Code::Copy(12, column, n));
      const uint32_t rest = kSize - kWidth - n;
      if (rest == 1) codes.push_back(Code::Literal(static_cast<uint8_t>(kSize - 1)));
      if (rest >= 2) codes.push_back(rest <= 65 ? Code::Skip(rest) : Code::LongSkip(rest));
      codes.push_back(Code::End());
      const std::vector<uint8_t> source = codec::WriteCodes(Method::kBest, codes, 1);
      std::vector<uint8_t> segment(0x10000);
      for (uint32_t i = 0; i < kSize; ++i) segment[i] = static_cast<uint8_t>(i);
      std::vector<uint8_t> want(segment.begin(), segment.begin() + kSize);
      for (uint32_t i = 0; i < kWidth; ++i) want[i] = static_cast<uint8_t>(0x80 + i);
      for (uint32_t i = 0; i < n; ++i) want[kWidth + i] = want[column + i];
      ASSERT_EQ(DecodeBest(source.data(), source.size(), segment.data(), 0, kWidth, kRows, 1),
                StripResult::kOk);
      for (uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(segment[i], want[i]) << "byte " << i;
    }
  }
}

// Short fills within a few bytes of the strip's end, with the strip at the
// very end of the segment: the bytes after the fill that a skip leaves keep
// the previous frame's value, and nothing past the strip is touched.
TEST(ShortCodes, FillsNearTheStripEndStayInside) {
  for (const Method method : {Method::kFast, Method::kBest}) {
    for (const uint16_t depth : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
      for (uint32_t n = 2; n * depth <= 16; ++n) {
        for (uint32_t rest = 0; rest <= 10; ++rest) {
          SCOPED_TRACE(testing::Message() << "depth=" << depth << " n=" << n << " rest=" << rest);
          const uint32_t lead = 3 * depth;  // literals before the fill
          const uint32_t size = lead + n * depth + rest;
          if (size % depth != 0) continue;
          std::vector<Code> codes;
          for (uint32_t i = 0; i < lead; ++i) codes.push_back(Code::Literal(static_cast<uint8_t>(i)));
          codes.push_back(Code::Fill(n, 0x41, 0x42, 0x43));
          if (rest == 1) codes.push_back(Code::Literal(kPrevious));
          if (rest >= 2) codes.push_back(Code::Skip(rest));
          codes.push_back(Code::End());
          const std::vector<uint8_t> source = codec::WriteCodes(method, codes, depth);
          const uint16_t at = static_cast<uint16_t>(0x10000 - size);
          for (const Decoder& decode : DecodersOf(method)) {
            SCOPED_TRACE(decode.name);
            std::vector<uint8_t> segment(0x10000, kPrevious);
            ASSERT_EQ(decode(source.data(), source.size(), segment.data(), at,
                             static_cast<uint16_t>(size / depth), 1, depth),
                      StripResult::kOk);
            for (uint32_t i = 0; i < lead; ++i) ASSERT_EQ(segment[at + i], i);
            for (uint32_t i = 0; i < n * depth; ++i) {
              const uint8_t want = depth == 1   ? 0x41
                                   : depth == 2 ? (i % 2 ? 0x41 : 0x42)
                                                : "\x41\x43\x42"[i % 3];
              ASSERT_EQ(segment[at + lead + i], want) << "fill byte " << i;
            }
            for (uint32_t i = lead + n * depth; i < size; ++i) ASSERT_EQ(segment[at + i], kPrevious) << i;
            for (uint32_t i = 0; i < at; ++i) ASSERT_EQ(segment[i], kPrevious) << "before the strip " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zem::strip
