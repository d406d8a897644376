#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "tools/colour.h"
#include "tools/inputs.h"
#include "tools/output_file.h"

namespace zem::tools {

uint32_t RawFormat::FrameBytes() const {
  uint32_t bpp = format == PixelFormat::kIndexed ? 1 : format == PixelFormat::kRgb565 ? 2 : 3;
  return width * height * bpp;
}

std::string TooLargeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height) +
         " is more pixels than a ZEM frame holds (at most " + std::to_string(kMaxFramePixels) + ")";
}

std::string Counted(uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

RawFormat ParseRawFormat(const std::string& text) {
  RawFormat f;
  const size_t x = text.find('x'), colon = text.find(':');
  auto bad = [&](const std::string& why) { return ToolError("--raw " + text + ": " + why); };
  if (x == std::string::npos || colon == std::string::npos || colon < x) throw bad("expected WxH:FMT");
  auto number = [&](const std::string& part) {
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) {
      throw bad("a size must be a number from 1 to 65535");
    }
    unsigned long v = std::stoul(part);
    if (v < 1 || v > 65535) throw bad("a size must be a number from 1 to 65535");
    return static_cast<uint32_t>(v);
  };
  f.width = number(text.substr(0, x));
  f.height = number(text.substr(x + 1, colon - x - 1));
  const std::string fmt = text.substr(colon + 1);
  if (fmt == "pal8") {
    f.format = PixelFormat::kIndexed;
  } else if (fmt == "rgb565") {
    f.format = PixelFormat::kRgb565;
  } else if (fmt == "rgb24" || fmt == "bgr24") {
    f.format = PixelFormat::kRgb;
    f.bgr = fmt == "bgr24";
  } else {
    throw bad("FMT must be pal8, rgb565, bgr24 or rgb24");
  }
  if (uint64_t{f.width} * f.height > kMaxFramePixels) throw bad(TooLargeText(f.width, f.height));
  return f;
}

RawReader::RawReader(std::FILE* stream, std::string name, const RawFormat& format,
                     std::vector<uint8_t> palette)
    : stream_(stream), name_(std::move(name)), format_(format), palette_(std::move(palette)) {}

namespace {

// Reads up to size bytes into out, got of them, stopping at the end of the
// stream or at an error (failed). A stream on a descriptor is read with
// read(2) after a wait that an interrupt ends (no byte of it is buffered by
// stdio, which this reader never uses on it); others with fread.
void ReadInto(std::FILE* stream, uint8_t* out, size_t size, size_t& got, bool& failed) {
  const int fd = fileno(stream);
  if (fd < 0) {
    StopIfInterrupted();
    got = std::fread(out, 1, size, stream);
    failed = got != size && std::ferror(stream);
    return;
  }
  while (got < size) {
    WaitUntilReadable(fd);
    const ssize_t n = read(fd, out + got, size - got);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed = true;
      return;
    }
    got += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<Picture> RawReader::Next() {
  Picture picture;
  picture.width = format_.width;
  picture.height = format_.height;
  picture.format = format_.format;
  picture.pixels.resize(format_.FrameBytes());
  size_t got = 0;
  bool failed = false;
  ReadInto(stream_, picture.pixels.data(), picture.pixels.size(), got, failed);
  if (got == 0 && !failed) return std::nullopt;
  if (got != picture.pixels.size()) {
    StopIfInterrupted();
    if (failed) throw ToolError(name_ + ": read error after " + std::to_string(frames_) + " frames");
    throw ToolError(name_ + ": the input ends inside frame " + std::to_string(frames_ + 1) + " (" +
                    std::to_string(got) + " of " + std::to_string(picture.pixels.size()) + " bytes)");
  }
  ++frames_;
  if (format_.bgr) SwapRedBlue(picture.pixels.data(), picture.pixels.size() / 3, picture.pixels.data());
  if (picture.format == PixelFormat::kIndexed) {
    for (uint8_t index : picture.pixels) {
      if (size_t{index} * 3 >= palette_.size()) {
        throw ToolError(name_ + ": frame " + std::to_string(frames_) + " names colour " +
                        std::to_string(index) + ", past the palette's " +
                        std::to_string(palette_.size() / 3) + " entries");
      }
    }
    picture.palette = palette_;
  }
  return picture;
}

std::vector<uint8_t> ReadPaletteFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw ToolError(path + ": cannot open the palette file: " + std::strerror(errno));
  std::vector<uint8_t> rgb(256 * 3 + 1);
  size_t got = std::fread(rgb.data(), 1, rgb.size(), file.get());
  if (got == 0 || got % 3 != 0 || got > 256 * 3) {
    // At most 769 bytes were read, so a longer file is only known to be longer.
    throw ToolError(
        path + ": a palette file holds 1 to 256 entries of 3 bytes (red, green, blue), " +
        (got > 256 * 3 ? std::string("this one is longer than 768") : "not " + std::to_string(got)) +
        " bytes");
  }
  rgb.resize(got);
  return rgb;
}

}  // namespace zem::tools
