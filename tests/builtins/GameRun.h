// GameRun.h: builds a small game from text and runs it headless through the runner's restart loop with the frame
// loop and every built-in family of this folder registered as the executable does, on a fake clock (no test
// sleeps). Scripts report with t_say(value); a few test-only built-ins reach instance state that no script built-in
// of these tests sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include <chrono>

#include "GameRunCore.h"
#include "builtins/BufferFamily.h"
#include "builtins/Builtins.h"
#include "builtins/GifCapture.h"
#include "builtins/QuibFamily.h"
#include "foundation/FileLayer.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"
#include "ds/DSPools.h"
#include "foundation/Buffer.h"
#include "layers/AnimCurve.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceScriptClass.h"
#include "render/Sprite.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceInstall.h"
#include "layers/SequenceUpdate.h"
#include "layers/SpriteSequencePlay.h"
#include "runner/CommandLine.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Collector.h"
#include "value/Convert.h"
#include "value/DisplayText.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace gamerun {

// The shared pieces: argument texts, code blocks, the run's result, the fake clock, the counting tick.
using namespace gameruncore;

// The subsystems of a game run of the built-ins: the frame's stand-ins, and at the end, besides the runner's own
// releases, those of what such a run brings up (the layers' sequences and curves, sprites, files, achievements,
// buffers, data structures).
struct BuiltinsRunSubsystems : TestSubsystems {
    static void AchievementCache_Flush() { ::AchievementCache_Flush(); }
    static void AnimCurves_Shutdown() { ::AnimCurves_Shutdown(); }
    static void Sprite_Shutdown() { ::Sprite_Shutdown(); }
    static void Builtins_CloseFilesAtShutdown() { ::Builtins_CloseFilesAtShutdown(); }
    static void Sequences_Shutdown() { ::Sequences_Shutdown(); }
    static void SequenceClass_ForgetPrototypes() { ::SequenceClass_ForgetPrototypes(); }
    static void SequenceEvents_Reset() { ::SequenceEvents_Reset(); }
    static void Gif_FreeAll() { ::Gif_FreeAll(); }
    static void Buffer_ResetAsyncGroups() { ::Buffer_ResetAsyncGroups(); }
    static void Buffer_DestroyAll() { ::Buffer_DestroyAll(); }
    static void DS_DestroyAll() { ::DS_DestroyAll(); }
};

// ---- game text ----

// Pushes the arguments last first and calls fn; its result stays on the stack.
inline std::string Expr(const char* fn, std::initializer_list<A> args = {}) {
    std::string out;
    for (auto it = args.end(); it != args.begin();) out += (--it)->text;
    return out + "  call.i " + std::string(fn) + " " + std::to_string(args.size()) + "\n";
}
// A call whose result is dropped.
inline std::string Do(const char* fn, std::initializer_list<A> args = {}) { return Expr(fn, args) + "  popz.v\n"; }
// A call whose result is reported.
inline std::string Say(const char* fn, std::initializer_list<A> args = {}) {
    return Expr(fn, args) + "  call.i t_say 1\n  popz.v\n";
}
inline std::string Text(const char* text) { return Do("t_say", {text}); }

// ---- the run ----

#define GR_FN(name) inline void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
GR_FN(F_TSay) {
    TextBuilder b;
    if (argc > 0) RValue_ToString(&b, &args[0]);
    Current().lines.push_back(b.Text());
}
GR_FN(F_TPos) {
    if (CInstance* s = Self(self)) s->SetPosition(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1));
}
GR_FN(F_TId) { result = RValue_MakeReal(Self(self) ? Self(self)->id : -4); }
GR_FN(F_TX) { result = RValue_MakeReal(Self(self) ? Self(self)->x : -1); }
GR_FN(F_TY) { result = RValue_MakeReal(Self(self) ? Self(self)->y : -1); }
GR_FN(F_TSpeed) { result = RValue_MakeReal(Self(self) ? Self(self)->speed : -1); }
GR_FN(F_TDirection) { result = RValue_MakeReal(Self(self) ? Self(self)->direction : -1); }
GR_FN(F_THSpeed) { result = RValue_MakeReal(Self(self) ? Self(self)->hspeed : -1); }
GR_FN(F_TVar) { // t_var(id) -> the instance's variable "v" (a real), -1 when it has none
    CInstance* inst = Instance_FindById(Arg_GetInt32(args, argc, 0));
    RValue* v = inst ? inst->FindSlotByName("v") : nullptr;
    result = RValue_MakeReal(v ? RValue_ToReal(v) : -1);
}
GR_FN(F_TSetVar) { // t_setvar(value): sets self's variable "v"
    if (CInstance* s = Self(self)) RValue_Copy(s->GetSlotByName("v"), Arg_Value(args, argc, 0));
}
GR_FN(F_TDeactivated) { // t_deactivated(id) -> 1 when the instance's deactivated flag is set
    CInstance* inst = Instance_FindById(Arg_GetInt32(args, argc, 0));
    result = RValue_MakeReal(inst && inst->IsDeactivated() ? 1 : 0);
}
GR_FN(F_TLayer) { // t_layer(id) -> the id of the layer the instance is on, -1 when none
    result = RValue_MakeReal(Run_Room ? Room_GetInstanceLayerId(Run_Room, Arg_GetInt32(args, argc, 0)) : -1);
}
#undef GR_FN

