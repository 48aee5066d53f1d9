// Helpers of the frame-loop tests: building a game from text, running it through the runner's restart loop with
// the frame loop plugged in (on a fake clock, so no test sleeps), and a few test-only built-ins that reach the
// instance state the scripts of these games cannot reach yet.
#pragma once

#include "GameRunCore.h"
#include "TempName.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/Async.h"
#include "foundation/FileLayer.h"
#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "runner/AsyncEvents.h"
#include "runner/CommandLine.h"
#include "runner/FrameStep.h"
#include "runner/InstanceCommands.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/PerformEvent.h"
#include "runner/Prepare.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "runner/Timeline.h"
#include "value/ArgGetters.h"
#include "value/DisplayText.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/VM.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace frametest {

// The shared pieces: argument texts, code blocks, the run's result, the fake clock, the counting tick.
using namespace gameruncore;

// ---- game text ----

// A call whose result is dropped; the arguments are pushed last first.
inline std::string Call(const char* fn, std::initializer_list<A> args = {}) {
    std::string out;
    for (auto it = args.end(); it != args.begin();) out += (--it)->text;
    out += "  call.i " + std::string(fn) + " " + std::to_string(args.size()) + "\n  popz.v\n";
    return out;
}
inline std::string Say(const char* text) { return Call("show_debug_message", {text}); }

// ---- the run ----

#define FT_FN(name) inline void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

FT_FN(F_Show) {
    TextBuilder b;
    if (argc > 0) RValue_ToString(&b, &args[0]);
    Current().lines.push_back(b.Text());
}
// t_alarm(k, v)
FT_FN(F_Alarm) {
    if (CInstance* s = Self(self)) s->SetAlarm(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
// t_pos(x, y)
FT_FN(F_Pos) {
    if (CInstance* s = Self(self)) s->SetPosition(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1));
}
// t_motion(hspeed, vspeed)
FT_FN(F_Motion) {
    if (CInstance* s = Self(self)) {
        s->SetHSpeed(Arg_GetFloat(args, argc, 0));
        s->SetVSpeed(Arg_GetFloat(args, argc, 1));
    }
}
// t_sprite(index)
FT_FN(F_Sprite) {
    if (CInstance* s = Self(self)) s->SetSpriteIndex(Arg_GetInt32(args, argc, 0));
}
// t_solid(on)
FT_FN(F_Solid) {
    if (CInstance* s = Self(self)) {
        if (Arg_GetBool(args, argc, 0))
            s->flags |= INSTANCE_SOLID;
        else
            s->flags &= ~INSTANCE_SOLID;
    }
}
// t_persistent(on)
FT_FN(F_Persistent) {
    if (CInstance* s = Self(self)) {
        if (Arg_GetBool(args, argc, 0))
            s->flags |= INSTANCE_PERSISTENT;
        else
            s->flags &= ~INSTANCE_PERSISTENT;
    }
}
// t_timeline(index, speed, loop, position): starts a timeline on self.
FT_FN(F_Timeline) {
    if (CInstance* s = Self(self)) {
        InstancePathBlock* b = s->GetPathBlock(-1);
        b->timelineIndex = Arg_GetInt32(args, argc, 0);
        b->timelineSpeed = Arg_GetFloat(args, argc, 1);
        b->timelinePosition = Arg_GetFloat(args, argc, 3);
        b->timelinePrevious = b->timelinePosition;
        s->flags |= INSTANCE_TIMELINE_RUNNING;
        if (Arg_GetBool(args, argc, 2))
            s->flags |= INSTANCE_TIMELINE_LOOP;
        else
            s->flags &= ~INSTANCE_TIMELINE_LOOP;
    }
}
// t_tlpos() -> timeline position; t_set_tlpos(p)
FT_FN(F_TlPos) {
    CInstance* s = Self(self);
    result = RValue_MakeReal(s && s->pathBlock ? s->pathBlock->timelinePosition : -1);
}
FT_FN(F_SetTlPos) {
    if (CInstance* s = Self(self)) s->GetPathBlock(-1)->timelinePosition = Arg_GetFloat(args, argc, 0);
}
// t_create(x, y, depth, object) -> the new instance's id (-1 when none was made); t_destroy(): destroys self. The
// games of these tests run without the built-in families, so they make and end instances through the cores.
FT_FN(F_Create) {
    CInstance* made = Command_CreateDepth(Arg_GetInt32(args, argc, 3), Arg_GetFloat(args, argc, 0),
                                          Arg_GetFloat(args, argc, 1), Arg_GetFloat(args, argc, 2), nullptr);
    result = RValue_MakeReal(made ? made->id : -1);
}
FT_FN(F_Destroy) {
    if (CInstance* s = Self(self)) Command_Destroy(s);
}
// t_events(): "event_object event_type event_number"
FT_FN(F_Events) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d %d %d", event_object, event_type, event_number);
    Current().lines.push_back(buf);
}
FT_FN(F_Room) { result = RValue_MakeReal(Run_RoomIndex); }
FT_FN(F_Id) { result = RValue_MakeReal(Self(self) ? Self(self)->id : -4); }
FT_FN(F_X) { result = RValue_MakeReal(Self(self) ? Self(self)->x : 0); }
FT_FN(F_Y) { result = RValue_MakeReal(Self(self) ? Self(self)->y : 0); }
// t_post(subtype, key, value): posts an async event whose map holds one number.
inline int& FirstPostedMap() {
    static int id = -1;
    return id;
}
FT_FN(F_Post) {
    const int map = DS_MapCreate();
    DS_MapAddReal(map, Arg_GetString(args, argc, 1), Arg_GetReal(args, argc, 2));
    Async_PostEvent(map, Arg_GetInt32(args, argc, 0));
    if (FirstPostedMap() < 0) FirstPostedMap() = map;
    result = RValue_MakeReal(map);
}
// t_async(key): prints "async <id> <key>=<value>" of the map being delivered.
FT_FN(F_Async) {
    double v = -1;
    DS_MapFindReal(async_load, Arg_GetString(args, argc, 0), &v);
    char buf[128];
    std::snprintf(buf, sizeof buf, "async %d %s=%g", async_load >= 0 ? 1 : 0, Arg_GetString(args, argc, 0), v);
    Current().lines.push_back(buf);
}
// t_first_map_exists(): whether the map of the first t_post of the run still exists.
FT_FN(F_MapExists) { result = RValue_MakeBool(DS_MapExists(FirstPostedMap())); }
#undef FT_FN

