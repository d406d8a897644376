// The zem command as a user runs it: help and version, errors that name the
// file and leave no output behind, raw frames on standard input, palette
// chunks only where the palette changed, frame ranges, groups, verify.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include "bad_frame.h"
#include "shown_colours.h"
#include "test_clip.h"
#include "tools/colour.h"
#include "tools/commands.h"
#include "tools/container.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

using zem::tools::Picture;

// The version line is compared whole, newline included, so extra output there fails the test. Help
// only has to contain the word Usage, which leaves its wording free.
TEST_F(ToolsTest, EverySubcommandHasHelpAndTheToolAVersion) {
  for (const char* sub : {"encode", "info", "export", "verify", "bench"}) {
    ZemRun run = Zem(std::string(sub) + " --help");
    EXPECT_EQ(run.code, 0) << sub;
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << sub << ": " << run.out;
  }
  ZemRun version = Zem("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("zem ") + zem::tools::kToolVersion + "\n");
  // Checked only as non-zero, unlike the failures below that must give exactly 1.
  EXPECT_NE(Zem("").code, 0) << "a subcommand is required";
}

// One row of the table of failing encode calls. The test runs setup first, then appends args to
// "encode -o out.zem " and looks for message as a substring of standard error.
struct EncodeError {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // May be null. It gets the fixture itself, so it can write its input files into the test's own
  // folder.
  std::function<void(ToolsTest&)> setup;
  const char* args;
  const char* input;  // file for standard input, in the test's folder; "" for none
  const char* message;
};

// The setup helpers are public and static because the table at namespace scope stores pointers to
// them, where no fixture object exists yet.
class EncodeErrorTest : public ToolsTest, public testing::WithParamInterface<EncodeError> {
 public:
  // Leaves in001.png at 8x4 and in002.png at 8x5. A row that names only in001.png uses it simply
  // as a source of one paletted picture.
  static void TwoSizes(ToolsTest& t) { t.WritePngs({MakeIndexed(8, 4, 0, 0), MakeIndexed(8, 5, 0, 0)}); }

  // A 1x1 PNG whose header claims 4000x3000 pixels (its CRC made to match).
  static void PngClaiming4000x3000(ToolsTest& t) {
    // A real small PNG is written first and then patched, so everything but the claimed size stays
    // valid.
    t.WritePngs({MakeIndexed(1, 1, 0, 0, 2)});
    Bytes png = ReadFile(t.Path("in001.png"));
    // PNG stores sizes with the high byte first: 0x0FA0 is 4000 and 0x0BB8 is 3000.
    const uint8_t size[8] = {0, 0, 0x0F, 0xA0, 0, 0, 0x0B, 0xB8};
    // The width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte chunk type.
    std::copy(size, size + 8, png.begin() + 16);  // IHDR width, height (big-endian)
    uint32_t crc = 0xFFFFFFFF;
    // Bytes 12 to 28 are the 4 type bytes and the 13 data bytes of IHDR. The length field before
    // them is not part of a PNG checksum.
    for (size_t i = 12; i < 29; ++i) {  // chunk type and data
      crc ^= png[i];
      // One bit of the reflected CRC-32. 0u - (crc & 1) is all ones when the low bit is set and 0
      // otherwise, so the polynomial is mixed in only for a set bit. The shift binds tighter than
      // the ^.
      for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    // The checksum follows the data at bytes 29 to 32, high byte first: i = 0 takes the top 8
    // bits, i = 3 the lowest. With a stale checksum a reader could refuse the file for that
    // instead of for its size.
    for (int i = 0; i < 4; ++i) png[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    WriteFile(t.Path("big.png"), png);
  }

  // A GIF whose screen is 4000x3000 pixels, with one 1x1 image.
  static void GifScreen4000x3000(ToolsTest& t) {
    // GIF stores sizes with the low byte first, the opposite of PNG, so 0xA0, 0x0F is 4000 and
    // 0xB8, 0x0B is 3000.
    WriteFile(t.Path("big.gif"),
              {'G',  'I', 'F',  '8',  '9', 'a', 0xA0, 0x0F, 0xB8, 0x0B, 0x80, 0, 0,  // screen
               0,    0,   0,    255,  255, 255,                                      // colours
               0x2C, 0,   0,    0,    0,   1,   0,    1,    0,    0,                 // image
               2,    2,   0x4C, 0x01, 0,   0x3B});
  }
};

TEST_P(EncodeErrorTest, FailsNamingTheCauseAndKeepsThePreviousOutput) {
  const EncodeError& c = GetParam();
  // A recognisable old output goes in before the failing run, so the test can tell a file left
  // alone from one truncated, replaced or deleted.
  WriteFile(Path("out.zem"), {'o', 'l', 'd'});
  if (c.setup) c.setup(*this);
  // Rows without an input file read /dev/null, so a row that ends in "-" meets the end of input at
  // once and cannot wait on the terminal.
  ZemRun run = Zem(std::string("encode -o out.zem ") + c.args, *c.input ? Path(c.input) : "/dev/null");
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // The parentheses keep the commas of the braced list from being taken as separate macro
  // arguments.
  EXPECT_EQ(ReadFile(Path("out.zem")), (Bytes{'o', 'l', 'd'}));
  // The old output surviving is not enough: a temporary file with .part in its name must not stay
  // in the folder either.
  for (const std::string& name : Listing()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The sizes sit just past a limit. A 4x4 rgb24 frame is 48 bytes, so 58 bytes end ten bytes into
// frame 2. A row of 30000 pixels takes 90000 bytes, over 65520. Rows of 2000 pixels at 24 bits
// take 6000 bytes, ten of which fit in 65520, so 1290 rows need 129 strips, one more than 128.
const EncodeError kEncodeErrors[] = {
    {"MissingInput", nullptr, "nothere.png", "",
     "nothere.png: cannot open the file: No such file or directory"},
    {"MissingPaletteFile", nullptr, "--raw 4x4:pal8 --palette nope -", "",
     "nope: cannot open the palette file: No such file or directory"},
    {"NeitherPngNorGif",
     [](ToolsTest& t) {
       WriteFile(t.Path("junk.txt"), {'h', 'i'});
     },
     "junk.txt", "", "junk.txt: neither a PNG nor a GIF"},
    {"FrameSizesDiffer", EncodeErrorTest::TwoSizes, "in001.png in002.png", "", "in002.png: frame 2 is 8x5"},
    {"RawEndsInsideAFrame", [](ToolsTest& t) { WriteFile(t.Path("raw"), Bytes(4 * 4 * 3 + 10)); },
     "--raw 4x4:rgb24 -", "raw", "standard input: the input ends inside frame 2"},
    {"RawWithoutFrames", [](ToolsTest& t) { WriteFile(t.Path("raw"), {}); }, "--raw 4x4:rgb24 -", "raw",
     "standard input: no frames"},
    {"RawSizeMalformed", nullptr, "--raw 4x:rgb24 -", "", "--raw 4x:rgb24"},
    {"RawFormatUnknown", nullptr, "--raw 4x4:yuv420 -", "", "FMT must be"},
    {"Pal8WithoutPalette", nullptr, "--raw 4x4:pal8 -", "", "--palette"},
    {"Pal8IndexPastPalette",
     [](ToolsTest& t) {
       // Six bytes make entries 0 and 1, so index 2 in the raw frame is the first one without a
       // colour.
       WriteFile(t.Path("pal"), Bytes(6, 0));  // two entries
       WriteFile(t.Path("raw"), Bytes(16, 2));
     },
     "--raw 4x4:pal8 --palette pal -", "raw", "names colour 2"},
    {"PaletteFileTooLong",
     [](ToolsTest& t) {
       // 1000 bytes is over the limit of 768 and also no multiple of 3. The expected message is
       // the one about the length.
       WriteFile(t.Path("pal"), Bytes(1000, 0));
       // A complete 4x4 frame, which leaves the palette file as the only thing wrong.
       WriteFile(t.Path("raw"), Bytes(16, 0));
     },
     "--raw 4x4:pal8 --palette pal -", "raw",
     "pal: a palette file holds 1 to 256 entries of 3 bytes (red, green, blue), this one is longer than 768 "
     "bytes"},
    {"DeltaOnPaletteFrames", EncodeErrorTest::TwoSizes, "--delta in001.png", "", "--delta"},
    {"RowsTooLong", [](ToolsTest& t) { WriteFile(t.Path("raw"), Bytes(30000 * 3, 0)); },
     "--raw 30000x1:rgb24 -", "raw", "exceed 65520 bytes"},
    {"FramesTooTall", [](ToolsTest& t) { t.WritePngs({MakeIndexed(2000, 1290, 0, 0)}); },
     "--depth 24 in001.png", "", "in001.png: frames of 2000x1290 at 24 bits need more than 128 strips"},
    // Sizes no frame holds are refused from the header, before the pixels are read.
    {"PngLargerThanAFrame", EncodeErrorTest::PngClaiming4000x3000, "big.png", "",
     "big.png: 4000x3000 is more pixels than a ZEM frame holds"},
    {"GifScreenLargerThanAFrame", EncodeErrorTest::GifScreen4000x3000, "big.gif", "",
     "big.gif: the screen of 4000x3000 is more pixels than a ZEM frame holds"},
    {"RawLargerThanAFrame", nullptr, "--raw 4000x3000:rgb24 -", "",
     "--raw 4000x3000:rgb24: 4000x3000 is more pixels than a ZEM frame holds"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncodeErrorTest, testing::ValuesIn(kEncodeErrors),
                         [](const testing::TestParamInfo<EncodeError>& p) { return p.param.name; });

// Covers the two writers of output, the encoder through the command and WritePng by a direct call.
// Both must name the path and give the system's reason.
TEST_F(ToolsTest, OutputInAMissingFolderIsAnErrorNamingIt) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ZemRun run = Zem("encode -o nowhere/out.zem in001.png");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("nowhere/out.zem"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::strerror(ENOENT)), std::string::npos) << "and why: " << run.err;
  try {
    zem::tools::WritePng(Path("nowhere/000001.png"), 1, 1, {1, 2, 3});
    // Reached only when WritePng returns without throwing, which the test must count as a failure
    // itself.
    ADD_FAILURE() << "wrote nowhere/000001.png";
  } catch (const zem::tools::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
  }
}

// Raw frames of each format: the default depth follows the format, and the
// export shows the frames as they came in.
struct RawCase {
  // Used three ways: in the --raw argument, to choose how the test lays out its frames, and as the
  // test's name.
  const char* format;
  // Bytes per pixel expected in the header. No --depth is passed, so this is the default for the
  // format.
  uint32_t depth;
};

class RawInputTest : public ToolsTest, public testing::WithParamInterface<RawCase> {};

TEST_P(RawInputTest, RawFramesRoundTripAtTheirOwnDepth) {
  const RawCase& c = GetParam();
  // The width and height are repeated as text in the --raw 64x40 argument below, so both places
  // must change together.
  constexpr uint32_t kW = 64, kH = 40, kFrames = 3;
  // The palette of frame 0 serves the whole stream. The pal8 frames are made with the same last
  // argument, which keeps their palette equal to it.
  const Picture palette_frame = MakeIndexed(kW, kH, 0, 0);
  WriteFile(Path("pal"), palette_frame.palette);
  Bytes stream;
  std::vector<Bytes> expected;
  for (uint32_t t = 0; t < kFrames; ++t) {
    // Colours are reduced before encoding to ones that 16 bits can hold. Otherwise the rgb565 case
    // would lose low bits and the export could not equal the input exactly.
    Bytes rgb = To565Colours(MakeRgb(kW, kH, t));
    Bytes frame;
    if (std::strcmp(c.format, "pal8") == 0) {
      Picture p = MakeIndexed(kW, kH, t, 0);
      frame = p.pixels;
      // Paletted frames replace the expected picture: it is built from the indices and passed
      // through DacColours, since the export is compared with those converted colours.
      rgb = DacColours(zem::tools::ToRgb(p));
    } else if (std::strcmp(c.format, "rgb565") == 0) {
      frame.resize(size_t{kW} * kH * 2);
      zem::tools::RgbTo565(rgb.data(), kW, kH, false, frame.data());
    } else if (std::strcmp(c.format, "bgr24") == 0) {
      frame.resize(rgb.size());
      zem::tools::SwapRedBlue(rgb.data(), kW * kH, frame.data());
    } else {
      frame = rgb;
    }
    stream.insert(stream.end(), frame.begin(), frame.end());
    expected.push_back(rgb);
  }
  WriteFile(Path("frames.raw"), stream);
  ZemRun run =
      Zem("encode -o out.zem --palette pal --raw 64x40:" + std::string(c.format) + " -", Path("frames.raw"));
  // The command passes --palette for the other formats too, so this also checks that it does no
  // harm there.
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(zem::tools::ReadContainer(Path("out.zem")).header.ImageDepth, c.depth);
  run = Zem("export out.zem -o png");
  ASSERT_EQ(run.code, 0) << run.err;
  for (uint32_t t = 0; t < kFrames; ++t) {
    char name[32];
    // Exported files are named by frame number from 1 with six digits, so t = 0 is png/000001.png.
    std::snprintf(name, sizeof name, "png/%06u.png", t + 1);
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, expected[t]) << "frame " << t + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RawInputTest,
                         testing::Values(RawCase{"pal8", 1}, RawCase{"rgb565", 2}, RawCase{"bgr24", 3},
                                         RawCase{"rgb24", 3}),
                         [](const testing::TestParamInfo<RawCase>& p) {
                           return std::string(p.param.format);
                         });

TEST_F(ToolsTest, PaletteChunksOnlyWhereThePaletteChanged) {
  Picture one = MakeIndexed(16, 8, 0, 0), two = MakeIndexed(16, 8, 1, 0), three = MakeIndexed(16, 8, 2, 0);
  // Changes bytes 15 to 29, three for each of five entries. XOR with 0x55 alters every byte it
  // touches, so none of these entries can stay equal by chance.
  for (size_t i = 5 * 3; i < 10 * 3; ++i) three.palette[i] ^= 0x55;  // entries 5 to 9
  WritePngs({one, two, three});
  ZemRun run = Zem("encode -o out.zem in001.png in002.png in003.png");
  ASSERT_EQ(run.code, 0) << run.err;
  zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("out.zem"));
  ASSERT_EQ(info.frames.size(), 3u);
  // Reduces a frame to the first entry and count of each palette chunk, in file order. Type 2 is
  // the palette chunk.
  auto palettes = [](const zem::tools::FrameInfo& f) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& chunk : f.chunks) {
      if (chunk.type == 2) out.emplace_back(chunk.first_colour, chunk.colour_count);
    }
    return out;
  };
  using Changes = std::vector<std::pair<uint32_t, uint32_t>>;
  // The first frame has no palette before it to compare with, so it carries all 256 entries. The
  // second has the same palette and carries none, and the third carries only the run of entries 5
  // to 9.
  EXPECT_EQ(palettes(info.frames[0]), (Changes{{0, 256}}));
  EXPECT_EQ(palettes(info.frames[1]), Changes{});
  EXPECT_EQ(palettes(info.frames[2]), (Changes{{5, 5}}));

  ZemRun json = Zem("info --json out.zem");
  ASSERT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"frame_count\": 3,"), std::string::npos) << json.out;
  // Matched as text, so a change in the spacing or key order of the JSON breaks this test.
  EXPECT_NE(json.out.find("{\"type\": \"palette\", \"first\": 5, \"count\": 5}"), std::string::npos)
      << json.out;
  ZemRun text = Zem("info out.zem");
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("palette 5+5"), std::string::npos) << text.out;
}

