/*
 * Runs the FAST and BEST strip decoders on hand-made streams and checks the result code, the
 * decoded bytes and the bytes around the strip. A test lists codes, WriteCodes packs them into a
 * stream, and Decode lays out a fresh segment, runs the decoder chosen by method and fast_loop_,
 * and looks for damage outside the strip. Strip then returns the decoded bytes of that last call.
 * Tests on BothMethods run once for each available loop of each method, while the BEST tests on
 * the plain fixture cover its copies and its dictionary of earlier copies.
 */
#include "anim/strip/strip_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/strip_encode.h"
#include "decoders.h"

namespace zem::strip {
namespace {

using codec::Code;
using codec::Method;
using codec::WriteCodes;

// One more than a uint16_t can hold: each 16-bit offset names a byte of the segment, but the end
// of a strip may be 0x10000 and has to be kept as size_t.
constexpr size_t kSegment = 0x10000;
constexpr uint8_t kGuard = 0xA5;

// A 64 KiB segment around one strip; the bytes outside the strip are checked
// to stay untouched by every decode.
class StripDecodeTest : public ::testing::Test {
 protected:
  // method's decoder: for FAST the loop in fast_loop_.
  StripResult Decode(Method method, const std::vector<uint8_t>& source, uint16_t width, uint16_t rows,
                     uint16_t depth, uint8_t previous = 0, uint16_t offset = 0) {
    // The guard goes over the whole segment first and previous over the strip second, so skipped
    // bytes have a known value. A strip that does not fit gets no fill, which would run past the
    // vector.
    segment_.assign(kSegment, kGuard);
    offset_ = offset;
    size_ = size_t{width} * depth * rows;
    if (offset + size_ <= kSegment) std::fill_n(segment_.begin() + offset, size_, previous);
    const Decoder decode{"", method, fast_loop_};
    const StripResult result =
        decode(source.data(), source.size(), segment_.data(), offset, width, rows, depth);
    for (size_t i = 0; i < kSegment; ++i) {
      if (i < offset || i >= offset + size_) {
        if (segment_[i] != kGuard) {
          ADD_FAILURE() << "byte " << i << " outside the strip changed";
          // One changed byte fails the test; stopping here keeps a stray write from reporting
          // thousands.
          break;
        }
      }
    }
    return result;
  }
  // The same depth goes to the writer and the decoder, as the stream depends on it.
  StripResult DecodeCodes(Method method, std::vector<Code> codes, uint16_t width, uint16_t rows,
                          uint16_t depth, uint8_t previous = 0) {
    return Decode(method, WriteCodes(method, codes, depth), width, rows, depth, previous);
  }
  // Call it only after a Decode whose strip fits the segment, or the range runs past the end of
  // segment_.
  std::vector<uint8_t> Strip() const {
    return {segment_.begin() + offset_, segment_.begin() + offset_ + static_cast<std::ptrdiff_t>(size_)};
  }

