// Tests of the native function table: finding libraries beside the game, defining, calling with script values,
// the argument rules, callbacks handed to RegisterCallbacks, unloading. The library is tests/native/qvtestext.c.
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "TempName.h"
#include "value/RValue.h"
#include "vm/Dll.h"

namespace fs = std::filesystem;

namespace {

// The callbacks a library gets, recording what it does with them.
struct Posted {
    int map, subtype;
};
// The library calls plain C functions that carry no context, so what they see goes into globals,
// which SetUp clears.
std::vector<Posted> g_Posted;
std::vector<std::string> g_MapLog;

void PostEvent(int map, int subtype) { g_Posted.push_back({map, subtype}); }
// count is the number of entries, and each entry is three arguments: key, double, text. All three
// must be read in this order even when one goes unused, or the next entry would start at the wrong
// place. A null text means that the number is the value.
int CreateMap(int count, ...) {
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(ap, const char*);
        const double number = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        g_MapLog.push_back(std::string(key) + "=" + (text ? std::string(text) : std::to_string(int(number))));
    }
    va_end(ap);
    // An arbitrary map handle; seeing it again in later calls shows that the library passes on
    // what it was given.
    return 77;
}
bool AddReal(int map, const char* key, double value) {
    g_MapLog.push_back(std::to_string(map) + ":" + key + "=" + std::to_string(int(value)));
    return true;
}
// Logs under the map's handle and, unlike a real map, does not check whether the key is already
// there.
bool AddText(int map, const char* key, const char* value) {
    g_MapLog.push_back(std::to_string(map) + ":" + key + "=" + value);
    return true;
}

RValue Real(double d) { return RValue_MakeReal(d); }
// The caller has to free the string; Call below does so for the arguments it gets.
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, s);
    return v;
}

class DllTable : public ::testing::Test {
protected:
    void SetUp() override {
        DLL_FreeAll();
        // The game folder is the parent of the library's folder, which is why the tests write
        // names as "native/...".
        game = fs::path(QV_NATIVE_TEST_DIR).parent_path().string() + "/";
        DLL_SetGameFolder(game);
        saved = g_DllCallbacks;
        g_Posted.clear();
        g_MapLog.clear();
    }
    // Libraries are freed before the temporary folder goes, as one of them may have been loaded
    // from it.
    void TearDown() override {
        DLL_FreeAll();
        DLL_SetGameFolder("");
        g_DllCallbacks = saved;
        g_DLL_CallsDisabled = false;
        // temp is set only by CopyLibrary; for the other tests there is nothing to remove.
        if (!temp.empty()) fs::remove_all(temp);
    }

    int Define(const char* lib, const char* fn, std::vector<bool> texts, bool textResult) {
        // vector<bool> packs its values and has no bool array to hand over, so they are copied.
        // The four extra slots let a test go past the limit: with 17 texts the full count still
        // reaches DLL_Define, which has to refuse it.
        bool flags[DLL_MAX_ARGUMENTS + 4] = {};
        for (size_t i = 0; i < texts.size() && i < sizeof flags; ++i) flags[i] = texts[i];
        return DLL_Define(lib, fn, 0, int(texts.size()), flags, textResult);
    }
    // The short form for the test library itself; a real result is the default.
    int Define(const char* fn, std::vector<bool> texts, bool textResult = false) {
        return Define("native/qvtestext.dll", fn, texts, textResult);
    }
    // Calls and gives the result as text (strings) or its number printed.
    std::string Call(int index, std::vector<RValue> args) {
        // Starts as undefined, so a call that left the result untouched would print as a kind and
        // not as the 0 a refused call gives.
        RValue result = RValue_MakeUndefined();
        DLL_Call(index, int(args.size()), args.data(), &result);
        std::string out;
        if (RValue_Kind(&result) == VALUE_STRING)
            out = "'" + std::string(RValue_StringText(&result)) + "'";
        else if (RValue_Kind(&result) == VALUE_REAL)
            out = std::to_string(result.val);
        else
            out = "kind " + std::to_string(RValue_Kind(&result));
        RValue_Free(&result);
        // The arguments are freed here, so tests can write Text(...) in place but must make new
        // ones for each call.
        for (RValue& a : args) RValue_Free(&a);
        return out;
    }
    // A copy of the test library under a temporary game folder.
    void CopyLibrary(const std::string& relative) {
        // The copy gets a name of the test's choosing, so that the search for alternative file
        // names can be tried on a real library.
        temp = Test_TempPath("qv_dll_");
        // copy_file does not create missing folders.
        fs::create_directories((temp / relative).parent_path());
        fs::copy_file(fs::path(QV_NATIVE_TEST_DIR) / "libqvtestext.so", temp / relative);
        DLL_SetGameFolder(temp.string());
    }