inline void RegisterTestBuiltins() {
    Function_Add("t_say", F_TSay, 1);
    Function_Add("t_pos", F_TPos, 2);
    Function_Add("t_id", F_TId, 0);
    Function_Add("t_x", F_TX, 0);
    Function_Add("t_y", F_TY, 0);
    Function_Add("t_speed", F_TSpeed, 0);
    Function_Add("t_direction", F_TDirection, 0);
    Function_Add("t_hspeed", F_THSpeed, 0);
    Function_Add("t_var", F_TVar, 1);
    Function_Add("t_setvar", F_TSetVar, 1);
    Function_Add("t_deactivated", F_TDeactivated, 1);
    Function_Add("t_layer", F_TLayer, 1);
}

// Sprite 0: a 16 x 16 box with its origin at the top left.
inline bool FakeSprite(int index, WorldSprite* out) {
    if (index != 0) return false;
    *out = WorldSprite{0, 0, 15, 15, 0, 0, 1, 0, false, false, nullptr};
    return true;
}

// Builds the game and runs it for at most maxTicks main ticks. optionsIni, when given, is written as "options.ini"
// beside the game file (each run has a folder of its own); extra, when given, registers after every family;
// install, when given, runs after the families of this folder are installed (for the parts above them).
inline RunResult RunGame(const std::string& text, int maxTicks = 10, const std::string& optionsIni = "",
                         RunnerRegistrar extra = nullptr, void (*install)() = nullptr) {
    std::vector<uint8_t> bytes;
    std::string error;
    g_GameWriterRoomLayers = LayerRecords_Write; // rooms may have "layer" lines
    EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error, true)) << error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qv_builtins_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "game.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (!optionsIni.empty()) std::ofstream(dir / "options.ini") << optionsIni;
    Current() = RunResult{};
    TickLimit() = maxTicks;
    g_CommandLine = CommandLineSwitches{};
    g_RunState = RunState{};
    Runner_ClearHooks();
    Prepare_ClearSteps();
    Runner_InstallCoreWiring();
    g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<BuiltinsRunSubsystems>;
    FrameLoop_Install();
    Layers_Install();
    Builtins_InstallRegistrars();
    // The frame's phases of the layers and the built-ins (their sequences, the pause event, the collector's step).
    FrameStandIns& f = StandIns();
    f.spriteAnimation = SpriteSequence_AnimateInstance;
    f.sequenceEvent = SequenceManager_PerformEvent;
    f.sequenceUpdate = SequenceManager_Update;
    f.broadcastMessages = Sequences_DeliverSpriteMessages;
    if (!f.pauseEvent) f.pauseEvent = Platform_UpdatePauseEvent;
    if (!f.collectorStep) f.collectorStep = GC_Collect;
    // A room's start and end bring and take its layer elements; the layers place instances whose depth changed.
    f.roomStartLayers = Room_StartLayerElements;
    f.roomEndLayers = Room_EndLayerElements;
    f.layerDepthChange = Layer_UpdateInstanceDepth;
    if (install) install();
    Runner_AddRegistrar(RegistrationPhase::Misc, RegisterTestBuiltins);
    if (extra) Runner_AddRegistrar(RegistrationPhase::Quib, extra);
    RealTick() = Frame_MainTick<TestSubsystems>;
    g_StartDeferredGraphics = Program_StartGraphics<BuiltinsRunSubsystems>;
    g_WorldResources.spriteGet = FakeSprite;
    Current().exitCode = Program_Run<BuiltinsRunSubsystems, CountingTick>("prog -game \"" + path.string() + "\"");
    Runner_ClearHooks();
    Prepare_ClearSteps();
    FileLayer_Reset();
    std::filesystem::remove_all(dir);
    return Current();
}

} // namespace gamerun
