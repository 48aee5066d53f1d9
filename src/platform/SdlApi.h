// SdlApi.h: SDL2 as the platform layer reaches it: through a table of its functions, filled when the library is
// first needed (dlopen). libSDL2 pulls in the X11, Wayland, PulseAudio, ALSA and DRM client libraries; a run that
// never opens a window or a sound device (a headless start) does not load any of them.
//
// Platform sources include this header instead of <SDL.h> and call SDL by its own names: each name below stands
// for the table's entry. SDL_WasInit answers 0 without loading the library when it is not loaded yet (nothing can
// have been started then).
#pragma once

#include <SDL.h>

// Reaches the listed SDL functions through a table of pointers, so calls to them need no link-time
// reference to libSDL2. One list of names feeds the table's fields here and the symbol lookups in
// SdlApi.cpp, while a hand-written macro per name further down turns an ordinary SDL call into one
// through the table. SDL_PollEvent(&e), for instance, first runs SdlApi_Get, which opens and binds
// the library if that has not happened yet, then calls through the pointer. A new function needs
// both a line in the list and a macro.
#define QV_SDL_FUNCTIONS(X)                                                                                            \
    X(SDL_CloseAudioDevice)                                                                                            \
    X(SDL_CreateRGBSurfaceWithFormatFrom)                                                                              \
    X(SDL_CreateSystemCursor)                                                                                          \
    X(SDL_CreateWindow)                                                                                                \
    X(SDL_DestroyWindow)                                                                                               \
    X(SDL_FillRect)                                                                                                    \
    X(SDL_FreeSurface)                                                                                                 \
    X(SDL_FreeCursor)                                                                                                  \
    X(SDL_GL_CreateContext)                                                                                            \
    X(SDL_GL_DeleteContext)                                                                                            \
    X(SDL_GL_GetDrawableSize)                                                                                          \
    X(SDL_GL_GetProcAddress)                                                                                           \
    X(SDL_GL_LoadLibrary)                                                                                              \
    X(SDL_GL_MakeCurrent)                                                                                              \
    X(SDL_GL_SetAttribute)                                                                                             \
    X(SDL_GL_SetSwapInterval)                                                                                          \
    X(SDL_GL_SwapWindow)                                                                                               \
    X(SDL_GL_UnloadLibrary)                                                                                            \
    X(SDL_GameControllerClose)                                                                                         \
    X(SDL_GameControllerEventState)                                                                                    \
    X(SDL_GameControllerGetAxis)                                                                                       \
    X(SDL_GameControllerGetButton)                                                                                     \
    X(SDL_GameControllerGetJoystick)                                                                                   \
    X(SDL_GameControllerName)                                                                                          \
    X(SDL_GameControllerOpen)                                                                                          \
    X(SDL_GetAudioDeviceName)                                                                                          \
    X(SDL_GetClipboardText)                                                                                            \
    X(SDL_GetCurrentDisplayMode)                                                                                       \
    X(SDL_GetCurrentVideoDriver)                                                                                       \
    X(SDL_GetDisplayBounds)                                                                                            \
    X(SDL_GetDisplayDPI)                                                                                               \
    X(SDL_GetDisplayMode)                                                                                              \
    X(SDL_GetDisplayUsableBounds)                                                                                      \
    X(SDL_GetError)                                                                                                    \
    X(SDL_GetGlobalMouseState)                                                                                         \
    X(SDL_GetKeyFromScancode)                                                                                          \
    X(SDL_GetKeyboardFocus)                                                                                            \
    X(SDL_GetModState)                                                                                                 \
    X(SDL_GetMouseFocus)                                                                                               \
    X(SDL_GetNumAudioDevices)                                                                                          \
    X(SDL_GetNumDisplayModes)                                                                                          \
    X(SDL_GetNumVideoDisplays)                                                                                         \
    X(SDL_GetScancodeFromKey)                                                                                          \
    X(SDL_GetWindowData)                                                                                               \
    X(SDL_GetWindowDisplayIndex)                                                                                       \
    X(SDL_GetWindowFlags)                                                                                              \
    X(SDL_GetWindowFromID)                                                                                             \
    X(SDL_GetWindowID)                                                                                                 \
    X(SDL_GetWindowPosition)                                                                                           \
    X(SDL_GetWindowSize)                                                                                               \
    X(SDL_GetWindowSurface)                                                                                            \
    X(SDL_HasClipboardText)                                                                                            \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_IsGameController)                                                                                            \
    X(SDL_JoystickAttachVirtualEx)                                                                                     \
    X(SDL_JoystickClose)                                                                                               \
    X(SDL_JoystickDetachVirtual)                                                                                       \
    X(SDL_JoystickEventState)                                                                                          \
    X(SDL_JoystickGetAxis)                                                                                             \
    X(SDL_JoystickGetButton)                                                                                           \
    X(SDL_JoystickGetDeviceInstanceID)                                                                                 \
    X(SDL_JoystickGetHat)                                                                                              \
    X(SDL_JoystickGetProduct)                                                                                          \
    X(SDL_JoystickGetType)                                                                                             \
    X(SDL_JoystickGetVendor)                                                                                           \
    X(SDL_JoystickInstanceID)                                                                                          \
    X(SDL_JoystickName)                                                                                                \
    X(SDL_JoystickNumAxes)                                                                                             \
    X(SDL_JoystickNumButtons)                                                                                          \
    X(SDL_JoystickNumHats)                                                                                             \
    X(SDL_JoystickOpen)                                                                                                \
    X(SDL_JoystickRumble)                                                                                              \
    X(SDL_JoystickSetVirtualAxis)                                                                                      \
    X(SDL_JoystickSetVirtualButton)                                                                                    \
    X(SDL_JoystickSetVirtualHat)                                                                                       \
    X(SDL_JoystickUpdate)                                                                                              \
    X(SDL_MapRGB)                                                                                                      \
    X(SDL_NumJoysticks)                                                                                                \
    X(SDL_OpenAudioDevice)                                                                                             \
    X(SDL_PauseAudioDevice)                                                                                            \
    X(SDL_PollEvent)                                                                                                   \
    X(SDL_PushEvent)                                                                                                   \
    X(SDL_QuitSubSystem)                                                                                               \
    X(SDL_RaiseWindow)                                                                                                 \
    X(SDL_SetClipboardText)                                                                                            \
    X(SDL_SetCursor)                                                                                                   \
    X(SDL_SetHint)                                                                                                     \
    X(SDL_SetWindowBordered)                                                                                           \
    X(SDL_SetWindowData)                                                                                               \
    X(SDL_SetWindowDisplayMode)                                                                                        \
    X(SDL_SetWindowFullscreen)                                                                                         \
    X(SDL_SetWindowIcon)                                                                                               \
    X(SDL_SetWindowMaximumSize)                                                                                        \
    X(SDL_SetWindowMinimumSize)                                                                                        \
    X(SDL_SetWindowPosition)                                                                                           \
    X(SDL_SetWindowResizable)                                                                                          \
    X(SDL_SetWindowSize)                                                                                               \
    X(SDL_SetWindowTitle)                                                                                              \
    X(SDL_ShowCursor)                                                                                                  \
    X(SDL_ShowWindow)                                                                                                  \
    X(SDL_StartTextInput)                                                                                              \
    X(SDL_StopTextInput)                                                                                               \
    X(SDL_UpdateWindowSurface)                                                                                         \
    X(SDL_WarpMouseGlobal)                                                                                             \
    X(SDL_WarpMouseInWindow)                                                                                           \
    X(SDL_WasInit)                                                                                                     \
    X(SDL_free)                                                                                                        \
    X(SDL_memset)

