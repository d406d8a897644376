/*
 * Checks the strip encoder from three sides: the exact bits WriteCodes lays down, whether encoded
 * strips decode back to their input, and whether the result is small enough. MakePicture supplies
 * seeded, repeatable content, and StripRoundTrip runs it through EncodeStrip and the strip decoder
 * for each method, depth and content kind. Later tests set limits on pictures that reward a
 * certain search, compare a reused StripCoder with fresh calls, and undo DeltaEncode with the
 * decoder's filter.
 */
#include "codec/strip_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "anim/strip/strip_decode.h"

namespace zem::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// "1010 0000 1..." (spaces ignored) as bytes, zero-padded.
Bytes FromBits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    // A byte starts at every eighth digit and is filled from the top bit down: "0111 000000 10"
    // has 12 digits and gives 0x70, 0x20.
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() = static_cast<uint8_t>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

struct Written {
  const char* name;
  Method method;
  uint16_t depth;
  std::vector<Code> codes;
  Bytes stream;
};

TEST(WriteCodes, LaysOutTheCodesBitForBit) {
  // The Fill cases sit where the count field changes form: 255 is written as itself in eight bits
  // after six zeros, while from 256 on nine bits after seven zeros hold count - 256, so 767 gives
  // 511, all ones.
  const Written cases[] = {
      {"fast example 1",
       Method::kFast,
       1,
       {Code::Literal(0x41), Code::Fill(3, 7), Code::CopyAbove(4), Code::End()},
       {0xA0, 0x80, 0xFA, 0x09, 0xC0}},
      {"fast example 2",
       Method::kFast,
       2,
       {Code::Fill(3, 0x12, 0x34), Code::Skip(2), Code::Literal(0x56), Code::Literal(0x78),
        Code::CopyAbove(2), Code::End()},
       {0x04, 0x8D, 0x36, 0x02, 0xAD, 0x78, 0x40, 0x38, 0x00}},
      {"best example 1",
       Method::kBest,
       1,
       {Code::Literal(0x41), Code::Literal(0x42), Code::Fill(2, 7), Code::Copy(12, 0, 4), Code::Repeat(0),
        Code::End()},
       {0xD0, 0x74, 0x20, 0x07, 0xA4, 0x01, 0x08, 0x00, 0x70, 0x00}},
      {"best example 2",
       Method::kBest,
       1,
       {Code::Literal(1), Code::Literal(2), Code::Copy(0, 62, 6), Code::End()},
       {0xC0, 0x70, 0x26, 0x3E, 0x61, 0xC0}},
      {"best example 3",
       Method::kBest,
       3,
       {Code::Fill(2, 0x11, 0x22, 0x33), Code::End()},
       {0x01, 0x12, 0x23, 0x38, 0x70, 0x00}},
      {"best example 4",
       Method::kBest,
       1,
       {Code::LongSkip(150), Code::Literal(0x99), Code::Skip(49), Code::End()},
       {0x1D, 0x4F, 0x99, 0x1A, 0xF1, 0xC0}},
      {"fill 255", Method::kFast, 1, {Code::Fill(255, 0)}, FromBits("00 00000000 000000 11111111")},
      {"fill 256", Method::kFast, 1, {Code::Fill(256, 0)}, FromBits("00 00000000 0000000 000000000")},
      {"fill 767", Method::kFast, 1, {Code::Fill(767, 0)}, FromBits("00 00000000 0000000 111111111")},
      {"long skip 66", Method::kFast, 1, {Code::LongSkip(66)}, FromBits("0111 000000 10")},
      {"long skip 49089",
       Method::kFast,
       1,
       {Code::LongSkip(49089)},
       FromBits("0111 111111 0000000 111111111")},
      {"best copy above 129", Method::kBest, 1, {Code::CopyAbove(129)}, FromBits("00010 1111111")},
      {"best repeat 1023", Method::kBest, 1, {Code::Repeat(1023)}, FromBits("0101 11111111")},
      {"best copy r23 c63", Method::kBest, 1, {Code::Copy(23, 63, 2)}, FromBits("1011 11111111 10")},
  };
  for (const Written& w : cases) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(WriteCodes(w.method, w.codes, w.depth), w.stream);
  }
}

