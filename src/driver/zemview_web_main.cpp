// zemview in the browser: the player on the virtual PC; the page hears the
// exit status (the program's last wait may have returned to the browser
// long before main returns).
#include <emscripten.h>

#include "driver/program_entry.h"
#include "host/program_runner.h"

EM_JS(void, zem_web_exited, (int code), {
  if (Module.zemExited) Module.zemExited(code);
});

int main(int argc, char** argv) {
  int code = host::RunProgram(argc, argv, [] { zem::ProgramEntry(); });
  zem_web_exited(code);
  return code;
}
