// Built-ins called with fewer and with more arguments than they registered. The call instruction does not check
// the registered count, so each built-in must read only the arguments it was given.
//
// The sweep calls every registered built-in inside a running game, with every argument count from none to one more
// than it registered (none to five for "any"), each argument array exactly as long as the call: under the address
// sanitizer a read past the given arguments fails the run. Each call is made with errors thrown as usual and again
// in error-capture mode, where a bad argument does not stop the built-in and the later arguments are read too. The
// arguments are all undefined, all 0, all "0" or all [0]; 0 is also the id of a live structure of every
// data-structure type and of a buffer, remade before each call, so the calls get past the id checks.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "GameRun.h"
#include "builtins/VariableServices.h"
#include "graphics/Camera.h"
#include "input/VirtualKeys.h"
#include "render/Sprite.h"
#include "runner/SaveGame.h"
#include "runner/VariableWiring.h"
#include "script/StdLib.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/RuntimeError.h"

namespace {

using namespace gamerun;

// Calls a built-in by name with errors only recorded; the result is the caller's to release.
RValue CallQuietly(const char* name, std::vector<RValue> args, CInstance* self, CInstance* other) {
    RValue result = RValue_MakeUndefined();
    BuiltinFunction* rec = Function_GetRecord(Function_FindBuiltin(name));
    if (!rec) return result;
    const bool capture = g_ErrorCaptureMode;
    g_ErrorCaptureMode = true;
    {
        CurrentBuiltinScope current(rec->name);
        rec->routine(result, self, other, int(args.size()), args.data());
    }
    g_ErrorCaptureMode = capture;
    g_ErrorRaised = false;
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

bool IsTrue(RValue v) {
    const bool yes = RValue_ToReal(&v) > 0.5;
    RValue_Free(&v);
    return yes;
}

// Structure 0 of every data-structure type and buffer 0 exist (ids are handed out lowest first).
void MakeFixtures(CInstance* self, CInstance* other) {
    static const char* const kCreate[] = {"ds_map_create",   "ds_list_create", "ds_stack_create",
                                          "ds_queue_create", "ds_grid_create", "ds_priority_create"};
    for (int type = 1; type <= 6; ++type) {
        for (int tries = 0;
             tries < 4 && !IsTrue(CallQuietly("ds_exists", {RValue_MakeReal(0), RValue_MakeReal(type)}, self, other));
             ++tries) {
            std::vector<RValue> size;
            if (type == 5) size = {RValue_MakeReal(4), RValue_MakeReal(4)};
            RValue made = CallQuietly(kCreate[type - 1], size, self, other);
            RValue_Free(&made);
        }
    }
    for (int tries = 0; tries < 4 && !IsTrue(CallQuietly("buffer_exists", {RValue_MakeReal(0)}, self, other));
         ++tries) {
        RValue made =
            CallQuietly("buffer_create", {RValue_MakeReal(64), RValue_MakeReal(1), RValue_MakeReal(1)}, self, other);
        RValue_Free(&made);
    }
}

RValue Filler(int kind) {
    RValue v = RValue_MakeUndefined();
    if (kind == 1) return RValue_MakeReal(0);
    if (kind == 2) RValue_CreateString(&v, "0");
    if (kind == 3) {
        RValue zero = RValue_MakeReal(0);
        RefArray_SetElement(&v, &zero, nullptr, 0);
    }
    return v;
}

// Not called: they end, restart or load the game, sleep, or open a browser.
const std::set<std::string> kSkipped = {"game_end",     "game_restart",     "game_load",        "game_load_buffer",
                                        "sleep",        "url_open",         "url_open_ext",     "url_open_full",
                                        "Quib_OpenURL", "Quib_OpenURL_ext", "Quib_OpenURL_full"};

int g_swept = 0; // built-ins called by the sweep

void F_TSweep(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    static bool running = false; // a swept built-in may create an instance whose create event sweeps again
    if (running) return;
    running = true;
    for (int index = 0, count = Function_Count(); index < count; ++index) {
        BuiltinFunction* rec = Function_GetRecord(index);
        if (!rec || !rec->routine || kSkipped.count(rec->name) || std::strncmp(rec->name, "t_", 2) == 0) continue;
        ++g_swept;
        const int most = (rec->argCount >= 0 ? rec->argCount : 4) + 1;
        for (int pass = 0; pass < 8; ++pass) {
            const bool capture = pass >= 4;
            for (int argc = 0; argc <= most; ++argc) {
                MakeFixtures(self, other);
                // Exactly argc cells, none for a call without arguments: nothing beyond is addressable.
                auto* args = static_cast<RValue*>(std::malloc(sizeof(RValue) * size_t(argc)));
                for (int k = 0; k < argc; ++k) args[k] = Filler(pass % 4);
                RValue result = RValue_MakeUndefined();
                const bool wasCapturing = g_ErrorCaptureMode;
                g_ErrorCaptureMode = capture;
                try {
                    CurrentBuiltinScope current(rec->name);
                    rec->routine(result, self, other, argc, args);
                } catch (const QBQVLException&) {}
                g_ErrorCaptureMode = wasCapturing;
                g_ErrorRaised = false;
                for (int k = 0; k < argc; ++k) RValue_Free(&args[k]);
                std::free(args);
                RValue_Free(&result);
            }
        }
    }
    running = false;
}

void RegisterSweep() { Function_Add("t_sweep", F_TSweep, 0); }

// Everything the runner executable installs above this folder's families, so every built-in it has is swept.
void InstallLikeTheRunner() {
    Sprites_Install();
    Script_InstallStdLib();
    Runner_InstallVariableWiring();
    Builtins_InstallVariableServices();
    Camera_Install();
    VirtualKeys_Install();
    SaveGame_Install<RunAlone>();
}

TEST(BuiltinArgCounts, EveryBuiltinReadsOnlyTheArgumentsItWasGiven) {
    // In a fresh child process (started anew, not forked from this one with its threads): the sweep changes
    // whatever the built-ins change, which later tests must not see.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string game = "game \"Sweep\"\nroomorder 0\n" + Code("c_create", Do("t_sweep") + Text("swept")) +
                                     "object objC\n  event create c_create\nend\nroom rm0\n  instance objC 0 0\nend\n";
            RunResult r = RunGame(game, 3, "", RegisterSweep, InstallLikeTheRunner);
            std::fprintf(stderr, "swept %d built-ins\n", g_swept);
            _exit(!r.lines.empty() && r.lines.front() == "swept" && g_swept > 1000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The counts the families register are reported, not enforced: optional arguments keep the count of the
// required ones, and some built-ins register a count that differs from what they read.
struct CountCase {
    const char* name;
    int count;
};
const CountCase kCounts[] = {
    {"angle_difference", 1},    {"game_get_speed", 2},      {"array_height_2d", 1},
    {"instanceof", 1},          {"json_stringify", 1},      {"array_get_2D", 2},
    {"array_set_2D", 3},        {"ds_stack_read", 2},       {"ds_grid_read", 2},
    {"ds_map_create", 0},       {"ds_map_read", 2},         {"ds_list_read", 2},
    {"place_empty", 2},         {"timeline_moment_add", 3}, {"display_set_gui_maximise", 2},
    {"debug_get_callstack", 0}, {"instance_destroy", -1},   {"ds_list_add", -1},
};
std::vector<int> g_counts; // Function_ArgCount of each case, -100 for a name that is not registered

void F_TCounts(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_counts.clear();
    for (const CountCase& c : kCounts) {
        const int index = Function_FindBuiltin(c.name);
        g_counts.push_back(index < 0 ? -100 : Function_ArgCount(index));
    }
}

void RegisterCounts() { Function_Add("t_counts", F_TCounts, 0); }

TEST(BuiltinArgCounts, RegisteredCountsAreThoseTheFamiliesGive) {
    const std::string game = "game \"Counts\"\nroomorder 0\n" + Code("c_create", Do("t_counts")) +
                             "object objC\n  event create c_create\nend\nroom rm0\n  instance objC 0 0\nend\n";
    RunGame(game, 2, "", RegisterCounts);
    ASSERT_EQ(g_counts.size(), std::size(kCounts));
    for (size_t i = 0; i < g_counts.size(); ++i) EXPECT_EQ(g_counts[i], kCounts[i].count) << kCounts[i].name;
}

} // namespace
