// Tests of room layers: ids and order, elements, dynamic layers, instances on layers, the ROOM layer records,
// template copies, room start and end, scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "value/Error.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// Console lines written while alive.
struct LayerConsoleCapture {
    // The text is a static because the capture callback is a lambda that captures nothing and so
    // cannot reach a member. All captures share it.
    static std::string& Text() {
        static std::string text;
        return text;
    }
    // The shared text is emptied first, so lines from an earlier capture cannot satisfy a search
    // in this one.
    LayerConsoleCapture() {
        Text().clear();
        Console_SetCapture([](const char* t) { Text() += t; });
    }
    ~LayerConsoleCapture() { Console_SetCapture(nullptr); }
};

// Fixture with a fresh `room` as the running room for each test. Layer ids, pools and the target
// room are global and carry over between tests, so a test that checks an exact id or pool count
// first sets the counter or reads the value to compare with.
class LayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Layers_Install();
        g_NewerRuntimeMode = true;
        LayerPools_Init();
        Run_Room = &room;
    }
    void TearDown() override {
        Run_Room = nullptr;
        g_LayerSystem.targetRoom = -1;
    }
    // An instance in `room` at a depth (placed on a layer by the room, as instance_create_depth does).
    CInstance* Make(float depth) { return room.CreateInstanceAtDepth(0, 0, depth, -1); }

    static std::vector<CLayer*> Layers(CRoom* r) {
        std::vector<CLayer*> out;
        if (RoomLayers* s = Room_LayersIfAny(r))
            for (CLayer* l = s->layers.head; l; l = l->next) out.push_back(l);
        return out;
    }
    // Lists the elements head first, the order on which the front and back checks below depend.
    static std::vector<CLayerElement*> Elements(const CLayer* l) {
        std::vector<CLayerElement*> out;
        for (CLayerElement* e = l->elements.head; e; e = e->next) out.push_back(e);
        return out;
    }
    // Goes through the room's map from instance id to element, not through the lists, so tests
    // that use it also notice when the map and the lists disagree. Null means that no element is
    // recorded for the id.
    static CLayerInstanceElement* ElementOf(CRoom* r, const CInstance* inst) {
        RoomLayers* s = Room_LayersIfAny(r);
        CLayerInstanceElement** e = s ? s->instanceElements.FindValue(inst->id) : nullptr;
        return e ? *e : nullptr;
    }

    CRoom room;
};

TEST_F(LayersTest, LayerOrderAndIds) {
    Layer_SetMaxDataLayerId(9);
    // With the data's largest id at 9 and the run-time counter at 0, the next ids are 10, 11 and
    // 12 for this room, and 13 for the first layer of `other`.
    g_LayerSystem.lastLayerId = 0;
    CLayer* a = Layer_Create(&room, 100, "A");
    CLayer* b = Layer_Create(&room, 100, "B");
    CLayer* front = Layer_Create(&room, -5, nullptr);
    EXPECT_EQ(a->id, 10) << "the first run-time id is above the largest id of the data";
    EXPECT_EQ(b->id, 11);
    std::vector<CLayer*> order = Layers(&room);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], front);
    EXPECT_EQ(order[1], a) << "a later layer of the same depth goes behind";
    EXPECT_EQ(order[2], b);
    // Ids keep rising in another room; names are found ignoring case.
    CRoom other;
    EXPECT_EQ(Layer_Create(&other, 0, nullptr)->id, 13);
    EXPECT_EQ(Room_FindLayerByName(&room, "b"), b);
    EXPECT_EQ(Room_FindLayerById(&room, 10), a);
    // Layer 13 exists, but in `other`: ids are counted across rooms while the lookup stays within
    // one.
    EXPECT_EQ(Room_FindLayerById(&room, 13), nullptr);
    EXPECT_EQ(Room_FindLayerByName(&room, "missing"), nullptr);
}

TEST_F(LayersTest, ElementOrderAndLookup) {
    CLayer* layer = Layer_Create(&room, 0, "L");
    CInstance* i1 = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    CInstance* i2 = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    ASSERT_TRUE(i1 && i2);
    CLayerSpriteElement* sprite = Layer_NewSpriteElement();
    const int sid = Layer_AddElement(&room, layer, sprite, true);
    CLayerSpriteElement* newer = Layer_NewSpriteElement();
    Layer_AddElement(&room, layer, newer, true);
    // The order is i2, i1, newer, sprite. Each active instance went to the head, and each sprite
    // went in just behind the last active instance.
    std::vector<CLayerElement*> els = Elements(layer);
    ASSERT_EQ(els.size(), 4u);
    EXPECT_EQ(els[2], newer) << "behind the active instances, most recent first";
    EXPECT_EQ(els[3], sprite);
    // A further instance element goes to the head.
    CInstance* i3 = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    EXPECT_EQ(Elements(layer)[0], ElementOf(&room, i3));
    CLayer* found = nullptr;
    // This successful lookup also fills the lookup cache, which the removal further down has to
    // clear.
    EXPECT_EQ(Room_FindLayerElement(&room, sid, &found), sprite);
    EXPECT_EQ(found, layer);
    EXPECT_EQ(Room_GetInstanceLayerId(&room, i1->id), layer->id);
    EXPECT_EQ(i2->layer, layer->id);
    EXPECT_TRUE(i2->flags & INSTANCE_ON_LAYER);
    // Removing an element clears the cache: the id no longer finds the recycled record.
    Layer_RemoveElement(&room, layer, sprite, false);
    EXPECT_EQ(Room_FindLayerElement(&room, sid), nullptr);
}

