// DSStackCommon.cpp: slot arrays and pool hooks shared by grids, stacks, queues and priority queues.
#include "ds/DSStackCommon.h"

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"

RValue* DS_ResizeSlots(RValue* items, int32_t oldCount, int32_t newCount, bool* failed) {
    *failed = false;
    // Null is also the successful result for 0 slots, so callers must test *failed, not the
    // pointer.
    if (newCount <= 0) {
        std::free(items);
        return nullptr;
    }
    // Entries move as raw bytes, with no reference counts changed; pointers into the old array are
    // invalid after success.
    RValue* grown = static_cast<RValue*>(std::realloc(items, sizeof(RValue) * static_cast<size_t>(newCount)));
    if (!grown) {
        *failed = true;
        return nullptr;
    }
    // Zeroing is required because DS_StoreCopy frees a slot's old content before writing. Growing
    // from 16 to 32 slots clears 16 to 31.
    if (newCount > oldCount) // the real 0: payload 0.0, flags 0, kind 0
        std::memset(static_cast<void*>(grown + oldCount), 0, sizeof(RValue) * static_cast<size_t>(newCount - oldCount));
    return grown;
}

namespace {

// The cast is unchecked: T must be the type the pool stored under that kind.
template <class T>
void DeleteStructure(void* s) {
    delete static_cast<T*>(s);
}

// The range is the type's own: a stack visits up to its count, queues and priority queues up to
// their capacity.
template <class T>
void WalkValues(void* s, DS_ValueVisitor visit, void* context) {
    static_cast<const T*>(s)->ForEachValue([&](const RValue* v) { visit(v, context); });
}

void WalkGrid(void* s, DS_ValueVisitor visit, void* context) {
    static_cast<const CDS_Grid*>(s)->ForEachCell([&](const RValue* v) { visit(v, context); });
}

} // namespace

// Each kind constant must be paired with its own class, since both hooks cast the void* blindly.
void DS_RegisterGridStackHooks() {
    DS_TypeHooks stack;
    stack.deleteStructure = DeleteStructure<CDS_Stack>;
    stack.walkValues = WalkValues<CDS_Stack>;
    DS_SetTypeHooks(ds_type_stack, stack);

    DS_TypeHooks queue;
    queue.deleteStructure = DeleteStructure<CDS_Queue>;
    queue.walkValues = WalkValues<CDS_Queue>;
    DS_SetTypeHooks(ds_type_queue, queue);

    DS_TypeHooks grid;
    grid.deleteStructure = DeleteStructure<CDS_Grid>;
    grid.walkValues = WalkGrid;
    DS_SetTypeHooks(ds_type_grid, grid);

    DS_TypeHooks priority;
    priority.deleteStructure = DeleteStructure<CDS_Priority>;
    priority.walkValues = WalkValues<CDS_Priority>;
    DS_SetTypeHooks(ds_type_priority, priority);
}
