// GameValidate.cpp: structural validation of a game data file before any reader touches it.
#include "gamedata/GameValidate.h"

#include "gamedata/ChunkCode.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "vm/CodeImageReader.h"
#include "vm/Instruction.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// A chunk record copied out of the image. The tag has a fifth byte set to zero, so it works as a C
// string in lookups and messages. Tag and size fill the eight bytes before the payload, which is
// why messages print offset - 8 as the chunk's position.
struct Chunk {
    char tag[5];
    uint32_t offset; // of the payload
    uint32_t size;
};

// Makes four raw tag bytes printable for messages: bytes from 32 to 126 are kept and the others
// become hex escapes, so the bytes 47 00 45 4e come out as G\x00EN. Exactly four bytes are read,
// so no terminator is needed.
std::string TagText(const uint8_t* p) {
    std::string t;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = p[i];
        if (c >= 32 && c < 127)
            t += char(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            t += buf;
        }
    }
    return t;
}

// Checks an image stage by stage and stops at the first failure, whose text stays in r until Run
// hands it out. Chunks fills byTag, through which later stages find their data. Header sets the
// layout flag that Code, Variables and Functions depend on. Code then records instruction sites
// for the two chain-checking stages and the entry count for Scripts and Lists. One instance serves
// one run, since the sets and the chunk list are not cleared.
class Validator {
public:
    Validator(const uint8_t* image, uint32_t size) : r(image, size), base(image), size(size) {}

    // The chain of || fixes the order and short-circuits, so a stage may rely on what earlier ones
    // proved. With Variables or Functions ahead of Code the site sets would be empty and the first
    // occurrence of a chain would be refused; with Code ahead of Header, newer entries would be
    // read in the older layout.
    bool Run(std::string* error) {
        if (!Container() || !Chunks() || !Header() || !Options() || !Strings() || !Code() || !Variables() ||
            !Functions() || !Scripts() || !Lists("GLOB") || !Lists("QVEN")) {
            *error = r.Error();
            return false;
        }
        return true;
    }

private:
    ImageReader r;
    const uint8_t* base;
    uint32_t size;
    std::vector<Chunk> chunks;
    // The values point into chunks, so that vector must not grow once this map is being filled.
    std::map<std::string, const Chunk*> byTag;
    int version = 0;     // header version byte (0: no header)
    bool newer = false;  // newer code layout (version above 14)
    bool extras = false; // header flag 0x8000
    // Stays 0 without a CODE chunk, which makes any GLOB or QVEN entry fail its range check.
    uint32_t codeCount = 0;
    // Tells a file without code from one whose CODE chunk lists no entries: Scripts takes a
    // script's second word as a code index when this is set and as a string offset when it is not.
    bool hasCode = false;
    // Operand words that a variable or function chain may patch, by absolute offset of the instruction.
    std::set<uint32_t> varSites;
    std::set<uint32_t> callSites;
    // Instructions already claimed by a chain, shared by the variable and function stages.
    std::set<uint32_t> visited;

    const Chunk* Find(const char* tag) {
        auto it = byTag.find(tag);
        return it == byTag.end() ? nullptr : it->second;
    }

    // Repeats the check that can be made before the file is read whole, and moves its message into
    // the reader so that Run finds every failure in one place.
    bool Container() {
        std::string problem;
        if (!GameData_ValidateContainer(base, size, &problem)) {
            r.Fail("%s", problem.c_str());
            return false;
        }
        return true;
    }

