// test_vm_typed_forms.cpp: the typed arithmetic, bitwise, comparison, conversion and unary instructions that the fast
// loop runs inline by the types of their operands (every pair of d, i, l, b and v, in both orders) give what the
// opcode table's handlers give (the debug loop): the result's kind and value, or the same error, for a table of values
// (negative, zero, fractional and large operands, division by zero, variables holding a bool or a string); the same
// for the fused forms that take a real-number or 32-bit constant, and for the typed stores into a local.
#include "test_vm_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The outcome of a run: an error's text, else the result's kind and its payload.
struct Outcome {
    std::string error;
    uint32_t kind = 0;
    double real = 0;
    int64_t integer = 0;
    std::string text;
    bool operator==(const Outcome& o) const {
        if (error != o.error || kind != o.kind || text != o.text || integer != o.integer) return false;
        return real == o.real || (std::isnan(real) && std::isnan(o.real));
    }
};

class VMTypedForms : public VMTest {
protected:
    Outcome RunIn(const std::string& text, bool debugLoop) {
        VM_DebugLoop = debugLoop;
        Outcome out;
        out.error = RunTextError(text);
        if (out.error.empty()) {
            RValue r = RunText(text);
            out.kind = RValue_Kind(&r);
            if (out.kind == VALUE_REAL || out.kind == VALUE_BOOL) out.real = r.val;
            if (out.kind == VALUE_INT32) out.integer = r.v32;
            if (out.kind == VALUE_INT64) out.integer = r.v64;
            if (out.kind == VALUE_STRING) out.text = RValue_StringText(&r) ? RValue_StringText(&r) : "";
            RValue_Free(&r);
        }
        VM_DebugLoop = false;
        return out;
    }
    // Runs the code in both loops and expects the same outcome; returns the number of runs that produced a value.
    int Agree(const std::string& text) {
        const Outcome fast = RunIn(text, false), handlers = RunIn(text, true);
        EXPECT_TRUE(fast == handlers) << text << "\nfast: " << fast.error << " kind " << fast.kind << " " << fast.real
                                      << " " << fast.integer << "\nhandlers: " << handlers.error << " kind "
                                      << handlers.kind << " " << handlers.real << " " << handlers.integer;
        return handlers.error.empty() ? 1 : 0;
    }
};

// The push of an operand of type t holding `v` (for b: v != 0), and the pushes of a variable holding a bool or a text.
std::string Push(char t, double v) {
    char num[64];
    std::snprintf(num, sizeof num, "%.17g", v);
    const std::string n = num;
    const long long whole = static_cast<long long>(v);
    switch (t) {
    case 'd': return "push.d " + n + "\n";
    case 'i': return "push.i " + std::to_string(whole) + "\n";
    case 'l': return "push.l " + std::to_string(whole) + "\n";
    case 'b': return std::string("push.b ") + (v != 0 ? "true" : "false") + "\n";
    default: return "push.d " + n + "\nconv.d.v\npop.v.v local.t\npush.l.v local.t\n";
    }
}

// The result of a typed instruction returned as a value: stored into a local through the pop of its type.
std::string Return(char type) {
    return type == 'v' ? "ret.v\n" : std::string("pop.v.") + type + " local.r\npush.l.v local.r\nret.v\n";
}

// The type of the result of the typed binary `op` on a left operand of type l and a right one of type r.
char ResultType(const std::string& op, char l, char r) {
    if (l == 'v' || r == 'v') return 'v';
    if ((op == "and" || op == "or" || op == "xor") && l == 'b' && r == 'b') return 'b';
    const char el = l == 'b' ? 'i' : l, er = r == 'b' ? 'i' : r;
    const bool anyD = el == 'd' || er == 'd', wide = el == 'l' || er == 'l';
    if (op == "rem") return er == 'l' ? 'l' : er == 'i' && el != 'd' ? 'i' : 'd';
    return anyD ? 'd' : wide ? 'l' : 'i';
}

const char* const kTypes = "dilbv";

