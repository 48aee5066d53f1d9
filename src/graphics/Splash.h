// Splash.h: the start-up splash shown before the game's first frame ("Splash!" step of start-up, never when
// headless).
#pragma once

// True when the game header asks for the program's own splash image (flag 0x10000) or a "splash.png" lies beside the
// game.
bool Splash_IsWanted();
// Draws splash frame i (0 to 4) over the back buffer, the image fitted with its aspect kept; every call after the
// first waits half a second before it returns. -1 releases what the splash loaded (the program's own image stays).
void Splash_Draw(int frame);
// The splash: five frames drawn and presented, texture filtering on meanwhile; nothing when none is wanted.
void Runner_Splash();
