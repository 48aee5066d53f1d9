// SteamFlatApi.h: the Steam client library's flat C entry points, as the platform layer binds them by their exported
// names (dlsym), and the records its manual callback dispatch hands over.
//
// Every service call is a plain C function "SteamAPI_<interface>_<call>" taking the interface pointer first, so no
// call depends on how a compiler lays out a class. The list below gives, for each one, the interface, the exported
// call name, the name of the runtime's own method it serves (platform/SteamClient.h), the result and the parameters
// after the interface pointer.
#pragma once

#include <cstdint>

#include "platform/SteamClient.h"

// F(interface, exported call, runtime method, result, (parameters), (arguments))
// The list stays as written: clang-format moves its entries back and forth between runs.
// clang-format off
#define QV_STEAM_FLAT_CALLS(F)                                                                                       \
    F(ISteamUser, GetSteamID, GetSteamID, uint64_t, (), ())                                                          \
    F(ISteamUser, BLoggedOn, BLoggedOn, bool, (), ())                                                                \
    F(ISteamFriends, GetPersonaName, GetPersonaName, const char*, (), ())                                            \
    F(ISteamFriends, ActivateGameOverlay, ActivateGameOverlay, void, (const char* dialog), (dialog))                 \
    F(ISteamFriends, ActivateGameOverlayToStore, ActivateGameOverlayToStore, void, (AppId_t app, int flag),          \
      (app, flag))                                                                                                   \
    F(ISteamFriends, ActivateGameOverlayToUser, ActivateGameOverlayToUser, void,                                     \
      (const char* dialog, uint64_t steamId), (dialog, steamId))                                                     \
    F(ISteamFriends, RequestUserInformation, RequestUserInformation, bool, (uint64_t steamId, bool nameOnly),        \
      (steamId, nameOnly))                                                                                           \
    F(ISteamFriends, GetFriendPersonaName, GetFriendPersonaName, const char*, (uint64_t steamId), (steamId))         \
    F(ISteamUtils, GetAppID, GetAppID, AppId_t, (), ())                                                              \
    F(ISteamUtils, IsOverlayEnabled, IsOverlayEnabled, bool, (), ())                                                 \
    F(ISteamUserStats, RequestCurrentStats, RequestCurrentStats, bool, (), ())                                       \
    F(ISteamUserStats, GetStatInt32, GetStat, bool, (const char* name, int32_t* value), (name, value))               \
    F(ISteamUserStats, GetStatFloat, GetStat, bool, (const char* name, float* value), (name, value))                 \
    F(ISteamUserStats, SetStatInt32, SetStat, bool, (const char* name, int32_t value), (name, value))                \
    F(ISteamUserStats, SetStatFloat, SetStat, bool, (const char* name, float value), (name, value))                  \
    F(ISteamUserStats, UpdateAvgRateStat, UpdateAvgRateStat, bool, (const char* name, float count, double length),   \
      (name, count, length))                                                                                         \
    F(ISteamUserStats, GetAchievement, GetAchievement, bool, (const char* name, bool* achieved), (name, achieved))   \
    F(ISteamUserStats, SetAchievement, SetAchievement, bool, (const char* name), (name))                             \
    F(ISteamUserStats, ClearAchievement, ClearAchievement, bool, (const char* name), (name))                         \
    F(ISteamUserStats, StoreStats, StoreStats, bool, (), ())                                                         \
    F(ISteamUserStats, ResetAllStats, ResetAllStats, bool, (bool achievementsToo), (achievementsToo))                \
    F(ISteamUserStats, FindOrCreateLeaderboard, FindOrCreateLeaderboard, SteamAPICall_t,                             \
      (const char* name, int sortMethod, int displayType), (name, sortMethod, displayType))                          \
    F(ISteamUserStats, FindLeaderboard, FindLeaderboard, SteamAPICall_t, (const char* name), (name))                 \
    F(ISteamUserStats, GetLeaderboardName, GetLeaderboardName, const char*, (SteamLeaderboard_t board), (board))     \
    F(ISteamUserStats, DownloadLeaderboardEntries, DownloadLeaderboardEntries, SteamAPICall_t,                       \
      (SteamLeaderboard_t board, int requestType, int start, int end), (board, requestType, start, end))             \
    F(ISteamUserStats, GetDownloadedLeaderboardEntry, GetDownloadedLeaderboardEntry, bool,                           \
      (SteamLeaderboardEntries_t entries, int index, LeaderboardEntry_t* entry, int32_t* details, int detailsMax),   \
      (entries, index, entry, details, detailsMax))                                                                  \
    F(ISteamUserStats, UploadLeaderboardScore, UploadLeaderboardScore, SteamAPICall_t,                               \
      (SteamLeaderboard_t board, int method, int32_t score, const int32_t* details, int detailsCount),               \
      (board, method, score, details, detailsCount))                                                                 \
    F(ISteamApps, GetCurrentGameLanguage, GetCurrentGameLanguage, const char*, (), ())                               \
    F(ISteamApps, GetAvailableGameLanguages, GetAvailableGameLanguages, const char*, (), ())                         \
    F(ISteamRemoteStorage, FileWrite, FileWrite, bool, (const char* name, const void* data, int32_t size),           \
      (name, data, size))                                                                                            \
    F(ISteamRemoteStorage, FileRead, FileRead, int32_t, (const char* name, void* data, int32_t size),                \
      (name, data, size))                                                                                            \
    F(ISteamRemoteStorage, FileForget, FileForget, bool, (const char* name), (name))                                 \
    F(ISteamRemoteStorage, FileDelete, FileDelete, bool, (const char* name), (name))                                 \
    F(ISteamRemoteStorage, FileShare, FileShare, SteamAPICall_t, (const char* name), (name))                         \
    F(ISteamRemoteStorage, SetSyncPlatforms, SetSyncPlatforms, bool, (const char* name, int platforms),              \
      (name, platforms))                                                                                             \
    F(ISteamRemoteStorage, FileExists, FileExists, bool, (const char* name), (name))                                 \
    F(ISteamRemoteStorage, FilePersisted, FilePersisted, bool, (const char* name), (name))                           \
    F(ISteamRemoteStorage, GetFileSize, GetFileSize, int32_t, (const char* name), (name))                            \
    F(ISteamRemoteStorage, IsCloudEnabledForAccount, IsCloudEnabledForAccount, bool, (), ())                         \
    F(ISteamRemoteStorage, IsCloudEnabledForApp, IsCloudEnabledForApp, bool, (), ())                                 \
    F(ISteamRemoteStorage, PublishWorkshopFile, PublishWorkshopFile, SteamAPICall_t,                                 \
      (const char* file, const char* preview, AppId_t consumerApp, const char* title, const char* description,       \
       int visibility, const SteamParamStringArray_t* tags, int fileType),                                           \
      (file, preview, consumerApp, title, description, visibility, tags, fileType))                                  \
    F(ISteamRemoteStorage, UGCDownloadToLocation, UGCDownloadToLocation, SteamAPICall_t,                             \
      (UGCHandle_t file, const char* location, uint32_t priority), (file, location, priority))                       \
    F(ISteamScreenshots, AddScreenshotToLibrary, AddScreenshotToLibrary, ScreenshotHandle,                           \
      (const char* file, const char* thumbnail, int width, int height), (file, thumbnail, width, height))            \
    F(ISteamScreenshots, HookScreenshots, HookScreenshots, void, (bool hook), (hook))                                \
    F(ISteamUGC, CreateQueryUserUGCRequest, CreateQueryUserUGCRequest, UGCQueryHandle_t,                             \
      (uint32_t accountId, int listType, int matchingType, int sortOrder, AppId_t creatorApp, AppId_t consumerApp,   \
       uint32_t page),                                                                                               \
      (accountId, listType, matchingType, sortOrder, creatorApp, consumerApp, page))                                 \
    F(ISteamUGC, CreateQueryAllUGCRequestPage, CreateQueryAllUGCRequest, UGCQueryHandle_t,                           \
      (int queryType, int matchingType, AppId_t creatorApp, AppId_t consumerApp, uint32_t page),                     \
      (queryType, matchingType, creatorApp, consumerApp, page))                                                      \
    F(ISteamUGC, SendQueryUGCRequest, SendQueryUGCRequest, SteamAPICall_t, (UGCQueryHandle_t query), (query))        \
    F(ISteamUGC, GetQueryUGCResult, GetQueryUGCResult, bool,                                                         \
      (UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t* details), (query, index, details))                 \
    F(ISteamUGC, ReleaseQueryUGCRequest, ReleaseQueryUGCRequest, bool, (UGCQueryHandle_t query), (query))            \
    F(ISteamUGC, AddRequiredTag, AddRequiredTag, bool, (UGCQueryHandle_t query, const char* tag), (query, tag))      \
    F(ISteamUGC, AddExcludedTag, AddExcludedTag, bool, (UGCQueryHandle_t query, const char* tag), (query, tag))      \
    F(ISteamUGC, SetReturnLongDescription, SetReturnLongDescription, bool, (UGCQueryHandle_t query, bool on),        \
      (query, on))                                                                                                   \
    F(ISteamUGC, SetReturnTotalOnly, SetReturnTotalOnly, bool, (UGCQueryHandle_t query, bool on), (query, on))       \
    F(ISteamUGC, SetAllowCachedResponse, SetAllowCachedResponse, bool,                                               \
      (UGCQueryHandle_t query, uint32_t maxAgeSeconds), (query, maxAgeSeconds))                                      \
    F(ISteamUGC, SetCloudFileNameFilter, SetCloudFileNameFilter, bool, (UGCQueryHandle_t query, const char* name),   \
      (query, name))                                                                                                 \
    F(ISteamUGC, SetMatchAnyTag, SetMatchAnyTag, bool, (UGCQueryHandle_t query, bool on), (query, on))               \
    F(ISteamUGC, SetSearchText, SetSearchText, bool, (UGCQueryHandle_t query, const char* text), (query, text))      \
    F(ISteamUGC, SetRankedByTrendDays, SetRankedByTrendDays, bool, (UGCQueryHandle_t query, uint32_t days),          \
      (query, days))                                                                                                 \
    F(ISteamUGC, RequestUGCDetails, RequestUGCDetails, SteamAPICall_t,                                               \
      (PublishedFileId_t item, uint32_t maxAgeSeconds), (item, maxAgeSeconds))                                       \
    F(ISteamUGC, CreateItem, CreateItem, SteamAPICall_t, (AppId_t consumerApp, int fileType),                        \
      (consumerApp, fileType))                                                                                       \
    F(ISteamUGC, StartItemUpdate, StartItemUpdate, UGCUpdateHandle_t, (AppId_t consumerApp, PublishedFileId_t item), \
      (consumerApp, item))                                                                                           \
    F(ISteamUGC, SetItemTitle, SetItemTitle, bool, (UGCUpdateHandle_t update, const char* title), (update, title))   \
    F(ISteamUGC, SetItemDescription, SetItemDescription, bool, (UGCUpdateHandle_t update, const char* description),  \
      (update, description))                                                                                         \
    F(ISteamUGC, SetItemVisibility, SetItemVisibility, bool, (UGCUpdateHandle_t update, int visibility),             \
      (update, visibility))                                                                                          \
    F(ISteamUGC, SetItemTags, SetItemTags, bool, (UGCUpdateHandle_t update, const SteamParamStringArray_t* tags),    \
      (update, tags))                                                                                                \
    F(ISteamUGC, SetItemContent, SetItemContent, bool, (UGCUpdateHandle_t update, const char* folder),               \
      (update, folder))                                                                                              \
    F(ISteamUGC, SetItemPreview, SetItemPreview, bool, (UGCUpdateHandle_t update, const char* file), (update, file)) \
    F(ISteamUGC, SubmitItemUpdate, SubmitItemUpdate, SteamAPICall_t, (UGCUpdateHandle_t update, const char* note),   \
      (update, note))                                                                                                \
    F(ISteamUGC, GetItemUpdateProgress, GetItemUpdateProgress, int,                                                  \
      (UGCUpdateHandle_t update, uint64_t* processed, uint64_t* total), (update, processed, total))                  \
    F(ISteamUGC, SubscribeItem, SubscribeItem, SteamAPICall_t, (PublishedFileId_t item), (item))                     \
    F(ISteamUGC, UnsubscribeItem, UnsubscribeItem, SteamAPICall_t, (PublishedFileId_t item), (item))                 \
    F(ISteamUGC, GetNumSubscribedItems, GetNumSubscribedItems, uint32_t, (), ())                                     \
    F(ISteamUGC, GetSubscribedItems, GetSubscribedItems, uint32_t, (PublishedFileId_t* items, uint32_t max),         \
      (items, max))                                                                                                  \
    F(ISteamUGC, GetItemState, GetItemState, uint32_t, (PublishedFileId_t item), (item))                             \
    F(ISteamUGC, GetItemInstallInfo, GetItemInstallInfo, bool,                                                       \
      (PublishedFileId_t item, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize, uint32_t* timeStamp),        \
      (item, sizeOnDisk, folder, folderSize, timeStamp))                                                             \
    F(ISteamUGC, GetItemDownloadInfo, GetItemDownloadInfo, bool,                                                     \
      (PublishedFileId_t item, uint64_t* downloaded, uint64_t* total), (item, downloaded, total))
