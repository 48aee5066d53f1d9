// Stack, queue and priority-queue storage: growth, order, compaction, selection and copies.
#include <gtest/gtest.h>

#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds_grid_support.h"

using dstest::V;

namespace {
// Exercises the stack, queue and priority queue classes directly, without ids or pools, by filling
// them and checking sizes, capacities, indices and the values that come out. Popped and Dequeued
// take one value, record a failure if there was none, and return it in a V, which drops its
// reference when it goes out of scope. Several tests rely on that to count references on a shared
// string. Others follow the queue's head and tail indices, because a dequeue moves the head and
// leaves the old slot filled until the queue compacts or clears.
V Popped(CDS_Stack& s) {
    V out;
    EXPECT_TRUE(s.Pop(&out.v));
    return out;
}
V Dequeued(CDS_Queue& q) {
    V out;
    EXPECT_TRUE(q.Dequeue(&out.v));
    return out;
}
} // namespace

TEST(DsStackStorage, SeventeenPushesGrowToThirtyTwoAndPopInReverse) {
    CDS_Stack s;
    for (int i = 0; i < 17; ++i) s.Push(V(i).v);
    EXPECT_EQ(s.Size(), 17);
    // Capacity grows in steps of 16, so the seventeenth push takes it from 16 to 32.
    EXPECT_EQ(s.Capacity(), 32);
    EXPECT_TRUE(V::Of(*s.Top()).IsReal(16));
    for (int i = 16; i >= 0; --i) EXPECT_TRUE(Popped(s).IsReal(i)) << i;
    EXPECT_TRUE(s.Empty());
}

TEST(DsStackStorage, EmptyStructuresYieldNothing) {
    CDS_Stack s;
    CDS_Queue q;
    // The text is there to be noticed if a failed pop or dequeue writes to its output.
    V out("untouched");
    EXPECT_EQ(s.Top(), nullptr);
    EXPECT_FALSE(s.Pop(&out.v));
    EXPECT_EQ(q.Head(), nullptr);
    EXPECT_EQ(q.Tail(), nullptr);
    EXPECT_FALSE(q.Dequeue(&out.v));
    EXPECT_EQ(out.Text(), "untouched");
    CDS_Priority p;
    EXPECT_EQ(p.FindMin(), nullptr);
    EXPECT_EQ(p.FindMax(), nullptr);
    V r("x");
    p.DeleteMax(&r.v);
    // Deleting from an empty priority queue does write its output, the real 0, where the stack and
    // the queue leave theirs alone.
    EXPECT_TRUE(r.IsReal(0));
    // A fresh text makes sure the 0 checked next comes from DeleteMin and is not left over from
    // DeleteMax.
    r = V("y");
    p.DeleteMin(&r.v);
    EXPECT_TRUE(r.IsReal(0));
}

TEST(DsStackStorage, PoppedStringsStayAliveAndLeaveNoReferenceBehind) {
    CDS_Stack s;
    V text(std::string("popped text"));
    s.Push(text.v);
    // One reference belongs to text and the other to the stack's copy.
    EXPECT_EQ(text.v.pRefString->count, 2);
    {
        // The inner scope ends the life of out, so its reference is gone before the count is
        // checked again.
        V out = Popped(s);
        EXPECT_EQ(out.Text(), "popped text");
    }
    EXPECT_EQ(text.v.pRefString->count, 1); // the stack kept no copy
}

TEST(DsStackStorage, QueueCompactsAtTheSeventeenthDequeueOfTwenty) {
    CDS_Queue q;
    for (int i = 0; i < 20; ++i) q.Enqueue(V(i).v);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(Dequeued(q).IsReal(i));
    // Sixteen dequeues are not enough, since the head has to be greater than 16.
    EXPECT_EQ(q.HeadIndex(), 16);
    EXPECT_TRUE(Dequeued(q).IsReal(16)); // head 17 > 16 and 17 > 20 / 2
    EXPECT_EQ(q.HeadIndex(), 0);
    // The entries 17, 18 and 19 moved down to slots 0 to 2, so the tail is 20 - 17 = 3.
    EXPECT_EQ(q.TailIndex(), 3);
    EXPECT_EQ(q.Size(), 3);
    // The slots beyond the new tail keep their copies (the text form and the collector see them).
    EXPECT_TRUE(V::Of(*q.Slot(3)).IsReal(3));
    for (int i = 17; i < 20; ++i) EXPECT_TRUE(Dequeued(q).IsReal(i));
    EXPECT_TRUE(q.Empty());
}

