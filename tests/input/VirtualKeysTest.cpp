// Virtual keys: slots and handles, the hit test over frames, the drawing rectangles, "options.ini" buttons and the
// saved-game block.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/Ini.h"
#include "input/call_builtin.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "input/VirtualKeys.h"
#include "render/RoomDraw.h"
#include "value/Error.h"
#include "value/Serialise.h"
#include "vm/BuiltinFunction.h"

namespace {

// Each test starts from a fresh 128-slot table, a reset input frame, empty pointer records and an
// identity GUI transform, and TearDown frees the table and puts the room draw state back, so no
// key or transform leaks into the next test.
class VirtualKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualKey_InitTable();
        Clear();
        for (PointerRecord& p : g_PointerEventsFrame) p = {};
        savedDraw = g_RoomDraw;
        g_RoomDraw = RoomDrawState{}; // the identity GUI transform: the GUI is the window
    }
    void TearDown() override {
        VirtualKey_FreeTable();
        g_RoomDraw = savedDraw;
    }
    // The GUI transform as the room draw leaves it: GUI = scale x window + offset.
    static void GuiTransform(float scale, float offsetX = 0, float offsetY = 0) {
        // Entries 0 and 5 are the x and y scale and entries 12 and 13 the translation, so window
        // (20, 10) at scale 0.5 with offset (-10, -5) maps to GUI (0, 0).
        float* m = g_RoomDraw.guiInverse.m;
        m[0] = m[5] = scale;
        m[12] = offsetX;
        m[13] = offsetY;
    }
    RoomDrawState savedDraw;
    static void Clear() { IO_ResetState(); }
    // One input update with the first pointer down at (x, y), or no pointer down.
    static void Frame(bool down, int x = 0, int y = 0) {
        // The frame tables are cleared before every update, yet a held key still reads as down
        // rather than pressed on the next call, so last frame's hits survive this reset.
        Clear();
        // Only pointer record 0 is filled; with down false every record stays empty and the update
        // sees a release.
        if (down) g_PointerEventsFrame[0] = {-1, x, y, 0, 0};
        IO_UpdateVirtualKeys();
    }
};

TEST_F(VirtualKeysTest, HandlesAndFreeSlots) {
    // Handles are slot index + 1, so the first key added gets handle 1 while VirtualKey_Get and
    // VirtualKey_Delete take the index.
    EXPECT_EQ(VirtualKey_Count(), 128);
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 10, 10, 'A'), 1);
    EXPECT_EQ(VirtualKey_AddKey(5, 6, 7, 8, 'B'), 2);
    const VirtualKeySlot* s = VirtualKey_Get(1);
    EXPECT_EQ(s->flags, VIRTUAL_KEY_ACTIVE);
    EXPECT_EQ(s->right, 12);
    EXPECT_EQ(s->bottom, 14);
    VirtualKey_Delete(0);
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 1, 1, 'C'), 1); // the freed slot is taken again
    // An index past the 128 slots is ignored rather than refused.
    VirtualKey_Delete(500);                           // ignored
    for (int i = 2; i < 128; ++i) EXPECT_EQ(VirtualKey_AddKey(0, 0, 1, 1, 'D'), i + 1);
    // Slots 0 and 1 plus 2 to 127 are all taken, so the 129th add answers -1.
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 1, 1, 'E'), -1);
    VirtualKey_ClearAll();
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 1, 1, 'F'), 1);
}

TEST_F(VirtualKeysTest, PressedThenDownThenReleased) {
    // Key code 0 with a button set makes a mouse key, and button 2 shows up at index 1 of the
    // button tables.
    VirtualKeySlot* mouse = VirtualKey_Get(VirtualKey_AddKey(0, 0, 100, 50, 0) - 1);
    mouse->button = 2;
    VirtualKey_AddKey(200, 0, 50, 50, 'K');
    Frame(true, 10, 10);
    EXPECT_TRUE(g_InputFrame.buttonPressed[1]);
    EXPECT_FALSE(g_InputFrame.buttonDown[1]);
    // Both held frames report down and not pressed: pressed is only the first frame of a hit.
    for (int f = 0; f < 2; ++f) {
        Frame(true, 99, 49);
        EXPECT_FALSE(g_InputFrame.buttonPressed[1]);
        EXPECT_TRUE(g_InputFrame.buttonDown[1]);
    }
    EXPECT_FALSE(g_InputFrame.keyDown['K']);
    Frame(false);
    EXPECT_TRUE(g_InputFrame.buttonReleased[1]);
    EXPECT_FALSE(g_InputFrame.buttonDown[1]);
    // The right edge is outside; the key slot answers its own rectangle.
    Frame(true, 100, 10);
    EXPECT_FALSE(g_InputFrame.buttonPressed[1]);
    // 249, 49 is the key's last pixel, 200 + 50 - 1 and 0 + 50 - 1.
    Frame(true, 249, 49);
    EXPECT_TRUE(g_InputFrame.keyPressed['K']);
    EXPECT_EQ(g_PointerEventsFrame[0].state, 0); // the record is consumed
}