TEST(WriteCodes, RejectsFieldsOutOfRange) {
  // Fast has no Copy or Repeat at all. Fill(768), Best CopyAbove(130), LongSkip(49090), Copy from
  // row 24 and Repeat(1024) are each one past a value that the test above writes.
  const std::pair<Method, Code> bad[] = {
      {Method::kFast, Code::Copy(0, 0, 2)},  {Method::kFast, Code::Repeat(0)},
      {Method::kFast, Code::Fill(1, 0)},     {Method::kBest, Code::Fill(768, 0)},
      {Method::kFast, Code::CopyAbove(66)},  {Method::kBest, Code::CopyAbove(130)},
      {Method::kBest, Code::Skip(66)},       {Method::kBest, Code::LongSkip(49090)},
      {Method::kBest, Code::Copy(24, 0, 2)}, {Method::kBest, Code::Repeat(1024)},
  };
  for (const auto& [method, code] : bad) {
    EXPECT_THROW(WriteCodes(method, std::vector{code}, 1), std::invalid_argument);
  }
}

// Synthetic pictures of the kinds the encoders meet.
// kTwoColours: random pixels of two colours, each row the one above turned
// 7 pixels left.
enum class Content { kNoise, kGradient, kShapes, kTokens, kFlat, kTwoColours };

Bytes MakePicture(Content content, uint32_t width, uint32_t rows, uint32_t depth, uint32_t seed) {
  // The same seed gives the same picture on every platform, since the standard fixes the output of
  // mt19937; that keeps the size limits below stable.
  std::mt19937 random(seed);
  Bytes out(size_t{width} * rows * depth);
  const uint32_t stride = width * depth;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < stride; ++x) {
      uint8_t& b = out[size_t{y} * stride + x];
      switch (content) {
        case Content::kNoise:
          b = uint8_t(random());
          break;
        case Content::kGradient:
          // The factor makes the channels differ: at depth 3, x = 4, y = 1 and seed 1 give (1 + 2
          // + 1) * 2 = 8.
          b = uint8_t((x / depth + 2 * y + seed) * (x % depth + 1));
          break;
        case Content::kShapes: {
          const uint32_t px = x / depth, cx = 10 + seed % 7, cy = 5 + seed % 3;
          // px - cx may wrap below zero, but the unsigned square still comes out right: px 8 and
          // cx 11 give 9.
          const bool inside = (px - cx) * (px - cx) + (y - cy) * (y - cy) < 40 || (px / 9 + y / 5) % 5 == 0;
          b = uint8_t(inside ? 200 + x % depth : 16 + (px / 16) * depth + x % depth);
          break;
        }
        case Content::kTokens:
          // One step in eight writes a whole token and the other seven leave it alone; the bound
          // on k cuts the last token at the row end.
          if (x % 8 == 0) {
            const uint32_t token = uint32_t(random() % 5);
            for (uint32_t k = 0; k < 8 && x + k < stride; ++k)
              out[size_t{y} * stride + x + k] = uint8_t(token * 31 + k * 7);
          }
          break;
        case Content::kFlat:
          b = uint8_t(x % depth + 3);
          break;
        case Content::kTwoColours:
          if (y == 0) {
            if (x % depth == 0) {
              const uint8_t colour = random() % 2 ? 0x11 : 0xE0;
              for (uint32_t k = 0; k < depth; ++k) out[x + k] = colour;
            }
          } else {
            // Rows are filled top down, so the row above is complete. The source column wraps
            // round: with 640 one-byte pixels, x = 635 reads column 2.
            b = out[size_t{y - 1} * stride + (x + 7 * depth) % stride];
          }
          break;
      }
    }
  }
  return out;
}

struct RoundTrip {
  Method method;
  uint16_t depth;
  Content content;
};

class StripRoundTrip : public ::testing::TestWithParam<RoundTrip> {
 protected:
  // Encodes, decodes over previous (or zeros) and compares; returns the size.
  size_t Check(const Bytes& current, const Bytes* previous, uint16_t width, uint16_t rows) {
    const RoundTrip& p = GetParam();
    const Bytes stream =
        EncodeStrip(p.method, current.data(), previous ? previous->data() : nullptr, width, rows, p.depth);
    // The decoder works in a 64 KiB segment. The previous strip has to be there beforehand, since
    // skipped bytes keep what the segment holds.
    Bytes segment(0x10000, 0);
    if (previous) std::copy(previous->begin(), previous->end(), segment.begin());
    const auto decode = p.method == Method::kFast ? strip::DecodeFast : strip::DecodeBest;
    EXPECT_EQ(decode(stream.data(), stream.size(), segment.data(), 0, width, rows, p.depth),
              strip::StripResult::kOk);
    EXPECT_TRUE(std::equal(current.begin(), current.end(), segment.begin())) << "decoded strip differs";
    return stream.size();
  }
};

