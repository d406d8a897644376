// Loaded into a player with LD_PRELOAD by bench_window_delivery: the host
// monotonic time (ns) after every SDL_RenderPresent and
// SDL_UpdateWindowSurface returns, one line each, to the file named by
// ZEM_SHOWN_LOG.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

FILE* LogFile() {
  static FILE* file = nullptr;
  if (!file) {
    const char* name = getenv("ZEM_SHOWN_LOG");
    if (name) file = fopen(name, "w");
  }
  return file;
}

void NoteShown() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  FILE* file = LogFile();
  if (file) {
    fprintf(file, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    fflush(file);
  }
}

}  // namespace

extern "C" void SDL_RenderPresent(void* renderer) {
  static void (*real)(void*) = nullptr;
  if (!real) real = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
  real(renderer);
  NoteShown();
}

extern "C" int SDL_UpdateWindowSurface(void* window) {
  static int (*real)(void*) = nullptr;
  if (!real) real = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
  int result = real(window);
  NoteShown();
  return result;
}