TEST_F(VMTypedForms, BinaryOperationsOnEveryTypePairAgreeWithTheHandlers) {
    const char* ops[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shr"};
    const double lefts[] = {7, -7, 2.75, 0, 3000000000.0};
    const double rights[] = {3, -2, 0.5, 0, 1};
    int values = 0, runs = 0;
    for (const char* op : ops)
        for (const char* l = kTypes; *l; ++l)
            for (const char* r = kTypes; *r; ++r)
                for (double a : lefts)
                    for (double b : rights) {
                        const std::string text = Push(*l, a) + Push(*r, b) + op + "." + *r + "." + *l + "\n" +
                                                 Return(ResultType(op, *l, *r));
                        values += Agree(text);
                        ++runs;
                    }
    // Most runs give a value; the divisions by zero and the like give the handlers' errors in both loops.
    EXPECT_GT(values, runs * 3 / 4);
    // The logical shift right.
    for (const char* l = kTypes; *l; ++l)
        for (const char* r = kTypes; *r; ++r)
            Agree(Push(*l, -7) + Push(*r, 1) + "shr." + *r + "." + *l + " field=32768\n" +
                  Return(ResultType("shr", *l, *r)));
}

TEST_F(VMTypedForms, ComparisonsOnEveryTypePairAgreeWithTheHandlers) {
    const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    const double values[] = {3, -3, 0.5, 0, 1};
    for (const char* how : kinds)
        for (const char* l = kTypes; *l; ++l)
            for (const char* r = kTypes; *r; ++r)
                for (double a : values)
                    for (double b : values) {
                        const std::string cmp = Push(*l, a) + Push(*r, b) + "set." + *r + "." + *l + " " + how + "\n";
                        // The bool itself, and a branch on it.
                        Agree(cmp + Return('b'));
                        Agree(cmp + "bf no\npush.i.e 1\nconv.i.v\nret.v\nno:\npush.i.e 2\nconv.i.v\nret.v\n");
                        Agree(cmp + "bt yes\npush.i.e 1\nconv.i.v\nret.v\nyes:\npush.i.e 2\nconv.i.v\nret.v\n");
                    }
}

TEST_F(VMTypedForms, ConversionsAndUnaryOperationsAgreeWithTheHandlers) {
    const double values[] = {0.3, 0.7, -2.5, 0, 1, 3000000000.0, -1};
    for (double v : values)
        for (const char* f = kTypes; *f; ++f) {
            for (const char* t = kTypes; *t; ++t)
                if (*f != *t || *f != 'v') Agree(Push(*f, v) + "conv." + *f + "." + *t + "\n" + Return(*t));
            Agree(Push(*f, v) + "neg." + *f + "." + *f + "\n" + Return(*f));
            Agree(Push(*f, v) + "not." + *f + "." + *f + "\n" + Return(*f));
            // The object runtime's conversions (mode bits): the truth of a number, and the number.
            if (*f == 'v') {
                Agree(Push('v', v) + "conv.v.b mode=1\n" + Return('b'));
                Agree(Push('v', v) + "conv.v.d mode=2\n" + Return('d'));
            }
        }
}

// Reals no 64-bit integer holds, and the edges of the range, truncated by conv and not from a double and a variable:
// NaN gives 0, the rest the nearest end of the range, -2^63 itself.
TEST_F(VMTypedForms, TruncationsOutsideTheIntegerRangeAgreeWithTheHandlers) {
    const char* values[] = {"nan",
                            "-nan",
                            "inf",
                            "-inf",
                            "1e19",
                            "-1e19",
                            "9223372036854775808",
                            "-9223372036854775808",
                            "9223372036854774784",
                            "-9223372036854774784",
                            "2147483648",
                            "-2147483649",
                            "-0.75"};
    for (const char* v : values)
        for (const char* f : {"d", "v"}) {
            const std::string push = std::string("push.d ") + v + "\n" + (*f == 'v' ? "conv.d.v\n" : "");
            for (const char* t = "ilb"; *t; ++t) Agree(push + "conv." + f + "." + *t + "\n" + Return(*t));
            Agree(push + "not." + f + "." + f + "\n" + Return(*f));
        }
}

// A comparison followed by bt or bf (of two variables, or of a variable and an int, a real, a 64-bit integer or a bool
// in either order, every kind) on operands the inline steps leave to others: infinities (whose difference may be NaN), numbers within the
// comparison's epsilon of each other and just outside it, variables holding a bool, a text or a 64-bit integer.
TEST_F(VMTypedForms, ComparisonsBranchingOnEdgeOperandsAgreeWithTheHandlers) {
    const auto var = [](const std::string& push) { return push + "pop.v.v local.t\npush.l.v local.t\n"; };
    const std::vector<std::string> vars = {
        var("push.d 2\nconv.d.v\n"),
        var("push.d 2.0000000001\nconv.d.v\n"),
        var("push.d 2.001\nconv.d.v\n"),
        var("push.d 1e308\npush.d 10\nmul.d.d\nconv.d.v\n"),
        var("push.d -1e308\npush.d 10\nmul.d.d\nconv.d.v\n"),
        var("push.b true\nconv.b.v\n"),
        var("push.s \"2\"\nconv.s.v\n"),
        // a text made anew at each push: two of them are equal texts in records of their own
        var("push.s \"2\"\nconv.s.v\npush.s \"2\"\nconv.s.v\nadd.v.v\n"),
        var("push.s \"\"\nconv.s.v\n"),
        "push.l 2\npop.v.l local.t\npush.l.v local.t\n",
    };
    const std::vector<std::string> ints = {"push.i 2\n", "push.i -3\n"};
    const std::vector<std::string> reals = {"push.d 2\n", "push.d 2.0000000001\n",
                                            "push.d 1e308\npush.d 10\nmul.d.d\n"};
    const std::vector<std::string> longs = {"push.l 2\n", "push.l -3\n", "push.l 9007199254740993\n",
                                            "push.l 9223372036854775807\n"};
    const std::vector<std::string> bools = {"push.b true\n", "push.b false\n"};
    const std::string branch = "yes\npush.i.e 1\nconv.i.v\nret.v\nyes:\npush.i.e 2\nconv.i.v\nret.v\n";
    struct Pair {
        const char* types; // as the word names them: the right operand's type first
        const std::vector<std::string>* left;
        const std::vector<std::string>* right;
    };
    const Pair pairs[] = {{"v.v", &vars, &vars},  {"i.v", &vars, &ints},  {"v.i", &ints, &vars},
                          {"d.v", &vars, &reals}, {"v.d", &reals, &vars}, {"l.v", &vars, &longs},
                          {"v.l", &longs, &vars}, {"b.v", &vars, &bools}, {"v.b", &bools, &vars}};
    int values = 0, runs = 0;
    for (const Pair& p : pairs)
        for (const char* how : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const std::string& l : *p.left)
                for (const std::string& r : *p.right)
                    for (const char* b : {"bt", "bf"}) {
                        values += Agree(l + r + "set." + p.types + " " + how + "\n" + b + " " + branch);
                        ++runs;
                    }
    // The text that is no number is refused by the handler in both loops; the rest give their branch.
    EXPECT_GT(values, runs / 2);
}

// Two variables of every kind the typed forms meet (reals, infinities and NaN, a bool, texts, 64-bit integers, an
// undefined value), each beside each, as operands of every binary operation and comparison: alone, dropped by popz.v
// and stored into a local. Both holding a real is told by one test of their kinds; every other pair, one real among
// them, takes the path it took before (the bool as a number, the integers as theirs, the rest the handlers' result
// or error), the same in both loops.
TEST_F(VMTypedForms, TwoVariablesOfEveryKindAgreeWithTheHandlers) {
    const auto var = [](const std::string& push, const char* local) {
        return push + "pop.v.v local." + local + "\npush.l.v local." + local + "\n";
    };
    const std::string inf = "push.d 1e308\npush.d 10\nmul.d.d\n";
    const std::vector<std::string> pushes = {
        "push.d 7\nconv.d.v\n",
        "push.d -2.5\nconv.d.v\n",
        "push.d 0\nconv.d.v\n",
        inf + "conv.d.v\n",
        "push.d -1e308\npush.d 10\nmul.d.d\nconv.d.v\n",
        inf + inf + "sub.d.d\nconv.d.v\n", // NaN
        "push.b true\nconv.b.v\n",
        "push.s \"2\"\nconv.s.v\n",
        "push.s \"x\"\nconv.s.v\n",
        "push.l 5\nconv.l.v\n",
        "push.l 4611686018427387904\nconv.l.v\n",
        "push.v argpos.#0\n", // undefined: the code is run without arguments
    };
    const char* ops[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shr"};
    int values = 0, runs = 0;
    for (const std::string& a : pushes)
        for (const std::string& b : pushes) {
            const std::string both = var(a, "t") + var(b, "u");
            for (const char* op : ops) {
                values += Agree(both + op + ".v.v\nret.v\n");
                values += Agree(both + op + ".v.v\npopz.v\npush.i.e 1\nconv.i.v\nret.v\n");
                values += Agree(both + op + ".v.v\npop.v.v local.r\npush.l.v local.r\nret.v\n");
                runs += 3;
            }
            for (const char* how : {"lt", "le", "eq", "ne", "ge", "gt"}) {
                values += Agree(both + "set.v.v " + how + "\n" + Return('b'));
                ++runs;
            }
        }
    // The texts that are no number and the undefined value give errors; most pairs give a value.
    EXPECT_GT(values, runs / 3);
}

// The real remainder (mod with a real operand: d, or a variable holding a real, beside d, v, i or l in either order)
// is fmod's result bit for bit, its sign and -0 included, in both loops: dividends and divisors that are whole or not,
// negative, -0, at the edges of 2^53 and 2^63, huge and tiny, NaN and the infinities; a zero divisor (a real within
// 1e-10 of 0, an integer 0) is the handlers' error.
TEST_F(VMTypedForms, RealRemaindersAreFmodsBitForBit) {
    const char* const reals[] = {"7",
                                 "-7",
                                 "7.5",
                                 "-7.5",
                                 "6",
                                 "-6",
                                 "0",
                                 "-0",
                                 "0.1",
                                 "-2.5",
                                 "1",
                                 "-1",
                                 "3",
                                 "9007199254740992",
                                 "9007199254740993",
                                 "-9007199254740992",
                                 "9007199254740991",
                                 "4503599627370495.5",
                                 "-4503599627370495.5",
                                 "4611686018427387904",
                                 "9223372036854774784",
                                 "9223372036854775808",
                                 "-9223372036854775808",
                                 "1e19",
                                 "1e300",
                                 "-1e300",
                                 "1e-300",
                                 "-1e-300",
                                 "1e-11",
                                 "5e-324",
                                 "inf",
                                 "-inf",
                                 "nan"};
    const char* const ints[] = {"3", "-3", "1", "-1", "0", "7", "2147483647", "-2147483648"};
    const char* const longs[] = {"3",
                                 "-1",
                                 "0",
                                 "9007199254740993",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "-9223372036854775807",
                                 "4611686018427387904"};
    struct Type {
        char t;
        const char* const* values;
        size_t count;
    };
    const Type types[] = {{'d', reals, std::size(reals)},
                          {'v', reals, std::size(reals)},
                          {'i', ints, std::size(ints)},
                          {'l', longs, std::size(longs)}};
    const auto push = [](char t, const char* v) {
        const std::string n = v;
        switch (t) {
        case 'd': return "push.d " + n + "\n";
        case 'i': return "push.i " + n + "\n";
        case 'l': return "push.l " + n + "\n";
        default: return "push.d " + n + "\nconv.d.v\npop.v.v local.t\npush.l.v local.t\n";
        }
    };
    const auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    int checked = 0, errors = 0;
    for (const Type& l : types)
        for (const Type& r : types) {
            if (l.t != 'd' && l.t != 'v' && r.t != 'd' && r.t != 'v') continue; // the integer pairs: integer remainders
            const char result = l.t == 'v' || r.t == 'v' ? 'v' : 'd';
            for (size_t i = 0; i < l.count; ++i)
                for (size_t j = 0; j < r.count; ++j) {
                    const double x = std::strtod(l.values[i], nullptr), y = std::strtod(r.values[j], nullptr);
                    const std::string text = push(l.t, l.values[i]) + push(r.t, r.values[j]) + "mod." + r.t + "." +
                                             l.t + "\n" + Return(result);
                    const bool zero = (r.t == 'd' || r.t == 'v') ? std::fabs(y) < 1e-10 : y == 0;
                    for (bool debugLoop : {false, true}) {
                        const Outcome out = RunIn(text, debugLoop);
                        if (zero) {
                            EXPECT_NE(out.error.find("Divide by zero"), std::string::npos) << text << out.error;
                            ++errors;
                            continue;
                        }
                        const double want = std::fmod(x, y);
                        ASSERT_EQ(out.error, "") << text;
                        EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL)) << text;
                        if (std::isnan(want))
                            EXPECT_TRUE(std::isnan(out.real)) << text << out.real;
                        else
                            EXPECT_EQ(bits(out.real), bits(want))
                                << text << (debugLoop ? "handlers: " : "fast: ") << out.real << " fmod: " << want;
                        ++checked;
                    }
                }
        }
    EXPECT_GT(checked, 4000);
    EXPECT_GT(errors, 100);
}

