// A frame the decoder refuses: one strip of `rows` rows whose fill codes
// cover `fills` x 767 pixels, more than the frame holds.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/strip_encode.h"
#include "codec/zem_writer.h"

namespace tools_test {

inline zem::codec::FrameSpec OverrunFrame(uint32_t rows, uint32_t fills) {
  using zem::codec::Code;
  std::vector<Code> codes(fills, Code::Fill(767, 1));
  codes.push_back(Code::End());
  zem::codec::StripSpec strip;
  strip.data = zem::codec::WriteCodes(zem::codec::Method::kFast, codes, 1);
  strip.rows = rows;
  strip.compressed = 1;
  zem::codec::FrameSpec frame;
  frame.chunks.push_back(zem::codec::ChunkSpec::Image({strip}));
  return frame;
}

}  // namespace tools_test
