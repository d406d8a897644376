// zem: makes, inspects, exports, verifies and benchmarks ZEM files.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/colour.h"
#include "tools/commands.h"
#include "tools/encode.h"
#include "tools/inputs.h"
#include "tools/output_file.h"
#include "tools/play.h"

namespace {

using namespace zem::tools;

// Turns the --depth value into the bytes per pixel that EncodeSettings takes: 8, 16 and 24 become
// 1, 2 and 3. The division is exact because the option's check lets in no other value; the result
// line in main goes back the other way, with r.depth * 8.
uint8_t DepthBytes(int bits) {
  return static_cast<uint8_t>(bits / 8);
}

// --kind e|x|d: the frame buffer's kind, as bench, export and verify take it.
void AddKind(CLI::App* command, std::string& kind) {
  // Both cases are listed because IsMember compares the text exactly. The string is stored as
  // typed; KindLetter makes it upper case once parsing is over.
  command->add_option("--kind", kind, "Frame buffer in EMS (e), XMS (x) or the swap file (d)")
      ->check(CLI::IsMember({"e", "x", "d", "E", "X", "D"}));
}

// --pix-fmt rgb24|native: the layout of raw frames.
void AddPixFmt(CLI::App* command, std::string& pix_fmt) {
  // The text is not converted here. Main compares it with "native", so rgb24 is simply the other
  // case, and a third format would need more than a new entry in this list.
  command->add_option("--pix-fmt", pix_fmt, "Raw frames as rgb24, or native: the file's 5:6:5 or bgr24")
      ->check(CLI::IsMember({"rgb24", "native"}));
}

// The kind given, upper case, or `otherwise`.
char KindLetter(const std::string& kind, char otherwise) {
  // Clearing bit 0x20 makes an ASCII letter upper case: 'e' (0x65) becomes 'E' (0x45), and 'E'
  // stays as it is. That holds for letters only, which AddKind's check ensures. An empty string
  // means the option was not given.
  return kind.empty() ? otherwise : static_cast<char>(kind[0] & ~0x20);
}

// Exit status, the same in every subcommand (zem play's is the player's).
constexpr int kExitFailed = 1;     // an input or output failed, or info or verify found a problem
// Takes the place of CLI11's own error codes, which differ from one kind of parse error to the
// next; Parse returns this one for them all.
constexpr int kExitUsage = 2;      // the command line is wrong
constexpr int kExitInternal = 70;  // a fault of zem itself
constexpr char kExitStatusText[] =
    "Exit status: 0 done; 1 an input cannot be read or is damaged, an output cannot be written, or info or "
    "verify found a problem; 2 the command line is wrong; 70 an internal error. zem play exits as the player "
    "does.";

// A number greater than 0, said so in plain words.
CLI::Validator PositiveNumber() {
  // CLI11 takes an empty string from the function as "accepted" and any other text as the error
  // message. The second argument is the description shown in the help.
  return CLI::Validator(
      [](std::string& text) {
        double v = 0;
        // Text that is no number and a number out of range end in the same message. "inf" can
        // convert to a double and is greater than 0, so isfinite is what turns it down.
        if (CLI::detail::lexical_cast(text, v) && std::isfinite(v) && v > 0) return std::string();
        return "must be a number greater than 0, not " + text;
      },
      "NUMBER > 0");
}

// Builds the list for error messages from the app itself, so a newly added subcommand shows up
// without a change here.
std::string SubcommandList(const CLI::App& app) {
  std::string list;
  // The empty filter matters: with it get_subcommands returns every registered subcommand, while
  // the call without an argument returns those found on the command line, of which there are none
  // yet.
  for (const CLI::App* sub : app.get_subcommands({})) list += (list.empty() ? "" : ", ") + sub->get_name();
  return list;
}

// The first word when it is neither an option nor a subcommand.
std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv) {
  // A leading '-' is left to CLI11, so `zem --help` and `zem --version` pass. With no argument at
  // all the result is empty too, and Parse reports the missing subcommand itself.
  if (argc < 2 || argv[1][0] == '-') return "";
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == argv[1]) return "";
  }
  // An empty first argument also ends up here and returns an empty string, which the caller reads
  // as "nothing unknown"; CLI11 then deals with it.
  return argv[1];
}

