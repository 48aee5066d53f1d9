// SharedLibrary.h: libraries the platform layer opens on first use (dlopen) instead of linking them, so that a run
// which never needs them (no HTTP request) does not load them and their dependencies at start-up.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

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

// Opens the GL client libraries (libEGL, libGL) for the rest of the process (RTLD_NODELETE), as linking them would:
// SDL unloads the GL library it loaded when video stops, and a driver unloaded that way loses its allocations and is
// loaded again by the next window. Safe to call any number of times; a library that is missing is skipped.
inline void Platform_PinGLLibraries() {
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    for (const char* name : {"libEGL.so.1", "libGL.so.1"})
        dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
