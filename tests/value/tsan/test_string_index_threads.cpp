// Code-point lookups in one string record from several threads at once (the main thread and others, as the GC
// thread may hold strings too): the record's index is filled in and moved by all of them, and every lookup still
// gives the position of a walk from the start.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "builtins/StringIndex.h"
#include "builtins/UTF8.h"
#include "value/RValue.h"

namespace {

TEST(StringIndexThreads, ConcurrentLookupsAgreeWithAWalk) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E b";
    for (int round = 0; round < 20; ++round) {
        RefString* record = RefString_Create(text.c_str());
        std::vector<const char*> starts;
        for (const char* p = record->text; *p; p = UTF8_Next(p)) starts.push_back(p);
        const int64_t n = static_cast<int64_t>(starts.size());
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k) {
            threads.emplace_back([&, k] {
                std::mt19937 random(static_cast<unsigned>(round * 4 + k));
                const TextArg arg{record->text, record};
                for (int j = 0; j < 3000; ++j) {
                    const int64_t i = static_cast<int64_t>(random() % static_cast<unsigned>(n + 2));
                    const char* want = i < n ? starts[static_cast<size_t>(i)] : nullptr;
                    if (Text_At(arg, i) != want) ++wrong[static_cast<size_t>(k)];
                    if (j % 500 == 0 && Text_Length(arg) != n) ++wrong[static_cast<size_t>(k)];
                }
            });
        }
        for (std::thread& t : threads) t.join();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(wrong[static_cast<size_t>(k)], 0) << "thread " << k;
        RefString_Release(record);
    }
}

} // namespace
