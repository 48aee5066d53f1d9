// StringConstants.h: a test's own string table for the interpreter (push.s): the texts are added as code is
// assembled, and the table is handed over to the interpreter (VM_StringConstants) after every addition.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "vm/VM.h"

class TestStringConstants {
public:
    // The index of the text, added when new.
    int IndexOf(const std::string& text) {
        for (size_t i = 0; i < texts_.size(); ++i)
            if (texts_[i] == text) return static_cast<int>(i);
        texts_.push_back(text); // a deque: the texts already handed over stay where they are
        table_.push_back(VMStringConstant{texts_.back().c_str(), texts_.back().size()});
        HandOver();
        return static_cast<int>(texts_.size() - 1);
    }
    // Changes entry i in place (the text keeps its place while it fits there), as a table that changed under the code,
    // and hands the table over again, as the loader does with each table it reads.
    void Set(size_t i, const std::string& text) {
        texts_[i].assign(text);
        table_[i] = VMStringConstant{texts_[i].c_str(), texts_[i].size()};
        HandOver();
    }
    size_t Count() const { return texts_.size(); }
    const char* Text(size_t i) const { return texts_[i].c_str(); }
    // Empties the table (and hands the empty one over).
    void Clear() {
        texts_.clear();
        table_.clear();
        HandOver();
    }
    void HandOver() const { VM_SetStringConstants(table_.data(), static_cast<int>(table_.size())); }
    // Takes the table back from the interpreter.
    static void Forget() { VM_SetStringConstants(nullptr, 0); }

private:
    std::deque<std::string> texts_;
    std::vector<VMStringConstant> table_;
};
