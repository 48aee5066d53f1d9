// Function_DSStack.cpp: the ds_stack_*, ds_queue_* and ds_priority_* built-ins. Each validates
// its id in the pool of its type ("Data structure with index does not exist."), calls one operation of the storage
// and shapes the result. Values handed back are counted copies; an empty structure is never an error.
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds/DSStackCommon.h"
#include "ds/DSStackFamily.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// A counted copy of the value, or undefined for none.
void SetCopyOrUndefined(RValue& result, const RValue* v) {
    // The new value is complete before the old result is released, so v stays readable even if
    // result held the last reference to the same data. Without a v the copy stays undefined, which
    // is how an empty structure or a failed search reaches the script.
    RValue copy = RValue_MakeUndefined();
    if (v) RValue_CopyInto(&copy, v);
    RValue_Free(&result);
    result = copy;
}

// The length is passed explicitly, so the string is built from text.size() bytes and not by
// looking for a terminator.
void SetText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// ---- The frame every family shares ----------------------------------------------------------------------------------

template <class T>
struct Family;
// The primary template is only declared, so using a shared built-in with a type that has no
// specialisation fails to compile. A new structure type has to supply the same three members: the
// type number for DS_DestroyId, the pool for F_Create, and the argument lookup for the rest.
template <>
struct Family<CDS_Stack> {
    static constexpr int32_t type = ds_type_stack;
    static DS_Pool<CDS_Stack>& Pool() { return g_DSStackPool; }
    // Returns null when argument i names no usable structure, and callers then return without
    // touching their result. The optional id receives the index for callers that need the number
    // as well as the object.
    static CDS_Stack* Arg(const RValue* a, int n, int i, int32_t* id = nullptr) { return DS_ArgStack(a, n, i, id); }
};
template <>
struct Family<CDS_Queue> {
    static constexpr int32_t type = ds_type_queue;
    static DS_Pool<CDS_Queue>& Pool() { return g_DSQueuePool; }
    static CDS_Queue* Arg(const RValue* a, int n, int i, int32_t* id = nullptr) { return DS_ArgQueue(a, n, i, id); }
};
template <>
struct Family<CDS_Priority> {
    static constexpr int32_t type = ds_type_priority;
    static DS_Pool<CDS_Priority>& Pool() { return g_DSPriorityPool; }
    static CDS_Priority* Arg(const RValue* a, int n, int i, int32_t* id = nullptr) {
        return DS_ArgPriority(a, n, i, id);
    }
};

// Reserves an index in the pool of T, puts a default-constructed T in that slot and returns the
// index as a real. Arguments are ignored. Queues and priority queues are created here, while
// ds_stack_create goes through DS_StackCreate.
template <class T>
void F_Create(RValue& result, CInstance*, CInstance*, int, RValue*) {
    DS_Pool<T>& pool = Family<T>::Pool();
    const int32_t id = pool.Allocate();
    pool.slots[id] = new T();
    RValue_SetReal(&result, id);
}

template <class T>
void F_Destroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The lookup serves only to validate the argument and to obtain the index; the object is not
    // deleted here, because DS_DestroyId does the removal from the type and the index.
    int32_t id = -1;
    if (!Family<T>::Arg(args, argc, 0, &id)) return;
    DS_DestroyId(Family<T>::type, id);
}

template <class T>
void F_Clear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (T* s = Family<T>::Arg(args, argc, 0)) s->Clear();
}

// The first id is the destination and the second the source. The source is looked up only once the
// destination is known to exist, so a call with two bad ids stops at the first.
template <class T>
void F_Copy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    T* s = Family<T>::Arg(args, argc, 0);
    if (!s) return;
    T* source = Family<T>::Arg(args, argc, 1);
    if (!source) return;
    s->Assign(source);
}

template <class T>
void F_Size(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (T* s = Family<T>::Arg(args, argc, 0)) RValue_SetReal(&result, s->Size());
}

// The answer is a real, 1.0 or 0.0, not a bool value.
template <class T>
void F_Empty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (T* s = Family<T>::Arg(args, argc, 0)) RValue_SetReal(&result, s->Empty() ? 1.0 : 0.0);
}

template <class T>
void F_Write(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (T* s = Family<T>::Arg(args, argc, 0)) SetText(result, s->WriteToString());
}

