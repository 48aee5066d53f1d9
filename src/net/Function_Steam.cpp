// Function_Steam.cpp: the steam_* built-ins. Each tests whether the Steam layer is up, reads its arguments with the
// argument getters, calls one operation of the Steam layer and writes its result; without Steam each answers its
// fixed not-initialised value (-1, 0, an int64 -1, an empty string, or nothing) and reads no argument, except
// steam_activate_overlay, which reads its argument first.
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "net/Steam.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// The value stays an int64 and does not pass through a real: a double holds whole numbers exactly
// only up to 2^53, so a 64-bit id or handle could come back changed.
void SetInt64(RValue& result, int64_t value) { result = RValue_MakeInt64(value); }
// A null text is answered as an empty string, so an operation may return null for "no text".
void SetText(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }

// ---- the common built-in: Steam tested, the operation's arguments read by their kinds, its result written ----------

// The not-initialised results that are no number: an empty string, or the result left as the VM preset it.
struct EmptyText {};
struct NoResult {};
// A whole-number real result (a tag type: older compilers take no floating-point template arguments).
template <int N>
struct Real {};

// The overload is picked at compile time by the static type of the operation's result or of its
// not-initialised value. An operation that returned plain int or bool would fit the double and the
// int64 overload equally well and would not compile, so the operations have to return one of the
// types listed here.
void Write(RValue& result, double value) { RValue_SetReal(&result, value); }
void Write(RValue& result, int64_t value) { SetInt64(result, value); }
void Write(RValue& result, const char* text) { SetText(result, text); }
// An operation that returns std::string by value hands over a temporary, so the pointer taken here
// is good only until the calling statement ends.
void Write(RValue& result, const std::string& text) { SetText(result, text.c_str()); }
void Write(RValue& result, EmptyText) { SetText(result, ""); }
void Write(RValue&, NoResult) {}
template <int N>
void Write(RValue& result, Real<N>) {
    RValue_SetReal(&result, N);
}

// Argument `i` read with the getter of the parameter's kind: text, i32, int64 (handles and ids taken as unsigned
// 64-bit values), real or bool.
template <class T>
T Read(RValue* args, int argc, int i) {
    // With `if constexpr` the branches not taken are discarded for a given T, so each getter only
    // has to suit its own type. For uint64_t the cast keeps the bits: an argument of -1 arrives as
    // 18446744073709551615.
    if constexpr (std::is_same_v<T, const char*>)
        return Arg_GetString(args, argc, i);
    else if constexpr (std::is_same_v<T, int32_t>)
        return Arg_GetInt32(args, argc, i);
    else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>)
        return T(Arg_GetInt64(args, argc, i));
    else if constexpr (std::is_same_v<T, double>)
        return Arg_GetReal(args, argc, i);
    else {
        // The condition depends on T, so it is tested only when a parameter type reaches this last
        // branch. An operation with, say, a float parameter stops the build here instead of being
        // read as a bool.
        static_assert(std::is_same_v<T, bool>, "a parameter kind the built-ins do not read");
        return Arg_GetBool(args, argc, i);
    }
}

// Calls the operation with its arguments, read in order (a braced list reads them left to right).
template <class R, class... P, size_t... I>
R Invoke(R (*op)(P...), RValue* args, int argc, std::index_sequence<I...>) {
    // For an operation taking (const char*, int32_t) this expands to a tuple of Read<const
    // char*>(args, argc, 0) and Read<int32_t>(args, argc, 1). With parentheses instead of the
    // braces the order of the reads would be unspecified. Text travels as a bare pointer; nothing
    // here copies it.
    return std::apply(op, std::tuple<P...>{Read<P>(args, argc, int(I))...});
}
template <class R, class... P>
R Invoke(R (*op)(P...), RValue* args, int argc) {
    // The indices come from the operation's own signature: three parameters give 0, 1, 2. Neither
    // argc nor the count given at registration decides how many arguments are read, so a parameter
    // added to an operation also needs a new count in InitSteamFunctions.
    return Invoke(op, args, argc, std::index_sequence_for<P...>());
}

