/*
 * Turns a ContainerInfo that has already been read into zem info's text or JSON, without touching
 * the file. Report copies the header into the driver's ReportData, so that the raw size, ratio and
 * percentage come from the same functions as the player's report. DescribeText and DescribeJson
 * show largely the same facts and share the helpers for the method name and the cut-off screen, so
 * a new field usually belongs in both. Screen and problem entries appear only when there is
 * something to say.
 */
#include "tools/container_describe.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "driver/report.h"
#include "format/zem_format.h"
#include "runtime/number_format.h"
#include "tools/container.h"
#include "tools/play.h"

namespace zem::tools {
namespace {

// One decimal as the player writes it; a value no real number holds (a
// damaged header) as C prints it.
std::string Fixed1(double v) {
  // Such values do not reach RealFromDouble: 1e31 comes out as "1e+31".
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
  // Clamped, not cut to its low 32 bits: a file of 4294967297 bytes would otherwise count as 1
  // byte and show an absurd ratio.
  d.FileBytes = static_cast<uint32_t>(std::min<uint64_t>(info.file_bytes, UINT32_MAX));
  return d;
}

// Palette chunks read as first entry plus count, so "palette 16+32" covers entries 16 to 47. Image
// chunks give totals over their strips, such as "image 4 strips (1 lead, 3 compressed)".
std::string ChunkText(const ChunkInfo& c) {
  if (format::ChunkKind(c.type) == format::kChunkPalette) {
    return "palette " + std::to_string(c.first_colour) + "+" + std::to_string(c.colour_count);
  }
  if (format::ChunkKind(c.type) == format::kChunkImage) {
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
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below.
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

// When the frame is larger than the screen the player picks: that screen,
// and the /R that shows the frame whole (or that none does).
std::string CutText(const AnimHeader& h) {
  const ScreenSize screen = PlayerScreen(h.ImageWidth, h.ImageDepth);
  // An empty text stands for "nothing to report", either because no screen was found or because
  // the frame fits; the callers then leave the entry out.
  if (screen.width == 0 || (h.ImageWidth <= screen.width && h.ImageHeight <= screen.height)) return "";
  const std::string cut =
      std::to_string(screen.width) + "x" + std::to_string(screen.height) + " cuts the frame; ";
  // The result is the number to give to /R, or 0 when no resolution holds the frame.
  const uint16_t whole = FitResolution(h.ImageWidth, h.ImageHeight, h.ImageDepth);
  if (!whole) return cut + "no screen shows it whole";
  const ScreenSize fit = PlayerScreen(whole, h.ImageDepth);
  return cut + "/R" + std::to_string(whole) + " (" + std::to_string(fit.width) + "x" +
         std::to_string(fit.height) + ") shows it whole";
}

const char* MethodName(uint32_t flags) {
  return flags & format::kFlagFast ? "FAST" : "BEST";
}

}  // namespace

// Uses the clamped size from Report, so the text and the JSON output start from the same figures.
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
  // Pads the label to 14 columns so that the values line up.
  auto add = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-14s %s\n", label, value.c_str());
    out += line;
  };
  add("file:", info.path);
  add("header size:", std::to_string(h.HeaderSize));
  add("version:", std::to_string(h.Version));
  add("resolution:", std::to_string(h.ImageWidth) + "x" + std::to_string(h.ImageHeight) + ", " +
                         std::to_string(h.ImageDepth * 8) + "bit");
  if (const std::string cut = CutText(h); !cut.empty()) add("screen:", cut);
  add("flags:", std::to_string(h.Flags) + " (" + MethodName(h.Flags) +
                    (h.Flags & format::kFlagDelta ? ", delta-coded" : "") + ")");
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
    // Only the numbers go through the fixed buffer, where their length is bounded. The chunk list
    // can be of any length and is appended to the string directly.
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
  // The value must already be valid JSON, quoted if it is a string. The comma is written each
  // time, so another member has to follow; "frames", written by hand below, must stay last.
  auto field = [&](const char* name, const std::string& value) {
    out += std::string("  \"") + name + "\": " + value + ",\n";
  };
  field("file", JsonString(info.path));
  field("header_size", std::to_string(h.HeaderSize));
  field("version", std::to_string(h.Version));
  field("width", std::to_string(h.ImageWidth));
  field("height", std::to_string(h.ImageHeight));
  field("depth", std::to_string(h.ImageDepth));
  if (const std::string cut = CutText(h); !cut.empty()) field("screen", JsonString(cut));
  field("flags", std::to_string(h.Flags));
  field("method", JsonString(MethodName(h.Flags)));
  field("delta", h.Flags & format::kFlagDelta ? "true" : "false");
  field("frame_count", std::to_string(h.FrameCount));
  field("intra_only", std::to_string(h.IntraOnly));
  char fps[64];
  // 17 significant digits are enough to read back the same double.
  std::snprintf(fps, sizeof fps, "%.17g", h.FramesPerSecond);
  // JSON has no way to write infinity or NaN, which a damaged header can hold.
  field("fps", std::isfinite(h.FramesPerSecond) ? fps : "null");
  field("accept_mark", std::to_string(h.AcceptMark));
  field("file_bytes", std::to_string(info.file_bytes));
  char raw_text[64];
  // Without decimals or an exponent, so that it reads as a whole number like file_bytes.
  std::snprintf(raw_text, sizeof raw_text, "%.0f", raw);
  field("raw_bytes", raw_text);
  // Converted back to double so that Fixed1 rounds it to the one decimal the text output shows.
  field("ratio", Fixed1(RealToDouble(CompressionRatio(raw, d.FileBytes))));
  field("saved_percent", Fixed1(RealToDouble(SavedPercent(raw, d.FileBytes))));
  // The member is missing, not empty, when the header and group index are in order; readers should
  // test for its presence.
  if (!info.problem.empty()) field("problem", JsonString(info.problem));
  std::string groups;
  for (uint32_t table : info.group_tables) groups += (groups.empty() ? "" : ", ") + std::to_string(table);
  field("group_tables", "[" + groups + "]");
  out += "  \"frames\": [";
  for (size_t i = 0; i < info.frames.size(); ++i) {
    const FrameInfo& f = info.frames[i];
    // The comma goes before each item except the first, so none trails the last one.
    out += i ? ",\n    " : "\n    ";
    out += "{\"frame\": " + std::to_string(f.number) + ", \"pos\": " + std::to_string(f.pos) +
           ", \"lead_bytes\": " + std::to_string(f.lead_bytes) + ", \"bytes\": " + std::to_string(f.bytes) +
           ", \"chunks\": [";
    for (size_t c = 0; c < f.chunks.size(); ++c) {
      const ChunkInfo& k = f.chunks[c];
      out += c ? ", " : "";
      if (format::ChunkKind(k.type) == format::kChunkPalette) {
        out += "{\"type\": \"palette\", \"first\": " + std::to_string(k.first_colour) +
               ", \"count\": " + std::to_string(k.colour_count) + "}";
      } else if (format::ChunkKind(k.type) == format::kChunkImage) {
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
        // Unknown chunks carry their type as a number, the known ones as a string.
        out += "{\"type\": " + std::to_string(k.type) + "}";
      }
    }
    out += "]";
    if (!f.problem.empty()) out += ", \"problem\": " + JsonString(f.problem);
    out += "}";
  }
  // Without frames the bracket closes at once and gives "[]"; otherwise it goes on a line of its
  // own after the last frame.
  out += info.frames.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace zem::tools
