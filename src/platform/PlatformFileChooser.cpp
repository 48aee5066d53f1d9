// PlatformFileChooser.cpp: the open and save file choosers. The desktop's own chooser is asked for through the XDG
// desktop portal (org.freedesktop.portal.FileChooser on the session bus, libdbus opened when first needed); when no
// portal answers, zenity or kdialog is run in its place; with none of them the chooser answers as cancelled.
#include "platform/PlatformDialog.h"

#include "platform/QuitSignal.h"
#include "platform/SharedLibrary.h"

#include <dbus/dbus.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns the game's filter text into names and patterns, then asks for a path in two stages:
// AskPortal over D-Bus, then AskTool through a child process. PortalAnswer links them: None means
// nobody could be asked and lets the next stage try, while Chosen and Cancelled are final.
// Platform_GetFileName drives both stages and blocks its caller until one answers. The libdbus
// functions are called through the table that Dbus fills at run time, so a system without the
// library simply gives None. The spawned tool inherits the environment declared here.
extern char** environ;

namespace {

// ---- the game's filter text ----

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns; // "*.txt"; "*" for every file
};

// The pieces of a text between the separators (empty pieces kept).
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        pieces.push_back(text.substr(start, at - start));
    // The rest after the last separator is added even when empty, so the result has at least one
    // piece: "a||b" gives "a", "" and "b", and an empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

