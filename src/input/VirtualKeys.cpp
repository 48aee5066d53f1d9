// VirtualKeys.cpp: the virtual-key table, its hit test, the drawing rectangles, the saved-game block and the
// built-ins.
#include "input/VirtualKeys.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "foundation/Ini.h"
#include "gamedata/GameData.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "graphics/GraphicsCore.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "render/RoomDraw.h"
#include "runner/SaveGame.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/Serialise.h"
#include "vm/BuiltinFunction.h"
#include "vm/Constants.h"

namespace {

// Keeps a table of on-screen rectangles that act as keyboard keys or mouse buttons. The table is
// filled from the game's options or by the script built-ins, which hand out slot index + 1. Once a
// frame IO_UpdateVirtualKeys tests the pointers that are down against the active slots and
// compares the result with the hit mask of the previous update to find presses, holds and
// releases. Drawing reads the same slots through the reverse transform. The saved-game block can
// replace the whole table, so code that replaces or empties the table also zeroes the mask.
std::vector<VirtualKeySlot> s_slots;
// Bit i tells whether slot i was hit in the latest update; the next update needs it to tell a new
// press from a held one.
uint32_t s_hitMask = 0;

// Each slot item is written as an s16 or s32 item of the buffer; the smallest slot is 2 * 2 + 10 * 4 bytes.
constexpr int64_t kSlotMinBytes = 2 * 2 + 10 * 4;

bool WriteS16(ValueBuffer* b, int v) {
    const RValue r = RValue_MakeReal(v);
    return b->Write(BUFFER_S16, &r) == 0;
}
bool ReadS16(ValueBuffer* b, uint16_t* out) {
    // The value is converted and freed before the return code is looked at, so a failed read frees
    // it too. The cast through int16_t keeps the bit pattern: a stored -1 comes back as 65535.
    RValue r = RValue_MakeUndefined();
    const int rc = b->Read(BUFFER_S16, &r);
    const double d = RValue_ToReal(&r);
    RValue_Free(&r);
    if (rc != 0) return false;
    *out = uint16_t(int16_t(d));
    return true;
}

// An unknown name gives 0, which callers store as no key or no button. Only the low byte is kept,
// so a constant of 300 would give 44.
int ConstantLowByte(const char* name) {
    const RValue* v = Code_Constant_Find(name);
    if (!v) return 0;
    return int(int64_t(RValue_ToReal(v)) & 0xFF);
}

} // namespace

void VirtualKey_InitTable() {
    s_slots.assign(VIRTUAL_KEY_SLOTS, VirtualKeySlot{});
    // The stored index is what VirtualKey_AddKey turns into a handle, so it has to equal the
    // slot's position.
    for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) s_slots[size_t(i)].index = uint16_t(i);
    s_hitMask = 0;
}

void VirtualKey_FreeTable() {
    s_slots.clear();
    s_hitMask = 0;
}

int VirtualKey_Count() { return int(s_slots.size()); }

VirtualKeySlot* VirtualKey_Get(int index) {
    // The pointer leads into the vector itself; it dangles once the table is made again, freed or
    // replaced by a saved one.
    return index >= 0 && index < int(s_slots.size()) ? &s_slots[size_t(index)] : nullptr;
}

// Finding a slot does not reserve it: until the caller sets non-zero flags, the next call returns
// the same slot.
VirtualKeySlot* VirtualKey_Add() {
    for (VirtualKeySlot& s : s_slots)
        if (s.flags == 0) return &s;
    return nullptr;
}

int VirtualKey_AddKey(int x, int y, int w, int h, int key) {
    VirtualKeySlot* s = VirtualKey_Add();
    if (!s) return -1;
    // A new key can be hit but is not drawn until its visible flag is set as well. Assigning the
    // flags also drops whatever a former user of the slot left there.
    s->flags = VIRTUAL_KEY_ACTIVE;
    s->left = x;
    s->top = y;
    s->width = w;
    s->height = h;
    // The right and bottom edges saturate instead of overflowing for extreme positions and sizes.
    s->right = Int32_SaturatedAdd(x, w);
    s->bottom = Int32_SaturatedAdd(y, h);
    s->u = s->v = 0;
    // With button 0, a key of 0 makes a slot that can be hit but presses nothing, as the update
    // skips buttons outside 1 to 3.
    s->key = key;
    s->button = 0;
    return s->index + 1;
}