TEST_F(LayersTest, DynamicLayersFollowTheirInstances) {
    // No layer has depth 100 yet, so placing the instance makes a dynamic one.
    CInstance* inst = Make(100);
    ASSERT_TRUE(inst->flags & INSTANCE_ON_LAYER);
    CLayer* layer = Room_FindLayerById(&room, inst->layer);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->dynamic);
    EXPECT_EQ(layer->depth, 100);
    // Close by: the instance's own dynamic layer moves with it.
    inst->depth = 110;
    // Writing the depth does not touch the layers until this call. The step of 10, from 100 to
    // 110, counts as near, so the layer that holds only this instance moves along. The step of 20
    // below, from 110 to 130, counts as far.
    Layer_UpdateInstanceDepth(&room, inst);
    EXPECT_EQ(Room_FindLayerById(&room, inst->layer), layer);
    EXPECT_EQ(layer->depth, 110);
    // Far: it goes to a new dynamic layer of its depth, and the old one, now empty, is destroyed.
    const int oldId = layer->id;
    inst->depth = 130;
    Layer_UpdateInstanceDepth(&room, inst);
    CLayer* now = Room_FindLayerById(&room, inst->layer);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->depth, 130);
    EXPECT_TRUE(now->dynamic);
    EXPECT_EQ(Room_FindLayerById(&room, oldId), nullptr);
    // Depths beyond the integer range (or not a number) place the instance at the ends of the range.
    CInstance* huge = Make(1e30f);
    // 1e30 is held at INT32_MAX, while the NaN set below gives a layer depth of 0 rather than
    // either end of the range.
    EXPECT_EQ(Room_FindLayerById(&room, huge->layer)->depth, INT32_MAX);
    huge->depth = std::nanf("");
    Layer_UpdateInstanceDepth(&room, huge);
    EXPECT_EQ(Room_FindLayerById(&room, huge->layer)->depth, 0);
    // A second instance of that depth shares the layer.
    CInstance* other = Make(130);
    EXPECT_EQ(other->layer, now->id);
    // Removing the only instance of a dynamic layer destroys it; a sprite removed alone leaves the layer.
    CInstance* lone = Make(500);
    const int loneLayer = lone->layer;
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    // The sprite makes this a layer of two elements. Once it is removed again, `lone` is the only
    // one left, so the destruction checked below is caused by the instance leaving.
    Layer_AddElement(&room, Room_FindLayerById(&room, loneLayer), s, true);
    Layer_RemoveElement(&room, s->layer, s, false);
    ASSERT_NE(Room_FindLayerById(&room, loneLayer), nullptr) << "removing an element never destroys a layer";
    Layer_RemoveInstance(&room, lone);
    EXPECT_EQ(Room_FindLayerById(&room, loneLayer), nullptr);
    EXPECT_EQ(lone->layer, -1);
    EXPECT_FALSE(lone->flags & INSTANCE_ON_LAYER);
}

TEST_F(LayersTest, MovingADynamicLayerMergesOnlyWhenMovingBack) {
    CLayer* near = Layer_CreateDynamic(&room, 10);
    CLayer* far = Layer_CreateDynamic(&room, 50);
    CLayer* mover = Layer_CreateDynamic(&room, 30);
    CInstance* a = room.CreateInstanceOnLayer(0, 0, mover->id, -1);
    CInstance* b = room.CreateInstanceOnLayer(0, 0, far->id, -1);
    // Toward the head: never merges; it goes in front of the layers of its new depth.
    Layer_SetDepth(&room, mover, 10, true);
    std::vector<CLayer*> order = Layers(&room);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], mover);
    EXPECT_EQ(order[1], near);
    // Back to the depth of a dynamic layer further back: it joins it.
    const int moverId = mover->id;
    Layer_SetDepth(&room, mover, 50, true);
    EXPECT_EQ(Room_FindLayerById(&room, moverId), nullptr);
    // A merge has several things to keep in step: the instance's layer id, the element's layer
    // pointer and the element count of the layer that receives them.
    EXPECT_EQ(a->layer, far->id);
    EXPECT_EQ(far->elements.count, 2);
    EXPECT_EQ(ElementOf(&room, a)->layer, far);
    EXPECT_EQ(b->layer, far->id);
    // Without merge it only moves.
    CLayer* c = Layer_CreateDynamic(&room, 0);
    // `far` is a dynamic layer at 50, so with merging on `c` would join it. With it off, `c` stays
    // a layer of its own and goes behind `far`, as a later arrival of equal depth.
    Layer_SetDepth(&room, c, 50, false);
    EXPECT_EQ(Layers(&room).back(), c);
}

TEST_F(LayersTest, DestroyingALayerDestroysItsInstancesOnce) {
    CLayer* layer = Layer_Create(&room, 0, "Doomed");
    CInstance* inst = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    const int id = layer->id;
    // Pool 0 holds the layer records. The count is read after the layer was made, so its
    // destruction should add exactly one.
    const int freeLayers = LayerPools_FreeCount(0);
    Layer_Destroy(&room, id);
    // The instance is marked as destroyed, not freed, so its flags can still be read here.
    EXPECT_TRUE(inst->flags & INSTANCE_DESTROYED);
    EXPECT_EQ(Room_FindLayerById(&room, id), nullptr);
    EXPECT_EQ(LayerPools_FreeCount(0), freeLayers + 1) << "the record went back to its pool";
    Layer_Destroy(&room, id); // nothing
    // The second call finds no layer with that id. Had it returned the record again, the pool
    // would count one more and could later hand out one record twice.
    EXPECT_EQ(LayerPools_FreeCount(0), freeLayers + 1);
}

