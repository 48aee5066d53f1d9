// Profiler.cpp: the section tree, the timing discipline, the per-frame samples, the stream block and the report.
#include "vm/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Timing.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"

// Measures nested sections of each frame and collects calls and time in a tree, where a section
// has a separate node for each parent it runs under. Profiler_Setup must come first;
// Profiler_BeginFrame then decides whether the frame is measured and publishes that in this flag,
// Push and Pop move through the tree, and Profiler_EndFrame adds up the totals. Time spent inside
// Push is gathered as overhead and taken out of the results. The data leaves as a binary block,
// which empties the tree and totals, or as a text report, which leaves them running.
uint8_t g_ProfilerActive = 0;

namespace {

// Indexed by section id, so the order must follow the PROF_ constants. An entry left out at the
// end would be null, which RecordName prints as "[?]".
const char* const kSectionNames[PROF_SECTION_COUNT] = {"HandleCollision",
                                                       "Collision_Instance",
                                                       "Compute_BoundingBox",
                                                       "PreciseCollision",
                                                       "HandleStep",
                                                       "HandleInstanceMovement",
                                                       "PhysicsWorldUpdate",
                                                       "UpdateActiveLists",
                                                       "HandleAlarm",
                                                       "HandleMouse",
                                                       "HandleOther",
                                                       "ParticleSystem_UpdateAll",
                                                       "DrawRoom",
                                                       "DrawTheRoom",
                                                       "GraphicsFlush",
                                                       "SpriteDraw",
                                                       "SpriteDrawSimple",
                                                       "SoundTick",
                                                       "ProcessMessages",
                                                       "Mainloop_Process",
                                                       "RoomSpeedSync",
                                                       "DoAStep",
                                                       "RoundTrip",
                                                       "ProfileCode",
                                                       "TickDebugger",
                                                       "Start_Frame",
                                                       "End_Frame"};

// The platform's name in the report's first line (its OS type in the platform table is 6).
constexpr const char* kPlatformName = "Linux";

constexpr size_t kStackGrowth = 10;
constexpr size_t kFirstNodeCapacity = 128;
constexpr size_t kFirstSampleCapacity = 32768;
constexpr size_t kLineLimit = 1021;

struct StackEntry {
    uint32_t kind;
    uint32_t id;
    int32_t node;
    int64_t start;
};

// Everything a run accumulates sits in this one value, so Profiler_Setup and Profiler_Free can
// reset it with a single assignment.
struct Profiler {
    bool setUp = false;
    bool enabled = false;
    bool paused = false;
    bool inFrame = false;
    bool recordSamples = false;
    bool dumpToFile = false;
    // Time spent in Push since the frame began; the clock arithmetic below subtracts it, so it may
    // only be zeroed while no section is open.
    int64_t overhead = 0;
    int64_t lastOverhead = 0;
    std::vector<StackEntry> stack;
    std::vector<ProfilerNode> nodes;
    // Index of the node new sections are placed under; 0 is the root, which stands for no section.
    int32_t current = 0;
    std::string dumpPath;
    std::string gamePath;
    int interval = 0;
    int64_t lastDump = -1;
    bool codeNamesBuilt = false;
    std::vector<const char*> codeNames;
    int64_t frameCount = 0;
    int64_t frameStart = -1; // -1: none
    int64_t frameTotal = 0;
    // Sum of the spans from one frame start to the next, so unlike frameTotal it includes the time
    // between frames.
    int64_t wallTotal = 0;
    int64_t stepStart = 0;
    int64_t stepTotal = 0;
    int64_t lastStep = 0;
    std::vector<uint32_t> samples;
};

Profiler s_P;
// Kept outside s_P so that a replaced clock survives Profiler_Setup and Profiler_Free.
int64_t (*s_Clock)() = nullptr;

int64_t Now() { return s_Clock ? s_Clock() : Timing_Time(); }

void ResetTree() {
    s_P.nodes.clear();
    s_P.nodes.reserve(kFirstNodeCapacity);
    // The root must exist before any Push, since ChildOf reads nodes[parent] without a check.
    s_P.nodes.push_back(ProfilerNode{});
    s_P.current = 0;
    s_P.stack.clear();
}

// The child of the current node with this key, made (as the last child) when there is none.
int32_t ChildOf(int32_t parent, uint32_t key) {
    int32_t last = -1;
    // Children form a linked list of indices ended by a negative one. The search is linear, and
    // last remembers where a new child must be attached.
    for (int32_t c = s_P.nodes[parent].firstChild; c >= 0; c = s_P.nodes[c].nextSibling) {
        if (s_P.nodes[c].key == key) return c;
        last = c;
    }
    ProfilerNode n;
    n.key = key;
    const int32_t index = static_cast<int32_t>(s_P.nodes.size());
    // May move the whole vector, which is why nodes are linked and passed around by index and the
    // parent is looked up again afterwards.
    s_P.nodes.push_back(n);
    if (last < 0)
        s_P.nodes[parent].firstChild = index;
    else
        s_P.nodes[last].nextSibling = index;
    return index;
}

// T sets the width in the stream, so callers name it explicitly instead of letting the argument
// decide.
template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T)); // this program runs on little-endian machines only
}

