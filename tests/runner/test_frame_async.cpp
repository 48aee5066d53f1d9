// Tests of async delivery: progress events of a running download, the final event from the request's own
// callback, events posted while the async phase runs, and delivery while a room change is pending.
#include "frame_test_helpers.h"

#include <cstdlib>
#include <cstring>

using namespace frametest;

namespace {

HTTP_REQ_CONTEXT* g_Download = nullptr;
int g_Frame = 0;

int DownloadDone(HTTP_REQ_CONTEXT* node, void*, int32_t* mapId) {
    *mapId = DS_MapCreate();
    DS_MapAddReal(*mapId, "id", node->id);
    DS_MapAddReal(*mapId, "status", 0);
    DS_MapAddReal(*mapId, "sizeDownloaded", double(node->received));
    return 62;
}

// t_download(): starts a download of unknown length.
void F_Download(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_Download = new HTTP_REQ_CONTEXT();
    g_Download->status = 3;
    g_Download->url = static_cast<char*>(std::malloc(16));
    std::strcpy(g_Download->url, "http://x/y");
    g_Download->contentLength = -1;
    g_Download->process = DownloadDone;
    Async_AppendNode(g_Download);
}
// t_tick(): the download receives 100 bytes a frame and completes in frame 3.
void F_Tick(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_Frame++;
    if (!g_Download) return;
    g_Download->received += 100;
    if (g_Frame == 3) {
        g_Download->status = 7;
        g_Download = nullptr; // the async phase deletes it
    }
}
// t_http(): prints the map of the event being delivered; the final one posts a dialog event.
void F_Http(RValue&, CInstance*, CInstance*, int, RValue*) {
    double status = -9, size = -9, length = -9;
    DS_MapFindReal(async_load, "status", &status);
    DS_MapFindReal(async_load, "sizeDownloaded", &size);
    const bool hasLength = DS_MapFindReal(async_load, "contentLength", &length);
    const char* url = DS_MapFindString(async_load, "url");
    char buf[160];
    std::snprintf(buf, sizeof buf, "http frame %d status %g size %g length %s url %s", g_Frame, status, size,
                  hasLength ? std::to_string(int(length)).c_str() : "-", url ? url : "-");
    Current().lines.push_back(buf);
    if (status == 0) {
        const int map = DS_MapCreate();
        DS_MapAddReal(map, "k", 42);
        Async_PostEvent(map, 63);
    }
}
void RegisterAsyncBuiltins() {
    Function_Add("t_download", F_Download, 0);
    Function_Add("t_tick", F_Tick, 0);
    Function_Add("t_http", F_Http, 0);
}

TEST(FrameAsync, DownloadProgressThenCompletion) {
    g_Download = nullptr;
    g_Frame = 0;
    std::string g = "game \"Async\"\nroomorder 0\n";
    g += Code("create", Call("t_download") + Call("t_alarm", {0, 5}));
    g += Code("step", Call("t_tick"));
    g += Code("http", Call("t_http"));
    g += Code("dialog", Say("dialog") + Call("t_async", {"k"}));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step step\n  event other 62 http\n  event other 63 dialog\n"
         "  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 10, RegisterAsyncBuiltins);
    EXPECT_EQ(Joined(r.lines), "http frame 1 status 1 size 100 length -1 url http://x/y|"
                               "http frame 2 status 1 size 200 length -1 url http://x/y|"
                               "http frame 3 status 0 size 300 length - url -|"
                               // posted during the walk: delivered in the same phase
                               "dialog|async 1 k=42");
    EXPECT_EQ(Async_PendingCount(), 0);
}

// A room change asked for in the step: the async phase of that frame is not reached (the frame stops after the
// step's deferred work), but events delivered while the change is pending still reach every instance.
void F_GotoAndDeliver(RValue&, CInstance*, CInstance*, int, RValue*) {
    PendingRoom = 0; // as room_goto(0) would
    const int map = DS_MapCreate();
    DS_MapAddReal(map, "k", 7);
    Async_PostEvent(map, 72);
    Run_ProcessAsyncQueue();
}

TEST(FrameAsync, DeliveredWhileARoomChangeIsPending) {
    std::string g = "game \"AsyncPending\"\nroomorder 0\n";
    g += Code("create", Call("t_alarm", {0, 2}));
    g += Code("step", Call("t_goto_deliver"));
    g += Code("saveload", Say("save-load") + Call("t_async", {"k"}));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step 1 step\n  event other 72 saveload\n"
         "  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 10, [] { Function_Add("t_goto_deliver", F_GotoAndDeliver, 0); });
    // Two instances: each begin step delivers one event to both (the first event is delivered from within the
    // first instance's begin step; the gate would hold a step event back, but async events pass).
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "save-load");
    EXPECT_EQ(r.lines[1], "async 1 k=7");
    EXPECT_EQ(r.lines[2], "save-load");
    EXPECT_EQ(r.lines[3], "async 1 k=7");
}

} // namespace
