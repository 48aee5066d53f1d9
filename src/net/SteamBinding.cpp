// SteamBinding.cpp: loading the Steam client library and binding its entry points, the start sequence and the order
// in which the service modules start, the once-a-frame callback pump and the shutdown.
#include "foundation/Hooks.h"
#include "net/Steam.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "runner/RunState.h"

// Loads the Steam client library at run time, binds its exported functions into g_SteamApi and
// runs the layer from start to shutdown. Steam_Init decides whether Steam is wanted, then
// LoadSteamLib opens and binds the library and _steamInit connects, fills the interface record and
// starts the service modules. Steam_Process then pumps callbacks once a frame, and Steam_Shutdown
// takes the modules down before the library is closed. The global flags steer this path: a failed
// start is remembered and blocks another attempt, and the pump and shutdown do nothing until the
// start has finished.
SteamApiFunctions g_SteamApi;
SteamContext* g_SteamContext = nullptr;
// Set by Bind for a missing function and not cleared by a new load, so one miss makes
// Steam_FindFunctions report failure from then on.
bool g_bSteamBindFailed = false;
// Points only at string literals here, so the text stays readable after the library has been
// unloaded.
const char* g_SteamInitError = nullptr;
bool g_bSteamRequested = false;
bool g_bSteamInitialised = false;
bool g_bSteamInitFailed = false;
// Steam_Shutdown waits through this pointer, so the wait can be replaced without changing the
// shutdown sequence.
void (*g_SteamShutdownSleep)(int64_t us) = Timing_Sleep;
QV_HOOKS(QV_HOOK(g_SteamShutdownSleep));

namespace {

// Null whenever no library is open; Steam_UnloadLibrary relies on that to close a handle only
// once.
void* s_library = nullptr;
// The context record: one per process, filled again by every start (never handed back to the allocator while the
// library may still hold pointers taken from it).
SteamContext s_context;
// Exists only while at least one request is alive: the first constructor creates it and the last
// destructor deletes it. Null therefore means no requests.
std::unordered_set<SteamPendingRequest*>* s_pendingRequests = nullptr;

// Looks up one export and stores it with the slot's own function type. A missing name leaves the
// slot null and raises the failure flag but does not stop the caller, so a single load logs every
// function that is absent.
template <class Fn>
void Bind(Fn& slot, const char* name) {
    int error = 0;
    void* address = SteamLib_Symbol(s_library, name, &error);
    if (!address) {
        DebugConsole->Output("ERROR: Failed to find function %s error %d\n", name, error);
        g_bSteamBindFailed = true;
    }
    slot = reinterpret_cast<Fn>(address);
}

// The executable's folder: its path up to its last separator (the current folder without one, never the root).
std::string ExeFolder() {
    // For example, "/opt/game/runner" gives "/opt/game", and a bare "runner" gives ".". Both
    // separators are searched, so the later of the two kinds wins in a mixed path.
    const std::string& exe = Runner_GetExePath();
    const size_t cut = exe.find_last_of("/\\");
    return cut == std::string::npos ? "." : exe.substr(0, cut);
}

// The text goes through "%s", so a percent sign in a library message is printed and not read as a
// format.
void LibraryLog(const char* text) { DebugConsole->Output("%s", text); }

// The app id file beside the executable.
std::string AppIdFilePath() {
    const std::string folder = ExeFolder();
    char path[1024];
    // snprintf cuts the path at 1023 characters plus the terminator, so a very long folder yields
    // a shortened name, not an overrun.
    std::snprintf(path, sizeof path, "%s/steam_appid.txt", folder.c_str());
    return path;
}

} // namespace

// Registers the object under its base address, so a request is known to the shutdown from the
// moment it is constructed.
SteamPendingRequest::SteamPendingRequest() {
    if (!s_pendingRequests) s_pendingRequests = new std::unordered_set<SteamPendingRequest*>();
    s_pendingRequests->insert(this);
}

SteamPendingRequest::~SteamPendingRequest() {
    // The set must still exist here, which holds because this object's own entry keeps it from
    // being empty.
    s_pendingRequests->erase(this);
    if (s_pendingRequests->empty()) {
        delete s_pendingRequests;
        s_pendingRequests = nullptr;
    }
}