TEST_F(VirtualKeysTest, HiddenActiveRespondsInactiveVisibleDoesNotAndSlot33Never) {
    VirtualKey_AddKey(0, 0, 10, 10, 'A'); // active, hidden
    VirtualKeySlot* b = VirtualKey_Get(VirtualKey_AddKey(0, 0, 10, 10, 'B') - 1);
    b->flags = VIRTUAL_KEY_VISIBLE;
    // Handles 3 to 32 go far off screen so that 'Z' gets handle 33, slot 32, past the slots the
    // hit test answers for.
    for (int i = 2; i < 32; ++i) VirtualKey_AddKey(1000, 1000, 1, 1, 'X');
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 10, 10, 'Z'), 33);
    Frame(true, 5, 5);
    EXPECT_TRUE(g_InputFrame.keyPressed['A']);
    EXPECT_FALSE(g_InputFrame.keyPressed['B']);
    EXPECT_FALSE(g_InputFrame.keyPressed['Z']);
    // The tables are only ORed: what the real keyboard set stays.
    g_InputFrame.keyDown['Q'] = 1;
    IO_UpdateVirtualKeys();
    EXPECT_TRUE(g_InputFrame.keyDown['Q']);
}

TEST_F(VirtualKeysTest, OutOfRangeKeysChangeNothingAndTheGuiTransformApplies) {
    // Key 300 and button 7 lie outside the key and button tables.
    VirtualKeySlot* s = VirtualKey_Get(VirtualKey_AddKey(0, 0, 10, 10, 300) - 1);
    VirtualKeySlot* m = VirtualKey_Get(VirtualKey_AddKey(0, 0, 10, 10, 0) - 1);
    m->button = 7;
    Frame(true, 5, 5);
    // Mask 3 sets bits 0 and 1, one for each of the two slots.
    EXPECT_EQ(VirtualKey_HitMask(), 3u); // hit, but no table changes
    for (uint8_t v : g_InputFrame.keyPressed) EXPECT_EQ(v, 0);
    for (uint8_t v : g_InputFrame.buttonPressed) EXPECT_EQ(v, 0);
    s->key = 'A';
    // Scale 0.5 maps window (18, 18) to GUI (9, 9), inside the 10 x 10 key, and window (22, 2) to
    // GUI (11, 1), just right of it.
    GuiTransform(0.5f); // window 2x the GUI
    VirtualKey_ClearAll();
    VirtualKey_AddKey(0, 0, 10, 10, 'A');
    // An empty frame between presses releases the key, so the next hit counts as a fresh press.
    Frame(false);
    Frame(true, 18, 18);
    EXPECT_TRUE(g_InputFrame.keyPressed['A']);
    Frame(false);
    Frame(true, 22, 2);
    EXPECT_FALSE(g_InputFrame.keyPressed['A']);
    // A scale of 1e30 throws the pointer far outside any key; the test only needs no hit.
    g_RoomDraw.guiInverse.m[0] = 1e30f; // mapped far outside: nothing, no overflow
    Frame(true, 2000000000, -2000000000);
    EXPECT_EQ(VirtualKey_HitMask(), 0u);
}