// "Text files|*.txt;*.log|All|*.*": descriptions and pattern lists, '|' between them, ';' between patterns. A
// description without patterns is left out; "*.*" means every file.
std::vector<FileFilter> ParseFilter(const std::string& text) {
    const std::vector<std::string> parts = Split(text, '|');
    std::vector<FileFilter> filters;
    // Takes the parts in pairs: "Text|*.txt;*.log|All|*.*" has four, read at i = 0 and i = 2. The
    // bound drops a last description that has no pattern part, so "Text" alone gives no filter.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter f;
        f.name = parts[i];
        for (std::string p : Split(parts[i + 1], ';')) {
            p.erase(0, p.find_first_not_of(' '));
            // For a piece of blanks the erase above has already removed everything; the search
            // then gives npos, npos + 1 wraps to 0, and erasing from 0 in an empty string is
            // valid.
            p.erase(p.find_last_not_of(' ') + 1);
            if (p == "*.*") p = "*";
            if (!p.empty()) f.patterns.push_back(p);
        }
        if (!f.patterns.empty()) filters.push_back(f);
    }
    return filters;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    // The slash added at the end marks the path as a folder, so a chooser opens inside it instead
    // of selecting it by name: "/home/x" with no name gives "/home/x/".
    if (name.empty()) return directory.back() == '/' ? directory : directory + "/";
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// A "file://" URI as a path (its %XX escapes decoded); empty for any other URI.
std::string PathFromUri(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::string();
    std::string rest = uri.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::string();
    rest.erase(0, slash); // a host name ("localhost") before the path
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            // In "/a%20b" the two digits at 3 and 4 give 32, a space, and the skip lets the loop
            // go on at 'b'. A '%' without two hex digits after it is kept as an ordinary
            // character.
            path.push_back(char(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

// ---- the portal over D-Bus ----

// The list stays as written: clang-format moves its entries back and forth between runs.
// clang-format off
#define QV_DBUS_FUNCTIONS(X)                                                                                          \
    X(dbus_error_init) X(dbus_error_free) X(dbus_error_is_set) X(dbus_bus_get_private)                               \
    X(dbus_connection_set_exit_on_disconnect) X(dbus_bus_get_unique_name) X(dbus_bus_add_match)                       \
    X(dbus_message_new_method_call) X(dbus_message_iter_init_append) X(dbus_message_iter_append_basic)               \
    X(dbus_message_iter_open_container) X(dbus_message_iter_close_container)                                         \
    X(dbus_connection_send_with_reply_and_block) X(dbus_message_unref) X(dbus_message_iter_init)                      \
    X(dbus_message_iter_get_arg_type) X(dbus_message_iter_get_basic) X(dbus_message_iter_recurse)                    \
    X(dbus_message_iter_next) X(dbus_connection_read_write) X(dbus_connection_pop_message) X(dbus_message_is_signal) \
    X(dbus_message_get_path) X(dbus_connection_close) X(dbus_connection_unref) X(dbus_connection_send)               \
    X(dbus_connection_flush)
// clang-format on

struct DbusApi {
// Each pointer takes its type from the declaration in dbus.h. One list makes both the fields and
// the bindings, so a function added to the list gets both.
#define QV_DBUS_ENTRY(name) decltype(&::name) name = nullptr;
    QV_DBUS_FUNCTIONS(QV_DBUS_ENTRY)
#undef QV_DBUS_ENTRY
    bool loaded = false;
};

// The library, opened and bound once; null when it is not on the system.
const DbusApi* Dbus() {
    static DbusApi api;
    static bool tried = false;
    // A failed attempt is remembered as well, so later choosers go straight to the other tools
    // without searching for the library again.
    if (tried) return api.loaded ? &api : nullptr;
    tried = true;
    static const char* const names[] = {"libdbus-1.so.3", "libdbus-1.so", nullptr};
    void* lib = Platform_OpenLibrary(names, false);
    if (!lib) return nullptr;
    bool all = true;
// The bind stands before "&& all" so that it runs for each name, even after one has failed.
#define QV_DBUS_BIND(name) all = Platform_Bind(lib, #name, &api.name) && all;
    QV_DBUS_FUNCTIONS(QV_DBUS_BIND)
#undef QV_DBUS_BIND
    api.loaded = all;
    // One missing function rejects the whole table, so code that gets a table may call any entry
    // without checking it for null.
    return all ? &api : nullptr;
}

// None: no chooser could be asked. Chosen: the path has been filled in. Cancelled: a chooser was
// reached but gave no usable path.
enum class PortalAnswer { None, Chosen, Cancelled };

// Writes the entries of an a{sv} dictionary one at a time. Both iterators are members because
// libdbus needs the same ones again to close the containers; after Close the object can be used
// for the next entry.
struct Variant {
    const DbusApi* d;
    DBusMessageIter* dict;
    // Opens one dictionary entry {key: variant of the signature}; the caller fills `value` and calls Close.
    DBusMessageIter entry{}, value{};
    void Open(const char* key, const char* signature) {
        d->dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        // libdbus takes the address of the value, which for a string means the address of the
        // pointer, hence &key here and &name or &pattern further on.
        d->dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        d->dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value);
    }
    void Close() {
        // Containers close in the reverse order of opening, the variant before the entry that
        // holds it.
        d->dbus_message_iter_close_container(&entry, &value);
        d->dbus_message_iter_close_container(dict, &entry);
    }
};

void AppendOptions(const DbusApi* d, DBusMessageIter* args, bool save, const std::string& token,
                   const std::vector<FileFilter>& filters, const std::string& defaultName,
                   const std::string& directory) {
    DBusMessageIter dict;
    d->dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    Variant v{d, &dict};
    const char* tokenText = token.c_str();
    // The portal names its request object after this token, so it must be the same one AskPortal
    // used to work out the path it listens on.
    v.Open("handle_token", "s");
    d->dbus_message_iter_append_basic(&v.value, DBUS_TYPE_STRING, &tokenText);
    v.Close();
    // A D-Bus boolean is read as 32 bits, so the variable must be a dbus_bool_t and not a one-byte
    // bool.
    const dbus_bool_t yes = TRUE;
    v.Open("modal", "b");
    d->dbus_message_iter_append_basic(&v.value, DBUS_TYPE_BOOLEAN, &yes);
    v.Close();
    if (!filters.empty()) {
        // a(sa(us)): each filter's name and its patterns, 0 marking a glob pattern.
        v.Open("filters", "a(sa(us))");
        DBusMessageIter list;
        d->dbus_message_iter_open_container(&v.value, DBUS_TYPE_ARRAY, "(sa(us))", &list);
        for (const FileFilter& f : filters) {
            DBusMessageIter item, patterns;
            // Structs are opened with a null signature, as theirs follows from what is appended;
            // arrays and variants have to state what they contain.
            d->dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &item);
            const char* name = f.name.c_str();
            d->dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &name);
            d->dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "(us)", &patterns);
            for (const std::string& p : f.patterns) {
                DBusMessageIter pair;
                d->dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pair);
                const dbus_uint32_t glob = 0;
                const char* pattern = p.c_str();
                d->dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &glob);
                d->dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &pattern);
                d->dbus_message_iter_close_container(&patterns, &pair);
            }
            d->dbus_message_iter_close_container(&item, &patterns);
            d->dbus_message_iter_close_container(&list, &item);
        }
        d->dbus_message_iter_close_container(&v.value, &list);
        v.Close();
    }
    // The suggested name goes to the portal only when saving; for opening, only AskTool makes use
    // of it.
    if (save && !defaultName.empty()) {
        const char* name = defaultName.c_str();
        v.Open("current_name", "s");
        d->dbus_message_iter_append_basic(&v.value, DBUS_TYPE_STRING, &name);
        v.Close();
    }
    if (!directory.empty()) {
        // A path as bytes, with its terminating zero.
        v.Open("current_folder", "ay");
        DBusMessageIter bytes;
        d->dbus_message_iter_open_container(&v.value, DBUS_TYPE_ARRAY, "y", &bytes);
        // Runs to size() inclusive, where c_str() holds the zero: "/tmp" is sent as five bytes.
        for (size_t i = 0; i <= directory.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(directory.c_str()[i]);
            d->dbus_message_iter_append_basic(&bytes, DBUS_TYPE_BYTE, &b);
        }
        d->dbus_message_iter_close_container(&v.value, &bytes);
        v.Close();
    }
    d->dbus_message_iter_close_container(args, &dict);
}

