// The program's entry: start-up in its fixed order, then the playback
// sequence. Never returns: every path ends through EndProgram.
#pragma once

namespace zem {

[[noreturn]] void ProgramEntry();

}  // namespace zem
