// SteamStats.cpp: stats and achievements over the user stats interface (requested at start, stored once a frame when
// changed) and the leaderboards: a table of boards found or being found by name, a queue of uploads and downloads
// waiting for their board, and the find, upload and download results, which reach scripts as Steam async events.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Mutex.h"
#include "foundation/TextHelpers.h"
#include "net/Steam.h"

namespace {

// The size counts the closing zero, so 127 characters of a name are kept. Comparisons also stop at
// 127, which makes two names that first differ later than that the same board.
constexpr int kBoardNameSize = 128;
// Fixes the arrays in LeaderboardDownloadResult. A larger result from Steam is cut to this count
// before anything is copied.
constexpr int kMaxDownloadEntries = 100;
constexpr int kMaxEntryDetails = 64;
// Equals kMaxEntryDetails words of four bytes, 64 * 4 = 256, so a full block uploaded here fits
// the details array of a downloaded entry.
constexpr int kMaxDetailBytes = 256;

// ---- stats callbacks -----------------------------------------------------------------------------------------------

bool s_statsReceived = false;
// Set by a successful write or a reset, and cleared in SteamStats_StorePending once the library
// accepts the store. Many writes in one frame therefore cost one store.
bool s_statsDirty = false;

// Steam can deliver stats callbacks that concern another game. The app id is widened to 64 bits
// and must match the whole game id.
bool ForThisGame(uint64_t gameId) { return gameId == uint64_t(Steam_RunningAppId()); }

// Registers for three broadcast callbacks while the object lives in s_statCallbacks. The numbers
// 1101 to 1103 are Steam's own callback ids for the payload types beside them, so an id and its
// payload type have to be changed together.
class UserStatCallbacks {
public:
    UserStatCallbacks()
        : m_stored(this, &UserStatCallbacks::OnStatsStored, 1102),
          m_achievementStored(this, &UserStatCallbacks::OnAchievementStored, 1103),
          m_received(this, &UserStatCallbacks::OnStatsReceived, 1101) {}
    void OnStatsReceived(UserStatsReceived_t* p) {
        if (!ForThisGame(p->m_nGameID)) return;
        // 1 is Steam's OK result. On any other result the flag stays as it was, so reads and
        // writes keep returning 0 if no earlier request succeeded.
        if (p->m_eResult == 1) {
            DebugConsole->Output("Received stats and achievements from Steam\n");
            s_statsReceived = true;
        } else {
            DebugConsole->Output("RequestStats - failed: %d\n", p->m_eResult);
        }
    }
    // Reports the outcome of StoreStats in the console and changes no state. Result 8 is Steam's
    // invalid parameter code, which it uses when some stats broke their configured limits. The
    // dirty flag was already settled when the store was started.
    void OnStatsStored(UserStatsStored_t* p) {
        if (!ForThisGame(p->m_nGameID)) return;
        if (p->m_eResult == 1)
            DebugConsole->Output("StoreStats - success\n");
        else if (p->m_eResult == 8)
            DebugConsole->Output("StoreStats - some failed to validate\n");
        else
            DebugConsole->Output("Error storing stats\n");
    }
    void OnAchievementStored(UserAchievementStored_t* p) {
        if (!ForThisGame(p->m_nGameID)) return;
        DebugConsole->Output("achievement store SUCCESS\n");
    }

private:
    SteamCallback<UserStatCallbacks, UserStatsStored_t> m_stored;
    SteamCallback<UserStatCallbacks, UserAchievementStored_t> m_achievementStored;
    SteamCallback<UserStatCallbacks, UserStatsReceived_t> m_received;
};

UserStatCallbacks* s_statCallbacks = nullptr;

ISteamUserStats* Stats() { return Steam_UserStats(); }
// Reads and writes wait for the stats to arrive.
bool StatsUsable() { return s_statsReceived && Stats(); }

// ---- leaderboard tables --------------------------------------------------------------------------------------------

struct LeaderboardRecord {
    // Meaningful once found is 1. Until then it stays 0 and Leaderboard_Find refuses to hand it
    // out.
    SteamLeaderboard_t handle = 0;
    char name[kBoardNameSize] = {};
    // 0 while a find is in flight. A board that turns out not to exist loses its record, so a
    // record is either found or still being looked for.
    uint8_t found = 0;
    // Set when a find-or-create call has been issued for the name, so that a repeated create does
    // not issue another. A plain find leaves it 0, which lets a later create still go out.
    uint8_t createPending = 0;
};

// One upload or download held back until its board has a handle. The upload flag decides which
// fields count: score, postId, forceUpdate and details for an upload, the request type, range and
// requestId for a download.
struct LeaderboardPendingOp {
    char name[kBoardNameSize] = {};
    bool upload = false;
    int32_t requestType = 0, rangeStart = 0, rangeEnd = 0;
    // Stays -1 for an upload, which has no node on the request list.
    int32_t requestId = -1; // the download's request node
    int32_t score = 0, postId = 0;
    uint8_t forceUpdate = 0;
    std::vector<int32_t> details;
    LeaderboardPendingOp* next = nullptr;
};

// Growth and removal move the records, so pointers into this table must not be kept across calls.
// The find handler keeps the board's name instead and looks the record up again when its answer
// arrives.
std::vector<LeaderboardRecord> s_boards;
// Head of a singly linked list that owns its operations. They are freed when sent, when their
// board proves missing, or at shutdown.
LeaderboardPendingOp* s_pending = nullptr;
int32_t s_postId = 1;

// A null name becomes an empty one. strncpy writes no terminator when the source has 127
// characters or more, so the last byte is set by hand.
void CopyName(char (&to)[kBoardNameSize], const char* from) {
    std::strncpy(to, from ? from : "", kBoardNameSize - 1);
    to[kBoardNameSize - 1] = 0;
}

// A linear search that compares the 127 characters a record can hold, so a longer name still
// matches its shortened copy. The returned pointer is good until the next push to or removal from
// s_boards.
LeaderboardRecord* FindRecord(const char* name) {
    for (LeaderboardRecord& r : s_boards)
        if (std::strncmp(r.name, name, kBoardNameSize - 1) == 0) return &r;
    return nullptr;
}

// Overwrites the record with the last one and shortens the table, so nothing else has to shift.
// Removing A from A, B, C leaves C, B. Afterwards r points at a different board or past the end
// and must not be used.
void RemoveRecord(LeaderboardRecord* r) {
    *r = s_boards.back();
    s_boards.pop_back();
}

// The download's result: the data of its request node, written by the download result and read by the event.
struct LeaderboardDownloadResult {
    SteamLeaderboard_t board = 0;
    char name[kBoardNameSize] = {};
    int32_t count = 0;
    LeaderboardEntry_t entries[kMaxDownloadEntries] = {};
    struct Details {
        int32_t count;
        int32_t words[kMaxEntryDetails];
    } details[kMaxDownloadEntries] = {};
};

// A download's node on the async request list: pending until its result (or the board's absence) completes it.
struct LeaderboardDownloadNode : HTTP_REQ_CONTEXT {
    LeaderboardDownloadResult result;
    // Negative means failure. Leaderboard_FormatDownload then ignores the result and builds an
    // event with status -1.
    int32_t outcome = 0;
};

// The entry's name as JSON string content: a backslash before every double quote, every backslash doubled.
std::string EscapedName(const char* name) {
    // The name a"b\c becomes a\"b\\c. Without this, a quote in a player's name would end the JSON
    // string early and break the whole entries text.
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out;
}

// The process function of a download node: it turns the finished result into the event map, hands
// the map back through mapId and returns the event kind. Its address also serves as a type tag,
// since the code that completes a node compares node->process with it before writing any download
// fields.
int Leaderboard_FormatDownload(HTTP_REQ_CONTEXT* node, void*, int32_t* mapId) {
    auto* n = static_cast<LeaderboardDownloadNode*>(node);
    const LeaderboardDownloadResult& r = n->result;
    const int map = DS_MapCreate();
    DS_MapAddString(map, "event_type", "leaderboard_download");
    DS_MapAddReal(map, "id", n->id);
    if (n->outcome >= 0) {
        std::string text = "{\n\"entries\": [\n";
        // Just the fixed text and two numbers are printed through this buffer. Names and encoded
        // data are appended to the string directly, so their length does not matter here.
        char line[512];
        for (int i = 0; i < r.count; ++i) {
            const LeaderboardEntry_t& e = r.entries[i];
            ISteamFriends* friends = Steam_Friends();
            // Names are looked up when the event is built, not when the scores arrive. Without the
            // friends interface the name is empty and the entry still appears.
            const std::string name = EscapedName(friends ? friends->GetFriendPersonaName(e.m_steamIDUser) : "");
            text += "{ \"name\":\"";
            text += name;
            const int details = r.details[i].count;
            if (details > 0) {
                // The detail words go out as raw bytes in Base64, four bytes for a word. An upload
                // of 5 bytes was padded to two words, so it comes back as 8 bytes. A full 64 words
                // make 344 characters.
                std::string data =
                    Base64_Encode(reinterpret_cast<const uint8_t*>(r.details[i].words), size_t(details) * 4);
                std::snprintf(line, sizeof line, "\" , \"score\":%d , \"rank\":%d, \"data\":\"", e.m_nScore,
                              e.m_nGlobalRank);
                text += line;
                text += data;
                text += "\" }";
            } else {
                std::snprintf(line, sizeof line, "\" , \"score\":%d , \"rank\":%d }", e.m_nScore, e.m_nGlobalRank);
                text += line;
            }
            // JSON allows no comma after the last element, so the last entry gets a bare line
            // break.
            text += i + 1 < r.count ? ",\n" : "\n";
        }
        text += "]}";
        DS_MapAddReal(map, "status", 0);
        DS_MapAddString(map, "lb_name", r.name);
        DS_MapAddReal(map, "num_entries", r.count);
        DS_MapAddString(map, "entries", text.c_str());
    } else {
        // A failed download carries the same keys as a good one, but lb_name and entries are the
        // number 0 instead of strings. Scripts should test status before parsing entries.
        DS_MapAddReal(map, "status", -1);
        DS_MapAddReal(map, "lb_name", 0);
        DS_MapAddReal(map, "num_entries", 0);
        DS_MapAddReal(map, "entries", 0);
    }
    *mapId = map;
    return kSteamEvent;
}

// ---- call-result handlers ------------------------------------------------------------------------------------------

class CLeaderboardFindHandler final : public SteamPendingRequest {
public:
    CLeaderboardFindHandler(const char* name, int create, int sort, int display)
        : m_create(create), m_sort(sort), m_display(display) {
        CopyName(m_name, name);
    }
    // Kept apart from the constructor because OnResult calls it again when it repeats the call
    // after an I/O failure.
    void Bind(SteamAPICall_t call) { m_result.Set(call, this, &CLeaderboardFindHandler::OnResult); }
    void OnResult(LeaderboardFindResult_t* p, bool ioFailure);

private:
    SteamCallResult<CLeaderboardFindHandler, LeaderboardFindResult_t> m_result;
    // A copy, since the caller's string need not live until the answer comes. It is the key by
    // which OnResult finds the board's record.
    char m_name[kBoardNameSize];
    int m_create, m_sort, m_display;
};

// Created with new for one started call, after which no pointer to it is kept here. It carries the
// post id to the event and deletes itself when the answer arrives.
class CLeaderboardUploadHandler final : public SteamPendingRequest {
public:
    CLeaderboardUploadHandler(int32_t postId, SteamAPICall_t call) : m_postId(postId) {
        m_result.Set(call, this, &CLeaderboardUploadHandler::OnResult);
    }
    void OnResult(LeaderboardScoreUploaded_t* p, bool ioFailure) {
        // The handler holds no board name, so it asks the library for it by handle. A missing name
        // becomes an empty string before it reaches the console and the event.
        const char* name = Stats() ? Stats()->GetLeaderboardName(p->m_hSteamLeaderboard) : nullptr;
        name = name ? name : "";
        double success = 0, updated = 0;
        if (ioFailure) {
            DebugConsole->Output("IO Error uploading score %d to \"%s\"\n", p->m_nScore, name);
        } else if (p->m_bSuccess) {
            DebugConsole->Output(p->m_bScoreChanged ? "uploaded score %d to lb %s - score was updated\n"
                                                    : "uploaded score %d to lb %s - score was not updated\n",
                                 p->m_nScore, name);
            success = 1;
            // An upload can succeed without changing the board: with the keep-best method a score
            // worse than the stored one gives success 1 and updated 0.
            updated = p->m_bScoreChanged ? 1 : 0;
        } else {
            DebugConsole->Output("Failed to upload score %d to \"%s\"\n", p->m_nScore, name);
        }
        const int map = DS_MapCreate();
        DS_MapAddString(map, "event_type", "leaderboard_upload");
        DS_MapAddString(map, "lb_name", name);
        DS_MapAddReal(map, "success", success);
        DS_MapAddReal(map, "updated", updated);
        DS_MapAddReal(map, "post_id", m_postId);
        DS_MapAddReal(map, "score", p->m_nScore);
        Async_PostEvent(map, kSteamEvent);
        delete this;
    }

private:
    SteamCallResult<CLeaderboardUploadHandler, LeaderboardScoreUploaded_t> m_result;
    int32_t m_postId;
};

// Holds the request's id rather than a pointer to the node, because the node belongs to the async
// list and may be gone when Steam answers. A lookup by id then simply fails.
class CLeaderboardDownloadHandler final : public SteamPendingRequest {
public:
    CLeaderboardDownloadHandler(int32_t requestId, SteamAPICall_t call) : m_requestId(requestId) {
        m_result.Set(call, this, &CLeaderboardDownloadHandler::OnResult);
    }
    void OnResult(LeaderboardScoresDownloaded_t* p, bool ioFailure) {
        {
            // Held from the lookup until the entries are filled. The inner block ends the lock
            // before the handler deletes itself.
            MutexLock lock(Async_HttpMutex());
            auto* node = static_cast<LeaderboardDownloadNode*>(Async_FindNode(m_requestId));
            // The cast above checks nothing at run time. Comparing the process function proves
            // that the node really is a download node.
            if (!node || node->process != Leaderboard_FormatDownload) {
                DebugConsole->Output("ERROR: failed to identify context for leaderboard download result\n");
            } else {
                // The status is set before the entries are filled, which relies on the mutex being
                // held to the end of the block.
                node->status = 7;
                if (ioFailure) {
                    node->outcome = -1;
                    DebugConsole->Output("Download leaderboard scores: IO Failure\n");
                } else {
                    node->outcome = 1;
                    LeaderboardDownloadResult& r = node->result;
                    // Keeps the count within the arrays: 250 entries become 100, and the next line
                    // turns a negative count into 0.
                    r.count = p->m_cEntryCount < kMaxDownloadEntries ? p->m_cEntryCount : kMaxDownloadEntries;
                    if (r.count < 0) r.count = 0;
                    r.board = p->m_hSteamLeaderboard;
                    CopyName(r.name, Stats() ? Stats()->GetLeaderboardName(p->m_hSteamLeaderboard) : "");
                    DebugConsole->Output("got scores for lb:%s %d entries\n", r.name, r.count);
                    for (int i = 0; i < r.count; ++i) {
                        if (Stats())
                            Stats()->GetDownloadedLeaderboardEntry(p->m_hSteamLeaderboardEntries, i, &r.entries[i],
                                                                   r.details[i].words, kMaxEntryDetails);
                        // The library is told how many words fit, but the entry's own count is
                        // clamped again because the formatter sizes its Base64 input from it. A
                        // count of 70 is stored as 64.
                        const int32_t d = r.entries[i].m_cDetails;
                        r.details[i].count = d < 0 ? 0 : d > kMaxEntryDetails ? kMaxEntryDetails : d;
                    }
                }
            }
        }
        delete this;
    }

private:
    SteamCallResult<CLeaderboardDownloadHandler, LeaderboardScoresDownloaded_t> m_result;
    int32_t m_requestId;
};

// ---- the queue ----------------------------------------------------------------------------------------------------

void CompleteDownloadNode(int32_t requestId, int32_t outcome) {
    MutexLock lock(Async_HttpMutex());
    auto* node = static_cast<LeaderboardDownloadNode*>(Async_FindNode(requestId));
    // Checks the same tag as the download handler. A request that has already left the list is
    // skipped silently.
    if (node && node->process == Leaderboard_FormatDownload) {
        node->outcome = outcome;
        node->status = 7;
    }
}

// Sends one queued operation to a board whose handle is now known. It does not free the operation;
// Leaderboard_FlushPending has already unlinked it and deletes it afterwards.
void Leaderboard_SendPending(LeaderboardPendingOp* op, SteamLeaderboard_t board) {
    const char* name = Stats()->GetLeaderboardName(board);
    name = name ? name : "";
    if (op->upload) {
        DebugConsole->Output("Sending queued LB post: %s, %d \n", name, op->score);
        // 2 is Steam's force-update method, which replaces the stored score, and 1 keeps the
        // better of the two. An empty details vector is passed as null with length 0.
        const SteamAPICall_t call = Stats()->UploadLeaderboardScore(board, op->forceUpdate ? 2 : 1, op->score,
                                                                    op->details.empty() ? nullptr : op->details.data(),
                                                                    int(op->details.size()));
        if (call) new CLeaderboardUploadHandler(op->postId, call);
    } else {
        DebugConsole->Output("Sending queued LB get: %s, %d, %d, %d, %d \n", name, op->requestId, op->requestType,
                             op->rangeStart, op->rangeEnd);
        const SteamAPICall_t call =
            Stats()->DownloadLeaderboardEntries(board, op->requestType, op->rangeStart, op->rangeEnd);
        if (call) new CLeaderboardDownloadHandler(op->requestId, call);
    }
}

// Walks the whole queue, sends what has a found board and leaves the rest in place. The walk holds
// a pointer to the link itself, so removing the head needs no special case. New operations are
// pushed at the front, so A, B, C queued for one board go out as C, B, A.
void Leaderboard_FlushPending() {
    LeaderboardPendingOp** at = &s_pending;
    while (LeaderboardPendingOp* op = *at) {
        const LeaderboardRecord* r = FindRecord(op->name);
        if (r && r->found) {
            *at = op->next;
            Leaderboard_SendPending(op, r->handle);
            delete op;
        } else {
            at = &op->next;
        }
    }
}

// Removes the operations waiting for a board that does not exist. A queued download first has its
// node completed with -1, which gives the script its failure event; a queued upload has no node to
// complete.
void Leaderboard_DropPending(const char* name) {
    LeaderboardPendingOp** at = &s_pending;
    while (LeaderboardPendingOp* op = *at) {
        if (std::strncmp(op->name, name, kBoardNameSize - 1) == 0) {
            *at = op->next;
            if (!op->upload) CompleteDownloadNode(op->requestId, -1);
            delete op;
        } else {
            at = &op->next;
        }
    }
}

void PushPending(LeaderboardPendingOp* op) {
    op->next = s_pending;
    s_pending = op;
}

// A zero create looks for an existing board and ignores sort and display. The handler gets all the
// arguments so that it can repeat exactly the same call.
void IssueFind(const char* name, int create, int sort, int display) {
    const SteamAPICall_t call =
        create ? Stats()->FindOrCreateLeaderboard(name, sort, display) : Stats()->FindLeaderboard(name);
    if (call) (new CLeaderboardFindHandler(name, create, sort, display))->Bind(call);
}

// Returns true and fills the handle when the board is known. False means that a find is under way
// and the caller should queue its operation; the handle is then untouched. Just the first request
// for a name starts a find, later ones see the record and wait.
bool Leaderboard_Find(const char* name, SteamLeaderboard_t* handle) {
    if (LeaderboardRecord* r = FindRecord(name)) {
        if (!r->found) return false;
        *handle = r->handle;
        return true;
    }
    LeaderboardRecord r;
    CopyName(r.name, name);
    // The record has to be in the table before the answer arrives, since OnResult gives up when it
    // finds none.
    s_boards.push_back(r);
    IssueFind(name, 0, 0, 0);
    return false;
}

// Like Leaderboard_Find, but creates the board if needed. If a plain find is already in flight for
// the name, its record is reused and a create call goes out beside it.
bool Leaderboard_FindOrCreate(const char* name, SteamLeaderboard_t* handle, int sort, int display) {
    if (LeaderboardRecord* r = FindRecord(name)) {
        if (r->found) {
            *handle = r->handle;
            return true;
        }
        if (r->createPending) return false;
        r->createPending = 1;
    } else {
        LeaderboardRecord entry;
        CopyName(entry.name, name);
        entry.createPending = 1;
        s_boards.push_back(entry);
    }
    IssueFind(name, 1, sort, display);
    return false;
}

// Settles one find. The handler deletes itself on every path except a repeated call, where it is
// bound again and has to stay alive for the next answer.
void CLeaderboardFindHandler::OnResult(LeaderboardFindResult_t* p, bool ioFailure) {
    LeaderboardRecord* r = FindRecord(m_name);
    if (!r) {
        DebugConsole->Output("ERROR: failed to find entry for leaderboard: %s\n", m_name);
        delete this;
        return;
    }
    if (ioFailure) {
        DebugConsole->Output("IO Error finding leaderboard \"%s\" - retrying\n", m_name);
        const SteamAPICall_t call =
            m_create ? Stats()->FindOrCreateLeaderboard(m_name, m_sort, m_display) : Stats()->FindLeaderboard(m_name);
        if (call) {
            Bind(call);
            return;
        }
        delete this;
        return;
    }
    if (p->m_bLeaderboardFound) {
        DebugConsole->Output("found leaderboard: %s\n", m_name);
        r->handle = p->m_hSteamLeaderboard;
        r->found = 1;
        // Must follow the two assignments above, because the flush looks the board up again and
        // skips records not marked found.
        Leaderboard_FlushPending();
    } else {
        DebugConsole->Output("Failed to find leaderboard \"%s\"\n", m_name);
        Leaderboard_DropPending(m_name);
        // Removing the record lets a later request for the same name start a new find. It comes
        // last because it moves another board into the place r points to.
        RemoveRecord(r);
    }
    delete this;
}

} // namespace

