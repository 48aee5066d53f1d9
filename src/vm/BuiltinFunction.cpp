// BuiltinFunction.cpp: the built-in function table.
#include "vm/BuiltinFunction.h"

#include "foundation/Hooks.h"
#include "vm/Extension.h"
#include "vm/Script.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

TRoutine g_ThisRoutine = nullptr;

BuiltinFunction* g_FunctionTable = nullptr;
int g_FunctionCount = 0;
uint32_t g_FunctionTableEpoch = 1;

namespace {
int s_Capacity = 0;
// Records the array has room for. The capacity grows by 500 records as the table's rules say, but the array is
// allocated for the built-ins of a whole game at once: growing a quarter of a megabyte five times copied it five
// times into new memory at start-up, where one large allocation is only paged in as records are written.
int s_Allocated = 0;
constexpr int kFirstAllocation = 4096;

// The records' names, packed into blocks that never move (a record keeps a pointer into one) and are freed with the
// table.
constexpr size_t kNameBlock = 16384;
std::vector<char*> s_NameBlocks;
size_t s_NameBlockUsed = kNameBlock;

// A copy of the name (cut to BUILTIN_NAME_SIZE - 1 characters) in the name blocks.
const char* KeepName(const char* name) {
    const size_t length = name ? strnlen(name, BUILTIN_NAME_SIZE - 1) : 0;
    if (s_NameBlockUsed + length + 1 > kNameBlock) {
        char* block = static_cast<char*>(std::malloc(kNameBlock));
        if (!block) std::abort(); // registration happens at start-up; nothing sensible can follow
        s_NameBlocks.push_back(block);
        s_NameBlockUsed = 0;
    }
    char* copy = s_NameBlocks.back() + s_NameBlockUsed;
    if (length) std::memcpy(copy, name, length);
    copy[length] = '\0';
    s_NameBlockUsed += length + 1;
    return copy;
}

// The table grows in steps of 500 records, so registering every family costs a handful of moves.
constexpr int kGrowStep = 500;

// An index of the table by name: open addressing, at most half full, over (hash, record) pairs (record -1: empty),
// holding the first record of each name. A family registers a name only when no other family did, and asks the
// table first: a walk of the whole table for each question was most of the registration's time.
struct IndexSlot {
    uint32_t hash;
    int32_t record;
};
std::vector<IndexSlot> s_Index;
std::vector<uint32_t> s_Hashes;          // each record's name hash, for growing the index without hashing again
constexpr size_t kFirstIndexSize = 8192; // room for the built-ins of a whole game without growing

uint32_t HashName(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

// The index position of the name: its first record's, or the empty one where it would go.
size_t IndexPosition(const char* name, uint32_t hash) {
    const size_t mask = s_Index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const IndexSlot& slot = s_Index[at];
        if (slot.record < 0 || (slot.hash == hash && std::strcmp(g_FunctionTable[slot.record].name, name) == 0))
            return at;
    }
}

void IndexRecord(int i) {
    const size_t at = IndexPosition(g_FunctionTable[i].name, s_Hashes[size_t(i)]);
    if (s_Index[at].record < 0) s_Index[at] = IndexSlot{s_Hashes[size_t(i)], i}; // an earlier record keeps its place
}

void IndexGrow() {
    size_t size = kFirstIndexSize;
    while (size < 2 * static_cast<size_t>(g_FunctionCount) + 2) size *= 2;
    s_Index.assign(size, IndexSlot{0, -1});
    for (int i = 0; i < g_FunctionCount; ++i) IndexRecord(i);
}
} // namespace

void Function_Add(const char* name, TRoutine routine, int argCount, bool /*further*/) {
    if (g_FunctionCount >= s_Capacity) {
        const int newCapacity = s_Capacity + kGrowStep;
        if (newCapacity > s_Allocated) {
            const int allocated = s_Allocated == 0 ? std::max(kFirstAllocation, newCapacity) : 2 * newCapacity;
            void* grown = std::realloc(g_FunctionTable, sizeof(BuiltinFunction) * size_t(allocated));
            if (!grown) std::abort(); // registration happens at start-up; nothing sensible can follow
            g_FunctionTable = static_cast<BuiltinFunction*>(grown);
            s_Allocated = allocated;
            s_Hashes.reserve(size_t(allocated));
        }
        s_Capacity = newCapacity;
    }
    ++g_FunctionTableEpoch;
    BuiltinFunction& f = g_FunctionTable[g_FunctionCount++];
    f.name = KeepName(name);
    f.routine = routine;
    f.argCount = argCount;
    f.further = -1;
    s_Hashes.push_back(HashName(f.name));
    if (2 * static_cast<size_t>(g_FunctionCount) + 2 > s_Index.size())
        IndexGrow();
    else
        IndexRecord(g_FunctionCount - 1);
}

void Function_Replace(const char* name, TRoutine routine) {
    int i = Function_FindBuiltin(name);
    if (i >= 0) g_FunctionTable[i].routine = routine;
}

void Function_Get(int index, BuiltinFunction** record, TRoutine* routine, int* argCount) {
    if (index < 0 || index >= g_FunctionCount) return;
    if (record) *record = &g_FunctionTable[index];
    if (routine) *routine = g_FunctionTable[index].routine;
    if (argCount) *argCount = g_FunctionTable[index].argCount;
}

int Function_ArgCount(int index) {
    if (index >= FUNCTION_INDEX_EXTENSION) return Extension_GetArgCount(index - FUNCTION_INDEX_EXTENSION);
    if (index >= FUNCTION_INDEX_SCRIPT) return -1;
    if (index < 0 || index >= g_FunctionCount) return -100;
    return g_FunctionTable[index].argCount;
}

int Function_FindBuiltin(const char* name) {
    if (!name || s_Index.empty()) return -1;
    return s_Index[IndexPosition(name, HashName(name))].record;
}

bool Code_Function_Find(const char* name, int* index) {
    if (index) *index = -1;
    if (!name || !*name) return false;
    int found = Script_Find(name);
    if (found >= 0) {
        if (index) *index = found + FUNCTION_INDEX_SCRIPT;
        return true;
    }
    found = Extension_FindByName(name);
    if (found >= 0) {
        if (index) *index = found + FUNCTION_INDEX_EXTENSION;
        return true;
    }
    found = Function_FindBuiltin(name);
    if (found >= 0) {
        if (index) *index = found;
        return true;
    }
    return false;
}

int Function_Count() { return g_FunctionCount; }
int Function_Capacity() { return s_Capacity; }

void Function_FreeAll() {
    ++g_FunctionTableEpoch;
    std::free(g_FunctionTable);
    g_FunctionTable = nullptr;
    g_FunctionCount = 0;
    s_Capacity = 0;
    s_Allocated = 0;
    for (char* block : s_NameBlocks) std::free(block);
    std::vector<char*>().swap(s_NameBlocks);
    s_NameBlockUsed = kNameBlock;
    std::vector<IndexSlot>().swap(s_Index);
    std::vector<uint32_t>().swap(s_Hashes);
}
