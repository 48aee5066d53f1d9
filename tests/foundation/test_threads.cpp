// Tests of mutexes, thread records, thread-local slots and the ring buffer.
#include "foundation/Mutex.h"
#include "foundation/RingBuffer.h"
#include "foundation/Thread.h"
#include "platform/PlatformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the mutex, thread record, thread-local slot and ring buffer helpers with real threads.
// Results cross from a started thread to the test through plain variables that are read only after
// the join, so they need no lock of their own. Flags often start at the value that would fail the
// check, which proves that the other thread really wrote them. The ring buffer is first checked on
// one thread for exact counts and wrapping, then with one producer and one consumer running
// together.
TEST(MutexTest, HolderMayLockAgainAndOthersWait) {
    Mutex m;
    Mutex_Create(&m, "TestMutex");
    EXPECT_TRUE(Mutex_Lock(&m));
    EXPECT_TRUE(Mutex_Lock(&m)) << "a second lock by the holder does not block";
    bool otherGot = true;
    // The attempt has to come from another thread, since the holder would simply get the lock once
    // more.
    std::thread([&] { otherGot = Mutex_TryLock(&m); }).join();
    EXPECT_FALSE(otherGot);
    Mutex_Unlock(&m);
    // Locked twice and unlocked once, the mutex still belongs to the first thread.
    std::thread([&] { otherGot = Mutex_TryLock(&m); }).join();
    EXPECT_FALSE(otherGot) << "still held once";
    Mutex_Unlock(&m);
    std::thread([&] {
        otherGot = Mutex_TryLock(&m);
        // A thread that got the lock must release it before it ends, or the mutex would be
        // destroyed while held.
        if (otherGot) Mutex_Unlock(&m);
    }).join();
    EXPECT_TRUE(otherGot);
    Mutex_Destroy(&m);
    EXPECT_EQ(m.lock, nullptr);
}

TEST(MutexTest, CountersStayExactUnderContention) {
    Mutex m;
    EXPECT_EQ(Mutex_Init(&m, "Counter"), 1);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexLock a(&m);
                MutexLock b(&m); // recursive
                // A plain long on purpose: if two threads were ever inside together, updates could
                // be lost and the sum would miss 4 * 20000 = 80000.
                ++counter;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
    Mutex_Destroy(&m);
}

std::atomic<Mutex*> g_named{nullptr};

TEST(MutexTest, NamedMutexIsCreatedOnceEvenWhenThreadsRace) {
    std::vector<Mutex*> seen(8);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Holds the threads back until all are started, so that their first calls come as
            // close together as possible.
            while (!go.load()) {}
            // The vector has its full size beforehand and each thread writes its own element, so
            // no lock is needed here.
            seen[size_t(t)] = Mutex_GetNamed(g_named, "DsMutex");
        });
    go = true;
    for (auto& th : threads) th.join();
    for (Mutex* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(Mutex_GetNamed(g_named, "DsMutex"), seen[0]);
}

// Passed to the worker as its argument and must outlive the thread. The worker fills the plain
// fields; the test reads them after joining.
struct Shared {
    std::atomic<bool> release{false};
    bool mainInside = true;
    char name[32] = {};
    int nice = 0;
};

uint64_t Worker(ThreadRecord* record) {
    auto* s = static_cast<Shared*>(record->argument);
    s->mainInside = Thread_IsMainThread();
    Platform_ThreadGetName(s->name, sizeof s->name);
    s->nice = Platform_ThreadGetNice();
    // Keeps the thread alive until the test lets go, so the running flag can be seen set.
    while (!s->release.load()) {
        Thread_Sleep(1);
    }
    return 77;
}

TEST(ThreadTest, RecordRunsJoinsAndClearsTheRunningFlag) {
    Thread_InitMainThread();
    EXPECT_TRUE(Thread_IsMainThread());
    Shared shared;
    ThreadRecord record;
    ASSERT_TRUE(Thread_Create(&record, Worker, &shared, "Audio Mixer", 1));
    EXPECT_EQ(record.running.load(), 1);
    // Must come before the join, which would otherwise wait forever for the worker.
    shared.release = true;
    EXPECT_EQ(Thread_Join(&record), 77u);
    EXPECT_EQ(record.running.load(), 0);
    EXPECT_FALSE(shared.mainInside) << "a started thread is never the main thread";
    EXPECT_STREQ(shared.name, "Audio Mixer");
    EXPECT_EQ(Thread_Join(&record), 0u) << "joining twice is harmless";
}

TEST(ThreadTest, PriorityClasses) {
    int base = Platform_ThreadGetNice();
    struct Case {
        int priority;
        // Priority 0 adds 5 to the nice value, capped at 19: a base of 0 gives 5, a base of 16
        // gives 19 instead of 21. The other priorities listed keep the base.
        int expectedNice;
    } cases[] = {{0, std::min(base + 5, 19)}, {1, base}, {5, base}, {-1, base}};
    for (const Case& c : cases) {
        Shared shared;
        shared.release = true;
        ThreadRecord record;
        ASSERT_TRUE(Thread_Create(&record, Worker, &shared, "Prio", c.priority));
        Thread_Join(&record);
        EXPECT_EQ(shared.nice, c.expectedNice) << "priority " << c.priority;
    }
}

