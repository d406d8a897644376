/*
 * Renders the machine's visible picture and saves it as a numbered PNG. FrameDump::Write fills a
 * pixel buffer that it keeps between calls; WritePng encodes it entirely in memory, and only a
 * finished image goes on to WriteWholeFile.
 */
#include "host/frame_dump.h"

#include <spng.h>

#include <cstdio>
#include <memory>

#include "host/safe_file.h"

namespace host {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height,
              std::string* error) {
  // Widening before multiplying keeps the product out of int; 320x200 needs exactly 192000 bytes.
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3) {
    return Fail(error, path + ": no picture to write");
  }
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(error, path + ": out of memory");
  // spng_get_png_buffer below works only with this option, set before encoding.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) return Fail(error, path + ": " + spng_strerror(rc));
  size_t size = 0;
  int get_rc = 0;
  // The caller owns the encoded buffer, which libspng allocates with malloc, hence std::free.
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &get_rc), &std::free);
  if (!png) return Fail(error, path + ": " + spng_strerror(get_rc));

  // A frame's name is ours to make: a link planted under it is not followed.
  // No fsync: it would cost the playback its time on a slow disk.
  SafeFileOptions options;
  options.follow_links = false;
  options.sync = SyncWhen::kNever;
  return WriteWholeFile(path, png.get(), size, options, error);
}

bool FrameDump::Write(const pc::Machine& m, std::string* error) {
  int width = 0;
  int height = 0;
  pc::RenderScreen(m, rgb_, width, height);
  // A screen without a picture counts as success and uses up no number.
  if (width == 0 || height == 0) return true;
  char name[16];
  // Even a ten-digit number fits: 10 + 4 + the terminating zero is 15 bytes.
  std::snprintf(name, sizeof name, "%06u.png", written_ + 1);
  if (!WritePng(dir_ + "/" + name, rgb_, width, height, error)) return false;
  ++written_;
  return true;
}

}  // namespace host
