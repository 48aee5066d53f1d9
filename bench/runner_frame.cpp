// runner_frame.cpp: event dispatch over 10,000 instances (step events with empty code) through the per-event object
// lists against a walk of the whole room, and collision queries (place_meeting and collision_rectangle) against
// 10,000 instances through the collision tree against a brute-force scan.
//
// The program builds a game in memory, starts it through the runner's own start-up, and runs the benchmarks inside
// the first frame, with the room in place.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "gamewriter/GameWriter.h"
#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/CommandLine.h"
#include "runner/FrameStepInstances.h"
#include "runner/InstanceCommands.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/PerformEvent.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

constexpr int kInstances = 10000;
// These indices follow the order in which Game() writes its objects: objStep is 0, objIdle 1,
// objWall 2, objProbe 3. Reordering the objects there means renumbering here, or BenchTick
// collects the wrong instances.
constexpr int OBJ_STEP = 0, OBJ_IDLE = 1, OBJ_WALL = 2, OBJ_PROBE = 3;

// Answers sprite lookups for index 0, the one sprite that objWall and objProbe name in Game(). For
// any other index it returns false and leaves out untouched.
bool Sprite16(int index, WorldSprite* out) {
    if (index != 0) return false;
    *out = WorldSprite{0, 0, 15, 15, 0, 0, 1, 0, false, false, nullptr};
    return true;
}

// Borrowed pointers into the running room, filled by BenchTick before it registers the benchmarks.
// They are used only inside that tick, while the room is still in place.
CInstance* g_Probe = nullptr;
std::vector<CInstance*> g_Walls;

// ---- event dispatch ----

