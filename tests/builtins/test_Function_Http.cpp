// The HTTP built-ins against a local server: each answer's async map (captured as the frame's async phase
// destroys it after delivery), the request the server saw, the save-area file of http_get_file, the buffer of
// http_request, and the failures (refused connection, other schemes, a body past the bound, an answer cut short,
// a header that would split).
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "BuiltinTest.h"
#include "builtins/HttpFamily.h"
#include "ds/DSMap.h"
#include "ds/DSServices.h"
#include "foundation/AsyncHttp.h"
#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "foundation/Mutex.h"
#include "platform/Http.h"
#include "platform/http_test_server.h"
#include "runner/AsyncEvents.h"
#include "vm/BuiltinFunction.h"

namespace fs = std::filesystem;

namespace {

// One value copied out of a DS map. isText tells which of the other two members holds it; the
// unused one keeps its default, so a wrong guess reads 0 or an empty string.
struct Entry {
    bool isText = false;
    double number = 0;
    std::string text;
};
using Snapshot = std::map<std::string, Entry>;

// A final answer, copied out before its map is destroyed. headers stays empty when the map has no
// "response_headers" entry.
struct Event {
    Snapshot map;
    Snapshot headers;
};

// These lists are globals because the destroy hook is a plain function pointer and cannot carry a
// fixture pointer. SetUp empties them, and CaptureDestroy appends in the order of delivery.
std::vector<Event> g_events;
std::vector<Snapshot> g_progress;
// The destroy service that was in place before SetUp put the hook there. CaptureDestroy forwards
// to it and TearDown puts it back.
void (*g_realDestroy)(int) = nullptr;

// Copies a map by value so that the result outlives it. An id without a map gives an empty
// snapshot; string values keep their text, with null turned into "", and other kinds are read as
// the double in val.
Snapshot Take(int id) {
    Snapshot s;
    CDS_Map* m = DS_GetMap(id);
    if (!m) return s;
    m->ForEach([&](const RValue* k, const RValue* v) {
        Entry e;
        if (RValue_Kind(v) == VALUE_STRING) {
            e.isText = true;
            const char* t = RValue_StringText(v);
            e.text = t ? t : "";
        } else {
            e.number = v->val;
        }
        // Keys without text share the entry "?", where the last one visited wins.
        const char* kt = RValue_StringText(k);
        s[kt ? kt : "?"] = e;
    });
    return s;
}

// Final answers only (progress events carry no "http_status").
void CaptureDestroy(int id) {
    // The service can be asked to destroy other maps as well; just the one currently published as
    // async_load is an event. The rest pass straight through to the real function.
    if (id == async_load) {
        Snapshot s = Take(id);
        if (s.count("http_status")) {
            Event e{s, {}};
            // The entry holds the id of a second map, stored as a double. It has to be copied here
            // as well, because it may not outlive the real destroy below.
            if (s.count("response_headers")) e.headers = Take(static_cast<int>(s["response_headers"].number));
            g_events.push_back(e);
        } else {
            g_progress.push_back(s);
        }
    }
    // Forwarding comes last: after it the map can no longer be read. Leaving it out would leak the
    // maps of each event.
    g_realDestroy(id);
}

// Redirects the save area into a temporary folder and hooks the map destroy service so that tests
// can inspect events. Environment, file layer and service table belong to the whole process, so
// TearDown has to undo each of them for later tests.
class HttpBuiltins : public BuiltinTest {
protected:
    fs::path root;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        BuiltinTest::SetUp();
        DS_InstallServices();
        // Registration outlives a single test, so it runs just when the lookup gives a negative
        // index, meaning that the name is not registered yet.
        if (Function_FindBuiltin("http_get") < 0) InitHttpFunctions();
        // This must follow DS_InstallServices, which fills the table, and precede the assignment
        // of the hook. Saving CaptureDestroy itself as the real function would make it call itself
        // without end.
        g_realDestroy = g_AsyncMapServices.destroy;
        ASSERT_NE(g_realDestroy, nullptr);
        g_AsyncMapServices.destroy = CaptureDestroy;
        g_events.clear();
        g_progress.clear();
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("qv-http-" + std::to_string(rd()));
        fs::create_directories(root / "bundle");
        fs::create_directories(root / "xdg" / "HttpGame");
        std::ofstream(root / "bundle" / "data.win") << "FORM";
        // The flag keeps an unset variable apart from an empty one, so TearDown can restore either
        // state. The text is copied because the setenv below may invalidate the pointer from
        // getenv.
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        // The reset drops the previous test's folders. Init has to come after setenv, since the
        // save area is expected below the new XDG_DATA_HOME.
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((root / "bundle" / "data.win").string(), "HttpGame", false));
    }
    void TearDown() override {
        // Transfers are stopped first, while the hook, the file layer and the folder still exist;
        // a worker still running could otherwise write into a folder being removed.
        Async_Clear();
        // 0 selects the default bound again, so a lowered limit does not leak into the next test.
        Http_SetMaxResponseBytes(0);
        g_AsyncMapServices.destroy = g_realDestroy;
        FileLayer_Reset();
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }
    // The last part must match the game name passed to FileLayer_Init in SetUp.
    fs::path SaveDir() const { return root / "xdg" / "HttpGame"; }

    // Runs async phases until `count` answers were delivered (or 15 seconds passed).
    void Pump(size_t count) {
        // 1500 rounds of 10 ms make up the 15 seconds; the time spent inside the phases comes on
        // top. The second size check avoids a sleep once the last answer is in.
        for (int i = 0; i < 1500 && g_events.size() < count; ++i) {
            Run_ProcessAsyncQueue();
            if (g_events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The count is the total since SetUp, not since the previous Pump, and extra answers fail
        // too. A failed ASSERT leaves just this helper, so the calling test carries on.
        ASSERT_EQ(g_events.size(), count);
    }
    // Answers can arrive in any order, so tests look them up by the id the call returned. The
    // pointer refers into g_events and may dangle once another answer is appended, so take it
    // after pumping. An unknown id gives null.
    const Event* ById(double id) const {
        for (const Event& e : g_events)
            if (e.map.at("id").number == id) return &e;
        return nullptr;
    }
};

// A URL on a local port that nothing listens on, which makes the connection attempt itself fail.
std::string Refused() { return "http://127.0.0.1:" + std::to_string(TestHttpServer::ClosedPort()) + "/"; }

} // namespace

