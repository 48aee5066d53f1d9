// ChunkCode.cpp: the string, code, variable, function, global-initialisation and game-end chunks.
#include "gamedata/ChunkCode.h"

#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "vm/Instruction.h"
#include "vm/VM.h"

#include <cstdint>
#include <cstring>

namespace {
// Reads the string, code, variable and function chunks and binds the bytecode to the running
// program. The PreRead functions record where strings and code entries lie; VARI_Load and
// FUNC_Load then turn names into ids and write them over the chained occurrences inside the loaded
// image. Code_LoadChunk rewrites older opcodes in place. The header must be read first, because
// g_GameHeader selects the entry layouts. Patching and translating consume what they read, so each
// may run just once per loaded image.
std::vector<uint32_t> s_StringOffsets;
std::vector<VMStringConstant> s_StringTable; // the interpreter's view of the strings (VM_StringConstants)
const uint8_t* s_CodePayload = nullptr;
uint32_t s_CodeCount = 0;
bool s_CodePresent = false;
std::vector<int32_t> s_GlobalInit;
std::vector<int32_t> s_GameEnd;
bool s_GameEndRun = false;
int s_Globals = 0, s_Instances = 0, s_Locals = 0;

// The chunks arrive as const pointers, but patching writes into the image itself, so its memory
// must be writable.
uint8_t* Writable(const uint8_t* p) { return const_cast<uint8_t*>(p); }

std::vector<int32_t> ReadList(const uint8_t* p, uint32_t size) {
    std::vector<int32_t> out;
    if (size < 4) return out;
    uint32_t n = Image_ReadU32(p);
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. A list that does not fit comes back empty, not cut short.
    if (uint64_t(n) * 4 > size - 4) return out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(int32_t(Image_ReadU32(p + 4 + 4 * i)));
    return out;
}
} // namespace

void STRG_PreRead(const uint8_t* p, uint32_t size, const uint8_t*) {
    s_StringOffsets.clear();
    if (size < 4) return;
    uint32_t n = Image_ReadU32(p);
    if (uint64_t(n) * 4 > size - 4) return;
    // The offsets must be complete before the loop below, since Game_String looks them up by
    // index.
    for (uint32_t i = 0; i < n; ++i) s_StringOffsets.push_back(Image_ReadU32(p + 4 + 4 * i));
    // The interpreter's table of the texts (push.s): into the image, which is known by now.
    s_StringTable.clear();
    s_StringTable.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        const char* text = Game_String(int(i), &length);
        // A string that cannot be read still takes a slot with null and length 0; skipping it
        // would shift the index of each later string.
        s_StringTable.push_back(VMStringConstant{text, text ? length : 0});
    }
    VM_SetStringConstants(s_StringTable.data(), int(s_StringTable.size()));
}

int Game_StringCount() { return int(s_StringOffsets.size()); }

// An offset points at a 32-bit length, with the text 4 bytes after it. The range check covers
// length + 1 bytes, so the byte after the text is inside the image too. Offset 0 counts as no
// string. The length output is written on success only, so callers set it beforehand.
const char* Game_String(int index, uint32_t* length) {
    if (index < 0 || size_t(index) >= s_StringOffsets.size()) return nullptr;
    uint32_t off = s_StringOffsets[size_t(index)];
    ImageReader r = CodeImage_Reader();
    uint32_t len = 0;
    if (off == 0 || !r.U32(off, &len, "string") || !r.InRange(uint64_t(off) + 4, uint64_t(len) + 1)) return nullptr;
    if (length) *length = len;
    return reinterpret_cast<const char*>(r.Base() + off + 4);
}

// Linear search from index 0, so of equal texts the lowest index wins; a null text gives -1.
int Game_StringFind(const char* text) {
    for (int i = 0; i < Game_StringCount(); ++i) {
        const char* s = Game_String(i);
        if (s && text && std::strcmp(s, text) == 0) return i;
    }
    return -1;
}

