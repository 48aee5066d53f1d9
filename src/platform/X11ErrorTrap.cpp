// X11ErrorTrap.cpp: an Xlib error handler for a scope, over the libX11 that SDL's X11 driver loaded (dlopen; this
// layer does not link it).
#include "platform/X11ErrorTrap.h"

#include "platform/SharedLibrary.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

// The first error of the outermost trap; the handler only copies it (Xlib forbids requests inside a handler).
struct Trapped {
    int depth = 0;
    bool caught = false;
    Display* display = nullptr;
    unsigned char code = 0, major = 0, minor = 0;
};
Trapped s_trap;

int Handler(Display* display, XErrorEvent* event) {
    if (!s_trap.caught) {
        s_trap.caught = true;
        s_trap.display = display;
        s_trap.code = event->error_code;
        s_trap.major = event->request_code;
        s_trap.minor = event->minor_code;
    }
    return 0;
}

// The GLX requests that making a context sends (their protocol numbers).
const char* GlxRequestName(unsigned minor) {
    switch (minor) {
    case 3: return "X_GLXCreateContext";
    case 5: return "X_GLXMakeCurrent";
    case 24: return "X_GLXCreateNewContext";
    case 26: return "X_GLXMakeContextCurrent";
    case 34: return "X_GLXCreateContextAttribsARB";
    default: return nullptr;
    }
}

void* OpenLoadedX11() {
    static const char* const kNames[] = {"libX11.so.6", "libX11.so", nullptr};
    return Platform_OpenLibrary(kNames, true);
}

} // namespace

X11ErrorTrap::X11ErrorTrap() {
    if (s_trap.depth > 0) {
        ++s_trap.depth;
        m_nested = true;
        return;
    }
    m_lib = OpenLoadedX11();
    ErrorHandler (*setHandler)(ErrorHandler) = nullptr;
    if (!m_lib || !Platform_Bind(m_lib, "XSetErrorHandler", &setHandler)) {
        if (m_lib) dlclose(m_lib);
        m_lib = nullptr;
        return;
    }
    s_trap = Trapped{};
    s_trap.depth = 1;
    m_previous = reinterpret_cast<void*>(setHandler(Handler));
}

X11ErrorTrap::~X11ErrorTrap() {
    if (m_nested) {
        --s_trap.depth;
        return;
    }
    if (!m_lib) return;
    ErrorHandler (*setHandler)(ErrorHandler) = nullptr;
    if (Platform_Bind(m_lib, "XSetErrorHandler", &setHandler)) setHandler(reinterpret_cast<ErrorHandler>(m_previous));
    s_trap.depth = 0;
    dlclose(m_lib);
}

bool X11ErrorTrap::Caught(std::string* what) const {
    if (s_trap.depth == 0 || !s_trap.caught) return false;
    if (!what) return true;
    char codeText[128] = "";
    int (*errorText)(Display*, int, char*, int) = nullptr;
    Bool (*queryExtension)(Display*, const char*, int*, int*, int*) = nullptr;
    void* lib = OpenLoadedX11();
    if (lib && Platform_Bind(lib, "XGetErrorText", &errorText))
        errorText(s_trap.display, s_trap.code, codeText, int(sizeof codeText));
    // Requests of an extension are named by the extension's opcode; GLX's are the ones a context makes.
    int glxOpcode = -1, event = 0, error = 0;
    if (lib && Platform_Bind(lib, "XQueryExtension", &queryExtension) &&
        !queryExtension(s_trap.display, "GLX", &glxOpcode, &event, &error))
        glxOpcode = -1;
    if (lib) dlclose(lib);
    char request[64];
    const char* glxName = s_trap.major == glxOpcode ? GlxRequestName(s_trap.minor) : nullptr;
    if (glxName)
        std::snprintf(request, sizeof request, "%s", glxName);
    else if (s_trap.major == glxOpcode)
        std::snprintf(request, sizeof request, "GLX request %u", unsigned(s_trap.minor));
    else
        std::snprintf(request, sizeof request, "request %u.%u", unsigned(s_trap.major), unsigned(s_trap.minor));
    char text[256];
    std::snprintf(text, sizeof text, "X error %s from %s", codeText[0] ? codeText : "(unknown)", request);
    *what = text;
    return true;
}
