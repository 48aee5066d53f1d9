// FakeSteamApi.cpp: a Steam client library for the tests. It exports the client's flat entry points
// (platform/SteamFlatApi.h) over a small in-memory Steam: one user, stats and achievements (stored on request, reset
// with or without the achievements), leaderboards with kept-best or forced uploads and ranged downloads, cloud files,
// workshop items with queries and subscriptions, screenshots. Asynchronous calls answer a call handle at once and their
// result comes out of the manual dispatch queue on the next frame the runtime runs.
//
// QV_STEAM_MISBEHAVE (a comma-separated list) makes it misbehave: "initfail" refuses to start, "short" hands every
// payload over one byte shorter than its record, "unknown" adds a callback of an id no one knows each frame, "stray"
// adds the completion of a call never made and a completion record cut short each frame (these added messages are
// handed over as they are, short or not). Built with QV_STEAM_WITHOUT_WORKSHOP it lacks every workshop
// name.
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "net/SteamDouble.h"
#include "platform/SteamFlatApi.h"

// Routes C-linkage Steam functions into one in-memory object, which the macros lower down generate
// from the call list in the flat API header. Init makes that object, Shutdown deletes it, and the
// exports that reach it through S() need it to exist. Answers and events collect in the base
// class's queue. RunFrame moves them to the ready list, Next hands them out one by one, and Result
// gives the payload of a finished call once Next has announced it. The misbehaving modes act at
// those dispatch steps and in Init, so the stats, board and workshop code stays the same in every
// mode.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The variable is read again on each call, so a mode can be switched on or off while the library
// is loaded. The match is a plain substring search: a mode name inside a longer word counts too,
// so no new mode should contain the name of another.
bool Misbehaves(const char* what) {
    const char* modes = std::getenv("QV_STEAM_MISBEHAVE");
    return modes && std::strstr(modes, what);
}

// Overrides the parts of SteamDouble that need state of their own or extra events, and adds the
// dispatch queue on top. Overrides that end in a SteamDouble call change the state first and leave
// the call's answer to the base.
class TestSteam final : public SteamDouble {
public:
    TestSteam() {
        appId = 480;
        personaNames[0x0110000100000002ull] = "Friend Two";
        // The user and the boards' other players; two names hold what a download's JSON text must escape.
        personaNames[steamId] = "Player One";
        personaNames[0x0110000100000011ull] = "Ann \"Ace\" Lee";
        personaNames[0x0110000100000012ull] = "back\\slash";
        achievements = {{"ACH_WIN", false}, {"ACH_LOSE", false}};
        intStats["NumGames"] = 0;
        floatStats["Distance"] = 0;
        // Two workshop items for queries to find: 9001 "Castle" with 3 votes up and 9002 "Tower"
        // with 4.
        for (int i = 0; i < 2; ++i) {
            SteamUGCDetails_t d{};
            d.m_nPublishedFileId = 9001 + i;
            d.m_eResult = 1;
            d.m_nConsumerAppID = appId;
            std::snprintf(d.m_rgchTitle, sizeof d.m_rgchTitle, "%s", i ? "Tower" : "Castle");
            std::snprintf(d.m_rgchDescription, sizeof d.m_rgchDescription, "item %d", i);
            std::snprintf(d.m_rgchTags, sizeof d.m_rgchTags, "level");
            d.m_ulSteamIDOwner = steamId;
            d.m_unVotesUp = 3 + i;
            queryResults.push_back(d);
        }
    }

