// SteamClient.h: what the runtime expects of the Steam client library: its entry points, the service interfaces
// fetched from the client by version string, the callback object shape through which results come back, and the
// payload records of the callbacks and call results the runtime listens for.
//
// The runtime never links the client library: it opens it by name through SteamLib_Open, binds the entry points by
// their names (SteamLib_Symbol) and gets every service from SteamClient(). On this platform the library is the
// client's "libsteam_api.so", looked for beside the executable, then beside the game file, then on the library path
// (SteamLib_SetSearchFolders). It is reached only through its flat C entry points (platform/SteamFlatApi.h): the
// services below are this layer's objects forwarding to those, and the callbacks are pumped by the library's manual
// dispatch and handed to the registered objects here, by callback id and call handle, payload sizes checked. Tests put
// a library of their own in its place (SteamLib_SetBackend).
//
// The records keep the client's field order and natural alignment, so their sizes are those the callback table of the
// runtime states (checked below).
#pragma once

#include <cstdint>

using HSteamUser = int32_t;
using HSteamPipe = int32_t;
using SteamAPICall_t = uint64_t;
using AppId_t = uint32_t;
using SteamLeaderboard_t = uint64_t;
using SteamLeaderboardEntries_t = uint64_t;
using UGCHandle_t = uint64_t;
using PublishedFileId_t = uint64_t;
using UGCQueryHandle_t = uint64_t;
using UGCUpdateHandle_t = uint64_t;
using ScreenshotHandle = uint32_t;

// ---- callback objects --------------------------------------------------------------------------------------------

// The shape every callback and call-result object has: the library calls these three operations, in this slot order,
// and sets or clears bit 0 of the flags (registered) when the object is registered or unregistered.
class CCallbackBase {
public:
    enum { k_ECallbackFlagsRegistered = 1 };
    // A call result: the payload, whether the request failed on the way, and the call it answers.
    virtual void Run(void* param, bool ioFailure, SteamAPICall_t call) = 0;
    // A callback (or a call result run without its call).
    virtual void Run(void* param) = 0;
    virtual int GetCallbackSizeBytes() = 0;

    uint8_t m_nCallbackFlags = 0;
    int m_iCallback = 0;

protected:
    ~CCallbackBase() = default;
};

// ---- payloads ----------------------------------------------------------------------------------------------------

