// ScriptRef.cpp: the function object.
#include "value/ScriptRef.h"

#include "value/GC.h"

// Sets up a callable object with no routine and no bound values, registers it with the collector,
// names the references the collector must follow, and releases its two held values on destruction.
CScriptRef::CScriptRef(int slotCount, uint32_t defaultSlotKind)
    : QBObjectBase(slotCount, defaultSlotKind), m_native(nullptr), m_nativePtrs(nullptr), m_builtin(-1),
      m_static(RValue_MakeUnset()), m_boundSelf(RValue_MakeUnset()), m_constructPrototype(nullptr),
      m_hasInstance(nullptr), m_construct(nullptr), m_name(nullptr) {
    m_kind = OBJECT_KIND_SCRIPTREF;
    GC_TrackNewObject(this);
}

CScriptRef::~CScriptRef() {
    RValue_Free(&m_static);
    RValue_Free(&m_boundSelf);
}

void CScriptRef_MarkReferences(QBObjectBase* fn) {
    auto* f = static_cast<CScriptRef*>(fn);
    GC_MarkRValue(&f->m_static);
    GC_MarkRValue(&f->m_boundSelf);
    // The prototype is optional, so null is skipped.
    if (f->m_constructPrototype) GC_MarkObject(f->m_constructPrototype, false);
}
