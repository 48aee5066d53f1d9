// The sound hardware layer: RIFF/WAVE images to buffers (each format heard through the mixer, every
// refusal, every truncation read inside its block), and opening and closing the output.
#include "AudioTestKit.h"
#include "audio/SoundHardware.h"
#include "foundation/Console.h"
#include "platform/PlatformAudio.h"

#include <memory>
#include <string>

using namespace audiotest;

namespace {

// ---- WAV images -----------------------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // RIFF numbers are little-endian, lowest byte first: 16 becomes 10 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A chunk with its declared size (the payload's unless given) and its pad byte when odd.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload, int64_t declared = -1) {
    // The id is exactly four characters; its closing zero is not copied.
    std::vector<uint8_t> out(id, id + 4);
    // The parameter is 64 bits wide so that -1 can mean "not given" while sizes up to 0xFFFFFFFF
    // can still be declared, which the refusal cases need.
    Put32(out, declared < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(declared));
    out.insert(out.end(), payload.begin(), payload.end());
    // The pad byte is not part of the declared size: three bytes of payload declare 3 but take up
    // 8 + 3 + 1 = 12.
    if (payload.size() & 1) out.push_back(0);
    return out;
}

// Builds the 16-byte format block, with the byte rate and block size worked out from the rest: two
// channels of 16 bits at 48,000 Hz give 192,000 and 4. Tag 1 is PCM. The extra bytes lengthen the
// block, so 2 of them make it 18.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int extra = 0) {
    std::vector<uint8_t> p;
    Put16(p, tag);
    Put16(p, channels);
    Put32(p, rate);
    Put32(p, rate * channels * bits / 8);
    Put16(p, static_cast<uint16_t>(channels * bits / 8));
    Put16(p, bits);
    for (int i = 0; i < extra; ++i) p.push_back(0xEE);
    return p;
}

// The RIFF size is 0 unless given, so most images here carry a wrong one. The loader has to go by
// the length it is passed.
std::vector<uint8_t> Riff(std::initializer_list<std::vector<uint8_t>> chunks, uint32_t riffSize = 0) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Put32(out, riffSize);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// The data exactly as large as the image, so reading past it is a fault the sanitizer reports.
ALuint FromExact(const std::vector<uint8_t>& image) {
    // An empty image still gets a block of one byte, so the call receives a real pointer with
    // length 0. The copy is skipped for it, as its data pointer may be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() ? image.size() : 1]);
    if (!image.empty()) std::memcpy(copy.get(), image.data(), image.size());
    const ALuint id = SoundHardware_BufferFromWAV(copy.get(), static_cast<uint32_t>(image.size()));
    // The copy is freed on return, and an accepted buffer would go on pointing into it, because
    // samples are played in place. This helper is therefore only for images that must be refused.
    EXPECT_EQ(id, 0u) << "a refused image keeps nothing"; // only refusals are read from a copy
    return id;
}

// Walks the context's own list, so a buffer shows up even when its id was lost on the way out.
int CountBuffers(ALContextRecord* c) {
    int n = 0;
    for (ALBufferRecord* b = c->bufferHead; b; b = b->next) ++n;
    return n;
}

using WavTest = NullDeviceTest;