TEST_F(LayersTest, DeactivatedInstancesSitAtTheBack) {
    CLayer* layer = Layer_Create(&room, 0, "L");
    CInstance* a = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    CInstance* b = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    Layer_AddElement(&room, layer, s, true);
    // `b` was added after `a` and so stands at the head. Finding it at the tail below proves a
    // real move.
    b->flags |= INSTANCE_DEACTIVATED;
    room.UpdateDeactivated(); // the room tells the layers
    EXPECT_EQ(layer->elements.tail, ElementOf(&room, b));
    b->flags &= ~INSTANCE_DEACTIVATED;
    room.UpdateDeactivated();
    EXPECT_EQ(layer->elements.head, ElementOf(&room, b));
    // Several at once, moved back by the layer walk.
    a->flags |= INSTANCE_DEACTIVATED;
    b->flags |= INSTANCE_DEACTIVATED;
    // Called directly, without the room's own update of deactivated instances. The walk has to
    // move both instances behind the sprite in one pass, even though it reorders the list it is
    // walking.
    Layer_MoveDeactivatedToBack(layer);
    std::vector<CLayerElement*> els = Elements(layer);
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[0], s);
    // The test asks only that both deactivated instances are behind the sprite; their order among
    // themselves is left open.
    for (int i : {1, 2}) {
        ASSERT_EQ(els[size_t(i)]->kind, LAYER_ELEMENT_INSTANCE);
        EXPECT_TRUE(static_cast<CLayerInstanceElement*>(els[size_t(i)])->instance->flags & INSTANCE_DEACTIVATED);
    }
    // The flags were set here without telling the room, so they are cleared again to match its own
    // record of the instances before it is destroyed.
    a->flags &= ~INSTANCE_DEACTIVATED;
    b->flags &= ~INSTANCE_DEACTIVATED;
}

TEST_F(LayersTest, DuplicateAndMismatchedInstancesOnlyWriteALine) {
    CLayer* layer = Layer_Create(&room, 0, "L");
    CLayer* other = Layer_Create(&room, 5, "Other");
    CInstance* inst = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    LayerConsoleCapture capture;
    // Without the on-layer flag while an element is still bound to its id.
    inst->flags &= ~INSTANCE_ON_LAYER;
    Layer_AddInstanceToLayer(&room, other, inst);
    EXPECT_NE(
        capture.Text().find("Attempting to add instance " + std::to_string(inst->id) + " multiple times to a layer\n"),
        std::string::npos);
    EXPECT_EQ(other->elements.count, 0);
    // The flag is put back so that the next call fails because of the wrong layer and not because
    // the instance seems to be on none.
    inst->flags |= INSTANCE_ON_LAYER;
    Layer_RemoveInstanceFromLayer(&room, other, inst);
    EXPECT_NE(capture.Text().find("Layer system integrity compromised, instance " + std::to_string(inst->id) +
                                  " not on layer " + std::to_string(other->id) + "\n"),
              std::string::npos);
    // The instance stays where it was: a removal that names the wrong layer must not take it off
    // the right one.
    EXPECT_EQ(layer->elements.count, 1);
    EXPECT_TRUE(inst->flags & INSTANCE_ON_LAYER);
}

TEST_F(LayersTest, BindingDropsTheDiscardedElementFromBothMaps) {
    CLayer* layer = Layer_Create(&room, 0, "L");
    CInstance* inst = room.CreateInstanceOnLayer(0, 0, layer->id, -1);
    CLayerInstanceElement* old = ElementOf(&room, inst);
    // The id is copied now, because binding the new element returns this record to its pool.
    const int oldId = old->id;
    // An element of the room's data names the same instance and is started.
    CLayerInstanceElement* fresh = Layer_NewInstanceElement();
    fresh->instanceId = inst->id;
    CLayer* target = Layer_Create(&room, 3, "Target");
    // Passing true starts the element at once. It finds the instance through instanceId, takes it
    // over from the old element and so moves it from `layer` to `target`.
    const int freshId = Layer_AddElement(&room, target, fresh, true);
    EXPECT_EQ(Room_FindLayerElement(&room, oldId), nullptr) << "the discarded element's id is gone";
    EXPECT_EQ(Room_FindLayerElement(&room, freshId), fresh);
    EXPECT_EQ(ElementOf(&room, inst), fresh);
    EXPECT_EQ(layer->elements.count, 0);
    EXPECT_EQ(inst->layer, target->id);
    // The recycled record, reused for another element, is not reachable through the old id.
    CLayerInstanceElement* reused = Layer_NewInstanceElement();
    EXPECT_EQ(Room_FindLayerElement(&room, oldId), nullptr);
    Layer_FreeElement(reused);
}

TEST_F(LayersTest, ScriptsAcceptNumbersAndRejectOtherKinds) {
    CLayer* layer = Layer_Create(&room, 0, "L");
    EXPECT_FALSE(Layer_HasBeginScript(layer)) << "-1 is no script";
    RValue three = RValue_MakeReal(3);
    Layer_SetBeginScript(layer, &three);
    EXPECT_TRUE(Layer_HasBeginScript(layer));
    // 2^40 does not fit an int32. The setter raises no error for it, but the layer then counts as
    // having no end script.
    RValue big = RValue_MakeInt64(int64_t(1) << 40);
    Layer_SetEndScript(layer, &big);
    EXPECT_FALSE(Layer_HasEndScript(layer)) << "not an int32 script index";
    RValue text = RValue_MakeUndefined();
    RValue_CreateString(&text, "scr_draw");
    // Pass 0 tries the begin script and pass 1 the end script. Each must raise an error with its
    // own message, and a setter that returns normally reaches ADD_FAILURE.
    for (int end = 0; end < 2; ++end) {
        try {
            if (end)
                Layer_SetEndScript(layer, &text);
            else
                Layer_SetBeginScript(layer, &text);
            ADD_FAILURE() << "a string is not a script reference";
        } catch (const QBQVLException& e) {
            EXPECT_STREQ(e.Text(), end ? "layer_script_end :: invalid script reference"
                                       : "layer_script_begin :: invalid script reference");
        }
    }
    EXPECT_TRUE(Layer_HasBeginScript(layer)) << "the old value stays";
    RValue_Free(&text);
}

