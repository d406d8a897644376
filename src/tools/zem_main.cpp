// zem: makes, inspects, exports, verifies and benchmarks ZEM files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/encode.h"
#include "tools/inputs.h"
#include "tools/output_file.h"

namespace {

using namespace zem::tools;

uint8_t DepthBytes(int bits) {
  return static_cast<uint8_t>(bits / 8);
}

// --kind e|x|d: the frame buffer's kind, as bench, export and verify take it.
void AddKind(CLI::App* command, std::string& kind) {
  command->add_option("--kind", kind, "Frame buffer in EMS (e), XMS (x) or the swap file (d)")
      ->check(CLI::IsMember({"e", "x", "d", "E", "X", "D"}));
}

// --pix-fmt rgb24|native: the layout of raw frames.
void AddPixFmt(CLI::App* command, std::string& pix_fmt) {
  command->add_option("--pix-fmt", pix_fmt, "Raw frames as rgb24, or native: the file's 5:6:5 or bgr24")
      ->check(CLI::IsMember({"rgb24", "native"}));
}

// The kind given, upper case, or `otherwise`.
char KindLetter(const std::string& kind, char otherwise) {
  return kind.empty() ? otherwise : static_cast<char>(kind[0] & ~0x20);
}

}  // namespace

int main(int argc, char** argv) {
  CheckStandardOutputAtExit();
  CLI::App app{"zem: makes and checks ZEM animation files"};
  app.set_version_flag("--version", std::string("zem ") + kToolVersion);
  app.require_subcommand(1);

  EncodeSettings encode;
  std::string method = "fast";
  int depth_bits = 0;
  CLI::App* enc =
      app.add_subcommand("encode", "Encode PNG frames, an animated GIF or raw frames into a ZEM file");
  enc->add_option("-o,--output", encode.output, "The ZEM file to write")->required();
  enc->add_option("--method", method, "Strip compression")->check(CLI::IsMember({"fast", "best"}));
  enc->add_option("--depth", depth_bits,
                  "Bits per pixel (default: 8 for palette input, 16 for rgb565, else 24)")
      ->check(CLI::IsMember({8, 16, 24}));
  enc->add_option("--fps", encode.fps, "Frames per second (default: the GIF's delays, else 25)")
      ->check(CLI::PositiveNumber);
  enc->add_flag("--delta", encode.delta, "Delta-code 24-bit frames per colour channel");
  enc->add_flag("--intra", encode.intra, "Make every frame complete in itself (no skips)");
  enc->add_flag("--dither", encode.dither, "Diffuse the error when reducing true colour to 8 or 16 bits");
  enc->add_option("--raw", encode.raw,
                  "Raw frames on standard input (input \"-\"): WxH:FMT, FMT pal8, rgb565, bgr24 or rgb24");
  enc->add_option("--palette", encode.palette, "Palette file for pal8: 3 bytes (red, green, blue) per entry");
  enc->add_option("inputs", encode.inputs, "PNG files in order, one animated GIF, or - for raw frames")
      ->required();

  std::string info_file, info_pix_fmt = "rgb24";
  bool json = false, ffmpeg = false;
  CLI::App* info =
      app.add_subcommand("info", "Show the header, groups, frame sizes and chunks of a ZEM file");
  info->add_flag("--json", json, "Write JSON");
  info->add_flag("--ffmpeg", ffmpeg, "Print the ffmpeg input options that read `zem export --raw -`");
  AddPixFmt(info, info_pix_fmt);
  info->add_option("file", info_file, "ZEM file")->required()->check(CLI::ExistingFile);

  std::string export_file, frames, export_kind, export_format, raw_out, y4m_out, export_pix_fmt = "rgb24";
  ExportOptions export_options;
  CLI::App* exp = app.add_subcommand(
      "export", "Write the frames of a ZEM file as the player shows them: PNG files, WebP, GIF, APNG or raw");
  exp->add_option("file", export_file, "ZEM file")->required()->check(CLI::ExistingFile);
  CLI::Option* output = exp->add_option(
      "-o,--output", export_options.output,
      "A folder for 000001.png onwards, or a file: .webp, .gif, .png/.apng (animated), .y4m, .raw");
  CLI::Option* raw =
      exp->add_option("--raw", raw_out, "Raw frames (see --pix-fmt) to this file, - for standard output");
  CLI::Option* y4m =
      exp->add_option("--y4m", y4m_out, "YUV4MPEG2 frames to this file, - for standard output");
  output->excludes(raw, y4m);
  raw->excludes(y4m);
  exp->add_option("--format", export_format, "Output kind instead of the extension's")
      ->check(CLI::IsMember({"folder", "png", "apng", "webp", "gif", "raw", "y4m"}));
  exp->add_option("--frames", frames, "Frames A-B (A-: to the end; N: one frame)");
  exp->add_option("--loop", export_options.loop, "Plays of an animation, 0 for ever (the default)")
      ->check(CLI::Range(0u, 65535u));
  exp->add_flag("--dither", export_options.dither,
                "GIF: diffuse the error where a frame has over 256 colours");
  exp->add_option("--effort", export_options.effort,
                  "WebP: 0 (the default: fastest) to 9 (smallest); libwebp's lossless levels")
      ->check(CLI::Range(0, 9));
  AddPixFmt(exp, export_pix_fmt);
  AddKind(exp, export_kind);

  std::string verify_file, verify_kind;
  CLI::App* ver = app.add_subcommand("verify", "Decode every frame; exit 1 at the first bad one");
  ver->add_option("file", verify_file, "ZEM file")->required()->check(CLI::ExistingFile);
  AddKind(ver, verify_kind);

  std::string bench_file, kind;
  BenchOptions bench;
  CLI::App* ben =
      app.add_subcommand("bench", "Decode every frame N times through the player's modules and time it");
  ben->add_option("file", bench_file, "ZEM file")->required()->check(CLI::ExistingFile);
  ben->add_option("--repeat", bench.repeat, "Passes over the file")->check(CLI::Range(1u, 1000000u));
  AddKind(ben, kind);
  ben->add_flag("--present", bench.present, "Also show each frame in the matching video mode");

  CLI11_PARSE(app, argc, argv);

  CatchInterrupts();
  try {
    if (enc->parsed()) {
      encode.method = method == "best" ? zem::codec::Method::kBest : zem::codec::Method::kFast;
      if (depth_bits) encode.depth = DepthBytes(depth_bits);
      EncodeResult r = Encode(encode);
      std::fprintf(stdout, "%s: %u frames, %ux%u, %dbit, %.2f fps, %llu bytes\n", encode.output.c_str(),
                   r.frames, r.width, r.height, r.depth * 8, r.fps, static_cast<unsigned long long>(r.bytes));
      return 0;
    }
    if (info->parsed()) {
      if (ffmpeg) {
        std::printf("%s\n", FfmpegInput(info_file, info_pix_fmt == "native").c_str());
        return 0;
      }
      Info(info_file, json, stdout);
      return 0;
    }
    if (exp->parsed()) {
      if (!raw_out.empty()) export_options.output = raw_out, export_options.kind = ExportKind::kRaw;
      if (!y4m_out.empty()) export_options.output = y4m_out, export_options.kind = ExportKind::kY4m;
      if (export_options.output.empty()) throw ToolError("export: -o, --raw or --y4m names the output");
      if (!export_format.empty()) export_options.kind = ExportKindNamed(export_format);
      if (frames.size()) export_options.range = ParseFrameRange(frames);
      export_options.buffer_kind = KindLetter(export_kind, 0);
      export_options.native_pixels = export_pix_fmt == "native";
      // With the frames on standard output, the report goes to standard error.
      Export(export_file, export_options, export_options.output == "-" ? stderr : stdout);
      return 0;
    }
    if (ver->parsed()) return Verify(verify_file, stdout, KindLetter(verify_kind, 0));
    if (ben->parsed()) {
      bench.kind = KindLetter(kind, 'E');
      Bench(bench_file, bench, stdout);
      return 0;
    }
  } catch (const ToolError& e) {
    std::fprintf(stderr, "zem: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zem: %s\n", e.what());
    return 2;
  }
  return 0;
}
