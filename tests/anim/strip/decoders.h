// Every strip decoder the processor runs: each loop of each method, for the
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
  FastLoop loop;

  StripResult operator()(const uint8_t* source, size_t bytes, uint8_t* segment, uint16_t offset,
                         uint16_t width, uint16_t rows, uint16_t depth) const {
    return method == codec::Method::kFast
               ? DecodeFastWith(loop, source, bytes, segment, offset, width, rows, depth)
               : DecodeBestWith(loop, source, bytes, segment, offset, width, rows, depth);
  }
};

// The decoders of one method: each loop the processor runs.
inline std::vector<Decoder> DecodersOf(codec::Method method) {
  const bool fast = method == codec::Method::kFast;
  std::vector<Decoder> all;
  for (const Decoder d : {Decoder{fast ? "FastAuto" : "BestAuto", method, FastLoop::kAuto},
                          Decoder{fast ? "FastPortable" : "BestPortable", method, FastLoop::kPortable},
                          Decoder{fast ? "FastWide" : "BestWide", method, FastLoop::kWide}}) {
    if (FastLoopAvailable(d.loop)) all.push_back(d);
  }
  return all;
}

inline std::vector<Decoder> AllDecoders() {
  std::vector<Decoder> all = DecodersOf(codec::Method::kFast);
  for (const Decoder& d : DecodersOf(codec::Method::kBest)) all.push_back(d);
  return all;
}

}  // namespace zem::strip
