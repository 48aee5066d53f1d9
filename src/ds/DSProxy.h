// DSProxy.h: DS_GCProxy, the collector-managed stand-in of a data structure.
//
// Data structures are not collector-managed, yet they hold arrays, structs and accessors that the collector must
// keep alive and must see being stored. A structure therefore makes a proxy on its first store of such a value: a
// small collector-managed object registered as a root, whose mark walks the structure's held values (through the
// type's walkValues hook, DSPools.h). While the structure stores values the proxy is the collector's write owner
// (GCProtectScope), so every array or struct copied in passes the write barrier against it and the generational
// collector sees young objects held by an old structure.
//
// The structure owns the pointer to its proxy; the proxy never owns the structure. Clear and destroy detach the
// proxy (kind -1, removed from the roots, forgotten): it then marks nothing and the collector frees it later, so a
// freed structure is never visited.
#pragma once

#include <cstdint>
#include <vector>

#include "value/ObjectBase.h"

class DS_GCProxy : public QBObjectBase {
public:
    // Constructs, takes a collector slot in the generation for new objects, sets the object kind to container and
    // registers the proxy as a root.
    DS_GCProxy(int32_t kind, void* structure);
    ~DS_GCProxy() override;

    bool Mark(uint32_t* bitmap, int bitCount) override;
    void MarkChildren(uint32_t* bitmap, int bitCount) override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;

    // Kind -1, removed from the root container, structure pointer cleared.
    void Detach();

    int32_t m_dsKind;  // ds_type_* of the structure, -1 once detached
    void* m_structure; // the structure served (not owned)
};

// Whether a stored value makes its structure need a proxy: arrays, structs and accessors (marks ignored).
inline bool DS_IsTrackedValue(const RValue* v) {
    const uint32_t k = v->kind & MASK_KIND_RVALUE;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// Makes the structure's proxy when it has none and `needed` is set; returns the proxy (or null when none). Use:
//     DS_GCProxy_Ensure(&m_proxy, ds_type_list, this, DS_IsTrackedValue(&value));
//     GCProtectScope owner(m_proxy);   // then copy the value in
DS_GCProxy* DS_GCProxy_Ensure(DS_GCProxy** field, int32_t kind, void* structure, bool needed);
// Detaches and forgets the proxy held in the field (nothing when null).
void DS_GCProxy_Detach(DS_GCProxy** field);

// Visits every held value of a structure with GC_MarkRValue (the proxy's mark), RValue_MarkObjectOnly (a root pass)
// or ObjectList_AddRValue (gathering), through the type's walkValues hook.
void DS_MarkReachable(int32_t kind, void* structure, uint32_t* bitmap, int bitCount);
void DS_GatherObjects(int32_t kind, void* structure, std::vector<QBObjectBase*>* list);
