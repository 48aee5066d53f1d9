// Function_Achievement.cpp: the achievement queue, its cache file in the save area, the per-frame state machine that
// hands queued posts to the achievement service one at a time, and the achievement_* built-ins.
//
// The cache file is the player name followed by "achievementcache.dat": the records from head to tail, packed with
// no header, each {u32 type, zero-terminated name, u32 value}, little-endian. This platform has no achievement
// service: achievements stay unavailable, so the built-ins post nothing and the state machine stays idle, but the
// queue and its file work the same: a post handed on waits for the service's answer (Achievement_SetState), which no
// service gives here.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "builtins/BuiltinSupport.h"
#include "builtins/QuibFamily.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Mutex.h"

namespace {

// The queue is a doubly linked list of records. head, tail and count always change together
// through LinkAtTail and UnlinkRecord. current is the record handed to the service and waiting for
// its outcome. state is the Achievement_Update step (0 to 4), and backoff counts the frames left
// in step 4.
struct QueueState {
    AchievementRecord* head = nullptr;
    AchievementRecord* tail = nullptr;
    int count = 0;
    AchievementRecord* current = nullptr;
    int state = 0;
    int backoff = 0;
};

QueueState s_queue;
// Written by Achievement_SetAvailable and read by the built-ins and Achievement_Update; it starts
// false, so nothing is posted until it is set.
std::atomic<bool> s_available{false};
std::atomic<Mutex*> s_lock{nullptr};
bool s_loading = false; // the load writes the file once at its end, not after every record

// Appends v as four bytes, lowest first: 0x01020304 is pushed as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The inverse of PutU32; the caller must make sure four bytes are readable at p.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Appending to an empty list also makes r the head. Nothing is saved here; callers decide when the
// file is rewritten.
void LinkAtTail(AchievementRecord* r) {
    r->next = nullptr;
    r->previous = s_queue.tail;
    if (s_queue.tail != nullptr)
        s_queue.tail->next = r;
    else
        s_queue.head = r;
    s_queue.tail = r;
    ++s_queue.count;
}

// Detaches r without freeing it. r must be in this queue, or head, tail and count go out of step.
void UnlinkRecord(AchievementRecord* r) {
    if (r->previous != nullptr)
        r->previous->next = r->next;
    else
        s_queue.head = r->next;
    if (r->next != nullptr)
        r->next->previous = r->previous;
    else
        s_queue.tail = r->previous;
    r->next = r->previous = nullptr;
    --s_queue.count;
}

// The checks of the three posting built-ins: result 0, then 2 arguments, a string and a real.
bool PostArguments(RValue& result, int argc, RValue* args) {
    // The old result is released before it is overwritten, and the result stays 0 even when the
    // argument check fails.
    RValue_Free(&result);
    result = RValue_MakeReal(0.0);
    return Service_CheckArguments(2, args, argc, {VALUE_STRING, VALUE_REAL});
}

// The stubs read the arguments they were given, never one beyond the call (achievement_show is registered for two
// arguments but takes a third when it is passed).
void ReadText(int argc, RValue* args, int i) {
    if (i < argc) (void)Arg_GetString(args, argc, i);
}
void ReadNumber(int argc, RValue* args, int i) {
    if (i < argc) (void)Arg_GetReal(args, argc, i);
}

void F_AchievementAvailable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, Achievements_Available() ? 1.0 : 0.0);
}

// The posts check their arguments and answer 0: there is no service on this platform to post to.
void F_AchievementPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PostArguments(result, argc, args);
}

void F_AchievementIncrement(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PostArguments(result, argc, args);
}

void F_AchievementPostScore(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PostArguments(result, argc, args);
}

void F_AchievementEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Prints this line on every call, whatever the arguments.
    ReleaseConsole->Output("Calling F_Quib_AchievementEvent\n");
    ReadText(argc, args, 0);
}

void F_AchievementGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    ReadText(argc, args, 0);
}

void F_AchievementLoadProgress(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, 0.0); }

void F_AchievementLoadLeaderboard(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    ReadText(argc, args, 0);
    for (int i = 1; i < 4; ++i) ReadNumber(argc, args, i);
}

void F_AchievementSendChallenge(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    ReadText(argc, args, 0);
    ReadText(argc, args, 1);
    ReadNumber(argc, args, 2);
    ReadNumber(argc, args, 3);
    ReadText(argc, args, 4);
}

// The result is left as the caller passed it in.
void F_AchievementShow(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ReadNumber(argc, args, 0);
    ReadText(argc, args, 1);
    ReadNumber(argc, args, 2);
}

void F_AchievementShowChallengeNotifications(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    for (int i = 0; i < 3; ++i) ReadNumber(argc, args, i);
}

void F_AchievementGetPic(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadText(argc, args, 0); }

// Shared by every built-in that only needs to exist: login, logout, reset and the show and load
// calls.
void F_AchievementNothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

} // namespace

