/*
 * Builds clips with TestClip or ZemWriter and reads the finished files back to check pictures,
 * header, palette and layout. Reader parses the bytes itself, walking from the frame tables to
 * chunks to strips and decoding with the strip functions; it keeps the last picture, so frames
 * normally have to be decoded in order. The other tests cover writing to disk, reused storage and
 * the input the writer must refuse.
 */
#include "codec/zem_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "test_clip.h"

namespace zem::codec {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TestClip;

uint32_t Get32(const Bytes& b, size_t at) {
  // Assembles little-endian bytes, so 01 02 00 00 is 513. at() throws on an offset beyond the
  // file, which turns a bad offset into a failed test.
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 3)} << 24;
}

// Reads a file the writer made the way the player walks it and checks the
// limits the player relies on on the way.
class Reader {
 public:
  explicit Reader(Bytes file) : file_(std::move(file)) {
    EXPECT_EQ(std::memcmp(file_.data(), "ZEM\x1A", 4), 0);
    EXPECT_EQ(Get32(file_, 4), 64u);
    EXPECT_EQ(Get32(file_, 8), 97u);
    EXPECT_NE(Get32(file_, 56), 0u);
    width = Get32(file_, 12), height = Get32(file_, 16), depth = Get32(file_, 20), flags = Get32(file_, 24);
    frames = Get32(file_, 28), intra_only = Get32(file_, 32);
    std::memcpy(&fps, file_.data() + 36, 8);
    // Frame 1 is decoded over zeros, in both the picture and its coded form.
    picture_.assign(size_t{width} * height * depth, 0);
    coded_ = picture_;
  }

  // Frame table entry j of frame n (1-based): FramePos, LeadBytes.
  std::pair<uint32_t, uint32_t> Entry(uint32_t n) const {
    // Frames go in groups of 256, each with its own table whose position is listed from byte 64
    // on: frame 257 uses the second position, at byte 68, and entry 0 of that table.
    const uint32_t table = Get32(file_, 64 + 4 * ((n - 1) / 256));
    const size_t at = table + 12 * ((n - 1) % 256);
    return {Get32(file_, at), Get32(file_, at + 4)};
  }

