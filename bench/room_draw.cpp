// room_draw.cpp: a room of 10,000 instances with sprites from one texture page, drawn off screen by the frame's room
// draw (application surface, view, layers, the instances' draws, the copy into the window, the GUI pass).
//
//   bench_room_draw [--draw-event] [benchmark options]
//
// Reported, in milliseconds a frame: the whole frame, and its split into three parts:
// - driver: the time inside the graphics driver (the GL calls, timed by the platform layer);
// - batching: the sprite draws writing their quads into the vertex batch (culling, corners, vertices), measured
//   by drawing every instance's sprite alone, the driver's share of that pass taken out;
// - dispatch: the rest of the frame: the draw events sent through the layers (for each instance, whether its
//   object has a draw event, and with --draw-event that event run by the interpreter, which calls draw_self), the
//   layer walk, the views and surfaces set up.
// Without --draw-event the instances have no draw event and get the default sprite draw. The program runs the
// whole runner on a game built in memory and measures inside its first frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "program/Program.h"
#include "program/ProgramSubsystems.h"
#include "program/Run.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"
#include "gamewriter/SpriteWriter.h"
#include "gamewriter/TextureWriter.h"
#include "gpu/Batcher.h"
#include "graphics/GraphicsCore.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTable.h"
#include "platform/GpuDevice.h"
#include "render/RoomDraw.h"
#include "render/SpriteDraw.h"
#include "render/Sprite.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

constexpr int kInstances = 10000;

bool g_DrawEvent = false;

// Milliseconds a frame the batching pass measured (its driver share out), for the frame's split; the whole frame and
// its driver share as the last run measured them.
double g_BatchingMs = -1, g_FrameMs = -1, g_FrameDriverMs = -1;

// Every instance's sprite drawn into the back buffer, alone: the batching share of the frame, with the driver's
// share (the batch flushed when it fills, and at the end) timed apart.
void BM_Batching(benchmark::State& state) {
    GpuDevice_SetDriverTiming(true);
    double total = 0, driver = 0;
    for (auto _ : state) {
        GR_BeginFrame();
        GR_SetViewport(0, 0, 1024, 768);
        GR_SetView2D(0, 0, 1024, 768, 0);
        const int64_t driverBefore = GpuDevice_DriverNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext) SpriteDraw_DrawInstance(inst);
        GR_D3D_Flush();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        driver += double(GpuDevice_DriverNanoseconds() - driverBefore) / 1e6;
        GR_EndFrame(false);
    }
    GpuDevice_SetDriverTiming(false);
    const double frames = double(state.iterations());
    g_BatchingMs = (total - driver) / frames;
    state.counters["ms_batching"] = g_BatchingMs;
    state.counters["ms_driver"] = driver / frames;
}

// Every frame drawn as the main tick draws it, timed by the platform layer's driver clock.
void BM_Frame(benchmark::State& state) {
    GpuDevice_SetDriverTiming(true);
    const int64_t driverBefore = GpuDevice_DriverNanoseconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GR_BeginFrame();
        Room_DrawFrame();
        GR_EndFrame(false);
    }
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double driver = double(GpuDevice_DriverNanoseconds() - driverBefore) / 1e6;
    GpuDevice_SetDriverTiming(false);
    const double frames = double(state.iterations());
    const double frame = total / frames, driverMs = driver / frames;
    state.counters["ms_per_frame"] = frame;
    state.counters["ms_driver"] = driverMs;
    if (g_BatchingMs >= 0) {
        state.counters["ms_batching"] = g_BatchingMs;
        state.counters["ms_dispatch"] = frame - driverMs - g_BatchingMs;
    }
    g_FrameMs = frame;
    g_FrameDriverMs = driverMs;
}

std::string Game() {
    std::string g = "game \"BenchRoomDraw\"\nruntime 2\nwindow 1024 768\nroomorder 0\n";
    g += "texture page raw 16 16\n  W = ffffffff\n";
    for (int i = 0; i < 16; ++i) g += "  WWWWWWWWWWWWWWWW\n";
    g += "end\ntpage frame page 0 0 16 16\n";
    g += "sprite spr 16 16\n";
    if (g_DrawEvent) {
        g += "code draw_it\n  call.i draw_self 0\n  popz.v\n  exit.i\nend\n";
        g += "object objSprite sprite 0\n  event draw 0 draw_it\nend\n";
    } else {
        g += "object objSprite sprite 0\nend\n";
    }
    g += "room rm0 size 1024 768 layout 2\n";
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> x(0, 1008), y(0, 752);
    std::string ids;
    for (int i = 0; i < kInstances; ++i) {
        g += "  instance objSprite " + std::to_string(x(rng)) + " " + std::to_string(y(rng)) + " id " +
             std::to_string(100001 + i) + "\n";
        ids += " " + std::to_string(100001 + i);
    }
    g += "  layer instances Actors 1 0" + ids + "\n";
    g += "end\n";
    return g;
}

bool g_Ran = false;

void BenchTick() {
    g_Ran = true;
    CSprite* sprite = Sprite_Get(0);
    const std::vector<TPageEntry*>& entries = TexturePages_Entries();
    if (!sprite || entries.empty() || !Run_Room || !GR_BeginFrame()) {
        std::fprintf(stderr, "the benchmark room did not start (no room, sprite or graphics device)\n");
        g_RunState.running = false;
        return;
    }
    GR_EndFrame(false);
    // The tool writes the sprite without frames: it shows the page's one entry.
    sprite->frames.assign(1, reinterpret_cast<const uint8_t*>(entries[0]));
    // First uses (the page's texture, shaders, the surfaces, the batch's buffers) are out of the measurements.
    for (int i = 0; i < 3; ++i) {
        GR_BeginFrame();
        Room_DrawFrame();
        GR_EndFrame(false);
    }
    const std::string name = g_DrawEvent ? "RoomDraw10kSprites/draw_event" : "RoomDraw10kSprites/default_draw";
    benchmark::RegisterBenchmark((name + "/batching").c_str(), BM_Batching)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/frame").c_str(), BM_Frame)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    if (g_FrameMs >= 0 && g_BatchingMs >= 0)
        std::printf("%s: %.2f ms a frame = dispatch %.2f + batching %.2f + driver %.2f\n",
                    g_DrawEvent ? "draw events (draw_self)" : "default sprite draw", g_FrameMs,
                    g_FrameMs - g_FrameDriverMs - g_BatchingMs, g_BatchingMs, g_FrameDriverMs);
    g_RunState.running = false;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--draw-event") g_DrawEvent = true;
    SpriteRecords_Register();
    TextureRecords_Register();
    g_GameWriterRoomLayers = LayerRecords_Write;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!GameWriter_BuildFromText(Game(), &bytes, &error, true)) {
        std::fprintf(stderr, "building the benchmark game failed: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv_bench_room_draw.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Program_Install();
    Runner_InstallCoreWiring();
    const int code = Program_Run<ProgramSubsystems, BenchTick>("bench -game \"" + path.string() + "\"");
    if (!g_Ran) std::fprintf(stderr, "the benchmark game did not reach its first frame (exit code %d)\n", code);
    std::filesystem::remove(path);
    benchmark::Shutdown();
    return code;
}
