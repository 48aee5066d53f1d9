// Tests of the memory manager: routing, pools, heap headers, reallocation, out of memory.
#include "foundation/Bucket.h"
#include "foundation/Console.h"
#include "foundation/Immortal.h"
#include "foundation/MemoryManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFile = "test_memory";

// Captures console lines while alive.
struct ConsoleCapture {
    static std::string& Text() {
        static std::string text;
        return text;
    }
    ConsoleCapture() {
        Text().clear();
        Console_SetCapture([](const char* t) { Text() += t; });
    }
    ~ConsoleCapture() { Console_SetCapture(nullptr); }
};

// Every case runs with shared pool pages and with stand-in blocks (the sanitizer build's
// default), so both routes are covered by every build.
class MemoryTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        MemoryManager_EnablePools();
        saved_ = MemoryManager_SetPoolStandIns(GetParam());
        // Every pool gets a page with a free element now, so the heap totals that the cases
        // compare do not move when a case's first block of some size adds a page.
        for (uint64_t size : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 16384u})
            MemoryManager_Free(MemoryManager_Alloc(size, kFile, __LINE__, false));
    }
    void TearDown() override {
        MemoryManager_SetErrorCallback(nullptr);
        MemoryManager_EnablePools();
        MemoryManager_SetPoolStandIns(saved_);
    }
    bool StandIns() const { return GetParam(); }
    bool saved_ = false;
};

bool AllBytes(const void* p, size_t n, unsigned char value) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

TEST(MemoryRouting, SizesMapToPoolsOrHeap) {
    struct Case {
        uint64_t size;
        int element;
    } cases[] = {{1, 8},     {8, 8},         {9, 16},    {16, 16},   {17, 32},       {33, 64}, {64, 64},
                 {65, 128},  {129, 256},     {256, 256}, {257, 512}, {512, 512},     {513, 0}, {4096, 0},
                 {16383, 0}, {16384, 16384}, {16385, 0}, {0, 0},     {UINT64_MAX, 0}};
    for (const Case& c : cases) EXPECT_EQ(MemoryManager_PoolElementSize(c.size), c.element) << "size " << c.size;
}

TEST_P(MemoryTest, PooledSizesAreNotHeapBlocksAndOthersAre) {
    for (uint64_t size : {8ull, 40ull, 200ull, 512ull, 16384ull}) {
        void* p = MemoryManager_Alloc(size, kFile, __LINE__, false);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(MemoryManager_IsPoolElement(p)) << size;
        EXPECT_FALSE(MemoryManager_IsAllocated(p)) << size;
        MemoryManager_Free(p);
    }
    for (uint64_t size : {513ull, 1000ull, 16383ull, 16385ull}) {
        void* p = MemoryManager_Alloc(size, kFile, __LINE__, false);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(MemoryManager_IsPoolElement(p)) << size;
        EXPECT_TRUE(MemoryManager_IsAllocated(p)) << size;
        MemoryManager_Free(p);
    }
}

TEST_P(MemoryTest, PoolElementsAreAlignedToTheirSize) {
    for (uint64_t size : {8ull, 16ull, 32ull, 64ull, 128ull, 256ull, 512ull}) {
        void* p = MemoryManager_Alloc(size, kFile, __LINE__, true);
        ASSERT_NE(p, nullptr);
        if (!StandIns()) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % size, 0u) << size;
        }
        EXPECT_TRUE(AllBytes(p, size, 0));
        MemoryManager_Free(p);
    }
}

