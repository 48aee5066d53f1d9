// DebugEncode.cpp: how the debugger's replies describe values, instances, structs, locals, globals, the call stack
// and data structures, the 50-element window of data-structure replies, and the setters through which the
// debugger edits data-structure elements.
#include <algorithm>
#include <cstring>

#include "debug/DebugInternal.h"
#include "ds/DSGrid.h"
#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds/DSStackCommon.h"
#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "graphics/Draw3D.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/Surface.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"
#include "vm/VM.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// A reply carries at most this many elements, so a larger structure has to be read through several
// requests with rising start positions. Grids follow their own limits.
constexpr int32_t kWindow = 50;
// Bounds the frame walk of one run in Debug_WriteCallStack on top of the run's own call depth, so
// that a bad depth cannot make the reply grow without end.
constexpr int kMaxFramesPerRun = 100;

// Elements a window over `total` holds from `start` (negative: from 0, all when there are few).
int32_t WindowCount(int32_t total, int32_t start) {
    // A negative start asks for everything at once, which is granted only when it fits: a total of
    // 50 gives 50 elements, a total of 51 gives 0. The total still goes out in the header, so the
    // debugger can tell a refusal from an empty structure.
    if (start < 0) return total <= kWindow ? total : 0;
    // With 120 elements, start 50 leaves 70 and is cut to 50, while start 100 gives the last 20.
    return std::min(int32_t(int64_t(total) - start), kWindow);
}

void WindowHeader(DebugReply& reply, int32_t total, int32_t count) {
    reply.U32(uint32_t(total));
    reply.U32(uint32_t(count));
}

// Kinds outside the four numeric ones give 0, so a string priority or variable shows as 0. A
// 64-bit integer beyond 2 to the 53rd may lose its low digits in the double.
double AsReal(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return double(v->v64);
    default: return 0;
    }
}

// A built-in variable of the instance as a real (0 when it is unknown or not a number).
double Builtin(CInstance* inst, const char* name, int index = VARIABLE_NO_INDEX) {
    const int id = Variable_BuiltIn_Find(name);
    if (id < 0) return 0;
    // Starts out undefined so that the free below has a valid value to release even when the
    // getter did not fill it.
    RValue v = RValue_MakeUndefined();
    double r = 0;
    if (Variable_BuiltIn_Get(inst, id, index, &v)) r = AsReal(&v);
    RValue_Free(&v);
    return r;
}

// Debug_WriteStruct uses the slot map of an object that passes this test without checking it for
// null, so the map test has to stay part of the condition.
bool Skipped(const QBObjectBase* o) {
    return !o->GetSlotMap() || (o->m_className && (strcmp(o->m_className, "[[Instance]]") == 0 ||
                                                   strcmp(o->m_className, "[[Method]]") == 0));
}

// The value of a struct's property as script code reads it (getters run); the cell itself when that fails.
void WriteProperty(DebugReply& reply, QBObjectBase* object, const char* name, const RValue* cell) {
    // Without a name there is nothing to look up, so the stored cell is sent as it is.
    if (RValue_Kind(cell) == VALUE_UNDEFINED || !name) {
        Debug_WriteRValue(reply, cell);
        return;
    }
    RValue value = RValue_MakeUndefined();
    // A getter is script code and may throw. Nothing has been written to the reply at that point,
    // so the fallback still puts exactly one value after the property's name and the list stays
    // readable.
    try {
        JS_GetPropertyOwned(object, &value, name);
    } catch (...) {
        RValue_Free(&value);
        Debug_WriteRValue(reply, cell);
        return;
    }
    Debug_WriteRValue(reply, &value);
    RValue_Free(&value);
}

void WriteArgs(DebugReply& reply, const RValue* args, uint32_t count) {
    // A null array is announced as zero arguments whatever the count says, which keeps the
    // announced number equal to the values that follow.
    reply.U32(args ? count : 0);
    for (uint32_t i = 0; args && i < count; ++i) Debug_WriteRValue(reply, &args[i]);
}

} // namespace

