// SteamRemote.cpp: cloud files over the remote storage interface (write, write from a local file, read, delete, exists,
// persisted, size, share, quota, the cloud switches), the workshop publishing flow (share the files, then publish
// them), and the screenshot hook (the library reports the key, the game hands it an image file).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "net/Steam.h"

namespace {

// Serves cloud files, workshop publishing and screenshots through Steam's remote storage and
// screenshot interfaces. Plain file calls finish at once, while shares and publishes end later,
// when the callback pump delivers their results. Publishing is a small state machine in s_publish:
// SteamWorkshop_Publish starts the shares, the last share result starts the publish, and its
// result makes the flow idle again. Screenshot requests set a flag that the game polls before it
// sends an image file back.
ISteamRemoteStorage* Storage() { return Steam_RemoteStorage(); }

// ---- publishing -------------------------------------------------------------------------------------------------

class RemoteStorageCallbacks {
public:
    void Bind(SteamAPICall_t call) { m_result.Set(call, this, &RemoteStorageCallbacks::OnPublished); }
    void OnPublished(RemoteStoragePublishFileResult_t* p, bool ioFailure);

private:
    // Holds a single call at a time, which is enough because inProgress lets only one publish run.
    SteamCallResult<RemoteStorageCallbacks, RemoteStoragePublishFileResult_t> m_result;
};

// The state of the one publish that may be under way. The texts are copies, since the publish call
// is made frames after the script's own strings were passed in.
struct PublishState {
    RemoteStorageCallbacks* callbacks = nullptr;
    bool inProgress = false;
    bool shareFailed = false;
    // Counts the shares still to report, at most two: the file and its preview.
    int32_t sharesOutstanding = 0;
    std::string file, preview, title, description;
};
PublishState s_publish;

void RemoteStorageCallbacks::OnPublished(RemoteStoragePublishFileResult_t* p, bool ioFailure) {
    if (p->m_eResult == 1 && !ioFailure)
        DebugConsole->Output("workshop publish success\n");
    else
        DebugConsole->Output("Error publishing to workshop - error code %d\n", p->m_eResult);
    // Cleared on success and on failure alike, so a failed publish does not block the next one.
    s_publish.inProgress = false;
}

// A share: the plain one only logs; the publish share drives the publishing flow. Either deletes itself once its
// result has been handled.
class CFileShareResultHandler final : public SteamPendingRequest {
public:
    // The base constructor has already registered the object, so if no result ever comes,
    // Steam_DeletePendingRequests still frees it.
    CFileShareResultHandler(bool forPublish, SteamAPICall_t call) : m_forPublish(forPublish) {
        m_result.Set(call, this, &CFileShareResultHandler::OnShared);
    }
    void OnShared(RemoteStorageFileShareResult_t* p, bool ioFailure) {
        if (m_forPublish)
            PublishShared(p, ioFailure);
        else if (ioFailure)
            DebugConsole->Output("File share failed : IO Failure\n");
        else if (p->m_eResult == 1)
            DebugConsole->Output("File share success\n");
        else
            DebugConsole->Output("File share failed with error: %d\n", p->m_eResult);
        // Must stay the last statement, as no member may be touched afterwards.
        delete this;
    }

private:
    // Works only on s_publish and not on the handler, which is about to be deleted. It runs once
    // for each share that belongs to the publish.
    static void PublishShared(RemoteStorageFileShareResult_t* p, bool ioFailure) {
        if (p->m_eResult == 1 && !ioFailure) {
            DebugConsole->Output("File share success\n");
        } else {
            if (ioFailure)
                DebugConsole->Output("File share failed: IO Failure\n");
            else
                DebugConsole->Output("File share failed with error: %d\n", p->m_eResult);
            // Remembered instead of ending the flow here, because the other share may still be on
            // its way and has to be counted down first.
            s_publish.shareFailed = true;
        }
        // With a file and a preview the count goes from 2 to 1 and returns, then from 1 to 0 and
        // goes on. Results may arrive in either order.
        if (--s_publish.sharesOutstanding > 0) return;
        // The interface and the callback object are tested again because frames have passed since
        // the shares began.
        if (s_publish.shareFailed || !Storage() || !s_publish.callbacks) {
            s_publish.inProgress = false;
            return;
        }
        const SteamAPICall_t call =
            Storage()->PublishWorkshopFile(s_publish.file.c_str(), s_publish.preview.c_str(), Steam_RunningAppId(),
                                           s_publish.title.c_str(), s_publish.description.c_str(), 0, nullptr, 0);
        // A publish the library did not start can never finish: the flow is idle again.
        if (call)
            s_publish.callbacks->Bind(call);
        else
            s_publish.inProgress = false;
    }

