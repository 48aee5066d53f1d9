// Function_Stubs.cpp: the names of services this platform lacks (advertising, analytics, social service, rating,
// clickable links, phone tiles, push notifications, consoles and stores, retired store platforms). Each reads its
// arguments with the usual getters, so a wrong kind is still the getter's error, checks the few limits it has, may
// write one line on the debug console, and answers a fixed result. The push family keeps a small event list.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "builtins/QuibFamily.h"
#include "foundation/Console.h"
#include "foundation/Mutex.h"

namespace {

#include "builtins/QuibStubNames.inc"

// Backs script functions that have no real service behind them with a few small shared handlers.
// The Init functions bind each name to a handler and an argument count through Function_Add, and
// many names share one handler, so changing a handler changes every name bound to it. A handler
// leaves its outcome in result, or leaves result untouched when there is nothing to answer. Apart
// from these, a linked list of push events is filled by PushEvent_Create and PushEvent_Queue,
// counted by Push_QueuedCount and emptied by Push_Clear, all under one mutex. The script-facing
// push functions do not touch that list.
constexpr const char* kPhoneLine = "Windows Phone functionality not supported on this platform\n";

// Starts null and is only handed to Mutex_GetNamed; code that needs the lock goes through
// PushLock().
std::atomic<Mutex*> s_pushLock{nullptr};
// Newest event first. The list owns its nodes and their data, and is read or changed only while
// PushLock() is held.
PushEvent* s_pushHead = nullptr;

Mutex* PushLock() { return Mutex_GetNamed(s_pushLock, "PushQMutex"); }

// Frees the old value first, because creating the string overwrites result.
void SetEmpty(RValue& result) {
    RValue_Free(&result);
    RValue_CreateString(&result, "");
    result.flags = 0;
}

// Stops at argc, so missing arguments are skipped without an error: with n = 4 and argc = 2 only
// arguments 0 and 1 are read. The values are dropped; the getter's kind check is the point of the
// call.
void ReadTexts(int argc, RValue* args, int n) {
    for (int i = 0; i < n && i < argc; ++i) (void)Arg_GetString(args, argc, i);
}

// Here n is a count, not an end index: from = 0 and n = 3 reads arguments 0, 1 and 2, or fewer
// when argc is smaller.
void ReadNumbers(int argc, RValue* args, int from, int n) {
    for (int i = from; i < from + n && i < argc; ++i) (void)Arg_GetReal(args, argc, i);
}

// Advertising slots are 0 to 4; the slot is taken unsigned, so a negative one is refused too. An absent slot is 0.
bool CheckAdSlot(int argc, RValue* args, int index) {
    // A slot of -1 becomes 4294967295, so the single upper test below covers both ends of the
    // range.
    const uint32_t slot = index < argc ? static_cast<uint32_t>(Arg_GetInt32(args, argc, index)) : 0u;
    if (slot > 4) {
        Runtime_Error("Illegal advertising slot number");
        return false;
    }
    return true;
}

// ---- console and store stubs ----

void F_ConsoleStub(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, -1.0); }

void F_Win8Stub(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, 0.0);
    DebugConsole->Output("Windows8 functionality not supported\n");
}

void F_UwpStub(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, 0.0);
    DebugConsole->Output("Windows UWP functionality not supported\n");
}

// ---- advertising and rating ----

void F_AdsEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadNumbers(argc, args, 0, 3); }
// Registered with five arguments but reads just the first two, so the kinds of the other three are
// not checked.
void F_QuibEnableAds(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadNumbers(argc, args, 0, 2); }
// The return value is ignored because nothing follows the check; raising the error for a bad slot
// is all this does. Quib_DisableAds is registered with no arguments and so passes as slot 0.
void F_AdsDisable(RValue&, CInstance*, CInstance*, int argc, RValue* args) { CheckAdSlot(argc, args, 0); }

void F_AdsGetDisplaySize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A refused slot leaves result as the caller set it up. Width and height share this handler,
    // since both answer 0.
    if (CheckAdSlot(argc, args, 0)) RValue_SetReal(&result, 0.0);
}