    // Stats arrive once asked for; a store reports the stats and every achievement changed since the last store.
    bool RequestCurrentStats() override {
        Post(UserStatsReceived_t::k_iCallback, UserStatsReceived_t{appId, 1, steamId});
        return true;
    }
    bool StoreStats() override {
        Post(UserStatsStored_t::k_iCallback, UserStatsStored_t{appId, 1});
        // stored[name] adds a missing name as false, so an achievement that was never unlocked
        // compares equal and posts nothing. One unlocked since the last store posts a message, and
        // so does one that was stored as on and has been cleared since.
        for (const auto& [name, on] : achievements)
            if (stored[name] != on) {
                UserAchievementStored_t a{};
                a.m_nGameID = appId;
                std::snprintf(a.m_rgchAchievementName, sizeof a.m_rgchAchievementName, "%s", name.c_str());
                Post(UserAchievementStored_t::k_iCallback, a);
            }
        // Without this snapshot the next store would report the same achievements again.
        stored = achievements;
        return true;
    }
    // The names stay and only their values are reset. The stored snapshot is left alone, so
    // achievements cleared here are reported by the next StoreStats.
    bool ResetAllStats(bool achievementsToo) override {
        for (auto& [name, v] : intStats) v = 0;
        for (auto& [name, v] : floatStats) v = 0;
        if (achievementsToo)
            for (auto& [name, on] : achievements) on = false;
        return true;
    }