// A comparison followed by bt or bf whose target lies outside the code (after its end, before its start) is the branch's
// error when the branch is taken and nothing when it is not, in both loops; a target at the very end ends the code.
TEST_F(VMTypedForms, ComparisonBranchesOutsideTheCodeAreErrorsWhenTaken) {
    const std::string two = "push.d 2\nconv.d.v\n", three = "push.d 3\nconv.d.v\n";
    struct Pair {
        const char* types; // the right operand's type first
        std::string left, right;
    };
    const Pair pairs[] = {{"v.v", two, three},         {"i.v", two, "push.i 3\n"},   {"v.i", "push.i 2\n", three},
                          {"d.v", two, "push.d 3\n"},  {"v.d", "push.d 2\n", three}, {"l.v", two, "push.l 3\n"},
                          {"v.l", "push.l 2\n", three}};
    for (const Pair& p : pairs)
        for (const char* how : {"lt", "ge"}) // 2 < 3: lt holds, ge does not
            for (const char* b : {"bt", "bf"})
                for (const char* target : {"1000", "-1000", "4"}) { // 4 words on: the end of the code
                    const std::string text = p.left + p.right + "set." + p.types + " " + how + "\n" + b + " " + target +
                                             "\npush.i.e 1\nconv.i.v\nret.v\n";
                    Agree(text);
                    const bool taken = (std::string(how) == "lt") == (std::string(b) == "bt");
                    const std::string error = RunIn(text, false).error;
                    if (taken && std::string(target) != "4")
                        EXPECT_NE(error.find("outside the code"), std::string::npos) << text << error;
                    else
                        EXPECT_EQ(error, "") << text;
                }
}

