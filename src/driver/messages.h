// Every fixed text the player writes, exactly as it writes it. Inside the
// texts, "\n" is a line-feed byte and "\r" a carriage-return byte, which the
// console acts on.
#pragma once

#include <array>
#include <string_view>

namespace zem::messages {

// Start-up.
inline constexpr std::string_view kBanner = "ZemView 0.97, player for ZEM animations\n";
inline constexpr std::string_view kProcessor = "  Sorry, 386 or better processor required.";

// Preparation and playback failures.
inline constexpr std::string_view kNoVga = "  Can't work without VGA graphic card.";
// Written before the file is opened, when the drive of its name is reported as removable; the exit
// code is 1.
inline constexpr std::string_view kNotFixedDisk = "  ZEM file must be on hard disk.";
// OpenFile chooses between this text and the next two by the Status OpenAnim leaves, which also
// becomes the exit code.
inline constexpr std::string_view kOpenFailed = "  Error while opening file.";
inline constexpr std::string_view kNotZem = "  Error: not a ZEM file or file is damaged.";
inline constexpr std::string_view kVersion = "  ZEM version not supported.";
// By now the text screen has been saved, so BackToText runs first and this line lands below the
// restored text instead of being overwritten by it.
inline constexpr std::string_view kNoMemory = "  Not enough momory.";
// Follows BackToText, since a mode set may already have been tried; SetMode's Status is the exit
// code.
inline constexpr std::string_view kResolution = "  Requested resolution is not supported by graphic card.";
// Written when DecodeFrame leaves a nonzero Status, after the timer is stopped and the text screen
// is back.
inline constexpr std::string_view kReadFailed = "  Error while reading from disk.";

// The usage text: one console line per entry.
inline constexpr std::array<std::string_view, 6> kUsage = {
    "  Usage: ZemView  <ZEM file> <switches>\n",
    "  Switches:",
    "    /V   wait for vertical retrace",
    "    /R   resolution: R320 =  320x 200 (MCGA)\n\r"
    "                     R640 =  640x 480 (VESA)\n\r"
    "                     R800 =  800x 600 (VESA)\n\r"
    "                     R1024= 1024x 768 (VESA)\n\r"
    "                     R1280= 1280x1024 (VESA)",
    "    /Sn  frames per second (n = 1.0 to 50.0)\n\r"
    "    /Ln  play in loop (n = number of loops)\n\r"
    "    /Fn  freeze last frame (n = miliseconds to wait)\n\r"
    "    /M   play at maximum speed\n\r",
    "  Example: zemview spot/r800/s24.5/l\r\n"
    "  Note:    playing can be stoped by pressing ESC key",
};

// The closing report.
inline constexpr std::string_view kReportFile = "         file: ";
// The labels that open a line are padded to 15 characters, so their colons line up; keep that
// width when changing one.
inline constexpr std::string_view kReportResolution = "   resolution: ";
inline constexpr std::string_view kReportFrames = "       frames: ";
inline constexpr std::string_view kReportRate = "   frames/sec: ";
inline constexpr std::string_view kReportReal = ", real: ";
inline constexpr std::string_view kReportCompression = "  compression: ";
inline constexpr std::string_view kReportFast = "FAST";
inline constexpr std::string_view kReportBest = "BEST";
// This and the next two pieces surround two numbers, as in ", ratio N:1 (P%)".
inline constexpr std::string_view kReportRatio = ", ratio ";
inline constexpr std::string_view kReportRatioEnd = ":1 (";
inline constexpr std::string_view kReportPercentEnd = "%)";
// Ordered by pixel depth, from one to three bytes.
inline constexpr std::array<std::string_view, 3> kReportDepths = {"8bit", "16bit", "24bit"};

}  // namespace zem::messages