TEST_F(VirtualKeysTest, DrawQuadsMapGuiToWindow) {
    VirtualKeySlot* s = VirtualKey_Get(VirtualKey_AddKey(0, 0, 100, 50, 'A') - 1);
    VirtualKey_AddKey(0, 0, 10, 10, 'B'); // not visible
    GuiTransform(0.5f);                   // a GUI of 200 x 100 over a window of 400 x 200
    // Only visible keys give quads, so the active but hidden slots give none.
    EXPECT_TRUE(VirtualKey_DrawQuads().empty());
    s->flags |= VIRTUAL_KEY_VISIBLE;
    auto q = VirtualKey_DrawQuads();
    ASSERT_EQ(q.size(), 1u);
    // Quads run the transform backwards, window = (GUI - offset) / scale: GUI 100 at scale 0.5
    // gives window 200.
    EXPECT_FLOAT_EQ(q[0].x0, 0);
    EXPECT_FLOAT_EQ(q[0].y0, 0);
    EXPECT_FLOAT_EQ(q[0].x1, 200);
    EXPECT_FLOAT_EQ(q[0].y1, 100);
    // With offset (-10, -5): (0 + 10) / 0.5 = 20 and (100 + 10) / 0.5 = 220.
    GuiTransform(0.5f, -10, -5); // letterboxed: the GUI's origin at window (20, 10)
    q = VirtualKey_DrawQuads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_FLOAT_EQ(q[0].x0, 20);
    EXPECT_FLOAT_EQ(q[0].y0, 10);
    EXPECT_FLOAT_EQ(q[0].x1, 220);
    EXPECT_FLOAT_EQ(q[0].y1, 110);
    GuiTransform(0); // a GUI scale of 0 maps nowhere: nothing is drawn
    EXPECT_TRUE(VirtualKey_DrawQuads().empty());
}

TEST_F(VirtualKeysTest, OptionsIniButtons) {
    IniFile ini;
    // NUM_BUTTONS=4 reads sections IO_BUTTON_0 to IO_BUTTON_3 into slots 0 to 3, leaving slot 4
    // free; button 0 ends at X + W = 40 and Y + H = 60.
    IniFile_FromString(ini, "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=4\nTEXTURE=x.png\n"
                            "[IO_BUTTON_0]\nX=10\nY=20\nW=30\nH=40\nU=1\nV=2\nKEY=A\n"
                            "[IO_BUTTON_1]\nKEY=\n"
                            "[IO_BUTTON_2]\nKEY=MB_LEFT\nBUTTON=MB_NOSUCH\n"
                            "[IO_BUTTON_3]\nKEY=VK_NOSUCH\n");
    IO_LoadVirtualButtons(&ini);
    const VirtualKeySlot* a = VirtualKey_Get(0);
    EXPECT_EQ(a->flags, VIRTUAL_KEY_ACTIVE);
    EXPECT_EQ(a->right, 40);
    EXPECT_EQ(a->bottom, 60);
    EXPECT_EQ(a->u, 1);
    EXPECT_EQ(a->v, 2);
    EXPECT_EQ(a->key, 'A');
    EXPECT_EQ(VirtualKey_Get(1)->key, 0); // empty
    EXPECT_EQ(VirtualKey_Get(2)->key, 0);
    EXPECT_EQ(VirtualKey_Get(2)->button, 0); // no such constant
    EXPECT_EQ(VirtualKey_Get(3)->key, 0);
    // A key name that is not known still leaves the slot active, with key 0.
    EXPECT_EQ(VirtualKey_Get(3)->flags, VIRTUAL_KEY_ACTIVE);
    EXPECT_EQ(VirtualKey_Get(4)->flags, 0);
    // Called with no ini as well, which the test only needs to return.
    IO_LoadVirtualButtons(nullptr);
}