// ---- ROOM layer records ----------------------------------------------------------------------------------------

// A little game image: records appended at growing offsets (offset 0 stays unused, meaning none).
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    uint32_t Here() const { return uint32_t(bytes.size()); }
    // Returns the offset of the word it appends, so the offset of a record's first word serves as
    // the record's address. Offsets are used rather than pointers because the vector may move its
    // storage as it grows.
    uint32_t U32(uint32_t v) {
        uint32_t at = Here();
        bytes.resize(bytes.size() + 4);
        std::memcpy(&bytes[at], &v, 4);
        return at;
    }
    // Stores the float's bit pattern; a plain conversion to uint32_t would turn 1.5 into 1.
    uint32_t F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    void Patch(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // Keeps the closing zero and pads to a multiple of four, so the next record starts on a word:
    // "seq" takes 4 bytes, and "Backdrop" takes 9, padded to 12.
    uint32_t Text(const char* t) {
        uint32_t at = Here();
        bytes.insert(bytes.end(), t, t + std::strlen(t) + 1);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    // The common part of a layer record; returns its offset.
    uint32_t Layer(uint32_t name, int id, int type, int depth) {
        // Nine words, 36 bytes: the name's offset (0 for none), id, type and depth, then the
        // position and speeds from x = 1.5 to vspeed = -1, and a last word of 1. The part that
        // belongs to the type has to follow directly, so nothing else may be appended in between.
        uint32_t at = U32(name);
        U32(uint32_t(id));
        U32(uint32_t(type));
        U32(uint32_t(depth));
        F32(1.5f);
        F32(2.5f);
        F32(0.5f);
        F32(-1);
        U32(1);
        return at;
    }
};

struct ImageRoom {
    Image img;
    std::vector<uint32_t> layers;
    // Writes the count and then one offset per layer, and returns the offset of the count. It runs
    // after the layers have been pushed, since later ones would not be in the list.
    uint32_t BuildList() {
        uint32_t list = img.U32(uint32_t(layers.size()));
        for (uint32_t l : layers) img.U32(l);
        return list;
    }
};

// Asset layer: tiles, sprites and a sequence.
uint32_t AddAssetLayer(Image& img, int id, int depth) {
    // Records refer to each other by offset, so the inner ones are written first: the items, then
    // a list for each kind, and last the layer that points at the three lists.
    uint32_t tileRec[2], spriteRec[2], seqRec;
    for (int i = 0; i < 2; ++i) {
        tileRec[i] = img.U32(uint32_t(10 * i));
        img.U32(20);
        img.U32(uint32_t(7 + i)); // sprite index
        img.U32(1);
        img.U32(2);
        img.U32(16);
        img.U32(16);
        img.U32(0);
        img.U32(0);
        img.F32(1);
        img.F32(2);
        img.U32(0x80FF0000u);
    }
    // The names are written before the sprite records. Adding one in the middle of a record would
    // put its letters among the record's fields.
    uint32_t names[2] = {img.Text("spr_a"), img.Text("spr_b")};
    for (int i = 0; i < 2; ++i) {
        spriteRec[i] = img.U32(names[i]);
        img.U32(uint32_t(3 + i));
        img.U32(5);
        img.U32(6);
        img.F32(1);
        img.F32(1);
        img.U32(0xFF00FF00u);
        img.F32(0.25f);
        img.U32(1);
        // The last two words are the ones that the copy test reads back as image index 2 and angle
        // 45.
        img.F32(2);
        img.F32(45);
    }
    uint32_t seqName = img.Text("seq");
    seqRec = img.U32(seqName);
    img.U32(4);
    for (int k = 0; k < 9; ++k) img.U32(0);
    uint32_t tiles = img.U32(2);
    img.U32(tileRec[0]);
    img.U32(tileRec[1]);
    uint32_t sprites = img.U32(2);
    img.U32(spriteRec[0]);
    img.U32(spriteRec[1]);
    uint32_t seqs = img.U32(1);
    img.U32(seqRec);
    // Type 3 is the asset layer. The offsets of its tile, sprite and sequence lists follow the
    // common part in that order.
    uint32_t layer = img.Layer(0, id, 3, depth);
    img.U32(tiles);
    img.U32(sprites);
    img.U32(seqs);
    return layer;
}

TEST_F(LayersTest, BuildingFromRecordsAndCopyingIntoTheLiveRoom) {
    ImageRoom r;
    Image& img = r.img;
    const uint32_t bgName = img.Text("Backdrop");
    r.layers.push_back(AddAssetLayer(img, 30, 10));
    // Background layer.
    uint32_t bg = img.Layer(bgName, 31, 1, 200);
    img.U32(1);
    img.U32(0);
    img.U32(12);
    img.U32(1);
    img.U32(0);
    img.U32(1);
    // One word carries both values: the top byte 0x7F is the alpha, 127 / 255, and the low three
    // bytes are the blend 0x123456.
    img.U32(0x7F123456u);
    img.F32(0);
    img.F32(1);
    img.U32(1);
    r.layers.push_back(bg);
    // Instance layer with two ids, then an unknown type, both at depth 10 after the asset layer.
    uint32_t inst = img.Layer(img.Text("Instances"), 32, 2, 10);
    img.U32(2);
    img.U32(100001);
    img.U32(100002);
    r.layers.push_back(inst);
    r.layers.push_back(img.Layer(0, 33, 5, 10));
    // Tilemap layer 2 x 2.
    uint32_t tm = img.Layer(img.Text("Tiles"), 34, 4, -50);
    img.U32(6);
    img.U32(2);
    img.U32(2);
    // Cells follow the size row by row, so index 3 of this 2 x 2 map, checked below, is the last
    // word written.
    for (uint32_t w : {1u, 2u, 3u, 4u}) img.U32(w);
    r.layers.push_back(tm);
    const uint32_t list = r.BuildList();

    CRoom templ;
    // Set to 0 so that the 34 checked below can come only from this image.
    g_LayerSystem.maxDataLayerId = 0;
    std::string error;
    ASSERT_TRUE(
        Room_BuildLayersFromData(&templ, img.bytes.data() + list, img.bytes.data(), uint32_t(img.bytes.size()), &error))
        << error;
    // The expected order is depth -50 (34), then 10 (30, 32, 33), then 200 (31). The three layers
    // at 10 show how ties are kept.
    std::vector<CLayer*> t = Layers(&templ);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0]->id, 34);
    EXPECT_EQ(t[1]->id, 30) << "equal depths keep file order";
    EXPECT_EQ(t[2]->id, 32);
    EXPECT_EQ(t[3]->id, 33);
    EXPECT_EQ(t[3]->elements.count, 0) << "an unknown type gives an empty layer";
    EXPECT_EQ(t[4]->id, 31);
    EXPECT_EQ(g_LayerSystem.maxDataLayerId, 34);
    EXPECT_FLOAT_EQ(t[1]->x, 1.5f);
    EXPECT_FLOAT_EQ(t[1]->vspeed, -1);
    EXPECT_STREQ(t[4]->name, "Backdrop");
    // The template holds the asset elements in reverse file order.
    std::vector<int> kinds;
    for (CLayerElement* e : Elements(t[1])) kinds.push_back(e->kind);
    // Here 7 is a tile, 4 a sprite and 8 a sequence. The record lists tiles, sprites, then the
    // sequence, so read backwards it gives 8, 4, 4, 7, 7.
    EXPECT_EQ(kinds, (std::vector<int>{8, 4, 4, 7, 7}));
    auto* bgEl = static_cast<CLayerBackgroundElement*>(t[4]->elements.head);
    ASSERT_NE(bgEl->data, nullptr);
    EXPECT_EQ(bgEl->data->spriteIndex, 12);
    EXPECT_EQ(bgEl->data->blend, 0x123456);
    EXPECT_NEAR(bgEl->data->alpha, 127 / 255.0, 1e-6);
    EXPECT_STREQ(bgEl->name, "Backdrop");
    auto* tmEl = static_cast<CLayerTilemapElement*>(t[0]->elements.head);
    EXPECT_EQ(tmEl->width, 2);
    EXPECT_EQ(tmEl->cells[3], 4u);

    // The next run-time layer id is above the data's.
    CLayer* runtime = Layer_Create(&templ, 0, nullptr);
    EXPECT_GT(runtime->id, 34);
    // Taken out again, so that the copy below starts from the five layers of the data.
    Layer_Destroy(&templ, runtime->id);

    // A mask set in the template does not reach the copy; cells changed in it do.
    tmEl->mask = 0x1234;
    tmEl->cells[0] = 99;
    CRoom live;
    Room_CopyLayers(&live, &templ);
    std::vector<CLayer*> l = Layers(&live);
    // Five layers with the template's ids: copying keeps the ids, so script code that knows a
    // layer by its data id finds it in the live room.
    ASSERT_EQ(l.size(), 5u);
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i]->id, t[i]->id);
        EXPECT_FALSE(l[i]->dynamic);
    }
    kinds.clear();
    for (CLayerElement* e : Elements(l[1])) kinds.push_back(e->kind);
    EXPECT_EQ(kinds, (std::vector<int>{7, 7, 4, 4, 8})) << "the copy holds file order";
    // The two tiles come first in the copy, so index 2 is the first sprite.
    auto* firstSprite = static_cast<CLayerSpriteElement*>(Elements(l[1])[2]);
    EXPECT_STREQ(firstSprite->name, "spr_a");
    EXPECT_EQ(firstSprite->spriteIndex, 3);
    EXPECT_FLOAT_EQ(firstSprite->imageIndex, 2);
    EXPECT_FLOAT_EQ(firstSprite->sequencePosition, 2);
    // The colour word 0xFF00FF00 divides into the blend 0x00FF00 and a top byte of 0xFF, which
    // gives the alpha of 1 below.
    EXPECT_EQ(firstSprite->blend, 0x00FF00u);
    EXPECT_FLOAT_EQ(firstSprite->alpha, 1);
    EXPECT_FLOAT_EQ(firstSprite->angle, 45);
    auto* copyTm = static_cast<CLayerTilemapElement*>(l[0]->elements.head);
    // The copy has the default mask, not the 0x1234 set in the template just before.
    EXPECT_EQ(copyTm->mask, 0x7fffffffu);
    EXPECT_EQ(copyTm->cells[0], 99u);
    EXPECT_NE(copyTm->cells, tmEl->cells) << "the copy owns fresh cells";
    // Element ids are shared with the template and found in the copy.
    const int anyId = Elements(l[1])[2]->id;
    EXPECT_EQ(Room_FindLayerElement(&live, anyId), Elements(l[1])[2]);
    // Instance elements of the copy stay unbound until the room starts.
    auto* ie = static_cast<CLayerInstanceElement*>(l[2]->elements.head);
    EXPECT_EQ(ie->instanceId, 100001);
    EXPECT_EQ(ie->instance, nullptr);
}

