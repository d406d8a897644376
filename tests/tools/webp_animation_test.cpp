// The animated WebP writer: for a table of frame lists (one frame over the
// canvas or not, alpha or none, blended or not, odd and even bitstream
// sizes, loop counts) the file, written to a file and through a FIFO, is
// byte for byte what libwebp's mux library assembles from the same frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "tools/export_sink.h"
#include "tools/webp_animation.h"

namespace tools_test {
namespace {

using zem::tools::LosslessBitstream;
using zem::tools::PixelRect;
using zem::tools::SinkFile;
using zem::tools::WebpAnimationWriter;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCanvasWidth = 24, kCanvasHeight = 16;

struct TestFrame {
  PixelRect place;
  bool alpha;  // some pixels transparent
  bool blend;
  uint32_t duration;
  uint32_t seed;  // varies the pixels, and so the bitstream's size
};

// A lossless picture of the rectangle's size, as WebPEncode writes it.
Bytes Encoded(const TestFrame& frame) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  EXPECT_TRUE(WebPConfigLosslessPreset(&config, 0));
  WebPPicture picture;
  EXPECT_TRUE(WebPPictureInit(&picture));
  picture.use_argb = 1;
  picture.width = static_cast<int>(frame.place.width);
  picture.height = static_cast<int>(frame.place.height);
  EXPECT_TRUE(WebPPictureAlloc(&picture));
  for (uint32_t i = 0; i < frame.place.width * frame.place.height; ++i) {
    const uint32_t colour = (i * 2654435761u + frame.seed * 40503u) >> 8;
    picture.argb[i] = frame.alpha && i % 3 == 0 ? 0 : 0xff000000u | colour;
  }
  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  Bytes out(memory.mem, memory.mem + memory.size);
  WebPMemoryWriterClear(&memory);
  WebPPictureFree(&picture);
  return out;
}

Bytes MuxFile(const std::vector<Bytes>& pictures, const std::vector<TestFrame>& frames, uint32_t loop) {
  WebPMux* mux = WebPMuxNew();
  const WebPMuxAnimParams params{0xffffffff, static_cast<int>(loop)};
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, kCanvasWidth, kCanvasHeight), WEBP_MUX_OK);
  for (size_t i = 0; i < frames.size(); ++i) {
    WebPMuxFrameInfo info{};
    info.bitstream = {pictures[i].data(), pictures[i].size()};
    info.x_offset = static_cast<int>(frames[i].place.x);
    info.y_offset = static_cast<int>(frames[i].place.y);
    info.duration = static_cast<int>(frames[i].duration);
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = frames[i].blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
    EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  }
  WebPData data;
  WebPDataInit(&data);
  EXPECT_EQ(WebPMuxAssemble(mux, &data), WEBP_MUX_OK);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPMuxDelete(mux);
  return out;
}

void Write(const std::string& path, const std::vector<Bytes>& pictures, const std::vector<TestFrame>& frames,
           uint32_t loop) {
  SinkFile file(path);
  WebpAnimationWriter writer(file, kCanvasWidth, kCanvasHeight, loop, 0xffffffff);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::span<const uint8_t> bitstream = LosslessBitstream(pictures[i]);
    ASSERT_FALSE(bitstream.empty());
    writer.Add(bitstream, frames[i].place, frames[i].duration, frames[i].blend);
  }
  writer.Finish();
  file.Commit();
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  const char* name;
  std::vector<TestFrame> frames;
  uint32_t loop = 0;
};

TEST(WebpAnimationWriter, LaysOutTheFileAsTheMuxLibraryDoes) {
  const PixelRect whole{0, 0, kCanvasWidth, kCanvasHeight};
  const std::vector<Case> cases = {
      {"one frame over the canvas: a still picture", {{whole, false, false, 40, 1}}},
      {"one frame over the canvas, with alpha", {{whole, true, false, 40, 2}}},
      {"one frame on part of the canvas", {{{2, 4, 10, 6}, false, false, 40, 3}}},
      {"every frame opaque: no alpha flag",
       {{whole, false, false, 40, 4}, {{0, 2, 5, 3}, false, false, 100, 5}, {{6, 0, 18, 16}, false, true, 1, 6}}},
      {"a later frame with alpha, blended",
       {{whole, false, false, 40, 7}, {{4, 4, 7, 9}, true, true, 16777215, 8}},
       3},
      {"many frames, bitstreams of odd and even sizes",
       {{whole, true, false, 40, 9},
        {{0, 0, 1, 1}, true, true, 10, 10},
        {{22, 14, 2, 2}, false, false, 20, 11},
        {{2, 2, 3, 1}, true, true, 30, 12},
        {{0, 0, 24, 1}, false, true, 40, 13},
        {{8, 8, 13, 7}, true, false, 50, 14}},
       65535},
  };
  zem::test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> pictures;
    for (const TestFrame& frame : c.frames) pictures.push_back(Encoded(frame));
    const Bytes expected = MuxFile(pictures, c.frames, c.loop);

    const std::string file = (dir / "out.webp").string();
    Write(file, pictures, c.frames, c.loop);
    EXPECT_EQ(ReadAll(file), expected) << "written to a file";

    // A FIFO is written straight through: the file is held and written whole.
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes read;
    std::thread reader([&] { read = ReadAll(fifo); });
    Write(fifo, pictures, c.frames, c.loop);
    reader.join();
    EXPECT_EQ(read, expected) << "written through a FIFO";
    std::filesystem::remove(fifo);
  }
}

TEST(WebpAnimationWriter, FindsTheBitstreamOnlyInALosslessPicture) {
  const Bytes picture = Encoded({{0, 0, 5, 3}, false, false, 0, 1});
  const std::span<const uint8_t> bitstream = LosslessBitstream(picture);
  ASSERT_FALSE(bitstream.empty());
  EXPECT_EQ(bitstream[0], 0x2f);  // the VP8L signature
  EXPECT_EQ(bitstream.data(), picture.data() + 20);

  Bytes cut(picture.begin(), picture.end() - 2);  // the chunk says more than there is (after any pad byte)
  EXPECT_TRUE(LosslessBitstream(cut).empty());
  Bytes lossy = picture;
  lossy[15] = ' ';  // "VP8 "
  EXPECT_TRUE(LosslessBitstream(lossy).empty());
  EXPECT_TRUE(LosslessBitstream(Bytes(12, 0)).empty());
}

}  // namespace
}  // namespace tools_test
