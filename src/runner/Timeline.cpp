// Timeline.cpp: the timeline table, CTimeLine's moments, the TMLN reader and the compilation of the moments.
#include "runner/Timeline.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gamedata/GameData.h"
#include "runner/PerformEvent.h"
#include "runner/Prepare.h"
#include "value/Error.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "vm/RuntimeError.h"
#include "world/ObjectDef.h"

namespace {

// Names are either texts inside the game image (not owned) or names made at run time (owned).
struct TimelineSlot {
    // Null marks an empty slot: a deleted timeline, or a zero reference in the chunk. The slot
    // does not free the timeline when destroyed, so whoever drops a slot must delete it first.
    CTimeLine* timeline = nullptr;
    const char* name = nullptr;
    std::string ownedName;
    bool owned = false;
    // Asks ownedName on each call instead of storing its pointer, because a short string's text
    // moves with the slot when the table grows.
    const char* Name() const { return owned ? ownedName.c_str() : name; }
};
std::vector<TimelineSlot> s_table;

// Event records of timeline moments; the timeline owns them and deletes them with their code.
CEvent* NewEvent(CCode* code) { return new CEvent{code, -1}; }
// The record does not free its code itself, so the code goes first, while the record can still be
// read. The code may be null.
void DeleteEvent(CEvent* e) {
    if (!e) return;
    delete e->code;
    delete e;
}

} // namespace

// ---- CTimeLine -----------------------------------------------------------------------------------------------------

CTimeLine::~CTimeLine() { Clear(); }

// An index out of range gives 0, which is also a possible time, so callers have to check the index
// against the count.
int CTimeLine::GetMomentTime(int i) const { return i >= 0 && i < GetMomentCount() ? m_times[size_t(i)] : 0; }

// The 0 for a bad index has its low bit clear, so it is not taken for a script moment; test for it
// before using the entry as an event.
uint64_t CTimeLine::GetMomentEntry(int i) const { return i >= 0 && i < GetMomentCount() ? m_entries[size_t(i)] : 0; }

int CTimeLine::FindMoment(int time) const {
    for (int i = 0; i < GetMomentCount(); i++)
        if (m_times[size_t(i)] == time) return i;
    return -1;
}