void Debug_WriteRValue(DebugReply& reply, const RValue* v) {
    // The kind word decides how much follows: a real adds a double, a 32-bit integer adds one
    // word, and kinds in the default case add nothing. A new kind with a payload needs a reader
    // that knows its length.
    reply.U32(v->kind);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: reply.F64(v->val); break;
    case VALUE_STRING: reply.String(v->pRefString ? RefString::Text(v->pRefString) : nullptr); break;
    // Arrays go out as their address, read through the integer member of the same storage.
    // Debug_FindLiveObject turns such an address back into an object.
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64: reply.U64(uint64_t(v->v64)); break;
    case VALUE_OBJECT:
        reply.U64(uint64_t(uintptr_t(v->pObj)));
        // A null object still sends a kind, 0, so the length of an object value does not depend on
        // the pointer.
        reply.S32(v->pObj ? v->pObj->m_kind : 0);
        break;
    case VALUE_INT32: reply.S32(v->v32); break;
    default: break;
    }
}

void Debug_WriteInstanceRef(DebugReply& reply, QBObjectBase* object) {
    if (CInstance* inst = Instance_Of(object)) {
        reply.U32(uint32_t(inst->id));
        return;
    }
    // All ones in place of an instance id says that a full value follows: the struct itself, or an
    // unset value when there is no object at all.
    reply.U32(0xFFFFFFFFu);
    const RValue v = object ? RValue_MakeObject(object) : RValue_MakeUnset();
    Debug_WriteRValue(reply, &v);
}

// The fields up to the variable list carry no tags, so the reader knows them by position alone.
// Each fallback below therefore writes as many bytes as the real value would, and the order of the
// writes is part of the format.
void Debug_WriteInstance(DebugReply& reply, CInstance* inst) {
    reply.U32(uint32_t(inst->id));
    reply.U32(uint32_t(inst->object_index));
    for (float f : {inst->x, inst->y, inst->direction, inst->friction, inst->gravity, inst->gravity_direction,
                    inst->hspeed, inst->vspeed, inst->speed, inst->xprevious, inst->yprevious})
        reply.F32(f);
    reply.U32(uint32_t(inst->sprite_index));
    reply.F32(inst->image_alpha);
    reply.F32(inst->image_angle);
    reply.U32(inst->image_blend);
    reply.F32(inst->GetImageIndex());
    reply.U32(uint32_t(inst->GetImageNumber()));
    reply.F32(inst->image_speed);
    reply.F32(inst->image_xscale);
    reply.F32(inst->image_yscale);
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) reply.U32(uint32_t(inst->alarm[i]));
    // The block may be absent; then the path index is sent as all ones and the other path fields
    // as zero. The timeline fields further down come from the same block.
    const InstancePathBlock* p = inst->pathBlock;
    reply.U32(p ? uint32_t(p->pathIndex) : 0xFFFFFFFFu);
    reply.F32(p ? p->pathPosition : 0);
    reply.F32(p ? p->pathPositionPrevious : 0);
    reply.U32(p ? uint32_t(p->pathEndAction) : 0);
    reply.F32(p ? p->pathScale : 0);
    reply.F32(p ? p->pathSpeed : 0);
    reply.F32(p ? p->pathOrientation : 0);
    reply.F32(inst->xstart);
    reply.F32(inst->ystart);
    reply.U32((inst->flags & INSTANCE_PERSISTENT) ? 1 : 0);
    reply.F32(inst->depth);
    reply.U32((inst->flags & INSTANCE_VISIBLE) ? 1 : 0);
    reply.S32(inst->mask_index);
    reply.U32((inst->flags & INSTANCE_SOLID) ? 1 : 0);
    // The box is computed on demand, so a dirty one has to be refreshed first or the edges sent
    // would belong to an earlier position or shape.
    if (inst->flags & INSTANCE_BBOX_DIRTY) inst->RefreshBoundingBox();
    reply.S32(inst->bbox.top);
    reply.S32(inst->bbox.bottom);
    reply.S32(inst->bbox.left);
    reply.S32(inst->bbox.right);
    for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset"})
        reply.F32(inst->sprite_index >= 0 ? float(Builtin(inst, name)) : 0.0f);
    // Physics: the built-in variables' values; four-byte zeros without a body.
    static const struct {
        // The order of this table is the order on the wire.
        const char* name;
        // Selects between an integer word and a float; both take four bytes, so the choice changes
        // how the field is read but not where the next one starts.
        bool integer;
    } kPhysics[] = {{"phy_active", true},
                    {"phy_fixed_rotation", true},
                    {"phy_angular_velocity", false},
                    {"phy_linear_velocity_x", false},
                    {"phy_linear_velocity_y", false},
                    {"phy_speed_x", false},
                    {"phy_speed_y", false},
                    {"phy_position_x", false},
                    {"phy_position_y", false},
                    {"phy_rotation", false},
                    {"phy_bullet", true},
                    {"phy_com_x", false},
                    {"phy_com_y", false},
                    {"phy_dynamic", true},
                    {"phy_kinematic", true},
                    {"phy_inertia", false},
                    {"phy_mass", false},
                    {"phy_sleeping", true}};
    for (const auto& field : kPhysics) {
        const double v = inst->physicsObject ? Builtin(inst, field.name) : 0;
        // The integer branch converts by way of a signed integer, because casting a negative
        // double straight to an unsigned type is undefined.
        if (field.integer)
            reply.U32(uint32_t(int32_t(v)));
        else
            reply.F32(float(v));
    }
    reply.U32(p ? uint32_t(p->timelineIndex) : 0xFFFFFFFFu);
    reply.U32((inst->flags & INSTANCE_TIMELINE_RUNNING) ? 1 : 0);
    reply.F32(p ? p->timelineSpeed : -1.0f);
    reply.F32(p ? p->timelinePosition : -1.0f);
    reply.U32((inst->flags & INSTANCE_TIMELINE_LOOP) ? 1 : 0);
    // This field exists in the newer runtime mode only, so everything after it sits four bytes
    // earlier in the older mode. An instance that is on no layer sends -1.
    if (g_GameHeader.newerRuntime) reply.F32((inst->flags & INSTANCE_ON_LAYER) ? float(inst->layer) : -1.0f);
    // The instance's own variables.
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t count = 0;
    if (const SlotMap* map = inst->GetSlotMap()) {
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const SlotMapEntry& e = map->entries[i];
            // The walk covers the table's whole capacity, since used entries are scattered among
            // empty ones. A hash of 0 marks an empty entry, whose slot must not be read.
            if (e.hash == 0 || RValue_Kind(e.slot) == VALUE_UNSET) continue;
            // The key goes out unchanged here, whereas Debug_WriteGlobals subtracts
            // VARIABLE_SLOT_BASE from it.
            reply.S32(e.key);
            Debug_WriteRValue(reply, e.slot);
            ++count;
        }
    }
    reply.PatchU32(countAt, count);
}