TEST_F(WavTest, EachFormatDecodesToItsSamples) {
    // Ten samples here and ten below, so both sets split evenly into 10 mono or 5 stereo frames.
    // They include the lowest, middle and highest values, where a wrong sign or offset shows.
    const std::vector<uint8_t> u8 = {0, 64, 128, 192, 255, 128, 100, 30, 128, 128};
    std::vector<uint8_t> s16;
    for (int16_t v : {-32768, -16384, 0, 16384, 32767, 1000, -1000, 12, 0, 0}) Put16(s16, static_cast<uint16_t>(v));
    const struct {
        uint16_t channels, bits;
        const std::vector<uint8_t>* pcm;
        ALenum format;
    } cases[] = {
        {1, 8, &u8, AL_FORMAT_MONO8},
        {1, 16, &s16, AL_FORMAT_MONO16},
        {2, 8, &u8, AL_FORMAT_STEREO8},
        {2, 16, &s16, AL_FORMAT_STEREO16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits);
        const std::vector<uint8_t> image =
            Riff({Chunk("fmt ", Fmt(1, c.channels, 48000, c.bits)), Chunk("data", *c.pcm)});
        const ALuint buffer = SoundHardware_BufferFromWAV(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_NE(buffer, 0u);
        ALint value = 0;
        alGetBufferi(buffer, AL_CHANNELS, &value);
        EXPECT_EQ(value, c.channels);
        alGetBufferi(buffer, AL_BITS, &value);
        EXPECT_EQ(value, c.bits);
        alGetBufferi(buffer, AL_SIZE, &value);
        EXPECT_EQ(value, static_cast<ALint>(c.pcm->size()));
        EXPECT_EQ(AL_FindBuffer(context, buffer)->format, c.format);
        // Heard: every sample as the mixer converts it (8-bit around 128, 16-bit over 32768).
        const ALuint source = FlatSource();
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcePlay(source);
        // The image has the same 48,000 Hz as the output, so each frame mixed is one frame of the
        // data, with nothing interpolated between.
        const std::vector<float> out = MixFloats(1);
        // For 16-bit stereo this is 20 / (2 x 16 / 8) = 5 frames.
        const size_t frames = c.pcm->size() / (c.channels * c.bits / 8);
        for (size_t f = 0; f + 1 < frames; ++f)
            for (int side = 0; side < 2; ++side) {
                // A mono sample is expected on both sides; in stereo the right one follows the
                // left, so frame 2 reads samples 4 and 5.
                const size_t sample = f * c.channels + (c.channels == 2 ? side : 0);
                // In 8-bit data 0 gives -1, 64 gives -0.5 and 255 gives 127 / 128. The 16-bit
                // bytes are joined low byte first, and the cast brings the sign back: 00 C0 is
                // -16384, which gives -0.5.
                const double expected = c.bits == 8
                                            ? ((*c.pcm)[sample] - 128) / 128.0
                                            : int16_t((*c.pcm)[sample * 2] | (*c.pcm)[sample * 2 + 1] << 8) / 32768.0;
                ASSERT_NEAR(out[f * 2 + side], expected, 1e-7) << "frame " << f << " side " << side;
            }
        // The source goes before the image does, since the samples it plays lie in the image.
        alDeleteSources(1, &source);
    }
}

TEST_F(WavTest, ChunksAroundTheData) {
    const std::vector<uint8_t> pcm = {1, 0, 2, 0, 3, 0, 4, 0};
    // An 18-byte "fmt " (extension size field), an odd "LIST" with its pad byte, a lying RIFF size,
    // and whatever follows the data left unread.
    const std::vector<uint8_t> image = Riff(
        {Chunk("fmt ", Fmt(1, 1, 44100, 16, 2)), Chunk("LIST", {1, 2, 3}), Chunk("data", pcm), Chunk("junk", {9, 9})},
        0xFFFFFFFF);
    const ALuint buffer = SoundHardware_BufferFromWAV(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(buffer, 0u);
    ALint rate = 0, size = 0;
    alGetBufferi(buffer, AL_FREQUENCY, &rate);
    alGetBufferi(buffer, AL_SIZE, &size);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 8);
    // 12 for the RIFF header, 8 + 18 for "fmt ", 8 + 3 + 1 for "LIST" and 8 for the data chunk's
    // header: byte 58. A reader that forgot the pad byte would look for the next header one byte
    // too early.
    EXPECT_EQ(AL_FindBuffer(context, buffer)->samples, image.data() + 12 + 26 + 12 + 8) << "played in place";
    // A later "fmt " replaces the first one.
    const std::vector<uint8_t> twice =
        Riff({Chunk("fmt ", Fmt(1, 2, 8000, 8)), Chunk("fmt ", Fmt(1, 1, 22050, 16)), Chunk("data", pcm)});
    const ALuint second = SoundHardware_BufferFromWAV(twice.data(), static_cast<uint32_t>(twice.size()));
    ASSERT_NE(second, 0u);
    // The 8 bytes of data suit both formats, so format and rate are what tell which chunk was
    // used.
    EXPECT_EQ(AL_FindBuffer(context, second)->format, AL_FORMAT_MONO16);
    EXPECT_EQ(AL_FindBuffer(context, second)->rate, 22050);
}

TEST_F(WavTest, RefusedImages) {
    // 16 bytes are whole frames of 16-bit mono, so a case that uses them with the good format
    // chunk below fails for the one thing it changes.
    const std::vector<uint8_t> pcm(16, 0x40);
    const std::vector<uint8_t> fmt = Chunk("fmt ", Fmt(1, 1, 48000, 16));
    std::vector<uint8_t> notRiff = Riff({fmt, Chunk("data", pcm)});
    notRiff[0] = 'X';
    std::vector<uint8_t> notWave = Riff({fmt, Chunk("data", pcm)});
    notWave[8] = 'X';
    std::vector<uint8_t> fmt14 = Fmt(1, 1, 48000, 16);
    // Cutting two bytes removes the bits field. The chunk is built afterwards and declares 14, so
    // the block is too short without running past the end of anything.
    fmt14.resize(14);
    const std::vector<uint8_t> shortFmt = Chunk("fmt ", fmt14);
    const struct {
        const char* what;
        // The 18-byte payloads are whole frames, six of 24-bit mono or three of three-channel
        // 16-bit, so those cases are refused for their format and not their size. The size
        // 0xFFFFFFF0 tests overflow: the payload starts at byte 44, and 44 plus that size wraps in
        // 32 bits to 28, which would seem to lie inside the 60-byte image.
        std::vector<uint8_t> image;
    } cases[] = {
        {"not RIFF", notRiff},
        {"not WAVE", notWave},
        {"float samples", Riff({Chunk("fmt ", Fmt(3, 1, 48000, 32)), Chunk("data", pcm)})},
        {"extensible tag", Riff({Chunk("fmt ", Fmt(0xFFFE, 1, 48000, 16, 24)), Chunk("data", pcm)})},
        {"24-bit", Riff({Chunk("fmt ", Fmt(1, 1, 48000, 24)), Chunk("data", std::vector<uint8_t>(18, 1))})},
        {"32-bit", Riff({Chunk("fmt ", Fmt(1, 1, 48000, 32)), Chunk("data", pcm)})},
        {"three channels", Riff({Chunk("fmt ", Fmt(1, 3, 48000, 16)), Chunk("data", std::vector<uint8_t>(18, 1))})},
        {"data before fmt", Riff({Chunk("data", pcm), fmt})},
        {"no fmt", Riff({Chunk("data", pcm)})},
        {"fmt of 14 bytes", Riff({shortFmt, Chunk("data", pcm)})},
        {"odd 16-bit data", Riff({fmt, Chunk("data", std::vector<uint8_t>(7, 1))})},
        {"empty data", Riff({fmt, Chunk("data", {})})},
        {"data size past the end", Riff({fmt, Chunk("data", pcm, 0xFFFFFFF0)})},
        {"data one byte short", Riff({fmt, Chunk("data", pcm, 17)})},
        {"fmt size past the end", Riff({Chunk("fmt ", Fmt(1, 1, 48000, 16), 0xFFFFFFFF), Chunk("data", pcm)})},
        {"other chunk past the end", Riff({fmt, Chunk("LIST", {1, 2}, 1000), Chunk("data", pcm)})},
        {"no data chunk", Riff({fmt, Chunk("LIST", {1, 2})})},
        {"empty", {}},
        {"just RIFF", {'R', 'I', 'F', 'F'}},
    };
    const int before = CountBuffers(context);
    for (const auto& c : cases) {
        // The checks inside FromExact are the same for all cases, so the trace is what names the
        // failing one.
        SCOPED_TRACE(c.what);
        FromExact(c.image);
    }
    EXPECT_EQ(CountBuffers(context), before) << "no buffer is left behind by a refusal";
    // AL keeps an error until it is read, so one left by a refusal would be blamed on a later
    // call.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(SoundHardware_BufferFromWAV(nullptr, 100), 0u);
}

TEST_F(WavTest, EveryTruncationIsRefusedInsideItsBlock) {
    // The image takes 12 + 26 + 14 + 48 = 100 bytes, with the data last. Lengths from 0 to 99
    // therefore cut a header, a chunk, the pad byte or the samples, and the last missing byte
    // matters as much as the first.
    const std::vector<uint8_t> image = Riff({Chunk("fmt ", Fmt(1, 2, 48000, 16, 2)), Chunk("LIST", {1, 2, 3, 4, 5}),
                                             Chunk("data", std::vector<uint8_t>(40, 3))});
    for (size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        FromExact(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(length)));
    }
    // The whole image is accepted, which shows that the cuts were refused for their length and not
    // for some other fault in the image.
    EXPECT_NE(SoundHardware_BufferFromWAV(image.data(), static_cast<uint32_t>(image.size())), 0u);
}

