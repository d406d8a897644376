/*
 * Derives sizes, rates and ratios from one ReportData and prints them in a fixed order.
 * WriteReport computes the raw size once and feeds it to both compression figures. Some lines are
 * built from several writes, and the last WriteLine closes them.
 */
#include "driver/report.h"

#include "anim/anim_file.h"
#include "display/console.h"
#include "driver/messages.h"
#include "runtime/number_format.h"

namespace zem {
namespace {

constexpr uint16_t kPlainNumber = 0;
constexpr uint16_t kGroupedNumber = 100;

PString OneDecimal(Real48 value) {
  return RealToText(value, 0, 1);
}

}  // namespace

double RawBytes(const ReportData& data) {
  // The cast on the first factor makes the whole product a double: 640 x 480 x 3 x 5000 is
  // 4608000000, more than 32 bits hold.
  return static_cast<double>(data.FrameWidth) * data.FrameHeight * data.ImageDepth * data.FrameCount;
}

Real48 ReachedRate(uint32_t frames_shown, const Stopwatch& watch) {
  // 1 h 2 min 3 s 4 ms gives 3723004.
  uint32_t ms =
      ((uint32_t{watch.hours} * 60 + watch.minutes) * 60 + watch.seconds) * 1000 + watch.milliseconds;
  if (ms == 0) return Real48{};
  // 250 frames in 10000 ms give 0.025 x 1000 = 25.0.
  return RealFromInteger(frames_shown) / RealFromInteger(ms) * RealFromInteger(1000);
}

Real48 CompressionRatio(double raw_bytes, uint32_t file_bytes) {
  if (file_bytes == 0) return Real48{};
  return RealFromDouble(raw_bytes) / RealFromInteger(file_bytes);
}

Real48 SavedPercent(double raw_bytes, uint32_t file_bytes) {
  Real48 raw = RealFromDouble(raw_bytes);
  if (raw.IsZero()) return Real48{};
  Real48 hundred = RealFromInteger(100);
  // 1000 raw bytes in a 250-byte file give 75.0; a 1200-byte file gives -20.0.
  return hundred - RealFromInteger(file_bytes) / raw * hundred;
}

void WriteReport(const ReportData& data) {
  WriteLine(PString(messages::kReportFile) + data.file_name);

  WriteText(PString(messages::kReportResolution) + NumToText(data.FrameWidth, kPlainNumber) + "x" +
            NumToText(data.FrameHeight, kPlainNumber) + ", ");
  // The lower bound keeps ImageDepth - 1 from wrapping at depth 0.
  if (data.ImageDepth >= 1 && data.ImageDepth <= messages::kReportDepths.size())
    WriteLine(messages::kReportDepths[data.ImageDepth - 1]);

  WriteLine(PString(messages::kReportFrames) +
            NumToText(static_cast<uint32_t>(data.FrameCount), kGroupedNumber));

  WriteText(PString(messages::kReportRate) + OneDecimal(RealFromDouble(data.FramesPerSecond)));
  // Either branch ends the line that the rate was written on.
  if (data.MaxSpeed)
    WriteLine(PString(messages::kReportReal) + OneDecimal(ReachedRate(data.FramesShown, data.stopwatch)));
  else
    WriteLine("");

  double raw = RawBytes(data);
  WriteText(messages::kReportCompression);
  WriteText((data.Flags & kFlagFast) != 0 ? messages::kReportFast : messages::kReportBest);
  WriteLine(PString(messages::kReportRatio) + OneDecimal(CompressionRatio(raw, data.FileBytes)) +
            messages::kReportRatioEnd + OneDecimal(SavedPercent(raw, data.FileBytes)) +
            messages::kReportPercentEnd);
}

}  // namespace zem
