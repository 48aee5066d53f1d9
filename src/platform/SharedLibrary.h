// SharedLibrary.h: libraries the platform layer opens on first use (dlopen) instead of linking them, so that a run
// which never needs them (no HTTP request) does not load them and their dependencies at start-up.
#pragma once

#include <dlfcn.h>

// The first of the names (a null-terminated list) that opens; null when none does. With onlyIfLoaded, only a
// library the process has already loaded is taken (RTLD_NOLOAD), so asking never loads it.
inline void* Platform_OpenLibrary(const char* const* names, bool onlyIfLoaded) {
    for (; *names; ++names)
        if (void* lib = dlopen(*names, RTLD_NOW | RTLD_LOCAL | (onlyIfLoaded ? RTLD_NOLOAD : 0))) return lib;
    return nullptr;
}

// Looks a function of the library up into *out; false when the library lacks it.
template <typename F> bool Platform_Bind(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}