// The frame's step phase: the per-event object lists name only objects with a step event.
void BM_StepDispatch_ours(benchmark::State& state) {
    for (auto _ : state) Run_HandleStep(0);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
// The same events found by walking every instance of the room and asking each object for its event.
void BM_StepDispatch_base(benchmark::State& state) {
    for (auto _ : state)
        for (CInstance* i = Run_Room->active.head; i; i = i->roomNext)
            if (!(i->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) Event_PerformInstance(i, i, EVENT_STEP, 0);
    // Counts the 10,000 step events, not the 20,001 instances the walk visits (10,000 objStep,
    // 10,000 walls and the probe), so the rate compares directly with the one above.
    state.SetItemsProcessed(state.iterations() * kInstances);
}
// Begin step: no object has one. The lists make the phase cost nothing; a walk still visits every instance.
void BM_EmptyPhase_ours(benchmark::State& state) {
    for (auto _ : state) Run_HandleStep(1);
}
void BM_EmptyPhase_base(benchmark::State& state) {
    // Nothing runs here, so the time is that of visiting 20,001 instances and asking for an event
    // that none of their objects has.
    for (auto _ : state)
        for (CInstance* i = Run_Room->active.head; i; i = i->roomNext)
            if (!(i->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) Event_PerformInstance(i, i, EVENT_STEP, 1);
}

// ---- collision queries ----

std::vector<std::pair<float, float>> QueryPoints() {
    // The fixed seed gives both versions of a query the same points in the same order, so their
    // times compare like with like.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> p(0, 4000);
    // The size must stay a power of two, because the callers wrap with k++ & 1023: call 1023 reads
    // the last point and call 1024 reads point 0 again.
    std::vector<std::pair<float, float>> pts(1024);
    for (auto& q : pts) q = {p(rng), p(rng)};
    return pts;
}

void BM_PlaceMeeting_ours(benchmark::State& state) {
    const auto pts = QueryPoints();
    size_t k = 0;
    int hits = 0;
    for (auto _ : state) {
        const auto& q = pts[k++ & 1023];
        hits += Command_PlaceMeeting(g_Probe, q.first, q.second, OBJ_WALL);
    }
    benchmark::DoNotOptimize(hits);
}
void BM_PlaceMeeting_base(benchmark::State& state) {
    const auto pts = QueryPoints();
    size_t k = 0;
    int hits = 0;
    for (auto _ : state) {
        const auto& q = pts[k++ & 1023];
        // The test works from the probe's own position and box, so the probe is moved to the query
        // point and its place kept for putting back.
        const float sx = g_Probe->x, sy = g_Probe->y;
        g_Probe->x = q.first;
        g_Probe->y = q.second;
        g_Probe->ComputeBoundingBox(false);
        bool hit = false;
        // The scan stops at the first wall hit, so its cost depends on the point: a miss tests all
        // 10,000 walls, a hit only those up to the match.
        for (CInstance* w : g_Walls)
            if (g_Probe->CollisionInstance(w, true, true)) {
                hit = true;
                break;
            }
        g_Probe->x = sx;
        g_Probe->y = sy;
        // The box is computed again after the move back; otherwise it would still describe the
        // query point while x and y name the old place.
        g_Probe->ComputeBoundingBox(false);
        hits += hit;
    }
    benchmark::DoNotOptimize(hits);
}

void BM_CollisionRectangle_ours(benchmark::State& state) {
    const auto pts = QueryPoints();
    size_t k = 0;
    InstanceMatches list;
    for (auto _ : state) {
        const auto& q = pts[k++ & 1023];
        // Emptied for each query, or the matches of earlier queries would pile up in the list.
        list.clear();
        Command_CollisionRectangle(g_Probe, q.first, q.second, q.first + 64, q.second + 64, -3, false, true, &list);
        benchmark::DoNotOptimize(list.data());
    }
}
void BM_CollisionRectangle_base(benchmark::State& state) {
    const auto pts = QueryPoints();
    size_t k = 0;
    InstanceMatches list;
    for (auto _ : state) {
        const auto& q = pts[k++ & 1023];
        list.clear();
        // The brute-force scan tests every room instance except the probe, so the 10,000 objStep
        // instances are visited as well as the walls.
        for (CInstance* i = Run_Room->active.head; i; i = i->roomNext)
            if (i != g_Probe && i->CollisionRectangle(q.first, q.second, q.first + 64, q.second + 64, false))
                list.push_back(i);
        benchmark::DoNotOptimize(list.data());
    }
}

// ---- the game around the benchmarks ----

std::string Game() {
    std::string g = "game \"BenchFrame\"\nroomorder 0\n";
    g += "code empty locals 0\n  exit.i\nend\n";
    g += "object objStep\n  event step empty\nend\n";
    g += "object objIdle\nend\n";
    g += "object objWall sprite 0\nend\n";
    g += "object objProbe sprite 0\nend\n";
    // The probe starts at -100, -100, outside the area from 0 to 3999 where the walls are placed.
    g += "room rm0 size 4000 4000\n  instance objProbe -100 -100\n";
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pos(0, 3999);
    // 10,000 instances with a step event (the dispatch benchmarks) ...
    for (int i = 0; i < kInstances; i++) g += "  instance objStep 0 0\n";
    // ... and 10,000 walls scattered over the room (the collision benchmarks).
    for (int i = 0; i < kInstances; i++)
        g += "  instance objWall " + std::to_string(pos(rng)) + " " + std::to_string(pos(rng)) + "\n";
    g += "end\n";
    return g;
}

void (*g_RealTick)() = nullptr;

// Takes the place of the frame's tick: it finds the probe and walls, runs the benchmarks and then
// ends the run, so the loop does not go on to play the game.
void BenchTick() {
    for (CInstance* i = Run_Room ? Run_Room->active.head : nullptr; i; i = i->roomNext) {
        if (i->object_index == OBJ_PROBE) g_Probe = i;
        if (i->object_index == OBJ_WALL) g_Walls.push_back(i);
    }
    // Registration waits until here because the benchmarks read the room and the probe, which do
    // not exist when main starts. A missing room leaves g_Probe null and leads to the message
    // below.
    if (g_Probe) {
        benchmark::RegisterBenchmark("StepDispatch10k/ours", BM_StepDispatch_ours);
        benchmark::RegisterBenchmark("StepDispatch10k/base", BM_StepDispatch_base);
        benchmark::RegisterBenchmark("EmptyPhase20k/ours", BM_EmptyPhase_ours);
        benchmark::RegisterBenchmark("EmptyPhase20k/base", BM_EmptyPhase_base);
        benchmark::RegisterBenchmark("PlaceMeeting10k/ours", BM_PlaceMeeting_ours);
        benchmark::RegisterBenchmark("PlaceMeeting10k/base", BM_PlaceMeeting_base);
        benchmark::RegisterBenchmark("CollisionRectangle10k/ours", BM_CollisionRectangle_ours);
        benchmark::RegisterBenchmark("CollisionRectangle10k/base", BM_CollisionRectangle_base);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        std::fprintf(stderr, "the benchmark room did not start\n");
    }
    // Cleared on both paths, so a room that failed to start also ends the run instead of ticking
    // on.
    g_RunState.running = false;
}

void Show(RValue&, CInstance*, CInstance*, int, RValue*) {}
void RegisterBenchBuiltins() { Function_Add("show_debug_message", Show, 1); }

} // namespace

int main(int argc, char** argv) {
    // Called before the game is built; the benchmarks themselves are registered later, in
    // BenchTick, and RunSpecifiedBenchmarks then applies the options read here.
    benchmark::Initialize(&argc, argv);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!GameWriter_BuildFromText(Game(), &bytes, &error, true)) {
        std::fprintf(stderr, "building the benchmark game failed: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv_bench_runner_frame.win";
    {
        // The inner block closes the stream, so the whole game is on disk before Program_Run opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The wiring, hooks, registrar and sprite lookup are all set before Program_Run, which starts
    // the game and reaches BenchTick before it returns.
    Runner_InstallCoreWiring();
    FrameLoop_Install();
    g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<RunAlone>;
    g_StartDeferredGraphics = Program_StartGraphics<RunAlone>;
    Runner_AddRegistrar(RegistrationPhase::Misc, RegisterBenchBuiltins);
    g_RealTick = Frame_MainTick<RunAlone>;
    g_WorldResources.spriteGet = Sprite16;
    // BenchTick is passed as the tick to run, and the path is quoted so that a temporary folder
    // with spaces in its name stays one argument.
    const int code = Program_Run<RunAlone, BenchTick>("bench -game \"" + path.string() + "\"");
    // Removed only once the run has returned, whatever its exit code, which main then passes on.
    std::filesystem::remove(path);
    benchmark::Shutdown();
    return code;
}
