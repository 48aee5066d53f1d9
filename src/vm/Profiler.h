// Profiler.h: where frame time goes, as a call tree of engine sections, scripts and built-in functions, with the
// profiler's own time taken out.
//
// Instrumented code tests g_ProfilerActive (1 while the current frame is measured) and opens and closes sections
// with Profiler_Push / Profiler_Pop (or a ProfilerScope). The interpreter opens a code section for every run of a
// code object and every script call, and a built-in section for every built-in call; the frame loop opens the engine
// sections. Each push finds (or adds) the current node's child with the section's key, so the same script called
// from two parents is two nodes. Times are microseconds of Timing_Time; the time spent inside the profiler is kept in
// an overhead counter and left out of every section that encloses it.
//
// Two ways to run: `-profiledump <file> <seconds>` (Profiler_Setup with a path) rewrites a text report of the totals
// of every section every interval and at exit; a debugger switches streaming on (Profiler_SetStreaming) and takes
// the tree with Profiler_WriteNodes. It lives beside the interpreter, the earliest folder that every instrumented
// caller may include.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Section kinds (the top 4 bits of a key); the id is the low 28 bits.
enum ProfilerKind : uint32_t {
    PROFILER_BUILTIN = 0, // id: the built-in's index in the built-in function table
    PROFILER_CODE = 1,    // id: the code object's index
    PROFILER_ENGINE = 6,  // id: a ProfilerSection
};

// The engine sections (their names: Profiler_SectionName).
enum ProfilerSection : uint32_t {
    PROF_HANDLE_COLLISION = 0,
    PROF_COLLISION_INSTANCE = 1,
    PROF_COMPUTE_BOUNDING_BOX = 2,
    PROF_PRECISE_COLLISION = 3,
    PROF_HANDLE_STEP = 4,
    PROF_HANDLE_INSTANCE_MOVEMENT = 5,
    PROF_PHYSICS_WORLD_UPDATE = 6,
    PROF_UPDATE_ACTIVE_LISTS = 7,
    PROF_HANDLE_ALARM = 8,
    PROF_HANDLE_MOUSE = 9,
    PROF_HANDLE_OTHER = 10,
    PROF_PARTICLES_UPDATE = 11,
    PROF_DRAW_ROOM = 12,
    PROF_DRAW_THE_ROOM = 13,
    PROF_GRAPHICS_FLUSH = 14,
    PROF_SPRITE_DRAW = 15,
    PROF_SPRITE_DRAW_SIMPLE = 16,
    PROF_SOUND_TICK = 17,
    PROF_PROCESS_MESSAGES = 18,
    PROF_MAINLOOP_PROCESS = 19,
    PROF_ROOM_SPEED_SYNC = 20,
    PROF_DO_A_STEP = 21,
    PROF_ROUND_TRIP = 22,
    PROF_PROFILE_CODE = 23,
    PROF_TICK_DEBUGGER = 24,
    PROF_START_FRAME = 25,
    PROF_END_FRAME = 26,
    PROF_SECTION_COUNT = 27,
};

// A section key: kind << 28 | id.
constexpr uint32_t Profiler_Key(uint32_t kind, uint32_t id) { return (kind << 28) | (id & 0x0FFFFFFFu); }
// A key as it is sent and counted: id + kind x 100,000.
constexpr uint32_t Profiler_KeyNumber(uint32_t key) { return (key & 0x0FFFFFFFu) + (key >> 28) * 100000u; }
// "HandleCollision" ... "End_Frame"; null outside the table.
const char* Profiler_SectionName(uint32_t id);

// One node of the call tree (node 0 is the root, key 0).
struct ProfilerNode {
    uint32_t key = 0;
    uint64_t calls = 0;
    uint64_t totalTime = 0; // microseconds
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    int32_t frameTime = 0; // microseconds in the current frame (reset when the frame's samples are taken)
};

// 1 while the current frame is being measured: every instrumented caller tests it before a push or a pop.
extern uint8_t g_ProfilerActive;

// Called once when the game starts: a dump path (null: none) and the dump interval in seconds. A path enables the
// profiler at once; a path without a folder is placed in the save area. Per-frame samples are kept (for a debugger)
// when there is no dump path and the game runs in the older runtime mode. The game file's path heads the report.
void Profiler_Setup(const char* dumpPath, int intervalSeconds, bool newerRuntime, const char* gamePath);
bool Profiler_IsSetUp();

// Around each main tick (the end also on paused ticks).
void Profiler_BeginFrame();
void Profiler_EndFrame();
// The profiler's own time in the last measured frame, which the main loop leaves out of the frame time it paces by.
int64_t Profiler_LastOverhead();
// Around the frame step: the whole step is section "DoAStep".
void Profiler_BeginStep();
void Profiler_EndStep();

// Opens a section (a child of the current node). Callers test g_ProfilerActive first.
void Profiler_Push(uint32_t kind, uint32_t id);
// Closes the innermost section (nothing when none is open).
void Profiler_Pop();
// Adds one call of `microseconds` to the current node's child with this key, without opening it.
void Profiler_Record(uint32_t kind, uint32_t id, int64_t microseconds);
// The number of open sections, and closing every section above a depth (a run left by an exception closes the
// sections its calls had opened).
int Profiler_Depth();
void Profiler_PopTo(int depth);

// The debugger's switches: streaming on or off (off also ends the measuring of the current frame), and paused (the
// game is halted or a modal dialog is up).
void Profiler_SetStreaming(bool on);
void Profiler_SetPaused(bool paused);

// Appends the stream block of a frame-status reply (little-endian) and resets the totals and the tree.
void Profiler_WriteNodes(std::vector<uint8_t>& out);

// Writes the report to the dump path (sections named from the code table and the built-in function table); false
// when it could not be opened.
bool Profiler_Dump();
// Dumps when set up with a dump path (at exit).
void Profiler_DumpAtExit();
// Releases everything; the profiler is no longer set up.
void Profiler_Free();

// What tests and tools read.
const std::vector<ProfilerNode>& Profiler_Nodes();
int64_t Profiler_FrameCount();
const std::string& Profiler_DumpPath();
// Replaces the clock (microseconds) for tests; null restores Timing_Time.
void Profiler_SetClock(int64_t (*clock)());

// A section open for the scope it is declared in, when the profiler is measuring.
class ProfilerScope {
public:
    ProfilerScope(uint32_t kind, uint32_t id) : m_open(g_ProfilerActive != 0) {
        if (m_open) Profiler_Push(kind, id);
    }
    ~ProfilerScope() {
        if (m_open && g_ProfilerActive) Profiler_Pop();
    }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    bool m_open;
};
