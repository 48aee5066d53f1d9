// Tests of NativeCall's shapes (through functions of this program, so every argument's place is checked) and of
// loading libraries and symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/NativeLibrary.h"

namespace {

// Shared by the text-returning functions below. Each call overwrites the last result, so a test
// must compare the text before calling another of them.
char g_Text[256];

// Weights each argument by its position, so a misplaced one changes the sum. With the values 1 to
// 16, swapping the first two gives 1*2 + 2*1 = 4 in place of 1*1 + 2*2 = 5, and the total drops
// from 1496 to 1495.
extern "C" double Weighted16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
                             double a9, double a10, double a11, double a12, double a13, double a14, double a15,
                             double a16) {
    const double a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
    double sum = 0;
    for (int i = 0; i < 16; ++i) sum += a[i] * (i + 1);
    return sum;
}

extern "C" const char* Reals7(double a, double b, double c, double d, double e, double f, double g) {
    std::snprintf(g_Text, sizeof g_Text, "%g %g %g %g %g %g %g", a, b, c, d, e, f, g);
    return g_Text;
}

// Null texts are spelled out because passing null to %s is undefined.
extern "C" const char* TextRealTextReal(const char* a, double b, const char* c, double d) {
    std::snprintf(g_Text, sizeof g_Text, "%s %g %s %g", a ? a : "null", b, c ? c : "null", d);
    return g_Text;
}

// Packs the three arguments into separate decimal places: a counts hundreds, the length of b tens
// and the length of c ones. A null b counts as 99 and a null c as 9, so null differs from an empty
// text, which counts as 0.
extern "C" double RealTextText(double a, const char* b, const char* c) {
    return a * 100 + double(b ? std::string(b).size() : 99) * 10 + double(c ? std::string(c).size() : 9);
}

extern "C" double Nothing() { return 42; }

extern "C" const char* NoText() { return nullptr; }

void* g_Seen[4];
extern "C" void Pointers(void* a, void* b, void* c, void* d) {
    g_Seen[0] = a;
    g_Seen[1] = b;
    g_Seen[2] = c;
    g_Seen[3] = d;
}

// Accepts a function of any signature and erases its type, so the shape passed to NativeCall must
// match the real one.
void* Fn(auto* f) { return reinterpret_cast<void*>(f); }

TEST(NativeCall, EveryArgumentReachesItsPlace) {
    NativeCallArg args[16];
    for (int i = 0; i < 16; ++i) args[i] = {double(i + 1), nullptr};
    double real = 0;
    const char* text = nullptr;
    ASSERT_TRUE(NativeCall(Fn(Weighted16), 16, args, 0, false, &real, &text));
    EXPECT_EQ(real, 1496.0); // 1*1 + 2*2 + ... + 16*16
    // Reuses the same array; the count of 7 limits the call to its first seven entries.
    ASSERT_TRUE(NativeCall(Fn(Reals7), 7, args, 0, true, &real, &text));
    EXPECT_STREQ(text, "1 2 3 4 5 6 7");

    // Texts and doubles interleaved: each kind keeps its own order.
    NativeCallArg mixed[4] = {{0, "first"}, {2.5, nullptr}, {0, "third"}, {-1, nullptr}};
    // Bit i of the mask marks argument i as a text, so 0b0101 selects arguments 0 and 2.
    ASSERT_TRUE(NativeCall(Fn(TextRealTextReal), 4, mixed, 0b0101, true, &real, &text));
    EXPECT_STREQ(text, "first 2.5 third -1");
    NativeCallArg rtt[3] = {{7, nullptr}, {0, "ab"}, {0, nullptr}};
    // The mask marks the last argument as a text although its pointer is null, and the function
    // must receive that null: 7*100 + 2*10 + 9 = 729.
    ASSERT_TRUE(NativeCall(Fn(RealTextText), 3, rtt, 0b110, false, &real, &text));
    EXPECT_EQ(real, 700 + 20 + 9);

    ASSERT_TRUE(NativeCall(Fn(Nothing), 0, nullptr, 0, false, &real, &text));
    EXPECT_EQ(real, 42.0);
    // A leftover value shows that a null result is really written to the output.
    text = "stale";
    ASSERT_TRUE(NativeCall(Fn(NoText), 0, nullptr, 0, true, &real, &text));
    EXPECT_EQ(text, nullptr);
    // Bits beyond the count are ignored.
    EXPECT_TRUE(NativeCall(Fn(Nothing), 0, nullptr, 0xFFFF0000u, false, &real, &text));
}