    SteamCallResult<CFileShareResultHandler, RemoteStorageFileShareResult_t> m_result;
    bool m_forPublish;
};

// Starts a share; false when the library did not start it.
bool Share(const char* name, bool forPublish) {
    // A zero handle means no call was started. No handler is made then, since it would wait for a
    // result that cannot come.
    const SteamAPICall_t call = Storage()->FileShare(name);
    if (!call) return false;
    // The pointer is not kept: the handler deletes itself after its result, or the shutdown
    // deletes it through the request set.
    new CFileShareResultHandler(forPublish, call);
    return true;
}

// ---- screenshots ------------------------------------------------------------------------------------------------

class ScreenshotCallbacks {
public:
    ScreenshotCallbacks() : m_requested(this, &ScreenshotCallbacks::OnRequested, 2302) {}
    // Only marks the request; the game picks it up through SteamScreenshot_IsRequested and
    // supplies the image itself.
    void OnRequested(ScreenshotRequested_t*) { m_flag = 1; }
    SteamCallback<ScreenshotCallbacks, ScreenshotRequested_t> m_requested;
    uint8_t m_flag = 0;
};
ScreenshotCallbacks* s_screenshots = nullptr;

} // namespace

// The save area is tried before the bundle, so a saved file hides a bundled one of the same name.
// An empty result means that neither gave a usable path.
std::string Steam_ResolveLocalFile(const char* name) {
    std::string path;
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSaveFileName(path, name) == 0 && !path.empty()) return path;
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundleFileName(path, name) == 0 && !path.empty()) return path;
    return "";
}

// ---- remote storage ---------------------------------------------------------------------------------------------

void Steam_RemoteStorage_Init() {
    delete s_publish.callbacks;
    s_publish.callbacks = new RemoteStorageCallbacks();
    // Clears a publish left over from an earlier run, which would otherwise refuse every new one.
    s_publish.inProgress = false;
}

void Steam_RemoteStorage_Shutdown() {
    delete s_publish.callbacks;
    // Resets the whole record, including the callback pointer just deleted, so a later init or
    // shutdown does not delete it twice.
    s_publish = PublishState{};
}

double SteamCloud_FileWrite(const char* name, const void* data, int32_t size) {
    if (!Storage()) return 0;
    Storage()->FileForget(name);
    // Only the write decides the result; the calls before and after it do not affect the return
    // value.
    if (!Storage()->FileWrite(name, data, size)) return 0;
    Storage()->SetSyncPlatforms(name, -1);
    return 1;
}

double SteamCloud_FileWriteFile(const char* cloudName, const char* localName) {
    const std::string path = Steam_ResolveLocalFile(localName);
    if (path.empty()) {
        DebugConsole->Output("Failed to find local file %s\n", localName);
        return 0;
    }
    std::FILE* f = LoadSave_OpenFileUTF8(path.c_str(), "rb");
    if (!f) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
    // ftell gives -1 on failure, which the size test below turns into a refusal before it can be
    // used as a buffer size.
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // The cloud takes at most a 32-bit size; a file it cannot hold is refused rather than cut.
    if (size < 0 || size > 0x7FFFFFFEL) {
        std::fclose(f);
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return 0;
    }
    // The extra byte keeps the buffer from being empty, so a zero-length file still has a valid
    // pointer to pass on. A 5-byte file gets 6 bytes, of which 5 are written.
    std::vector<char> bytes(size_t(size) + 1, 0);
    const size_t got = std::fread(bytes.data(), 1, size_t(size), f);
    std::fclose(f);
    // Passes on the count actually read, so a short read does not store the buffer's zero filling
    // as file content.
    return SteamCloud_FileWrite(cloudName, bytes.data(), int32_t(got));
}

bool SteamCloud_FileRead(const char* name, std::string* out) {
    if (!Storage() || !Storage()->FileExists(name)) {
        DebugConsole->Output("File read failed: file does not exist\n");
        return false;
    }
    const int32_t size = Storage()->GetFileSize(name);
    // An empty cloud file is reported as a failed read, and out is left unchanged, as it is on
    // every false return.
    if (size <= 0) return false;
    // The spare zero byte ends the text when the file has none of its own. A file holding "ab", a
    // zero and "cd" comes out as "ab".
    std::vector<char> bytes(size_t(size) + 1, 0);
    if (Storage()->FileRead(name, bytes.data(), size) != size) return false;
    // The text ends at its first zero byte, as a script string does.
    out->assign(bytes.data());
    return true;
}

double SteamCloud_FileDelete(const char* name) { return Storage() && Storage()->FileDelete(name) ? 1 : 0; }
double SteamCloud_FileExists(const char* name) { return Storage() && Storage()->FileExists(name) ? 1 : 0; }
double SteamCloud_FilePersisted(const char* name) { return Storage() && Storage()->FilePersisted(name) ? 1 : 0; }
// 0 stands both for an empty file and for having no storage interface; SteamCloud_FileExists tells
// them apart.
double SteamCloud_FileSize(const char* name) { return Storage() ? Storage()->GetFileSize(name) : 0; }

