// The keyboard and mouse variables of device 0 as the input code defines them in the built-in variable table: a write
// reaches the input state (rounded to an integer, its range checked there; keyboard_lastchar: the first byte of its
// text) and a read gives the input state back.
#include <gtest/gtest.h>

#include <string>

#include "input/InputInstall.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "world/BuiltinVariables.h"

namespace {

class InputVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_End();
        IO_ResetState();
        IO_Init({});
        Input_Install();
        Variable_BuiltIn_Init();
    }
    void TearDown() override {
        Variable_BuiltIn_Free();
        IO_End();
    }
    static int Id(const char* name) {
        const int id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, Variable_BuiltIn_Boundary()) << name; // a global variable
        return id;
    }
    static bool Set(const char* name, const RValue& v) {
        return Variable_BuiltIn_Set(nullptr, Id(name), VARIABLE_NO_INDEX, &v);
    }
    static RValue Get(const char* name) {
        RValue r = RValue_MakeUnset();
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, Id(name), VARIABLE_NO_INDEX, &r)) << name;
        return r;
    }
    static double Real(const char* name) {
        RValue r = Get(name);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
        return r.val;
    }
    static std::string Text(const char* name) {
        RValue r = Get(name);
        const char* t = RValue_StringText(&r);
        std::string text = t ? t : "<none>";
        RValue_Free(&r);
        return text;
    }
};

TEST_F(InputVariablesTest, WritesReachTheInputStateRoundedAndRangeChecked) {
    struct Case {
        const char* name;
        double written;
        double read; // what the variable and the input state hold afterwards
    };
    const Case cases[] = {
        {"mouse_button", 2.4, 2},       {"mouse_button", 7, 2},                                // no such button: kept
        {"mouse_lastbutton", 3, 3},     {"keyboard_key", 65.5, 66}, {"keyboard_key", 300, 66}, // no such key: kept
        {"keyboard_lastkey", 12.5, 12},                                                        // halves to even
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Set(c.name, RValue_MakeReal(c.written))) << c.name;
        EXPECT_EQ(Real(c.name), c.read) << c.name << " " << c.written;
    }
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_EQ(IO_GetMouseLastButton(0), 3);
    EXPECT_EQ(IO_GetKeyboardKey(), 66);
    EXPECT_EQ(IO_GetLastKey(), 12);
}

TEST_F(InputVariablesTest, CharacterAndStringVariablesTakeText) {
    RValue text = RValue_MakeUndefined();
    RValue_SetString(&text, "Zebra");
    ASSERT_TRUE(Set("keyboard_lastchar", text)); // the first byte
    EXPECT_EQ(IO_GetLastChar(), uint32_t('Z'));
    EXPECT_EQ(Text("keyboard_lastchar"), "Z");
    ASSERT_TRUE(Set("keyboard_lastchar", RValue_MakeReal(66))); // no text: nothing changes
    EXPECT_EQ(Text("keyboard_lastchar"), "Z");
    ASSERT_TRUE(Set("keyboard_string", text));
    EXPECT_EQ(Text("keyboard_string"), "Zebra");
    EXPECT_EQ(std::string(IO_GetKeyboardString()), "Zebra");
    RValue_Free(&text);
    // The mouse position in the room is read-only.
    EXPECT_FALSE(Variable_BuiltIn_Entry(Id("mouse_x"))->hasSetter);
    EXPECT_FALSE(Variable_BuiltIn_Entry(Id("mouse_y"))->hasSetter);
}

} // namespace
