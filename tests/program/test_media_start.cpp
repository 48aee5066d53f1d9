// A headless run puts the window, the graphics device and the sound output off when the game cannot need them, and
// brings the graphics steps up, once and in their order, when something asks for the device or the window.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "TempName.h"
#include "program/Program.h"
#include "program/ProgramSubsystems.h"
#include "program/Run.h"
#include "program/Startup.h"
#include "gamewriter/GameWriter.h"
#include "gpu/Device.h"
#include "graphics/MainWindow.h"
#include "runner/Main.h"
#include "runner/MainWiring.h"
#include "runner/MediaStart.h"
#include "runner/RunState.h"
#include "runner/Startup.h"

namespace {

std::vector<std::string> s_steps;

// The graphics steps, each noted and doing nothing else.
struct NotedGraphicsSteps : RunAlone {
    static void Graphics_CreateWindow() { s_steps.push_back("window"); }
    static bool Graphics_Start() {
        s_steps.push_back("graphics");
        return true;
    }
    static void GR_BeginFrame() { s_steps.push_back("frame"); }
    static void Particles_CreateShapeTextures() { s_steps.push_back("particles"); }
};

// The program's own subsystems, with the windows made counted.
int s_windowsMade = 0;
struct CountingWindows : ProgramSubsystems {
    static void Graphics_CreateWindow() {
        ++s_windowsMade;
        ProgramSubsystems::Graphics_CreateWindow();
    }
};

// The game: one instance whose create event runs `body`.
std::string Game(const std::string& body) {
    return "game \"MediaStart\"\nruntime 2\nroomorder 0\n"
           "code ctl_create locals 0\n" +
           body +
           "  exit.i\nend\n"
           "object obj_ctl\n  event create ctl_create\nend\n"
           "room rm0\n  instance obj_ctl 0 0\nend\n";
}

std::string Say(const char* text) {
    return std::string("  push.s \"") + text + "\"\n  conv.s.v\n  call.i show_debug_message 1\n  popz.v\n";
}

// Runs the game as the executable does (every part installed), -headless, in a child process; the result is the
// number of times the window step ran (-1 when the run failed or ended the process itself).
int WindowsMadeByHeadlessRun(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error, true)) << error;
    const std::string path = Test_TempPath("qv_media_start_", ".win").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(100);
        // A run that ends the process itself (an error) is a failed case, whatever its exit code.
        std::atexit([] { _exit(100); });
        Program_Install();
        Runner_InstallCoreWiring();
        g_StartDeferredGraphics = Program_StartGraphics<CountingWindows>;
        const int code = Program_Run<CountingWindows>("prog -game \"" + path + "\" -headless");
        _exit(code == 0 ? s_windowsMade : 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(MediaStart, BuiltinsAndVariablesThatNeverReachTheMedia) {
    for (const char* name :
         {"show_debug_message", "game_end", "get_timer", "string_upper", "string", "real", "array_length",
          "ds_map_create", "@@NewObject@@", "instance_create_depth", "variable_struct_get", "json_stringify",
          "irandom_range", "point_distance", "sqrt", "buffer_write", "method", "typeof"})
        EXPECT_TRUE(Runner_BuiltinNeedsNoMedia(name)) << name;
    for (const char* name : std::initializer_list<const char*>{
             "draw_text", "draw_clear", "surface_create", "buffer_get_surface", "buffer_set_surface",
             "window_get_width", "display_get_width", "sprite_add", "audio_play_sound", "gpu_set_blendmode",
             "camera_create", "texture_get_width", "os_get_info", "", nullptr})
        EXPECT_FALSE(Runner_BuiltinNeedsNoMedia(name)) << (name ? name : "(null)");
    for (const char* name : {"x", "hp", "argument0", "score", "room", "frames"})
        EXPECT_TRUE(Runner_VariableNeedsNoMedia(name)) << name;
    for (const char* name : {"mouse_x", "view_xview", "application_surface", "keyboard_lastkey", "room_caption",
                             "background_colour", "os_type", "cursor_sprite"})
        EXPECT_FALSE(Runner_VariableNeedsNoMedia(name)) << name;
}

TEST(MediaStart, AskingForTheDeviceOrTheWindowRunsTheStepsOnceInOrder) {
    Runner_ClearHooks();
    void (*const savedStart)() = g_StartDeferredGraphics;
    g_StartDeferredGraphics = Program_StartGraphics<NotedGraphicsSteps>;

    s_steps.clear();
    Runner_DeferGraphics();
    EXPECT_TRUE(Runner_GraphicsDeferred());
    EXPECT_TRUE(s_steps.empty());
    EXPECT_FALSE(GR_D3D_DeviceExists()); // the steps here make no device
    EXPECT_EQ(s_steps, (std::vector<std::string>{"window", "graphics", "frame", "particles"}));
    EXPECT_FALSE(Runner_GraphicsDeferred());
    Window_Get();
    GR_D3D_DeviceReady();
    EXPECT_EQ(s_steps.size(), 4u) << "the steps run once";

    s_steps.clear();
    Runner_DeferGraphics();
    Window_Get();
    EXPECT_EQ(s_steps, (std::vector<std::string>{"window", "graphics", "frame", "particles"}));

    // Shutdown forgets what was never asked for: nothing is made to be released.
    s_steps.clear();
    Runner_DeferGraphics();
    Runner_SetAudioDeferred(true);
    Runner_ForgetDeferredMedia();
    EXPECT_FALSE(Runner_AudioDeferred());
    GR_D3D_DeviceExists();
    Window_Get();
    EXPECT_TRUE(s_steps.empty());
    Runner_ClearHooks();
    g_StartDeferredGraphics = savedStart;
}

TEST(MediaStart, HeadlessGamesMakeTheWindowOnlyWhenTheyMayNeedIt) {
    struct Case {
        const char* what;
        std::string body;
        int windows;
    };
    const Case cases[] = {
        {"values and debug output only", Say("hello") + "  call.i get_timer 0\n  popz.v\n", 0},
        {"a window query", "  call.i window_get_width 0\n  popz.v\n", 1},
        {"a surface", "  push.i.e 8\n  conv.i.v\n  push.i.e 8\n  conv.i.v\n  call.i surface_create 2\n  popz.v\n", 1},
        {"the mouse position", "  push.v builtin.mouse_x\n  popz.v\n", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsMadeByHeadlessRun(Game(c.body)), c.windows) << c.what;
}