void CODE_PreRead(const uint8_t* p, uint32_t size, const uint8_t* image) {
    s_CodePresent = true;
    s_CodePayload = p;
    s_CodeCount = 0;
    if (size >= 4) {
        uint32_t n = Image_ReadU32(p);
        // A count whose offset table would overrun the chunk leaves s_CodeCount at 0, and the view
        // is still registered, with no entries.
        if (uint64_t(n) * 4 <= size - 4) s_CodeCount = n;
    }
    GameCodeView v;
    v.image = image;
    v.imageSize = CodeImage_Size();
    v.count = s_CodeCount;
    v.offsets = p + 4;
    v.newerLayout = g_GameHeader.newerCodeLayout;
    Code_SetGameCode(v);
}

bool Game_CodePresent() { return s_CodePresent; }
uint32_t Game_CodeCount() { return s_CodeCount; }

namespace {
// Writes the id into every occurrence of a variable (top five bits kept, id in the low 27).
bool PatchVariableChain(const char* name, uint32_t first, uint32_t count, int32_t id, int linkBits) {
    ImageReader r = CodeImage_Reader();
    uint64_t o = first;
    for (uint32_t k = 0; k < count; ++k) {
        // The offset names the instruction, and the word to patch is its operand 4 bytes later.
        // Links run from instruction to instruction, so the 4 is not added to o itself.
        const uint8_t* at = r.Ptr(o + 4, 4, "variable occurrence");
        if (!at) {
            CodeImage_SetLoadError(std::string("VARI chain of \"") + name + "\" leaves the file");
            return false;
        }
        uint32_t w = Image_ReadU32(at);
        Image_WriteU32(Writable(at), (w & 0xF8000000u) | (uint32_t(id) & 0x07FFFFFFu));
        // Uses w, read before the id overwrote the link. The shifts sign-extend the low linkBits
        // bits: with 28, a low part of 0x0FFFFFF0 becomes -16 and the chain steps back 16 bytes.
        // The count ends the chain, so the link in the last word is never followed to a read.
        int64_t link = int32_t(w << (32 - linkBits)) >> (32 - linkBits);
        o = uint64_t(int64_t(o) + link);
    }
    return true;
}
} // namespace

// Room above the entry count for slots a game may hold beyond the names its code refers to.
constexpr int64_t kVariableCountSlack = 65536;

bool VARI_CountsFit(const uint8_t* p, uint32_t size, std::string* why) {
    if (size < 12) return true;
    const int64_t counts[3] = {int32_t(Image_ReadU32(p)), int32_t(Image_ReadU32(p + 4)), int32_t(Image_ReadU32(p + 8))};
    // Entries are 20 bytes after a 12-byte header: a chunk of 212 bytes has 10 entries, and each
    // count may reach 65546. The counts are read as signed, so 0xFFFFFFFF is -1 and is refused.
    const int64_t entries = int64_t(size - 12) / 20, limit = entries + kVariableCountSlack;
    for (int64_t c : counts) {
        if (c < 0 || c > limit) {
            *why = "VARI: variable counts (" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) + ", " +
                   std::to_string(counts[2]) + ") do not fit the " + std::to_string(entries) + " entries of the chunk";
            return false;
        }
    }
    return true;
}

// Compares with INT32_MAX less the base because adding the base to a large id would overflow.
// Negative ids pass.
bool VARI_IdFits(const char* name, int32_t id, std::string* why) {
    // The larger of the two bases (a variable of scope -6 counts from VARIABLE_SCOPE6_BASE, any other from
    // VARIABLE_SLOT_BASE).
    if (id <= INT32_MAX - VARIABLE_SCOPE6_BASE) return true;
    *why = std::string("VARI: variable \"") + name + "\" has id " + std::to_string(id) +
           ", past the ids a variable can have";
    return false;
}

