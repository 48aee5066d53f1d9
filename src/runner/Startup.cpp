// Startup.cpp: the initialiser list, the logged start-up sequence, "Do The Work", the registration phases and the
// end of a run.
#include "runner/Startup.h"

#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "foundation/MessageBox.h"
#include "foundation/Thread.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "platform/FileSystem.h"
#include "platform/PlatformDialog.h"
#include "runner/CommandLine.h"
#include "runner/Hiscore.h"
#include "runner/MediaStart.h"
#include "runner/MainWiring.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "value/Error.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/GlobalVariables.h"
#include "world/Room.h"
#include "world/WorldServices.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

RunnerHookFn g_Hooks[static_cast<size_t>(RunnerHook::Count)] = {};
QV_HOOKS(
    QV_HOOK(g_Hooks[size_t(RunnerHook::ApplySwitches)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::PoolsOn)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::LoadGame)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::PreloadChunks)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::CreateWindow)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::InitGraphics)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::IOInit)]),
    QV_HOOK_MAY_STAY_EMPTY(g_Hooks[size_t(RunnerHook::Splash)], "no splash screen is shown on this platform"),
    QV_HOOK(g_Hooks[size_t(RunnerHook::StartFrame)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::ParticleTextures)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::DebugServer)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::SkeletonErrors)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::LoadGameData)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::PostAudioStatus)]),
    QV_HOOK(g_Hooks[size_t(RunnerHook::IOEnd)]));

// The loader's pre-pass registers the built-ins through the phases here once it has read the header, wherever this
// start-up is linked in (tests install their own registration).
[[maybe_unused]] const bool s_LoaderRegistersBuiltins = (g_GameData_RegisterBuiltins = InitQVLFunctions, true);

// A step name in the start-up log, written before the step runs.
void LogStep(const char* name) { SilentConsole->Output("%s\n", name); }

// Headless, without a display, or with "-noerrors" (nobody there to answer a box): the text goes to standard error.
bool ShowAsText() { return g_CommandLine.headless || !g_CommandLine.showErrors || !Platform_HasDisplay(); }

} // namespace

RunnerHookFn Runner_SetHook(RunnerHook step, RunnerHookFn fn)
{
    RunnerHookFn& slot = g_Hooks[static_cast<size_t>(step)];
    RunnerHookFn previous = slot;
    slot = fn;
    return previous;
}

RunnerHookFn Runner_GetHook(RunnerHook step) { return g_Hooks[static_cast<size_t>(step)]; }

bool Runner_RunHook(RunnerHook step)
{
    // Steps are run without a report when empty: the runner's own tests run it with only the steps they need (the
    // wiring test checks that the program fills them).
    RunnerHookFn fn = g_Hooks[static_cast<size_t>(step)];
    return fn ? fn() : true;
}

void Runner_ClearHooks()
{
    for (RunnerHookFn& fn : g_Hooks)
        fn = nullptr;
    Runner_ClearRegistrars();
}

void InitQVLFunctions()
{
    // The header was read just before: the layers below learn the runtime mode before any family registers (some
    // families register other names, or none, in the newer mode).
    g_NewerRuntimeMode = g_GameHeader.newerRuntime;
    Console_SetNewerRuntimeMode(g_GameHeader.newerRuntime);
    for (size_t i = 0; i < static_cast<size_t>(RegistrationPhase::Count); ++i) {
        const auto phase = static_cast<RegistrationPhase>(i);
        LogStep(Runner_PhaseWord(phase));
        if (i == static_cast<size_t>(RegistrationPhase::HighScore)) {
            Runner_InitSaveArea();
            HighScore_Load();
        }
        Runner_RunRegistrars(phase);
    }
    SilentConsole->Output("Fini\n");
}

void Runner_InitSaveArea()
{
    // The header names the project, which names the save folder; the built-ins are registered right after the
    // header is read, so this is the first moment the save area can exist.
    if (!FileLayer_GetSaveDirectory().empty() || g_GameHeader.projectName.empty() || !g_RunState.gamePath)
        return;
    FileLayer_Init(*g_RunState.gamePath, g_GameHeader.projectName, (g_GameHeader.flags & 0x2000) != 0);
}

void Runner_DebugServerGate()
{
    if (g_GameHeader.debuggerDisabled)
        return;
    const bool debugMode = g_CommandLine.debugMode || g_Options.debugMode;
    if (!debugMode)
        g_Options.debuggerWanted = true;
    else if (!g_Options.debuggerWanted && !g_GameHeader.newerRuntime)
        return;
    if (g_RunState.debugServerRunning)
        return;
    ReleaseConsole->Output("Start debug server\n");
    if (Runner_GetHook(RunnerHook::DebugServer) && Runner_RunHook(RunnerHook::DebugServer)) {
        g_RunState.captureConsole = !g_GameHeader.newerRuntime;
        g_RunState.debugServerRunning = true;
    } else {
        ReleaseConsole->Output("[DbgServer]Failed\n");
    }
}