inline void RegisterTestBuiltins() {
    Function_Add("show_debug_message", F_Show, 1);
    Function_Add("t_alarm", F_Alarm, 2);
    Function_Add("t_pos", F_Pos, 2);
    Function_Add("t_motion", F_Motion, 2);
    Function_Add("t_sprite", F_Sprite, 1);
    Function_Add("t_solid", F_Solid, 1);
    Function_Add("t_persistent", F_Persistent, 1);
    Function_Add("t_timeline", F_Timeline, 4);
    Function_Add("t_tlpos", F_TlPos, 0);
    Function_Add("t_set_tlpos", F_SetTlPos, 1);
    Function_Add("t_create", F_Create, 4);
    Function_Add("t_destroy", F_Destroy, 0);
    Function_Add("t_events", F_Events, 0);
    Function_Add("t_room", F_Room, 0);
    Function_Add("t_id", F_Id, 0);
    Function_Add("t_x", F_X, 0);
    Function_Add("t_y", F_Y, 0);
    Function_Add("t_post", F_Post, 3);
    Function_Add("t_async", F_Async, 1);
    Function_Add("t_first_map_exists", F_MapExists, 0);
}

// Sprite 0: a 16 x 16 box with its origin at the top left; sprite 1: 8 x 8 with the origin in the middle, 4 frames.
inline bool FakeSprite(int index, WorldSprite* out) {
    if (index == 0) {
        *out = WorldSprite{0, 0, 15, 15, 0, 0, 1, 0, false, false, nullptr};
        return true;
    }
    if (index == 1) {
        *out = WorldSprite{0, 0, 7, 7, 4, 4, 4, 0, false, false, nullptr};
        return true;
    }
    return false;
}

// Builds the game and runs it until it ends itself or maxTicks main ticks have run.
inline RunResult RunGame(const std::string& text, int maxTicks = 100, RunnerRegistrar extra = nullptr,
                         const std::string& extraArgs = "") {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error, true)) << error;
    const std::filesystem::path path = Test_TempPath("qv_frame_", ".win");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Current() = RunResult{};
    FirstPostedMap() = -1;
    TickLimit() = maxTicks;
    Sleeps().clear();
    g_CommandLine = CommandLineSwitches{};
    g_RunState = RunState{};
    Runner_ClearHooks();
    Prepare_ClearSteps();
    Runner_InstallCoreWiring();
    g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<TestSubsystems>;
    FrameLoop_Install();
    Runner_AddRegistrar(RegistrationPhase::Misc, RegisterTestBuiltins);
    if (extra) Runner_AddRegistrar(RegistrationPhase::Misc, extra);
    RealTick() = Frame_MainTick<TestSubsystems>;
    g_StartDeferredGraphics = Program_StartGraphics<TestSubsystems>;
    const auto savedSpriteGet = g_WorldResources.spriteGet;
    g_WorldResources.spriteGet = FakeSprite;
    VM_Init();
    Code_SetRunner(VM_Exec);
    const int code = Program_Run<TestSubsystems, CountingTick>("prog -game \"" + path.string() + "\"" +
                                                               (extraArgs.empty() ? "" : " " + extraArgs));
    Current().exitCode = code;
    // The game's tables, whether or not the shutdown wiring freed them already.
    Async_Clear();
    TimeLine_Free();
    World_FreeAll();
    GameData_Free();
    // Other tests of this program load games without an interpreter or sprites: leave neither behind.
    Code_SetRunner(nullptr);
    g_WorldResources.spriteGet = savedSpriteGet;
    Runner_ClearHooks();
    Prepare_ClearSteps();
    FileLayer_Reset();
    std::filesystem::remove(path);
    return Current();
}

} // namespace frametest
