// ErrStreamConsole.cpp: the in-memory console of error reports.
#include "vm/ErrStreamConsole.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Shared by every console; its content matters only within one OutputV call.
char s_Scratch[TErrStreamConsole::kScratchSize];
}

TErrStreamConsole::~TErrStreamConsole() { std::free(m_text); }

void TErrStreamConsole::OutputV(const char* format, va_list args) {
    if (!format) return;
    std::vsnprintf(s_Scratch, sizeof s_Scratch, format, args);
    const size_t added = std::strlen(s_Scratch);
    uint64_t capacity = m_capacity;
    // Grows early enough that the text and its terminator always fit; the 64-bit sum cannot wrap
    // before the limit test.
    if (static_cast<uint64_t>(m_length) + added + 2 >= capacity) capacity += added + kGrowthSlack;
    if (capacity > UINT32_MAX) return; // the text cannot be counted any more: drop the output
    if (!m_text || capacity != m_capacity) {
        char* grown = static_cast<char*>(std::realloc(m_text, static_cast<size_t>(capacity)));
        // A failed realloc leaves the old block valid, so the earlier text survives.
        if (!grown) return;
        if (!m_text) grown[0] = '\0';
        m_text = grown;
        m_capacity = static_cast<uint32_t>(capacity);
    }
    // Copies the terminator too, but m_length excludes it, so the next output overwrites it.
    std::memcpy(m_text + m_length, s_Scratch, added + 1);
    m_length += static_cast<uint32_t>(added);
}
