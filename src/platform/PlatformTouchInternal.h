// PlatformTouchInternal.h: the pump's part of the touch layer.
#pragma once

#include "platform/SdlApi.h"

struct PlatformEvent;

// Translates an SDL finger event; false for any other event.
bool PlatformTouch_TranslateEvent(const SDL_Event& e, PlatformEvent* out);
