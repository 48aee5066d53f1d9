// Function_Quib.cpp: the registrar of the platform-service family and its argument check, and the family's places
// in the frame loop and the shutdown.
#include "builtins/BuiltinSupport.h"
#include "builtins/OsQueryFamily.h"
#include "builtins/QuibFamily.h"
#include "builtins/UrlFamily.h"
#include "ds/DSNative.h"
#include "foundation/Hooks.h"
#include "input/InputInstall.h"
#include "input/VirtualKeys.h"
#include "foundation/Mutex.h"
#include "foundation/Async.h"
#include "runner/Startup.h"

// Groups registered at their place in the family's table (Function_Stubs.cpp).
void InitAdsFunctions();
void InitClickableFunctions();
void InitSocialFunctions();
void InitAnalyticsFunctions();
void InitPhoneTileFunctions();
void InitExtensionStubFunctions();

namespace {

// The async phase begins with the push events, then the queued script calls, before the request list.
void AsyncPhaseBegin() {
    Push_ProcessEvents();
    Services_RunQueuedCallbacks();
}

} // namespace

bool Service_CheckArguments(int expected, const RValue* args, int argc, std::initializer_list<uint32_t> kinds) {
    if (argc != expected) {
        Runtime_Error("Illegal argument count");
        return false;
    }
    int i = 0;
    for (uint32_t kind : kinds) {
        if (i >= argc) break;
        if (RValue_Kind(&args[i]) != kind) {
            Runtime_Error("Illegal argument type");
            return false;
        }
        ++i;
    }
    return true;
}

void InitQuibFunctions() {
    {
        MutexLock guard(Achievement_Lock());
        Achievement_Clear();
    }
    // Creates the lock of the queued script calls (made on first use; asking for it here makes it now).
    Services_QueuedEntryCount();
    AchievementCache_Load();
    Achievement_SetAvailable(false);

    // The virtual keys come first (their registrar also makes their table and reads the game's buttons).
    VirtualKeys_RegisterBuiltins();
    InitAchievementFunctions();
    InitCloudFunctions();
    InitUrlFunctions();
    InitAdsFunctions();
    InitClickableFunctions();
    InitOsQueryFunctions();
    InitSocialFunctions();
    Quib_RegisterOsIsPaused();
    OsQuery_RegisterWindowHasFocus();
    InitHashFunctions();
    InitDeviceServiceFunctions();
    InitAnalyticsFunctions();
    InitPhoneTileFunctions();
    // The release-mode switch stands between the phone tiles and the extension stubs (the data structures register
    // it only where this family is not part of the program).
    DS_RegisterReleaseModeBuiltin();
    InitExtensionStubFunctions();
    InitDeviceInputFunctions();
    InitConsoleStubFunctions();
}

void Quib_InstallServices() {
    OsQuery_Install();
    if (!g_AsyncPhaseBegin) g_AsyncPhaseBegin = AsyncPhaseBegin;
    Runner_AddRegistrar(RegistrationPhase::Shaders, InitPushFunctions);
    Runner_AddRegistrar(RegistrationPhase::Quib, InitQuibFunctions);
    Runner_AddRegistrar(RegistrationPhase::Quib, InitWin8Functions);
}
