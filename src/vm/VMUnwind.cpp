// VMUnwind.cpp: releasing the items a script frame still holds on the value stack when an exception leaves it.
//
// The value stack holds typed items of different sizes, and nothing on it tells them apart: 8-byte numbers, 8-byte
// string pointers that own a reference, 16-byte values, and with-blocks of three to five raw 8-byte cells. When an
// exception leaves script calls, what each left call had pushed, and what the handler's frame pushed above its try
// block, would be dropped as it is: strings and array references leak. Every item's type follows from the code
// though (each instruction names the types it takes and leaves), so the items a frame holds just before one of its
// instructions are found by walking its code from its start. The catch and finally code of a try block, which only
// an exception reaches, is reached from the hook that sets the block up when the hook's code offsets are constants:
// it starts with the items below the hook's arguments and the caught value. The items are released only when that
// list covers the stack region exactly; code whose items cannot be told (a debugger break, paths that meet with
// different items, a try block whose code offsets are computed) keeps the old behaviour and leaves them.
//
// Where the innermost frame stands is noted by the code that raised the exception: a built-in call the exception
// left (its arguments already released) or an instruction run through its handler, whose operands the handler
// owns. Its other items are released the same way.
//
// All of this runs on the exception path only.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vm/BuiltinFunction.h"
#include "vm/VMInternal.h"

namespace {

enum ItemKind : uint8_t {
    ITEM_NUMBER, // 8 bytes, owns nothing (double, float, int, long, bool)
    ITEM_STRING, // 8 bytes, a string pointer holding a reference
    ITEM_VALUE,  // a 16-byte value
    ITEM_WITH    // a with-block: 3 to 5 cells, its first cell on top says how many
};

struct Item {
    ItemKind kind;
    bool known; // a number (or a value made from one) whose value the code fixes: a pushed constant
    int32_t value;
};

using Shape = std::vector<Item>; // bottom first

constexpr uintptr_t kManyMarker = ~uintptr_t(0); // with-block of three or more instances (see VMCall.cpp)
constexpr size_t kMaxItems = 4096;

bool KindOfType(unsigned type, ItemKind* kind) {
    switch (type) {
    case VM_T_DOUBLE:
    case VM_T_FLOAT:
    case VM_T_INT:
    case VM_T_LONG:
    case VM_T_BOOL:
    case VM_T_EXTRA: *kind = ITEM_NUMBER; return true;
    case VM_T_STRING:
    case VM_T_DSTRING: *kind = ITEM_STRING; return true;
    case VM_T_VAR: *kind = ITEM_VALUE; return true;
    default: return false;
    }
}

Item Number(bool known = false, int32_t value = 0) { return Item{ITEM_NUMBER, known, value}; }
Item Of(ItemKind k) { return Item{k, false, 0}; }

// True when built-in `index` is the hook that sets up a try block (its two arguments: the catch and the finally
// code offsets, -1 for none).
bool IsTryHook(int32_t index) {
    const BuiltinFunction* rec = Function_GetRecord(index);
    return rec && std::strcmp(rec->name, "@@try_hook@@") == 0;
}

// The items before each instruction reached from the code's start.
class CodeWalk {
public:
    CodeWalk(const uint8_t* code, uint32_t length) : code_(code), length_(length) {}

    bool Run(uint32_t start) {
        Reach(start, Shape{});
        while (!failed_ && !work_.empty()) {
            uint32_t pc = work_.back();
            work_.pop_back();
            if (++steps_ > 64 * (length_ / 4 + 16)) return false;
            Step(pc, shapes_[pc]);
        }
        return !failed_;
    }

    // The items before the instruction at `pc`; null when it was not reached.
    const Shape* At(uint32_t pc) const {
        auto it = shapes_.find(pc);
        return it == shapes_.end() ? nullptr : &it->second;
    }

    // How many of the items before the instruction at `pc` (reached) it takes off the stack; -1 when that cannot be told.
    int Taken(uint32_t pc) {
        auto it = shapes_.find(pc);
        if (it == shapes_.end() || failed_) return -1;
        dry_ = true;
        lowest_ = it->second.size();
        Step(pc, it->second);
        dry_ = false;
        if (failed_) return -1;
        return static_cast<int>(it->second.size() - lowest_);
    }

