// Bytes from the terminal into BIOS key codes.
#include "host/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// In a key code the high byte is the BIOS scan code and the low byte the character, so 'a' is
// 0x1E61: scan code 0x1E, character 0x61. Keys without a character have a low byte of 0, such as
// Up, 0x4800.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> keys;
};

// A modifier parameter is 1 plus a sum of bits, Shift 1, Alt 2 and Ctrl 4, and only the Shift bit
// counts: 4 is 1 + 3, Shift with Alt, so F1 gives the shifted 0x5400, while 5 is 1 + 4, Ctrl
// alone, and gives the plain 0x3B00. Some strings are written in two pieces because a hex escape
// takes in every hex digit after it, so "\x1b" followed directly by "a" would be read as one
// escape.
const DecodeCase kCases[] = {
    {"letters and case", "aA", {0x1E61, 0x1E41}},
    {"enter both ways", "\r\n", {0x1C0D, 0x1C0D}},
    {"backspace both ways", "\x7f\x08", {0x0E08, 0x0E08}},
    {"tab, shift-tab", "\t\x1b[Z", {0x0F09, 0x0F00}},
    {"ctrl-c is break", "\x03", {0x0000}},
    {"arrows, CSI and SS3", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA", {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4800}},
    {"F1-F4 by SS3", "\x1bOP\x1bOS", {0x3B00, 0x3E00}},
    {"F5, F10, F11, F12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {0x3F00, 0x4400, 0x8500, 0x8600}},
    {"shifted F-keys", "\x1b[15;2~\x1b[1;2P\x1b[24;2~", {0x5800, 0x5400, 0x8800}},
    {"Linux console F1", "\x1b[[A", {0x3B00}},
    {"Esc then a key",
     "\x1b"
     "a",
     {0x011B, 0x1E61}},
    {"unknown sequences skipped", "\x1b[200~x\x1b[99~\x1bOx", {0x2D78}},
    {"modifiers other than Shift ignored", "\x1b[1;5P\x1b[15;3~\x1b[1;2A", {0x3B00, 0x3F00, 0x4800}},
    {"Shift with other modifiers", "\x1b[1;4P\x1b[15;6~", {0x5400, 0x5800}},
    {"keypad Enter by SS3", "\x1bOM", {0x1C0D}},
    {"Linux console F5, unknown after it", "\x1b[[E\x1b[[F", {0x3F00}},
    {"huge parameter", "\x1b[99999999999~x", {0x2D78}},
    {"intermediate byte, unknown final", "\x1b[1 qx", {0x2D78}},
    {"a control byte ends a sequence and counts", "\x1b[1\x03\x1b[\x7f", {0x0000, 0x0E08}},
    {"other bytes skipped",
     "\xC3\xA9~\x01"
     "b",
     {0x3062}},
};

TEST(TerminalKeyDecoder, BytesBecomeBiosCodes) {
  for (const DecodeCase& c : kCases) {
    host::TerminalKeyDecoder decoder;
    std::vector<uint16_t> keys;
    decoder.Feed(c.bytes, &keys);
    EXPECT_EQ(keys, c.keys) << c.name;
    // No case ends in the middle of a sequence, so a decoder still waiting here has failed to
    // recognise an ending.
    EXPECT_FALSE(decoder.waiting()) << c.name;
  }
}

// Every case cut in two at every place, and fed byte by byte, gives the keys
// it gives in one read.
TEST(TerminalKeyDecoder, CasesSplitAnywhereDecodeAlike) {
  for (const DecodeCase& c : kCases) {
    // Both parts hold at least one byte. Flush is not called between them, so an Esc that ends the
    // first part must be held back, not reported as a key.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      host::TerminalKeyDecoder decoder;
      std::vector<uint16_t> keys;
      decoder.Feed(c.bytes.substr(0, cut), &keys);
      decoder.Feed(c.bytes.substr(cut), &keys);
      EXPECT_EQ(keys, c.keys) << c.name << ", cut after " << cut;
      EXPECT_FALSE(decoder.waiting()) << c.name << ", cut after " << cut;
    }
    // Feeding single bytes puts a break at every place in the same run, so the decoder has to
    // carry its state over several reads, not just one.
    host::TerminalKeyDecoder decoder;
    std::vector<uint16_t> keys;
    for (char byte : c.bytes) decoder.Feed(std::string(1, byte), &keys);
    EXPECT_EQ(keys, c.keys) << c.name << ", byte by byte";
  }
}

TEST(TerminalKeyDecoder, SequencesSplitAcrossReads) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  // The parameter 15 is itself split, so its digits must add up across reads. The parts make
  // Shift-F5 (0x5800) and then F2 by SS3 (0x3C00).
  for (std::string part : {"\x1b", "[", "1", "5;", "2", "~", "\x1b", "O", "Q"}) decoder.Feed(part, &keys);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x5800, 0x3C00}));
}

// One decoder and one key list serve the whole test, so each expected list also holds the keys of
// the earlier steps.
TEST(TerminalKeyDecoder, LoneEscIsEscOnceNothingFollows) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed("\x1b", &keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.waiting());
  decoder.Flush(&keys);
  EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});
  decoder.Feed("\x1b\x1b", &keys);  // the first is Esc at once, the second waits
  decoder.Flush(&keys);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x011B, 0x011B, 0x011B}));
  decoder.Feed("\x1b[", &keys);  // an unfinished sequence: Esc, the rest dropped
  decoder.Flush(&keys);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_FALSE(decoder.waiting());
  // After the flush "q" must be read as a plain key, not as the final byte of the dropped
  // sequence.
  decoder.Feed("q", &keys);
  EXPECT_EQ(keys.back(), 0x1071);
}

}  // namespace
