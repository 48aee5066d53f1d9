// The runner with a display: under a virtual X server (Xvfb, which keeps its screen in an XWD file), a game opens a
// window of its header's size and presents frames; the screen shows the game's clear colour over exactly that size.
// A size the game asks for becomes the window's. (Full screen asks the window manager, which a bare X server lacks:
// the off-screen games test it.)
#include <gtest/gtest.h>

#include "../XvfbServer.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using xvfb::Spawn;
using xvfb::WaitFor;

// Clears the room to one colour in its draw event every frame; marker files beside the game drive it: "size" asks for a window of 300 x 200,
// "stop" ends the game. The header's flags line is filled in per test.
const char* kGame = R"(game "WindowXvfb"
window 200 150
%FLAGS%
roomorder 0

code main_draw locals 0
  push.d 8421631
  conv.d.v
  call.i draw_clear 1
  popz.v
  exit.i
end

code main_step locals 0
  push.s "size"
  conv.s.v
  call.i file_exists 1
  conv.v.b
  bf nosize
  push.d 200
  conv.d.v
  push.d 300
  conv.d.v
  call.i window_set_size 2
  popz.v
nosize:
  push.s "stop"
  conv.s.v
  call.i file_exists 1
  conv.v.b
  bf going
  call.i game_end 0
  popz.v
going:
  exit.i
end

object objMain
  event step 0 main_step
  event draw 0 main_draw
end

room rm0
  instance objMain 0 0
end
)";

uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};

// The bounding box of the screen's pixels of one colour (0xRRGGBB) in an XWD dump of a 24-bit screen.
bool FindColour(const fs::path& xwd, uint32_t rgb, Box* box) {
    std::ifstream in(xwd, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return false;
    const uint32_t headerSize = Be32(d, 0), width = Be32(d, 16), height = Be32(d, 20), byteOrder = Be32(d, 28),
                   bitsPerPixel = Be32(d, 44), bytesPerLine = Be32(d, 48), ncolours = Be32(d, 76);
    const size_t data = size_t(headerSize) + size_t(ncolours) * 12;
    if (bitsPerPixel != 32 || d.size() < data + size_t(bytesPerLine) * height) return false;
    *box = Box{};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = d.data() + data + size_t(y) * bytesPerLine + size_t(x) * 4;
            const uint32_t v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                              : uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            if ((v & 0xFFFFFF) != rgb) continue;
            box->left = std::min(box->left, int(x));
            box->top = std::min(box->top, int(y));
            box->right = std::max(box->right, int(x));
            box->bottom = std::max(box->bottom, int(y));
            box->count++;
        }
    return true;
}

// One virtual X server of 640 x 480 for the tests; each test runs a game on it and watches the screen.
class WindowXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("qv-xvfb-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        s_server.Start(s_dir);
    }
    static void TearDownTestSuite() { s_server.Stop(); }
    void SetUp() override {
        ASSERT_TRUE(fs::exists(xvfb::Server::kBinary))
            << "Xvfb is needed for this test (scripts/deps.sh --test installs the package xvfb)";
        ASSERT_TRUE(s_server.started) << "Xvfb did not start on " << s_server.name;
        m_dir = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        if (m_runner > 0 && WaitFor(m_runner, std::chrono::milliseconds(0)) == -1) kill(m_runner, SIGKILL);
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(m_dir, ec);
    }
    // Builds the game with the header's flags line and starts the runner on it with the extra arguments.
    void Start(const std::string& flags, const std::vector<std::string>& extra = {}) {
        const std::string bin = QV_BINARY_DIR;
        std::string text = kGame;
        text.replace(text.find("%FLAGS%"), 7, flags);
        fs::remove(m_dir / "stop");
        std::ofstream(m_dir / "game.txt") << text;
        const pid_t tool =
            Spawn({bin + "/qvtool", "build", (m_dir / "game.txt").string(), "-o", (m_dir / "game.win").string()}, {},
                  (m_dir / "qvtool.log").string());
        ASSERT_EQ(WaitFor(tool, std::chrono::seconds(60)), 0);
        // The game's save area lies inside the temporary folder too. Leaks of system libraries (libdbus, which SDL's
        // X11 driver starts, the GL driver) are theirs: a sanitizer build is given the suite's suppressions.
        std::vector<std::string> argv = {bin + "/quarvelin", "-game", (m_dir / "game.win").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_runner =
            Spawn(argv,
                  {"DISPLAY=" + s_server.name, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                   "XDG_DATA_HOME=" + (m_dir / "save").string(), "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                   "LSAN_OPTIONS=suppressions=" QV_SOURCE_DIR "/tests/lsan/suppressions.txt"},
                  (m_dir / "runner.log").string());
        ASSERT_GT(m_runner, 0);
    }
    // Waits until the game's colour covers exactly a width x height box on the screen.
    ::testing::AssertionResult ShowsBox(int width, int height) {
        Box box;
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The clear colour 8421631 is 0x8080FF with red in the low byte: (255, 128, 128) on screen.
            if (FindColour(s_dir / "Xvfb_screen0", 0xFF8080, &box) && box.count == width * height &&
                box.right - box.left + 1 == width && box.bottom - box.top + 1 == height)
                return ::testing::AssertionSuccess();
            if (WaitFor(m_runner, std::chrono::milliseconds(0)) != -1)
                return ::testing::AssertionFailure() << "the runner ended";
        }
        return ::testing::AssertionFailure()
               << "the window's colour covers " << box.count << " pixels, from (" << box.left << ", " << box.top
               << ") to (" << box.right << ", " << box.bottom << "), not " << width << " x " << height;
    }
    void Marker(const char* name, bool on) {
        if (on)
            std::ofstream(m_dir / name) << name;
        else
            fs::remove(m_dir / name);
    }
    // The game ends itself once the stop marker exists; every frame before presented.
    void Stop() {
        Marker("stop", true);
        const int code = WaitFor(m_runner, std::chrono::seconds(30));
        EXPECT_EQ(code, 0) << std::ifstream(m_dir.string() + "/runner.log.err").rdbuf();
    }

    static inline fs::path s_dir;
    static inline xvfb::Server s_server;
    fs::path m_dir;
    pid_t m_runner = -1;
};

TEST_F(WindowXvfb, RunnerOpensAWindowOfTheHeaderSizeAndPresentsFrames) {
    Start("flags 0");
    EXPECT_TRUE(ShowsBox(200, 150));
    Stop();
}

TEST_F(WindowXvfb, TheWindowTakesTheSizeTheGameAsksFor) {
    Start("flags 0");
    ASSERT_TRUE(ShowsBox(200, 150));
    Marker("size", true);
    EXPECT_TRUE(ShowsBox(300, 200));
    Stop();
}

} // namespace