void F_AdsMove(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The two numbers are read before the slot, which is the third argument, so a wrong kind among
    // them is met before a bad slot number.
    ReadNumbers(argc, args, 0, 2);
    CheckAdSlot(argc, args, 2);
}

// This and the next three differ only in how many texts they read, and none of them sets result.
// The number read can be below the registered count: ads_setup takes two arguments and only its
// first is read.
void F_ReadOneText(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadTexts(argc, args, 1); }
void F_ReadTwoTexts(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadTexts(argc, args, 2); }
void F_ReadThreeTexts(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadTexts(argc, args, 3); }
void F_ReadFourTexts(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ReadTexts(argc, args, 4); }
void F_Zero(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, 0.0); }
void F_MinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, -1.0); }
void F_EmptyText(RValue& result, CInstance*, CInstance*, int, RValue*) { SetEmpty(result); }
void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// ---- analytics ----

void F_AnalyticsEventExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    (void)Arg_GetString(args, argc, 0);
    // Argument 0 is the event name and the rest come in pairs. Integer division drops an unpaired
    // last argument: argc = 6 gives 2 pairs, and argument 5 is not looked at.
    const int pairs = argc > 1 ? (argc - 1) / 2 : 0;
    // Collected over the whole loop so that several bad pairs raise one error rather than one
    // each.
    bool malformed = false;
    for (int p = 0; p < pairs; ++p) {
        // Pair p sits at 1 + 2p and 2 + 2p, so pair 1 is arguments 3 and 4. The pair count above
        // keeps both indexes below argc.
        const RValue* key = &args[1 + 2 * p];
        const RValue* value = &args[2 + 2 * p];
        if (RValue_Kind(key) != VALUE_STRING || RValue_Kind(value) != VALUE_REAL) malformed = true;
    }
    if (malformed) Runtime_Error("malformed analytics parameter must be string, number pair");
}

// ---- social service ----

void F_MapLeaderboard(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ReadTexts(argc, args, 2);
    // The number is optional: it is read only when exactly three arguments came.
    if (argc == 3) (void)Arg_GetReal(args, argc, 2);
}

// Asks for both arguments whatever argc is, unlike the ReadTexts handlers, so a short call is left
// to the getters.
void F_SendResult(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    (void)Arg_GetReal(args, argc, 0);
    (void)Arg_GetString(args, argc, 1);
}

// ---- phone tiles ----

void F_PhoneLine(RValue&, CInstance*, CInstance*, int, RValue*) { DebugConsole->Output("%s", kPhoneLine); }

// Differs from F_PhoneLine in setting result to 0; F_PhoneLine leaves it alone.
void F_PhoneLineZero(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, 0.0);
    DebugConsole->Output("%s", kPhoneLine);
}

// Making the usage text a template argument gives each name its own function with the plain
// handler signature, so no extra data has to travel through Function_Add. Such an argument must be
// a named array with static storage; a string literal is not accepted here.
template <const char* Usage>
void F_PhoneText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The answer is 0 either way. Wrong arguments change only which line is printed and raise no
    // runtime error.
    RValue_SetReal(&result, 0.0);
    if (argc == 1 && RValue_Kind(&args[0]) == VALUE_STRING)
        DebugConsole->Output("%s", kPhoneLine);
    else
        DebugConsole->Output("%s", Usage);
}

