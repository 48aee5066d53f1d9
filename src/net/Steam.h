// Steam.h: the Steam layer: binding the client library (platform/SteamClient.h) and starting it, the once-a-frame
// callback pump, the service modules (user and friends, stats, achievements and leaderboards, cloud files, workshop
// publishing and screenshots, workshop items and queries) and the steam_* built-ins over them.
//
// Steam is started by the built-ins' registrar, when the game header gives a Steam app id. Every steam_* built-in
// tests Steam_IsInitialised first and answers its not-initialised value without Steam; the module operations below
// assume a started layer. Results that come later are async events of subtype 69 ("Steam") whose map names the
// "event_type" and, for requests, the "id" the built-in returned.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SteamClient.h"

constexpr int kSteamEvent = 69;

// ---- binding and start-up (SteamBinding.cpp) ---------------------------------------------------------------------

// The library's entry points, bound by name; all null while no library is loaded.
struct SteamApiFunctions {
    SteamAPI_Init_t Init;
    SteamAPI_InitSafe_t InitSafe;
    SteamClient_t Client;
    SteamAPI_RunCallbacks_t RunCallbacks;
    SteamAPI_Shutdown_t Shutdown;
    SteamAPI_GetHSteamUser_t GetHSteamUser;
    SteamAPI_GetHSteamPipe_t GetHSteamPipe;
    SteamAPI_RegisterCallback_t RegisterCallback;
    SteamAPI_UnregisterCallback_t UnregisterCallback;
    SteamAPI_RegisterCallResult_t RegisterCallResult;
    SteamAPI_UnregisterCallResult_t UnregisterCallResult;
};
extern SteamApiFunctions g_SteamApi;

// The services fetched at start, in this field order; the modules use user, friends, utils, user stats, apps, remote
// storage, screenshots and UGC and keep the others.
struct SteamContext {
    ISteamUser* user;
    ISteamFriends* friends;
    ISteamUtils* utils;
    void* matchmaking;
    ISteamUserStats* userStats;
    ISteamApps* apps;
    void* matchmakingServers;
    void* networking;
    ISteamRemoteStorage* remoteStorage;
    ISteamScreenshots* screenshots;
    void* http;
    void* unifiedMessages;
    void* controller;
    ISteamUGC* ugc;
    void* appList;
    void* music;
    void* musicRemote;
    void* htmlSurface;
    void* inventory;
    void* video;
};
// The context of the started layer (null before the first start).
extern SteamContext* g_SteamContext;

// The services of the started layer. A service the client did not give is null; the operations on it then answer
// their failure value (0, -1 or an empty text) instead of calling it.
inline ISteamUser* Steam_User() { return g_SteamContext ? g_SteamContext->user : nullptr; }
inline ISteamFriends* Steam_Friends() { return g_SteamContext ? g_SteamContext->friends : nullptr; }
inline ISteamUtils* Steam_Utils() { return g_SteamContext ? g_SteamContext->utils : nullptr; }
inline ISteamUserStats* Steam_UserStats() { return g_SteamContext ? g_SteamContext->userStats : nullptr; }
inline ISteamApps* Steam_Apps() { return g_SteamContext ? g_SteamContext->apps : nullptr; }
inline ISteamRemoteStorage* Steam_RemoteStorage() { return g_SteamContext ? g_SteamContext->remoteStorage : nullptr; }
inline ISteamScreenshots* Steam_Screenshots() { return g_SteamContext ? g_SteamContext->screenshots : nullptr; }
inline ISteamUGC* Steam_UGC() { return g_SteamContext ? g_SteamContext->ugc : nullptr; }

extern bool g_bSteamBindFailed;
extern const char* g_SteamInitError;
extern bool g_bSteamRequested;
extern bool g_bSteamInitialised;
extern bool g_bSteamInitFailed;
// The wait at the end of a shutdown (Timing_Sleep; tests shorten it).
extern void (*g_SteamShutdownSleep)(int64_t us);

void Steam_Init();
bool LoadSteamLib();
bool Steam_FindFunctions();
bool _steamInit();
bool SteamContext_Init(SteamContext* context);
void Steam_UnloadLibrary();
bool Steam_IsInitialised();
void Steam_Process();
void Steam_Shutdown();
void Steam_WarningHook(int severity, const char* text);
// Forgets every flag and the bound library as at process start (tests).
void Steam_ResetForTests();

// Takes a request id from the async request id counter (advancing it).
int32_t Steam_TakeRequestId();
// The running app id (the utils interface's), 0 without one.
AppId_t Steam_RunningAppId();

// The registrar of the steam_* built-ins ("Shaders.." phase): starts Steam, then registers every name.
void InitSteamFunctions();
// Plugs the layer into the runner: registrar, Steam_Process in the frame, Steam_Shutdown at shutdown.
void Steam_Install();

// ---- callback objects --------------------------------------------------------------------------------------------