TEST(DsStackStorage, QueueWithHeadSeventeenAndTailFortyDoesNotCompact) {
    CDS_Queue q;
    for (int i = 0; i < 40; ++i) q.Enqueue(V(i).v);
    for (int i = 0; i < 17; ++i) Dequeued(q);
    // The head is past 16, but 17 is not greater than 40 / 2 = 20. Both conditions must hold
    // before the entries move.
    EXPECT_EQ(q.HeadIndex(), 17);
    EXPECT_EQ(q.TailIndex(), 40);
    EXPECT_TRUE(V::Of(*q.Head()).IsReal(17));
    // TailIndex is one past the last entry, while Tail gives the entry itself, here the one in
    // slot 39.
    EXPECT_TRUE(V::Of(*q.Tail()).IsReal(39));
}

TEST(DsStackStorage, QueueClearKeepsNothingAndGrowsAgain) {
    CDS_Queue q;
    V text(std::string("held"));
    for (int i = 0; i < 5; ++i) q.Enqueue(text.v);
    Dequeued(q);
    q.Clear();
    // The dequeued slot 0 still held a copy of the text, so the clear has to release consumed
    // slots as well as waiting ones for the count to return to 1.
    EXPECT_EQ(text.v.pRefString->count, 1);
    EXPECT_EQ(q.Capacity(), 0);
    EXPECT_TRUE(q.Empty());
    q.Enqueue(V(7).v);
    EXPECT_EQ(q.Capacity(), 16);
    EXPECT_TRUE(V::Of(*q.Slot(1)).IsReal(0)); // a slot taken back into use is the real 0
    EXPECT_TRUE(Dequeued(q).IsReal(7));
}

TEST(DsStackStorage, PrioritySelectionAndDeletion) {
    CDS_Priority p;
    p.Add(V("a").v, V(5).v);
    p.Add(V("b").v, V(1).v);
    p.Add(V("c").v, V(5).v);
    EXPECT_EQ(V::Of(*p.FindMax()).Text(), "a"); // equal priorities: the lowest index wins
    EXPECT_EQ(V::Of(*p.FindMin()).Text(), "b");
    V r;
    p.DeleteMax(&r.v);
    EXPECT_EQ(r.Text(), "a");
    EXPECT_EQ(p.Size(), 2);
    // Deletion fills the hole with the last entry instead of shifting, so the storage order
    // changes from a, b, c to c, b.
    EXPECT_EQ(V::Of(*p.ValueAt(0)).Text(), "c"); // the last entry moved into the hole
    EXPECT_EQ(V::Of(*p.ValueAt(1)).Text(), "b");
    p.DeleteMin(&r.v);
    EXPECT_EQ(r.Text(), "b");
    EXPECT_EQ(p.Size(), 1);
}

TEST(DsStackStorage, ChangePriorityTouchesOnlyTheFirstEqualValue) {
    CDS_Priority p;
    p.Add(V("x").v, V(1).v);
    p.Add(V("x").v, V(2).v);
    // Two entries share the value "x" with priorities 1 and 2. The search stops at the first,
    // which goes from 1 to 9.
    p.ChangePriority(V("x").v, V(9).v);
    EXPECT_TRUE(V::Of(*p.PriorityAt(0)).IsReal(9));
    EXPECT_TRUE(V::Of(*p.PriorityAt(1)).IsReal(2));
    EXPECT_TRUE(V::Of(*p.FindPriority(V("x").v)).IsReal(9));
    p.ChangePriority(V("missing").v, V(0).v); // nothing
    EXPECT_EQ(p.FindPriority(V("missing").v), nullptr);
    // Deletion also takes the first match, the one with priority 9, and leaves the entry with
    // priority 2.
    p.DeleteValue(V("x").v);
    EXPECT_EQ(p.Size(), 1);
    EXPECT_TRUE(V::Of(*p.PriorityAt(0)).IsReal(2));
    p.DeleteValue(V("missing").v);
    EXPECT_EQ(p.Size(), 1);
}

TEST(DsStackStorage, Int32RealAndTextThreeAreEqualPriorities) {
    CDS_Priority p;
    p.Add(V("first").v, V::Int32(3).v);
    p.Add(V("second").v, V(3).v);
    p.Add(V("third").v, V("3").v);
    // Both searches land on index 0 only if neither later entry compares as lower or higher than
    // the int32 3, so the text "3" has to compare as a number.
    EXPECT_EQ(V::Of(*p.FindMin()).Text(), "first");
    EXPECT_EQ(V::Of(*p.FindMax()).Text(), "first");
}

