// PlatformInput.h: how the event pump (PlatformEvents.h) reports the keyboard, text and mouse, and the direct
// keyboard services.
//
// Keys are the 256 virtual-key codes games know (65 'A' ... 90 'Z', 48 '0' ... 57 '9', 37 left arrow, 112 F1, ...):
// letters and digits follow the keyboard layout, the other keys their physical place. As the games expect, a
// Control or Alt key is reported twice, first as the generic key (17, 18), then as its side (162/163, 164/165);
// Shift only as the generic key (16), its sides are read with PlatformKeyboard_IsDown (160, 161). Typed text comes
// as one TextChar record per code point; Backspace, Tab, Enter and Escape also type their control character (8, 9,
// 13, 27), as often as their key goes down or repeats. Mouse positions are in the client area's drawable pixels.
//
// Main thread only.
#pragma once

// Whether a virtual key is down as the pumped events left it (keyboard_check_direct; the Shift sides 160 and 161).
bool PlatformKeyboard_IsDown(int key);
// Num Lock's state; false without video.
bool PlatformKeyboard_GetNumLock();
// Queues a key going down or up as if typed, delivered by the next pump (keyboard_key_press, keyboard_key_release);
// nothing for a code no key has, or without video.
void PlatformKeyboard_Send(int key, bool down);
// Forgets every key the pump saw down (a new run).
void PlatformKeyboard_Reset();