TEST_F(VirtualKeysTest, SaveBlockRestoresKeysVisibilityAndHandles) {
    VirtualKey_AddKey(1, 2, 3, 4, 'A');
    const int h = VirtualKey_AddKey(5, 6, 7, 8, 0);
    VirtualKey_Get(h - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    VirtualKey_Get(h - 1)->button = 3;
    MemoryValueBuffer b;
    ASSERT_TRUE(VirtualKey_WriteSaveBlock(&b));
    // An 8-byte header and 44 bytes for each of the 128 slots: 5640 bytes.
    EXPECT_EQ(b.Bytes().size(), 8u + 128u * 44u);
    VirtualKey_ClearAll();
    b.Seek(0);
    // Reading applies the block over the cleared table, slot indices included.
    ASSERT_TRUE(VirtualKey_ReadSaveBlock(&b));
    EXPECT_EQ(VirtualKey_Count(), 128);
    const VirtualKeySlot* s = VirtualKey_Get(h - 1);
    EXPECT_EQ(s->flags, VIRTUAL_KEY_ACTIVE | VIRTUAL_KEY_VISIBLE);
    EXPECT_EQ(s->index, h - 1);
    EXPECT_EQ(s->right, 12);
    EXPECT_EQ(s->button, 3);
    EXPECT_EQ(VirtualKey_Get(0)->key, 'A');
    // Slots 0 and 1 come back taken, so the next free handle is 3.
    EXPECT_EQ(VirtualKey_AddKey(0, 0, 1, 1, 'C'), 3);
}

TEST_F(VirtualKeysTest, DamagedSaveBlocksLeaveTheTable) {
    VirtualKey_AddKey(1, 2, 3, 4, 'A');
    MemoryValueBuffer full;
    ASSERT_TRUE(VirtualKey_WriteSaveBlock(&full));
    VirtualKey_ClearAll();
    VirtualKey_AddKey(9, 9, 9, 9, 'Z');
    const auto& bytes = full.Bytes();
    // Each cut, from empty to one byte short, is refused and leaves the key 'Z' added after the
    // clear in slot 0.
    for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(50), bytes.size() - 1}) {
        MemoryValueBuffer part(bytes.data(), cut);
        EXPECT_FALSE(VirtualKey_ReadSaveBlock(&part)) << cut;
        EXPECT_EQ(VirtualKey_Get(0)->key, 'Z');
    }
    std::vector<uint8_t> wrong(bytes);
    wrong[0] = 0x55; // magic
    MemoryValueBuffer w(wrong.data(), wrong.size());
    EXPECT_FALSE(VirtualKey_ReadSaveBlock(&w));
    MemoryValueBuffer neg;
    // A block whose second 32-bit value is -5 is refused.
    Buffer_WriteS32(&neg, 852);
    Buffer_WriteS32(&neg, -5);
    neg.Seek(0);
    EXPECT_FALSE(VirtualKey_ReadSaveBlock(&neg));
    // Check only: a good block that is not applied.
    full.Seek(0);
    // With false the block is only checked: it reads as good but the table keeps 'Z'.
    EXPECT_TRUE(VirtualKey_ReadSaveBlock(&full, false));
    EXPECT_EQ(VirtualKey_Get(0)->key, 'Z');
}

} // namespace

// The built-ins, called through the function table: handles in and out of the table.
namespace {

TEST(VirtualKeyBuiltins, AddShowHideDeleteAndIllegalHandles) {
    // Uses no fixture, so this test frees the table itself at the end.
    VirtualKeys_RegisterBuiltins(); // also makes the table anew (no "options.ini" without a game)
    RValue h = CallBuiltin("virtual_key_add", {1, 2, 30, 40, 'A'});
    EXPECT_EQ(h.val, 1);
    // The second name adds to the same table, giving handle 2.
    EXPECT_EQ(CallBuiltin("Quib_AddVirtualKey", {0, 0, 5, 5, 'B'}).val, 2);
    CallBuiltin("virtual_key_show", {1});
    EXPECT_EQ(VirtualKey_Get(0)->flags, VIRTUAL_KEY_ACTIVE | VIRTUAL_KEY_VISIBLE);
    CallBuiltin("Quib_HideVirtualKey", {1});
    EXPECT_EQ(VirtualKey_Get(0)->flags, VIRTUAL_KEY_ACTIVE);
    CallBuiltin("virtual_key_delete", {1});
    EXPECT_EQ(VirtualKey_Get(0)->flags, 0);
    for (const char* name : {"virtual_key_show", "virtual_key_hide", "virtual_key_delete"})
        for (double handle : {0.0, 129.0, -3.0}) {
            std::string message;
            try {
                CallBuiltin(name, {handle});
            } catch (const QBQVLException& e) {
                message = e.Text();
            }
            EXPECT_EQ(message, "Illegal virtual key handle") << name << " " << handle;
        }
    // Handle 2 in slot 1 is still active after the refused calls.
    EXPECT_EQ(VirtualKey_Get(1)->flags, VIRTUAL_KEY_ACTIVE); // untouched by the refused calls
    VirtualKey_FreeTable();
}

} // namespace
