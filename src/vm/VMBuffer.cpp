// VMBuffer.cpp: preparing code buffers for dispatch and the prepared-code cache.
#include "vm/VMBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "value/CellEpoch.h"
#include "vm/BuiltinFunction.h"
#include "vm/VMInternal.h"

RValue VM_SiteNoCell = RValue_MakeUnset();

namespace {
// The shared arrays of one code pointer. The handler array follows this header in the same block, so a
// buffer's m_pHandlers leads back to its header.
struct VMPrepared {
    const uint8_t* code;
    int32_t* pcToIndex;
    uint8_t* fused;
    VMSelectedSite* sites;     // the records of the reads and stores through an object index (VMBuffer.h)
    VMMemberSite* memberSites; // the records of the member reads and stores (VMBuffer.h)
    uint32_t refs;
    bool cached;
    uint32_t pad;
};

std::unordered_map<const uint8_t*, VMPrepared*>& Cache() {
    static std::unordered_map<const uint8_t*, VMPrepared*> cache;
    return cache;
}

inline VMPrepared* HeaderOf(VMHandler* handlers) { return reinterpret_cast<VMPrepared*>(handlers) - 1; }

// The handler of each instruction by its index (Instruction.h: VM_OPCODES).
const VMHandler kTable[VM_OP_COUNT] = {
#define VM_OP_HANDLER_ENTRY(id, index, name, byte, operandName, operandByte, kind, effect, handler) handler,
    VM_OPCODES(VM_OP_HANDLER_ENTRY)
#undef VM_OP_HANDLER_ENTRY
};

void FreePrepared(VMPrepared* p) {
    std::free(p->pcToIndex);
    std::free(p->fused);
    std::free(p->sites);
    std::free(p->memberSites);
    std::free(p);
}

// The fused forms left out of preparation (VMBuffer.h): QV_UNFUSE, read when code is first prepared.
uint32_t ReadUnfused() {
    const char* list = std::getenv("QV_UNFUSE");
    uint32_t bits = 0;
    const char* unknown = nullptr;
    int unknownLength = 0;
    if (list && !VM_ParseFusions(list, &bits, &unknown, &unknownLength))
        std::fprintf(stderr, "QV_UNFUSE: no fused form is named '%.*s' (ignored)\n", unknownLength, unknown);
    return bits;
}
uint32_t& Unfused() {
    static uint32_t bits = ReadUnfused();
    return bits;
}

// The fused sequence that starts at o, 0 when none (VMBuffer.h lists them). Every word of it lies inside the code.
uint8_t FusedAt(const uint8_t* code, uint32_t length, uint32_t o) {
    if (o + 16 > length) return 0;
    const uint32_t w0 = VM_Load<uint32_t>(code + o);
    if ((w0 >> 24) != VM_BYTE_PUSHLOC) return 0;
    const uint32_t id = VM_Load<uint32_t>(code + o + 4) & VM_VAR_ID_MASK;
    const uint32_t w1 = VM_Load<uint32_t>(code + o + 8);
    // The constant: push.i.e K, push.i K or push.d K (VM_ConstantLength), taken by the .i.v or .d.v form that follows.
    const uint32_t klen = VM_ConstantLength(w1);
    if (klen == 0) return 0;
    const uint32_t after = o + 8 + klen; // the instruction after the constant
    if (after + 8 > length) return 0;
    const uint32_t w2 = VM_Load<uint32_t>(code + after);
    const uint32_t pair = VM_ConstantPair(klen);
    // local plus constant, stored back into the same local: push.l.v L, K, add, pop.v.v L
    if (after + 12 <= length && (w2 >> 24) == VM_BYTE_ADD && ((w2 >> 8) & 0xFFFF) == (pair << 8)) {
        const uint32_t w3 = VM_Load<uint32_t>(code + after + 4);
        const uint32_t ref = VM_Load<uint32_t>(code + after + 8);
        const uint32_t plainRef = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD;
        const uint32_t refBits = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000;
        if ((w3 >> 24) == VM_BYTE_POP && VM_WordType1(w3) == VM_T_VAR && VM_WordType2(w3) == VM_T_VAR &&
            VM_WordFieldSigned(w3) == VM_SCOPE_LOCAL && (ref & refBits) == plainRef && (ref & VM_VAR_ID_MASK) == id)
            return klen == 4 ? VM_FORM_LOCAL_ADD : klen == 8 ? VM_FORM_LOCAL_ADD_K : VM_FORM_LOCAL_ADD_KD;
    }
    return 0;
}

uint8_t SingleFormAt(const uint8_t* code, uint32_t length, uint32_t o);
uint8_t FormAt(const uint8_t* code, uint32_t length, uint32_t o);
// The byte offset of the float field at which the world keeps built-in variable `id` of an instance (VMWorld.h:
// VMBuiltinReal), as its table has it now; 0 when it keeps none there (no table yet, an id past it, no field) or `id`
// is one of argument0 .. argument15, which the running script's arguments give.
int32_t KeptRealField(int id) {
    const uint32_t argument = static_cast<uint32_t>(id - VM_World.argument0Id);
    if (id < 0 || id >= VM_World.builtinRealCount || !VM_World.builtinReals ||
        (VM_World.argument0Id > 0 && argument < VM_ARGUMENT_VARIABLES))
        return 0;
    const int32_t field = VM_World.builtinReals[id].field;
    return field > 0 ? field : 0;
}

// The sequences of data access that start at o, 0 when none (VMBuffer.h lists them): an element of a local array at
// an index held in a local, read or stored; a local multiplied by a short constant, pushed; two numbers added, stored
// into a local; a variable of self or a global with a short constant
// added or taken, stored back; a member of the struct a local holds, read or stored. Every word of the sequence lies
// inside the code.
uint8_t SequenceAt(const uint8_t* code, uint32_t length, uint32_t o) {
    const uint32_t w0 = VM_Load<uint32_t>(code + o);
    const unsigned op0 = w0 >> 24;
    if (op0 == VM_BYTE_CONV) {
        // conv.v.i; pushaf, pushac or popaf, and conv.v.i; pushaf; push.l.v J; conv.v.i; pushaf
        if (((w0 >> 16) & 0xFF) != 0x25 || ((w0 >> 8) & 0xF) != 0 || o + 8 > length) return 0;
        const uint32_t w1 = VM_Load<uint32_t>(code + o + 4);
        if (!(Unfused() & VM_FUSE_CONV_PUSH_2D) && w1 == VM_EncodeExt(VM_EXT_PUSHAF) && o + 24 <= length &&
            (VM_Load<uint32_t>(code + o + 8) >> 24) == VM_BYTE_PUSHLOC && VM_Load<uint32_t>(code + o + 16) == w0 &&
            VM_Load<uint32_t>(code + o + 20) == w1)
            return VM_FORM_CONV_PUSH_2D;
        return w1 == VM_EncodeExt(VM_EXT_PUSHAF) || w1 == VM_EncodeExt(VM_EXT_PUSHAC) ||
                       w1 == VM_EncodeExt(VM_EXT_POPAF)
                   ? VM_FORM_CONV_PUSHAF
                   : 0;
    }
    if (op0 == VM_BYTE_ADD) {
        // add.v.v; pop.v.v L, whole
        if (((w0 >> 16) & 0xFF) != 0x55 || o + 12 > length) return 0;
        const uint32_t w1 = VM_Load<uint32_t>(code + o + 4);
        const uint32_t ref = VM_Load<uint32_t>(code + o + 8);
        const uint32_t refBits = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000;
        if ((w1 >> 24) != VM_BYTE_POP || VM_WordType1(w1) != VM_T_VAR || VM_WordType2(w1) != VM_T_VAR ||
            VM_WordFieldSigned(w1) != VM_SCOPE_LOCAL || (ref & refBits) != (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD))
            return 0;
        return VM_FORM_ADD_VV_POP_LOCAL;
    }
    if (op0 == VM_BYTE_PUSH && o + 16 <= length) {
        // push.v self.V (global.V); K (a constant push); add / sub; pop.v.v self.V (global.V), the variable whole. Not
        // for a built-in variable the world keeps as a float (VM_FORM_PUSH_SELF_BUILTIN): the four one by one, its
        // read and its store each in place, cost less than the sequence's calls of the world's getter and setter
        // (callgrind, 10M updates of self.x: 18% fewer instructions).
        const uint8_t first = SingleFormAt(code, length, o);
        const bool self = first == VM_FORM_PUSH_SELF || first == VM_FORM_PUSH_SELF_ARGUMENT;
        if (!self && first != VM_FORM_PUSH_GLOBAL) return 0;
        const uint32_t klen = VM_ConstantLength(VM_Load<uint32_t>(code + o + 8));
        const uint32_t after = o + 8 + klen;
        if (klen == 0 || after + 12 > length) return 0;
        const uint32_t w2 = VM_Load<uint32_t>(code + after);
        const uint8_t last = SingleFormAt(code, length, after + 4);
        if (((w2 >> 24) != VM_BYTE_ADD && (w2 >> 24) != VM_BYTE_SUB) ||
            ((w2 >> 8) & 0xFFFF) != (VM_ConstantPair(klen) << 8) ||
            (self ? last != VM_FORM_POP_SELF && last != VM_FORM_POP_SELF_BUILTIN : last != VM_FORM_POP_GLOBAL) ||
            ((VM_Load<uint32_t>(code + o + 4) ^ VM_Load<uint32_t>(code + after + 8)) & VM_VAR_ID_MASK) != 0)
            return 0;
        return self ? VM_FORM_SELF_ADD : VM_FORM_GLOBAL_ADD;
    }
    if (op0 != VM_BYTE_PUSHLOC || o + 16 > length) return 0;
    // push.l.v O; push.v value.V or pop.v.v value.V, whole
    switch (SingleFormAt(code, length, o + 8)) {
    case VM_FORM_PUSH_MEMBER: return VM_FORM_PUSH_LOCAL_MEMBER;
    case VM_FORM_POP_MEMBER: return VM_FORM_POP_LOCAL_MEMBER;
    default: break;
    }
    const uint32_t w1 = VM_Load<uint32_t>(code + o + 8);
    // push.l.v L; add.v.v; pop.v.v L, whole
    if (!(Unfused() & VM_FUSE_PUSH_ADD_POP_LOCAL) && (w1 >> 24) == VM_BYTE_ADD && ((w1 >> 8) & 0xFFFF) == 0x5500 &&
        o + 20 <= length) {
        const uint32_t w2 = VM_Load<uint32_t>(code + o + 12), ref = VM_Load<uint32_t>(code + o + 16);
        const uint32_t refBits = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000;
        if ((w2 >> 24) == VM_BYTE_POP && VM_WordType1(w2) == VM_T_VAR && VM_WordType2(w2) == VM_T_VAR &&
            VM_WordFieldSigned(w2) == VM_SCOPE_LOCAL && (ref & refBits) == (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
            ((ref ^ VM_Load<uint32_t>(code + o + 4)) & VM_VAR_ID_MASK) == 0)
            return VM_FORM_PUSH_ADD_POP_LOCAL;
    }
    // push.l.v L; push.i.e K; mul.i.v or add.i.v
    if ((w1 >> 24) == VM_BYTE_PUSHI) {
        const uint32_t w2 = VM_Load<uint32_t>(code + o + 12);
        if ((w2 >> 24) == VM_BYTE_MUL && ((w2 >> 8) & 0xFFFF) == (VM_ConstantPair(4) << 8))
            return VM_FORM_PUSH_LOCAL_MUL;
        if ((w2 >> 24) == VM_BYTE_ADD && ((w2 >> 8) & 0xFFFF) == (VM_ConstantPair(4) << 8))
            return VM_FORM_PUSH_LOCAL_ADD;
    }
    // push.l.v A; push.l.v I; conv.v.i; pushaf or pushac (A[I], a row of a nested array)
    const auto convVI = [](uint32_t w) {
        return (w >> 24) == VM_BYTE_CONV && ((w >> 16) & 0xFF) == 0x25 && ((w >> 8) & 0xF) == 0;
    };
    constexpr uint32_t kPushaf = VM_EncodeExt(VM_EXT_PUSHAF), kPushac = VM_EncodeExt(VM_EXT_PUSHAC);
    // (A sequence left out gives way to the shorter one that starts the same way: VMBuffer_Unfused.)
    const uint32_t unfused = Unfused();
    if (!(unfused & VM_FUSE_PUSH_2D_AT_LOCALS) && (w1 >> 24) == VM_BYTE_PUSHLOC && o + 40 <= length &&
        convVI(VM_Load<uint32_t>(code + o + 16)) && VM_Load<uint32_t>(code + o + 20) == kPushaf &&
        (VM_Load<uint32_t>(code + o + 24) >> 24) == VM_BYTE_PUSHLOC && convVI(VM_Load<uint32_t>(code + o + 32)) &&
        VM_Load<uint32_t>(code + o + 36) == kPushaf)
        return VM_FORM_PUSH_2D_AT_LOCALS; // and then A[I][J]
    if ((w1 >> 24) == VM_BYTE_PUSHLOC && o + 24 <= length && convVI(VM_Load<uint32_t>(code + o + 16)) &&
        (VM_Load<uint32_t>(code + o + 20) == kPushaf || VM_Load<uint32_t>(code + o + 20) == kPushac))
        return VM_FORM_PUSHAF_AT_LOCALS;
    // push.l.v I; conv.v.i; pushaf; push.l.v J; conv.v.i; pushaf (the array's [I][J] on top)
    if (!(unfused & VM_FUSE_PUSH_2D_ON_TOP) && convVI(w1) && o + 32 <= length &&
        VM_Load<uint32_t>(code + o + 12) == kPushaf && (VM_Load<uint32_t>(code + o + 16) >> 24) == VM_BYTE_PUSHLOC &&
        convVI(VM_Load<uint32_t>(code + o + 24)) && VM_Load<uint32_t>(code + o + 28) == kPushaf)
        return VM_FORM_PUSH_2D_ON_TOP;
    // push.l.v I; conv.v.i; pushaf, pushac or popaf (on the array or the element cell on top)
    if (convVI(w1) && (VM_Load<uint32_t>(code + o + 12) == kPushaf || VM_Load<uint32_t>(code + o + 12) == kPushac))
        return VM_FORM_PUSHAF_AT_LOCAL;
    if (convVI(w1) && VM_Load<uint32_t>(code + o + 12) == VM_EncodeExt(VM_EXT_POPAF)) return VM_FORM_POPAF_AT_LOCAL;
    // push.l.v I; conv.v.i; push.v local.A[] / pop.v.v local.A[] (the element's form, as the instruction alone has it)
    if (!convVI(w1) || o + 20 > length) return 0;
    switch (SingleFormAt(code, length, o + 12)) {
    case VM_FORM_PUSH_LOCAL_ELEMENT:
        // and then a member of the struct read (the member's own position keeping its record: its form is the read's)
        if (!(unfused & VM_FUSE_PUSH_MEMBER_AT_LOCAL) && o + 28 <= length &&
            FormAt(code, length, o + 20) == VM_FORM_PUSH_MEMBER)
            return VM_FORM_PUSH_MEMBER_AT_LOCAL;
        return VM_FORM_PUSH_ELEMENT_AT_LOCAL;
    case VM_FORM_POP_LOCAL_ELEMENT: return VM_FORM_POP_ELEMENT_AT_LOCAL;
    default: return 0;
    }
}

// The form of the instruction that starts at o (VMBuffer.h), 0 when its word and operand tell nothing more than its
// opcode byte (the loop then dispatches on that). Every word of the instruction (or of the fused sequence) lies inside
// the code.
// The fused forms left out (VMBuffer_Unfused) are not chosen: what the others give instead.
uint8_t FormAt(const uint8_t* code, uint32_t length, uint32_t o) {
    const uint32_t unfused = Unfused();
    if (const uint8_t fused = FusedAt(code, length, o); fused && !(VM_FusionOfForm(fused) & unfused)) return fused;
    if (const uint8_t sequence = SequenceAt(code, length, o); sequence && !(VM_FusionOfForm(sequence) & unfused))
        return sequence;
    const uint8_t single = SingleFormAt(code, length, o);
    // A comparison followed by bt or bf takes its opcode's path, which leaves the branch to its own.
    if ((unfused & VM_FUSE_SET_BRANCH) && single >= VM_FORM_SET && single < VM_FORM_SET + 25) {
        const unsigned next = code[o + 7]; // the form is only where a whole word follows
        if (next == VM_BYTE_BT || next == VM_BYTE_BF) return 0;
    }
    return single;
}

// The form of the instruction alone.
uint8_t SingleFormAt(const uint8_t* code, uint32_t length, uint32_t o) {
    const uint32_t w = VM_Load<uint32_t>(code + o);
    const unsigned op = w >> 24;
    const int scope = VM_WordFieldSigned(w);
    // The typed forms by their operand types (mode 0 only: the object runtime's forms take the handler).
    const int pairIndex = VM_PairIndex(VM_WordType2(w), VM_WordType1(w));
    const bool typed = ((w >> 8) & 0xF) == 0;
    if (op == VM_BYTE_ADD || op == VM_BYTE_SUB || op == VM_BYTE_MUL) {
        const uint32_t pair = (w >> 16) & 0xFF;
        const unsigned k = op == VM_BYTE_ADD ? 0 : op == VM_BYTE_SUB ? 1 : 2;
        if (pair == 0x55) return static_cast<uint8_t>(VM_FORM_ADD_VV + k);
        if (pair == 0x52) return static_cast<uint8_t>(VM_FORM_ADD_IV + k);
        if (typed && pairIndex >= 0) return VM_ArithPairForm(k, pairIndex);
    }
    if (op >= VM_BYTE_MUL && op <= VM_BYTE_SHR && op != VM_BYTE_NEG && op != VM_BYTE_NOT)
        return typed && pairIndex >= 0 ? static_cast<uint8_t>(VM_FORM_BINARY + pairIndex) : uint8_t{VM_FORM_GENERIC};
    if (op == VM_BYTE_SET) {
        const unsigned how = (w >> 8) & 0xF;
        if (o + 8 > length || ((w >> 12) & 0xF) != 0 || how < VM_CMP_LT || how > VM_CMP_GT) return VM_FORM_GENERIC;
        return pairIndex >= 0 ? static_cast<uint8_t>(VM_FORM_SET + pairIndex) : uint8_t{VM_FORM_GENERIC};
    }
    if (op == VM_BYTE_CONV) {
        if (!typed || pairIndex < 0 || pairIndex == VM_PairIndex(VM_T_VAR, VM_T_VAR)) return VM_FORM_GENERIC;
        if (VM_WordType1(w) == VM_T_VAR) { // from a variable: to d, i, l and b by forms of their own
            switch (VM_WordType2(w)) {
            case VM_T_DOUBLE: return VM_FORM_CONV_VD;
            case VM_T_INT: return VM_FORM_CONV_VI;
            case VM_T_LONG: return VM_FORM_CONV_VL;
            case VM_T_BOOL: return VM_FORM_CONV_VB;
            default: break;
            }
        }
        return VM_FORM_CONV;
    }
    if (op == VM_BYTE_NEG || op == VM_BYTE_NOT) {
        if (!typed || VM_PairTypeIndex(VM_WordType1(w)) < 0) return VM_FORM_GENERIC;
        if (VM_WordType1(w) == VM_T_VAR && op == VM_BYTE_NOT) return VM_FORM_NOT_V;
        return op == VM_BYTE_NEG ? VM_FORM_NEG : VM_FORM_NOT;
    }
    if (op == VM_BYTE_PUSHGLB && o + 8 <= length && VM_WordType1(w) == VM_T_VAR) return VM_FORM_PUSH_GLOBAL;
    if (op == VM_BYTE_CALL && o + 8 <= length && VM_WordType1(w) == VM_T_INT && VM_WordHasOperand(w)) {
        const int32_t fn = VM_Load<int32_t>(code + o + 4);
        if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE && fn != VM_FUNC_SCRIPT_DYNAMIC)
            return VM_FORM_CALL_SCRIPT;
        const BuiltinFunction* const rec = static_cast<uint16_t>(w) == 0 ? Function_GetRecord(fn) : nullptr;
        if (rec && g_ThisRoutine && rec->routine == g_ThisRoutine) return VM_FORM_CALL_THIS;
    }
    if (op == VM_BYTE_RET && VM_WordType1(w) == VM_T_VAR) return VM_FORM_RET_V;
    if ((op != VM_BYTE_PUSH && op != VM_BYTE_POP) || o + 8 > length || VM_WordType1(w) != VM_T_VAR)
        return VM_FORM_GENERIC;
    const uint32_t ref = VM_Load<uint32_t>(code + o + 4);
    const uint32_t whole = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD;
    const uint32_t plain = ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000);
    const uint32_t shape = ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28));
    // A scope other than self's that names an instance: other, an object index or instance id, or a selector the code
    // pushes (stack.v).
    const bool scoped =
        !(ref & VM_VAR_SCOPE_IN_FIELD) || scope == VM_SCOPE_OTHER || scope == VM_SCOPE_ALL || scope >= 0;
    // other's own variable, whole (other with the 100,000 flag names an object index).
    const bool otherWhole = (ref & VM_VAR_SCOPE_IN_FIELD) && scope == VM_SCOPE_OTHER && plain == whole;
    // A script variable, whole, through an object index or an instance id in the word (with the 100,000 flag any field
    // names one), or a selector on top.
    const bool script = static_cast<int>(ref & VM_VAR_ID_MASK) >= VM_BUILTIN_VARIABLE_LIMIT;
    const bool selectedWhole =
        script && (plain & ~VM_VAR_ADD_100000) == whole && (scope >= 0 || (ref & VM_VAR_ADD_100000));
    const bool stackWhole = script && plain == VM_VAR_NO_INDEX;
    // The same, an element (not for write).
    const bool selectedElement =
        script && (plain & ~VM_VAR_ADD_100000) == VM_VAR_SCOPE_IN_FIELD && (scope >= 0 || (ref & VM_VAR_ADD_100000));
    const bool stackElement = script && plain == 0;
    if (op == VM_BYTE_PUSH) {
        if (otherWhole) return script ? VM_FORM_PUSH_OTHER : VM_FORM_PUSH_SCOPED;
        if (selectedWhole) return VM_FORM_PUSH_SELECTED;
        if (stackWhole) return VM_FORM_PUSH_STACK_SELECTED;
        if (selectedElement) return VM_FORM_PUSH_SELECTED_ELEMENT;
        if (stackElement) return VM_FORM_PUSH_STACK_SELECTED_ELEMENT;
        if ((ref & VM_VAR_SCOPE_IN_FIELD) && scope == VM_SCOPE_OTHER && plain == VM_VAR_SCOPE_IN_FIELD)
            return script ? VM_FORM_PUSH_OTHER_ELEMENT : VM_FORM_PUSH_SCOPED;
        if (scoped) return (ref & VM_VAR_FORWRITE) ? uint8_t{VM_FORM_GENERIC} : uint8_t{VM_FORM_PUSH_SCOPED};
        switch (scope) {
        case VM_SCOPE_ARGPOS: return shape == whole && ((ref >> 8) & 0xFF) == 0 ? VM_FORM_PUSH_ARGPOS : VM_FORM_GENERIC;
        case VM_SCOPE_ARGID: return plain == whole ? VM_FORM_PUSH_ARGID : VM_FORM_GENERIC;
        case VM_SCOPE_LOCAL:
            // The whole local as push.l.v reads it.
            return shape == VM_VAR_SCOPE_IN_FIELD ? uint8_t{VM_FORM_PUSH_LOCAL_ELEMENT}
                   : plain == whole               ? uint8_t{VM_BYTE_PUSHLOC}
                                                  : uint8_t{VM_FORM_GENERIC};
        case VM_SCOPE_SELF: {
            if (plain != whole) {
                if (plain != VM_VAR_SCOPE_IN_FIELD) return VM_FORM_GENERIC;
                // argument[i] as the world names the argument array now.
                return !script && VM_World.argumentId > 0 &&
                               static_cast<int>(ref & VM_VAR_ID_MASK) == VM_World.argumentId
                           ? VM_FORM_PUSH_SELF_ARGUMENT_ELEMENT
                           : VM_FORM_PUSH_SELF_ELEMENT;
            }
            // argument0 .. argument15 as the world names them now (one installed later only makes the form's path take
            // them the long way).
            const uint32_t argument =
                static_cast<uint32_t>(static_cast<int>(ref & VM_VAR_ID_MASK) - VM_World.argument0Id);
            if (!script && VM_World.argument0Id > 0 && argument < VM_ARGUMENT_VARIABLES)
                return VM_FORM_PUSH_SELF_ARGUMENT;
            return !script && KeptRealField(static_cast<int>(ref & VM_VAR_ID_MASK)) > 0 ? VM_FORM_PUSH_SELF_BUILTIN
                                                                                        : VM_FORM_PUSH_SELF;
        }
        case VM_SCOPE_GLOBAL:
            return plain == whole                   ? VM_FORM_PUSH_GLOBAL
                   : plain == VM_VAR_SCOPE_IN_FIELD ? VM_FORM_PUSH_GLOBAL_ELEMENT
                                                    : VM_FORM_GENERIC;
        case VM_SCOPE_VALUE:
            return shape == whole                   ? uint8_t{VM_FORM_PUSH_MEMBER}
                   : plain == VM_VAR_SCOPE_IN_FIELD ? VM_FORM_PUSH_MEMBER_ELEMENT
                                                    : uint8_t{VM_FORM_GENERIC};
        default: return VM_FORM_GENERIC;
        }
    }
    const unsigned t2 = VM_WordType2(w);
    // An element store into a variable of an instance or a global (not for write: the value, then the index on top).
    const bool element = t2 == VM_T_VAR && !(ref & (VM_VAR_NO_INDEX | VM_VAR_FORWRITE));
    if (otherWhole && t2 == VM_T_VAR && script) return VM_FORM_POP_OTHER;
    if (selectedWhole && t2 == VM_T_VAR) return VM_FORM_POP_SELECTED;
    if (stackWhole && t2 == VM_T_VAR) return VM_FORM_POP_STACK_SELECTED;
    if (selectedElement && t2 == VM_T_VAR) return VM_FORM_POP_SELECTED_ELEMENT;
    if (stackElement && t2 == VM_T_VAR) return VM_FORM_POP_STACK_SELECTED_ELEMENT;
    // An element of a script variable of self or other, or of a global (the value a variable, not for write).
    const bool plainElement = t2 == VM_T_VAR && plain == VM_VAR_SCOPE_IN_FIELD;
    if (plainElement && script && scope == VM_SCOPE_OTHER) return VM_FORM_POP_OTHER_ELEMENT;
    if (plainElement && script && scope == VM_SCOPE_SELF) return VM_FORM_POP_SELF_ELEMENT;
    if (plainElement && scope == VM_SCOPE_GLOBAL) return VM_FORM_POP_GLOBAL_ELEMENT;
    if (scoped) {
        return t2 == VM_T_VAR && (ref & VM_VAR_NO_INDEX) ? uint8_t{VM_FORM_POP_SCOPED}
               : element                                 ? uint8_t{VM_FORM_POP_ELEMENT}
                                                         : uint8_t{VM_FORM_GENERIC};
    }
    switch (scope) {
    case VM_SCOPE_VALUE:
        return t2 != VM_T_VAR                   ? uint8_t{VM_FORM_GENERIC}
               : shape == whole                 ? uint8_t{VM_FORM_POP_MEMBER}
               : plain == VM_VAR_SCOPE_IN_FIELD ? uint8_t{VM_FORM_POP_MEMBER_ELEMENT}
                                                : uint8_t{VM_FORM_GENERIC};
    case VM_SCOPE_SELF: {
        if (t2 != VM_T_VAR || plain != whole) return element ? VM_FORM_POP_ELEMENT : VM_FORM_GENERIC;
        // A built-in variable but argument0 .. argument15 (their ids as the world has them now: a world installed later
        // only makes the form's path take them the long way).
        const uint32_t argument = static_cast<uint32_t>(static_cast<int>(ref & VM_VAR_ID_MASK) - VM_World.argument0Id);
        return script || (VM_World.argument0Id > 0 && argument < VM_ARGUMENT_VARIABLES) ? VM_FORM_POP_SELF
                                                                                        : VM_FORM_POP_SELF_BUILTIN;
    }
    case VM_SCOPE_GLOBAL:
        return t2 == VM_T_VAR && plain == whole ? VM_FORM_POP_GLOBAL : element ? VM_FORM_POP_ELEMENT : VM_FORM_GENERIC;
    case VM_SCOPE_ARGID: return t2 == VM_T_VAR && plain == whole ? VM_FORM_POP_ARGUMENT : VM_FORM_GENERIC;
    case VM_SCOPE_ARGPOS:
        return t2 == VM_T_VAR && shape == whole && ((ref >> 8) & 0xFF) == 0 ? VM_FORM_POP_ARGUMENT : VM_FORM_GENERIC;
    case VM_SCOPE_LOCAL:
        if (t2 == VM_T_VAR && shape == VM_VAR_SCOPE_IN_FIELD) return VM_FORM_POP_LOCAL_ELEMENT;
        return (t2 == VM_T_VAR || t2 == VM_T_INT || t2 == VM_T_DOUBLE || t2 == VM_T_LONG || t2 == VM_T_BOOL) &&
                       (ref & whole) == whole
                   ? VM_FORM_POP_LOCAL
                   : VM_FORM_GENERIC;
    default: return VM_FORM_GENERIC;
    }
}