TEST_F(HttpBuiltins, GetDeliversTextStatusAndResponseHeaders) {
    TestHttpServer server([](const TestHttpServer::Request& r) {
        // rfind with position 0 can match just at the start, so this is a "starts with" test on
        // the request line.
        if (r.Line().rfind("GET /nf", 0) == 0) return TestHttpServer::Reply(404, "missing");
        if (r.Line().rfind("GET /empty", 0) == 0) return TestHttpServer::Reply(200, "");
        return TestHttpServer::Reply(200, "hello", "X-Answer: 42\r\nX-Tight:nospace\r\n");
    });
    const double ok = Call("http_get", {server.Url("/ok?x=1")}).Real();
    const double nf = Call("http_get", {server.Url("/nf")}).Real();
    const double empty = Call("http_get", {server.Url("/empty")}).Real();
    EXPECT_GE(ok, 0);
    // This relies on nothing else taking an id between the three calls.
    EXPECT_EQ(nf, ok + 1); // consecutive ids
    EXPECT_EQ(empty, ok + 2);
    Pump(3);
    const Event* e = ById(ok);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->map.at("result").text, "hello");
    EXPECT_EQ(e->map.at("status").number, 0);
    EXPECT_EQ(e->map.at("http_status").number, 200);
    EXPECT_EQ(e->map.at("url").text, server.Url("/ok?x=1"));
    EXPECT_EQ(e->headers.at("X-Answer").text, "42");
    EXPECT_EQ(e->headers.at("Content-Length").text, "5");
    EXPECT_EQ(e->headers.count("X-Tight"), 0u); // a line without ": " is skipped
    // A 404 is still an answer: its body arrives as "result" and the code in "http_status".
    const Event* n = ById(nf);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->map.at("http_status").number, 404);
    EXPECT_EQ(n->map.at("result").text, "missing");
    const Event* z = ById(empty);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->map.at("status").number, -1); // no byte came
    EXPECT_EQ(z->map.at("result").text, "");
    EXPECT_EQ(Async_PendingCount(), 0);
}

