// X11ErrorTrap.h: catches the X errors raised inside a scope, which Xlib's default handler answers by ending the
// process. A GL client library whose driver cannot be loaded falls back to indirect rendering, and an X server that
// refuses that answers the context's creation with an error (BadValue from X_GLXCreateContext): inside a trap that is
// a failure to report, not the end of the run.
#pragma once

#include <string>

class X11ErrorTrap {
public:
    // Puts the trap's handler in place when the process has libX11 loaded (SDL's X11 video driver); otherwise the
    // trap does nothing and catches nothing. Traps nest: the outermost one holds the errors of all.
    X11ErrorTrap();
    // Puts the handler that was in place back. End the trap before the display is closed (video stopped).
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // True when an X error came since the trap began; *what then describes the first one ("X error BadValue
    // (integer parameter out of range for operation) from X_GLXCreateContext"). Call it while the display is open.
    bool Caught(std::string* what) const;

private:
    void* m_lib = nullptr; // the outermost trap's libX11 (null: nothing installed)
    bool m_nested = false;
    void* m_previous = nullptr;
};