// What the instruction `w` does to the items, as its word and operand tell: the bytes it takes and the bytes it leaves
// (the same as its handler and its inline form; a selector the code pushed as naming an instance or an object: see
// VM_ScopeValuesBelow). False when that depends on more than the word (the values on the stack, a with-block's size,
// whether a delete found its variable), and for the
// instructions the run refuses or a debugger's break word: code holding such an instruction is not proven.
bool ItemEffect(uint32_t w, const uint8_t* operand, uint32_t* pop, uint32_t* push) {
    *pop = 0;
    *push = 0;
    if (VM_WordIsExtended(w)) {
        switch (VM_WordFieldSigned(w)) {
        case VM_EXT_CHKINDEX:
        case VM_EXT_SETSTATIC:
        case VM_EXT_SAVEAREF:
        case VM_EXT_RESTOREAREF: return true;
        case VM_EXT_PUSHAF:
        case VM_EXT_PUSHAC:
            *pop = VM_SLOT4 + 16;
            *push = 16;
            return true;
        case VM_EXT_POPAF: *pop = VM_SLOT4 + 32; return true;
        case VM_EXT_SETOWNER: *pop = VM_SLOT4; return true;
        case VM_EXT_ISSTATICOK: *push = VM_SLOT4; return true;
        default: return false;
        }
    }
    const unsigned t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    const uint32_t s1 = VM_SlotSize(t1), s2 = VM_SlotSize(t2);
    // A variable reference whose selector the code pushed takes that selector (and its index); should the selector
    // name scope values under it (VM_ScopeValuesBelow), the fast loop, running the code proven, leaves the proof there
    // and checks the rest of the run. A selector in the word shifted by 100,000 is not worked out.
    const bool fixedScope =
        !VM_WordHasOperand(w) || (VM_Load<uint32_t>(operand) & (VM_VAR_SCOPE_IN_FIELD | VM_VAR_ADD_100000)) !=
                                     (VM_VAR_SCOPE_IN_FIELD | VM_VAR_ADD_100000);
    switch (VM_WordIndex(w)) {
    case VM_OP_PUSH:
        switch (t1) {
        case VM_T_VAR:
            if (!fixedScope) return false;
            *pop = VM_ReferenceBytes(w, operand, true);
            *push = 16;
            return true;
        case VM_T_DOUBLE:
        case VM_T_FLOAT:
        case VM_T_INT:
        case VM_T_LONG:
        case VM_T_BOOL:
        case VM_T_STRING:
        case VM_T_DSTRING:
        case VM_T_EXTRA: *push = 8; return true;
        default: return true; // pushes nothing
        }
    case VM_OP_PUSHLOC:
    case VM_OP_PUSHGLB:
    case VM_OP_PUSHBLTN: *push = 16; return true;
    case VM_OP_PUSHI: *push = VM_SLOT4; return true;
    case VM_OP_POP: {
        if (t1 == VM_T_EXTRA) { // swap form: `a` bytes (in slot sizes) dropped, or pushed when negative
            const uint32_t itemSize = VM_StackItemSize(t2);
            int a = static_cast<int8_t>((w >> 8) & 0xFF) * 4;
            if (itemSize > 0) a = a / static_cast<int>(itemSize) * static_cast<int>(s2);
            if (a >= 0)
                *pop = static_cast<uint32_t>(a);
            else
                *push = static_cast<uint32_t>(-a);
            return true;
        }
        if ((t1 != VM_T_INT && t1 != VM_T_VAR) || t2 == VM_T_DELETE || !fixedScope) return false;
        const bool clear = t1 == VM_T_VAR && t2 == VM_T_UNDEF;
        if (!clear && s2 == 0) return false;
        *pop = (clear ? 0 : s2) + VM_ReferenceBytes(w, operand, false);
        return true;
    }
    case VM_OP_DUP: {
        const unsigned t = (w >> 16) & 0xFF;
        if (t >= 7) return true; // does nothing
        const uint16_t field = VM_WordField(w);
        if (!(field & 0x8000)) {
            *pop = ((field & 0x7FFFu) + 1u) * VM_SlotSize(t);
            *push = 2 * *pop;
            return true;
        }
        const uint32_t size = t == VM_T_INT ? VM_SLOT4 : t == VM_T_VAR ? 16 : 0;
        if (size == 0) return false;
        *pop = *push = ((field & 0x7FFu) + ((field >> 11) & 0xFu)) * size; // items exchanged in place
        return true;
    }
    case VM_OP_CONV:
        if (s1 == 0 || s2 == 0 || (t1 == VM_T_VAR && t2 == VM_T_VAR)) return false;
        *pop = s1;
        *push = s2;
        return true;
    case VM_OP_MUL:
    case VM_OP_DIV:
    case VM_OP_REM:
    case VM_OP_MOD:
    case VM_OP_ADD:
    case VM_OP_SUB:
    case VM_OP_AND:
    case VM_OP_OR:
    case VM_OP_XOR:
    case VM_OP_SHL:
    case VM_OP_SHR:
        if (s1 == 0 || s2 == 0) return false;
        *pop = s1 + s2;
        *push = t1 == VM_T_VAR || t2 == VM_T_VAR ? 16 : 8;
        return true;
    case VM_OP_NEG: return t1 <= VM_T_VAR; // in place
    case VM_OP_NOT:
        if (t1 == VM_T_STRING) { // the string becomes a 16-byte number
            *pop = 8;
            *push = 16;
            return true;
        }
        return t1 <= VM_T_VAR;
    case VM_OP_SET:
        if (s1 == 0 || s2 == 0 || ((w >> 8) & 0xF) == 0) return false;
        *pop = s1 + s2;
        *push = VM_SLOT4;
        return true;
    case VM_OP_B: return true;
    case VM_OP_BT:
    case VM_OP_BF: *pop = VM_SLOT4; return true;
    case VM_OP_CALL:
        if (t1 == VM_T_INT && VM_WordHasOperand(w))
            *pop = 16u * VM_WordField(w);
        else if (t1 == VM_T_VAR)
            *pop = 16u * VM_WordField(w) + 32;
        else
            return false;
        *push = 16;
        return true;
    case VM_OP_RET:
    case VM_OP_EXIT: return true; // the code ends here
    case VM_OP_POPZ: *pop = s1; return true;
    case VM_OP_EXT: *pop = s1; return true; // not an extended word: releases an item like popz
    default: return false;                  // pushenv, popenv: a with-block of three to five cells
    }
}

