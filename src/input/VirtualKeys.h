// VirtualKeys.h: virtual keys: rectangles in GUI coordinates that press a keyboard key or a mouse button while a
// pointer is down inside them, kept in a table of slots (script handles are slot index + 1), with their block in
// saved games and their built-ins.
//
// The keys are hit by the frame's pointer records (InputUpdate.h) and OR their states into the frame half of the
// keyboard and mouse state (InputState.h): a virtual key never clears what the real keyboard or mouse set.
#pragma once

#include <cstdint>
#include <vector>

class IniFile;
class ValueBuffer;

constexpr int VIRTUAL_KEY_SLOTS = 128;
constexpr uint16_t VIRTUAL_KEY_ACTIVE = 1;
constexpr uint16_t VIRTUAL_KEY_VISIBLE = 2;
constexpr int32_t VIRTUAL_KEY_SAVE_MAGIC = 852;

struct VirtualKeySlot {
    uint16_t flags = 0; // 0: free
    uint16_t index = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width = 0, height = 0;
    int32_t u = 0, v = 0;
    int32_t key = 0;    // key code; 0: the slot is a mouse button
    int32_t button = 0; // 1 left, 2 right, 3 middle, when key is 0
};

// ---- the table ----
void VirtualKey_InitTable(); // 128 free slots (the input start-up)
void VirtualKey_FreeTable(); // no slots (the input shutdown)
int VirtualKey_Count();
VirtualKeySlot* VirtualKey_Get(int index); // null outside the table
// The first free slot, or null.
VirtualKeySlot* VirtualKey_Add();
// Fills a free slot as virtual_key_add does; the handle (index + 1), or -1 when every slot is taken.
int VirtualKey_AddKey(int x, int y, int w, int h, int key);
void VirtualKey_Delete(int index);
void VirtualKey_ClearAll();
uint32_t VirtualKey_HitMask();

// The buttons of section IO_VIRTUAL_BUTTONS of "options.ini".
void IO_LoadVirtualButtons(const IniFile* ini);
// Hit-tests the frame's pointer records that are down (and marks them used) and ORs the keys' states into the
// frame's key tables, or device 0's button tables for a key that stands for a mouse button. Only slots 0 to 31 can
// be hit. Pointer positions reach GUI coordinates through the room draw's GUI transform (the one
// device_mouse_x_to_gui uses: letterbox offset, GUI size or maximise), truncated toward zero.
void IO_UpdateVirtualKeys();

// The rectangle of a visible key in window pixels (drawing maps GUI coordinates through this).
struct VirtualKeyQuad {
    float x0, y0, x1, y1;
};
// The visible keys' rectangles in table order: their GUI corners mapped back to window pixels through the same GUI
// transform the hit test uses, so a key is drawn where it is hit. None while that transform is degenerate.
std::vector<VirtualKeyQuad> VirtualKey_DrawQuads();

// Draws the visible keys as white rectangles over the frame, in window pixels (after the frame step, before the
// frame is presented). Nothing without a graphics device or without a visible key.
void IO_DrawVirtualKeys();

// ---- the saved-game block ----
bool VirtualKey_WriteSaveBlock(ValueBuffer* b);
// Reads the whole block before it replaces the table (only when apply is set): a wrong magic, a slot count above
// the table's 128 or a damaged block gives false and leaves the table as it was.
bool VirtualKey_ReadSaveBlock(ValueBuffer* b, bool apply = true);

// The built-ins virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide and their Quib_ names; the
// service family's registrar calls it first in its table.
void VirtualKeys_RegisterBuiltins();
// Makes the table.
void VirtualKeys_Install();
