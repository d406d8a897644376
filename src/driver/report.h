// The closing report: five lines about the file played, written on the text
// console once the text screen is back.
#pragma once

#include <cstdint>

#include "runtime/pstring.h"
#include "runtime/real48.h"
#include "timing/frame_timer.h"

namespace zem {

// What the report shows: the header's fields and the values of the run.
struct ReportData {
  PString file_name;        // as opened: upper case, with its extension
  uint16_t FrameWidth = 0;  // low 16 bits of the header's ImageWidth
  uint16_t FrameHeight = 0;
  uint32_t ImageDepth = 0;     // bytes per pixel
  int32_t FrameCount = 0;      // the header's
  double FramesPerSecond = 0;  // the header's, not the rate chosen with /S
  uint32_t Flags = 0;          // bit 0: FAST, else BEST
  bool MaxSpeed = false;
  uint32_t FramesShown = 0;
  uint32_t FileBytes = 0;  // the compressed size
  Stopwatch stopwatch;     // read only with MaxSpeed
};

// FrameWidth x FrameHeight x ImageDepth x FrameCount, without overflow.
double RawBytes(const ReportData& data);

// Frames shown per second of the stopwatch's whole milliseconds; 0.0 when
// it shows less than one millisecond.
Real48 ReachedRate(uint32_t frames_shown, const Stopwatch& watch);

// RawBytes / FileBytes, and the percentage saved, 100 - FileBytes / RawBytes
// x 100; each 0.0 when its divisor is 0.
Real48 CompressionRatio(double raw_bytes, uint32_t file_bytes);
Real48 SavedPercent(double raw_bytes, uint32_t file_bytes);

// Writes the five lines. A depth other than 1 to 3 leaves the resolution
// line open, so the frame count continues it.
void WriteReport(const ReportData& data);

}  // namespace zem