// One report line: formatted into at most kLineLimit characters, then a line end.
void Line(std::FILE* f, const char* format, ...) {
    char text[kLineLimit + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fputs(text, f);
    std::fputc('\n', f);
}

std::string RecordName(uint32_t key) {
    // The top 4 bits hold the kind and the low 28 the id: 0x20000005 splits into kind 2 and id 5.
    const uint32_t kind = key >> 28, id = key & 0x0FFFFFFFu;
    if (kind == PROFILER_ENGINE) {
        const char* n = Profiler_SectionName(id);
        return std::string("[") + (n ? n : "?") + "]";
    }
    if (kind == PROFILER_CODE) {
        if (id < s_P.codeNames.size() && s_P.codeNames[id]) return s_P.codeNames[id];
        return "<?>";
    }
    if (kind == PROFILER_BUILTIN) {
        if (static_cast<int>(id) < Function_Count())
            if (BuiltinFunction* rec = Function_GetRecord(static_cast<int>(id))) return rec->name;
        return "<?>";
    }
    return "<?>";
}

// Runs once per setup, at the first report; code added to the list later shows up as "<?>".
// Indices outside the list's count are skipped, and gaps stay null. The names are borrowed, not
// copied.
void BuildCodeNames() {
    if (s_P.codeNamesBuilt) return;
    s_P.codeNamesBuilt = true;
    s_P.codeNames.clear();
    const int count = Code_ListCount();
    for (const CCode* code = Code_ListHead(); code; code = code->m_pNext) {
        if (code->m_index < 0 || code->m_index >= count) continue;
        if (s_P.codeNames.size() <= static_cast<size_t>(code->m_index))
            s_P.codeNames.resize(code->m_index + 1, nullptr);
        s_P.codeNames[code->m_index] = code->m_pName;
    }
}

} // namespace

const char* Profiler_SectionName(uint32_t id) { return id < PROF_SECTION_COUNT ? kSectionNames[id] : nullptr; }

void Profiler_Setup(const char* dumpPath, int intervalSeconds, bool newerRuntime, const char* gamePath) {
    const bool havePath = dumpPath && *dumpPath;
    // Drops all earlier results, so the reserves and the root node below have to come after it.
    s_P = Profiler{};
    s_P.setUp = true;
    s_P.dumpToFile = havePath;
    // Samples are kept only when no report file is asked for and the runtime is not a newer one.
    s_P.recordSamples = !havePath && !newerRuntime;
    s_P.interval = intervalSeconds;
    s_P.gamePath = gamePath ? gamePath : "";
    s_P.stack.reserve(kStackGrowth);
    ResetTree();
    g_ProfilerActive = 0;
    if (s_P.recordSamples) s_P.samples.reserve(kFirstSampleCapacity);
    if (havePath) {
        // With a report path measuring starts at the next frame; without one it waits for
        // Profiler_SetStreaming(true).
        s_P.enabled = true;
        // A bare file name goes to the save area.
        if (!std::strchr(dumpPath, '/') && !std::strchr(dumpPath, '\\')) {
            char resolved[1024];
            // If the save name cannot be resolved or comes back empty, the bare name is used as
            // given.
            if (LoadSave_GetSaveFileName(resolved, sizeof resolved, dumpPath) == 0 && resolved[0])
                s_P.dumpPath = resolved;
            else
                s_P.dumpPath = dumpPath;
        } else {
            s_P.dumpPath = dumpPath;
        }
    }
}

