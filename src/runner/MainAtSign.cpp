// MainAtSign.cpp: unpacking files whose names spell a path with at signs, kept inside the folder they are in.
#include "runner/Main.h"

#include "foundation/Console.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counted in bytes of the name alone, without the folder: a name of 2,047 bytes still passes and
// one of 2,048 is refused.
constexpr size_t kMaxNewName = 2047;

void Refuse(const std::string& name, const char* why) {
    DebugConsole->Output("Not unpacking \"%s\": %s\n", name.c_str(), why);
}

} // namespace

// The whole name is split and checked before the disk is touched, then the missing folders are
// made one level at a time and the file is renamed last. Folders made before a later refusal stay.
// A name without '@' returns false with no console line.
bool Runner_MoveAtSignFile(const std::string& folder, const std::string& name) {
    if (name.find('@') == std::string::npos) return false;

    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = name.find('@', start);
        parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    // The name comes from whoever put the file there: it may only spell a place below this folder.
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == "..") {
            Refuse(name, "the path it spells would leave the folder");
            return false;
        }
    }
    if (name.size() > kMaxNewName) {
        Refuse(name, "the path it spells is too long");
        return false;
    }

    const fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
    fs::path target = base;
    std::error_code ec;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        target /= parts[i];
        // The link itself is looked at, not what it points to, so a link to a folder is not of
        // type directory and is refused. A status that cannot be read ends in the same branch.
        const fs::file_status st = fs::symlink_status(target, ec);
        if (st.type() == fs::file_type::not_found) {
            if (!fs::create_directory(target, ec) || ec) {
                Refuse(name, "a folder on its path cannot be made");
                return false;
            }
        } else if (st.type() != fs::file_type::directory) {
            Refuse(name, "a part of its path is not a folder");
            return false;
        }
    }
    target /= parts.back();
    // A rename may replace an existing file, so the target must be absent first. A link that
    // points nowhere also counts as present here.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        Refuse(name, "a file of that name exists already");
        return false;
    }
    fs::rename(base / name, target, ec);
    if (ec) {
        Refuse(name, "the file cannot be moved");
        return false;
    }
    return true;
}

int Runner_UnpackAtSignFiles(const std::string& folder) {
    const fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
    // The names are gathered first and moved afterwards, so the folder does not change while it is
    // being listed. If the listing fails midway, the names found so far are still moved.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find('@') == std::string::npos || name[0] == '.') continue;
        std::error_code statusError;
        const fs::file_status st = fs::symlink_status(it->path(), statusError);
        if (statusError || st.type() != fs::file_type::regular) continue;
        if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) continue;
        names.push_back(name);
    }
    int moved = 0;
    for (const std::string& name : names) moved += Runner_MoveAtSignFile(folder, name) ? 1 : 0;
    return moved;
}