TEST(DsStackStorage, PriorityGrowsBothArraysTogether) {
    CDS_Priority p;
    // Priorities run from 100 down to 68, so the last value, 32, has the lowest and value 0 the
    // highest. The thirty-third entry pushes the capacity from 32 to 48.
    for (int i = 0; i < 33; ++i) p.Add(V(i).v, V(100 - i).v);
    EXPECT_EQ(p.Capacity(), 48);
    EXPECT_TRUE(V::Of(*p.FindMin()).IsReal(32));
    EXPECT_TRUE(V::Of(*p.FindMax()).IsReal(0));
}

TEST(DsStackStorage, CopiesAreWholeAndSelfCopiesHarmless) {
    CDS_Stack s, s2;
    s.Push(V("a").v);
    s.Push(V(2).v);
    s2.Push(V(99).v);
    s2.Assign(&s);
    EXPECT_EQ(s2.Size(), 2);
    EXPECT_TRUE(Popped(s2).IsReal(2));
    EXPECT_EQ(Popped(s2).Text(), "a");
    // A self-copy has to leave the contents alone; clearing the target first would destroy the
    // source.
    s.Assign(&s);
    EXPECT_EQ(s.Size(), 2);
    // A null source empties the stack.
    s.Assign(nullptr);
    EXPECT_TRUE(s.Empty());

    CDS_Queue q, q2;
    for (int i = 0; i < 3; ++i) q.Enqueue(V(i).v);
    Dequeued(q);
    q2.Assign(&q);
    // The copy keeps the source's indices and capacity and does not pack the waiting entries to
    // the front.
    EXPECT_EQ(q2.HeadIndex(), 1);
    EXPECT_EQ(q2.TailIndex(), 3);
    EXPECT_EQ(q2.Capacity(), 16);
    EXPECT_TRUE(V::Of(*q2.Slot(0)).IsReal(0)); // the consumed slot came along
    EXPECT_TRUE(Dequeued(q2).IsReal(1));
    q.Assign(&q);
    EXPECT_EQ(q.Size(), 2);

    CDS_Priority p, p2;
    p.Add(V("v").v, V(1).v);
    p2.Add(V("old").v, V(0).v);
    p2.Add(V("old2").v, V(0).v);
    p2.Assign(&p);
    // Copying one entry over two must also shrink the count, or "old2" would remain selectable.
    EXPECT_EQ(p2.Size(), 1);
    EXPECT_EQ(V::Of(*p2.FindMax()).Text(), "v");
    p.Assign(&p);
    EXPECT_EQ(p.Size(), 1);
}

TEST(DsStackStorage, ArraysMakeProxiesThatClearDetaches) {
    dstest::RegisterFamilies();
    CDS_Stack s;
    s.Push(V(1).v);
    // Plain numbers need no tracking by the collector, so the proxy is made only when the first
    // array arrives.
    EXPECT_EQ(s.Proxy(), nullptr);
    s.Push(V::Array({1}).v);
    ASSERT_NE(s.Proxy(), nullptr);
    EXPECT_EQ(s.Proxy()->m_dsKind, ds_type_stack);
    s.Clear();
    EXPECT_EQ(s.Proxy(), nullptr);

    CDS_Queue q;
    q.Enqueue(V::Array({1}).v);
    ASSERT_NE(q.Proxy(), nullptr);
    EXPECT_EQ(q.Proxy()->m_dsKind, ds_type_queue);

    CDS_Priority p;
    p.Add(V(1).v, V::Array({2}).v); // a tracked priority counts too
    ASSERT_NE(p.Proxy(), nullptr);
    EXPECT_EQ(p.Proxy()->m_dsKind, ds_type_priority);
    p.Clear();
    EXPECT_EQ(p.Proxy(), nullptr);
}

TEST(DsStackStorage, WalksVisitTheSlotsTheCollectorMustSee) {
    CDS_Queue q;
    for (int i = 0; i < 3; ++i) q.Enqueue(V(i).v);
    Dequeued(q);
    int visited = 0;
    q.ForEachValue([&](const RValue*) { ++visited; });
    EXPECT_EQ(visited, 16); // every slot up to the capacity, the consumed one included

    CDS_Priority p;
    p.Add(V(1).v, V(1).v);
    visited = 0;
    p.ForEachValue([&](const RValue*) { ++visited; });
    // One entry already gives both arrays a capacity of 16, and the walk visits 16 values and 16
    // priorities.
    EXPECT_EQ(visited, 32); // values and priorities up to the capacity

    CDS_Stack s;
    s.Push(V(1).v);
    s.Push(V(2).v);
    visited = 0;
    s.ForEachValue([&](const RValue*) { ++visited; });
    // The stack's walk covers only the entries it currently holds, unlike the other two.
    EXPECT_EQ(visited, 2);
}
