// The sprite built-ins' refusals and the nine-slice object's property errors, called through the built-in table:
// copies between sprites of other kinds (vector before skeleton, destination before source), merges needing frame
// images of their own, wrong argument counts of the nine-slice built-ins, and indexing, range and array errors of
// the nine-slice properties.
#include "BuiltinTest.h"

#include <string>

#include "builtins/ResourceFamily.h"
#include "graphics/Bitmap.h"
#include "render/Sprite.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/RuntimeError.h"

namespace {

class SpriteBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        if (Function_FindBuiltin("sprite_merge") < 0) Resource_RegisterSpriteFunctions();
        bitmap_ = Make(0, true);
        other_ = Make(0, true);
        pages_ = Make(0, false); // as a sprite of the game file: frames, no images of its own
        vector_ = Make(1, false);
        skeleton_ = Make(2, false);
    }
    void TearDown() override { Sprite_FreeAll(); }
    // A sprite of the kind; with images, one 4 x 4 frame image (no textures: nothing here draws).
    static int Make(int kind, bool images) {
        const int index = Sprite_AppendEmpty();
        CSprite* s = Sprite_Get(index);
        s->kind = kind;
        s->width = s->height = 4;
        s->frameCount = kind == 2 ? SPRITE_SKELETON_FRAMES : 1;
        if (images) s->bitmaps.push_back(CBitmap32::CreateFilled(4, 4, 0xFF));
        return index;
    }
    int bitmap_ = -1, other_ = -1, pages_ = -1, vector_ = -1, skeleton_ = -1;
};