// Raw size is width x height x depth x frames. For the first case that is 16000000 bytes against a
// file of 2000000, so 8.0:1, with 1 - 1/8 = 87.5% saved. A file larger than its raw frames gives a
// negative saving: 40000 against 50000 is -25.0%.
TEST(RatioTest, ReadsAsThePlayerReportsIt) {
  struct Case {
    uint32_t width, height, depth;
    int32_t frames;
    uint64_t file_bytes;
    const char* text;
  };
  const Case cases[] = {
      {320, 200, 1, 250, 2000000, "8.0:1 (87.5%)"},
      {1280, 1024, 3, 600, 1000000000, "2.4:1 (57.6%)"},  // raw bytes past 2^31
      {100, 100, 1, 4, 50000, "0.8:1 (-25.0%)"},
      {100, 100, 1, 0, 1000, "0.0:1 (0.0%)"},  // nothing raw: no division by zero
  };
  for (const Case& c : cases) {
    // Filled in by hand with just the fields the sum needs; no file is read.
    zem::tools::ContainerInfo info;
    info.header.ImageWidth = c.width;
    info.header.ImageHeight = c.height;
    info.header.ImageDepth = c.depth;
    info.header.FrameCount = c.frames;
    info.file_bytes = c.file_bytes;
    EXPECT_EQ(zem::tools::RatioText(info), c.text) << c.width << "x" << c.height << " " << c.frames;
  }
}

