// The part of libspng's encoder that host/frame_dump.cpp uses, for the web
// build, which has no libspng: 8-bit images into a PNG whose image data is
// zlib's stored (uncompressed) blocks. Every PNG reader takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

enum { SPNG_CTX_ENCODER = 2 };
enum { SPNG_ENCODE_TO_BUFFER = 12 };
enum { SPNG_COLOR_TYPE_TRUECOLOR = 2 };
enum { SPNG_FMT_PNG = 256 };
enum { SPNG_ENCODE_FINALIZE = 2 };

struct spng_ihdr {
  uint32_t width;
  uint32_t height;
  uint8_t bit_depth;
  uint8_t color_type;
  uint8_t compression_method;
  uint8_t filter_method;
  uint8_t interlace_method;
};

struct spng_ctx {
  spng_ihdr ihdr{};
  std::vector<uint8_t> png;
};

namespace spng_web {

enum : int { kOk = 0, kBadHeader = 1, kBadSize = 2, kNothingEncoded = 3 };

inline uint32_t Crc(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc(out.data() + start, out.size() - start));
}

}  // namespace spng_web

inline spng_ctx* spng_ctx_new(int) { return new spng_ctx; }
inline void spng_ctx_free(spng_ctx* ctx) { delete ctx; }
inline int spng_set_option(spng_ctx*, int, int) { return 0; }

inline int spng_set_ihdr(spng_ctx* ctx, const spng_ihdr* ihdr) {
  if (ihdr->bit_depth != 8 || ihdr->color_type != SPNG_COLOR_TYPE_TRUECOLOR) return spng_web::kBadHeader;
  ctx->ihdr = *ihdr;
  return 0;
}

inline int spng_encode_image(spng_ctx* ctx, const void* image, size_t size, int, int) {
  using spng_web::Put32;
  const spng_ihdr& h = ctx->ihdr;
  size_t row = size_t{h.width} * 3;
  if (h.width == 0 || size != row * h.height) return spng_web::kBadSize;
  // The filtered rows (filter 0), as zlib stored blocks.
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * h.height);
  const auto* pixels = static_cast<const uint8_t*>(image);
  for (uint32_t y = 0; y < h.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t n = raw.size() - at < 0xFFFF ? raw.size() - at : 0xFFFF;
    z.push_back(at + n == raw.size() ? 1 : 0);
    auto len = static_cast<uint16_t>(n);
    auto nlen = static_cast<uint16_t>(~len);
    z.insert(z.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(nlen),
                       static_cast<uint8_t>(nlen >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, b << 16 | a);

  std::vector<uint8_t>& png = ctx->png;
  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, h.width);
  Put32(header, h.height);
  header.insert(header.end(), {8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0});
  spng_web::Chunk(png, "IHDR", header);
  spng_web::Chunk(png, "IDAT", z);
  spng_web::Chunk(png, "IEND", {});
  return 0;
}

inline void* spng_get_png_buffer(spng_ctx* ctx, size_t* size, int* error) {
  *error = 0;
  if (ctx->png.empty()) {
    *error = spng_web::kNothingEncoded;
    return nullptr;
  }
  void* out = std::malloc(ctx->png.size());
  if (!out) return nullptr;
  std::memcpy(out, ctx->png.data(), ctx->png.size());
  *size = ctx->png.size();
  return out;
}

inline const char* spng_strerror(int error) {
  switch (error) {
    case spng_web::kBadHeader:
      return "only 8-bit RGB";
    case spng_web::kBadSize:
      return "image size does not match the header";
    case spng_web::kNothingEncoded:
      return "nothing encoded";
    default:
      return "unknown error";
  }
}