// clang-format on

// The calls whose flat form differs from the runtime's method, written out by hand on both sides:
//   SteamAPI_ISteamFriends_ActivateGameOverlayToWebPage(self, url, int mode)  (mode 0: the default page mode)
//   SteamAPI_ISteamRemoteStorage_GetQuota(self, uint64_t* total, uint64_t* available)
// The client and its service accessors, by version string:
//   SteamAPI_ISteamClient_GetISteam<Name>(client, HSteamUser, HSteamPipe, version) (utils: (client, pipe, version))
//   SteamAPI_ISteamClient_SetWarningMessageHook(client, hook)
// The list stays as written: clang-format moves its entries back and forth between runs.
// clang-format off
#define QV_STEAM_FLAT_SERVICES(F)                                                                                    \
    F(User, ISteamUser) F(Friends, ISteamFriends) F(UserStats, ISteamUserStats) F(Apps, ISteamApps)                 \
    F(RemoteStorage, ISteamRemoteStorage) F(Screenshots, ISteamScreenshots) F(UGC, ISteamUGC)
// clang-format on

// The twelve services fetched and held unused, in SteamOtherInterface order, by their accessor's name.
// The list stays as written: clang-format moves its entries back and forth between runs.
// clang-format off
#define QV_STEAM_FLAT_OTHERS(F)                                                                                      \
    F(Matchmaking) F(MatchmakingServers) F(Networking) F(HTTP) F(UnifiedMessages) F(Controller) F(AppList) F(Music) \
    F(MusicRemote) F(HTMLSurface) F(Inventory) F(Video)