    std::string game;
    fs::path temp;
    DllCallbacks saved;
};

TEST(DllNames, CandidatesInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
    };
    // Four endings in turn (none, _x64, _arm, _arm64), each first plain and then with "lib" in
    // front. The plain name without an ending is left to with(), as it varies.
    const std::vector<std::string> rest = {"libname.so",     "name_x64.so",   "libname_x64.so",  "name_arm.so",
                                           "libname_arm.so", "name_arm64.so", "libname_arm64.so"};
    auto with = [&](std::string first) {
        std::vector<std::string> v = {first};
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    };
    // A version such as ".so.2" is kept in the first candidate only; the others build on "name". A
    // "lib" already present gets another in front, and a name that is nothing but an extension has
    // one candidate.
    const Case cases[] = {
        {"name.dll", with("name.so")},
        {"name.DLL", with("name.so")},
        {"name", with("name.so")},
        {"name.so", with("name.so")},
        {"name.so.2", with("name.so.2")},
        {"libname.so",
         {"libname.so", "liblibname.so", "libname_x64.so", "liblibname_x64.so", "libname_arm.so", "liblibname_arm.so",
          "libname_arm64.so", "liblibname_arm64.so"}},
        {".dll", {".so"}},
    };
    for (const Case& c : cases) EXPECT_EQ(DLL_CandidateNames(c.name), c.candidates) << c.name;
}

TEST_F(DllTable, RealsAndTextsInEveryShape) {
    // In the list, false marks a real argument and true a text.
    const int add = Define("qv_add", {false, false});
    ASSERT_GE(add, 0);
    EXPECT_EQ(Call(add, {Real(1.5), Real(2.25)}), std::to_string(3.75));
    // Integers and bools are passed as their real value; a text where a real is expected arrives as 0.
    EXPECT_EQ(Call(add, {RValue_MakeInt32(4), RValue_MakeInt64(5)}), std::to_string(9.0));
    // The text "12" is not parsed: 1 + 0 gives 1, not 13.
    EXPECT_EQ(Call(add, {RValue_MakeBool(true), Text("12")}), std::to_string(1.0));
    EXPECT_EQ(Call(add, {RValue_MakeUndefined(), Real(2)}), std::to_string(2.0));

    const int concat = Define("qv_concat", {true, true}, true);
    EXPECT_EQ(Call(concat, {Text("foo"), Text("bar")}), "'foobar'");
    // A real where a text is expected arrives as a null pointer; a pointer value passes its address.
    EXPECT_EQ(Call(concat, {Real(1), Text("x")}), "'(null)x'");
    const char* raw = "raw";
    EXPECT_EQ(Call(concat, {RValue_MakePtr(const_cast<char*>(raw)), Text("")}), "'raw'");

    // On x86-64 Linux doubles and pointers travel in separate registers, so mixed orders show
    // whether every argument reaches its own parameter.
    const int mix = Define("qv_mix", {false, true, false, true}, true);
    EXPECT_EQ(Call(mix, {Real(1), Text("b"), Real(-2.5), Text("d")}), "'1|b|-2.5|d'");
    const int first = Define("qv_text_first", {true, false});
    EXPECT_EQ(Call(first, {Text("abc"), Real(7)}), std::to_string(307.0));

    // Sixteen reals is the most a definition may have; DefinitionRules tries seventeen.
    std::vector<bool> sixteen(16, false);
    const int sum = Define("qv_sum16", sixteen);
    std::vector<RValue> args;
    for (int i = 1; i <= 16; ++i) args.push_back(Real(i));
    // 1496 is 1*1 + 2*2 + ... + 16*16; merely adding the arguments would give 136.
    EXPECT_EQ(Call(sum, args), std::to_string(1496.0));
    // More than four parameters must all be numbers, but the result may still be a text.
    const int list = Define("qv_list6", std::vector<bool>(6, false), true);
    EXPECT_EQ(Call(list, {Real(1), Real(2), Real(3), Real(4), Real(5), Real(6)}), "'1 2 3 4 5 6'");
    // A null text result is the empty string.
    EXPECT_EQ(Call(Define("qv_null_text", {}, true), {}), "''");
}

