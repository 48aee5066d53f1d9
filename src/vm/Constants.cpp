// Constants.cpp: the named constant table and the built-in constants.
#include "vm/Constants.h"

#include "vm/AssetKinds.h"

#include "foundation/MessageBox.h"
#include "value/RValue.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
// Entry i here belongs with entry i of s_Values: Code_Constant_Add pushes to both and
// Code_Constant_Free clears both, so any other change must touch the two together. A name added
// twice keeps both entries, and since the searches run from the end, the later one answers.
std::vector<std::string> s_Names;
// The table owns what these values hold, and Code_Constant_Free releases it. The find and value
// functions return pointers into this vector, so such a pointer holds only until the next add,
// which may move the storage, or until the table is freed.
std::vector<RValue> s_Values;
// Raw names as handed over by Code_Constant_SetGameConstants, untrimmed and unchecked until
// Code_Constant_Prepare adds them. Code_Constant_Free leaves this list in place, so the table can
// be refilled from it.
std::vector<std::string> s_GameNames;

// Cuts bytes up to 32 from both ends, so tabs, line ends and other control characters go as well
// as spaces. The unsigned comparison keeps bytes above 127 (UTF-8 text) from counting as negative
// and being cut. Two spaces, "lives" and a tab give b = 2 and e = 7, hence "lives"; null or blank
// text gives an empty string.
std::string Trim(const char* text) {
    std::string s = text ? text : "";
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
    size_t e = s.size();
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

void Real(const char* name, double v) { Code_Constant_AddReal(name, v); }
// Names counting up from `first`, in order.
void Seq(std::initializer_list<const char*> names, double first) {
    // The value is used before it is stepped, so the first name gets exactly `first`. Values
    // depend on list position: a name put in the middle of a list shifts each one after it by one.
    for (const char* n : names) Real(n, first++);
}

// The platform names: systems, devices, browsers, the services' event and filter codes, asset kinds, data structure
// kinds and, in the newer runtime mode, the virtual keyboard's settings.
void PlatformConstants(bool newer) {
    // Fills the gap that Code_Constant_Init leaves between os_uwp (18) and os_tvos (20).
    Real("os_amazon", 19);
    // The order matters: each value is that of the matching plain os_ name plus 65536, so
    // os_llvm_linux is 65536 + 6 = 65542.
    Seq({"os_llvm_win32", "os_llvm_macosx", "os_llvm_psp", "os_llvm_ios", "os_llvm_android", "os_llvm_symbian",
         "os_llvm_linux", "os_llvm_winphone"},
        65536);
    Real("device_ios_unknown", -1);
    Seq({"device_ios_iphone", "device_ios_iphone_retina", "device_ios_ipad", "device_ios_ipad_retina",
         "device_ios_iphone5"},
        0);
    Real("device_emulator", 256);
    // Same value as device_ios_ipad in the run above, so the number alone does not tell the two
    // apart.
    Real("device_tablet", 2);
    // Starting at -1 puts browser_unknown at 0 and browser_ie at 1; the last name,
    // browser_ie_mobile, gets 10.
    Seq({"browser_not_a_browser", "browser_unknown", "browser_ie", "browser_firefox", "browser_chrome",
         "browser_safari", "browser_safari_mobile", "browser_opera", "browser_android_default", "browser_windows_store",
         "browser_tizen", "browser_ie_mobile"},
        -1);
    Seq({"of_challenge_win", "of_challenge_lose", "of_challenge_tie"}, 0);
    Seq({"leaderboard_type_number", "leaderboard_type_time_mins_secs"}, 0);
    Seq({"achievement_our_info", "achievement_friends_info", "achievement_leaderboard_info",
         "achievement_achievement_info", "achievement_pic_loaded", "achievement_challenge_completed",
         "achievement_challenge_completed_by_remote", "achievement_challenge_received",
         "achievement_challenge_list_received", "achievement_challenge_launched"},
        1002);
    // Set on its own because the run above ends at 1011 and this code does not follow on from it.
    Real("achievement_stat_event", 1015);
    Seq({"achievement_filter_all_players", "achievement_filter_friends_only", "achievement_filter_favorites_only",
         "achievement_filter_friends_alt"},
        0);
    Seq({"achievement_type_achievement_challenge", "achievement_type_achievement_score"}, 0);
    // The unknown kind takes -1 so that asset_object starts the real kinds at 0, ending with
    // asset_timeline at 8.
    Seq({"asset_unknown", "asset_object", "asset_sprite", "asset_sound", "asset_room", "asset_background", "asset_path",
         "asset_script", "asset_font", "asset_timeline"},
        -1);
    Seq({"ds_type_map", "ds_type_list", "ds_type_stack", "ds_type_queue", "ds_type_grid", "ds_type_priority"}, 1);
    // The older mode stops here, so the kbv_ names are not added and a lookup of one finds no
    // built-in constant.
    if (!newer) return;
    Seq({"kbv_type_default", "kbv_type_ascii", "kbv_type_url", "kbv_type_email", "kbv_type_numbers", "kbv_type_phone",
         "kbv_type_phone_name"},
        0);
    Seq({"kbv_returnkey_default", "kbv_returnkey_go", "kbv_returnkey_google", "kbv_returnkey_join",
         "kbv_returnkey_next", "kbv_returnkey_route", "kbv_returnkey_search", "kbv_returnkey_send",
         "kbv_returnkey_yahoo", "kbv_returnkey_done", "kbv_returnkey_continue", "kbv_returnkey_emergency"},
        0);
    Seq({"kbv_autocapitalize_none", "kbv_autocapitalize_words", "kbv_autocapitalize_sentences",
         "kbv_autocapitalize_characters"},
        0);
}
} // namespace

