// Assembler.cpp: the bytecode assembler (two passes: sizes and labels, then encoding).
#include "vm/Assembler.h"

#include "vm/BuiltinFunction.h"
#include "vm/Disasm.h"
#include "vm/Instruction.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

// Turns assembly text, or lines pasted from the disassembler, into bytecode. Asm_Assemble cuts a
// line into tokens, decodes its mnemonic and stores it as a Line with its byte offset, collecting
// labels on the way; once the whole text is read, Encoder appends the bytes of the stored lines to
// the result, so a branch may name a label further down. Function and variable names for which the
// context has no resolver are listed in the result with their offsets. Bad input is reported by
// throwing AsmError, which Asm_Assemble turns into a message with the line number.
struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that has a return value, as it does in DecodeMnemonic.
[[noreturn]] void Fail(const std::string& what) { throw AsmError(what); }

// ---- lexing ----

// Cuts a comment (";" or "//" outside a string literal) and surrounding blanks.
std::string StripComment(const std::string& line) {
    // Quotes are tracked so that a ";" or "//" within a literal survives: push.s "a;b" ; note
    // becomes push.s "a;b". A backslash skips the character after it, so an escaped quote does not
    // end the literal.
    bool inString = false;
    size_t cut = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inString) {
            if (c == '\\' && i + 1 < line.size())
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
            cut = i;
            break;
        }
    }
    std::string s = line.substr(0, cut);
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits on blanks, keeping a double-quoted literal (with escapes) as one token.
std::vector<std::string> Tokenize(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // Trailing blanks can use up the rest of the text; without this test an empty token would
        // be added.
        if (i >= s.size()) break;
        size_t start = i;
        if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                // Steps over the escaped character as well, so that \" does not close the literal.
                // The token keeps its quotes and raw escapes; Unquote resolves them later.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                ++i;
            }
            if (i >= s.size()) Fail("unterminated string literal");
            ++i;
        } else {
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        }
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string Unquote(const std::string& tok) {
    if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"') Fail("expected a string literal, got '" + tok + "'");
    std::string out;
    // Runs from after the opening quote to before the closing one. Each escape takes at least one
    // more character, so i also moves inside the body.
    for (size_t i = 1; i + 1 < tok.size(); ++i) {
        char c = tok[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char n = tok[++i];
        switch (n) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Appends a real zero byte. The std::string keeps it, so a literal may contain embedded
        // zeros.
        case '0': out += '\0'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            if (i + 2 >= tok.size() - 1 + 1) Fail("bad \\x escape");
            std::string hex = tok.substr(i + 1, 2);
            char* end = nullptr;
            long v = std::strtol(hex.c_str(), &end, 16);
            if (!end || *end) Fail("bad \\x escape");
            out += char(v);
            i += 2;
            break;
        }
        default: Fail(std::string("unknown escape \\") + n);
        }
    }
    return out;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. The whole
// token must be used up, and both lo and hi are allowed values. The text in what names the operand
// in the error message.
int64_t ParseInt(const std::string& tok, int64_t lo, int64_t hi, const char* what) {
    if (tok.empty()) Fail(std::string("missing ") + what);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(tok.c_str(), &end, 0);
    if (errno || !end || *end) Fail(std::string("bad ") + what + " '" + tok + "'");
    if (v < lo || v > hi) Fail(std::string(what) + " '" + tok + "' out of range");
    return v;
}

// The whole token must be a number, so "1.5x" fails. strtod also accepts exponents, hexadecimal
// floats, inf and nan.
double ParseDouble(const std::string& tok) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(tok.c_str(), &end);
    if (!end || *end || tok.empty()) Fail("bad number '" + tok + "'");
    return v;
}

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '$'; }
// A leading digit is refused, and "-" and "#" are not identifier characters. This is how
// BranchOffset tells a label from a numeric offset, and why "#5" can stand for a raw index without
// clashing with a name.
bool IsIdentifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!IsIdentChar(c)) return false;
    return true;
}

// ---- mnemonics ----