TEST_F(LayersTest, DamagedLayerRecordsAreReportedNotFollowed) {
    ImageRoom r;
    Image& img = r.img;
    // A background part takes ten words, 40 bytes. Here the list follows the common part at once,
    // and its 8 bytes are the last in the image.
    r.layers.push_back(img.Layer(0, 40, 1, 0)); // background record cut short below
    const uint32_t list = r.BuildList();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t list;
    };
    std::vector<Case> cases;
    {
        Case c{"truncated background", img.bytes, list};
        cases.push_back(c);
    }
    {
        Case c{"record offset past the end", img.bytes, list};
        // Adding the 36 bytes of the common part gives 0x80000014, which is negative as a signed
        // number. A check that adds first and compares signed values would accept this offset.
        uint32_t far = 0x7FFFFFF0u;
        std::memcpy(&c.bytes[list + 4], &far, 4);
        cases.push_back(c);
    }
    {
        Case c{"huge count", img.bytes, list};
        // 0x40000000 entries of four bytes are 2^32 bytes, which is 0 in 32 bits, so the size has
        // to be checked without that multiplication wrapping.
        uint32_t huge = 0x40000000u;
        std::memcpy(&c.bytes[list], &huge, 4);
        cases.push_back(c);
    }
    {
        Case c{"zero record offset", img.bytes, list};
        // Offset 0 lies inside the image, so a range check alone would accept it; it has to be
        // refused as meaning no record.
        uint32_t zero = 0;
        std::memcpy(&c.bytes[list + 4], &zero, 4);
        cases.push_back(c);
    }
    for (Case& c : cases) {
        // The list is the last thing in the image, so a record cut at the end is really cut.
        c.bytes.resize(c.list + 8);
        CRoom templ;
        std::string error;
        EXPECT_FALSE(
            Room_BuildLayersFromData(&templ, c.bytes.data() + c.list, c.bytes.data(), uint32_t(c.bytes.size()), &error))
            << c.what;
        EXPECT_NE(error.find("ROOM layers"), std::string::npos) << c.what << ": " << error;
    }
    // A tilemap whose cells run past the end.
    Image t;
    uint32_t tm = t.Layer(0, 41, 4, 0);
    t.U32(0);
    // 1000 x 1000 cells need 4,000,000 bytes, while only the 8 bytes of the list follow the size.
    t.U32(1000);
    t.U32(1000);
    uint32_t l2 = t.U32(1);
    t.U32(tm);
    CRoom templ;
    std::string error;
    EXPECT_FALSE(
        Room_BuildLayersFromData(&templ, t.bytes.data() + l2, t.bytes.data(), uint32_t(t.bytes.size()), &error));
    // The build reports failure but keeps the layer that was already read; only its tilemap
    // element is missing.
    ASSERT_EQ(Layers(&templ).size(), 1u);
    EXPECT_EQ(Layers(&templ)[0]->elements.count, 0);
}