double SteamCloud_FileShare(const char* name) {
    if (!SteamUser_IsLoggedOn()) {
        DebugConsole->Output("File share failed: must be logged on\n");
        return 0;
    }
    if (!Storage() || !Storage()->FileExists(name)) {
        DebugConsole->Output("File share failed: \"%s\" does not exist, must write first\n", name);
        return 0;
    }
    DebugConsole->Output("Uploading %s to cloud...\n", name);
    Share(name, false);
    return 1;
}

double SteamCloud_GetQuotaTotal() {
    // The library fills both values in one call, so the one not wanted still needs a place.
    // Without storage the zeros are returned.
    int32_t total = 0, available = 0;
    if (Storage()) Storage()->GetQuota(&total, &available);
    return total;
}

double SteamCloud_GetQuotaFree() {
    int32_t total = 0, available = 0;
    if (Storage()) Storage()->GetQuota(&total, &available);
    return available;
}

double SteamCloud_IsEnabledForAccount() { return Storage() && Storage()->IsCloudEnabledForAccount() ? 1 : 0; }
double SteamCloud_IsEnabledForApp() { return Storage() && Storage()->IsCloudEnabledForApp() ? 1 : 0; }

// All the checks come before the first share, so a refused request uploads nothing. A return of 1
// only means that the flow has begun; SteamWorkshop_PublishInProgress tells when it has ended.
double SteamWorkshop_Publish(const char* file, const char* preview, const char* title, const char* description) {
    if (s_publish.inProgress) {
        DebugConsole->Output("Workshop publish already in progress...\n");
        return 0;
    }
    if (!Storage() || !Storage()->FileExists(file)) {
        DebugConsole->Output("Write file \"%s\" to remote storage first\n", file);
        return 0;
    }
    // Null and an empty string both mean no preview, and then only the main file is checked and
    // shared.
    const bool withPreview = preview && *preview;
    if (withPreview && !Storage()->FileExists(preview)) {
        DebugConsole->Output("Write file \"%s\" to remote storage first\n", preview);
        return 0;
    }
    if (!SteamUser_IsLoggedOn()) {
        DebugConsole->Output("Workshop publish error - user must be logged on\n");
        return 0;
    }
    DebugConsole->Output("workshop publish - uploading to cloud...\n");
    // Only shares the library started count: a share it refused would never report back.
    int outstanding = Share(file, true) ? 1 : 0;
    if (withPreview && Share(preview, true)) ++outstanding;
    if (outstanding == 0) return 0;
    // Filled after the shares have started, which works because their results are delivered by a
    // later callback pump and not inside FileShare.
    s_publish.sharesOutstanding = outstanding;
    s_publish.inProgress = true;
    // Must be cleared for each publish; a failure kept from the last one would stop this one after
    // its shares.
    s_publish.shareFailed = false;
    s_publish.file = file;
    s_publish.preview = withPreview ? preview : "";
    s_publish.title = title ? title : "";
    s_publish.description = description ? description : "";
    return 1;
}

bool SteamWorkshop_PublishInProgress() { return s_publish.inProgress; }

// ---- screenshots ------------------------------------------------------------------------------------------------

void Steam_Screenshots_Init() {
    delete s_screenshots;
    s_screenshots = new ScreenshotCallbacks();
    // Hooking makes Steam send a request when the screenshot key is pressed instead of taking the
    // picture itself. The callback object is created first, so it is there to receive the request.
    if (ISteamScreenshots* screenshots = Steam_Screenshots()) screenshots->HookScreenshots(true);
}

void Steam_Screenshots_Shutdown() {
    delete s_screenshots;
    s_screenshots = nullptr;
}

double SteamScreenshot_IsRequested() {
    if (!s_screenshots || !s_screenshots->m_flag) return 0;
    // Reading consumes the request, so a second call returns 0 until the key is pressed again.
    // Several presses between two reads count as one.
    s_screenshots->m_flag = 0;
    return 1;
}

// Returns -1 when the file cannot be found or there is no interface; otherwise the library's
// screenshot handle is passed back as a real.
double SteamScreenshot_Send(const char* file, int width, int height) {
    const std::string path = Steam_ResolveLocalFile(file);
    if (path.empty()) {
        DebugConsole->Output("steam_send_screenshot: failed to find file %s\n", file);
        return -1;
    }
    ISteamScreenshots* screenshots = Steam_Screenshots();
    if (!screenshots) return -1;
    // The null argument is the thumbnail path, so no separate thumbnail is supplied.
    return double(screenshots->AddScreenshotToLibrary(path.c_str(), nullptr, width, height));
}