    // The instruction that ends at `next`: its start and the items before it; false when none was reached.
    bool Before(uint32_t next, uint32_t* pc, const Shape** shape) const {
        for (uint32_t len : {8u, 4u, 12u}) {
            if (next < len) continue;
            auto it = shapes_.find(next - len);
            if (it != shapes_.end() && VM_WordLength(VM_Load<uint32_t>(code_ + it->first)) == len) {
                *pc = it->first;
                *shape = &it->second;
                return true;
            }
        }
        return false;
    }

private:
    void Reach(uint32_t pc, const Shape& s) {
        if (dry_) return;
        if (pc >= length_ || s.size() > kMaxItems) {
            if (pc > length_ || s.size() > kMaxItems) failed_ = true;
            return; // the end of the code: the run ends there
        }
        auto it = shapes_.find(pc);
        if (it == shapes_.end()) {
            shapes_.emplace(pc, s);
            work_.push_back(pc);
            return;
        }
        Shape& have = it->second;
        if (have.size() != s.size()) {
            failed_ = true;
            return;
        }
        bool changed = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (have[i].kind != s[i].kind) {
                failed_ = true;
                return;
            }
            if (have[i].known && (!s[i].known || s[i].value != have[i].value)) {
                have[i].known = false; // paths that push different constants: the value is no longer known
                changed = true;
            }
        }
        if (changed) work_.push_back(pc);
    }

    bool Pop(Shape& s, ItemKind kind, Item* out = nullptr) {
        if (s.empty() || s.back().kind != kind) return false;
        if (out) *out = s.back();
        s.pop_back();
        if (s.size() < lowest_) lowest_ = s.size();
        return true;
    }
    bool PopType(Shape& s, unsigned type) {
        ItemKind k;
        return KindOfType(type, &k) && Pop(s, k);
    }

    // The index, selector and scope values a variable push or pop takes (see DecodeRef in VMPushPop.cpp).
    bool PopReference(Shape& s, uint32_t w, uint32_t pc, bool isPush) {
        int32_t sel = VM_WordFieldSigned(w);
        if (VM_WordHasOperand(w)) {
            uint32_t ref = VM_Load<uint32_t>(code_ + pc + 4);
            bool grow = isPush && (ref & VM_VAR_NO_INDEX) && (ref & VM_VAR_FORWRITE);
            if ((!(ref & VM_VAR_NO_INDEX) || grow) && !Pop(s, ITEM_NUMBER)) return false;
            if (!(ref & VM_VAR_SCOPE_IN_FIELD)) {
                Item selector;
                if (!Pop(s, ITEM_NUMBER, &selector)) return false;
                // A selector the code computes names an instance or object, never a scope value.
                sel = selector.known ? selector.value : 0;
            }
            sel = VM_RefSelector(ref, sel);
        }
        int scopeValues = sel == VM_SCOPE_VALUE ? 1 : sel == VM_SCOPE_MEMBER ? 2 : 0;
        for (int i = 0; i < scopeValues; ++i)
            if (!Pop(s, ITEM_VALUE)) return false;
        return true;
    }

    // The most bytes the items can take on the stack (a with-block at its largest).
    static size_t MostBytes(const Shape& s) {
        size_t bytes = 0;
        for (const Item& it : s) bytes += it.kind == ITEM_VALUE ? 16 : it.kind == ITEM_WITH ? 40 : 8;
        return bytes;
    }

    // The result of a binary operation on two typed items (see Compute and Place in VMArith.cpp).
    static ItemKind BinaryResult(unsigned index, unsigned right, unsigned left) {
        if (right == VM_T_VAR || left == VM_T_VAR) return ITEM_VALUE;
        bool rs = right == VM_T_STRING, ls = left == VM_T_STRING;
        if (index == VM_OP_ADD && rs && ls) return ITEM_STRING;
        if (index == VM_OP_MUL && rs &&
            (left == VM_T_DOUBLE || left == VM_T_FLOAT || left == VM_T_INT || left == VM_T_BOOL))
            return ITEM_STRING;
        return ITEM_NUMBER;
    }