// Binary search for the lowest index whose time is at least position; it needs ascending times.
// With times 10, 20, 30, position 15 gives 1 and position 31 gives 3, the count.
int CTimeLine::FirstMomentFrom(double position) const {
    const int n = GetMomentCount();
    if (n == 0) return 0;
    // After this test the last moment is a valid answer, so the search can start with hi on it.
    if (position > double(m_times[size_t(n - 1)])) return n;
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (double(m_times[size_t(mid)]) >= position)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The mirror search: the highest index whose time is at most position, or -1 when there is none.
// With times 10, 20, 30, position 25 gives 1 and position 5 gives -1.
int CTimeLine::LastMomentUpTo(double position) const {
    const int n = GetMomentCount();
    if (n == 0 || position < double(m_times[0])) return -1;
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounds up because lo is set to mid. With lo 1 and hi 2, rounding down would give mid 1
        // again and the loop would never end.
        const int mid = (lo + hi + 1) / 2;
        if (double(m_times[size_t(mid)]) <= position)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void CTimeLine::AddScriptMoment(int time, int script) {
    if (FindMoment(time) >= 0) return;
    // After the last moment with a smaller time; the times stay ascending.
    size_t at = 0;
    while (at < m_times.size() && m_times[at] < time) at++;
    // Times and entries are parallel vectors, so both insert at the same position. Adding 15 to
    // 10, 20 puts it at index 1.
    m_times.insert(m_times.begin() + ptrdiff_t(at), time);
    m_entries.insert(m_entries.begin() + ptrdiff_t(at), TimeLine_ScriptEntry(script));
}

void CTimeLine::SetScriptMoment(int time, int script) {
    const int i = FindMoment(time);
    if (i < 0) return;
    // The old entry may be an owned event record, which would leak if it were just overwritten.
    DropEntry(m_entries[size_t(i)]);
    m_entries[size_t(i)] = TimeLine_ScriptEntry(script);
}

void CTimeLine::DeleteMoment(int time) {
    const int n = GetMomentCount();
    if (n == 0) return;
    int i = 0;
    while (i < n && m_times[size_t(i)] < time) i++;
    // A time past the last moment is moved back into range, and the next test then rejects it:
    // deleting 25 from 10, 20 ends on 20 and changes nothing.
    if (i == n) i = n - 1;
    if (m_times[size_t(i)] != time) return;
    // The entry is the owning pointer, so the record must be freed before the entry is erased.
    DropEntry(m_entries[size_t(i)]);
    m_times.erase(m_times.begin() + i);
    m_entries.erase(m_entries.begin() + i);
}

void CTimeLine::Clear() {
    for (uint64_t e : m_entries) DropEntry(e);
    m_times.clear();
    m_entries.clear();
}

// Does not sort or look for an equal time; the searches above depend on the caller's order.
void CTimeLine::AppendEventMoment(int time, CEvent* event) {
    m_times.push_back(time);
    m_entries.push_back(uint64_t(reinterpret_cast<uintptr_t>(event)));
}

// A script entry is a number, not a pointer, and must not reach DeleteEvent: script 3 is stored as
// 7. An entry of 0 has nothing to free.
void CTimeLine::DropEntry(uint64_t entry) {
    if (entry && !TimeLine_IsScriptEntry(entry)) DeleteEvent(TimeLine_EntryEvent(entry));
}

// ---- the table -----------------------------------------------------------------------------------------------------

void TimeLine_ResetTable() {
    for (TimelineSlot& s : s_table) delete s.timeline;
    s_table.clear();
}

void TimeLine_Free() { TimeLine_ResetTable(); }

// Null covers both an index outside the table and an empty slot, so callers need one test.
CTimeLine* TimeLine_Get(int index) {
    if (index < 0 || index >= int(s_table.size())) return nullptr;
    return s_table[size_t(index)].timeline;
}

bool TimeLine_Exists(int index) { return TimeLine_Get(index) != nullptr; }

const char* TimeLine_Name(int index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = s_table[size_t(index)].Name();
    return name ? name : "<undefined>";
}

int TimeLine_Count() { return int(s_table.size()); }

int TimeLine_CountLive() {
    int live = 0;
    for (const TimelineSlot& s : s_table) live += s.timeline != nullptr;
    return live;
}

int TimeLine_FindByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_table.size(); i++) {
        const char* n = s_table[i].Name();
        if (s_table[i].timeline && n && std::strcmp(n, name) == 0) return int(i);
    }
    return -1;
}

// Slots are not removed singly, so the index, and the name built from it, stays unique until the
// table is reset. With three slots the new one is "__newtimeline3".
int TimeLine_Add() {
    const int index = int(s_table.size());
    TimelineSlot slot;
    slot.timeline = new CTimeLine();
    slot.owned = true;
    char name[64];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    slot.ownedName = name;
    s_table.push_back(std::move(slot));
    return index;
}

bool TimeLine_Delete(int index) {
    if (!TimeLine_Exists(index)) return false;
    // The slot stays (empty), so the indices of later timelines keep naming the same timelines.
    TimelineSlot& s = s_table[size_t(index)];
    delete s.timeline;
    // Also drops the old name, owned or not, along with the pointer just deleted.
    s = TimelineSlot{};
    return true;
}

// ---- the TMLN reader -----------------------------------------------------------------------------------------------

