// PlatformSystem.h: operating-system and device facts for the runtime's query built-ins: the user's locale, the
// operating system's name and version, the network state, the clipboard, the screen's DPI and the main window.
// Without a video subsystem (headless) there is no clipboard, no window and no screen: the clipboard holds no text,
// the window has no focus and the DPI is 96.
#pragma once

#include <cstdint>

#include <string>

// The locale name of the environment as the C library reads it for messages: LC_ALL, else LC_MESSAGES, else LANG
// (the first one set and not empty); "" when none is set.
std::string PlatformSys_LocaleName();

struct PlatformOsInfo {
    std::string sysname;    // uname: kernel name ("Linux")
    std::string release;    // uname: kernel release ("6.1.0-13-amd64")
    std::string prettyName; // /etc/os-release PRETTY_NAME (else /usr/lib/os-release), "" when neither is readable
};
PlatformOsInfo PlatformSys_OsInfo();
// The PRETTY_NAME of an os-release text (quotes removed), "" when it has none.
std::string PlatformSys_PrettyNameOf(const std::string& osRelease);

// The version number of a kernel release text: major * 65536 + minor ("6.1.0-13-amd64" -> 393217); -1 when the text
// does not start with a number.
int PlatformSys_VersionNumberOf(const std::string& release);
// The running kernel's version number (PlatformSys_VersionNumberOf of uname's release), -1 when it cannot be read.
int PlatformSys_OsVersion();

// The bytes one more allocation can take before the system or the process's own limits run out: the memory the
// kernel reports available (MemAvailable) and the free swap, within what the address-space and data limits
// (RLIMIT_AS, RLIMIT_DATA) leave beside what the process already maps; UINT64_MAX when nothing of it can be read.
uint64_t PlatformSys_MemoryAvailable();

// True when a network interface other than a loopback one is up and running.
bool PlatformSys_IsNetworkConnected();

// Clipboard text (UTF-8). Headless: no text, and setting does nothing.
bool PlatformSys_ClipboardHasText();
std::string PlatformSys_ClipboardGetText();
void PlatformSys_ClipboardSetText(const std::string& text);

// The horizontal and vertical DPI of the first display, 96 when there is no display.
double PlatformSys_DpiX();
double PlatformSys_DpiY();
// True when a window of this program has the keyboard focus.
bool PlatformSys_WindowHasFocus();
// False where no window can ever take the focus: no video, or a video driver without a desktop (offscreen, dummy).
// A game asked to freeze while it is not the active window runs on there.
bool PlatformSys_WindowCanHaveFocus();
// The main window's handle, null when there is none.
void* PlatformSys_MainWindow();
