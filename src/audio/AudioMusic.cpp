// MP3 music: the multimedia command strings over files decoded by libmpg123 and played on sources of their own.
#include "audio/AudioMusic.h"
#include "audio/AL.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/MemoryManager.h"
#include "platform/Mp3Decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The most decoded PCM one file may give (about 50 minutes of 48 kHz stereo).
constexpr size_t kMaxPcmBytes = size_t(576) << 20;

// Plain AL handles where 0 means none. There is no destructor, so erasing or overwriting a map
// entry frees nothing: CloseFile has to run first.
struct MusicFile {
    ALuint buffer = 0;
    ALuint source = 0;
};

std::map<std::string, MusicFile> s_files; // by alias, compared without case
// 0 while no music has been opened through Music_OpenAndPlay; otherwise the number that Alias()
// puts into the name of the latest track.
int s_aliasNumber = 0;
float s_volume = 1.0f;
std::string s_musicName;

// The cast matters because tolower is undefined for negative values, which a plain char gives for
// bytes above 127 where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits at spaces and tabs, but a word that starts with a quote runs to the next quote, or to the
// end of the text. So open "a b.mp3" alias X gives four words: open, a b.mp3, alias, X.
std::vector<std::string> Words(const char* command) {
    std::vector<std::string> words;
    for (const char* p = command; *p;) {
        while (*p == ' ' || *p == '\t') ++p;
        // Blanks at the end of the command would otherwise add an empty word.
        if (!*p) break;
        std::string word;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') word += *p++;
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t') word += *p++;
        }
        words.push_back(word);
    }
    return words;
}

// Decodes a whole MP3 file into a new AL buffer that owns its samples; 0 when it cannot.
ALuint DecodeFile(const std::string& path) {
    std::vector<uint8_t> pcm;
    long rate = 0;
    int channels = 0;
    if (!PlatformMp3_Decode(path.c_str(), kMaxPcmBytes, &pcm, &rate, &channels)) return 0;
    const size_t frame = size_t(2 * channels);
    // Rounds down to whole frames: 10 bytes of stereo, at 4 bytes a frame, become 8.
    const size_t size = pcm.size() / frame * frame;
    if (size == 0) return 0;
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
    if (!block) return 0;
    std::memcpy(block, pcm.data(), size);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (buffer == 0) {
        MemoryManager_Free(block);
        return 0;
    }
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block, ALsizei(size), int(rate));
    if (alGetError() != AL_NO_ERROR) {
        // Until alBufferSetDecoded below, the block still belongs to this function, so a failure
        // must free it as well as the buffer.
        alDeleteBuffers(1, &buffer);
        MemoryManager_Free(block);
        return 0;
    }
    alBufferSetDecoded(buffer);
    return buffer;
}

// The source goes first, because AL refuses to delete a buffer that is still attached to one. The
// reset to zeros makes a second call harmless.
void CloseFile(MusicFile& f) {
    if (f.source) {
        alSourceStop(f.source);
        alSourcei(f.source, AL_BUFFER, 0);
        alDeleteSources(1, &f.source);
    }
    if (f.buffer) alDeleteBuffers(1, &f.buffer);
    f = MusicFile();
}

// The answer is empty on success and on failure alike; only the log tells them apart. Without an
// alias word the file name itself becomes the alias.
std::string Open(const std::vector<std::string>& w) {
    if (w.size() < 2) return "";
    std::string alias = w[1];
    // Stops one short of the end so that "alias" always has a word after it. If it appears twice,
    // the last one wins.
    for (size_t i = 2; i + 1 < w.size(); ++i)
        if (Lower(w[i]) == "alias") alias = w[i + 1];
    alias = Lower(alias);
    // Names are the game's: they resolve inside its folder like every other file it opens.
    const std::string& name = w[1];
    const bool rooted = !name.empty() && (name[0] == '/' || name[0] == '\\');
    std::string path;
    LoadSave_GetBundleFileName(path, rooted ? name.c_str() : (FileLayer_GetBundleDirectory() + name).c_str());
    if (path.empty() || !LoadSave_FileExistsUTF8(path.c_str())) {
        DebugConsole->Output("MCI: cannot open %s\n", name.c_str());
        return "";
    }
    // Reopening an alias replaces its file. A missing file has already returned above and leaves
    // the old one playing, while a file that fails to decode below has by then cost the old one.
    auto existing = s_files.find(alias);
    if (existing != s_files.end()) {
        CloseFile(existing->second);
        s_files.erase(existing);
    }
    MusicFile f;
    f.buffer = DecodeFile(path);
    if (!f.buffer) {
        DebugConsole->Output("MCI: %s is not MP3 audio that can be played\n", name.c_str());
        return "";
    }
    alGenSources(1, &f.source);
    // Positions count from the listener, and distance model 0 (AL_NONE) turns attenuation off, so
    // the music stays at the same level wherever the listener moves.
    alSourcei(f.source, AL_SOURCE_RELATIVE, 1);
    alSourcei(f.source, AL_DISTANCE_MODEL, 0);
    alSourcei(f.source, AL_BUFFER, int(f.buffer));
    s_files[alias] = f;
    return "";
}

