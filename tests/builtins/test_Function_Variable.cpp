// Tests of the variable reflection built-ins on structs through the built-in function table: members, prototype
// members, listing and counting, removal with the slot map's backward shift.
#include <algorithm>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "value/ObjectBase.h"
#include "value/VariableNames.h"

namespace {

// The struct tests need no state beyond BuiltinTest; each test makes its own structs.
class VariableBuiltins : public BuiltinTest {};

// Makes a struct with no members. The extensible flag lets variable_struct_set add new names, and
// Adopt takes over the reference that RValue_MakeObject returns.
Val NewStruct() {
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    return Val::Adopt(RValue_MakeObject(o));
}

// Names are sorted so that comparisons do not depend on the order of slots in the map.
std::vector<std::string> Names(const Val& s) {
    const Val names = Call("variable_struct_get_names", {s});
    std::vector<std::string> out;
    for (int i = 0; i < ArrayLength(names); ++i) out.push_back(ElementOf(names, i).Text());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(VariableBuiltins, SetGetExistsOnStructs) {
    const Val s = NewStruct();
    EXPECT_EQ(Call("variable_struct_exists", {s, "hp"}).Real(), 0.0);
    EXPECT_EQ(Call("variable_struct_get", {s, "hp"}).Kind(), VALUE_UNDEFINED);
    Call("variable_struct_set", {s, "hp", 10});
    EXPECT_EQ(Call("variable_struct_exists", {s, "hp"}).Real(), 1.0);
    EXPECT_EQ(Call("variable_instance_exists", {s, "hp"}).Real(), 1.0); // the twins share one routine
    EXPECT_EQ(Call("variable_struct_get", {s, "hp"}).Real(), 10.0);
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), 1.0);
}

TEST_F(VariableBuiltins, PreAndPostForms) {
    const Val s = NewStruct();
    // set_post returns the value held before the write; for a new name that is VALUE_UNSET.
    const Val before = Call("variable_struct_set_post", {s, "fresh_member", 4});
    EXPECT_EQ(before.Kind(), VALUE_UNSET); // the slot was just created
    EXPECT_EQ(Call("variable_struct_get", {s, "fresh_member"}).Real(), 4.0);
    EXPECT_EQ(Call("variable_struct_set_post", {s, "fresh_member", 5}).Real(), 4.0);
    // set_pre returns the value just written, here a string replacing a number.
    EXPECT_EQ(Call("variable_struct_set_pre", {s, "fresh_member", "six"}).Text(), "six");
    EXPECT_EQ(Call("variable_struct_get", {s, "fresh_member"}).Text(), "six");
}

TEST_F(VariableBuiltins, PrototypeMembersAreReadButNotListed) {
    const Val proto = NewStruct();
    const Val s = NewStruct();
    // The prototype link is set directly on the object. Lookups that miss on s then find the
    // member on proto, yet it is not listed among s's names.
    s.v.pObj->m_prototype = proto.v.pObj;
    Call("variable_struct_set", {proto, "inherited", 7});
    Call("variable_struct_set", {s, "own", 1});
    EXPECT_EQ(Call("variable_struct_get", {s, "inherited"}).Real(), 7.0);
    EXPECT_EQ(Call("variable_struct_exists", {s, "inherited"}).Real(), 1.0);
    EXPECT_EQ(Names(s), std::vector<std::string>{"own"});
}

// Many members share probe runs in the slot map; removing some must keep every other one reachable.
TEST_F(VariableBuiltins, RemoveKeepsTheOtherMembersReachable) {
    const Val s = NewStruct();
    const int n = 40;
    // The names m0 to m39 all go into one map, so several of them share probe runs.
    for (int i = 0; i < n; ++i) Call("variable_struct_set", {s, "m" + std::to_string(i), i});
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), n);
    // Removes i = 0, 3, ..., 39, which is 14 names, leaving 26.
    for (int i = 0; i < n; i += 3) Call("variable_struct_remove", {s, "m" + std::to_string(i)});
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const std::string name = "m" + std::to_string(i);
        const bool removed = i % 3 == 0;
        EXPECT_EQ(Call("variable_struct_exists", {s, name}).Real(), removed ? 0.0 : 1.0) << name;
        if (!removed) {
            EXPECT_EQ(Call("variable_struct_get", {s, name}).Real(), i) << name;
            ++kept;
        }
    }
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), kept);
    EXPECT_EQ(static_cast<int>(Names(s).size()), kept);
    Call("variable_struct_remove", {s, "never_a_member_name"}); // unknown names do nothing
    EXPECT_EQ(Call("variable_struct_names_count", {s}).Real(), kept);
}

TEST_F(VariableBuiltins, MissingTargets) {
    // A selector that names no instance: no target, no error.
    EXPECT_EQ(Call("variable_struct_names_count", {123456}).Real(), -1.0);
    EXPECT_EQ(Call("variable_instance_get", {123456, "x"}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("variable_instance_exists", {123456, "x"}).Real(), 0.0);
    EXPECT_EQ(ArrayLength(Call("variable_instance_get_names", {123456})), 0);
    // An empty error text means the set raised nothing.
    EXPECT_EQ(CallError("variable_instance_set", {123456, "x", 1}), "");
}

TEST_F(VariableBuiltins, GlobalsWithoutAWorld) {
    EXPECT_EQ(Call("variable_global_exists", {"never_used_global_name"}).Real(), 0.0);
    EXPECT_EQ(Call("variable_global_get", {"never_used_global_name"}).Kind(), VALUE_UNDEFINED);
    // A slot id of -1 shows that neither exists nor get registered the name.
    EXPECT_EQ(Code_Variable_FindSlotId("never_used_global_name"), -1); // reading did not create it
}

} // namespace
