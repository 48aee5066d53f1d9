// SteamDouble.h: a Steam client library for the tests: it serves the flat entry points by name through the layer's
// library source (SteamLib_SetBackend) and every service interface from one object, keeps what the runtime asked of it
// (calls, in order), holds stats, achievements, boards, cloud files and workshop items in plain tables, and answers
// asynchronous calls as the client does: a call handle at once, the payload during a later SteamAPI_RunCallbacks.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/SteamClient.h"

// Stands in for the whole Steam client with one object: the free functions in steam_double are
// looked up by name through Symbol and forward to the double in g_SteamDouble, and Client and the
// interface getters hand that same object out under each interface type. Methods read and write
// the plain tables, which tests fill beforehand and inspect afterwards. An asynchronous method
// builds its result struct and passes it to Answer, which queues a copy; RunCallbacks later
// delivers the queue to the registered callback objects. g_SteamDouble must point at a double
// before an entry point runs, because they dereference it unchecked.
class SteamDouble : public ISteamClient,
                    public ISteamUser,
                    public ISteamFriends,
                    public ISteamUtils,
                    public ISteamUserStats,
                    public ISteamApps,
                    public ISteamRemoteStorage,
                    public ISteamScreenshots,
                    public ISteamUGC {
public:
    // ---- the library's side: registration and delivery ----
    struct Delivery {
        // Chooses the route in RunCallbacks: true goes to the one object registered for the call,
        // false to every object listening for callbackId.
        bool callResult;
        SteamAPICall_t call;
        int callbackId;
        // A byte copy of the result struct, so the struct it came from may be gone by the time of
        // delivery.
        std::vector<uint8_t> payload;
        bool ioFailure;
    };
    // Several objects may listen for one id, hence the multimap. The pointers are not owned: an
    // object has to unregister before it is destroyed.
    std::multimap<int, CCallbackBase*> callbacks;
    // Holds one object per call; registering a second object for the same call replaces the first.
    // Delivery removes the entry.
    std::map<SteamAPICall_t, CCallbackBase*> callResults;
    std::vector<Delivery> queue;
    // Starts well above 0, since a handle of 0 means that the call was not started.
    SteamAPICall_t nextCall = 1000;

    // Settings the tests change.
    bool openFails = false;
    // Symbol refuses the export with exactly this name, which lets a test load a library that
    // lacks one entry point.
    std::string missingExport;
    bool initSafe = true;
    bool loggedOn = true;
    // Makes GetISteamUGC return null; the requested version is recorded all the same.
    bool nullUGC = false;
    // The low word is 0x80000005, or 2147483653, which does not fit a signed 32-bit integer, so a
    // signed conversion on the way would show as a negative number.
    uint64_t steamId = 0x0110000180000005ull; // its low word has the top bit set
    AppId_t appId = 480;
    bool storeAccepts = true;
    bool noCallHandles = false; // every asynchronous call answers 0 (not started)

    // What happened.
    int opens = 0, closes = 0, shutdowns = 0;
    // Not every method adds a line: FileExists and GetAchievement, for instance, leave no trace,
    // so a missing entry does not prove that a call was not made.
    std::vector<std::string> calls;
    std::vector<std::string> versions;

    // Queues a broadcast that no call asked for. The id comes from the caller, unlike in Answer,
    // which takes it from the payload type. P must be trivially copyable, as it travels as raw
    // bytes.
    template <class P>
    void Post(int id, const P& payload) {
        Delivery d{false, 0, id, std::vector<uint8_t>(sizeof(P)), false};
        std::memcpy(d.payload.data(), &payload, sizeof(P));
        queue.push_back(d);
    }
    // Queues the result of an asynchronous call and returns its handle. The caller can still
    // register for the handle after this returns, because nothing is delivered before the next
    // RunCallbacks.
    template <class P>
    SteamAPICall_t Answer(const P& payload, bool ioFailure = false) {
        // Nothing is queued and no handle is used up, so no result ever arrives for such a call.
        if (noCallHandles) return 0;
        const SteamAPICall_t call = nextCall++;
        Delivery d{true, call, P::k_iCallback, std::vector<uint8_t>(sizeof(P)), ioFailure};
        std::memcpy(d.payload.data(), &payload, sizeof(P));
        queue.push_back(d);
        return call;
    }
    void RunCallbacks() {
        std::vector<Delivery> now;
        // Taking the whole queue first lets a handler start new calls: they land in the emptied
        // queue and wait for the next RunCallbacks, and the loop below never walks a vector that
        // is growing.
        now.swap(queue);
        for (Delivery& d : now) {
            if (d.callResult) {
                auto it = callResults.find(d.call);
                // A result whose object was unregistered, or never registered, is dropped rather
                // than kept for later.
                if (it == callResults.end()) continue;
                CCallbackBase* object = it->second;
                // The entry and the flag go before Run, so the handler sees itself as unregistered
                // and can register the same object for a follow-up call without this code undoing
                // it afterwards.
                callResults.erase(it);
                object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
                object->Run(d.payload.data(), d.ioFailure, d.call);
                continue;
            }
            // The listeners are copied because a handler may register or unregister objects while
            // it runs, and erasing an entry would invalidate the iterator. Each one is checked
            // again before its turn, so an object removed by an earlier handler is skipped.
            std::vector<CCallbackBase*> objects;
            for (auto [it, end] = callbacks.equal_range(d.callbackId); it != end; ++it) objects.push_back(it->second);
            for (CCallbackBase* o : objects)
                if (IsRegistered(o)) o->Run(d.payload.data());
        }
    }
    // Compares pointers without dereferencing them, so it can be asked about an object that no
    // longer exists. It looks through all ids: an object still listening under another id counts
    // as registered.
    bool IsRegistered(CCallbackBase* o) const {
        for (const auto& [id, object] : callbacks)
            if (object == o) return true;
        return false;
    }
    // Counts registrations, not objects: one object listening for two ids adds two. Zero shows
    // that everything was unregistered or delivered.
    int Registrations() const { return int(callbacks.size() + callResults.size()); }

    // ---- tables ----
    std::map<std::string, int32_t> intStats;
    std::map<std::string, float> floatStats;
    std::map<std::string, bool> achievements;
    std::map<std::string, SteamLeaderboard_t> boards; // boards that exist
    int findIoFailures = 0;                           // the next finds that fail on the way
    struct Upload {
        SteamLeaderboard_t board;
        int method;
        int32_t score;
        std::vector<int32_t> details;
    };
    // Uploads are only recorded here; they do not change entries, so a later download does not
    // show the new score.
    std::vector<Upload> uploads;
    std::vector<LeaderboardEntry_t> entries;              // every board's entries
    // Matches entries by index and may be shorter; an entry without a row here has no details.
    std::vector<std::vector<int32_t>> entryDetails;       // per entry
    // An id missing here makes RequestUserInformation return true, meaning the name still has to
    // be fetched. Nothing is posted by itself, so a test adds the name and posts the callback.
    std::map<uint64_t, std::string> personaNames;         // cached names
    std::map<std::string, std::string> cloud;             // cloud files
    std::map<PublishedFileId_t, std::string> itemFolders; // installed items
    std::map<PublishedFileId_t, uint32_t> itemStates;
    std::vector<PublishedFileId_t> subscribed;
    std::vector<SteamUGCDetails_t> queryResults;
    // Copied into m_eResult of each query's answer.
    int32_t queryResult = 1;
    std::vector<std::string> lastTags;
    std::string lastScreenshot;

    // ---- ISteamClient ----
    ISteamUser* GetISteamUser(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    // Got returns a SteamDouble pointer, and the conversion to the return type moves it to the
    // right base. The interfaces therefore have different addresses although one object serves
    // them all.
    ISteamFriends* GetISteamFriends(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamUtils* GetISteamUtils(HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamUserStats* GetISteamUserStats(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamApps* GetISteamApps(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamRemoteStorage* GetISteamRemoteStorage(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamScreenshots* GetISteamScreenshots(HSteamUser, HSteamPipe, const char* v) override { return Got(v, this); }
    ISteamUGC* GetISteamUGC(HSteamUser, HSteamPipe, const char* v) override {
        // The typed null still goes through Got, so the version is recorded in both cases.
        return nullUGC ? static_cast<ISteamUGC*>(Got(v, static_cast<ISteamUGC*>(nullptr))) : Got(v, this);
    }
    // A void pointer can no longer be adjusted to a base, so the cast settles beforehand that the
    // address of the ISteamClient part goes out.
    void* GetISteamOther(SteamOtherInterface, HSteamUser, HSteamPipe, const char* v) override {
        return Got(v, static_cast<ISteamClient*>(this));
    }
    void SetWarningMessageHook(SteamWarningHook) override { calls.push_back("SetWarningMessageHook"); }

    // ---- ISteamUser ----
    uint64_t GetSteamID() override { return steamId; }
    bool BLoggedOn() override { return loggedOn; }

    // ---- ISteamFriends ----
    const char* GetPersonaName() override { return "Player One"; }
    void ActivateGameOverlay(const char* d) override { calls.push_back(std::string("overlay ") + d); }
    void ActivateGameOverlayToWebPage(const char* u) override { calls.push_back(std::string("web ") + u); }
    void ActivateGameOverlayToStore(AppId_t a, int f) override {
        calls.push_back("store " + std::to_string(a) + " " + std::to_string(f));
    }
    void ActivateGameOverlayToUser(const char* d, uint64_t id) override {
        calls.push_back(std::string("user ") + d + " " + std::to_string(id));
    }
    bool RequestUserInformation(uint64_t id, bool) override { return !personaNames.count(id); }
    const char* GetFriendPersonaName(uint64_t id) override {
        auto it = personaNames.find(id);
        return it == personaNames.end() ? "[unknown]" : it->second.c_str();
    }

    // ---- ISteamUtils ----
    AppId_t GetAppID() override { return appId; }
    bool IsOverlayEnabled() override { return true; }

    // ---- ISteamUserStats ----
    bool RequestCurrentStats() override { return Log("RequestCurrentStats"), true; }
    // Logged even when the stat is unknown, in which case the output keeps its old value. Integer
    // and float stats live in separate tables: one set as an integer is not found by the float
    // overload.
    bool GetStat(const char* n, int32_t* v) override {
        Log(std::string("GetStat ") + n);
        auto it = intStats.find(n);
        if (it == intStats.end()) return false;
        *v = it->second;
        return true;
    }
    bool GetStat(const char* n, float* v) override {
        Log(std::string("GetStat ") + n);
        auto it = floatStats.find(n);
        if (it == floatStats.end()) return false;
        *v = it->second;
        return true;
    }
    bool SetStat(const char* n, int32_t v) override { return Log(std::string("SetStat ") + n), intStats[n] = v, true; }
    bool SetStat(const char* n, float v) override { return Log(std::string("SetStat ") + n), floatStats[n] = v, true; }
    // Stores the rate of this one call and averages nothing over time: a count of 30 over a length
    // of 10 stores 3, whatever was there before.
    bool UpdateAvgRateStat(const char* n, float count, double length) override {
        Log(std::string("UpdateAvgRateStat ") + n);
        floatStats[n] = float(count / length);
        return true;
    }
    bool GetAchievement(const char* n, bool* a) override {
        auto it = achievements.find(n);
        if (it == achievements.end()) return false;
        *a = it->second;
        return true;
    }
    // Creates the achievement if it is unknown, whereas ClearAchievement fails for an unknown
    // name. The assignment itself yields the true that is returned.
    bool SetAchievement(const char* n) override {
        Log(std::string("SetAchievement ") + n);
        return achievements[n] = true;
    }
    bool ClearAchievement(const char* n) override {
        Log(std::string("ClearAchievement ") + n);
        if (!achievements.count(n)) return false;
        achievements[n] = false;
        return true;
    }
    bool StoreStats() override { return Log("StoreStats"), storeAccepts; }
    // Only records the call and its argument; the stats and achievements keep their values.
    bool ResetAllStats(bool a) override { return Log(a ? "ResetAllStats 1" : "ResetAllStats 0"), true; }
    SteamAPICall_t FindOrCreateLeaderboard(const char* n, int sort, int display) override {
        Log("FindOrCreateLeaderboard " + std::string(n) + " " + std::to_string(sort) + " " + std::to_string(display));
        // The right side is evaluated before the new entry is inserted, so the first board gets
        // 7000 and the second 7001. While a failure is pending no board is made, so a find that
        // fails on the way leaves nothing behind and a retry creates the board.
        if (!boards.count(n) && findIoFailures == 0) boards[n] = 7000 + boards.size();
        return FindAnswer(n);
    }
    SteamAPICall_t FindLeaderboard(const char* n) override {
        Log("FindLeaderboard " + std::string(n));
        return FindAnswer(n);
    }
    const char* GetLeaderboardName(SteamLeaderboard_t b) override {
        for (const auto& [name, handle] : boards)
            if (handle == b) return name.c_str();
        return "";
    }
    // The range and type are only logged. The answer gives the number of all entries, so a request
    // for 1 to 2 with five entries set still reports five.
    SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t b, int type, int start, int end) override {
        Log("DownloadLeaderboardEntries " + std::to_string(type) + " " + std::to_string(start) + " " +
            std::to_string(end));
        return Answer(LeaderboardScoresDownloaded_t{b, 555, int32_t(entries.size())});
    }
    bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t, int i, LeaderboardEntry_t* e, int32_t* details,
                                       int max) override {
        if (i < 0 || i >= int(entries.size())) return false;
        *e = entries[size_t(i)];
        // Both alternatives are existing members, so the reference binds without a copy or a
        // temporary.
        const std::vector<int32_t>& d = entryDetails.size() > size_t(i) ? entryDetails[size_t(i)] : none;
        // Copies at most max values and leaves the rest of the caller's array as it was.
        for (int k = 0; k < int(d.size()) && k < max; ++k) details[k] = d[size_t(k)];
        return true;
    }
    SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t b, int method, int32_t score, const int32_t* details,
                                          int count) override {
        // The caller's details array is copied, since it need not outlive the call.
        uploads.push_back({b, method, score, std::vector<int32_t>(details, details + count)});
        LeaderboardScoreUploaded_t p{};
        p.m_bSuccess = 1;
        p.m_hSteamLeaderboard = b;
        p.m_nScore = score;
        // Depends on the method alone: method 2 reports a changed score and any other an unchanged
        // one, without comparing scores.
        p.m_bScoreChanged = method == 2;
        return Answer(p);
    }

    // ---- ISteamApps ----
    const char* GetCurrentGameLanguage() override { return "english"; }
    const char* GetAvailableGameLanguages() override { return "english,german"; }

    // ---- ISteamRemoteStorage ----
    bool FileWrite(const char* n, const void* d, int32_t size) override {
        Log(std::string("FileWrite ") + n);
        // The limit is for a single write, with 1000 bytes accepted and 1001 refused; what other
        // files take up is not counted.
        if (size > 1000) return false; // over this double's quota
        // The explicit size keeps zero bytes inside the data, which a plain C string would cut
        // off.
        cloud[n] = std::string(static_cast<const char*>(d), size_t(size));
        return true;
    }
    int32_t FileRead(const char* n, void* d, int32_t size) override {
        Log(std::string("FileRead ") + n);
        auto it = cloud.find(n);
        if (it == cloud.end()) return 0;
        // Reads no more than the buffer or the file holds: a 10-byte file read with size 4 returns
        // 4. A missing file returns 0, just as an empty one does.
        const int32_t k = std::min<int32_t>(size, int32_t(it->second.size()));
        std::memcpy(d, it->second.data(), size_t(k));
        return k;
    }
    // The file stays in the table, unlike with FileDelete, and the answer is true even for an
    // unknown name.
    bool FileForget(const char* n) override { return Log(std::string("FileForget ") + n), true; }
    bool FileDelete(const char* n) override { return Log(std::string("FileDelete ") + n), cloud.erase(n) > 0; }
    SteamAPICall_t FileShare(const char* n) override {
        Log(std::string("FileShare ") + n);
        RemoteStorageFileShareResult_t p{};
        // A test makes sharing fail by giving the file the content "unshareable". The count check
        // comes first because operator[] would add an empty file for an unknown name.
        p.m_eResult = cloud.count(n) && cloud[n] != "unshareable" ? 1 : 2;
        return Answer(p);
    }
    bool SetSyncPlatforms(const char* n, int platforms) override {
        return Log("SetSyncPlatforms " + std::string(n) + " " + std::to_string(platforms)), true;
    }
    bool FileExists(const char* n) override { return cloud.count(n) > 0; }
    bool FilePersisted(const char* n) override { return cloud.count(n) > 0; }
    int32_t GetFileSize(const char* n) override { return cloud.count(n) ? int32_t(cloud[n].size()) : 0; }
    bool GetQuota(int32_t* total, int32_t* available) override {
        *total = 1000;
        // Used space is the sum of the file sizes: files of 300 and 200 bytes leave 500 available.
        int32_t used = 0;
        for (const auto& [name, data] : cloud) used += int32_t(data.size());
        *available = 1000 - used;
        return true;
    }
    bool IsCloudEnabledForAccount() override { return true; }
    bool IsCloudEnabledForApp() override { return false; }
    SteamAPICall_t PublishWorkshopFile(const char* f, const char* p, AppId_t app, const char* t, const char*, int vis,
                                       const SteamParamStringArray_t*, int type) override {
        Log("PublishWorkshopFile " + std::string(f) + " " + p + " " + std::to_string(app) + " " + t + " " +
            std::to_string(vis) + " " + std::to_string(type));
        RemoteStoragePublishFileResult_t r{};
        r.m_eResult = 1;
        return Answer(r);
    }
    // Answers with the requested handle and a fixed file name; nothing is written at the location.
    SteamAPICall_t UGCDownloadToLocation(UGCHandle_t f, const char* location, uint32_t) override {
        Log(std::string("UGCDownloadToLocation ") + location);
        RemoteStorageDownloadUGCResult_t r{};
        r.m_eResult = 1;
        r.m_hFile = f;
        std::strcpy(r.m_pchFileName, "level.dat");
        return Answer(r);
    }

    // ---- ISteamScreenshots ----
    ScreenshotHandle AddScreenshotToLibrary(const char* file, const char*, int w, int h) override {
        lastScreenshot = std::string(file) + " " + std::to_string(w) + "x" + std::to_string(h);
        return 77;
    }
    void HookScreenshots(bool hook) override { Log(hook ? "HookScreenshots 1" : "HookScreenshots 0"); }

    // ---- ISteamUGC ----
    UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t account, int list, int match, int sort, AppId_t creator,
                                               AppId_t consumer, uint32_t page) override {
        Log("CreateQueryUser " + std::to_string(account) + " " + std::to_string(list) + " " + std::to_string(match) +
            " " + std::to_string(sort) + " " + std::to_string(creator) + " " + std::to_string(consumer) + " " +
            std::to_string(page));
        // The handle is above 32 bits, so cutting it to an integer would leave 1 and no longer
        // match. The query for all items ends in 2, which tells the two kinds apart in the log of
        // releases.
        return 0x100000000ull + 1;
    }
    UGCQueryHandle_t CreateQueryAllUGCRequest(int type, int match, AppId_t creator, AppId_t consumer,
                                              uint32_t page) override {
        Log("CreateQueryAll " + std::to_string(type) + " " + std::to_string(match) + " " + std::to_string(creator) +
            " " + std::to_string(consumer) + " " + std::to_string(page));
        return 0x100000000ull + 2;
    }
    SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t q) override {
        SteamUGCQueryCompleted_t r{};
        r.m_handle = q;
        r.m_eResult = queryResult;
        r.m_unNumResultsReturned = uint32_t(queryResults.size());
        // Set apart from the number returned: three results report a total of 13, so mixing up the
        // two fields shows.
        r.m_unTotalMatchingResults = uint32_t(queryResults.size()) + 10;
        return Answer(r);
    }
    bool GetQueryUGCResult(UGCQueryHandle_t, uint32_t i, SteamUGCDetails_t* d) override {
        if (i >= queryResults.size()) return false;
        *d = queryResults[i];
        return true;
    }
    bool ReleaseQueryUGCRequest(UGCQueryHandle_t q) override { return Log("Release " + std::to_string(q)), true; }
    bool AddRequiredTag(UGCQueryHandle_t, const char* t) override {
        Log(std::string("AddRequiredTag ") + t);
        return true;
    }
    // Always refuses, giving tests a failing call beside the accepting AddRequiredTag.
    bool AddExcludedTag(UGCQueryHandle_t, const char*) override { return false; }
    bool SetReturnLongDescription(UGCQueryHandle_t, bool) override { return true; }
    // Echoes its argument, so the result shows which value arrived.
    bool SetReturnTotalOnly(UGCQueryHandle_t, bool on) override { return on; }
    bool SetAllowCachedResponse(UGCQueryHandle_t, uint32_t) override { return true; }
    bool SetCloudFileNameFilter(UGCQueryHandle_t, const char*) override { return true; }
    bool SetMatchAnyTag(UGCQueryHandle_t, bool) override { return true; }
    bool SetSearchText(UGCQueryHandle_t, const char*) override { return true; }
    bool SetRankedByTrendDays(UGCQueryHandle_t, uint32_t) override { return true; }
    SteamAPICall_t RequestUGCDetails(PublishedFileId_t item, uint32_t) override {
        SteamUGCRequestUGCDetailsResult_t* r = new SteamUGCRequestUGCDetailsResult_t();
        r->m_details.m_nPublishedFileId = item;
        // Item 404 is the one that answers with a different result code; the title is filled in
        // either way.
        r->m_details.m_eResult = item == 404 ? 9 : 1;
        std::strcpy(r->m_details.m_rgchTitle, "Castle");
        r->m_bCachedData = true;
        // Answer copies the bytes into the queue, so the struct can be deleted right away.
        const SteamAPICall_t call = Answer(*r);
        delete r;
        return call;
    }
    SteamAPICall_t CreateItem(AppId_t, int) override {
        CreateItemResult_t r{};
        r.m_eResult = 1;
        r.m_nPublishedFileId = 0x200000000ull + 9;
        r.m_bUserNeedsToAcceptWorkshopLegalAgreement = true;
        return Answer(r);
    }
    // The handle is derived from the item, so it shows which item was passed: item 5 gives
    // 0x300000005.
    UGCUpdateHandle_t StartItemUpdate(AppId_t, PublishedFileId_t item) override { return item + 0x300000000ull; }
    bool SetItemTitle(UGCUpdateHandle_t, const char*) override { return true; }
    bool SetItemDescription(UGCUpdateHandle_t, const char*) override { return true; }
    bool SetItemVisibility(UGCUpdateHandle_t, int) override { return true; }
    bool SetItemTags(UGCUpdateHandle_t, const SteamParamStringArray_t* tags) override {
        // Copies the strings themselves, because the array and its texts belong to the caller.
        lastTags.assign(tags->m_ppStrings, tags->m_ppStrings + tags->m_nNumStrings);
        return true;
    }
    bool SetItemContent(UGCUpdateHandle_t, const char* f) override {
        Log(std::string("SetItemContent ") + f);
        return true;
    }
    bool SetItemPreview(UGCUpdateHandle_t, const char* f) override {
        Log(std::string("SetItemPreview ") + f);
        return true;
    }
    SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t, const char*) override {
        SubmitItemUpdateResult_t r{};
        r.m_eResult = 1;
        // The result code is the same as in other answers but the failure flag is set, so a
        // receiver that reads the payload without checking the flag would take this for a success.
        return Answer(r, true);
    }
    int GetItemUpdateProgress(UGCUpdateHandle_t, uint64_t* processed, uint64_t* total) override {
        *processed = 5;
        *total = 10;
        return 3;
    }
    // Only answers; the subscribed table stays as the test filled it, and UnsubscribeItem behaves
    // the same way.
    SteamAPICall_t SubscribeItem(PublishedFileId_t item) override {
        RemoteStorageSubscribePublishedFileResult_t r{1, item};
        return Answer(r);
    }
    SteamAPICall_t UnsubscribeItem(PublishedFileId_t item) override {
        RemoteStorageUnsubscribePublishedFileResult_t r{1, item};
        return Answer(r);
    }
    uint32_t GetNumSubscribedItems() override { return uint32_t(subscribed.size()); }
    // Returns the number written, not the number subscribed: with three items and room for two it
    // returns 2.
    uint32_t GetSubscribedItems(PublishedFileId_t* items, uint32_t max) override {
        uint32_t n = 0;
        for (; n < max && n < subscribed.size(); ++n) items[n] = subscribed[n];
        return n;
    }
    // The count check keeps operator[] from adding the item, which would make GetItemDownloadInfo
    // succeed for an item never set up.
    uint32_t GetItemState(PublishedFileId_t item) override { return itemStates.count(item) ? itemStates[item] : 0; }
    bool GetItemInstallInfo(PublishedFileId_t item, uint64_t* size, char* folder, uint32_t folderSize,
                            uint32_t*) override {
        auto it = itemFolders.find(item);
        if (it == itemFolders.end()) return false;
        *size = 0x100000000ull;
        // Cuts a folder longer than the buffer and still ends it with a zero, provided folderSize
        // is not 0.
        std::snprintf(folder, folderSize, "%s", it->second.c_str());
        return true;
    }
    bool GetItemDownloadInfo(PublishedFileId_t item, uint64_t* downloaded, uint64_t* total) override {
        if (!itemStates.count(item)) return false;
        *downloaded = 3;
        *total = 4;
        return true;
    }

    // The calls whose names start with the text, in order.
    std::vector<std::string> CallsStartingWith(const std::string& start) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so "GetStat" finds
        // "GetStat kills" but not a call that merely contains it.
        for (const std::string& c : calls)
            if (c.rfind(start, 0) == 0) out.push_back(c);
        return out;
    }

