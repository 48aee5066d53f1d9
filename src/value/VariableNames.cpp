// VariableNames.cpp: the variable-name registry (name map, slot-name table, instance-name list, code locals).
#include "value/VariableNames.h"

#include "value/ValueMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The copy includes the terminating NUL and belongs to the caller, to be released with Value_Free;
// it is null when the allocation fails.
char* CopyName(const char* s) {
    const size_t n = std::strlen(s);
    char* c = static_cast<char*>(Value_Alloc(n + 1, false));
    if (c) std::memcpy(c, s, n + 1);
    return c;
}

// Holds owned raw pointers and has no destructor: moving a record hands its texts on, but dropping
// one needs Value_Free on each text first.
struct CodeLocalsRecord {
    char* name;
    std::vector<char*> locals;
};

struct Registry {
    // name -> id. Node-based, so the key's text stays put while the entry lives.
    std::unordered_map<std::string, int> nameMap;
    // id -> name for ids that have no slot-name position; the latest registration of an id wins.
    std::unordered_map<int, const char*> mapNameOfId;
    std::vector<char*> slotNames; // size = capacity; null = empty position
    int slotCount = 0;            // highest registered position + 1
    int firstFree = 0;            // no empty position below this one
    // Serves only as a lower bound for the position Code_Variable_GetSlotIdAfterVariables picks.
    int globalCount = 0;
    std::vector<char*> instanceNames;
    std::vector<CodeLocalsRecord> codeLocals;
    int bytecodeVersion = 17;
    BuiltinVariableFindFn builtinFind = nullptr;
    BuiltinVariableNameFn builtinName = nullptr;
};

// Never destroyed: names stay valid for code running at exit.
Registry* s_Registry = new Registry();
Registry& R() { return *s_Registry; }
// Raised whenever a name may come to stand for another id (Code_Variable_MapGeneration).
uint32_t s_MapGeneration = 1;

int BuiltinIndex(const char* name) { return R().builtinFind ? R().builtinFind(name) : -1; }

void MapInsert(const char* name, int id) {
    Registry& r = R();
    ++s_MapGeneration;
    auto it = r.nameMap.insert_or_assign(name, id).first;
    // This borrows the key's text from the nameMap node. Reassigning a known name keeps its node,
    // so the pointer holds, but clearing nameMap must clear mapNameOfId as well.
    r.mapNameOfId[id] = it->first.c_str();
}

// A position outside the table is ignored, so callers that need the name stored here size the
// table first. The old text is freed before the new one is copied: name must not point at it, and
// a pointer Code_Variable_Name gave out for this position ends here.
void SlotNameSet(int pos, const char* name) {
    Registry& r = R();
    if (pos < 0 || pos >= static_cast<int>(r.slotNames.size())) return;
    Value_Free(r.slotNames[pos]);
    r.slotNames[pos] = CopyName(name);
    if (r.slotCount < pos + 1) r.slotCount = pos + 1;
}

void FreeCodeLocals() {
    for (auto& rec : R().codeLocals) {
        Value_Free(rec.name);
        for (char* l : rec.locals) Value_Free(l);
    }
    R().codeLocals.clear();
}

} // namespace

void Code_Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name) {
    R().builtinFind = find;
    R().builtinName = name;
}

int Code_Variable_BuiltinIndex(const char* name) { return BuiltinIndex(name); }

void Code_Variable_SetBytecodeVersion(int version) { R().bytecodeVersion = version; }

// A count of 0 leaves its part alone, so slot names survive a slotCount of 0, while a negative one
// empties the table. The name map is emptied in every case, and names must then be registered
// again to be found.
void Code_Variable_Prepare(int globalCount, int slotCount) {
    Registry& r = R();
    if (globalCount != 0) r.globalCount = globalCount;
    if (slotCount != 0) {
        for (char* s : r.slotNames) Value_Free(s);
        r.slotNames.assign(slotCount > 0 ? static_cast<size_t>(slotCount) : 0, nullptr);
        r.slotCount = 0;
        r.firstFree = 0;
    }
    r.nameMap.clear();
    r.mapNameOfId.clear();
    ++s_MapGeneration;
}

int Code_Variable_Resolve(const char* name, int scopeKind, int index) {
    Registry& r = R();
    // For this kind an existing mapping wins, then a built-in, and only then is an id made: index
    // 5 gives 1000005.
    if (scopeKind == -6) {
        auto it = r.nameMap.find(name);
        if (it != r.nameMap.end() && it->second >= 0) return it->second;
        const int b = BuiltinIndex(name);
        if (b >= 0) return b;
        SlotNameSet(index, name);
        MapInsert(name, index + VARIABLE_SCOPE6_BASE);
        return index + VARIABLE_SCOPE6_BASE;
    }
    // These kinds remap the name even when it already has an id, so the latest entry wins.
    // Remaining kinds register nothing and only get the number, index 3 giving 100003.
    if (scopeKind == -1 || scopeKind == -5 || scopeKind == -16) {
        SlotNameSet(index, name);
        MapInsert(name, index + VARIABLE_SLOT_BASE);
    }
    return index + VARIABLE_SLOT_BASE;
}

