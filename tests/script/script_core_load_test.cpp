// The library in the game load: the header's object-semantics flag builds the standard objects while the header is
// read, the resource object follows the last chunk, and a later load without the flag starts without any of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "value/RefArray.h"
#include "vm/Script.h"
#include "world/ObjectDef.h"

namespace {

const char* kGame = R"(
game "Library Load"
runtime 2
%FLAGS%
object obj_a
end
object obj_b
end
code thing_code
  exit.i
end
code main
  exit.i
end
script qvl_Script_thing thing_code
script qvl_Script_obj_a thing_code
globalinit main
)";

std::vector<uint8_t> Build(bool objectSemantics) {
    std::string text = kGame;
    text.replace(text.find("%FLAGS%"), 7, objectSemantics ? "flags 0x8000" : "");
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &out, &error)) << error;
    return out;
}

RValue Own(QBObjectBase* obj, const char* name) {
    RValue v;
    JS_Object_GetOwnProperty(obj, &v, name);
    return v;
}

// A load in a fresh process state: the collector's global objects from the previous load are let go first.
bool Load(bool objectSemantics) {
    Script_Init();
    GameData_Free();
    Object_FreeAll();
    GC_ResetForShutdown();
    return GameData_LoadFromMemory(Build(objectSemantics));
}

TEST(ScriptCoreLoad, TheHeaderFlagBuildsTheLibraryAndTheResourceObject) {
    Script_InstallStdLib();
    ASSERT_TRUE(Load(true)) << GameData_LastError();
    ASSERT_NE(g_GlobalObject, nullptr);
    ASSERT_NE(g_JSObjectPrototype, nullptr);
    RValue object = Own(g_GlobalObject, "Object");
    ASSERT_EQ(RValue_Kind(&object), VALUE_OBJECT);
    EXPECT_EQ(object.pObj->FindSlot(0)->pObj, g_JSObjectPrototype);
    EXPECT_EQ(g_GlobalObject->GetScopeLink(), g_JSNamespaceObject);
    RValue resource = Own(g_GlobalObject, "resource");
    ASSERT_EQ(RValue_Kind(&resource), VALUE_OBJECT);
    EXPECT_EQ(resource.flags & 7, JS_ATTR_ENUMERABLE);
    EXPECT_EQ(resource.pObj->m_prototype, g_JSObjectPrototype);
    EXPECT_EQ(Own(resource.pObj, "obj_b").val, 1);
    EXPECT_EQ(Own(resource.pObj, "thing").val, 0);
    // An object and a script share a name: the script (a later kind) wins.
    EXPECT_EQ(Own(resource.pObj, "obj_a").val, 1);
    EXPECT_EQ(Own(resource.pObj, "obj_a").flags & 7, JS_ATTR_ENUMERABLE);

    // The next load, without the flag, has none of it.
    ASSERT_TRUE(Load(false)) << GameData_LastError();
    EXPECT_EQ(g_JSObjectPrototype, nullptr);
    EXPECT_EQ(g_JSFunctionPrototype, nullptr);
    EXPECT_EQ(g_JSNamespaceObject, nullptr);
    for (const char* name : {"Object", "Function", "resource", "qv", "global", "parseInt"}) {
        const RValue v = Own(g_GlobalObject, name);
        EXPECT_EQ(RValue_Kind(&v), VALUE_UNSET) << name;
    }
    EXPECT_EQ(g_GlobalObject->GetScopeLink(), nullptr);

    // And the library comes back with the flag.
    ASSERT_TRUE(Load(true)) << GameData_LastError();
    EXPECT_NE(g_JSObjectPrototype, nullptr);
    RValue again = Own(g_GlobalObject, "resource");
    EXPECT_EQ(RValue_Kind(&again), VALUE_OBJECT);
    Script_Init();
    GameData_Free();
    Object_FreeAll();
}

} // namespace