// Parses the command line: -1 to go on, else the exit status (help and
// version printed, or a usage error reported).
int Parse(CLI::App& app, int argc, char** argv) {
  // Looked at before CLI11 parses, so that a mistyped subcommand gets a message with the valid
  // names. All subcommands must have been added to the app by the time this runs.
  if (const std::string word = UnknownSubcommand(app, argc, argv); !word.empty()) {
    std::fprintf(stderr, "zem: unknown subcommand \"%s\"; the subcommands are %s (zem --help)\n",
                 word.c_str(), SubcommandList(app).c_str());
    return kExitUsage;
  }
  try {
    // Fills the variables bound in main. CLI11 throws for --help and --version as well as for
    // errors, so those requests also arrive in the handler below.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Exit code 0 marks a request for help or the version; app.exit prints the text and returns 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    // Tested before argv[1] is used below, since without arguments there is no first word to name.
    if (argc < 2) {
      std::fprintf(stderr, "zem: a subcommand is required: %s (zem --help)\n", SubcommandList(app).c_str());
    } else {
      // Points to the help that fits: after `zem encode` with something missing it says "zem
      // encode --help", after a leading option just "zem --help".
      std::fprintf(stderr, "zem: %s (zem %s--help)\n", e.what(),
                   argv[1][0] == '-' ? "" : (std::string(argv[1]) + " ").c_str());
    }
    return kExitUsage;
  }
  // Cannot be confused with an exit status, as those returned above are 0 or greater; main goes on
  // only for a negative value.
  return -1;
}

}  // namespace

