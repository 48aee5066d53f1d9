// GameDebugInfo.cpp: reading and checking the debug side file.
#include "gamedata/GameDebugInfo.h"

#include "foundation/Console.h"
#include "platform/FileSystem.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "vm/LineTable.h"

namespace {

using LineRecord = CodeLineRecord;

// The pointers in the three lists point into `image`, so all four are replaced and dropped
// together. Moving the struct keeps them valid; a copy's pointers would still lead into the first
// one's buffer.
struct DebugState {
    std::vector<uint8_t> image;
    std::vector<LineRecord> lines;    // by code index
    std::vector<const char*> sources; // by code index
    std::vector<const char*> instances;
};

DebugState& S() {
    static DebugState s;
    return s;
}

// A counted u32 list at the start of a payload: the count and the offset of its first entry.
bool CountedList(ImageReader& r, uint64_t at, uint64_t end, const char* what, uint32_t* count) {
    // This check comes first because it keeps `end - at - 4` below from wrapping round.
    if (at + 4 > end) {
        r.Fail("%s: the count lies past the end of its chunk", what);
        return false;
    }
    if (!r.U32(at, count, what)) return false;
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would be 0 in 32 bits and
    // pass for an empty list.
    if (uint64_t(*count) * 4 > end - at - 4) {
        r.Fail("%s: %u entries do not fit in the chunk", what, *count);
        return false;
    }
    return true;
}

// Fills `out` with pointers into the reader's bytes, so those bytes must outlive it. On false
// `out` may be half filled, and the caller drops it.
bool ReadChunks(ImageReader& r, DebugState& out) {
    const uint32_t size = r.Size();
    for (uint64_t pos = 8; pos < size;) {
        uint32_t csize = 0;
        if (!r.U32(pos + 4, &csize, "chunk header")) return false;
        const uint64_t payload = pos + 8;
        if (!r.InRange(payload, csize)) {
            r.Fail("chunk at offset %llu runs past the end of the file", (unsigned long long)pos);
            return false;
        }
        const std::string tag(reinterpret_cast<const char*>(r.Base() + pos), 4);
        SilentConsole->Output("Process Chunk: %s   %d\n", tag.c_str(), int(csize));
        const uint64_t end = payload + csize;
        // The position moves on before the skips below, so an empty or unlisted chunk cannot stall
        // the loop. With pos 8 and csize 12, the payload starts at 16 and the next chunk at 28.
        pos = end;
        if (csize == 0) continue;
        if (tag == "DBGI") {
            uint32_t n = 0, m = 0;
            if (!CountedList(r, payload, end, "DBGI record indices", &n)) return false;
            // The second list starts right after the first. With the payload at 100 and n = 3, the
            // indices fill 104 to 115, m is read at 116 and the offsets start at 120.
            const uint64_t offsetsAt = payload + 4 + uint64_t(n) * 4;
            if (!CountedList(r, offsetsAt, end, "DBGI record offsets", &m)) return false;
            out.lines.assign(n, LineRecord());
            for (uint32_t i = 0; i < n; ++i) {
                int32_t rec = -1;
                r.S32(payload + 4 + uint64_t(i) * 4, &rec, "DBGI record index");
                if (rec < 0 || uint32_t(rec) >= m) continue; // no line information for this code
                uint32_t off = 0, words = 0;
                r.U32(offsetsAt + 4 + uint64_t(rec) * 4, &off, "DBGI record offset");
                if (!r.U32(off, &words, "DBGI record")) return false;
                const uint8_t* data = r.Ptr(uint64_t(off) + 4, uint64_t(words) * 4, "DBGI record words");
                if (!data) return false;
                // The byte count cannot wrap, since the range was checked in 64 bits against a
                // file whose size fits 32 bits. Six words give 24 bytes, which is three 8-byte
                // entries.
                out.lines[i] = {data, words * 4};
            }
        } else if (tag == "SCPT" || tag == "INST") {
            std::vector<const char*>& list = tag == "SCPT" ? out.sources : out.instances;
            uint32_t count = 0;
            if (!CountedList(r, payload, end, tag == "SCPT" ? "SCPT source list" : "INST name list", &count))
                return false;
            // Entries start as null and a zero at either step below leaves them so, which keeps
            // later entries at their own index. A second chunk with the same tag replaces the
            // list.
            list.assign(count, nullptr);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t ref = 0, textOff = 0;
                r.U32(payload + 4 + uint64_t(i) * 4, &ref, "debug text reference");
                if (ref == 0) continue;
                if (!r.U32(ref, &textOff, "debug text reference")) return false;
                if (textOff == 0) continue;
                list[i] = r.String(textOff, tag == "SCPT" ? "source text" : "instance name");
                if (!list[i]) return false;
            }
        }
    }
    // Catches a failure from the reads above whose results are not tested one by one.
    return r.Ok();
}

} // namespace