// A steam_* built-in over one operation: without Steam it reads nothing and answers `NotInitialised`; with Steam it
// reads the operation's arguments and writes its result (nothing for an operation without one).
template <auto Op, auto NotInitialised>
void SteamBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!Steam_IsInitialised()) {
        // The type of the template value selects the Write overload: Real<-1>{} gives a real -1,
        // int64_t(-1) an int64 -1, EmptyText{} an empty string, and NoResult{} leaves the result
        // alone.
        Write(result, NotInitialised);
        return;
    }
    // The call inside decltype is never evaluated, so the operation runs once. The two cases have
    // to be separate because a void expression cannot be passed to Write.
    if constexpr (std::is_void_v<decltype(Invoke(Op, args, argc))>)
        Invoke(Op, args, argc);
    else
        Write(result, Invoke(Op, args, argc));
}

// The operations of the built-ins that fix some of their arguments.
double UploadScore(const char* board, int32_t score) { return SteamLeaderboard_UploadScore(board, score, -1, false); }
// The script's buffer goes where UploadScore and UploadScoreExt pass a fixed -1; `force` stays
// false, as in UploadScore.
double UploadScoreBuffer(const char* board, int32_t score, int32_t buffer) {
    return SteamLeaderboard_UploadScore(board, score, buffer, false);
}
double UploadScoreExt(const char* board, int32_t score, bool force) {
    return SteamLeaderboard_UploadScore(board, score, -1, force);
}
double UploadScoreBufferExt(const char* board, int32_t score, int32_t buffer, bool force) {
    return SteamLeaderboard_UploadScore(board, score, buffer, force);
}
// The three download wrappers differ in the second argument: 0 here, 1 around the user, 2 for
// friends. The range is passed on unchanged.
double DownloadGlobal(const char* board, int32_t start, int32_t end) {
    return SteamLeaderboard_DownloadScores(board, 0, start, end);
}
double DownloadAroundUser(const char* board, int32_t start, int32_t end) {
    return SteamLeaderboard_DownloadScores(board, 1, start, end);
}
// This built-in takes only the board, so the range is filled with 0, 0.
double DownloadFriends(const char* board) { return SteamLeaderboard_DownloadScores(board, 2, 0, 0); }
// Both reset wrappers return void, so SteamBuiltin takes its branch without a Write; only the flag
// tells them apart.
void ResetStats() { SteamStats_ResetAll(false); }
void ResetStatsAndAchievements() { SteamStats_ResetAll(true); }

// ---- built-ins of their own -------------------------------------------------------------------------------------

void F_SteamActivateOverlay(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The index is read before the test, so the getter's handling of a bad argument also takes
    // place without Steam. SteamBuiltin would test first, which is why this function has its own
    // body.
    const int32_t index = Arg_GetInt32(args, argc, 0);
    RValue_SetReal(&result, Steam_IsInitialised() ? SteamOverlay_Activate(index) : -1);
}

// The state itself is the answer, so both cases give a number, 1 or 0, and no operation is called.
void F_SteamInitialised(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, Steam_IsInitialised() ? 1 : 0);
}

void F_SteamFileWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!Steam_IsInitialised()) {
        RValue_SetReal(&result, -1);
        return;
    }
    // The text and its size have to be seen together before the call, which the generic wrapper
    // cannot do: it hands each argument straight to the operation.
    const char* name = Arg_GetString(args, argc, 0);
    const char* data = Arg_GetString(args, argc, 1);
    int32_t size = Arg_GetInt32(args, argc, 2);
    // The first `size` bytes of the text: never more than the text holds, never fewer than none.
    const size_t length = std::strlen(data);
    // This test has to come before the next one. Converted to size_t, a size of -5 would be a huge
    // number, count as longer than the text, and be cut to the whole length instead of to 0.
    if (size < 0) size = 0;
    // With the text "hello" a size of 10 becomes 5, while 3 stays 3. The length was measured by
    // strlen, so it ends at the first zero byte.
    if (size_t(size) > length) size = int32_t(length);
    RValue_SetReal(&result, SteamCloud_FileWrite(name, data, size));
}

void F_SteamFileRead(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!Steam_IsInitialised()) {
        SetText(result, "");
        return;
    }
    std::string text;
    // The operation fills the local string, and its return value is not looked at: if it puts
    // nothing there, the script gets an empty string.
    SteamCloud_FileRead(Arg_GetString(args, argc, 0), &text);
    SetText(result, text.c_str());
}