private:
    // Must stay empty: it serves as the details of entries that have none.
    std::vector<int32_t> none;
    void Log(const std::string& c) { calls.push_back(c); }
    // Keeps the pointer's own type, so each getter's return converts it to the interface it needs.
    template <class T>
    T* Got(const char* version, T* object) {
        versions.push_back(version);
        return object;
    }
    // Shared by both leaderboard finds. A missing board is still answered, with handle 0 and the
    // found flag off.
    SteamAPICall_t FindAnswer(const char* n) {
        LeaderboardFindResult_t r{};
        auto it = boards.find(n);
        r.m_bLeaderboardFound = it != boards.end();
        r.m_hSteamLeaderboard = r.m_bLeaderboardFound ? it->second : 0;
        const bool io = findIoFailures > 0;
        // Each find uses up one pending failure: with findIoFailures at 2, two finds arrive with
        // the failure flag and the third goes through.
        if (io) --findIoFailures;
        return Answer(r, io);
    }
};

// The double's library: its entry points reach the one double installed.
inline SteamDouble* g_SteamDouble = nullptr;

namespace steam_double {
// Both init entry points follow the same initSafe setting.
inline bool Init() { return g_SteamDouble->initSafe; }
inline bool InitSafe() { return g_SteamDouble->initSafe; }
inline ISteamClient* Client() { return g_SteamDouble; }
inline void RunCallbacks() { g_SteamDouble->RunCallbacks(); }
inline void Shutdown() { g_SteamDouble->shutdowns++; }
inline HSteamUser GetHSteamUser() { return 1; }
inline HSteamPipe GetHSteamPipe() { return 2; }
// Adds an entry without looking for an existing one, so an object registered twice under an id is
// run twice for each broadcast.
inline void RegisterCallback(CCallbackBase* o, int id) {
    o->m_nCallbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
    o->m_iCallback = id;
    g_SteamDouble->callbacks.emplace(id, o);
}
inline void UnregisterCallback(CCallbackBase* o) {
    o->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    // Removes the object under every id it listens for. Erasing invalidates the iterator, so the
    // loop goes on from the one erase returns.
    for (auto it = g_SteamDouble->callbacks.begin(); it != g_SteamDouble->callbacks.end();)
        it = it->second == o ? g_SteamDouble->callbacks.erase(it) : std::next(it);
}
inline void RegisterCallResult(CCallbackBase* o, SteamAPICall_t call) {
    o->m_nCallbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
    g_SteamDouble->callResults[call] = o;
}
inline void UnregisterCallResult(CCallbackBase* o, SteamAPICall_t call) {
    auto it = g_SteamDouble->callResults.find(call);
    // Removes the entry only if it belongs to this object, so an object cannot cancel a call that
    // another has taken over. After delivery the entry is gone and this does nothing.
    if (it != g_SteamDouble->callResults.end() && it->second == o) {
        g_SteamDouble->callResults.erase(it);
        o->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    }
}

// Only its address matters: it is the non-null library handle that Open returns.
inline int s_library;
inline void* Open(const char*, int* error) {
    // Counted before the failure check, so attempts that fail are included.
    g_SteamDouble->opens++;
    if (g_SteamDouble->openFails) {
        *error = 2;
        return nullptr;
    }
    return &s_library;
}
inline void* Symbol(void*, const char* name, int* error) {
    static const std::map<std::string, void*> exports = {
        {"SteamAPI_Init", reinterpret_cast<void*>(&Init)},
        {"SteamAPI_InitSafe", reinterpret_cast<void*>(&InitSafe)},
        {"SteamClient", reinterpret_cast<void*>(&Client)},
        {"SteamAPI_RunCallbacks", reinterpret_cast<void*>(&RunCallbacks)},
        {"SteamAPI_Shutdown", reinterpret_cast<void*>(&Shutdown)},
        {"SteamAPI_GetHSteamUser", reinterpret_cast<void*>(&GetHSteamUser)},
        {"SteamAPI_GetHSteamPipe", reinterpret_cast<void*>(&GetHSteamPipe)},
        {"SteamAPI_RegisterCallback", reinterpret_cast<void*>(&RegisterCallback)},
        {"SteamAPI_UnregisterCallback", reinterpret_cast<void*>(&UnregisterCallback)},
        {"SteamAPI_RegisterCallResult", reinterpret_cast<void*>(&RegisterCallResult)},
        {"SteamAPI_UnregisterCallResult", reinterpret_cast<void*>(&UnregisterCallResult)},
    };
    auto it = exports.find(name);
    // The comparison with missingExport is by content, as one side is a std::string. Names outside
    // the table fail in the same way, so a new entry point has to be added there first.
    if (it == exports.end() || name == g_SteamDouble->missingExport) {
        *error = 127;
        return nullptr;
    }
    return it->second;
}
inline void Close(void*) { g_SteamDouble->closes++; }
// The entry points work on whichever double g_SteamDouble points to at the time, so one backend
// serves a new double for each test.
inline const SteamLibBackend kBackend = {Open, Symbol, Close};
} // namespace steam_double