TEST_F(SpriteBuiltins, CopiesBetweenSpritesRefuseOtherKindsInOrder) {
    struct Case {
        const char* name;
        int* destination;
        int* source;
        std::string error;
    };
    const std::string vectorDest = ": not supported for vector sprites - destination sprite is a vector sprite";
    const std::string vectorSource = ": not supported for vector sprites - source sprite is a vector sprite";
    const std::string skeletonDest =
        ": not supported for skeleton based sprites - destination sprite is a skeleton sprite";
    const std::string skeletonSource =
        ": not supported for skeleton based sprites - source sprite is a skeleton sprite";
    int missing = 999;
    const Case cases[] = {
        {"sprite_assign", &missing, &bitmap_, "Cannot assign to or from non-existing sprite"},
        {"sprite_assign", &vector_, &bitmap_, "sprite_assign" + vectorDest},
        {"sprite_assign", &bitmap_, &vector_, "sprite_assign" + vectorSource},
        {"sprite_assign", &skeleton_, &bitmap_, "sprite_assign" + skeletonDest},
        {"sprite_assign", &bitmap_, &skeleton_, "sprite_assign" + skeletonSource},
        {"sprite_assign", &skeleton_, &vector_, "sprite_assign" + vectorSource}, // vector is checked first
        {"sprite_merge", &bitmap_, &missing, "Cannot merge to or from non-existing sprite"},
        {"sprite_merge", &vector_, &bitmap_, "sprite_merge" + vectorDest},
        {"sprite_merge", &bitmap_, &vector_, "sprite_merge" + vectorSource},
        {"sprite_merge", &skeleton_, &bitmap_, "sprite_merge" + skeletonDest},
        {"sprite_merge", &bitmap_, &skeleton_, "sprite_merge" + skeletonSource},
        {"sprite_merge", &pages_, &skeleton_, "sprite_merge" + skeletonSource}, // kinds before images
        {"sprite_merge", &pages_, &bitmap_, "sprite_merge() requires the destination sprite to have been duplicated"},
        {"sprite_merge", &bitmap_, &pages_, "sprite_merge() requires the source sprite to have been duplicated"},
        {"sprite_add_from_surface", &vector_, &bitmap_, "sprite_add_from_surface: not supported with vector sprites"},
        {"sprite_add_from_surface", &pages_, &bitmap_,
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
    };
    for (const Case& c : cases) {
        const std::string error =
            std::string(c.name) == "sprite_add_from_surface"
                ? CallError(c.name, {Val(*c.destination), Val(1), Val(0), Val(0), Val(4), Val(4), Val(0), Val(0)})
                : CallError(c.name, {Val(*c.destination), Val(*c.source)});
        EXPECT_EQ(error, c.error) << c.name << "(" << *c.destination << ", " << *c.source << ")";
    }
    // A refused merge appends nothing.
    EXPECT_EQ(Sprite_Get(bitmap_)->bitmaps.size(), 1u);
}

TEST_F(SpriteBuiltins, SavesRefuseVectorSprites) {
    EXPECT_EQ(CallError("sprite_save", {Val(vector_), Val(0), Val("v.png")}),
              "sprite_save: not supported for vector sprites");
    EXPECT_EQ(CallError("sprite_save_strip", {Val(vector_), Val("v.png")}),
              "sprite_save_strip: not supported for vector sprites");
    // Missing sprites and a strip without a file name are passed over quietly.
    EXPECT_EQ(CallError("sprite_save", {Val(999), Val(0), Val("v.png")}), "");
    EXPECT_EQ(CallError("sprite_save_strip", {Val(vector_), Val(3)}), "");
}

TEST_F(SpriteBuiltins, NineSliceBuiltinsCheckTheirArgumentCounts) {
    EXPECT_EQ(CallError("sprite_get_nineslice", {Val(bitmap_), Val(0)}),
              "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    EXPECT_EQ(CallError("sprite_set_nineslice", {Val(bitmap_)}),
              "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    // The object a sprite gets is its own until -1 takes it away.
    const Val first = Call("sprite_get_nineslice", {Val(bitmap_)});
    ASSERT_EQ(first.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(first.v.pObj->m_kind, OBJECT_KIND_NINESLICE);
    EXPECT_EQ(Call("sprite_get_nineslice", {Val(bitmap_)}).v.pObj, first.v.pObj);
    Call("sprite_set_nineslice", {Val(bitmap_), Val(-1)});
    EXPECT_EQ(Sprite_Get(bitmap_)->nineSlice, nullptr);
    EXPECT_NE(Call("sprite_get_nineslice", {Val(bitmap_)}).v.pObj, first.v.pObj);
    // Another sprite may share it.
    Call("sprite_set_nineslice", {Val(other_), first});
    EXPECT_EQ(Sprite_Get(other_)->nineSlice, first.v.pObj);
}

// The error a property read (index < 0x80000000: with that index) or write of the nine-slice object reports.
std::string PropertyError(const Val& object, const char* name, int32_t index, const Val* written = nullptr) {
    QBObjectBase* o = object.v.pObj;
    RValue* cell = o->GetSlot(Code_Variable_GetSlotId(name));
    RValue out = RValue_MakeUndefined();
    std::string error;
    try {
        if (written)
            RValue_SetIndexed(o->GetSlotForWrite(Code_Variable_GetSlotId(name)), &written->v, o, index);
        else
            RValue_GetIndexed(&out, cell, o, index, false, false);
    } catch (const QBQVLException& e) {
        error = e.Text();
    }
    RValue_Free(&out);
    return error;
}

TEST_F(SpriteBuiltins, NineSlicePropertiesReportTheirMisuse) {
    const Val n = Call("sprite_nineslice_create", {});
    ASSERT_EQ(n.Kind(), uint32_t(VALUE_OBJECT));
    const Val one(1);
    for (const char* plain : {"left", "top", "right", "bottom", "enabled"}) {
        EXPECT_EQ(PropertyError(n, plain, 0), "trying to index a property which is not an array") << plain;
        EXPECT_EQ(PropertyError(n, plain, 2, &one), "trying to index a property which is not an array") << plain;
        EXPECT_EQ(PropertyError(n, plain, ARRAY_INDEX_NO_INDEX), "") << plain;
    }
    EXPECT_EQ(PropertyError(n, "tilemode", 4), "");
    EXPECT_EQ(PropertyError(n, "tilemode", 5), "trying to access index 5 from an array with 5 elements");
    EXPECT_EQ(PropertyError(n, "tilemode", -1, &one), "trying to access index -1 from an array with 5 elements");
    const Val four = MakeArray({Val(1), Val(1), Val(1), Val(1)});
    EXPECT_EQ(PropertyError(n, "tilemode", ARRAY_INDEX_NO_INDEX, &four),
              "Array passed to tilemode property is too small - should have 5 elements");
    // An index write stores the mode as given (no range check).
    const Val nine(9);
    EXPECT_EQ(PropertyError(n, "tilemode", 3, &nine), "");
    EXPECT_EQ(static_cast<CNineSliceData*>(n.v.pObj)->tileModes[3], 9);
}

} // namespace