struct GameOverlayActivated_t { // 331
    static constexpr int k_iCallback = 331;
    uint8_t m_bActive;
};
struct UserStatsReceived_t { // 1101
    static constexpr int k_iCallback = 1101;
    uint64_t m_nGameID;
    int32_t m_eResult;
    uint64_t m_steamIDUser;
};
struct UserStatsStored_t { // 1102
    static constexpr int k_iCallback = 1102;
    uint64_t m_nGameID;
    int32_t m_eResult;
};
struct UserAchievementStored_t { // 1103
    static constexpr int k_iCallback = 1103;
    uint64_t m_nGameID;
    bool m_bGroupAchievement;
    char m_rgchAchievementName[128];
    uint32_t m_nCurProgress;
    uint32_t m_nMaxProgress;
};
struct LeaderboardFindResult_t { // 1104
    static constexpr int k_iCallback = 1104;
    SteamLeaderboard_t m_hSteamLeaderboard;
    uint8_t m_bLeaderboardFound;
};
struct LeaderboardScoresDownloaded_t { // 1105
    static constexpr int k_iCallback = 1105;
    SteamLeaderboard_t m_hSteamLeaderboard;
    SteamLeaderboardEntries_t m_hSteamLeaderboardEntries;
    int32_t m_cEntryCount;
};
struct LeaderboardScoreUploaded_t { // 1106
    static constexpr int k_iCallback = 1106;
    uint8_t m_bSuccess;
    SteamLeaderboard_t m_hSteamLeaderboard;
    int32_t m_nScore;
    uint8_t m_bScoreChanged;
    int32_t m_nGlobalRankNew;
    int32_t m_nGlobalRankPrevious;
};
struct RemoteStorageFileShareResult_t { // 1307
    static constexpr int k_iCallback = 1307;
    int32_t m_eResult;
    UGCHandle_t m_hFile;
    char m_rgchFilename[260];
};
struct RemoteStoragePublishFileResult_t { // 1309
    static constexpr int k_iCallback = 1309;
    int32_t m_eResult;
    PublishedFileId_t m_nPublishedFileId;
    bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
struct RemoteStorageSubscribePublishedFileResult_t { // 1313
    static constexpr int k_iCallback = 1313;
    int32_t m_eResult;
    PublishedFileId_t m_nPublishedFileId;
};
struct RemoteStorageUnsubscribePublishedFileResult_t { // 1315
    static constexpr int k_iCallback = 1315;
    int32_t m_eResult;
    PublishedFileId_t m_nPublishedFileId;
};
struct RemoteStorageDownloadUGCResult_t { // 1317
    static constexpr int k_iCallback = 1317;
    int32_t m_eResult;
    UGCHandle_t m_hFile;
    AppId_t m_nAppID;
    int32_t m_nSizeInBytes;
    char m_pchFileName[260];
    uint64_t m_ulSteamIDOwner;
};
struct RemoteStoragePublishedFileSubscribed_t { // 1321
    static constexpr int k_iCallback = 1321;
    PublishedFileId_t m_nPublishedFileId;
    AppId_t m_nAppID;
};
struct RemoteStoragePublishedFileUnsubscribed_t { // 1322
    static constexpr int k_iCallback = 1322;
    PublishedFileId_t m_nPublishedFileId;
    AppId_t m_nAppID;
};
struct ScreenshotRequested_t { // 2302
    static constexpr int k_iCallback = 2302;
};
struct SteamUGCQueryCompleted_t { // 3401
    static constexpr int k_iCallback = 3401;
    UGCQueryHandle_t m_handle;
    int32_t m_eResult;
    uint32_t m_unNumResultsReturned;
    uint32_t m_unTotalMatchingResults;
    bool m_bCachedData;
};
struct SteamUGCDetails_t {
    PublishedFileId_t m_nPublishedFileId;
    int32_t m_eResult;
    int32_t m_eFileType;
    AppId_t m_nCreatorAppID;
    AppId_t m_nConsumerAppID;
    char m_rgchTitle[129];
    char m_rgchDescription[8000];
    uint64_t m_ulSteamIDOwner;
    uint32_t m_rtimeCreated;
    uint32_t m_rtimeUpdated;
    uint32_t m_rtimeAddedToUserList;
    int32_t m_eVisibility;
    bool m_bBanned;
    bool m_bAcceptedForUse;
    bool m_bTagsTruncated;
    char m_rgchTags[1025];
    UGCHandle_t m_hFile;
    UGCHandle_t m_hPreviewFile;
    char m_pchFileName[260];
    int32_t m_nFileSize;
    int32_t m_nPreviewFileSize;
    char m_rgchURL[256];
    uint32_t m_unVotesUp;
    uint32_t m_unVotesDown;
    float m_flScore;
    uint32_t m_unNumChildren;
};
struct SteamUGCRequestUGCDetailsResult_t { // 3402
    static constexpr int k_iCallback = 3402;
    SteamUGCDetails_t m_details;
    bool m_bCachedData;
};
struct CreateItemResult_t { // 3403
    static constexpr int k_iCallback = 3403;
    int32_t m_eResult;
    PublishedFileId_t m_nPublishedFileId;
    bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
struct SubmitItemUpdateResult_t { // 3404
    static constexpr int k_iCallback = 3404;
    int32_t m_eResult;
    bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
struct ItemInstalled_t { // 3405
    static constexpr int k_iCallback = 3405;
    AppId_t m_unAppID;
    PublishedFileId_t m_nPublishedFileId;
};

struct LeaderboardEntry_t {
    uint64_t m_steamIDUser;
    int32_t m_nGlobalRank;
    int32_t m_nScore;
    int32_t m_cDetails;
    UGCHandle_t m_hUGC;
};
// A list of texts handed to the library (item tags).
struct SteamParamStringArray_t {
    const char** m_ppStrings;
    int32_t m_nNumStrings;
};

static_assert(sizeof(GameOverlayActivated_t) == 1 && sizeof(UserStatsReceived_t) == 24 &&
                  sizeof(UserStatsStored_t) == 16 && sizeof(UserAchievementStored_t) == 152 &&
                  sizeof(LeaderboardFindResult_t) == 16 && sizeof(LeaderboardScoresDownloaded_t) == 24 &&
                  sizeof(LeaderboardScoreUploaded_t) == 32 && sizeof(RemoteStorageFileShareResult_t) == 280 &&
                  sizeof(RemoteStoragePublishFileResult_t) == 24 &&
                  sizeof(RemoteStorageSubscribePublishedFileResult_t) == 16 &&
                  sizeof(RemoteStorageUnsubscribePublishedFileResult_t) == 16 &&
                  sizeof(RemoteStorageDownloadUGCResult_t) == 296 &&
                  sizeof(RemoteStoragePublishedFileSubscribed_t) == 16 &&
                  sizeof(RemoteStoragePublishedFileUnsubscribed_t) == 16 && sizeof(ScreenshotRequested_t) == 1 &&
                  sizeof(SteamUGCQueryCompleted_t) == 24 && sizeof(SteamUGCRequestUGCDetailsResult_t) == 9784 &&
                  sizeof(CreateItemResult_t) == 24 && sizeof(SubmitItemUpdateResult_t) == 8 &&
                  sizeof(ItemInstalled_t) == 16,
              "payload records keep the client's sizes");

// ---- service interfaces (the calls the runtime makes) ------------------------------------------------------------

class ISteamUser {
public:
    virtual uint64_t GetSteamID() = 0;
    virtual bool BLoggedOn() = 0;
};

class ISteamFriends {
public:
    virtual const char* GetPersonaName() = 0;
    virtual void ActivateGameOverlay(const char* dialog) = 0;
    virtual void ActivateGameOverlayToWebPage(const char* url) = 0;
    virtual void ActivateGameOverlayToStore(AppId_t app, int flag) = 0;
    virtual void ActivateGameOverlayToUser(const char* dialog, uint64_t steamId) = 0;
    // True when the name is not known locally and will be fetched.
    virtual bool RequestUserInformation(uint64_t steamId, bool nameOnly) = 0;
    virtual const char* GetFriendPersonaName(uint64_t steamId) = 0;
};

class ISteamUtils {
public:
    virtual AppId_t GetAppID() = 0;
    virtual bool IsOverlayEnabled() = 0;
};

class ISteamUserStats {
public:
    virtual bool RequestCurrentStats() = 0;
    virtual bool GetStat(const char* name, int32_t* value) = 0;
    virtual bool GetStat(const char* name, float* value) = 0;
    virtual bool SetStat(const char* name, int32_t value) = 0;
    virtual bool SetStat(const char* name, float value) = 0;
    virtual bool UpdateAvgRateStat(const char* name, float count, double length) = 0;
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool ClearAchievement(const char* name) = 0;
    virtual bool StoreStats() = 0;
    virtual bool ResetAllStats(bool achievementsToo) = 0;
    virtual SteamAPICall_t FindOrCreateLeaderboard(const char* name, int sortMethod, int displayType) = 0;
    virtual SteamAPICall_t FindLeaderboard(const char* name) = 0;
    virtual const char* GetLeaderboardName(SteamLeaderboard_t board) = 0;
    virtual SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t board, int requestType, int start,
                                                      int end) = 0;
    virtual bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int index, LeaderboardEntry_t* entry,
                                               int32_t* details, int detailsMax) = 0;
    // method 1 keeps the best score, 2 forces the update.
    virtual SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t board, int method, int32_t score,
                                                  const int32_t* details, int detailsCount) = 0;
};