// Declares the options first, then parses once, then runs the one subcommand found. CLI11 keeps
// references to the local variables and writes to them during Parse, so they must be declared in
// this scope and stay alive until then; their initial values are the defaults.
int main(int argc, char** argv) {
  // Comes before Parse because help and version text may already be printed there.
  CheckStandardOutputAtExit();
  CLI::App app{"zem: makes, inspects, exports and plays ZEM animation files"};
  app.set_version_flag("--version", std::string("zem ") + kToolVersion);
  // Exactly one subcommand, so at most one of the parsed() tests further down is true and their
  // order does not decide which command runs.
  app.require_subcommand(1);
  app.footer(kExitStatusText);
  // Makes the help show each variable's initial value as the default. It has to be set before the
  // subcommands are added, since they copy these defaults when they are created. Options whose
  // initial value would mislead blank it again with default_str("").
  app.option_defaults()->always_capture_default();

  EncodeSettings encode;
  std::string method = "fast";
  // 0 stands for "not given". The option's check does not accept 0, so the two cannot be mixed up.
  int depth_bits = 0;
  CLI::App* enc =
      app.add_subcommand("encode", "Encode PNG frames, an animated GIF or raw frames into a ZEM file");
  enc->add_option("-o,--output", encode.output, "The ZEM file to write")->required();
  enc->add_option("--method", method, "Strip compression")->check(CLI::IsMember({"fast", "best"}));
  enc->add_option("--depth", depth_bits,
                  "Bits per pixel (default: 8 for palette input and GIF, 16 for rgb565, else 24)")
      ->check(CLI::IsMember({8, 16, 24}))
      ->default_str("");
  enc->add_option(
         "--fps", encode.fps,
         "Frames per second (default: a rate that keeps a GIF's delays; given, a GIF gets one frame per "
         "image; raw frames: 25, with a warning)")
      ->check(PositiveNumber());
  enc->add_flag("--delta", encode.delta, "Delta-code 24-bit frames per colour channel");
  enc->add_flag("--intra", encode.intra, "Make every frame complete in itself (no skips)");
  enc->add_option("--threads", encode.threads, "Frames coded at once (default: the cores available)");
  enc->add_flag("--dither", encode.dither, "Diffuse the error when reducing true colour to 8 or 16 bits");
  enc->add_option("--raw", encode.raw,
                  "Raw frames on standard input (input \"-\"): WxH:FMT, FMT pal8, rgb565, bgr24 or rgb24");
  enc->add_option("--palette", encode.palette, "Palette file for pal8: 3 bytes (red, green, blue) per entry");
  // Held as text until parsing is done; ParseColour then runs inside the try block, where a
  // ToolError becomes a message and status 1.
  std::string background;
  enc->add_option("--background", background,
                  "A GIF's colour where no image drew: #RRGGBB or black, white, red, green, blue, grey "
                  "(default: black)");
  enc->add_option("inputs", encode.inputs, "PNG files in order, one animated GIF, or - for raw frames")
      ->required();

  std::string info_file, info_pix_fmt = "rgb24";
  bool json = false, ffmpeg = false;
  CLI::App* info =
      app.add_subcommand("info", "Show the header, groups, frame sizes and chunks of a ZEM file");
  info->add_flag("--json", json, "Write JSON");
  info->add_flag("--ffmpeg", ffmpeg, "Print the ffmpeg input options that read `zem export --raw -`");
  // Has an effect only together with --ffmpeg; the plain and the JSON listing do not receive it.
  AddPixFmt(info, info_pix_fmt);
  info->add_option("file", info_file, "ZEM file")->required();

  std::string export_file, frames, export_kind, export_format, raw_out, y4m_out, export_pix_fmt = "rgb24";
  ExportOptions export_options;
  CLI::App* exp = app.add_subcommand(
      "export", "Write the frames of a ZEM file as the player shows them: PNG files, WebP, GIF, APNG or raw");
  exp->add_option("file", export_file, "ZEM file")->required();
  CLI::Option* output = exp->add_option(
      "-o,--output", export_options.output,
      "A folder for 000001.png onwards, or a file: .webp, .gif, .png/.apng (animated), .y4m, .raw");
  CLI::Option* raw =
      exp->add_option("--raw", raw_out, "Raw frames (see --pix-fmt) to this file, - for standard output");
  CLI::Option* y4m =
      exp->add_option("--y4m", y4m_out, "YUV4MPEG2 frames to this file, - for standard output");
  // Together with the next line this rules out all three pairs, so at most one of -o, --raw and
  // --y4m names the output and the assignments after parsing cannot overwrite one another.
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
  ver->add_option("file", verify_file, "ZEM file")->required();
  AddKind(ver, verify_kind);

  std::string bench_file, kind;
  BenchOptions bench;
  CLI::App* ben =
      app.add_subcommand("bench", "Decode every frame N times through the player's modules and time it");
  ben->add_option("file", bench_file, "ZEM file")->required();
  ben->add_option("--repeat", bench.repeat, "Passes over the file")->check(CLI::Range(1u, 1000000u));
  AddKind(ben, kind);
  ben->add_flag("--present", bench.present, "Also show each frame in the matching video mode");

  PlayOptions play;
  // Loop and freeze get variables of their own because 0 is a value the user may give. The fields
  // of `play` are set only if the option was present, which keeps `--freeze 0` apart from no
  // --freeze.
  int32_t loop_passes = 0;
  int32_t freeze_ms = 0;
  CLI::App* ply = app.add_subcommand(
      "play", "Play a file in the player (any path; zemview's front ends, output and exit status)");
  ply->add_option("file", play.file, "ZEM file")->required();
  // The number may be left out, so the value alone cannot tell whether --loop was given; main asks
  // count() instead.
  CLI::Option* loop =
      ply->add_option("--loop", loop_passes, "Play in loop: N passes, none given until ESC (/L)")
          ->expected(0, 1)
          ->check(CLI::Range(0, 32767))
          ->default_str("");
  ply->add_option("--fps", play.fps, "Frames per second, 1.0 to 50.0 (/S; default: the file's)")
      ->check(CLI::Number);
  CLI::Option* freeze =
      ply->add_option("--freeze", freeze_ms, "Show the last frame this many milliseconds (/F)")
          ->check(CLI::Range(0, 32767))
          ->default_str("");
  ply->add_flag("--max", play.max_speed, "Play at maximum speed (/M)");
  ply->add_flag("--vsync", play.vsync, "Wait for the vertical retrace (/V)");
  ply->add_option("--resolution", play.resolution, "Screen width (/R; default: --fit's, else the player's)")
      ->check(CLI::IsMember({320, 640, 800, 1024, 1280}))
      ->default_str("");
  // Callbacks rather than a bound flag, so play.fit keeps the default from PlayOptions unless one
  // of the two flags is present.
  ply->add_flag_callback(
      "--fit", [&play] { play.fit = true; },
      "The smallest screen that shows the whole frame where the player's own choice would cut it (default)");
  ply->add_flag_callback(
      "--no-fit", [&play] { play.fit = false; }, "The player's own choice of screen");

  bool progress = false, quiet = false;
  // The three commands share the two variables, which works because only one of them can be
  // parsed. Each --quiet excludes the --progress of its own command, so no more than one of the
  // two modes is set below.
  for (CLI::App* command : {enc, exp, ver}) {
    CLI::Option* on = command->add_flag("--progress", progress,
                                        "Show progress on standard error even when it is not a terminal");
    command->add_flag("--quiet", quiet, "Show no progress (default: when standard error is a terminal)")
        ->excludes(on);
  }

  // A status of 0 ends the program too: help or the version was printed and there is nothing left
  // to run.
  if (const int status = Parse(app, argc, argv); status >= 0) return status;
  if (progress) SetProgressMode(ProgressMode::kOn);
  if (quiet) SetProgressMode(ProgressMode::kOff);

  // Handled apart from the others: it returns before CatchInterrupts is called, and the player's
  // result becomes the exit status unchanged.
  if (ply->parsed()) {
    if (loop->count()) play.loop = loop_passes;
    if (freeze->count()) play.freeze_ms = freeze_ms;
    try {
      return Play(play);
    } catch (const ToolError& e) {
      std::fprintf(stderr, "zem: %s\n", e.what());
      return kExitFailed;
    }
  }

  // Reached by every subcommand but play.
  CatchInterrupts();
  // Handlers are tried in order, so ToolError comes first and gives status 1 with its message; any
  // other standard exception is reported as an internal error with status 70.
  try {
    if (enc->parsed()) {
      encode.method = method == "best" ? zem::codec::Method::kBest : zem::codec::Method::kFast;
      // Without --depth the field is left alone, so that Encode can choose by the kind of input.
      if (depth_bits) encode.depth = DepthBytes(depth_bits);
      if (!background.empty()) encode.background = ParseColour(background);
      EncodeResult r = Encode(encode);
      for (const std::string& warning : r.warnings)
        std::fprintf(stderr, "zem: warning: %s\n", warning.c_str());
      std::fprintf(stdout, "%s: %s, %ux%u, %dbit, %.2f fps, %llu bytes\n", encode.output.c_str(),
                   Counted(r.frames, "frame").c_str(), r.width, r.height, r.depth * 8, r.fps,
                   static_cast<unsigned long long>(r.bytes));
      return 0;
    }
    if (info->parsed()) {
      // Wins over --json when both are given, as it returns before Info is called.
      if (ffmpeg) {
        std::printf("%s\n", FfmpegInput(info_file, info_pix_fmt == "native").c_str());
        return 0;
      }
      // Info's return value is the exit status, so a problem it finds reaches the shell.
      return Info(info_file, json, stdout);
    }
    if (exp->parsed()) {
      // The comma joins two assignments under one if: the path and the kind are set together,
      // because --raw and --y4m fix the kind whatever the file's extension.
      if (!raw_out.empty()) export_options.output = raw_out, export_options.kind = ExportKind::kRaw;
      if (!y4m_out.empty()) export_options.output = y4m_out, export_options.kind = ExportKind::kY4m;
      if (export_options.output.empty()) throw ToolError("export: -o, --raw or --y4m names the output");
      // Comes after --raw and --y4m, so an explicit --format replaces the kind they set.
      if (!export_format.empty()) export_options.kind = ExportKindNamed(export_format);
      if (frames.size()) export_options.range = ParseFrameRange(frames);
      // 0 passes on that no kind was asked for; verify does the same, while bench falls back to
      // 'E'.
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
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zem: internal error: %s\n", e.what());
    return kExitInternal;
  }
  return 0;
}
