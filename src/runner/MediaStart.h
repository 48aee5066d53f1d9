// MediaStart.h: the window, the graphics device and the sound output of a headless run come up when first needed.
//
// A -headless run starts the game and ends: no frame is drawn. Making the window and the graphics device (a GL
// context, with a software renderer compiling shaders) and opening the sound output is most of its start-up time,
// and a game whose start-up code only computes needs none of them. When the game file holds no textures, sounds,
// fonts or shaders and its code calls only built-ins that never reach the window, the device or the sound output,
// and reads no built-in variable that does, the start-up steps "Create Window", "Init Graphics", "Start Frame" and
// "Part Create Textures" and the opening of the sound output are put off. Whatever asks for the device or the window
// later (a device existence check, a texture, the window handle) brings the graphics steps up at that moment, in
// their order; the sound output opens when the sound layer is first asked for. Runs with frames start everything
// at once, as before.
#pragma once

#include <cstdint>

// Decides, after the pre-pass read the header and registered the built-ins, whether this run may put the media
// off: headless, and the game file and its code as described above.
bool Runner_MayDeferMedia(const uint8_t* image, uint32_t size);
// The graphics steps were put off and have not run yet.
bool Runner_GraphicsDeferred();
// Puts the graphics steps off (the start-up sequence, for a run that may defer them).
void Runner_DeferGraphics();
// The graphics steps a headless start put off (program/Startup.h's Program_StartGraphics: the window, the graphics
// start, the first frame's begin, the particle textures), which the program fills: the graphics device and the
// window below those steps ask for them on first use.
extern void (*g_StartDeferredGraphics)();
// Runs the graphics steps that were put off (g_StartDeferredGraphics), once; nothing when none are waiting. Called
// by whatever needs them.
void Runner_StartDeferredGraphics();
// Drops what is still put off without running it (shutdown: nothing is made only to be released).
void Runner_ForgetDeferredMedia();
// The sound output was put off: the sound layer opens it on first use.
bool Runner_AudioDeferred();
void Runner_SetAudioDeferred(bool deferred);
// True when a built-in of this name never reaches the window, the graphics device or the sound output (exposed for
// tests).
bool Runner_BuiltinNeedsNoMedia(const char* name);
// True when a built-in variable of this name never reaches them either.
bool Runner_VariableNeedsNoMedia(const char* name);