// ---- start and end ------------------------------------------------------------------------------------------------

void Steam_UserStats_Init() {
    // Init can run again without a shutdown between: the old registrations are deleted first, and
    // deleting null does nothing.
    delete s_statCallbacks;
    s_statCallbacks = new UserStatCallbacks();
    s_boards.clear();
    // Room for 64 boards without a reallocation; the table still grows beyond that.
    s_boards.reserve(64);
    s_statsReceived = false;
    s_statsDirty = false;
    // Asked for after the callback object exists, so the answer has somewhere to arrive. It ends
    // in OnStatsReceived, which opens the stats to reads and writes.
    if (Stats()) Stats()->RequestCurrentStats();
}

// Queued operations are freed without being sent, and their scripts get no event from here.
void Steam_UserStats_Shutdown() {
    delete s_statCallbacks;
    s_statCallbacks = nullptr;
    s_boards.clear();
    while (LeaderboardPendingOp* op = s_pending) {
        s_pending = op->next;
        delete op;
    }
}

void SteamStats_StorePending() {
    if (!s_statsReceived || !s_statsDirty || !Stats()) return;
    DebugConsole->Output("StoreStats called\n");
    // StoreStats returns false when it could not start, which leaves the flag set and makes the
    // next call try again.
    s_statsDirty = !Stats()->StoreStats();
}

