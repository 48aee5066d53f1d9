// Function_DSCore.cpp: ds_set_precision and ds_exists, the built-ins shared by every data-structure type.
#include "ds/DSCompare.h"
#include "ds/DSPools.h"
#include "ds/Function_DSMap.h"
#include "value/ArgGetters.h"
#include "vm/BuiltinFunction.h"

namespace {

// ds_set_precision (x): stores |x|; the result is left as the caller preset it.
void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DS_SetPrecision(Arg_GetReal(args, argc, 0));
}

// ds_exists (id, type): 1 when the id is live in that type's pool, else 0; never reports a missing structure.
void F_DsExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    const int32_t id = Arg_GetInt32(args, argc, 0);
    const int32_t type = Arg_GetInt32(args, argc, 1);
    RValue_Free(&result);
    result = RValue_MakeReal(DS_IsLive(type, id) ? 1.0 : 0.0);
}

} // namespace

void InitDSCoreFunctions() {
    Function_Add("ds_set_precision", F_DsSetPrecision, 1, false);
    Function_Add("ds_exists", F_DsExists, 2, false);
}