TEST_F(WavTest, PcmFormatsAndRefusals) {
    const std::vector<uint8_t> pcm(8, 0);
    EXPECT_EQ(AL_FindBuffer(context, SoundHardware_BufferFromPCM(pcm.data(), 8, 2, 16, 44100))->format,
              AL_FORMAT_STEREO16);
    // Counted after the good buffer above, so the three refusals must leave the number as it is.
    const int before = CountBuffers(context);
    EXPECT_EQ(SoundHardware_BufferFromPCM(pcm.data(), 8, 1, 12, 44100), 0u);
    // Two channels of 8 bits make frames of 2 bytes, and 7 bytes leave half a frame over.
    EXPECT_EQ(SoundHardware_BufferFromPCM(pcm.data(), 7, 2, 8, 44100), 0u);
    EXPECT_EQ(SoundHardware_BufferFromPCM(nullptr, 8, 1, 8, 44100), 0u);
    EXPECT_EQ(CountBuffers(context), before);
}

// ---- Opening and closing the output ----------------------------------------------------------------------

const PlatformAudioBackend kNoOutput = {
    "none",
    [](const PlatformAudioSpec*, PlatformAudioSpec*, PlatformAudioCallback, void*) -> PlatformAudioStream* {
        // No stream means the output can't be opened, which sends Init to its fallback. The
        // remaining entries are null, so these tests also depend on none of them being called.
        return nullptr;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The capture callback captures nothing, so the text has to go to a global. SetUp empties it for
// each test.
std::string g_console;

// Opens no device itself, since opening and closing is what is tested here. The backend, the
// console capture and the audio-off flag are shared by the whole program, so TearDown puts all
// three back.
class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ALC_SetAudioBackend(&kNoOutput);
        g_console.clear();
        Console_SetCapture([](const char* text) { g_console += text; });
    }
    void TearDown() override {
        Console_SetCapture(nullptr);
        SoundHardware_SetAudioOff(false);
        ALC_SetAudioBackend(nullptr);
    }
};

