// Tests of element operations beyond instances: moving, adding at a depth, old-style tile blocks, the legacy
// sequence list, sprite element animation, per-frame scrolling, the target room and function-object scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/MemoryManager.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceTracks.h"
#include "render/Sprite.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/GCInternal.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace {

// Moves, adds, copies and animates single elements in one room, then checks list order, ids, pool
// counts and image indices after each step. The fixture installs the layer hooks, turns the newer
// runtime mode on and makes its own `room` the running room. Tests about templates fill a second
// CRoom and copy it into `room` with Room_CopyLayers, which is where scripts and tile blocks come
// to life. The tests of per-frame updates take their sprite data through
// g_WorldResources.spriteGet. That hook and the target room are globals that outlast a test, so
// TearDown resets them.
class LayerElementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Layers_Install();
        g_NewerRuntimeMode = true;
        Run_Room = &room;
    }
    // `room` is a member and is destroyed after TearDown, so Run_Room has to be cleared here or it
    // would point at a dead room.
    void TearDown() override {
        Run_Room = nullptr;
        g_LayerSystem.targetRoom = -1;
        g_WorldResources.spriteGet = nullptr;
    }
    CRoom room;
};

TEST_F(LayerElementsTest, MovingAnInstanceElementCarriesTheInstance) {
    CLayer* from = Layer_Create(&room, 0, "From");
    CLayer* to = Layer_Create(&room, 10, "To");
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    // The sprite goes in first so that the head check below means something: in an empty layer the
    // moved element would be the head wherever it was inserted.
    Layer_AddElement(&room, to, s, true);
    CInstance* inst = room.CreateInstanceOnLayer(0, 0, from->id, -1);
    CLayerElement* e = from->elements.head;
    Layer_MoveElement(&room, e, to);
    EXPECT_EQ(inst->layer, to->id);
    EXPECT_EQ(to->elements.head, e) << "an active instance goes to the front";
    EXPECT_EQ(e->layer, to);
    EXPECT_EQ(from->elements.count, 0);
    EXPECT_NE(Room_FindLayerById(&room, from->id), nullptr) << "the old layer stays";
    EXPECT_EQ(Room_GetInstanceLayerId(&room, inst->id), to->id);
    Layer_MoveElement(&room, e, to); // already there: nothing
    // The sprite and the moved instance make 2; a repeated insertion would make it 3.
    EXPECT_EQ(to->elements.count, 2);
}

TEST_F(LayerElementsTest, AddingAtADepth) {
    CLayer* named = Layer_Create(&room, 40, "Named");
    CLayerSpriteElement* a = Layer_NewSpriteElement();
    EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, a, true, false), a->id);
    EXPECT_EQ(a->layer, named);
    CLayerSpriteElement* b = Layer_NewSpriteElement();
    // `named` also has depth 40, but with the last argument true the call passes over ordinary
    // layers and makes a dynamic one beside it. With false, as for `a`, the ordinary layer is
    // used.
    EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, b, true, true), b->id) << "a dynamic layer is made";
    ASSERT_NE(b->layer, nullptr);
    EXPECT_TRUE(b->layer->dynamic);
    EXPECT_NE(b->layer, named);
    CLayerSpriteElement* c = Layer_NewSpriteElement();
    EXPECT_EQ(Layer_AddElementAtDepth(&room, 99, c, true, false), -1) << "no layer of that depth";
    // After a result of -1 no layer holds the element, so the caller still owns it and gives it
    // back to its pool.
    Layer_FreeElement(c);
    EXPECT_GT(b->id, a->id) << "one id counter for every kind";
    EXPECT_TRUE(b->setUp);
}

