// gl_leak_probe: makes a window with the graphics device on it, as the runner and the input tests do, then ends;
// with "leak" as its argument it also drops a block of its own first. The leak checker must report that block and
// nothing of the GL driver's (check_suppressions.sh runs both ways).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/GpuDevice.h"
#include "platform/PlatformWindow.h"

namespace {

// The size of the block dropped on purpose: one the report can be told by where no symbolizer names the function.
constexpr int kDroppedBytes = 4099;

// A block dropped on a thread of its own, whose stack and registers are gone by the time the leak checker looks, so
// no stale copy of the pointer can keep it reachable. Not inlined, so a report with symbols names the function.
__attribute__((noinline)) void LeakOnPurposeFromProbe() {
    char* block = static_cast<char*>(std::malloc(kDroppedBytes));
    std::memset(block, 1, kDroppedBytes);
    std::printf("probe: dropped a block of %d bytes (first byte %d)\n", kDroppedBytes, block[0]);
}

} // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    std::string error;
    if (!PlatformVideo_Start(&error)) {
        std::printf("probe: no video: %s\n", error.c_str());
        return 77;
    }
    PlatformWindow* window = PlatformWindow_Create("probe", 64, 48, &error);
    if (!window) {
        std::printf("probe: no window: %s\n", error.c_str());
        PlatformVideo_Stop();
        return 77;
    }
    const bool device = GpuDevice_Create(window, &error);
    std::printf("probe: device %s\n", device ? "made" : error.c_str());
    if (leak) std::thread(LeakOnPurposeFromProbe).join();
    if (device) GpuDevice_Destroy();
    PlatformWindow_Destroy(window);
    PlatformVideo_Stop();
    return device ? 0 : 77;
}