bool VARI_Load(const uint8_t* p, uint32_t size, const uint8_t* image) {
    const bool extras = g_GameHeader.scriptExtras;
    // 32 bytes are the newer layout's header plus one entry; the older layout is held to the same
    // minimum. This return sets no load error, unlike the failures below.
    if (size < 32) {
        Code_Variable_Prepare(0, 0);
        s_Globals = s_Instances = s_Locals = 0;
        return false;
    }
    ImageReader r = CodeImage_Reader();
    s_Globals = s_Instances = s_Locals = 0;
    if (!g_GameHeader.newerCodeLayout) {
        Code_Variable_SetBytecodeVersion(g_GameHeader.version);
        // Older entries have no header and no stored id: name offset, occurrence count, first
        // occurrence. The id comes from the name alone, and links are 29 bits wide.
        for (uint64_t at = 0; at + 12 <= size; at += 12) {
            const char* name = r.String(Image_ReadU32(p + at), "VARI name");
            if (!name) {
                CodeImage_SetLoadError("VARI: " + r.Error());
                return false;
            }
            int id = Code_Variable_GetId(name);
            if (id < 0) {
                CodeImage_SetLoadError(std::string("Unable to find variable ") + name);
                return false;
            }
            if (!PatchVariableChain(name, Image_ReadU32(p + at + 8), Image_ReadU32(p + at + 4), id, 29)) return false;
        }
        return true;
    }
    Code_Variable_SetBytecodeVersion(g_GameHeader.version);
    s_Globals = int(Image_ReadU32(p));
    s_Instances = int(Image_ReadU32(p + 4));
    if (s_Instances == 0) s_Instances = 2;
    s_Locals = int(Image_ReadU32(p + 8));
    std::string why;
    // Checked before Code_Variable_Prepare, so counts out of proportion to the chunk never reach
    // it. On failure the three counts go back to 0.
    if (!VARI_CountsFit(p, size, &why)) {
        CodeImage_SetLoadError(why);
        s_Globals = s_Instances = s_Locals = 0;
        return false;
    }
    Code_Variable_Prepare(s_Globals, s_Instances);
    SilentConsole->Output("got %d global variables\n", s_Globals);
    SilentConsole->Output("got %d instance variables\n", s_Instances);
    SilentConsole->Output("got %d local variables\n", s_Locals);
    // Registers "arguments" under the same scope and id that the loop below substitutes for its
    // scope -6 entry, so both resolve as one variable.
    if (extras) Code_Variable_Resolve("arguments", -1, 10000000);
    for (uint64_t at = 12; at + 20 <= size; at += 20) {
        uint32_t nameOff = Image_ReadU32(p + at);
        // A zero name offset ends the table early, even when more bytes follow.
        if (nameOff == 0) break;
        const char* name = r.String(nameOff, "VARI name");
        if (!name) {
            CodeImage_SetLoadError("VARI: " + r.Error());
            return false;
        }
        int32_t kind, id;
        std::memcpy(&kind, p + at + 4, 4);
        std::memcpy(&id, p + at + 8, 4);
        if (!VARI_IdFits(name, id, &why)) {
            CodeImage_SetLoadError(why);
            return false;
        }
        // Must come before the "arguments" test, which looks at kind: an entry marked by its id
        // alone would otherwise miss the substitution.
        if (id == -6) kind = -6;
        if (kind == -6 && extras && std::strcmp(name, "arguments") == 0) {
            kind = -1;
            id = 10000000;
        }
        int resolved = Code_Variable_Resolve(name, kind, id);
        if (resolved < 0) {
            CodeImage_SetLoadError(std::string("Unable to find variable ") + name);
            return false;
        }
        // The id written into the code is the resolved one, not the one stored in the entry. Links
        // here are 28 bits wide.
        if (!PatchVariableChain(name, Image_ReadU32(p + at + 16), Image_ReadU32(p + at + 12), resolved, 28))
            return false;
    }
    return true;
}