    void Step(uint32_t pc, Shape s) {
        const uint32_t w = VM_Load<uint32_t>(code_ + pc);
        const uint32_t next = pc + VM_WordLength(w);
        if (next > length_) {
            failed_ = true;
            return;
        }
        const uint32_t target = pc + 4 * static_cast<uint32_t>(VM_WordBranchOffset(w));
        const unsigned t1 = VM_WordType1(w), t2 = VM_WordType2(w);
        // An instruction that takes more bytes than the items can hold is refused before its handler runs (the run's
        // operand check): the path ends there, and the instruction takes none of the items.
        if (VM_OperandBytes(w, code_ + pc + 4) > MostBytes(s)) return;
        bool ok = true;
        if (VM_WordIsExtended(w)) {
            switch (VM_WordFieldSigned(w)) {
            case VM_EXT_CHKINDEX: ok = !s.empty() && s.back().kind == ITEM_NUMBER; break;
            case VM_EXT_PUSHAF:
            case VM_EXT_PUSHAC:
                ok = Pop(s, ITEM_NUMBER) && Pop(s, ITEM_VALUE);
                s.push_back(Of(ITEM_VALUE));
                break;
            case VM_EXT_POPAF: ok = Pop(s, ITEM_NUMBER) && Pop(s, ITEM_VALUE) && Pop(s, ITEM_VALUE); break;
            case VM_EXT_SETOWNER: ok = Pop(s, ITEM_NUMBER); break;
            case VM_EXT_ISSTATICOK: s.push_back(Number()); break;
            case VM_EXT_SETSTATIC:
            case VM_EXT_SAVEAREF:
            case VM_EXT_RESTOREAREF: break;
            default: ok = false; break; // a debugger's break word: what lies under it is not known here
            }
            if (ok)
                Reach(next, s);
            else
                failed_ = true;
            return;
        }
        switch (VM_WordIndex(w)) {
        case VM_OP_PUSH:
            if (t1 == VM_T_VAR) {
                ok = PopReference(s, w, pc, true);
                s.push_back(Of(ITEM_VALUE));
            } else if (t1 == VM_T_EXTRA) {
                s.push_back(Number(true, VM_WordFieldSigned(w)));
            } else if (t1 == VM_T_INT && VM_WordHasOperand(w)) {
                s.push_back(Number(true, VM_Load<int32_t>(code_ + pc + 4)));
            } else {
                ItemKind k;
                ok = KindOfType(t1, &k);
                s.push_back(Of(k));
            }
            break;
        case VM_OP_PUSHLOC:
        case VM_OP_PUSHGLB:
        case VM_OP_PUSHBLTN: s.push_back(Of(ITEM_VALUE)); break;
        case VM_OP_PUSHI: s.push_back(Number(true, VM_WordFieldSigned(w))); break;
        case VM_OP_POP:
            if (t1 == VM_T_EXTRA) {
                // The swap form: two items of one size exchange places, then `a` bytes of such items are dropped.
                uint32_t itemSize = VM_StackItemSize(t2);
                int d = static_cast<int8_t>(w & 0xFF) * 4, a = static_cast<int8_t>((w >> 8) & 0xFF) * 4;
                ItemKind k;
                if (itemSize == 0 || a < 0 || a % static_cast<int>(itemSize) != 0 || !KindOfType(t2, &k)) {
                    ok = false;
                    break;
                }
                if (d == static_cast<int>(itemSize))
                    ok = s.size() >= 2 && s[s.size() - 1].kind == k && s[s.size() - 2].kind == k;
                for (int i = 0; ok && i < a / static_cast<int>(itemSize); ++i) ok = Pop(s, k);
            } else if (t1 == VM_T_INT) {
                ok = PopType(s, t2) && PopReference(s, w, pc, false);
            } else if (t1 == VM_T_VAR) {
                ok = PopReference(s, w, pc, false) && (t2 == VM_T_DELETE || t2 == VM_T_UNDEF || PopType(s, t2));
            } else {
                ok = false;
            }
            break;
        case VM_OP_DUP: {
            unsigned t = (w >> 16) & 0xFF;
            if (t >= 7) break;
            ItemKind k;
            if (!KindOfType(t, &k)) {
                ok = false;
                break;
            }
            uint16_t field = VM_WordField(w);
            uint32_t n = (field & 0x8000) ? (field & 0x7FF) + ((field >> 11) & 0xF) : (field & 0x7FFF) + 1u;
            if (n > s.size()) {
                ok = false;
                break;
            }
            for (size_t i = s.size() - n; ok && i < s.size(); ++i) ok = s[i].kind == k;
            if (ok && !(field & 0x8000)) {
                if (s.size() + n > kMaxItems) {
                    ok = false;
                    break;
                }
                s.insert(s.end(), s.end() - n, s.end());
            } else if (ok && (field & 0x8000)) {
                ok = t == VM_T_INT || t == VM_T_VAR;
                // Swapped numbers lose what is known of their values.
                for (size_t i = s.size() - n; ok && i < s.size(); ++i) s[i].known = false;
            }
            break;
        }
        case VM_OP_CONV: {
            ItemKind k;
            Item from;
            if (!KindOfType(t1, &k) || !Pop(s, k, &from)) {
                ok = false;
                break;
            }
            if (t2 == VM_T_BOOL)
                k = ITEM_NUMBER;
            else if (!KindOfType(t2, &k)) {
                ok = false;
                break;
            }
            // An int stays the same int (selectors, indices and a try block's code offsets are often converted on the
            // way).
            const bool keeps = t1 == VM_T_INT && (t2 == VM_T_INT || t2 == VM_T_VAR) && from.known;
            s.push_back(keeps ? Item{k, true, from.value} : Of(k));
            break;
        }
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
            ok = PopType(s, t1) && PopType(s, t2);
            s.push_back(Of(BinaryResult(VM_WordIndex(w), t1, t2)));
            break;
        case VM_OP_SET:
            ok = PopType(s, t1) && PopType(s, t2);
            s.push_back(Number());
            break;
        case VM_OP_NEG:
        case VM_OP_NOT: {
            ItemKind k;
            if (!KindOfType(t1, &k) || !Pop(s, k) || t1 == VM_T_EXTRA) {
                ok = false;
                break;
            }
            if (k == ITEM_STRING) {
                if (VM_WordIndex(w) == VM_OP_NEG) {
                    ok = false;
                    break;
                }
                k = ITEM_VALUE; // "not" of a string item leaves a 16-byte number
            }
            s.push_back(Of(k));
            break;
        }
        case VM_OP_B: Reach(target, s); return;
        case VM_OP_BT:
        case VM_OP_BF:
            if (!Pop(s, ITEM_NUMBER)) {
                failed_ = true;
                return;
            }
            Reach(next, s);
            Reach(target, s);
            return;
        case VM_OP_CALL: {
            uint32_t n = VM_WordField(w);
            if (t1 == VM_T_VAR)
                n += 2; // the self value and the callee
            else if (t1 != VM_T_INT || !VM_WordHasOperand(w)) {
                ok = false;
                break;
            }
            if (t1 == VM_T_INT && n == 2 && s.size() >= 2 && IsTryHook(VM_Load<int32_t>(code_ + pc + 4))) {
                // A try block: an exception resumes its catch or finally code with the items below the hook's arguments
                // and the caught value. Offsets the code computes leave that code unknown, as before.
                const Item catchAt = s[s.size() - 1], finallyAt = s[s.size() - 2];
                Shape resumed(s.begin(), s.end() - 2);
                resumed.push_back(Of(ITEM_VALUE));
                for (const Item& at : {catchAt, finallyAt}) {
                    if (at.kind != ITEM_VALUE || !at.known || at.value == -1) continue;
                    if (at.value < 0 || at.value % 4 != 0) {
                        failed_ = true;
                        return;
                    }
                    Reach(static_cast<uint32_t>(at.value), resumed);
                }
            }
            for (uint32_t i = 0; ok && i < n; ++i) ok = Pop(s, ITEM_VALUE);
            s.push_back(Of(ITEM_VALUE));
            break;
        }
        case VM_OP_PUSHENV: {
            if (w & (1u << 23)) {
                ok = Pop(s, ITEM_VALUE);
            } else {
                Item sel;
                ok = Pop(s, ITEM_NUMBER, &sel) && (!(sel.known && sel.value == VM_SCOPE_VALUE) || Pop(s, ITEM_VALUE));
            }
            if (!ok) break;
            s.push_back(Of(ITEM_WITH));
            Reach(next, s);
            Reach(target, s); // no instance: straight to the popenv
            return;
        }
        case VM_OP_POPENV: {
            if (!Pop(s, ITEM_WITH)) {
                failed_ = true;
                return;
            }
            if (((w >> 16) & 0xFF) != 0xF0) {
                Shape again = s;
                again.push_back(Of(ITEM_WITH));
                Reach(target, again); // the next instance runs the body again
            }
            Reach(next, s);
            return;
        }
        case VM_OP_RET:
        case VM_OP_EXIT: return;
        case VM_OP_POPZ: ok = PopType(s, t1); break;
        default: ok = false; break;
        }
        if (ok)
            Reach(next, s);
        else
            failed_ = true;
    }