// Plain function pointers, null until Load in SdlApi.cpp has looked up each one by name. Load ends
// the program at the first name it cannot find, so a caller that has the table from SdlApi_Get
// need not test an entry for null. Callers see it as const, and nothing writes to it after
// loading, so threads can read it without a lock.
struct SdlApi {
// The pointer type is taken from SDL's own declaration, so a field cannot disagree with the header
// about arguments or calling convention; SDL_GetError becomes a const char* (*)(). decltype does
// not evaluate its operand, so no reference to the real symbol is left for the linker. The ::
// keeps the lookup on the global function, since the field being declared has the same name.
#define QV_SDL_ENTRY(name) decltype(&::name) name;
    // This expansion has to come before the macros below. Once SDL_PollEvent is a macro, the name
    // handed to QV_SDL_ENTRY would itself be replaced by the table expression and the field
    // declaration would not compile. SdlApi.cpp expands the list again to bind the entries, which
    // is why it defines QV_SDL_API_IMPLEMENTATION to keep these macros out.
    QV_SDL_FUNCTIONS(QV_SDL_ENTRY)
#undef QV_SDL_ENTRY
};

// The table, the library opened and every entry bound on the first call. A system without a usable libSDL2 ends
// the program with a message (nothing of the window, input or sound can work without it).
const SdlApi* SdlApi_Get();
// The library is open: SdlApi_Get was called, or the process had loaded it by other means (then the table is
// bound now).
bool SdlApi_Loaded();