int Code_Variable_FindSlotId(const char* name) {
    if (!name) return -1;
    auto it = R().nameMap.find(name);
    return it == R().nameMap.end() ? -1 : it->second;
}

// The name must not be null, because the map lookup builds a std::string from it;
// Code_Variable_FindSlotId does accept null.
int Code_Variable_GetSlotId(const char* name) {
    Registry& r = R();
    auto it = r.nameMap.find(name);
    if (it != r.nameMap.end() && it->second >= 0) return it->second;
    // firstFree is only a starting point: Code_Variable_Resolve fills positions without moving it,
    // so taken ones are skipped by the scan.
    int pos = r.firstFree;
    const int cap = static_cast<int>(r.slotNames.size());
    while (pos < cap && r.slotNames[pos] != nullptr) ++pos;
    // A full table grows by 64 positions while shorter than 64, then by half: 0 to 64, 64 to 96,
    // 96 to 144. It must grow before SlotNameSet, which drops positions past the end.
    if (pos >= cap) r.slotNames.resize(static_cast<size_t>(cap) + (cap < 64 ? 64 : cap / 2), nullptr);
    r.firstFree = pos + 1;
    SlotNameSet(pos, name);
    MapInsert(name, pos + VARIABLE_SLOT_BASE);
    return pos + VARIABLE_SLOT_BASE;
}

int Code_Variable_GetSlotIdAfterVariables(const char* name) {
    Registry& r = R();
    auto it = r.nameMap.find(name);
    if (it != r.nameMap.end() && it->second >= 0) return it->second;
    // With 100 table positions, a global count of 120 and id 100130 mapped, pos ends at 131, the
    // table becomes 132 long and the new id is 100131. Ids from 1000000 up are left out, as they
    // would push pos beyond 900000.
    int pos = std::max(static_cast<int>(r.slotNames.size()), r.globalCount);
    for (const auto& entry : r.nameMap) // ids of variables placed beyond the table
        if (entry.second >= VARIABLE_SLOT_BASE && entry.second < VARIABLE_SCOPE6_BASE)
            pos = std::max(pos, entry.second - VARIABLE_SLOT_BASE + 1);
    r.slotNames.resize(static_cast<size_t>(pos) + 1, nullptr);
    SlotNameSet(pos, name);
    MapInsert(name, pos + VARIABLE_SLOT_BASE);
    return pos + VARIABLE_SLOT_BASE;
}

int Code_Variable_FindInstanceName(const char* name) {
    const auto& list = R().instanceNames;
    for (size_t i = 0; i < list.size(); ++i)
        if (std::strcmp(list[i], name) == 0) return static_cast<int>(i) + VARIABLE_SLOT_BASE;
    return -1;
}

// An id is the name's place in the list, so entries must not be removed or reordered. The map
// generation stays as it is, because Code_Variable_FindSlotId does not look in this list.
int Code_Variable_GetId(const char* name) {
    const int b = BuiltinIndex(name);
    if (b >= 0) return b;
    const int found = Code_Variable_FindInstanceName(name);
    if (found >= 0) return found;
    R().instanceNames.push_back(CopyName(name));
    return static_cast<int>(R().instanceNames.size()) - 1 + VARIABLE_SLOT_BASE;
}

int Code_Variable_SlotNameCount() { return R().slotCount; }

const char* Code_Variable_Name(int id) {
    Registry& r = R();
    if (id < VARIABLE_SLOT_BASE) {
        const char* n = (id >= 0 && r.builtinName) ? r.builtinName(id) : nullptr;
        return n ? n : "<unknown variable>";
    }
    const int p = id - VARIABLE_SLOT_BASE;
    if (r.bytecodeVersion <= 14) {
        return p < static_cast<int>(r.instanceNames.size()) ? r.instanceNames[p] : "<unknown variable>";
    }
    // Below slotCount the table alone answers, giving null for an empty position; mapNameOfId
    // serves ids above it, such as 1000005 with position 900005.
    if (p < r.slotCount) return p < static_cast<int>(r.slotNames.size()) ? r.slotNames[p] : nullptr;
    auto it = r.mapNameOfId.find(id);
    return it == r.mapNameOfId.end() ? "<unknown variable>" : it->second;
}

int Code_Variable_FindForDebugger(const char* name, int searchKind, int (*stringTableFind)(const char*),
                                  bool vmRunning) {
    const int b = BuiltinIndex(name);
    if (b >= 0) return b;
    int id = -1;
    // Kinds 0 and 1 use the name map only, kind 2 the string table only, and kind 4 the map first
    // and then the string table. Kind 3 can find nothing but built-ins.
    if (searchKind == 4 || searchKind == 1 || searchKind == 0) id = Code_Variable_FindSlotId(name);
    if (id < 0 && (searchKind == 4 || searchKind == 2) && vmRunning && stringTableFind) {
        const int pos = stringTableFind(name);
        if (pos >= 0) id = VARIABLE_SLOT_BASE + pos;
    }
    return id;
}

