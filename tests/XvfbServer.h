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

#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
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
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// One server of 640 x 480 x 24 on the first free display from `first`, keeping its screen in <dir>/Xvfb_screen0.
struct Server {
    static constexpr const char* kBinary = "/usr/bin/Xvfb";
    std::string name;   // ":N"
    pid_t pid = -1;
    bool started = false;

    bool Start(const std::filesystem::path& dir, int first)
    {
        namespace fs = std::filesystem;
        if (!fs::exists(kBinary))
            return false;
        int display = first;
        while (display < first + 100 && (fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
                                         fs::exists("/tmp/.X" + std::to_string(display) + "-lock")))
            ++display;
        name = ":" + std::to_string(display);
        pid = Spawn({kBinary, name, "-screen", "0", "640x480x24", "-fbdir", dir.string(), "-nolisten", "tcp", "-wr"},
                    {}, (dir / "xvfb.log").string());
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
        for (int i = 0; i < 200 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = fs::exists(socket);
        return started;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitFor(pid, std::chrono::seconds(10));
            pid = -1;
        }
    }
};

}  // namespace xvfb