// Two kinds of failure are kept apart. An unsupported scheme makes the call return -1 and queues
// nothing, while a URL that passes the scheme check gets an id and reports its failure later
// through an event.
TEST_F(HttpBuiltins, OtherSchemesStartNothingAndFailuresArriveAsFailureStatus) {
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "HTTP://127.0.0.1/", "", "javascript:1"}) {
        EXPECT_EQ(Call("http_get", {url}).Real(), -1) << url;
        EXPECT_EQ(Call("http_post_string", {url, "a=1"}).Real(), -1) << url;
        EXPECT_EQ(Call("http_request", {url, "GET", -1, ""}).Real(), -1) << url;
        EXPECT_EQ(Call("http_get_file", {url, "x.txt"}).Real(), -1) << url;
    }
    EXPECT_EQ(Async_PendingCount(), 0);

    const double refused = Call("http_get", {Refused()}).Real();
    // The scheme is accepted, but the bracket of the IPv6 host is not closed, so this fails after
    // an id was given out.
    const double malformed = Call("http_get", {"http://[::1"}).Real();
    EXPECT_GE(refused, 0);
    EXPECT_GE(malformed, 0);
    Pump(2);
    for (double id : {refused, malformed}) {
        const Event* e = ById(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->map.at("status").number, -1);
        EXPECT_EQ(e->map.at("http_status").number, 0); // no answer: never reported as 200
        EXPECT_EQ(e->map.at("result").text, "");
    }
}

TEST_F(HttpBuiltins, BoundAndCutShortAnswersAreFailures) {
    // Four times the bound of 1000 bytes set below.
    const std::string big(4000, 'q');
    TestHttpServer server([&](const TestHttpServer::Request& r) {
        // The header promises 50 bytes, but the connection closes after the 7 of "partial".
        if (r.Line().rfind("GET /short", 0) == 0)
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\npartial");
        return TestHttpServer::Reply(200, big);
    });
    Http_SetMaxResponseBytes(1000);
    const double large = Call("http_get", {server.Url("/big")}).Real();
    const double cut = Call("http_get", {server.Url("/short")}).Real();
    Pump(2);
    EXPECT_EQ(ById(large)->map.at("status").number, -1);
    // Part of the body may still be delivered with the failure, but no more than the bound.
    EXPECT_LE(ById(large)->map.at("result").text.size(), 1000u);
    EXPECT_EQ(ById(cut)->map.at("status").number, -1);
    // The status line did arrive, so "http_status" says 200 although the transfer failed. A game
    // has to look at "status" to tell the two apart.
    EXPECT_EQ(ById(cut)->map.at("http_status").number, 200);
    // Setting 0 means the built-in default, not "no bytes" and not "no limit".
    Http_SetMaxResponseBytes(0);
    EXPECT_EQ(Http_GetMaxResponseBytes(), PLATFORM_HTTP_DEFAULT_MAX_RESPONSE);
}

