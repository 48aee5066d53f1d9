// FuzzSupport.h: pieces shared by the fuzz targets.
//
// - Starting inputs: a target defines its seeds with the system's own writers, so they follow the formats as they
//   change. Run with QV_FUZZ_SEEDS=<folder>, a target writes them there (seed_0, seed_1, ...) and ends; run_fuzz.sh
//   does that before every run.
// - Built-ins: every family registered as the runner does, and a call of one by name as a game makes it; a runtime
//   error the call raises (the input was refused) is caught, it is no finding.
// - FuzzInput: takes selector bytes and numbers off the front of an input, zero when it runs out.
// - A private save area in a temporary folder for the targets that read and write files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/Builtins.h"
#include "foundation/FileLayer.h"
#include "runner/Startup.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace fuzz {

// ---- seeds ----

using Seeds = std::vector<std::string>;

// In LLVMFuzzerInitialize: with QV_FUZZ_SEEDS set, writes the seeds into that folder and ends the process.
inline void WriteSeedsIfAsked(const std::function<Seeds()>& make) {
    const char* folder = std::getenv("QV_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    std::filesystem::create_directories(folder);
    const Seeds seeds = make();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(folder) + "/seed_" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
    std::fprintf(stderr, "wrote %zu seeds to %s\n", seeds.size(), folder);
    std::fflush(stderr);
    std::_Exit(0); // without the leak check at exit: the targets keep what they set up for the whole run
}

// A seed of selector bytes followed by a payload.
inline std::string WithSelectors(std::initializer_list<uint8_t> selectors, const std::string& payload) {
    std::string s(selectors.begin(), selectors.end());
    return s + payload;
}

// ---- input ----

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return uint16_t(Byte() | (Byte() << 8)); }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
        return int32_t(v);
    }
    // What is left, as bytes.
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// ---- values and built-ins ----

// A script value freed at the end of its scope.
struct Value {
    RValue v = RValue_MakeUndefined();
    Value() = default;
    explicit Value(double d) : v(RValue_MakeReal(d)) {}
    explicit Value(const std::string& text) { RValue_CreateStringLen(&v, text.data(), text.size()); }
    Value(const Value& o) { RValue_Copy(&v, &o.v); }
    Value& operator=(const Value&) = delete;
    ~Value() { RValue_Free(&v); }
    double Real() const { return RValue_Kind(&v) == VALUE_REAL ? v.val : -1; }
    std::string Text() const {
        const char* t = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : nullptr;
        return t ? std::string(t, v.pRefString ? v.pRefString->length : std::strlen(t)) : std::string();
    }
};

// Registers every built-in family once, phase by phase, as the runner's start-up does.
inline void RegisterBuiltins() {
    static const bool once = [] {
        Builtins_InstallRegistrars();
        InitQVLFunctions();
        Runner_SetReleaseMode(false);
        return true;
    }();
    (void)once;
}

// Calls a built-in by name with the arguments; the result (undefined when the call raised an error or the name is
// not registered). *failed, when given, tells whether it raised one.
inline Value Call(const char* name, std::initializer_list<Value> args, bool* failed = nullptr) {
    Value result;
    if (failed) *failed = true;
    const int index = Function_FindBuiltin(name);
    if (index < 0) {
        std::fprintf(stderr, "fuzz: no built-in %s\n", name);
        std::abort();
    }
    TRoutine routine = nullptr;
    int argCount = 0;
    Function_Get(index, nullptr, &routine, &argCount);
    std::vector<RValue> argv;
    argv.reserve(args.size());
    for (const Value& a : args) {
        argv.push_back(RValue_MakeUndefined());
        RValue_Copy(&argv.back(), &a.v);
    }
    try {
        routine(result.v, nullptr, nullptr, int(argv.size()), argv.data());
        if (failed) *failed = false;
    } catch (const QBQVLException&) {
        RValue_Free(&result.v);
        result.v = RValue_MakeUndefined();
    }
    for (RValue& a : argv) RValue_Free(&a);
    return result;
}

// ---- a save area of its own ----

// Points the save area at a fresh temporary folder (removed at exit); returns that save folder.
inline std::string UsePrivateSaveArea() {
    static const std::string dir = [] {
        const std::filesystem::path root =
            std::filesystem::temp_directory_path() / ("qv_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "bundle");
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        FileLayer_Reset();
        FileLayer_Init((root / "bundle" / "data.win").string(), "Fuzz", false);
        static std::filesystem::path keep = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return FileLayer_GetSaveDirectory();
    }();
    return dir;
}

} // namespace fuzz