// Each delete runs the base destructor, which erases the entry and may free the set itself. The
// loop therefore reads the pointer and begin() afresh on every pass; a kept iterator would be
// invalid after the first delete.
void Steam_DeletePendingRequests() {
    while (s_pendingRequests && !s_pendingRequests->empty()) delete *s_pendingRequests->begin();
}

int Steam_PendingRequestCount() { return s_pendingRequests ? int(s_pendingRequests->size()) : 0; }

int32_t Steam_TakeRequestId() { return Async_TakeRequestId(); }

// Gives 0 until the context exists and its utils interface has been fetched, so callers need no
// check of their own.
AppId_t Steam_RunningAppId() { return g_SteamContext && g_SteamContext->utils ? g_SteamContext->utils->GetAppID() : 0; }

bool Steam_IsInitialised() { return g_bSteamInitialised; }

void Steam_Init() {
    // A failed start counts as final too: calling again logs the same message and returns without
    // retrying.
    if (g_bSteamInitialised || g_bSteamInitFailed) {
        DebugConsole->Output("Steam already initialised\n");
        return;
    }
    // The sign matters. A positive id is written to the app id file, a negative one requests Steam
    // but leaves the file alone, and 0 requests nothing by itself.
    const int32_t appId = int32_t(g_GameHeader.steamAppId);
    if (appId != 0) {
        const std::string path = AppIdFilePath();
        DebugConsole->Output("steamfile:%s\n", path.c_str());
        g_bSteamRequested = true;
        if (appId > 0) {
            // "wb" empties an earlier file first, so no old digits remain; an id of 480 leaves
            // exactly the three bytes "480". Failing to open the file is only logged and the start
            // goes on.
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "%d", appId);
                std::fwrite(text, 1, size_t(n), f);
                std::fclose(f);
            } else {
                DebugConsole->Output("Failed to open %s\n", path.c_str());
            }
        }
    }
    // With an app id of 0 the start continues only if the flag had already been set before this
    // call.
    if (!g_bSteamRequested) return;
    DebugConsole->Output("Steam_Init\n");
    if (LoadSteamLib()) {
        const bool started = _steamInit();
        DebugConsole->Output("Steam_Init\n");
        if (started) {
            DebugConsole->Output("LoadSteamLib and _steamInit both ok\n");
            return;
        }
    } else {
        DebugConsole->Output("Failed LoadSteamLib() call: %s\n", g_SteamInitError ? g_SteamInitError : "");
    }
    g_bSteamInitFailed = true;
    if (g_SteamInitError)
        DebugConsole->Output("SteamInit failed: %s\n", g_SteamInitError);
    else
        DebugConsole->Output("SteamInit failed with no msg\n");
    // Also reached when the library loaded but a binding or the connection failed, so the handle
    // is closed and the slots are emptied in each of these cases.
    Steam_UnloadLibrary();
}

bool LoadSteamLib() {
    // Looked for beside the executable, then beside the game file, then on the library path.
    const std::string exeFolder = ExeFolder();
    std::string gameFolder = Runner_GetGameDirectory();
    // Drops one trailing separator, so "/games/demo/" becomes "/games/demo", the same form
    // ExeFolder returns. The pointers taken next refer to this string, so it must be trimmed
    // before them.
    if (!gameFolder.empty() && (gameFolder.back() == '/' || gameFolder.back() == '\\')) gameFolder.pop_back();
    const char* folders[] = {exeFolder.c_str(), gameFolder.c_str()};
    SteamLib_SetSearchFolders(folders, 2);
    SteamLib_SetLog(LibraryLog);
    int error = 0;
    s_library = SteamLib_Open(kSteamLibraryName, &error);
    if (!s_library) {
        DebugConsole->Output("ERROR: Failed to load steam_api.dll error %d\n", error);
        g_SteamInitError = "Error loading steam_api.dll";
        return false;
    }
    // On a failed binding the library stays open here; Steam_Init does the unloading.
    const bool bound = Steam_FindFunctions();
    if (!bound) g_SteamInitError = "Failed to find steam api functions";
    return bound;
}

