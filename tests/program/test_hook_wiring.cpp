// The program's hooks after the program's own wiring: what main calls before it hands over to the runner
// (Program_Install), what Program_Main installs (Runner_InstallCoreWiring) and the registration of the
// built-in families that the start-up runs once the game's header is read (InitQVLFunctions), all before the first
// frame. Every declared hook must then be filled, unless its declaration says why empty is right; a few hooks that
// lower folders call are checked to be declared at all, so that the list stays the list of the program's hooks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TempName.h"
#include "builtins/BufferFamily.h"
#include "builtins/OsQueryFamily.h"
#include "program/Program.h"
#include "foundation/Buffer.h"
#include "foundation/DebugMessages.h"
#include "foundation/Hooks.h"
#include "gamedata/Header.h"
#include "gpu/Device.h"
#include "graphics/MainWindow.h"
#include "layers/Sequence.h"
#include "render/RoomDraw.h"
#include "runner/FrameStep.h"
#include "runner/MainWiring.h"
#include "runner/MediaStart.h"
#include "runner/RunState.h"
#include "runner/SaveGame.h"
#include "runner/Startup.h"
#include "vm/VM.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace {

// The names of the hooks left empty without a reason, from a child process that ran the wiring (the wiring fills
// process-wide tables that other tests of this program expect to find empty).
std::vector<std::string> EmptyAfterWiring() {
    const std::string path = Test_TempPath("qv_hook_wiring_", ".txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        Program_Install();
        Runner_InstallCoreWiring();
        Runner_InitConstants();
        World_InitVariables();
        VM_Init();
        g_GameHeader.newerRuntime = true;
        InitQVLFunctions();
        std::ofstream out(path);
        for (const HookDeclaration& h : Hooks_List()) {
            if (Hook_IsSet(h) || h.mayStayEmpty || h.gap) continue;
            if (Hook_EntryCount(h) == 1) {
                out << h.name << "\n";
                continue;
            }
            for (size_t i = 0; i < Hook_EntryCount(h); ++i)
                if (!Hook_EntryIsSet(h, i)) out << h.name << " entry " << i << "\n";
        }
        out << "end\n";
        out.close();
        _exit(out ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the wiring child failed";
    std::vector<std::string> names;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    std::remove(path.c_str());
    return names;
}

TEST(HookWiring, TheProgramsWiringFillsEveryHookThatMayNotStayEmpty) {
    std::vector<std::string> empty = EmptyAfterWiring();
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.back(), "end") << "the list was cut short";
    empty.pop_back();
    std::string text;
    for (const std::string& name : empty) text += "  " + name + "\n";
    EXPECT_TRUE(empty.empty()) << "hooks that the program's wiring leaves empty:\n" << text;
    // The known gaps are listed with what stands in for them (information only).
    for (const HookDeclaration& h : Hooks_List())
        if (h.gap) std::printf("gap: %s (%s)\n", h.name, h.gap);
}

TEST(HookWiring, TheHooksOfLowerFoldersAreDeclared) {
    const void* slots[] = {&g_BufferSurfaceHooks.readPixels,  &g_BufferSurfaceHooks.writePixels,
                           &g_StartDeferredGraphics,          &g_PumpWindowMessages,
                           &g_SequenceServices.playSoundOn,   &g_SceneOverlay.draw,
                           &g_WorldLayers.writeSave,          &g_WorldLayers.readSave,
                           &g_DebugLinkServices.queueMessage, &g_ParticleDrawing.drawSystem};
    for (const void* slot : slots) EXPECT_NE(Hook_Find(slot), nullptr);
    // Declarations are unique: one place, one name.
    const std::vector<HookDeclaration>& all = Hooks_List();
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i].slot, all[j].slot) << all[i].name << " and " << all[j].name;
}

// Hooks are rare: the program declares fewer than 60 (one function pointer, or one table filled in one place, each).
// The count leaves out the hooks this file's own tests declare.
TEST(HookWiring, TheProgramDeclaresFewerThanSixtyHooks) {
    size_t declared = 0, entries = 0;
    for (const HookDeclaration& h : Hooks_List()) {
        const std::string name = h.name;
        if (name == "optional" || name == "required" || name == "table") continue;
        ++declared;
        entries += Hook_EntryCount(h);
    }
    std::printf("hooks: %zu declarations, %zu function pointers\n", declared, entries);
    EXPECT_GT(declared, 0u);
    EXPECT_LT(declared, 60u);
}

TEST(HookWiring, AnEmptyHookThatMayStayEmptyIsSkippedQuietly) {
    // A declaration with a reason: reaching it empty is not reported (and the call is skipped).
    static void (*optional)() = nullptr;
    static const HookDeclarations declared{QV_HOOK(optional, Hook_MayStayEmpty("a test's own hook"))};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(QV_HOOK_READY(optional));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(HookWiring, AnEmptyRequiredHookIsReportedOnceByName) {
    static void (*required)() = nullptr;
    static const HookDeclarations declared{QV_HOOK(required)};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(QV_HOOK_READY(required));
    EXPECT_FALSE(QV_HOOK_READY(required));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hook required is empty"), std::string::npos) << err;
    EXPECT_EQ(err.find("hook required", err.find("hook required") + 1), std::string::npos) << "reported twice: " << err;
}

int TableEntryA() { return 7; }

TEST(HookWiring, ATableIsSetWhenEveryEntryIsAndAnEmptyEntryIsReportedByItsName) {
    static struct {
        int (*a)() = nullptr;
        void (*b)(int) = nullptr;
    } table;
    static const HookDeclarations declared{QV_HOOK(table)};
    const HookDeclaration* found = Hook_Find(&table.b);
    ASSERT_NE(found, nullptr) << "an entry finds its table";
    EXPECT_EQ(found, Hook_Find(&table.a));
    EXPECT_EQ(Hook_EntryCount(*found), 2u);
    table.a = TableEntryA;
    EXPECT_TRUE(Hook_EntryIsSet(*found, 0));
    EXPECT_FALSE(Hook_EntryIsSet(*found, 1));
    EXPECT_FALSE(Hook_IsSet(*found)) << "one entry is still empty";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(QV_HOOK_READY(table.a));
    EXPECT_FALSE(QV_HOOK_READY(table.b));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "FAULT: hook table.b is empty: the call is skipped\n");
    table.b = [](int) {};
    EXPECT_TRUE(Hook_IsSet(*found));
}

} // namespace