  // Decodes frame n over the last picture; palette chunks go to palette.
  Bytes Decode(uint32_t n) {
    const auto [pos, lead_bytes] = Entry(n);
    EXPECT_LE(lead_bytes, kMaxLeadBytes);
    size_t chunk = pos + Get32(file_, pos + 4);
    const int32_t chunks = static_cast<int32_t>(Get32(file_, pos + 8));
    // Strips outside the lead part lie one after another right behind it.
    size_t streamed = pos + lead_bytes;
    for (int32_t c = 0; c < chunks; ++c) {
      const uint32_t type = Get32(file_, chunk);
      EXPECT_LE(chunk + Get32(file_, chunk + 4) - pos, lead_bytes) << "chunk header outside the lead part";
      if (type == 2) {
        const uint32_t count = Get32(file_, chunk + 8), first = Get32(file_, chunk + 12) & 0xFFFF;
        std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(chunk + Get32(file_, chunk + 4)), 3 * count,
                    palette.begin() + 3 * first);
        chunk += Get32(file_, chunk + 4) + 3 * count;
      } else if (type == 4) {
        // chunk does not move past an image, so the image has to be a frame's last chunk here.
        DecodeImage(chunk, pos, lead_bytes, streamed);
      } else {
        // An unknown type ends the walk and the last picture stands.
        break;
      }
    }
    return picture_;
  }

  uint32_t width = 0, height = 0, depth = 0, flags = 0, frames = 0, intra_only = 0;
  double fps = 0;
  Bytes palette = Bytes(768, 0);
  uint32_t streamed_strips = 0;

 private:
  void DecodeImage(size_t chunk, size_t pos, uint32_t lead_bytes, size_t& streamed) {
    const uint32_t header = Get32(file_, chunk + 4), strips = Get32(file_, chunk + 8),
                   lead_strips = Get32(file_, chunk + 12);
    const size_t records = chunk + header;
    // The data of the lead strips follows the records. This position and streamed both advance by
    // the size of each strip read from them.
    size_t data = records + size_t{strips} * Get32(file_, records + 4);
    const uint32_t row_bytes = width * depth;
    size_t total = 0;
    // Carried from strip to strip within an image and started anew for each image.
    strip::DeltaState state;
    for (uint32_t k = 0; k < strips; ++k) {
      const size_t r = records + 20 * k;
      const uint32_t size = Get32(file_, r + 8), rows = Get32(file_, r + 12),
                     compressed = Get32(file_, r + 16);
      // Only the last strip may be short: 900-byte rows give 72 rows a strip, so 250 rows split
      // into 72, 72, 72 and 34.
      EXPECT_TRUE(k + 1 == strips || rows == 65520 / row_bytes) << "strip " << k;
      size_t at;
      if (k < lead_strips) {
        at = data;
        data += size;
        EXPECT_LE(data - pos, lead_bytes);
      } else {
        at = streamed;
        streamed += size;
        ++streamed_strips;
        EXPECT_LE(size, kMaxStreamedStrip);
      }
      const size_t bytes = size_t{rows} * row_bytes;
      Bytes segment(0x10000);
      // Skipped bytes, and the tail of a raw strip shorter than its rows, keep what the last frame
      // left here.
      std::copy_n(coded_.begin() + static_cast<std::ptrdiff_t>(total), bytes, segment.begin());
      if (compressed == 0) {
        std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(at), size, segment.begin());
      } else {
        const auto decode = (flags & 1) != 0 ? strip::DecodeFast : strip::DecodeBest;
        EXPECT_EQ(decode(file_.data() + at, size, segment.data(), 0, uint16_t(width), uint16_t(rows),
                         uint16_t(depth)),
                  strip::StripResult::kOk);
        EXPECT_LT(size, bytes) << "a coded strip should be smaller than its raw form";
      }
      // Saved before the delta filter runs, because the next frame's skips refer to the coded
      // bytes and not to the pixels.
      std::copy_n(segment.begin(), bytes, coded_.begin() + static_cast<std::ptrdiff_t>(total));
      if ((flags & 2) != 0) strip::DeltaFilter(state, segment.data(), segment.data(), uint16_t(bytes), 0);
      std::copy_n(segment.begin(), bytes, picture_.begin() + static_cast<std::ptrdiff_t>(total));
      total += bytes;
    }
    EXPECT_EQ(total, picture_.size());
  }

  Bytes file_;
  Bytes picture_;
  Bytes coded_;  // the picture in the domain the codes work on
};

Bytes Picture(uint32_t width, uint32_t height, uint32_t depth, int t, bool noise = false) {
  Bytes out(size_t{width} * height * depth);
  std::mt19937 random{static_cast<uint32_t>(t)};
  // Without noise, a band five pixels wide in every 40 has 99 added, modulo 256, and moves left by
  // one pixel per t: columns 0 to 4 at t = 0, then 39 and 0 to 3 at t = 1.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * depth; ++x)
      out[size_t{y} * width * depth + x] =
          noise ? uint8_t(random())
                : uint8_t((x / depth / 8 + y / 4 + (x % depth) * 50 + ((x / depth + t) % 40 < 5 ? 99 : 0)));
  return out;
}

struct WriterCase {
  const char* name;
  uint32_t width, height;
  uint8_t depth;
  Method method;
  bool delta, intra_only;
};

class ZemWriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ZemWriterRoundTrip, FramesDecodeBackToTheirPictures) {
  const WriterCase& c = GetParam();
  TestClip clip = TestClip()
                      .Size(c.width, c.height)
                      .Depth(c.depth)
                      .Method(c.method)
                      .Delta(c.delta)
                      .IntraOnly(c.intra_only)
                      .Fps(12.5);
  std::vector<Bytes> pictures;
  for (int t = 0; t < 4; ++t) pictures.push_back(Picture(c.width, c.height, c.depth, t, t == 3));
  pictures.push_back(pictures[1]);
  for (const Bytes& p : pictures) clip.Frame(p);
  Reader reader(clip.Build());
  EXPECT_EQ(reader.width, c.width);
  EXPECT_EQ(reader.height, c.height);
  EXPECT_EQ(reader.depth, c.depth);
  EXPECT_EQ(reader.flags, (c.method == Method::kFast ? 1u : 0u) | (c.delta ? 2u : 0u));
  EXPECT_EQ(reader.frames, pictures.size());
  EXPECT_EQ(reader.intra_only, c.intra_only ? 1u : 0u);
  EXPECT_EQ(reader.fps, 12.5);
  // Each frame is decoded over the one before, so the order matters.
  for (uint32_t n = 1; n <= pictures.size(); ++n) {
    EXPECT_EQ(reader.Decode(n), pictures[n - 1]) << "frame " << n;
  }
}

