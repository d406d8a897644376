/*
 * Opens SDL2 and the two X11 libraries at run time and fills tables of function pointers by symbol
 * name. The first request for a table runs its loader in a static initialiser, so the outcome,
 * failure included, is kept and later requests do not try again. A caller gets a complete table,
 * or null with the reason.
 */
#include "host/window_libraries.h"

#include <dlfcn.h>


namespace host {
namespace {

// The calls of `table` from the libraries named (by soname, found as the
// dynamic linker finds a program's), or the reason they are not there.
template <typename Table>
struct Loaded {
  Table table;
  bool ok = false;
  std::string why;
};

void* Open(const char* soname, std::string& why) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) why = dlerror();
  return library;
}

template <typename Call>
bool Find(void* library, const char* name, Call& call, std::string& why) {
  call = reinterpret_cast<Call>(dlsym(library, name));
  if (!call) why = std::string(name) + " missing from its library";
  return call != nullptr;
}

const Loaded<SdlCalls>& LoadedSdl() {
  static const Loaded<SdlCalls> loaded = [] {
    Loaded<SdlCalls> out;
    void* sdl = Open("libSDL2-2.0.so.0", out.why);
    if (!sdl) return out;
    out.ok = true;
// After one miss the && skips the remaining lookups, so why still names the first missing call and
// ok stays false.
#define ZEM_FIND(name) out.ok = out.ok && Find(sdl, "SDL_" #name, out.table.name, out.why);
    ZEM_SDL_CALLS(ZEM_FIND)
#undef ZEM_FIND
    return out;
  }();
  return loaded;
}

const Loaded<XCalls>& LoadedX11() {
  static const Loaded<XCalls> loaded = [] {
    Loaded<XCalls> out;
    void* x11 = Open("libX11.so.6", out.why);
    // Tried only once libX11 is open, so null here covers either failure and why holds the one
    // that happened.
    void* xext = x11 ? Open("libXext.so.6", out.why) : nullptr;
    if (!xext) return out;
    out.ok = true;
#define ZEM_FIND(name) out.ok = out.ok && Find(x11, "X" #name, out.table.name, out.why);
    ZEM_X11_CALLS(ZEM_FIND)
#undef ZEM_FIND
#define ZEM_FIND(name) out.ok = out.ok && Find(xext, "X" #name, out.table.name, out.why);
    ZEM_XEXT_CALLS(ZEM_FIND)
#undef ZEM_FIND
    return out;
  }();
  return loaded;
}

template <typename Table>
const Table* Give(const Loaded<Table>& loaded, std::string* why) {
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.table : nullptr;
}

}  // namespace

const SdlCalls* Sdl(std::string* why) { return Give(LoadedSdl(), why); }
const XCalls* X11(std::string* why) { return Give(LoadedX11(), why); }

}  // namespace host