// The proof over the decoded instructions (VMBuffer.h): `at` holds each instruction's offset, `index` maps 4-byte
// positions to instruction numbers (-1 between instructions). Returns false when the code is cut (it then has no
// proven entry). Otherwise `entries` (one byte per 4-byte position, then the code's byte) gets 1 at every instruction
// an entry with no items keeps within the proof, and the code's byte is 1.
//
// The fewest bytes of items at each instruction are carried along the flow from entries with none: the code's start,
// then, in order, every instruction nothing has reached yet (a function's body, a catch block, dead code). The values
// only fall until they settle; an entry whose flow reaches an instruction with fewer items than it takes (or whose
// effect the word cannot tell, or a branch into the middle of an instruction) is no proven entry: what its flow
// changed is undone. Instructions reached only from such entries keep no value, and a run can only get there through
// such an entry or a resumed try block, both of which make the run check its items (VM.h: itemsChecked).
bool Prove(const uint8_t* code, uint32_t length, const std::vector<uint32_t>& at, const int32_t* index,
           uint8_t* entries) {
    const uint32_t count = static_cast<uint32_t>(at.size());
    if (count == 0 || at.back() + VM_WordLength(VM_Load<uint32_t>(code + at.back())) != length) return false; // cut
    constexpr uint32_t kNone = UINT32_MAX;
    struct Step {
        uint32_t need, pop, push;
        uint32_t next;   // the instruction after it, kNone when the code ends or the flow does not go on there
        uint32_t target; // the instruction a branch goes to, kNone when none (or the end of the code)
        bool unknown;    // no proof through it
    };
    std::vector<Step> steps(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = VM_Load<uint32_t>(code + at[i]);
        const uint8_t* operand = code + at[i] + 4;
        Step& s = steps[i];
        s.unknown = !ItemEffect(w, operand, &s.pop, &s.push);
        s.need = VM_OperandBytes(w, operand);
        const unsigned op = VM_WordIndex(w);
        const bool branch = !VM_WordIsExtended(w) && (op == VM_OP_B || op == VM_OP_BT || op == VM_OP_BF);
        const bool ends = !VM_WordIsExtended(w) && (op == VM_OP_RET || op == VM_OP_EXIT || op == VM_OP_B);
        s.next = ends || i + 1 == count ? kNone : i + 1;
        s.target = kNone;
        if (branch) {
            const uint32_t target =
                at[i] + 4 * static_cast<uint32_t>(VM_WordBranchOffset(w)); // as the loops work it out
            if (target < length) { // the end of the code, or a branch the run refuses: the flow stops
                if (target % 4 != 0 || index[target / 4] < 0)
                    s.unknown = true;
                else
                    s.target = static_cast<uint32_t>(index[target / 4]);
            }
        }
    }
    std::vector<uint32_t> least(count, kNone);
    std::vector<uint32_t> work;
    std::vector<std::pair<uint32_t, uint32_t>> undo; // (instruction, value before) of the entry being carried
    uint64_t budget = 64ull * count + 4096;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (least[entry] != kNone) continue;
        undo.assign(1, {entry, kNone});
        least[entry] = 0;
        work.assign(1, entry);
        bool ok = true;
        while (ok && !work.empty()) {
            const uint32_t i = work.back();
            work.pop_back();
            const Step& s = steps[i];
            const uint32_t d = least[i];
            if (budget-- == 0 || s.unknown || d < s.need || d < s.pop) {
                ok = false;
                break;
            }
            const uint32_t after = d - s.pop + s.push;
            for (uint32_t n : {s.next, s.target}) {
                if (n != kNone && after < least[n]) {
                    undo.emplace_back(n, least[n]);
                    least[n] = after;
                    work.push_back(n);
                }
            }
        }
        if (!ok) {
            for (auto u = undo.rbegin(); u != undo.rend(); ++u) least[u->first] = u->second;
            if (budget == 0) return false;
        }
    }
    // The most bytes of items at each instruction reached from a proven entry, carried along the flow from every
    // instruction a run may enter with none: they only rise, and code whose items could pass what one byte counts in
    // 8-byte units (a loop that pushes more than it takes) is not proven.
    constexpr uint32_t kMostItems = 8 * 254;
    std::vector<uint32_t> most(count, kNone);
    for (uint32_t i = 0; i < count; ++i)
        if (least[i] == 0) {
            most[i] = 0;
            work.push_back(i);
        }
    uint32_t deepest = 0;
    while (!work.empty()) {
        const uint32_t i = work.back();
        work.pop_back();
        const Step& s = steps[i];
        if (budget-- == 0) return false;
        const uint32_t after = most[i] - s.pop + s.push; // least[i] >= s.pop, and most[i] >= least[i]
        if (after > kMostItems) return false;
        if (after > deepest) deepest = after;
        for (uint32_t n : {s.next, s.target}) {
            if (n != kNone && (most[n] == kNone || after > most[n])) {
                most[n] = after;
                work.push_back(n);
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) entries[at[i] / 4] = least[i] == 0;
    entries[length / 4] = static_cast<uint8_t>(1 + deepest / 8);
    return true;
}

VMPrepared* Build(const uint8_t* code, uint32_t length) {
    uint32_t count = 0;
    for (uint32_t o = 0; o + 4 <= length;) {
        uint32_t w = VM_Load<uint32_t>(code + o);
        uint32_t next = o + VM_WordLength(w);
        if (next > length) break;
        ++count;
        o = next;
    }
    VMPrepared* p = static_cast<VMPrepared*>(std::calloc(1, sizeof(VMPrepared) + sizeof(VMHandler) * (count + 1)));
    uint32_t slots = length / 4;
    p->pcToIndex = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (slots + 1)));
    // the needs, the entries, the forms, the jumps
    p->fused = static_cast<uint8_t*>(std::calloc(VMBuffer_JumpsOffset(length) + VMBuffer_JumpsSize(length), 1));
    uint8_t* forms = p->fused + 2 * (slots + 1);
    // By opcode wherever a word starts, where no walk from the start goes as well (its opcode byte is the high byte of
    // the little-endian word); the careful path where the word or its instruction would run past the end.
    std::memset(forms, VM_FORM_NEAR_END, length + 1);
    for (uint32_t o = 0; o + 4 <= length; ++o) {
        const uint8_t op = code[o + 3];
        if (o + VM_WordLength(VM_Load<uint32_t>(code + o)) <= length)
            forms[o] = VM_IsFormByte(op) ? uint8_t{VM_FORM_GENERIC} : op;
    }
    for (uint32_t i = 0; i < slots; ++i) p->pcToIndex[i] = -1;
    p->pcToIndex[slots] = static_cast<int32_t>(count); // one past the end: the trailing null handler
    p->code = code;
    VMHandler* h = reinterpret_cast<VMHandler*>(p + 1);
    std::vector<uint32_t> starts(count);
    uint32_t i = 0;
    for (uint32_t o = 0; i < count; ++i) {
        uint32_t w = VM_Load<uint32_t>(code + o);
        starts[i] = o;
        p->pcToIndex[o / 4] = static_cast<int32_t>(i);
        if (const uint8_t form = FormAt(code, length, o)) forms[o] = form;
        const uint32_t need = VM_OperandBytes(w, code + o + 4);
        p->fused[o / 4] =
            need % 8 == 0 && need / 8 < VM_NEED_UNKNOWN ? static_cast<uint8_t>(need / 8) : VM_NEED_UNKNOWN;
        unsigned op = VM_WordIndex(w);
        VMHandler handler = VM_OpcodeHandler(w);
        if (op == VM_OP_POP && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
            VM_WordFieldSigned(w) == VM_SCOPE_LOCAL && VM_WordHasOperand(w)) {
            handler = DoPopLocalFast;
        } else if (op == VM_OP_CONV && ((w >> 16) & 0xFF) == 0x52 && ((w >> 8) & 0xF) == 0) {
            handler = DoConvFast;
        } else if (op == VM_OP_CALL && VM_WordType1(w) == VM_T_INT && VM_WordHasOperand(w)) {
            int32_t fn = VM_Load<int32_t>(code + o + 4);
            if (fn >= 0 && fn < VM_FUNC_SCRIPT_BASE)
                handler = DoCallBuiltinFast;
            else if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE && fn != VM_FUNC_SCRIPT_DYNAMIC)
                handler = DoCallScriptFast;
        }
        h[i] = handler;
        o += VM_WordLength(w);
    }
    if (!Prove(code, length, starts, p->pcToIndex, p->fused + slots + 1))
        std::memset(p->fused + slots + 1, 0, slots + 1); // no proven entry
    void* const* const labels = VM_FastLoopLabels();
    void** const jumps = const_cast<void**>(VMBuffer_Jumps(p->fused, length));
    for (uint32_t s = 0; s <= slots; ++s) jumps[2 * s] = labels[forms[4 * s]];
    // Inside an instruction the handler path, where a word would start there (VMBuffer.h: no local named there is
    // counted in VMBuffer_LocalsNamed).
    for (uint32_t s = 0; s < slots; ++s)
        if (p->pcToIndex[s] < 0 && forms[4 * s] != VM_FORM_NEAR_END) jumps[2 * s] = labels[VM_FORM_GENERIC];
    // The slots of the locals the operands would name and their offsets (VMBuffer.h), at every position: before the
    // comparisons' data.
    for (uint32_t s = 0; 4 * s + 8 <= length; ++s) {
        const uint32_t id = VM_Load<uint32_t>(code + 4 * s + 4) & VM_VAR_ID_MASK;
        const uint32_t slot = id - static_cast<uint32_t>(VM_LOCAL_ID_BASE);
        const uint32_t data[2] = {slot, slot * static_cast<uint32_t>(sizeof(RValue))};
        std::memcpy(&jumps[2 * s + 1], data, sizeof data);
    }
    // The fields of the built-in variables of self read as floats (VM_FORM_PUSH_SELF_BUILTIN), in place of the offsets
    // of locals the operands would name.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || forms[o] != VM_FORM_PUSH_SELF_BUILTIN) continue;
        const int32_t field = KeptRealField(static_cast<int>(VM_Load<uint32_t>(code + o + 4) & VM_VAR_ID_MASK));
        std::memcpy(reinterpret_cast<uint8_t*>(&jumps[o / 2 + 1]) + 4, &field, 4);
    }
    // The locals the instructions name (VMBuffer.h): push.l, and push and pop with a local scope, every form and sequence
    // that reads or stores a local by its operand starting with one of them.
    uint64_t named = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        const uint32_t w = VM_Load<uint32_t>(code + o);
        const unsigned op = w >> 24;
        if (o + 8 > length || !(op == VM_BYTE_PUSHLOC ||
                                ((op == VM_BYTE_PUSH || op == VM_BYTE_POP) && VM_WordFieldSigned(w) == VM_SCOPE_LOCAL)))
            continue;
        const uint32_t slot =
            (VM_Load<uint32_t>(code + o + 4) & VM_VAR_ID_MASK) - static_cast<uint32_t>(VM_LOCAL_ID_BASE);
        named = std::max<uint64_t>(named, uint64_t{slot} + 1);
    }
    const uint32_t localsNamed = named > VM_VAR_ID_MASK ? UINT32_MAX : static_cast<uint32_t>(named);
    std::memcpy(p->fused + VMBuffer_JumpsOffset(length) - 4, &localsNamed, 4);
    // A record of its own for each read and store through an object index or an instance id in the word, and each read
    // of other's script variables (VMBuffer.h).
    uint32_t sites = 0;
    for (uint32_t i = 0; i < count; ++i) sites += starts[i] % 4 == 0 && VM_FormKeepsSite(forms[starts[i]]);
    if (sites) {
        p->sites = static_cast<VMSelectedSite*>(std::calloc(sites, sizeof(VMSelectedSite)));
        VMSelectedSite* s = p->sites;
        const uint32_t cellEpoch = Object_CellEpoch();
        for (uint32_t i = 0; i < count; ++i)
            if (starts[i] % 4 == 0 && VM_FormKeepsSite(forms[starts[i]])) {
                if (s) {
                    s->cellEpoch = cellEpoch - 1;
                    s->cells[0] = &VM_SiteNoCell; // even a record whose cell epoch comes round reads nothing
                    s->word = code + starts[i];
                    s->jump = &jumps[starts[i] / 2];
                    s->form = forms[starts[i]];
                    s->id = static_cast<int32_t>(VM_Load<uint32_t>(code + starts[i] + 4) & VM_VAR_ID_MASK);
                    std::memcpy(&jumps[starts[i] / 2 + 1], &s, sizeof s);
                    ++s;
                } else {
                    jumps[starts[i] / 2] = labels[VM_FORM_GENERIC]; // no records: the handler path
                }
            }
    }
    // A record of its own for each member read and store (VMBuffer.h).
    uint32_t members = 0;
    for (uint32_t i = 0; i < count; ++i) members += starts[i] % 4 == 0 && VM_FormKeepsMemberSite(forms[starts[i]]);
    if (members) {
        p->memberSites = static_cast<VMMemberSite*>(std::calloc(members, sizeof(VMMemberSite)));
        VMMemberSite* s = p->memberSites;
        const uint32_t cellEpoch = Object_CellEpoch();
        for (uint32_t i = 0; i < count; ++i)
            if (starts[i] % 4 == 0 && VM_FormKeepsMemberSite(forms[starts[i]])) {
                if (s) {
                    s->cellEpoch = cellEpoch - 1;
                    s->lastEpoch = cellEpoch - 1;
                    s->id = static_cast<int32_t>(VM_Load<uint32_t>(code + starts[i] + 4) & VM_VAR_ID_MASK);
                    std::memcpy(&jumps[starts[i] / 2 + 1], &s, sizeof s);
                    ++s;
                } else {
                    jumps[starts[i] / 2] = labels[VM_FORM_GENERIC]; // no records: the handler path
                }
            }
    }
    // The pushes of number constants (VMBuffer.h), where the form is the opcode's.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (forms[o] != VM_BYTE_PUSH || o % 4 != 0) continue;
        const uint32_t w = VM_Load<uint32_t>(code + o);
        const unsigned t = VM_WordType1(w);
        if ((t == VM_T_INT || t == VM_T_BOOL) && o + 8 <= length) jumps[o / 2] = labels[VM_PushConstantJump(false)];
        if ((t == VM_T_DOUBLE || t == VM_T_LONG) && o + 12 <= length) jumps[o / 2] = labels[VM_PushConstantJump(true)];
        // push.s K; conv.s.v (VMBuffer.h: VM_PushStringVarJump), the conversion starting where the walk found it
        if (t == VM_T_STRING && !(Unfused() & VM_FUSE_PUSH_STRING_VAR) && o + 12 <= length && i + 1 < count &&
            starts[i + 1] == o + 8) {
            const uint32_t c = VM_Load<uint32_t>(code + o + 8);
            if ((c >> 24) == VM_BYTE_CONV && ((c >> 16) & 0xFF) == 0x56 && ((c >> 8) & 0xF) == 0)
                jumps[o / 2] = labels[VM_PushStringVarJump()];
        }
    }
    // The stores of a variable into a local (VMBuffer.h: VM_PopLocalVarJump), where the form's path is the jump.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || forms[o] != VM_FORM_POP_LOCAL || jumps[o / 2] != labels[VM_FORM_POP_LOCAL] ||
            VM_WordType2(VM_Load<uint32_t>(code + o)) != VM_T_VAR)
            continue;
        jumps[o / 2] = labels[VM_PopLocalVarJump()];
    }
    // The unconditional branches within the code (VMBuffer.h: VM_BranchJump), their targets as their data.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || forms[o] != VM_BYTE_B || jumps[o / 2] != labels[VM_BYTE_B]) continue;
        const uint32_t target = o + 4 * static_cast<uint32_t>(VM_WordBranchOffset(VM_Load<uint32_t>(code + o)));
        if (target > length) continue;
        jumps[o / 2] = labels[VM_BranchJump()];
        std::memcpy(&jumps[o / 2 + 1], &target, 4);
    }
    // The conditional branches within the code whose path is the opcode's (VMBuffer.h: VM_CondBranchJump), their targets
    // as their data.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || (forms[o] != VM_BYTE_BT && forms[o] != VM_BYTE_BF) || jumps[o / 2] != labels[forms[o]])
            continue;
        const uint32_t target = o + 4 * static_cast<uint32_t>(VM_WordBranchOffset(VM_Load<uint32_t>(code + o)));
        if (target > length) continue;
        jumps[o / 2] = labels[VM_CondBranchJump(forms[o] == VM_BYTE_BT)];
        std::memcpy(&jumps[o / 2 + 1], &target, 4);
    }
    // The typed binary operations on a pair with a variable that have paths of their own (VMBuffer.h).
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        const uint8_t form = forms[o];
        if (form < VM_FORM_BINARY || form >= VM_FORM_BINARY + 25 || o % 4 != 0) continue;
        const int slot = VM_BinaryJumpSlot(VM_BinaryJumpOp(code[o + 3]), VM_VarPairIndex(form - VM_FORM_BINARY));
        if (slot >= 0) jumps[o / 2] = labels[VM_BinaryJump(slot)];
    }
    // Two locals' numbers added in place (VMBuffer.h: VM_LocalsArithJump), at a push.l.v whose path is the push's own,
    // followed by a second push.l.v and add.v.v, all three instructions starting where the walk found them.
    for (uint32_t i = 0; i + 2 < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || starts[i + 1] != o + 8 || starts[i + 2] != o + 16 || o + 20 > length ||
            jumps[o / 2] != labels[VM_BYTE_PUSHLOC])
            continue;
        const uint32_t w0 = VM_Load<uint32_t>(code + o), w1 = VM_Load<uint32_t>(code + o + 8);
        const uint32_t w2 = VM_Load<uint32_t>(code + o + 16);
        const unsigned op = w2 >> 24;
        if ((w0 >> 24) != VM_BYTE_PUSHLOC || VM_WordType1(w0) != VM_T_VAR || (w1 >> 24) != VM_BYTE_PUSHLOC ||
            VM_WordType1(w1) != VM_T_VAR || op != VM_BYTE_ADD || ((w2 >> 8) & 0xFFFF) != 0x5500 ||
            (Unfused() & VM_FUSE_LOCALS_ADD))
            continue;
        jumps[o / 2] = labels[VM_LocalsArithJump()];
        // B's offset as its push's path has it (VMBuffer.h), in place of A's slot.
        const uint32_t slotB =
            (VM_Load<uint32_t>(code + o + 12) & VM_VAR_ID_MASK) - static_cast<uint32_t>(VM_LOCAL_ID_BASE);
        const uint32_t offsetB = slotB * static_cast<uint32_t>(sizeof(RValue));
        std::memcpy(&jumps[o / 2 + 1], &offsetB, 4);
    }
    // The comparisons followed by a branch that have paths of their own (VMBuffer.h): where the forms found such a
    // comparison (a set whose kind is lt to gt, typed, with a whole bt or bf after it) and the branch's target is within
    // the code (the form's path reports any other); and the data of those of two typed items.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        const uint8_t form = forms[o];
        if (form < VM_FORM_SET || form >= VM_FORM_SET + 25) continue;
        const uint32_t w = VM_Load<uint32_t>(code + o);
        const int pair = VM_CompareJumpPair(VM_WordType2(w), VM_WordType1(w));
        const int pairIndex = VM_PairIndex(VM_WordType2(w), VM_WordType1(w));
        const bool typed = pairIndex >= 0 && pairIndex < 20 && pairIndex % 5 != 4; // two typed items (VM_TYPE_PAIRS)
        if ((pair < 0 && !typed) || o % 4 != 0 || o + 8 > length) continue;
        const uint32_t b = VM_Load<uint32_t>(code + o + 4);
        if ((b >> 24) != VM_BYTE_BT && (b >> 24) != VM_BYTE_BF) continue;
        const uint32_t target = o + 4 + 4 * static_cast<uint32_t>(VM_WordBranchOffset(b));
        if (target > length) {
            if (typed) jumps[o / 2] = labels[VM_FORM_GENERIC]; // the form's path reads the data below
            continue;
        }
        if (pair >= 0 && !(Unfused() & VM_FUSE_COMPARE_JUMP)) jumps[o / 2] = labels[VM_CompareJump(pair)];
        const uint64_t data = VM_CompareJumpData(target, (w >> 8) & 0xF, (b >> 24) == VM_BYTE_BT);
        std::memcpy(&jumps[o / 2 + 1], &data, sizeof data);
    }
    // The walk's i-th start as "push.l.v L; push K" (L's push with the push's own path, a constant's push right after
    // it, the next start where that ends, and `tail` bytes of code from there): where the next word starts, and the
    // constant push's length in klen; 0 for anything else.
    const auto localThenConstant = [&](uint32_t i, uint32_t tail, uint32_t* klen) -> uint32_t {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || starts[i + 1] != o + 8 || o + 12 > length || jumps[o / 2] != labels[VM_BYTE_PUSHLOC])
            return 0;
        const uint32_t w0 = VM_Load<uint32_t>(code + o);
        *klen = VM_ConstantLength(VM_Load<uint32_t>(code + o + 8));
        const uint32_t s = o + 8 + *klen;
        if ((w0 >> 24) != VM_BYTE_PUSHLOC || VM_WordType1(w0) != VM_T_VAR || *klen == 0 || starts[i + 2] != s ||
            s + tail > length)
            return 0;
        return s;
    };
    // A local compared with a number constant, the branch after it (VMBuffer.h: VM_LocalCompareJump): at a push.l.v whose
    // path is the push's own, followed by the constant's push and a comparison of the pair v.i (push.i.e, push.i) or
    // v.d (push.d) whose jump is its pair's comparison path, the three starting where the walk found them.
    for (uint32_t i = 0; i + 2 < count && !(Unfused() & VM_FUSE_LOCAL_COMPARE_JUMP); ++i) {
        const uint32_t o = starts[i];
        uint32_t klen;
        const uint32_t s = localThenConstant(i, 8, &klen);
        if (s == 0 || s % 4 != 0) continue;
        const uint32_t w = VM_Load<uint32_t>(code + s);
        const unsigned right = klen == 12 ? VM_T_DOUBLE : VM_T_INT;
        if (VM_WordType2(w) != VM_T_VAR || VM_WordType1(w) != right ||
            jumps[s / 2] != labels[VM_CompareJump(VM_CompareJumpPair(VM_T_VAR, right))])
            continue;
        jumps[o / 2] = labels[VM_LocalCompareJump()];
        // The comparison's position in place of L's slot, and the constant's number in the data of its push's position
        // (whose paths read the operand).
        std::memcpy(&jumps[o / 2 + 1], &s, 4);
        const double k = VM_ConstantValue(code, o + 8);
        std::memcpy(&jumps[(o + 8) / 2 + 1], &k, sizeof k);
    }
    // The read that starts at o as its own path runs it (no sequence before took its position), for the sequences of
    // reads below: a local's push (push.l.v), an argument's read through self, by its id or by its position (each its
    // form's path), a number constant's push (its length in *klen), or none of them.
    enum class Read { None, Local, SelfArgument, ArgumentById, ArgumentByPosition, Constant };
    const auto readAt = [&](uint32_t o, uint32_t* klen) -> Read {
        *klen = 8;
        if (o % 4 != 0 || o + 4 > length) return Read::None;
        const void* const path = jumps[o / 2];
        const uint32_t w = VM_Load<uint32_t>(code + o);
        if (path == labels[VM_BYTE_PUSHLOC] && (w >> 24) == VM_BYTE_PUSHLOC && VM_WordType1(w) == VM_T_VAR)
            return o + 8 <= length ? Read::Local : Read::None;
        if (path == labels[VM_FORM_PUSH_SELF_ARGUMENT] && forms[o] == VM_FORM_PUSH_SELF_ARGUMENT)
            return Read::SelfArgument;
        if (path == labels[VM_FORM_PUSH_ARGID] && forms[o] == VM_FORM_PUSH_ARGID) return Read::ArgumentById;
        if (path == labels[VM_FORM_PUSH_ARGPOS] && forms[o] == VM_FORM_PUSH_ARGPOS) return Read::ArgumentByPosition;
        *klen = VM_ConstantLength(w);
        const bool own = *klen == 4   ? path == labels[VM_BYTE_PUSHI]
                         : *klen != 0 ? path == labels[VM_PushConstantJump(*klen == 12)]
                                      : false;
        return own && o + *klen <= length ? Read::Constant : Read::None;
    };
    // Two reads compared, the branch after them (VMBuffer.h: VM_ReadsCompareJump): each read's kind by its path, at
    // whole words, the comparison's pair by the two.
    const auto compareRead = [](Read r) -> int {
        return r == Read::Local          ? int{VM_READ_LOCAL}
               : r == Read::SelfArgument ? int{VM_READ_SELF_ARGUMENT}
               : r == Read::ArgumentById ? int{VM_READ_ARGID}
               : r == Read::Constant     ? int{VM_READ_CONSTANT}
                                         : -1;
    };
    const auto readType = [](int read, uint32_t len) {
        return read != VM_READ_CONSTANT ? VM_T_VAR : len == 12 ? VM_T_DOUBLE : VM_T_INT;
    };
    for (uint32_t i = 0; i + 2 < count && !(Unfused() & VM_FUSE_READS_COMPARE_JUMP); ++i) {
        const uint32_t o = starts[i];
        uint32_t len1, len2;
        const int first = compareRead(readAt(o, &len1));
        const uint32_t o2 = o + len1;
        if (first < 0 || starts[i + 1] != o2) continue;
        const int second = compareRead(readAt(o2, &len2));
        const uint32_t s = o2 + len2;
        if (second < 0 || (first == VM_READ_CONSTANT && second == VM_READ_CONSTANT) ||
            (first == VM_READ_LOCAL && second == VM_READ_CONSTANT) || starts[i + 2] != s || s % 4 != 0 ||
            s + 8 > length)
            continue;
        const unsigned left = readType(first, len1), right = readType(second, len2);
        const uint32_t w = VM_Load<uint32_t>(code + s);
        if (VM_WordType2(w) != left || VM_WordType1(w) != right ||
            jumps[s / 2] != labels[VM_CompareJump(VM_CompareJumpPair(left, right))])
            continue;
        jumps[o / 2] = labels[VM_ReadsCompareJump(first, second)];
        // The comparison's position in the data of the first variable's read, beside what its own path reads there.
        const bool inSecond = first == VM_READ_CONSTANT;
        const uint32_t where = inSecond ? o2 : o;
        std::memcpy(reinterpret_cast<uint8_t*>(&jumps[where / 2 + 1]) +
                        ((inSecond ? second : first) == VM_READ_LOCAL ? 0 : 4),
                    &s, 4);
        if (first == VM_READ_CONSTANT || second == VM_READ_CONSTANT) {
            const uint32_t k = first == VM_READ_CONSTANT ? o : o2;
            const double v = VM_ConstantValue(code, k);
            std::memcpy(&jumps[k / 2 + 1], &v, sizeof v);
        }
    }
    // The sequences of a variable with a constant added or taken, by their constant's push (VMBuffer.h:
    // VM_VariableAddJump), add or sub in the data of the variable's push's operand.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 != 0 || (forms[o] != VM_FORM_SELF_ADD && forms[o] != VM_FORM_GLOBAL_ADD) ||
            jumps[o / 2] != labels[forms[o]])
            continue;
        const uint32_t klen = VM_ConstantLength(VM_Load<uint32_t>(code + o + 8));
        const uint32_t data[2] = {0, (VM_Load<uint32_t>(code + o + 8 + klen) >> 24) == VM_BYTE_SUB ? 1u : 0u};
        std::memcpy(&jumps[o / 2 + 3], data, sizeof data);
        jumps[o / 2] = labels[VM_VariableAddJump(forms[o] == VM_FORM_GLOBAL_ADD, klen)];
    }
    // A constant, a local and add, sub or mul of the two, the constant the left operand (VMBuffer.h: VM_ConstLocalJump):
    // at a constant's push whose path is its own, followed by a push.l.v and the operation of the pair v.i (push.i.e,
    // push.i) or v.d (push.d) whose path is its form's (which reads no data), and for the store by a pop.v.v of the same
    // local, whole, each starting where the walk found it.
    for (uint32_t i = 0; i + 2 < count; ++i) {
        const uint32_t o = starts[i];
        const uint32_t klen = o % 4 == 0 && o + 4 <= length ? VM_ConstantLength(VM_Load<uint32_t>(code + o)) : 0;
        const uint32_t l = o + klen, s = l + 8;
        if (klen == 0 || starts[i + 1] != l || starts[i + 2] != s || s + 4 > length ||
            jumps[o / 2] != labels[klen == 4 ? unsigned{VM_BYTE_PUSHI} : VM_PushConstantJump(klen == 12)])
            continue;
        const uint32_t wl = VM_Load<uint32_t>(code + l), w = VM_Load<uint32_t>(code + s);
        const unsigned op = w >> 24;
        const unsigned k = op == VM_BYTE_ADD ? 0 : op == VM_BYTE_SUB ? 1 : op == VM_BYTE_MUL ? 2 : 3;
        const unsigned left = klen == 12 ? VM_T_DOUBLE : VM_T_INT;
        if ((wl >> 24) != VM_BYTE_PUSHLOC || VM_WordType1(wl) != VM_T_VAR || k > 2 || ((w >> 8) & 0xF) != 0 ||
            VM_WordType1(w) != VM_T_VAR || VM_WordType2(w) != left ||
            forms[s] != VM_ArithPairForm(k, VM_PairIndex(left, VM_T_VAR)) || jumps[s / 2] != labels[forms[s]])
            continue;
        const uint32_t id = VM_Load<uint32_t>(code + l + 4) & VM_VAR_ID_MASK;
        bool store = false;
        if (k < 2 && i + 3 < count && starts[i + 3] == s + 4 && s + 12 <= length) {
            const uint32_t wp = VM_Load<uint32_t>(code + s + 4), ref = VM_Load<uint32_t>(code + s + 8);
            const uint32_t refBits = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000;
            store = (wp >> 24) == VM_BYTE_POP && VM_WordType1(wp) == VM_T_VAR && VM_WordType2(wp) == VM_T_VAR &&
                    VM_WordFieldSigned(wp) == VM_SCOPE_LOCAL &&
                    (ref & refBits) == (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) && (ref & VM_VAR_ID_MASK) == id;
        }
        if (Unfused() & (store ? VM_FUSE_CONST_LOCAL_STORE : VM_FUSE_CONST_LOCAL_ARITH)) continue;
        jumps[o / 2] = labels[VM_ConstLocalJump(k, store)];
        const uint32_t data[2] = {
            (id - static_cast<uint32_t>(VM_LOCAL_ID_BASE)) * static_cast<uint32_t>(sizeof(RValue)), s};
        std::memcpy(&jumps[o / 2 + 1], data, sizeof data);
        // The flags word the operation leaves: the low 4 bytes of the constant's item (its 32-bit integer, or the
        // double's low half).
        uint32_t flags;
        if (klen == 4)
            flags = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(VM_Load<uint32_t>(code + o))));
        else
            flags = VM_Load<uint32_t>(code + o + 4);
        std::memcpy(&jumps[(l + 4) / 2 + 1], &flags, 4);
        const double value = VM_ConstantValue(code, o);
        std::memcpy(&jumps[s / 2 + 1], &value, sizeof value);
    }
    // A local, a constant and add, sub or mul of the two pushed (VMBuffer.h: VM_LocalConstJump): at a push.l.v whose path
    // is the push's own, followed by the constant's push and the operation of the pair i.v (push.i.e, push.i) or d.v
    // (push.d) whose path is its form's (which reads no data), each starting where the walk found it.
    for (uint32_t i = 0; i + 2 < count && !(Unfused() & VM_FUSE_LOCAL_CONST_ARITH); ++i) {
        const uint32_t o = starts[i];
        uint32_t klen;
        const uint32_t s = localThenConstant(i, 4, &klen);
        if (s == 0) continue;
        const uint32_t w = VM_Load<uint32_t>(code + s);
        const unsigned op = w >> 24;
        const unsigned right = klen == 12 ? VM_T_DOUBLE : VM_T_INT;
        if (((w >> 8) & 0xF) != 0 || VM_WordType1(w) != right || VM_WordType2(w) != VM_T_VAR) continue;
        const double value = VM_ConstantValue(code, o + 8);
        // and, or, xor, shl, shr (not its logical form) on v.i, where the operation's path is the pair's own
        const int bitOp = VM_BinaryJumpOp(op);
        if (bitOp >= 3 && right == VM_T_INT && !(op == VM_BYTE_SHR && (w & 0x8000) != 0)) {
            if (jumps[s / 2] !=
                labels[VM_BinaryJump(VM_BinaryJumpSlot(bitOp, VM_VarPairIndex(VM_PairIndex(VM_T_VAR, VM_T_INT))))])
                continue;
            jumps[o / 2] = labels[VM_LocalConstJump(static_cast<unsigned>(bitOp))];
            std::memcpy(&jumps[o / 2 + 1], &s, 4);
            const int64_t integer = static_cast<int64_t>(value);
            std::memcpy(&jumps[s / 2 + 1], &integer, sizeof integer);
            continue;
        }
        const unsigned k = op == VM_BYTE_ADD ? 0 : op == VM_BYTE_SUB ? 1 : op == VM_BYTE_MUL ? 2 : 3;
        if (k > 2 || jumps[s / 2] != labels[forms[s]] ||
            forms[s] != (right == VM_T_INT ? static_cast<uint8_t>(VM_FORM_ADD_IV + k)
                                           : VM_ArithPairForm(k, VM_PairIndex(VM_T_VAR, VM_T_DOUBLE))))
            continue;
        jumps[o / 2] = labels[VM_LocalConstJump(k)];
        // The operation's position in place of L's slot, and the constant's number in the operation's data.
        std::memcpy(&jumps[o / 2 + 1], &s, 4);
        std::memcpy(&jumps[s / 2 + 1], &value, sizeof value);
    }
    // An argument read and a constant added, taken or multiplied, pushed (VMBuffer.h: VM_ArgumentConstJump): at the
    // first push, either the read whose path is its form's or the constant's push whose path is its own, the other
    // right after it, and the operation of the pair (the constant's type with v) whose path is its form's, each starting
    // where the walk found it.
    for (uint32_t i = 0; i + 2 < count && !(Unfused() & VM_FUSE_ARGUMENT_CONST_ARITH); ++i) {
        const uint32_t o = starts[i];
        uint32_t klenFirst, klen;
        const Read first = readAt(o, &klenFirst);
        const bool constantFirst = first == Read::Constant;
        const uint32_t a = constantFirst ? o + klenFirst : o; // the argument's read
        const Read read = constantFirst ? readAt(a, &klen) : first;
        if ((read != Read::SelfArgument && read != Read::ArgumentById) || starts[i + 1] != a + (constantFirst ? 0 : 8))
            continue;
        const uint32_t kpos = constantFirst ? o : o + 8; // the constant's push
        if (constantFirst)
            klen = klenFirst;
        else if (readAt(kpos, &klen) != Read::Constant)
            continue;
        const uint32_t s = constantFirst ? a + 8 : kpos + klen;
        if (starts[i + 2] != s || s + 4 > length) continue;
        const uint32_t w = VM_Load<uint32_t>(code + s);
        const unsigned op = w >> 24;
        const unsigned k = op == VM_BYTE_ADD ? 0 : op == VM_BYTE_SUB ? 1 : op == VM_BYTE_MUL ? 2 : 3;
        const unsigned kt = klen == 12 ? VM_T_DOUBLE : VM_T_INT;
        const unsigned left = constantFirst ? kt : VM_T_VAR, right = constantFirst ? VM_T_VAR : kt;
        if (k > 2 || ((w >> 8) & 0xF) != 0 || VM_WordType2(w) != left || VM_WordType1(w) != right ||
            jumps[s / 2] != labels[forms[s]])
            continue;
        const uint8_t want = left == VM_T_VAR && right == VM_T_INT ? static_cast<uint8_t>(VM_FORM_ADD_IV + k)
                                                                   : VM_ArithPairForm(k, VM_PairIndex(left, right));
        if (forms[s] != want) continue;
        jumps[o / 2] = labels[VM_ArgumentConstJump(read == Read::ArgumentById, constantFirst, k)];
        if (constantFirst) {
            uint32_t data[2];
            std::memcpy(data, &jumps[a / 2 + 1], 4); // the argument's slot, as its read's data holds it
            data[1] = s;
            std::memcpy(&jumps[o / 2 + 1], data, sizeof data);
            uint32_t flags; // the low 4 bytes of the constant's item
            if (klen == 4)
                flags = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(VM_Load<uint32_t>(code + o))));
            else
                flags = VM_Load<uint32_t>(code + o + 4);
            std::memcpy(&jumps[(a + 4) / 2 + 1], &flags, 4);
        } else {
            std::memcpy(reinterpret_cast<uint8_t*>(&jumps[o / 2 + 1]) + 4, &s, 4);
        }
        const double value = VM_ConstantValue(code, kpos);
        std::memcpy(&jumps[s / 2 + 1], &value, sizeof value);
    }
    // A read of a local or an argument, then add.v.v, sub.v.v or mul.v.v on the value below it (VMBuffer.h:
    // VM_ReadArithJump): the read's kind by its path, the operation's path its form's, both where the walk found them.
    for (uint32_t i = 0; i + 1 < count && !(Unfused() & VM_FUSE_READ_ARITH); ++i) {
        const uint32_t o = starts[i], s = o + 8;
        if (o % 4 != 0 || starts[i + 1] != s || s + 4 > length) continue;
        uint32_t len;
        const Read r = readAt(o, &len);
        const int read = r == Read::Local                ? int{VM_ARITH_READ_LOCAL}
                         : r == Read::SelfArgument       ? int{VM_ARITH_READ_SELF_ARGUMENT}
                         : r == Read::ArgumentById       ? int{VM_ARITH_READ_ARGID}
                         : r == Read::ArgumentByPosition ? int{VM_ARITH_READ_ARGPOS}
                                                         : -1;
        if (read < 0) continue;
        const uint8_t f = forms[s];
        if ((f != VM_FORM_ADD_VV && f != VM_FORM_SUB_VV && f != VM_FORM_MUL_VV) || jumps[s / 2] != labels[f]) continue;
        jumps[o / 2] = labels[VM_ReadArithJump(static_cast<unsigned>(read), static_cast<unsigned>(f - VM_FORM_ADD_VV))];
    }
    // An integer constant pushed as a value (VMBuffer.h: VM_ConstValueJump): at a push.i.e or push.i whose path is its
    // own, followed by a conv.i.v whose path is its form's, each starting where the walk found it.
    for (uint32_t i = 0; i + 1 < count && !(Unfused() & VM_FUSE_CONST_VALUE); ++i) {
        const uint32_t o = starts[i];
        const uint32_t w = o % 4 == 0 && o + 4 <= length ? VM_Load<uint32_t>(code + o) : 0;
        const uint32_t klen = (w >> 24) == VM_BYTE_PUSHI                                 ? 4
                              : (w >> 24) == VM_BYTE_PUSH && VM_WordType1(w) == VM_T_INT ? 8
                                                                                         : 0;
        const uint32_t c = o + klen;
        if (klen == 0 || starts[i + 1] != c || c + 4 > length || forms[o] != (w >> 24) ||
            jumps[o / 2] != labels[klen == 4 ? unsigned{VM_BYTE_PUSHI} : VM_PushConstantJump(false)] ||
            forms[c] != VM_FORM_CONV || jumps[c / 2] != labels[VM_FORM_CONV])
            continue;
        const uint32_t wc = VM_Load<uint32_t>(code + c);
        if ((wc >> 24) != VM_BYTE_CONV || ((wc >> 16) & 0xFF) != (VM_T_VAR << 4 | VM_T_INT)) continue;
        const int32_t k = klen == 4 ? static_cast<int16_t>(w) : VM_Load<int32_t>(code + o + 4);
        const double value = k;
        const uint32_t rest[2] = {static_cast<uint32_t>(k), VALUE_REAL};
        std::memcpy(&jumps[o / 2 + 1], &value, sizeof value);
        std::memcpy(&jumps[(o + 4) / 2 + 1], rest, sizeof rest);
        jumps[o / 2] = labels[VM_ConstValueJump(klen)];
    }
    // The calls of scripts by their index keep no callee yet (VMBuffer.h: VMBuffer_KeptCallee), in place of the slots
    // their operand and the next word would name. Every whole one has the form (FormAt), so the loop running proven
    // code gets to a script call's path nowhere else: its path of call sends a script index there, but is given no
    // whole one, and a cut one goes from the careful path to its handler.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = starts[i];
        if (o % 4 == 0 && o + 8 <= length && forms[o] == VM_FORM_CALL_SCRIPT)
            VMBuffer_KeepCallee(reinterpret_cast<const uint8_t*>(jumps), o, nullptr, VM_CALL_NOT_KEPT);
    }
    return p;
}
} // namespace

