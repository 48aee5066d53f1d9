// DSProxy.cpp: the collector proxy of data structures and the shutdown step that empties every pool.
#include "ds/DSProxy.h"

#include <vector>

#include "ds/DSPools.h"
#include "value/Collector.h"
#include "value/GC.h"

namespace {

void VisitMark(const RValue* v, void*) { GC_MarkRValue(v); }

// Carries the mark bitmap and its size through the visitor's single void* argument.
struct MarkOnlyContext {
    uint32_t* bitmap;
    int bitCount;
};
void VisitMarkOnly(const RValue* v, void* ctx) {
    auto* c = static_cast<MarkOnlyContext*>(ctx);
    RValue_MarkObjectOnly(v, c->bitmap, c->bitCount);
}

void VisitGather(const RValue* v, void* ctx) { ObjectList_AddRValue(static_cast<std::vector<QBObjectBase*>*>(ctx), v); }

// Common path of the three visitors. The range test comes before the hook lookup, so an
// out-of-range kind is never looked up; a null structure or a type without a walkValues hook
// visits nothing.
void Walk(int32_t kind, void* structure, DS_ValueVisitor visit, void* ctx) {
    if (kind < DS_TYPE_FIRST || kind > DS_TYPE_LAST || !structure) return;
    const DS_TypeHooks& h = DS_GetTypeHooks(kind);
    if (h.walkValues) h.walkValues(structure, visit, ctx);
}

} // namespace

DS_GCProxy::DS_GCProxy(int32_t kind, void* structure)
    : QBObjectBase(0, VALUE_UNSET), m_dsKind(kind), m_structure(structure) {
    GC_TrackNewObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

DS_GCProxy::~DS_GCProxy() = default;

// The held values are walked only when the base mark returns true; on false the walk is skipped
// and false passed on.
bool DS_GCProxy::Mark(uint32_t* bitmap, int bitCount) {
    if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
    // A detached proxy can outlive its structure until the collector frees it, so kind -1 must
    // stop the walk here.
    if (m_dsKind != -1) Walk(m_dsKind, m_structure, VisitMark, nullptr);
    return true;
}

// Unlike Mark, this walks with RValue_MarkObjectOnly and hands the bitmap on to it.
void DS_GCProxy::MarkChildren(uint32_t* bitmap, int bitCount) {
    QBObjectBase::MarkChildren(bitmap, bitCount);
    if (m_dsKind != -1) DS_MarkReachable(m_dsKind, m_structure, bitmap, bitCount);
}

// Ends in delete this, so the caller must not touch the proxy afterwards. The structure is left
// alone, as the proxy doesn't own it.
void DS_GCProxy::Finalize(bool keepMap) {
    ReleaseSlots(keepMap, nullptr);
    delete this;
}

void DS_GCProxy::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    delete this;
}

// Deletes nothing: once out of the root container, the proxy is left to the collector.
void DS_GCProxy::Detach() {
    m_dsKind = -1;
    m_structure = nullptr;
    GCObjectContainer_Remove(this);
}

// An existing proxy is returned even when needed is false, so after the first tracked value plain
// stores also run with it as write owner.
DS_GCProxy* DS_GCProxy_Ensure(DS_GCProxy** field, int32_t kind, void* structure, bool needed) {
    if (!*field && needed) *field = new DS_GCProxy(kind, structure);
    return *field;
}

// Nulling the field lets a structure that is cleared and then reused get a fresh proxy at its next
// tracked store.
void DS_GCProxy_Detach(DS_GCProxy** field) {
    if (!*field) return;
    (*field)->Detach();
    *field = nullptr;
}

void DS_MarkReachable(int32_t kind, void* structure, uint32_t* bitmap, int bitCount) {
    MarkOnlyContext c{bitmap, bitCount};
    Walk(kind, structure, VisitMarkOnly, &c);
}

void DS_GatherObjects(int32_t kind, void* structure, std::vector<QBObjectBase*>* list) {
    Walk(kind, structure, VisitGather, list);
}
