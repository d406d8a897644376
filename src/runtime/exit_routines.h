// Module start-up routines and exit routines of the program.
#pragma once

namespace zem {

using Routine = void (*)();

// Adds a routine run at program end by any path; the most recently
// registered runs first.
void RegisterExit(Routine routine);

// Adds a module start-up routine; they run in the order of registration.
void RegisterStartup(Routine routine);

// Runs the start-up routines in order (start-up step 5).
void RunStartupRoutines();

// Runs the exit routines, most recent first, each once; a routine that ends
// the program again does not run the others twice.
void RunExitRoutines();

}  // namespace zem
