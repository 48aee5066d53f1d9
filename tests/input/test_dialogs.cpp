// Dialogs: the queue of asynchronous dialogs (one on screen, the next opened once the event of the one before is
// delivered), the keys of each kind's event map, logins with and without a user name, long defaults, the modal
// entry points, and the answers given without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/Async.h"
#include "input/Dialogs.h"

namespace {

// What async_load held during one delivered event. A key the map lacks gets no entry here, so at()
// throws for it, and comparing the whole of reals also proves that no other of the three numeric
// keys was set.
struct Event {
    int subtype = 0;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> reals;
};

std::vector<Event> Deliver() {
    // Static so that the lambda can reach it without a capture. It is emptied on each call and
    // returned by value, so events kept from an earlier call survive the next one.
    static std::vector<Event> seen;
    seen.clear();
    Async_ProcessRequests([](int subtype) {
        Event e;
        e.subtype = subtype;
        // The map is read inside the callback, while the event is being delivered, and the texts
        // are copied out of it.
        for (const char* k : {"result", "username", "password"})
            if (const char* t = DS_MapFindString(async_load, k)) e.texts[k] = t;
        for (const char* k : {"id", "value", "status"}) {
            // Left unset on purpose: it is read only when the lookup succeeds.
            double v;
            if (DS_MapFindReal(async_load, k, &v)) e.reals[k] = v;
        }
        seen.push_back(e);
    });
    return seen;
}

// A scripted backend: the answers given in order, and what each dialog was shown with.
struct Script {
    // 1 is OK or Yes, 0 is Cancel or No, -1 is a dialog that could not be shown.
    std::vector<int> answers;
    std::vector<std::string> texts; // what an input query or login answers with OK
    // One line per dialog, added when the backend is called, so its size tells how many have been
    // opened so far.
    std::vector<std::string> shown;
    size_t next = 0;
} g_Script;

// A script that has run out answers -1, as if the dialog could not be shown.
int Answer() { return g_Script.next < g_Script.answers.size() ? g_Script.answers[g_Script.next++] : -1; }
// Takes nothing from the scripted answers, so a message between two questions does not shift the
// answer the second one gets.
int FakeMessage(const char* caption, const char* text) {
    g_Script.shown.push_back(std::string("message ") + caption + ": " + text);
    return 1;
}
int FakeQuestion(const char* caption, const char* text) {
    g_Script.shown.push_back(std::string("question ") + caption + ": " + text);
    return Answer();
}
// Records the length of the default text instead of the text itself: "d1" appears as [2], no
// default as [0].
int FakeInput(const char* caption, const char* prompt, std::string* text, bool) {
    g_Script.shown.push_back(std::string("input ") + caption + ": " + prompt + " [" + std::to_string(text->size()) +
                             "]");
    const int a = Answer();
    // A text is used up only by an OK. After Cancel it stays for the next input query, and with no
    // text left an OK hands back the default unchanged.
    if (a == 1 && !g_Script.texts.empty()) {
        *text = g_Script.texts.front();
        g_Script.texts.erase(g_Script.texts.begin());
    }
    return a;
}
// Both strings carry the prompts or defaults in and the typed values out. An OK needs two scripted
// texts, user name first, or at() throws.
int FakeLogin(std::string* user, std::string* password) {
    g_Script.shown.push_back("login " + *user + " " + *password);
    const int a = Answer();
    if (a == 1) {
        *user = g_Script.texts.at(0);
        *password = g_Script.texts.at(1);
        g_Script.texts.clear();
    }
    return a;
}

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the requests also empties the dialog queue, so a dialog left by an earlier test
        // cannot hold back this test's first one.
        Async_Clear();
        g_Script = Script{};
        g_DialogBackend = DialogBackend{FakeMessage, FakeQuestion, FakeInput, FakeLogin};
    }
    void TearDown() override {
        Async_Clear();
        g_DialogBackend = Dialog_PlatformBackend();
    }
};