bool Profiler_IsSetUp() { return s_P.setUp; }

void Profiler_BeginFrame() {
    if (!s_P.setUp || !s_P.enabled || s_P.paused) {
        g_ProfilerActive = 0;
        // Forgets the last frame start, so the unmeasured gap is not added to wallTotal when
        // measuring resumes.
        s_P.frameStart = -1;
        return;
    }
    g_ProfilerActive = 1;
    s_P.inFrame = true;
    s_P.lastOverhead = s_P.overhead;
    s_P.overhead = 0;
    // Sections left open by the previous frame are dropped without being counted; their starts
    // would not match the overhead just zeroed.
    s_P.stack.clear();
    s_P.current = 0;
    const int64_t now = Now();
    if (s_P.frameStart >= 0) s_P.wallTotal += now - s_P.frameStart;
    s_P.frameStart = now;
}

void Profiler_EndFrame() {
    // Cleared before the test, because pausing in mid-frame turns the flag off and
    // Profiler_WriteNodes would otherwise keep answering that a frame is open.
    s_P.inFrame = false;
    if (!g_ProfilerActive) return;
    const int64_t now = Now();
    ++s_P.frameCount;
    const int64_t frameTime = now - s_P.frameStart - s_P.overhead;
    s_P.frameTotal += frameTime;
    if (s_P.recordSamples) {
        const size_t count = s_P.nodes.size();
        // Three words for the frame and three per node. Doubling spares a reallocation every
        // frame: with 32,760 words stored and 10 nodes, 32,793 are needed and the capacity goes
        // from 32,768 to 65,536.
        const size_t need = s_P.samples.size() + 3 + 3 * count;
        if (need > s_P.samples.capacity()) {
            size_t cap = std::max(s_P.samples.capacity(), kFirstSampleCapacity);
            while (cap < need) cap *= 2;
            s_P.samples.reserve(cap);
        }
        s_P.samples.push_back(static_cast<uint32_t>(frameTime));
        s_P.samples.push_back(static_cast<uint32_t>(s_P.lastStep));
        s_P.samples.push_back(static_cast<uint32_t>(count));
        if (count > 1) {
            // Child and sibling indices keep their low 16 bits: a tree of more than 65,535 nodes is not told apart
            // in the samples (the stream block carries the full indices).
            for (ProfilerNode& n : s_P.nodes) {
                s_P.samples.push_back(Profiler_KeyNumber(n.key));
                s_P.samples.push_back(static_cast<uint32_t>(n.frameTime));
                n.frameTime = 0;
                // The sibling goes in the upper half and the child in the lower; a next sibling of
                // -1 and a first child of 3 give 0xFFFF0003.
                s_P.samples.push_back((static_cast<uint32_t>(n.nextSibling) & 0xFFFFu) << 16 |
                                      (static_cast<uint32_t>(n.firstChild) & 0xFFFFu));
            }
        }
    }
    if (s_P.dumpToFile && s_P.interval >= 1) {
        // The first measured frame only starts the interval; a report follows once more than the
        // interval has passed.
        if (s_P.lastDump < 0) {
            s_P.lastDump = now;
        } else if (now - s_P.lastDump > static_cast<int64_t>(s_P.interval) * 1000000) {
            Profiler_Dump();
            s_P.lastDump = now;
        }
    }
}

int64_t Profiler_LastOverhead() { return s_P.lastOverhead; }

void Profiler_BeginStep() {
    if (!g_ProfilerActive) return;
    // Stored less the overhead so far, so the difference taken in Profiler_EndStep loses only the
    // overhead added in between.
    s_P.stepStart = Now() - s_P.overhead;
    s_P.lastStep = 0;
    Profiler_Push(PROFILER_ENGINE, PROF_DO_A_STEP);
}

void Profiler_EndStep() {
    if (!g_ProfilerActive) return;
    Profiler_Pop();
    const int64_t stepTime = Now() - (s_P.overhead + s_P.stepStart);
    s_P.stepTotal += stepTime;
    s_P.lastStep = stepTime;
}