TEST_P(MemoryTest, ZeroSizeGivesNullButNewGivesAUniqueBlock) {
    EXPECT_EQ(MemoryManager_Alloc(0, kFile, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager_AllocAligned(0, 16, kFile, __LINE__, true), nullptr);
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

TEST_P(MemoryTest, BlocksMadeBeforeThePoolsAreEnabledStayHeapBlocks) {
    MemoryManager_EnablePools(false);
    MemoryManagerTotals before = MemoryManager_GetTotals();
    void* early = MemoryManager_Alloc(64, kFile, __LINE__, true);
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(MemoryManager_IsAllocated(early));
    MemoryManagerTotals during = MemoryManager_GetTotals();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, 64);
    EXPECT_EQ(during.heapBlocks - before.heapBlocks, 1);

    MemoryManager_EnablePools();
    void* late = MemoryManager_Alloc(64, kFile, __LINE__, true);
    EXPECT_TRUE(MemoryManager_IsPoolElement(late));
    MemoryManager_Free(early);
    MemoryManager_Free(late);
    MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

TEST_P(MemoryTest, HeapTotalsFollowAllocAndFree) {
    MemoryManagerTotals before = MemoryManager_GetTotals();
    void* p = MemoryManager_Alloc(1000, kFile, __LINE__, false);
    MemoryManagerTotals during = MemoryManager_GetTotals();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, 1000);
    EXPECT_EQ(during.bytesTotal - before.bytesTotal, 1000);
    EXPECT_EQ(during.bytesTotal32 - before.bytesTotal32, 1000u);
    EXPECT_EQ(during.heapBlocks - before.heapBlocks, 1);
    MemoryManager_Free(p);
    MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

TEST_P(MemoryTest, MemoryReportPrintsBytesInUse) {
    ConsoleCapture capture;
    MemoryManager_DumpMemory();
    long used = long(MemoryManager_GetTotals().bytesInUse);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Total memory used = %ld(0x%08lx) bytes\n", used,
                  static_cast<unsigned long>(used));
    EXPECT_EQ(ConsoleCapture::Text(), expected);
}

TEST_P(MemoryTest, ReallocNeverShrinksAndGrowsIntoClearedSpace) {
    struct Case {
        uint64_t from, to;
        bool same;
    } cases[] = {
        {40, 60, true},                          // the 64-byte element has room
        {40, 20, true},                          // never shrinks
        {40, 0, true},                           // 0 keeps the block
        {40, 100, false},                        // moves to the 128-byte pool
        {600, 300, true},                        // heap block, smaller
        {600, 600, true},    {600, 1000, false}, // heap block, larger
        {512, 16384, false},                     // pool to pool
    };
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(c.from, kFile, __LINE__, false));
        ASSERT_NE(p, nullptr);
        // The old capacity is the element size for pool blocks, the size for heap blocks.
        uint64_t capacity = MemoryManager_PoolElementSize(c.from) ? MemoryManager_PoolElementSize(c.from) : c.from;
        for (uint64_t i = 0; i < capacity; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        auto* q = static_cast<unsigned char*>(MemoryManager_ReAlloc(p, c.to, kFile, __LINE__));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q == p, c.same) << c.from << " -> " << c.to;
        bool kept = true;
        for (uint64_t i = 0; i < capacity; ++i) kept = kept && q[i] == static_cast<unsigned char>(i * 7 + 1);
        EXPECT_TRUE(kept) << c.from << " -> " << c.to;
        if (!c.same) {
            uint64_t newCapacity = MemoryManager_PoolElementSize(c.to) ? MemoryManager_PoolElementSize(c.to) : c.to;
            EXPECT_TRUE(AllBytes(q + capacity, newCapacity - capacity, 0)) << c.from << " -> " << c.to;
        }
        MemoryManager_Free(q);
    }
}