TEST_F(DialogsTest, OneDialogAtATimeInTheOrderAsked) {
    g_Script.answers = {1, 0};
    g_Script.texts = {"12.5 apples"};
    const int first = InputQuery_StartAsync("Game", "first?", "d1");
    const int second = InputQuery_StartAsync("Game", "second?", nullptr);
    EXPECT_NE(first, second);
    ASSERT_EQ(g_Script.shown.size(), 1u); // the second waits
    EXPECT_EQ(g_Script.shown[0], "input Game: first? [2]");
    // The first dialog has been answered already, but it keeps its place until its event is
    // delivered.
    EXPECT_EQ(DialogQueue_Count(), 2);
    const auto events = Deliver();
    // The first's delivery opens the second, whose answer is delivered in the same walk.
    ASSERT_EQ(g_Script.shown.size(), 2u);
    EXPECT_EQ(g_Script.shown[1], "input Game: second? [0]");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].subtype, 63);
    EXPECT_EQ(events[0].reals.at("id"), first);
    EXPECT_EQ(events[0].texts.at("result"), "12.5 apples");
    // The number at the start of the text; " apples" is ignored.
    EXPECT_EQ(events[0].reals.at("value"), 12.5);
    EXPECT_EQ(events[0].reals.at("status"), 1);
    EXPECT_EQ(events[1].reals.at("id"), second);
    // A cancelled query reports an empty result with value 0.
    EXPECT_EQ(events[1].texts.at("result"), "");
    EXPECT_EQ(events[1].reals.at("value"), 0);
    EXPECT_EQ(events[1].reals.at("status"), 0);
    EXPECT_EQ(DialogQueue_Count(), 0);
}

TEST_F(DialogsTest, QuestionMessageAndTheirMaps) {
    g_Script.answers = {1, 0};
    const int yes = Question_StartAsync("Cap", "sure?");
    auto events = Deliver();
    const int no = Question_StartAsync("Cap", "really?");
    const int msg = Message_StartAsync("Cap", "hello");
    const auto more = Deliver();
    events.insert(events.end(), more.begin(), more.end());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].reals, (std::map<std::string, double>{{"id", yes}, {"value", 1}, {"status", 1}}));
    EXPECT_EQ(events[0].texts.at("result"), "1");
    EXPECT_EQ(events[1].reals, (std::map<std::string, double>{{"id", no}, {"value", 0}, {"status", 0}}));
    EXPECT_EQ(events[1].texts.at("result"), "");
    // A message has neither a value nor a result, only its id and status.
    EXPECT_EQ(events[2].reals, (std::map<std::string, double>{{"id", msg}, {"status", 1}}));
    EXPECT_TRUE(events[2].texts.empty());
    EXPECT_EQ(g_Script.shown,
              (std::vector<std::string>{"question Cap: sure?", "question Cap: really?", "message Cap: hello"}));
}

// The status of an accepted login is the byte length of the user name plus one, or 0 for an empty
// name: "ab" gives 2 + 1 = 3, and the last name, three characters in five bytes, gives 6.
TEST_F(DialogsTest, Logins) {
    const struct {
        int answer;
        const char* user;
        const char* password;
        double status;
    } cases[] = {
        {1, "ab", "pw#x", 3},            // two bytes of user name: status 3, both texts unchanged
        {1, "", "secret", 0},            // no user name: status 0, the password still given
        {0, "", "", 0},                  // cancelled
        {-1, "", "", 0},                 // not shown
        {1, "\xc3\xa9t\xc3\xa9", "", 6}, // the user name's length in bytes
    };
    for (const auto& c : cases) {
        // A fresh script also sets next back to 0 and empties shown, so at(0) below is this case's
        // own dialog.
        g_Script = Script{};
        g_Script.answers = {c.answer};
        g_Script.texts = {c.user, c.password};
        const int id = Login_StartAsync("name", "pass");
        EXPECT_EQ(g_Script.shown.at(0), "login name pass");
        const auto events = Deliver();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].reals.at("id"), id);
        EXPECT_EQ(events[0].reals.at("status"), c.status) << c.user;
        EXPECT_EQ(events[0].texts.at("username"), c.answer == 1 ? c.user : "");
        EXPECT_EQ(events[0].texts.at("password"), c.answer == 1 ? c.password : "");
    }
}

// Both directions stop at 8193 bytes: the 9000-byte default before the backend sees it, and the
// 20000-byte answer before it reaches the event map.
TEST_F(DialogsTest, LongDefaultsAndAnswersAreCut) {
    g_Script.answers = {1};
    g_Script.texts = {std::string(20000, 'y')};
    InputQuery_StartAsync("c", "p", std::string(9000, 'x').c_str());
    EXPECT_EQ(g_Script.shown.at(0), "input c: p [8193]");
    const auto events = Deliver();
    EXPECT_EQ(events.at(0).texts.at("result").size(), 8193u);
}

