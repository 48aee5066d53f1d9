// Function_DSList.cpp: the ds_list_* built-ins and their registrar.
//
// Each built-in validates the list id in argument 0 ("Data structure with index does not exist."), reads its other
// arguments, calls one CDS_List operation and shapes the result. The result arrives preset (undefined from script);
// built-ins that leave it untouched say so. Arguments beyond the count the script passed read as undefined: the
// registered counts are not enforced by the call instruction.
#include <string>

#include "ds/DSList.h"
#include "ds/DSNative.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Console.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#define DS_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// The commonest built-ins take their usual call in line (arguments that are reals naming a live list and an item in
// range, a number stored or read: nothing to report, count or release) and hand every other case, from the start,
// to their full form: a function of its own, reached by a tail call, so that the usual path keeps no frame.
#define DS_FULL_FORM(name) __attribute__((noinline)) DS_BUILTIN(name)

namespace {

// The result becomes a counted copy of an item with its nested marks cleared.
void CopyOutPlain(RValue& result, const RValue* item) {
    // Freeing the result first releases whatever it held, so the copy below does not overwrite a
    // counted value and leak it.
    RValue_Free(&result);
    RValue_CopyInto(&result, item);
    // Masking with MASK_KIND_RVALUE strips the nested-structure marks, so script receives the
    // plain value (for example a real id) rather than one that claims to own a list or map.
    result.kind &= MASK_KIND_RVALUE;
}

DS_BUILTIN(F_DsListCreate) { result = RValue_MakeReal(DS_ListNew()); }

DS_BUILTIN(F_DsListDestroy) {
    const int32_t id = Arg_GetInt32(args, argc, 0);
    // Only ids outside the pool are errors; an id inside the range whose slot is already empty is
    // accepted silently below.
    if (id < 0 || id >= g_DSListPool.count) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    CDS_List* list = g_DSListPool.slots[id];
    if (!list) return; // destroyed already: nothing to do
    // The slot is emptied first, so nothing that the list's marked items lead to can reach it while it goes.
    g_DSListPool.slots[id] = nullptr;
    delete list;
}

DS_BUILTIN(F_DsListClear) {
    // When DS_ArgList yields null the call does nothing more; the same early exit is used by each
    // built-in that takes a list id.
    if (CDS_List* list = DS_ArgList(args, argc, 0)) list->Clear();
}

DS_BUILTIN(F_DsListCopy) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    CDS_List* source = DS_ArgList(args, argc, 1);
    if (!source) return;
    list->Assign(source);
}

DS_FULL_FORM(F_DsListSizeFull) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    result = RValue_MakeReal(list ? list->Size() : 0);
}

DS_BUILTIN(F_DsListSize) {
    if (CDS_List* list = DS_PeekArg(g_DSListPool, args, argc, 0)) {
        result = RValue_MakeReal(list->Size());
        return;
    }
    F_DsListSizeFull(result, self, other, argc, args);
}

DS_BUILTIN(F_DsListEmpty) {
    if (CDS_List* list = DS_ArgList(args, argc, 0)) result = RValue_MakeReal(list->Empty() ? 1.0 : 0.0);
}

DS_FULL_FORM(F_DsListAddFull) {
    if (argc < 2) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    for (int i = 1; i < argc; ++i) list->Add(&args[i]);
}

DS_BUILTIN(F_DsListAdd) {
    if (argc == 2)
        if (CDS_List* list = DS_PeekArg(g_DSListPool, args, argc, 0))
            if (list->AddPlain(&args[1])) return;
    F_DsListAddFull(result, self, other, argc, args);
}

DS_BUILTIN(F_DsListInsert) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const int32_t pos = Arg_GetInt32(args, argc, 1);
    list->Insert(pos, Arg_Value(args, argc, 2));
}

DS_BUILTIN(F_DsListReplace) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const int32_t pos = Arg_GetInt32(args, argc, 1);
    list->Replace(pos, Arg_Value(args, argc, 2));
}

DS_BUILTIN(F_DsListDelete) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    list->Delete(Arg_GetInt32(args, argc, 1));
}