TEST_F(LayerElementsTest, OldTileBlocksAreBuiltInTheCopyAndReturnedAtTheEnd) {
    CRoom templ;
    CLayer* layer = Layer_Create(&templ, 0, "Legacy");
    CLayerOldTilesElement* e = Layer_NewOldTilesElement();
    e->tileCount = 40;
    e->tiles = static_cast<RoomTile*>(MemoryManager_Alloc(sizeof(RoomTile) * 40, "test", __LINE__, true));
    for (int i = 0; i < 40; ++i) e->tiles[i].id = 1000 + i;
    Layer_AddElement(&templ, layer, e, false);
    EXPECT_FALSE(e->setUp) << "template elements are never started";
    // Read after the template is filled, so the drop of two checked below comes from the copy
    // alone.
    const int blocksFree = LayerPools_FreeCount(9);
    Room_CopyLayers(&room, &templ);
    CLayer* copyLayer = Room_FindLayerByName(&room, "Legacy");
    ASSERT_NE(copyLayer, nullptr);
    auto* copy = static_cast<CLayerOldTilesElement*>(copyLayer->elements.head);
    ASSERT_EQ(copy->kind, LAYER_ELEMENT_OLDTILES);
    EXPECT_NE(copy->tiles, e->tiles);
    EXPECT_TRUE(copy->setUp);
    // The 40 tiles split into a block of 32 and one of 8. Index 7 of the second block is therefore
    // tile 32 + 7 = 39, whose id is 1000 + 39 = 1039.
    ASSERT_EQ(copy->blocks.count, 2);
    EXPECT_EQ(copy->blocks.head->count, 32);
    EXPECT_EQ(copy->blocks.tail->count, 8);
    EXPECT_EQ(copy->blocks.tail->tiles[7].id, 1039);
    EXPECT_EQ(LayerPools_FreeCount(9), blocksFree - 2);
    // Ending the room gives the blocks back but leaves the element in its layer, which is why
    // `copy` can still be read afterwards.
    Room_EndLayerElements(&room);
    EXPECT_EQ(copy->blocks.count, 0);
    EXPECT_EQ(LayerPools_FreeCount(9), blocksFree);
}

TEST_F(LayerElementsTest, LegacySequenceListBecomesALayer) {
    std::vector<uint8_t> image(16, 0);
    // The first word is the count, 4, and the entries are 3, 5, -1 and 7. Dropping the negative
    // one leaves the three elements expected below.
    const int32_t list[] = {4, 3, 5, -1, 7};
    // The list starts at offset 16, so the list pointer and the image base passed to the reader
    // differ, as they do in a real image.
    const uint32_t at = uint32_t(image.size());
    image.resize(image.size() + sizeof list);
    std::memcpy(&image[at], list, sizeof list);
    CRoom templ;
    std::string error;
    ASSERT_TRUE(Room_AddSequenceLayerFromData(&templ, image.data() + at, image.data(), uint32_t(image.size()), &error))
        << error;
    CLayer* seq = Room_FindLayerByName(&templ, "Sequence");
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->depth, 0);
    EXPECT_EQ(seq->elements.count, 3) << "negative indices are left out";
    // A count reaching past the image is refused.
    int32_t huge = 1000;
    // 1000 entries would need 4000 bytes after the count, but only the 16 bytes of the four old
    // entries are there.
    std::memcpy(&image[at], &huge, 4);
    CRoom other;
    EXPECT_FALSE(
        Room_AddSequenceLayerFromData(&other, image.data() + at, image.data(), uint32_t(image.size()), &error));
    EXPECT_EQ(Room_FindLayerByName(&other, "Sequence"), nullptr);
}

TEST_F(LayerElementsTest, SpriteElementImageIndexThroughItsFrameSequence) {
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    // A sprite without a sequence of its own: only the index.
    s->spriteIndex = Sprite_AppendEmpty();
    SpriteElement_SetImageIndex(s, 4.5f);
    EXPECT_FLOAT_EQ(s->imageIndex, 4.5f);
    EXPECT_FLOAT_EQ(s->sequencePosition, 0);
    // Its own sequence: a sprite-frames track of three keys of length 2 at frames 0, 2 and 4 (a collector root while
    // the sprite holds it, as a loaded sprite's).
    auto* seq = new CSequence();
    GC_AddRoot(seq);
    CSequenceBaseTrack* track = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    seq->AddTrack(track);
    ASSERT_NE(track->GetKeyframeStore(), nullptr);
    // The keys cover frames 0 to 2, 2 to 4 and 4 to 6, so the sequence shows three images of two
    // frames each.
    for (float frame : {0.0f, 2.0f, 4.0f})
        ASSERT_TRUE(track->GetKeyframeStore()->AddKeyframe(frame, 2, false, false, nullptr));
    Sprite_Get(s->spriteIndex)->SetOwnSequence(seq);
    struct Case {
        // The index first wraps at the three keys and is then turned into a position: the key's
        // start plus the fraction times its length. 4.5 wraps to 1.5, which is key 1 at frame 2
        // plus 0.5 * 2, so 3. An index of -1 wraps to 2, the key at frame 4, and 3 wraps to 0.
        float index, wrapped, position;
    } cases[] = {{4.5f, 1.5f, 3}, {-1, 2, 4}, {0, 0, 0}, {3, 0, 0}};
    for (const Case& c : cases) {
        SpriteElement_SetImageIndex(s, c.index);
        EXPECT_FLOAT_EQ(s->imageIndex, c.wrapped) << c.index;
        EXPECT_FLOAT_EQ(s->sequencePosition, c.position) << c.index;
    }
    Sprite_Get(s->spriteIndex)->SetOwnSequence(nullptr);
    Layer_FreeElement(s);
}