TEST_P(StripRoundTrip, DecodesToTheInput) {
  const RoundTrip& p = GetParam();
  for (const auto& [width, rows] : {std::pair<uint16_t, uint16_t>{64, 30}, {1, 7}, {203, 13}, {5, 1}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << rows);
    const Bytes current = MakePicture(p.content, width, rows, p.depth, 1);
    const size_t coded = Check(current, nullptr, width, rows);
    // Only the 64x30 and 203x13 strips exceed 1000 bytes; at 1920 bytes the coded size must stay
    // below 38.
    if (p.content == Content::kFlat && p.depth <= 3 && current.size() > 1000) {
      EXPECT_LT(coded, current.size() / 50);
    }
    // Against a previous frame that differs in places: skips of every length.
    Bytes previous = current;
    std::mt19937 random(7);
    for (int k = 0; k < 6; ++k) previous[random() % previous.size()] ^= 0x55;
    for (size_t i = previous.size() / 3; i < previous.size() / 2; ++i) previous[i] = uint8_t(i);
    Check(current, &previous, width, rows);
    // Another seed gives another picture, except for kFlat, which ignores the seed and so is
    // compared with itself.
    const Bytes shifted = MakePicture(p.content, width, rows, p.depth, 2);
    Check(current, &shifted, width, rows);
  }
}

TEST_P(StripRoundTrip, UnchangedStripCodesAsSkips) {
  const RoundTrip& p = GetParam();
  // Rows stay within 640 bytes (213 pixels of 3 bytes make 639), so 102 rows are at most 65280
  // bytes and fit the segment. Even noise must come down to 10 bytes here, as nothing has changed.
  const Bytes current = MakePicture(p.content, 640 / p.depth, 65520 / 640, p.depth, 3);
  EXPECT_LE(Check(current, &current, uint16_t(640 / p.depth), uint16_t(65520 / 640)), 10u);
}

std::vector<RoundTrip> AllRoundTrips() {
  std::vector<RoundTrip> out;
  for (Method m : {Method::kFast, Method::kBest})
    for (const uint16_t d : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}})
      for (Content c : {Content::kNoise, Content::kGradient, Content::kShapes, Content::kTokens,
                        Content::kFlat, Content::kTwoColours})
        out.push_back({m, d, c});
  return out;
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& param_info) {
  const RoundTrip& p = param_info.param;
  // Indexed by the value of Content, so the order here must follow the enum. The finished names
  // must be unique, or the test framework refuses them.
  static const char* const kNames[] = {"Noise", "Gradient", "Shapes", "Tokens", "Flat", "TwoColours"};
  return std::string(p.method == Method::kFast ? "Fast" : "Best") + "Depth" + std::to_string(p.depth) +
         kNames[static_cast<int>(p.content)];
}

INSTANTIATE_TEST_SUITE_P(All, StripRoundTrip, ::testing::ValuesIn(AllRoundTrips()), RoundTripName);

TEST(EncodeStrip, BestUsesCopiesAndRepeatsAndBeatsFast) {
  // Each row holds 40 tokens of only five kinds, so earlier data offers a match for nearly every
  // one.
  const Bytes current = MakePicture(Content::kTokens, 320, 60, 1, 9);
  const std::vector<Code> codes = ChooseCodes(Method::kBest, current.data(), nullptr, 320, 60, 1);
  size_t copies = 0, repeats = 0;
  for (const Code& c : codes) {
    copies += c.kind == CodeKind::kCopy;
    repeats += c.kind == CodeKind::kRepeat;
  }
  EXPECT_GT(copies, 10u);
  EXPECT_GT(repeats, 10u);
  const size_t best = EncodeStrip(Method::kBest, current.data(), nullptr, 320, 60, 1).size();
  const size_t fast = EncodeStrip(Method::kFast, current.data(), nullptr, 320, 60, 1).size();
  EXPECT_LT(best, fast * 3 / 4);
}

// One coder over strips of every kind, large and small in turn: what it keeps
// from a strip must not leak into the next.
TEST(StripCoder, ReusedCoderCodesEveryStripAsAFreshOne) {
  StripCoder coder;
  int n = 0;
  for (const auto& [width, rows] : {std::pair<uint16_t, uint16_t>{640, 102}, {64, 30}, {640, 102}, {203, 13}})
    for (Method m : {Method::kBest, Method::kFast})
      for (const uint16_t depth : {uint16_t{1}, uint16_t{3}})
        for (Content c : {Content::kTokens, Content::kShapes}) {
          SCOPED_TRACE(testing::Message() << width << "x" << rows << " depth " << depth << " strip " << n);
          const uint16_t w = uint16_t(width / depth);
          const Bytes current = MakePicture(c, w, rows, depth, uint32_t(n));
          // The seeds are n and n / 2, with n raised only here: strip 0 is compared with itself,
          // strip 5 with the picture of seed 2.
          const Bytes previous = MakePicture(c, w, rows, depth, uint32_t(n++ / 2));
          for (const Bytes* prev : {&previous, static_cast<const Bytes*>(nullptr)}) {
            const uint8_t* p = prev ? prev->data() : nullptr;
            EXPECT_EQ(coder.Encode(m, current.data(), p, w, rows, depth),
                      EncodeStrip(m, current.data(), p, w, rows, depth));
            // The code lists are compared through the bytes they write. codes is held by reference
            // and so is read before the coder runs again.
            const std::vector<Code>& codes = coder.Choose(m, current.data(), p, w, rows, depth);
            EXPECT_EQ(WriteCodes(m, codes, depth),
                      WriteCodes(m, ChooseCodes(m, current.data(), p, w, rows, depth), depth));
          }
        }
}

