// Disasm.cpp: the bytecode disassembler.
#include "vm/Disasm.h"

#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Instruction.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Ignores the context pointer, so it works with whatever ctx a caller installs; an index without a
// record gives null and the call then prints its number.
const char* DefaultFunction(void*, int index) {
    BuiltinFunction* f = Function_GetRecord(index);
    return f ? f->name : nullptr;
}
DisasmNames MakeDefault() {
    DisasmNames n;
    n.function = DefaultFunction;
    return n;
}
// Until Disasm_SetDefaultNames runs only the function lookup is set: variables print as "<unknown
// variable>" and strings as an empty pair of quotes.
DisasmNames s_Default = MakeDefault();

void AppendF(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* fmt, ...) {
    // One call adds at most 4095 characters; vsnprintf cuts longer text and still terminates it.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out->append(buf);
}

// Works on the caller's running count, not on the text itself, so everything appended to the line
// must also be added to *c. At or past the target it adds nothing.
void Pad(std::string* out, int* c, int to) {
    if (*c < to) {
        out->append(size_t(to - *c), ' ');
        *c = to;
    }
}
} // namespace

void Disasm_SetDefaultNames(const DisasmNames& names) {
    s_Default = names;
    // A caller that supplies only variable and string lookups keeps the built-in function names.
    if (!s_Default.function) s_Default.function = DefaultFunction;
}
const DisasmNames& Disasm_DefaultNames() { return s_Default; }

const char* VM_OpcodeName(uint8_t op, uint32_t word) {
    if (op == VM_BYTE_EXT) return VM_ExtInfo(int16_t(word & 0xFFFF)).name;
    // The instruction the byte's handler index names, by the form the byte is of (Instruction.h: VM_OPCODES).
    const VMOpInfo& o = VM_OpInfo(op & 0x1F);
    // Only the low five bits chose the entry, so the whole byte must still match one of its two
    // forms; otherwise the result is "unknown".
    if (o.opByteOperand != 0 && op == o.opByteOperand) return o.operandName;
    if (op == o.opByte) return o.name;
    return "unknown";
}

const char* VM_DisasmTypeSuffix(unsigned type) {
    // The null of a type without a suffix becomes "", because callers append the result straight
    // to a std::string.
    const char* s = VM_TypeSuffix(type & 0xF);
    return s ? s : "";
}