// The sizes give both one strip (320 x 200 is 64000 bytes, under 65520) and several (640 x 100 at
// 3 bytes splits into 34, 34 and 32 rows). Narrow has 700 rows of a single byte.
INSTANTIATE_TEST_SUITE_P(Kinds, ZemWriterRoundTrip,
                         ::testing::Values(WriterCase{"Fast8", 320, 200, 1, Method::kFast, false, false},
                                           WriterCase{"Best8", 320, 200, 1, Method::kBest, false, false},
                                           WriterCase{"Fast16", 200, 150, 2, Method::kFast, false, false},
                                           WriterCase{"Best16Intra", 200, 150, 2, Method::kBest, false, true},
                                           WriterCase{"Fast24Delta", 300, 250, 3, Method::kFast, true, false},
                                           WriterCase{"Best24Delta", 300, 250, 3, Method::kBest, true, false},
                                           WriterCase{"Best24", 640, 100, 3, Method::kBest, false, false},
                                           WriterCase{"Narrow", 1, 70000 / 100, 1, Method::kFast, false,
                                                      false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ZemWriter, NoiseFramesStreamRawStripsAfterTheLeadPart) {
  const Bytes noise = Picture(640, 480, 3, 1, true);
  Reader reader(TestClip().Size(640, 480).Depth(3).Frame(noise).Build());
  EXPECT_EQ(reader.Decode(1), noise);
  // Rows of 1920 bytes give 34 rows a strip and 15 strips for 480 rows, so no more than 5 may sit
  // in the lead part.
  EXPECT_GE(reader.streamed_strips, 10u);
}

TEST(ZemWriter, FrameTablesCoverEveryGroup) {
  TestClip clip = TestClip().Size(4, 2).Method(Method::kBest);
  std::vector<Bytes> pictures;
  for (int t = 0; t < 600; ++t) {
    // Bytes 0 and 7 change with every frame, byte 1 only every 256. That lets the loop below jump
    // between frames: a skip over byte 1 in frame 600 still finds the 2 that frame 513 left.
    pictures.push_back(Bytes{uint8_t(t), uint8_t(t >> 8), 1, 2, 3, 4, 5, uint8_t(t * 7)});
    clip.Frame(pictures.back());
  }
  Reader reader(clip.Build());
  EXPECT_EQ(reader.frames, 600u);
  // These are the first and last frames of the three groups, which hold 256, 256 and 88 frames.
  for (uint32_t n : {1u, 256u, 257u, 512u, 513u, 600u}) EXPECT_EQ(reader.Decode(n), pictures[n - 1]) << n;
}

TEST(ZemWriter, PaletteChunksAndExplicitFrames) {
  const Bytes rgb = {1, 2, 3, 4, 5, 6};
  const Bytes picture(8, 9);
  StripSpec stored;
  stored.data = {1, 2, 3};
  stored.rows = 1;
  // Entries 16 and 17; an unknown chunk, a chunk count of 0, a streamed strip
  // with LeadStrips 0, a stored strip shorter than the strip.
  Reader reader(TestClip()
                    .Size(8, 1)
                    .IntraOnly()
                    .Frame(picture, {16, rgb})
                    .Frame(FrameSpec{{ChunkSpec::Raw({7, 0, 0, 0, 8, 0, 0, 0})}, std::nullopt})
                    .Frame(FrameSpec{{}, 0})
                    .Frame(FrameSpec{{ChunkSpec::Image({stored}, 0)}, std::nullopt})
                    .Build());
  EXPECT_EQ(reader.Decode(1), picture);
  // Entry 16 starts at byte 3 * 16 = 48; the bytes on either side must stay untouched.
  EXPECT_EQ(Bytes(reader.palette.begin() + 48, reader.palette.begin() + 54), rgb);
  EXPECT_EQ(reader.palette[47], 0);
  EXPECT_EQ(reader.palette[54], 0);
  EXPECT_EQ(reader.Decode(2), picture);
  EXPECT_EQ(reader.Decode(3), picture);
  // The stored strip has 3 bytes for a row of 8, so the other five keep the 9s of frame 1.
  EXPECT_EQ(reader.Decode(4), (Bytes{1, 2, 3, 9, 9, 9, 9, 9}));
  EXPECT_EQ(reader.streamed_strips, 1u);
}

TEST(ZemWriter, StreamedFileEqualsTheInMemoryFile) {
  const TestClip clip =
      TestClip()
          .Size(64, 64)
          .Depth(2)
          .Method(Method::kBest)
          .Fps(30)
          .Frames(3, [](uint32_t w, uint32_t h, uint8_t d, uint32_t t) { return Picture(w, h, d, int(t)); });
  const auto path = std::filesystem::temp_directory_path() / "zem_writer_test.zem";
  {
    // The inner scope ends the writer's life before the file is read back.
    ZemWriter file(clip.options(), path.string());
    clip.AddFramesTo(file);
    EXPECT_TRUE(file.Finish().empty());
  }
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  EXPECT_EQ(written, clip.Build());
}

// The writer keeps its image chunk's strips from frame to frame: strips that
// turn from coded to stored and back, and a file built in the memory of a
// larger one, come out as from a fresh writer.
TEST(ZemWriter, ReusedBuffersLeaveNothingOfEarlierFrames) {
  const TestClip clip =
      TestClip().Size(320, 400).Frames(6, [](uint32_t w, uint32_t h, uint8_t d, uint32_t t) {
        return Picture(w, h, d, int(t), t % 2 == 1);  // noise every other frame
      });
  Reader reader(clip.Build());
  // Frame n shows t = n - 1, so the even frames are the noise.
  for (uint32_t n = 1; n <= 6; ++n)
    EXPECT_EQ(reader.Decode(n), Picture(320, 400, 1, int(n - 1), n % 2 == 0)) << n;

  const Bytes larger = TestClip().Size(640, 480).Depth(3).Frame(Picture(640, 480, 3, 1, true)).Build();
  ZemWriter writer(clip.options());
  // larger is full of foreign bytes; any that showed through in the new file would break the
  // comparison.
  writer.UseStorage(larger);
  clip.AddFramesTo(writer);
  EXPECT_EQ(writer.Finish(), clip.Build());
  EXPECT_THROW(writer.UseStorage({}), std::invalid_argument) << "after frames";
}

TEST(ZemWriter, AFileThatCannotBeMadeSaysWhy) {
  const std::string path = (std::filesystem::temp_directory_path() / "no-such-folder" / "x.zem").string();
  try {
    ZemWriter writer(TestClip().Size(8, 1).options(), path);
    ADD_FAILURE() << "made " << path;
  } catch (const std::runtime_error& e) {
    // The system's own text for the error is looked up, so the test does not depend on its
    // wording.
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
  }
}

TEST(ZemWriter, RejectsWhatTheFormatCannotHold) {
  // 30000 pixels of 3 bytes make 90000 bytes a row. A row of 65520 bytes fills a strip alone, so
  // 200 such rows need 200 strips.
  const TestClip refused[] = {
      TestClip().Size(0, 1),
      TestClip().Size(8, 1).Depth(4),
      TestClip().Size(8, 1).Delta(),       // delta on 8-bit frames
      TestClip().Size(30000, 1).Depth(3),  // rows over 65520 bytes
      TestClip().Size(65520, 200),         // more than 128 strips
  };
  for (const TestClip& clip : refused) {
    const ZemWriterOptions& o = clip.options();
    // Braces make a temporary; with parentheses the statement would declare a variable named o.
    EXPECT_THROW(ZemWriter{o}, std::invalid_argument) << o.width << "x" << o.height << "x" << int{o.depth};
  }
  ZemWriter writer(TestClip().Size(8, 1).options());
  const Bytes rgb(3 * 10);
  const PaletteChange beyond{250, 10, rgb.data()};
  const Bytes picture(8);
  EXPECT_THROW(writer.AddFrame(picture.data(), &beyond), std::invalid_argument);
  // The frame with the refused palette was not added, so the writer still has none.
  EXPECT_THROW(writer.Finish(), std::invalid_argument) << "a file of no frames";
}

}  // namespace
}  // namespace zem::codec
