// Startup.cpp: the game file found or checked, the registration phases and the start-up's messages.
#include "runner/Startup.h"

#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/FileLayer.h"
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

// The loader's pre-pass registers the built-ins through the phases here once it has read the header, wherever this
// start-up is linked in (tests install their own registration).
[[maybe_unused]] const bool s_LoaderRegistersBuiltins = (g_GameData_RegisterBuiltins = InitQVLFunctions, true);

void LogStep(const char* name) { Runner_LogStep(name); }

// Headless, without a display, or with "-noerrors" (nobody there to answer a box): the text goes to standard error.
bool ShowAsText() { return g_CommandLine.headless || !g_CommandLine.showErrors || !Platform_HasDisplay(); }

} // namespace

void Runner_ClearHooks() { Runner_ClearRegistrars(); }

void InitQVLFunctions() {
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

void Runner_InitSaveArea() {
    // The header names the project, which names the save folder; the built-ins are registered right after the
    // header is read, so this is the first moment the save area can exist.
    if (!FileLayer_GetSaveDirectory().empty() || g_GameHeader.projectName.empty() || !g_RunState.gamePath) return;
    FileLayer_Init(*g_RunState.gamePath, g_GameHeader.projectName, (g_GameHeader.flags & 0x2000) != 0);
}

void Runner_LogStep(const char* name) { SilentConsole->Output("%s\n", name); }

void Runner_FindGameFile() {
    if (g_RunState.gamePath && !g_RunState.gamePath->empty()) return;
    std::string chosen;
    if (g_CommandLine.headless) Runner_NoGameFile();
    bool noChooser = false;
    if (!Runner_AskGameFile(&chosen, &noChooser)) {
        if (noChooser) Runner_NoGameFile();
        // The player who cancelled the chooser knows there is no game: the run ends with nothing more.
        std::fflush(stdout);
        std::exit(1);
    }
    g_RunState.gamePath = chosen;
}

void Runner_CheckGameFile() {
    uint64_t size = 0;
    std::string reason;
    std::FILE* f = PlatformFS_OpenRegularFile(*g_RunState.gamePath, &size, &reason);
    if (!f) Runner_UnableToFindGame(g_RunState.gamePath->c_str(), reason.c_str());
    std::fclose(f);
}

void Runner_ShowStartupMessage(const char* text) {
    if (ShowAsText()) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
        return;
    }
    ShowMessageBox(text);
}

bool Runner_AskGameFile(std::string* path, bool* noChooser) {
    return Platform_GetFileName(false, "All Files (*.*)|*.*", "", "", "", path, noChooser) && !path->empty();
}

void Runner_NoGameFile() {
    // No game named and none chosen: with a display the player is told in a box that no game was given.
    Runner_ShowStartupMessage("No game file given: put \"data.win\" beside the runner or name one with -game <file>.");
    std::fflush(stdout);
    std::exit(1);
}

void Runner_UnableToFindGame(const char* path, const char* reason) {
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
