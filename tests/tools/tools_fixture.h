// A temporary working folder per test, synthetic animations, and the zem
// executable run with arguments, standard input and captured output.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tools/inputs.h"
#include "tools/picture.h"
#include "tools/png_io.h"

namespace tools_test {

using Bytes = std::vector<uint8_t>;

// Frame t of a w x h animation, red, green, blue: a gradient, a block that
// moves one pixel per frame and, with `noise`, a band of hashed bytes that no
// code compresses (its strips are stored and streamed).
inline Bytes MakeRgb(uint32_t w, uint32_t h, uint32_t t, bool noise = false) {
  Bytes rgb(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>((x + y) * 2);
      if (x >= t && x < t + 8 && y >= h / 4 && y < h / 4 + 8)
        p[0] = 250, p[1] = 20, p[2] = static_cast<uint8_t>(t);
      if (noise && y >= h / 2) {
        uint32_t v = (x * 2654435761u) ^ (y * 40503u) ^ (t * 97u);
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
        p[2] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return rgb;
}

// Rounds each pixel to a colour that 5:6:5 holds (bit-replicated fields).
inline Bytes To565Colours(Bytes rgb) {
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = static_cast<uint8_t>((rgb[i] & 0xF8) | rgb[i] >> 5);
    rgb[i + 1] = static_cast<uint8_t>((rgb[i + 1] & 0xFC) | rgb[i + 1] >> 6);
    rgb[i + 2] = static_cast<uint8_t>((rgb[i + 2] & 0xF8) | rgb[i + 2] >> 5);
  }
  return rgb;
}

// Frame t of a palette animation: indexes and a palette that rotates by
// `palette_step` entries per frame.
inline zem::tools::Picture MakeIndexed(uint32_t w, uint32_t h, uint32_t t, uint32_t palette_step,
                                       uint32_t entries = 256) {
  zem::tools::Picture p;
  p.width = w;
  p.height = h;
  p.format = zem::tools::PixelFormat::kIndexed;
  p.pixels.resize(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = (x / 2 + y) % entries;
      if (x >= t && x < t + 4 && y < 4) v = entries - 1;
      p.pixels[size_t{y} * w + x] = static_cast<uint8_t>(v);
    }
  }
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t c = (i + t * palette_step) % 256;
    p.palette.insert(p.palette.end(),
                     {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 3)});
  }
  return p;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The w x h part of an RGB picture `width` pixels wide, from (x, y).
inline Bytes Crop(const Bytes& rgb, uint32_t width, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Bytes out;
  for (uint32_t row = 0; row < h; ++row) {
    const auto from = rgb.begin() + static_cast<std::ptrdiff_t>((size_t{y + row} * width + x) * 3);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(size_t{w} * 3));
  }
  return out;
}

struct ZemRun {
  int code = -1;
  std::string out, err;
};

class ToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<zem::test::ScratchDir>("zem-tools");
    dir_ = scratch_->path();
  }
  void TearDown() override {
    if (sink_) std::fclose(sink_);
    scratch_.reset();
  }

 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes each picture as NNN.png (palette PNGs for indexed pictures).
  std::vector<std::string> WritePngs(const std::vector<zem::tools::Picture>& pictures) const {
    std::vector<std::string> paths;
    for (size_t i = 0; i < pictures.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "in%03u.png", static_cast<unsigned>(i + 1) % 1000);
      const zem::tools::Picture& p = pictures[i];
      paths.push_back(Path(name));
      zem::tools::WritePng(paths.back(), p.width, p.height, p.pixels,
                           p.format == zem::tools::PixelFormat::kIndexed ? &p.palette : nullptr);
    }
    return paths;
  }

  // Runs zem (or `program`) with `args` (shell words) in the test's folder,
  // with `stdin_file` as its input and the variable assignments `env`.
  ZemRun Zem(const std::string& args, const std::string& stdin_file = "/dev/null",
             const std::string& env = "", const char* program = ZEM_EXE) const {
    ZemRun run;
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const std::string command = "cd '" + dir_.string() + "' && " + env + " '" + program + "' " + args +
                                " <'" + stdin_file + "' >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes o = ReadFile(out), e = ReadFile(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
  }

  // Names in the test's folder, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Where the commands' reports go when a test does not read them.
  std::FILE* Sink() {
    if (!sink_) sink_ = std::fopen("/dev/null", "w");
    return sink_;
  }

  std::unique_ptr<zem::test::ScratchDir> scratch_;
  std::filesystem::path dir_;
  std::FILE* sink_ = nullptr;
};

}  // namespace tools_test