void VirtualKey_Delete(int index) {
    if (VirtualKeySlot* s = VirtualKey_Get(index)) s->flags = 0;
}

void VirtualKey_ClearAll() {
    // The slots stay in place and only become free, so the count does not change.
    for (VirtualKeySlot& s : s_slots) s.flags = 0;
}

uint32_t VirtualKey_HitMask() { return s_hitMask; }

void IO_LoadVirtualButtons(const IniFile* ini) {
    if (!ini) return;
    const int n = IniFile_ReadInt(*ini, "IO_VIRTUAL_BUTTONS", "NUM_BUTTONS", 0);
    IniFile_ReadString(*ini, "IO_VIRTUAL_BUTTONS", "TEXTURE", nullptr); // read; it has no effect
    // Sections are numbered from 0, and the limit keeps a large NUM_BUTTONS from running on past
    // the table's size.
    for (int i = 0; i < n && i < VIRTUAL_KEY_SLOTS; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "IO_BUTTON_%d", i);
        VirtualKeySlot* s = VirtualKey_Add();
        if (!s) continue;
        s->left = IniFile_ReadInt(*ini, section, "X", 0);
        s->top = IniFile_ReadInt(*ini, section, "Y", 0);
        s->width = IniFile_ReadInt(*ini, section, "W", 0);
        s->height = IniFile_ReadInt(*ini, section, "H", 0);
        s->u = IniFile_ReadInt(*ini, section, "U", 0);
        s->v = IniFile_ReadInt(*ini, section, "V", 0);
        s->right = s->left + s->width;
        s->bottom = s->top + s->height;
        const char* key = IniFile_ReadString(*ini, section, "KEY", nullptr);
        s->key = 0;
        // KEY takes three forms: a VK_ name is looked up as a constant, an MB_ name or leading
        // white space leaves 0 so that BUTTON decides, and other text gives its first character's
        // code, so "A" gives 65.
        if (key) {
            if (std::strncmp(key, "VK_", 3) == 0)
                s->key = ConstantLowByte(key);
            else if (std::strncmp(key, "MB_", 3) == 0 || std::isspace(static_cast<unsigned char>(key[0])))
                s->key = 0;
            else
                s->key = static_cast<unsigned char>(key[0]);
        }
        const char* button = IniFile_ReadString(*ini, section, "BUTTON", nullptr);
        s->button = button && std::strncmp(button, "MB_", 3) == 0 ? ConstantLowByte(button) : 0;
        // Setting the flags claims the slot, so the next round's VirtualKey_Add moves on to
        // another one.
        s->flags = VIRTUAL_KEY_ACTIVE;
    }
}

void IO_UpdateVirtualKeys() {
    if (s_slots.empty()) return;
    uint32_t hits = 0;
    for (PointerRecord& p : g_PointerEventsFrame) {
        // A negative state means the pointer is down. Such a record is set to 0 below whether or
        // not it hit a key, so it is used once; with an empty table the records are left
        // untouched.
        if (p.state >= 0) continue;
        float fx = 0, fy = 0;
        GUI_WindowToGui(float(p.x), float(p.y), &fx, &fy);
        // Truncated toward zero; a position beyond the int range hits nothing.
        if (std::isfinite(fx) && std::isfinite(fy) && std::fabs(fx) < 2e9f && std::fabs(fy) < 2e9f) {
            const int32_t X = int32_t(fx), Y = int32_t(fy);
            // The mask has 32 bits, which is why the loop stops there although the table is
            // larger.
            for (size_t i = 0; i < s_slots.size() && i < 32; ++i) {
                const VirtualKeySlot& s = s_slots[i];
                // Right and bottom are exclusive: left 10 with width 5 is hit from 10 to 14, and a
                // width of 0 is never hit. Overlapping slots are all hit.
                if ((s.flags & VIRTUAL_KEY_ACTIVE) && s.left <= X && X < s.right && s.top <= Y && Y < s.bottom)
                    hits |= 1u << i;
            }
        }
        p.state = 0;
    }
    // A bit is set where a slot's state differs from the last update. With an old mask of 1 and
    // new hits of 2, changed is 3: slot 0 is released and slot 1 is pressed.
    const uint32_t changed = hits ^ s_hitMask;
    InputFrameState& in = g_InputFrame;
    for (size_t i = 0; i < s_slots.size() && i < 32; ++i) {
        const VirtualKeySlot& s = s_slots[i];
        if (!(s.flags & VIRTUAL_KEY_ACTIVE)) continue;
        // The two bits pick one state: the first frame sets only pressed, later frames only down,
        // and the frame after lifting only released.
        const uint8_t now = (hits >> i) & 1, edge = (changed >> i) & 1;
        uint8_t *pressed, *down, *released;
        if (s.key != 0) {
            // The state tables are indexed by the key, so values outside 0 to 255, possible from
            // scripts or a saved game, are skipped.
            if (s.key < 0 || s.key > 255) continue;
            pressed = &in.keyPressed[s.key];
            down = &in.keyDown[s.key];
            released = &in.keyReleased[s.key];
        } else {
            if (s.button < 1 || s.button > 3) continue;
            pressed = &in.buttonPressed[s.button - 1];
            down = &in.buttonDown[s.button - 1];
            released = &in.buttonReleased[s.button - 1];
        }
        *pressed |= now & edge;
        *down |= now & !edge;
        *released |= edge & !now;
    }
    // Stored only after the edges are worked out, since they need the previous mask.
    s_hitMask = hits;
}