bool FUNC_Load(const uint8_t* p, uint32_t size, const uint8_t* image) {
    const bool newer = g_GameHeader.newerCodeLayout;
    ImageReader r = CodeImage_Reader();
    uint64_t at = 0, end = size;
    if (newer) {
        if (size < 4) return true;
        uint32_t n = Image_ReadU32(p);
        if (uint64_t(n) * 12 > size - 4) {
            CodeImage_SetLoadError("FUNC: entries run past the end of the chunk");
            return false;
        }
        at = 4;
        // Marks the end of the 12-byte entries, which is also where the code-locals block starts:
        // 3 entries give 40.
        end = 4 + uint64_t(n) * 12;
    }
    for (; at + 12 <= end; at += 12) {
        const char* name = r.String(Image_ReadU32(p + at), "FUNC name");
        if (!name) {
            CodeImage_SetLoadError("FUNC: " + r.Error());
            return false;
        }
        int index = -1;
        if (!Code_Function_Find(name, &index)) {
            CodeImage_SetLoadError(std::string("Unable to find function ") + name);
            return false;
        }
        uint32_t count = Image_ReadU32(p + at + 4);
        uint64_t o = Image_ReadU32(p + at + 8);
        for (uint32_t k = 0; k < count; ++k) {
            // Newer chains point straight at the operand word, older ones at the instruction 4
            // bytes before it.
            const uint8_t* w = r.Ptr(newer ? o : o + 4, 4, "function occurrence");
            if (!w) {
                CodeImage_SetLoadError(std::string("FUNC chain of \"") + name + "\" leaves the file");
                return false;
            }
            // The link fills the whole word as a signed 32-bit distance and must be read before
            // the index replaces it.
            int32_t link = int32_t(Image_ReadU32(w));
            Image_WriteU32(Writable(w), uint32_t(index));
            o = uint64_t(int64_t(o) + link);
        }
    }
    // Fewer than 4 bytes after the entries count as no code-locals block, which is not an error.
    if (newer && size - end >= 4) {
        if (!Code_Variable_LoadCodeLocals(p + end, uint32_t(size - end), image, CodeImage_Size())) {
            CodeImage_SetLoadError("FUNC: the code-locals block runs past the end of the chunk");
            return false;
        }
    }
    return true;
}

// Walks the entries with the same strides and end mark as VARI_Load but resolves and patches
// nothing. An unreadable name ends the walk silently, so the visitor may see only the first part
// of the names.
void VARI_ForEachName(const uint8_t* p, uint32_t size, ChunkNameVisitor visit, void* user) {
    ImageReader r = CodeImage_Reader();
    const bool newer = g_GameHeader.newerCodeLayout;
    if (size < 32) return;
    for (uint64_t at = newer ? 12 : 0; at + (newer ? 20 : 12) <= size; at += newer ? 20 : 12) {
        const uint32_t nameOff = Image_ReadU32(p + at);
        if (newer && nameOff == 0) return;
        const char* name = r.String(nameOff, "VARI name");
        if (!name) return;
        visit(name, user);
    }
}

void FUNC_ForEachName(const uint8_t* p, uint32_t size, ChunkNameVisitor visit, void* user) {
    ImageReader r = CodeImage_Reader();
    uint64_t at = 0, end = size;
    if (g_GameHeader.newerCodeLayout) {
        if (size < 4) return;
        const uint32_t n = Image_ReadU32(p);
        // A count that overruns the chunk visits no name at all, where FUNC_Load reports an error.
        if (uint64_t(n) * 12 > size - 4) return;
        at = 4;
        end = 4 + uint64_t(n) * 12;
    }
    for (; at + 12 <= end; at += 12) {
        const char* name = r.String(Image_ReadU32(p + at), "FUNC name");
        if (!name) return;
        visit(name, user);
    }
}

// Maps the 5-bit older opcode: 1 to 16 move up by 4 (1 gives 5), the six comparisons 17 to 22 fold
// into 21, 23 to 30 move down by 1 (23 gives 22), and 0 and 31 stay. The folding loses the
// comparison kind, which the caller must save from the old word.
unsigned Code_NewOpcodeOfOld(unsigned old) {
    old &= 0x1F;
    if (old == 0) return 0;
    if (old <= 16) return old + 4;
    if (old <= 22) return 21;
    if (old <= 30) return old - 1;
    return 31;
}

// Inverse of the translation for one instruction word. Opcodes 1 to 4 and 30 have no older form
// and return false, leaving oldWord untouched.
bool Code_OldWordOfNew(uint32_t w, uint32_t* oldWord) {
    const unsigned now = (w >> 24) & 0x1F;
    unsigned old;
    if (now == 0 || now == 31)
        old = now;
    else if (now >= 5 && now <= 20)
        old = now - 4;
    else if (now >= 22 && now <= 29)
        old = now + 1;
    else if (now == 21) {
        // The comparison kind travels in the opcode: old = 16 + kind, and the reader puts the top byte
        // minus 16 back into bits 8-15, so the kind field is that value and the top three bits stay clear.
        const unsigned kind = (w >> 8) & 0xFF;
        // Kind 3 becomes old opcode 19, and reading back gives 19 - 16 = 3. Set bits in the top
        // three would be part of that top byte and spoil the subtraction, so such words are
        // refused.
        if (kind < 1 || kind > 6 || (w >> 29) != 0) return false;
        old = 16 + kind;
    } else {
        return false;
    }
    *oldWord = (w & ~(0x1Fu << 24)) | (old << 24);
    return true;
}