// Goes through the whole list even after a miss, so the result covers all the names and the log
// shows each missing one.
bool Steam_FindFunctions() {
    Bind(g_SteamApi.Init, "SteamAPI_Init");
    Bind(g_SteamApi.InitSafe, "SteamAPI_InitSafe");
    Bind(g_SteamApi.Client, "SteamClient");
    Bind(g_SteamApi.RunCallbacks, "SteamAPI_RunCallbacks");
    Bind(g_SteamApi.Shutdown, "SteamAPI_Shutdown");
    Bind(g_SteamApi.GetHSteamUser, "SteamAPI_GetHSteamUser");
    Bind(g_SteamApi.GetHSteamPipe, "SteamAPI_GetHSteamPipe");
    Bind(g_SteamApi.RegisterCallback, "SteamAPI_RegisterCallback");
    Bind(g_SteamApi.UnregisterCallback, "SteamAPI_UnregisterCallback");
    Bind(g_SteamApi.RegisterCallResult, "SteamAPI_RegisterCallResult");
    Bind(g_SteamApi.UnregisterCallResult, "SteamAPI_UnregisterCallResult");
    return !g_bSteamBindFailed;
}

bool _steamInit() {
    DebugConsole->Output("Steam - SteamAPI_InitSafe\n");
    // Needs the slots bound by Steam_FindFunctions. Nothing else has been set up yet at this
    // point, so a failure has no modules to undo.
    if (!g_SteamApi.InitSafe()) {
        DebugConsole->Output("SteamAPI_InitSafe() failed\n");
        g_SteamInitError = "SteamAPI_InitSafe() failed: no Steam client could be reached";
        return false;
    }
    // Cleared in place before refilling, so pointers from an earlier start do not survive, while
    // the record keeps the same address for anyone holding g_SteamContext.
    s_context = SteamContext{};
    g_SteamContext = &s_context;
    SteamContext_Init(g_SteamContext);
    DebugConsole->Output("Steam - SteamClient()->SetWarningMessageHook()\n");
    if (ISteamClient* client = g_SteamApi.Client()) client->SetWarningMessageHook(Steam_WarningHook);
    DebugConsole->Output("Steam - Steam_UserStats_Init()\n");
    // The modules start after the context is filled because they reach their interfaces through
    // it; the screenshot module, for one, installs its hook during its own start.
    Steam_UserStats_Init();
    DebugConsole->Output("Steam - Steam_RemoteStorage_Init()\n");
    Steam_RemoteStorage_Init();
    DebugConsole->Output("Steam - Steam_Screenshots_Init()\n");
    Steam_Screenshots_Init();
    DebugConsole->Output("Steam - Steam_Friends_Init()\n");
    Steam_Friends_Init();
    DebugConsole->Output("Steam - Steam_UGC_Init()\n");
    Steam_UGC_Init();
    // Set last, so Steam_Process pumps no callbacks until every module has been started.
    g_bSteamInitialised = true;
    DebugConsole->Output("g_bSteamInitialised being set to true");
    return true;
}

// The chained && stores each pointer as it is fetched and stops at the first null. If the apps
// interface is missing, user to userStats are set, and networking and everything after it keep
// what the reset record held. Users of an interface must therefore test its pointer.
bool SteamContext_Init(SteamContext* c) {
    ISteamClient* client = g_SteamApi.Client();
    if (!client) return false;
    const HSteamUser user = g_SteamApi.GetHSteamUser();
    const HSteamPipe pipe = g_SteamApi.GetHSteamPipe();
    using O = SteamOtherInterface;
    // Fetched in this order; the first that does not come ends the fill.
    return (c->user = client->GetISteamUser(user, pipe, "SteamUser018")) &&
           (c->friends = client->GetISteamFriends(user, pipe, "SteamFriends015")) &&
           (c->utils = client->GetISteamUtils(pipe, "SteamUtils007")) &&
           (c->matchmaking = client->GetISteamOther(O::Matchmaking, user, pipe, "SteamMatchMaking009")) &&
           (c->matchmakingServers =
                client->GetISteamOther(O::MatchmakingServers, user, pipe, "SteamMatchMakingServers002")) &&
           (c->userStats = client->GetISteamUserStats(user, pipe, "STEAMUSERSTATS_INTERFACE_VERSION011")) &&
           (c->apps = client->GetISteamApps(user, pipe, "STEAMAPPS_INTERFACE_VERSION007")) &&
           (c->networking = client->GetISteamOther(O::Networking, user, pipe, "SteamNetworking005")) &&
           (c->remoteStorage = client->GetISteamRemoteStorage(user, pipe, "STEAMREMOTESTORAGE_INTERFACE_VERSION013")) &&
           (c->screenshots = client->GetISteamScreenshots(user, pipe, "STEAMSCREENSHOTS_INTERFACE_VERSION002")) &&
           (c->http = client->GetISteamOther(O::Http, user, pipe, "STEAMHTTP_INTERFACE_VERSION002")) &&
           (c->unifiedMessages =
                client->GetISteamOther(O::UnifiedMessages, user, pipe, "STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001")) &&
           (c->controller = client->GetISteamOther(O::Controller, user, pipe, "SteamController003")) &&
           (c->ugc = client->GetISteamUGC(user, pipe, "STEAMUGC_INTERFACE_VERSION007")) &&
           (c->appList = client->GetISteamOther(O::AppList, user, pipe, "STEAMAPPLIST_INTERFACE_VERSION001")) &&
           (c->music = client->GetISteamOther(O::Music, user, pipe, "STEAMMUSIC_INTERFACE_VERSION001")) &&
           (c->musicRemote =
                client->GetISteamOther(O::MusicRemote, user, pipe, "STEAMMUSICREMOTE_INTERFACE_VERSION001")) &&
           (c->htmlSurface =
                client->GetISteamOther(O::HtmlSurface, user, pipe, "STEAMHTMLSURFACE_INTERFACE_VERSION_003")) &&
           (c->inventory = client->GetISteamOther(O::Inventory, user, pipe, "STEAMINVENTORY_INTERFACE_V001")) &&
           (c->video = client->GetISteamOther(O::Video, user, pipe, "STEAMVIDEO_INTERFACE_V001"));
}