    bool Chunks() {
        // Chunks lie back to back from the end of the 8-byte container header. The position has 64
        // bits so that adding a payload close to the 4 GiB limit cannot wrap.
        uint64_t pos = 8;
        while (pos < size) {
            if (size - pos < 8) {
                r.Fail("chunk header at offset %llu runs past the end of the file", (unsigned long long)pos);
                return false;
            }
            Chunk c;
            std::memcpy(c.tag, base + pos, 4);
            c.tag[4] = 0;
            c.size = Image_ReadU32(base + pos + 4);
            c.offset = uint32_t(pos + 8);
            // The check above left at least 8 bytes, so c.offset is at most size and the
            // subtraction cannot wrap, whereas adding a huge c.size to the offset could. In a
            // 100-byte file, a chunk at 8 has its payload at 16 and may hold up to 84 bytes.
            if (c.size > size - c.offset) {
                r.Fail("chunk %s at offset %llu: payload of %u bytes runs past the end of the file",
                       TagText(base + pos).c_str(), (unsigned long long)pos, c.size);
                return false;
            }
            if (!GameData_IsKnownTag(c.tag)) {
                r.Fail("unknown chunk tag %s at offset %llu", TagText(base + pos).c_str(), (unsigned long long)pos);
                return false;
            }
            chunks.push_back(c);
            pos = uint64_t(c.offset) + c.size;
        }
        // A second non-empty chunk of one tag would be read again over the first (tables filled twice,
        // objects made twice) while only the first was checked: such a file is damaged.
        for (const Chunk& c : chunks) {
            // An empty chunk stays out of the index: it does not count as a duplicate, and Find
            // answers as if its tag were absent, so later stages do not meet a size of 0.
            if (c.size == 0) continue;
            auto seen = byTag.find(c.tag);
            if (seen != byTag.end()) {
                r.Fail("chunk %s at offset %u: a second %s chunk (the first is at offset %u)",
                       TagText(base + c.offset - 8).c_str(), c.offset - 8, TagText(base + c.offset - 8).c_str(),
                       seen->second->offset - 8);
                return false;
            }
            // Pointers are taken only in this second pass, after the last push_back; taken
            // earlier, they would dangle when the vector reallocates.
            byTag[c.tag] = &c;
        }
        return true;
    }

    // Checks one string reference. Offset 0 stands for no string, which passes when the string is
    // optional and fails when it is required.
    bool Str(uint32_t off, const char* what, bool required) {
        if (off == 0) {
            if (required) r.Fail("%s is missing (string offset 0)", what);
            return !required;
        }
        r.String(off, what);
        return r.Ok();
    }

    // Picks the header by preference, GEN8 before GEN7 before GENL, not by position. Without any
    // header the version stays 0 and the later stages use the older layouts.
    bool Header() {
        const Chunk* h = Find("GEN8");
        if (!h) h = Find("GEN7");
        if (!h) h = Find("GENL");
        if (!h) return true;
        // The code and variable chunks are read in file order with the entry layout of the header's version: one that
        // comes before the header would be read (and its variable references patched) with the wrong layout.
        const Chunk* first = nullptr;
        // Finds the header chunk that comes earliest in the file, which need not be the preferred
        // one in h; the order check below measures against it.
        for (const char* tag : {"GEN8", "GEN7", "GENL"})
            if (const Chunk* c = Find(tag); c && (!first || c->offset < first->offset)) first = c;
        for (const char* tag : {"VARI", "CODE"}) {
            const Chunk* c = Find(tag);
            if (c && c->offset < first->offset) {
                r.Fail(
                    "chunk %s at offset %u comes before the header chunk %s at offset %u: the header must come first",
                    tag, c->offset - 8, first->tag, first->offset - 8);
                return false;
            }
        }
        // Covers what is read whatever the version says, up to the word at 44, before the version
        // byte is used to ask for more.
        if (h->size < 48) {
            r.Fail("header chunk %s of %u bytes is too short (at least 48 bytes)", h->tag, h->size);
            return false;
        }
        const uint8_t* p = base + h->offset;
        version = p[1];
        newer = version > 14;
        // The fixed part ends where the room order starts, and 4 more bytes hold its count:
        // version 14 gives 128, so the chunk needs 132. This also covers the words at 68 and 100
        // below, since the versions that read them have their room order at 100 or later and at
        // 104 or later.
        uint32_t need = Header_FixedSize(version);
        if (h->size < need + 4) {
            r.Fail("header version %d needs at least %u bytes, the chunk has %u", version, need + 4, h->size);
            return false;
        }
        if (!Str(Image_ReadU32(p + 8), "header configuration name", false)) return false;
        if (!Str(Image_ReadU32(p + 40), "header project name", true)) return false;
        if (version > 9 && !Str(Image_ReadU32(p + 100), "header display name", false)) return false;
        if (version > 7) extras = (Image_ReadU32(p + 68) & 0x8000) != 0;
        uint32_t r0 = uint32_t(Header_RoomOrderOffset(version));
        uint32_t n = Image_ReadU32(p + r0);
        uint64_t end = uint64_t(r0) + 4 + uint64_t(n) * 4;
        bool newerMode = Image_ReadU32(p + 44) > 1;
        // Makes room for the 40 bytes that GEN8_Load skips after the room order and the 4-byte
        // game speed behind them. Version 14 with 3 rooms then ends at 128 + 4 + 12 + 44 = 188.
        if (version > 13 && newerMode) end += 44;
        if (end > h->size) {
            r.Fail("header room order of %u rooms (and game speed) runs past the header's %u bytes", n, h->size);
            return false;
        }
        return true;
    }