// Defines one named usage array by joining adjacent literals, which is why text must itself be a
// literal: kUsageTitle becomes "incorrect arguments to winphone_tile_title( title )" plus a
// newline.
#define PHONE_USAGE(id, text) constexpr char id[] = "incorrect arguments to " text "\n";
PHONE_USAGE(kUsageTitle, "winphone_tile_title( title )")
PHONE_USAGE(kUsageBackTitle, "winphone_tile_back_title( title )")
PHONE_USAGE(kUsageBackContent, "winphone_tile_back_content( content )")
PHONE_USAGE(kUsageBackContentWide, "winphone_tile_back_content_wide( content )")
PHONE_USAGE(kUsageFrontImage, "winphone_tile_front_image( filename )")
PHONE_USAGE(kUsageFrontImageSmall, "winphone_tile_front_image_small( filename )")
PHONE_USAGE(kUsageFrontImageWide, "winphone_tile_front_image_wide( filename )")
PHONE_USAGE(kUsageBackImage, "winphone_tile_back_image( filename )")
PHONE_USAGE(kUsageBackImageWide, "winphone_tile_back_image_wide( filename )")
PHONE_USAGE(kUsageIconImage, "winphone_tile_icon_image( filename )")
PHONE_USAGE(kUsageSmallIconImage, "winphone_tile_small_icon_image( filename )")
PHONE_USAGE(kUsageSmallBackgroundImage, "winphone_tile_small_background_image( filename )")
#undef PHONE_USAGE

void F_PhoneCycleImages(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Registered with -1 instead of a fixed count, so the range of 1 to 9 is enforced here.
    // Testing argc < 1 first also keeps args[0] from being read when there are no arguments. Only
    // the first argument has to be a string.
    if (argc < 1 || argc > 9 || RValue_Kind(&args[0]) != VALUE_STRING) {
        DebugConsole->Output(
            "incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )\n");
        Runtime_Error("Illegal argument count");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < argc; ++i)
        if (RValue_Kind(&args[i]) == VALUE_STRING) names.emplace_back(RValue_StringText(&args[i]));
    DebugConsole->Output("%s", kPhoneLine);
}

// ---- push notifications ----

void F_PushLocalNotification(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, 0.0);
    DebugConsole->Output("Push notification functionality not supported on this platform\n");
}

} // namespace

// These three hand out references to the same tables the Init functions walk, so a caller sees the
// names that get registered.
const std::vector<StubName>& Quib_ConsoleStubNames() { return kConsoleNames; }
const std::vector<StubName>& Quib_Win8StubNames() { return kWin8Names; }
const std::vector<StubName>& Quib_UwpStubNames() { return kUwpNames; }

// Builds an event and passes it straight to the queue, which then owns it. The text is copied, so
// the caller keeps its own buffer; a null text leaves data null, which stays distinct from an
// empty one.
void PushEvent_Create(bool flag, int32_t type, const char* text) {
    auto* event = new PushEvent();
    event->next = nullptr;
    event->flag = flag;
    event->type = type;
    event->data = nullptr;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        // One extra byte holds the terminator: "abc" takes 4 bytes, and the copy below brings the
        // zero along.
        event->data = new char[n + 1];
        std::memcpy(event->data, text, n + 1);
    }
    PushEvent_Queue(event);
}

// Takes ownership of the event. It must come from new and its data from new[] or be null, because
// Push_Clear deletes both. Queuing an event that is already in the list would corrupt the links.
// Null is ignored.
void PushEvent_Queue(PushEvent* event) {
    if (event == nullptr) return;
    // Printed before the event is linked: once it is in the list, another thread may run
    // Push_Clear and delete it, so it must not be read after the lock is released.
    DebugConsole->Output("Queue PushEvent: type=%d\n", event->type);
    MutexLock guard(PushLock());
    // Insertion at the head needs no walk and reverses the order: queuing A and then B leaves B
    // before A.
    event->next = s_pushHead;
    s_pushHead = event;
}

// Nothing on this platform delivers push events; they stay queued until cleared.
void Push_ProcessEvents() {}

// Walks the whole list under the lock. The number can be out of date as soon as the lock is
// released.
int Push_QueuedCount() {
    MutexLock guard(PushLock());
    int n = 0;
    for (PushEvent* e = s_pushHead; e != nullptr; e = e->next) ++n;
    return n;
}

void Push_Clear() {
    MutexLock guard(PushLock());
    while (s_pushHead != nullptr) {
        // The link is saved first because the node holding it is deleted two lines below. Deleting
        // null data is harmless, and the loop leaves the head null, so the list can be filled
        // again.
        PushEvent* next = s_pushHead->next;
        delete[] s_pushHead->data;
        delete s_pushHead;
        s_pushHead = next;
    }
}

