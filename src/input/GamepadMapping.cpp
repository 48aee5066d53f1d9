// GamepadMapping.cpp: parsing mapping lines and texts, the database and its lookups, and mappings back to text.
#include "input/GamepadMapping.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <vector>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"

// Parses mapping lines into records and keeps them in a linked list, newest at the head, so a
// lookup meets a later record before an older one with the same GUID. GamepadMapping_BuildDatabase
// loads the file and the environment's mapping but only marks the built-in text as pending; the
// first lookup, count or head request parses it and hangs it behind the rest. Records in the list
// are marked owned and live until GamepadMapping_ClearDatabase; others are freed by
// GamepadMapping_Release. The order of these names is the target index that the parser, the writer
// and the joystick poll share.
const char* const kGamepadTargetNames[GAMEPAD_TARGET_COUNT] = {
    "a",     "b",     "x",         "y",          "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide", "start", "leftstick", "rightstick", "dpup",         "dpdown",        "dpleft",      "dpright",
    "leftx", "lefty", "rightx",    "righty",     "back"};

namespace {

GamepadMapping* s_head = nullptr;
bool s_built = false;
// The built-in text is parsed when the database is first read rather than at start-up (most games never ask for a
// gamepad's mapping). Its records are the oldest: they go behind whatever was added since, in the order start-up
// would have given them, so every reader sees the database start-up would have built.
bool s_builtinPending = false;

void EnsureBuiltins() {
    if (!s_builtinPending) return;
    s_builtinPending = false;
    GamepadMapping* newer = s_head;
    s_head = nullptr;
    GamepadMapping_ParseText(kGamepadBuiltinMappings, std::strlen(kGamepadBuiltinMappings));
    if (!newer) return;
    GamepadMapping* last = newer;
    while (last->next) last = last->next;
    last->next = s_head;
    s_head = newer;
}

// A C decimal conversion of the leading digits (an optional sign first), kept within int32; *end after them.
int32_t Decimal(const char* s, const char** end) {
    // Text without digits gives 0 and leaves the end at the start of the text, so a bare "a" means
    // axis 0.
    char* stop = nullptr;
    errno = 0;
    long v = std::strtol(s, &stop, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    if (end) *end = stop;
    return int32_t(v);
}

const char* PlatformName(int32_t code) {
    switch (code) {
    case GAMEPAD_PLATFORM_MACOS: return "Mac OS X";
    case GAMEPAD_PLATFORM_ANDROID: return "android";
    case GAMEPAD_PLATFORM_LINUX: return "linux";
    default: return "Windows";
    }
}

int32_t PlatformCode(const std::string& value) {
    const char* v = value.c_str();
    if (strcasecmp(v, "windows") == 0) return GAMEPAD_PLATFORM_WINDOWS;
    if (strcasecmp(v, "mac os x") == 0) return GAMEPAD_PLATFORM_MACOS;
    if (strcasecmp(v, "linux") == 0) return GAMEPAD_PLATFORM_LINUX;
    if (strcasecmp(v, "android") == 0) return GAMEPAD_PLATFORM_ANDROID;
    return GAMEPAD_PLATFORM_WINDOWS;
}

} // namespace

// The caller holds the new record until it goes to GamepadMapping_Add or GamepadMapping_Release.
GamepadMapping* GamepadMapping_Create(const char* guid, const char* name) {
    auto* m = new GamepadMapping();
    m->guid = guid ? guid : "";
    m->name = name ? name : "";
    return m;
}

// Reads an optional sign, a lower-case kind letter and an index. "-a2~" gives axis 2 with
// modifiers 2 | 4 = 6, and "h0.4" gives hat 0 with mask 4.
void GamepadMapping_ParseValue(GamepadMappingTarget* target, const char* value) {
    if (!target || !value) return;
    const char* p = value;
    int32_t modifiers = 0;
    if (*p == '+') {
        modifiers |= 1;
        ++p;
    } else if (*p == '-') {
        modifiers |= 2;
        ++p;
    }
    const char letter = *p;
    // When the text ends before a letter, rest stays on the terminator instead of stepping past
    // it.
    const char* rest = letter ? p + 1 : p;
    const char* end = rest;
    switch (letter) {
    case 'a':
        target->kind = GAMEPAD_SOURCE_AXIS;
        target->index = Decimal(rest, &end);
        if (*end == '~') modifiers |= 4;
        break;
    case 'b':
        target->kind = GAMEPAD_SOURCE_BUTTON;
        target->index = Decimal(rest, &end);
        break;
    case 'h': {
        target->kind = GAMEPAD_SOURCE_HAT;
        target->index = Decimal(rest, &end);
        const char* dot = std::strchr(rest, '.');
        // Without a dot the mask is 0, which matches no hat direction, so the target reads as not
        // pressed.
        target->mask = dot ? Decimal(dot + 1, nullptr) : 0;
        break;
    }
    // Returns before anything is stored, so the target keeps what it had.
    default: DebugConsole->Output("Unable to parse gamepad mapping value - %s\n", value); return;
    }
    target->modifiers = modifiers;
}

// Needs two commas, for the GUID and the name; without them the result is null. The items after
// them are optional, and the returned record belongs to the caller.
GamepadMapping* GamepadMapping_ParseString(const char* text) {
    if (!text) return nullptr;
    const char* c1 = std::strchr(text, ',');
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    if (!c2) return nullptr;
    GamepadMapping* m = GamepadMapping_Create(std::string(text, c1).c_str(), std::string(c1 + 1, c2).c_str());
    const char* p = c2 + 1;
    while (*p) {
        const char* comma = std::strchr(p, ',');
        const char* itemEnd = comma ? comma : p + std::strlen(p);
        const std::string item(p, itemEnd);
        const size_t colon = item.find(':');
        // An item without a colon ends the parse, and the record keeps the items read before it.
        if (colon == std::string::npos) break; // also a trailing comma's empty item
        const std::string key = item.substr(0, colon);
        const std::string value = item.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            m->platform = PlatformCode(value);
        } else if (!value.empty()) {
            // A name that matches no target is passed over silently, and a target named twice
            // takes the later value.
            for (int t = 0; t < GAMEPAD_TARGET_COUNT; t++)
                if (strcasecmp(key.c_str(), kGamepadTargetNames[t]) == 0) {
                    GamepadMapping_ParseValue(&m->targets[t], value.c_str());
                    break;
                }
        }
        if (!comma) break;
        p = comma + 1;
    }
    return m;
}

