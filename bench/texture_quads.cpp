// texture_quads.cpp: 100,000 texture-page quads a frame from one page, written through TPE_Draw into the batcher and
// flushed (copied into the ring of device buffers and drawn), against memcpy of the same vertex bytes.
//
// The quads lie outside the viewport, so the software rasteriser clips them at once and the time measured is that of
// the drawing layer, the batcher and the copies. Reported: nanoseconds a quad, the share of time outside the graphics
// driver, and the ratio of vertex bytes written per second to memcpy's rate on this machine (paired "ours"/"base"
// benchmarks; 144 vertex bytes a quad).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/TextureTable.h"
#include "platform/GpuDevice.h"

namespace {

constexpr int kQuads = 100000;
constexpr size_t kQuadBytes = 6 * sizeof(VertexTextured);

bool Start(int* page) {
    static bool started = false, ok = false;
    static int id = -1;
    if (!started) {
        started = true;
        Graphics_Install();
        std::string error;
        ok = GR_D3D_Init(nullptr, 256, 256, 0, &error);
        if (!ok) std::fprintf(stderr, "graphics did not start: %s\n", error.c_str());
        std::vector<uint32_t> px(64 * 64, 0xFFFFFFFFu);
        id = Texture_CreateFromData(64, 64, px.data(), px.size() * 4);
    }
    *page = id;
    return ok;
}

void DrawQuads(TPageEntry* e) {
    for (int i = 0; i < kQuads; ++i)
        TPE_Draw(e, 0, 0, -100.0f - float(i & 63), -100.0f - float(i >> 10), 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
}

void BM_Quads_ours(benchmark::State& state) {
    int page = -1;
    if (!Start(&page)) {
        state.SkipWithError("no graphics device");
        return;
    }
    TPageEntry e = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)};
    GR_BeginFrame();
    DrawQuads(&e); // the first round grows the vertex array and makes the device buffers
    GpuDevice_SetDriverTiming(true);
    const int64_t driverBefore = GpuDevice_DriverNanoseconds();
    const int callsBefore = g_BatchCounters.drawCalls;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DrawQuads(&e);
        // A new frame now and then, so ring buffers written this frame become free again.
        GR_EndFrame(false);
        GR_BeginFrame();
    }
    const double total = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double driver = double(GpuDevice_DriverNanoseconds() - driverBefore);
    GpuDevice_SetDriverTiming(false);
    GR_EndFrame(false);
    const double quads = double(state.iterations()) * kQuads;
    state.counters["ns_per_quad"] = total / quads;
    state.counters["ns_per_quad_outside_driver"] = (total - driver) / quads;
    state.counters["draw_calls_per_frame"] =
        double(g_BatchCounters.drawCalls - callsBefore) / double(state.iterations());
    state.SetBytesProcessed(int64_t(quads * kQuadBytes));
}
BENCHMARK(BM_Quads_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same vertex bytes copied with memcpy, in chunks of one batch (16,384 vertices), from memory the size of the
// batcher's array into memory the size of a ring buffer.
void BM_Quads_base(benchmark::State& state) {
    const size_t batch = 16384 * sizeof(VertexTextured);
    std::vector<uint8_t> from(batch, 1), to(batch);
    const size_t total = size_t(kQuads) * kQuadBytes;
    for (auto _ : state) {
        for (size_t done = 0; done < total; done += batch) {
            const size_t n = std::min(batch, total - done);
            std::memcpy(to.data(), from.data(), n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(double(state.iterations()) * double(total)));
}
BENCHMARK(BM_Quads_base)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