// Every truncation and a sweep of corrupted words over a sound image: each build ends with a result, and never
// reads outside the image (the sanitizer build checks every read).
TEST_F(LayersTest, TruncatedAndCorruptedRecordsNeverReadOutsideTheImage) {
    ImageRoom r;
    Image& img = r.img;
    r.layers.push_back(AddAssetLayer(img, 50, 10));
    uint32_t bg = img.Layer(img.Text("Sky"), 51, 1, 200);
    for (int i = 0; i < 10; ++i) img.U32(1);
    r.layers.push_back(bg);
    uint32_t inst = img.Layer(0, 52, 2, 10);
    img.U32(2);
    img.U32(100001);
    img.U32(100002);
    r.layers.push_back(inst);
    uint32_t tm = img.Layer(0, 53, 4, 0);
    img.U32(1);
    img.U32(2);
    img.U32(2);
    for (int i = 0; i < 4; ++i) img.U32(uint32_t(i));
    r.layers.push_back(tm);
    const uint32_t list = r.BuildList();
    // An untouched copy from which each damaged image is made, so that damage does not add up from
    // one build to the next.
    const std::vector<uint8_t> sound = img.bytes;
    const LayerSystem saved = g_LayerSystem; // corrupted ids raise the largest data id
    int refused = 0, builds = 0;
    auto build = [&](std::vector<uint8_t>& bytes) {
        CRoom templ;
        std::string error;
        // A copy with nothing after it, so that reads past the end reach memory the sanitizer guards.
        auto* exact = new uint8_t[bytes.size()];
        std::memcpy(exact, bytes.data(), bytes.size());
        // A cut exactly at `list` leaves no list to point at, so that one is neither built nor
        // counted.
        if (list < bytes.size()) {
            refused += !Room_BuildLayersFromData(&templ, exact + list, exact, uint32_t(bytes.size()), &error);
            ++builds;
        }
        // Names and cells of the template may point into the image, so the layers are cleared
        // before the bytes are freed.
        Room_ClearLayers(&templ);
        delete[] exact;
    };
    // The list is the end of the image, a count and four offsets, 20 bytes in all. The cuts
    // therefore fall inside the list, one byte at a time.
    for (size_t n = list; n < sound.size(); ++n) {
        std::vector<uint8_t> cut(sound.begin(), sound.begin() + long(n));
        build(cut);
    }
    // The values aim at the limits: the smallest numbers, both signed extremes, all bits set, and
    // offsets at the image's end and one byte before it.
    const uint32_t nasty[] = {
        0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, uint32_t(sound.size()), uint32_t(sound.size() - 1)};
    // One word is changed per build, so each word is met as a count, an offset, an id or a size
    // with the rest of the image intact. The first 8 bytes are skipped because no record lies
    // there.
    for (size_t at = 8; at + 4 <= sound.size(); at += 4)
        for (uint32_t v : nasty) {
            std::vector<uint8_t> bad = sound;
            std::memcpy(&bad[at], &v, 4);
            build(bad);
        }
    EXPECT_GT(builds, 100);
    EXPECT_GT(refused, 10) << "damage is reported";
    // The largest id in the data leaves the counter at the top, without overflowing.
    EXPECT_EQ(g_LayerSystem.maxDataLayerId, INT32_MAX);
    CRoom room2;
    // The counter stays at INT32_MAX instead of wrapping to a negative id.
    EXPECT_EQ(Layer_Create(&room2, 0, nullptr)->id, INT32_MAX);
    // Both counters are put back; otherwise layers made by later tests would start from INT32_MAX.
    g_LayerSystem.maxDataLayerId = saved.maxDataLayerId;
    g_LayerSystem.lastLayerId = saved.lastLayerId;
}