TEST(ThreadTest, LongNamesAreCutToWhatTheSystemKeeps) {
    Shared shared;
    shared.release = true;
    ThreadRecord record;
    ASSERT_TRUE(Thread_Create(&record, Worker, &shared, "A very long thread name indeed", 1));
    Thread_Join(&record);
    // Linux keeps 16 bytes for a thread name including the final zero, which leaves 15 characters.
    EXPECT_STREQ(shared.name, "A very long thr");
}

TEST(ThreadTest, TlsSlotsAreSeparatePerThread) {
    int slot = Tls_Alloc();
    ASSERT_GE(slot, 0);
    int here = 1, there = 2;
    EXPECT_TRUE(Tls_SetValue(slot, &here));
    // Starts non-null, so a null afterwards can only come from the new thread's own empty slot.
    void* seenThere = &here;
    std::thread([&] {
        seenThere = Tls_GetValue(slot);
        Tls_SetValue(slot, &there);
    }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(Tls_GetValue(slot), &here);
    EXPECT_TRUE(Tls_Free(slot));
    EXPECT_FALSE(Tls_SetValue(-1, &here));
}

class RingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RingBuffer_Init(&ring_, 8)); }
    void TearDown() override { RingBuffer_Destroy(&ring_); }
    RingBuffer ring_;
};

TEST_F(RingTest, HoldsCapacityMinusOneInOrderAcrossTheEnd) {
    const char data[] = "ABCDEFGHIJ";
    // One byte of the capacity stays unused, so a buffer of 8 takes only "ABCDEFG" of the ten
    // bytes offered.
    EXPECT_EQ(RingBuffer_Write(&ring_, data, 10), 7);
    EXPECT_EQ(RingBuffer_FreeSpace(&ring_), 0);
    char out[16] = {};
    EXPECT_EQ(RingBuffer_Read(&ring_, out, 5), 5);
    EXPECT_EQ(std::string(out, 5), "ABCDE");
    // Now the write wraps: indices 7, 0, 1, 2, 3.
    EXPECT_EQ(RingBuffer_Write(&ring_, "vwxyz", 5), 5);
    EXPECT_EQ(RingBuffer_Used(&ring_), 7);
    std::memset(out, 0, sizeof out);
    // Asking for more than is stored returns what is there: the "FG" left from the first write,
    // then the wrapped bytes.
    EXPECT_EQ(RingBuffer_Read(&ring_, out, 16), 7);
    EXPECT_EQ(std::string(out, 7), "FGvwxyz");
}

TEST_F(RingTest, EmptyReadsAndZeroWritesChangeNothing) {
    char out[4];
    EXPECT_EQ(RingBuffer_Read(&ring_, out, 4), 0);
    EXPECT_EQ(RingBuffer_Write(&ring_, "x", 0), 0);
    EXPECT_EQ(RingBuffer_Write(&ring_, "x", -3), 0);
    EXPECT_EQ(ring_.readIndex, 0);
    EXPECT_EQ(ring_.writeIndex, 0);
    EXPECT_EQ(RingBuffer_FreeSpace(&ring_), 7);
}

TEST(RingBufferTest, RefusesUnusableCapacities) {
    RingBuffer ring;
    EXPECT_FALSE(RingBuffer_Init(&ring, 0));
    // The cast makes the shift 64 bits wide; the value is one more than 32 bits can hold.
    EXPECT_FALSE(RingBuffer_Init(&ring, uint64_t(1) << 32));
}

TEST(RingBufferTest, ProducerAndConsumerThreadsKeepTheByteOrder) {
    RingBuffer ring;
    // 97 shares no factor with the chunk sizes 41 and 53, so the wrap falls at changing places
    // within the chunks.
    ASSERT_TRUE(RingBuffer_Init(&ring, 97));
    const int total = 200000;
    std::thread producer([&] {
        int sent = 0;
        uint8_t chunk[41];
        while (sent < total) {
            int n = std::min(int(sizeof chunk), total - sent);
            // Each byte follows from its position in the whole stream: position 10 gives 310,
            // stored as 54. A lost, repeated or swapped byte therefore shows up in the consumer.
            for (int i = 0; i < n; ++i) chunk[i] = uint8_t((sent + i) * 31);
            int done = 0;
            while (done < n) {
                // A write may take only part of the chunk, so the rest is offered again from where
                // it stopped.
                int w = RingBuffer_Write(&ring, chunk + done, n - done);
                done += w;
                if (!w) std::this_thread::yield();
            }
            sent += n;
        }
    });
    int received = 0, bad = 0;
    uint8_t in[53];
    while (received < total) {
        int r = RingBuffer_Read(&ring, in, int(sizeof in));
        for (int i = 0; i < r; ++i) bad += in[i] != uint8_t((received + i) * 31);
        received += r;
        if (!r) std::this_thread::yield();
    }
    // The producer still uses the ring until it is joined, so destroying comes after.
    producer.join();
    EXPECT_EQ(bad, 0);
    RingBuffer_Destroy(&ring);
}

} // namespace