// Builds the new state in a local and installs it only when every chunk has passed, so a failure
// leaves the state empty. It does not set the code objects' lookups; DebugInfo_LoadBeside does
// that.
bool DebugInfo_Load(std::vector<uint8_t> image, std::string* problem) {
    DebugInfo_Free();
    if (image.size() < 8 || image.size() > UINT32_MAX) {
        if (problem) *problem = "file too short or too long";
        return false;
    }
    uint32_t container = Image_ReadU32(image.data() + 4);
    if (uint64_t(container) + 8 != image.size()) return true; // read nothing, as for the game file
    DebugState fresh;
    fresh.image = std::move(image);
    ImageReader r(fresh.image.data(), uint32_t(fresh.image.size()));
    if (!ReadChunks(r, fresh)) {
        if (problem) *problem = r.Error();
        return false;
    }
    S() = std::move(fresh); // the vector's buffer moves with it: the pointers stay valid
    return true;
}

std::string DebugInfo_PathFor(const std::string& gamePath) {
    const size_t dot = gamePath.find_last_of('.');
    const size_t slash = gamePath.find_last_of("/\\");
    // Only a "." of the file name itself starts the extension (not one of a folder's name).
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    // "games/demo.bin" gives "games/demo.qbdebug", while "my.games/demo" gives "" because its dot
    // comes before the slash.
    return gamePath.substr(0, dot) + ".qbdebug";
}

void DebugInfo_LoadBeside(const std::string& gamePath) {
    DebugInfo_Free();
    const std::string path = DebugInfo_PathFor(gamePath);
    if (path.empty() || PlatformFS_GetKind(path) != PlatformFileKind::File) return;
    auto bytes = PlatformFS_ReadWholeFile(path);
    if (!bytes) return;
    std::string problem;
    if (!DebugInfo_Load(std::move(*bytes), &problem)) {
        DebugConsole->Output("Debug information in %s ignored: %s\n", path.c_str(), problem.c_str());
        return;
    }
    // The lookups get raw pointers into the vectors held by S(), so these must not be resized or
    // replaced while installed.
    const DebugState& d = S();
    CodeDebugSource source;
    source.sources = d.sources.data();
    source.sourceCount = d.sources.size();
    source.lines = d.lines.data();
    source.lineCount = d.lines.size();
    Code_SetDebugSource(source);
}

void DebugInfo_Free() {
    // Line tables are keyed by the addresses of the source texts about to go.
    Debug_FreeLineTables();
    // The lookups are emptied before the tables and the image they point into are released.
    Code_SetDebugSource(CodeDebugSource{});
    S() = DebugState();
}

const uint8_t* DebugInfo_Image() { return S().image.empty() ? nullptr : S().image.data(); }
uint32_t DebugInfo_ImageSize() { return uint32_t(S().image.size()); }

const char* DebugInfo_SourceText(int32_t codeIndex) {
    const auto& v = S().sources;
    return (codeIndex >= 0 && size_t(codeIndex) < v.size()) ? v[size_t(codeIndex)] : nullptr;
}

// The outputs are written only on success, and either may be null.
bool DebugInfo_LineRecord(int32_t codeIndex, const uint8_t** data, uint32_t* bytes) {
    const auto& v = S().lines;
    if (codeIndex < 0 || size_t(codeIndex) >= v.size() || !v[size_t(codeIndex)].data) return false;
    if (data) *data = v[size_t(codeIndex)].data;
    if (bytes) *bytes = v[size_t(codeIndex)].bytes;
    return true;
}

int DebugInfo_InstanceNameCount() { return int(S().instances.size()); }
// Null can also come back for an index below the count, when that entry has no name.
const char* DebugInfo_InstanceName(int index) {
    const auto& v = S().instances;
    return (index >= 0 && size_t(index) < v.size()) ? v[size_t(index)] : nullptr;
}