// Lists the object's own properties first and then those of its prototypes, nearest first. Names
// are not compared between levels, so a property that hides an inherited one appears together with
// it. Values may come from getters, which means that building this reply can run script code.
void Debug_WriteStruct(DebugReply& reply, QBObjectBase* object, bool withNames) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    // The zero reserved above is then the complete answer.
    if (!object || !withNames) return;
    uint32_t count = 0;
    int guard = 0;
    // Stops after 64 levels, skipped objects included, so a prototype chain that loops back on
    // itself still ends.
    for (QBObjectBase* o = object; o && guard < 64; o = o->m_prototype, ++guard) {
        if (Skipped(o)) continue;
        const SlotMap* map = o->GetSlotMap();
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const SlotMapEntry& e = map->entries[i];
            if (e.hash == 0 || RValue_Kind(e.slot) == VALUE_UNSET) continue;
            const char* name = Code_Variable_Name(e.key);
            reply.String(name ? name : "<unknown variable>");
            // The lookup starts at the object holding the entry, not at the first object of the
            // chain, so an inherited property shows its own value even where a nearer object hides
            // it.
            WriteProperty(reply, o, name, e.slot);
            ++count;
        }
    }
    reply.PatchU32(countAt, count);
}

void Debug_WriteLocals(DebugReply& reply, const RValue* locals, uint32_t count, bool on) {
    if (!locals || !on) {
        reply.U32(0);
        return;
    }
    reply.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A local is identified by its position: the third one is sent as VM_LOCAL_ID_BASE + 2.
        reply.S32(int32_t(VM_LOCAL_ID_BASE + i));
        Debug_WriteRValue(reply, &locals[i]);
    }
}