// Can be called with no library open; it then just clears the slots again.
void Steam_UnloadLibrary() {
    if (s_library) {
        SteamLib_Close(s_library);
        s_library = nullptr;
    }
    // Nothing bound stays callable once its library is gone.
    g_SteamApi = SteamApiFunctions{};
}

void Steam_Process() {
    if (!g_bSteamInitialised) return;
    // Handlers for callbacks and finished calls run inside this call, on the calling thread.
    // Pending stats are dealt with afterwards, so changes made by those handlers are already in
    // place.
    g_SteamApi.RunCallbacks();
    SteamStats_StorePending();
}

// Modules and pending requests are removed first, while the library is still loaded and its
// functions are bound. Only then is the library told to shut down, and closing it comes last.
void Steam_Shutdown() {
    if (!g_bSteamInitialised) {
        ReleaseConsole->Output("Not shutting down steam as it is not initialised\n");
        return;
    }
    ReleaseConsole->Output("Steam_Shutdown1\n");
    Steam_UserStats_Shutdown();
    ReleaseConsole->Output("Steam_Shutdown2\n");
    Steam_RemoteStorage_Shutdown();
    ReleaseConsole->Output("Steam_Shutdown3\n");
    Steam_Screenshots_Shutdown();
    ReleaseConsole->Output("Steam_Shutdown4\n");
    Steam_Friends_Shutdown();
    ReleaseConsole->Output("Steam_Shutdown5\n");
    Steam_UGC_Shutdown();
    // Requests whose results never came: their handlers go with the layer.
    Steam_DeletePendingRequests();
    ReleaseConsole->Output("Steam_Shutdown6\n");
    g_SteamApi.Shutdown();
    ReleaseConsole->Output("Steam_Shutdown7\n");
    // Cleared before the unload empties the slots, so a later Steam_Process returns early and does
    // not call through a null RunCallbacks.
    g_bSteamInitialised = false;
    ReleaseConsole->Output("Steam_Shutdown8\n");
    Steam_UnloadLibrary();
    ReleaseConsole->Output("Steam_Shutdown9\n");
    // 1000000 microseconds, so the calling thread is held for one second.
    g_SteamShutdownSleep(1000000);
}

void Steam_WarningHook(int, const char* text) { DebugConsole->Output("%s", text ? text : ""); }

// Clears the failure flag as well, which otherwise keeps Steam_Init from trying again.
void Steam_ResetForTests() {
    Steam_UnloadLibrary();
    g_SteamContext = nullptr;
    g_bSteamBindFailed = false;
    g_SteamInitError = nullptr;
    g_bSteamRequested = false;
    g_bSteamInitialised = false;
    g_bSteamInitFailed = false;
    SteamLeaderboard_ResetPostIds();
}
