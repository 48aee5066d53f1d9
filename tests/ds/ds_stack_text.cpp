// The text forms of stacks, queues, priority queues and grids: exact texts, round trips, old versions and damaged
// texts.
#include <gtest/gtest.h>

#include <string>

#include "ds/DSGrid.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds/DSText.h"
#include "ds_grid_support.h"

using dstest::V;

namespace {
// Little-endian int32 as hex text.
std::string Hex32(int32_t v) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        const unsigned b = (u >> (8 * i)) & 0xFF;
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}
// The version 3 encoding of the real 0.
const std::string kRealZero = "00000000"
                              "0000000000000000";
} // namespace

TEST(DsStackText, ExactTexts) {
    CDS_Stack s;
    EXPECT_EQ(s.WriteToString(), "67"
                                 "000000"
                                 "00000000");

    CDS_Grid g(1, 1);
    g.SetUnchecked(0, 0, V(2).v);
    EXPECT_EQ(g.WriteToString(), "5B0200000100000001000000000000000000000000000040");

    CDS_Queue q;
    for (int i = 0; i < 3; ++i) q.Enqueue(V(i).v);
    V out;
    q.Dequeue(&out.v);
    const std::string text = q.WriteToString();
    EXPECT_EQ(text.substr(0, 40), "CB000000"
                                  "03000000"
                                  "01000000"
                                  "10000000"
                                  "00000000");
    // 16 values: 0, 1, 2 and thirteen never-filled slots, each the real 0; the dequeued 0 included.
    EXPECT_EQ(text.size(), 8u + 24u + 16u * 24u);
    EXPECT_EQ(text.substr(32, 24), kRealZero);
    EXPECT_EQ(text.substr(56, 24), "00000000"
                                   "000000000000F03F");

    CDS_Priority p;
    p.Add(V("ab").v, V(1).v);
    EXPECT_EQ(p.WriteToString(), "F7010000"
                                 "01000000"
                                 "00000000000000000000F03F"
                                 "01000000"
                                 "02000000"
                                 "6162");
}

TEST(DsStackText, RoundTripsKeepEveryKind) {
    V arr = V::Array({1, 2.5});
    CDS_Stack s;
    s.Push(V("text").v);
    s.Push(V::Int32(-7).v);
    s.Push(V::Bool(true).v);
    s.Push(arr.v);
    s.Push(V().v);
    CDS_Stack t;
    t.Push(V(123).v);
    ASSERT_TRUE(t.ReadFromString(s.WriteToString().c_str(), false));
    ASSERT_EQ(t.Size(), 5);
    EXPECT_EQ(RValue_Kind(t.Item(4)), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(t.Item(3)), VALUE_ARRAY);
    EXPECT_NE(t.Proxy(), nullptr); // an array arrived
    EXPECT_EQ(RValue_Kind(t.Item(2)), VALUE_BOOL);
    EXPECT_EQ(t.Item(1)->v32, -7);
    EXPECT_EQ(V::Of(*t.Item(0)).Text(), "text");
    EXPECT_EQ(t.Capacity(), 5); // exactly count slots

    CDS_Queue q;
    for (int i = 0; i < 5; ++i) q.Enqueue(V(i * 10).v);
    V out;
    q.Dequeue(&out.v);
    q.Dequeue(&out.v);
    CDS_Queue q2;
    ASSERT_TRUE(q2.ReadFromString(q.WriteToString().c_str(), false));
    EXPECT_EQ(q2.HeadIndex(), 2);
    EXPECT_EQ(q2.TailIndex(), 5);
    EXPECT_EQ(q2.Capacity(), 16);
    EXPECT_TRUE(V::Of(*q2.Head()).IsReal(20));
    EXPECT_TRUE(V::Of(*q2.Tail()).IsReal(40));

    CDS_Priority p;
    p.Add(V("low").v, V(1).v);
    p.Add(V("high").v, V(9).v);
    CDS_Priority p2;
    ASSERT_TRUE(p2.ReadFromString(p.WriteToString().c_str(), false));
    EXPECT_EQ(p2.Size(), 2);
    EXPECT_EQ(V::Of(*p2.FindMax()).Text(), "high");
    EXPECT_EQ(V::Of(*p2.FindMin()).Text(), "low");

    CDS_Grid g(3, 2);
    g.SetUnchecked(2, 1, V("corner").v);
    g.SetUnchecked(1, 0, V(4.5).v);
    CDS_Grid g2(1, 1);
    ASSERT_TRUE(g2.ReadFromString(g.WriteToString().c_str(), false));
    EXPECT_EQ(g2.Width(), 3);
    EXPECT_EQ(g2.Height(), 2);
    EXPECT_EQ(V::Of(*g2.CellUnchecked(2, 1)).Text(), "corner");
    EXPECT_TRUE(V::Of(*g2.CellUnchecked(1, 0)).IsReal(4.5));
    EXPECT_EQ(g.WriteToString(), g2.WriteToString());
}

