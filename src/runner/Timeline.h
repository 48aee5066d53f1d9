// Timeline.h: timelines: the timeline table, CTimeLine (moments sorted by time, each an event or a script), the TMLN
// chunk reader and the compilation of the moments at game preparation.
//
// A moment's entry is 64 bits: a pointer to its event record, or a script moment: the script index times 2 plus 1
// (the low bit set, which no record pointer has).
#pragma once

#include <cstdint>
#include <vector>

struct CEvent;

inline bool TimeLine_IsScriptEntry(uint64_t entry) { return (entry & 1) != 0; }
inline int TimeLine_EntryScript(uint64_t entry) { return int(entry >> 1); }
inline CEvent* TimeLine_EntryEvent(uint64_t entry) { return reinterpret_cast<CEvent*>(uintptr_t(entry)); }
inline uint64_t TimeLine_ScriptEntry(int script) { return uint64_t(uint32_t(script)) * 2 + 1; }

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    int GetMomentCount() const { return int(m_times.size()); }
    int GetMomentTime(int i) const;
    uint64_t GetMomentEntry(int i) const;
    int FindMoment(int time) const;
    int FirstMomentFrom(double position) const;
    int LastMomentUpTo(double position) const;
    void AddScriptMoment(int time, int script);
    void SetScriptMoment(int time, int script);
    void DeleteMoment(int time);
    void Clear();
    // Appends an event moment (the reader; times arrive ascending). Takes ownership of the record.
    void AppendEventMoment(int time, CEvent* event);

private:
    void DropEntry(uint64_t entry);
    std::vector<int32_t> m_times;
    std::vector<uint64_t> m_entries;
};

void TimeLine_ResetTable();
// The TMLN reader, in the loader's reader form.
bool TimeLine_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool TimeLine_Prepare();
int TimeLine_Add();
bool TimeLine_Delete(int index);
CTimeLine* TimeLine_Get(int index);
bool TimeLine_Exists(int index);
const char* TimeLine_Name(int index);
// The table's length (deleted timelines keep their empty slots) and the timelines that exist.
int TimeLine_Count();
int TimeLine_CountLive();
int TimeLine_FindByName(const char* name);
void TimeLine_Free();

// Registers the TMLN reader, the preparation step and the timeline built-ins.
void TimeLine_Install();
