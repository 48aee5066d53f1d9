// MediaStart.cpp: putting off the window, the graphics device and the sound output of a headless run until first
// use (see MediaStart.h).
#include "runner/MediaStart.h"

#include "gamedata/ChunkCode.h"
#include "gamedata/GameData.h"
#include "foundation/Hooks.h"
#include "runner/CommandLine.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "vm/BuiltinFunction.h"

#include <cstring>
#include <string_view>

// Set from outside this file; it stays null until then, so Runner_StartDeferredGraphics tests it
// before the call.
void (*g_StartDeferredGraphics)() = nullptr;
QV_HOOKS(QV_HOOK(g_StartDeferredGraphics));

namespace {

// Both flags outlive a run, so Runner_ForgetDeferredMedia must clear them before they can mislead
// the next one.
bool s_graphicsDeferred = false;
bool s_audioDeferred = false;

// substr cuts the count to what is there, so a name shorter than the prefix simply compares
// unequal. The name "is" does not match "is_".
bool StartsWith(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// Families of built-ins that work on values, data structures, files, instances and the collector only. A built-in
// outside them may read the window, the display, the device or the sound output, so a game calling one starts them
// at once; the lists only have to be right about what they let through.
constexpr std::string_view kPrefixes[] = {"@@",
                                          "$",
                                          "is_",
                                          "array_",
                                          "ds_",
                                          "buffer_",
                                          "string",
                                          "random",
                                          "irandom",
                                          "point_distance",
                                          "point_direction",
                                          "lengthdir_",
                                          "dot_product",
                                          "math_",
                                          "method",
                                          "weak_ref_",
                                          "variable_",
                                          "instance_",
                                          "event_",
                                          "alarm_",
                                          "gc_",
                                          "date_",
                                          "file_",
                                          "filename_",
                                          "directory_",
                                          "ini_",
                                          "json_",
                                          "http_",
                                          "base64_",
                                          "md5_",
                                          "sha1_",
                                          "parameter_",
                                          "script_execute",
                                          "exception_"};
// Matched whole, not as prefixes: as a prefix, "sin" would let through every built-in whose name
// begins with those letters.
constexpr std::string_view kNames[] = {"typeof",
                                       "instanceof",
                                       "qbAsm",
                                       "abs",
                                       "round",
                                       "floor",
                                       "ceil",
                                       "sign",
                                       "frac",
                                       "sqrt",
                                       "sqr",
                                       "exp",
                                       "ln",
                                       "log2",
                                       "log10",
                                       "logn",
                                       "power",
                                       "sin",
                                       "cos",
                                       "tan",
                                       "arcsin",
                                       "arccos",
                                       "arctan",
                                       "arctan2",
                                       "dsin",
                                       "dcos",
                                       "dtan",
                                       "darcsin",
                                       "darccos",
                                       "darctan",
                                       "darctan2",
                                       "degtorad",
                                       "radtodeg",
                                       "min",
                                       "max",
                                       "mean",
                                       "median",
                                       "choose",
                                       "clamp",
                                       "lerp",
                                       "real",
                                       "bool",
                                       "int64",
                                       "ptr",
                                       "chr",
                                       "ansi_char",
                                       "ord",
                                       "randomize",
                                       "randomise",
                                       "angle_difference",
                                       "show_debug_message",
                                       "debug_get_callstack",
                                       "game_end",
                                       "game_set_speed",
                                       "game_get_speed",
                                       "get_timer",
                                       "script_exists",
                                       "script_get_name",
                                       "environment_get_variable",
                                       "zip_unzip",
                                       "load_csv",
                                       "extension_get_string",
                                       "ERROR",
                                       "testFailed"};

// Built-in variables that read the window, the views, the mouse, the keyboard or what is drawn.
constexpr std::string_view kVariablePrefixes[] = {
    "application_surface", "background_", "browser_", "cursor_",  "font_",   "keyboard_", "mouse_", "view_",
    "room_caption",        "caption_",    "show_",    "display_", "window_", "os_"};

// Chunks whose contents are textures, sounds or shaders: a game holding any is made for its media.
constexpr const char* kMediaChunks[] = {"TXTR", "TPAG", "SPRT", "BGND", "FONT", "SHDR",
                                        "AUDO", "SOND", "EMBI", "TGIN", "SEQN", "AGRP"};

// The first four bytes of the payload are taken as the number of entries, so a chunk that is
// present but empty does not make a game count as made for its media. The copy is needed because
// the payload may not be aligned for a 32-bit read.
bool ChunkHasEntries(const uint8_t* payload, uint32_t size) {
    if (size < 4) return false;
    uint32_t count;
    std::memcpy(&count, payload, 4);
    return count != 0;
}

// Passed through the user pointer of the name walks. It starts true and the callbacks only ever
// set it to false, so one failing name decides for the whole game.
struct Verdict {
    bool ok = true;
};

// Names that are not registered built-ins, such as a game's own scripts, are passed over. The
// built-ins must therefore be registered before this runs: with none registered, every name would
// be passed over and the verdict would stay true.
void CheckFunction(const char* name, void* user) {
    auto* v = static_cast<Verdict*>(user);
    // Once the verdict is false, the remaining names of the chunk cost no more lookups.
    if (v->ok && Function_FindBuiltin(name) >= 0 && !Runner_BuiltinNeedsNoMedia(name)) v->ok = false;
}

// Unlike functions, variables are not looked up first, so a game's own variable named with one of
// the prefixes, say "view_target", also counts. That costs only an early start of the media.
void CheckVariable(const char* name, void* user) {
    auto* v = static_cast<Verdict*>(user);
    if (v->ok && !Runner_VariableNeedsNoMedia(name)) v->ok = false;
}

} // namespace

// A list of what is let through: a built-in that is on neither list, a new one for instance, gives
// false and makes the media start at once. A null name is read as empty and gives false too.
bool Runner_BuiltinNeedsNoMedia(const char* name) {
    const std::string_view n(name ? name : "");
    // Must come before the lists, since "buffer_get_surface" begins with "buffer_" and would be
    // let through by the prefixes.
    if (n.find("surface") != std::string_view::npos)
        return false; // buffer_get_surface and its kind read what the device drew
    for (std::string_view p : kPrefixes)
        if (StartsWith(n, p)) return true;
    for (std::string_view e : kNames)
        if (n == e) return true;
    return false;
}

// The reverse of the test for functions: only the listed prefixes are refused and any other name
// passes, the game's own variables included. A name missing from that list would wrongly put the
// media off, so a new built-in variable that reads the display needs its prefix added.
bool Runner_VariableNeedsNoMedia(const char* name) {
    const std::string_view n(name ? name : "");
    for (std::string_view p : kVariablePrefixes)
        if (StartsWith(n, p)) return false;
    return true;
}

// Walks the chunks of the game file in memory and answers true only for a headless run in which no
// media chunk has entries and no function or variable name fails its check. Each doubtful case,
// such as a missing image or a chunk that runs past the end, gives false, so the media start at
// once.
bool Runner_MayDeferMedia(const uint8_t* image, uint32_t size) {
    if (!g_CommandLine.headless || !image || size < 8) return false;
    Verdict verdict;
    // The first chunk begins at byte 8, and each has an 8-byte head: four bytes of tag, then four
    // of size. The position is 64 bits wide so that adding a large chunk size cannot wrap round.
    for (uint64_t pos = 8; pos + 8 <= size && verdict.ok;) {
        const uint8_t* h = image + pos;
        uint32_t csize;
        std::memcpy(&csize, h + 4, 4);
        // Written as a subtraction, which the loop's condition keeps from going below zero. With
        // size 100 and pos 80, 12 bytes are left after the head, so a chunk size of 13 is refused.
        if (csize > size - pos - 8) return false;
        const uint8_t* payload = h + 8;
        // Moves on to the next head before the payload is looked at: pos 8 with a chunk of 20
        // bytes goes to 36.
        pos += 8 + uint64_t(csize);
        for (const char* tag : kMediaChunks)
            if (std::memcmp(h, tag, 4) == 0 && ChunkHasEntries(payload, csize)) return false;
        if (std::memcmp(h, "FUNC", 4) == 0)
            FUNC_ForEachName(payload, csize, CheckFunction, &verdict);
        else if (std::memcmp(h, "VARI", 4) == 0)
            VARI_ForEachName(payload, csize, CheckVariable, &verdict);
    }
    // Fewer than 8 bytes left at the end are not looked at and do not change the answer.
    return verdict.ok;
}

bool Runner_GraphicsDeferred() { return s_graphicsDeferred; }

// Only notes that the start was put off; the work is done by the first
// Runner_StartDeferredGraphics after it.
void Runner_DeferGraphics() { s_graphicsDeferred = true; }

// Does nothing unless a start was put off, so it can be called ahead of any use of the window or
// the device, and the hook runs at most once per deferral.
void Runner_StartDeferredGraphics() {
    if (!s_graphicsDeferred) return;
    // Cleared first: the steps themselves ask for the device and the window they are making.
    s_graphicsDeferred = false;
    // The flag is already down here, so if the hook is not ready the deferral is over all the same
    // and a later call does not try again.
    if (QV_HOOK_READY(g_StartDeferredGraphics)) g_StartDeferredGraphics();
}

// Drops both deferrals without starting anything.
void Runner_ForgetDeferredMedia() {
    s_graphicsDeferred = false;
    s_audioDeferred = false;
}

bool Runner_AudioDeferred() { return s_audioDeferred; }
// The sound has no start hook here, only this flag: clearing it starts nothing by itself, so the
// caller that clears it has to see to the sound output.
void Runner_SetAudioDeferred(bool deferred) { s_audioDeferred = deferred; }