TEST_F(HardwareTest, InitOpensOneContextAndQuitClosesIt) {
    SoundHardware hardware;
    EXPECT_EQ(hardware.masterVolume, 1.0f);
    // Init reports success even though the system's output failed: the null device took its place,
    // and only the console tells.
    EXPECT_EQ(hardware.Init(), 0);
    EXPECT_EQ(g_console, "Could not initialize audio output device.  Falling back to use dummy output.\n");
    ALCcontext* context = alcGetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(alcGetContextsDevice(context)), nullptr);
    // The refused second open must also leave the first context current, as the next line checks.
    EXPECT_FALSE(SoundHardware_OpenDevice()) << "one device at a time";
    EXPECT_EQ(alcGetCurrentContext(), context);
    hardware.Quit();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(SoundHardware_DeviceOpen());
    // Quit has already closed the device, so there is nothing to close and the answer is false.
    EXPECT_FALSE(SoundHardware_CloseDevice());
    hardware.Quit(); // again: nothing
}

TEST_F(HardwareTest, AudioOffUsesTheNullDeviceQuietly) {
    SoundHardware_SetAudioOff(true);
    SoundHardware hardware;
    hardware.Init();
    // The backend that fails is still installed, so a try at it would have logged the fallback
    // message. An empty console shows that it was passed over.
    EXPECT_EQ(g_console, "") << "the system's output is not tried";
    ASSERT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(alcGetContextsDevice(alcGetCurrentContext())), nullptr);
    hardware.Quit();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(HardwareTest, PendingErrorsAreLogged) {
    SoundHardware_SetAudioOff(true);
    ASSERT_TRUE(SoundHardware_OpenDevice());
    // 12345 is no distance model, so AL records its invalid-value error, 0xA003, which is 40963 in
    // decimal. The log line gives both forms.
    alDistanceModel(12345);
    SoundHardware_CheckALError();
    EXPECT_EQ(g_console, "AL Error : 0000a003(40963)\n");
    // Reading an AL error clears it, so a second check finds nothing and the text stays the same.
    SoundHardware_CheckALError();
    EXPECT_EQ(g_console, "AL Error : 0000a003(40963)\n") << "read once";
    // The device was opened without a SoundHardware object, so no Quit closes it. Left open, it
    // would make the next test's open fail.
    EXPECT_TRUE(SoundHardware_CloseDevice());
}

} // namespace