// Appends without looking for an existing entry of the same name: a repeat hides the earlier entry
// from the searches but still counts in Code_Constant_Count. A null name is stored as an empty
// one.
void Code_Constant_Add(const char* name, const RValue& value) {
    s_Names.push_back(name ? name : "");
    // The local starts out as a defined value before the copy is made into it. It is not freed at
    // the end, because its contents now belong to the table entry and are released by
    // Code_Constant_Free.
    RValue v = RValue_MakeUndefined();
    RValue_CopyInto(&v, &value);
    s_Values.push_back(v);
}

void Code_Constant_AddReal(const char* name, double value) { Code_Constant_Add(name, RValue_MakeReal(value)); }

void Code_Constant_AddString(const char* name, const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    Code_Constant_Add(name, v);
    // Code_Constant_Add made its own copy, so the temporary's hold on the string is given up here;
    // without this it would leak.
    RValue_Free(&v);
}

// Accepts a letter or underscore followed by letters, digits or underscores, so "lives_2" passes
// while "2lives" and "my const" fail. The ranges are plain ASCII and do not depend on the locale;
// null and empty text are refused.
bool Code_Constant_IsValidName(const char* text) {
    if (!text || !*text) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(text[0])) return false;
    for (const char* p = text + 1; *p; ++p)
        if (!alpha(*p) && !(*p >= '0' && *p <= '9')) return false;
    return true;
}

// Adds the trimmed name with the value 0. A bad name adds nothing: it is shown to the user in a
// message box and the answer is false, which makes Code_Constant_Prepare stop.
bool Code_Constant_AddName(const char* text) {
    std::string name = Trim(text);
    if (Code_Constant_IsValidName(name.c_str())) {
        Code_Constant_AddReal(name.c_str(), 0.0);
        return true;
    }
    char message[1024];
    // The length limit cuts a very long name short instead of overrunning the buffer.
    std::snprintf(message, sizeof message, "Constant name %s  is not valid.", name.c_str());
    ShowMessageBox(message);
    return false;
}

// Like Code_Constant_Find but ignoring case, so "C_RED" finds c_red. Names that differ only in
// case are separate entries, and the one added last is returned.
const RValue* Code_Constant_FindNoCase(const char* name) {
    if (!name) return nullptr;
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // ends the loop without wrapping into use; an empty table skips the loop.
    for (size_t i = s_Names.size(); i-- > 0;)
        if (strcasecmp(s_Names[i].c_str(), name) == 0) return &s_Values[i];
    return nullptr;
}

// Exact match, newest entry first; null when the name is null or not in the table. The pointer
// refers to the table's own entry, so copy the value if it must outlive a later add or free.
const RValue* Code_Constant_Find(const char* name) {
    if (!name) return nullptr;
    for (size_t i = s_Names.size(); i-- > 0;)
        if (s_Names[i] == name) return &s_Values[i];
    return nullptr;
}