void InitPushFunctions() {
    SilentConsole->Output("InitPushFunctions...");
    // The only name here that prints a line and answers 0; the others answer -1 silently.
    Function_Add("push_local_notification", F_PushLocalNotification, 4, false);
    Function_Add("push_get_first_local_notification", F_MinusOne, 1, false);
    Function_Add("push_get_next_local_notification", F_MinusOne, 1, false);
    Function_Add("push_cancel_local_notification", F_MinusOne, 1, false);
    Function_Add("push_get_application_badge_number", F_MinusOne, 0, false);
    Function_Add("push_set_application_badge_number", F_MinusOne, 1, false);
}

void InitWin8Functions() {
    // One handler serves the whole table, so it cannot tell which name was called; only the
    // argument count varies by entry.
    for (const StubName& n : kWin8Names) Function_Add(n.name, F_Win8Stub, n.argCount, false);
    for (const StubName& n : kUwpNames) Function_Add(n.name, F_UwpStub, n.argCount, false);
}

void InitConsoleStubFunctions() {
    for (const StubName& n : kConsoleNames) Function_Add(n.name, F_ConsoleStub, n.argCount, false);
}

// Advertising and rating, clickables, social service, analytics, phone tiles and the extension stubs, each group
// registered at its place in the family's table by InitQuibFunctions.
void InitAdsFunctions() {
    Function_Add("Quib_EnableAds", F_QuibEnableAds, 5, false);
    Function_Add("Quib_DisableAds", F_AdsDisable, 0, false);
    Function_Add("Quib_LeaveRating", F_ReadFourTexts, 4, false);
    Function_Add("ads_enable", F_AdsEnable, 3, false);
    Function_Add("ads_disable", F_AdsDisable, 1, false);
    Function_Add("ads_event", F_ReadOneText, 1, false);
    Function_Add("ads_event_preload", F_ReadOneText, 1, false);
    Function_Add("ads_get_display_width", F_AdsGetDisplaySize, 1, false);
    Function_Add("ads_get_display_height", F_AdsGetDisplaySize, 1, false);
    Function_Add("ads_move", F_AdsMove, 3, false);
    Function_Add("ads_interstitial_available", F_Zero, 0, false);
    Function_Add("ads_interstitial_display", F_Zero, 0, false);
    Function_Add("ads_engagement_available", F_Zero, 1, false);
    Function_Add("ads_engagement_launch", F_Nothing, 1, false);
    Function_Add("ads_engagement_active", F_Zero, 1, false);
    Function_Add("ads_setup", F_ReadOneText, 2, false);
    Function_Add("ads_set_reward_callback", F_Nothing, 1, false);
}

void InitClickableFunctions() {
    Function_Add("clickable_add", F_Nothing, 6, false);
    Function_Add("clickable_add_ext", F_Nothing, 8, false);
    Function_Add("clickable_change", F_Nothing, 4, false);
    Function_Add("clickable_change_ext", F_Nothing, 5, false);
    Function_Add("clickable_delete", F_Nothing, 1, false);
    Function_Add("clickable_exists", F_Nothing, 1, false);
    Function_Add("clickable_set_style", F_Nothing, 2, false);
    // Same handler as Quib_LeaveRating, so both names check their four texts alike.
    Function_Add("shop_leave_rating", F_ReadFourTexts, 4, false);
}