double SteamStats_IsReady() { return s_statsReceived ? 1 : 0; }

// ---- achievements and stats ---------------------------------------------------------------------------------------

namespace {
// Turns a library result into the script's 1 or 0 and marks the stats dirty on success. A refused
// write, such as one to an unknown name, causes no store.
double Written(bool ok) {
    if (ok) s_statsDirty = true;
    return ok ? 1 : 0;
}
} // namespace

// Changes the library's local copy. The change goes to Steam with the next
// SteamStats_StorePending.
double SteamAchievement_Set(const char* name) { return StatsUsable() ? Written(Stats()->SetAchievement(name)) : 0; }

double SteamAchievement_Clear(const char* name) { return StatsUsable() ? Written(Stats()->ClearAchievement(name)) : 0; }

double SteamAchievement_Get(const char* name) {
    if (!StatsUsable()) return 0;
    bool achieved = false;
    // Gives 0 both for a locked achievement and for a failed read, so a script cannot tell a
    // misspelt name from one not yet earned.
    return Stats()->GetAchievement(name, &achieved) && achieved ? 1 : 0;
}

double SteamStat_SetInt(const char* name, int32_t value) {
    return StatsUsable() ? Written(Stats()->SetStat(name, value)) : 0;
}

double SteamStat_SetFloat(const char* name, double value) {
    // The cast picks the float overload of SetStat; a plain double would be ambiguous between the
    // integer and float versions.
    return StatsUsable() ? Written(Stats()->SetStat(name, float(value))) : 0;
}

