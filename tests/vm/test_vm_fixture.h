// test_vm_fixture.h: assembles snippets into code objects, runs them in the interpreter over a small fake world.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScriptTable.h"
#include "StringConstants.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/Assembler.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"

// A stand-in instance: the interpreter never looks inside self and other, it hands them to the world.
struct FakeInstance {
    int id;
    int object;
    bool dead = false;
    std::map<int, RValue> vars;
    QBObjectBase* Obj() { return reinterpret_cast<QBObjectBase*>(this); }
};

struct FakeWorld {
    std::vector<std::unique_ptr<FakeInstance>> instances;
    std::map<int, std::vector<int>> children; // object -> child objects
    std::vector<FakeInstance*> destroyDuringLoop;

    static FakeWorld*& Current() {
        static FakeWorld* w = nullptr;
        return w;
    }
    FakeInstance* Add(int object) {
        instances.push_back(std::make_unique<FakeInstance>());
        FakeInstance* i = instances.back().get();
        i->id = 100000 + static_cast<int>(instances.size());
        i->object = object;
        return i;
    }
    static FakeInstance* Of(QBObjectBase* o) {
        for (auto& i : Current()->instances)
            if (i->Obj() == o) return i.get();
        return nullptr;
    }
    bool IsA(int object, int ancestor) const {
        if (object == ancestor) return true;
        auto it = children.find(ancestor);
        if (it == children.end()) return false;
        for (int c : it->second)
            if (IsA(object, c)) return true;
        return false;
    }
    ~FakeWorld() {
        for (auto& i : instances)
            for (auto& v : i->vars) RValue_Free(&v.second);
    }
};

VMWorld FakeWorld_Table();

// Test harness: names become variable ids, strings go to a table the interpreter reads, scripts are cells of the
// script table.
// Checks that `text` contains `part`.
#define EXPECT_HAS(text, part)                                                                                         \
    do {                                                                                                               \
        std::string t_ = (text);                                                                                       \
        EXPECT_NE(t_.find(part), std::string::npos) << "text: \"" << t_ << "\" lacks \"" << (part) << "\"";            \
    } while (0)

class VMTest : public ::testing::Test {
public:
    static TestStringConstants strings;
    static TestScriptTable scripts;

protected:
    void SetUp() override;
    void TearDown() override;

    // Assembles text into a code object with `args` declared arguments and `locals` local cells.
    CCode* Code(const std::string& text, int args = 0, int locals = 16, const char* name = "gml_test");
    // Registers a code object as script n (called as function index 100000 + n).
    CCode* Script(int n, const std::string& text, int args = 0, int locals = 16, const char* name = "gml_Script_s");
    // Runs code and returns its result (undefined when it leaves none).
    RValue Run(CCode* code, QBObjectBase* self = nullptr, QBObjectBase* other = nullptr, int argc = 0,
               RValue* args = nullptr);
    RValue RunText(const std::string& text) { return Run(Code(text)); }
    // Runs and returns the error text ("" when none was thrown).
    std::string RunError(CCode* code, QBObjectBase* self = nullptr);
    std::string RunTextError(const std::string& text) { return RunError(Code(text)); }
    int Var(const std::string& name);

    FakeWorld world;
    std::vector<std::unique_ptr<CCode>> codes;
    std::map<std::string, int> varIds;
};