// clang-format on

// ---- manual callback dispatch -------------------------------------------------------------------------------------

// One pending callback as SteamAPI_ManualDispatch_GetNextCallback hands it over.
struct CallbackMsg_t {
    // The four fields are filled through the CallbackMsg_t pointer that the GetNextCallback type
    // below takes, so the Steam client writes them by offset and never by name. Their order and
    // widths are therefore part of a binary contract: a field inserted, reordered or widened here
    // would still compile, and the client would go on writing to the old places. This first field
    // says which Steam user the callback belongs to. It is a different handle from the HSteamPipe
    // that the dispatch functions take, and the one can't stand in for the other.
    HSteamUser m_hSteamUser;
    // The number that tells the receiver which structure the payload holds, so it has to be looked
    // at before m_pubParam is cast to anything. When it equals
    // SteamAPICallCompleted_t::k_iCallback (703), the payload is the completion record declared
    // below, and the result itself still has to be fetched. With another number the payload is
    // that callback's own structure and there is no second fetch.
    int m_iCallback;
    // Untyped bytes owned by the Steam client, not by the receiver: they must not be freed or
    // deleted here. They stay valid until SteamAPI_ManualDispatch_FreeLastCallback is called for
    // the same pipe, so whatever is needed later has to be copied out before that call. Keeping a
    // copy of this struct is not enough, since that copies the pointer and not the bytes behind
    // it. The order for each message is GetNextCallback, read or copy the payload, then
    // FreeLastCallback, and only then the next message.
    uint8_t* m_pubParam;
    // Length in bytes of what m_pubParam points to, and the bound for reading or copying it. For a
    // completion message the payload is a SteamAPICallCompleted_t, so this length describes that
    // 16-byte record. It is not the length of the asynchronous call's result, which stands in the
    // record's own m_cubParam. A result of 40 bytes, for example, is announced by a message whose
    // payload is still 16 bytes long.
    int m_cubParam;
};