// The first of the "uris" in a Response's results (the iterator at the a{sv}).
std::string FirstUri(const DbusApi* d, DBusMessageIter* results) {
    // Also covers a Response that carries no results, where the iterator is already at its end.
    if (d->dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return std::string();
    DBusMessageIter dict;
    d->dbus_message_iter_recurse(results, &dict);
    while (d->dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value, uris;
        d->dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        // The key stays null when it is not a string, and the test below then passes over the
        // entry.
        if (d->dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) d->dbus_message_iter_get_basic(&entry, &key);
        d->dbus_message_iter_next(&entry);
        if (key && std::strcmp(key, "uris") == 0 && d->dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            d->dbus_message_iter_recurse(&entry, &value);
            if (d->dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_ARRAY) {
                d->dbus_message_iter_recurse(&value, &uris);
                if (d->dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
                    const char* uri = nullptr;
                    d->dbus_message_iter_get_basic(&uris, &uri);
                    // The text belongs to the message, which the caller releases; the returned
                    // std::string is a copy that outlives it.
                    return uri ? uri : "";
                }
            }
            return std::string();
        }
        d->dbus_message_iter_next(&dict);
    }
    return std::string();
}

// Works in three steps: listen on the expected request path, send the call, then wait for the
// Response signal on that path. The method's reply only names the request; the user's choice comes
// in the signal.
PortalAnswer AskPortal(bool save, const std::vector<FileFilter>& filters, const std::string& defaultName,
                       const std::string& directory, const std::string& title, std::string* path) {
    const DbusApi* d = Dbus();
    if (!d) return PortalAnswer::None;
    DBusError error;
    d->dbus_error_init(&error);
    // A private connection may be closed at the end of this function, and its match rules go with
    // it. A shared one would have to stay open for other users of the bus in this process.
    DBusConnection* bus = d->dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        d->dbus_error_free(&error);
        return PortalAnswer::None;
    }
    // libdbus ends the process by default when a bus connection opened this way is lost; a
    // vanished session bus must not take the game down.
    d->dbus_connection_set_exit_on_disconnect(bus, FALSE);
    PortalAnswer answer = PortalAnswer::None;
    // The request object the portal will answer on: its path is known before the call, so the answer cannot come
    // before we listen for it.
    static int s_requests = 0;
    // The process id and the counter keep requests apart: process 4321 uses "quarvelin4321_1" for
    // its first chooser and "quarvelin4321_2" for its second.
    const std::string token = "quarvelin" + std::to_string(getpid()) + "_" + std::to_string(++s_requests);
    std::string sender = d->dbus_bus_get_unique_name(bus) ? d->dbus_bus_get_unique_name(bus) : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    // The portal writes the caller's bus name into the path without the colon and with underscores
    // for dots, so ":1.42" becomes "1_42" and the path ends in "/request/1_42/" and the token.
    for (char& c : sender)
        if (c == '.') c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    auto listen = [&](const std::string& objectPath) {
        const std::string rule =
            "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + objectPath + "'";
        // With no error argument this sends the rule without waiting for the bus. It still takes
        // effect before the call, since both travel over the same connection in order.
        d->dbus_bus_add_match(bus, rule.c_str(), nullptr);
    };
    listen(handle);
    DBusMessage* call =
        d->dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.FileChooser", save ? "SaveFile" : "OpenFile");
    if (call) {
        DBusMessageIter args;
        d->dbus_message_iter_init_append(call, &args);
        const char* parent = "";
        const std::string shownTitle = !title.empty() ? title : save ? "Save As" : "Open";
        const char* titleText = shownTitle.c_str();
        d->dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
        d->dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &titleText);
        AppendOptions(d, &args, save, token, filters, defaultName, directory);
        // The ten seconds limit only the wait for the portal to accept the request, not the time
        // the user has. Without a reply the answer stays None, and AskTool gets its turn.
        DBusMessage* reply = d->dbus_connection_send_with_reply_and_block(bus, call, 10000, &error);
        d->dbus_message_unref(call);
        if (reply) {
            // An older portal names its own request object.
            DBusMessageIter it;
            if (d->dbus_message_iter_init(reply, &it) &&
                d->dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH) {
                const char* named = nullptr;
                d->dbus_message_iter_get_basic(&it, &named);
                if (named && handle != named) {
                    handle = named;
                    listen(handle);
                }
            }
            d->dbus_message_unref(reply);
            // The portal has taken the request, so from here on each way out without a path counts
            // as cancelled; None would open a second chooser after the first.
            answer = PortalAnswer::Cancelled;
            // Waits at most 200 ms at a time, so a quit request is noticed soon even if no message
            // arrives. The call returns false once the connection is lost, which ends the loop.
            for (bool waiting = true; waiting && d->dbus_connection_read_write(bus, 200);) {
                // A termination request from outside closes the chooser unanswered; the game's loop then ends.
                if (Platform_QuitPending()) {
                    if (DBusMessage* close =
                            d->dbus_message_new_method_call("org.freedesktop.portal.Desktop", handle.c_str(),
                                                            "org.freedesktop.portal.Request", "Close")) {
                        d->dbus_connection_send(bus, close, nullptr);
                        // Sending only queues the message; it has to go out before the connection
                        // is closed below.
                        d->dbus_connection_flush(bus);
                        d->dbus_message_unref(close);
                    }
                    break;
                }
                // Empties the queue even after the Response was found, because each popped message
                // has to be released; clearing waiting keeps a second Response from being read.
                while (DBusMessage* m = d->dbus_connection_pop_message(bus)) {
                    const char* at = d->dbus_message_get_path(m);
                    // Other messages can arrive on this connection too, so the signal must match
                    // by interface, member and request path.
                    if (waiting && d->dbus_message_is_signal(m, "org.freedesktop.portal.Request", "Response") && at &&
                        handle == at) {
                        waiting = false;
                        DBusMessageIter r;
                        // Starts as a failure code, so a Response without a readable number is not
                        // taken for a choice; only 0 means the user chose.
                        dbus_uint32_t code = 2;
                        if (d->dbus_message_iter_init(m, &r) &&
                            d->dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_UINT32) {
                            d->dbus_message_iter_get_basic(&r, &code);
                            d->dbus_message_iter_next(&r);
                        }
                        if (code == 0) {
                            *path = PathFromUri(FirstUri(d, &r));
                            // A URI that is not a local file leaves the path empty, and the answer
                            // stays Cancelled.
                            if (!path->empty()) answer = PortalAnswer::Chosen;
                        }
                    }
                    d->dbus_message_unref(m);
                }
            }
        }
    }
    if (d->dbus_error_is_set(&error)) d->dbus_error_free(&error);
    // libdbus requires a private connection to be closed before its last reference is dropped.
    d->dbus_connection_close(bus);
    d->dbus_connection_unref(bus);
    return answer;
}