TEST_F(DialogsTest, AnswersForRequestsNoLongerListedChangeNothing) {
    g_Script.answers = {1};
    const int id = Message_StartAsync("c", "t");
    // An id that no request has. The pending message must still deliver exactly one event
    // afterwards.
    DialogRequest_Complete(id + 100, 5, "nobody");
    DialogRequest_CompleteLogin(id + 100, 3, "abc#d");
    EXPECT_EQ(Deliver().size(), 1u);
    DialogRequest_Complete(id, 5, "late"); // delivered already
    EXPECT_EQ(Deliver().size(), 0u);
}

TEST_F(DialogsTest, ClearingTheRequestListEmptiesTheQueue) {
    g_Script.answers = {-1, -1, -1};
    Question_StartAsync("c", "one");
    Question_StartAsync("c", "two");
    // "one" was answered with -1 at once, yet without a delivery it still counts and keeps "two"
    // waiting.
    EXPECT_EQ(DialogQueue_Count(), 2);
    Async_Clear();
    EXPECT_EQ(DialogQueue_Count(), 0);
    Message_StartAsync("c", "after"); // shown at once: nothing older is left
    EXPECT_EQ(g_Script.shown.back(), "message c: after");
}

TEST_F(DialogsTest, ModalEntryPoints) {
    // Used in call order: the three input queries take 0, 1 and -1, the three questions 1, 0 and
    // -1. "typed" survives the first query because only an OK takes it.
    g_Script.answers = {0, 1, -1, 1, 0, -1};
    g_Script.texts = {"typed"};
    std::string answer = "untouched";
    EXPECT_FALSE(InputQuery_Modal("c", "p", "default", &answer));
    // Cancel leaves the caller's string alone; not even the default is written to it.
    EXPECT_EQ(answer, "untouched");
    EXPECT_TRUE(InputQuery_Modal("c", "p", "default", &answer));
    EXPECT_EQ(answer, "typed");
    EXPECT_FALSE(InputQuery_Modal("c", "p", nullptr, &answer)); // could not be shown: as Cancel
    EXPECT_EQ(answer, "typed");
    EXPECT_TRUE(ShowQuestion_Modal("c", "q"));
    EXPECT_FALSE(ShowQuestion_Modal("c", "q"));
    EXPECT_FALSE(ShowQuestion_Modal("c", "q"));
    EXPECT_EQ(Async_PendingCount(), 0); // modal dialogs never answer a request
}

TEST_F(DialogsTest, WithoutADisplayEveryDialogIsAnsweredAtOnce) {
    g_DialogBackend = Dialog_PlatformBackend();
    const char* display = std::getenv("DISPLAY");
    // Copied before the variable is removed, since the pointer from getenv may not stay valid
    // after that.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int input = InputQuery_StartAsync("c", "name?", "dflt");
    const int login = Login_StartAsync("u", "p");
    const int question = Question_StartAsync("c", "ok?");
    const int message = Message_StartAsync("c", "note");
    const auto events = Deliver();
    ASSERT_EQ(events.size(), 4u);
    // An input query that cannot be shown ends like a cancelled one: the result is empty, not
    // "dflt".
    EXPECT_EQ(events[0].reals, (std::map<std::string, double>{{"id", input}, {"value", 0}, {"status", 0}}));
    EXPECT_EQ(events[0].texts.at("result"), "");
    EXPECT_EQ(events[1].reals, (std::map<std::string, double>{{"id", login}, {"status", 0}}));
    EXPECT_EQ(events[1].texts.at("username"), "");
    EXPECT_EQ(events[2].reals, (std::map<std::string, double>{{"id", question}, {"value", 0}, {"status", 0}}));
    // A message needs no choice from the user, so it still reports status 1.
    EXPECT_EQ(events[3].reals, (std::map<std::string, double>{{"id", message}, {"status", 1}}));
    std::string answer = "kept";
    EXPECT_FALSE(InputQuery_Modal("c", "p", "d", &answer));
    EXPECT_EQ(answer, "kept");
    EXPECT_FALSE(ShowQuestion_Modal("c", "q"));
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