TEST_F(DllTable, DefinitionRules) {
    const int add = Define("qv_add", {false, false});
    ASSERT_GE(add, 0);
    // The same library and function again: the same entry, now with the new kinds.
    EXPECT_EQ(Define("qv_add", {false, false}, true), add);
    // Defined back to a real result, still under the same index.
    EXPECT_EQ(Define("qv_add", {false, false}), add);
    EXPECT_EQ(DLL_Count(), 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Define("qv_sum16", std::vector<bool>(17, false)), -1);
    // Five parameters with a single text at the end are enough to be refused.
    EXPECT_EQ(Define("qv_list6", {false, false, false, false, true}), -1);
    EXPECT_EQ(Define("qv_not_exported", {}), -1);
    EXPECT_EQ(Define("missing.dll", "qv_add", {false, false}, false), -1);
    EXPECT_EQ(Define("", {}), -1);
    EXPECT_EQ(DLL_Define("native/qvtestext.dll", "qv_add", 0, -1, nullptr, false), -1);
    // The capture ends before the checks, so that the text can be searched and a failure's own
    // output is visible again.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR :: DLL_Define :: function qv_sum16 has too many parameters (limit 16) - has 17\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR :: DLL_Define :: function qv_list6 has more than 4 parameters and they are not all "
                       "numbers\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("dlopen missing.dll failed: not found beside the game or on the library path\n"),
              std::string::npos)
        << out;
    // None of the six refused definitions left an entry behind.
    EXPECT_EQ(DLL_Count(), 1);
}

TEST_F(DllTable, NamesThatLeaveTheGameFolderAreRefused) {
    const std::string inside = game + "native/qvtestext.dll";
    // The second name ends up inside the folder again and is refused all the same: a ".." part is
    // enough. The last two are full paths elsewhere, one of them with a drive letter.
    const std::string cases[] = {"../games/native/qvtestext.dll", "native/../native/qvtestext.dll",
                                 "/usr/lib/x86_64-linux-gnu/libm.so.6", "C:\\games\\qvtestext.dll"};
    testing::internal::CaptureStdout();
    for (const std::string& name : cases) EXPECT_EQ(Define(name.c_str(), "qv_add", {false, false}, false), -1) << name;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("leaves the game's folder"), std::string::npos) << out;
    // A full path inside the game's folder, '\' as separator and "." parts are fine, and name the same library.
    const int a = Define(inside.c_str(), "qv_add", {false, false}, false);
    ASSERT_GE(a, 0);
    // The equal index shows that both spellings are brought to one form before the table is
    // searched for an existing entry.
    EXPECT_EQ(Define("native\\.\\qvtestext.dll", "qv_add", {false, false}, false), a);
}