// The legacy flag of ds_stack_read and ds_queue_read: a third argument whose integer value is above 0; of
// ds_priority_read: a third argument that is true by the bool getter.
template <class T>
bool LegacyFlag(int argc, RValue* args) {
    // The argument count is tested first, so the getter never runs for a missing flag. With a
    // third argument of 1 the result is true; with 0 or -1 it is false.
    return argc > 2 && Arg_GetInt32(args, argc, 2) > 0;
}
// This specialisation has to stay ahead of the first use of LegacyFlag<CDS_Priority>, which comes
// with the instantiation of F_Read for priority queues; C++ requires it to be declared before that
// point.
template <>
bool LegacyFlag<CDS_Priority>(int argc, RValue* args) {
    return argc > 2 && Arg_GetBool(args, argc, 2);
}

template <class T>
void F_Read(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    T* s = Family<T>::Arg(args, argc, 0);
    if (!s) return;
    // Text and flag are both fetched before ReadFromString is called, so an error raised while
    // reading an argument leaves the structure as it was. The local string owns the characters for
    // the whole call, and they are handed over as zero-terminated text.
    const std::string text = Arg_GetString(args, argc, 1);
    const bool legacy = LegacyFlag<T>(argc, args);
    s->ReadFromString(text.c_str(), legacy);
}

// ---- Stack ----------------------------------------------------------------------------------------------------------

void F_StackCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, DS_StackCreate()); }

void F_StackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) { // a push without a value is refused as a missing structure, whatever the id
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    CDS_Stack* s = DS_ArgStack(args, argc, 0);
    if (!s) return;
    // Values go in from left to right: for (id, 10, 20) argc is 3, so 10 is pushed first and 20
    // last, which leaves 20 on top.
    for (int i = 1; i < argc; ++i) s->Push(args[i]);
}

void F_StackPop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Stack* s = DS_ArgStack(args, argc, 0);
    if (!s) return;
    // Pop writes the value straight into result. When it reports that there was none, whatever
    // result held is released; undefined is not written explicitly here, as it is in F_StackTop.
    if (!s->Pop(&result)) RValue_Free(&result);
}

// Leaves the value on the stack and hands out a counted copy, so the script's value outlives a
// later pop or clear.
void F_StackTop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Stack* s = DS_ArgStack(args, argc, 0)) SetCopyOrUndefined(result, s->Top());
}

// ---- Queue ----------------------------------------------------------------------------------------------------------

void F_QueueEnqueue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Unlike F_StackPush there is no check for missing values: with only an id the loop does not
    // run and the queue is unchanged.
    CDS_Queue* q = DS_ArgQueue(args, argc, 0);
    if (!q) return;
    for (int i = 1; i < argc; ++i) q->Enqueue(args[i]);
}

void F_QueueDequeue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Queue* q = DS_ArgQueue(args, argc, 0);
    if (!q) return;
    // Same arrangement as F_StackPop: a false return means nothing was written, so the old result
    // is released.
    if (!q->Dequeue(&result)) RValue_Free(&result);
}

void F_QueueHead(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Queue* q = DS_ArgQueue(args, argc, 0)) SetCopyOrUndefined(result, q->Head());
}

void F_QueueTail(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Queue* q = DS_ArgQueue(args, argc, 0)) SetCopyOrUndefined(result, q->Tail());
}

// ---- Priority queue -------------------------------------------------------------------------------------------------

void F_PriorityAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Argument 1 is the value and argument 2 its priority, the same order as in F_PriorityChange.
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) p->Add(*Arg_Value(args, argc, 1), *Arg_Value(args, argc, 2));
}

// Nothing is returned, so a script cannot tell from this call whether the value was found;
// ds_priority_find_priority answers that with undefined for a missing value.
void F_PriorityChange(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0))
        p->ChangePriority(*Arg_Value(args, argc, 1), *Arg_Value(args, argc, 2));
}

void F_PriorityFindPriority(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0))
        SetCopyOrUndefined(result, p->FindPriority(*Arg_Value(args, argc, 1)));
}

void F_PriorityDeleteValue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) p->DeleteValue(*Arg_Value(args, argc, 1));
}

// Removal and result are both left to DeleteMin, including what result holds for an empty queue.
// No release follows here, in contrast to F_StackPop and F_QueueDequeue.
void F_PriorityDeleteMin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) p->DeleteMin(&result);
}

// The entry stays in the queue; only DeleteMin takes it out. FindMin returning null becomes
// undefined.
void F_PriorityFindMin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) SetCopyOrUndefined(result, p->FindMin());
}

