// HooksRelease.cpp: an empty hook is reported in a release build too. This program compiles foundation/Hooks.cpp with
// NDEBUG, as a release build compiles it, reaches an empty hook twice and one that may stay empty once, and checks what
// standard error received: one report naming the empty hook, nothing for the other. No test framework: the program
// is its own check (exit code 0 when it holds).
#ifndef NDEBUG
#error "this check is compiled with NDEBUG, as a release build is"
#endif

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Hooks.h"

namespace {

void (*s_required)() = nullptr;
void (*s_optional)() = nullptr;
QV_HOOKS(QV_HOOK(s_required), QV_HOOK(s_optional, Hook_MayStayEmpty("this check's own hook, empty on purpose")));

} // namespace

int main() {
    // Standard error into a file for the time of the calls.
    char path[] = "/tmp/qv_hooks_release_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 2;
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    const bool readyRequired = QV_HOOK_READY(s_required) || QV_HOOK_READY(s_required);
    const bool readyOptional = QV_HOOK_READY(s_optional);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::string err;
    if (std::FILE* f = std::fopen(path, "rb")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) err.append(buffer, n);
        std::fclose(f);
    }
    close(fd);
    unlink(path);

    const std::string want = "FAULT: hook s_required is empty: the call is skipped\n";
    if (readyRequired || readyOptional || err != want) {
        std::fprintf(stderr, "hooks_release: expected exactly \"%s\" on standard error and no call, got \"%s\"%s%s\n",
                     want.c_str(), err.c_str(), readyRequired ? " (the empty hook was called)" : "",
                     readyOptional ? " (the hook that may stay empty was called)" : "");
        return 1;
    }
    std::printf("hooks_release: the empty hook was reported once, by name, with NDEBUG\n");
    return 0;
}