VMHandler VM_OpcodeHandler(uint32_t word) { return kTable[VM_WordIndex(word)]; }

const VMFusionName VM_FusionNames[] = {
    {"local_add", VM_FUSE_LOCAL_ADD},
    {"local_add_k", VM_FUSE_LOCAL_ADD_K},
    {"push_local_mul", VM_FUSE_PUSH_LOCAL_MUL},
    {"add_vv_pop_local", VM_FUSE_ADD_VV_POP_LOCAL},
    {"push_element_at_local", VM_FUSE_PUSH_ELEMENT_AT_LOCAL},
    {"pop_element_at_local", VM_FUSE_POP_ELEMENT_AT_LOCAL},
    {"self_add", VM_FUSE_SELF_ADD},
    {"global_add", VM_FUSE_GLOBAL_ADD},
    {"push_local_member", VM_FUSE_PUSH_LOCAL_MEMBER},
    {"pop_local_member", VM_FUSE_POP_LOCAL_MEMBER},
    {"locals_add", VM_FUSE_LOCALS_ADD},
    {"compare_jump", VM_FUSE_COMPARE_JUMP},
    {"local_compare_jump", VM_FUSE_LOCAL_COMPARE_JUMP},
    {"const_local_store", VM_FUSE_CONST_LOCAL_STORE},
    {"const_local_arith", VM_FUSE_CONST_LOCAL_ARITH},
    {"local_const_arith", VM_FUSE_LOCAL_CONST_ARITH},
    {"const_value", VM_FUSE_CONST_VALUE},
    {"reads_compare_jump", VM_FUSE_READS_COMPARE_JUMP},
    {"argument_const_arith", VM_FUSE_ARGUMENT_CONST_ARITH},
    {"push_add_pop_local", VM_FUSE_PUSH_ADD_POP_LOCAL},
    {"read_arith", VM_FUSE_READ_ARITH},
    {"set_branch", VM_FUSE_SET_BRANCH},
    {"pushaf_at_local", VM_FUSE_PUSHAF_AT_LOCAL},
    {"popaf_at_local", VM_FUSE_POPAF_AT_LOCAL},
    {"pushaf_at_locals", VM_FUSE_PUSHAF_AT_LOCALS},
    {"push_2d_at_locals", VM_FUSE_PUSH_2D_AT_LOCALS},
    {"push_2d_on_top", VM_FUSE_PUSH_2D_ON_TOP},
    {"conv_pushaf", VM_FUSE_CONV_PUSHAF},
    {"conv_push_2d", VM_FUSE_CONV_PUSH_2D},
    {"push_string_var", VM_FUSE_PUSH_STRING_VAR},
    {"push_local_add", VM_FUSE_PUSH_LOCAL_ADD},
    {"push_member_at_local", VM_FUSE_PUSH_MEMBER_AT_LOCAL},
    {"all", VM_FUSE_ALL},
};
const int VM_FUSION_NAMES = static_cast<int>(sizeof VM_FusionNames / sizeof VM_FusionNames[0]);

