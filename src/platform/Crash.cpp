// Crash.cpp: the POSIX signal handler behind the crash reports.
#include "platform/Crash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a fatal signal into console lines and, when switched on, a report file. The Crash_Set
// functions fill the globals below and Crash_Install registers HandleCrash, which the kernel then
// calls when one of kSignals arrives. HandleCrash prints first, lets WriteReport produce the file
// and then ends the process, so control does not return to the faulting code. Settings may change
// before or after installation, because the handler reads them when the signal arrives.
constexpr size_t kPathMax = 4096;

// Everything the handler reads is prepared beforehand in fixed storage: a crashed heap must not be needed to
// report the crash.
char g_Folder[kPathMax];
volatile sig_atomic_t g_ReportOn = 0;
volatile sig_atomic_t g_ReportFull = 0;
Crash_StackWriter g_StackWriter = nullptr;
bool g_Installed = false;
volatile sig_atomic_t g_InHandler = 0;
// A Crash_TextSink receives only text, so WriteSink finds its file here. The value is -1 except
// during the g_StackWriter call in WriteReport, and WriteFd ignores negative descriptors.
int g_SinkFd = -1;

constexpr size_t kAltStackSize = 64 * 1024;
alignas(16) char g_AltStack[kAltStackSize];

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Calls write directly, because stdio's buffers and locks may be in mid-change when a signal
// interrupts the program. A short write continues with the remaining text, an interrupted one is
// retried, and another error drops the rest.
void WriteFd(int fd, const char* text) {
    if (fd < 0 || !text) return;
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteStdout(const char* text) { WriteFd(STDOUT_FILENO, text); }
void WriteSink(const char* text) { WriteFd(g_SinkFd, text); }

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void FormatUuid(const unsigned char bytes[16], char out[37]) {
    static const char hex[] = "0123456789abcdef";
    int o = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits; 32 digits, 4 dashes
        // and the terminator fill the 37 characters of out.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = hex[bytes[i] >> 4];
        out[o++] = hex[bytes[i] & 15];
    }
    out[o] = '\0';
}

void NewUuid(char out[37]) {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        // GRND_NONBLOCK keeps a crashing process from waiting for entropy. Bytes already received
        // are kept, and the fallback fills only the rest.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No entropy at hand: the time and the process id still make the name unique enough for one report.
        unsigned long long mix = static_cast<unsigned long long>(time(nullptr)) * 6364136223846793005ULL ^
                                 static_cast<unsigned long long>(getpid());
        for (size_t i = got; i < sizeof bytes; ++i) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            bytes[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    FormatUuid(bytes, out);
}

void BuildReportPath(const char* folder, const char* uuid, char* out, size_t capacity) {
    const size_t len = std::strlen(folder);
    const bool hasSeparator = len > 0 && (folder[len - 1] == '/' || folder[len - 1] == '\\');
    if (len == 0)
        std::snprintf(out, capacity, "%s.dmp", uuid);
    else
        std::snprintf(out, capacity, hasSeparator ? "%s%s.dmp" : "%s/%s.dmp", folder, uuid);
}

// Makes the folder and the ones above it.
void MakeFolders(const char* folder) {
    char path[kPathMax];
    std::snprintf(path, sizeof path, "%s", folder);
    // Starts at the second character so that a leading '/' is not cut to an empty path: "/a/b"
    // makes "/a", then "/a/b". The folder must not be empty, which WriteReport checks.
    for (char* p = path + 1; *p; ++p) {
        if (*p == '/') {
            *p = '\0';
            // The result is ignored because a folder that already exists fails here too; a real
            // failure surfaces when WriteReport opens the file.
            mkdir(path, 0777);
            *p = '/';
        }
    }
    mkdir(path, 0777);
}

void CopyFile(const char* from, int toFd) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        (void)write(toFd, buffer, static_cast<size_t>(n));
    }
    close(in);
}

