// FileSystem.cpp: POSIX implementation of the file, directory and environment calls.
#include "platform/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Wraps POSIX file, directory and environment calls so that failures come back as false, null,
// nullopt or an empty string instead of exceptions for system errors. The functions share no state
// of their own; each works from its arguments and the live file system. Kind checks follow
// symlinks through stat, while the functions that must see the link itself use lstat.
// PlatformFS_Open and PlatformFS_WriteWholeFile build on the kind check to refuse directories, and
// PlatformFS_RealLocation uses the link check to find where a path stops existing.
PlatformFileKind PlatformFS_GetKind(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return PlatformFileKind::Missing;
    if (S_ISREG(st.st_mode)) return PlatformFileKind::File;
    if (S_ISDIR(st.st_mode)) return PlatformFileKind::Directory;
    return PlatformFileKind::Other;
}

bool PlatformFS_LinkExists(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

std::string PlatformFS_GetCurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        // Only ERANGE, a buffer that is too small, is worth retrying. Doubling from 4096 bytes,
        // the last attempt uses 2 MiB, the first size above the limit.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::FILE* PlatformFS_Open(const std::string& path, const char* mode) {
    if (path.empty() || mode == nullptr) return nullptr;
    // fopen succeeds on a directory for reading; callers expect "no such file" there.
    if (PlatformFS_GetKind(path) == PlatformFileKind::Directory) return nullptr;
    return std::fopen(path.c_str(), mode);
}

std::optional<std::vector<uint8_t>> PlatformFS_ReadWholeFile(const std::string& path) {
    std::FILE* f = PlatformFS_Open(path, "rb");
    if (f == nullptr) return std::nullopt;
    std::vector<uint8_t> data;
    uint8_t chunk[32768];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one. It must be asked before fclose.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return data;
}

namespace {
// What a path names instead of a regular file.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}
} // namespace

std::FILE* PlatformFS_OpenRegularFile(const std::string& path, uint64_t* size, std::string* reason) {
    std::string local;
    // Points a null reason at a local string, so the failure paths below can assign without
    // checking.
    if (!reason) reason = &local;
    struct stat st;
    if (path.empty()) {
        *reason = std::strerror(ENOENT);
        return nullptr;
    }
    if (stat(path.c_str(), &st) != 0) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = NotRegular(st.st_mode);
        return nullptr;
    }
    // Non-blocking for the open only: a FIFO put in the file's place since the look above cannot hold it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    // Checks the descriptor itself, since the path may name something else by now. If fstat fails,
    // st still holds the regular file seen by stat, so the reason below comes from errno.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = S_ISREG(st.st_mode) ? std::strerror(errno) : NotRegular(st.st_mode);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Later reads through the stream should block normally, so the flag needed for the open is
    // removed again.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns fd and fclose closes it; on failure fd still belongs to this
    // function and is closed here.
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        *reason = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (size) *size = uint64_t(st.st_size);
    return f;
}

bool PlatformFS_WriteWholeFile(const std::string& path, const void* data, size_t length) {
    if (path.empty() || (data == nullptr && length != 0)) return false;
    if (PlatformFS_GetKind(path) == PlatformFileKind::Directory) return false;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits beside the target because rename cannot cross file systems:
    // "save/a.txt" gives "save/.a.txt.XXXXXX", and mkstemp replaces the six X characters in the
    // buffer.
    std::string tmpl = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // Keep the permissions of the file being replaced; a new file gets the usual 0644.
    struct stat old;
    // mkstemp creates the file with mode 0600, so without this step a replaced file would lose its
    // permissions.
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so the result has to be known
    // before the rename replaces the old file.
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(name.data());
    return ok;
}

bool PlatformFS_MakeDirectory(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0777) == 0; }

bool PlatformFS_RemoveDirectory(const std::string& path) { return !path.empty() && rmdir(path.c_str()) == 0; }

bool PlatformFS_DeleteFile(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a symlink to a directory can be deleted while its target
    // stays.
    if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

bool PlatformFS_Rename(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::vector<std::string>> PlatformFS_ListDirectory(const std::string& path) {
    DIR* d = opendir(path.empty() ? "." : path.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; clearing errno first lets the check
    // after the loop tell them apart.
    errno = 0;
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    bool failed = errno != 0;
    closedir(d);
    if (failed) return std::nullopt;
    return names;
}

bool PlatformFS_IsRealDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatformFS_IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::optional<std::string> PlatformFS_RealLocation(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') return std::nullopt;
    // Find the longest prefix that exists (lstat, so a dangling link counts as existing).
    size_t existingEnd = 1; // "/" always exists
    size_t pos = 1;
    while (pos < absolutePath.size()) {
        size_t next = absolutePath.find('/', pos);
        size_t end = next == std::string::npos ? absolutePath.size() : next;
        // An empty component, as between the slashes of "//", is stepped over without a lookup.
        if (end > pos) {
            if (!PlatformFS_LinkExists(absolutePath.substr(0, end))) break;
            existingEnd = end;
        }
        pos = end + 1;
    }
    // For "/a/b/new/x" where only "/a/b" exists, existingEnd is 4: "/a/b" is resolved and the tail
    // "/new/x" is kept as text.
    std::string prefix = absolutePath.substr(0, existingEnd);
    char* real = realpath(prefix.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string result(real);
    std::free(real);
    std::string tail = absolutePath.substr(existingEnd);
    if (!tail.empty()) {
        // Joins without doubling the separator: when the prefix resolves to "/" and the tail is
        // "/new", the tail loses its slash and the result is "/new".
        if (result.size() > 1 && tail[0] != '/')
            result += '/';
        else if (result == "/" && tail[0] == '/')
            tail.erase(0, 1);
        result += tail;
    }
    return result;
}

std::optional<std::string> PlatformEnv_Get(const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string PlatformEnv_HomeDirectory() {
    // An empty HOME is treated like an unset one.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null found when the user has no entry, so both are checked.
    // pw_dir points into buf and is copied into the returned string before buf is destroyed.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return std::string();
}