TEST(DsStackText, WrongHeadersChangeNothing) {
    CDS_Stack s;
    s.Push(V(1).v);
    CDS_Queue q;
    q.Enqueue(V(1).v);
    CDS_Priority p;
    p.Add(V(1).v, V(1).v);
    CDS_Grid g(2, 2);
    const char* bad[] = {"E7030000", "", "zz", "2F01000000000000" /* a list */, "6400000000000000" /* version 0 */};
    for (const char* text : bad) {
        EXPECT_FALSE(s.ReadFromString(text, false)) << text;
        EXPECT_FALSE(q.ReadFromString(text, false)) << text;
        EXPECT_FALSE(p.ReadFromString(text, false)) << text;
        EXPECT_FALSE(g.ReadFromString(text, false)) << text;
    }
    EXPECT_FALSE(s.ReadFromString(nullptr, false));
    EXPECT_EQ(s.Size(), 1);
    EXPECT_EQ(q.Size(), 1);
    EXPECT_EQ(p.Size(), 1);
    EXPECT_EQ(g.Width(), 2);
}

TEST(DsStackText, OlderVersionsAndLowerCaseRead) {
    // A version 1 stack holding the real 1 and the text "a", written in lower case.
    const std::string v1 = "65000000"
                           "02000000"
                           "00000000"
                           "000000000000f03f"
                           "01000000"
                           "01000000"
                           "61";
    CDS_Stack s;
    ASSERT_TRUE(s.ReadFromString(v1.c_str(), false));
    ASSERT_EQ(s.Size(), 2);
    EXPECT_TRUE(V::Of(*s.Item(0)).IsReal(1));
    EXPECT_EQ(V::Of(*s.Item(1)).Text(), "a");
    // Version 2 of a grid.
    const std::string g2 = "5A020000"
                           "01000000"
                           "01000000"
                           "00000000"
                           "0000000000000840";
    CDS_Grid g(4, 4);
    ASSERT_TRUE(g.ReadFromString(g2.c_str(), false));
    EXPECT_EQ(g.Width(), 1);
    EXPECT_TRUE(V::Of(*g.CellUnchecked(0, 0)).IsReal(3));
}

TEST(DsStackText, LegacyLayoutKeepsTheStreamInStep) {
    // Legacy triples (kind, real, string): the real 2, then the text "xy".
    const std::string legacy = "67000000"
                               "02000000"
                               "00000000"
                               "0000000000000040"
                               "00000000"
                               "01000000"
                               "0000000000000000"
                               "02000000"
                               "7879";
    CDS_Stack s;
    ASSERT_TRUE(s.ReadFromString(legacy.c_str(), true));
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(V::Of(*s.Item(1)).Text(), "xy");
}

TEST(DsStackText, DamagedTextsStayInsideTheirStructures) {
    // A queue whose head and tail point far outside the slots it brings.
    const std::string queue = "CB000000" + Hex32(1000) + Hex32(-5) + Hex32(2) + kRealZero + kRealZero;
    CDS_Queue q;
    ASSERT_TRUE(q.ReadFromString(queue.c_str(), false));
    EXPECT_EQ(q.Capacity(), 2);
    EXPECT_LE(q.TailIndex(), 2);
    EXPECT_GE(q.HeadIndex(), 0);
    EXPECT_LE(q.HeadIndex(), q.TailIndex());
    V out;
    while (q.Dequeue(&out.v)) {}
    q.Enqueue(V(1).v); // still usable

    // A stack claiming two billion entries brings what its text holds, then zeros only up to the read's allowance
    // of entries past the end.
    const std::string stack = "67000000" + Hex32(2000000000) + kRealZero;
    CDS_Stack s;
    ASSERT_TRUE(s.ReadFromString(stack.c_str(), false));
    EXPECT_EQ(s.Size(), 3 + DS_TEXT_UNBACKED_VALUES); // one value per 4 bytes left, then the allowance
    EXPECT_LE(s.Capacity(), 3 + DS_TEXT_UNBACKED_VALUES + 16);

    // A grid claiming a huge size is refused; a small grid cut short reads its missing cells as 0.
    CDS_Grid g(1, 1);
    g.SetUnchecked(0, 0, V(7).v);
    const std::string huge = "5B020000" + Hex32(8000) + Hex32(8000) + kRealZero;
    EXPECT_FALSE(g.ReadFromString(huge.c_str(), false));
    EXPECT_EQ(g.Width(), 1);
    const std::string negative = "5B020000" + Hex32(-1) + Hex32(3);
    EXPECT_FALSE(g.ReadFromString(negative.c_str(), false));
    const std::string shortGrid = "5B020000" + Hex32(2) + Hex32(2) +
                                  "00000000"
                                  "0000000000001440";
    ASSERT_TRUE(g.ReadFromString(shortGrid.c_str(), false));
    EXPECT_TRUE(V::Of(*g.CellUnchecked(0, 0)).IsReal(5));
    EXPECT_TRUE(V::Of(*g.CellUnchecked(1, 1)).IsReal(0));
    // A grid without rows keeps its width however large, and reads and writes without walking its empty columns
    // (a text of a few bytes took seconds per read for a billion of them).
    const std::string noRows = "5B020000" + Hex32(1 << 30) + Hex32(0);
    ASSERT_TRUE(g.ReadFromString(noRows.c_str(), false));
    EXPECT_EQ(g.Width(), 1 << 30);
    EXPECT_EQ(g.Height(), 0);
    EXPECT_EQ(g.WriteToString(), noRows);

    // A priority queue cut after its count: that many entries, priorities and values read as 0.
    CDS_Priority p;
    ASSERT_TRUE(p.ReadFromString(("F7010000" + Hex32(50)).c_str(), false));
    EXPECT_EQ(p.Size(), 50);
}