DS_BUILTIN(F_DsListFindIndex) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    result = RValue_MakeReal(list->FindIndex(Arg_Value(args, argc, 1)));
}

DS_FULL_FORM(F_DsListFindValueFull) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const RValue* item = list->GetItem(Arg_GetInt32(args, argc, 1));
    if (item && RValue_Kind(item) == VALUE_REAL) {
        // The usual item, a number: its cell as CopyOutPlain leaves it (marks cleared), with nothing to count.
        RValue_ReleaseGivenUp(&result);
        result = *item;
        result.kind = VALUE_REAL;
        result.flags &= ~RVALUE_FLAG_OWNS_PTR;
    } else if (item) {
        CopyOutPlain(result, item);
    } else {
        RValue_Free(&result);
        result = RValue_MakeUndefined();
    }
}

DS_BUILTIN(F_DsListFindValue) {
    int32_t pos;
    if (CDS_List* list = DS_PeekArg(g_DSListPool, args, argc, 0); list && Arg_PeekInt32(args, argc, 1, &pos)) {
        const RValue* item = list->GetItem(pos);
        if (item && RValue_Kind(item) == VALUE_REAL && !RValue_MayHold(&result)) {
            // As the full form leaves it: the item's cell with its marks and owning flag cleared.
            result = *item;
            result.kind = VALUE_REAL;
            result.flags &= ~RVALUE_FLAG_OWNS_PTR;
            return;
        }
    }
    F_DsListFindValueFull(result, self, other, argc, args);
}

// Shared by ds_list_is_map and ds_list_is_list: an invalid list leaves the result untouched, a
// missing item gives undefined, and otherwise the result is whether the item's kind word carries
// the given mark bit.
void MarkQuery(RValue& result, int argc, RValue* args, uint32_t mark) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const RValue* item = list->GetItem(Arg_GetInt32(args, argc, 1));
    // The result is freed before the new value goes in, so a counted value held there is released.
    RValue_Free(&result);
    result = item ? RValue_MakeBool((item->kind & mark) != 0) : RValue_MakeUndefined();
}

DS_BUILTIN(F_DsListIsMap) { MarkQuery(result, argc, args, DS_MARK_MAP); }
DS_BUILTIN(F_DsListIsList) { MarkQuery(result, argc, args, DS_MARK_LIST); }

// Shared by ds_list_mark_as_list and ds_list_mark_as_map; the result is set to -1 before anything
// is checked, so a bad id or a missing item returns -1.
void MarkEntry(RValue& result, int argc, RValue* args, uint32_t mark) {
    RValue_Free(&result);
    result = RValue_MakeReal(-1);
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    RValue* item = list->GetItem(Arg_GetInt32(args, argc, 1));
    if (!item) return;
    // The mark is set on the stored item, so a later ds_list_is_list or ds_list_is_map at this
    // position reports true; the copy returned below is unmarked.
    item->kind |= mark;
    CopyOutPlain(result, item);
}

DS_BUILTIN(F_DsListMarkAsList) { MarkEntry(result, argc, args, DS_MARK_LIST); }
DS_BUILTIN(F_DsListMarkAsMap) { MarkEntry(result, argc, args, DS_MARK_MAP); }

DS_BUILTIN(F_DsListSort) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    list->Sort(Arg_GetBool(args, argc, 1));
}

DS_BUILTIN(F_DsListShuffle) {
    if (CDS_List* list = DS_ArgList(args, argc, 0)) list->Shuffle();
}

DS_BUILTIN(F_DsListWrite) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    // The text is held in a local string until RValue_SetString has stored it in the result.
    const std::string text = list->WriteToString();
    RValue_SetString(&result, text.c_str());
}

DS_BUILTIN(F_DsListRead) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    // Legacy parsing needs a third argument that is positive: (l, s, 1) is legacy, while (l, s, 0)
    // or (l, s) is not.
    const bool legacy = argc > 2 && Arg_GetInt32(args, argc, 2) > 0;
    const RValue* textArg = Arg_Value(args, argc, 1);
    // A string argument with no backing text returns early, leaving the list unchanged.
    if (RValue_Kind(textArg) == VALUE_STRING && (!textArg->pRefString || !textArg->pRefString->text)) return;
    list->ReadFromString(Arg_GetString(args, argc, 1), legacy);
}