// Finds or makes the node under the current section and descends into it. It does not look at
// g_ProfilerActive, only at whether the profiler is set up.
void Profiler_Push(uint32_t kind, uint32_t id) {
    if (!s_P.setUp) return;
    const int64_t t0 = Now();
    const int32_t node = ChildOf(s_P.current, Profiler_Key(kind, id));
    s_P.current = node;
    if (s_P.stack.size() == s_P.stack.capacity()) s_P.stack.reserve(s_P.stack.capacity() + kStackGrowth);
    // Pushed with a start of 0 and filled in after the second clock read, so that finding the node
    // and growing the stack count as overhead.
    s_P.stack.push_back(StackEntry{kind, id, node, 0});
    const int64_t t1 = Now();
    s_P.overhead += t1 - t0;
    // The start is kept less the overhead so far: the profiler's time inside this section is not charged to it.
    s_P.stack.back().start = t1 - s_P.overhead;
}

void Profiler_Pop() {
    if (s_P.stack.empty()) return;
    const StackEntry e = s_P.stack.back();
    s_P.stack.pop_back();
    // Overhead added by nested pushes cancels out. A parent pushed from 100 to 102 starts at 100
    // with overhead 2; a child pushed from 110 to 113 raises it to 5 and starts at 108. The child
    // popped at 120 gets 7, the parent popped at 130 gets 25, which is 28 less the child's 3.
    const int64_t elapsed = Now() - s_P.overhead - e.start;
    ProfilerNode& n = s_P.nodes[e.node];
    n.calls += 1;
    n.totalTime += static_cast<uint64_t>(elapsed);
    n.frameTime += static_cast<int32_t>(elapsed);
    s_P.current = s_P.stack.empty() ? 0 : s_P.stack.back().node;
}

// Adds an already measured time as a child of the current section, without opening it, so the
// stack and current stay as they are.
void Profiler_Record(uint32_t kind, uint32_t id, int64_t microseconds) {
    if (!s_P.setUp) return;
    ProfilerNode& n = s_P.nodes[ChildOf(s_P.current, Profiler_Key(kind, id))];
    n.calls += 1;
    n.totalTime += static_cast<uint64_t>(microseconds);
    n.frameTime += static_cast<int32_t>(microseconds);
}

int Profiler_Depth() { return static_cast<int>(s_P.stack.size()); }

// Closes and counts the sections above a depth taken earlier from Profiler_Depth, for code that
// leaves without its own pops. A negative depth closes them all.
void Profiler_PopTo(int depth) {
    while (static_cast<int>(s_P.stack.size()) > std::max(depth, 0)) Profiler_Pop();
}

// Switching off takes effect at once, switching on at the next Profiler_BeginFrame.
void Profiler_SetStreaming(bool on) {
    s_P.enabled = on;
    if (!on) g_ProfilerActive = 0;
}

void Profiler_SetPaused(bool paused) {
    s_P.paused = paused;
    if (paused) g_ProfilerActive = 0;
}

void Profiler_WriteNodes(std::vector<uint8_t>& out) {
    // A lone 0 stands for the whole block when a frame is open or none was counted; nothing is
    // reset then.
    if (s_P.inFrame || s_P.frameCount == 0) {
        Put<int32_t>(out, 0);
        return;
    }
    Put<int32_t>(out, static_cast<int32_t>(s_P.frameCount));
    Put<float>(out, static_cast<float>(static_cast<double>(s_P.frameTotal) / 1000.0));
    Put<float>(out, static_cast<float>(static_cast<double>(s_P.stepTotal) / 1000.0));
    Put<float>(out, static_cast<float>(static_cast<double>(s_P.wallTotal) / 1000.0));
    const int32_t count = static_cast<int32_t>(s_P.nodes.size());
    Put<int32_t>(out, count);
    // A count of 1 means just the root, and no node records follow it.
    if (count > 1) {
        for (const ProfilerNode& n : s_P.nodes) {
            Put<uint32_t>(out, Profiler_KeyNumber(n.key));
            Put<uint32_t>(out, static_cast<uint32_t>(n.calls));
            // Only the low 32 bits travel, so a node's microseconds wrap after about 4,295 seconds
            // in one block.
            Put<uint32_t>(out, static_cast<uint32_t>(n.totalTime));
            Put<int32_t>(out, n.firstChild);
            Put<int32_t>(out, n.nextSibling);
        }
    }
    if (s_P.recordSamples) {
        Put<uint32_t>(out, 1);
        // No length is written: the frame count at the head of the block and the node count in
        // each sample mark where the words end.
        for (uint32_t v : s_P.samples) Put<uint32_t>(out, v);
        s_P.samples.clear();
    } else {
        Put<uint32_t>(out, 0);
    }
    s_P.frameCount = 0;
    s_P.frameTotal = s_P.stepTotal = s_P.wallTotal = 0;
    // Every block therefore covers just the frames since the one before. Node indices held from
    // earlier are invalid afterwards.
    ResetTree();
}