TEST_F(HttpBuiltins, PostStringAndRequestSendWhatTheGameGave) {
    TestHttpServer server([](const TestHttpServer::Request& r) { return TestHttpServer::Reply(200, "got " + r.body); });
    const double post = Call("http_post_string", {server.Url("/post"), "a=1&b=2"}).Real();
    // Waiting here makes the POST the first request the server records, which the checks on
    // requests[0] depend on. The two later requests run side by side and may be recorded in either
    // order.
    Pump(1);
    EXPECT_EQ(ById(post)->map.at("result").text, "got a=1&b=2");

    const int32_t headers = DS_MapCreate();
    DS_MapAddString(headers, "X-Game", "yes");
    // The header asks for 5 of the buffer's 10 bytes, so the body sent is "01234" and the
    // Content-Length stays true to it.
    DS_MapAddString(headers, "Content-Length", "5");
    const int32_t buf = Buffer_Create(10, buffer_fixed, 1);
    IBuffer* b = Buffer_Get(buf);
    ASSERT_NE(b, nullptr);
    b->WriteRaw(1, "0123456789", 10);
    const double put = Call("http_request", {server.Url("/put"), "PUT", headers, buf}).Real();
    // With -1 there is no header map, and a string as the last argument is sent as the body.
    const double text = Call("http_request", {server.Url("/text"), "PATCH", -1, "plain body"}).Real();
    // Three in total: the POST answered earlier is still counted.
    Pump(3);
    EXPECT_EQ(ById(put)->map.at("result").text, "got 01234");
    EXPECT_EQ(ById(text)->map.at("result").text, "got plain body");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Line(), "POST /post HTTP/1.1");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The PUT is searched for because its position is not fixed. The "got 01234" answer above
    // already shows that it arrived, so the loop cannot pass by finding nothing.
    for (const auto& r : requests) {
        if (r.Line().rfind("PUT /put", 0) != 0) continue;
        EXPECT_EQ(r.Header("X-Game"), "yes");
        EXPECT_EQ(r.Header("Content-Length"), "5");
        EXPECT_EQ(r.body, "01234");
    }
    EXPECT_EQ(HTTP_HeadersFromMap(headers, nullptr, nullptr).find("X-Game: yes\r\n") != std::string::npos, true);
    // An id without a map gives no header text rather than an error.
    EXPECT_EQ(HTTP_HeadersFromMap(999999, nullptr, nullptr), "");
    DS_MapDestroy(headers);
    Buffer_Destroy(buf);
}

TEST_F(HttpBuiltins, HeadersThatWouldSplitAreRefusedWithAFailureEvent) {
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::Reply(200, "x"); });
    // One case each for a line break in the value, a line break in the name and a space in the
    // name.
    const char* values[][2] = {{"X-A", "1\r\nX-Injected: 1"}, {"X-B\nX-Injected", "1"}, {"X C", "1"}};
    std::vector<double> ids;
    for (auto& kv : values) {
        const int32_t headers = DS_MapCreate();
        DS_MapAddString(headers, kv[0], kv[1]);
        ids.push_back(Call("http_request", {server.Url("/"), "GET", headers, ""}).Real());
        // The map is gone before the async phase runs, so the failure event cannot depend on it.
        DS_MapDestroy(headers);
    }
    // The method goes into the request line, so a line break there would split the request just as
    // one in a header would.
    const double badMethod = Call("http_request", {server.Url("/"), "GET / HTTP/1.0\r\nX", -1, ""}).Real();
    ids.push_back(badMethod);
    Pump(ids.size());
    for (double id : ids) {
        ASSERT_NE(ById(id), nullptr);
        EXPECT_EQ(ById(id)->map.at("status").number, -1);
    }
    // The refusal comes before anything is sent: the server saw no request at all.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpBuiltins, RequestIntoAnEmptyBufferFillsItAndHoldsIt) {
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::Reply(200, "binary\0data"); });
    // The size of 0 matters: an empty buffer receives the answer, whereas the ten-byte one in the
    // PUT test above was sent as the request body.
    const int32_t buf = Buffer_Create(0, buffer_grow, 1);
    const double id = Call("http_request", {server.Url("/b"), "GET", -1, buf}).Real();
    EXPECT_GT(Buffer_Get(buf)->m_users, 0); // held while the request runs
    Pump(1);
    const Event* e = ById(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->map.at("status").number, 0);
    EXPECT_EQ(e->map.at("sizeDownloaded").number, 6); // "binary": the literal ends at its NUL
    EXPECT_EQ(e->map.at("contentLength").number, 6);
    // With a buffer as the target, "result" is a number instead of the body text.
    EXPECT_EQ(e->map.at("result").number, 6);
    IBuffer* b = Buffer_Get(buf);
    // Delivery gives up the hold taken at the call, so the buffer can be destroyed afterwards.
    EXPECT_EQ(b->m_users, 0);
    // The position ends up behind the bytes written, while Data() still points at the start.
    EXPECT_EQ(b->Tell(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Data()), 6), "binary");
    Buffer_Destroy(buf);
}