// Growing keeps the contents wherever the block ends up, never shrinks, and keeps the heap totals right; a heap block
// may stay where it is. An aligned block moves to a plain one.
TEST_P(MemoryTest, GrowKeepsContentsAndCounts) {
    struct Case {
        uint64_t from, to;
        bool aligned;
    } cases[] = {
        {40, 20, false},           // never shrinks
        {40, 100, false},          // pool to pool
        {300, 5000, false},        // pool to heap
        {600, 1000, false},        // heap, larger
        {1 << 20, 6 << 20, false}, // a large heap block several times over
        {(3 << 20) + 8, 8 << 20, false},
        {1000, 4000, true}, // aligned heap block
    };
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(c.aligned ? MemoryManager_AllocAligned(c.from, 64, kFile, __LINE__, false)
                                                        : MemoryManager_Alloc(c.from, kFile, __LINE__, false));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 13 + 5);
        const int64_t before = MemoryManager_GetTotals().bytesInUse;
        auto* q = static_cast<unsigned char*>(MemoryManager_Grow(p, c.to, kFile, __LINE__));
        ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
        if (c.to <= c.from) EXPECT_EQ(q, p);
        bool kept = true;
        for (uint64_t i = 0; i < c.from; ++i) kept = kept && q[i] == static_cast<unsigned char>(i * 13 + 5);
        EXPECT_TRUE(kept) << c.from << " -> " << c.to;
        std::memset(q, 'g', std::max(c.from, c.to)); // the whole new size is usable
        const bool heapToHeap = !c.aligned && !MemoryManager_PoolElementSize(c.from) && c.to > c.from;
        if (heapToHeap && !StandIns())
            EXPECT_EQ(MemoryManager_GetTotals().bytesInUse - before, int64_t(c.to - c.from))
                << c.from << " -> " << c.to;
        MemoryManager_Free(q);
        if (heapToHeap && !StandIns())
            EXPECT_EQ(MemoryManager_GetTotals().bytesInUse, before - int64_t(c.from)) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(MemoryManager_GetGuardFaults(), 0u);
}

// A null block gives a cleared block; a request that cannot be had leaves the old block as it was.
TEST_P(MemoryTest, GrowOfNullAndFailedGrow) {
    auto* fresh = static_cast<unsigned char*>(MemoryManager_Grow(nullptr, 700, kFile, __LINE__));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllBytes(fresh, 700, 0));
    MemoryManager_Free(fresh);
    MemoryManager_SetErrorCallback(nullptr);
    for (uint64_t from : {uint64_t(100), uint64_t(1000), uint64_t(2) << 20}) {
        auto* p = static_cast<char*>(MemoryManager_Alloc(from, kFile, __LINE__, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 'k', from);
        for (uint64_t to : {uint64_t(0xFFFFFFFF00000010ull), kMemoryManagerMaxRequest + 1})
            EXPECT_EQ(MemoryManager_Grow(p, to, kFile, __LINE__), nullptr) << from << " -> " << to;
        EXPECT_TRUE(AllBytes(p, from, 'k')) << "the old block is unchanged";
        MemoryManager_Free(p);
    }
}

TEST_P(MemoryTest, ReallocOfNullAllocatesClearedBlock) {
    void* p = nullptr;
    void* q = MemoryManager_ReAllocRef(&p, 300, kFile, __LINE__);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(p, q);
    EXPECT_TRUE(AllBytes(q, 300, 0));
    MemoryManager_Free(q);
}