struct Mnemonic {
    const char* name;
    uint8_t byte;
};
// The mnemonics of the opcode list (Instruction.h: VM_OPCODES), each form's under its own byte (an instruction whose
// two forms share a name, call, under its operand form's), ordered so that the longest names are tried first where one
// is a prefix of another. The extended instructions go by VM_ExtFromName.
struct MnemonicTable {
    // One opcode contributes at most two names, one for each form, so twice the opcode count is
    // enough room.
    Mnemonic entries[2 * VM_OP_COUNT];
    size_t count = 0;
};
constexpr MnemonicTable MakeMnemonics() {
    MnemonicTable t{};
    for (const VMOpInfo& o : VM_OP_TABLE) {
        if (o.kind == VM_OPK_EXT) continue;
        if (o.operandName) t.entries[t.count++] = {o.operandName, o.opByteOperand};
        // Skipped when both forms have the same name, since the line above has already entered it
        // under the operand form's byte.
        if (!o.operandName || std::string_view(o.name) != o.operandName) t.entries[t.count++] = {o.name, o.opByte};
    }
    // An insertion sort by neighbouring swaps, written out so that it can run at compile time. The
    // strict "<" leaves names of equal length in their original order.
    for (size_t i = 1; i < t.count; ++i) // longest first, the list's order among names of one length
        for (size_t j = i;
             j > 0 && std::string_view(t.entries[j - 1].name).size() < std::string_view(t.entries[j].name).size();
             --j) {
            const Mnemonic m = t.entries[j];
            t.entries[j] = t.entries[j - 1];
            t.entries[j - 1] = m;
        }
    return t;
}
constexpr MnemonicTable kMnemonics = MakeMnemonics();

// The number of type suffixes follows from bits of the opcode byte. 0xB6 has bit 0x20 and takes
// none, 0xC0 has bit 0x80 without 0x20 and takes one, and 0x45 has neither and takes two.
int SuffixCount(uint8_t op) {
    if (op & 0x20) return 0;
    return (op & 0x80) ? 1 : 2;
}