// Takes ownership, after which a pad's DropMapping leaves the record alone. A record must not be
// added twice: its next link is overwritten, and adding the current head again would link it to
// itself.
void GamepadMapping_Add(GamepadMapping* record) {
    if (!record) return;
    record->owned = true;
    record->next = s_head;
    s_head = record;
}

int GamepadMapping_ParseText(const char* text, size_t length) {
    if (!text) return 0;
    // The copy is bounded by length, so the text needs no terminator, as with the file bytes from
    // GamepadMapping_LoadFile.
    const std::string copy(text, length);
    int added = 0;
    size_t i = 0;
    while (i < copy.size()) {
        size_t end = copy.find_first_of("\r\n", i);
        if (end == std::string::npos) end = copy.size();
        const std::string line = copy.substr(i, end - i);
        // Skips the whole run of line ends, so CRLF and blank lines need no special case: in
        // "A\r\n\r\nB" the search moves from 1 to 5.
        i = copy.find_first_not_of("\r\n", end);
        if (i == std::string::npos) i = copy.size();
        if (line.empty() || line[0] == '#') continue;
        // An embedded zero byte ends the line as it ends any text.
        if (GamepadMapping* m = GamepadMapping_ParseString(line.c_str())) {
            GamepadMapping_Add(m);
            added++;
        } else {
            DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

int GamepadMapping_LoadFile(const char* name) {
    if (!name || !*name) return 0;
    std::optional<std::vector<uint8_t>> data;
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name);
    // A save file comes before a bundle file of the same name, which is read only when the first
    // step gave no data.
    if (!data && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name);
    if (!data) return 0;
    return GamepadMapping_ParseText(reinterpret_cast<const char*>(data->data()), data->size());
}

GamepadMapping* GamepadMapping_FindByGUIDText(const char* guid) {
    if (!guid) return nullptr;
    EnsureBuiltins();
    // Records for other platforms are passed over. Case is ignored because file lines may hold
    // upper-case digits while the pads' GUID text is lower-case.
    for (GamepadMapping* m = s_head; m; m = m->next)
        if (m->platform == GAMEPAD_CURRENT_PLATFORM && strcasecmp(m->guid.c_str(), guid) == 0) return m;
    return nullptr;
}

GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]) {
    char text[33];
    for (int i = 0; i < 16; i++) std::snprintf(text + 2 * i, 3, "%02x", guid[i]);
    return GamepadMapping_FindByGUIDText(text);
}

// Writes the form that GamepadMapping_ParseString reads, such as
// "guid,name,platform:Windows,a:b0,"; the trailing comma is accepted there as an empty last item.
std::string GamepadMapping_ToString(const GamepadMapping* m) {
    if (!m) return "";
    std::string out = m->guid + "," + m->name + ",platform:" + PlatformName(m->platform) + ",";
    char buf[64];
    for (int t = 0; t < GAMEPAD_TARGET_COUNT; t++) {
        const GamepadMappingTarget& s = m->targets[t];
        switch (s.kind) {
        case GAMEPAD_SOURCE_AXIS: std::snprintf(buf, sizeof buf, "a%d", s.index); break;
        case GAMEPAD_SOURCE_BUTTON: std::snprintf(buf, sizeof buf, "b%d", s.index); break;
        case GAMEPAD_SOURCE_HAT: std::snprintf(buf, sizeof buf, "h%d.%d", s.index, s.mask); break;
        // This continue belongs to the loop, so a target without a source adds no text.
        default: continue;
        }
        out += kGamepadTargetNames[t];
        out += ":";
        out += buf;
        out += ",";
    }
    return out;
}

void GamepadMapping_Release(GamepadMapping* record) {
    if (record && !record->owned) delete record;
}

GamepadMapping* GamepadMapping_Head() {
    EnsureBuiltins();
    return s_head;
}

int GamepadMapping_Count() {
    EnsureBuiltins();
    int n = 0;
    for (GamepadMapping* m = s_head; m; m = m->next) n++;
    return n;
}

void GamepadMapping_BuildDatabase() {
    if (s_built) return;
    s_built = true;
    s_builtinPending = true;
    // The file is added first and the environment's mapping after it, so for one GUID the
    // environment wins over the file, and both win over the built-in text.
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG"))
        if (GamepadMapping* m = GamepadMapping_ParseString(env)) GamepadMapping_Add(m);
}

// Pads hold plain pointers to these records, so they must drop their mappings or be destroyed
// first.
void GamepadMapping_ClearDatabase() {
    while (GamepadMapping* m = s_head) {
        // The head moves on before the delete, since the link cannot be read afterwards.
        s_head = m->next;
        delete m;
    }
    s_built = false;
    // Cleared so that a later lookup does not parse the built-in text into the emptied list;
    // GamepadMapping_BuildDatabase can then start afresh.
    s_builtinPending = false;
}