uint32_t VM_FusionOfForm(uint8_t form) {
    switch (form) {
    case VM_FORM_LOCAL_ADD: return VM_FUSE_LOCAL_ADD;
    case VM_FORM_LOCAL_ADD_K:
    case VM_FORM_LOCAL_ADD_KD: return VM_FUSE_LOCAL_ADD_K;
    case VM_FORM_PUSH_LOCAL_MUL: return VM_FUSE_PUSH_LOCAL_MUL;
    case VM_FORM_ADD_VV_POP_LOCAL: return VM_FUSE_ADD_VV_POP_LOCAL;
    case VM_FORM_PUSH_ELEMENT_AT_LOCAL: return VM_FUSE_PUSH_ELEMENT_AT_LOCAL;
    case VM_FORM_POP_ELEMENT_AT_LOCAL: return VM_FUSE_POP_ELEMENT_AT_LOCAL;
    case VM_FORM_SELF_ADD: return VM_FUSE_SELF_ADD;
    case VM_FORM_GLOBAL_ADD: return VM_FUSE_GLOBAL_ADD;
    case VM_FORM_PUSH_LOCAL_MEMBER: return VM_FUSE_PUSH_LOCAL_MEMBER;
    case VM_FORM_POP_LOCAL_MEMBER: return VM_FUSE_POP_LOCAL_MEMBER;
    case VM_FORM_PUSHAF_AT_LOCAL: return VM_FUSE_PUSHAF_AT_LOCAL;
    case VM_FORM_POPAF_AT_LOCAL: return VM_FUSE_POPAF_AT_LOCAL;
    case VM_FORM_PUSHAF_AT_LOCALS: return VM_FUSE_PUSHAF_AT_LOCALS;
    case VM_FORM_PUSH_2D_AT_LOCALS: return VM_FUSE_PUSH_2D_AT_LOCALS;
    case VM_FORM_PUSH_2D_ON_TOP: return VM_FUSE_PUSH_2D_ON_TOP;
    case VM_FORM_CONV_PUSHAF: return VM_FUSE_CONV_PUSHAF;
    case VM_FORM_CONV_PUSH_2D: return VM_FUSE_CONV_PUSH_2D;
    case VM_FORM_PUSH_LOCAL_ADD: return VM_FUSE_PUSH_LOCAL_ADD;
    case VM_FORM_PUSH_MEMBER_AT_LOCAL: return VM_FUSE_PUSH_MEMBER_AT_LOCAL;
    case VM_FORM_PUSH_ADD_POP_LOCAL: return VM_FUSE_PUSH_ADD_POP_LOCAL;
    default: return 0;
    }
}