TEST_F(HttpBuiltins, GetFileWritesOnlyIntoTheSaveArea) {
    TestHttpServer server([](const TestHttpServer::Request& r) {
        if (r.Line().rfind("GET /short", 0) == 0)
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\npartial");
        return TestHttpServer::Reply(200, "file content");
    });
    // An existing file with known content shows whether a failed download touches its target.
    std::ofstream(SaveDir() / "keep.txt") << "old";
    // Neither "sub" nor "dir" exists yet, so the download has to create both.
    const double id = Call("http_get_file", {server.Url("/f"), "sub/dir/got.txt"}).Real();
    const double cut = Call("http_get_file", {server.Url("/short"), "keep.txt"}).Real();
    // Both bad paths are refused at the call itself, so they deliver no event and Pump waits for
    // two answers, not four.
    EXPECT_EQ(Call("http_get_file", {server.Url("/f"), "../../outside.txt"}).Real(), -1);
    EXPECT_EQ(Call("http_get_file", {server.Url("/f"), "/etc/qv-http-test.txt"}).Real(), -1);
    Pump(2);
    const Event* e = ById(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->map.at("status").number, 0);
    EXPECT_EQ(e->map.at("result").text, (SaveDir() / "sub" / "dir" / "got.txt").string());
    std::ifstream in(SaveDir() / "sub" / "dir" / "got.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "file content");
    // The answer cut short leaves the earlier file alone.
    EXPECT_EQ(ById(cut)->map.at("status").number, -1);
    std::ifstream kept(SaveDir() / "keep.txt");
    std::string old((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "old");
    // From root/xdg/HttpGame, "../../outside.txt" would lead to exactly this path.
    EXPECT_FALSE(fs::exists(root / "outside.txt"));
    EXPECT_FALSE(fs::exists("/etc/qv-http-test.txt"));
}

TEST_F(HttpBuiltins, AtMostEightTransfersRunAndTheRestWait) {
    TestHttpServer server([](const TestHttpServer::Request&) {
        // The delay keeps the first eight transfers busy until the count below is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return TestHttpServer::Reply(200, "slow");
    });
    std::vector<double> ids;
    for (int i = 0; i < 11; ++i) ids.push_back(Call("http_get", {server.Url("/" + std::to_string(i))}).Real());
    // Eleven calls, eight running: three wait. No async phase has run yet, so the calls themselves
    // start the threads.
    EXPECT_EQ(Http_RunningThreads(), 8);
    Pump(ids.size());
    for (double id : ids) EXPECT_EQ(ById(id)->map.at("result").text, "slow");
    EXPECT_EQ(Http_RunningThreads(), 0);
    // Every request reached the server once. The order it saw them in is not checked: the worker threads race to
    // connect, and on a loaded machine a thread started first can connect after one started later.
    auto served = server.Requests();
    // Eleven requests, together with eleven distinct lines found below, mean that none was sent
    // twice.
    ASSERT_EQ(served.size(), 11u);
    std::set<std::string> lines;
    for (const auto& r : served) lines.insert(r.Line());
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(lines.count("GET /" + std::to_string(i) + " HTTP/1.1")) << i;
}

// The getter gives an empty string and the setter gives undefined.
TEST_F(HttpBuiltins, CrossOriginCallsDoNothing) {
    Val got = Call("http_get_request_crossorigin", {});
    EXPECT_EQ(got.Kind(), VALUE_STRING);
    EXPECT_EQ(got.Text(), "");
    EXPECT_EQ(Call("http_set_request_crossorigin", {"use-credentials"}).Kind(), VALUE_UNDEFINED);
}

TEST_F(HttpBuiltins, ABodyStillComingGivesProgressEventsEachPhase) {
    TestHttpServer server([](const TestHttpServer::Request&) {
        // The \x01 byte is the test server's pause mark and is not sent: it sends "first", waits
        // for ResumePaused, then sends "second". A hex escape swallows every hex digit that
        // follows, so the next letter must not be 0-9 or a-f.
        return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst\x01second");
    });
    const double id = Call("http_get", {server.Url("/slow")}).Real();
    // The rest of the body is held back until the part already sent was reported.
    for (int i = 0; i < 3000 && g_progress.empty(); ++i) {
        Run_ProcessAsyncQueue();
        if (g_progress.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This comes before any assertion, so the server is released even when no progress was seen,
    // and before Pump, which would otherwise wait for an answer that cannot finish.
    server.ResumePaused();
    Pump(1);
    EXPECT_EQ(ById(id)->map.at("result").text, "firstsecond");
    ASSERT_FALSE(g_progress.empty());
    const Snapshot& p = g_progress.front();
    EXPECT_EQ(p.at("id").number, id);
    // A status of 1 marks an event as progress; finished answers have 0 or -1.
    EXPECT_EQ(p.at("status").number, 1);
    EXPECT_EQ(p.at("url").text, server.Url("/slow"));
    EXPECT_EQ(p.at("contentLength").number, -1); // no Content-Length was sent
    // The event may be raised before any of the body was read or after all of "first", hence the
    // range from 0 to 5.
    EXPECT_GE(p.at("sizeDownloaded").number, 0);
    EXPECT_LE(p.at("sizeDownloaded").number, 5);
}

TEST_F(HttpBuiltins, ClearingTheListStopsRunningTransfersEvenUnderItsLocks) {
    TestHttpServer server([](const TestHttpServer::Request&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nhalf\x01half");
    });
    // The server is not resumed in this test, so no transfer can finish by itself and only the
    // clearing can end it.
    for (int i = 0; i < 3; ++i) Call("http_get", {server.Url("/" + std::to_string(i))});
    // Let the first transfer reach its body, then clear from inside the locks, as a script event of the async
    // phase would; the workers must end rather than wait for the locks.
    for (int i = 0; i < 6000 && g_progress.empty(); ++i) {
        Run_ProcessAsyncQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(g_progress.empty());
    {
        // The braces hold both locks across Async_Clear and release them before the phase below
        // runs.
        MutexLock http(Async_HttpMutex());
        MutexLock ds(Async_DsMutex());
        Async_Clear();
    }
    EXPECT_EQ(Http_RunningThreads(), 0);
    EXPECT_EQ(Async_PendingCount(), 0);
    // A further phase must not deliver a late answer for a cleared request.
    Run_ProcessAsyncQueue();
    EXPECT_TRUE(g_events.empty());
}

TEST_F(HttpBuiltins, HeaderTextFromAMapAndTheContentLengthRule) {
    const int32_t map = DS_MapCreate();
    DS_MapAddString(map, "Content-Length", "7");
    // The smaller of the two lengths wins, and -1 means that the caller has none. With 7 in the
    // map, 3 stays 3, 20 is cut to 7 and -1 becomes 7; the result goes both into the header text
    // and back through the pointer.
    struct Case {
        int32_t lengthIn;
        int32_t lengthOut;
    } cases[] = {{-1, 7}, {3, 3}, {7, 7}, {20, 7}};
    for (const Case& c : cases) {
        int32_t length = c.lengthIn;
        bool unsafe = false;
        const std::string text = HTTP_HeadersFromMap(map, &length, &unsafe);
        EXPECT_EQ(length, c.lengthOut) << c.lengthIn;
        EXPECT_EQ(text, "Content-Length: " + std::to_string(c.lengthOut) + "\r\n") << c.lengthIn;
        EXPECT_FALSE(unsafe);
    }
    // Without a length to adjust, the map's own value is written.
    EXPECT_EQ(HTTP_HeadersFromMap(map, nullptr, nullptr), "Content-Length: 7\r\n");
    // A length that is not a number changes nothing.
    DS_MapClear(map);
    DS_MapAddString(map, "Content-Length", "lots");
    // The header text is passed on as it stands, and the caller's 4 stays because there is no
    // number to compare it with.
    int32_t length = 4;
    EXPECT_EQ(HTTP_HeadersFromMap(map, &length, nullptr), "Content-Length: lots\r\n");
    EXPECT_EQ(length, 4);
    DS_MapDestroy(map);
}