TEST_F(LayersTest, TilemapCellsOffAWordBoundaryAreCopied) {
    Image t;
    t.bytes.push_back(0); // every record after this lies one byte off a word boundary
    // The record starts at offset 9. The common part takes 36 bytes and the tileset and size 12,
    // so the cells begin at 57, which is not a multiple of four.
    uint32_t tm = t.Layer(0, 42, 4, 0);
    t.U32(3);
    t.U32(2);
    t.U32(1);
    t.U32(5);
    t.U32(6);
    uint32_t list = t.U32(1);
    t.U32(tm);
    CRoom templ;
    std::string error;
    ASSERT_TRUE(
        Room_BuildLayersFromData(&templ, t.bytes.data() + list, t.bytes.data(), uint32_t(t.bytes.size()), &error))
        << error;
    auto* e = static_cast<CLayerTilemapElement*>(Layers(&templ)[0]->elements.head);
    ASSERT_EQ(e->kind, LAYER_ELEMENT_TILEMAP);
    // Cells at such an offset cannot be used in place as uint32_t, so the element has to hold an
    // aligned copy of its own.
    EXPECT_FALSE(e->cellsInGameData);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->cells) % alignof(uint32_t), 0u);
    EXPECT_EQ(e->cells[0], 5u);
    EXPECT_EQ(e->cells[1], 6u);
}

TEST_F(LayersTest, RoomStartBindsAndEndUnbindsAPersistentRoomKeepsItsElements) {
    CLayer* named = Layer_Create(&room, 20, "Actors");
    CInstance* inst = room.CreateInstanceOnLayer(0, 0, named->id, -1);
    CLayerInstanceElement* e = ElementOf(&room, inst);
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    // With false the element joins the list but is not started, which leaves that to
    // Room_StartLayerElements below.
    Layer_AddElement(&room, named, s, false);
    EXPECT_FALSE(s->setUp);
    CLayerSequenceElement* seq = Layer_NewSequenceElement();
    Layer_AddElement(&room, named, seq, false);
    LayerConsoleCapture capture;
    Room_StartLayerElements(&room);
    EXPECT_TRUE(s->setUp);
    EXPECT_TRUE(seq->setUp) << "the sequence element gets its instance";
    // The id is kept so that the sequence instance can be looked up after the room end has removed
    // it.
    const int32_t played = seq->sequenceInstanceId;
    EXPECT_NE(SequenceManager_GetInstance(played), nullptr);
    EXPECT_EQ(capture.Text().find("Couldn't create new sequence instance"), std::string::npos);
    Room_EndLayerElements(&room);
    EXPECT_EQ(SequenceManager_GetInstance(played), nullptr) << "the room end removes the instance";
    EXPECT_FALSE(inst->flags & INSTANCE_ON_LAYER);
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_FALSE(s->setUp);
    // The three are the instance, sprite and sequence elements. The room end undoes what the start
    // did without taking the lists apart.
    EXPECT_EQ(named->elements.count, 3) << "layers and elements stay";
    // The next visit binds the same element again.
    Room_StartLayerElements(&room);
    // The room end cleared the element's pointer but kept its instanceId, and the second start
    // binds through that id. The count of 3 below shows that no second element was made.
    EXPECT_EQ(e->instance, inst);
    EXPECT_EQ(ElementOf(&room, inst), e);
    EXPECT_EQ(inst->layer, named->id);
    EXPECT_EQ(named->elements.count, 3);
}

TEST_F(LayersTest, CarriedInstanceArrivesOnTheLayerOfItsName) {
    CLayer* named = Layer_Create(&room, 20, "Actors");
    CInstance* onNamed = room.CreateInstanceOnLayer(0, 0, named->id, -1);
    CInstance* onDynamic = Make(77);
    // Filled before the room ends, because that is when the layer of a carried instance is
    // recorded by name.
    Run_CarriedInstances = {onNamed, onDynamic};
    Room_EndLayerElements(&room);
    // The objects outlive their removal from `room`, since `next` takes them over below.
    room.DeleteInstanceKeepObject(onNamed);
    room.DeleteInstanceKeepObject(onDynamic);

    CRoom next;
    Run_Room = &next;
    Run_CarriedInstances.clear();
    next.AddInstance(onNamed);
    next.AddInstance(onDynamic);
    CLayer* arrived = Room_FindLayerById(&next, onNamed->layer);
    ASSERT_NE(arrived, nullptr);
    EXPECT_STREQ(arrived->name, "Actors");
    EXPECT_EQ(arrived->depth, 20) << "made at the instance's depth when missing";
    // A dynamic layer has no name to carry over, so the instance is placed by its depth of 77
    // alone.
    CLayer* dyn = Room_FindLayerById(&next, onDynamic->layer);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 77);
    // The instances go while `next` is still the running room, and Run_Room is then set back
    // before that local room is destroyed.
    next.DeleteAllInstances();
    Run_Room = &room;
}

