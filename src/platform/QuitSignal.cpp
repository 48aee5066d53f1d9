#include "platform/QuitSignal.h"

#include <csignal>
#include <cstring>

namespace platform_detail {
std::atomic<bool> g_stopAsked{false};
}

namespace {

std::atomic<int> s_pending{0}; // requests not yet taken by the run
std::atomic<int> s_signals{0}; // termination signals received, never taken back
std::atomic<uint32_t*> s_countdown{nullptr};
std::atomic<bool> s_installed{false};

extern "C" void OnQuitSignal(int sig) {
    if (s_signals.fetch_add(1) > 0) {
        // Asked again (whether or not the run got to the first request): give up waiting.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    platform_detail::g_stopAsked.store(true, std::memory_order_relaxed);
    s_pending.fetch_add(1);
    // The counter is counted down with plain loads and stores by the thread that runs code: a store here that such a
    // decrement overwrites only puts the notice off to the counter's next zero.
    if (uint32_t* counter = s_countdown.load()) std::atomic_ref<uint32_t>(*counter).store(1, std::memory_order_relaxed);
}

} // namespace

void Platform_InstallQuitSignals() {
    if (s_installed.exchange(true)) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void Platform_RequestQuit() { s_pending.fetch_add(1); }

bool Platform_TakeQuitRequest() { return s_pending.exchange(0) > 0; }

bool Platform_QuitPending() { return s_pending.load() > 0; }

void Platform_SetQuitCountdown(uint32_t* counter) { s_countdown.store(counter); }

void Platform_StopServed() { platform_detail::g_stopAsked.store(false, std::memory_order_relaxed); }