class ISteamApps {
public:
    virtual const char* GetCurrentGameLanguage() = 0;
    virtual const char* GetAvailableGameLanguages() = 0;
};

class ISteamRemoteStorage {
public:
    virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;
    virtual int32_t FileRead(const char* name, void* data, int32_t size) = 0;
    virtual bool FileForget(const char* name) = 0;
    virtual bool FileDelete(const char* name) = 0;
    virtual SteamAPICall_t FileShare(const char* name) = 0;
    virtual bool SetSyncPlatforms(const char* name, int platforms) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FilePersisted(const char* name) = 0;
    virtual int32_t GetFileSize(const char* name) = 0;
    virtual bool GetQuota(int32_t* total, int32_t* available) = 0;
    virtual bool IsCloudEnabledForAccount() = 0;
    virtual bool IsCloudEnabledForApp() = 0;
    virtual SteamAPICall_t PublishWorkshopFile(const char* file, const char* preview, AppId_t consumerApp,
                                               const char* title, const char* description, int visibility,
                                               const SteamParamStringArray_t* tags, int fileType) = 0;
    virtual SteamAPICall_t UGCDownloadToLocation(UGCHandle_t file, const char* location, uint32_t priority) = 0;
};

class ISteamScreenshots {
public:
    virtual ScreenshotHandle AddScreenshotToLibrary(const char* file, const char* thumbnail, int width, int height) = 0;
    virtual void HookScreenshots(bool hook) = 0;
};

