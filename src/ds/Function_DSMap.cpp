// Function_DSMap.cpp: the ds_map_* built-ins. Each holds "DsMutex" from before it reads its arguments until it
// returns (also when an error unwinds through it), validates the map id, calls one CDS_Map operation and shapes the
// result. Async producers fill maps on other threads under the same lock, so no built-in sees a map half-built.
#include "ds/Function_DSMap.h"

#include <string>

#include "ds/DSMap.h"
#include "ds/DSMapText.h"
#include "ds/DSPools.h"
#include "ds/DSProxy.h"
#include "ds/SecureMap.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"

namespace {

constexpr const char* MSG_INVALID_LIST = "Invalid list index for value";
constexpr const char* MSG_INVALID_MAP = "Invalid map index for value";
constexpr const char* MSG_SAME_MAP = "Unable to use same map for replace";

void SetBool(RValue& result, bool b) {
    RValue_Free(&result);
    result = RValue_MakeBool(b);
}

// A counted copy with the nested-structure marks (bits 24 to 31 of the kind word) cleared.
void SetUnmarked(RValue& result, const RValue* v) {
    RValue tmp;
    tmp.v64 = 0;
    tmp.flags = 0;
    tmp.kind = VALUE_UNDEFINED;
    RValue_CopyInto(&tmp, v);
    tmp.kind &= MASK_KIND_RVALUE;
    RValue_Free(&result);
    result = tmp;
}

void SetKeyOrUndefined(RValue& result, const RValue* key) {
    if (key)
        SetUnmarked(result, key);
    else {
        RValue_Free(&result);
        result = RValue_MakeUndefined();
    }
}

// ---- Creation and destruction -------------------------------------------------------------------------------------

// ds_map_create ([buckets])
void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    const int32_t buckets = argc == 1 ? Arg_GetInt32(args, argc, 0) : CDS_Map::DEFAULT_BUCKETS;
    const int32_t id = DS_NewMapIndex();
    g_DSMapPool.slots[id] = new CDS_Map(buckets);
    RValue_SetReal(&result, id);
}

// ds_map_destroy (id): an id outside the pool is an error, an empty slot inside it is ignored.
void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    const int32_t id = Arg_GetInt32(args, argc, 0);
    if (id < 0 || id >= g_DSMapPool.count) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    DS_DestroyId(ds_type_map, id);
}

// ds_map_clear (id)
void F_DsMapClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) m->Clear();
}

// ds_map_copy (id, source)
void F_DsMapCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    CDS_Map* src = DS_ArgMap(args, argc, 1);
    if (!src) return;
    m->Assign(src);
}

// ds_map_size (id)
void F_DsMapSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) RValue_SetReal(&result, m->Size());
}

// ds_map_empty (id)
void F_DsMapEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) RValue_SetReal(&result, m->Empty() ? 1.0 : 0.0);
}

// ---- Adding, setting, replacing -----------------------------------------------------------------------------------

// ds_map_add (id, key, value): 1 when added, 0 when the key was there.
void F_DsMapAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    RValue_SetReal(&result, 0.0);
    if (CDS_Map* m = DS_ArgMap(args, argc, 0))
        if (m->Add(Arg_Value(args, argc, 1), Arg_Value(args, argc, 2))) RValue_SetReal(&result, 1.0);
}

// ds_map_set (id, key, value)
void F_DsMapSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) m->Set(Arg_Value(args, argc, 1), Arg_Value(args, argc, 2), nullptr);
}

// ds_map_set_pre (id, key, value): the result is the given value, written before anything is checked.
void F_DsMapSetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    const RValue* value = Arg_Value(args, argc, 2);
    if (&result != value) RValue_Copy(&result, value);
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) m->Set(Arg_Value(args, argc, 1), value, nullptr);
}

// ds_map_set_post (id, key, value): the value the key held before (marks kept), or the given one for a new key.
void F_DsMapSetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) m->Set(Arg_Value(args, argc, 1), Arg_Value(args, argc, 2), &result);
}

// The value of ds_map_add_list / ds_map_add_map: a plain real (no other kind, no marks) naming a live structure.
bool PlainRealNames(const RValue* v, int32_t type) {
    if (v->kind != VALUE_REAL) return false;
    return DS_IsLive(type, Real_TruncToInt32(v->val));
}

