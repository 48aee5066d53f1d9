// The network built-ins called through the built-in table: their argument checks and runtime errors, results on
// bad ids, the options of network_set_config, and the connect-result events of the asynchronous connects.
#include "NetTestSupport.h"

#include "value/Error.h"
#include "vm/BuiltinFunction.h"

namespace {

// Runs built-ins the way a script would, by name through the table, and collects the runtime
// errors they raise so that tests can compare the texts.
class NetworkBuiltinsTest : public NetTest {
protected:
    // The error handler is a lambda without captures and cannot see the fixture object, so it
    // reaches the running test's m_errors through this static pointer.
    static inline std::vector<std::string>* s_errors = nullptr;
    std::vector<std::string> m_errors;
    RuntimeErrorHandler m_previous = nullptr;

    void SetUp() override {
        NetTest::SetUp();
        // The built-in table outlives a single test, so the functions are registered only when the
        // lookup fails; this one name stands for the whole set.
        if (Function_FindBuiltin("network_set_config") < 0) InitNetworkingFunctions();
        // Set before the handler is installed, because the handler writes through it without a
        // check.
        s_errors = &m_errors;
        m_previous = Runtime_SetErrorHandler([](const char* message) { s_errors->push_back(message); });
    }
    void TearDown() override {
        // The previous handler goes back first, so errors raised during the base teardown or later
        // are not written into a list that dies with this test.
        Runtime_SetErrorHandler(m_previous);
        NetTest::TearDown();
    }

    static RValue Real(double d) { return RValue_MakeReal(d); }
    // The string made here is released by Call, which frees its arguments; the tests free nothing
    // themselves.
    static RValue Text(const char* t) {
        RValue v = RValue_MakeUndefined();
        RValue_CreateString(&v, t);
        return v;
    }
    // Calls the built-in; the result as a real (or -999 when it is not a number) and its text when a string.
    double Call(const char* name, std::vector<RValue> args, std::string* text = nullptr) {
        const int index = Function_FindBuiltin(name);
        EXPECT_GE(index, 0) << name;
        BuiltinFunction* record = nullptr;
        TRoutine routine = nullptr;
        int count = 0;
        Function_Get(index, &record, &routine, &count);
        RValue result = RValue_MakeUndefined();
        routine(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        // -999 is not an expected result of any test here, so a built-in that returns nothing or a
        // string cannot pass for a 0 or a -1.
        double out = -999;
        // When the result is not a string, the caller's text stays as it was.
        if (RValue_StringText(&result)) {
            if (text) *text = RValue_StringText(&result);
        } else if (RValue_Kind(&result) == VALUE_REAL) {
            out = result.val;
        }
        // Only after the text has been copied out may the result be released, since the string
        // belongs to it.
        RValue_Free(&result);
        return out;
    }
};

TEST_F(NetworkBuiltinsTest, ErrorsAndResultsOfBadArguments) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        double result;
        const char* error; // null: none
    };
    std::vector<Case> cases;
    cases.push_back({"network_create_socket", {Real(2)}, -1, "Error: Bluetooth not yet implemented"});
    // The same bad index gives 0 from network_connect but -1 from network_connect_raw two cases
    // on; both raise the error.
    cases.push_back({"network_connect", {Real(-1), Text("127.0.0.1"), Real(80)}, 0, "Illegal socket index"});
    cases.push_back({"network_connect", {Real(0), Text("127.0.0.1")}, 0, "Illegal argument count"});
    cases.push_back({"network_connect_raw", {Real(-2), Text("x"), Real(1)}, -1, "Illegal socket index"});
    cases.push_back({"network_connect", {Real(1023), Text("127.0.0.1"), Real(1)}, -1, nullptr}); // no socket there
    // Too large an index is refused quietly, unlike the negative ones above, which raise an error.
    cases.push_back({"network_connect_async", {Real(5000), Text("127.0.0.1"), Real(1)}, -1, nullptr});
    cases.push_back({"network_set_config", {Real(7), Real(0)}, -1, "network_set_config : unknown parameter"});
    // An id outside the table is ignored without an error, and the result is 0 as for a valid one.
    cases.push_back({"network_set_config", {Real(2), Real(1024)}, 0, nullptr});
    cases.push_back({"network_send_packet", {Real(3), Real(0), Real(4)}, -1, nullptr}); // a free slot
    cases.push_back({"network_send_raw", {Real(-1), Real(0), Real(4)}, -1, nullptr});
    // Slot 0 holds no socket either, yet the error expected is the one about the buffer. The UDP
    // case after it also names an empty slot and fails silently.
    cases.push_back({"network_send_broadcast", {Real(0), Real(9999), Real(12345), Real(4)}, -1, "Illegal Buffer ID"});
    cases.push_back({"network_send_udp", {Real(0), Text("127.0.0.1"), Real(9), Real(0), Real(1)}, -1, nullptr});
    cases.push_back({"network_set_timeout", {Real(1024), Real(10), Real(10)}, 0, nullptr});
    cases.push_back({"network_create_server",
                     {Real(0), Real(1), Real(1015)},
                     -1,
                     "Maximum number of clients for server must be less than 1014 on this platform"});
    for (Case& c : cases) {
        // Each case is judged by its own errors: exactly one with the given text, or none.
        m_errors.clear();
        EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
        if (c.error) {
            ASSERT_EQ(m_errors.size(), 1u) << c.name;
            EXPECT_EQ(m_errors[0], c.error);
        } else {
            EXPECT_TRUE(m_errors.empty()) << c.name << ": " << (m_errors.empty() ? "" : m_errors[0]);
        }
    }
    Drain();
    // None of the refused calls leaves an event behind, the asynchronous connect included.
    EXPECT_TRUE(m_events.empty());
    m_log.clear();
    Call("network_destroy", {Real(1024)});
    EXPECT_TRUE(LogHas("FreeSocket: Specified socket 1024 invalid\n"));
}