namespace {

// A moment's event data: u32 action count, then the action references; the first action's record holds the code
// index at byte 32 (the layout of the object events).
bool ReadMomentEvent(ImageReader& img, uint32_t at, CEvent** out) {
    *out = nullptr;
    uint32_t actions;
    if (!img.U32(at, &actions, "timeline moment event")) return false;
    CCode* code = nullptr;
    if (actions > 0) {
        uint32_t actionAt, codeIndex;
        if (!img.U32(uint64_t(at) + 4, &actionAt, "timeline moment action")) return false;
        if (!img.U32(uint64_t(actionAt) + 32, &codeIndex, "timeline moment action")) return false;
        // Without a loaded code image, or with a negative index, the record is still made but with
        // null code, which TimeLine_Prepare passes over.
        if (Code_GetGameCode().image && int32_t(codeIndex) >= 0) code = new CCode(int32_t(codeIndex), 0);
    }
    *out = NewEvent(code);
    return true;
}

bool LoadRecord(ImageReader& img, uint32_t at, CTimeLine* tl, const char** name) {
    uint32_t nameRef, count;
    if (!img.U32(at, &nameRef, "timeline record") || !img.U32(uint64_t(at) + 4, &count, "timeline record"))
        return false;
    // Checks the whole block of moments once, so the reads of time and event reference in the loop
    // need no test. Each pair takes 8 bytes after the 8-byte head: moment 1 has its time at byte
    // 16 and its reference at 20.
    if (!img.Ptr(uint64_t(at) + 8, uint64_t(count) * 8, "timeline moments")) return false;
    *name = img.String(nameRef, "timeline name");
    if (!img.Ok()) return false;
    tl->Clear();
    for (uint32_t i = 0; i < count; i++) {
        int32_t time;
        uint32_t eventAt;
        img.S32(uint64_t(at) + 8 + 8ull * i, &time, "timeline moment");
        img.U32(uint64_t(at) + 12 + 8ull * i, &eventAt, "timeline moment");
        CEvent* e;
        // Records appended so far already belong to tl, so the caller frees them by deleting it.
        if (!ReadMomentEvent(img, eventAt, &e)) return false;
        tl->AppendEventMoment(time, e);
    }
    return true;
}

} // namespace

bool TimeLine_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    ImageReader img = CodeImage_Reader();
    if (!img.Base()) img = ImageReader(image, uint32_t(payload - image) + size);
    const uint32_t base = uint32_t(payload - img.Base());
    uint32_t count;
    if (size < 4 || !img.U32(base, &count, "TMLN count")) {
        CodeImage_SetLoadError("TMLN: the chunk is too short for its count");
        return false;
    }
    // The size test above keeps size - 4 from wrapping, and the product is 64 bits wide so that a
    // huge count cannot wrap to a small one.
    if (uint64_t(count) * 4 > size - 4) {
        CodeImage_SetLoadError("TMLN: the timeline count runs past the end of the chunk");
        return false;
    }
    // Comes after the count checks, so a chunk rejected by them leaves the present table as it
    // was.
    TimeLine_ResetTable();
    s_table.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t ref = Image_ReadU32(payload + 4 + 4 * i);
        // A zero reference leaves its slot empty, so later timelines keep their indices.
        if (ref == 0) continue;
        auto* tl = new CTimeLine();
        const char* name = nullptr;
        if (!LoadRecord(img, ref, tl, &name)) {
            // Not in the table yet, so no reset would free it.
            delete tl;
            CodeImage_SetLoadError("TMLN: " + img.Error());
            return false;
        }
        s_table[i].timeline = tl;
        // Points into the game image, which must outlive this slot.
        s_table[i].name = name;
    }
    return true;
}

bool TimeLine_Prepare() {
    // The moments' code objects were made by the reader; a moment whose code did not load fails here.
    const bool compiled = Code_GetGameCode().image != nullptr;
    for (size_t i = 0; i < s_table.size(); i++) {
        CTimeLine* tl = s_table[i].timeline;
        if (!tl) continue;
        for (int m = 0; m < tl->GetMomentCount(); m++) {
            const uint64_t entry = tl->GetMomentEntry(m);
            if (!entry || TimeLine_IsScriptEntry(entry)) continue;
            CEvent* e = TimeLine_EntryEvent(entry);
            // Code without its m_pVM did not load. This counts as a failure only when a code image
            // is there.
            if (compiled && e->code && !e->code->m_pVM) return false;
        }
    }
    return true;
}