// A request whose low 32 bits are small must not pass for a small request.
TEST_P(MemoryTest, ReallocComparesFullSixtyFourBitSizes) {
    for (uint64_t from : {100ull, 1000ull}) {
        auto* p = static_cast<char*>(MemoryManager_Alloc(from, kFile, __LINE__, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 'k', from);
        char* ref = p;
        void* q = MemoryManager_ReAllocRef(&ref, 0xFFFFFFFF00000010ull, kFile, __LINE__);
        EXPECT_EQ(q, nullptr) << from;
        EXPECT_EQ(ref, p) << "the pointer keeps the old block";
        EXPECT_TRUE(AllBytes(p, from, 'k')) << "the old block is unchanged";
        MemoryManager_Free(p);
    }
}

TEST_P(MemoryTest, OutOfMemoryWithoutCallbackGivesNull) {
    MemoryManager_SetErrorCallback(nullptr);
    EXPECT_EQ(MemoryManager_Alloc(UINT64_MAX, kFile, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager_Alloc(kMemoryManagerMaxRequest + 1, kFile, __LINE__, true), nullptr);
    EXPECT_THROW(::operator delete(::operator new(std::size_t(-1) / 2)), std::bad_alloc);
    EXPECT_EQ(::operator new(std::size_t(-1) / 2, std::nothrow), nullptr);
}

std::string g_oomText;
bool g_oomFlag = false;
std::string g_reportAtCallback;

TEST_P(MemoryTest, OutOfMemoryReportsThroughTheCallback) {
    ConsoleCapture capture;
    g_oomText.clear();
    MemoryManager_SetErrorCallback([](const char* text, bool flag) {
        g_oomText = text;
        g_oomFlag = flag;
        g_reportAtCallback = ConsoleCapture::Text();
    });
    EXPECT_EQ(MemoryManager_Alloc(UINT64_MAX, kFile, __LINE__, true), nullptr);
    EXPECT_EQ(g_oomText, "Memory allocation failed: Attempting to allocate 18446744073709551615 bytes\n");
    EXPECT_TRUE(g_oomFlag);
    EXPECT_EQ(g_reportAtCallback.rfind("Total memory used = ", 0), 0u) << g_reportAtCallback;

    // Reallocation reaches the same path with the full requested size.
    void* p = MemoryManager_Alloc(100, kFile, __LINE__, true);
    EXPECT_EQ(MemoryManager_ReAlloc(p, 0xFFFFFFFF00000010ull, kFile, __LINE__), nullptr);
    EXPECT_EQ(g_oomText, "Memory allocation failed: Attempting to allocate 18446744069414584336 bytes\n");
    MemoryManager_Free(p);
}

struct ScriptError {
    std::string text;
};

TEST_P(MemoryTest, ThrowingCallbackUnwindsOutOfOperatorNew) {
    MemoryManager_SetErrorCallback([](const char* text, bool) { throw ScriptError{text}; });
    try {
        void* never = ::operator new(std::size_t(-1) / 4);
        ::operator delete(never);
        ADD_FAILURE() << "no exception";
    } catch (const ScriptError& e) {
        EXPECT_NE(e.text.find("Attempting to allocate"), std::string::npos);
    }
    // The lock was released on the way out: other threads can still allocate.
    std::thread t([] { MemoryManager_Free(MemoryManager_Alloc(24, kFile, __LINE__, true)); });
    t.join();
}

TEST_P(MemoryTest, AlignedFailureDoesNotCallTheCallback) {
    g_oomText.clear();
    MemoryManager_SetErrorCallback([](const char* text, bool) { g_oomText = text; });
    EXPECT_EQ(MemoryManager_AllocAligned(UINT64_MAX - 100, 64, kFile, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager_AllocAligned(kMemoryManagerMaxRequest, 64, kFile, __LINE__, false), nullptr);
    EXPECT_TRUE(g_oomText.empty());
}

TEST_P(MemoryTest, OperatorNewMemoryIsZeroFilled) {
    for (std::size_t size : {48u, 300u, 5000u, 16384u}) {
        // Dirty a block of the same route first, so a recycled element would show it.
        void* dirty = MemoryManager_Alloc(size, kFile, __LINE__, false);
        std::memset(dirty, 0xAB, size);
        MemoryManager_Free(dirty);
        void* p = ::operator new(size);
        EXPECT_TRUE(AllBytes(p, size, 0)) << size;
        ::operator delete(p);
        void* a = ::operator new[](size, std::align_val_t(64));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
        EXPECT_TRUE(AllBytes(a, size, 0)) << size;
        ::operator delete[](a, std::align_val_t(64));
    }
}

TEST_P(MemoryTest, AlignedBlocksAreAlignedClearedAndFreed) {
    struct Case {
        uint64_t size, alignment;
    } cases[] = {{10, 16}, {1, 64}, {100, 256}, {700, 32}, {3000, 4096}, {16000, 8}};
    MemoryManagerTotals before = MemoryManager_GetTotals();
    for (const Case& c : cases) {
        void* p = MemoryManager_AllocAligned(c.size, c.alignment, kFile, __LINE__, true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.size << "/" << c.alignment;
        EXPECT_TRUE(AllBytes(p, c.size, 0));
        std::memset(p, 0x5A, c.size); // the whole request is writable
        // Heap-routed aligned blocks are recognised by the ownership test through the marker.
        if (MemoryManager_PoolElementSize(c.size + c.alignment - 1) == 0) {
            EXPECT_TRUE(MemoryManager_IsAllocated(p)) << c.size << "/" << c.alignment;
        }
        MemoryManager_Free(p);
    }
    EXPECT_EQ(MemoryManager_AllocAligned(64, 48, kFile, __LINE__, false), nullptr) << "not a power of two";
    MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

TEST_P(MemoryTest, OwnershipTestRejectsForeignAddresses) {
    EXPECT_FALSE(MemoryManager_IsAllocated(nullptr));
    // An address inside a loaded file image: the bytes before it are file data.
    std::vector<unsigned char> image(4096, 0x11);
    EXPECT_FALSE(MemoryManager_IsAllocated(image.data() + 1024));
    void* pool = MemoryManager_Alloc(24, kFile, __LINE__, true);
    EXPECT_FALSE(MemoryManager_IsAllocated(pool));
    MemoryManager_Free(pool);
}

TEST_P(MemoryTest, DamagedGuardIsReportedAndTheBlockKept) {
    ConsoleCapture capture;
    uint32_t faults = MemoryManager_GetGuardFaults();
    MemoryManagerTotals before = MemoryManager_GetTotals();
    auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(600, kFile, __LINE__, true));
    // An underrun by the caller overwrites the guard word just in front of the block.
    unsigned char saved[4];
    std::memcpy(saved, p - 16, 4);
    std::memset(p - 16, 0, 4);
    EXPECT_FALSE(MemoryManager_IsAllocated(p));
    MemoryManager_Free(p);
    EXPECT_EQ(MemoryManager_GetGuardFaults(), faults + 1);
    EXPECT_NE(ConsoleCapture::Text().find("damaged guard"), std::string::npos) << ConsoleCapture::Text();
    EXPECT_EQ(MemoryManager_GetTotals().heapBlocks, before.heapBlocks + 1) << "the block was not released";

    std::memcpy(p - 16, saved, 4);
    MemoryManager_Free(p);
    EXPECT_EQ(MemoryManager_GetTotals().heapBlocks, before.heapBlocks);
}

TEST_P(MemoryTest, ReallocOfAForeignBlockStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static unsigned char image[256] = {};
            MemoryManager_ReAlloc(image + 64, 1000, kFile, __LINE__);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_P(MemoryTest, PoolBytesCountFreeElements) {
    void* warm = MemoryManager_Alloc(200, kFile, __LINE__, false); // the 256-byte pool has a page
    MemoryManager_Free(warm);
    MemoryManager_FlushThreadCache();
    uint64_t before = MemoryManager_GetPoolBytes();
    void* p = MemoryManager_Alloc(200, kFile, __LINE__, false);
    uint64_t during = MemoryManager_GetPoolBytes();
    if (StandIns()) {
        // Stand-ins are separate system blocks: the pools' free elements do not change.
        EXPECT_EQ(during, before);
    } else {
        // The thread took a batch of free 256-byte elements for itself.
        EXPECT_LT(during, before);
        EXPECT_EQ((before - during) % 256, 0u);
    }
    MemoryManager_Free(p);
    MemoryManager_FlushThreadCache();
    EXPECT_EQ(MemoryManager_GetPoolBytes(), before);
}

// Past the first megabytes of pool pages, pages come from huge-page regions: elements there are pool elements like
// the others (aligned, cleared when asked, found again on free and reused), and each page counts in the heap totals
// as one block of its bytes, as a page that is a heap block does.
TEST_P(MemoryTest, PagesPastTheFirstMegabytesAreElementsAndCountedAsBefore) {
    if (StandIns()) GTEST_SKIP() << "stand-ins make no pages";
    constexpr uint64_t kPage = 16 + 524288 + 128; // a 128-byte pool page
    std::vector<void*> blocks;
    blocks.reserve(80 * (524288 / 128)); // made before the totals are read: a heap block of its own
    MemoryManagerTotals before = MemoryManager_GetTotals();
    int pagesSeen = 0;
    while (pagesSeen < 80) { // 40 MB of pages: past the heap pages and across the end of a region
        MemoryManagerTotals t0 = MemoryManager_GetTotals();
        void* p = MemoryManager_Alloc(100, kFile, __LINE__, (blocks.size() & 1) != 0);
        ASSERT_NE(p, nullptr);
        MemoryManagerTotals t1 = MemoryManager_GetTotals();
        if (t1.heapBlocks != t0.heapBlocks) {
            ++pagesSeen;
            ASSERT_EQ(t1.heapBlocks - t0.heapBlocks, 1);
            ASSERT_EQ(t1.bytesInUse - t0.bytesInUse, static_cast<int64_t>(kPage));
        }
        ASSERT_TRUE(MemoryManager_IsPoolElement(p));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
        if (blocks.size() & 1) ASSERT_TRUE(AllBytes(p, 128, 0));
        std::memset(p, 0x5A, 128);
        blocks.push_back(p);
    }
    EXPECT_EQ(MemoryManager_GetTotals().heapBlocks - before.heapBlocks, pagesSeen);
    // The last block freed on this thread is the next one it gets, from the newest page too.
    void* last = blocks.back();
    MemoryManager_Free(last);
    void* again = MemoryManager_Alloc(128, kFile, __LINE__, false);
    EXPECT_EQ(again, last);
    for (void* p : blocks)
        if (p != last) EXPECT_TRUE(AllBytes(p, 128, 0x5A));
    const uint64_t freeBefore = (MemoryManager_FlushThreadCache(), MemoryManager_GetPoolBytes());
    for (void* p : blocks) MemoryManager_Free(p);
    MemoryManager_FlushThreadCache();
    EXPECT_EQ(MemoryManager_GetPoolBytes() - freeBefore, blocks.size() * 128);
}

TEST_P(MemoryTest, EndingThreadGivesItsBlocksBack) {
    // Make sure the 512-byte pool has free elements for everything below: no page is added.
    std::vector<void*> warm(400);
    for (void*& p : warm) p = MemoryManager_Alloc(400, kFile, __LINE__, false);
    for (void* p : warm) MemoryManager_Free(p);
    std::vector<void*> fromWorker;
    fromWorker.reserve(5);
    // Every small pool gets a page with free elements, so that what starting and ending a
    // thread allocates on the side adds no page either.
    for (uint64_t size : {8u, 16u, 32u, 64u, 128u, 256u})
        MemoryManager_Free(MemoryManager_Alloc(size, kFile, __LINE__, false));
    MemoryManager_FlushThreadCache();
    uint64_t before = MemoryManager_GetPoolBytes();
    std::thread worker([&] {
        void* mine[300];
        for (void*& p : mine) p = MemoryManager_Alloc(400, kFile, __LINE__, true);
        for (void* p : mine) MemoryManager_Free(p);
        for (int i = 0; i < 5; ++i) fromWorker.push_back(MemoryManager_Alloc(300, kFile, __LINE__, true));
    });
    worker.join();
    // Blocks made on the worker are freed here, on another thread.
    for (void* p : fromWorker) MemoryManager_Free(p);
    MemoryManager_FlushThreadCache();
    EXPECT_EQ(MemoryManager_GetPoolBytes(), before);
}

TEST_P(MemoryTest, LastFreedBlockComesBackFirstOnItsThread) {
    void* a = MemoryManager_Alloc(24, kFile, __LINE__, false);
    void* b = MemoryManager_Alloc(24, kFile, __LINE__, false);
    MemoryManager_Free(a);
    MemoryManager_Free(b);
    void* again = MemoryManager_Alloc(20, kFile, __LINE__, true);
    if (!StandIns()) {
        EXPECT_EQ(again, b);
    }
    EXPECT_TRUE(AllBytes(again, 32, 0)) << "cleared over the whole element";
    MemoryManager_Free(again);
}

TEST_P(MemoryTest, ConcurrentAllocationKeepsTotalsConsistent) {
    MemoryManagerTotals before = MemoryManager_GetTotals();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<unsigned char*> blocks;
            for (int i = 0; i < 2000; ++i) {
                uint64_t size = uint64_t((i * 37 + t * 11) % 900 + 1);
                auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(size, kFile, __LINE__, false));
                std::memset(p, t + 1, size);
                blocks.push_back(p);
                if (i % 3 == 0) {
                    unsigned char* q = blocks[blocks.size() / 2];
                    blocks.erase(blocks.begin() + long(blocks.size() / 2));
                    if (q[0] != t + 1) ++bad;
                    MemoryManager_Free(q);
                }
            }
            for (unsigned char* p : blocks) {
                if (p[0] != t + 1) ++bad;
                MemoryManager_Free(p);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

TEST_P(MemoryTest, FreshPageIsHandedOutHighestAddressFirst) {
    if (StandIns()) GTEST_SKIP() << "stand-ins are separate system blocks";
    // More than a page of 512-byte elements: at least one page is made during the loop and
    // handed out whole, in the pool's order, even though the thread takes it in batches.
    std::vector<char*> got;
    got.reserve(9000);
    for (int i = 0; i < 9000; ++i) got.push_back(static_cast<char*>(MemoryManager_Alloc(500, kFile, __LINE__, false)));
    int descending = 0;
    for (size_t i = 1; i < got.size(); ++i) descending += (got[i - 1] - got[i] == 512);
    EXPECT_GE(descending, 4000);
    for (char* p : got) MemoryManager_Free(p);
}

TEST_P(MemoryTest, FreeFindsPoolsWhilePagesAreBeingListed) {
    // One thread lists page after page (the page table grows many times) while others free
    // pool elements, which look their page up without the manager's lock. An element whose
    // page were missed would go to the system heap (caught by the sanitizer) and be lost to
    // its pool (caught by the count below).
    static Immortal<CBucket<32, 256, 1>> listed;
    for (uint64_t size : {24u, 100u}) // pages for both sizes exist before counting
        MemoryManager_Free(MemoryManager_Alloc(size, kFile, __LINE__, false));
    MemoryManager_FlushThreadCache();
    uint64_t before = MemoryManager_GetPoolBytes();
    std::atomic<bool> listing{true};
    std::atomic<int> bad{0};
    {
        std::thread lister([&] {
            for (int i = 0; i < 7 * 1500; ++i) ASSERT_NE(listed.object.Alloc(false), nullptr);
            listing = false;
        });
        std::vector<std::thread> freers;
        for (int t = 0; t < 2; ++t) {
            freers.emplace_back([&, t] {
                int rounds = 0;
                while (listing || rounds < 50) {
                    void* blocks[40];
                    for (int i = 0; i < 40; ++i) {
                        blocks[i] = MemoryManager_Alloc(t ? 24 : 100, kFile, __LINE__, false);
                        std::memset(blocks[i], 0x5A, t ? 24 : 100);
                    }
                    for (void* b : blocks) {
                        if (!MemoryManager_IsPoolElement(b)) ++bad;
                        MemoryManager_Free(b);
                    }
                    ++rounds;
                }
                MemoryManager_FlushThreadCache();
            });
        }
        lister.join();
        for (std::thread& th : freers) th.join();
    }
    MemoryManager_FlushThreadCache(); // the thread records made and freed here
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(MemoryManager_GetPoolBytes(), before);
}

TEST_P(MemoryTest, BlocksOfEitherRouteAreFreedAfterTheRouteChanges) {
    void* mine = MemoryManager_Alloc(100, kFile, __LINE__, true);
    MemoryManager_SetPoolStandIns(!StandIns());
    void* other = MemoryManager_Alloc(100, kFile, __LINE__, true);
    EXPECT_TRUE(MemoryManager_IsPoolElement(mine));
    EXPECT_TRUE(MemoryManager_IsPoolElement(other));
    void* grown = MemoryManager_ReAlloc(mine, 120, kFile, __LINE__);
    EXPECT_EQ(grown, mine) << "both routes give the 128-byte element's room";
    MemoryManager_Free(grown);
    MemoryManager_SetPoolStandIns(StandIns());
    MemoryManager_Free(other);
}

INSTANTIATE_TEST_SUITE_P(Pools, MemoryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StandIns" : "SharedPages";
                         });

// A pool whose pages the manager lists, like its own eight: its elements are found through
// the page table by free and the ownership tests, in every build.
TEST(Bucket, ManagerListedPagesAreFoundThroughThePageTable) {
    static Immortal<CBucket<32, 256, 1>> listed; // pages stay listed for the whole process
    CBucket<32, 256, 1>& pool = listed.object;
    static_assert(CBucket<32, 256, 1>::kPerPage == 7);
    // The pool lives on when the test is repeated: drain what earlier runs left free, so every element below
    // comes from a page made here.
    std::vector<void*> leftovers;
    while (pool.FreeCount() > 0) leftovers.push_back(pool.Alloc(false));
    const int inUseBefore = pool.InUse();
    std::vector<void*> got;
    for (int i = 0; i < 7 * 40; ++i) // 40 pages: the page table grows several times
        got.push_back(pool.Alloc(true));
    for (void* e : got) {
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(MemoryManager_IsPoolElement(e));
        EXPECT_FALSE(MemoryManager_IsAllocated(e));
    }
    // A page is itself a heap block of the manager, and its header is not an element.
    void* page = pool.Pages();
    EXPECT_TRUE(MemoryManager_IsAllocated(page));
    EXPECT_FALSE(MemoryManager_IsPoolElement(page));
    for (void* e : got) MemoryManager_Free(e); // back to this pool through the page's owner word
    EXPECT_EQ(pool.InUse(), inUseBefore);
    EXPECT_EQ(pool.FreeCount(), 7 * 40);
    EXPECT_TRUE(pool.ValidateFreeList());
    void* again = pool.Alloc(false);
    EXPECT_EQ(again, got.back()) << "the last freed comes back first";
    MemoryManager_Free(again);
    for (void* e : leftovers) MemoryManager_Free(e);
}

// A private pool, as the value cells and the VM stack use them.
TEST(Bucket, FreshPageLayoutAndFreeListOrder) {
    CBucket<64, 1024, 0> pool;
    static_assert(CBucket<64, 1024, 0>::kPerPage == 15);
    std::vector<unsigned char*> got;
    for (int i = 0; i < 15; ++i) got.push_back(static_cast<unsigned char*>(pool.Alloc(false)));
    EXPECT_EQ(pool.InUse(), 15);
    EXPECT_EQ(pool.FreeCount(), 0);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got[i]) % 64, 0u);
        if (i > 0) {
            EXPECT_EQ(got[i - 1] - got[i], 64) << "highest address first";
        }
        // The link word was overwritten by the free list; the rest still reads as made.
        EXPECT_TRUE(AllBytes(got[i] + 8, 56, 0x78)) << i;
    }
    // The page holds the elements after its 16-byte header.
    auto* page = static_cast<unsigned char*>(pool.Pages());
    EXPECT_GE(got.back(), page + 16);
    EXPECT_LE(got.front() + 64, page + 16 + 1024 + 64);

    void* sixteenth = pool.Alloc(true); // a second page
    EXPECT_NE(pool.Pages(), page);
    EXPECT_TRUE(AllBytes(sixteenth, 64, 0));
    EXPECT_EQ(pool.FreeCount(), 14);
    EXPECT_TRUE(pool.ValidateFreeList());

    pool.Free(got[3]);
    EXPECT_EQ(pool.Alloc(false), got[3]) << "the last freed element comes back first";
    for (unsigned char* p : got) pool.Free(p);
    pool.Free(sixteenth);
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(pool.FreeCount(), 30);
    EXPECT_TRUE(pool.ValidateFreeList());
}

} // namespace
