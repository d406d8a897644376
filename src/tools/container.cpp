#include "tools/container.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "anim/frame_decoder.h"
#include "runtime/number_format.h"
#include "driver/report.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ToolError(path + ": cannot open the file: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f.get())) throw ToolError(path + ": read error");
  return bytes;
}

// Little-endian fields of a byte range, with bounds.
struct View {
  const uint8_t* data;
  uint64_t size;
  bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
  uint32_t U32(uint64_t at) const { return Has(at, 4) ? ReadDword(data + at) : 0; }
  uint16_t U16(uint64_t at) const {
    return Has(at, 2) ? static_cast<uint16_t>(data[at] | data[at + 1] << 8) : 0;
  }
};

// Fills the frame's chunk list and returns what is wrong with it ("" if nothing).
std::string ReadFrame(const View& file, const AnimHeader& h, FrameInfo& frame) {
  if (frame.lead_bytes > kReadBufferBytes) return "its lead part is over 65535 bytes";
  if (!file.Has(frame.pos, frame.lead_bytes)) return "its lead part lies past the end of the file";
  const View lead{file.data + frame.pos, frame.lead_bytes};
  frame.bytes = frame.lead_bytes;
  if (!lead.Has(0, 16)) return "its lead part does not hold the frame header";
  uint64_t pos = lead.U32(4);
  const int32_t count = static_cast<int32_t>(lead.U32(8));
  uint64_t streamed_at = uint64_t{frame.pos} + frame.lead_bytes;
  const uint64_t row_bytes = uint64_t{h.ImageWidth} * h.ImageDepth;
  for (int32_t c = 1; c <= count; ++c) {
    const std::string which = "chunk " + std::to_string(c);
    if (!lead.Has(pos, 8)) return which + " lies past the lead part";
    ChunkInfo chunk;
    chunk.type = lead.U32(pos);
    chunk.header_size = lead.U32(pos + 4);
    if ((chunk.type & 0xFFFF) == kChunkPalette) {
      if (!lead.Has(pos, 14)) return which + ": its palette header lies past the lead part";
      chunk.colour_count = lead.U32(pos + 8);
      chunk.first_colour = lead.U16(pos + 12);
      frame.chunks.push_back(chunk);
      if (uint64_t{chunk.first_colour} + chunk.colour_count > 256) return which + ": colours past entry 255";
      pos += uint64_t{chunk.header_size} + 3ull * chunk.colour_count;
      if (pos > lead.size) return which + ": its colours lie past the lead part";
    } else if ((chunk.type & 0xFFFF) == kChunkImage) {
      if (!lead.Has(pos, 16)) return which + ": its image header lies past the lead part";
      const int32_t strips = static_cast<int32_t>(lead.U32(pos + 8));
      const uint32_t lead_strips = lead.U32(pos + 12);
      frame.chunks.push_back(chunk);
      ChunkInfo& image = frame.chunks.back();
      if (strips > kMaxStrips) return which + ": more than 128 strips";
      const uint64_t records = pos + chunk.header_size;
      const uint32_t record_size = strips > 0 ? lead.U32(records + 4) : kStripRecordBytes;
      uint64_t data = records + uint64_t(strips > 0 ? strips : 0) * record_size;
      uint64_t rows = 0;
      for (int32_t k = 0; k < strips; ++k) {
        const uint64_t r = records + uint64_t(k) * kStripRecordBytes;
        if (!lead.Has(r, kStripRecordBytes)) return which + ": strip records lie past the lead part";
        StripInfo strip{lead.U32(r + 8), lead.U32(r + 12), lead.U32(r + 16), uint32_t(k) < lead_strips};
        image.strips.push_back(strip);
        const std::string s = which + ", strip " + std::to_string(k + 1);
        rows += strip.rows;
        if (strip.rows * row_bytes > kEmsUnitBytes) return s + ": over 65520 bytes decoded";
        if (!strip.compressed && strip.data_size > strip.rows * row_bytes)
          return s + ": more stored bytes than its rows hold";
        if (strip.lead) {
          if (!lead.Has(data, strip.data_size)) return s + ": its data lies past the lead part";
          data += strip.data_size;
        } else {
          if (strip.data_size > kMaxStreamedStrip) return s + ": a streamed strip over 65534 bytes";
          if (!file.Has(streamed_at, strip.data_size)) return s + ": its data lies past the end of the file";
          streamed_at += strip.data_size;
          frame.bytes += strip.data_size;
        }
      }
      if (rows != h.ImageHeight && strips > 0) {
        return which + ": its strips hold " + std::to_string(rows) + " rows, the image " +
               std::to_string(h.ImageHeight);
      }
      if (lead_strips < uint32_t(strips > 0 ? strips : 0) && c != count) {
        return which + ": an image chunk with streamed strips is not the last chunk";
      }
      pos = data;
    } else {
      frame.chunks.push_back(chunk);
      if (c != count)
        return which + ": unknown type " + std::to_string(chunk.type) +
               ", so the chunks after it are never read";
      break;
    }
  }
  return "";
}