// The reads and stores of locals, one by one and in the sequences the loop does in one step, in code with fewer local
// cells than the ids it names (none, one) and with room for them: the same result or error in both loops.
TEST_F(VMTypedForms, LocalsBeyondTheCodesCellsAgreeWithTheHandlers) {
    const std::string store = "push.i.e 5\nconv.i.v\npop.v.v local.a\n";
    const std::vector<std::string> texts = {
        store + "push.l.v local.a\nret.v\n",
        store + "push.l.v local.a\npush.i.e 2\nadd.i.v\nret.v\n",
        store + "push.l.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\npush.l.v local.a\nret.v\n",
        store + "push.d 2.5\npop.v.d local.b\npush.l.v local.b\npush.l.v local.a\nadd.v.v\npop.v.v local.b\n"
                "push.l.v local.b\nret.v\n",
        "push.l.v local.never\nret.v\n",
    };
    for (int cells : {0, 1, 16})
        for (const std::string& text : texts) {
            Outcome out[2];
            for (int debugLoop = 0; debugLoop < 2; ++debugLoop) {
                VM_DebugLoop = debugLoop != 0;
                CCode* code = Code(text, 0, cells);
                out[debugLoop].error = RunError(code);
                if (out[debugLoop].error.empty()) {
                    RValue r = Run(code);
                    out[debugLoop].kind = RValue_Kind(&r);
                    if (out[debugLoop].kind == VALUE_REAL) out[debugLoop].real = r.val;
                    RValue_Free(&r);
                }
            }
            VM_DebugLoop = false;
            EXPECT_TRUE(out[0] == out[1]) << cells << " cells\n"
                                          << text << "fast: " << out[0].error << " " << out[0].real
                                          << "\nhandlers: " << out[1].error << " " << out[1].real;
            if (cells == 16 && text.find("never") == std::string::npos) EXPECT_EQ(out[0].error, "") << text;
        }
}

