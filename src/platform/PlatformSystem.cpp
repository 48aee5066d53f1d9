// PlatformSystem.cpp: operating-system and device facts from the environment, uname, os-release, the interface list
// and SDL's video subsystem (used only when something in the program started it).
#include "platform/PlatformSystem.h"

#include "platform/SdlApi.h"
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Answers questions about the running system by asking it afresh on each call; nothing is cached.
// Locale, kernel, memory and network answers come from the environment, uname, /proc, the resource
// limits and the interface list, and need no start-up. The screen, clipboard and window answers go
// through SDL, and each first checks that video is running, falling back to a neutral value
// instead of starting it.
bool VideoReady() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

double Dpi(bool vertical) {
    if (!VideoReady()) return 96.0;
    float ddpi = 0, hdpi = 0, vdpi = 0;
    // Display 0 is the first one. A failed query or a DPI of zero gives the same 96 as having no
    // video, so callers can divide by the result.
    if (SDL_GetDisplayDPI(0, &ddpi, &hdpi, &vdpi) != 0) return 96.0;
    const float v = vertical ? vdpi : hdpi;
    return v > 0 ? double(v) : 96.0;
}

} // namespace

std::string PlatformSys_LocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset: LC_ALL="" with LANG=de_DE.UTF-8 gives "de_DE.UTF-8",
        // encoding suffix included.
        if (v && *v) return v;
    }
    return "";
}

std::string PlatformSys_PrettyNameOf(const std::string& osRelease) {
    std::istringstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        // Trailing blanks and carriage returns must be gone by now, or the closing quote would not
        // be last. The size test keeps a lone quote from counting as both ends of a pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return "";
}

PlatformOsInfo PlatformSys_OsInfo() {
    PlatformOsInfo info;
    struct utsname u {};
    if (uname(&u) == 0) {
        info.sysname = u.sysname;
        info.release = u.release;
    }
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream f(path);
        if (!f) continue;
        std::stringstream text;
        text << f.rdbuf();
        info.prettyName = PlatformSys_PrettyNameOf(text.str());
        // The first file that opens decides, even when it has no PRETTY_NAME line.
        break;
    }
    return info;
}

int PlatformSys_VersionNumberOf(const std::string& release) {
    size_t i = 0;
    auto number = [&](long& out) {
        const size_t start = i;
        out = 0;
        // At most five digits are taken, so the sum cannot overflow before the range check below.
        while (i < release.size() && release[i] >= '0' && release[i] <= '9' && i - start < 5)
            out = out * 10 + (release[i++] - '0');
        return i > start;
    };
    long major = 0, minor = 0;
    if (!number(major)) return -1;
    if (i < release.size() && release[i] == '.') {
        ++i;
        if (!number(minor)) minor = 0;
    }
    // These bounds keep the result within an int: 32767 * 65536 + 65535 is 2147483647. For example
    // "5.15.0" gives 5 * 65536 + 15 = 327695.
    if (major > 32767 || minor > 65535) return -1;
    return int(major * 65536 + minor);
}

int PlatformSys_OsVersion() {
    struct utsname u {};
    if (uname(&u) != 0) return -1;
    return PlatformSys_VersionNumberOf(u.release);
}

namespace {
// The value in kB of a "Name:   123 kB" line of a /proc file, in bytes; false when the file has no such line.
bool ProcKilobytes(const char* file, const char* name, uint64_t* bytes) {
    std::ifstream in(file);
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        // The colon must follow the name directly, so a longer name with the same start does not
        // match. "VmSize:   1000 kB" gives 1024000.
        if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ':') continue;
        *bytes = std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
        return true;
    }
    // *bytes is left alone here; callers set it to 0 beforehand and rely on that.
    return false;
}

// What the limit leaves beside the bytes in use (all of it when the limit is off).
uint64_t LimitLeft(int resource, const char* inUse) {
    struct rlimit limit;
    // UINT64_MAX means no limit and drops out of the caller's std::min.
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    uint64_t used = 0;
    ProcKilobytes("/proc/self/status", inUse, &used);
    // The subtraction is unsigned and would wrap to a huge number if usage were above the limit,
    // so that case gives 0.
    return uint64_t(limit.rlim_cur) > used ? uint64_t(limit.rlim_cur) - used : 0;
}
} // namespace

uint64_t PlatformSys_MemoryAvailable() {
    uint64_t available = UINT64_MAX, memory = 0, swap = 0;
    if (ProcKilobytes("/proc/meminfo", "MemAvailable", &memory)) {
        ProcKilobytes("/proc/meminfo", "SwapFree", &swap);
        available = memory + swap;
    }
    // With 10 GiB available and a 4 GiB address-space limit of which 1 GiB is in use, the answer
    // falls to 3 GiB.
    available = std::min(available, LimitLeft(RLIMIT_AS, "VmSize"));
    return std::min(available, LimitLeft(RLIMIT_DATA, "VmData"));
}

bool PlatformSys_IsNetworkConnected() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        const unsigned flags = a->ifa_flags;
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) {
            connected = true;
            // Leaves the loop rather than the function, so that the list is still freed.
            break;
        }
    }
    freeifaddrs(list);
    return connected;
}

bool PlatformSys_ClipboardHasText() { return VideoReady() && SDL_HasClipboardText() == SDL_TRUE; }

std::string PlatformSys_ClipboardGetText() {
    if (!VideoReady() || !SDL_HasClipboardText()) return "";
    char* text = SDL_GetClipboardText();
    // SDL allocates the text, so it is copied before SDL_free releases it.
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

void PlatformSys_ClipboardSetText(const std::string& text) {
    if (!VideoReady()) return;
    SDL_SetClipboardText(text.c_str());
}

double PlatformSys_DpiX() { return Dpi(false); }
double PlatformSys_DpiY() { return Dpi(true); }

bool PlatformSys_WindowHasFocus() { return VideoReady() && SDL_GetKeyboardFocus() != nullptr; }

bool PlatformSys_WindowCanHaveFocus() {
    if (!VideoReady()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// SDL2 numbers windows from 1, so this is the first window made.
void* PlatformSys_MainWindow() { return VideoReady() ? static_cast<void*>(SDL_GetWindowFromID(1)) : nullptr; }
