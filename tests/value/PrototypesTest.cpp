// PrototypesTest.cpp: "Property" accessor objects, weak reference "ref", shared prototypes and the function text.
#include <cstring>

#include "ValueTestSupport.h"
#include "value/Collector.h"
#include "value/DisplayText.h"
#include "value/ObjectBase.h"
#include "value/ObjectContainer.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"
#include "value/WeakRef.h"

namespace {

// Looks the cell up by name and reads it with obj as self, so an accessor's getter runs against
// obj. A name with no cell gives undefined, which lets a test tell a missing property from one
// whose getter returned an empty value.
RValue ReadProperty(QBObjectBase* obj, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue* cell = obj->FindSlotByName(name);
    RValue out = RValue_MakeUndefined();
    if (cell) RValue_GetIndexed(&out, cell, obj, index, false, false);
    return out;
}

// A class accessor that reports the object it was read through.
void SelfKindGetter(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    *result = RValue_MakeReal(self ? static_cast<double>(self->m_gcSlot) : -1.0);
}
double s_lastSet = 0;
// Reads args[0] without checking the argument count, so it only suits calls that pass the value
// being set. The number is left in s_lastSet for the test to inspect.
void RecordingSetter(RValue*, QBObjectBase*, QBObjectBase*, int, RValue* args) { s_lastSet = args[0].val; }

std::string DisplayOf(QBObjectBase* obj) {
    TextBuilder b(64);
    const RValue v = RValue_MakeObject(obj);
    RValue_ToString(&b, &v);
    // The text is copied out by its length, before the builder that holds it goes out of scope.
    return std::string(b.Text(), b.used);
}

} // namespace

// The "ref" property is read through its accessor each time, so the same lookup gives the live
// target first and a pointer value of null once the target's weak references have been cleared.
TEST(WeakRefObject, RefGivesTheTargetThenANullPtr) {
    QBObjectBase* target = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    auto* ref = new CWeakRef();
    EXPECT_STREQ(ref->m_className, "WeakRef");
    ref->SetTarget(target);
    RValue v = ReadProperty(ref, "ref");
    EXPECT_EQ(RValue_Kind(&v), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(v.pObj, target);
    target->ClearWeakRefs(); // what the collector does when the target dies
    v = ReadProperty(ref, "ref");
    EXPECT_EQ(RValue_Kind(&v), static_cast<uint32_t>(VALUE_PTR)); // not undefined
    EXPECT_EQ(v.ptr, nullptr);
    // Index 0 instead of ARRAY_INDEX_NO_INDEX turns this into an indexed read, which an accessor
    // cell refuses with an error.
    EXPECT_EQ(ErrorTextOf([&] { ReadProperty(ref, "ref", 0); }), "trying to index a property which is not an array");
    delete ref;
    delete target;
}

TEST(SharedPrototypes, StructPrototypeIsMadeOnceMethodPrototypesAreDistinct) {
    QBObjectBase* a = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    QBObjectBase* b = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(a);
    Object_InitPlain(b);
    EXPECT_STREQ(a->m_className, "Object");
    EXPECT_EQ(a->m_prototype, b->m_prototype);
    EXPECT_STREQ(a->m_prototype->m_className, "[[Object]]");
    // The shared prototype is held by the root container, so it does not depend on either struct
    // and outlives the deletes below.
    EXPECT_TRUE(g_GCRootContainer->Contains(a->m_prototype));
    QBObjectBase* m1 = MethodPrototype_Create();
    QBObjectBase* m2 = MethodPrototype_Create();
    EXPECT_NE(m1, m2);
    EXPECT_STREQ(m1->m_className, "[[Method]]");
    RValue* ts = m1->FindSlotByName("toString");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->flags, 6u);
    EXPECT_STREQ(RValue_KindName(ts), "method");
    // Both method prototypes were made for this test alone and are taken out of the container
    // again; the struct prototype stays, since other plain structs share it.
    GCObjectContainer_Remove(m1);
    GCObjectContainer_Remove(m2);
    delete a;
    delete b;
}