void WriteReport(int sig, void* address) {
    char uuid[37];
    NewUuid(uuid);
    char line[kPathMax + 128];
    WriteStdout("CreateMiniDump called...\n");
    std::snprintf(line, sizeof line, "minidump - %s\n", uuid);
    WriteStdout(line);

    // The longest folder fits: 4095 characters, a separator, 36 for the UUID, 4 for ".dmp" and the
    // terminator make 4137 of 4160.
    char path[kPathMax + 64];
    BuildReportPath(g_Folder, uuid, path, sizeof path);
    if (g_Folder[0]) MakeFolders(g_Folder);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::snprintf(line, sizeof line, "CreateFile %s failed. Error: %u \n", path, static_cast<unsigned>(errno));
        WriteStdout(line);
        return;
    }
    std::snprintf(line, sizeof line, "Crash report\nsignal %d (%s)\naddress %p\n\nNative stack:\n", sig,
                  SignalName(sig), address);
    WriteFd(fd, line);
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, fd);
    WriteFd(fd, "\nScript call stack:\n");
    if (g_StackWriter) {
        g_SinkFd = fd;
        g_StackWriter(WriteSink);
        g_SinkFd = -1;
    }
    if (g_ReportFull) {
        WriteFd(fd, "\nMemory map:\n");
        CopyFile("/proc/self/maps", fd);
    }
    // EINVAL means the opened object does not support syncing, which says nothing about the
    // writes, so it counts as success.
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    WriteStdout(ok ? "Minidump created.\n" : "MiniDumpWriteDump failed.\n");
    std::snprintf(line, sizeof line, "Minidump filepath is %s.\n", path);
    WriteStdout(line);
}

void HandleCrash(int sig, siginfo_t* info, void*) {
    if (g_InHandler) _exit(1); // a fault while reporting one: give up at once
    g_InHandler = 1;
    void* address = info ? info->si_addr : nullptr;

    WriteStdout("\n");
    WriteStdout("Exception detected during headless!\n");
    WriteStdout("QVL stack frame is!\n");
    if (g_StackWriter) g_StackWriter(WriteStdout);
    if (g_ReportOn) WriteReport(sig, address);
    char line[128];
    std::snprintf(line, sizeof line, "Exception happened code=%08x address=%p\n", static_cast<unsigned>(sig), address);
    WriteStdout(line);
    // _exit skips exit handlers, static destructors and stdio flushing, which could touch the
    // state that caused the crash.
    _exit(1);
}

} // namespace

void Crash_Install() {
    if (!g_Installed) {
        stack_t alt = {};
        alt.ss_sp = g_AltStack;
        alt.ss_size = sizeof g_AltStack;
        sigaltstack(&alt, nullptr);
    }
    struct sigaction action = {};
    action.sa_sigaction = HandleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The empty mask leaves only the signal being handled blocked. A different one from kSignals,
    // raised while reporting, therefore enters HandleCrash again and is stopped by g_InHandler.
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
    g_Installed = true;
}

bool Crash_IsInstalled() { return g_Installed; }

void Crash_SetReportEnabled(bool on, bool full) {
    g_ReportOn = on ? 1 : 0;
    g_ReportFull = full ? 1 : 0;
}

void Crash_SetReportFolder(const std::string& folder) {
    // A folder of 4096 characters or more is stored as empty, so the report goes to the current
    // directory instead of a truncated path.
    std::snprintf(g_Folder, sizeof g_Folder, "%s", folder.size() < kPathMax ? folder.c_str() : "");
}

void Crash_SetStackWriter(Crash_StackWriter writer) { g_StackWriter = writer; }

std::string Crash_ReportPath(const std::string& folder, const std::string& uuid) {
    char path[kPathMax + 64];
    BuildReportPath(folder.c_str(), uuid.c_str(), path, sizeof path);
    return path;
}

std::string Crash_NewUuid() {
    char uuid[37];
    NewUuid(uuid);
    return uuid;
}
