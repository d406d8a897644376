/*
 * Keeps two lists of plain function pointers: the start-up list is walked front to back and stays
 * filled, while the exit list is emptied from the back as it runs.
 */
#include "runtime/exit_routines.h"

#include <cstddef>
#include <vector>

#include "runtime/module_state.h"

namespace zem {
namespace {

struct RoutineState {
  std::vector<Routine> exit_routines;
  std::vector<Routine> startup_routines;
};

RoutineState g_routines;
// A reset empties both lists, so routines must be registered after ResetModuleState().
ZEM_RESET_AT_STARTUP(g_routines);

}  // namespace

void RegisterExit(Routine routine) {
  g_routines.exit_routines.push_back(routine);
}

void RegisterStartup(Routine routine) {
  g_routines.startup_routines.push_back(routine);
}

void RunStartupRoutines() {
  // By index: a start-up routine may register further routines.
  for (std::size_t i = 0; i < g_routines.startup_routines.size(); ++i) g_routines.startup_routines[i]();
}

void RunExitRoutines() {
  while (!g_routines.exit_routines.empty()) {
    Routine routine = g_routines.exit_routines.back();
    // Taken off before the call, so a nested run started by the routine goes on with those still
    // left.
    g_routines.exit_routines.pop_back();
    routine();
  }
}

}  // namespace zem
