// ErrStreamConsole.h: a console whose output collects into a growing text in memory.
//
// Error reports use it to format their stack entries and the text of an unhandled error before the text
// is shown or copied out. Every Output call formats into one 16,384-byte scratch buffer shared by all
// instances (longer output is cut there) and appends the result. The text starts with room for 102,400
// bytes; when an append would leave less than two spare bytes, the room grows by the appended length plus
// 1,024. When memory for the text cannot be had, the output is dropped and the text kept as it was.
// Main thread only (the scratch buffer is not protected).
#pragma once

#include <cstdint>

#include "foundation/Console.h"

struct TErrStreamConsole : tagIConsole {
    static constexpr uint32_t kInitialCapacity = 102400;
    static constexpr uint32_t kScratchSize = 16384;
    static constexpr uint32_t kGrowthSlack = 1024;

    TErrStreamConsole() = default;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
    ~TErrStreamConsole() override;

    bool IsReady() override { return true; }
    void OutputV(const char* format, va_list args) override;

    // The collected text (zero-terminated; "" before any output).
    const char* Text() const { return m_text ? m_text : ""; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint32_t m_capacity = kInitialCapacity;
    uint32_t m_length = 0;
    char* m_text = nullptr; // allocated with the first output
};