class ISteamUGC {
public:
    virtual UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t accountId, int listType, int matchingType,
                                                       int sortOrder, AppId_t creatorApp, AppId_t consumerApp,
                                                       uint32_t page) = 0;
    virtual UGCQueryHandle_t CreateQueryAllUGCRequest(int queryType, int matchingType, AppId_t creatorApp,
                                                      AppId_t consumerApp, uint32_t page) = 0;
    virtual SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query) = 0;
    virtual bool GetQueryUGCResult(UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t* details) = 0;
    virtual bool ReleaseQueryUGCRequest(UGCQueryHandle_t query) = 0;
    virtual bool AddRequiredTag(UGCQueryHandle_t query, const char* tag) = 0;
    virtual bool AddExcludedTag(UGCQueryHandle_t query, const char* tag) = 0;
    virtual bool SetReturnLongDescription(UGCQueryHandle_t query, bool on) = 0;
    virtual bool SetReturnTotalOnly(UGCQueryHandle_t query, bool on) = 0;
    virtual bool SetAllowCachedResponse(UGCQueryHandle_t query, uint32_t maxAgeSeconds) = 0;
    virtual bool SetCloudFileNameFilter(UGCQueryHandle_t query, const char* name) = 0;
    virtual bool SetMatchAnyTag(UGCQueryHandle_t query, bool on) = 0;
    virtual bool SetSearchText(UGCQueryHandle_t query, const char* text) = 0;
    virtual bool SetRankedByTrendDays(UGCQueryHandle_t query, uint32_t days) = 0;
    virtual SteamAPICall_t RequestUGCDetails(PublishedFileId_t item, uint32_t maxAgeSeconds) = 0;
    virtual SteamAPICall_t CreateItem(AppId_t consumerApp, int fileType) = 0;
    virtual UGCUpdateHandle_t StartItemUpdate(AppId_t consumerApp, PublishedFileId_t item) = 0;
    virtual bool SetItemTitle(UGCUpdateHandle_t update, const char* title) = 0;
    virtual bool SetItemDescription(UGCUpdateHandle_t update, const char* description) = 0;
    virtual bool SetItemVisibility(UGCUpdateHandle_t update, int visibility) = 0;
    virtual bool SetItemTags(UGCUpdateHandle_t update, const SteamParamStringArray_t* tags) = 0;
    virtual bool SetItemContent(UGCUpdateHandle_t update, const char* folder) = 0;
    virtual bool SetItemPreview(UGCUpdateHandle_t update, const char* file) = 0;
    virtual SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t update, const char* changeNote) = 0;
    virtual int GetItemUpdateProgress(UGCUpdateHandle_t update, uint64_t* processed, uint64_t* total) = 0;
    virtual SteamAPICall_t SubscribeItem(PublishedFileId_t item) = 0;
    virtual SteamAPICall_t UnsubscribeItem(PublishedFileId_t item) = 0;
    virtual uint32_t GetNumSubscribedItems() = 0;
    virtual uint32_t GetSubscribedItems(PublishedFileId_t* items, uint32_t max) = 0;
    virtual uint32_t GetItemState(PublishedFileId_t item) = 0;
    virtual bool GetItemInstallInfo(PublishedFileId_t item, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                    uint32_t* timeStamp) = 0;
    virtual bool GetItemDownloadInfo(PublishedFileId_t item, uint64_t* downloaded, uint64_t* total) = 0;
};