// A callback: registered with the library for its id while it lives; the library runs the handler's member with each
// payload of that id.
template <class Handler, class Payload>
class SteamCallback final : public CCallbackBase {
public:
    using Member = void (Handler::*)(Payload*);
    SteamCallback(Handler* handler, Member member, int callbackId) : m_handler(handler), m_member(member) {
        m_iCallback = callbackId;
        if (g_SteamApi.RegisterCallback) g_SteamApi.RegisterCallback(this, callbackId);
    }
    ~SteamCallback() {
        if ((m_nCallbackFlags & k_ECallbackFlagsRegistered) && g_SteamApi.UnregisterCallback)
            g_SteamApi.UnregisterCallback(this);
    }
    SteamCallback(const SteamCallback&) = delete;
    SteamCallback& operator=(const SteamCallback&) = delete;
    void Run(void* param, bool, SteamAPICall_t) override { (m_handler->*m_member)(static_cast<Payload*>(param)); }
    void Run(void* param) override { (m_handler->*m_member)(static_cast<Payload*>(param)); }
    int GetCallbackSizeBytes() override { return int(sizeof(Payload)); }

private:
    Handler* m_handler;
    Member m_member;
};

// A call result: bound to one call at a time; the library runs it once with that call's payload. The member may
// delete the object that holds this one: nothing here is touched after it is called.
template <class Handler, class Payload>
class SteamCallResult final : public CCallbackBase {
public:
    using Member = void (Handler::*)(Payload*, bool ioFailure);
    SteamCallResult() { m_iCallback = Payload::k_iCallback; }
    ~SteamCallResult() { Cancel(); }
    SteamCallResult(const SteamCallResult&) = delete;
    SteamCallResult& operator=(const SteamCallResult&) = delete;

    void Set(SteamAPICall_t call, Handler* handler, Member member) {
        Cancel();
        m_call = call;
        m_handler = handler;
        m_member = member;
        if (call && g_SteamApi.RegisterCallResult) g_SteamApi.RegisterCallResult(this, call);
    }
    void Cancel() {
        if (m_call && g_SteamApi.UnregisterCallResult) g_SteamApi.UnregisterCallResult(this, m_call);
        m_call = 0;
    }
    bool IsActive() const { return m_call != 0; }
    void Run(void* param, bool ioFailure, SteamAPICall_t call) override {
        if (call != m_call) return;
        m_call = 0;
        (m_handler->*m_member)(static_cast<Payload*>(param), ioFailure);
    }
    void Run(void* param) override {
        m_call = 0;
        (m_handler->*m_member)(static_cast<Payload*>(param), false);
    }
    int GetCallbackSizeBytes() override { return int(sizeof(Payload)); }

private:
    SteamAPICall_t m_call = 0;
    Handler* m_handler = nullptr;
    Member m_member = nullptr;
};

// A per-request handler: it lives from its request until its result has been handled (then deletes itself). The live
// ones are listed, so that a shutdown with results still due frees them (their call results unregistered).
class SteamPendingRequest {
public:
    SteamPendingRequest();
    virtual ~SteamPendingRequest();
    SteamPendingRequest(const SteamPendingRequest&) = delete;
    SteamPendingRequest& operator=(const SteamPendingRequest&) = delete;
};
void Steam_DeletePendingRequests();
int Steam_PendingRequestCount();

// ---- user, friends, overlay and apps (SteamFriends.cpp) ------------------------------------------------------------

void Steam_Friends_Init();
void Steam_Friends_Shutdown();
double SteamOverlay_IsActivated();
double SteamOverlay_IsEnabled();
double SteamOverlay_Activate(int index);
double SteamOverlay_ActivateWebPage(const char* url);
double SteamOverlay_ActivateStore(int appId);
double SteamOverlay_ActivateUser(const char* dialog, int64_t steamId);
std::string SteamPersona_GetName();
double SteamPersona_RequestUserName(int64_t steamId);
int64_t SteamUser_GetSteamId();
double SteamUser_GetAccountId();
double SteamUser_IsLoggedOn();
double SteamUtils_GetAppId();
const char* SteamApps_GetAvailableLanguages();
const char* SteamApps_GetCurrentLanguage();

// ---- stats, achievements and leaderboards (SteamStats.cpp) ---------------------------------------------------------

void Steam_UserStats_Init();
void Steam_UserStats_Shutdown();
void SteamStats_StorePending();
double SteamStats_IsReady();
double SteamAchievement_Set(const char* name);
double SteamAchievement_Clear(const char* name);
double SteamAchievement_Get(const char* name);
double SteamStat_SetInt(const char* name, int32_t value);
double SteamStat_SetFloat(const char* name, double value);
double SteamStat_SetAvgRate(const char* name, double count, double duration);
double SteamStat_GetInt(const char* name);
double SteamStat_GetFloat(const char* name);
double SteamStat_GetAvgRate(const char* name);
void SteamStats_ResetAll(bool achievementsToo);
double SteamLeaderboard_Create(const char* name, int sortMethod, int displayType);
double SteamLeaderboard_UploadScore(const char* name, int32_t score, int bufferIndex, bool forceUpdate);
double SteamLeaderboard_DownloadScores(const char* name, int requestType, int start, int end);
// Boards known or being found, and uploads and downloads waiting for their board (tests).
int SteamLeaderboard_TableCount();
int SteamLeaderboard_PendingCount();
// Puts the post id counter back to 1, as at process start (tests, through Steam_ResetForTests).
void SteamLeaderboard_ResetPostIds();