  // Decoder hands this loop to the BEST decoder as well as to the FAST one. Tests that do not set
  // it run kAuto.
  FastLoop fast_loop_ = FastLoop::kAuto;
  std::vector<uint8_t> segment_;
  size_t offset_ = 0;
  size_t size_ = 0;
};

// A stream and the strip it decodes to. previous is what the strip holds beforehand, and it shows
// wherever the stream leaves bytes alone.
struct Example {
  const char* name;
  Method method;
  uint16_t width, rows, depth;
  uint8_t previous;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> strip;
};

// At width 100, byte 150 is column 50 of the second row; the other bytes equal the example's
// previous value.
std::vector<uint8_t> BestExample4Strip() {
  std::vector<uint8_t> strip(200, 0x5C);
  strip[150] = 0x99;
  return strip;
}

TEST_F(StripDecodeTest, WorkedExamplesDecodeToTheirStrips) {
  const Example examples[] = {
      {"fast1", Method::kFast, 4, 2, 1, 0, {0xA0, 0x80, 0xFA, 0x09, 0xC0}, {0x41, 7, 7, 7, 0x41, 7, 7, 7}},
      {"fast2",
       Method::kFast,
       3,
       2,
       2,
       0xEE,
       {0x04, 0x8D, 0x36, 0x02, 0xAD, 0x78, 0x40, 0x38, 0x00},
       {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xEE, 0xEE, 0x56, 0x78, 0x34, 0x12}},
      {"best1",
       Method::kBest,
       4,
       3,
       1,
       0,
       {0xD0, 0x74, 0x20, 0x07, 0xA4, 0x01, 0x08, 0x00, 0x70, 0x00},
       {0x41, 0x42, 7, 7, 0x41, 0x42, 7, 7, 0x41, 0x42, 7, 7}},
      {"best2", Method::kBest, 8, 1, 1, 0, {0xC0, 0x70, 0x26, 0x3E, 0x61, 0xC0}, {1, 2, 1, 2, 1, 2, 1, 2}},
      {"best3",
       Method::kBest,
       2,
       1,
       3,
       0,
       {0x01, 0x12, 0x23, 0x38, 0x70, 0x00},
       {0x11, 0x33, 0x22, 0x11, 0x33, 0x22}},
      {"best4", Method::kBest, 100, 2, 1, 0x5C, {0x1D, 0x4F, 0x99, 0x1A, 0xF1, 0xC0}, BestExample4Strip()},
  };
  for (const Example& e : examples) {
    for (const Decoder& d : DecodersOf(e.method)) {
      SCOPED_TRACE(testing::Message() << e.name << " " << d.name);
      // Must be set before Decode, which builds its decoder from fast_loop_ and not from d.
      fast_loop_ = d.loop;
      EXPECT_EQ(Decode(e.method, e.stream, e.width, e.rows, e.depth, e.previous), StripResult::kOk);
      EXPECT_EQ(Strip(), e.strip);
      // The same strip placed higher in the segment decodes the same.
      EXPECT_EQ(Decode(e.method, e.stream, e.width, e.rows, e.depth, e.previous, 40000), StripResult::kOk);
      EXPECT_EQ(Strip(), e.strip);
    }
  }
}

// Every decoder: each FAST loop and BEST.
class BothMethods : public StripDecodeTest, public ::testing::WithParamInterface<Decoder> {
 protected:
  // Makes Decode use the loop under test; the tests pass method() themselves.
  void SetUp() override { fast_loop_ = GetParam().loop; }
  Method method() const { return GetParam().method; }
};

TEST_P(BothMethods, FillsOfEveryLengthForm) {
  for (uint32_t n : {2u, 3u, 255u, 256u, 767u}) {
    for (const uint16_t depth : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " depth=" << depth);
      // Fill counts pixels, not bytes, so a width of n makes one fill cover the strip at each
      // depth: 767 pixels of depth 3 are 2301 bytes.
      ASSERT_EQ(DecodeCodes(method(), {Code::Fill(n, 0x11, 0x22, 0x33), Code::End()}, uint16_t(n), 1, depth),
                StripResult::kOk);
      // The order of a pixel's bytes in the strip depends on depth: Fill's arguments come out as
      // first at depth 1, second then first at depth 2, and first, third, second at depth 3.
      const std::vector<uint8_t> pixel = depth == 1   ? std::vector<uint8_t>{0x11}
                                         : depth == 2 ? std::vector<uint8_t>{0x22, 0x11}
                                                      : std::vector<uint8_t>{0x11, 0x33, 0x22};
      const std::vector<uint8_t> strip = Strip();
      for (size_t i = 0; i < strip.size(); ++i) ASSERT_EQ(strip[i], pixel[i % size_t{depth}]) << i;
    }
  }
}

TEST_P(BothMethods, LongSkipsOfBothEndsLeaveBytes) {
  // The literal after the skip lands on byte s only if the output moved by exactly s. The larger
  // width, 49090, still fits a uint16_t.
  for (uint32_t s : {66u, 49089u}) {
    ASSERT_EQ(DecodeCodes(method(), {Code::LongSkip(s), Code::Literal(0x77), Code::End()}, uint16_t(s + 1), 1,
                          1, 0x3C),
              StripResult::kOk);
    std::vector<uint8_t> expected(s + 1, 0x3C);
    expected[s] = 0x77;
    EXPECT_EQ(Strip(), expected);
  }
}

TEST_P(BothMethods, CopyAboveLongerThanStrideRepeatsItsOwnBytes) {
  const uint32_t count = method() == Method::kFast ? 65 : 129;
  // Rounds up to whole rows of 3 after the first. A count of 65 gives 23 rows, 69 bytes, and
  // leaves 1 byte for a literal; 129 gives 44 rows, 132 bytes, and leaves none.
  const uint16_t rows = uint16_t(1 + (count + 2) / 3);
  std::vector<Code> codes = {Code::Literal(1), Code::Literal(2), Code::Literal(3), Code::CopyAbove(count)};
  const uint32_t rest = rows * 3 - 3 - count;
  if (rest >= 2) codes.push_back(Code::Skip(rest));
  if (rest == 1) codes.push_back(Code::Literal(9));
  codes.push_back(Code::End());
  ASSERT_EQ(DecodeCodes(method(), codes, 3, rows, 1), StripResult::kOk);
  const std::vector<uint8_t> strip = Strip();
  // From the second row on, the copy reads bytes it has just written, so the decoder must not load
  // the whole source before it starts storing.
  for (uint32_t i = 0; i < 3 + count; ++i) ASSERT_EQ(strip[i], i % 3 + 1) << i;
}

// The two literals fill the strip, so decoding the third would run past its end. A strip of no
// rows needs only the end code.
TEST_P(BothMethods, EndCodeStopsEvenWithDataAfterIt) {
  ASSERT_EQ(
      DecodeCodes(method(), {Code::Literal(5), Code::Literal(6), Code::End(), Code::Literal(7)}, 2, 1, 1),
      StripResult::kOk);
  EXPECT_EQ(Strip(), (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(DecodeCodes(method(), {Code::End()}, 5, 0, 1), StripResult::kOk);
}

// 0xFFF0 + 16 is exactly 0x10000, the highest end a strip can have.
TEST_P(BothMethods, StripEndingAtTheSegmentEndDecodes) {
  const std::vector<uint8_t> stream = WriteCodes(method(), std::vector{Code::Fill(16, 4), Code::End()}, 1);
  EXPECT_EQ(Decode(method(), stream, 16, 1, 1, 0, 0xFFF0), StripResult::kOk);
  EXPECT_EQ(Strip(), std::vector<uint8_t>(16, 4));
}

// The codes are written at depth 1, so width * rows is the strip's size in bytes.
struct Malformed {
  const char* name;
  std::vector<Code> codes;
  uint16_t width, rows;
};

// Each case must end as kCorrupt without touching bytes outside the strip.
TEST_P(BothMethods, MalformedStreamsEndCorrupt) {
  const bool best = method() == Method::kBest;
  // Most cases overrun by little: the copy above past the end would bring 2 + 3 = 5 bytes into a
  // strip of 4, and the long skip passes 99 by one. In "no end code" the strip is full, yet
  // running out of input is still corrupt.
  const Malformed cases[] = {
      {"literal past the end", {Code::Literal(1), Code::Literal(2), Code::End()}, 1, 1},
      {"fill past the end", {Code::Fill(9, 1), Code::End()}, 8, 1},
      {"copy above in the first row", {Code::Literal(1), Code::CopyAbove(2), Code::End()}, 4, 2},
      {"copy above past the end",
       {Code::Literal(1), Code::Literal(2), Code::CopyAbove(3), Code::End()},
       2,
       2},
      {"skip past the end", {Code::Skip(5), Code::End()}, 4, 1},
      {"long skip past the end", {Code::LongSkip(100), Code::End()}, 99, 1},
      {"no end code", {Code::Literal(1)}, 1, 1},
      {"stream ends inside a code", {Code::Literal(1), Code::Bits(0, 4)}, 2, 1},
      {"length code cut off", {Code::Bits(0x1C0, best ? 12 : 10)}, 200, 1},
  };
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(DecodeCodes(method(), m.codes, m.width, m.rows, 1), StripResult::kCorrupt);
  }
  // An empty stream has no end code either.
  EXPECT_EQ(Decode(method(), {}, 1, 1, 1), StripResult::kCorrupt);
  // A strip that does not fit the segment is not touched at all.
  EXPECT_EQ(Decode(method(), {0x70, 0x00}, 100, 1, 1, 0, 0xFFF0), StripResult::kCorrupt);
}

// Any result will do here, since random bytes may happen to decode; the check is the guard
// comparison inside Decode. The fixed seed makes a failing round repeatable.
TEST_P(BothMethods, RandomStreamsStayInsideTheStrip) {
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> source(random() % 64);
    for (uint8_t& b : source) b = uint8_t(random());
    const uint16_t width = uint16_t(1 + random() % 40), rows = uint16_t(random() % 6),
                   depth = uint16_t(1 + random() % 4);
    // Puts the strip at the start of the segment or against its end, where an overrun would leave
    // the segment. With no rows, 0x10000 - 0 wraps to offset 0.
    Decode(method(), source, width, rows, depth, 0,
           uint16_t(random() % 2 == 0 ? 0u : 0x10000u - uint32_t{width} * depth * rows));
    if (HasFailure()) return;
  }
}

// The processor decides which loops AllDecoders lists, so the number of instances varies between
// machines. The names become part of the test names and must differ.
INSTANTIATE_TEST_SUITE_P(Decoders, BothMethods, ::testing::ValuesIn(AllDecoders()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Copy(0, 63, ...) reads from one byte behind the output, so each byte copied is the one just
// written. In the same way, 62 means two bytes behind.
TEST_F(StripDecodeTest, BestCopyNextToTheOutputRepeatsTheLastByte) {
  ASSERT_EQ(DecodeCodes(Method::kBest, {Code::Literal(9), Code::Copy(0, 63, 10), Code::End()}, 11, 1, 1),
            StripResult::kOk);
  EXPECT_EQ(Strip(), std::vector<uint8_t>(11, 9));
}

TEST_F(StripDecodeTest, BestCopyReachesTwelveRowsUpAndRight) {
  // Row 0 is 0..7; rows 1 to 11 are skipped; row 12 copies row 0 from one byte right.
  std::vector<Code> codes;
  for (uint8_t b = 0; b < 8; ++b) codes.push_back(Code::Literal(b));
  // 11 rows of 8 bytes, which moves the output from byte 8 to byte 96, the start of row 12. The
  // copy then reads from byte 1.
  codes.push_back(Code::LongSkip(88));
  codes.push_back(Code::Copy(23, 1, 7));
  codes.push_back(Code::Literal(0xEE));
  codes.push_back(Code::End());
  ASSERT_EQ(DecodeCodes(Method::kBest, codes, 8, 13, 1, 0x50), StripResult::kOk);
  const std::vector<uint8_t> strip = Strip();
  EXPECT_EQ(std::vector<uint8_t>(strip.begin() + 96, strip.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0xEE}));
}

TEST_F(StripDecodeTest, BestDictionaryHoldsTheLast1024Copies) {
  std::vector<Code> codes = {Code::Literal(0xA), Code::Literal(0xB)};
  for (int i = 0; i < 1024; ++i) codes.push_back(Code::Copy(0, 62, 2));  // entries 0..1023: "AB"
  codes.push_back(Code::Literal(0xC));
  codes.push_back(Code::Literal(0xD));
  codes.push_back(Code::Copy(0, 62, 2));  // the 1025th copy, "CD", takes entry 0
  // Entry 0 now gives "CD" and entry 1 still "AB". That also shows that a repeat takes no entry
  // itself, or this one would have replaced entry 1.
  codes.push_back(Code::Repeat(0));
  codes.push_back(Code::Repeat(1));
  codes.push_back(Code::End());
  // Two literals, 1024 copies of 2 bytes, two more literals, the last copy and the two repeats:
  // 2058 bytes. The final 6 are that last copy and both repeats.
  const uint16_t width = 2 + 2048 + 2 + 2 + 2 + 2;
  ASSERT_EQ(DecodeCodes(Method::kBest, codes, width, 1, 1), StripResult::kOk);
  const std::vector<uint8_t> strip = Strip();
  EXPECT_EQ(std::vector<uint8_t>(strip.end() - 6, strip.end()),
            (std::vector<uint8_t>{0xC, 0xD, 0xC, 0xD, 0xA, 0xB}));
}

TEST_F(StripDecodeTest, BestRepeatCopiesTheBytesAtTheRecordedPlace) {
  // The copy overlaps its own output: its entry holds 5 5 5 5, not its source 4 5.
  ASSERT_EQ(
      DecodeCodes(Method::kBest,
                  {Code::Literal(4), Code::Literal(5), Code::Copy(0, 63, 4), Code::Repeat(0), Code::End()},
                  10, 1, 1),
      StripResult::kOk);
  EXPECT_EQ(Strip(), (std::vector<uint8_t>{4, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
}

TEST_F(StripDecodeTest, BestMalformedCopiesEndCorrupt) {
  // After one literal, a copy from two bytes back would start at byte -1. The last case has 1 + 2
  // bytes written when a repeat of 2 would make 5 in a strip of 4. A single copy fills entry 0
  // only, so entry 1 cannot be repeated.
  const Malformed cases[] = {
      {"copy source before the strip", {Code::Literal(1), Code::Copy(0, 62, 2), Code::End()}, 4, 1},
      {"copy source rows above the strip",
       {Code::Literal(1), Code::Literal(2), Code::Copy(12, 0, 2), Code::End()},
       4,
       2},
      {"copy reading past the end",
       {Code::Literal(1), Code::Copy(12, 63, 2), Code::Literal(2), Code::End()},
       4,
       1},
      {"copy past the end", {Code::Literal(1), Code::Copy(0, 63, 4), Code::End()}, 4, 1},
      {"repeat of an empty dictionary", {Code::Repeat(0), Code::End()}, 4, 1},
      {"repeat of an entry not written",
       {Code::Literal(1), Code::Copy(0, 63, 2), Code::Repeat(1), Code::End()},
       8,
       1},
      {"repeat past the end", {Code::Literal(1), Code::Copy(0, 63, 2), Code::Repeat(0), Code::End()}, 4, 1},
  };
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(DecodeCodes(Method::kBest, m.codes, m.width, m.rows, 1), StripResult::kCorrupt);
  }
}

TEST_F(StripDecodeTest, BestDictionaryIsNotSharedAcrossStrips) {
  ASSERT_EQ(DecodeCodes(Method::kBest, {Code::Literal(1), Code::Copy(0, 63, 3), Code::End()}, 4, 1, 1),
            StripResult::kOk);
  EXPECT_EQ(DecodeCodes(Method::kBest, {Code::Repeat(0), Code::Skip(2), Code::End()}, 4, 1, 1),
            StripResult::kCorrupt);
}

}  // namespace
}  // namespace zem::strip
