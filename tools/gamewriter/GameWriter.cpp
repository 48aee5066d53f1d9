// GameWriter.cpp: the game description parser and the file layout driver.
#include "gamewriter/GameWriter.h"

#include "gamedata/GameValidate.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Turns a text description into the bytes of a game data file. The parser goes through the lines
// once and fills GameBuild's desc and directives; then the code is assembled, the debug data laid
// out, and the chunk writers append to one growing byte buffer. Sizes and string offsets go in as
// zero and are filled in once known. Interned strings and texture-page offsets outlive a layout
// pass, which is why running the pass again settles the file. Mistakes go through
// GameBuild::Error, whose false travels back up to the caller.
int GameBuild::CodeIndex(const std::string& name) const {
    for (size_t i = 0; i < desc.codes.size(); ++i)
        if (desc.codes[i].name == name) return int(i);
    return -1;
}

// The index is the string's position in `strings`. Entries stay there between layout passes and a
// repeated text gets its first index back, so an index, once given, holds for the whole build.
int GameBuild::Intern(const std::string& text) {
    auto it = stringIndex.find(text);
    if (it != stringIndex.end()) return it->second;
    int idx = int(strings.size());
    strings.push_back(text);
    stringIndex[text] = idx;
    return idx;
}

void GameBuild::PutStringRef(const std::string& text) {
    Intern(text);
    // The position is noted before the placeholder is appended, so it points at the four zero
    // bytes. The build overwrites them with the text's offset after the last pass.
    stringRefs.push_back({file.size(), text});
    PutU32(0);
}

// Copies the value's bytes as they lie in memory, so the file takes the byte order of the machine
// the tool runs on.
void GameBuild::PutU32(uint32_t v) { PutBytes(&v, 4); }
void GameBuild::PutU16(uint16_t v) { PutBytes(&v, 2); }
void GameBuild::PutF32(float v) { PutBytes(&v, 4); }
void GameBuild::PutBytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    file.insert(file.end(), b, b + n);
}
void GameBuild::Align4() {
    while (file.size() % 4) file.push_back(0);
}
// Overwrites in place and does not grow the file: the four bytes at `at` must have been written
// already.
void GameBuild::SetU32(size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); }

bool GameBuild::Error(int line, const std::string& what) {
    // A line of 0 marks a problem that belongs to no single line, and the message then gets no
    // "line N" prefix.
    if (m_error.empty()) m_error = line > 0 ? "line " + std::to_string(line) + ": " + what : what;
    return false;
}

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Cuts a comment outside string literals.
std::string StripComment(const std::string& line) {
    // `in` is true inside a string literal, where ; and // are plain text: constant a "x;y" ; note
    // keeps "x;y" and loses the note.
    bool in = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in) {
            // Skips the escaped character, so \" does not end the literal.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in = false;
        } else if (c == '"') {
            in = true;
        } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Takes the text between the quotes. False for an unknown escape, a backslash with nothing after