// One decimal as the player writes it; a value no real number holds (a
// damaged header) as C prints it.
std::string Fixed1(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e30) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  return std::string(RealToText(RealFromDouble(v), 0, 1).view());
}

ReportData Report(const ContainerInfo& info) {
  ReportData d;
  d.FrameWidth = static_cast<uint16_t>(info.header.ImageWidth);
  d.FrameHeight = static_cast<uint16_t>(info.header.ImageHeight);
  d.ImageDepth = info.header.ImageDepth;
  d.FrameCount = info.header.FrameCount;
  d.FileBytes = static_cast<uint32_t>(std::min<uint64_t>(info.file_bytes, UINT32_MAX));
  return d;
}

std::string ChunkText(const ChunkInfo& c) {
  if ((c.type & 0xFFFF) == kChunkPalette) {
    return "palette " + std::to_string(c.first_colour) + "+" + std::to_string(c.colour_count);
  }
  if ((c.type & 0xFFFF) == kChunkImage) {
    size_t lead = 0, packed = 0;
    for (const StripInfo& s : c.strips) lead += s.lead, packed += s.compressed != 0;
    return "image " + std::to_string(c.strips.size()) + " strips (" + std::to_string(lead) + " lead, " +
           std::to_string(packed) + " compressed)";
  }
  return "type " + std::to_string(c.type);
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* MethodName(uint32_t flags) {
  return flags & kFlagFast ? "FAST" : "BEST";
}

}  // namespace

ContainerInfo ReadContainer(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWhole(path);
  const View file{bytes.data(), bytes.size()};
  ContainerInfo info;
  info.path = path;
  info.file_bytes = bytes.size();
  if (file.U32(0) != kAnimMagic) throw ToolError(path + ": not a ZEM file (no ZEM magic)");
  AnimHeader& h = info.header;
  h.HeaderSize = file.U32(4);
  if (h.HeaderSize < 8 || h.HeaderSize > 65535)
    throw ToolError(path + ": header size " + std::to_string(h.HeaderSize) + " is not usable");
  View header{bytes.data(), std::min<uint64_t>(h.HeaderSize, bytes.size())};
  h.Version = header.U32(8);
  h.ImageWidth = header.U32(12);
  h.ImageHeight = header.U32(16);
  h.ImageDepth = header.U32(20);
  h.Flags = header.U32(24);
  h.FrameCount = static_cast<int32_t>(header.U32(28));
  h.IntraOnly = header.U32(32);
  if (header.Has(36, 8)) std::memcpy(&h.FramesPerSecond, bytes.data() + 36, 8);
  h.AcceptMark = header.U32(56);
  if (h.Version != kAnimVersion)
    throw ToolError(path + ": ZEM version " + std::to_string(h.Version) + " is not supported");
  if (h.AcceptMark == 0) throw ToolError(path + ": ZEM version not supported (accept mark 0)");

  if (h.ImageDepth < 1 || h.ImageDepth > 3)
    info.problem = "depth " + std::to_string(h.ImageDepth) + " is not 1, 2 or 3";
  else if (h.ImageWidth == 0 || h.ImageHeight == 0)
    info.problem = "the image is empty";
  else if (h.FrameCount < 1 || h.FrameCount > 65536)
    info.problem = "frame count " + std::to_string(h.FrameCount) + " is outside 1 to 65536";
  else if (!file.Has(h.HeaderSize, kGroupIndexBytes))
    info.problem = "the group index lies past the end of the file";
  if (!info.problem.empty()) return info;

  const uint32_t groups = (static_cast<uint32_t>(h.FrameCount) + kFramesPerGroup - 1) / kFramesPerGroup;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t table = file.U32(uint64_t{h.HeaderSize} + g * 4);
    info.group_tables.push_back(table);
    if (!file.Has(table, kFrameTableBytes)) {
      info.problem = "the frame table of group " + std::to_string(g) + " lies past the end of the file";
      return info;
    }
  }
  for (uint32_t n = 1; n <= static_cast<uint32_t>(h.FrameCount); ++n) {
    const uint64_t entry = uint64_t{info.group_tables[(n - 1) / kFramesPerGroup]} +
                           ((n - 1) % kFramesPerGroup) * kFrameEntryBytes;
    FrameInfo frame;
    frame.number = n;
    frame.pos = file.U32(entry);
    frame.lead_bytes = file.U32(entry + 4);
    frame.problem = ReadFrame(file, h, frame);
    info.frames.push_back(std::move(frame));
  }
  return info;
}

std::string RatioText(const ContainerInfo& info) {
  const ReportData d = Report(info);
  const double raw = RawBytes(d);
  return std::string(RealToText(CompressionRatio(raw, d.FileBytes), 0, 1).view()) + ":1 (" +
         std::string(RealToText(SavedPercent(raw, d.FileBytes), 0, 1).view()) + "%)";
}