void Debug_WriteGlobals(DebugReply& reply, bool on) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    const SlotMap* map = g_GlobalObject ? g_GlobalObject->GetSlotMap() : nullptr;
    if (!on || !map) return;
    uint32_t count = 0;
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        const SlotMapEntry& e = map->entries[i];
        // Keys below VARIABLE_SLOT_BASE are left out, so the subtraction further down cannot give
        // a negative number.
        if (e.hash == 0 || e.key < VARIABLE_SLOT_BASE || RValue_Kind(e.slot) == VALUE_UNSET) continue;
        if (RValue_Kind(e.slot) == VALUE_OBJECT && (!e.slot->pObj || e.slot->pObj->m_kind == OBJECT_KIND_SCRIPTREF ||
                                                    e.slot->pObj->m_kind == OBJECT_KIND_CONTAINER))
            continue;
        // Sent relative to the base: key VARIABLE_SLOT_BASE + 7 goes out as 7. The names in the
        // game description carry the full key, so the reader has to add the base to match them.
        reply.S32(e.key - VARIABLE_SLOT_BASE);
        Debug_WriteRValue(reply, e.slot);
        ++count;
    }
    reply.PatchU32(countAt, count);
}

void Debug_WriteInstanceList(DebugReply& reply, bool on) {
    if (!on || !Run_Room) {
        reply.U32(0);
        return;
    }
    // The count is promised before the list is walked. The loop stops at that number if the list
    // is longer, and the second loop fills up with pairs of all ones if it is shorter, so the
    // reader gets exactly the pairs announced.
    reply.U32(uint32_t(Run_Room->active.count));
    int written = 0;
    for (CInstance* inst = Run_Room->active.head; inst && written < Run_Room->active.count;
         inst = inst->roomNext, ++written) {
        reply.U32(uint32_t(inst->id));
        reply.U32(uint32_t(inst->object_index));
    }
    for (; written < Run_Room->active.count; ++written) {
        reply.U32(0xFFFFFFFFu);
        reply.U32(0xFFFFFFFFu);
    }
}

void Debug_WritePoolSizes(DebugReply& reply) {
    // The order is list, stack, map, queue, priority, grid. It differs from the kDbg numbering, in
    // which map comes before stack.
    for (int32_t n : {g_DSListPool.count, g_DSStackPool.count, g_DSMapPool.count, g_DSQueuePool.count,
                      g_DSPriorityPool.count, g_DSGridPool.count})
        reply.U32(uint32_t(n));
}

void Debug_WriteRenderStates(DebugReply& reply, bool on) {
    if (!on) {
        reply.U32(0);
        return;
    }
    uint32_t states[35];
    GPUState_CopyRenderStates(states);
    // 38 is the 35 copied states plus the colour, alpha and 3D mode written after them; the number
    // and the writes have to change together.
    reply.U32(38);
    for (uint32_t s : states) reply.U32(s);
    reply.U32(Draw_GetColour());
    // Clamping first keeps the result within 0 to 255, and adding a half rounds to nearest: alpha
    // 0.5 gives 127.5 + 0.5, sent as 128.
    reply.U32(uint32_t(std::clamp(Draw_GetAlpha(), 0.0f, 1.0f) * 255.0f + 0.5f));
    reply.U32(Draw_Get3DMode() ? 1 : 0);
}

void Debug_WriteSurfaces(DebugReply& reply, bool on) {
    if (!on) {
        reply.U32(0);
        return;
    }
    std::vector<int32_t> ids;
    // Ids may have gaps where surfaces no longer exist, so each one below nextId is tested.
    for (int32_t id = 0; id < g_Surfaces.nextId; ++id)
        if (Surface_Exists(id)) ids.push_back(id);
    reply.S32(int32_t(ids.size()));
    // Without surfaces the reply ends after the first zero. Otherwise the application surface's id
    // follows, then the count a second time, then the ids.
    if (ids.empty()) return;
    reply.S32(g_Surfaces.appId);
    reply.U32(uint32_t(ids.size()));
    for (int32_t id : ids) reply.U32(uint32_t(id));
}