TEST(SharedPrototypes, ClassPrototypeIsSharedAndItsAccessorsTakeTheReaderAsSelf) {
    // The first setup call stores the new prototype through this pointer and the second finds it
    // there, which is how x and y come to share one. It is static because the prototype is not
    // deleted with the objects.
    static QBObjectBase* holder = nullptr;
    const ObjectAccessorEntry table[] = {{"slot_of_self", SelfKindGetter, RecordingSetter}};
    QBObjectBase* x = QBObjectBase_Alloc(0, VALUE_UNSET, 9, false);
    QBObjectBase* y = QBObjectBase_Alloc(0, VALUE_UNSET, 9, false);
    Object_SetupPrototype(x, &holder, "Thing", "[[Thing]]", table, 1);
    Object_SetupPrototype(y, &holder, "Thing", "[[Thing]]", table, 1);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(x->m_prototype, holder);
    EXPECT_EQ(y->m_prototype, holder);
    EXPECT_STREQ(holder->m_className, "[[Thing]]");
    EXPECT_STREQ(x->m_className, "Thing");
    // The accessor lives on the prototype, unbound: read through x it gets x, through y it gets y.
    const int id = Code_Variable_FindSlotId("slot_of_self");
    // The accessor is not x's own, so GetSlot falls back to the prototype and returns the
    // prototype's cell. The object must therefore be passed separately as self in the calls below.
    RValue* cell = x->GetSlot(id);
    RValue out = RValue_MakeUndefined();
    RValue_GetIndexed(&out, cell, x, ARRAY_INDEX_NO_INDEX, false, false);
    // Each live object has its own collector slot, so the number returned identifies which object
    // the getter received.
    EXPECT_EQ(out.val, x->m_gcSlot);
    RValue_GetIndexed(&out, y->GetSlot(id), y, ARRAY_INDEX_NO_INDEX, false, false);
    EXPECT_EQ(out.val, y->m_gcSlot);
    RValue seven = RValue_MakeReal(7);
    // Writing through the accessor cell calls RecordingSetter with the value as its first
    // argument.
    RValue_SetIndexed(cell, &seven, x, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(s_lastSet, 7.0);
    QBObjectBase* z = QBObjectBase_Alloc(0, VALUE_UNSET, 9, false);
    // With no holder, prototype name or table, the setup leaves the object without a prototype.
    Object_SetupPrototype(z, nullptr, "Plain", nullptr, nullptr, 0);
    EXPECT_EQ(z->m_prototype, nullptr);
    delete x;
    delete y;
    delete z;
}

// The third argument of Object_AddAccessor decides where self comes from: false binds the accessor
// to its owner, true leaves it to take the caller's self, so a read with a null self fails.
TEST(PropertyObject, BoundOwnerAndMissingRoutines) {
    QBObjectBase* owner = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_AddAccessor(owner, "bound_prop", false, SelfKindGetter, nullptr, 0);
    RValue* cell = owner->FindSlotByName("bound_prop");
    RValue out = RValue_MakeUndefined();
    RValue_GetIndexed(&out, cell, nullptr, ARRAY_INDEX_NO_INDEX, false, false); // bound: no caller self needed
    // An unbound call would have reached the getter's null case and given -1.
    EXPECT_EQ(out.val, owner->m_gcSlot);
    RValue one = RValue_MakeReal(1);
    // The accessor was added with a null setter, so a write raises an error instead of replacing
    // the cell.
    EXPECT_EQ(ErrorTextOf([&] { RValue_SetIndexed(cell, &one, nullptr, ARRAY_INDEX_NO_INDEX); }),
              "Unable to set property");
    Object_AddAccessor(owner, "free_prop", true, SelfKindGetter, nullptr, 0);
    EXPECT_EQ(ErrorTextOf([&] {
                  RValue o = RValue_MakeUndefined();
                  RValue_GetIndexed(&o, owner->FindSlotByName("free_prop"), nullptr, ARRAY_INDEX_NO_INDEX, false,
                                    false);
              }),
              "Dynamically bound property called with NULL self");
    delete owner;
}

// A new function has no name and its text is the bare word, with no trailing space; a name is
// added after one space.
TEST(FunctionText, WithAndWithoutName) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    RValue text = RValue_MakeUndefined();
    Function_Text(&text, fn);
    EXPECT_STREQ(RValue_StringText(&text), "function");
    fn->m_name = "jump";
    Function_Text(&text, fn);
    EXPECT_STREQ(RValue_StringText(&text), "function jump");
    RValue_Free(&text);
    delete fn;
}