bool Runner_Init()
{
    try {
        if (QV_HOOK_READY(g_RunLoopHooks.init))
            g_RunLoopHooks.init();
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
    return true;
}

void Runner_StartUp()
{
    try {
        LogStep("Create Error Form");
        Runner_RunHook(RunnerHook::PoolsOn);
        SilentConsole->Output("\n***************************************\n"
                              "*     Quib Games Runner v%d.%d(%d)[r%d]    *\n"
                              "***************************************\t \n",
                              1, 0, 999, 32908);
        // The thread-marker slot: threads started later read it to tell themselves from the main thread.
        Thread_InitMainThread();

        SilentConsole->Output("RunnerLoadGame: %s\n", g_RunState.gamePath ? g_RunState.gamePath->c_str() : "");
        if (!g_RunState.gamePath || g_RunState.gamePath->empty()) {
            std::string chosen;
            if (g_CommandLine.headless)
                Runner_NoGameFile();
            bool noChooser = false;
            if (!Runner_AskGameFile(&chosen, &noChooser)) {
                if (noChooser)
                    Runner_NoGameFile();
                // The player who cancelled the chooser knows there is no game: the run ends with nothing more.
                std::fflush(stdout);
                std::exit(1);
            }
            g_RunState.gamePath = chosen;
        }
        if (Runner_GetHook(RunnerHook::LoadGame)) {
            Runner_RunHook(RunnerHook::LoadGame);
        } else {
            // Without the game-file reader only the file's presence can be checked.
            uint64_t size = 0;
            std::string reason;
            std::FILE* f = PlatformFS_OpenRegularFile(*g_RunState.gamePath, &size, &reason);
            if (!f)
                Runner_UnableToFindGame(g_RunState.gamePath->c_str(), reason.c_str());
            std::fclose(f);
        }
        LoadSave_Initialise();

        LogStep("Get Resolution");
        // The pre-pass registers the built-ins once it has read the header; without a loader plugged in, the
        // registration still has to happen for the game's code to find them.
        if (Runner_GetHook(RunnerHook::PreloadChunks))
            Runner_RunHook(RunnerHook::PreloadChunks);
        else
            InitQVLFunctions();
        // The header named the project by now, so the save folder is known for crash reports.
        Runner_UpdateCrashReportFolder();

        // A headless game that needs no window, device or sound output gets them when first asked for.
        if (Runner_MayDeferMedia(GameData_Image(), GameData_ImageSize())) {
            Runner_DeferGraphics();
            Runner_SetAudioDeferred(true);
        }

        LogStep("Create Window");
        if (!Runner_GraphicsDeferred())
            Runner_RunHook(RunnerHook::CreateWindow);

        LogStep("Init Graphics");
        if (!Runner_GraphicsDeferred() && !Runner_RunHook(RunnerHook::InitGraphics))
            return; // the run flag stays clear: the pass goes straight to shutdown

        LogStep("IO Init");
        Runner_RunHook(RunnerHook::IOInit);

        LogStep("Process Messages");
        Platform_ProcessMessages();

        LogStep("Splash!");
        if (!g_CommandLine.headless)
            Runner_RunHook(RunnerHook::Splash);

        LogStep("Start Frame");
        if (!Runner_GraphicsDeferred())
            Runner_RunHook(RunnerHook::StartFrame);

        LogStep("Part Create Textures");
        if (!Runner_GraphicsDeferred())
            Runner_RunHook(RunnerHook::ParticleTextures);

        // Nothing to do at this step: the debugger's server opens at the gate below.
        LogStep("Debug Init Remote Interface");

        LogStep("VM Init");
        // The breakpoint table emptied.
        VM_Init();

        Runner_DebugServerGate();

        LogStep("Create Load Form");
        LogStep("Do The Work");
        if (!Runner_LoadAndStart())
            g_RunState.exitCode = 1; // a game that failed to load or prepare is a failed run

        Runner_RunHook(RunnerHook::SkeletonErrors);
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

bool Runner_LoadAndStart()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    CRC_InitTable();

    if (!Runner_RunHook(RunnerHook::LoadGameData)) {
        DebugConsole->Output("Failed to load the game\n");
        return false;
    }
    // The 10,000-entry global-variable flag table made and cleared.
    Variable_Global_InitDefined();

    LogStep("PrepareGame()");
    if (!PrepareGame())
        return false;

    LogStep("Run_Start");
    Run_Start();

    Runner_RunHook(RunnerHook::PostAudioStatus);
    return true;
}

void Runner_FinishRun()
{
    try {
        Runner_RunHook(RunnerHook::IOEnd);
        Profiler_DumpAtExit();
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

void Runner_ShowStartupMessage(const char* text)
{
    if (ShowAsText()) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
        return;
    }
    ShowMessageBox(text);
}

bool Runner_AskGameFile(std::string* path, bool* noChooser)
{
    return Platform_GetFileName(false, "All Files (*.*)|*.*", "", "", "", path, noChooser) && !path->empty();
}

void Runner_NoGameFile()
{
    // No game named and none chosen: with a display the player is told in a box that no game was given.
    Runner_ShowStartupMessage("No game file given: put \"data.win\" beside the runner or name one with -game <file>.");
    std::fflush(stdout);
    std::exit(1);
}

void Runner_UnableToFindGame(const char* path, const char* reason)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Unable to find game!!: %s", path ? path : "");
    Runner_ShowStartupMessage(text);
    // Why, in the system's words, for whoever reads the terminal or the log (also when the box said the rest).
    if (reason && *reason) {
        std::fprintf(stderr, "The game file %s cannot be loaded: %s\n", path ? path : "", reason);
        std::fflush(stderr);
    }
    std::fflush(stdout);
    std::exit(1);
}
