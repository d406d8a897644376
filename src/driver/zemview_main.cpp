// zemview: the player on the virtual PC.
#include "driver/program_entry.h"
#include "host/program_runner.h"

int main(int argc, char** argv) {
  return host::RunProgram(argc, argv, [] { zem::ProgramEntry(); });
}
