// The HTTP transfer against a local server: answers, statuses, refused and unsupported addresses, the body bound,
// answers cut short, and the headers both ways.
#include <gtest/gtest.h>

#include <string>

#include "platform/Http.h"
#include "platform/http_test_server.h"

namespace {

// Gathers what the sink callbacks deliver during one transfer, so a test can inspect it
// afterwards. The starting values tell silence from an answer: a length of -1 is reported when the
// server announces none, so -2 still means that onHeaders did not run.
struct Collected {
    int headerStatus = -1;
    std::string rawHeaders;
    int64_t contentLength = -2;
    int headerCalls = 0;
    std::string body;
};

// The lambdas capture nothing and reach the Collected through the user pointer. The sink holds
// just its address, so c must outlive each transfer that uses the sink.
PlatformHttpSink SinkFor(Collected& c) {
    PlatformHttpSink sink;
    sink.user = &c;
    sink.onHeaders = [](void* u, int status, const std::string& raw, int64_t length) {
        auto* c = static_cast<Collected*>(u);
        c->headerStatus = status;
        c->rawHeaders = raw;
        c->contentLength = length;
        c->headerCalls++;
    };
    sink.onBody = [](void* u, const uint8_t* bytes, size_t n) {
        // Appends by explicit length, because a body can arrive in several pieces and the bytes
        // carry no terminator.
        static_cast<Collected*>(u)->body.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    };
    return sink;
}

// Runs one transfer with its results gathered in c. A bound of 0 sets no limit here: tests that
// leave it out still receive their whole body. The timeouts keep a stuck transfer from hanging the
// test run.
PlatformHttpResult Fetch(const std::string& url, Collected& c, int64_t bound = 0) {
    PlatformHttpRequest request;
    request.url = url;
    request.maxResponseBytes = bound;
    request.connectTimeoutSeconds = 5;
    request.timeoutSeconds = 10;
    return PlatformHttp_Perform(request, SinkFor(c));
}

} // namespace

TEST(HttpClient, SuccessAndNotFoundCarryStatusHeadersAndBody) {
    TestHttpServer server([](const TestHttpServer::Request& r) {
        // rfind with position 0 can match only at the start, which makes it a prefix test on the
        // request line.
        if (r.Line().rfind("GET /missing", 0) == 0) return TestHttpServer::Reply(404, "nope");
        return TestHttpServer::Reply(200, "hello world", "X-Answer: 42\r\n");
    });
    Collected ok;
    PlatformHttpResult r = Fetch(server.Url("/a/b?q=1&r=2"), ok);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(ok.body, "hello world");
    EXPECT_EQ(ok.headerStatus, 200);
    EXPECT_EQ(ok.headerCalls, 1);
    // The announced length matches the 11 bytes of "hello world".
    EXPECT_EQ(ok.contentLength, 11);
    EXPECT_NE(ok.rawHeaders.find("X-Answer: 42\r\n"), std::string::npos);
    ASSERT_EQ(server.Requests().size(), 1u);
    // The path keeps its query; the user agent names the run-time.
    EXPECT_EQ(server.Requests()[0].Line(), "GET /a/b?q=1&r=2 HTTP/1.1");
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Quarvelin HTTP");

    Collected missing;
    r = Fetch(server.Url("/missing"), missing);
    EXPECT_TRUE(r.ok); // the transfer itself worked
    EXPECT_EQ(r.httpStatus, 404);
    EXPECT_EQ(missing.body, "nope");
}

TEST(HttpClient, RefusedAndUnsupportedAddressesFailWithATextAndNoCrash) {
    // Kept in a named string because the array below stores its c_str pointer, which must stay
    // valid through the loop.
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestHttpServer::ClosedPort()) + "/";
    const char* cases[] = {refused.c_str(), "file:///etc/passwd", "ftp://127.0.0.1/x", "HTTP://127.0.0.1/",
                           "http://",       "http://[::1",        "gopher://x",        ""};
    for (const char* url : cases) {
        Collected c;
        PlatformHttpResult r = Fetch(url, c);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_FALSE(r.error.empty()) << url;
        // With no answer received the status stays 0, which separates these failures from an
        // answer such as 404, where ok is true.
        EXPECT_EQ(r.httpStatus, 0) << url;
        EXPECT_TRUE(c.body.empty()) << url;
    }
}

TEST(HttpClient, RedirectsFollowOnlyToHttp) {
    TestHttpServer server([](const TestHttpServer::Request& r) {
        if (r.Line().rfind("GET /to-file", 0) == 0)
            return TestHttpServer::Reply(302, "", "Location: file:///etc/passwd\r\n");
        // The relative Location leads back to this same server, where /final matches neither
        // prefix and gets the 200 answer below.
        if (r.Line().rfind("GET /to-here", 0) == 0) return TestHttpServer::Reply(301, "moved", "Location: /final\r\n");
        return TestHttpServer::Reply(200, "final body", "X-Last: yes\r\n");
    });
    Collected followed;
    PlatformHttpResult r = Fetch(server.Url("/to-here"), followed);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(followed.body, "final body");
    // Only the final answer's headers are reported.
    EXPECT_NE(followed.rawHeaders.find("X-Last: yes"), std::string::npos);
    EXPECT_EQ(followed.rawHeaders.find("Location"), std::string::npos);

    Collected refused;
    r = Fetch(server.Url("/to-file"), refused);
    EXPECT_FALSE(r.ok);
    // Had the redirect been followed, the account file would have landed in the body, and its
    // usual root entry would show here.
    EXPECT_EQ(refused.body.find("root"), std::string::npos);
}