// ---- zenity and kdialog ----

bool OnPath(const std::string& program, std::string* full) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to the two usual folders. Empty entries, as in "/bin::/usr/bin",
    // are skipped by the test below.
    for (const std::string& dir : Split(path ? path : "/usr/bin:/bin", ':')) {
        const std::string candidate = dir + "/" + program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            *full = candidate;
            return true;
        }
    }
    return false;
}

// Runs the program and gives its standard output; false when it could not start or ended with a code other than 0
// (which the tools use for Cancel).
bool RunForOutput(const std::vector<std::string>& argv, std::string* out) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these in order: the pipe's write end becomes its standard output first,
    // and only then are both original descriptors closed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> args;
    // The pointers lead into argv's strings, which must stay unchanged until the spawn returns;
    // the null added next ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // This form of spawn does not search PATH, which is why OnPath supplies the full path. No
    // shell is involved, so blanks and quotes in titles or names need no escaping.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read below would never see the end of the
    // output.
    close(pipeEnds[1]);
    if (rc != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char buffer[4096];
    for (;;) {
        // The output is read to its end before waiting for the child; a child blocked on a full
        // pipe would never exit. A read interrupted by a signal is tried again.
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            out->append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    // Collects the child so that it does not remain as a zombie, and repeats the wait when a
    // signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    // A child ended by a signal counts as a failure, as does a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PortalAnswer AskTool(bool save, const std::vector<FileFilter>& filters, const std::string& defaultName,
                     const std::string& directory, const std::string& title, std::string* path) {
    std::string program;
    std::vector<std::string> argv;
    const std::string start = JoinPath(directory, defaultName);
    if (OnPath("zenity", &program)) {
        argv = {program, "--file-selection"};
        if (save) {
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
        }
        argv.push_back("--title=" + (!title.empty() ? title : save ? std::string("Save As") : std::string("Open")));
        if (!start.empty()) argv.push_back("--filename=" + start);
        for (const FileFilter& f : filters) {
            // zenity takes the name, a bar and the patterns with blanks between them: "Text |
            // *.txt *.log". Each filter is an argument of its own.
            std::string spec = f.name + " |";
            for (const std::string& p : f.patterns) spec += " " + p;
            argv.push_back("--file-filter=" + spec);
        }
    } else if (OnPath("kdialog", &program)) {
        argv = {program};
        if (!title.empty()) {
            argv.push_back("--title");
            argv.push_back(title);
        }
        argv.push_back(save ? "--getsavefilename" : "--getopenfilename");
        // kdialog reads the starting place and the filters by position, so "." holds the first
        // place when there is no start; otherwise the filters would be taken for it.
        argv.push_back(start.empty() ? std::string(".") : start);
        std::string spec;
        for (const FileFilter& f : filters) {
            if (!spec.empty()) spec += "\n";
            // kdialog wants the patterns first and one filter per line: "*.txt *.log|Text", then a
            // line feed and the next.
            for (size_t i = 0; i < f.patterns.size(); ++i) spec += (i ? " " : "") + f.patterns[i];
            spec += "|" + f.name;
        }
        if (!spec.empty()) argv.push_back(spec);
    } else {
        return PortalAnswer::None;
    }
    std::string out;
    // Once a tool was found the answer is never None, so a failed start also counts as cancelled
    // and does not report a missing chooser.
    if (!RunForOutput(argv, &out) || out.empty()) return PortalAnswer::Cancelled;
    *path = out;
    return PortalAnswer::Chosen;
}

} // namespace