// Rows of two colours that come back shifted: every 4-byte sequence occurs
// all over, so the copies lie far along any chain of 4-byte hashes.
TEST(EncodeStrip, BestFindsShiftedRowsOfFewColours) {
  for (const uint16_t depth : {uint16_t{1}, uint16_t{3}}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    const uint16_t width = uint16_t(640 / depth), rows = 100;
    // The limit below is 800 bytes for the first row, ten bits for each of 640 bytes, plus 8 bytes
    // a row: 1600 in all against some 64000 raw, which leaves no room for spelling out many later
    // rows.
    const Bytes current = MakePicture(Content::kTwoColours, width, rows, depth, 11);
    // The first row as literals, then about a Copy a row.
    EXPECT_LT(EncodeStrip(Method::kBest, current.data(), nullptr, width, rows, depth).size(),
              640u * 10 / 8 + 8u * rows);
  }
}

// Tokens of two colours that all begin alike, in random order: the Repeats
// that pay stand for copies made long before, among many with the same
// first bytes.
TEST(EncodeStrip, BestRepeatsCopiesAmongManyThatBeginAlike) {
  std::mt19937 random(5);
  constexpr uint32_t kToken = 12, kTokens = 64, kWidth = 640, kRows = 100;
  Bytes tokens(kToken * kTokens);
  // The first two bytes are 0x11 in every token and take no random draw; the other ten are 0x11 or
  // 0xE0 at random.
  for (size_t k = 0; k < tokens.size(); ++k) tokens[k] = k % kToken < 2 || random() % 2 ? 0x11 : 0xE0;
  Bytes current;
  while (current.size() < kWidth * kRows) {
    const uint32_t t = uint32_t(random() % kTokens);
    current.insert(current.end(), tokens.begin() + t * kToken, tokens.begin() + (t + 1) * kToken);
  }
  // 5334 tokens make 64008 bytes, so the last one is cut. The limit below is 64000 / 12 / 3 = 1777
  // Repeats in integer division.
  current.resize(kWidth * kRows);
  size_t repeats = 0;
  for (const Code& c : ChooseCodes(Method::kBest, current.data(), nullptr, kWidth, kRows, 1))
    repeats += c.kind == CodeKind::kRepeat;
  // A third of the tokens at least, not just those whose copy was recent.
  EXPECT_GT(repeats, kWidth * kRows / kToken / 3);
}

TEST(EncodeStrip, NoiseCostsAboutALiteralPerByte) {
  const Bytes current = MakePicture(Content::kNoise, 100, 10, 1, 4);
  // 1000 bytes at nine bits each are 1125, and 2 more are left for the end of the stream.
  EXPECT_LE(EncodeStrip(Method::kFast, current.data(), nullptr, 100, 10, 1).size(), 1000u * 9 / 8 + 2);
}

TEST(DeltaEncode, FilterUndoesIt) {
  const Bytes pixels = MakePicture(Content::kNoise, 100, 3, 3, 5);
  Bytes coded(pixels.size());
  DeltaEncode(pixels.data(), pixels.size(), coded.data());
  EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 3), Bytes(pixels.begin(), pixels.begin() + 3));
  Bytes in_place = pixels;
  // Input and output are the same buffer here, so each difference must be taken before the pixel
  // it needs is overwritten.
  DeltaEncode(in_place.data(), in_place.size(), in_place.data());
  EXPECT_EQ(in_place, coded);
  strip::DeltaState state;
  Bytes out(pixels.size());
  // The state carries over between calls, so a buffer coded on its own needs a fresh one.
  strip::DeltaFilter(state, coded.data(), out.data(), uint16_t(coded.size()), 0);
  EXPECT_EQ(out, pixels);
}

}  // namespace
}  // namespace zem::codec