    const uint8_t* code_;
    uint32_t length_;
    std::unordered_map<uint32_t, Shape> shapes_;
    std::vector<uint32_t> work_;
    uint64_t steps_ = 0;
    bool failed_ = false;
    bool dry_ = false;  // Taken: one instruction's pops, nothing reached
    size_t lowest_ = 0; // Taken: the fewest items the instruction left while taking its own
};

// How many bytes the with-block at p takes, read from its top cell; 0 when it cannot lie below `high`.
uint32_t WithBytes(const uint8_t* p, const uint8_t* high) {
    if (p + 8 > high) return 0;
    uintptr_t top = VM_Load<uintptr_t>(p);
    return top == 0 ? 24 : top == kManyMarker ? 40 : 32;
}

// Lays the items (bottom first, the last `skip` left out) over [low, high) from the top. True when they land on
// `high` exactly (and, with `whole`, every item was used); with `release` the items are then released, but for the
// `keep` items on top (laid for their sizes only: what they hold belongs to someone else).
bool Lay(const Shape& items, size_t skip, uint8_t* low, uint8_t* high, bool whole, bool release, size_t keep = 0) {
    if (skip > items.size()) return false;
    size_t i = items.size() - skip;
    const size_t kept = i >= keep ? i - keep : 0; // items below this index are released
    uint8_t* p = low;
    while (p < high) {
        if (i == 0) return false;
        const Item& it = items[--i];
        uint32_t size = it.kind == ITEM_VALUE ? 16 : it.kind == ITEM_WITH ? WithBytes(p, high) : 8;
        if (size == 0 || p + size > high) return false;
        if (release && i < kept) {
            if (it.kind == ITEM_VALUE) {
                RValue_Free(VM_Var(p));
            } else if (it.kind == ITEM_STRING) {
                RefString_ReleaseToNull(VM_Load<RefString*>(p));
                VM_Store<RefString*>(p, nullptr);
            } else if (it.kind == ITEM_WITH && size == 40) {
                std::free(reinterpret_cast<void*>(VM_Load<uintptr_t>(p + 16)));
                VM_Store<uintptr_t>(p + 16, 0);
            }
        }
        p += size;
    }
    return p == high && (!whole || i == 0);
}

} // namespace