ALint State(const MusicFile& f) {
    ALint state = AL_INITIAL;
    alGetSourcei(f.source, AL_SOURCE_STATE, &state);
    return state;
}

} // namespace

// Every verb but "open" needs an alias that is already in the map. Verbs that match no branch,
// such as "set", do nothing and give the empty answer.
std::string Music_Command(const char* command) {
    const std::vector<std::string> w = Words(command ? command : "");
    if (w.empty()) return "";
    const std::string verb = Lower(w[0]);
    if (verb == "open") return Open(w);
    if (w.size() < 2) return "";
    auto it = s_files.find(Lower(w[1]));
    if (it == s_files.end()) {
        DebugConsole->Output("MCI: no open device %s\n", w[1].c_str());
        return "";
    }
    MusicFile& f = it->second;
    if (verb == "play") {
        const bool repeat = w.size() > 2 && Lower(w[2]) == "repeat";
        // Set on every play, so that a play without "repeat" clears the looping left by an earlier
        // one.
        alSourcei(f.source, AL_LOOPING, repeat ? 1 : 0);
        alSourcePlay(f.source);
    } else if (verb == "pause") {
        if (State(f) == AL_PLAYING) alSourcePause(f.source);
    } else if (verb == "resume") {
        // Playing a source that is already playing would restart it from the beginning, so only a
        // paused one is resumed.
        if (State(f) == AL_PAUSED) alSourcePlay(f.source);
    } else if (verb == "stop" || verb == "seek") {
        // A stopped AL source starts from the beginning at its next play, so seeking to the start
        // needs nothing beyond the stop.
        alSourceStop(f.source);
    } else if (verb == "close") {
        CloseFile(f);
        // f refers into this entry and must not be used after the erase.
        s_files.erase(it);
    } else if (verb == "status" && w.size() > 2 && Lower(w[2]) == "mode") {
        const ALint state = State(f);
        return state == AL_PLAYING ? "playing" : state == AL_PAUSED ? "paused" : "stopped";
    } else if (verb == "setaudio" && w.size() > 5 && Lower(w[2]) == "volume") {
        const double level = std::strtod(w[5].c_str(), nullptr);
        alSourcef(f.source, AL_GAIN, float(std::clamp(level, 0.0, 1000.0) / 1000.0));
    }
    return "";
}

// Also closes files opened directly through Music_Command. The volume is kept, and the next track
// is numbered from 1 again.
void Music_Shutdown() {
    for (auto& [alias, f] : s_files) CloseFile(f);
    s_files.clear();
    s_aliasNumber = 0;
    s_musicName.clear();
}

namespace {

std::string Alias() { return "MediaFile" + std::to_string(s_aliasNumber); }

} // namespace

void Music_OpenAndPlay(const char* path, bool loop) {
    if (!path) return;
    // Must come before the number is raised, since Music_Stop finds the old track through Alias().
    if (!s_musicName.empty()) Music_Stop();
    s_musicName = std::string(path).substr(0, 263);
    // Raised even if the open then fails; the commands that follow only log that the device is not
    // open.
    ++s_aliasNumber;
    Music_Command(("open \"" + s_musicName + "\" type mpegvideo alias " + Alias()).c_str());
    Music_Command(("set " + Alias() + " time format milliseconds").c_str());
    Music_Command(("set " + Alias() + " seek exactly on").c_str());
    Music_Command(("play " + Alias() + (loop ? " repeat" : "")).c_str());
    Music_SetVolume(s_volume);
}

void Music_SetVolume(float volume) {
    s_volume = volume;
    if (s_aliasNumber != 0)
        Music_Command(("setaudio " + Alias() + " volume to " + std::to_string(int(volume * 1000.0f))).c_str());
}

void Music_Pause() { Music_Command(("pause " + Alias()).c_str()); }
void Music_Resume() { Music_Command(("resume " + Alias()).c_str()); }
bool Music_IsPlaying() {
    // Testing the number first keeps a poll with no music from logging a missing device each time.
    return s_aliasNumber != 0 && Music_Command(("status " + Alias() + " mode").c_str()) == "playing";
}

bool Music_IsPlayingOrPaused() {
    if (s_aliasNumber == 0) return false;
    const std::string mode = Music_Command(("status " + Alias() + " mode").c_str());
    return mode == "playing" || mode == "paused";
}

void Music_Stop() {
    s_musicName.clear();
    if (!Music_IsPlayingOrPaused()) return;
    Music_Command(("seek " + Alias() + " to start").c_str());
    Music_Command(("stop " + Alias()).c_str());
    Music_Command(("close " + Alias()).c_str());
    // Reset last, because the three commands above build their alias from it.
    s_aliasNumber = 0;
}

int Music_AliasNumber() { return s_aliasNumber; }