TEST_F(VMTypedForms, VariablesHoldingABoolOrATextTakeTheHandlers) {
    const std::string boolVar = "push.b true\nconv.b.v\npop.v.v local.t\npush.l.v local.t\n";
    const std::string textVar = "push.s \"12\"\nconv.s.v\npop.v.v local.t\npush.l.v local.t\n";
    const std::string badText = "push.s \"x\"\nconv.s.v\npop.v.v local.t\npush.l.v local.t\n";
    for (const std::string& var : {boolVar, textVar, badText}) {
        for (const char* op : {"add", "sub", "mul", "div", "and", "shl"})
            for (const char* t = kTypes; *t; ++t) {
                Agree(var + Push(*t, 3) + op + "." + *t + ".v\nret.v\n");
                Agree(Push(*t, 3) + var + op + ".v." + *t + "\nret.v\n");
            }
        for (const char* t = kTypes; *t; ++t) {
            Agree(var + Push(*t, 1) + "set." + *t + ".v eq\n" + Return('b'));
            Agree(var + "conv.v." + *t + "\n" + Return(*t));
        }
        Agree(var + "neg.v.v\nret.v\n");
        Agree(var + "not.v.v\nret.v\n");
    }
}

// Variables holding 64-bit integers (a store of a typed 64-bit item) as operands of every typed binary operation and
// comparison, beside every other operand type and each other, alone and stored into a local or followed by a branch
// (the fused forms): the typed path counts such a variable as its integer, as the handlers do.
TEST_F(VMTypedForms, VariablesHoldingIntegersAgreeWithTheHandlers) {
    const auto intVar = [](long long v, const char* local) {
        return "push.l " + std::to_string(v) + "\npop.v.l local." + local + "\npush.l.v local." + local + "\n";
    };
    const long long ints[] = {7, -7, 0, 3000000000LL, 9223372036854775807LL};
    const double others[] = {3, -2, 0.5, 0};
    const char* ops[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shr"};
    int values = 0, runs = 0;
    for (long long a : ints) {
        for (const char* op : ops) {
            for (const char* t = kTypes; *t; ++t)
                for (double b : others) {
                    values += Agree(intVar(a, "t") + Push(*t, b) + op + "." + *t + ".v\nret.v\n");
                    values += Agree(Push(*t, b) + intVar(a, "t") + op + ".v." + *t + "\nret.v\n");
                    runs += 2;
                }
            for (long long b : {3LL, -2LL, 0LL}) {
                values += Agree(intVar(a, "t") + intVar(b, "u") + op + ".v.v\nret.v\n");
                ++runs;
            }
            // Stored into a local (add, sub and mul of two variables fuse with the store).
            Agree(intVar(a, "t") + intVar(5, "u") + op + ".v.v\npop.v.v local.r\npush.l.v local.r\nret.v\n");
        }
        for (const char* how : {"lt", "le", "eq", "ne", "ge", "gt"}) {
            const std::string branch = "yes\npush.i.e 1\nconv.i.v\nret.v\nyes:\npush.i.e 2\nconv.i.v\nret.v\n";
            for (const char* t = kTypes; *t; ++t)
                for (double b : others) {
                    Agree(intVar(a, "t") + Push(*t, b) + "set." + *t + ".v " + how + "\n" + Return('b'));
                    Agree(Push(*t, b) + intVar(a, "t") + "set.v." + *t + " " + how + "\nbt " + branch);
                    Agree(intVar(a, "t") + Push(*t, b) + "set." + *t + ".v " + how + "\nbf " + branch);
                }
            Agree(intVar(a, "t") + intVar(7, "u") + "set.v.v " + how + "\nbt " + branch);
        }
    }
    // A counting loop on a 64-bit integer variable.
    Agree("push.l 0\npop.v.l local.i\ntop:\npush.l.v local.i\npush.i 1000\nset.i.v lt\nbf done\npush.l.v local.i\n"
          "push.i.e 1\nadd.i.v\npop.v.v local.i\nb top\ndone:\npush.l.v local.i\nret.v\n");
    EXPECT_GT(values, runs / 2);
}

// A constant pushed before a local and the operation on the two (K op L: the constant the left operand), pushed or
// stored back into the local, and after it (L op K, pushed), as the loop running proven code takes them in one step
// (VMBuffer.h: VM_ConstLocalJump, VM_LocalConstJump):
// for every constant push (short, 32-bit at its ends, reals whole and not), over a local holding a real (near the
// 32-bit limits too), a 64-bit integer, a bool, a string (the operation's error) and nothing (the read's); the sum
// stored into another local, and a loop counting by K + L.
TEST_F(VMTypedForms, ConstantsBeforeALocalAgreeWithTheHandlers) {
    const std::string constants[][2] = {
        {"push.i.e 3\n", "i"}, {"push.i.e -1\n", "i"}, {"push.i 2147483647\n", "i"}, {"push.i -2147483648\n", "i"},
        {"push.d 2.5\n", "d"}, {"push.d -0.1\n", "d"}, {"push.d 4294967296\n", "d"}};
    const std::string locals[] = {
        "push.d 1.5\nconv.d.v\npop.v.v local.x\n",
        "push.d 2147483647\nconv.d.v\npop.v.v local.x\n",
        "push.d -2147483648\nconv.d.v\npop.v.v local.x\n",
        "push.l 9223372036854775807\npop.v.l local.x\n",
        "push.l 3000000000\npop.v.l local.x\n",
        "push.b true\nconv.b.v\npop.v.v local.x\n",
        "push.s \"ab\"\nconv.s.v\npop.v.v local.x\n",
        "",
    };
    int values = 0, runs = 0;
    for (const auto& k : constants) {
        const std::string& push = k[0];
        const std::string t = k[1];
        for (const std::string& start : locals) {
            for (const char* op : {"add", "sub", "mul"}) {
                const std::string arith = push + "push.l.v local.x\n" + op + ".v." + t + "\n";
                values += Agree(start + arith + "ret.v\n");
                // The local left as it was.
                values += Agree(start + arith + "popz.v\npush.l.v local.x\nret.v\n");
                runs += 2;
                // Stored back into the local (add and sub), or into another one.
                values += Agree(start + arith + "pop.v.v local.x\npush.l.v local.x\nret.v\n");
                values +=
                    Agree(start + arith + "pop.v.v local.y\npush.l.v local.x\npush.l.v local.y\nadd.v.v\nret.v\n");
                runs += 2;
                // The constant second (L op K), pushed: alone, and with the local read after it.
                const std::string second = "push.l.v local.x\n" + push + op + "." + t + ".v\n";
                values += Agree(start + second + "ret.v\n");
                values += Agree(start + second + "push.l.v local.x\nsub.v.v\nret.v\n");
                runs += 2;
            }
        }
        // A loop counting by K + L from 0 up to 300 (a negative K from 300 down to 0).
        const bool down = push.find('-') != std::string::npos;
        const std::string bound = down ? "push.d 0" : "push.d 300", from = down ? "push.d 300" : "push.d 0";
        values += Agree(from + "\npop.v.d local.i\npush.d 0\npop.v.d local.n\ntop:\npush.l.v local.i\n" + bound +
                        "\nset.d.v " + (down ? "gt" : "lt") + "\nbf done\n" + push + "push.l.v local.i\nadd.v." + t +
                        "\npop.v.v local.i\npush.i.e 1\npush.l.v local.n\nadd.v.i\npop.v.v local.n\nb top\ndone:\n"
                        "push.l.v local.n\npush.i 1000\npush.l.v local.i\nmul.v.i\nadd.v.v\nret.v\n");
        ++runs;
    }
    EXPECT_GT(values, runs / 2);
}

// A local and an int constant in a bitwise operation (push.l.v L; K; and, or, xor, shl or shr .i.v: L op K), which the
// loop running proven code takes in one step (VMBuffer.h: VM_LocalConstJump), as the handlers give it: for short and
// 32-bit constants (shifts of 0, 63, and past 63, which count modulo 64; negative ones), over a local holding a real
// (whole, with a fraction, negative, at the 32-bit and 53-bit limits, past the 64-bit range, NaN), a 64-bit integer, a
// bool, a string and nothing; the logical shift right (its own form, one by one); the result stored into the local
// and into another, and a loop whose state runs through the operations.
TEST_F(VMTypedForms, BitOperationsOfALocalAndAConstantAgreeWithTheHandlers) {
    const std::string constants[] = {"push.i.e 3\n",  "push.i.e -1\n",  "push.i.e 0\n",         "push.i.e 63\n",
                                     "push.i.e 64\n", "push.i 70000\n", "push.i -2147483648\n", "push.i.e -7\n"};
    const std::string locals[] = {
        "push.d 1234567\nconv.d.v\npop.v.v local.x\n",
        "push.d 2.75\nconv.d.v\npop.v.v local.x\n",
        "push.d -2.75\nconv.d.v\npop.v.v local.x\n",
        "push.d 2147483648\nconv.d.v\npop.v.v local.x\n",
        "push.d -2147483649\nconv.d.v\npop.v.v local.x\n",
        "push.d 9007199254740993\nconv.d.v\npop.v.v local.x\n",
        "push.d 1e19\nconv.d.v\npop.v.v local.x\n",
        "push.d -1e19\nconv.d.v\npop.v.v local.x\n",
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npush.i.e 0\nconv.i.v\nmul.v.v\npop.v.v local.x\n",
        "push.l 9223372036854775807\npop.v.l local.x\n",
        "push.b true\nconv.b.v\npop.v.v local.x\n",
        "push.s \"ab\"\nconv.s.v\npop.v.v local.x\n",
        "",
    };
    int values = 0, runs = 0;
    for (const std::string& push : constants)
        for (const std::string& start : locals)
            for (const char* op : {"and", "or", "xor", "shl", "shr", "shr field=0x8000"}) {
                const std::string word = std::string(op).substr(0, 3);
                const std::string extra = std::string(op).size() > 3 ? std::string(op).substr(3) : "";
                const std::string bits = "push.l.v local.x\n" + push + word + ".i.v" + extra + "\n";
                values += Agree(start + bits + "ret.v\n");
                values += Agree(start + bits + "pop.v.v local.x\npush.l.v local.x\nret.v\n");
                values += Agree(start + bits + "pop.v.v local.y\npush.l.v local.x\npush.l.v local.y\nadd.v.v\nret.v\n");
                runs += 3;
            }
    EXPECT_GT(values, runs / 2);
    // The bench's step, 300 times: s = ((s ^ (i << 3)) & 1048575) | ((i >> 4) & 15); t = t + s.
    EXPECT_EQ(
        Agree("push.i.e 0\nconv.i.v\npop.v.v local.t\npush.i.e 0\nconv.i.v\npop.v.v local.s\npush.i.e 0\n"
              "conv.i.v\npop.v.v local.i\nb test\nbody:\npush.l.v local.s\npush.l.v local.i\npush.i.e 3\nshl.i.v\n"
              "xor.v.v\npush.i 1048575\nand.i.v\npush.l.v local.i\npush.i.e 4\nshr.i.v\npush.i.e 15\nand.i.v\n"
              "or.v.v\npop.v.v local.s\npush.l.v local.t\npush.l.v local.s\nadd.v.v\npop.v.v local.t\n"
              "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\ntest:\npush.l.v local.i\npush.i 300\n"
              "set.i.v lt\nbt body\npush.l.v local.t\nret.v\n"),
        1);
}

TEST_F(VMTypedForms, FusedFormsWithEveryConstantAndTypedStoresAgreeWithTheHandlers) {
    const std::string constants[][2] = {
        {"push.i.e 3\n", "i"}, {"push.i 70000\n", "i"}, {"push.d 2.5\n", "d"}, {"push.d -0.25\n", "d"}};
    for (const auto& k : constants) {
        const std::string& push = k[0];
        const std::string t = k[1];
        const std::string start = "push.d 1.5\nconv.d.v\npop.v.v local.x\n";
        // A local with the constant added, taken or multiplied, pushed; stored back.
        for (const char* op : {"add", "sub", "mul"}) {
            Agree(start + "push.l.v local.x\n" + push + op + "." + t + ".v\nret.v\n");
            if (std::string(op) != "mul")
                Agree(start + "push.l.v local.x\n" + push + op + "." + t +
                      ".v\npop.v.v local.x\npush.l.v local.x\nret.v\n");
        }
        // A local compared with the constant, then a branch.
        for (const char* how : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const char* branch : {"bt", "bf"})
                Agree(start + "push.l.v local.x\n" + push + "set." + t + ".v " + how + "\n" + branch +
                      " yes\npush.i.e 1\nconv.i.v\nret.v\nyes:\npush.i.e 2\nconv.i.v\nret.v\n");
        // A counting loop on real numbers.
        Agree("push.d 0\npop.v.d local.i\ntop:\npush.l.v local.i\n" + push + "set." + t +
              ".v lt\nbf done\npush.l.v local.i\npush.d 1\nadd.d.v\npop.v.v local.i\nb top\ndone:\npush.l.v "
              "local.i\nret.v\n");
    }
    // The typed stores into a local: over nothing, over a number, over a text.
    for (const char* over : {"", "push.d 4\npop.v.d local.r\n", "push.s \"old\"\nconv.s.v\npop.v.v local.r\n"})
        for (const char* t = kTypes; *t; ++t)
            if (*t != 'v')
                Agree(std::string(over) + Push(*t, -2.5) + "pop.v." + *t + " local.r\npush.l.v local.r\nret.v\n");
    // A local's first store, and popz of every typed item.
    Agree("push.d 2\nconv.d.v\npop.v.v local.n\npush.l.v local.n\nret.v\n");
    for (const char* t = kTypes; *t; ++t) Agree(Push(*t, 5) + "popz." + *t + "\npush.i.e 1\nconv.i.v\nret.v\n");
}

} // namespace
