// PNG output: true colour for export, palette images for making inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/safe_file.h"

namespace zem::tools {

// Writes an 8-bit RGB (rgb: width x height x 3) or, with a palette, an
// 8-bit palette PNG (pixels: width x height indexes). Favours speed over
// size. The file is written whole (tools/output_file.h), synced as `sync`
// says. A symbolic link under its name is refused, as for names the program
// makes, unless follow_links: for a name the user gave. Throws ToolError
// naming the file.
void WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
              const std::vector<uint8_t>* palette = nullptr, bool follow_links = false,
              host::SyncWhen sync = host::SyncWhen::kAlways);

}  // namespace zem::tools