void AddNested(RValue& result, int argc, RValue* args, int32_t type, uint32_t mark, const char* message) {
    DsMutexScope lock;
    RValue_SetReal(&result, 0.0);
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    const RValue* value = Arg_Value(args, argc, 2);
    if (!PlainRealNames(value, type)) {
        Runtime_Error("%s", message);
        return;
    }
    RValue marked = *value; // a real: nothing to count
    marked.kind = mark;
    if (m->Add(Arg_Value(args, argc, 1), &marked)) RValue_SetReal(&result, 1.0);
}

// ds_map_add_list (id, key, list)
void F_DsMapAddList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AddNested(result, argc, args, ds_type_list, DS_MARK_LIST, MSG_INVALID_LIST);
}

// ds_map_add_map (id, key, map): the map itself is accepted.
void F_DsMapAddMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AddNested(result, argc, args, ds_type_map, DS_MARK_MAP, MSG_INVALID_MAP);
}

// ds_map_replace (id, key, value): 1 when the key existed, 0 when the pair was added.
void F_DsMapReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    RValue_SetReal(&result, 0.0);
    if (CDS_Map* m = DS_ArgMap(args, argc, 0))
        RValue_SetReal(&result, m->Replace(Arg_Value(args, argc, 1), Arg_Value(args, argc, 2)) ? 1.0 : 0.0);
}

void ReplaceNested(RValue& result, int argc, RValue* args, int32_t type, uint32_t mark, const char* message) {
    DsMutexScope lock;
    RValue_SetReal(&result, 0.0);
    int32_t mapId = -1;
    CDS_Map* m = DS_ArgMap(args, argc, 0, &mapId);
    if (!m) return;
    const int32_t nestedId = Arg_GetInt32(args, argc, 2);
    if (type == ds_type_map && nestedId == mapId) {
        Runtime_Error("%s", MSG_SAME_MAP);
        return;
    }
    if (!DS_IsLive(type, nestedId)) {
        Runtime_Error("%s", message);
        return;
    }
    // The given value keeps its kind (any numeric kind, or a text that starts with a digit) and gains the mark.
    RValue marked;
    marked.v64 = 0;
    marked.flags = 0;
    marked.kind = VALUE_UNDEFINED;
    RValue_CopyInto(&marked, Arg_Value(args, argc, 2));
    marked.kind = (marked.kind & 0x0FFFFFFFu & ~DS_MARK_MASK) | mark;
    RValue_SetReal(&result, m->Replace(Arg_Value(args, argc, 1), &marked) ? 1.0 : 0.0);
    RValue_Free(&marked);
}

// ds_map_replace_list (id, key, list)
void F_DsMapReplaceList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ReplaceNested(result, argc, args, ds_type_list, DS_MARK_LIST, MSG_INVALID_LIST);
}

// ds_map_replace_map (id, key, map): a map never nests in itself through replace.
void F_DsMapReplaceMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ReplaceNested(result, argc, args, ds_type_map, DS_MARK_MAP, MSG_INVALID_MAP);
}

// ---- Lookups ------------------------------------------------------------------------------------------------------

// ds_map_delete (id, key)
void F_DsMapDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) m->Delete(Arg_Value(args, argc, 1));
}

// ds_map_exists (id, key)
void F_DsMapExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) RValue_SetReal(&result, m->Find(Arg_Value(args, argc, 1)) ? 1.0 : 0.0);
}

// ds_map_find_value (id, key): the value without marks, undefined when absent.
void F_DsMapFindValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    const RValue* pair = m->Find(Arg_Value(args, argc, 1));
    SetKeyOrUndefined(result, pair ? &pair[1] : nullptr);
}

void IsMarked(RValue& result, int argc, RValue* args, uint32_t mark) {
    DsMutexScope lock;
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    const RValue* pair = m->Find(Arg_Value(args, argc, 1));
    if (!pair) {
        RValue_Free(&result);
        result = RValue_MakeUndefined();
        return;
    }
    SetBool(result, (pair[1].kind & mark) != 0);
}

// ds_map_is_map (id, key)
void F_DsMapIsMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IsMarked(result, argc, args, DS_MARK_MAP);
}

// ds_map_is_list (id, key)
void F_DsMapIsList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IsMarked(result, argc, args, DS_MARK_LIST);
}

// ds_map_find_first (id)
void F_DsMapFindFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) SetKeyOrUndefined(result, m->FirstKey());
}

// ds_map_find_last (id)
void F_DsMapFindLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) SetKeyOrUndefined(result, m->LastKey());
}

// ds_map_find_next (id, key)
void F_DsMapFindNext(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) SetKeyOrUndefined(result, m->NextKey(Arg_Value(args, argc, 1)));
}