// Resource hook that knows a single sprite, index 2, with four frames. Other indices return false
// and leave `out` untouched. Image indices in the tests below therefore wrap at 4.
bool FourFrames(int index, WorldSprite* out) {
    if (index != 2) return false;
    *out = WorldSprite{};
    out->frameCount = 4;
    return true;
}

TEST_F(LayerElementsTest, LayersScrollAndSpritesAnimateEachFrame) {
    g_WorldResources.spriteGet = FourFrames;
    room.speed = 30;
    CLayer* layer = Layer_Create(&room, 0, "Moving");
    layer->hspeed = 2;
    layer->vspeed = -1;
    CLayerSpriteElement* perFrame = Layer_NewSpriteElement();
    perFrame->spriteIndex = 2;
    perFrame->imageSpeed = 1.5f;
    // With speedType 1 the image speed is added once per update: 3 * 1.5 = 4.5, less four frames
    // is 0.5. The second element keeps the default type, which divides by the room speed: 15 / 30
    // = 0.5 per update, so 1.5 after three.
    perFrame->speedType = 1;
    Layer_AddElement(&room, layer, perFrame, true);
    CLayerSpriteElement* perSecond = Layer_NewSpriteElement();
    perSecond->spriteIndex = 2;
    perSecond->imageSpeed = 15; // frames per second at 30 frames per second
    Layer_AddElement(&room, layer, perSecond, true);
    for (int i = 0; i < 3; ++i) Room_UpdateLayers(&room);
    EXPECT_FLOAT_EQ(layer->x, 6);
    EXPECT_FLOAT_EQ(layer->y, -3);
    EXPECT_FLOAT_EQ(perFrame->imageIndex, 0.5f) << "4.5 wraps at four frames";
    EXPECT_FLOAT_EQ(perSecond->imageIndex, 1.5f);
}

// The frame's update passes over layers that hold nothing to advance: each layer counts its animated elements as
// they are added, moved, merged with a layer and removed, and a sprite element keeps animating wherever it goes.
TEST_F(LayerElementsTest, AnimatedElementsAreCountedWhereverTheyGo) {
    g_WorldResources.spriteGet = FourFrames;
    CLayer* instances = Layer_Create(&room, 0, "Instances");
    CLayer* other = Layer_Create(&room, 10, "Other");
    room.CreateInstanceOnLayer(0, 0, instances->id, -1);
    EXPECT_EQ(instances->elements.animated, 0);
    // With speed 1 per update, imageIndex counts the updates the element has received, modulo 4.
    // The checks below rely on that to see whether a layer was passed over.
    auto newSprite = [] {
        CLayerSpriteElement* s = Layer_NewSpriteElement();
        s->spriteIndex = 2;
        s->imageSpeed = 1;
        s->speedType = 1;
        return s;
    };
    CLayerSpriteElement* s = newSprite();
    Layer_AddElement(&room, instances, s, true);
    EXPECT_EQ(instances->elements.animated, 1);
    Room_UpdateLayers(&room);
    EXPECT_FLOAT_EQ(s->imageIndex, 1);
    // The move has to take one off the old list's count and add one to the new list's. If `other`
    // stayed at 0, the update would skip it and `s` would stop at 1.
    Layer_MoveElement(&room, s, other);
    EXPECT_EQ(instances->elements.animated, 0);
    EXPECT_EQ(other->elements.animated, 1);
    Room_UpdateLayers(&room);
    EXPECT_FLOAT_EQ(s->imageIndex, 2);

    // Two dynamic layers, the first moved to the second one's depth and merged into it.
    CLayerSpriteElement* a = newSprite();
    CLayerSpriteElement* b = newSprite();
    Layer_AddElementAtDepth(&room, 40, a, true, true);
    Layer_AddElementAtDepth(&room, 50, b, true, true);
    CLayer* merged = b->layer;
    ASSERT_NE(merged, a->layer);
    // The step from 40 to 50 goes toward the back, the direction in which a dynamic layer joins
    // another one of its new depth.
    Layer_SetDepth(&room, a->layer, 50, true);
    ASSERT_EQ(a->layer, merged);
    EXPECT_EQ(merged->elements.animated, 2);
    Room_UpdateLayers(&room);
    EXPECT_FLOAT_EQ(a->imageIndex, 1);
    EXPECT_FLOAT_EQ(b->imageIndex, 1);
    EXPECT_FLOAT_EQ(s->imageIndex, 3);
    Layer_RemoveElement(&room, merged, a, false);
    EXPECT_EQ(merged->elements.animated, 1);
    Room_UpdateLayers(&room);
    EXPECT_FLOAT_EQ(b->imageIndex, 2);
    EXPECT_FLOAT_EQ(s->imageIndex, 0) << "four wraps at four frames";
}

