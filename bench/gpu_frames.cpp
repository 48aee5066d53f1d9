// gpu_frames.cpp: whole frames drawn off screen: the back buffer cleared, 10,000 untextured quads drawn through the
// batcher (six vertices each, one request a quad, as the primitive paths make them), the frame presented (the copy
// into the swap chain) and finished, so the software rasteriser's work is inside the frame's time.
//
// Reported: frames per second, and the share of a frame's time spent outside the graphics driver (everything but
// the time inside its drawing, buffer, clear, present and finish calls, which the device layer counts).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "platform/GpuDevice.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kQuads = 10000;

bool Start() {
    static bool started = false, ok = false;
    if (!started) {
        started = true;
        Graphics_Install();
        std::string error;
        ok = GR_D3D_Init(nullptr, kWidth, kHeight, 0, &error);
        if (!ok) std::fprintf(stderr, "graphics did not start: %s\n", error.c_str());
    }
    return ok;
}

void DrawFrame(uint32_t seed) {
    GR_BeginFrame();
    Draw_Clear(0xFF202020u);
    uint32_t r = seed;
    for (int i = 0; i < kQuads; ++i) {
        r = r * 1664525u + 1013904223u;
        const float x = float(r % (kWidth - 16)), y = float((r >> 12) % (kHeight - 16));
        const float x1 = x + 12, y1 = y + 12;
        const uint32_t c = 0xFF000000u | (r >> 8);
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6));
        v[0] = {x, y, 0, c};
        v[1] = {x1, y, 0, c};
        v[2] = {x, y1, 0, c};
        v[3] = {x1, y, 0, c};
        v[4] = {x1, y1, 0, c};
        v[5] = {x, y1, 0, c};
    }
    GR_EndFrame(true);
    GpuContext_Finish();
}

void BM_Frame10000Quads(benchmark::State& state) {
    if (!Start()) {
        state.SkipWithError("no graphics device");
        return;
    }
    DrawFrame(1); // the first frame makes the device buffers
    GpuDevice_SetDriverTiming(true);
    const int64_t driverBefore = GpuDevice_DriverNanoseconds();
    const auto start = std::chrono::steady_clock::now();
    uint32_t seed = 0;
    for (auto _ : state) DrawFrame(++seed);
    const double total = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double driver = double(GpuDevice_DriverNanoseconds() - driverBefore);
    GpuDevice_SetDriverTiming(false);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["outside_driver_%"] = total > 0 ? 100.0 * (total - driver) / total : 0.0;
    state.counters["draw_calls"] = double(g_BatchCounters.drawCalls);
}
BENCHMARK(BM_Frame10000Quads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