// Parses ".x.y" into type codes; false when any part is not a suffix.
bool ParseSuffixes(const std::string& rest, std::vector<int>* types) {
    types->clear();
    if (rest.empty()) return true;
    if (rest[0] != '.') return false;
    size_t i = 1;
    // The "<=" makes a trailing dot produce one more, empty part, which is then refused; with "<"
    // a text such as ".i." would pass as ".i".
    while (i <= rest.size()) {
        size_t dot = rest.find('.', i);
        std::string part = rest.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        int t = VM_TypeFromSuffix(part.c_str());
        if (t < 0 || part.empty()) return false;
        types->push_back(t);
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return true;
}

// ext holds a meaningful selector when byte is 0xFF. Extended selectors are zero or negative, so
// the default of 1 cannot be taken for one.
struct Decoded {
    uint8_t byte = 0;
    int ext = 1; // extended selector when byte is 0xFF
    std::vector<int> types;
};

// Extended names are looked up first, with the whole token. For the rest a table name must be
// followed by a dot or the end of the token, and the suffixes must be known and as many as the
// byte demands; a failed test moves on to the next entry instead of raising an error, so a shorter
// name still gets its chance.
Decoded DecodeMnemonic(const std::string& tok) {
    Decoded d;
    int ext = VM_ExtFromName(tok.c_str());
    if (ext <= 0) {
        d.byte = 0xFF;
        d.ext = ext;
        return d;
    }
    for (size_t i = 0; i < kMnemonics.count; ++i) {
        const Mnemonic& m = kMnemonics.entries[i];
        size_t n = std::strlen(m.name);
        if (tok.compare(0, n, m.name) != 0) continue;
        if (tok.size() > n && tok[n] != '.') continue;
        std::vector<int> types;
        if (!ParseSuffixes(tok.substr(n), &types)) continue;
        if (int(types.size()) != SuffixCount(m.byte)) continue;
        d.byte = m.byte;
        d.types = types;
        // Both call forms share one name, so the suffix decides between them: an int type keeps
        // the form with a function operand, any other type selects the form without one.
        if (d.byte == VM_BYTE_CALL && types[0] != VM_T_INT) d.byte = VM_BYTE_CALLV; // call of a function value
        return d;
    }
    Fail("unknown instruction '" + tok + "'");
}

struct ScopeName {
    const char* name;
    int selector;
};
const ScopeName kScopes[] = {
    {"self", -1},    {"other", -2},    {"all", -3},    {"noone", -4},   {"global", -5},       {"builtin", -6},
    {"local", -7},   {"stacktop", -8}, {"value", -9},  {"member", -10}, {"globalchain", -11}, {"enclosing", -12},
    {"argpos", -13}, {"unset", -14},   {"argid", -15}, {"static", -16},
};

// A scope that is not one of the names is read as a number. The range is that of a signed 16-bit
// value because the scope ends up in the low 16 bits of the instruction word.
int ParseScope(const std::string& s) {
    for (const ScopeName& sc : kScopes)
        if (s == sc.name) return sc.selector;
    return int(ParseInt(s, -32768, 32767, "scope"));
}

// The kind passed to the variable resolver, or recorded with the reference, when the line has no
// "vkind=". Local, global, builtin and static scopes stand for themselves; any other scope, such
// as other (-2) or a plain number, gives -1.
int DefaultVKind(int scope) {
    switch (scope) {
    case -5: return -5;
    case -7: return -7;
    case -6: return -6;
    case -16: return -16;
    default: return -1;
    }
}

struct CmpName {
    const char* name;
    int kind;
};
// Names accepted by the set instruction. Encode shifts the kind left by 8, so "eq" gives the field
// 0x0300.
const CmpName kCmp[] = {{"lt", 1},  {"le", 2},     {"eq", 3},     {"ne", 4},    {"ge", 5},
                        {"gt", 6},  {"js_lt", 7},  {"js_gt", 8},  {"js_le", 9}, {"js_ge", 10},
                        {"in", 11}, {"js_eq", 12}, {"js_ne", 13}, {"seq", 14},  {"sne", 15}};

// ---- one parsed line ----

struct Line {
    // Source line number, kept because encoding errors and recorded references must name the line
    // long after it was read.
    int number = 0;
    uint32_t offset = 0;
    Decoded op;
    std::vector<std::string> args; // operand tokens after the mnemonic (modifiers removed)
    // The two flags are separate from their values because 0 is a valid field and a valid mode.
    bool hasField = false;
    int field = 0;
    bool hasMode = false;
    int mode = 0;
    // Disassembler line: the printed bytes are the instruction.
    bool printed = false;
    uint32_t printedOffset = 0;
    std::vector<uint8_t> printedBytes;
    std::string printedText; // operand text after the mnemonic
    uint32_t size = 0;
};

// Must agree with the number of bytes Encode writes, since labels are placed from these sizes
// before anything is encoded. The test for 0xFF comes first because that byte also has the operand
// bit 0x40, yet an extended instruction is written as one word. An instruction with an 8-byte
// operand takes 4 + 8 = 12 bytes.
uint32_t SizeOf(const Decoded& d) {
    if (d.byte == 0xFF) return 4;
    uint32_t size = 4;
    if (d.byte & 0x40) size += VM_OperandSize(d.types.empty() ? 0 : unsigned(d.types[0]));
    return size;
}

// Working state of one Asm_Assemble call. The labels map must be complete before the first Encode,
// while interned grows during encoding. Asm_Assemble initialises the members by position, so their
// order matters.
struct Encoder {
    const AsmContext& ctx;
    AsmResult* result;
    std::map<std::string, uint32_t> labels;
    std::map<std::string, int> interned;

    // Writes in the byte order of the host, the same order in which ParsePrinted and CheckPrinted
    // read a word back.
    void Put32(uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        result->bytes.insert(result->bytes.end(), b, b + 4);
    }
    void Put64(uint64_t v) {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        result->bytes.insert(result->bytes.end(), b, b + 8);
    }

    // A caller's string table takes precedence. Without one, strings are numbered in the order
    // they are first encoded and repeats share a number: "a", "b", "a" give 0, 1, 0, and
    // result->strings holds "a" and "b".
    int StringIndex(const std::string& s) {
        if (ctx.stringIndex) return ctx.stringIndex(s);
        auto it = interned.find(s);
        if (it != interned.end()) return it->second;
        int idx = int(result->strings.size());
        result->strings.push_back(s);
        interned[s] = idx;
        return idx;
    }

    // Parses a variable operand into (field, reference word) and records or resolves its name.
    void Variable(const Line& l, const std::vector<std::string>& args, int defaultScope, int* field, uint32_t* ref) {
        if (args.empty()) Fail("missing variable");
        std::string v = args[0];
        bool indexed = false;
        // A "[]" suffix marks an indexed access. A bare "[]" is too short to match and fails later
        // as a bad name.
        if (v.size() > 2 && v.compare(v.size() - 2, 2, "[]") == 0) {
            indexed = true;
            v.resize(v.size() - 2);
        }
        // defaultScope applies when the text has no "scope." prefix; 0x7FFFFFFF means there is no
        // default and the prefix is required. The prefix "stack" leaves scope at the default and
        // sets fromStack instead.
        int scope = defaultScope;
        bool fromStack = false;
        std::string name = v;
        size_t dot = v.find('.');
        if (dot != std::string::npos) {
            std::string s = v.substr(0, dot);
            name = v.substr(dot + 1);
            if (s == "stack")
                fromStack = true;
            else
                scope = ParseScope(s);
        } else if (defaultScope == 0x7FFFFFFF) {
            Fail("variable '" + v + "' needs a scope (scope.name)");
        }
        bool write = false, inst = false;
        // Taken from the scope before the modifiers are read, so that a "vkind=" among them can
        // override it.
        int vkind = DefaultVKind(scope);
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& m = args[i];
            if (m == "write")
                write = true;
            else if (m == "inst")
                inst = true;
            else if (m.compare(0, 6, "vkind=") == 0)
                vkind = int(ParseInt(m.substr(6), -100, 100, "vkind"));
            else
                Fail("unexpected '" + m + "' after variable");
        }
        // For "self.x[] write" the scope is -1: VM_VAR_SCOPE_IN_FIELD and VM_VAR_FORWRITE are set,
        // VM_VAR_NO_INDEX stays clear and the field becomes -1. With "stack.x" the scope flag is
        // clear and the field is 0.
        uint32_t r = 0;
        if (!indexed) r |= VM_VAR_NO_INDEX;
        if (!fromStack) r |= VM_VAR_SCOPE_IN_FIELD;
        if (write) r |= VM_VAR_FORWRITE;
        if (inst) r |= VM_VAR_ADD_100000;
        *field = fromStack ? 0 : scope;
        uint32_t id = 0;
        // "#N" gives the id directly and bypasses the resolver. For locals the position is noted
        // in localIds.
        if (!name.empty() && name[0] == '#') {
            id = uint32_t(ParseInt(name.substr(1), 0, VM_VAR_ID_MASK, "variable id"));
            if (!fromStack && scope == VM_SCOPE_LOCAL) result->localIds.push_back({l.offset, id, l.number});
        } else {
            if (!IsIdentifier(name)) Fail("bad variable name '" + name + "'");
            // With a resolver, a negative answer is an error. Without one, the id bits stay 0 and
            // varRefs records where the instruction starts, so the caller can fill the id in
            // afterwards; the operand word lies 4 bytes after that offset.
            if (ctx.resolveVariable) {
                int resolved = ctx.resolveVariable(name, vkind, scope);
                if (resolved < 0) Fail("unknown variable '" + name + "'");
                id = uint32_t(resolved) & VM_VAR_ID_MASK;
            } else {
                result->varRefs.push_back({l.offset, name, vkind, l.number, fromStack ? ASM_SCOPE_FROM_STACK : scope});
            }
        }
        *ref = r | id;
    }

    // The result counts words from the branch instruction itself. A branch at 0x20 to a label at
    // 0x10 gives -16 bytes, hence -4. A numeric operand is taken as a word count already and must
    // fit 23 signed bits, -4194304 to 4194303.
    int32_t BranchOffset(const Line& l) {
        if (l.args.size() != 1) Fail("a branch takes one label");
        const std::string& a = l.args[0];
        if (IsIdentifier(a)) {
            auto it = labels.find(a);
            if (it == labels.end()) Fail("unknown label '" + a + "'");
            int64_t diff = int64_t(it->second) - int64_t(l.offset);
            return int32_t(diff / 4);
        }
        return int32_t(ParseInt(a, -(1 << 22), (1 << 22) - 1, "branch offset"));
    }

    void Encode(const Line& l) {
        // These bytes were compared with their text by CheckPrinted while the line was read, so
        // they are copied unchanged.
        if (l.printed) {
            result->bytes.insert(result->bytes.end(), l.printedBytes.begin(), l.printedBytes.end());
            return;
        }
        const Decoded& d = l.op;
        const unsigned t1 = d.types.size() > 0 ? unsigned(d.types[0]) : 0;
        const unsigned t2 = d.types.size() > 1 ? unsigned(d.types[1]) : 0;
        int field = 0;
        // 0xFF has bit 0x40 too, so it has to be excluded by name.
        bool operand = (d.byte & 0x40) != 0 && d.byte != 0xFF;
        uint64_t operandValue = 0;
        const std::vector<std::string>& a = l.args;
        // For instructions that take no operand text: leftover tokens are an error instead of
        // being dropped.
        auto none = [&]() {
            if (!a.empty()) Fail("unexpected operand '" + a[0] + "'");
        };

        switch (d.byte) {
        case 0xFF: {
            // Selector 0 is the one extended form that may be given another selector as a number;
            // the others accept no operand.
            int sel = d.ext;
            if (sel == 0 && !a.empty())
                sel = int(ParseInt(a[0], -32768, 32767, "break selector"));
            else
                none();
            uint32_t w = VM_EncodeExt(int16_t(sel));
            // Replaces just the low half, so the opcode byte and type bits made by VM_EncodeExt
            // remain.
            if (l.hasField) w = (w & 0xFFFF0000u) | uint16_t(l.field);
            Put32(w);
            return;
        }
        case 0xC0: // push with an operand
            switch (t1) {
            case VM_T_DOUBLE: {
                if (a.size() != 1) Fail("push.d takes one number");
                double v = ParseDouble(a[0]);
                std::memcpy(&operandValue, &v, 8);
                break;
            }
            case VM_T_FLOAT: {
                if (a.size() != 1) Fail("push.f takes one number");
                // Narrowed to float before the bits are copied, because the operand is a 4-byte
                // float and not the front half of a double.
                float v = float(ParseDouble(a[0]));
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                operandValue = bits;
                break;
            }
            case VM_T_INT:
                if (a.size() != 1) Fail("push.i takes one integer");
                if (a[0].size() > 1 && a[0][0] == '@') {
                    // "@label": the label's byte offset in the code (the catch and finally offsets of a try).
                    auto it = labels.find(a[0].substr(1));
                    if (it == labels.end()) Fail("unknown label '" + a[0].substr(1) + "'");
                    // An absolute byte offset from the start of the code, unlike a branch, which
                    // stores a relative count of words.
                    operandValue = it->second;
                    break;
                }
                // The range covers signed and unsigned spellings: -1 and 0xFFFFFFFF both give the
                // word 0xFFFFFFFF.
                operandValue = uint32_t(int32_t(ParseInt(a[0], INT32_MIN, UINT32_MAX, "integer")));
                break;
            case VM_T_LONG:
                if (a.size() != 1) Fail("push.l takes one integer");
                operandValue = uint64_t(ParseInt(a[0], INT64_MIN, INT64_MAX, "integer"));
                break;
            case VM_T_BOOL:
                if (a.size() != 1) Fail("push.b takes true or false");
                operandValue = a[0] == "true"    ? 1
                               : a[0] == "false" ? 0
                                                 : uint32_t(ParseInt(a[0], INT32_MIN, UINT32_MAX, "bool"));
                break;
            case VM_T_VAR: {
                uint32_t ref;
                Variable(l, a, 0x7FFFFFFF, &field, &ref);
                operandValue = ref;
                break;
            }
            case VM_T_STRING:
            case VM_T_DSTRING:
                if (a.size() != 1) Fail("a string push takes one string");
                // A literal still has its opening quote here, so a string whose text begins with
                // "#" is not taken for an index.
                if (a[0].size() > 1 && a[0][0] == '#')
                    operandValue = uint32_t(ParseInt(a[0].substr(1), 0, INT32_MAX, "string index"));
                else if (t1 == VM_T_STRING)
                    operandValue = uint32_t(StringIndex(Unquote(a[0])));
                else
                    Fail("push.ds takes a string index (#N)");
                break;
            case VM_T_EXTRA:
                if (a.size() != 1) Fail("push.e takes one 16-bit integer");
                // The value travels in the field of the instruction word. Both -1 and 65535 are
                // accepted and become 0xFFFF when the word is built.
                field = int(ParseInt(a[0], -32768, 65535, "16-bit integer"));
                break;
            default: none();
            }
            break;
        case 0x80: // pushv: variable read without operand
        case 0x05: // popv
            if (a.size() > 1) Fail("expected one scope");
            // With no scope given the field stays 0.
            if (!a.empty()) field = ParseScope(a[0]);
            break;
        case 0xC1:
        case 0xC2:
        case 0xC3: {
            // The opcode byte implies the scope: local for 0xC1, global for 0xC2, builtin for
            // 0xC3. The name may therefore stand alone, though a written scope still replaces the
            // default.
            int scope = d.byte == 0xC1 ? -7 : d.byte == 0xC2 ? -5 : -6;
            uint32_t ref;
            Variable(l, a, scope, &field, &ref);
            operandValue = ref;
            break;
        }
        case 0x84:
            if (a.size() != 1) Fail("push.i.e takes one 16-bit integer");
            field = int(ParseInt(a[0], -32768, 65535, "16-bit integer"));
            break;
        case 0x45:
            // The first type decides what the operand means: with a 4-byte operand it is a
            // variable, with none it is an optional 16-bit number for the field.
            if (VM_OperandSize(t1) == 4) {
                uint32_t ref;
                Variable(l, a, 0x7FFFFFFF, &field, &ref);
                operandValue = ref;
            } else if (VM_OperandSize(t1) == 0) {
                if (a.size() > 1) Fail("expected one 16-bit integer");
                if (!a.empty()) field = int(ParseInt(a[0], -32768, 65535, "16-bit integer"));
            } else {
                Fail("pop with an 8-byte first type has no variable operand");
            }
            break;
        case 0x86:
            if (a.size() > 1) Fail("dup takes one count");
            if (!a.empty()) field = int(ParseInt(a[0], 0, 65535, "count"));
            break;
        case 0x15: {
            if (a.size() != 1) Fail("set takes one comparison");
            int kind = -1;
            for (const CmpName& c : kCmp)
                if (a[0] == c.name) kind = c.kind;
            if (kind < 0) kind = int(ParseInt(a[0], 0, 255, "comparison"));
            // The comparison kind occupies the high byte of the field, so "lt" gives 0x0100.
            field = kind << 8;
            break;
        }
        case 0xB6:
        case 0xB7:
        case 0xB8:
        case 0xBA:
        case 0xBB: {
            // Tested before BranchOffset, which would otherwise look for a label called "break".
            if (d.byte == 0xBB && a.size() == 1 && a[0] == "break") {
                Put32(VM_EncodeBranch(0xBB, 0) | 0x00F00000u); // type byte 0xF0: leave the with-loop early
                return;
            }
            uint32_t w = VM_EncodeBranch(d.byte, BranchOffset(l));
            Put32(w);
            return;
        }
        case 0xD9: {
            if (a.size() != 2) Fail("call.i takes a function and an argument count");
            // The argument count goes into the field and the function into the operand word, so
            // "call.i f 2" has the field 2.
            field = int(ParseInt(a[1], 0, 65535, "argument count"));
            const std::string& fn = a[0];
            if (fn.size() > 1 && fn[0] == '#') {
                operandValue = uint32_t(ParseInt(fn.substr(1), INT32_MIN, INT32_MAX, "function index"));
            } else {
                if (!IsIdentifier(fn)) Fail("bad function name '" + fn + "'");
                // As with variables, an unresolved function leaves a zero operand word and an
                // entry in funcRefs at the offset of the instruction.
                if (ctx.resolveFunction) {
                    int idx = ctx.resolveFunction(fn);
                    if (idx < 0) Fail("unknown function '" + fn + "'");
                    operandValue = uint32_t(idx);
                } else {
                    result->funcRefs.push_back({l.offset, fn, l.number});
                }
            }
            break;
        }
        // This byte lacks the operand bit 0x40, so the argument count in the field is all that is
        // encoded besides the type.
        case 0x99:
            if (a.size() != 1) Fail("call.v takes an argument count");
            field = int(ParseInt(a[0], 0, 65535, "argument count"));
            break;
        default: none(); break;
        }
        // mode= changes bits 8 to 11 alone, and field= then replaces the whole field, so field=
        // wins when both are given. For "set eq" the field 0x0300 becomes 0x0500 with mode=5.
        if (l.hasMode) field = (field & ~0x0F00) | ((l.mode & 0xF) << 8);
        if (l.hasField) field = l.field;
        // From the top: opcode byte, second type, first type, 16-bit field. The cast to uint16_t
        // matters because a negative field would otherwise set the upper bits as well. Byte 0x45
        // with first type 5, second type 2 and field -7 gives 0x4525FFF9.
        uint32_t w = (uint32_t(d.byte) << 24) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | uint16_t(field);
        Put32(w);
        if (operand) {
            uint32_t size = VM_OperandSize(t1);
            if (size == 4)
                Put32(uint32_t(operandValue));
            else if (size == 8)
                Put64(operandValue);
        }
    }
};