double SteamStat_SetAvgRate(const char* name, double count, double duration) {
    return StatsUsable() ? Written(Stats()->UpdateAvgRateStat(name, float(count), duration)) : 0;
}

double SteamStat_GetInt(const char* name) {
    int32_t value = 0;
    if (!StatsUsable() || !Stats()->GetStat(name, &value)) return 0;
    return value;
}

double SteamStat_GetFloat(const char* name) {
    float value = 0;
    if (!StatsUsable() || !Stats()->GetStat(name, &value)) return 0;
    return double(value);
}

// Steam hands out an average rate stat as its computed float value, so the float read serves for
// it too.
double SteamStat_GetAvgRate(const char* name) { return SteamStat_GetFloat(name); }

void SteamStats_ResetAll(bool achievementsToo) {
    if (!StatsUsable()) return;
    Stats()->ResetAllStats(achievementsToo);
    // Marked dirty without looking at the result, so the reset is followed by a store.
    s_statsDirty = true;
}

// ---- leaderboards -------------------------------------------------------------------------------------------------

double SteamLeaderboard_Create(const char* name, int sortMethod, int displayType) {
    if (!SteamUser_IsLoggedOn() || !Stats()) {
        DebugConsole->Output("Create leaderboard failed: must be logged on\n");
        return 0;
    }
    SteamLeaderboard_t handle = 0;
    // The handle is not needed here, the call just makes sure a find-or-create is running. The
    // returned 1 means the request was taken, not that the board exists.
    Leaderboard_FindOrCreate(name, &handle, sortMethod, displayType);
    return 1;
}

