// SteamUGC.cpp: workshop items over the UGC interface: creating and updating items, queries and item details,
// subscriptions, UGC file downloads into the save area, and the install folders of subscribed items opened to the file
// sandbox. Every result that comes later is a Steam async event naming its "event_type" (and the request's "id").
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "net/Steam.h"

namespace {

// Fetched anew at each use and may be null, so the functions here test it before calling through
// it.
ISteamUGC* Ugc() { return Steam_UGC(); }

// Steam's item state bit for a legacy item, whose install path names a single file instead of a
// folder.
constexpr uint32_t kItemLegacy = 2;

// A fixed-size text of the library's, read up to its first zero byte or its size.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// ---- unasked notifications ---------------------------------------------------------------------------------------

void PostItemEvent(const char* type, PublishedFileId_t item) {
    const int map = DS_MapCreate();
    DS_MapAddString(map, "event_type", type);
    // Added as a 64-bit integer because a real holds whole numbers exactly only up to 2^53, and a
    // rounded id would name another item.
    DS_MapAddInt64(map, "published_file_id", int64_t(item));
    Async_PostEvent(map, kSteamEvent);
}

// Listens for workshop changes that no call here asked for, such as a subscription made in the
// Steam client. The numbers 1321, 1322 and 3405 are Steam's callback ids for the three payload
// types and must stay paired with them. These events carry no request id.
class CUGCCallbacks {
public:
    CUGCCallbacks()
        : m_subscribed(this, &CUGCCallbacks::OnSubscribed, 1321),
          m_unsubscribed(this, &CUGCCallbacks::OnUnsubscribed, 1322),
          m_installed(this, &CUGCCallbacks::OnInstalled, 3405) {}
    void OnSubscribed(RemoteStoragePublishedFileSubscribed_t* p) {
        // Steam announces changes for other apps too, so each of the three handlers drops those
        // that are not for the running one.
        if (p->m_nAppID != Steam_RunningAppId()) return;
        DebugConsole->Output("Steam UGC - an item was subscribed (%ld)\n", long(p->m_nPublishedFileId));
        PostItemEvent("ugc_item_subscribed", p->m_nPublishedFileId);
    }
    void OnUnsubscribed(RemoteStoragePublishedFileUnsubscribed_t* p) {
        if (p->m_nAppID != Steam_RunningAppId()) return;
        DebugConsole->Output("Steam UGC - an item was unsubscribed (%ld)\n", long(p->m_nPublishedFileId));
        PostItemEvent("ugc_item_unsubscribed", p->m_nPublishedFileId);
    }
    void OnInstalled(ItemInstalled_t* p) {
        if (p->m_unAppID != Steam_RunningAppId()) return;
        DebugConsole->Output("SteamUGC - an item was installed (%lx)\n",
                             static_cast<unsigned long>(p->m_nPublishedFileId));
        // Done before the event is posted, so that a script reacting to it can already open the
        // item's files.
        SteamUGC_WhitelistItemFolder(p->m_nPublishedFileId);
        PostItemEvent("ugc_item_installed", p->m_nPublishedFileId);
    }

private:
    SteamCallback<CUGCCallbacks, RemoteStoragePublishedFileSubscribed_t> m_subscribed;
    SteamCallback<CUGCCallbacks, RemoteStoragePublishedFileUnsubscribed_t> m_unsubscribed;
    SteamCallback<CUGCCallbacks, ItemInstalled_t> m_installed;
};
CUGCCallbacks* s_ugcCallbacks = nullptr;

// ---- requests ----------------------------------------------------------------------------------------------------

// A request's handler: the request id, and the map its event starts with ("id", "event_type", "result").
template <class Derived, class Payload>
class UgcRequest : public SteamPendingRequest {
public:
    explicit UgcRequest(int32_t id) : m_id(id) {}
    // The derived class passes itself as a template argument, so this cast is valid and the
    // library's answer goes straight to Derived::OnResult without a virtual call. Each derived
    // handler posts its event there and then deletes itself, so it must be created with new.
    void Bind(SteamAPICall_t call) { m_result.Set(call, static_cast<Derived*>(this), &Derived::OnResult); }

protected:
    // Begins the event map and leaves the rest of the keys to the handler. A transfer failure is
    // reported as result 0, which cannot be mistaken for Steam's success value of 1.
    int StartMap(const char* type, int32_t result, bool ioFailure) const {
        const int map = DS_MapCreate();
        DS_MapAddReal(map, "id", m_id);
        DS_MapAddString(map, "event_type", type);
        DS_MapAddReal(map, "result", ioFailure ? 0 : result);
        return map;
    }
    // The number the script received when it made the request, by which it matches the event to
    // its call.
    int32_t m_id;

private:
    SteamCallResult<Derived, Payload> m_result;
};

// Delivers the id of the new item, which a script needs for SteamUGC_StartItemUpdate before it can
// fill the item with content.
class CCreateItemResultHandler final : public UgcRequest<CCreateItemResultHandler, CreateItemResult_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(CreateItemResult_t* p, bool ioFailure) {
        const int map = StartMap("ugc_create_item", p->m_eResult, ioFailure);
        DS_MapAddReal(map, "legal_agreement_required", p->m_bUserNeedsToAcceptWorkshopLegalAgreement ? 1 : 0);
        DS_MapAddInt64(map, "published_file_id", int64_t(p->m_nPublishedFileId));
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

// Reports the end of an update sent by SteamUGC_SubmitItemUpdate. The event holds no item id, so
// the request id is what ties it to an item.
class CSubmitItemUpdateResultHandler final
    : public UgcRequest<CSubmitItemUpdateResultHandler, SubmitItemUpdateResult_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(SubmitItemUpdateResult_t* p, bool ioFailure) {
        const int map = StartMap("ugc_update_item", p->m_eResult, ioFailure);
        DS_MapAddReal(map, "legal_agreement_required", p->m_bUserNeedsToAcceptWorkshopLegalAgreement ? 1 : 0);
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

// Answers one SteamUGC_SubscribeItem call. Its event differs from the unasked one in CUGCCallbacks
// by its name and by carrying the request id and a result.
class CSubscribeItemResultHandler final
    : public UgcRequest<CSubscribeItemResultHandler, RemoteStorageSubscribePublishedFileResult_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(RemoteStorageSubscribePublishedFileResult_t* p, bool ioFailure) {
        const int map = StartMap("ugc_subscribe_item", p->m_eResult, ioFailure);
        DS_MapAddInt64(map, "published_file_id", int64_t(p->m_nPublishedFileId));
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

class CUnsubscribeItemResultHandler final
    : public UgcRequest<CUnsubscribeItemResultHandler, RemoteStorageUnsubscribePublishedFileResult_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(RemoteStorageUnsubscribePublishedFileResult_t* p, bool ioFailure) {
        const int map = StartMap("ugc_unsubscribe_item", p->m_eResult, ioFailure);
        DS_MapAddInt64(map, "published_file_id", int64_t(p->m_nPublishedFileId));
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

class CRequestUGCDetailsResultHandler final
    : public UgcRequest<CRequestUGCDetailsResultHandler, SteamUGCRequestUGCDetailsResult_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(SteamUGCRequestUGCDetailsResult_t* p, bool ioFailure) {
        // This payload keeps its result inside the details. The failure is folded into the value
        // here, so StartMap gets false and the test below covers both kinds of failure: details
        // are added on a result of 1 and not otherwise.
        const int32_t result = ioFailure ? 0 : p->m_details.m_eResult;
        const int map = StartMap("ugc_item_details", result, false);
        DS_MapAddReal(map, "cached_data", p->m_bCachedData ? 1 : 0);
        if (result == 1) SteamUGC_AddDetailsToMap(map, p->m_details);
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

// Turns a finished query into one event: the counts, and on success a list with one map of details
// for each item that could be read. The query's handle is released here, so a script does not
// release it itself.
class CQueryUGCResultHandler final : public UgcRequest<CQueryUGCResultHandler, SteamUGCQueryCompleted_t> {
public:
    using UgcRequest::UgcRequest;
    void OnResult(SteamUGCQueryCompleted_t* p, bool ioFailure) {
        const int32_t result = ioFailure ? 0 : p->m_eResult;
        const int map = StartMap("ugc_query", result, false);
        DS_MapAddReal(map, "num_results", double(p->m_unNumResultsReturned));
        DS_MapAddReal(map, "total_matching", double(p->m_unTotalMatchingResults));
        // Lets a script recognise which query this was. The handle has been released by the time
        // the event is posted, so it can serve as a label but not for further query calls.
        DS_MapAddInt64(map, "ugc_query_handle", int64_t(p->m_handle));
        DS_MapAddReal(map, "cached_data", p->m_bCachedData ? 1 : 0);
        if (result == 1 && p->m_unNumResultsReturned > 0 && Ugc()) {
            const int list = DS_ListCreate();
            DS_MapAddList(map, "results_list", list);
            // The structure holds several kilobytes of text, so one is kept on the heap and
            // cleared for each item instead of standing on the stack.
            auto* details = new SteamUGCDetails_t();
            for (uint32_t i = 0; i < p->m_unNumResultsReturned; ++i) {
                *details = SteamUGCDetails_t{};
                // An unreadable item is skipped before its map is created, so results_list can be
                // shorter than num_results.
                if (!Ugc()->GetQueryUGCResult(p->m_handle, i, details)) continue;
                const int item = DS_MapCreate();
                SteamUGC_AddDetailsToMap(item, *details);
                DS_ListAddMap(list, item);
            }
            delete details;
        }
        // Has to come after the loop, since the results are read through the handle. It also runs
        // for a failed or empty query, so the library's memory is given back in those cases too.
        if (Ugc()) Ugc()->ReleaseQueryUGCRequest(p->m_handle);
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }
};

class CUGCDownloadResultHandler final : public UgcRequest<CUGCDownloadResultHandler, RemoteStorageDownloadUGCResult_t> {
public:
    CUGCDownloadResultHandler(int32_t id, const char* destination)
        : UgcRequest(id), m_destination(destination ? destination : "") {
        // Limits the name kept for the event to 1023 characters. The path handed to the library is
        // built separately in SteamUGC_Download.
        if (m_destination.size() > 1023) m_destination.resize(1023);
    }
    void OnResult(RemoteStorageDownloadUGCResult_t* p, bool ioFailure) {
        const int map = StartMap("ugc_download", p->m_eResult, ioFailure);
        DS_MapAddString(map, "original_filename", FieldText(p->m_pchFileName, sizeof p->m_pchFileName).c_str());
        // The name as the script gave it, without the save directory in front.
        DS_MapAddString(map, "dest_filename", m_destination.c_str());
        DS_MapAddInt64(map, "ugc_handle", int64_t(p->m_hFile));
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }

private:
    std::string m_destination;
};

// Binds a request's handler to the call the library started; a call the library did not start never answers, so its
// handler is not kept.
template <class Handler>
void StartRequest(Handler* handler, SteamAPICall_t call) {
    // Steam's call handle is 0 when a call could not be started.
    if (call)
        handler->Bind(call);
    else
        delete handler;
}

bool IsDirectory(const std::string& path) {
    // The error_code form reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Adds an installed item's folder (a legacy item's file: its folder) to the write list, unless a prefix covers it.
void WhitelistFolder(const char* folder, uint32_t state) {
    // For an ordinary item the path is used as it stands. For a legacy item ws/12/map.bin is cut
    // at its last separator to ws/12, and a path with no separator becomes empty and is not added.
    std::string path = folder;
    if (state & kItemLegacy) {
        const size_t cut = path.find_last_of("/\\");
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    // The same item can come through here at start, on installation and on each install query, so
    // a folder already covered by the list is left alone.
    if (path.empty() || FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), path.c_str())) return;
    DebugConsole->Output("Adding Workshop Item to whitelist: %s\n", path.c_str());
    FileWhitelist_Add(FileWhitelist_WriteList(), path.c_str(), 1);
}

double Flag(bool ok) { return ok ? 1 : 0; }

} // namespace

// ---- start and end ----------------------------------------------------------------------------------------------

void Steam_UGC_Init() {
    // Replaces an earlier callback object, so a second start does not leave two listeners. The
    // object is created before the interface is tested.
    delete s_ugcCallbacks;
    s_ugcCallbacks = new CUGCCallbacks();
    if (SteamUser_IsLoggedOn()) DebugConsole->Output("Logged in steam user id %ld\n", long(SteamUser_GetSteamId()));
    if (!Ugc()) {
        DebugConsole->Output("SteamUGC is NULL, stopping init\n");
        return;
    }
    const uint32_t n = Ugc()->GetNumSubscribedItems();
    DebugConsole->Output("Found %d subscribed items\n", int(n));
    if (n == 0) return;
    // The library fills at most n ids and returns how many it wrote. The loop is bounded by both
    // numbers, so it stays inside the vector if the two differ.
    std::vector<PublishedFileId_t> items(n);
    const uint32_t got = Ugc()->GetSubscribedItems(items.data(), n);
    for (uint32_t i = 0; i < got && i < n; ++i) SteamUGC_WhitelistItemFolder(items[i]);
}

void Steam_UGC_Shutdown() {
    delete s_ugcCallbacks;
    s_ugcCallbacks = nullptr;
}

// Looks up where an item is installed and opens that folder to the file sandbox. An item with no
// install information, for example one subscribed but not yet downloaded, is left out; OnInstalled
// calls this again when it arrives.
void SteamUGC_WhitelistItemFolder(uint64_t item) {
    if (!Ugc()) return;
    const uint32_t state = Ugc()->GetItemState(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    char folder[1024] = {};
    if (!Ugc()->GetItemInstallInfo(item, &size, folder, sizeof folder, &stamp)) return;
    // Guarantees a terminator even if the library filled the whole array.
    folder[sizeof folder - 1] = 0;
    WhitelistFolder(folder, state);
}

// ---- requests -----------------------------------------------------------------------------------------------------

namespace {
// The id is taken before the library is called, as every request does.
template <class Handler, class... Args>
double Request(SteamAPICall_t (ISteamUGC::*call)(Args...), typename std::type_identity<Args>::type... args) {
    // Args is deduced from the member function pointer alone, because type_identity keeps the
    // remaining parameters out of deduction. Callers can thus pass values that merely convert to
    // the library's types. With no interface the answer is -1 and no id is used up.
    if (!Ugc()) return -1;
    const int32_t id = Steam_TakeRequestId();
    // The handler and the library call are both evaluated before StartRequest runs, so the handler
    // is bound after the call exists. That works because the answer is delivered by a later
    // callback and not during the call itself.
    StartRequest(new Handler(id), (Ugc()->*call)(args...));
    return id;
}
} // namespace

double SteamUGC_CreateItem(int consumerAppId, int fileType) {
    return Request<CCreateItemResultHandler>(&ISteamUGC::CreateItem, AppId_t(consumerAppId), fileType);
}

// Sends the changes gathered on an update handle by the SetItem functions below. Progress can be
// read meanwhile with SteamUGC_GetItemUpdateProgress, and the end arrives as "ugc_update_item".
double SteamUGC_SubmitItemUpdate(uint64_t update, const char* changeNote) {
    return Request<CSubmitItemUpdateResultHandler>(&ISteamUGC::SubmitItemUpdate, update, changeNote);
}

double SteamUGC_SubscribeItem(uint64_t item) {
    return Request<CSubscribeItemResultHandler>(&ISteamUGC::SubscribeItem, item);
}

double SteamUGC_UnsubscribeItem(uint64_t item) {
    return Request<CUnsubscribeItemResultHandler>(&ISteamUGC::UnsubscribeItem, item);
}

// An answer the library has cached may be used if it is no older than maxAgeSeconds; the event's
// cached_data tells whether that happened.
double SteamUGC_RequestItemDetails(uint64_t item, int maxAgeSeconds) {
    return Request<CRequestUGCDetailsResultHandler>(&ISteamUGC::RequestUGCDetails, item, uint32_t(maxAgeSeconds));
}

// The options of a query have to be set before this call. Afterwards the handle belongs to
// CQueryUGCResultHandler, which releases it once the results are read.
double SteamUGC_SendQuery(uint64_t query) {
    return Request<CQueryUGCResultHandler>(&ISteamUGC::SendQueryUGCRequest, query);
}

// Written out instead of using Request, because the download goes through the remote storage
// interface and its handler needs the destination as well as the id.
double SteamUGC_Download(uint64_t file, const char* destination) {
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    if (!storage) return -1;
    const int32_t id = Steam_TakeRequestId();
    auto* handler = new CUGCDownloadResultHandler(id, destination);
    // The destination is joined directly to the save directory's text with no separator added, and
    // a null destination leaves the directory alone.
    std::string location = FileLayer_GetSaveDirectory() + (destination ? destination : "");
    if (location.size() > 2047) location.resize(2047);
    // The last argument is the download priority, where 0 asks Steam to start at once.
    StartRequest(handler, storage->UGCDownloadToLocation(file, location.c_str(), 0));
    return id;
}

// ---- queries ------------------------------------------------------------------------------------------------------

int64_t SteamUGC_CreateQueryAll(int queryType, int matchingType, int page) {
    // Creator app 0 leaves the creating app open while the running app is the consumer. A return
    // of 0 means that there is no interface.
    return Ugc() ? int64_t(Ugc()->CreateQueryAllUGCRequest(queryType, matchingType, 0, Steam_RunningAppId(),
                                                           uint32_t(page)))
                 : 0;
}

int64_t SteamUGC_CreateQueryAllEx(int queryType, int matchingType, int page, int creatorAppId, int consumerAppId) {
    return Ugc() ? int64_t(Ugc()->CreateQueryAllUGCRequest(queryType, matchingType, AppId_t(creatorAppId),
                                                           AppId_t(consumerAppId), uint32_t(page)))
                 : 0;
}

int64_t SteamUGC_CreateQueryUser(int listType, int matchingType, int sortOrder, int page) {
    if (!Ugc()) return 0;
    // The low 32 bits of a Steam id are the account number, which is what this query expects. The
    // high half holds the universe, account type and instance and is dropped.
    const uint32_t account = uint32_t(uint64_t(SteamUser_GetSteamId()));
    return int64_t(Ugc()->CreateQueryUserUGCRequest(account, listType, matchingType, sortOrder, 0, Steam_RunningAppId(),
                                                    uint32_t(page)));
}

// The account number comes in signed and is converted back bit for bit, so -1 means 4294967295.
// This matches account_id_owner in the item details, which is written as a signed number and can
// be passed in here unchanged.
int64_t SteamUGC_CreateQueryUserEx(int listType, int matchingType, int sortOrder, int page, int accountId,
                                   int creatorAppId, int consumerAppId) {
    return Ugc() ? int64_t(Ugc()->CreateQueryUserUGCRequest(uint32_t(accountId), listType, matchingType, sortOrder,
                                                            AppId_t(creatorAppId), AppId_t(consumerAppId),
                                                            uint32_t(page)))
                 : 0;
}

// Like the query setters below it, returns 1 if the library took the option and 0 if it refused or
// there is no interface. Repeated calls add further tags that an item must carry.
double SteamUGC_QueryAddRequiredTag(uint64_t q, const char* tag) {
    return Flag(Ugc() && Ugc()->AddRequiredTag(q, tag));
}
double SteamUGC_QueryAddExcludedTag(uint64_t q, const char* tag) {
    return Flag(Ugc() && Ugc()->AddExcludedTag(q, tag));
}
double SteamUGC_QuerySetReturnLongDescription(uint64_t q, int32_t flag) {
    return Flag(Ugc() && Ugc()->SetReturnLongDescription(q, flag != 0));
}
// With this set the event brings total_matching but no items, so results_list is absent.
double SteamUGC_QuerySetReturnTotalOnly(uint64_t q, int32_t flag) {
    return Flag(Ugc() && Ugc()->SetReturnTotalOnly(q, flag != 0));
}
// The age is in seconds. A negative value would wrap to a very large unsigned one and accept
// almost any cached answer.
double SteamUGC_QuerySetAllowCachedResponse(uint64_t q, int maxAge) {
    return Flag(Ugc() && Ugc()->SetAllowCachedResponse(q, uint32_t(maxAge)));
}
double SteamUGC_QuerySetCloudFileNameFilter(uint64_t q, const char* name) {
    return Flag(Ugc() && Ugc()->SetCloudFileNameFilter(q, name));
}
// Relaxes the required tags: an item then needs one of them instead of the full set.
double SteamUGC_QuerySetMatchAnyTag(uint64_t q, int32_t flag) {
    return Flag(Ugc() && Ugc()->SetMatchAnyTag(q, flag != 0));
}
double SteamUGC_QuerySetSearchText(uint64_t q, const char* text) {
    return Flag(Ugc() && Ugc()->SetSearchText(q, text));
}
double SteamUGC_QuerySetRankedByTrendDays(uint64_t q, int days) {
    return Flag(Ugc() && Ugc()->SetRankedByTrendDays(q, uint32_t(days)));
}

// ---- item updates -------------------------------------------------------------------------------------------------

double SteamUGC_SetItemTitle(uint64_t u, const char* title) { return Flag(Ugc() && Ugc()->SetItemTitle(u, title)); }
double SteamUGC_SetItemDescription(uint64_t u, const char* text) {
    return Flag(Ugc() && Ugc()->SetItemDescription(u, text));
}
double SteamUGC_SetItemVisibility(uint64_t u, int visibility) {
    return Flag(Ugc() && Ugc()->SetItemVisibility(u, visibility));
}

double SteamUGC_SetItemTags(uint64_t update, const char* const* tags, int count) {
    // Tested before tags is touched, so an empty list may come with a null pointer. It also means
    // that this function cannot be used to clear an item's tags.
    if (count <= 0 || !Ugc()) return 0;
    // Copies the pointers, not the texts, to get an array of the pointer type the library's
    // structure wants. The texts must stay valid until the call below returns.
    std::vector<const char*> texts(tags, tags + count);
    const SteamParamStringArray_t list{texts.data(), count};
    return Flag(Ugc()->SetItemTags(update, &list));
}

double SteamUGC_SetItemContent(uint64_t update, const char* folder) {
    std::string path;
    // The save area is searched first and the game's bundle second, so a folder in the save area
    // hides one of the same name in the bundle. The library gets the resolved path.
    LoadSave_GetSaveFileName(path, folder);
    if (!IsDirectory(path)) {
        LoadSave_GetBundleFileName(path, folder);
        if (!IsDirectory(path)) {
            DebugConsole->Output("ERROR:failed to find content directory %s\n", folder);
            return 0;
        }
    }
    DebugConsole->Output("Found content directory: %s\n", path.c_str());
    // The folder is registered with the update here; its files are uploaded after the submit, so
    // they have to stay in place until "ugc_update_item" arrives.
    const bool ok = Ugc() && Ugc()->SetItemContent(update, path.c_str());
    DebugConsole->Output("SetItemContent result=%d\n", ok ? 1 : 0);
    return Flag(ok);
}

double SteamUGC_SetItemPreview(uint64_t update, const char* file) {
    std::string path;
    LoadSave_GetSaveFileName(path, file);
    // Same search order as for content, but the path must be a regular file, so a directory of
    // that name does not count.
    if (!IsFile(path)) {
        LoadSave_GetBundleFileName(path, file);
        if (!IsFile(path)) {
            DebugConsole->Output("ERROR:failed to find preview file %s\n", file);
            return 0;
        }
    }
    DebugConsole->Output("found preview file: %s\n", path.c_str());
    const bool ok = Ugc() && Ugc()->SetItemPreview(update, path.c_str());
    DebugConsole->Output("SetItemPreview result=%d\n", ok ? 1 : 0);
    return Flag(ok);
}

// Opens an update of an existing item and returns the handle that the SetItem functions, the
// submit and the progress query take. 0 means no interface.
int64_t SteamUGC_StartItemUpdate(int consumerAppId, uint64_t item) {
    return Ugc() ? int64_t(Ugc()->StartItemUpdate(AppId_t(consumerAppId), item)) : 0;
}

// ---- subscribed items -----------------------------------------------------------------------------------------------

double SteamUGC_GetNumSubscribedItems() { return Ugc() ? double(Ugc()->GetNumSubscribedItems()) : 0; }

double SteamUGC_GetSubscribedItems(int listId) {
    const uint32_t n = Ugc() ? Ugc()->GetNumSubscribedItems() : 0;
    if (listId < 0) return 0;
    // Cleared before the count is tested, so a script with no subscriptions gets an empty list
    // rather than its old contents. A negative list id leaves everything alone and returns 0.
    DS_ListClear(listId);
    if (n == 0) return 0;
    std::vector<PublishedFileId_t> items(n);
    uint32_t got = Ugc()->GetSubscribedItems(items.data(), n);
    // Keeps the loop within the n ids there is room for.
    if (got > n) got = n;
    for (uint32_t i = 0; i < got; ++i) DS_ListAddInt64(listId, int64_t(items[i]));
    return got;
}

// Besides answering the script, opens the item's folder to the file sandbox, so a script that asks
// where an item is can go on to read it. That also happens when no map is given.
double SteamUGC_GetItemInstallInfo(uint64_t item, int mapId) {
    uint32_t state = 0;
    uint64_t size = 0;
    uint32_t stamp = 0;
    char folder[512] = {};
    bool ok = false;
    if (Ugc()) {
        state = Ugc()->GetItemState(item);
        ok = Ugc()->GetItemInstallInfo(item, &size, folder, sizeof folder, &stamp);
        folder[sizeof folder - 1] = 0;
    }
    // A negative map id means that the caller wants just the return value. A given map is cleared
    // even on failure, so it cannot show details of an earlier item.
    if (mapId >= 0) {
        DS_MapClear(mapId);
        if (ok) {
            DS_MapAddReal(mapId, "size_on_disk", double(size));
            DS_MapAddReal(mapId, "legacy_item", (state & kItemLegacy) ? 1 : 0);
            DS_MapAddString(mapId, "folder", folder);
        }
    }
    if (ok) WhitelistFolder(folder, state);
    return Flag(ok);
}

double SteamUGC_GetItemUpdateInfo(uint64_t item, int mapId) {
    uint64_t downloaded = 0, total = 0;
    uint32_t state = 0;
    bool ok = false;
    if (Ugc()) {
        // The return value of this call decides whether the map is filled. When it is false the
        // state flags are left out too, even though the state has been read.
        ok = Ugc()->GetItemDownloadInfo(item, &downloaded, &total);
        state = Ugc()->GetItemState(item);
    }
    if (mapId >= 0) {
        DS_MapClear(mapId);
        if (ok) {
            // The state is a set of Steam's item bits, tested one at a time. A state of 13 is 8 +
            // 4 + 1: needs_update and is_installed are 1, the other flags 0, and the bit of value
            // 1, subscribed, is not reported.
            DS_MapAddReal(mapId, "needs_update", (state & 8) ? 1 : 0);
            DS_MapAddReal(mapId, "is_downloading", (state & 16) ? 1 : 0);
            DS_MapAddReal(mapId, "bytes_downloaded", double(downloaded));
            DS_MapAddReal(mapId, "bytes_total", double(total));
            DS_MapAddReal(mapId, "is_legacy", (state & 2) ? 1 : 0);
            DS_MapAddReal(mapId, "is_download_pending", (state & 32) ? 1 : 0);
            DS_MapAddReal(mapId, "is_installed", (state & 4) ? 1 : 0);
        }
    }
    return Flag(ok);
}

double SteamUGC_GetItemUpdateProgress(uint64_t update, int mapId) {
    uint64_t processed = 0, total = 0;
    // With no interface the status is 0, which the map shows as "Invalid" with zero bytes. The
    // function returns 1 in that case too, so a script has to read status_code.
    const int status = Ugc() ? Ugc()->GetItemUpdateProgress(update, &processed, &total) : 0;
    static const char* const kStatus[] = {"Invalid",          "PreparingConfig",      "PreparingContent",
                                          "UploadingContent", "UploadingPreviewFile", "CommittingChanges"};
    if (mapId < 0) return 1;
    DS_MapClear(mapId);
    DS_MapAddReal(mapId, "status_code", status);
    // Steam's status values index the table directly, so its order must follow theirs. The range
    // test catches a value outside 0 to 5, which a newer library could return.
    DS_MapAddString(mapId, "status_string", status >= 0 && status <= 5 ? kStatus[status] : "unknown");
    DS_MapAddReal(mapId, "bytes_processed", double(processed));
    DS_MapAddReal(mapId, "bytes_total", double(total));
    return 1;
}

// ---- item details -------------------------------------------------------------------------------------------------

void SteamUGC_AddDetailsToMap(int map, const SteamUGCDetails_t& d) {
    // Shared by the details request and the query results, so both give a script the same keys.
    // Ids and file handles go in as 64-bit integers, while counts, times and flags fit a real
    // without loss.
    DS_MapAddInt64(map, "published_file_id", int64_t(d.m_nPublishedFileId));
    DS_MapAddReal(map, "result", d.m_eResult);
    DS_MapAddReal(map, "file_type", d.m_eFileType);
    DS_MapAddReal(map, "creator_app_id", double(d.m_nCreatorAppID));
    DS_MapAddReal(map, "consumer_app_id", double(d.m_nConsumerAppID));
    // The texts come from fixed arrays, so each read has an upper bound: 128 characters here, 7999
    // for the description and the array's own size for the others.
    DS_MapAddString(map, "title", FieldText(d.m_rgchTitle, 128).c_str());
    DS_MapAddString(map, "description", FieldText(d.m_rgchDescription, 7999).c_str());
    DS_MapAddInt64(map, "steam_id_owner", int64_t(d.m_ulSteamIDOwner));
    // The three times are Unix times in seconds.
    DS_MapAddReal(map, "time_created", double(d.m_rtimeCreated));
    DS_MapAddReal(map, "time_updated", double(d.m_rtimeUpdated));
    DS_MapAddReal(map, "time_added_to_user_list", double(d.m_rtimeAddedToUserList));
    DS_MapAddReal(map, "visibility", d.m_eVisibility);
    DS_MapAddReal(map, "banned", d.m_bBanned ? 1 : 0);
    DS_MapAddReal(map, "accepted_for_use", d.m_bAcceptedForUse ? 1 : 0);
    DS_MapAddReal(map, "tags_truncated", d.m_bTagsTruncated ? 1 : 0);
    // One string with the tags separated by commas, as Steam delivers it; tags_truncated tells
    // whether some were cut off.
    DS_MapAddString(map, "tags", FieldText(d.m_rgchTags, sizeof d.m_rgchTags).c_str());
    DS_MapAddInt64(map, "handle_file", int64_t(d.m_hFile));
    DS_MapAddInt64(map, "handle_preview_file", int64_t(d.m_hPreviewFile));
    DS_MapAddString(map, "filename", FieldText(d.m_pchFileName, sizeof d.m_pchFileName).c_str());
    DS_MapAddReal(map, "file_size", d.m_nFileSize);
    DS_MapAddReal(map, "preview_file_size", d.m_nPreviewFileSize);
    DS_MapAddString(map, "url", FieldText(d.m_rgchURL, sizeof d.m_rgchURL).c_str());
    DS_MapAddReal(map, "votes_up", double(d.m_unVotesUp));
    DS_MapAddReal(map, "votes_down", double(d.m_unVotesDown));
    DS_MapAddReal(map, "score", double(d.m_flScore));
    DS_MapAddReal(map, "num_children", double(d.m_unNumChildren));
    // The low half of the owner's id, seen as a signed number: 5 stays 5, and 0xFFFFFFFF becomes
    // -1. SteamUGC_CreateQueryUserEx turns it back.
    DS_MapAddReal(map, "account_id_owner", double(int32_t(uint32_t(d.m_ulSteamIDOwner))));
}