// ds_map_find_previous (id, key)
void F_DsMapFindPrevious(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* m = DS_ArgMap(args, argc, 0)) SetKeyOrUndefined(result, m->PreviousKey(Arg_Value(args, argc, 1)));
}

// ---- Arrays -------------------------------------------------------------------------------------------------------

// ds_map_keys_to_array / ds_map_values_to_array (id[, array]): appends after the given array's elements (the
// array's copy-on-write rules apply), else builds a new array; undefined for an empty map without an array.
// The elements never carry the nested-structure marks: an array is not a data structure, and a mark that travelled
// on into a list or map would make it destroy a structure it does not own.
void ToArray(RValue& result, int argc, RValue* args, int part) {
    DsMutexScope lock;
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    int32_t index = 0;
    if (argc >= 2) {
        if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
            Runtime_Error("expected array got %s\n", RValue_KindName(&args[1]));
        } else {
            RValue_Copy(&result, &args[1]);
            index = result.pArray ? result.pArray->m_length : 0;
        }
    }
    m->ForEach([&](const RValue* k, const RValue* v) {
        RValue cell = *(part == 0 ? k : v);
        cell.kind &= MASK_KIND_RVALUE; // a shallow view: the store below takes its own counted copy
        RValue_SetIndexed(&result, &cell, nullptr, index++);
    });
}

void F_DsMapKeysToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ToArray(result, argc, args, 0);
}

void F_DsMapValuesToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ToArray(result, argc, args, 1);
}

// ---- Text form ----------------------------------------------------------------------------------------------------

// ds_map_write (id)
void F_DsMapWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    const std::string text = CDS_Map_WriteToString(m);
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// ds_map_read (id, text[, legacy]): the legacy flag is read and has no effect on maps.
void F_DsMapRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    CDS_Map* m = DS_ArgMap(args, argc, 0);
    if (!m) return;
    const std::string text = Arg_GetString(args, argc, 1);
    if (argc > 2) (void)Arg_GetInt32(args, argc, 2);
    CDS_Map_ReadFromString(m, text.c_str());
}

} // namespace

void InitDSMapFunctions() {
    Function_Add("ds_map_create", F_DsMapCreate, 0, false); // optional bucket count
    Function_Add("ds_map_destroy", F_DsMapDestroy, 1, false);
    Function_Add("ds_map_clear", F_DsMapClear, 1, false);
    Function_Add("ds_map_copy", F_DsMapCopy, 2, false);
    Function_Add("ds_map_size", F_DsMapSize, 1, false);
    Function_Add("ds_map_empty", F_DsMapEmpty, 1, false);
    Function_Add("ds_map_add", F_DsMapAdd, 3, false);
    Function_Add("ds_map_set", F_DsMapSet, 3, false);
    Function_Add("ds_map_set_pre", F_DsMapSetPre, 3, false);
    Function_Add("ds_map_set_post", F_DsMapSetPost, 3, false);
    Function_Add("ds_map_add_list", F_DsMapAddList, 3, false);
    Function_Add("ds_map_add_map", F_DsMapAddMap, 3, false);
    Function_Add("ds_map_replace", F_DsMapReplace, 3, false);
    Function_Add("ds_map_replace_list", F_DsMapReplaceList, 3, false);
    Function_Add("ds_map_replace_map", F_DsMapReplaceMap, 3, false);
    Function_Add("ds_map_delete", F_DsMapDelete, 2, false);
    Function_Add("ds_map_exists", F_DsMapExists, 2, false);
    Function_Add("ds_map_keys_to_array", F_DsMapKeysToArray, -1, false);
    Function_Add("ds_map_values_to_array", F_DsMapValuesToArray, -1, false);
    Function_Add("ds_map_find_value", F_DsMapFindValue, 2, false);
    Function_Add("ds_map_is_map", F_DsMapIsMap, 2, false);
    Function_Add("ds_map_is_list", F_DsMapIsList, 2, false);
    Function_Add("ds_map_find_previous", F_DsMapFindPrevious, 2, false);
    Function_Add("ds_map_find_next", F_DsMapFindNext, 2, false);
    Function_Add("ds_map_find_first", F_DsMapFindFirst, 1, false);
    Function_Add("ds_map_find_last", F_DsMapFindLast, 1, false);
    Function_Add("ds_map_write", F_DsMapWrite, 1, false);
    Function_Add("ds_map_read", F_DsMapRead, 2, false); // optional legacy flag
    InitDSSecureMapFunctions();
}

void DS_InstallMaps() {
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSCoreFunctions);
    Runner_AddRegistrar(RegistrationPhase::DS, InitDSMapFunctions);
}