TEST(NativeCall, UnsupportedShapesCallNothing) {
    // Holds 17 entries so that even the oversized count has storage behind it.
    NativeCallArg args[17] = {};
    double real = -5;
    const char* text = nullptr;
    struct Case {
        int count;
        uint32_t textMask;
    };
    // Too many arguments, a negative count, a text as the fifth argument, and a text among sixteen
    // arguments.
    const Case cases[] = {{17, 0}, {-1, 0}, {5, 0b10000}, {16, 1}};
    for (const Case& c : cases) {
        EXPECT_FALSE(NativeCall(Fn(Weighted16), c.count, args, c.textMask, false, &real, &text)) << c.count;
        // Calling Weighted16 with these zeros would give 0, so an unchanged -5 shows that no
        // result was stored.
        EXPECT_EQ(real, -5.0);
    }
    EXPECT_FALSE(NativeCall(nullptr, 0, nullptr, 0, false, &real, &text));
    // Two arguments are announced without an array to read them from.
    EXPECT_FALSE(NativeCall(Fn(Nothing), 2, nullptr, 0, false, &real, &text));
}

TEST(NativeCall, FourPointers) {
    // Left uninitialised because just their addresses are compared.
    int a, b, c, d;
    NativeCall_Pointers4(Fn(Pointers), &a, &b, &c, &d);
    EXPECT_EQ(g_Seen[0], &a);
    EXPECT_EQ(g_Seen[1], &b);
    EXPECT_EQ(g_Seen[2], &c);
    EXPECT_EQ(g_Seen[3], &d);
    NativeCall_Pointers4(nullptr, &a, &b, &c, &d); // nothing to call
}

TEST(NativeLibrary, OpenFailuresSayWhy) {
    std::string error;
    EXPECT_EQ(NativeLibrary_Open("/nonexistent/folder/libnothing.so", &error), nullptr);
    EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(NativeLibrary_Open("", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // A file that is not a library.
    error.clear();
    EXPECT_EQ(NativeLibrary_Open(QV_SOURCE_DIR "/CMakeLists.txt", &error), nullptr);
    EXPECT_FALSE(error.empty());
    NativeLibrary_Close(nullptr);
}

TEST(NativeLibrary, SymbolsOfALoadedLibrary) {
    std::string error;
    NativeLibrary* lib = NativeLibrary_Open(QV_NATIVE_TEST_DIR "/libqvtestext.so", &error);
    ASSERT_NE(lib, nullptr) << error;
    void* add = NativeLibrary_Symbol(lib, "qv_add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(NativeLibrary_Symbol(lib, "qv_not_exported"), nullptr);
    EXPECT_EQ(NativeLibrary_Symbol(lib, ""), nullptr);
    EXPECT_EQ(NativeLibrary_Symbol(nullptr, "qv_add"), nullptr);
    NativeCallArg args[2] = {{1.25, nullptr}, {2, nullptr}};
    double real = 0;
    // A null text output is accepted when a number is asked for.
    ASSERT_TRUE(NativeCall(add, 2, args, 0, false, &real, nullptr));
    EXPECT_EQ(real, 3.25);
    // Closed last, since the address in add comes from this library and must not be called after
    // unloading.
    NativeLibrary_Close(lib);
}

} // namespace