bool Profiler_Dump() {
    if (!s_P.setUp || s_P.dumpPath.empty()) return false;
    // The save folder is made when first written to: the report may be the first file in it.
    IO_CreateParentDirs(s_P.dumpPath);
    std::FILE* f = LoadSave_OpenFileUTF8(s_P.dumpPath.c_str(), "w");
    DebugConsole->Output("Dumping profile data to %s\n", s_P.dumpPath.c_str());
    if (!f) {
        DebugConsole->Output("...FAILED to open file\n");
        return false;
    }
    BuildCodeNames();
    struct Merged {
        uint32_t key;
        uint64_t calls;
        uint64_t time;
    };
    std::vector<Merged> records;
    // Starts at 1 to leave out the root, which is never timed.
    for (size_t i = 1; i < s_P.nodes.size(); ++i) {
        const ProfilerNode& n = s_P.nodes[i];
        // A section reached through several parents has several nodes, and the report shows them
        // as one row. Times include nested sections, so the rows overlap and do not add up to the
        // frame total.
        auto it = std::find_if(records.begin(), records.end(), [&](const Merged& m) { return m.key == n.key; });
        if (it != records.end()) {
            it->calls += n.calls;
            it->time += n.totalTime;
        } else {
            records.push_back(Merged{n.key, n.calls, n.totalTime});
        }
    }
    // Stable, so rows with equal times keep the order in which the tree first met them.
    std::stable_sort(records.begin(), records.end(), [](const Merged& a, const Merged& b) { return a.time > b.time; });
    // With no frame counted yet the averages are 0, not a division by zero.
    const double frames = static_cast<double>(s_P.frameCount);
    auto perFrame = [&](double v) { return frames > 0 ? v / frames : 0.0; };
    Line(f, "%s (%s)", s_P.gamePath.c_str(), kPlatformName);
    Line(f, "%-30s %d", "Frame Count:", static_cast<int>(s_P.frameCount));
    Line(f, "%-30s %d", "Frame total ms:", static_cast<int>(s_P.frameTotal / 1000));
    Line(f, "%-30s %.2f", "Average frame time(ms):", perFrame(static_cast<double>(s_P.frameTotal) / 1000.0));
    Line(f, "%-30s %.2f", "Average step time(ms):", perFrame(static_cast<double>(s_P.stepTotal) / 1000.0));
    Line(f, "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Merged& r : records) {
        // Times are in microseconds, hence the 0.001. With 6,000 of them in 12 calls over 3
        // frames, the row reads 2.000 ms per frame, 0.500 ms per call and 4.000 calls per frame.
        const float msPerFrame = static_cast<float>(perFrame(static_cast<double>(r.time)) * 0.001);
        const float msPerCall =
            static_cast<float>(r.calls ? static_cast<double>(r.time) / static_cast<double>(r.calls) * 0.001 : 0.0);
        const float callsPerFrame = static_cast<float>(perFrame(static_cast<double>(r.calls)));
        Line(f, "%-50s %-12.3f %-12.3f %.3f", RecordName(r.key).c_str(), static_cast<double>(msPerFrame),
             static_cast<double>(msPerCall), static_cast<double>(callsPerFrame));
    }
    std::fclose(f);
    return true;
}

void Profiler_DumpAtExit() {
    if (s_P.setUp && s_P.dumpToFile) Profiler_Dump();
}

void Profiler_Free() {
    // Leaves no nodes at all, not even a root; the cleared setUp is what keeps Push and Record
    // away from the empty tree.
    s_P = Profiler{};
    g_ProfilerActive = 0;
}

// Refers to the live vector, whose elements may move at the next Push or Record.
const std::vector<ProfilerNode>& Profiler_Nodes() { return s_P.nodes; }
int64_t Profiler_FrameCount() { return s_P.frameCount; }
const std::string& Profiler_DumpPath() { return s_P.dumpPath; }
void Profiler_SetClock(int64_t (*clock)()) { s_Clock = clock; }
