#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/inputs.h"
#include "tools/output_file.h"
#include "tools/png_io.h"

namespace zem::tools {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw ToolError(path + ": " + why);
}

}  // namespace

Picture ReadPng(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) Fail(path, std::string("cannot open the file: ") + std::strerror(errno));
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) Fail(path, "out of memory");
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_file(ctx.get(), file.get());
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    Fail(path, std::string("not a PNG file: ") + spng_strerror(rc));
  if (uint64_t{ihdr.width} * ihdr.height > kMaxFramePixels) Fail(path, TooLargeText(ihdr.width, ihdr.height));
  Picture picture;
  picture.width = ihdr.width;
  picture.height = ihdr.height;
  const size_t pixels = size_t{ihdr.width} * ihdr.height;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    if (int rc = spng_get_plte(ctx.get(), &plte); rc != 0)
      Fail(path, std::string("no palette: ") + spng_strerror(rc));
    picture.format = PixelFormat::kIndexed;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      picture.palette.insert(picture.palette.end(),
                             {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
    }
    size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size); rc != 0)
      Fail(path, spng_strerror(rc));
    std::vector<uint8_t> packed(size);
    if (int rc = spng_decode_image(ctx.get(), packed.data(), size, SPNG_FMT_PNG, 0); rc != 0) {
      Fail(path, spng_strerror(rc));
    }
    // Rows of 1-, 2- and 4-bit indexes are packed, the first pixel in the high bits.
    const unsigned bits = ihdr.bit_depth;
    const size_t row_bytes = (size_t{ihdr.width} * bits + 7) / 8;
    picture.pixels.resize(pixels);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
      const uint8_t* row = packed.data() + y * row_bytes;
      for (uint32_t x = 0; x < ihdr.width; ++x) {
        size_t bit = size_t{x} * bits;
        unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        uint8_t index = static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << bits) - 1));
        if (size_t{index} * 3 >= picture.palette.size())
          Fail(path, "a pixel names a colour past the palette");
        picture.pixels[size_t{y} * ihdr.width + x] = index;
      }
    }
    return picture;
  }
  picture.format = PixelFormat::kRgb;
  picture.pixels.resize(pixels * 3);
  if (int rc = spng_decode_image(ctx.get(), picture.pixels.data(), picture.pixels.size(), SPNG_FMT_RGB8, 0);
      rc != 0) {
    Fail(path, spng_strerror(rc));
  }
  return picture;
}

void WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
              const std::vector<uint8_t>* palette, bool follow_links, host::SyncWhen sync) {
  const size_t expected = size_t{width} * height * (palette ? 1 : 3);
  if (width == 0 || height == 0 || pixels.size() != expected) Fail(path, "no picture to write");
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) Fail(path, "out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0 && palette) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(std::min<size_t>(palette->size() / 3, 256));
    if (plte.n_entries == 0) Fail(path, "an empty palette");
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {(*palette)[i * 3], (*palette)[i * 3 + 1], (*palette)[i * 3 + 2], 0};
    }
    rc = spng_set_plte(ctx.get(), &plte);
  }
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) Fail(path, spng_strerror(rc));
  size_t size = 0;
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &rc), &std::free);
  if (!png) Fail(path, spng_strerror(rc));
  OutputFile file(path, {}, follow_links, sync);
  file.Write(png.get(), size);
  file.Commit();
}

}  // namespace zem::tools