    // Boards: three other players on each new board; the user's score kept best (method 1) or forced (2).
    SteamAPICall_t FindOrCreateLeaderboard(const char* n, int sort, int display) override {
        // Sort direction and starting scores are set only when the name is new. Finding the board
        // again keeps its scores, whatever sort is passed.
        if (!boards.count(n)) {
            // The size is read before the insertion, so the first board gets handle 7000 and the
            // second 7001.
            const SteamLeaderboard_t b = 7000 + boards.size();
            boards[n] = b;
            ascending[b] = sort == 1;
            scores[b] = {{0x0110000100000011ull, 500}, {0x0110000100000012ull, 300}, {0x0110000100000013ull, 100}};
        }
        return SteamDouble::FindOrCreateLeaderboard(n, sort, display);
    }
    SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t b, int method, int32_t score, const int32_t* details,
                                          int count) override {
        // Zeroed at the start, so an unknown board is answered with no success, no change and
        // ranks of 0.
        LeaderboardScoreUploaded_t p{};
        p.m_hSteamLeaderboard = b;
        p.m_nScore = score;
        if (scores.count(b)) {
            auto& board = scores[b];
            const bool had = board.count(steamId) > 0;
            const int32_t old = had ? board[steamId] : 0;
            // An equal score is not better. On a new descending board (500, 300, 100) a first
            // upload of 400 goes from rank 0 to 2; then 350 by method 1 changes nothing, while by
            // method 2 it replaces the 400.
            const bool better = !had || (ascending[b] ? score < old : score > old);
            // Taken before the board is written, since Rank reads the current score.
            p.m_nGlobalRankPrevious = had ? Rank(b, steamId) : 0;
            if (method == 2 || better) {
                board[steamId] = score;
                // Details follow the score: an upload that is not kept leaves the earlier details
                // in place.
                userDetails[b].assign(details, details + count);
                p.m_bScoreChanged = 1;
            }
            p.m_nGlobalRankNew = Rank(b, steamId);
            p.m_bSuccess = 1;
        }
        return Answer(p);
    }
    // 0: global ranks start..end (from 1); 1: around the user, start..end places off the user's rank; 2: friends (all).
    SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t b, int type, int start, int end) override {
        // The map is ordered by user id, so the stable sort leaves equal scores in id order. An
        // unknown board gives an empty list.
        std::vector<std::pair<uint64_t, int32_t>> order(scores[b].begin(), scores[b].end());
        std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
            return ascending[b] ? x.second < y.second : x.second > y.second;
        });
        // The whole board, which is what type 2 gets, as does any type other than 0 and 1.
        int first = 1, last = int(order.size());
        if (type == 0) {
            first = start;
            last = end;
        } else if (type == 1) {
            // With the user at rank 2, start -1 and end 1 give ranks 1 to 3. Without a score,
            // first 1 and last 0 make the loop below run zero times.
            const int me = Rank(b, steamId);
            first = me ? me + start : 1;
            last = me ? me + end : 0;
        }
        std::vector<LeaderboardEntry_t> list;
        // Ranks count from 1 and the vector from 0. A range reaching past either end of the board
        // is clipped: -2 to 9 on a board of four gives ranks 1 to 4.
        for (int rank = std::max(first, 1); rank <= last && rank <= int(order.size()); ++rank)
            list.push_back({order[size_t(rank - 1)].first, rank, order[size_t(rank - 1)].second,
                            order[size_t(rank - 1)].first == steamId ? int32_t(userDetails[b].size()) : 0, 0});
        // Downloads are not removed, so the growing size keeps handles distinct: 555, then 556.
        const SteamLeaderboardEntries_t handle = 555 + downloads.size();
        // The list is a copy, so later uploads do not alter the ranks and scores of a finished
        // download.
        downloads[handle] = {b, list};
        return Answer(LeaderboardScoresDownloaded_t{b, handle, int32_t(list.size())});
    }
    bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t h, int i, LeaderboardEntry_t* e, int32_t* details,
                                       int max) override {
        auto it = downloads.find(h);
        // An unknown handle or an index outside the list returns before the outputs are touched.
        if (it == downloads.end() || i < 0 || i >= int(it->second.second.size())) return false;
        *e = it->second.second[size_t(i)];
        if (e->m_steamIDUser == steamId)
            for (int k = 0; k < e->m_cDetails && k < max; ++k) details[k] = userDetails[it->second.first][size_t(k)];
        return true;
    }

    // Subscriptions also tell every listener.
    SteamAPICall_t SubscribeItem(PublishedFileId_t item) override {
        // A repeated subscription does not list the item twice, but the event is still posted.
        if (std::find(subscribed.begin(), subscribed.end(), item) == subscribed.end()) subscribed.push_back(item);
        itemStates[item] = 1 | 4;
        itemFolders[item] = "/workshop/" + std::to_string(item);
        Post(RemoteStoragePublishedFileSubscribed_t::k_iCallback, RemoteStoragePublishedFileSubscribed_t{item, appId});
        return SteamDouble::SubscribeItem(item);
    }
    SteamAPICall_t UnsubscribeItem(PublishedFileId_t item) override {
        // For an item that is not subscribed the erasures do nothing, and the event is still
        // posted.
        subscribed.erase(std::remove(subscribed.begin(), subscribed.end(), item), subscribed.end());
        itemStates.erase(item);
        itemFolders.erase(item);
        Post(RemoteStoragePublishedFileUnsubscribed_t::k_iCallback,
             RemoteStoragePublishedFileUnsubscribed_t{item, appId});
        return SteamDouble::UnsubscribeItem(item);
    }

    // ---- manual dispatch ----
    struct Ready {
        Delivery d;
        bool asItIs; // a message of the misbehaving modes themselves, never cut
    };
    // Messages waiting for Next, oldest first.
    std::deque<Ready> ready;
    // Finished calls already announced by Next, kept until Result takes them.
    std::map<SteamAPICall_t, Delivery> completed;
    // The bytes the last message's m_pubParam points to; the following Next or FreeLastCallback
    // ends their use.
    std::vector<uint8_t> current;

    // Anything posted after this waits for the next frame. The added messages go behind the real
    // ones.
    void RunFrame() {
        for (Delivery& d : queue) ready.push_back({std::move(d), false});
        queue.clear();
        if (Misbehaves("unknown")) ready.push_back({{false, 0, 4242, std::vector<uint8_t>(8), false}, true});
        if (Misbehaves("stray")) {
            SteamAPICallCompleted_t c{987654321ull, LeaderboardFindResult_t::k_iCallback,
                                      uint32_t(sizeof(LeaderboardFindResult_t))};
            std::vector<uint8_t> bytes(sizeof c);
            std::memcpy(bytes.data(), &c, sizeof c);
            // The bytes are copied into the message, so the resize below shortens only the second
            // one. Being plain callbacks, neither puts an entry in completed.
            ready.push_back({{false, 0, SteamAPICallCompleted_t::k_iCallback, bytes, false}, true});
            bytes.resize(sizeof c - 4);
            ready.push_back({{false, 0, SteamAPICallCompleted_t::k_iCallback, bytes, false}, true});
        }
    }
    bool Next(CallbackMsg_t* m) {
        if (ready.empty()) return false;
        Delivery d = std::move(ready.front().d);
        // Read before pop_front, which destroys the entry.
        const int cut = Misbehaves("short") && !ready.front().asItIs ? 1 : 0;
        ready.pop_front();
        if (d.callResult) {
            // Under "short" only the announced size shrinks: a payload of 24 bytes is announced as
            // 23 but kept whole. The record must be built before d is moved away below.
            SteamAPICallCompleted_t c{d.call, d.callbackId, uint32_t(d.payload.size() - size_t(cut))};
            current.resize(sizeof c);
            std::memcpy(current.data(), &c, sizeof c);
            completed[d.call] = std::move(d);
            m->m_iCallback = SteamAPICallCompleted_t::k_iCallback;
        } else {
            current = d.payload;
            if (cut && !current.empty()) current.pop_back();
            m->m_iCallback = d.callbackId;
        }
        m->m_hSteamUser = 1;
        m->m_pubParam = current.data();
        m->m_cubParam = int(current.size());
        return true;
    }
    // The size must equal the full payload, so asking with the size announced under "short" is
    // refused. A refusal keeps the entry and leaves both outputs unwritten; a success removes it,
    // so a result can be taken once.
    bool Result(SteamAPICall_t call, void* out, int size, int expected, bool* failed) {
        auto it = completed.find(call);
        if (it == completed.end() || it->second.callbackId != expected || size_t(size) != it->second.payload.size())
            return false;
        std::memcpy(out, it->second.payload.data(), size_t(size));
        *failed = it->second.ioFailure;
        completed.erase(it);
        return true;
    }