TEST_F(NetworkBuiltinsTest, SocketsServersAndConfig) {
    const double udp = Call("network_create_socket", {Real(1)});
    const double tcp = Call("network_create_socket", {Real(0)});
    // Slots are given out from the lowest free one, so the first two sockets get 0 and 1.
    EXPECT_EQ(udp, 0);
    EXPECT_EQ(tcp, 1);
    int port = 0;
    const int server = OpenServer(kSocketTCP, 4, false, &port);
    // Option 2 turns reliable UDP on for a socket and option 3 turns it off again.
    EXPECT_EQ(Call("network_set_config", {Real(2), Real(udp)}), 0);
    EXPECT_TRUE(Sock(int(udp))->reliable);
    EXPECT_EQ(Call("network_set_config", {Real(3), Real(udp)}), 0);
    EXPECT_FALSE(Sock(int(udp))->reliable);
    m_errors.clear();
    // Both options refuse a server's id, each with its own message; the comparison below checks
    // their order as well.
    Call("network_set_config", {Real(2), Real(server)});
    Call("network_set_config", {Real(3), Real(server)});
    EXPECT_EQ(m_errors, (std::vector<std::string>{"unable to enable reliable UDP on a server it must be a socket",
                                                  "unable to disable reliable UDP on a server it must be a socket"}));
    // Unlike options 2 and 3, this one accepts a server's id.
    EXPECT_EQ(Call("network_set_config", {Real(4), Real(server)}), 0);
    // The two times differ so that a swap of the read and the write limit would show.
    EXPECT_EQ(Call("network_set_timeout", {Real(udp), Real(300), Real(400)}), 0);
    EXPECT_EQ(Sock(int(udp))->readTimeout, 300);
    EXPECT_EQ(Sock(int(udp))->writeTimeout, 400);
    std::string text;
    Call("network_resolve", {Text("localhost")}, &text);
    EXPECT_EQ(text, "127.0.0.1");
    Call("network_resolve", {Text("no-such-host.invalid")}, &text);
    EXPECT_EQ(text, "");
    // network_create_socket_ext binds at once; the port of a listening server is refused.
    EXPECT_EQ(Call("network_create_socket_ext", {Real(0), Real(port)}), -1);
    Call("network_destroy", {Real(udp)});
    EXPECT_FALSE(g_SocketTable[int(udp)].inUse);
}