// Update and Flush take this lock. The enqueue, remove and cache functions take none themselves,
// so a caller running them alongside Update has to hold it.
Mutex* Achievement_Lock() { return Mutex_GetNamed(s_lock, "comsachievementcache"); }

// The record and its name share one malloc block, with the name right after the struct, so a
// single std::free releases both. Enqueueing is refused only once count exceeds the limit, so the
// queue can hold ACHIEVEMENT_QUEUE_LIMIT + 1 records. A null name is stored as an empty one, and a
// failed allocation drops the post silently. Outside a load, each enqueue rewrites the whole file.
void Achievement_Enqueue(uint32_t type, const char* name, uint32_t value) {
    if (s_queue.count > ACHIEVEMENT_QUEUE_LIMIT) return;
    if (name == nullptr) name = "";
    const size_t len = std::strlen(name);
    auto* block = static_cast<char*>(std::malloc(sizeof(AchievementRecord) + len + 1));
    if (block == nullptr) return;
    auto* r = reinterpret_cast<AchievementRecord*>(block);
    r->type = type;
    r->value = value;
    r->name = block + sizeof(AchievementRecord);
    std::memcpy(r->name, name, len + 1);
    LinkAtTail(r);
    if (!s_loading) AchievementCache_Save();
}

void Achievement_EnqueueAfterLoad(uint32_t type, const char* name, uint32_t value) {
    // The load acts only on an empty queue, so the first post after start-up brings the cached
    // records in ahead of the new one.
    AchievementCache_Load();
    Achievement_Enqueue(type, name, value);
}

void Achievement_Remove(AchievementRecord* record) {
    if (record == nullptr) return;
    UnlinkRecord(record);
    // Clearing current stops the state machine from touching the freed record.
    if (s_queue.current == record) s_queue.current = nullptr;
    std::free(record);
    if (s_queue.head == nullptr) {
        // The last record is gone (delivered or dropped): the file goes too, or the next start would load the
        // records it still holds and post them again.
        const std::string name = AchievementCache_FileName();
        if (LoadSave_SaveFileExists(name.c_str())) LoadSave_DeleteSaveFile(name.c_str());
        return;
    }
    AchievementCache_Save();
}

// Unlink and Append move a record without freeing it or saving; Update uses the pair to rotate a
// failed record to the tail.
void Achievement_Unlink(AchievementRecord* record) {
    if (record != nullptr) UnlinkRecord(record);
}

void Achievement_Append(AchievementRecord* record) {
    if (record != nullptr) LinkAtTail(record);
}

void Achievement_SetState(int state) { s_queue.state = state; }
int Achievement_GetState() { return s_queue.state; }
int Achievement_BackoffFrames() { return s_queue.backoff; }
void Achievement_SetAvailable(bool available) { s_available = available; }
bool Achievements_Available() { return s_available; }
AchievementRecord* Achievement_Head() { return s_queue.head; }
AchievementRecord* Achievement_Current() { return s_queue.current; }
int Achievement_Count() { return s_queue.count; }

// Frees every record and resets state, current and backoff to zero. The cache file is left
// untouched.
void Achievement_Clear() {
    AchievementRecord* r = s_queue.head;
    while (r != nullptr) {
        AchievementRecord* next = r->next;
        std::free(r);
        r = next;
    }
    s_queue = QueueState();
}

std::string AchievementCache_FileName() { return std::string(ACHIEVEMENT_PLAYER_NAME) + "achievementcache.dat"; }

// Serialises in queue order. For example, type 1, name "a" and value 5 give 01 00 00 00 61 00 05
// 00 00 00, which is ten bytes.
std::vector<uint8_t> AchievementCache_Image() {
    std::vector<uint8_t> image;
    for (AchievementRecord* r = s_queue.head; r != nullptr; r = r->next) {
        PutU32(image, r->type);
        const size_t len = std::strlen(r->name);
        image.insert(image.end(), r->name, r->name + len + 1);
        PutU32(image, r->value);
    }
    return image;
}

void AchievementCache_Save() {
    std::vector<uint8_t> image = AchievementCache_Image();
    // An empty queue leaves the previous file as it is.
    if (image.empty()) return;
    const std::string name = AchievementCache_FileName();
    // A failed write is only logged; the queue in memory stays as it was.
    if (!LoadSave_WriteSaveFile(name.c_str(), image.data(), image.size()))
        DebugConsole->Output("Could not write the achievement cache \"%s\"\n", name.c_str());
}

