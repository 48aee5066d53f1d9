// QuibFamily.h: the platform-service built-ins (achievements, cloud saves, hashing and base64, the pause event, the
// queued script calls) and the names of services this platform lacks, which stay callable as stubs with fixed
// results so that games written for several platforms load and run unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "value/RValue.h"

// ---- registration (Function_Quib.cpp) ----

// The six push-notification names.
void InitPushFunctions();
// The service family of the "Quib.." phase: locks, the achievement cache, then every service and stub name.
void InitQuibFunctions();
// The retired store-platform stubs (win8_*, uwp_*), registered right after InitQuibFunctions.
void InitWin8Functions();
// Hooks the family into the frame loop (pause event and achievement update, the async phase's push and queued-call
// steps) and the shutdown (achievement cache written back). Called once at program start.
void Quib_InstallServices();

// The family's argument check: kinds[i] is the value kind expected at argument i. A count other than
// `expected` is the runtime error "Illegal argument count", the first mismatching kind "Illegal argument type".
bool Service_CheckArguments(int expected, const RValue* args, int argc, std::initializer_list<uint32_t> kinds);

// The console and store stub names with their registered argument counts (-1: any).
struct StubName {
    const char* name;
    int argCount;
};
const std::vector<StubName>& Quib_ConsoleStubNames();
const std::vector<StubName>& Quib_Win8StubNames();
const std::vector<StubName>& Quib_UwpStubNames();

// ---- hashing (Function_Hash.cpp) ----

// The 16-bit units of a text as little-endian bytes: a code point below 0x10000 is one unit, any other two units
// (its low 16 bits, then the code point shifted right by 16).
std::vector<uint8_t> Hash_TextUnits(const char* text);
std::string Hash_Md5Hex(const void* data, size_t length);
std::string Hash_Sha1Hex(const void* data, size_t length);
// Base64 of bytes (standard alphabet, '=' padding), and the decoding that stops at the first '=' or character
// outside the alphabet.
std::string Hash_Base64Encode(const void* data, size_t length);
std::string Hash_Base64Decode(const char* text);
// The digest of a file of the save area (read in chunks), else of the bundle; "" when it exists in neither.
std::string Hash_FileMd5(const char* name);
std::string Hash_FileSha1(const char* name);
void InitHashFunctions();

// ---- achievements (Function_Achievement.cpp) ----

struct AchievementRecord {
    AchievementRecord* next;
    AchievementRecord* previous;
    uint32_t type;  // 1 score, 2 and 3 achievement progress, anything else dropped at the head
    uint32_t value; // signed score (type 1) or float bits (types 2, 3)
    char* name;     // in the same block, right behind the record
};

constexpr int ACHIEVEMENT_QUEUE_LIMIT = 2048; // refused while more than this are held
constexpr int ACHIEVEMENT_BACKOFF_FRAMES = 600;
constexpr const char* ACHIEVEMENT_PLAYER_NAME = "player";

// Queue operations; callers hold the queue lock (Achievement_Lock) except the load at registration.
void Achievement_Enqueue(uint32_t type, const char* name, uint32_t value);
void Achievement_EnqueueAfterLoad(uint32_t type, const char* name, uint32_t value);
void Achievement_Remove(AchievementRecord* record);
void Achievement_Unlink(AchievementRecord* record);
void Achievement_Append(AchievementRecord* record);
void Achievement_SetState(int state);
int Achievement_GetState();
int Achievement_BackoffFrames();
void Achievement_SetAvailable(bool available);
bool Achievements_Available();
AchievementRecord* Achievement_Head();
AchievementRecord* Achievement_Current();
int Achievement_Count();
// Empties the queue without touching the file (registration, tests).
void Achievement_Clear();
struct Mutex;
Mutex* Achievement_Lock();

// The cache file's name in the save area.
std::string AchievementCache_FileName();
std::vector<uint8_t> AchievementCache_Image();
void AchievementCache_Save();
void AchievementCache_Load();
void AchievementCache_Flush();
void Achievement_Update();

void InitAchievementFunctions();

// ---- cloud, queued script calls, pause event (Function_Cloud.cpp) ----

void Services_QueueScriptCall(int scriptIndex, int argc, const RValue* args);
// One raw entry (producers that lay out calls themselves); the drain skips entries that are no script index.
void Services_QueueValue(const RValue& value);
void Services_RunQueuedCallbacks();
// Entries waiting in the queued-call queue (tests).
int Services_QueuedEntryCount();
void Platform_RequestPauseEvent();
// The platform's pause (true: a pause event next frame) and resume (false: none pending; when no debugger server
// has been started and no debugger is connected, the remote debugger's pause flag is cleared too).
void Platform_SetPaused(bool paused);
void Platform_UpdatePauseEvent();
bool Platform_IsPaused();

// The cloud answer: splits the reply at the download offset and builds the event map; returns subtype 67.
struct CloudAnswer {
    int32_t id = 0;
    int32_t status = 0;
    std::vector<uint8_t> buffer; // the reply
    int32_t downloadOffset = 0;  // length of the first part
};
int Cloud_BuildAnswerMap(const CloudAnswer& answer, int32_t* mapId);

void InitCloudFunctions();
void Quib_RegisterOsIsPaused();

// ---- service stubs and push notifications (Function_Stubs.cpp) ----

struct PushEvent {
    PushEvent* next;
    bool flag;
    int32_t type;
    char* data;
};
void PushEvent_Create(bool flag, int32_t type, const char* text);
void PushEvent_Queue(PushEvent* event);
void Push_ProcessEvents();
int Push_QueuedCount();
void Push_Clear();

void InitServiceStubFunctions(); // advertising, analytics, social, clickables, phone tiles, extension stubs
void InitConsoleStubFunctions(); // the console and store names