// Returns the post id that the upload event later repeats as post_id, or -1 when not logged on. A
// negative bufferIndex means no details, and a buffer that does not exist costs the data but not
// the score.
double SteamLeaderboard_UploadScore(const char* name, int32_t score, int bufferIndex, bool forceUpdate) {
    if (!SteamUser_IsLoggedOn() || !Stats()) {
        DebugConsole->Output("Upload score failed: must be logged on\n");
        return -1;
    }
    std::vector<int32_t> details;
    if (bufferIndex >= 0) {
        IBuffer* buffer = Buffer_Get(bufferIndex);
        if (!buffer) {
            DebugConsole->Output("buffer index %d does not exist - no data will be uploaded\n", bufferIndex);
        } else if (buffer->Tell() >= 1) {
            // The buffer's position marks how much was written, so the bytes from the start up to
            // it are the data.
            int bytes = buffer->Tell();
            if (bytes > kMaxDetailBytes) {
                DebugConsole->Output("steam_upload_score_buffer: requested upload of %d bytes was truncated to max "
                                     "of 256 bytes\n",
                                     bytes);
                bytes = kMaxDetailBytes;
            }
            // Never past the buffer's own bytes (a position can stand at its end).
            const int available = buffer->Size() < bytes ? buffer->Size() : bytes;
            // Zeroed so that the padding of the last word, and any bytes the buffer could not
            // supply, are 0.
            uint8_t block[kMaxDetailBytes] = {};
            if (buffer->Data() && available > 0) std::memcpy(block, buffer->Data(), size_t(available));
            // Rounds up to whole words: 5 bytes give 2 words, 256 give 64. The loop below builds
            // them with the lowest byte first, whatever the machine's byte order.
            details.resize(size_t((bytes + 3) / 4));
            for (size_t i = 0; i < details.size(); ++i)
                details[i] = int32_t(uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
                                     uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24);
        }
    }
    const int32_t postId = s_postId;
    SteamLeaderboard_t handle = 0;
    if (Leaderboard_Find(name, &handle)) {
        const SteamAPICall_t call = Stats()->UploadLeaderboardScore(
            handle, forceUpdate ? 2 : 1, score, details.empty() ? nullptr : details.data(), int(details.size()));
        if (call) new CLeaderboardUploadHandler(postId, call);
    } else {
        auto* op = new LeaderboardPendingOp();
        CopyName(op->name, name);
        op->upload = true;
        op->score = score;
        op->postId = postId;
        op->forceUpdate = forceUpdate ? 1 : 0;
        op->details = details;
        PushPending(op);
    }
    ++s_postId;
    return postId;
}