TEST_F(NetworkBuiltinsTest, AsyncConnectPostsItsResult) {
    int port = 0;
    OpenServer(kSocketTCP, 4, false, &port);
    const double client = Call("network_create_socket", {Real(0)});
    // Blocking connects: the result event comes at once, the result is the socket id.
    EXPECT_EQ(Call("network_connect_async", {Real(client), Text("127.0.0.1"), Real(port)}), client);
    Drain();
    ASSERT_EQ(EventsOfType(4).size(), 1u);
    EXPECT_EQ(EventsOfType(4)[0].Num("succeeded"), 1);
    // Non-blocking connects: network_connect returns 0 at once, network_connect_async posts one event at once and
    // one when the connect ends.
    m_events.clear();
    // Option 1 switches the connects to non-blocking; the sockets used from here on depend on it.
    EXPECT_EQ(Call("network_set_config", {Real(1), Real(1)}), 0);
    const double second = Call("network_create_socket", {Real(0)});
    EXPECT_EQ(Call("network_connect_async", {Real(second), Text("127.0.0.1"), Real(port)}), second);
    Drain();
    EXPECT_EQ(EventsOfType(4).size(), 1u);
    // The count goes from one to two without a clear in between, so the event at index 1 is the
    // one posted when the connect ended.
    ASSERT_TRUE(PumpUntil([&] { return EventsOfType(4).size() == 2; }));
    EXPECT_EQ(EventsOfType(4)[1].Num("succeeded"), 1);
    // A refused async connect fails at once, without the time-out.
    m_events.clear();
    const double third = Call("network_create_socket", {Real(0)});
    int closedPort = 0;
    // The server is opened only to learn a port number and is freed at once, which leaves the port
    // without a listener.
    FreeSocket(OpenServer(kSocketTCP, 1, true, &closedPort));
    const double r = Call("network_connect", {Real(third), Text("127.0.0.1"), Real(closedPort)});
    // A refusal on loopback may be known during the call or only afterwards. A result of 0 means
    // that the connect is still under way and its failure comes as an event; a negative result is
    // the failure itself.
    if (r == 0) {
        ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(4).empty(); }, 1000));
        EXPECT_EQ(EventsOfType(4)[0].Num("succeeded"), 0);
    } else {
        EXPECT_LT(r, 0);
    }
}

TEST_F(NetworkBuiltinsTest, SendSizesAreBoundedByTheBuffer) {
    int port = 0;
    OpenServer(kSocketTCP, 4, true, &port);
    const double client = Call("network_create_socket", {Real(0)});
    ASSERT_EQ(Call("network_connect_raw", {Real(client), Text("127.0.0.1"), Real(port)}), 0);
    const int buffer = Buffer_Create(8, buffer_fixed, 1);
    // The buffer has 8 bytes, so a request for 1048576 is cut down to 8.
    EXPECT_EQ(Call("network_send_raw", {Real(client), Real(buffer), Real(1 << 20)}), 8);
    // The payload is cut to 8 in the same way and the 12 header bytes are counted on top, which
    // makes 20.
    EXPECT_EQ(Call("network_send_packet", {Real(client), Real(buffer), Real(1 << 20)}), 20);
    // A negative size counts as 0: the header still goes out alone, 12 bytes.
    EXPECT_EQ(Call("network_send_packet", {Real(client), Real(buffer), Real(-5)}), 12);
    Buffer_Destroy(buffer);
}

} // namespace
