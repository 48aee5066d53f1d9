// SteamFriends.cpp: the small services over the user, friends, utils and apps interfaces: the overlay-activated
// callback and the overlay openers, persona names, the user's Steam ID and account id, the logged-on test, the app id
// and the game languages.
#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "net/Steam.h"

namespace {

// Offers the game thin calls over Steam's friends, user, utils and apps interfaces. Each call
// tests its interface pointer first and returns a neutral value when Steam is not running, so
// scripts can call them at any time. The one piece of state is the overlay flag, held by a
// callback object that exists between Steam_Friends_Init and Steam_Friends_Shutdown and is updated
// while callbacks are pumped.
class CSteamFriendsCallbacks {
public:
    CSteamFriendsCallbacks() : m_overlay(this, &CSteamFriendsCallbacks::OnOverlayActivated, 331) {}
    void OnOverlayActivated(GameOverlayActivated_t* p) {
        if (p->m_bActive) {
            m_active = 1;
            DebugConsole->Output("Steam overlay now active\n");
        } else {
            m_active = 0;
            DebugConsole->Output("Steam overlay now inactive\n");
        }
    }
    // Constructed with this object's address, so the object has to stay where it is while
    // registered; it is held by pointer and not copied.
    SteamCallback<CSteamFriendsCallbacks, GameOverlayActivated_t> m_overlay;
    uint8_t m_active = 0;
};

CSteamFriendsCallbacks* s_friendsCallbacks = nullptr;

// The position is the number scripts pass: 0 opens "Friends" and 5 opens "Achievements".
// Reordering changes what existing calls open.
const char* const kOverlayDialogs[] = {"Friends",  "Community",         "Players",
                                       "Settings", "OfficialGameGroup", "Achievements"};

} // namespace

void Steam_Friends_Init() {
    // Deleting null does nothing, so this covers both a first start and a repeated one without
    // leaving two registered objects.
    delete s_friendsCallbacks;
    s_friendsCallbacks = new CSteamFriendsCallbacks();
}

void Steam_Friends_Shutdown() {
    delete s_friendsCallbacks;
    s_friendsCallbacks = nullptr;
}

double SteamOverlay_IsActivated() { return s_friendsCallbacks && s_friendsCallbacks->m_active ? 1 : 0; }

double SteamOverlay_IsEnabled() { return Steam_Utils() && Steam_Utils()->IsOverlayEnabled() ? 1 : 0; }

double SteamOverlay_Activate(int index) {
    // The unsigned cast catches negative numbers too: -1 becomes 4294967295 and is refused, as is
    // 6. The limit must follow the table's length.
    if (!Steam_Friends() || unsigned(index) > 5) return 0;
    Steam_Friends()->ActivateGameOverlay(kOverlayDialogs[index]);
    return 1;
}

double SteamOverlay_ActivateWebPage(const char* url) {
    if (!Steam_Friends()) return 0;
    Steam_Friends()->ActivateGameOverlayToWebPage(url);
    return 1;
}

double SteamOverlay_ActivateStore(int appId) {
    if (!Steam_Friends()) return 0;
    Steam_Friends()->ActivateGameOverlayToStore(AppId_t(appId), 0);
    return 1;
}

double SteamOverlay_ActivateUser(const char* dialog, int64_t steamId) {
    if (!Steam_Friends()) return 0;
    Steam_Friends()->ActivateGameOverlayToUser(dialog, uint64_t(steamId));
    return 1;
}

// "Unknown" means there is no friends interface; an empty string means the library returned no
// name.
std::string SteamPersona_GetName() {
    if (!Steam_Friends()) return "Unknown";
    const char* name = Steam_Friends()->GetPersonaName();
    return name ? name : "";
}

// If the library must fetch the user first, only an id is returned. If the name is already known,
// an event is posted that carries the same id as the return value, so the caller can match them.
double SteamPersona_RequestUserName(int64_t steamId) {
    if (!Steam_Friends()) return 0;
    if (Steam_Friends()->RequestUserInformation(uint64_t(steamId), true))
        return Steam_TakeRequestId(); // fetched by the library; no event follows
    const char* name = Steam_Friends()->GetFriendPersonaName(uint64_t(steamId));
    const int32_t id = Steam_TakeRequestId();
    const int map = DS_MapCreate();
    DS_MapAddReal(map, "id", id);
    DS_MapAddString(map, "event_type", "user_persona_name");
    DS_MapAddString(map, "persona_name", name ? name : "");
    // Stored as a 64-bit integer because a real is exact only up to 2^53, and Steam IDs are
    // larger.
    DS_MapAddInt64(map, "steamid", steamId);
    Async_PostEvent(map, kSteamEvent);
    return id;
}

int64_t SteamUser_GetSteamId() { return Steam_User() ? int64_t(Steam_User()->GetSteamID()) : 0; }

// Keeps the low 32 bits of the Steam ID, which hold the account number: 0x0110000100000005 gives
// 5. Any 32-bit value fits a double exactly.
double SteamUser_GetAccountId() { return Steam_User() ? double(uint32_t(Steam_User()->GetSteamID())) : 0; }

double SteamUser_IsLoggedOn() { return Steam_User() && Steam_User()->BLoggedOn() ? 1 : 0; }

double SteamUtils_GetAppId() { return Steam_Utils() ? double(Steam_Utils()->GetAppID()) : 0; }

// Returns null, not an empty string, when there is no apps interface, so callers must check.
const char* SteamApps_GetAvailableLanguages() {
    return Steam_Apps() ? Steam_Apps()->GetAvailableGameLanguages() : nullptr;
}

const char* SteamApps_GetCurrentLanguage() { return Steam_Apps() ? Steam_Apps()->GetCurrentGameLanguage() : nullptr; }
