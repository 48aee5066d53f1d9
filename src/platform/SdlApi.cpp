// SdlApi.cpp: opening libSDL2 on first use and binding the functions the platform layer calls.
#define QV_SDL_API_IMPLEMENTATION
#include "platform/SdlApi.h"

#include "platform/SharedLibrary.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

SdlApi s_api;
std::atomic<bool> s_loaded{false};
std::once_flag s_once;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "quarvelin: SDL2 cannot be used: %s\n", what ? what : "");
    std::fflush(stderr);
    std::exit(1);
}

const char* const kNames[] = {"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so", nullptr};

void Load()
{
    void* lib = Platform_OpenLibrary(kNames, false);
    if (!lib)
        Fail(dlerror());
#define QV_SDL_BIND(name) \
    if (!Platform_Bind(lib, #name, &s_api.name)) \
        Fail(#name " is missing from the library");
    QV_SDL_FUNCTIONS(QV_SDL_BIND)
#undef QV_SDL_BIND
    s_loaded.store(true, std::memory_order_release);
}

} // namespace

const SdlApi* SdlApi_Get()
{
    if (!s_loaded.load(std::memory_order_acquire))
        std::call_once(s_once, Load);
    return &s_api;
}

bool SdlApi_Loaded()
{
    if (s_loaded.load(std::memory_order_acquire))
        return true;
    // Something else in the process (a program linking SDL itself) may have loaded the library: its state is ours.
    if (void* lib = Platform_OpenLibrary(kNames, true)) {
        dlclose(lib);
        SdlApi_Get();
        return true;
    }
    return false;
}