// Sends the current run's arguments and then one entry per suspended caller, innermost first. An
// older run adds an entry for itself, and each frame adds the caller it saved. With a current run
// two calls deep and one older run one call deep, that makes 2 + 1 + 1 = 4 entries.
void Debug_WriteCallStack(DebugReply& reply, VMExec* current, bool on) {
    if (!on) {
        // All ones means the stack was not asked for, which differs from a stack with no entries.
        reply.U32(0xFFFFFFFFu);
        return;
    }
    WriteArgs(reply, current ? current->args : nullptr, current ? current->argCount : 0);
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t entries = 0;
    for (VMExec* run = current; run; run = run->older) {
        // The position of the current run itself is not part of this list; only the runs it
        // interrupted are described by their own state.
        if (run != current) {
            reply.U64(uint64_t(uintptr_t(run->codeBytes)));
            reply.U32(run->currentPc);
            Debug_WriteInstanceRef(reply, run->self);
            Debug_WriteInstanceRef(reply, run->other);
            WriteArgs(reply, run->args, run->argCount);
            Debug_WriteLocals(reply, run->locals, run->localsCount, true);
            ++entries;
        }
        VMFrame* f = run->frame;
        for (uint32_t i = 0; f && i < run->callDepth && i < uint32_t(kMaxFramesPerRun); ++i) {
            // A frame without the marker, or without a caller's code, ends the walk of this run
            // before its saved pointers are followed.
            if (f->marker != VM_FRAME_MARKER || !f->callerCode) break;
            reply.U64(uint64_t(uintptr_t(static_cast<uint8_t*>(f->callerCode->m_pVM->m_pBuffer))));
            reply.U32(f->callerPc);
            Debug_WriteInstanceRef(reply, f->callerSelf);
            Debug_WriteInstanceRef(reply, f->callerOther);
            WriteArgs(reply, f->callerArgs, f->callerArgCount);
            Debug_WriteLocals(reply, f->callerLocals, f->callerLocalsCount, true);
            ++entries;
            f = f->prevFrame;
        }
    }
    reply.PatchU32(countAt, entries);
}

// A case that finds its structure writes the answer and returns. One that does not breaks out to
// the single word of all ones at the end, as does an unknown kind.
void Debug_WriteDataStructure(DebugReply& reply, uint32_t kind, int32_t id, int32_t start) {
    const int32_t from = std::max(start, 0);
    switch (kind) {
    case kDbgList: {
        const CDS_List* list = g_DSListPool.Get(id);
        if (!list) break;
        const int32_t n = WindowCount(list->Size(), start);
        WindowHeader(reply, list->Size(), n);
        for (int32_t i = 0; i < n; ++i) Debug_WriteRValue(reply, list->GetItem(from + i));
        return;
    }
    case kDbgMap: {
        // Held until the reply is complete, so the size announced and the entries visited belong
        // to the same state of the map.
        DsMutexScope lock;
        const CDS_Map* map = g_DSMapPool.Get(id);
        if (!map) break;
        const int32_t n = WindowCount(map->Size(), start);
        WindowHeader(reply, map->Size(), n);
        int32_t index = 0, written = 0;
        map->ForEach([&](const RValue* key, const RValue* value) {
            // The visit cannot begin in the middle, so earlier entries are counted and passed
            // over: with start 50 the first pair written is the 51st visited.
            if (index++ < from || written >= n) return;
            Debug_WriteRValue(reply, key);
            Debug_WriteRValue(reply, value);
            ++written;
        });
        for (; written < n; ++written)
            DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->Size(), start, n);
        return;
    }
    case kDbgStack: {
        const CDS_Stack* stack = g_DSStackPool.Get(id);
        if (!stack) break;
        const int32_t n = WindowCount(stack->Size(), start);
        WindowHeader(reply, stack->Size(), n);
        // Position 0 is the top of the stack: with 5 elements, the first one sent is Item(4).
        for (int32_t i = 0; i < n; ++i) Debug_WriteRValue(reply, stack->Item(stack->Size() - 1 - (from + i)));
        return;
    }
    case kDbgQueue: {
        const CDS_Queue* queue = g_DSQueuePool.Get(id);
        if (!queue) break;
        const int32_t n = WindowCount(queue->Size(), start);
        WindowHeader(reply, queue->Size(), n);
        // Positions count from the head of the queue, not from the start of its storage.
        for (int32_t i = 0; i < n; ++i) Debug_WriteRValue(reply, queue->Slot(queue->HeadIndex() + from + i));
        return;
    }
    case kDbgPriority: {
        const CDS_Priority* priority = g_DSPriorityPool.Get(id);
        if (!priority) break;
        const int32_t n = WindowCount(priority->Size(), start);
        WindowHeader(reply, priority->Size(), n);
        for (int32_t i = 0; i < n; ++i) {
            Debug_WriteRValue(reply, priority->ValueAt(from + i));
            // The priority is a bare double without a kind word, unlike the value before it.
            reply.F64(AsReal(priority->PriorityAt(from + i)));
        }
        return;
    }
    case kDbgGrid: {
        const CDS_Grid* grid = g_DSGridPool.Get(id);
        if (!grid) break;
        const int32_t w = grid->Width(), h = grid->Height();
        reply.U32(uint32_t(w));
        reply.U32(uint32_t(h));
        int32_t first = 0, columns = 0;
        // A start of 0 or more selects one whole column, however tall. A negative start asks for
        // the full grid, granted up to 400 cells: 20 by 20 is sent, 20 by 21 gives zero columns.
        // The product is taken in 64 bits so that large sides cannot overflow it.
        if (start >= 0) {
            // A start column outside the grid has no cells to send.
            first = start;
            columns = start < w ? 1 : 0;
        } else {
            columns = int64_t(w) * h <= 400 ? w : 0;
        }
        reply.U32(uint32_t(columns));
        for (int32_t x = first; x < first + columns; ++x)
            for (int32_t y = 0; y < h; ++y) Debug_WriteRValue(reply, grid->CellUnchecked(x, y));
        return;
    }
    default: break;
    }
    reply.U32(0xFFFFFFFFu);
}