void InitSocialFunctions() {
    // The Quib_OF_ names and the openfeint_ and achievement_ names below are two sets over the
    // same handlers; Quib_OF_AddLeaderboard and achievement_map_leaderboard both run
    // F_MapLeaderboard, for example. Keep the pairs in step when rebinding one.
    Function_Add("Quib_OF_StartDashboard", F_Nothing, 0, false);
    Function_Add("Quib_OF_AddAchievement", F_ReadTwoTexts, 2, false);
    Function_Add("Quib_OF_AddLeaderboard", F_MapLeaderboard, 3, false);
    Function_Add("Quib_OF_SendChallenge", F_ReadThreeTexts, 3, false);
    Function_Add("Quib_OF_SendInvite", F_ReadOneText, 1, false);
    Function_Add("Quib_OF_SendSocial", F_ReadThreeTexts, 3, false);
    Function_Add("Quib_OF_SetURL", F_ReadOneText, 1, false);
    Function_Add("Quib_OF_AcceptChallenge", F_EmptyText, 0, false);
    Function_Add("Quib_OF_IsOnline", F_Zero, 0, false);
    Function_Add("Quib_OF_SendChallengeResult", F_SendResult, 2, false);
    Function_Add("openfeint_start", F_Nothing, 0, false);
    Function_Add("achievement_map_achievement", F_ReadTwoTexts, 2, false);
    Function_Add("achievement_map_leaderboard", F_MapLeaderboard, 3, false);
    Function_Add("openfeint_send_challenge", F_ReadThreeTexts, 3, false);
    Function_Add("openfeint_send_invite", F_ReadOneText, 1, false);
    Function_Add("openfeint_send_social", F_ReadThreeTexts, 3, false);
    Function_Add("openfeint_set_url", F_ReadOneText, 1, false);
    Function_Add("openfeint_accept_challenge", F_EmptyText, 0, false);
    Function_Add("achievement_login_status", F_Zero, 0, false);
    Function_Add("openfeint_send_result", F_SendResult, 2, false);
}

void InitAnalyticsFunctions() {
    Function_Add("analytics_event", F_ReadOneText, 1, false);
    // The -1 stands in place of a fixed count, since the number of key and value pairs varies; the
    // handler works it out from argc.
    Function_Add("analytics_event_ext", F_AnalyticsEventExt, -1, false);
}

void InitPhoneTileFunctions() {
    Function_Add("winphone_tile_title", F_PhoneText<kUsageTitle>, 1, false);
    // The count and colour names use F_PhoneLine, which checks no arguments, whereas the
    // F_PhoneText names each need their own usage text.
    Function_Add("winphone_tile_count", F_PhoneLine, 1, false);
    Function_Add("winphone_tile_back_title", F_PhoneText<kUsageBackTitle>, 1, false);
    Function_Add("winphone_tile_back_content", F_PhoneText<kUsageBackContent>, 1, false);
    Function_Add("winphone_tile_back_content_wide", F_PhoneText<kUsageBackContentWide>, 1, false);
    Function_Add("winphone_tile_front_image", F_PhoneText<kUsageFrontImage>, 1, false);
    Function_Add("winphone_tile_front_image_small", F_PhoneText<kUsageFrontImageSmall>, 1, false);
    Function_Add("winphone_tile_front_image_wide", F_PhoneText<kUsageFrontImageWide>, 1, false);
    Function_Add("winphone_tile_back_image", F_PhoneText<kUsageBackImage>, 1, false);
    Function_Add("winphone_tile_back_image_wide", F_PhoneText<kUsageBackImageWide>, 1, false);
    Function_Add("winphone_tile_background_color", F_PhoneLine, 1, false);
    Function_Add("winphone_tile_background_colour", F_PhoneLine, 1, false);
    Function_Add("winphone_tile_icon_image", F_PhoneText<kUsageIconImage>, 1, false);
    Function_Add("winphone_tile_small_icon_image", F_PhoneText<kUsageSmallIconImage>, 1, false);
    Function_Add("winphone_tile_wide_content", F_PhoneLineZero, 2, false);
    Function_Add("winphone_tile_cycle_images", F_PhoneCycleImages, -1, false);
    Function_Add("winphone_tile_small_background_image", F_PhoneText<kUsageSmallBackgroundImage>, 1, false);
}

void InitExtensionStubFunctions() {
    // The handlers match the kinds in the names: the first answers the number 0, the second an
    // empty string.
    Function_Add("extension_stubfunc_real", F_Zero, 0, false);
    Function_Add("extension_stubfunc_string", F_EmptyText, 0, false);
}