TEST_F(LayerElementsTest, TargetRoomIsTheTemplateWhenSet) {
    // The global room list is emptied first, so that index + 5 surely names no room below.
    Room_FreeAll();
    const int index = Room_Append(new CRoom(), "rm_target");
    // Run_Room is set again after each Room_FreeAll, so the checks do not depend on what that call
    // does to it.
    Run_Room = &room;
    EXPECT_EQ(Layer_GetTargetRoom(), &room);
    g_LayerSystem.targetRoom = index;
    EXPECT_EQ(Layer_GetTargetRoom(), Room_Get(index));
    g_LayerSystem.targetRoom = index + 5; // no such room
    EXPECT_EQ(Layer_GetTargetRoom(), &room);
    g_LayerSystem.targetRoom = -1;
    Room_FreeAll();
    Run_Room = &room;
}

TEST_F(LayerElementsTest, FunctionObjectScriptsAreKeptThroughAProxyAndCopied) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    CRoom templ;
    CLayer* layer = Layer_Create(&templ, 0, "Scripted");
    RValue value = RValue_MakeObject(fn);
    // Drops a shared script instance left by an earlier test, so the null check before the copy
    // holds.
    Layer_DropScriptInstance();
    Layer_SetBeginScript(layer, &value);
    EXPECT_TRUE(Layer_HasBeginScript(layer));
    EXPECT_NE(layer->proxy, nullptr);
    EXPECT_EQ(layer->beginScript.pObj, fn);
    // The live copy gets the script and the shared script instance is made.
    EXPECT_EQ(g_LayerSystem.scriptInstance, nullptr);
    Room_CopyLayers(&room, &templ);
    CLayer* copy = Room_FindLayerByName(&room, "Scripted");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->beginScript.pObj, fn);
    EXPECT_NE(copy->proxy, nullptr);
    ASSERT_NE(g_LayerSystem.scriptInstance, nullptr);
    EXPECT_EQ(g_LayerSystem.scriptInstance->id, 0);
    Room_EndLayerElements(&room);
    EXPECT_EQ(g_LayerSystem.scriptInstance, nullptr) << "dropped at room end";
    // Both layers hold a pointer to `fn`, and `templ` is destroyed only at the end of the scope.
    // Clearing the layers first means no layer refers to the object once it is deleted.
    Room_ClearLayers(&room);
    Room_ClearLayers(&templ);
    delete fn;
}

TEST_F(LayerElementsTest, TheProxyKeepsAFunctionScriptAliveUntilTheLayerGoes) {
    if (!g_GlobalObject) {
        GC_SetLoadingGameData(true);
        GC_CreateGlobalObjects();
        GC_SetLoadingGameData(false);
    }
    const bool enabled = g_GCEnabled;
    g_GCEnabled = true;
    // The wait lets a pass finish before the test looks at the slots.
    auto collect = [] {
        GC_Collect(4);
        GC_WaitForThread();
    };
    collect();
    auto* fn = new CScriptRef(0, VALUE_UNSET); // referenced by nothing but the layer
    // The slot number is kept because `fn` may be freed later; from then on only its pointer value
    // is compared.
    const int slot = fn->m_gcSlot;
    ASSERT_GE(slot, 0);
    CLayer* layer = Layer_Create(&room, 0, "Scripted");
    RValue value = RValue_MakeObject(fn);
    Layer_SetEndScript(layer, &value);
    collect();
    EXPECT_EQ(GC_SlotObject(slot), fn) << "marked through the layer's proxy";
    EXPECT_EQ(layer->endScript.pObj, fn);
    Layer_Destroy(&room, layer->id);
    collect();
    collect();
    // The test is for "not fn" rather than null, since a freed slot may already hold another
    // object.
    EXPECT_NE(GC_SlotObject(slot), fn) << "once the layer is gone the collector frees the script";
    Layer_DropScriptInstance();
    g_GCEnabled = enabled;
}

} // namespace