// ---- cloud files, workshop publishing and screenshots (SteamRemote.cpp) --------------------------------------------

void Steam_RemoteStorage_Init();
void Steam_RemoteStorage_Shutdown();
double SteamCloud_FileWrite(const char* name, const void* data, int32_t size);
double SteamCloud_FileWriteFile(const char* cloudName, const char* localName);
// False when there is nothing to read (out untouched).
bool SteamCloud_FileRead(const char* name, std::string* out);
double SteamCloud_FileDelete(const char* name);
double SteamCloud_FileExists(const char* name);
double SteamCloud_FilePersisted(const char* name);
double SteamCloud_FileSize(const char* name);
double SteamCloud_FileShare(const char* name);
double SteamCloud_GetQuotaTotal();
double SteamCloud_GetQuotaFree();
double SteamCloud_IsEnabledForAccount();
double SteamCloud_IsEnabledForApp();
double SteamWorkshop_Publish(const char* file, const char* preview, const char* title, const char* description);
bool SteamWorkshop_PublishInProgress();
void Steam_Screenshots_Init();
void Steam_Screenshots_Shutdown();
double SteamScreenshot_IsRequested();
double SteamScreenshot_Send(const char* file, int width, int height);
// The save-area path of a name when that file exists there, else its bundle path when it exists there; empty when
// neither has it.
std::string Steam_ResolveLocalFile(const char* name);

// ---- workshop items and queries (SteamUGC.cpp) ---------------------------------------------------------------------

void Steam_UGC_Init();
void Steam_UGC_Shutdown();
double SteamUGC_CreateItem(int consumerAppId, int fileType);
double SteamUGC_SubmitItemUpdate(uint64_t update, const char* changeNote);
double SteamUGC_SubscribeItem(uint64_t item);
double SteamUGC_UnsubscribeItem(uint64_t item);
double SteamUGC_RequestItemDetails(uint64_t item, int maxAgeSeconds);
double SteamUGC_SendQuery(uint64_t query);
double SteamUGC_Download(uint64_t file, const char* destination);
int64_t SteamUGC_CreateQueryAll(int queryType, int matchingType, int page);
int64_t SteamUGC_CreateQueryAllEx(int queryType, int matchingType, int page, int creatorAppId, int consumerAppId);
int64_t SteamUGC_CreateQueryUser(int listType, int matchingType, int sortOrder, int page);
int64_t SteamUGC_CreateQueryUserEx(int listType, int matchingType, int sortOrder, int page, int accountId,
                                   int creatorAppId, int consumerAppId);
double SteamUGC_QueryAddRequiredTag(uint64_t query, const char* tag);
double SteamUGC_QueryAddExcludedTag(uint64_t query, const char* tag);
double SteamUGC_QuerySetReturnLongDescription(uint64_t query, int32_t flag); // flags: on when non-zero
double SteamUGC_QuerySetReturnTotalOnly(uint64_t query, int32_t flag);
double SteamUGC_QuerySetAllowCachedResponse(uint64_t query, int maxAgeSeconds);
double SteamUGC_QuerySetCloudFileNameFilter(uint64_t query, const char* name);
double SteamUGC_QuerySetMatchAnyTag(uint64_t query, int32_t flag);
double SteamUGC_QuerySetSearchText(uint64_t query, const char* text);
double SteamUGC_QuerySetRankedByTrendDays(uint64_t query, int days);
double SteamUGC_SetItemTitle(uint64_t update, const char* title);
double SteamUGC_SetItemDescription(uint64_t update, const char* description);
double SteamUGC_SetItemVisibility(uint64_t update, int visibility);
// The texts in order; none: 0 without calling the library.
double SteamUGC_SetItemTags(uint64_t update, const char* const* tags, int count);
double SteamUGC_SetItemContent(uint64_t update, const char* folder);
double SteamUGC_SetItemPreview(uint64_t update, const char* file);
int64_t SteamUGC_StartItemUpdate(int consumerAppId, uint64_t item);
double SteamUGC_GetNumSubscribedItems();
double SteamUGC_GetSubscribedItems(int listId);
double SteamUGC_GetItemInstallInfo(uint64_t item, int mapId);
double SteamUGC_GetItemUpdateInfo(uint64_t item, int mapId);
double SteamUGC_GetItemUpdateProgress(uint64_t update, int mapId);
void SteamUGC_WhitelistItemFolder(uint64_t item);
// Writes an item's 27 detail keys into a map.
void SteamUGC_AddDetailsToMap(int mapId, const SteamUGCDetails_t& details);