// Indexes mean the same as in Debug_WriteDataStructure: from the top for a stack, from the head
// for a queue, in visiting order for a map. A position the debugger was shown can thus be sent
// back, as long as the structure has not changed in between.
bool Debug_SetDataStructureValue(uint32_t kind, int32_t id, int32_t index, int32_t second, const RValue* value) {
    switch (kind) {
    case kDbgList: {
        CDS_List* list = g_DSListPool.Get(id);
        if (!list || index < 0 || index >= list->Size()) return false;
        list->Replace(index, value);
        return true;
    }
    case kDbgMap: {
        DsMutexScope lock;
        CDS_Map* map = g_DSMapPool.Get(id);
        if (!map || index < 0 || index >= map->Size()) return false;
        int32_t i = 0;
        RValue* target = nullptr;
        // Finds the cell by counting entries in visiting order. It is then overwritten in place,
        // leaving the key and its position alone, and the lock above covers both steps.
        map->ForEach([&](const RValue*, const RValue* v) {
            if (i++ == index) target = const_cast<RValue*>(v);
        });
        if (!target) return false;
        DS_StoreCopy(target, value);
        return true;
    }
    case kDbgStack: {
        CDS_Stack* stack = g_DSStackPool.Get(id);
        if (!stack || index < 0 || index >= stack->Size()) return false;
        DS_StoreCopy(const_cast<RValue*>(stack->Item(stack->Size() - 1 - index)), value);
        return true;
    }
    case kDbgQueue: {
        CDS_Queue* queue = g_DSQueuePool.Get(id);
        if (!queue || index < 0 || index >= queue->Size()) return false;
        DS_StoreCopy(const_cast<RValue*>(queue->Slot(queue->HeadIndex() + index)), value);
        return true;
    }
    case kDbgPriority: {
        CDS_Priority* priority = g_DSPriorityPool.Get(id);
        if (!priority || index < 0 || index >= priority->Size()) return false;
        // Only the value is replaced; its priority stays, so the order of the queue is unaffected.
        DS_StoreCopy(const_cast<RValue*>(priority->ValueAt(index)), value);
        return true;
    }
    case kDbgGrid: {
        CDS_Grid* grid = g_DSGridPool.Get(id);
        // Only grids use the second index. This test is what makes the unchecked store below
        // valid.
        if (!grid || !grid->InGrid(index, second)) return false;
        grid->SetUnchecked(index, second, *value);
        return true;
    }
    default: return false;
    }
}

// Scans all collector slots, so the cost grows with their number. Zero is refused at once, and
// empty slots are passed over.
QBObjectBase* Debug_FindLiveObject(uint64_t address) {
    if (address == 0) return nullptr;
    const int capacity = GC_SlotCapacity();
    for (int i = 0; i < capacity; ++i) {
        QBObjectBase* o = GC_SlotObject(i);
        if (o && uint64_t(uintptr_t(o)) == address) return o;
    }
    return nullptr;
}
