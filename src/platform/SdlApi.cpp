// SdlApi.cpp: opening libSDL2 on first use and binding the functions the platform layer calls.
#define QV_SDL_API_IMPLEMENTATION
#include "platform/SdlApi.h"

#include "platform/SharedLibrary.h"

#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

SdlApi s_api;
std::atomic<bool> s_loaded{false};
std::once_flag s_once;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "quarvelin: SDL2 cannot be used: %s\n", what ? what : "");
    std::fflush(stderr);
    std::exit(1);
}

const char* const kNames[] = {"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so", nullptr};

void Load() {
    void* lib = Platform_OpenLibrary(kNames, false);
    if (!lib) Fail(dlerror());
#define QV_SDL_BIND(name)                                                                                              \
    if (!Platform_Bind(lib, #name, &s_api.name)) Fail(#name " is missing from the library");
    QV_SDL_FUNCTIONS(QV_SDL_BIND)
#undef QV_SDL_BIND
    s_loaded.store(true, std::memory_order_release);
}

// Whether an object whose file name starts with "libSDL2" is among those the process has loaded: a walk over the
// loaded objects' names, far cheaper than asking dlopen for each of kNames (each question searches the library
// path), which the event pump does on every call while no window exists.
bool SdlAmongLoadedObjects() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) -> int {
                   const char* name = info->dlpi_name ? info->dlpi_name : "";
                   const char* slash = std::strrchr(name, '/');
                   const char* base = slash ? slash + 1 : name;
                   return std::strncmp(base, "libSDL2", 7) == 0 ? 1 : 0;
               },
               nullptr) != 0;
}

} // namespace

const SdlApi* SdlApi_Get() {
    if (!s_loaded.load(std::memory_order_acquire)) std::call_once(s_once, Load);
    return &s_api;
}

bool SdlApi_Loaded() {
    if (s_loaded.load(std::memory_order_acquire)) return true;
    // Something else in the process (a program linking SDL itself) may have loaded the library: its state is ours.
    if (!SdlAmongLoadedObjects()) return false;
    if (void* lib = Platform_OpenLibrary(kNames, true)) {
        dlclose(lib);
        SdlApi_Get();
        return true;
    }
    return false;
}
