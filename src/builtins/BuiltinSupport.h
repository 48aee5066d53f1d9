// BuiltinSupport.h: what every built-in family source needs: the call signature and table, the argument getters,
// value conversions and the runtime error.
#pragma once

#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