// 300 frames: two groups; frames 256 and 257 lie in different frame tables.
TEST_F(ToolsTest, FilesOfSeveralGroupsAreWrittenAndExported) {
  // A group holds 256 frames, so 300 frames fill the first and put 44 in the second.
  constexpr uint32_t kW = 8, kH = 4, kFrames = 300;
  Bytes palette(256 * 3);
  // The bytes wrap at 256. The red byte of entry k is 15k mod 256, and since 15 is odd, no two
  // entries share it, so each index has a colour of its own.
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 5);
  WriteFile(Path("pal"), palette);
  Bytes stream;
  for (uint32_t t = 0; t < kFrames; ++t) {
    // The background is t * 3 mod 256 and pixel t % 32 is one higher. Neighbouring frames thus
    // differ, and an export that is off by one frame shows.
    for (uint32_t i = 0; i < kW * kH; ++i)
      stream.push_back(static_cast<uint8_t>(t * 3 + (i == t % 32 ? 1 : 0)));
  }
  WriteFile(Path("frames.raw"), stream);
  ASSERT_EQ(Zem("encode -o out.zem --palette pal --raw 8x4:pal8 -", Path("frames.raw")).code, 0);
  zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("out.zem"));
  EXPECT_EQ(info.header.FrameCount, 300);
  EXPECT_EQ(info.group_tables.size(), 2u);
  EXPECT_NE(info.group_tables[0], info.group_tables[1]);
  ZemRun verify = Zem("verify out.zem");
  EXPECT_EQ(verify.code, 0) << verify.out;
  // The range counts from 1 and includes both ends: the last frame of group 0 and the first of
  // group 1.
  ZemRun run = Zem("export out.zem -o png --frames 256-257");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Listing().size(), 4u);  // pal, frames.raw, out.zem, png
  for (uint32_t n : {256u, 257u}) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06u.png", n);
    Bytes want(size_t{kW} * kH * 3);
    // Frame n starts at (n - 1) * 32 bytes in the raw stream, since n counts from 1 and a frame is
    // 8 x 4 indices.
    zem::tools::IndexedToRgb(stream.data() + size_t{n - 1} * kW * kH, kW * kH, palette, want.data());
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, DacColours(want)) << "frame " << n;
  }
  // The neighbours on both sides must be missing: frames decoded on the way to the range are not
  // to be written.
  EXPECT_FALSE(std::filesystem::exists(Path("png/000255.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("png/000258.png")));
}

// A frame range of a skip-coded file decodes the frames before it; an
// intra-only file seeks straight to it. Both show the input frame.
TEST_F(ToolsTest, ExportOfOneFrameShowsThatFrame) {
  std::vector<Picture> pictures;
  for (uint32_t t = 0; t < 4; ++t) {
    Picture p;
    p.width = 40, p.height = 30, p.pixels = MakeRgb(40, 30, t);
    pictures.push_back(p);
  }
  WritePngs(pictures);
  for (const char* intra : {"", "--intra "}) {
    ASSERT_EQ(Zem(std::string("encode -o out.zem ") + intra + "in001.png in002.png in003.png in004.png").code,
              0);
    ZemRun run = Zem("export out.zem -o png --frames 3");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(zem::tools::ReadPng(Path("png/000003.png")).pixels, pictures[2].pixels) << intra;
    // Clears the export so the second pass cannot match a picture left by the first, and so the
    // checks below start without a png folder.
    std::filesystem::remove_all(Path("png"));
  }
  // Each is refused for its own reason: frames count from 1, the range runs backwards, the text is
  // no number, and the file has only 4 frames.
  for (const char* bad : {"0", "3-2", "x", "9"}) {
    ZemRun run = Zem(std::string("export out.zem -o png --frames ") + bad);
    EXPECT_EQ(run.code, 1) << bad;
    EXPECT_FALSE(run.err.empty()) << bad;
    EXPECT_FALSE(std::filesystem::exists(Path("png"))) << bad << ": a failed export leaves no folder";
  }
}

// Structural faults made in a sound file: verify names the first bad frame.
struct Damage {
  const char* name;
  // Edits the bytes of the sound file in place. The ContainerInfo was read from that file before
  // the damage, so its offsets hold only until the edit changes the layout.
  std::function<void(Bytes&, const zem::tools::ContainerInfo&)> apply;
  const char* message;
};

class VerifyTest : public ToolsTest, public testing::WithParamInterface<Damage> {};

TEST_P(VerifyTest, NamesTheFirstBadFrameAndWhy) {
  std::vector<Picture> pictures;
  // With 1 as the last argument each frame brings a changed palette. That is why the messages
  // below find the palette in chunk 1 and the image in chunk 2, even in later frames.
  for (uint32_t t = 0; t < 3; ++t) pictures.push_back(MakeIndexed(64, 32, t, 1));
  WritePngs(pictures);
  ASSERT_EQ(Zem("encode -o good.zem in001.png in002.png in003.png").code, 0);
  // The undamaged file must pass first; otherwise a failure below would prove nothing about the
  // damage.
  ZemRun good = Zem("verify good.zem");
  EXPECT_EQ(good.code, 0);
  EXPECT_NE(good.out.find("3 frames, all clean"), std::string::npos) << good.out;

  const zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("good.zem"));
  Bytes file = ReadFile(Path("good.zem"));
  GetParam().apply(file, info);
  WriteFile(Path("bad.zem"), file);
  ZemRun bad = Zem("verify bad.zem");
  EXPECT_EQ(bad.code, 1);
  // Faults in a file that could be opened are reported on standard output, while refusals of the
  // whole file go to standard error.
  EXPECT_NE(bad.out.find(GetParam().message), std::string::npos) << bad.out;
}

// Writes v in the machine's own byte order. memcpy allows an unaligned offset, but nothing checks
// the range: at + 4 must not pass the end of b.
void Put32(Bytes& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Offset of the first strip record of the frame's image chunk (the last chunk).
size_t FirstStripRecord(const Bytes& file, const zem::tools::FrameInfo& f) {
  // The chunks start 16 bytes into the frame. Each palette chunk passed adds its header and 3
  // bytes per colour, so a full palette moves the position by header_size + 768.
  size_t pos = f.pos + 16;
  for (const auto& chunk : f.chunks) {
    if (chunk.type == 4) return pos + chunk.header_size;
    pos += chunk.header_size + 3 * chunk.colour_count;
  }
  (void)file;
  return 0;
}

// Messages number frames from 1 while the frames vector counts from 0, so damage to frames[1] must
// be reported as frame 2.
const Damage kDamages[] = {
    {"FrameTablePastTheEnd",
     [](Bytes& b, const zem::tools::ContainerInfo& i) {
       // The file's size is the first offset past its last byte, the smallest value that cannot
       // point at data.
       Put32(b, i.group_tables[0] + 12, uint32_t(b.size()));
     },
     "frame 2: its lead part lies past the end"},
    {"StripRowsDoNotAddUp",
     [](Bytes& b, const zem::tools::ContainerInfo& i) {
       const size_t record = FirstStripRecord(b, i.frames[1]);
       // The row count sits 12 bytes into the strip record. 31 is one less than the picture's 32
       // rows, so only the sum is wrong.
       Put32(b, record + 12, 31);
     },
     "frame 2: chunk 2: its strips hold 31 rows, the image 32"},
    {"PaletteRunsPastEntry255",
     [](Bytes& b, const zem::tools::ContainerInfo& i) { Put32(b, i.frames[2].pos + 16 + 8, 300); },
     "frame 3: chunk 1: colours past entry 255"},
    // The frame tables follow the frames, so a cut file loses them first.
    {"FileCutShort", [](Bytes& b, const zem::tools::ContainerInfo& i) { b.resize(i.frames[2].pos + 20); },
     "the frame table of group 0 lies past the end of the file"},
};

INSTANTIATE_TEST_SUITE_P(Damages, VerifyTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& p) { return p.param.name; });

TEST_F(ToolsTest, InfoAndVerifyRefuseFilesThePlayerRefuses) {
  WriteFile(Path("notzem.zem"), {'Z', 'E', 'M', 'X', 0, 0, 0, 0});
  for (const char* sub : {"info", "verify", "export", "bench"}) {
    // export is given a target folder with -o, so that it fails over the input and not over its
    // arguments.
    ZemRun run = Zem(std::string(sub) + " notzem.zem" + (std::strcmp(sub, "export") == 0 ? " -o png" : ""));
    EXPECT_EQ(run.code, 1) << sub;
    EXPECT_NE(run.err.find("notzem.zem: not a ZEM file"), std::string::npos) << sub << ": " << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("png"))) << "a failed export leaves no folder";
}