// Checks a disassembler line's text against its printed word and bytes.
void CheckPrinted(const Line& l) {
    if (l.printedBytes.size() < 4) Fail("printed instruction has fewer than 4 bytes");
    uint32_t w;
    std::memcpy(&w, l.printedBytes.data(), 4);
    // The printed offset must equal the offset counted so far, so a disassembly line cannot be
    // moved, nor an instruction added or removed before it, without an error.
    if (l.printedOffset != l.offset) Fail("printed offset does not match the position of the instruction");
    const uint8_t op = uint8_t(w >> 24);
    const Decoded& d = l.op;
    if (d.byte == 0xFF) {
        if (op != 0xFF) Fail("mnemonic does not match the printed word");
        std::string name = VM_OpcodeName(op, w);
        // Names are compared, not selectors, because the selector in the word need not be the one
        // the name decodes to.
        if (name != VM_ExtInfo(d.ext).name) Fail("extended mnemonic does not match the printed word");
    } else {
        uint8_t expect = d.byte;
        // The text cannot tell the call forms apart by suffix alone once the type is given.
        if (op != expect && !(expect == 0x99 && op == 0xD9) && !(expect == 0xD9 && op == 0x99))
            Fail("mnemonic does not match the printed word");
        // The byte has matched by now, or is the other call form with the same suffix count, so
        // types holds at least n entries. A type code for which VM_TypeSuffix has no text is not
        // compared.
        int n = SuffixCount(op);
        if (n >= 1 && unsigned(d.types[0]) != ((w >> 16) & 0xF) && VM_TypeSuffix((w >> 16) & 0xF))
            Fail("type suffix does not match the printed word");
        if (n == 2 && unsigned(d.types[1]) != ((w >> 20) & 0xF) && VM_TypeSuffix((w >> 20) & 0xF))
            Fail("second type suffix does not match the printed word");
    }
    uint32_t expectedSize = VM_WordLength(w);
    if (l.printedBytes.size() != expectedSize) Fail("printed bytes do not match the instruction's length");
    // The operand text, printed again from the bytes, must be what the line says.
    std::string again;
    // The reprint is made without name tables, so operands that show a name cannot be compared as
    // text; the two flags below sort those out, along with branches.
    VM_DisasmInstruction(l.printedBytes.data(), uint32_t(l.printedBytes.size()), 0, &again, nullptr);
    // Only operand forms that do not depend on name tables are compared.
    bool named = (w & VM_WORD_OPERAND) &&
                 (((w >> 16) & 0xF) == 5 || ((w >> 16) & 0xF) == 6 || ((w >> 16) & 0xF) == 7 || op == 0xD9);
    // The reprint assumes offset 0 and would show a different branch target, so branches are
    // checked by computing the target.
    bool branch = !(w & VM_WORD_OPERAND) && (w & VM_WORD_BRANCH) && op != 0x84;
    if (!named && !branch) {
        // The reprint is at offset 0; compare the operand column (after the mnemonic).
        size_t nl = again.find('\n');
        std::string tail = again.substr(0, nl);
        std::string name = VM_OpcodeName(op, w);
        // The search starts at column 20 to pass the front of the line, where the bracketed offset
        // stands. If the name is not found, reprinted stays empty and matches a line without
        // operand text only.
        size_t pos = tail.find(name, 20);
        std::string reprinted;
        if (pos != std::string::npos) {
            size_t p = pos + name.size();
            // An extended name may run straight into its operand, so skipping to the next blank
            // would lose the operand.
            if (op != 0xFF)
                while (p < tail.size() && tail[p] != ' ') ++p; // the type suffixes
            while (p < tail.size() && tail[p] == ' ') ++p;
            reprinted = tail.substr(p);
        }
        if (reprinted != l.printedText) Fail("operand text '" + l.printedText + "' does not match the printed bytes");
    } else if (branch) {
        // Shifting left by 9 and back by 7 sign-extends the low 23 bits and multiplies them by 4.
        // An offset of -4 is 0x7FFFFC, which becomes 0xFFFFF800 and then -16 bytes.
        uint32_t target = l.offset + uint32_t(int32_t(w << 9) >> 7);
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", target);
        if (l.printedText != buf) Fail("branch target text does not match the printed word");
    }
}