namespace {
// Together with BuiltinNameOf this describes a table with one built-in, "x" at index 0; the two
// must stay inverses of each other.
int BuiltinNamedX(const char* name) { return std::strcmp(name, "x") == 0 ? 0 : -1; }
const char* BuiltinNameOf(int id) { return id == 0 ? "x" : nullptr; }
} // namespace

// An accessor named like a built-in variable is an ordinary named property: lookups by name find it, and nothing
// is filed under the built-in variable's id.
TEST(PropertyObject, AccessorNamedLikeABuiltinIsFoundByName) {
    Code_Variable_SetBuiltinLookup(BuiltinNamedX, BuiltinNameOf);
    // Confirms the lookup is in force; without it the checks below would hold for any ordinary
    // name.
    ASSERT_EQ(Code_Variable_BuiltinIndex("x"), 0);
    QBObjectBase* owner = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int id = Object_AddAccessor(owner, "x", false, SelfKindGetter, nullptr, 0);
    EXPECT_GE(id, VARIABLE_SLOT_BASE);
    EXPECT_EQ(id, Code_Variable_FindSlotId("x"));
    RValue* cell = owner->FindSlotByName("x");
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(Object_IsPropertyAccessor(cell));
    // 0 is the index the lookup gives for "x", so an accessor filed as a built-in would turn up
    // here.
    EXPECT_EQ(SlotMap_Find(owner->GetSlotMap(), 0), nullptr);
    RValue out = ReadProperty(owner, "x");
    EXPECT_EQ(out.val, owner->m_gcSlot);
    // The lookup is global, so it is removed again to keep "x" an ordinary name for later tests.
    Code_Variable_SetBuiltinLookup(nullptr, nullptr);
    delete owner;
}

// The display text of a plain struct and of a struct under a method prototype lists the struct's own members only:
// the prototype's "toString" is not one of them. A class prototype's text goes on through the prototype chain.
TEST(SharedPrototypes, StructTextListsOwnMembersClassTextTheChain) {
    QBObjectBase* plain = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(plain);
    plain->AddReal("a", 1, 7);
    EXPECT_EQ(DisplayOf(plain), "{ a : 1 }");

    QBObjectBase* empty = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(empty);
    // The opening and closing braces each bring their own space, hence two spaces when there are
    // no members.
    EXPECT_EQ(DisplayOf(empty), "{  }");

    QBObjectBase* proto = MethodPrototype_Create();
    QBObjectBase* made = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(made);
    // Replaces the shared prototype that Object_InitPlain has just set, so the order of these two
    // steps matters.
    made->m_prototype = proto;
    made->AddReal("b", 2, 7);
    proto->AddReal("shared", 3, 7); // a member of the prototype is not the struct's own
    EXPECT_EQ(DisplayOf(made), "{ b : 2 }");

    static QBObjectBase* holder = nullptr;
    QBObjectBase* thing = QBObjectBase_Alloc(0, VALUE_UNSET, 9, false);
    Object_SetupPrototype(thing, &holder, "Shown", "[[Shown]]", nullptr, 0);
    thing->AddReal("c", 4, 7);
    const std::string text = DisplayOf(thing);
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // comma after 4 shows that more members follow the object's own.
    EXPECT_EQ(text.rfind("{ c : 4, ", 0), 0u) << text;
    EXPECT_NE(text.find("toString : "), std::string::npos) << text;

    GCObjectContainer_Remove(proto);
    delete plain;
    delete empty;
    delete made;
    delete thing;
}
