// PlatformEvents.cpp: the event pump and its sinks.
#include "platform/PlatformEvents.h"

#include "platform/PlatformForm.h"
#include "platform/PlatformTouchInternal.h"
#include "platform/PlatformWindow.h"
#include "platform/PlatformWindowInternal.h"

#include <vector>

namespace {

struct Sink {
    int handle;
    PlatformEventSink fn;
    void* user;
};

std::vector<Sink> s_sinks;
int s_nextSinkHandle = 1;

} // namespace

int PlatformEvents_AddSink(PlatformEventSink sink, void* user) {
    if (!sink) return 0;
    s_sinks.push_back({s_nextSinkHandle, sink, user});
    return s_nextSinkHandle++;
}

void PlatformEvents_RemoveSink(int handle) {
    for (size_t i = 0; i < s_sinks.size(); ++i) {
        if (s_sinks[i].handle == handle) {
            s_sinks.erase(s_sinks.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void PlatformEvents_Dispatch(const PlatformEvent& event) {
    // A copy, so a sink may add or remove sinks while it is called; a removed sink is not called afterwards.
    const std::vector<Sink> sinks = s_sinks;
    for (const Sink& sink : sinks) {
        bool live = false;
        for (const Sink& s : s_sinks) live = live || s.handle == sink.handle;
        if (live) sink.fn(event, sink.user);
    }
}

int PlatformEvents_Pump() {
    if (!PlatformVideo_Started()) return 0;
    int count = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        PlatformEvent event;
        event.timestamp = e.common.timestamp;
        bool known = false;
        if (PlatformForm_HandleEvent(e)) {
            continue; // an event of one of the program's own dialog windows
        } else if (e.type == SDL_QUIT) {
            event.type = PlatformEventType::Quit;
            known = true;
        } else if (const int n = PlatformInput_DispatchEvent(e)) {
            count += n; // dispatched as one record or several (a key that also types a character)
            continue;
        } else {
            known = PlatformWindow_TranslateEvent(e, &event) || PlatformTouch_TranslateEvent(e, &event);
        }
        if (!known) continue;
        PlatformEvents_Dispatch(event);
        ++count;
    }
    return count;
}