std::vector<VirtualKeyQuad> VirtualKey_DrawQuads() {
    std::vector<VirtualKeyQuad> out;
    for (const VirtualKeySlot& s : s_slots) {
        if (!(s.flags & VIRTUAL_KEY_VISIBLE)) continue;
        VirtualKeyQuad q{};
        // One corner that cannot be mapped drops the whole list, including rectangles already
        // collected.
        if (!GUI_GuiToWindow(float(s.left), float(s.top), &q.x0, &q.y0) ||
            !GUI_GuiToWindow(float(s.right), float(s.bottom), &q.x1, &q.y1))
            return {};
        out.push_back(q);
    }
    return out;
}

void IO_DrawVirtualKeys() {
    bool any = false;
    for (const VirtualKeySlot& s : s_slots) any |= (s.flags & VIRTUAL_KEY_VISIBLE) != 0;
    if (!any || !GR_D3D_DeviceExists()) return;
    // The GUI transform maps the back buffer's pixels, the space the GUI pass draws in.
    const int winW = GR_D3D_GetBackbufferWidth(), winH = GR_D3D_GetBackbufferHeight();
    if (winW <= 0 || winH <= 0) return;
    const std::vector<VirtualKeyQuad> quads = VirtualKey_DrawQuads();
    if (quads.empty()) return;

    // Drawn over the frame in window pixels; the frame's viewport and view come back afterwards.
    const GraphicsCoreState saved = g_Graphics;
    GR_SetViewport(0, 0, winW, winH);
    GR_SetView2D(0, 0, float(winW), float(winH), 0);
    // Six vertices for each rectangle, two triangles sharing the diagonal from x0, y0 to x1, y1;
    // no texture is bound.
    auto* v =
        static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_TEXTURED, int(quads.size()) * 6));
    if (v) {
        for (const VirtualKeyQuad& q : quads) {
            const float corners[6][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1},
                                         {q.x1, q.y1}, {q.x0, q.y1}, {q.x0, q.y0}};
            for (const auto& c : corners) *v++ = VertexTextured{0, 0, 0xFFFFFFFFu, c[0], c[1], 0.5f};
        }
        // Flushed here so that the rectangles are drawn while the window-sized viewport and view
        // are still set.
        GR_D3D_Flush();
    }
    GR_SetViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    GR_SetView2D(saved.viewX, saved.viewY, saved.viewWidth, saved.viewHeight, saved.viewAngle);
}

// ---- the saved-game block ---------------------------------------------------------------------------------------

bool VirtualKey_WriteSaveBlock(ValueBuffer* b) {
    // VirtualKey_ReadSaveBlock reads the same order: magic, count, then flags, index and the ten
    // 32-bit fields of each slot. A change to one side must be made to the other.
    if (!Buffer_WriteS32(b, VIRTUAL_KEY_SAVE_MAGIC) || !Buffer_WriteS32(b, int32_t(s_slots.size()))) return false;
    for (const VirtualKeySlot& s : s_slots) {
        if (!WriteS16(b, s.flags) || !WriteS16(b, s.index)) return false;
        for (int32_t v : {s.left, s.top, s.right, s.bottom, s.width, s.height, s.u, s.v, s.key, s.button})
            if (!Buffer_WriteS32(b, v)) return false;
    }
    return true;
}

