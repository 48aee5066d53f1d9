/*
 * Counts quit requests in one atomic that the signal handler and Platform_RequestQuit add to and
 * Platform_TakeQuitRequest empties. A second signal before the count is taken ends the process.
 */
#include "platform/QuitSignal.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<int> s_pending{0};
std::atomic<bool> s_installed{false};

extern "C" void OnQuitSignal(int sig)
{
    // fetch_add returns the earlier count, so the first signal is only recorded.
    if (s_pending.fetch_add(1) > 0) {
        // Asked again before the run got to the first request: give up waiting.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

} // namespace

void Platform_InstallQuitSignals()
{
    if (s_installed.exchange(true))
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

void Platform_RequestQuit() { s_pending.fetch_add(1); }

bool Platform_TakeQuitRequest()
{
    return s_pending.exchange(0) > 0;
}

bool Platform_QuitPending() { return s_pending.load() > 0; }