void F_PriorityDeleteMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) p->DeleteMax(&result);
}

void F_PriorityFindMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Priority* p = DS_ArgPriority(args, argc, 0)) SetCopyOrUndefined(result, p->FindMax());
}

} // namespace

void InitDSStackQueueFunctions() {
    // InitDSPriorityFunctions makes the same call, so neither registrar depends on the other
    // having run, and the hooks are registered twice when both do.
    DS_RegisterGridStackHooks();
    Function_Add("ds_stack_create", F_StackCreate, 0, false);
    Function_Add("ds_stack_destroy", F_Destroy<CDS_Stack>, 1, false);
    Function_Add("ds_stack_clear", F_Clear<CDS_Stack>, 1, false);
    Function_Add("ds_stack_copy", F_Copy<CDS_Stack>, 2, false);
    Function_Add("ds_stack_size", F_Size<CDS_Stack>, 1, false);
    Function_Add("ds_stack_empty", F_Empty<CDS_Stack>, 1, false);
    // The count is -1 where the handler walks argc itself, as here and for ds_queue_enqueue, since
    // any number of values may follow the id.
    Function_Add("ds_stack_push", F_StackPush, -1, false);
    Function_Add("ds_stack_pop", F_StackPop, 1, false);
    Function_Add("ds_stack_top", F_StackTop, 1, false);
    Function_Add("ds_stack_write", F_Write<CDS_Stack>, 1, false);
    // The count covers the id and the text; F_Read looks for the optional legacy flag through
    // argc.
    Function_Add("ds_stack_read", F_Read<CDS_Stack>, 2, false);

    Function_Add("ds_queue_create", F_Create<CDS_Queue>, 0, false);
    Function_Add("ds_queue_destroy", F_Destroy<CDS_Queue>, 1, false);
    Function_Add("ds_queue_clear", F_Clear<CDS_Queue>, 1, false);
    Function_Add("ds_queue_copy", F_Copy<CDS_Queue>, 2, false);
    Function_Add("ds_queue_size", F_Size<CDS_Queue>, 1, false);
    Function_Add("ds_queue_empty", F_Empty<CDS_Queue>, 1, false);
    Function_Add("ds_queue_enqueue", F_QueueEnqueue, -1, false);
    Function_Add("ds_queue_dequeue", F_QueueDequeue, 1, false);
    Function_Add("ds_queue_head", F_QueueHead, 1, false);
    Function_Add("ds_queue_tail", F_QueueTail, 1, false);
    Function_Add("ds_queue_write", F_Write<CDS_Queue>, 1, false);
    Function_Add("ds_queue_read", F_Read<CDS_Queue>, 2, false);
}

void InitDSPriorityFunctions() {
    DS_RegisterGridStackHooks();
    Function_Add("ds_priority_create", F_Create<CDS_Priority>, 0, false);
    Function_Add("ds_priority_destroy", F_Destroy<CDS_Priority>, 1, false);
    Function_Add("ds_priority_clear", F_Clear<CDS_Priority>, 1, false);
    Function_Add("ds_priority_copy", F_Copy<CDS_Priority>, 2, false);
    Function_Add("ds_priority_size", F_Size<CDS_Priority>, 1, false);
    Function_Add("ds_priority_empty", F_Empty<CDS_Priority>, 1, false);
    Function_Add("ds_priority_add", F_PriorityAdd, 3, false);
    Function_Add("ds_priority_change_priority", F_PriorityChange, 3, false);
    Function_Add("ds_priority_find_priority", F_PriorityFindPriority, 2, false);
    Function_Add("ds_priority_delete_value", F_PriorityDeleteValue, 2, false);
    Function_Add("ds_priority_delete_min", F_PriorityDeleteMin, 1, false);
    Function_Add("ds_priority_find_min", F_PriorityFindMin, 1, false);
    Function_Add("ds_priority_delete_max", F_PriorityDeleteMax, 1, false);
    Function_Add("ds_priority_find_max", F_PriorityFindMax, 1, false);
    Function_Add("ds_priority_write", F_Write<CDS_Priority>, 1, false);
    Function_Add("ds_priority_read", F_Read<CDS_Priority>, 2, false);
}

// Only queues the registrars; the built-ins are added when the runner reaches each phase. The CSV
// loader belongs to the File phase, the other three to the DS phase.
void DS_InstallGridStack() {
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSStackQueueFunctions);
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSPriorityFunctions);
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSGridFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitLoadCsvFunction);
}
