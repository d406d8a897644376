// An animated WebP file written as its frames come, so that it holds no
// more than one frame: the RIFF header and the VP8X and ANIM chunks, then
// one ANMF chunk a frame, and at the end the RIFF size and the VP8X flags
// written over their places. An output that cannot be written over (a
// pipe, a device) gets the whole file at the end instead. The layout is
// the one libwebp's mux library gives: a file of one frame that covers the
// canvas is a still picture (no VP8X, ANIM or ANMF chunk), and the alpha
// flag is set when a frame's bitstream says it uses alpha.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/export_sink.h"

namespace zem::tools {

class WebpAnimationWriter {
 public:
  // `loop`: plays, 0 for ever (at most 65535); background: the ANIM
  // chunk's colour, blue, green, red and alpha from its lowest byte up.
  WebpAnimationWriter(SinkFile& file, uint32_t width, uint32_t height, uint32_t loop, uint32_t background);

  // One frame: a lossless (VP8L) bitstream, its place on the canvas (x and
  // y even), how long it shows in milliseconds (below 2^24), and whether
  // it is blended over what is shown. Throws ToolError naming the file
  // when the file would grow past what RIFF holds.
  void Add(std::span<const uint8_t> bitstream, PixelRect place, uint32_t duration, bool blend);
  // Writes what is held and the sizes; the file is then complete (not committed).
  void Finish();

 private:
  void Put(std::span<const uint8_t> bytes);
  void PutPadded(std::span<const uint8_t> chunk);  // and a zero byte after an odd size
  void StartAnimation();
  void PutFrame(std::span<const uint8_t> bitstream, PixelRect place, uint32_t duration, bool blend);

  SinkFile& file_;
  uint32_t width_, height_, loop_, background_;
  uint64_t size_ = 0;  // bytes written (or held, when the file is not seekable)
  bool alpha_ = false;
  bool started_ = false;  // the animation's header is out
  std::vector<uint8_t> held_;  // the whole file, when it is not seekable
  struct First {
    std::vector<uint8_t> bitstream;
    PixelRect place;
    uint32_t duration = 0;
    bool blend = false;
  };
  std::optional<First> first_;  // until a second frame shows the file is animated
};

// The VP8L bitstream in a lossless WebP file as WebPEncode writes it (RIFF,
// WEBP, one VP8L chunk); empty when the bytes are not such a file.
std::span<const uint8_t> LosslessBitstream(std::span<const uint8_t> file);

}  // namespace zem::tools