// it, or \x without two hex digits; \x41 gives 'A'.
bool Unescape(const std::string& body, std::string* out) {
    out->clear();
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= body.size()) return false;
        switch (body[i]) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case '0': *out += '\0'; break;
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case 'x': {
            if (i + 2 >= body.size() + 0 && i + 2 > body.size()) return false;
            // i stands on the 'x' here. substr cuts short at the end of the body, so a lone last
            // digit gives a one-character hex and the size test refuses it.
            std::string hex = body.substr(i + 1, 2);
            if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            *out += char(std::strtoul(hex.c_str(), nullptr, 16));
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Tokens separated by blanks; a double-quoted literal is one token, unescaped.
bool Tokenize(const std::string& s, std::vector<std::string>* out, std::string* err) {
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size()) break;
        if (s[i] == '"') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != '"') {
                // Steps over the escaped character too. After a backslash at the very end j can
                // pass s.size(), hence the >= in the test below.
                if (s[j] == '\\') ++j;
                ++j;
            }
            if (j >= s.size()) {
                *err = "unterminated string";
                return false;
            }
            std::string text;
            if (!Unescape(s.substr(i + 1, j - i - 1), &text)) {
                *err = "bad escape in string";
                return false;
            }
            // Pushed even when empty, so "" counts as a value. Whether a token was quoted is not
            // kept: a quoted keyword works like a bare one.
            out->push_back(text);
            i = j + 1;
        } else {
            // A quote inside a bare word has no meaning here: a"b c" gives the two tokens a"b and
            // c".
            size_t j = i;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            out->push_back(s.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

// Base 0 lets the prefix choose the base: 0x10 is 16, 010 is 8 and 10 is ten. Text after the
// digits or a value beyond 64 bits fails, and *v is then left as it was.
bool Number(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (errno || !end || *end) return false;
    *v = x;
    return true;
}

// Pairs an option's name in the description with its bit position in GameDesc::optionFlags. Bits
// without a name here can be set as bit0 to bit31.
struct OptionName {
    const char* name;
    int bit;
};
const OptionName kOptionNames[] = {{"fullscreen", 0},    {"audio", 2},         {"showcursor", 4},
                                   {"changedisplay", 7}, {"altenter", 9},      {"freeze", 15},
                                   {"aborterror", 21},   {"undefinedvar", 22}, {"sandboxoff", 28}};

class Parser {
public:
    explicit Parser(GameBuild& b) : b(b) {}

    // Keywords are tried in a fixed order: "code", then the registered directives, then the
    // built-in ones in Simple. A registered keyword therefore hides a built-in one of the same
    // name. The first mistake ends the parse.
    bool Parse(const std::string& text) {
        std::vector<std::string> lines;
        std::stringstream ss(text);
        std::string l;
        while (std::getline(ss, l)) lines.push_back(l);
        for (size_t i = 0; i < lines.size(); ++i) {
            int number = int(i) + 1;
            std::string line = Trim(StripComment(lines[i]));
            if (line.empty()) continue;
            std::vector<std::string> t;
            std::string err;
            if (!Tokenize(line, &t, &err)) return b.Error(number, err);
            const std::string& k = t[0];
            // Block directives collect raw lines up to "end".
            auto block = [&](std::vector<std::string>* out) -> bool {
                // Advances the outer loop's own i, so parsing goes on after the "end" line.
                // `number` stays at the opening line, which is the one a missing "end" is reported
                // on.
                for (++i; i < lines.size(); ++i) {
                    if (Trim(StripComment(lines[i])) == "end") return true;
                    // Lines are kept raw, comments and indentation included; stripping serves just
                    // to recognise "end".
                    out->push_back(lines[i]);
                }
                return b.Error(number, "'" + k + "' block without 'end'");
            };
            if (k == "code") {
                GameCodeDesc c;
                c.line = number;
                if (t.size() < 2) return b.Error(number, "code needs a name");
                c.name = t[1];
                // CodeIndex returns the first match, so a second block of the same name could not
                // be reached by name.
                if (b.CodeIndex(c.name) >= 0) return b.Error(number, "code '" + c.name + "' defined twice");
                // Attributes come in name and value pairs from the third token on: code foo locals
                // 3 args 1 reads pairs at j = 2 and j = 4.
                for (size_t j = 2; j + 1 < t.size(); j += 2) {
                    int64_t v;
                    if (!Number(t[j + 1], &v)) return b.Error(number, "bad number '" + t[j + 1] + "'");
                    if (t[j] == "locals")
                        c.locals = int(v);
                    else if (t[j] == "args")
                        c.args = int(v);
                    else if (t[j] == "flags")
                        c.flags = int(v);
                    else
                        return b.Error(number, "unknown code attribute '" + t[j] + "'");
                }
                // The keyword, the name and whole pairs make an even count, so an odd one means a
                // last attribute without its value: code foo locals has three tokens.
                if (t.size() % 2 == 1) return b.Error(number, "code attribute without a value");
                std::vector<std::string> body;
                int first = number;
                if (!block(&body)) return false;
                // Keep line numbers: blank lines stand in for the code line itself.
                std::string joined;
                for (const std::string& bl : body) joined += bl + "\n";
                c.text = joined;
                c.line = first;
                b.desc.codes.push_back(std::move(c));
                continue;
            }
            bool registered = false;
            for (const GameDirectiveInfo& d : GameWriter_Directives()) {
                if (k != d.keyword) continue;
                registered = true;
                GameDirective dir;
                dir.line = number;
                dir.tokens = t;
                if (d.block && !block(&dir.block)) return false;
                b.directives[k].push_back(std::move(dir));
            }
            if (registered) continue;
            if (!Simple(number, t)) return false;
        }
        // Checked after the last line, so the game line may stand anywhere. An empty name, game
        // "", is refused as well.
        if (b.desc.project.empty()) return b.Error(0, "the description needs a 'game \"name\"' line");
        return true;
    }

private:
    GameBuild& b;

    // n counts the keyword too: Want(line, t, 2) asks for one value, and the message gives n - 1.
    bool Want(int line, const std::vector<std::string>& t, size_t n) {
        if (t.size() != n) return b.Error(line, "'" + t[0] + "' takes " + std::to_string(n - 1) + " value(s)");
        return true;
    }
    bool U32(int line, const std::string& s, uint32_t* out) {
        int64_t v;
        // The range covers both signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF are both
        // accepted and store the same bits. Fields that are int32_t cast the result back.
        if (!Number(s, &v) || v < INT32_MIN || v > UINT32_MAX) return b.Error(line, "bad number '" + s + "'");
        *out = uint32_t(v);
        return true;
    }

    // Handles the built-in one-line directives. When a directive with a single value is repeated
    // the last line wins, while lists such as constant, script or globalinit grow with each line.
    bool Simple(int line, const std::vector<std::string>& t) {
        GameDesc& d = b.desc;
        const std::string& k = t[0];
        // The comma expression stores the value and then yields true, so the line succeeds
        // whatever was stored. && keeps t[1] from being read when the count is wrong.
        if (k == "game") return Want(line, t, 2) && (d.project = t[1], true);
        if (k == "display") return Want(line, t, 2) && (d.display = t[1], d.hasDisplay = true, true);
        if (k == "config") return Want(line, t, 2) && (d.config = t[1], d.hasConfig = true, true);
        if (k == "gameid") return Want(line, t, 2) && U32(line, t[1], &d.gameId);
        if (k == "version") {
            if (!Want(line, t, 2) || !U32(line, t[1], &d.version)) return false;
            if (d.version < 1 || d.version > 255) return b.Error(line, "header versions run from 1 to 255");
            return true;
        }
        if (k == "header") {
            if (!Want(line, t, 2)) return false;
            if (t[1] != "GEN8" && t[1] != "GEN7" && t[1] != "GENL")
                return b.Error(line, "header takes GEN8, GEN7 or GENL");
            d.headerTag = t[1];
            return true;
        }
        if (k == "optnlayout") {
            if (!Want(line, t, 2)) return false;
            if (t[1] != "old" && t[1] != "new" && t[1] != "none")
                return b.Error(line, "optnlayout takes old, new or none");
            // Both flags are set by each optnlayout line, so a later one fully replaces an earlier
            // one, and "new" clears both.
            d.olderOptions = t[1] == "old";
            d.noOptions = t[1] == "none";
            return true;
        }
        if (k == "runtime") return Want(line, t, 2) && U32(line, t[1], &d.runtime);
        if (k == "window") return Want(line, t, 3) && U32(line, t[1], &d.width) && U32(line, t[2], &d.height);
        if (k == "flags") return Want(line, t, 2) && U32(line, t[1], &d.flags);
        if (k == "port") return Want(line, t, 2) && U32(line, t[1], &d.port);
        if (k == "steamappid") return Want(line, t, 2) && U32(line, t[1], &d.steamAppId);
        if (k == "lastinstance") return Want(line, t, 2) && U32(line, t[1], &d.lastInstance);
        if (k == "lasttile") return Want(line, t, 2) && U32(line, t[1], &d.lastTile);
        if (k == "debug") {
            if (!Want(line, t, 2)) return false;
            if (t[1] != "on" && t[1] != "off") return b.Error(line, "debug takes on or off");
            d.debug = t[1] == "on";
            return true;
        }
        if (k == "speed") {
            if (!Want(line, t, 2)) return false;
            char* end = nullptr;
            d.speed = std::strtof(t[1].c_str(), &end);
            if (!end || *end) return b.Error(line, "bad speed '" + t[1] + "'");
            return true;
        }
        if (k == "roomorder") {
            // A second roomorder line replaces the first instead of adding to it, and one without
            // values leaves the order empty.
            d.roomOrder.clear();
            for (size_t i = 1; i < t.size(); ++i) {
                uint32_t v;
                if (!U32(line, t[i], &v)) return false;
                d.roomOrder.push_back(int32_t(v));
            }
            return true;
        }
        if (k == "option") {
            if (!Want(line, t, 3)) return false;
            int bit = -1;
            for (const OptionName& o : kOptionNames)
                if (t[1] == o.name) bit = o.bit;
            // Reached when no name matched: bit5 sets bit 5, while bit32 or a plain "bit" leaves
            // `bit` at -1 and is refused below.
            if (bit < 0 && t[1].compare(0, 3, "bit") == 0) {
                int64_t v;
                if (Number(t[1].substr(3), &v) && v >= 0 && v < 32) bit = int(v);
            }
            if (bit < 0) return b.Error(line, "unknown option '" + t[1] + "'");
            if (t[2] != "on" && t[2] != "off") return b.Error(line, "option takes on or off");
            if (t[2] == "on")
                d.optionFlags |= 1u << bit;
            else
                d.optionFlags &= ~(1u << bit);
            return true;
        }
        if (k == "optnum") {
            if (!Want(line, t, 3)) return false;
            uint32_t v;
            if (!U32(line, t[2], &v)) return false;
            if (t[1] == "windowcolour")
                d.windowColour = int32_t(v);
            else if (t[1] == "colourdepth")
                d.colourDepth = int32_t(v);
            else if (t[1] == "resolution")
                d.resolution = int32_t(v);
            else if (t[1] == "frequency")
                d.frequency = int32_t(v);
            else
                return b.Error(line, "unknown option number '" + t[1] + "'");
            return true;
        }
        if (k == "constant") return Want(line, t, 3) && (d.constants.push_back({t[1], t[2]}), true);
        if (k == "script") {
            // The fourth token is accepted just when it is "constructor"; with another word there
            // Want reports the wrong number of values.
            const bool constructor = t.size() == 4 && t[3] == "constructor";
            if (!constructor && !Want(line, t, 3)) return false;
            // "-" as the name pushes an empty slot, so the scripts after it keep their positions
            // in the list. The line still needs its third token, which is ignored.
            if (t[1] == "-")
                d.scripts.push_back({});
            else
                d.scripts.push_back({t[1], t[2], constructor});
            return true;
        }
        if (k == "source") {
            if (!Want(line, t, 3)) return false;
            if (d.sources.count(t[1])) return b.Error(line, "source of code '" + t[1] + "' given twice");
            d.sources[t[1]] = t[2];
            return true;
        }
        if (k == "instname") return Want(line, t, 2) && (d.instanceNames.push_back(t[1]), true);
        if (k == "globalinit") return Want(line, t, 2) && (d.globalInit.push_back(t[1]), true);
        if (k == "gameend") return Want(line, t, 2) && (d.gameEnd.push_back(t[1]), true);
        if (k == "chunk" || k == "rawchunk") {
            if (!Want(line, t, k == "chunk" ? 2 : 3)) return false;
            // WriteChunks copies exactly four bytes of the tag, so another length must not get
            // through.
            if (t[1].size() != 4) return b.Error(line, "a chunk tag has four characters");
            std::vector<uint8_t> bytes;
            // The payload is the unescaped literal, so \x and \0 can spell out binary bytes. A
            // "chunk" line keeps an empty payload.
            if (k == "rawchunk") bytes.assign(t[2].begin(), t[2].end());
            d.rawChunks.push_back({t[1], bytes});
            return true;
        }
        return b.Error(line, "unknown directive '" + k + "'");
    }
};

// Lays out the whole file from scratch. File and stringRefs are cleared because their positions
// belong to one pass; strings and tpageOffsets stay, as the next pass relies on them.
void WriteChunks(GameBuild& b, bool* ok) {
    b.file.clear();
    b.stringRefs.clear();
    b.PutBytes("FORM", 4);
    b.PutU32(0);
    for (const GameChunkWriter& w : GameWriter_ChunkWriters()) {
        size_t header = b.Pos();
        // The header chunk may carry one of its older tags.
        b.PutBytes(w.write == GameWriter_GEN8 ? b.desc.headerTag.c_str() : w.tag, 4);
        b.PutU32(0);
        if (!w.write(b)) {
            *ok = false;
            return;
        }
        b.Align4();
        // Eight bytes are the tag and the size field alone. A chunk that is not optional stays in
        // the file with size 0.
        if (w.optional && b.Pos() == header + 8) {
            b.file.resize(header); // nothing to write: no chunk
            continue;
        }
        // The size leaves out the eight header bytes but counts the padding: a 10-byte payload at
        // an aligned start is padded to 12 and recorded as 12.
        b.SetU32(header + 4, uint32_t(b.Pos() - header - 8));
    }
    // Raw chunks come last, in the order described, with their exact length and no padding. An odd
    // length can thus shift other raw chunks but not the writers' chunks.
    for (const auto& raw : b.desc.rawChunks) {
        b.PutBytes(raw.first.data(), 4);
        b.PutU32(uint32_t(raw.second.size()));
        b.PutBytes(raw.second.data(), raw.second.size());
    }
    b.SetU32(4, uint32_t(b.Pos() - 8));
}

} // namespace

// A source text or an instance name is enough by itself; otherwise one line mark in one code block
// decides.
bool GameDesc::HasDebugInfo() const {
    if (!sources.empty() || !instanceNames.empty()) return true;
    for (const GameCodeDesc& c : codes)
        if (!c.asmResult.lineMarks.empty()) return true;
    return false;
}

// The debug data is still laid out and then dropped, so a mistake in it fails this build too.
bool GameWriter_BuildFromText(const std::string& text, std::vector<uint8_t>* out, std::string* error, bool validate) {
    return GameWriter_BuildWithDebugInfo(text, out, nullptr, error, validate);
}

uint32_t GameBuild::TPageOffset(const std::string& name) const {
    auto it = tpageOffsets.find(name);
    // 0 cannot be mistaken for a real entry, since the file starts with the FORM header.
    return it == tpageOffsets.end() ? 0 : it->second;
}

std::string g_GameWriterSourceDir;
std::map<std::string, std::vector<uint8_t>> g_GameWriterSideFiles;
const GameWriterProgramNames* (*g_GameWriterProgramNames)(bool newerRuntime) = nullptr;
std::vector<std::string> g_GameWriterWarnings;

bool GameWriter_BuildWithDebugInfo(const std::string& text, std::vector<uint8_t>* out, std::vector<uint8_t>* debugOut,
                                   std::string* error, bool validate) {
    // These globals are shared by all builds in the process: a caller has to take the side files
    // and warnings before it starts the next build.
    g_GameWriterSideFiles.clear();
    g_GameWriterWarnings.clear();
    GameBuild b;
    b.checked = validate;
    Parser p(b);
    std::vector<uint8_t> debug;
    // && fixes the order and stops at the first failure: the debug file and the chunk writers both
    // work on code that is already assembled.
    bool ok = p.Parse(text) && GameWriter_AssembleCode(b) && GameWriter_DebugFile(b, &debug);
    if (ok) {
        // Two passes: the first interns every string any writer refers to, so the second writes a complete
        // string table whatever the chunk order. Texture-page entries found at other offsets in the second pass (the
        // string table grew) take a third, whose layout is the second's.
        WriteChunks(b, &ok);
        // A copy, since the next pass updates the map in place. Comparing the two shows whether
        // records written before the entries still hold the old offsets.
        const std::map<std::string, uint32_t> firstOffsets = b.tpageOffsets;
        if (ok) WriteChunks(b, &ok);
        if (ok && b.tpageOffsets != firstOffsets) WriteChunks(b, &ok);
    }
    if (ok) {
        // Done after the last pass, when the noted positions and the text offsets belong to the
        // same layout. PutStringRef interned each text, so the lookup by text finds it.
        for (const auto& ref : b.stringRefs) {
            int idx = b.stringIndex.at(ref.second);
            b.SetU32(ref.first, b.stringTextOffset.at(size_t(idx)));
        }
        std::string problem;
        // Has to follow the string fix-ups, as until then the string references in the file are
        // still zero.
        if (b.checked && !GameData_Validate(b.file.data(), uint32_t(b.file.size()), &problem)) {
            b.Error(0, "the written file does not pass the loader's checks: " + problem);
            ok = false;
        }
    }
    // On failure *out and *debugOut are left untouched, but side files and warnings gathered so
    // far remain.
    if (!ok) {
        if (error) *error = b.ErrorText();
        return false;
    }
    if (out) *out = std::move(b.file);
    if (debugOut) *debugOut = std::move(debug);
    return true;
}
