// Reads a PNG back as 8-bit RGB, for checking dumped screens.
#pragma once

#include <spng.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_png {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Returns false if the file cannot be opened or decoded. If only the pixel decoding fails, the
// image already has its size and buffer set, so use it only after true.
inline bool ReadPng(const std::string& path, Image* image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_file(ctx, file);
  spng_ihdr ihdr{};
  size_t size = 0;
  // The size is that of the RGB output, three bytes a pixel, whatever colour type the file stores:
  // 320 by 200 needs 192000 bytes.
  bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    image->width = static_cast<int>(ihdr.width);
    image->height = static_cast<int>(ihdr.height);
    image->rgb.resize(size);
    ok = spng_decode_image(ctx, image->rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
  }
  spng_ctx_free(ctx);
  std::fclose(file);
  return ok;
}

}  // namespace testing_png