void F_SteamUgcSetItemTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!Steam_IsInitialised()) {
        RValue_SetReal(&result, -1);
        return;
    }
    const int64_t update = Arg_GetInt64(args, argc, 0);
    // The string elements of the array, in order (other elements, and an argument that is no array, give none).
    std::vector<std::string> texts;
    // Read has no kind for arrays, so the raw value is fetched and checked by hand: its kind and a
    // non-null array pointer, both before m_length is touched.
    const RValue* list = Arg_Value(args, argc, 1);
    if (RValue_Kind(list) == VALUE_ARRAY && list->pArray)
        for (int32_t i = 0; i < list->pArray->m_length; ++i)
            if (const char* t = RValue_StringText(list->pArray->Element(i))) texts.push_back(t);
    // The pointers are taken in a second pass, once `texts` has stopped growing. A push_back may
    // move the strings to new storage, and a short string can keep its characters inside the
    // object itself, so a pointer taken in the first loop could be left dangling.
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    // The pointers hold only while `texts` lives, that is until this function returns. Without
    // string elements the count is 0 and data() may be null.
    RValue_SetReal(&result, SteamUGC_SetItemTags(uint64_t(update), pointers.data(), int(pointers.size())));
}

} // namespace

// Starts the Steam layer and then binds each script name to its function. Nothing is decided here
// by whether the start succeeded; each built-in asks Steam_IsInitialised again when it is called.
void InitSteamFunctions() {
    Steam_Init();
    // Registered whether or not Steam started, in either runtime mode.
    Function_Add("steam_activate_overlay", F_SteamActivateOverlay, 1, false);
    // The number after the function is the argument count. It has to agree with the parameters of
    // the operation or wrapper, because those alone determine which argument indices are read.
    Function_Add("steam_is_overlay_enabled", SteamBuiltin<SteamOverlay_IsEnabled, Real<-1>{}>, 0, false);
    Function_Add("steam_is_overlay_activated", SteamBuiltin<SteamOverlay_IsActivated, Real<-1>{}>, 0, false);
    Function_Add("steam_get_persona_name", SteamBuiltin<SteamPersona_GetName, EmptyText{}>, 0, false);
    Function_Add("steam_initialised", F_SteamInitialised, 0, false);
    Function_Add("steam_is_cloud_enabled_for_app", SteamBuiltin<SteamCloud_IsEnabledForApp, Real<-1>{}>, 0, false);
    Function_Add("steam_is_cloud_enabled_for_account", SteamBuiltin<SteamCloud_IsEnabledForAccount, Real<-1>{}>, 0,
                 false);
    Function_Add("steam_file_persisted", SteamBuiltin<SteamCloud_FilePersisted, Real<-1>{}>, 1, false);
    Function_Add("steam_get_quota_total", SteamBuiltin<SteamCloud_GetQuotaTotal, Real<-1>{}>, 0, false);
    Function_Add("steam_get_quota_free", SteamBuiltin<SteamCloud_GetQuotaFree, Real<-1>{}>, 0, false);
    Function_Add("steam_file_write", F_SteamFileWrite, 3, false);
    Function_Add("steam_file_write_file", SteamBuiltin<SteamCloud_FileWriteFile, Real<-1>{}>, 2, false);
    Function_Add("steam_file_read", F_SteamFileRead, 1, false);
    Function_Add("steam_file_delete", SteamBuiltin<SteamCloud_FileDelete, Real<-1>{}>, 1, false);
    Function_Add("steam_file_exists", SteamBuiltin<SteamCloud_FileExists, Real<-1>{}>, 1, false);
    Function_Add("steam_file_size", SteamBuiltin<SteamCloud_FileSize, Real<-1>{}>, 1, false);
    Function_Add("steam_file_share", SteamBuiltin<SteamCloud_FileShare, Real<-1>{}>, 1, false);
    Function_Add("steam_is_screenshot_requested", SteamBuiltin<SteamScreenshot_IsRequested, Real<-1>{}>, 0, false);
    Function_Add("steam_send_screenshot", SteamBuiltin<SteamScreenshot_Send, Real<-1>{}>, 3, false);
    Function_Add("steam_is_user_logged_on", SteamBuiltin<SteamUser_IsLoggedOn, Real<-1>{}>, 0, false);
    // The answer without Steam is an int64 -1, not the real -1 of most of its neighbours, because
    // the template value is an int64_t.
    Function_Add("steam_get_user_steam_id", SteamBuiltin<SteamUser_GetSteamId, int64_t(-1)>, 0, false);
    Function_Add("steam_current_game_language", SteamBuiltin<SteamApps_GetCurrentLanguage, EmptyText{}>, 1, false);
    Function_Add("steam_available_languages", SteamBuiltin<SteamApps_GetAvailableLanguages, EmptyText{}>, 1, false);
    // This built-in and the three after it answer 0 without Steam, so a script cannot recognise
    // the missing layer by a -1 here.
    Function_Add("steam_activate_overlay_browser", SteamBuiltin<SteamOverlay_ActivateWebPage, Real<0>{}>, 1, false);
    Function_Add("steam_activate_overlay_user", SteamBuiltin<SteamOverlay_ActivateUser, Real<0>{}>, 2, false);
    Function_Add("steam_activate_overlay_store", SteamBuiltin<SteamOverlay_ActivateStore, Real<0>{}>, 1, false);
    Function_Add("steam_get_user_persona_name", SteamBuiltin<SteamPersona_RequestUserName, Real<0>{}>, 1, false);
    Function_Add("steam_set_achievement", SteamBuiltin<SteamAchievement_Set, Real<-1>{}>, 1, false);
    Function_Add("steam_get_achievement", SteamBuiltin<SteamAchievement_Get, Real<-1>{}>, 1, false);
    Function_Add("steam_clear_achievement", SteamBuiltin<SteamAchievement_Clear, Real<-1>{}>, 1, false);
    Function_Add("steam_set_stat_int", SteamBuiltin<SteamStat_SetInt, Real<-1>{}>, 2, false);
    Function_Add("steam_set_stat_float", SteamBuiltin<SteamStat_SetFloat, Real<-1>{}>, 2, false);
    Function_Add("steam_set_stat_avg_rate", SteamBuiltin<SteamStat_SetAvgRate, Real<-1>{}>, 3, false);
    Function_Add("steam_get_stat_int", SteamBuiltin<SteamStat_GetInt, Real<-1>{}>, 1, false);
    Function_Add("steam_get_stat_float", SteamBuiltin<SteamStat_GetFloat, Real<-1>{}>, 1, false);
    Function_Add("steam_get_stat_avg_rate", SteamBuiltin<SteamStat_GetAvgRate, Real<-1>{}>, 1, false);
    // NoResult fits the void wrappers: the result is left as it was both with and without Steam.
    Function_Add("steam_reset_all_stats", SteamBuiltin<ResetStats, NoResult{}>, 0, false);
    Function_Add("steam_reset_all_stats_achievements", SteamBuiltin<ResetStatsAndAchievements, NoResult{}>, 0, false);
    Function_Add("steam_stats_ready", SteamBuiltin<SteamStats_IsReady, Real<-1>{}>, 0, false);
    Function_Add("steam_create_leaderboard", SteamBuiltin<SteamLeaderboard_Create, Real<-1>{}>, 3, false);
    Function_Add("steam_upload_score", SteamBuiltin<UploadScore, Real<-1>{}>, 2, false);
    Function_Add("steam_download_scores_around_user", SteamBuiltin<DownloadAroundUser, Real<-1>{}>, 3, false);
    Function_Add("steam_download_scores", SteamBuiltin<DownloadGlobal, Real<-1>{}>, 3, false);
    Function_Add("steam_download_friends_scores", SteamBuiltin<DownloadFriends, Real<-1>{}>, 1, false);
    Function_Add("steam_upload_score_buffer", SteamBuiltin<UploadScoreBuffer, Real<-1>{}>, 3, false);
    Function_Add("steam_upload_score_ext", SteamBuiltin<UploadScoreExt, Real<-1>{}>, 3, false);
    Function_Add("steam_upload_score_buffer_ext", SteamBuiltin<UploadScoreBufferExt, Real<-1>{}>, 4, false);
    Function_Add("steam_get_app_id", SteamBuiltin<SteamUtils_GetAppId, Real<-1>{}>, 0, false);
    Function_Add("steam_get_user_account_id", SteamBuiltin<SteamUser_GetAccountId, Real<-1>{}>, 0, false);
    Function_Add("steam_ugc_download", SteamBuiltin<SteamUGC_Download, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_create_item", SteamBuiltin<SteamUGC_CreateItem, Real<-1>{}>, 2, false);
    // Without Steam this one leaves the result untouched, where the other item-update built-ins
    // write -1.
    Function_Add("steam_ugc_start_item_update", SteamBuiltin<SteamUGC_StartItemUpdate, NoResult{}>, 2, false);
    Function_Add("steam_ugc_set_item_title", SteamBuiltin<SteamUGC_SetItemTitle, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_set_item_description", SteamBuiltin<SteamUGC_SetItemDescription, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_set_item_visibility", SteamBuiltin<SteamUGC_SetItemVisibility, Real<-1>{}>, 2, false);
    // Registered with its own function because its second argument is an array, which Read rejects
    // at compile time.
    Function_Add("steam_ugc_set_item_tags", F_SteamUgcSetItemTags, 2, false);
    Function_Add("steam_ugc_set_item_content", SteamBuiltin<SteamUGC_SetItemContent, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_set_item_preview", SteamBuiltin<SteamUGC_SetItemPreview, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_submit_item_update", SteamBuiltin<SteamUGC_SubmitItemUpdate, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_get_item_update_progress", SteamBuiltin<SteamUGC_GetItemUpdateProgress, Real<-1>{}>, 2,
                 false);
    Function_Add("steam_ugc_subscribe_item", SteamBuiltin<SteamUGC_SubscribeItem, Real<-1>{}>, 1, false);
    Function_Add("steam_ugc_unsubscribe_item", SteamBuiltin<SteamUGC_UnsubscribeItem, Real<-1>{}>, 1, false);
    Function_Add("steam_ugc_num_subscribed_items", SteamBuiltin<SteamUGC_GetNumSubscribedItems, Real<-1>{}>, 0, false);
    Function_Add("steam_ugc_get_subscribed_items", SteamBuiltin<SteamUGC_GetSubscribedItems, Real<-1>{}>, 1, false);
    Function_Add("steam_ugc_get_item_install_info", SteamBuiltin<SteamUGC_GetItemInstallInfo, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_get_item_update_info", SteamBuiltin<SteamUGC_GetItemUpdateInfo, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_request_item_details", SteamBuiltin<SteamUGC_RequestItemDetails, Real<-1>{}>, 2, false);
    // The four create-query built-ins answer an int64 -1 without Steam, while the query setters
    // and the send below answer a real -1.
    Function_Add("steam_ugc_create_query_user", SteamBuiltin<SteamUGC_CreateQueryUser, int64_t(-1)>, 4, false);
    Function_Add("steam_ugc_create_query_user_ex", SteamBuiltin<SteamUGC_CreateQueryUserEx, int64_t(-1)>, 7, false);
    Function_Add("steam_ugc_create_query_all", SteamBuiltin<SteamUGC_CreateQueryAll, int64_t(-1)>, 3, false);
    Function_Add("steam_ugc_create_query_all_ex", SteamBuiltin<SteamUGC_CreateQueryAllEx, int64_t(-1)>, 5, false);
    Function_Add("steam_ugc_query_set_cloud_filename_filter",
                 SteamBuiltin<SteamUGC_QuerySetCloudFileNameFilter, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_set_match_any_tag", SteamBuiltin<SteamUGC_QuerySetMatchAnyTag, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_set_search_text", SteamBuiltin<SteamUGC_QuerySetSearchText, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_set_ranked_by_trend_days",
                 SteamBuiltin<SteamUGC_QuerySetRankedByTrendDays, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_add_required_tag", SteamBuiltin<SteamUGC_QueryAddRequiredTag, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_add_excluded_tag", SteamBuiltin<SteamUGC_QueryAddExcludedTag, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_set_return_long_description",
                 SteamBuiltin<SteamUGC_QuerySetReturnLongDescription, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_query_set_return_total_only", SteamBuiltin<SteamUGC_QuerySetReturnTotalOnly, Real<-1>{}>, 2,
                 false);
    Function_Add("steam_ugc_query_set_allow_cached_response",
                 SteamBuiltin<SteamUGC_QuerySetAllowCachedResponse, Real<-1>{}>, 2, false);
    Function_Add("steam_ugc_send_query", SteamBuiltin<SteamUGC_SendQuery, Real<-1>{}>, 1, false);
}

// No Steam call is made directly here: InitSteamFunctions is handed over as a registrar, and
// Steam_Init is reached only through it.
void Steam_Install() {
    // After the shader and vertex-format families of the same phase, before the push notifications.
    Runner_AddRegistrar(RegistrationPhase::Shaders, InitSteamFunctions);
}