bool VirtualKey_ReadSaveBlock(ValueBuffer* b, bool apply) {
    int32_t magic = 0, count = 0;
    if (!Buffer_ReadS32(b, &magic) || magic != VIRTUAL_KEY_SAVE_MAGIC) return false;
    // The block holds the table's own count: never more than its 128 slots, and no more than the buffer still holds.
    if (!Buffer_ReadS32(b, &count) || count < 0 || count > VIRTUAL_KEY_SLOTS ||
        int64_t(count) > b->Remaining() / kSlotMinBytes)
        return false;
    // Filled aside from the live table, so a read that fails halfway changes nothing.
    std::vector<VirtualKeySlot> slots(static_cast<size_t>(count));
    for (VirtualKeySlot& s : slots) {
        if (!ReadS16(b, &s.flags) || !ReadS16(b, &s.index)) return false;
        for (int32_t* v : {&s.left, &s.top, &s.right, &s.bottom, &s.width, &s.height, &s.u, &s.v, &s.key, &s.button})
            if (!Buffer_ReadS32(b, v)) return false;
    }
    // Without apply the block is still read and checked in full. The mask restarts at 0, so a key
    // held across the load counts as newly pressed.
    if (apply) {
        s_slots.swap(slots);
        s_hitMask = 0;
    }
    return true;
}

// ---- built-ins --------------------------------------------------------------------------------------------------

namespace {

VirtualKeySlot* SlotOfHandle(const RValue* args, int argc) {
    // Handles count from 1; 64 bits, as the handle may be the most negative 32-bit value.
    const int64_t handle = Arg_GetInt32(args, argc, 0);
    VirtualKeySlot* s = handle >= 1 && handle <= INT32_MAX ? VirtualKey_Get(int(handle - 1)) : nullptr;
    if (!s) Runtime_Error("Illegal virtual key handle");
    return s;
}

void F_VirtualKeyAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int h =
        VirtualKey_AddKey(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2),
                          Arg_GetInt32(args, argc, 3), Arg_GetInt32(args, argc, 4));
    // Freed before it is overwritten, so a value it already held is released.
    RValue_Free(&result);
    result = RValue_MakeReal(h);
}

void F_VirtualKeyDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (VirtualKeySlot* s = SlotOfHandle(args, argc)) s->flags = 0;
}

void F_VirtualKeyShow(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (VirtualKeySlot* s = SlotOfHandle(args, argc)) s->flags |= VIRTUAL_KEY_VISIBLE;
}

void F_VirtualKeyHide(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (VirtualKeySlot* s = SlotOfHandle(args, argc)) s->flags &= uint16_t(~VIRTUAL_KEY_VISIBLE);
}

} // namespace

void VirtualKeys_RegisterBuiltins() {
    // Both sets of names share the same functions, so a handle made under one works under the
    // other.
    Function_Add("Quib_AddVirtualKey", F_VirtualKeyAdd, 5, false);
    Function_Add("Quib_DeleteVirtualKey", F_VirtualKeyDelete, 1, false);
    Function_Add("Quib_ShowVirtualKey", F_VirtualKeyShow, 1, false);
    Function_Add("Quib_HideVirtualKey", F_VirtualKeyHide, 1, false);
    Function_Add("virtual_key_add", F_VirtualKeyAdd, 5, false);
    Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1, false);
    Function_Add("virtual_key_show", F_VirtualKeyShow, 1, false);
    Function_Add("virtual_key_hide", F_VirtualKeyHide, 1, false);
    // The table is made before the game's "options.ini" buttons are read, so those buttons take effect; the
    // registrars run once the game file and its "options.ini" are loaded.
    VirtualKey_InitTable();
    IO_LoadVirtualButtons(GameData_OptionsIni());
}

void VirtualKeys_Install() {
    // An existing table is kept, so buttons already loaded from the options survive this call.
    if (s_slots.empty()) VirtualKey_InitTable();
}