private:
    // Achievements as they were at the last StoreStats.
    std::map<std::string, bool> stored;
    // True where a lower score ranks higher.
    std::map<SteamLeaderboard_t, bool> ascending;
    std::map<SteamLeaderboard_t, std::map<uint64_t, int32_t>> scores;
    std::map<SteamLeaderboard_t, std::vector<int32_t>> userDetails;
    std::map<SteamLeaderboardEntries_t, std::pair<SteamLeaderboard_t, std::vector<LeaderboardEntry_t>>> downloads;

    // One more than the number of strictly better scores, or 0 without a score. Ties share a rank:
    // with 500, 300, 300, 100 descending, both 300s are 2 and the 100 is 4.
    int Rank(SteamLeaderboard_t b, uint64_t user) {
        auto& board = scores[b];
        if (!board.count(user)) return 0;
        const int32_t mine = board[user];
        int rank = 1;
        for (const auto& [id, s] : board)
            if (ascending[b] ? s < mine : s > mine) ++rank;
        return rank;
    }
};

// Null before SteamAPI_Init and after SteamAPI_Shutdown.
TestSteam* s_steam = nullptr;
TestSteam* S() { return s_steam; }

} // namespace

// Puts the unnamed interface pointer before a call's own parameters: () becomes (void*) and (int
// a) becomes (void*, int a). __VA_OPT__ drops the comma when there are none.
#define QV_PARAMS(...) (void* __VA_OPT__(, ) __VA_ARGS__)
// P and A arrive with their parentheses, so P feeds QV_PARAMS and A becomes the argument list of
// method M.
#define QV_EXPORT_CALL(I, C, M, R, P, A)                                                                               \
    QV_EXPORT R SteamAPI_##I##_##C QV_PARAMS P { return S()->M A; }
#ifdef QV_STEAM_WITHOUT_WORKSHOP
// Pastes the interface name to choose a macro: ISteamUGC expands to nothing and the others to the
// normal export. An interface added to the call list needs its own line here.
#define QV_EXPORT_UNLESS_UGC(I, C, M, R, P, A) QV_EXPORT_IF_##I(I, C, M, R, P, A)
#define QV_EXPORT_IF_ISteamUGC(...)
#define QV_EXPORT_IF_ISteamUser QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamFriends QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamUtils QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamUserStats QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamApps QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamRemoteStorage QV_EXPORT_CALL
#define QV_EXPORT_IF_ISteamScreenshots QV_EXPORT_CALL
QV_STEAM_FLAT_CALLS(QV_EXPORT_UNLESS_UGC)
#else
QV_STEAM_FLAT_CALLS(QV_EXPORT_CALL)
QV_EXPORT void* SteamAPI_ISteamClient_GetISteamUGC(void*, HSteamUser, HSteamPipe, const char*) { return S(); }
#endif

