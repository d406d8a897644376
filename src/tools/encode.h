// zem encode: PNG files, one animated GIF or raw frames on a stream into a
// ZEM file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codec/strip_encode.h"

namespace zem::tools {

struct EncodeSettings {
  std::string output;
  std::vector<std::string> inputs;  // PNG files in order, one GIF, or "-" with raw
  codec::Method method = codec::Method::kFast;
  std::optional<uint8_t> depth;  // bytes per pixel; default: 1 for palette input, 2 for rgb565, else 3
  std::optional<double> fps;     // default: from the GIF's delays, else 25 (with a warning for raw frames)
  bool delta = false;
  bool intra = false;
  bool dither = false;
  std::optional<std::string> raw;       // "WxH:FMT" for "-"
  std::optional<std::string> palette;   // palette file for pal8
  std::array<uint8_t, 3> background{};  // a GIF's canvas where nothing was drawn
  std::optional<unsigned> threads;      // coding threads; default: the cores this process may use
};

struct EncodeResult {
  uint32_t frames = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  double fps = 0;
  uint64_t bytes = 0;
  std::vector<std::string> warnings;  // what the file does not keep of the input, one line each
};

// Writes settings.output; throws ToolError (naming the file and the
// reason), leaving no output behind. `in` is the stream "-" reads.
EncodeResult Encode(const EncodeSettings& settings, std::FILE* in = stdin);

}  // namespace zem::tools
