// world_member_access.cpp: cost of a member read and write of one object through the world's variable access (what
// the interpreter's push and pop of a struct member call): an own field of a bare struct and of a plain object with
// the default lookup and the shared struct prototype, and a field inherited two prototype levels up.
#include <benchmark/benchmark.h>

#include "value/Collector.h"
#include "value/ObjectBase.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/RValue.h"
#include "vm/JSRuntime.h"
#include "world/BuiltinVariables.h"
#include "world/VariableScope.h"

namespace {

constexpr int kX = 100001, kY = 100002;

QBObjectBase* NewBare() {
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_AddRoot(o);
    return o;
}

QBObjectBase* NewPlain() {
    JS_InstallRuntime();
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(o);
    GC_AddRoot(o);
    return o;
}

// o.x = o.x + o.y, as the interpreter does it: two reads and a write.
void ReadReadWrite(benchmark::State& state, QBObjectBase* o, QBObjectBase* holder) {
    *holder->GetOrCreateSlot(kY) = RValue_MakeReal(1);
    *o->GetOrCreateSlot(kX) = RValue_MakeReal(0);
    for (auto _ : state) {
        RValue x, y;
        Variable_GetObjectValue(o, kX, VARIABLE_NO_INDEX, &x, false, false);
        Variable_GetObjectValue(o, kY, VARIABLE_NO_INDEX, &y, false, false);
        const RValue sum = RValue_MakeReal(x.val + y.val);
        Variable_SetObjectValue(o, kX, VARIABLE_NO_INDEX, &sum);
        RValue_Free(&x);
        RValue_Free(&y);
    }
    RValue x;
    Variable_GetObjectValue(o, kX, VARIABLE_NO_INDEX, &x, false, false);
    if (x.val != static_cast<double>(state.iterations())) state.SkipWithError("wrong sum");
}

void BM_OwnFieldsBare(benchmark::State& state) {
    QBObjectBase* o = NewBare();
    ReadReadWrite(state, o, o);
}
BENCHMARK(BM_OwnFieldsBare);

void BM_OwnFieldsPlainObject(benchmark::State& state) {
    QBObjectBase* o = NewPlain();
    ReadReadWrite(state, o, o);
}
BENCHMARK(BM_OwnFieldsPlainObject);

void BM_FieldTwoLevelsUp(benchmark::State& state) {
    QBObjectBase* top = NewPlain();
    QBObjectBase* mid = NewPlain();
    QBObjectBase* o = NewPlain();
    mid->m_prototype = top;
    o->m_prototype = mid;
    ReadReadWrite(state, o, top);
}
BENCHMARK(BM_FieldTwoLevelsUp);

} // namespace

BENCHMARK_MAIN();
