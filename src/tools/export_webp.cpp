// Animated WebP, lossless, through libwebp's animation encoder: it finds
// each frame's changed rectangle and whether blending makes it smaller, and
// holds only the frames it has compressed until the file is assembled.
#include <malloc.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "tools/export_sink.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr double kMillisecondsPerSecond = 1000;

class WebpSink : public FrameSink {
 public:
  explicit WebpSink(const SinkSetup& setup) : path_(setup.path), width_(setup.width), height_(setup.height) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_))
      throw ToolError(path_ + ": libwebp's version does not match its headers");
    options.anim_params.loop_count = static_cast<int>(std::min<uint32_t>(setup.loop, 65535));
    // libwebp's lossless levels: method and quality (its effort) together.
    if (!WebPConfigLosslessPreset(&config_, setup.effort))
      throw ToolError(path_ + ": no WebP effort " + std::to_string(setup.effort));
    config_.thread_level = 1;
    // libwebp's buffers for each frame come and go: kept in the heap
    // rather than mapped and faulted in anew.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    encoder_ = WebPAnimEncoderNew(static_cast<int>(width_), static_cast<int>(height_), &options);
    if (!encoder_) throw ToolError(path_ + ": the WebP encoder cannot start (out of memory?)");
  }
  ~WebpSink() override { WebPAnimEncoderDelete(encoder_); }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw ToolError(path_ + ": libwebp's version does not match its headers");
    picture.use_argb = 1;
    picture.width = static_cast<int>(width_);
    picture.height = static_cast<int>(height_);
    const bool imported = WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width_ * 3)) != 0;
    const bool added = imported && WebPAnimEncoderAdd(encoder_, &picture, Milliseconds(time.start), &config_);
    WebPPictureFree(&picture);
    if (!added) Fail();
    end_ = Milliseconds(time.end);
  }

  void Finish() override {
    if (!WebPAnimEncoderAdd(encoder_, nullptr, end_, nullptr)) Fail();
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder_, &data)) Fail();
    try {
      SinkFile file(path_);
      file.Write(data.bytes, data.size);
      file.Commit();
    } catch (...) {
      WebPDataClear(&data);
      throw;
    }
    WebPDataClear(&data);
  }

 private:
  static int Milliseconds(double t) { return static_cast<int>(TimeUnits(t, kMillisecondsPerSecond)); }
  [[noreturn]] void Fail() const {
    const char* why = WebPAnimEncoderGetError(encoder_);
    throw ToolError(path_ + ": the WebP encoder failed" + (why && *why ? std::string(": ") + why : ""));
  }

  std::string path_;
  uint32_t width_, height_;
  WebPConfig config_;
  WebPAnimEncoder* encoder_ = nullptr;
  int end_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> MakeWebpSink(const SinkSetup& setup) {
  if (setup.width > WEBP_MAX_DIMENSION || setup.height > WEBP_MAX_DIMENSION) {
    throw ToolError(setup.path + ": WebP holds pictures of at most " + std::to_string(WEBP_MAX_DIMENSION) +
                    " pixels a side");
  }
  return std::make_unique<WebpSink>(setup);
}

}  // namespace zem::tools
