// SharedLibrary.h: libraries the platform layer opens on first use (dlopen) instead of linking them, so that a run
// which never needs them (no HTTP request) does not load them and their dependencies at start-up.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <initializer_list>

// The first of the names (a null-terminated list) that opens; null when none does. With onlyIfLoaded, only a
// library the process has already loaded is taken (RTLD_NOLOAD), so asking never loads it.
inline void* Platform_OpenLibrary(const char* const* names, bool onlyIfLoaded) {
    for (; *names; ++names)
        if (void* lib = dlopen(*names, RTLD_NOW | RTLD_LOCAL | (onlyIfLoaded ? RTLD_NOLOAD : 0))) return lib;
    return nullptr;
}

// Looks a function of the library up into *out; false when the library lacks it.
template <typename F>
bool Platform_Bind(void* lib, const char* name, F* out) {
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
    for (const char* name : {"libEGL.so.1", "libGL.so.1"}) dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

// Pins the GL vendor libraries and drivers the client libraries have loaded by now (Mesa's libEGL_mesa/libGLX_mesa,
// its glapi and its "*_dri.so" or gallium driver), for the same reason: they are loaded when a display or context is
// first made and unloaded with the last one, and a driver unloaded keeps none of its blocks reachable (the leak
// checker reports each as lost) and is started afresh by the next window. Call after making a display or context.
inline void Platform_PinGLDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (!name || !*name) return 0;
            const char* base = std::strrchr(name, '/');
            base = base ? base + 1 : name;
            if (std::strstr(base, "_dri.so") || std::strncmp(base, "libgallium", 10) == 0 ||
                std::strncmp(base, "libglapi.so", 11) == 0 || std::strncmp(base, "libEGL_mesa.so", 14) == 0 ||
                std::strncmp(base, "libGLX_mesa.so", 14) == 0)
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