namespace {
// Walks the code being run; false when its items cannot be told.
bool Walk(VMExec* run, CodeWalk* walk) {
    return run && run->code && run->codeBytes && walk->Run(static_cast<uint32_t>(run->code->m_startOffset));
}

// Checks that the items lie over [low, high) as Lay says, then releases them.
bool LayAndRelease(const Shape& items, size_t skip, uint8_t* low, uint8_t* high, bool whole, size_t keep) {
    if (!Lay(items, skip, low, high, whole, false, keep)) return false;
    Lay(items, skip, low, high, whole, true, keep);
    return true;
}

uint8_t* AtHeight(VMExec* run, int32_t height) {
    if (height < 0 || static_cast<uint32_t>(height) > run->stackSize) return nullptr;
    return run->stackBase + run->stackSize - height;
}
} // namespace

bool VM_ReleaseFrameItems(VMExec* run, uint32_t next, uint8_t* low, uint8_t* high, bool whole) {
    if (!run || low > high) return false;
    if (low == high) return true;
    CodeWalk walk(run->codeBytes, run->length);
    if (!Walk(run, &walk)) return false;
    uint32_t pc;
    const Shape* items;
    if (!walk.Before(next, &pc, &items)) return false;
    uint32_t w = VM_Load<uint32_t>(run->codeBytes + pc);
    if (VM_WordIndex(w) != VM_OP_CALL || VM_WordIsExtended(w)) return false;
    // The call's own items (arguments, and the self value and callee of a call of a value) have gone with it.
    size_t taken = VM_WordField(w) + (VM_WordType1(w) == VM_T_VAR ? 2 : 0);
    return LayAndRelease(*items, taken, low, high, whole, 0);
}

void VM_NoteAbandonedCall(VMExec* run, uint8_t* above) {
    if (!run) return;
    run->abandonedFrame = run->frame;
    run->abandonedNext = run->pc;
    run->abandonedHeight = static_cast<int32_t>(run->stackBase + run->stackSize - above);
}

bool VM_ReleaseInnermostItems(VMExec* run, uint8_t* high, bool whole) {
    if (!run) return false;
    // Both notes are used up here; a built-in call's note is the more exact when both are for the same instruction.
    const bool call = run->abandonedFrame && run->abandonedFrame == run->frame;
    const bool op = run->opFrame && run->opFrame == run->frame;
    run->abandonedFrame = nullptr;
    run->opFrame = nullptr;
    if (call) {
        uint8_t* low = AtHeight(run, run->abandonedHeight);
        return low && VM_ReleaseFrameItems(run, run->abandonedNext, low, high, whole);
    }
    if (!op) return false;
    // The instruction's own operands lie on top of what it started with: they are laid over but left to its handler,
    // which has released them or still owns them.
    uint8_t* low = AtHeight(run, run->opHeight);
    if (!low || low > high) return false;
    if (low == high) return true;
    CodeWalk walk(run->codeBytes, run->length);
    if (!Walk(run, &walk)) return false;
    const Shape* items = walk.At(run->opPc);
    const int taken = items ? walk.Taken(run->opPc) : -1;
    if (taken < 0) return false;
    return LayAndRelease(*items, 0, low, high, whole, static_cast<size_t>(taken));
}