// Assets come before constants: an asset named c_red would give its index, not 255. On failure the
// result is left holding -1 rather than its old value.
bool Code_Constant_Resolve(const char* name, RValue* result) {
    // The old contents are released before being overwritten, so the caller must pass an
    // initialised RValue.
    RValue_Free(result);
    *result = RValue_MakeReal(-1.0);
    if (name) {
        // A negative index means no asset has this name, and the search goes on to the constants.
        const int index = Asset_GetIndexByName(name, nullptr);
        if (index >= 0) {
            *result = RValue_MakeReal(double(index));
            return true;
        }
    }
    const RValue* v = Code_Constant_Find(name);
    if (!v) return false;
    // A copy is handed out, so the caller can free the result without touching the table entry.
    RValue_CopyInto(result, v);
    return true;
}

// Appends the game's names in their given order, each with the value 0, and stops at the first
// invalid one. Names added before the bad one stay in the table, and a second call without
// Code_Constant_Free in between adds them all again.
bool Code_Constant_Prepare() {
    for (const std::string& n : s_GameNames)
        if (!Code_Constant_AddName(n.c_str())) return false;
    return true;
}

void Code_Constant_Free() {
    // The values must be released while they are still in the vector; after the clear there would
    // be nothing left to reach them by.
    for (RValue& v : s_Values) RValue_Free(&v);
    s_Values.clear();
    s_Names.clear();
}

int Code_Constant_Count() { return int(s_Names.size()); }
// Positions follow the order of adding and include repeated names. The returned text belongs to
// the table, so it is valid only until the next add or free; an index outside the table gives
// null.
const char* Code_Constant_Name(int i) {
    return i >= 0 && size_t(i) < s_Names.size() ? s_Names[size_t(i)].c_str() : nullptr;
}
const RValue* Code_Constant_Value(int i) {
    return i >= 0 && size_t(i) < s_Values.size() ? &s_Values[size_t(i)] : nullptr;
}
// Replaces the whole earlier list but leaves the table alone; the names take effect when
// Code_Constant_Prepare runs.
void Code_Constant_SetGameConstants(const std::vector<std::string>& names) { s_GameNames = names; }

