/*
 * Runs the start-up steps and hands control to the playback sequence, which ends the program
 * itself. The processor check comes before video and storage are set up.
 */
#include "driver/program_entry.h"

#include "display/console.h"
#include "display/video_modes.h"
#include "runtime/exit_routines.h"
#include "driver/messages.h"
#include "driver/playback.h"
#include "runtime/runtime.h"
#include "storage/storage_block.h"

namespace zem {
namespace {

void ProcessorCheck() {
  if (Processor() == ProcessorClass::k386) return;
  std::string_view text = messages::kProcessor;
  // The text can be 60 characters at most, since the 64-byte line also holds two line-end pairs.
  char line[64] = "\n\r";
  size_t n = 2;
  for (char c : text) line[n++] = c;
  line[n++] = '\r';
  line[n++] = '\n';
  WriteStandardOutput(line, static_cast<uint16_t>(n));
  EndProgram(kExitProcessor);
}

}  // namespace

void ProgramEntry() {
  RuntimeStartup();
  ProcessorCheck();
  InitVideo();
  RegisterStorageModule();
  RunStartupRoutines();
  WriteLine(messages::kBanner);
  PlaybackSequence();
  EndProgram(ExitCode);
}

}  // namespace zem