// The services the runtime fetches and keeps without calling them.
enum class SteamOtherInterface {
    Matchmaking,
    MatchmakingServers,
    Networking,
    Http,
    UnifiedMessages,
    Controller,
    AppList,
    Music,
    MusicRemote,
    HtmlSurface,
    Inventory,
    Video
};

using SteamWarningHook = void (*)(int severity, const char* text);

class ISteamClient {
public:
    virtual ISteamUser* GetISteamUser(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamFriends* GetISteamFriends(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamUtils* GetISteamUtils(HSteamPipe pipe, const char* version) = 0;
    virtual ISteamUserStats* GetISteamUserStats(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamApps* GetISteamApps(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamRemoteStorage* GetISteamRemoteStorage(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamScreenshots* GetISteamScreenshots(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamUGC* GetISteamUGC(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamOther(SteamOtherInterface which, HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;
};

// ---- the flat entry points, as bound by name -----------------------------------------------------------------------

using SteamAPI_Init_t = bool (*)();
using SteamAPI_InitSafe_t = bool (*)();
using SteamClient_t = ISteamClient* (*)();
using SteamAPI_RunCallbacks_t = void (*)();
using SteamAPI_Shutdown_t = void (*)();
using SteamAPI_GetHSteamUser_t = HSteamUser (*)();
using SteamAPI_GetHSteamPipe_t = HSteamPipe (*)();
using SteamAPI_RegisterCallback_t = void (*)(CCallbackBase* object, int callbackId);
using SteamAPI_UnregisterCallback_t = void (*)(CCallbackBase* object);
using SteamAPI_RegisterCallResult_t = void (*)(CCallbackBase* object, SteamAPICall_t call);
using SteamAPI_UnregisterCallResult_t = void (*)(CCallbackBase* object, SteamAPICall_t call);

// ---- opening the library --------------------------------------------------------------------------------------------

// The file name the runtime opens on this platform.
extern const char* const kSteamLibraryName;

// A source of the library: how a name is opened, an export found and the library closed. Error codes are errno-like
// numbers for the runtime's log lines.
struct SteamLibBackend {
    void* (*open)(const char* name, int* error);
    void* (*symbol)(void* library, const char* exportName, int* error);
    void (*close)(void* library);
};

// Null with *error set when the library cannot be had.
void* SteamLib_Open(const char* name, int* error);
// The export's address, or null with *error set.
void* SteamLib_Symbol(void* library, const char* exportName, int* error);
void SteamLib_Close(void* library);
// The folders looked in, in order, before the library path; an empty entry is skipped.
void SteamLib_SetSearchFolders(const char* const* folders, int count);
// Where this layer's diagnostics go (the library found or not, names it lacks, callbacks it could not deliver); null
// drops them.
void SteamLib_SetLog(void (*log)(const char* text));
// Puts another source in place (tests); null puts the client library's loader back. Returns the one replaced (null for
// the loader).
const SteamLibBackend* SteamLib_SetBackend(const SteamLibBackend* backend);