// The callback that says an asynchronous call finished: its result is then fetched with
// SteamAPI_ManualDispatch_GetAPICallResult.
struct SteamAPICallCompleted_t {
    // Compared with CallbackMsg_t::m_iCallback to recognise a completion message. Being static, it
    // takes no room in an object, so the record can be laid directly over the payload bytes and
    // its first byte is the first byte of m_hAsyncCall. Making it an ordinary member would shift
    // the fields that follow and break the size check under the struct.
    static constexpr int k_iCallback = 703;
    // The same handle that the starting call returned as its SteamAPICall_t, for example from
    // FindLeaderboard or SendQueryUGCRequest in the list above. It is what ties a completion to
    // its request: several calls can be under way at once, and their completions need not arrive
    // in the order in which they were started, so a waiting request is found by this value and not
    // by its position. It is also the `call` argument of SteamAPI_ManualDispatch_GetAPICallResult.
    SteamAPICall_t m_hAsyncCall;
    // The callback number of the result's structure, not of this record.
    // CallbackMsg_t::m_iCallback holds 703 for the message, while this field says what the
    // finished call produced. It belongs in the `expectedCallback` argument of
    // SteamAPI_ManualDispatch_GetAPICallResult; passing 703 there would ask for the completion
    // notice's type in place of the result's.
    int m_iCallback;
    // Bytes the result needs: the buffer given as `payload` to
    // SteamAPI_ManualDispatch_GetAPICallResult has to be at least this large, and the same number
    // goes in as `payloadSize`. The field is unsigned while that parameter is a signed int, so the
    // value is converted on the way. The fetch gives two separate answers, its return value and
    // `*failed`, and the payload is a usable result only when the first is true and the second is
    // false. The fetch comes before FreeLastCallback, since this record lives in the message's
    // payload.
    uint32_t m_cubParam;
};
static_assert(sizeof(SteamAPICallCompleted_t) == 16, "the completion record keeps the client's size");

using SteamAPI_ManualDispatch_Init_t = void (*)();
using SteamAPI_ManualDispatch_RunFrame_t = void (*)(HSteamPipe pipe);
using SteamAPI_ManualDispatch_GetNextCallback_t = bool (*)(HSteamPipe pipe, CallbackMsg_t* message);
using SteamAPI_ManualDispatch_FreeLastCallback_t = void (*)(HSteamPipe pipe);
using SteamAPI_ManualDispatch_GetAPICallResult_t = bool (*)(HSteamPipe pipe, SteamAPICall_t call, void* payload,
                                                            int payloadSize, int expectedCallback, bool* failed);