TEST_F(DllTable, FallbackNamesBesideTheGame) {
    // Neither plugin.so nor libplugin.so exists here, so the third candidate, plugin_x64.so, is
    // the one that loads.
    CopyLibrary("plugins/plugin_x64.so");
    const int add = Define("plugins\\plugin.dll", "qv_add", {false, false}, false);
    ASSERT_GE(add, 0);
    EXPECT_EQ(Call(add, {Real(2), Real(3)}), std::to_string(5.0));
    // Only the name's own folder is searched.
    testing::internal::CaptureStdout();
    // The library lies in plugins/, and a name without that folder does not reach it.
    EXPECT_EQ(Define("plugin.dll", "qv_add", {false, false}, false), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(DllTable, CallsThatDoNotMatchCallNothing) {
    const int add = Define("qv_add", {false, false});
    // Two arguments were defined, so a call with one is not passed on; the result is 0, not a
    // partial sum.
    EXPECT_EQ(Call(add, {Real(1)}), std::to_string(0.0));
    std::vector<RValue> many;
    for (int i = 0; i < 40; ++i) many.push_back(Real(i)); // beyond every definition's sixteen slots
    EXPECT_EQ(Call(add, many), std::to_string(0.0));
    EXPECT_EQ(Call(-1, {}), std::to_string(0.0));
    // SetUp emptied the table, so this index is one past its only entry.
    EXPECT_EQ(Call(add + 1, {Real(1), Real(2)}), std::to_string(0.0));
    // "-ext": every call gives real 0.
    g_DLL_CallsDisabled = true;
    EXPECT_EQ(Call(add, {Real(1), Real(2)}), std::to_string(0.0));
    g_DLL_CallsDisabled = false;
    // The switch blocks only the calls; the definition survives and works again without being
    // repeated.
    EXPECT_EQ(Call(add, {Real(1), Real(2)}), std::to_string(3.0));
}

TEST_F(DllTable, RegisterCallbacksGetsTheFourCallbacks) {
    // The pointers must be in place before RegisterCallbacks is defined, because that is when they
    // are handed over.
    g_DllCallbacks.postEvent = reinterpret_cast<void*>(&PostEvent);
    g_DllCallbacks.createMap = reinterpret_cast<void*>(&CreateMap);
    g_DllCallbacks.mapAddReal = reinterpret_cast<void*>(&AddReal);
    g_DllCallbacks.mapAddText = reinterpret_cast<void*>(&AddText);
    const int registered = Define("qv_registered", {});
    // The library's counter may not start at zero, so the test compares with the value before.
    const std::string before = Call(registered, {});
    // Defining the name is enough: nothing here calls it, yet the counter goes up by one. The four
    // text parameters carry the four pointers.
    ASSERT_GE(Define("RegisterCallbacks", {true, true, true, true}), 0);
    EXPECT_EQ(Call(registered, {}), std::to_string(std::stod(before) + 1));
    EXPECT_EQ(Call(Define("qv_post", {false}), {Real(70)}), std::to_string(77.0));
    EXPECT_EQ(Call(Define("qv_post_thread", {false}), {Real(62)}), std::to_string(77.0));
    // The list is read without a lock, so qv_post_thread must have finished posting when its call
    // returns.
    ASSERT_EQ(g_Posted.size(), 2u);
    EXPECT_EQ(g_Posted[0].map, 77);
    EXPECT_EQ(g_Posted[0].subtype, 70);
    EXPECT_EQ(g_Posted[1].subtype, 62);
    const std::vector<std::string> log = {"event=qv_post", "value=42", "77:subtype=70", "77:from=main",
                                          "77:event=ignored: the key exists"};
    // Guards the begin() + 5 below. Entries of the second post follow and are not compared.
    ASSERT_GE(g_MapLog.size(), log.size());
    EXPECT_EQ(std::vector<std::string>(g_MapLog.begin(), g_MapLog.begin() + 5), log);
}

TEST_F(DllTable, FreeingKeepsTextsAndDefiningAgainRebinds) {
    const int concat = Define("qv_concat", {true, true}, true);
    const int add = Define("qv_add", {false, false});
    RValue kept = RValue_MakeUndefined();
    RValue args[2] = {Text("kept "), Text("text")};
    // Called directly, since Call would free the result before the library is unloaded.
    DLL_Call(concat, 2, args, &kept);
    DLL_Free("native/qvtestext.dll");
    // The text was copied when it was returned: the library's storage may be gone now.
    EXPECT_STREQ(RValue_StringText(&kept), "kept text");
    RValue_Free(&kept);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    // The indices stay usable after the library is freed: a call gives 0 until the function is
    // defined again.
    EXPECT_EQ(Call(add, {Real(1), Real(2)}), std::to_string(0.0));
    EXPECT_EQ(Call(concat, {Text("a"), Text("b")}), std::to_string(0.0));
    DLL_Free("native/qvtestext.dll"); // twice: nothing left to free
    // The entry is found again and keeps its index, so indices held by scripts stay right.
    EXPECT_EQ(Define("qv_add", {false, false}), add);
    EXPECT_EQ(Call(add, {Real(1), Real(2)}), std::to_string(3.0));
    // Defining one function binds that one alone, even though the library is loaded again.
    EXPECT_EQ(Call(concat, {Text("a"), Text("b")}), std::to_string(0.0)); // not defined again yet
}

} // namespace
