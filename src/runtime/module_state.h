// Module state that the run-time start-up resets, as a DOS program's zeroed
// data segment would be: each module keeps its variables in one plain struct
// with its start values and registers it in its own .cpp file:
//
//   StorageState g_storage;
//   ZEM_RESET_AT_STARTUP(g_storage);
//
// ResetModuleState() then puts every registered struct back to T{}, so tests
// can run program after program in one process.
#pragma once

namespace zem {

using StateReset = void (*)();

// Adds a reset function; returns true so it can initialise a static.
bool RegisterStateReset(StateReset reset);

// Resets every registered module state (run-time start-up).
void ResetModuleState();

}  // namespace zem

#define ZEM_RESET_CONCAT2(a, b) a##b
#define ZEM_RESET_CONCAT(a, b) ZEM_RESET_CONCAT2(a, b)
#define ZEM_RESET_AT_STARTUP(variable)                                                   \
  [[maybe_unused]] static const bool ZEM_RESET_CONCAT(zem_reset_registered_, __LINE__) = \
      ::zem::RegisterStateReset([] { variable = decltype(variable){}; })
