// room_draw.cpp: a room of 10,000 instances with sprites from one texture page, drawn off screen by the frame's room
// draw (application surface, view, layers, default sprite draws, the copy into the window, the GUI pass).
//
// Reported: milliseconds a frame, split into the part spent in the graphics driver (the GL calls, timed by the
// platform layer) and the rest (the draw events' dispatch over the layers, the layer walk, the sprite draws writing
// the batch). The program runs the whole runner on a game built in memory and measures inside its first frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builtins/Program.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"
#include "gamewriter/SpriteWriter.h"
#include "gamewriter/TextureWriter.h"
#include "graphics/GraphicsCore.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTable.h"
#include "platform/GpuDevice.h"
#include "render/RoomDraw.h"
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

// Every frame drawn as the main tick draws it, timed by the platform layer's driver clock.
void DrawFrames(benchmark::State& state)
{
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
    state.counters["ms_per_frame"] = total / frames;
    state.counters["ms_driver"] = driver / frames;
    state.counters["ms_outside_driver"] = (total - driver) / frames;
}

void BM_DefaultDraw(benchmark::State& state) { DrawFrames(state); }

std::string Game()
{
    std::string g = "game \"BenchRoomDraw\"\nruntime 2\nwindow 1024 768\nroomorder 0\n";
    g += "texture page raw 16 16\n  W = ffffffff\n";
    for (int i = 0; i < 16; ++i)
        g += "  WWWWWWWWWWWWWWWW\n";
    g += "end\ntpage frame page 0 0 16 16\n";
    g += "sprite spr 16 16\n";
    g += "object objSprite sprite 0\nend\n";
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

void BenchTick()
{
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
    benchmark::RegisterBenchmark("RoomDraw10kSprites", BM_DefaultDraw)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    g_RunState.running = false;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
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
    Builtins_InstallProgram();
    Runner_InstallCoreWiring();
    g_RunLoopHooks.mainTick = BenchTick;
    const int code = Runner_Run("bench -game \"" + path.string() + "\"");
    if (!g_Ran)
        std::fprintf(stderr, "the benchmark game did not reach its first frame (exit code %d)\n", code);
    std::filesystem::remove(path);
    benchmark::Shutdown();
    return code;
}