TEST_F(LayersTest, CarriedInstanceReplacesTheElementTheNextRoomHadForItsId) {
    CLayer* named = Layer_Create(&room, 20, "Actors");
    CInstance* carried = room.CreateInstanceOnLayer(0, 0, named->id, -1);
    Run_CarriedInstances = {carried};
    Room_EndLayerElements(&room);
    room.DeleteInstanceKeepObject(carried);
    Run_CarriedInstances.clear();

    // The next room's data holds an element for the same id on another layer.
    CRoom next;
    Run_Room = &next;
    CLayer* data = Layer_Create(&next, 5, "Data");
    CLayerInstanceElement* stale = Layer_NewInstanceElement();
    stale->instanceId = carried->id;
    // Added without starting it, as an element from the room's data would be, so it names the
    // instance by id but is not bound to it.
    const int staleId = Layer_AddElement(&next, data, stale, false);
    // The remembered name decides, not the waiting element. An instance id may have only one
    // element, so the stale one is removed and a new one is made on Actors.
    next.AddInstance(carried);
    CLayer* actors = Room_FindLayerByName(&next, "Actors");
    ASSERT_NE(actors, nullptr);
    EXPECT_EQ(carried->layer, actors->id);
    EXPECT_EQ(Room_FindLayerElement(&next, staleId), nullptr);
    EXPECT_EQ(data->elements.count, 0);
    EXPECT_EQ(actors->elements.count, 1);
    next.DeleteAllInstances();
    Run_Room = &room;
}

TEST_F(LayersTest, ACarriedLayerNameServesOnlyItsOwnInstanceAndGoesWithTheGame) {
    CLayer* named = Layer_Create(&room, 20, "Actors");
    CInstance* carried = room.CreateInstanceOnLayer(0, 0, named->id, -1);
    Run_CarriedInstances = {carried};
    Room_EndLayerElements(&room);
    Run_CarriedInstances.clear();

    // Another instance with the same id (one of a later game, say) does not take the name.
    CRoom next;
    Run_Room = &next;
    // The id is the same but the object is different, so the remembered name has to be tied to
    // more than the id.
    auto* other = new CInstance(0, 0, carried->id, -1, true);
    other->depth = 30;
    next.AddInstance(other);
    CLayer* placed = Room_FindLayerById(&next, other->layer);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(placed->dynamic);
    EXPECT_EQ(Room_FindLayerByName(&next, "Actors"), nullptr);
    next.DeleteAllInstances();

    // Records go when a game's data is loaded again.
    Run_Room = &room;
    Run_CarriedInstances = {carried};
    Layer_RemoveInstance(&room, carried); // not on a layer any more: nothing recorded
    carried->flags |= INSTANCE_ON_LAYER;
    Layer_RememberCarriedLayer(&room, carried);
    Run_CarriedInstances.clear();
    Layer_ForgetCarriedLayers();
    carried->flags &= ~INSTANCE_ON_LAYER;
    CRoom third;
    Run_Room = &third;
    carried->layer = -1;
    Layer_AddInstance(&third, carried);
    ASSERT_NE(Room_FindLayerById(&third, carried->layer), nullptr);
    EXPECT_TRUE(Room_FindLayerById(&third, carried->layer)->dynamic);
    // `carried` still belongs to `room`. It is only taken off the layers of `third` before that
    // local room is destroyed.
    Layer_RemoveInstance(&third, carried);
    Run_Room = &room;
}

TEST_F(LayersTest, PoolsRecycleRecordsAtTheirDefaults) {
    // An element's kind is also the number of its pool, with 0 left for the layer records.
    const int before = LayerPools_FreeCount(LAYER_ELEMENT_SPRITE);
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    EXPECT_EQ(LayerPools_FreeCount(LAYER_ELEMENT_SPRITE), before - 1);
    // These three fields are moved away from their defaults so that the checks below can tell a
    // reset record from one handed out as it was returned.
    s->spriteIndex = 5;
    s->alpha = 0.5f;
    s->id = 77;
    Layer_FreeElement(s);
    EXPECT_EQ(LayerPools_FreeCount(LAYER_ELEMENT_SPRITE), before);
    CLayerSpriteElement* again = Layer_NewSpriteElement();
    EXPECT_EQ(again, s) << "the last returned comes back first";
    EXPECT_EQ(again->spriteIndex, -1);
    EXPECT_FLOAT_EQ(again->alpha, 1);
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->kind, LAYER_ELEMENT_SPRITE);
    Layer_FreeElement(again);
    // Draining a pool makes a batch twice the size of the last.
    std::vector<CLayerParticleElement*> taken;
    const int free0 = LayerPools_FreeCount(LAYER_ELEMENT_PARTICLES);
    // The loop takes free0 + 1 records, one more than the pool has, so the last request forces a
    // new batch. Records left over afterwards show that the batch held more than the one needed.
    for (int i = 0; i <= free0; ++i) taken.push_back(Layer_NewParticleSystemElement());
    EXPECT_GT(LayerPools_FreeCount(LAYER_ELEMENT_PARTICLES), 0);
    for (CLayerParticleElement* p : taken) Layer_FreeElement(p);
}

} // namespace