std::string DescribeText(const ContainerInfo& info) {
  const AnimHeader& h = info.header;
  std::string out;
  char line[256];
  auto add = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-14s %s\n", label, value.c_str());
    out += line;
  };
  add("file:", info.path);
  add("header size:", std::to_string(h.HeaderSize));
  add("version:", std::to_string(h.Version));
  add("resolution:", std::to_string(h.ImageWidth) + "x" + std::to_string(h.ImageHeight) + ", " +
                         std::to_string(h.ImageDepth * 8) + "bit");
  add("flags:", std::to_string(h.Flags) + " (" + MethodName(h.Flags) +
                    (h.Flags & kFlagDelta ? ", delta-coded" : "") + ")");
  add("frames:", std::to_string(h.FrameCount));
  add("intra only:", std::to_string(h.IntraOnly));
  add("frames/sec:", Fixed1(h.FramesPerSecond));
  add("accept mark:", std::to_string(h.AcceptMark));
  add("groups:", std::to_string(info.group_tables.size()));
  add("file bytes:", std::to_string(info.file_bytes));
  add("compression:", std::string(MethodName(h.Flags)) + ", ratio " + RatioText(info));
  if (!info.problem.empty()) add("problem:", info.problem);
  for (const FrameInfo& f : info.frames) {
    std::string chunks;
    for (const ChunkInfo& c : f.chunks) chunks += (chunks.empty() ? "" : ", ") + ChunkText(c);
    std::snprintf(line, sizeof line, "frame %6u: %8" PRIu64 " bytes at %10u, lead %5u: ", f.number, f.bytes,
                  f.pos, f.lead_bytes);
    out += line + (chunks.empty() ? std::string("no chunks") : chunks);
    if (!f.problem.empty()) out += "; problem: " + f.problem;
    out += "\n";
  }
  return out;
}

std::string DescribeJson(const ContainerInfo& info) {
  const AnimHeader& h = info.header;
  const ReportData d = Report(info);
  const double raw = RawBytes(d);
  std::string out = "{\n";
  auto field = [&](const char* name, const std::string& value) {
    out += std::string("  \"") + name + "\": " + value + ",\n";
  };
  field("file", JsonString(info.path));
  field("header_size", std::to_string(h.HeaderSize));
  field("version", std::to_string(h.Version));
  field("width", std::to_string(h.ImageWidth));
  field("height", std::to_string(h.ImageHeight));
  field("depth", std::to_string(h.ImageDepth));
  field("flags", std::to_string(h.Flags));
  field("method", JsonString(MethodName(h.Flags)));
  field("delta", h.Flags & kFlagDelta ? "true" : "false");
  field("frame_count", std::to_string(h.FrameCount));
  field("intra_only", std::to_string(h.IntraOnly));
  char fps[64];
  std::snprintf(fps, sizeof fps, "%.17g", h.FramesPerSecond);
  field("fps", std::isfinite(h.FramesPerSecond) ? fps : "null");
  field("accept_mark", std::to_string(h.AcceptMark));
  field("file_bytes", std::to_string(info.file_bytes));
  char raw_text[64];
  std::snprintf(raw_text, sizeof raw_text, "%.0f", raw);
  field("raw_bytes", raw_text);
  field("ratio", Fixed1(RealToDouble(CompressionRatio(raw, d.FileBytes))));
  field("saved_percent", Fixed1(RealToDouble(SavedPercent(raw, d.FileBytes))));
  if (!info.problem.empty()) field("problem", JsonString(info.problem));
  std::string groups;
  for (uint32_t table : info.group_tables) groups += (groups.empty() ? "" : ", ") + std::to_string(table);
  field("group_tables", "[" + groups + "]");
  out += "  \"frames\": [";
  for (size_t i = 0; i < info.frames.size(); ++i) {
    const FrameInfo& f = info.frames[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"frame\": " + std::to_string(f.number) + ", \"pos\": " + std::to_string(f.pos) +
           ", \"lead_bytes\": " + std::to_string(f.lead_bytes) + ", \"bytes\": " + std::to_string(f.bytes) +
           ", \"chunks\": [";
    for (size_t c = 0; c < f.chunks.size(); ++c) {
      const ChunkInfo& k = f.chunks[c];
      out += c ? ", " : "";
      if ((k.type & 0xFFFF) == kChunkPalette) {
        out += "{\"type\": \"palette\", \"first\": " + std::to_string(k.first_colour) +
               ", \"count\": " + std::to_string(k.colour_count) + "}";
      } else if ((k.type & 0xFFFF) == kChunkImage) {
        out += "{\"type\": \"image\", \"strips\": [";
        for (size_t s = 0; s < k.strips.size(); ++s) {
          const StripInfo& st = k.strips[s];
          out += std::string(s ? ", " : "") + "{\"rows\": " + std::to_string(st.rows) +
                 ", \"bytes\": " + std::to_string(st.data_size) +
                 ", \"compressed\": " + (st.compressed ? "true" : "false") +
                 ", \"lead\": " + (st.lead ? "true" : "false") + "}";
        }
        out += "]}";
      } else {
        out += "{\"type\": " + std::to_string(k.type) + "}";
      }
    }
    out += "]";
    if (!f.problem.empty()) out += ", \"problem\": " + JsonString(f.problem);
    out += "}";
  }
  out += info.frames.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace zem::tools
