// The structure of a ZEM file as read on the host, for zem info and as the
// structural half of zem verify: header, group index, every frame's table
// entry and chunk list, with what is wrong in each. Its descriptions are
// container_describe.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anim/anim_file.h"
#include "tools/container_describe.h"

namespace zem::tools {

struct StripInfo {
  uint32_t data_size = 0;
  uint32_t rows = 0;
  uint32_t compressed = 0;
  bool lead = false;  // the data lies in the frame's lead part
};

struct ChunkInfo {
  uint32_t type = 0;
  uint32_t header_size = 0;
  uint32_t first_colour = 0;  // palette chunks
  uint32_t colour_count = 0;
  std::vector<StripInfo> strips;  // image chunks
};

struct FrameInfo {
  uint32_t number = 0;  // 1-based
  uint32_t pos = 0;
  uint32_t lead_bytes = 0;
  uint64_t bytes = 0;  // lead part and streamed strip data
  std::vector<ChunkInfo> chunks;
  std::string problem;  // empty when the frame's structure is sound
};

struct ContainerInfo {
  std::string path;
  AnimHeader header;  // Magic reads 0, as the player keeps it
  uint64_t file_bytes = 0;
  std::vector<uint32_t> group_tables;  // file offset of each used group's frame table
  std::vector<FrameInfo> frames;
  std::string problem;  // a fault of the header or the group index
};

// Reads the file's structure: its header as the player reads it, then the
// group index, the frame tables and each frame's lead part, a piece at a
// time. Throws ToolError when the file cannot be read or is no ZEM file the
// player accepts (magic, version, accept mark).
ContainerInfo ReadContainer(const std::string& path);

}  // namespace zem::tools
