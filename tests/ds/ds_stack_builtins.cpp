// The ds_stack_*, ds_queue_* and ds_priority_* built-ins called through the built-in table.
#include <gtest/gtest.h>

#include <string>

#include "ds/DSPools.h"
#include "ds_grid_support.h"

using dstest::Call;
using dstest::ErrorOf;
using dstest::V;

namespace {
// The exact error text that every failed id check returns. The tests below compare it whole,
// including the refused push that has only the id.
const std::string kMissing = "Data structure with index does not exist.";
}

// The push takes any number of values after the id and pushes them left to right, so 3 ends on
// top. After 3 and 2 are popped, only 1 is left.
TEST(DsStackBuiltins, StackPushPopTopAndItsArgumentRule) {
    const V s = Call("ds_stack_create");
    Call("ds_stack_push", {s, 1, 2, 3});
    EXPECT_TRUE(Call("ds_stack_size", {s}).IsReal(3));
    EXPECT_TRUE(Call("ds_stack_top", {s}).IsReal(3));
    EXPECT_TRUE(Call("ds_stack_pop", {s}).IsReal(3));
    EXPECT_TRUE(Call("ds_stack_pop", {s}).IsReal(2));
    // The empty check returns a real 0 or 1, not a bool, so IsReal is the right test.
    EXPECT_TRUE(Call("ds_stack_empty", {s}).IsReal(0));
    // A push with only the id is refused as a missing structure, even for a live stack.
    EXPECT_EQ(ErrorOf([&] { Call("ds_stack_push", {s}); }), kMissing);
    // The refused push changed nothing: the single remaining value is still there.
    EXPECT_TRUE(Call("ds_stack_size", {s}).IsReal(1));
    Call("ds_stack_clear", {s});
    EXPECT_TRUE(Call("ds_stack_empty", {s}).IsReal(1));
    // Top and pop on an empty but live stack give undefined rather than the missing-structure
    // error.
    EXPECT_EQ(Call("ds_stack_top", {s}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("ds_stack_pop", {s}).Kind(), VALUE_UNDEFINED);
    Call("ds_stack_destroy", {s});
    // After the destroy the id is gone. A second destroy and a later pop both fail the id check
    // with kMissing.
    EXPECT_EQ(ErrorOf([&] { Call("ds_stack_destroy", {s}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_stack_pop", {s}); }), kMissing);
}

// Enqueue takes several values after the id. Head is the first of them and tail the last.
TEST(DsStackBuiltins, QueueEnqueueHeadTailAndDequeue) {
    const V q = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, 1, 2});
    EXPECT_TRUE(Call("ds_queue_head", {q}).IsReal(1));
    EXPECT_TRUE(Call("ds_queue_tail", {q}).IsReal(2));
    Call("ds_queue_enqueue", {q}); // only the id: nothing, no report
    // A size of 2 shows that the enqueue with only the id added nothing.
    EXPECT_TRUE(Call("ds_queue_size", {q}).IsReal(2));
    EXPECT_TRUE(Call("ds_queue_dequeue", {q}).IsReal(1));
    EXPECT_TRUE(Call("ds_queue_dequeue", {q}).IsReal(2));
    // Dequeue, head and tail on an empty queue give undefined, not an error.
    EXPECT_EQ(Call("ds_queue_dequeue", {q}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("ds_queue_head", {q}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("ds_queue_tail", {q}).Kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(Call("ds_queue_empty", {q}).IsReal(1));
    Call("ds_queue_destroy", {q});
    EXPECT_EQ(ErrorOf([&] { Call("ds_queue_destroy", {q}); }), kMissing);
    // With a missing queue the id check comes first, also without values.
    EXPECT_EQ(ErrorOf([&] { Call("ds_queue_enqueue", {q}); }), kMissing);
}

// Here "a" and "c" share priority 5, and find_max returns "a", the one added first. Changing "c"
// to 0 makes it the minimum, so delete_min returns it. delete_value then removes "a" and leaves
// only "b".
TEST(DsStackBuiltins, PriorityQueueOperations) {
    const V p = Call("ds_priority_create");
    Call("ds_priority_add", {p, "a", 5});
    Call("ds_priority_add", {p, "b", 1});
    Call("ds_priority_add", {p, "c", 5});
    EXPECT_EQ(Call("ds_priority_find_max", {p}).Text(), "a");
    EXPECT_EQ(Call("ds_priority_find_min", {p}).Text(), "b");
    EXPECT_TRUE(Call("ds_priority_find_priority", {p, "c"}).IsReal(5));
    EXPECT_EQ(Call("ds_priority_find_priority", {p, "zz"}).Kind(), VALUE_UNDEFINED);
    Call("ds_priority_change_priority", {p, "c", 0});
    EXPECT_EQ(Call("ds_priority_delete_min", {p}).Text(), "c");
    Call("ds_priority_delete_value", {p, "a"});
    EXPECT_TRUE(Call("ds_priority_size", {p}).IsReal(1));
    EXPECT_EQ(Call("ds_priority_delete_max", {p}).Text(), "b");
    EXPECT_TRUE(Call("ds_priority_empty", {p}).IsReal(1));
    // On an empty priority queue the deletes return the real 0, but find_min returns undefined.
    EXPECT_TRUE(Call("ds_priority_delete_min", {p}).IsReal(0));
    EXPECT_TRUE(Call("ds_priority_delete_max", {p}).IsReal(0));
    EXPECT_EQ(Call("ds_priority_find_min", {p}).Kind(), VALUE_UNDEFINED);
    Call("ds_priority_destroy", {p});
    EXPECT_EQ(ErrorOf([&] { Call("ds_priority_destroy", {p}); }), kMissing);
}

// The copy takes the destination id first and the source second, so {b, a} fills b from a. b's top
// is then "y", the value pushed last into a.
TEST(DsStackBuiltins, CopiesCheckBothIds) {
    const V a = Call("ds_stack_create");
    const V b = Call("ds_stack_create");
    Call("ds_stack_push", {a, "x", "y"});
    Call("ds_stack_copy", {b, a});
    EXPECT_EQ(Call("ds_stack_pop", {b}).Text(), "y");
    const V q1 = Call("ds_queue_create");
    const V q2 = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q1, 4});
    Call("ds_queue_copy", {q2, q1});
    EXPECT_TRUE(Call("ds_queue_head", {q2}).IsReal(4));
    const V p1 = Call("ds_priority_create");
    const V p2 = Call("ds_priority_create");
    Call("ds_priority_add", {p1, "v", 3});
    Call("ds_priority_copy", {p2, p1});
    EXPECT_EQ(Call("ds_priority_find_max", {p2}).Text(), "v");

    Call("ds_stack_destroy", {a});
    Call("ds_queue_destroy", {q1});
    Call("ds_priority_destroy", {p1});
    // With the sources destroyed, each copy fails with kMissing even though its destination is
    // still live, so the source id is checked too.
    EXPECT_EQ(ErrorOf([&] { Call("ds_stack_copy", {b, a}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_queue_copy", {q2, q1}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_priority_copy", {p2, p1}); }), kMissing);
    Call("ds_stack_destroy", {b});
    Call("ds_queue_destroy", {q2});
    Call("ds_priority_destroy", {p2});
}

// Write turns a structure into text. Read takes a destination id and that text, plus an optional
// legacy flag.
TEST(DsStackBuiltins, WriteReadAndTheLegacyFlagOfEachFamily) {
    const V s = Call("ds_stack_create");
    Call("ds_stack_push", {s, 1, "two"});
    const V text = Call("ds_stack_write", {s});
    const V s2 = Call("ds_stack_create");
    Call("ds_stack_read", {s2, text});
    EXPECT_EQ(Call("ds_stack_pop", {s2}).Text(), "two");
    // 0.6 is an integer 0 for stacks: the text reads as a normal one.
    Call("ds_stack_read", {s2, text, 0.6});
    // Before this read s2 held one value (the first read gave 2 and one was popped). A size of 2
    // rather than 3 shows that the read replaces the contents instead of adding to them.
    EXPECT_TRUE(Call("ds_stack_size", {s2}).IsReal(2));

    const V q = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, "h", "t"});
    const V q2 = Call("ds_queue_create");
    Call("ds_queue_read", {q2, Call("ds_queue_write", {q})});
    EXPECT_EQ(Call("ds_queue_tail", {q2}).Text(), "t");

    // For priority queues 0.6 is true: the legacy layout, which reads this version 3 text as something else.
    const V p = Call("ds_priority_create");
    Call("ds_priority_add", {p, "v", 1});
    Call("ds_priority_add", {p, "w", 2});
    const V ptext = Call("ds_priority_write", {p});
    const V p2 = Call("ds_priority_create");
    // 0.4 is false here, so the version 3 text reads normally and "w", which has priority 2, is
    // the maximum.
    Call("ds_priority_read", {p2, ptext, 0.4});
    EXPECT_EQ(Call("ds_priority_find_max", {p2}).Text(), "w");
    Call("ds_priority_read", {p2, ptext, 0.6});
    EXPECT_NE(Call("ds_priority_find_max", {p2}).Text(), "w");

    for (const V& id : {s, s2}) Call("ds_stack_destroy", {id});
    for (const V& id : {q, q2}) Call("ds_queue_destroy", {id});
    for (const V& id : {p, p2}) Call("ds_priority_destroy", {id});
}

// Destroying a frees the lowest id. The next create takes that id back instead of one past b.
TEST(DsStackBuiltins, IdsAreReusedLowestFirst) {
    const V a = Call("ds_queue_create");
    const V b = Call("ds_queue_create");
    Call("ds_queue_destroy", {a});
    EXPECT_TRUE(Call("ds_queue_create").IsReal(a.Real()));
    Call("ds_queue_destroy", {a});
    Call("ds_queue_destroy", {b});
}

TEST(DsStackBuiltins, TheDestroyAllFreesEveryGridStackQueueAndPriorityQueue) {
    const V s = Call("ds_stack_create");
    // A string and an array are held so that the destroy-all also has to release values that own
    // memory.
    Call("ds_stack_push", {s, "text", V::Array({1, 2})});
    const V q = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, "text"});
    const V p = Call("ds_priority_create");
    Call("ds_priority_add", {p, "v", 1});
    const V g = Call("ds_grid_create", {4, 4});
    Call("ds_grid_clear", {g, "cell"});
    // These counts are checked only as at least 1: they show that the created structures are
    // registered before the destroy-all.
    EXPECT_GE(DS_CountStacks(), 1);
    EXPECT_GE(DS_CountGrids(), 1);
    DS_DestroyAll(); // the leak check of the sanitizer build sees whether their values went too
    EXPECT_EQ(DS_CountStacks(), 0);
    EXPECT_EQ(DS_CountQueues(), 0);
    EXPECT_EQ(DS_CountPriorities(), 0);
    EXPECT_EQ(DS_CountGrids(), 0);
    // The grid's id is gone with the rest, so any later use fails the id check.
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_get", {g, 0, 0}); }), kMissing);
    // Ids start again from the lowest.
    EXPECT_TRUE(Call("ds_stack_create").IsReal(0));
    Call("ds_stack_destroy", {0});
}
