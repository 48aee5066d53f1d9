// ScriptTable.h: a test's scripts in the program's own script table. Script n is a cell that Script_Load makes from
// a small script chunk built here (its name the code's own), given the test's code object, which stays the test's:
// every cell lets go of its code before the table is made again or emptied, so the table never deletes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "vm/Script.h"

class TestScriptTable {
public:
    // Makes code script n (called as function index 100000 + n), the scripts set before kept as they are.
    void Set(int n, CCode* code) {
        if (n < 0 || n > 0xFFFF) throw std::invalid_argument("script number out of range: " + std::to_string(n));
        codes_[n] = code;
        Load();
    }
    // Empties the table when it is this one's.
    void Clear() {
        if (codes_.empty()) return;
        LetGo();
        codes_.clear();
        Script_Init();
        image_.clear();
    }

private:
    // Every cell lets go of its code (the store moves VMBuffer_Generation on, as any change of the table does).
    void LetGo() {
        for (int i = 0; i < Script_Count(); ++i)
            if (CScript* s = Script_Get(i)) s->m_pCode = nullptr;
    }
    void Load() {
        const uint32_t count = static_cast<uint32_t>(codes_.rbegin()->first) + 1;
        std::vector<uint8_t> image(4 + 4 * size_t(count) + 8 * codes_.size(), 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
        put(0, count);
        size_t entry = 4 + 4 * size_t(count);
        for (const auto& [n, code] : codes_) {
            const char* name = code && code->m_pName ? code->m_pName : "gml_Script_s";
            const size_t nameAt = image.size();
            image.insert(image.end(), name, name + std::strlen(name) + 1);
            put(4 + 4 * size_t(n), static_cast<uint32_t>(entry));
            put(entry, static_cast<uint32_t>(nameAt));
            put(entry + 4, static_cast<uint32_t>(n));
            entry += 8;
        }
        LetGo();
        const uint8_t* const base = CodeImage_Base();
        const uint32_t size = CodeImage_Size();
        CodeImage_Set(image.data(), static_cast<uint32_t>(image.size()));
        const bool loaded = Script_Load(image.data(), static_cast<uint32_t>(image.size()), image.data());
        CodeImage_Set(base, size);
        if (!loaded) throw std::runtime_error("the test's script table did not load: " + CodeImage_LoadError());
        image_.swap(image); // the cells' names point into it
        for (const auto& [n, code] : codes_) Script_Get(n)->m_pCode = code;
    }

    std::map<int, CCode*> codes_;
    std::vector<uint8_t> image_;
};