TEST(HttpClient, BodiesPastTheBoundFailWhetherAnnouncedOrNot) {
    const std::string big(5000, 'z');
    // Both paths send the same 5000 bytes. One announces the length up front, the other leaves the
    // client to find the excess by counting what arrives.
    TestHttpServer server([&](const TestHttpServer::Request& r) {
        if (r.Line().rfind("GET /unannounced", 0) == 0)
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big; // no length: ends with the connection
        return TestHttpServer::Reply(200, big);
    });
    for (const char* path : {"/announced", "/unannounced"}) {
        Collected c;
        PlatformHttpResult r = Fetch(server.Url(path), c, 1000);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_NE(r.error.find("larger than 1000"), std::string::npos) << r.error;
        // Part of the body may already have reached the sink when the bound is hit, so the check
        // limits its size and does not demand an empty body.
        EXPECT_LE(c.body.size(), 1000u) << path;
    }
    // At the bound exactly, the body arrives whole.
    Collected fits;
    // The bound is inclusive: 5000 bytes pass with a bound of 5000.
    EXPECT_TRUE(Fetch(server.Url("/announced"), fits, 5000).ok);
    EXPECT_EQ(fits.body, big);
    // Without a length, the body runs to the closed connection.
    Collected open;
    EXPECT_TRUE(Fetch(server.Url("/unannounced"), open, 6000).ok);
    EXPECT_EQ(open.body, big);
    EXPECT_EQ(open.contentLength, -1);
}

TEST(HttpClient, AnAnswerCutShortIsAFailure) {
    TestHttpServer server([](const TestHttpServer::Request&) {
        // Announces 100 bytes, sends 20 and closes the connection, so the client can notice the
        // shortfall of 80.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly twenty bytes...");
    });
    Collected c;
    PlatformHttpResult r = Fetch(server.Url("/"), c);
    EXPECT_FALSE(r.ok);
    // The headers arrived before the failure, so the status is 200 although ok is false. A caller
    // has to look at ok as well as at the status.
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_FALSE(r.error.empty());
    // Bytes delivered before the failure stay with the sink; nothing takes them back.
    EXPECT_EQ(c.body, "only twenty bytes...");
}

TEST(HttpClient, RequestHeadersMethodAndBodyReachTheServer) {
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::Reply(201, "made"); });
    const std::string body = "a=1&b=two";
    PlatformHttpRequest request;
    request.url = server.Url("/put");
    request.method = "PUT";
    request.headers = {{"X-Game", "quarvelin"}, {"Content-Length", "999"}, {"Content-Type", "text/plain"}};
    // The request takes a pointer and a length, so the body string has to live until the transfer
    // returns.
    request.body = reinterpret_cast<const uint8_t*>(body.data());
    request.bodyLength = body.size();
    Collected c;
    PlatformHttpResult r = PlatformHttp_Perform(request, SinkFor(c));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.httpStatus, 201);
    ASSERT_EQ(server.Requests().size(), 1u);
    const TestHttpServer::Request got = server.Requests()[0];
    EXPECT_EQ(got.Line(), "PUT /put HTTP/1.1");
    EXPECT_EQ(got.Header("X-Game"), "quarvelin");
    EXPECT_EQ(got.Header("Content-Type"), "text/plain");
    // The length sent is the length of the body, whatever the game's header said.
    EXPECT_EQ(got.Header("Content-Length"), "9");
    EXPECT_EQ(got.body, body);
}

TEST(HttpClient, HeadersThatCouldAddLinesAreRefusedBeforeAnythingIsSent) {
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::Reply(200, "x"); });
    // In order: a CRLF in the value, a lone LF in the value, a CRLF in the name, a space in the
    // name, an empty name and a colon in the name.
    const std::pair<std::string, std::string> bad[] = {{"X-A", "1\r\nX-Injected: 1"},
                                                       {"X-A", "1\nX-Injected: 1"},
                                                       {"X-B\r\nX-Injected", "1"},
                                                       {"X B", "1"},
                                                       {"", "1"},
                                                       {"X:C", "1"}};
    for (const auto& h : bad) {
        PlatformHttpRequest request;
        request.url = server.Url("/");
        request.headers = {h};
        Collected c;
        PlatformHttpResult r = PlatformHttp_Perform(request, SinkFor(c));
        EXPECT_FALSE(r.ok) << h.first;
        EXPECT_FALSE(r.error.empty());
    }
    // The server is reachable, so an empty request list shows that the refusal came before
    // sending.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(PlatformHttp_IsSafeHeader("X-Ok", "a value: with colon"));
    // The explicit length of 5 keeps the NUL and the x after it; built from the literal alone, the
    // string would end after "nul" and the check would see a harmless value.
    EXPECT_FALSE(PlatformHttp_IsSafeHeader("X-Ok", std::string("nul\0x", 5)));
}
