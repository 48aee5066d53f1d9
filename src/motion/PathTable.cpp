// PathTable.cpp: the path table (paths by index with their names) and the PATH chunk reader.
#include "motion/Path.h"

#include "render/AssetChunk.h"
#include "value/Error.h"

#include <memory>
#include <string>

namespace {

// The two vectors always have the same length, and slot i of one pairs with slot i of the other.
// Appending pushes onto both, loading resizes both to the chunk's count, and deleting or freeing
// resets or clears both together.
struct PathTable {
    std::vector<std::unique_ptr<CPath>> paths;       // null: an empty slot
    std::vector<std::unique_ptr<std::string>> names; // null: no name
};

PathTable& Table() {
    static PathTable t;
    return t;
}

bool InTable(int index) { return index >= 0 && index < int(Table().paths.size()); }

// The name takes the new slot's index: with 3 slots, the new path lands at index 3 as
// "__newpath3".
int AppendSlot(std::unique_ptr<CPath> path) {
    PathTable& t = Table();
    const int index = int(t.paths.size());
    t.paths.push_back(std::move(path));
    t.names.push_back(std::make_unique<std::string>("__newpath" + std::to_string(index)));
    return index;
}

} // namespace

int Path_Add() { return AppendSlot(std::make_unique<CPath>()); }

// The copy gets a fresh "__newpath<index>" name, not the source's name.
int Path_Duplicate(int index) {
    const CPath* source = Path_Get(index);
    if (!source) return -1;
    auto copy = std::make_unique<CPath>();
    copy->Assign(*source);
    return AppendSlot(std::move(copy));
}

// A missing source is tested first, so assigning an empty slot to itself returns false without the
// runtime error.
bool Path_Assign(int dest, int source) {
    const CPath* from = Path_Get(source);
    if (!from || !InTable(dest)) return false;
    if (dest == source) {
        Runtime_Error("ERROR: Can not assign a path to itself!");
        return false;
    }
    PathTable& t = Table();
    // A slot emptied by Path_Delete also lost its name, so the new path made here has none.
    // Path_GetName then answers "<undefined>" for it, and Path_Find passes it over.
    if (!t.paths[size_t(dest)]) t.paths[size_t(dest)] = std::make_unique<CPath>(); // the slot's name stays
    t.paths[size_t(dest)]->Assign(*from);
    return true;
}

// The slot itself stays in the table, so other indices keep their meaning and Path_Count does not
// drop.
bool Path_Delete(int index) {
    if (!Path_Get(index)) return false;
    PathTable& t = Table();
    t.paths[size_t(index)].reset();
    t.names[size_t(index)].reset();
    return true;
}

CPath* Path_Get(int index) { return InTable(index) ? Table().paths[size_t(index)].get() : nullptr; }

bool Path_Exists(int index) { return Path_Get(index) != nullptr; }

// A linear scan in slot order that skips empty slots and unnamed paths; the match is exact, case
// included.
int Path_Find(const char* name) {
    if (!name) return -1;
    const PathTable& t = Table();
    for (size_t i = 0; i < t.paths.size(); ++i)
        if (t.paths[i] && t.names[i] && *t.names[i] == name) return int(i);
    return -1;
}

// Each name lives in its own heap string, so the returned pointer survives later appends to the
// table. It no longer holds once the slot is deleted or reloaded, or the table is freed.
const char* Path_GetName(int index) {
    if (!Path_Get(index)) return "<undefined>";
    const std::string* name = Table().names[size_t(index)].get();
    return name ? name->c_str() : "<undefined>";
}

int Path_Count() { return int(Table().paths.size()); }

int Path_CountLive() {
    int n = 0;
    for (const auto& p : Table().paths)
        if (p) ++n;
    return n;
}

void Path_Init() { Path_FreeAll(); }

// shrink_to_fit also gives back the vectors' capacity, not only their elements.
void Path_FreeAll() {
    PathTable& t = Table();
    t.paths.clear();
    t.paths.shrink_to_fit();
    t.names.clear();
    t.names.shrink_to_fit();
}

void Path_ResetTable() { Path_FreeAll(); }

bool Path_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    PathTable& t = Table();
    return AssetChunk_ReadEntries(
        "PATH", payload, size, image,
        [&](uint32_t count) {
            t.paths.resize(count);
            t.names.resize(count);
        },
        [&](uint32_t i, uint32_t entry, uint32_t imageSize, std::string* error) {
            ImageReader r(image, imageSize);
            uint32_t nameOffset = 0, count = 0;
            // The name offset is the entry's first u32 and the point count its fifth, at +16 after
            // kind, closed and precision. Both reads passing puts the entry's 20-byte header
            // inside the file for LoadFromChunk.
            if (!r.U32(entry, &nameOffset, "path entry") || !r.U32(uint64_t(entry) + 16, &count, "path entry")) {
                *error = r.Error();
                return false;
            }
            const char* name = r.String(nameOffset, "path name");
            if (!r.Ok()) {
                *error = r.Error();
                return false;
            }
            // Points start at +20, 12 bytes each, and the span is computed in 64 bits so a huge
            // count cannot wrap. For example, 5 points need the bytes from entry+20 to entry+80.
            if (!r.Ptr(uint64_t(entry) + 20, uint64_t(count) * 12, "path points")) {
                *error = "the " + std::to_string(count) + " points of path " + (name ? name : "") +
                         " run past the end of the file";
                return false;
            }
            auto path = std::make_unique<CPath>();
            path->LoadFromChunk(image + entry);
            t.paths[i] = std::move(path);
            t.names[i] = std::make_unique<std::string>(name ? name : "");
            return true;
        },
        Path_FreeAll);
}
