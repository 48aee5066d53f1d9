// runner_pacing.cpp: wall time of a paced run: a game at 60 frames a second that ends itself after 120 frames
// should take about two seconds; the same game switching to 120 frames a second after 60 frames about 1.5.
// Prints each run's wall time and its ratio to the ideal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/FrameClock.h"
#include "gamewriter/GameWriter.h"
#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/Instance.h"

namespace {

std::string Game(bool speedChange) {
    // Newer runtime mode at game speed 60; alarm 0 ends the game in the alarm phase of frame 121; alarm 1 (frame
    // 60) switches the game speed to 120 when asked to.
    std::string g = "game \"Pacing\"\nroomorder 0\nruntime 2\nspeed 60\n";
    g += "code create locals 0\n  push.d 121\n  conv.d.v\n  push.d 0\n  conv.d.v\n  call.i b_alarm 2\n  popz.v\n"
         "  push.d 60\n  conv.d.v\n  push.d 1\n  conv.d.v\n  call.i b_alarm 2\n  popz.v\n  exit.i\nend\n";
    g += "code alarm0 locals 0\n  call.i game_end 0\n  popz.v\n  exit.i\nend\n";
    g += std::string("code alarm1 locals 0\n") +
         (speedChange ? "  push.d 120\n  conv.d.v\n  call.i b_speed 1\n  popz.v\n" : "") + "  exit.i\nend\n";
    g += "object obj\n  event create create\n  event alarm 0 alarm0\n  event alarm 1 alarm1\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    return g;
}

void F_Alarm(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    self->SetAlarm(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
void F_Speed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FrameClock_SetSpeed(&g_FrameClock, Arg_GetReal(args, argc, 0));
}
void F_Show(RValue&, CInstance*, CInstance*, int, RValue*) {}

void Register() {
    Function_Add("b_alarm", F_Alarm, 2);
    Function_Add("b_speed", F_Speed, 1);
    Function_Add("show_debug_message", F_Show, 1);
}

double RunOnce(bool speedChange) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!GameWriter_BuildFromText(Game(speedChange), &bytes, &error, true)) {
        std::fprintf(stderr, "building the game failed: %s\n", error.c_str());
        return -1;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv_bench_pacing.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    g_RunState = RunState{};
    Runner_ClearHooks();
    Runner_InstallCoreWiring();
    FrameLoop_Install();
    g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<RunAlone>;
    g_StartDeferredGraphics = Program_StartGraphics<RunAlone>;
    Runner_AddRegistrar(RegistrationPhase::Misc, Register);
    const auto t0 = std::chrono::steady_clock::now();
    Program_Run<RunAlone>("bench -game \"" + path.string() + "\"");
    const auto t1 = std::chrono::steady_clock::now();
    std::filesystem::remove(path);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_PacedRun(benchmark::State& state, bool speedChange, double ideal) {
    for (auto _ : state) {
        const double s = RunOnce(speedChange);
        state.SetIterationTime(s);
        std::printf("wall %.3f s for 120 frames, ideal %.3f s, ratio %.3f\n", s, ideal, s / ideal);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_PacedRun, 60fps_120frames, false, 2.0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PacedRun, 60then120fps_120frames, true, 1.5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