void Code_TranslateOldOpcodes(uint8_t* code, uint32_t length) {
    uint32_t pc = 0;
    while (pc + 4 <= length) {
        uint32_t w = Image_ReadU32(code + pc);
        // The step is taken from the word before it is rewritten, and it passes over operand words
        // so that they are not translated as instructions.
        uint32_t next = pc + VM_WordLength(w);
        unsigned now = Code_NewOpcodeOfOld((w >> 24) & 0x1F);
        uint32_t top = w >> 24;
        w = (w & ~(0x1Fu << 24)) | (now << 24);
        // Restores the kind that folding into 21 dropped: a top byte of 0x13 is 19, so bits 8-15
        // receive 3.
        if (now == 21) w = (w & ~0xFF00u) | (((top - 16) & 0xFF) << 8);
        Image_WriteU32(code + pc, w);
        pc = next;
    }
}

// Each entry offset leads to a record with the bytecode length at +4 and the bytecode at +8.
// Unreadable entries are skipped and the chunk still counts as loaded. A second pass would corrupt
// older code, since opcode 1 becomes 5 and then 9.
bool Code_LoadChunk(const uint8_t* p, uint32_t size, const uint8_t* image) {
    if (size < 4) return true;
    ImageReader r = CodeImage_Reader();
    uint32_t n = Image_ReadU32(p);
    if (uint64_t(n) * 4 > size - 4) return true;
    const bool newer = g_GameHeader.newerCodeLayout;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t e = Image_ReadU32(p + 4 + 4 * i);
        if (e == 0) continue;
        uint32_t length = 0;
        if (!r.U32(uint64_t(e) + 4, &length, "CODE entry")) continue;
        if (newer) continue; // newer entries are only walked; the walk changes nothing
        uint8_t* code = const_cast<uint8_t*>(r.Ptr(uint64_t(e) + 8, length, "CODE bytecode"));
        if (code) Code_TranslateOldOpcodes(code, length);
    }
    return true;
}

void GLOB_Load(const uint8_t* p, uint32_t size) { s_GlobalInit = ReadList(p, size); }
void QVEN_Load(const uint8_t* p, uint32_t size) {
    s_GameEnd = ReadList(p, size);
    // A newly loaded list has not run yet, whatever happened to the one before.
    s_GameEndRun = false;
}
const std::vector<int32_t>& Game_GlobalInitList() { return s_GlobalInit; }
const std::vector<int32_t>& Game_GameEndList() { return s_GameEnd; }
// -1 means the list has already run, which keeps it apart from 0, an empty list.
int Game_GameEndCount() { return s_GameEndRun ? -1 : int(s_GameEnd.size()); }
void Game_MarkGameEndRun() { s_GameEndRun = true; }
int Game_GlobalVariableCount() { return s_Globals; }
int Game_InstanceVariableCount() { return s_Instances; }
int Game_LocalVariableCount() { return s_Locals; }

// Withdraws the table from the interpreter before emptying it, so the registered pointer does not
// outlast the entries. The string offsets and counts stay.
void ChunkCode_Forget() {
    VM_SetStringConstants(nullptr, 0);
    s_StringTable.clear();
}

void ChunkCode_Reset() {
    ChunkCode_Forget();
    s_StringOffsets.clear();
    s_CodePayload = nullptr;
    s_CodeCount = 0;
    s_CodePresent = false;
    s_GlobalInit.clear();
    s_GameEnd.clear();
    s_GameEndRun = false;
    s_Globals = s_Instances = s_Locals = 0;
    // An empty view replaces the one whose pointers lead into the image.
    Code_SetGameCode(GameCodeView());
}