// A repeated call keeps the existing object and its state.
QV_EXPORT bool SteamAPI_Init() {
    if (Misbehaves("initfail")) return false;
    if (!s_steam) s_steam = new TestSteam();
    return true;
}
QV_EXPORT bool SteamAPI_InitSafe() { return SteamAPI_Init(); }
// The state goes with the object, so the next Init starts from the constructor's data.
QV_EXPORT void SteamAPI_Shutdown() {
    delete s_steam;
    s_steam = nullptr;
}
// Delivers nothing: messages leave only through manual dispatch.
QV_EXPORT void SteamAPI_RunCallbacks() {}
QV_EXPORT HSteamUser SteamAPI_GetHSteamUser() { return 1; }
QV_EXPORT HSteamPipe SteamAPI_GetHSteamPipe() { return 2; }
QV_EXPORT void* SteamClient() { return S(); }

QV_EXPORT void SteamAPI_ManualDispatch_Init() {}
QV_EXPORT void SteamAPI_ManualDispatch_RunFrame(HSteamPipe) { S()->RunFrame(); }
QV_EXPORT bool SteamAPI_ManualDispatch_GetNextCallback(HSteamPipe, CallbackMsg_t* m) { return S()->Next(m); }
QV_EXPORT void SteamAPI_ManualDispatch_FreeLastCallback(HSteamPipe) { S()->current.clear(); }
QV_EXPORT bool SteamAPI_ManualDispatch_GetAPICallResult(HSteamPipe, SteamAPICall_t call, void* out, int size,
                                                        int expected, bool* failed) {
    return S()->Result(call, out, size, expected, failed);
}

// Each getter returns the same object, and the version string is ignored.
#define QV_EXPORT_SERVICE(N, I)                                                                                        \
    QV_EXPORT void* SteamAPI_ISteamClient_GetISteam##N(void*, HSteamUser, HSteamPipe, const char*) { return S(); }
#define QV_EXPORT_OTHER(N) QV_EXPORT_SERVICE(N, void)
QV_EXPORT_SERVICE(User, ISteamUser)
QV_EXPORT_SERVICE(Friends, ISteamFriends)
QV_EXPORT_SERVICE(UserStats, ISteamUserStats)
QV_EXPORT_SERVICE(Apps, ISteamApps)
QV_EXPORT_SERVICE(RemoteStorage, ISteamRemoteStorage)
QV_EXPORT_SERVICE(Screenshots, ISteamScreenshots)
QV_STEAM_FLAT_OTHERS(QV_EXPORT_OTHER)
QV_EXPORT void* SteamAPI_ISteamClient_GetISteamUtils(void*, HSteamPipe, const char*) { return S(); }
QV_EXPORT void SteamAPI_ISteamClient_SetWarningMessageHook(void*, SteamWarningHook hook) {
    // Calling the hook at once shows the caller that it was installed.
    if (hook) hook(0, "test Steam library: warnings hooked\n");
}
QV_EXPORT void SteamAPI_ISteamFriends_ActivateGameOverlayToWebPage(void*, const char* url, int) {
    S()->ActivateGameOverlayToWebPage(url);
}
QV_EXPORT bool SteamAPI_ISteamRemoteStorage_GetQuota(void*, uint64_t* total, uint64_t* available) {
    // GetQuota fills 32-bit values while the flat call has 64-bit outputs, hence the locals. Both
    // outputs are written whatever it returns.
    int32_t t = 0, a = 0;
    const bool ok = S()->GetQuota(&t, &a);
    *total = uint64_t(t);
    *available = uint64_t(a);
    return ok;
}