uint32_t VM_DisasmInstruction(const uint8_t* code, uint32_t length, uint32_t offset, std::string* out,
                              const DisasmNames* namesArg, uint32_t codeBase) {
    const DisasmNames& names = namesArg ? *namesArg : s_Default;
    // Testing offset first keeps the subtraction from wrapping. With length 10 and offset 8 only 2
    // bytes remain, so the line says so and 10 is returned, which ends a caller's loop.
    if (offset >= length || length - offset < 4) {
        AppendF(out, "[%08x] <truncated>\n", offset);
        return length;
    }
    uint32_t w;
    std::memcpy(&w, code + offset, 4);
    const uint8_t op = uint8_t(w >> 24);
    const unsigned t = (w >> 16) & 0xFF;
    // Held in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the length
    // test.
    uint64_t end = uint64_t(offset) + 4;
    if (w & VM_WORD_OPERAND) end += VM_OperandSize(t & 0xF);
    const bool truncated = end > length;
    const uint32_t printedEnd = truncated ? length : uint32_t(end);

    AppendF(out, "[%08x] %08x : ", offset, w);
    // The count starts at 11 although the prefix is 22 characters wide, so stops 36 and 46 are
    // columns 47 and 57. Twelve instruction bytes bring it to 35, which still leaves one space.
    int c = 11;
    for (uint32_t i = offset; i < printedEnd; ++i) {
        AppendF(out, "%02x", code[i]);
        c += 2;
    }
    Pad(out, &c, 36);
    const char* name = VM_OpcodeName(op, w);
    out->append(name);
    c += int(std::strlen(name));
    // Bit 0x20 set means no suffix. Otherwise bit 0x80 selects one suffix (0xD9, for example) and
    // its absence two, low type first. Each counts as two columns whatever its real length.
    if ((op & 0x80) && !(op & 0x20)) {
        out->append(VM_DisasmTypeSuffix(t & 0xF));
        c += 2;
    } else if (!(op & 0x80) && !(op & 0x20)) {
        out->append(VM_DisasmTypeSuffix(t & 0xF));
        out->append(VM_DisasmTypeSuffix(t >> 4));
        c += 4;
    }
    Pad(out, &c, 46);

    const uint8_t* operand = code + offset + 4;
    // The value sits in the word itself, sign-extended from 16 bits: 0xFFFF prints -1.
    if (op == 0x84) {
        AppendF(out, "%d", int(int16_t(w & 0xFFFF)));
    } else if (w & VM_WORD_OPERAND) {
        if (truncated) {
            out->append("<truncated>");
        } else {
            // Asked by position in the image: codeBase 0x100 and offset 8 give 0x10C. Only calls
            // and variable operands use the answer, and it wins over the tables.
            const char* known = names.operandAt ? names.operandAt(names.ctx, codeBase + offset + 4) : nullptr;
            switch (t & 0xF) {
            case 0: {
                double d;
                std::memcpy(&d, operand, 8);
                AppendF(out, "%f", d);
                break;
            }
            case 1: {
                float f;
                std::memcpy(&f, operand, 4);
                AppendF(out, "%f", double(f));
                break;
            }
            case 2: {
                int32_t v;
                std::memcpy(&v, operand, 4);
                if (op == 0xD9) {
                    const char* fn = known;
                    if (!fn && v >= 0 && v < 100000 && names.function) fn = names.function(names.ctx, v);
                    if (fn)
                        AppendF(out, "%s", fn);
                    else
                        AppendF(out, "%d", v);
                } else {
                    AppendF(out, "%d", v);
                }
                break;
            }
            case 3: {
                int64_t v;
                std::memcpy(&v, operand, 8);
                AppendF(out, "%" PRId64, v);
                break;
            }
            case 4: {
                int32_t v;
                std::memcpy(&v, operand, 4);
                out->append(v == 1 ? "true" : "false");
                break;
            }
            case 5: {
                uint32_t ref;
                std::memcpy(&ref, operand, 4);
                // The scope is the word's signed low 16 bits. That field cannot hold 100000 or
                // more, so a flag in the reference adds it: field 5 becomes scope 100005. The mask
                // strips the flags from the id.
                if (ref & VM_VAR_SCOPE_IN_FIELD) {
                    int scope = int(int16_t(w & 0xFFFF));
                    if (ref & VM_VAR_ADD_100000) scope += 100000;
                    const char* vn = known;
                    if (!vn && names.variable) vn = names.variable(names.ctx, scope, int(ref & VM_VAR_ID_MASK));
                    AppendF(out, "$%s$", vn ? vn : "<unknown variable>");
                } else {
                    out->append("$unknown$");
                }
                break;
            }
            case 6:
            case 7: {
                int32_t idx;
                std::memcpy(&idx, operand, 4);
                const char* s = nullptr;
                if ((t & 0xF) == 6 && names.string) s = names.string(names.ctx, idx);
                if ((t & 0xF) == 7 && names.debugString) s = names.debugString(names.ctx, idx);
                AppendF(out, "\"%s\"", s ? s : "");
                break;
            }
            case 15: AppendF(out, "%d", int(int16_t(w & 0xFFFF))); break;
            default: break;
            }
        }
    } else if (w & VM_WORD_BRANCH) {
        // Shifting left by 9 drops the top bits and puts the sign of the 23-bit field in bit 31;
        // shifting back by 7 leaves the field times 4. At offset 0x20, field 3 gives 0x2C and
        // field -1 gives 0x1C.
        uint32_t target = offset + uint32_t(int32_t(w << 9) >> 7);
        AppendF(out, "0x%08x", target);
    }
    out->append("\n");
    return printedEnd;
}

std::string VM_DisassembleBytes(const uint8_t* code, uint32_t length, const DisasmNames* names, uint32_t codeBase) {
    std::string out;
    // Ends because each call returns either an offset at least 4 higher or the length.
    for (uint32_t off = 0; off < length;) off = VM_DisasmInstruction(code, length, off, &out, names, codeBase);
    return out;
}

std::string VM_DisassembleCode(const CCode* code, const DisasmNames* names) {
    if (!code || !code->m_pVM || !code->m_pVM->m_pBuffer) return std::string();
    const GameCodeView& g = Code_GetGameCode();
    uint32_t base = 0;
    // A buffer outside the loaded image keeps base 0, so operandAt then receives offsets from the
    // start of the buffer.
    if (g.image && code->m_pVM->m_pBuffer >= g.image && code->m_pVM->m_pBuffer < g.image + g.imageSize)
        base = uint32_t(code->m_pVM->m_pBuffer - g.image);
    return VM_DisassembleBytes(code->m_pVM->m_pBuffer, uint32_t(code->m_pVM->m_size), names, base);
}