// Appends the built-in constants to whatever the table holds; it does not empty it first, so a
// repeated call needs Code_Constant_Free before it. `newer` adds the newer mode's names and drops
// os_psp, and `noDll` leaves out the two calling conventions.
void Code_Constant_Init(bool newer, bool noDll) {
    // 1. Scopes, truth, pi (the single-precision value widened).
    Real("self", -1);
    Real("other", -2);
    Real("all", -3);
    Real("noone", -4);
    Real("global", -5);
    Real("local", -7);
    Real("true", 1);
    Real("false", 0);
    // Going through float gives about 3.14159274 instead of 3.14159265, so calculations with this
    // constant differ slightly from ones using a full double.
    Real("pi", double(3.14159265358979f));
    // 2. Primitive types.
    Seq({"pr_pointlist", "pr_linelist", "pr_linestrip", "pr_trianglelist", "pr_trianglestrip", "pr_trianglefan"}, 1);
    // 3. Colours (0xBBGGRR).
    Real("c_aqua", 16776960);
    Real("c_black", 0);
    Real("c_blue", 16711680);
    Real("c_dkgray", 4210752);
    Real("c_fuchsia", 16711935);
    Real("c_gray", 8421504);
    Real("c_green", 32768);
    Real("c_lime", 65280);
    Real("c_ltgray", 12632256);
    Real("c_maroon", 128);
    Real("c_navy", 8388608);
    Real("c_olive", 32896);
    Real("c_purple", 8388736);
    Real("c_red", 255);
    Real("c_silver", 12632256);
    Real("c_teal", 8421376);
    Real("c_white", 16777215);
    Real("c_yellow", 65535);
    // 0x40A0FF: red 255, green 160, blue 64.
    Real("c_orange", 4235519);
    // 4. Blend modes and factors.
    Seq({"bm_normal", "bm_add", "bm_max", "bm_subtract"}, 0);
    // The factors count from 1 while the modes above count from 0, so values overlap: bm_zero and
    // bm_add are both 1. What the number means depends on where it is used.
    Real("bm_zero", 1);
    Real("bm_one", 2);
    Real("bm_src_color", 3);
    Real("bm_src_colour", 3);
    Real("bm_inv_src_color", 4);
    Real("bm_inv_src_colour", 4);
    Real("bm_src_alpha", 5);
    Real("bm_inv_src_alpha", 6);
    Real("bm_dest_alpha", 7);
    Real("bm_inv_dest_alpha", 8);
    Real("bm_dest_color", 9);
    Real("bm_dest_colour", 9);
    Real("bm_inv_dest_colour", 10);
    Real("bm_src_alpha_sat", 11);
    // 5. Texture filters and mipmapping (newer runtime mode).
    if (newer) {
        Seq({"tf_point", "tf_linear", "tf_anisotropic"}, 0);
        Seq({"mip_off", "mip_on", "mip_markedonly"}, 0);
    }
    // 6. Audio.
    auto audio = [] {
        Seq({"audio_falloff_none", "audio_falloff_inverse_distance", "audio_falloff_inverse_distance_clamped",
             "audio_falloff_linear_distance", "audio_falloff_linear_distance_clamped",
             "audio_falloff_exponent_distance", "audio_falloff_exponent_distance_clamped"},
            0);
        Real("audio_old_system", 0);
        Real("audio_new_system", 1);
        Seq({"audio_mono", "audio_stereo", "audio_3d"}, 0);
    };
    audio();
    // 7. Text alignment.
    Seq({"fa_left", "fa_center", "fa_right"}, 0);
    Seq({"fa_top", "fa_middle", "fa_bottom"}, 0);
    // 8. Mouse buttons.
    Real("mb_any", -1);
    Seq({"mb_none", "mb_left", "mb_right", "mb_middle"}, 0);
    // 9. Keys.
    Real("vk_nokey", 0);
    Real("vk_anykey", 1);
    Real("vk_enter", 13);
    Real("vk_return", 13);
    Real("vk_shift", 16);
    Real("vk_control", 17);
    Real("vk_alt", 18);
    Real("vk_escape", 27);
    Real("vk_space", 32);
    Real("vk_backspace", 8);
    Real("vk_tab", 9);
    Real("vk_pause", 19);
    Real("vk_printscreen", 44);
    Real("vk_left", 37);
    Real("vk_right", 39);
    Real("vk_up", 38);
    Real("vk_down", 40);
    Real("vk_home", 36);
    Real("vk_end", 35);
    Real("vk_delete", 46);
    Real("vk_insert", 45);
    Real("vk_pageup", 33);
    Real("vk_pagedown", 34);
    // Function keys start at 1, hence the base of 111: vk_f1 is 112 and vk_f12 is 123.
    for (int i = 1; i <= 12; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "vk_f%d", i);
        Real(n, 111 + i);
    }
    // Numpad digits take 96 to 105, directly below vk_multiply at 106.
    for (int i = 0; i <= 9; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "vk_numpad%d", i);
        Real(n, 96 + i);
    }
    Real("vk_divide", 111);
    Real("vk_multiply", 106);
    Real("vk_subtract", 109);
    Real("vk_add", 107);
    Real("vk_decimal", 110);
    Real("vk_lshift", 160);
    Real("vk_lcontrol", 162);
    Real("vk_lalt", 164);
    Real("vk_rshift", 161);
    Real("vk_rcontrol", 163);
    Real("vk_ralt", 165);
    // 10. Gamepad inputs.
    Seq({"gp_face1",      "gp_face2",  "gp_face3",  "gp_face4",  "gp_shoulderl", "gp_shoulderr", "gp_shoulderlb",
         "gp_shoulderrb", "gp_select", "gp_start",  "gp_stickl", "gp_stickr",    "gp_padu",      "gp_padd",
         "gp_padl",       "gp_padr",   "gp_axislh", "gp_axislv", "gp_axisrh",    "gp_axisrv"},
        32769);
    // 11. Event types.
    Real("ev_create", 0);
    Real("ev_destroy", 1);
    Real("ev_clean_up", 12);
    Real("ev_step", 3);
    Real("ev_alarm", 2);
    Real("ev_keyboard", 5);
    Real("ev_mouse", 6);
    Real("ev_collision", 4);
    Real("ev_other", 7);
    Real("ev_draw", 8);
    Real("ev_keypress", 9);
    Real("ev_keyrelease", 10);
    Real("ev_trigger", 11);
    if (newer) {
        // A second spelling of ev_clean_up, which exists in both modes with the same value.
        Real("ev_cleanup", 12);
        Real("ev_gesture", 13);
        Real("ev_pre_create", 14);
    }
    // 12. Mouse event subtypes.
    Seq({"ev_left_button", "ev_right_button", "ev_middle_button", "ev_no_button", "ev_left_press", "ev_right_press",
         "ev_middle_press", "ev_left_release", "ev_right_release", "ev_middle_release", "ev_mouse_enter",
         "ev_mouse_leave", "ev_global_press", "ev_global_release"},
        0);
    Seq({"ev_joystick1_left", "ev_joystick1_right", "ev_joystick1_up", "ev_joystick1_down"}, 16);
    for (int i = 1; i <= 8; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "ev_joystick1_button%d", i);
        // Buttons count from 1, so they take 21 to 28; the directions end at 19 and 20 stays
        // unused.
        Real(n, 20 + i);
    }
    Seq({"ev_joystick2_left", "ev_joystick2_right", "ev_joystick2_up", "ev_joystick2_down"}, 31);
    for (int i = 1; i <= 8; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "ev_joystick2_button%d", i);
        // Same layout as the first joystick, 15 higher: directions 31 to 34, buttons 36 to 43.
        Real(n, 35 + i);
    }
    Seq({"ev_global_left_button", "ev_global_right_button", "ev_global_middle_button", "ev_global_left_press",
         "ev_global_right_press", "ev_global_middle_press", "ev_global_left_release", "ev_global_right_release",
         "ev_global_middle_release"},
        50);
    Real("ev_mouse_wheel_up", 60);
    Real("ev_mouse_wheel_down", 61);
    // 13. Other event subtypes, then step subtypes.
    Seq({"ev_outside", "ev_boundary", "ev_game_start", "ev_game_end", "ev_room_start", "ev_room_end",
         "ev_no_more_lives", "ev_animation_end", "ev_end_of_path", "ev_no_more_health"},
        0);
    for (int i = 0; i <= 15; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "ev_user%d", i);
        // The user events follow ev_no_more_health (9) and take 10 to 25.
        Real(n, 10 + i);
    }
    Real("ev_close_button", 30);
    for (int i = 0; i <= 7; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "ev_outside_view%d", i);
        Real(n, 40 + i);
    }
    // Takes 50 to 57, numbers that mouse subtypes such as ev_global_left_button also use; a
    // subtype is only unique together with its event type.
    for (int i = 0; i <= 7; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "ev_boundary_view%d", i);
        Real(n, 50 + i);
    }
    Real("ev_animation_update", 58);
    Real("ev_animation_event", 59);
    Real("ev_web_image_load", 60);
    Real("ev_web_sound_load", 61);
    Real("ev_web_async", 62);
    Real("ev_dialog_async", 63);
    Real("ev_web_cloud", 67);
    Real("ev_web_networking", 68);
    Real("ev_web_steam", 69);
    Real("ev_social", 70);
    Real("ev_push_notification", 71);
    Real("ev_async_save_load", 72);
    Real("ev_audio_recording", 73);
    Real("ev_audio_playback", 74);
    Real("ev_system_event", 75);
    Real("ev_broadcast_message", 76);
    Seq({"ev_step_normal", "ev_step_begin", "ev_step_end"}, 0);
    // 14. Gesture subtypes (newer runtime mode).
    if (newer) {
        // A name's position is its value, so the order must stay. Both loops below run to a fixed
        // 13, which has to change along with this list.
        const char* g[] = {"tap",          "double_tap",  "drag_start", "dragging",  "drag_end",
                           "flick",        "pinch_start", "pinch_in",   "pinch_out", "pinch_end",
                           "rotate_start", "rotating",    "rotate_end"};
        for (int i = 0; i < 13; ++i) {
            char n[48];
            std::snprintf(n, sizeof n, "ev_gesture_%s", g[i]);
            Real(n, i);
        }
        for (int i = 0; i < 13; ++i) {
            char n[48];
            std::snprintf(n, sizeof n, "ev_global_gesture_%s", g[i]);
            // The global forms repeat the same order 64 higher: ev_gesture_tap is 0 and
            // ev_global_gesture_tap is 64, up to 76 for rotate_end.
            Real(n, 64 + i);
        }
    }
    // 15. Short names of the asynchronous subtypes.
    Real("ev_async", 62);
    Real("ev_dialog", 63);
    Real("ev_gui", 64);
    Real("ev_cloud", 67);
    Real("ev_networking", 68);
    Real("ev_steam", 69);
    Real("ev_save_load", 72);
    // These names are already in the table from the subtypes above with the same values, 70 to 75,
    // so a lookup gives the same answer either way.
    Seq({"ev_social", "ev_push_notification", "ev_async_save_load", "ev_audio_recording", "ev_audio_playback",
         "ev_system_event"},
        70);
    // 16. Argument types and DLL calling conventions.
    Real("ty_real", 0);
    Real("ty_string", 1);
    if (!noDll) {
        Real("dll_cdecl", 0);
        Real("dll_stdcall", 1);
    }
    // 17. File attributes.
    Real("fa_readonly", 1);
    Real("fa_hidden", 2);
    Real("fa_sysfile", 4);
    Real("fa_volumeid", 8);
    Real("fa_directory", 16);
    Real("fa_archive", 32);
    // 18. Cursors (no -5).
    Real("cr_default", 0);
    Real("cr_none", -1);
    Real("cr_arrow", -2);
    Real("cr_cross", -3);
    Real("cr_beam", -4);
    // The values counted up here are placeholders; the loop below overwrites them, because cursor
    // numbers run downwards and Seq only counts up.
    Seq({"cr_size_nesw", "cr_size_ns", "cr_size_nwse", "cr_size_we", "cr_uparrow", "cr_hourglass", "cr_drag",
         "cr_nodrop", "cr_hsplit", "cr_vsplit", "cr_multidrag", "cr_sqlwait", "cr_no", "cr_appstart", "cr_help",
         "cr_handpoint", "cr_size_all"},
        0);
    // Rewrites the last 17 entries, giving cr_size_nesw -6 and cr_size_all -22. The 17 must equal
    // the number of names in the list above, and nothing may be added between the two: a larger
    // number would overwrite cr_beam and its neighbours.
    for (size_t i = s_Names.size() - 17; i < s_Names.size(); ++i)
        s_Values[i].val = -6.0 - double(i - (s_Names.size() - 17));
    // 19. Particles.
    Seq({"pt_shape_pixel", "pt_shape_disk", "pt_shape_square", "pt_shape_line", "pt_shape_star", "pt_shape_circle",
         "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark", "pt_shape_explosion", "pt_shape_cloud",
         "pt_shape_smoke", "pt_shape_snow"},
        0);
    Seq({"ps_distr_linear", "ps_distr_gaussian", "ps_distr_invgaussian"}, 0);
    Seq({"ps_shape_rectangle", "ps_shape_ellipse", "ps_shape_diamond", "ps_shape_line"}, 0);
    Seq({"ps_force_constant", "ps_force_linear", "ps_force_quadratic"}, 0);
    Real("ps_deflect_vertical", 0);
    Real("ps_deflect_horizontal", 1);
    Seq({"ps_change_all", "ps_change_shape", "ps_change_motion"}, 0);
    Seq({"ef_explosion", "ef_ring", "ef_ellipse", "ef_firework", "ef_smoke", "ef_smokeup", "ef_star", "ef_spark",
         "ef_flare", "ef_cloud", "ef_rain", "ef_snow"},
        0);
    // 20. Display orientation.
    Seq({"display_landscape", "display_portrait", "display_landscape_flipped", "display_portrait_flipped"}, 0);
    // 21. Operating systems.
    Real("os_unknown", -1);
    Real("os_win32", 0);
    Real("os_windows", 0);
    Real("os_macosx", 1);
    // The older mode alone has this name. The other systems have explicit values, so leaving it
    // out shifts nothing and 2 is simply unused.
    if (!newer) Real("os_psp", 2);
    Real("os_ios", 3);
    Real("os_android", 4);
    Real("os_symbian", 5);
    Real("os_linux", 6);
    Real("os_winphone", 7);
    Real("os_tizen", 8);
    Real("os_win8native", 9);
    Real("os_wiiu", 10);
    Real("os_3ds", 11);
    Real("os_psvita", 12);
    Real("os_bb10", 13);
    Real("os_ps4", 14);
    Real("os_xboxone", 15);
    Real("os_ps3", 16);
    Real("os_xbox360", 17);
    Real("os_uwp", 18);
    Real("os_tvos", 20);
    // 22. Physics joints and debug drawing.
    Seq({"phy_joint_anchor_1_x", "phy_joint_anchor_1_y", "phy_joint_anchor_2_x", "phy_joint_anchor_2_y",
         "phy_joint_reaction_force_x", "phy_joint_reaction_force_y", "phy_joint_reaction_torque"},
        0);
    // Angle and motor speed are given singly because they fall between the two runs: the first
    // ends at 6 and the second starts at 9.
    Real("phy_joint_angle", 8);
    Real("phy_joint_motor_speed", 7);
    Seq({"phy_joint_motor_torque", "phy_joint_max_motor_torque", "phy_joint_translation", "phy_joint_speed",
         "phy_joint_motor_force", "phy_joint_max_motor_force", "phy_joint_length_1", "phy_joint_length_2",
         "phy_joint_damping_ratio", "phy_joint_frequency"},
        9);
    // Each drawing option is one bit, so they add up; all seven together make 127.
    Real("phy_debug_render_shapes", 1);
    Real("phy_debug_render_joints", 2);
    Real("phy_debug_render_coms", 4);
    Real("phy_debug_render_aabb", 8);
    Real("phy_debug_render_obb", 16);
    Real("phy_debug_render_core_shapes", 32);
    Real("phy_debug_render_collision_pairs", 64);
    // 23. The audio group again; matrices.
    audio();
    Seq({"matrix_view", "matrix_projection", "matrix_world"}, 0);
    // 24. Steam overlay, leaderboards and workshop.
    Seq({"ov_friends", "ov_community", "ov_players", "ov_settings", "ov_gamegroup", "ov_achievements"}, 0);
    Seq({"lb_sort_none", "lb_sort_ascending", "lb_sort_descending"}, 0);
    Seq({"lb_disp_none", "lb_disp_numeric", "lb_disp_time_sec", "lb_disp_time_ms"}, 0);
    Real("ugc_result_success", 1);
    Real("ugc_filetype_community", 0);
    Real("ugc_filetype_microtrans", 1);
    Seq({"ugc_visibility_public", "ugc_visibility_friends_only", "ugc_visibility_private"}, 0);
    Seq({"ugc_query_RankedByVote", "ugc_query_RankedByPublicationDate",
         "ugc_query_AcceptedForGameRankedByAcceptanceDate", "ugc_query_RankedByTrend",
         "ugc_query_FavoritedByFriendsRankedByPublicationDate", "ugc_query_CreatedByFriendsRankedByPublicationDate",
         "ugc_query_RankedByNumTimesReported", "ugc_query_CreatedByFollowedUsersRankedByPublicationDate",
         "ugc_query_NotYetRated", "ugc_query_RankedByTotalVotesAsc", "ugc_query_RankedByVotesUp",
         "ugc_query_RankedByTextSearch"},
        0);
    Seq({"ugc_sortorder_CreationOrderDesc", "ugc_sortorder_CreationOrderAsc", "ugc_sortorder_TitleAsc",
         "ugc_sortorder_LastUpdatedDesc", "ugc_sortorder_SubscriptionDateDesc", "ugc_sortorder_VoteScoreDesc",
         "ugc_sortorder_ForModeration"},
        0);
    Seq({"ugc_list_Published", "ugc_list_VotedOn", "ugc_list_VotedUp", "ugc_list_VotedDown", "ugc_list_WillVoteLater",
         "ugc_list_Favorited", "ugc_list_Subscribed", "ugc_list_UsedOrPlayed", "ugc_list_Followed"},
        0);
    Seq({"ugc_match_Items", "ugc_match_Items_Mtx", "ugc_match_Items_ReadyToUse", "ugc_match_Collections",
         "ugc_match_Artwork", "ugc_match_Videos", "ugc_match_Screenshots", "ugc_match_AllGuides", "ugc_match_WebGuides",
         "ugc_match_IntegratedGuides", "ugc_match_UsableInGame", "ugc_match_ControllerBindings"},
        0);
    // 25. Time zones.
    Real("timezone_local", 0);
    Real("timezone_utc", 1);
    // 26. Buffers.
    Seq({"buffer_fixed", "buffer_grow", "buffer_wrap", "buffer_fast", "buffer_vbuffer"}, 0);
    // Types count from 1 and are not ordered by size: buffer_u64 comes after buffer_string, at 12.
    // New types belong at the end so that existing values stay put.
    Seq({"buffer_u8", "buffer_s8", "buffer_u16", "buffer_s16", "buffer_u32", "buffer_s32", "buffer_f16", "buffer_f32",
         "buffer_f64", "buffer_bool", "buffer_string", "buffer_u64", "buffer_text"},
        1);
    Seq({"buffer_seek_start", "buffer_seek_relative", "buffer_seek_end"}, 0);
    // Added last, so these names take the highest positions among the built-ins.
    PlatformConstants(newer);
}
