// BuiltinTest.cpp: the by-name built-in caller of the built-in tests.
#include "BuiltinTest.h"

#include <stdexcept>

#include "builtins/GameFamily.h"
#include "builtins/MathFamily.h"
#include "builtins/MiscFamily.h"
#include "value/DisplayText.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/RuntimeError.h"
#include "world/WorldServices.h"

void BuiltinTest_Register() {
    // A game run through the runner frees the function table at its end, so the families are registered again
    // whenever the table has lost them.
    RuntimeError_Install(); // the VM's error handler: throws, or only flags errors in capture mode
    if (Function_FindBuiltin("sin") >= 0) return;
    g_NewerRuntimeMode = true; // the collector built-ins exist only in the newer runtime mode
    InitMathFunctions();
    InitMiscFunctions();
    InitGameFunctions();
}

Val MakeArray(std::initializer_list<Val> elements) {
    Val a;
    RefDynamicArrayOfRValue* arr = RValue_CreateArray(&a.v, static_cast<int32_t>(elements.size()));
    int i = 0;
    for (const Val& e : elements) RValue_Copy(&arr->m_elements[i++], &e.v);
    return a;
}

Val ElementOf(const Val& array, int i) {
    if (RValue_Kind(&array.v) != VALUE_ARRAY || !array.v.pArray || i < 0 || i >= array.v.pArray->m_length)
        throw std::runtime_error("no such element");
    return Val::Of(array.v.pArray->m_elements[i]);
}

int ArrayLength(const Val& array) {
    if (RValue_Kind(&array.v) != VALUE_ARRAY) throw std::runtime_error("not an array");
    return array.v.pArray ? array.v.pArray->m_length : 0;
}

Val CallArgs(const char* name, const std::vector<Val>& args) { return CallAs(nullptr, nullptr, name, args); }

Val CallAs(QBObjectBase* self, QBObjectBase* other, const char* name, const std::vector<Val>& args) {
    BuiltinTest_Register();
    const int index = Function_FindBuiltin(name);
    if (index < 0) throw std::runtime_error(std::string("no built-in named ") + name);
    TRoutine routine = nullptr;
    Function_Get(index, nullptr, &routine, nullptr);
    std::vector<RValue> cells(args.size());
    for (size_t i = 0; i < args.size(); ++i) RValue_CopyInto(&cells[i], &args[i].v);
    RValue result = RValue_MakeUndefined();
    ScratchString_Reset();
    struct Release {
        std::vector<RValue>& cells;
        ~Release() {
            for (RValue& c : cells) RValue_Free(&c);
        }
    } release{cells};
    CurrentBuiltinScope scope(name);
    routine(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
            static_cast<int>(cells.size()), cells.data());
    return Val::Adopt(result);
}

Val Call(const char* name, std::initializer_list<Val> args) { return CallArgs(name, std::vector<Val>(args)); }

std::string CallError(const char* name, std::initializer_list<Val> args) {
    try {
        Call(name, args);
    } catch (const QBQVLException& e) {
        return e.Text();
    }
    return "";
}