bool ParsePrinted(const std::string& s, Line* l, std::string* rest) {
    unsigned off = 0, word = 0;
    int consumed = 0;
    // %n is not counted in the return value, so consumed != 0 shows that the " : " was matched
    // too. A line that does not fit returns false and is handled as ordinary source; once it fits,
    // a bad byte column is an error.
    if (std::sscanf(s.c_str(), "[%x] %x : %n", &off, &word, &consumed) != 2 || consumed == 0) return false;
    size_t i = size_t(consumed);
    std::string hex;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) hex += s[i++];
    // Whole bytes are needed, and at least the four that are copied into w below.
    if (hex.size() % 2 || hex.size() < 8) Fail("bad byte column in disassembly line");
    for (size_t k = 0; k < hex.size(); k += 2)
        l->printedBytes.push_back(uint8_t(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
    uint32_t w;
    std::memcpy(&w, l->printedBytes.data(), 4);
    if (w != word) Fail("printed word does not match the byte column");
    l->printed = true;
    l->printedOffset = off;
    *rest = s.substr(i);
    return true;
}

} // namespace

// The result is reset first. On failure the error text and line are set, the bytes are cleared and
// false is returned; the other lists may still hold entries from the lines already handled. Just
// AsmError is caught, so any other exception, for instance from a resolver, reaches the caller.
bool Asm_Assemble(const std::string& text, const AsmContext& ctx, AsmResult* result) {
    *result = AsmResult();
    Encoder enc{ctx, result, {}, {}};
    std::vector<Line> lines;
    int number = 0;
    uint32_t offset = 0;
    size_t start = 0;
    try {
        // With "<=" the text after the last newline is handled as a line even when it is empty;
        // start is then set past the end, which stops the loop.
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            std::string raw = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            start = (nl == std::string::npos) ? text.size() + 1 : nl + 1;
            ++number;
            // Set before any parsing, since the handler below takes the line number from here.
            result->errorLine = number;
            Line l;
            l.number = number;
            std::string s;
            std::string body = raw;
            size_t b = body.find_first_not_of(" \t");
            // ParsePrinted gets a temporary copy, so it can overwrite body with the rest of the
            // line. When it returns false, body is untouched.
            bool printed = b != std::string::npos && body[b] == '[' && ParsePrinted(body.substr(b), &l, &body);
            s = StripComment(body);
            if (!printed) {
                // Labels: "name:" before the instruction.
                while (true) {
                    size_t colon = s.find(':');
                    // Stops at a quote before the colon, as that colon may belong to a string.
                    // Without a quote, find returns npos, which is not less than colon.
                    if (colon == std::string::npos || s.find('"') < colon) break;
                    std::string label = s.substr(0, colon);
                    if (!IsIdentifier(label)) break;
                    if (enc.labels.count(label)) Fail("label '" + label + "' defined twice");
                    // A label marks the offset of the next instruction. Several on one line, as in
                    // "a: b:", share it, and a label after the last instruction gets the total
                    // code size.
                    enc.labels[label] = offset;
                    s = StripComment(s.substr(colon + 1));
                }
            }
            if (s.empty()) {
                if (printed) Fail("disassembly line without an instruction");
                continue;
            }
            std::vector<std::string> toks = Tokenize(s);
            if (!printed && toks[0] == ".line") {
                if (toks.size() != 2) Fail("'.line' takes one source line number");
                // Ties the source line to the offset of the instruction that follows; the
                // directive itself adds no bytes.
                result->lineMarks.push_back({offset, int(ParseInt(toks[1], 1, INT32_MAX, "source line"))});
                continue;
            }
            if (printed) {
                // A long extended mnemonic leaves no blank before its operand text ("isstaticok-6").
                for (int sel = 0; sel >= -9; --sel) {
                    std::string n = VM_ExtInfo(sel).name;
                    if (toks[0].size() > n.size() && toks[0].compare(0, n.size(), n) == 0 &&
                        (toks[0][n.size()] == '-' || std::isdigit(static_cast<unsigned char>(toks[0][n.size()])))) {
                        // Puts the blank back so that the name and the operand become separate
                        // tokens: "isstaticok-6" turns into "isstaticok -6".
                        s.insert(n.size() + s.find(toks[0]), " ");
                        toks = Tokenize(s);
                        break;
                    }
                }
            }
            l.op = DecodeMnemonic(toks[0]);
            if (printed) {
                // The operand text is kept as written, inner blanks included, because CheckPrinted
                // compares it character by character with the reprint.
                size_t p = s.find(toks[0]) + toks[0].size();
                size_t q = s.find_first_not_of(' ', p);
                l.printedText = q == std::string::npos ? std::string() : s.substr(q);
            } else {
                // field= and mode= may stand anywhere after the mnemonic. Taking them out here
                // lets Encode count the remaining operands.
                for (size_t i = 1; i < toks.size(); ++i) {
                    const std::string& t = toks[i];
                    if (t.compare(0, 6, "field=") == 0) {
                        l.hasField = true;
                        l.field = int(ParseInt(t.substr(6), -32768, 65535, "field"));
                    } else if (t.compare(0, 5, "mode=") == 0) {
                        l.hasMode = true;
                        l.mode = int(ParseInt(t.substr(5), 0, 15, "mode"));
                    } else {
                        l.args.push_back(t);
                    }
                }
            }
            l.offset = offset;
            l.size = printed ? uint32_t(l.printedBytes.size()) : SizeOf(l.op);
            // Has to come after offset, op and printedText are set, since the check reads all
            // three.
            if (printed) CheckPrinted(l);
            offset += l.size;
            lines.push_back(std::move(l));
        }
        // Starts after the last line is read, when the labels are complete. errorLine is set again
        // for each instruction because it still points at the end of the text.
        for (const Line& l : lines) {
            result->errorLine = l.number;
            enc.Encode(l);
        }
    } catch (const AsmError& e) {
        result->error = "line " + std::to_string(result->errorLine) + ": " + e.what();
        result->bytes.clear();
        return false;
    }
    result->errorLine = 0;
    return true;
}

// For callers that treat an assembly error as fatal: it prints the message and aborts instead of
// returning. The context is copied so that default resolvers can be added without changing the
// caller's, and resolvers already present are kept. As both are then set, no function or variable
// reference is left open in the bytes.
std::vector<uint8_t> Asm_AssembleOrDie(const std::string& text, const AsmContext& ctxArg) {
    AsmContext ctx = ctxArg;
    if (!ctx.resolveFunction)
        ctx.resolveFunction = [](const std::string& name) {
            int idx = -1;
            return Code_Function_Find(name.c_str(), &idx) ? idx : -1;
        };
    // Rejects any variable name, so without a resolver from the caller variables have to be
    // written as "#id".
    if (!ctx.resolveVariable) ctx.resolveVariable = [](const std::string&, int, int) { return -1; };
    AsmResult r;
    if (!Asm_Assemble(text, ctx, &r)) {
        std::fprintf(stderr, "assembler: %s\n", r.error.c_str());
        std::abort();
    }
    return r.bytes;
}