DS_FULL_FORM(F_DsListSetFull) {
    int32_t id = -1;
    CDS_List* list = DS_ArgList(args, argc, 0, &id);
    if (!list) return;
    const int32_t pos = Arg_GetInt32(args, argc, 1);
    if (pos < 0) {
        ReleaseConsole->Output("LIST %d index is negative (%d)\n", id, pos);
        return;
    }
    list->Set(pos, Arg_Value(args, argc, 2), nullptr);
}

DS_BUILTIN(F_DsListSet) {
    int32_t pos;
    if (argc >= 3)
        if (CDS_List* list = DS_PeekArg(g_DSListPool, args, argc, 0); list && Arg_PeekInt32(args, argc, 1, &pos))
            if (list->SetPlain(pos, &args[2])) return;
    F_DsListSetFull(result, self, other, argc, args);
}

DS_BUILTIN(F_DsListSetPost) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const int32_t pos = Arg_GetInt32(args, argc, 1);
    // Set receives the result itself and can write into it, unlike ds_list_set and
    // ds_list_set_pre, which pass nullptr.
    list->Set(pos, Arg_Value(args, argc, 2), &result);
}

DS_BUILTIN(F_DsListSetPre) {
    CDS_List* list = DS_ArgList(args, argc, 0);
    if (!list) return;
    const int32_t pos = Arg_GetInt32(args, argc, 1);
    const RValue* value = Arg_Value(args, argc, 2);
    // The value is stored first, then copied into the result, so ds_list_set_pre returns the given
    // value with whatever kind bits it came with.
    list->Set(pos, value, nullptr);
    RValue_Free(&result);
    RValue_CopyInto(&result, value);
}

} // namespace

void InitDSListFunctions() {
    DS_ListRegisterType();
    // Each entry gives the script name, the handler, the argument count and a flag; the -1 on
    // ds_list_add lets it take any number of values.
    Function_Add("ds_list_create", F_DsListCreate, 0, false);
    Function_Add("ds_list_destroy", F_DsListDestroy, 1, false);
    Function_Add("ds_list_clear", F_DsListClear, 1, false);
    Function_Add("ds_list_copy", F_DsListCopy, 2, false);
    Function_Add("ds_list_size", F_DsListSize, 1, false);
    Function_Add("ds_list_empty", F_DsListEmpty, 1, false);
    Function_Add("ds_list_add", F_DsListAdd, -1, false);
    Function_Add("ds_list_insert", F_DsListInsert, 3, false);
    Function_Add("ds_list_replace", F_DsListReplace, 3, false);
    Function_Add("ds_list_delete", F_DsListDelete, 2, false);
    Function_Add("ds_list_find_index", F_DsListFindIndex, 2, false);
    Function_Add("ds_list_find_value", F_DsListFindValue, 2, false);
    Function_Add("ds_list_is_map", F_DsListIsMap, 2, false);
    Function_Add("ds_list_is_list", F_DsListIsList, 2, false);
    Function_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2, false);
    Function_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2, false);
    Function_Add("ds_list_sort", F_DsListSort, 2, false);
    Function_Add("ds_list_shuffle", F_DsListShuffle, 1, false);
    Function_Add("ds_list_write", F_DsListWrite, 1, false);
    Function_Add("ds_list_read", F_DsListRead, 2, false); // (id, text[, legacy])
    Function_Add("ds_list_set", F_DsListSet, 3, false);
    Function_Add("ds_list_set_post", F_DsListSetPost, 3, false);
    Function_Add("ds_list_set_pre", F_DsListSetPre, 3, false);
}

void DS_InstallLists() {
    DS_InstallServices();
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSListFunctions);
    // qvl_release_mode belongs to the service family, which registers it in its place when it is part of the
    // program; this registrar of the last phase adds it otherwise.
    Runner_AddRegistrar(RegistrationPhase::Quib, DS_RegisterReleaseModeBuiltin);
    // InitDSFastFunctions goes on the release-mode handler list rather than onto a registration
    // phase.
    Runner_AddReleaseModeHandler(InitDSFastFunctions);
}