void AchievementCache_Load() {
    // Loading only into an empty queue keeps records from being queued twice.
    if (s_queue.count != 0 || s_queue.head != nullptr) return;
    const std::string name = AchievementCache_FileName();
    if (!LoadSave_SaveFileExists(name.c_str())) return;
    auto bytes = LoadSave_ReadSaveFile(name.c_str());
    if (!bytes) return;
    const uint8_t* p = bytes->data();
    const size_t size = bytes->size();
    size_t offset = 0;
    int added = 0;
    s_loading = true;
    // A record cut short at the end of the file is dropped; nothing past the file is read.
    while (offset < size) {
        // A record needs at least nine bytes: four for the type, the name's terminator, and four
        // for the value.
        if (size - offset < 4) break;
        const uint32_t type = GetU32(p + offset);
        const size_t nameStart = offset + 4;
        // The search stops at the end of the file, so a name with no terminator ends the load.
        const void* zero = std::memchr(p + nameStart, 0, size - nameStart);
        if (zero == nullptr) break;
        const size_t nameEnd = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
        // nameEnd is below size, so size - (nameEnd + 1) cannot wrap.
        if (size - (nameEnd + 1) < 4) break;
        const uint32_t value = GetU32(p + nameEnd + 1);
        // Comparing count detects records that Enqueue refused because of the limit or a failed
        // allocation.
        const int before = s_queue.count;
        Achievement_Enqueue(type, reinterpret_cast<const char*>(p + nameStart), value);
        if (s_queue.count != before) ++added;
        offset = nameEnd + 1 + 4;
    }
    s_loading = false;
    // The queue as it now stands (records beyond the limit or cut short dropped) replaces the file.
    if (added > 0) AchievementCache_Save();
}

void AchievementCache_Flush() {
    {
        MutexLock guard(Achievement_Lock());
        AchievementCache_Save();
    }
}

void Achievement_Update() {
    if (!Achievements_Available() || s_queue.head == nullptr) return;
    MutexLock guard(Achievement_Lock());
    switch (s_queue.state) {
    case 0: {
        AchievementRecord* head = s_queue.head;
        if (head == nullptr) break;
        // A score (1) or an achievement (2, 3) is the post in flight until the service answers.
        if (head->type == 1 || head->type == 2 || head->type == 3) {
            s_queue.current = head;
            s_queue.state = 1;
        } else {
            Achievement_Remove(head);
            s_queue.backoff = ACHIEVEMENT_BACKOFF_FRAMES;
            s_queue.state = 4;
        }
        break;
    }
    case 1: break;
    case 2:
        if (s_queue.current != nullptr) Achievement_Remove(s_queue.current);
        s_queue.current = nullptr;
        s_queue.state = 0;
        break;
    case 3:
        s_queue.backoff = ACHIEVEMENT_BACKOFF_FRAMES;
        s_queue.state = 4;
        if (s_queue.current != nullptr) {
            Achievement_Unlink(s_queue.current);
            Achievement_Append(s_queue.current);
            AchievementCache_Save();
        }
        s_queue.current = nullptr;
        break;
    case 4:
        if (s_queue.backoff > 0)
            --s_queue.backoff;
        else
            s_queue.state = 0;
        break;
    default: break;
    }
}

// The counts are the registered argument numbers. achievement_show is registered for two arguments
// but also reads a third when one is passed.
void InitAchievementFunctions() {
    // The Quib_ names share their handlers with the achievement_ names.
    Function_Add("Quib_LoginAchievements", F_AchievementNothing, 0, false);
    Function_Add("Quib_LogoutAchievements", F_AchievementNothing, 0, false);
    Function_Add("Quib_PostAchievement", F_AchievementPost, 2, false);
    Function_Add("Quib_PostScore", F_AchievementPostScore, 2, false);
    Function_Add("Quib_AchievementsAvailable", F_AchievementAvailable, 0, false);
    Function_Add("achievement_available", F_AchievementAvailable, 0, false);
    Function_Add("achievement_post_score", F_AchievementPostScore, 2, false);
    Function_Add("achievement_post", F_AchievementPost, 2, false);
    Function_Add("achievement_increment", F_AchievementIncrement, 2, false);
    Function_Add("achievement_event", F_AchievementEvent, 1, false);
    Function_Add("achievement_login", F_AchievementNothing, 0, false);
    Function_Add("achievement_logout", F_AchievementNothing, 0, false);
    Function_Add("achievement_reset", F_AchievementNothing, 0, false);
    Function_Add("achievement_show_achievements", F_AchievementNothing, 0, false);
    Function_Add("achievement_show", F_AchievementShow, 2, false);
    Function_Add("achievement_show_leaderboards", F_AchievementNothing, 0, false);
    Function_Add("achievement_load_friends", F_AchievementNothing, 0, false);
    Function_Add("achievement_load_leaderboard", F_AchievementLoadLeaderboard, 4, false);
    Function_Add("achievement_get_pic", F_AchievementGetPic, 1, false);
    Function_Add("achievement_get_info", F_AchievementGetInfo, 1, false);
    Function_Add("achievement_load_progress", F_AchievementLoadProgress, 0, false);
    Function_Add("achievement_send_challenge", F_AchievementSendChallenge, 5, false);
    Function_Add("achievement_get_challenges", F_AchievementNothing, 0, false);
    Function_Add("achievement_show_challenge_notifications", F_AchievementShowChallengeNotifications, 3, false);
}