bool VM_ParseFusions(const char* list, uint32_t* bits, const char** unknown, int* unknownLength) {
    bool known = true;
    *bits = 0;
    for (const char* p = list;;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ',') ++end;
        const char* last = end;
        while (last > p && last[-1] == ' ') --last;
        const size_t n = static_cast<size_t>(last - p);
        if (n > 0) {
            int k = 0;
            while (k < VM_FUSION_NAMES &&
                   !(std::strlen(VM_FusionNames[k].name) == n && std::strncmp(VM_FusionNames[k].name, p, n) == 0))
                ++k;
            if (k < VM_FUSION_NAMES) {
                *bits |= VM_FusionNames[k].bits;
            } else if (known) {
                known = false;
                *unknown = p;
                *unknownLength = static_cast<int>(n);
            }
        }
        if (!*end) return known;
        p = end + 1;
    }
}

uint32_t VMBuffer_Unfused() { return Unfused(); }

void VMBuffer_SetUnfused(uint32_t bits) {
    Unfused() = bits & VM_FUSE_ALL;
    VMBuffer_PurgeCache();
}

uint64_t VMBuffer_Generation = 0;

void VMBuffer_Prepare(VMBuffer* b) {
    if (b->m_pHandlers) return;
    ++VMBuffer_Generation;
    auto& cache = Cache();
    auto it = cache.find(b->m_pBuffer);
    VMPrepared* p;
    if (it != cache.end()) {
        p = it->second;
    } else {
        p = Build(b->m_pBuffer, b->m_size > 0 ? static_cast<uint32_t>(b->m_size) : 0);
        p->cached = true;
        cache.emplace(b->m_pBuffer, p);
    }
    ++p->refs;
    b->m_pHandlers = reinterpret_cast<VMHandler*>(p + 1);
    b->m_pPcToIndex = p->pcToIndex;
    b->m_pFused = p->fused;
    b->m_pJumps = VMBuffer_Jumps(p->fused, static_cast<uint32_t>(b->m_size));
}

void VMBuffer_ReleasePrepared(VMBuffer* b) {
    if (!b->m_pHandlers) return;
    ++VMBuffer_Generation;
    VMPrepared* p = HeaderOf(b->m_pHandlers);
    b->m_pHandlers = nullptr;
    b->m_pPcToIndex = nullptr;
    b->m_pFused = nullptr;
    b->m_pJumps = nullptr;
    if (--p->refs > 0) return;
    if (p->cached) Cache().erase(p->code);
    FreePrepared(p);
}

bool VMBuffer_ProveItems(const uint8_t* code, uint32_t length, uint32_t at) {
    VMPrepared* p = Build(code, length);
    const bool proven = VMBuffer_EntryProven(p->fused, length, at);
    FreePrepared(p);
    return proven;
}

int VMBuffer_CacheCount() { return static_cast<int>(Cache().size()); }

void VMBuffer_PurgeCache() {
    ++VMBuffer_Generation;
    auto& cache = Cache();
    for (auto& e : cache) {
        e.second->cached = false;
        if (e.second->refs == 0) FreePrepared(e.second);
    }
    cache.clear();
}
