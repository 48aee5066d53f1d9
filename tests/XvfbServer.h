// XvfbServer.h: a virtual X server for the tests that need a display (windows, dialogs), and the child-process
// helpers they start it and the runner with.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (!out.empty()) {
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            std::freopen((out + ".err").c_str(), "w", stderr);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits up to the time for the child; its exit code, or -1 when it is still running.
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// One server of 640 x 480 x 24 on a free display, keeping its screen in <dir>/Xvfb_screen0. The server picks the
// display itself and writes its number (-displayfd): a number picked here from the lock files could be taken by
// another test's server between the look and the start.
struct Server {
    static constexpr const char* kBinary = "/usr/bin/Xvfb";
    std::string name; // ":N"
    pid_t pid = -1;
    bool started = false;

    bool Start(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        if (!fs::exists(kBinary)) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = Spawn({kBinary, "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-fbdir",
                     dir.string(), "-nolisten", "tcp", "-wr"},
                    {}, (dir / "xvfb.log").string());
        close(fds[1]);
        // The number comes once the server listens; a loaded machine may take a while.
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&readable, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        started = !number.empty() && c == '\n';
        if (started) name = ":" + number;
        return started;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitFor(pid, std::chrono::seconds(10));
            pid = -1;
        }
    }
};

} // namespace xvfb