// The section is a u32 record count, then per record a local count and a name offset, followed by
// one index and name offset pair per local.
bool Code_Variable_LoadCodeLocals(const uint8_t* section, uint32_t sectionSize, const uint8_t* image,
                                  uint32_t imageSize) {
    auto u32 = [&](uint32_t off, uint32_t* out) {
        // Testing off first keeps the unsigned subtraction from wrapping.
        if (off > sectionSize || sectionSize - off < 4) return false;
        std::memcpy(out, section + off, 4);
        return true;
    };
    // A name offset must point at a NUL-terminated text inside the image.
    auto text = [&](uint32_t off) -> const char* {
        if (off >= imageSize) return nullptr;
        const void* end = std::memchr(image + off, 0, imageSize - off);
        return end ? reinterpret_cast<const char*>(image + off) : nullptr;
    };
    std::vector<CodeLocalsRecord> records;
    auto discard = [&]() {
        for (auto& rec : records) {
            Value_Free(rec.name);
            for (char* l : rec.locals) Value_Free(l);
        }
        return false;
    };
    uint32_t count = 0, pos = 0;
    if (!u32(pos, &count)) return false;
    pos += 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0, nameOff = 0;
        if (!u32(pos, &n) || !u32(pos + 4, &nameOff)) return discard();
        pos += 8;
        // Each local takes 8 bytes, so 16 bytes left allow at most 2. Checking here bounds the
        // reserve and lets the loop below ignore the results of u32.
        if (n > (sectionSize - pos) / 8) return discard();
        const char* codeName = text(nameOff);
        if (!codeName) return discard();
        CodeLocalsRecord rec{CopyName(codeName), {}};
        rec.locals.reserve(n);
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t localIndex = 0, localOff = 0;
            u32(pos, &localIndex);
            u32(pos + 4, &localOff);
            pos += 8;
            const char* localName = text(localOff);
            // An unreadable local name becomes an empty text rather than failing the load, so
            // later locals keep their positions.
            rec.locals.push_back(CopyName(localName ? localName : ""));
        }
        records.push_back(std::move(rec));
    }
    // The old table is released only once the whole section has parsed; a failed load leaves it in
    // place.
    FreeCodeLocals();
    R().codeLocals = std::move(records);
    return true;
}

int Code_Variable_CodeLocalsCount() { return static_cast<int>(R().codeLocals.size()); }
const char* Code_Variable_CodeLocalsName(int record) {
    return (record >= 0 && record < Code_Variable_CodeLocalsCount()) ? R().codeLocals[record].name : nullptr;
}
int Code_Variable_CodeLocalsLocalCount(int record) {
    return (record >= 0 && record < Code_Variable_CodeLocalsCount())
               ? static_cast<int>(R().codeLocals[record].locals.size())
               : 0;
}
const char* Code_Variable_CodeLocalsLocalName(int record, int local) {
    if (record < 0 || record >= Code_Variable_CodeLocalsCount()) return nullptr;
    const auto& l = R().codeLocals[record].locals;
    return (local >= 0 && local < static_cast<int>(l.size())) ? l[local] : nullptr;
}

uint32_t Code_Variable_MapGeneration() { return s_MapGeneration; }

// The built-in lookups stay installed. Texts are freed before their vectors are cleared, since the
// vectors hold plain pointers.
void Code_Variable_Reset() {
    Registry& r = R();
    ++s_MapGeneration;
    for (char* s : r.slotNames) Value_Free(s);
    r.slotNames.clear();
    r.slotCount = 0;
    r.firstFree = 0;
    for (char* s : r.instanceNames) Value_Free(s);
    r.instanceNames.clear();
    r.nameMap.clear();
    r.mapNameOfId.clear();
    FreeCodeLocals();
    r.globalCount = 0;
    r.bytecodeVersion = 17;
}

CodeVariableRegistry* Code_Variable_SwapRegistry(CodeVariableRegistry* registry) {
    Registry* previous = s_Registry;
    Registry* next = registry ? reinterpret_cast<Registry*>(registry) : new Registry();
    if (!registry) { // a fresh registry starts with the program's built-in lookups
        next->builtinFind = previous->builtinFind;
        next->builtinName = previous->builtinName;
    }
    s_Registry = next;
    // The count is shared by all registries and never restored: from 7, a swap gives 8 and
    // swapping back gives 9, so answers kept from either side are looked up again.
    ++s_MapGeneration;
    return reinterpret_cast<CodeVariableRegistry*>(previous);
}

void Code_Variable_DestroyRegistry(CodeVariableRegistry* registry) {
    if (!registry) return;
    Registry* r = reinterpret_cast<Registry*>(registry);
    // The registry in use is left alone; another must be installed before this one can be
    // destroyed.
    if (r == s_Registry) return;
    Registry* saved = s_Registry;
    // Code_Variable_Reset works on the installed registry, so this one is put in place just long
    // enough to free its texts, which delete would not do.
    s_Registry = r;
    Code_Variable_Reset();
    s_Registry = saved;
    delete r;
}