#ifndef QV_SDL_API_IMPLEMENTATION
// The macros take no parameters, so a name works both in a call and as a plain function pointer.
// SDL_CloseAudioDevice(id) becomes (SdlApi_Get()->SDL_CloseAudioDevice)(id); the preprocessor does
// not expand a macro again inside its own expansion, so the inner name stays the field. A macro
// whose name is absent from the list fails to compile where it is used, but a listed name without
// a macro compiles as a direct call and brings back the link-time dependency.
#define SDL_CloseAudioDevice (SdlApi_Get()->SDL_CloseAudioDevice)
// The surface made here borrows the caller's pixels instead of copying them. The buffer must
// outlive the surface, and SDL_FreeSurface leaves it for the caller to release.
#define SDL_CreateRGBSurfaceWithFormatFrom (SdlApi_Get()->SDL_CreateRGBSurfaceWithFormatFrom)
// A cursor made here belongs to the caller and is released with SDL_FreeCursor.
#define SDL_CreateSystemCursor (SdlApi_Get()->SDL_CreateSystemCursor)
#define SDL_CreateWindow (SdlApi_Get()->SDL_CreateWindow)
#define SDL_DestroyWindow (SdlApi_Get()->SDL_DestroyWindow)
#define SDL_FillRect (SdlApi_Get()->SDL_FillRect)
#define SDL_FreeSurface (SdlApi_Get()->SDL_FreeSurface)
#define SDL_FreeCursor (SdlApi_Get()->SDL_FreeCursor)
// The context is made for an existing window that was created with the OpenGL flag, and it becomes
// current on the calling thread. It should be deleted before its window is destroyed.
#define SDL_GL_CreateContext (SdlApi_Get()->SDL_GL_CreateContext)
#define SDL_GL_DeleteContext (SdlApi_Get()->SDL_GL_DeleteContext)
#define SDL_GL_GetDrawableSize (SdlApi_Get()->SDL_GL_GetDrawableSize)
// Looks up OpenGL functions, not SDL ones, and needs an OpenGL library loaded by SDL first. A
// non-null result does not prove that the driver supports the function: GLX can hand out an
// address for names it does not know, so extensions or the context version have to be checked as
// well.
#define SDL_GL_GetProcAddress (SdlApi_Get()->SDL_GL_GetProcAddress)
#define SDL_GL_LoadLibrary (SdlApi_Get()->SDL_GL_LoadLibrary)
#define SDL_GL_MakeCurrent (SdlApi_Get()->SDL_GL_MakeCurrent)
// Attributes such as depth bits or context version are read when the window and the context are
// created. Setting them afterwards does not change those that already exist.
#define SDL_GL_SetAttribute (SdlApi_Get()->SDL_GL_SetAttribute)
// Acts on the context that is current on the calling thread, so one must have been made current
// before. It can fail, for example when adaptive sync (-1) is not supported, and the caller then
// has to choose another interval.
#define SDL_GL_SetSwapInterval (SdlApi_Get()->SDL_GL_SetSwapInterval)
#define SDL_GL_SwapWindow (SdlApi_Get()->SDL_GL_SwapWindow)
// Pairs with SDL_GL_LoadLibrary, which counts its loads: each successful load needs one unload.
// This concerns the OpenGL library only; the handle to libSDL2 itself stays open once Load has
// succeeded.
#define SDL_GL_UnloadLibrary (SdlApi_Get()->SDL_GL_UnloadLibrary)
#define SDL_GameControllerClose (SdlApi_Get()->SDL_GameControllerClose)
#define SDL_GameControllerEventState (SdlApi_Get()->SDL_GameControllerEventState)
#define SDL_GameControllerGetAxis (SdlApi_Get()->SDL_GameControllerGetAxis)
#define SDL_GameControllerGetButton (SdlApi_Get()->SDL_GameControllerGetButton)
#define SDL_GameControllerGetJoystick (SdlApi_Get()->SDL_GameControllerGetJoystick)
#define SDL_GameControllerName (SdlApi_Get()->SDL_GameControllerName)
// Takes a device index from 0 to SDL_NumJoysticks() - 1, not an instance id. Indices shift when a
// device is plugged in or removed, so they are no good for recognising a device later.
#define SDL_GameControllerOpen (SdlApi_Get()->SDL_GameControllerOpen)
#define SDL_GetAudioDeviceName (SdlApi_Get()->SDL_GetAudioDeviceName)
// The text is allocated by SDL and has to be given back through SDL_free, even when it is empty.
#define SDL_GetClipboardText (SdlApi_Get()->SDL_GetClipboardText)
#define SDL_GetCurrentDisplayMode (SdlApi_Get()->SDL_GetCurrentDisplayMode)
// Null while the video subsystem is not initialised, so the result needs a check before it is used
// as a string.
#define SDL_GetCurrentVideoDriver (SdlApi_Get()->SDL_GetCurrentVideoDriver)
#define SDL_GetDisplayBounds (SdlApi_Get()->SDL_GetDisplayBounds)
#define SDL_GetDisplayDPI (SdlApi_Get()->SDL_GetDisplayDPI)
#define SDL_GetDisplayMode (SdlApi_Get()->SDL_GetDisplayMode)
#define SDL_GetDisplayUsableBounds (SdlApi_Get()->SDL_GetDisplayUsableBounds)
// Gives SDL's message for the calling thread, and like the other entries it loads the library when
// that is still closed. It therefore cannot explain why libSDL2 failed to open; Load uses dlerror
// for that. A message can be left over from an earlier failure, so a call's return value decides
// whether it failed.
#define SDL_GetError (SdlApi_Get()->SDL_GetError)
#define SDL_GetGlobalMouseState (SdlApi_Get()->SDL_GetGlobalMouseState)
// Scancodes name a key's physical place and keycodes what the current layout puts there. The
// scancode for Q on a US keyboard yields the keycode for A on a French one, so the result should
// not be kept across a layout change.
#define SDL_GetKeyFromScancode (SdlApi_Get()->SDL_GetKeyFromScancode)
#define SDL_GetKeyboardFocus (SdlApi_Get()->SDL_GetKeyboardFocus)
#define SDL_GetModState (SdlApi_Get()->SDL_GetModState)
#define SDL_GetMouseFocus (SdlApi_Get()->SDL_GetMouseFocus)
// May return -1 when the backend cannot list its devices, which does not mean that opening the
// default device would fail. A loop from 0 up to the count simply does nothing then.
#define SDL_GetNumAudioDevices (SdlApi_Get()->SDL_GetNumAudioDevices)
#define SDL_GetNumDisplayModes (SdlApi_Get()->SDL_GetNumDisplayModes)
#define SDL_GetNumVideoDisplays (SdlApi_Get()->SDL_GetNumVideoDisplays)
#define SDL_GetScancodeFromKey (SdlApi_Get()->SDL_GetScancodeFromKey)
#define SDL_GetWindowData (SdlApi_Get()->SDL_GetWindowData)
#define SDL_GetWindowDisplayIndex (SdlApi_Get()->SDL_GetWindowDisplayIndex)
#define SDL_GetWindowFlags (SdlApi_Get()->SDL_GetWindowFlags)
// Null for an id that belongs to no living window, which can happen when an event is still queued
// after its window was destroyed.
#define SDL_GetWindowFromID (SdlApi_Get()->SDL_GetWindowFromID)
#define SDL_GetWindowID (SdlApi_Get()->SDL_GetWindowID)
#define SDL_GetWindowPosition (SdlApi_Get()->SDL_GetWindowPosition)
#define SDL_GetWindowSize (SdlApi_Get()->SDL_GetWindowSize)
// The surface belongs to the window: it must not be passed to SDL_FreeSurface, and it has to be
// fetched again after a resize. SDL does not allow it on a window that is also drawn with OpenGL.
#define SDL_GetWindowSurface (SdlApi_Get()->SDL_GetWindowSurface)
#define SDL_HasClipboardText (SdlApi_Get()->SDL_HasClipboardText)
// Subsystems are counted, so each successful start needs one SDL_QuitSubSystem with the same
// flags. A second user starting video does not lose it when the first one stops.
#define SDL_InitSubSystem (SdlApi_Get()->SDL_InitSubSystem)
#define SDL_IsGameController (SdlApi_Get()->SDL_IsGameController)
// Each name in the list must exist in the installed libSDL2, including those a run never calls,
// because Load binds the whole table at once. Listing a function that only newer libraries have
// therefore raises the version needed for windows, input and sound alike.
#define SDL_JoystickAttachVirtualEx (SdlApi_Get()->SDL_JoystickAttachVirtualEx)
#define SDL_JoystickClose (SdlApi_Get()->SDL_JoystickClose)
#define SDL_JoystickDetachVirtual (SdlApi_Get()->SDL_JoystickDetachVirtual)
#define SDL_JoystickEventState (SdlApi_Get()->SDL_JoystickEventState)
#define SDL_JoystickGetAxis (SdlApi_Get()->SDL_JoystickGetAxis)
#define SDL_JoystickGetButton (SdlApi_Get()->SDL_JoystickGetButton)
// Turns a device index into the instance id, which stays the same while the device is connected.
// Added events carry an index and removed events an instance id, so this is the link between the
// two.
#define SDL_JoystickGetDeviceInstanceID (SdlApi_Get()->SDL_JoystickGetDeviceInstanceID)
#define SDL_JoystickGetHat (SdlApi_Get()->SDL_JoystickGetHat)
#define SDL_JoystickGetProduct (SdlApi_Get()->SDL_JoystickGetProduct)
#define SDL_JoystickGetType (SdlApi_Get()->SDL_JoystickGetType)
#define SDL_JoystickGetVendor (SdlApi_Get()->SDL_JoystickGetVendor)
#define SDL_JoystickInstanceID (SdlApi_Get()->SDL_JoystickInstanceID)
#define SDL_JoystickName (SdlApi_Get()->SDL_JoystickName)
#define SDL_JoystickNumAxes (SdlApi_Get()->SDL_JoystickNumAxes)
#define SDL_JoystickNumButtons (SdlApi_Get()->SDL_JoystickNumButtons)
#define SDL_JoystickNumHats (SdlApi_Get()->SDL_JoystickNumHats)
#define SDL_JoystickOpen (SdlApi_Get()->SDL_JoystickOpen)
#define SDL_JoystickRumble (SdlApi_Get()->SDL_JoystickRumble)
// The value is only recorded here; it shows up in the joystick's state at the next
// SDL_JoystickUpdate, which polling events also performs. The virtual button and hat setters work
// in the same way.
#define SDL_JoystickSetVirtualAxis (SdlApi_Get()->SDL_JoystickSetVirtualAxis)
#define SDL_JoystickSetVirtualButton (SdlApi_Get()->SDL_JoystickSetVirtualButton)
#define SDL_JoystickSetVirtualHat (SdlApi_Get()->SDL_JoystickSetVirtualHat)
#define SDL_JoystickUpdate (SdlApi_Get()->SDL_JoystickUpdate)
#define SDL_MapRGB (SdlApi_Get()->SDL_MapRGB)
#define SDL_NumJoysticks (SdlApi_Get()->SDL_NumJoysticks)
// Returns 0 on failure. A device that opens starts paused, so its callback gives no sound until
// SDL_PauseAudioDevice is called with 0.
#define SDL_OpenAudioDevice (SdlApi_Get()->SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (SdlApi_Get()->SDL_PauseAudioDevice)
#define SDL_PollEvent (SdlApi_Get()->SDL_PollEvent)
// SDL copies the event into its queue, so the caller's record may be a local variable. Pointers
// inside a user event are not followed and must stay valid until the event is handled.
#define SDL_PushEvent (SdlApi_Get()->SDL_PushEvent)
#define SDL_QuitSubSystem (SdlApi_Get()->SDL_QuitSubSystem)
#define SDL_RaiseWindow (SdlApi_Get()->SDL_RaiseWindow)
#define SDL_SetClipboardText (SdlApi_Get()->SDL_SetClipboardText)
#define SDL_SetCursor (SdlApi_Get()->SDL_SetCursor)
// Many hints are read only while a subsystem starts, so they have to be set before
// SDL_InitSubSystem. Setting one already opens the library.
#define SDL_SetHint (SdlApi_Get()->SDL_SetHint)
#define SDL_SetWindowBordered (SdlApi_Get()->SDL_SetWindowBordered)
// The mode matters only for exclusive full screen; a windowed or desktop full-screen window does
// not take it on. PlatformWindow's ownMode flag records that such a mode was set.
#define SDL_SetWindowDisplayMode (SdlApi_Get()->SDL_SetWindowDisplayMode)
#define SDL_SetWindowData (SdlApi_Get()->SDL_SetWindowData)
#define SDL_SetWindowFullscreen (SdlApi_Get()->SDL_SetWindowFullscreen)
#define SDL_SetWindowIcon (SdlApi_Get()->SDL_SetWindowIcon)
#define SDL_SetWindowMaximumSize (SdlApi_Get()->SDL_SetWindowMaximumSize)
#define SDL_SetWindowMinimumSize (SdlApi_Get()->SDL_SetWindowMinimumSize)
#define SDL_SetWindowPosition (SdlApi_Get()->SDL_SetWindowPosition)
#define SDL_SetWindowResizable (SdlApi_Get()->SDL_SetWindowResizable)
#define SDL_SetWindowSize (SdlApi_Get()->SDL_SetWindowSize)
#define SDL_SetWindowTitle (SdlApi_Get()->SDL_SetWindowTitle)
// One function both sets and asks: 1 shows the pointer, 0 hides it and -1 only reports the present
// state.
#define SDL_ShowCursor (SdlApi_Get()->SDL_ShowCursor)
#define SDL_ShowWindow (SdlApi_Get()->SDL_ShowWindow)
#define SDL_StartTextInput (SdlApi_Get()->SDL_StartTextInput)
#define SDL_StopTextInput (SdlApi_Get()->SDL_StopTextInput)
#define SDL_UpdateWindowSurface (SdlApi_Get()->SDL_UpdateWindowSurface)
// This one takes a parameter because the test must come before the table is touched; the others
// would open the library just by being named. The argument is evaluated once when the library is
// loaded and not at all otherwise, so it should have no side effects. The 0u matches the unsigned
// result of the real function, and without parentheses the name is not replaced and would mean the
// real symbol.
#define SDL_WasInit(flags) (SdlApi_Loaded() ? SdlApi_Get()->SDL_WasInit(flags) : 0u)
// Takes desktop coordinates, while SDL_WarpMouseInWindow counts from the window's client area. The
// system may refuse a global warp, as Wayland usually does.
#define SDL_WarpMouseGlobal (SdlApi_Get()->SDL_WarpMouseGlobal)
#define SDL_WarpMouseInWindow (SdlApi_Get()->SDL_WarpMouseInWindow)
// Memory that SDL allocated must go back through SDL's own allocator, which need not be the C
// library's free.
#define SDL_free (SdlApi_Get()->SDL_free)
// Needed even where no source names it, since SDL's SDL_zero family of macros expands to
// SDL_memset. Those macros are expanded where they are used, so this redirection catches them as
// well; without it they would refer to the real symbol.
#define SDL_memset (SdlApi_Get()->SDL_memset)
#endif
