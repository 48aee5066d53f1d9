// GameWriter_Debug.cpp: the game-file tool's writer of the debug side file (DBGI, SCPT and INST chunks).
//
//   source <code> "text"     the code's source text (escapes as in every string: "a = 1;\nb = 2;")
//   .line N                  inside a code block: the following instructions come from line N of the
//                            code's source (its byte offset becomes the entries' source offset)
//   instname "name"          a name of the INST chunk, in order
#include "gamewriter/GameWriter.h"

#include <cstring>

namespace {

class Out {
public:
    std::vector<uint8_t> bytes;
    size_t Pos() const { return bytes.size(); }
    void U32(uint32_t v) { Put(&v, 4); }
    void Put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Text(const std::string& s) { Put(s.c_str(), s.size() + 1); }
    void Align4() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    void Set(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    size_t BeginChunk(const char* tag) {
        Put(tag, 4);
        U32(0);
        return Pos();
    }
    void EndChunk(size_t payload) {
        Align4();
        Set(payload - 4, uint32_t(Pos() - payload));
    }
};

// Start offsets of the text's lines (line 1 at index 0).
std::vector<uint32_t> LineStarts(const std::string& text) {
    std::vector<uint32_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(uint32_t(i + 1));
    return starts;
}

// A list of texts reached through one more reference each: count, references, {u32 text offset}, texts.
void TextList(Out& o, const std::vector<const std::string*>& texts) {
    o.U32(uint32_t(texts.size()));
    const size_t refs = o.Pos();
    for (size_t i = 0; i < texts.size(); ++i) o.U32(0);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i]) continue;
        o.Set(refs + 4 * i, uint32_t(o.Pos()));
        const size_t textRef = o.Pos();
        o.U32(0);
        o.Set(textRef, uint32_t(o.Pos()));
        o.Text(*texts[i]);
        o.Align4();
    }
}

} // namespace

bool GameWriter_DebugFile(GameBuild& b, std::vector<uint8_t>* out) {
    out->clear();
    const GameDesc& d = b.desc;
    for (const auto& s : d.sources)
        if (b.CodeIndex(s.first) < 0) return b.Error(0, "source given for an unknown code '" + s.first + "'");
    if (!d.HasDebugInfo()) return true;

    // Line records by code: 8-byte entries {code offset, source offset}.
    std::vector<std::vector<uint32_t>> records(d.codes.size());
    for (size_t c = 0; c < d.codes.size(); ++c) {
        const GameCodeDesc& code = d.codes[c];
        const auto& marks = code.asmResult.lineMarks;
        if (marks.empty()) continue;
        auto src = d.sources.find(code.name);
        if (src == d.sources.end())
            return b.Error(code.line, "'.line' in code '" + code.name + "', which has no 'source'");
        const std::vector<uint32_t> starts = LineStarts(src->second);
        std::vector<uint32_t>& words = records[c];
        for (const AsmLineMark& m : marks) {
            if (m.line < 1 || size_t(m.line) > starts.size())
                return b.Error(code.line, "'.line " + std::to_string(m.line) + "' in code '" + code.name +
                                              "': its source has " + std::to_string(starts.size()) + " line(s)");
            // Two marks before one instruction: the later one holds.
            if (!words.empty() && words[words.size() - 2] == m.offset) words.resize(words.size() - 2);
            words.push_back(m.offset);
            words.push_back(starts[size_t(m.line) - 1]);
        }
    }

    Out o;
    o.Put("FORM", 4);
    o.U32(0);
    // DBGI: record index by code, record offsets, records.
    size_t p = o.BeginChunk("DBGI");
    o.U32(uint32_t(d.codes.size()));
    int32_t next = 0;
    for (const auto& r : records) o.U32(uint32_t(r.empty() ? -1 : next++));
    o.U32(uint32_t(next));
    const size_t offsets = o.Pos();
    for (int32_t i = 0; i < next; ++i) o.U32(0);
    int32_t k = 0;
    for (const auto& r : records) {
        if (r.empty()) continue;
        o.Set(offsets + 4 * size_t(k++), uint32_t(o.Pos()));
        o.U32(uint32_t(r.size()));
        for (uint32_t w : r) o.U32(w);
    }
    o.EndChunk(p);
    // SCPT: source text by code index.
    p = o.BeginChunk("SCPT");
    std::vector<const std::string*> texts(d.codes.size(), nullptr);
    for (size_t c = 0; c < d.codes.size(); ++c) {
        auto src = d.sources.find(d.codes[c].name);
        if (src != d.sources.end()) texts[c] = &src->second;
    }
    TextList(o, texts);
    o.EndChunk(p);
    // INST: names in order.
    p = o.BeginChunk("INST");
    std::vector<const std::string*> names;
    for (const std::string& n : d.instanceNames) names.push_back(&n);
    TextList(o, names);
    o.EndChunk(p);
    o.Set(4, uint32_t(o.Pos() - 8));
    *out = std::move(o.bytes);
    return true;
}