// bench decodes every frame `repeat` times in each frame buffer kind, with
// and without presenting.
TEST_F(ToolsTest, BenchDecodesEveryFrameInTheKindAskedFor) {
  std::vector<Picture> pictures;
  for (uint32_t t = 0; t < 3; ++t) {
    Picture p;
    p.width = 320, p.height = 200, p.pixels = To565Colours(MakeRgb(320, 200, t));
    pictures.push_back(p);
  }
  WritePngs(pictures);
  ASSERT_EQ(Zem("encode --depth 16 -o out.zem in001.png in002.png in003.png").code, 0);
  for (char kind : {'E', 'X', 'D'}) {
    for (bool present : {false, true}) {
      // Four repeats of 3 frames must count as 12 in each of the six combinations.
      zem::tools::BenchResult r = zem::tools::Bench(Path("out.zem"), {4, kind, present}, Sink());
      EXPECT_EQ(r.frames, 12u) << kind << present;
      EXPECT_EQ(r.kind, kind);
      // The speed depends on the machine, so the test asks only that it is positive.
      EXPECT_GT(r.fps, 0.0);
    }
  }
  // Also checks that the kind may be given in lower case and is reported in upper case; 2 repeats
  // of 3 frames make 6.
  ZemRun run = Zem("bench out.zem --repeat 2 --kind x --present");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("6 frames"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("kind X, presented"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// Codes that run past their strip pass every structural check; only the
// decoder sees them, and verify reports what it said.
TEST_F(ToolsTest, VerifyReportsWhatTheDecoderRefuses) {
  // Frame 1 is sound, 32 bytes for 8 x 4 pixels. Frame 2 has a single fill of 767 pixels for the
  // same 32, so the report must name frame 2.
  zem::test::TestClip().Size(8, 4).Frame(Bytes(32, 7)).Frame(OverrunFrame(4, 1)).WriteTo(Path("bad.zem"));

  // Confirms that the structural check finds nothing, so the failure below can only come from
  // decoding.
  for (const zem::tools::FrameInfo& f : zem::tools::ReadContainer(Path("bad.zem")).frames) {
    EXPECT_EQ(f.problem, "") << "frame " << f.number;
  }
  ZemRun run = Zem("verify bad.zem");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("bad.zem: frame 2: the frame cannot be read or is malformed (Status 6)"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// A header whose rate is no number: info still writes valid text and JSON.
TEST_F(ToolsTest, InfoWritesARateThatIsNoNumber) {
  Bytes file = zem::test::TestClip().Size(8, 4).Frame(Bytes(32, 1)).Build();
  const double nan = std::nan("");
  // The frame rate is a double at byte 36 of the header. JSON has no way to write NaN, hence null
  // there and plain nan in the text form.
  std::memcpy(file.data() + 36, &nan, 8);
  WriteFile(Path("nan.zem"), file);
  ZemRun json = Zem("info --json nan.zem");
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"fps\": null,"), std::string::npos) << json.out;
  ZemRun text = Zem("info nan.zem");
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("frames/sec:    nan"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// Ctrl-C while frames are still coming: zem stops, says so and leaves
// neither the output nor its temporary file.
// Whether `pid` holds a file of the test's folder open other than the ones
// the test gave it.
bool OpensFileIn(pid_t pid, const std::filesystem::path& dir) {
  // Taking an error code keeps a process that has already gone from throwing here: the listing is
  // then empty and the answer is false.
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // Descriptors may lead to pipes, terminals or files elsewhere. The added slash keeps a folder
    // whose name merely begins with dir's from matching.
    if (target.rfind(dir.string() + "/", 0) != 0) continue;
    const std::string name = target.substr(dir.string().size() + 1);
    // The child holds these two itself, as its standard error and input, so they say nothing about
    // the encoder's output.
    if (name != "err.txt" && name != "frames") return true;
  }
  return false;
}

TEST_F(ToolsTest, InterruptedEncodeLeavesNothingBehind) {
  auto WritesInFolder = [&](pid_t pid) { return OpensFileIn(pid, dir_); };
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string fifo = Path("frames");
    // A pipe with a name lets the test supply frames and then keep the input open, so the encoder
    // is still waiting for more when the signal comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string err = Path("err.txt");
    pid_t pid = fork();
    if (pid == 0) {
      // Opening a fifo for reading blocks until someone opens it for writing. The parent's open
      // below does that, and each side waits for the other.
      int in = open(fifo.c_str(), O_RDONLY);
      int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit ends the child without running the test program's exit handlers or flushing output
      // buffers copied by fork. 99 means the preparation failed and 98 that the command could not
      // be started.
      if (in < 0 || error < 0 || chdir(dir_.c_str()) != 0) _exit(99);
      dup2(in, 0);
      dup2(error, 2);
      execl(ZEM_EXE, "zem", "encode", "-o", "out.zem", "--raw", "4x4:rgb24", "-",
            static_cast<char*>(nullptr));
      _exit(98);
    }
    ASSERT_GT(pid, 0);
    int out = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);
    // Two whole frames of 48 bytes, 96 in all, so the input breaks off at a frame boundary.
    const Bytes two_frames(2 * 4 * 4 * 3, 9);
    ASSERT_EQ(write(out, two_frames.data(), two_frames.size()), static_cast<ssize_t>(two_frames.size()));
    // The new file (unnamed, or under a temporary name) is open once the first frame is in.
    for (int i = 0; i < 500 && !WritesInFolder(pid); ++i) usleep(10000);
    // The loop above polls up to 500 times at 10 ms, about five seconds. A signal sent before the
    // output is open would not test its removal.
    EXPECT_TRUE(WritesInFolder(pid)) << testing::PrintToString(Listing());
    kill(pid, signal_number);
    int status = 0;
    // The write end stays open until the child is gone. Closing it earlier would give the encoder
    // a normal end of input, and it could finish the file instead of being interrupted.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out);
    // The encoder has to catch the signal and exit by itself. Death by the signal's default action
    // would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    Bytes text = ReadFile(err);
    EXPECT_NE(std::string(text.begin(), text.end()).find("interrupted"), std::string::npos)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "frames"}));
    // The next signal's mkfifo would fail on an existing name, so each round removes what it made.
    std::filesystem::remove(fifo);
    std::filesystem::remove(err);
  }
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// 65536 frames fill all 256 groups; frame 65536 is entry 255 of group 255.
// One frame more cannot be addressed and is refused.
TEST_F(ToolsTest, TheMostFramesAFileHolds) {
  Bytes palette(256 * 3);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  WriteFile(Path("pal"), palette);
  Bytes stream;
  // One frame more than fits. Each holds its own number in its first three pixels, low byte first,
  // so no two are alike: frame 65536 is 0, 0, 1, 0.
  for (uint32_t n = 1; n <= 65537; ++n) {
    stream.insert(stream.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0});
  }
  WriteFile(Path("over.raw"), stream);
  // Drops the 4 bytes of the last frame, which leaves exactly 65536.
  stream.resize(stream.size() - 4);
  WriteFile(Path("max.raw"), stream);

  ZemRun over = Zem("encode -o over.zem --palette pal --raw 4x1:pal8 -", Path("over.raw"));
  EXPECT_EQ(over.code, 1);
  EXPECT_NE(over.err.find("more than 65536 frames"), std::string::npos) << over.err;
  EXPECT_FALSE(std::filesystem::exists(Path("over.zem")));

  ASSERT_EQ(Zem("encode -o max.zem --palette pal --raw 4x1:pal8 -", Path("max.raw")).code, 0);
  const zem::tools::ContainerInfo info = zem::tools::ReadContainer(Path("max.zem"));
  EXPECT_EQ(info.header.FrameCount, 65536);
  EXPECT_EQ(info.group_tables.size(), 256u);
  EXPECT_EQ(Zem("verify max.zem").code, 0);
  // A range without an end runs to the last frame. Starting at 65535 keeps the export to two
  // pictures.
  ASSERT_EQ(Zem("export max.zem -o png --frames 65535-").code, 0);
  for (uint32_t n : {65535u, 65536u}) {
    char name[32];
    std::snprintf(name, sizeof name, "png/%06u.png", n);
    Bytes want(12);
    zem::tools::IndexedToRgb(stream.data() + size_t{n - 1} * 4, 4, palette, want.data());
    EXPECT_EQ(zem::tools::ReadPng(Path(name)).pixels, DacColours(want)) << "frame " << n;
  }
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// A row longer than an EMS unit: export stops with the reason instead of
// looping for ever over units that hold no row. Runs in a child process so
// that a hang fails the test instead of stalling it.
TEST_F(ToolsTest, ExportOfRowsLongerThanAnEmsUnitStopsWithTheReason) {
  // One frame of no chunks: it decodes without touching the frame.
  Bytes file = zem::test::TestClip().Size(8, 4).Frame(zem::codec::FrameSpec{}).Build();
  // Rewrites width, height and depth in the finished header, at bytes 12, 16 and 20. The frame has
  // no chunks, so none of its data contradicts the new size.
  Put32(file, 12, 30000);  // 30000 x 1 at 24 bits: rows of 90000 bytes
  Put32(file, 16, 1);
  Put32(file, 20, 3);
  WriteFile(Path("wide.zem"), file);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // waitpid below has no time limit. If export hangs, SIGALRM kills the child after 10 seconds,
    // and the parent sees an end by signal instead of an exit.
    alarm(10);
    try {
      zem::tools::Export(Path("wide.zem"), Path("png"), {}, Sink());
    } catch (const zem::tools::ToolError& e) {
      // The outcome travels back as the exit code, because a failed expectation recorded in the
      // child would not reach the parent. _exit also keeps the child from going on with the
      // remaining tests.
      _exit(std::string(e.what()).find("wide.zem: rows of 90000 bytes") != std::string::npos ? 0 : 3);
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "export did not end (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: export succeeded, 3: another message";
}

}  // namespace
}  // namespace tools_test