// Returns the id of the request node, which is also the "id" in the event. The node goes on the
// list first, so that whichever way the request ends there is something to complete.
double SteamLeaderboard_DownloadScores(const char* name, int requestType, int start, int end) {
    if (!SteamUser_IsLoggedOn() || !Stats()) {
        DebugConsole->Output("Download scores failed: must be logged on\n");
        return -1;
    }
    auto* node = new LeaderboardDownloadNode();
    node->process = Leaderboard_FormatDownload;
    Async_PushNode(node);
    // Copied out at once, because from here on the node is reached through its id and not through
    // this pointer.
    const int32_t requestId = node->id;
    SteamLeaderboard_t handle = 0;
    if (Leaderboard_Find(name, &handle)) {
        if (const SteamAPICall_t call = Stats()->DownloadLeaderboardEntries(handle, requestType, start, end))
            new CLeaderboardDownloadHandler(requestId, call);
    } else {
        auto* op = new LeaderboardPendingOp();
        CopyName(op->name, name);
        op->requestType = requestType;
        op->rangeStart = start;
        op->rangeEnd = end;
        op->requestId = requestId;
        PushPending(op);
    }
    return requestId;
}

// Counts boards still being looked for as well as found ones.
int SteamLeaderboard_TableCount() { return int(s_boards.size()); }

int SteamLeaderboard_PendingCount() {
    int n = 0;
    for (LeaderboardPendingOp* op = s_pending; op; op = op->next) ++n;
    return n;
}

// Uploads already queued or sent keep the ids they were given.
void SteamLeaderboard_ResetPostIds() { s_postId = 1; }
