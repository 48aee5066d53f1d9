// Helpers of the loader tests: building games in-process and finding chunks in the bytes.
#pragma once

#include <gtest/gtest.h>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Script.h"

#include <cstring>
#include <string>
#include <vector>

namespace loadtest {

inline void ShowDebugMessage(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The built-ins the test games call.
inline void RegisterTestBuiltins() {
    Function_FreeAll();
    Function_Add("show_debug_message", ShowDebugMessage, 1);
    Function_Add("instance_create", ShowDebugMessage, 3);
}

inline std::vector<uint8_t> Build(const std::string& text, bool validate = true) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &out, &error, validate)) << error;
    return out;
}

// Offset of the payload of the first chunk with this tag (0 when none).
inline uint32_t FindChunk(const std::vector<uint8_t>& f, const char* tag, uint32_t* size = nullptr) {
    for (size_t pos = 8; pos + 8 <= f.size();) {
        uint32_t s;
        std::memcpy(&s, f.data() + pos + 4, 4);
        if (std::memcmp(f.data() + pos, tag, 4) == 0) {
            if (size) *size = s;
            return uint32_t(pos + 8);
        }
        pos += 8 + size_t(s);
    }
    return 0;
}

inline uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
inline void SetU32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// A small game using strings, globals, a local, a built-in, a script and the global-initialisation list.
inline const char* kGame = R"(
game "Loader Test"
display "Loader Test Game"
constant MAX_LIVES "3"
constant "@@SleepMargin" "4"
constant "@@DrawColour" "0xFF0000"
constant VersionMajor "2"
code gml_init
    push.s "hello"
    pop.v.s global.greeting
    push.i.e 3
    pop.v.i local.n
    push.v local.n
    call.i show_debug_message 1
    popz.v
    push.v global.greeting
    call.i show_debug_message 1
    popz.v
    push.v self.hp
    call.i qvl_Script_twice 1
    pop.v.v global.count
    exit.i
end
code twice args 1
    push.v argpos.#0
    push.i.e 2
    mul.i.v
    ret.v
end
code bye
    push.s "bye"
    call.i show_debug_message 1
    popz.v
    exit.i
end
script qvl_Script_twice twice
script - -
script qvl_Script_bye bye
globalinit gml_init
gameend bye
)";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRegister_ = g_GameData_RegisterBuiltins;
        g_GameData_RegisterBuiltins = RegisterTestBuiltins;
        g_GameData_Quiet = false;
    }
    void TearDown() override {
        Script_Init();
        GameData_Free();
        Function_FreeAll();
        g_GameData_RegisterBuiltins = savedRegister_; // later tests get the registration they started with
    }

private:
    void (*savedRegister_)() = nullptr;
};

} // namespace loadtest