    // Both layouts hold a count followed by pairs of string offsets, name then value. The sign of
    // the first word picks the layout: negative puts the count at 60, otherwise it is at 140.
    bool Options() {
        const Chunk* o = Find("OPTN");
        if (!o) return true;
        const uint8_t* p = base + o->offset;
        if (o->size < 8) {
            r.Fail("OPTN chunk of %u bytes is too short", o->size);
            return false;
        }
        int32_t first;
        std::memcpy(&first, p, 4);
        uint32_t countAt, pairsAt;
        if (first < 0) {
            if (Image_ReadU32(p + 4) != 2) return true; // refused by the reader itself: nothing is read
            countAt = 60;
            pairsAt = 64;
        } else {
            countAt = 140;
            pairsAt = 144;
        }
        if (o->size < countAt + 4) {
            r.Fail("OPTN chunk of %u bytes is too short for its layout (%u bytes)", o->size, countAt + 4);
            return false;
        }
        uint32_t n = Image_ReadU32(p + countAt);
        // pairsAt equals countAt + 4, which was just shown to fit, so the subtraction cannot wrap.
        // With pairs at 144, a chunk of 160 bytes has room for 2 constants.
        if (uint64_t(n) * 8 > o->size - pairsAt) {
            r.Fail("OPTN: %u constants do not fit in the chunk", n);
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!Str(Image_ReadU32(p + pairsAt + 8 * i), "OPTN constant name", false)) return false;
            if (!Str(Image_ReadU32(p + pairsAt + 8 * i + 4), "OPTN constant value", false)) return false;
        }
        return true;
    }

    // Reads a chunk's leading count and proves that 4 bytes per entry follow it, so callers can
    // index up to the count without a further check. A 20-byte chunk allows 4 entries. The product
    // is taken in 64 bits because a count of 0x40000000 would otherwise wrap to 0 and pass.
    bool CountedList(const Chunk* c, const char* what, uint32_t* count) {
        if (c->size < 4) {
            r.Fail("%s chunk is too short for its count", what);
            return false;
        }
        *count = Image_ReadU32(base + c->offset);
        if (uint64_t(*count) * 4 > c->size - 4) {
            r.Fail("%s: %u entries do not fit in the chunk's %u bytes", what, *count, c->size);
            return false;
        }
        return true;
    }

    bool Strings() {
        const Chunk* s = Find("STRG");
        if (!s) return true;
        uint32_t n;
        if (!CountedList(s, "STRG", &n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t off = Image_ReadU32(base + s->offset + 4 + 4 * i);
            if (off == 0) continue;
            uint32_t len;
            if (!r.U32(off, &len, "STRG string length")) return false;
            // A STRG offset points at the length word, with the text 4 bytes on, while names
            // elsewhere are referenced by their first character. Offset 100 with length 5 puts the
            // text at 104 to 108 and its zero at 109, so 6 bytes from 104 must lie in the file.
            // The range test goes first because it guards the read of the terminator.
            if (!r.InRange(uint64_t(off) + 4, uint64_t(len) + 1) || base[uint64_t(off) + 4 + len] != 0) {
                r.Fail(
                    "STRG string %u at offset %u: %u bytes and its terminator run past the file or lack the terminator",
                    i, off, len);
                return false;
            }
        }
        return true;
    }

    // Walks one code block, recording the operand words the chains may patch.
    bool Walk(uint32_t codeStart, uint32_t length, uint32_t index) {
        uint32_t pc = 0;
        while (pc < length) {
            if (length - pc < 4) {
                r.Fail("CODE entry %u: instruction at %u runs past the end of its code", index, pc);
                return false;
            }
            uint32_t w = Image_ReadU32(base + codeStart + pc);
            uint32_t len = VM_WordLength(w);
            // Comparing with the bytes left keeps pc from ever passing length, which the
            // subtraction in the check above counts on.
            if (len > length - pc) {
                r.Fail("CODE entry %u: operand of the instruction at %u runs past the end of its code", index, pc);
                return false;
            }
            // Only instructions with a 4-byte operand are recorded, because Chain reads the link
            // from the word 4 bytes after the instruction.
            if ((w & VM_WORD_OPERAND) && VM_OperandSize(VM_WordType1(w)) == 4) {
                // Older-layout code is still in its own opcode numbering here (the reader rewrites it later).
                unsigned op = newer ? VM_WordIndex(w) : Code_NewOpcodeOfOld(VM_WordIndex(w));
                unsigned t = VM_WordType1(w);
                // A plain push counts only with the variable type and a call only with the int
                // type; the other pushes and the pop count with any type that has a 4-byte
                // operand.
                if ((op == VM_OP_PUSH && t == VM_T_VAR) || op == VM_OP_PUSHLOC || op == VM_OP_PUSHGLB ||
                    op == VM_OP_PUSHBLTN || op == VM_OP_POP)
                    varSites.insert(codeStart + pc);
                if (op == VM_OP_CALL && t == VM_T_INT) callSites.insert(codeStart + pc);
            }
            pc += len;
        }
        return true;
    }

    // Bounds every entry and its code, then walks the code to collect the sites. Entry offsets
    // count from the start of the file, so they are held against the file's bounds and not the
    // chunk's.
    bool Code() {
        const Chunk* c = Find("CODE");
        if (!c) return true;
        hasCode = true;
        if (!CountedList(c, "CODE", &codeCount)) return false;
        for (uint32_t i = 0; i < codeCount; ++i) {
            uint32_t e = Image_ReadU32(base + c->offset + 4 + 4 * i);
            if (e == 0) continue;
            // A newer entry has name, length, a word not read here, the relative code offset and
            // the start offset. An older one has only name and length, with its code right behind.
            uint32_t header = newer ? 20 : 8;
            if (!r.InRange(e, header)) {
                r.Fail("CODE entry %u at offset %u lies outside the file", i, e);
                return false;
            }
            if (!Str(Image_ReadU32(base + e), "CODE entry name", false)) return false;
            uint32_t length = Image_ReadU32(base + e + 4);
            int64_t start;
            uint32_t startOffset = 0;
            if (newer) {
                int32_t rel;
                std::memcpy(&rel, base + e + 12, 4);
                // The relative offset is signed and counts from its own field at byte 12, so code
                // may lie before its entry: an entry at 1000 with -512 starts at 500. The 64-bit
                // sum lets a result below 0 reach the check below instead of wrapping.
                start = int64_t(e) + 12 + rel;
                startOffset = Image_ReadU32(base + e + 16);
            } else {
                start = int64_t(e) + 8;
            }
            if (start < 0 || !r.InRange(uint64_t(start), length)) {
                r.Fail("CODE entry %u: %u bytes of code at offset %lld lie outside the file", i, length,
                       (long long)start);
                return false;
            }
            if (length % 4 != 0) {
                r.Fail("CODE entry %u: code length %u is not a multiple of 4", i, length);
                return false;
            }
            if (startOffset != 0) {
                // A start offset must name a whole word inside the code: with 40 bytes of code, 4
                // to 36 in steps of 4 are accepted.
                if (startOffset >= length || startOffset % 4) {
                    r.Fail("CODE entry %u: start offset %u lies outside its code", i, startOffset);
                    return false;
                }
                continue; // a further function in another entry's code: that entry walks it
            }
            if (!Walk(uint32_t(start), length, i)) return false;
        }
        return true;
    }

    // Follows one occurrence chain the way the patcher will and checks every stop.
    bool Chain(const char* what, const char* name, uint32_t first, uint32_t count, const std::set<uint32_t>& sites,
               bool operandAtO, int linkBits) {
        // Holds the offset as the file stores it, and links are added to it in that form. With
        // operandAtO it names the operand word, so 504 means the instruction at 500; otherwise it
        // names the instruction itself. A count of 0 passes without a look at first.
        uint64_t o = first;
        for (uint32_t k = 0; k < count; ++k) {
            uint64_t instr = operandAtO ? o - 4 : o;
            if (o < 4 || instr > UINT32_MAX || !sites.count(uint32_t(instr))) {
                r.Fail("%s chain of \"%s\": occurrence %u at offset %llu is not an operand of the code", what, name,
                       k + 1, (unsigned long long)o);
                return false;
            }
            // A chain that loops back stops here on its first repeat, so even a huge count takes
            // no more steps than there are sites.
            if (!visited.insert(uint32_t(instr)).second) {
                r.Fail("%s chain of \"%s\": occurrence %u at offset %llu is already patched by another chain", what,
                       name, k + 1, (unsigned long long)o);
                return false;
            }
            // The last occurrence's link is neither followed nor checked, so its operand word may
            // hold any value.
            if (k + 1 == count) break;
            uint32_t w = Image_ReadU32(base + instr + 4);
            int64_t link;
            // A narrower link sits in the low bits of the word; shifting it to the top and back
            // spreads its sign. With 28 bits, 0x0FFFFFF8 becomes 0xFFFFFF80 and then -8, a step
            // backwards in the file.
            if (linkBits == 32)
                link = int32_t(w);
            else
                link = int32_t(w << (32 - linkBits)) >> (32 - linkBits);
            int64_t next = int64_t(o) + link;
            // Tested while still signed, since the cast below would turn a negative sum into a
            // huge offset. Whether the target is a real site is settled on the next turn of the
            // loop.
            if (next <= 0 || next >= int64_t(size)) {
                r.Fail("%s chain of \"%s\" leaves the file after occurrence %u", what, name, k + 1);
                return false;
            }
            o = uint64_t(next);
        }
        return true;
    }

    // Older records are 12 bytes of name, count and first occurrence from the start of the chunk.
    // Newer ones are 20 bytes behind a 12-byte head and also carry an id, which is checked against
    // the name. Links have 29 bits in the older layout and 28 in the newer.
    bool Variables() {
        const Chunk* v = Find("VARI");
        if (!v) return true;
        const uint8_t* p = base + v->offset;
        if (!newer) {
            for (uint64_t at = 0; at + 12 <= v->size; at += 12) {
                uint32_t nameOff = Image_ReadU32(p + at);
                if (!Str(nameOff, "VARI variable name", true)) return false;
                const char* name = reinterpret_cast<const char*>(base + nameOff);
                if (!Chain("VARI", name, Image_ReadU32(p + at + 8), Image_ReadU32(p + at + 4), varSites, false, 29))
                    return false;
            }
            return true;
        }
        if (v->size < 32) return true; // no variables: the registry is prepared empty
        std::string why;
        if (!VARI_CountsFit(p, v->size, &why)) {
            r.Fail("%s", why.c_str());
            return false;
        }
        for (uint64_t at = 12; at + 20 <= v->size; at += 20) {
            uint32_t nameOff = Image_ReadU32(p + at);
            // In the newer layout a name offset of 0 ends the table early; in the older one it is
            // an error, because the name is required there.
            if (nameOff == 0) break;
            if (!Str(nameOff, "VARI variable name", true)) return false;
            const char* name = reinterpret_cast<const char*>(base + nameOff);
            if (!VARI_IdFits(name, int32_t(Image_ReadU32(p + at + 8)), &why)) {
                r.Fail("%s", why.c_str());
                return false;
            }
            if (!Chain("VARI", name, Image_ReadU32(p + at + 16), Image_ReadU32(p + at + 12), varSites, false, 28))
                return false;
        }
        return true;
    }

    bool Functions() {
        const Chunk* f = Find("FUNC");
        if (!f) return true;
        const uint8_t* p = base + f->offset;
        uint64_t at = 0;
        uint64_t end = f->size;
        if (newer) {
            uint32_t n;
            if (!CountedList(f, "FUNC", &n)) return false;
            // CountedList proved only 4 bytes per entry, but a function takes 12: a 40-byte chunk
            // holds at most 3.
            if (uint64_t(n) * 12 > f->size - 4) {
                r.Fail("FUNC: %u functions do not fit in the chunk's %u bytes", n, f->size);
                return false;
            }
            at = 4;
            end = 4 + uint64_t(n) * 12;
        }
        for (; at + 12 <= end; at += 12) {
            uint32_t nameOff = Image_ReadU32(p + at);
            if (!Str(nameOff, "FUNC function name", true)) return false;
            const char* name = reinterpret_cast<const char*>(base + nameOff);
            // Newer files store the offset of the operand word and older ones that of the
            // instruction, hence newer as the operandAtO argument. The link fills the whole word.
            if (!Chain("FUNC", name, Image_ReadU32(p + at + 8), Image_ReadU32(p + at + 4), callSites, newer, 32))
                return false;
        }
        if (!newer) return true;
        // The code-locals block after the entries.
        if (f->size - end < 4) return true;
        uint32_t records = Image_ReadU32(p + end);
        uint64_t q = end + 4;
        // A record is an 8-byte head, the number of locals and a code name, followed by 8 bytes
        // per local with the name in the second word; 3 locals make 32 bytes. Both checks in the
        // loop keep q within the chunk, so the subtraction from its size cannot wrap.
        for (uint32_t i = 0; i < records; ++i) {
            if (q + 8 > f->size) {
                r.Fail("FUNC code-locals record %u runs past the end of the chunk", i);
                return false;
            }
            uint32_t n = Image_ReadU32(p + q);
            if (!Str(Image_ReadU32(p + q + 4), "FUNC code-locals code name", false)) return false;
            q += 8;
            if (uint64_t(n) * 8 > f->size - q) {
                r.Fail("FUNC code-locals record %u: %u locals run past the end of the chunk", i, n);
                return false;
            }
            for (uint32_t k = 0; k < n; ++k)
                if (!Str(Image_ReadU32(p + q + 8 * k + 4), "FUNC local name", false)) return false;
            q += uint64_t(n) * 8;
        }
        return true;
    }

    bool Scripts() {
        const Chunk* s = Find("SCPT");
        if (!s) return true;
        uint32_t n;
        if (!CountedList(s, "SCPT", &n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t e = Image_ReadU32(base + s->offset + 4 + 4 * i);
            if (e == 0) continue;
            if (!r.InRange(e, 8)) {
                r.Fail("SCPT entry %u at offset %u lies outside the file", i, e);
                return false;
            }
            if (!Str(Image_ReadU32(base + e), "SCPT script name", true)) return false;
            // The top bit takes no part in the range check: 0x80000005 is checked as entry 5.
            // Without a CODE chunk the same word is used unmasked, as the offset of an optional
            // source string.
            uint32_t code = Image_ReadU32(base + e + 4) & 0x7FFFFFFF;
            if (hasCode && code >= codeCount) {
                r.Fail("SCPT script %u names code entry %u; the CODE chunk has %u", i, code, codeCount);
                return false;
            }
            if (!hasCode && !Str(Image_ReadU32(base + e + 4), "SCPT script source", false)) return false;
        }
        return true;
    }

    // Unlike in the chunks that list offsets, a 0 here is no empty slot: it names the first code
    // entry and needs at least one to exist.
    bool Lists(const char* tag) {
        const Chunk* c = Find(tag);
        if (!c) return true;
        uint32_t n;
        if (!CountedList(c, tag, &n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t idx = Image_ReadU32(base + c->offset + 4 + 4 * i);
            if (idx >= codeCount) {
                r.Fail("%s entry %u names code entry %u; the CODE chunk has %u", tag, i, idx, codeCount);
                return false;
            }
        }
        return true;
    }
};

} // namespace

// The stored size leaves out the 8 bytes of tag and size, so a 100-byte file must store 92. The
// length test has to come first, because head may hold fewer than 8 bytes and the other branches
// read them. On success *error is left as it was.
bool GameData_ValidateContainer(const uint8_t* head, uint64_t fileSize, std::string* error) {
    char text[160];
    if (fileSize < 8) {
        std::snprintf(text, sizeof text, "file of %llu bytes is too short to be a game data file",
                      (unsigned long long)fileSize);
    } else if (std::memcmp(head, "FORM", 4) != 0) {
        std::snprintf(text, sizeof text, "not a game data file: the first four bytes are \"%s\", not \"FORM\"",
                      TagText(head).c_str());
    } else if (uint64_t(Image_ReadU32(head + 4)) + 8 != fileSize) {
        std::snprintf(text, sizeof text, "container size %u does not match the file: %llu bytes follow the header",
                      Image_ReadU32(head + 4), (unsigned long long)(fileSize - 8));
    } else {
        return true;
    }
    if (error) *error = text;
    return false;
}

// Writes *error on both outcomes, so success clears an earlier message; a null error is accepted.
bool GameData_Validate(const uint8_t* image, uint32_t size, std::string* error) {
    Validator v(image, size);
    std::string e;
    bool ok = v.Run(&e);
    if (error) *error = e;
    return ok;
}
