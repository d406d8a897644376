// Every strip decoder the processor runs: each FAST loop and BEST, for the
// tests to run their cases through all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"

namespace zem::strip {

struct Decoder {
  const char* name;
  codec::Method method;
  FastLoop loop;  // FAST only

  StripResult operator()(const uint8_t* source, size_t bytes, uint8_t* segment, uint16_t offset,
                         uint16_t width, uint16_t rows, uint16_t depth) const {
    return method == codec::Method::kFast
               ? DecodeFastWith(loop, source, bytes, segment, offset, width, rows, depth)
               : DecodeBest(source, bytes, segment, offset, width, rows, depth);
  }
};

inline std::vector<Decoder> FastDecoders() {
  std::vector<Decoder> all;
  for (const Decoder d : {Decoder{"FastAuto", codec::Method::kFast, FastLoop::kAuto},
                          Decoder{"FastPortable", codec::Method::kFast, FastLoop::kPortable},
                          Decoder{"FastWide", codec::Method::kFast, FastLoop::kWide}}) {
    if (FastLoopAvailable(d.loop)) all.push_back(d);
  }
  return all;
}

inline std::vector<Decoder> AllDecoders() {
  std::vector<Decoder> all = FastDecoders();
  all.push_back({"Best", codec::Method::kBest, FastLoop::kAuto});
  return all;
}

// The decoders of one method.
inline std::vector<Decoder> DecodersOf(codec::Method method) {
  return method == codec::Method::kFast ? FastDecoders() : std::vector<Decoder>{AllDecoders().back()};
}

}  // namespace zem::strip