bool Platform_GetFileName(bool save, const char* filter, const char* defaultName, const char* directory,
                          const char* title, std::string* path, bool* noChooser) {
    const std::vector<FileFilter> filters = ParseFilter(filter ? filter : "");
    const std::string name = defaultName ? defaultName : "";
    const std::string folder = directory ? directory : "";
    const std::string caption = title ? title : "";
    std::string chosen;
    PortalAnswer answer = AskPortal(save, filters, name, folder, caption, &chosen);
    // Only None moves on to the tools; a user who cancelled the portal's chooser is not asked
    // again.
    if (answer == PortalAnswer::None) answer = AskTool(save, filters, name, folder, caption, &chosen);
    if (noChooser) *noChooser = answer == PortalAnswer::None;
    if (answer == PortalAnswer::None) {
        std::fprintf(stderr, "%s%s%s (%s)\n(no file chooser: no desktop portal, zenity or kdialog: cancelled)\n",
                     caption.c_str(), caption.empty() ? "" : ": ", save ? "save file" : "open file", name.c_str());
        std::fflush(stderr);
    }
    // The caller's path is left untouched unless a file was chosen; noChooser has been set by then
    // in either case.
    if (answer != PortalAnswer::Chosen) return false;
    if (path) *path = chosen;
    return true;
}
