// Process.cpp: POSIX implementation of program start-up and waiting.
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts child programs straight from an argument vector and follows them by process id. A child
// is either polled by whoever started it until it is no longer Running, or handed over with
// PlatformProcess_Detach, after which a later spawn collects it once it has ended. The list of
// detached ids is shared by both paths, and its mutex is held for each access.
extern char** environ;

namespace {
std::mutex g_processDetachedLock;
std::vector<pid_t> g_processDetached;

// Reaps detached children that have ended; called whenever a new one starts.
void Process_ReapDetached() {
    std::lock_guard<std::mutex> guard(g_processDetachedLock);
    for (size_t i = 0; i < g_processDetached.size();) {
        int status = 0;
        pid_t r = waitpid(g_processDetached[i], &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the entry goes too. The last
        // entry fills the gap and i stays put, so the moved one is checked next.
        if (r == g_processDetached[i] || (r < 0 && errno == ECHILD)) {
            g_processDetached[i] = g_processDetached.back();
            g_processDetached.pop_back();
        } else {
            ++i;
        }
    }
}
} // namespace

long PlatformProcess_Spawn(const std::vector<std::string>& argv, const std::string& workingDirectory) {
    Process_ReapDetached();
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The exec family finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = -1;
    int rc;
    if (argv[0].find('/') != std::string::npos)
        rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    else
        rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // glibc's posix_spawn reports a missing program or working folder here, as its result.
    return static_cast<long>(pid);
}

PlatformProcessState PlatformProcess_Poll(long pid, int* exitCode) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == 0) return PlatformProcessState::Running;
    if (r < 0) return PlatformProcessState::Failed;
    // A normal exit gives its own code; a child killed by SIGTERM (15) gives 128 + 15 = 143.
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return PlatformProcessState::Exited;
}

void PlatformProcess_Detach(long pid) {
    if (pid <= 0) return;
    std::lock_guard<std::mutex> guard(g_processDetachedLock);
    g_processDetached.push_back(static_cast<pid_t>(pid));
}

bool PlatformProcess_RequestQuit(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGTERM) == 0; }

void PlatformProcess_SleepMilliseconds(int ms) {
    if (ms <= 0) return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted nanosleep writes the time left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}
