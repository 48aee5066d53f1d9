// The state layer of the sound interface: sources, buffers, queues, the error word, and the refusals
// of ids and pointers that name nothing.
#include "AudioTestKit.h"
#include "foundation/MemoryManager.h"

#include <thread>

using namespace audiotest;

namespace {

using InterfaceTest = NullDeviceTest;

// Walks the context's linked list of buffer records without taking a lock, so call it only while
// no other thread makes or deletes buffers. An empty list gives 0.
int CountBuffers(ALContextRecord* c) {
    int n = 0;
    for (ALBufferRecord* b = c->bufferHead; b; b = b->next) ++n;
    return n;
}

// Source ids come from a free list before new numbers are handed out. Deleting 1 and then 2 makes
// the next three ids 2, 1 and 4. A reused record keeps the pitch or gain set before its deletion,
// so code that makes a source must set every parameter it relies on.
TEST_F(InterfaceTest, DeletedSourcesComeBackLastFirstWithTheirParameters) {
    ALuint ids[3] = {};
    alGenSources(3, ids);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 3u);
    alSourcef(ids[0], AL_PITCH, 1.5f);
    alSourcef(ids[1], AL_GAIN, 0.25f);
    // Two separate deletes fix the order in which the ids are freed, which the checks on again[0]
    // and again[1] depend on.
    alDeleteSources(1, &ids[0]);
    alDeleteSources(1, &ids[1]);
    ALuint again[3] = {};
    alGenSources(3, again);
    EXPECT_EQ(again[0], ids[1]);
    EXPECT_EQ(again[1], ids[0]);
    EXPECT_EQ(again[2], 4u);
    float value = 0;
    alGetSourcef(ids[0], AL_PITCH, &value);
    EXPECT_EQ(value, 1.5f);
    EXPECT_EQ(Record(ids[1])->gain, 0.25f);
}

// Covers three outcomes of a setter: a value raised to the allowed minimum, a value refused with
// the old one kept, and a parameter that does not fit the call.
TEST_F(InterfaceTest, SourceParameterRanges) {
    const ALuint s = FlatSource();
    float pitch = 0;
    // Zero pitch is raised to 0.001 without an error, while a negative pitch is refused and leaves
    // that 0.001 in place.
    alSourcef(s, AL_PITCH, 0.0f);
    alGetSourcef(s, AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 0.001f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alSourcef(s, AL_PITCH, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcef(s, AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 0.001f);
    // Each value lies outside its parameter's range. The NaN needs its own case because every
    // ordered comparison with it is false, so a plain "less than zero" test would let it through.
    struct Case {
        ALenum param;
        float bad;
    } cases[] = {
        {AL_CONE_INNER_ANGLE, 361.0f}, {AL_CONE_OUTER_ANGLE, -1.0f}, {AL_MIN_GAIN, 1.5f}, {AL_MAX_GAIN, 2.0f},
        {AL_CONE_OUTER_GAIN, 1.01f},   {AL_DOPPLER_FACTOR, 1.5f},    {AL_GAIN, -0.5f},    {AL_GAIN, std::nanf("")},
        {AL_REFERENCE_DISTANCE, -1.0f}};
    // Reading the error inside the loop also clears it, so no case can pass on the error left by
    // the one before.
    for (const Case& c : cases) {
        alSourcef(s, c.param, c.bad);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << c.param;
    }
    alSourcef(s, 0x1234, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // Looping is a switch that takes 0 or 1; other integers are not folded to true.
    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSource3f(s, AL_ORIENTATION, 0, 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // Converting a float too large for an int is undefined in C++, so the integer query has to
    // clamp before it casts.
    ALint maxDistance = 0;
    alGetSourcei(s, AL_MAX_DISTANCE, &maxDistance);
    EXPECT_EQ(maxDistance, INT32_MAX) << "the largest float reads back saturated";
    // No buffer was ever attached to this source, so its type is still undecided.
    ALint type = 0;
    alGetSourcei(s, AL_SOURCE_TYPE, &type);
    EXPECT_EQ(type, AL_UNDETERMINED);
}

// Follows one source through its states. The offset a query reports and the offset held in the
// record can differ, so some steps check both.
TEST_F(InterfaceTest, PlayPauseStopAndOffsets) {
    const std::vector<float> samples = Signal(1000);
    const ALuint s = FlatSource();
    alSourcei(s, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcePlay(s);
    // The buffer has the device's rate and the pitch is 1, so each output frame uses one buffer
    // frame: 2 periods of 48 frames give offset 96.
    Mix(2);
    ALint offset = 0;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 96);
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "no buffer change while playing";
    alSourcePause(s);
    // This period passes while the source is paused and must not move its offset.
    Mix(1);
    alSourcePlay(s);
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 96) << "a paused source continues where it was";
    alSourceStop(s);
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 0) << "a stopped source reports offset 0";
    // Stopping leaves the old position in the record; the query hides it, and the next play is
    // what resets it.
    EXPECT_EQ(Record(s)->offset, 96u);
    alSourcePlay(s);
    EXPECT_EQ(Record(s)->offset, 0u) << "a stopped source starts again from the beginning";
    // 0.01 s at 48000 Hz is frame 480, inside the 1000-frame buffer. The position is stored in
    // whole frames, so the seconds read back are computed from it and compared with a float
    // tolerance.
    alSourcef(s, AL_SEC_OFFSET, 0.01f);
    float seconds = 0;
    alGetSourcef(s, AL_SEC_OFFSET, &seconds);
    EXPECT_EQ(Record(s)->offset, 480u);
    EXPECT_FLOAT_EQ(seconds, 0.01f);
}

// The negative gain records AL_INVALID_VALUE, then the position passed as a single float records
// AL_INVALID_ENUM over it. There is one word and no queue, so the first code is lost.
TEST_F(InterfaceTest, ErrorWordReadOnceThenClear) {
    alSourcef(FlatSource(), AL_GAIN, -1.0f);
    alListenerf(AL_POSITION, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM) << "the last error wins";
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(InterfaceTest, ErrorWordBelongsToTheContext) {
    // Errors recorded on other threads land on the same context under its lock; each is read once.
    std::thread([] { alDistanceModel(0x1234); }).join();
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The field itself is back to no error, which shows that the read cleared the context's word.
    EXPECT_EQ(context->error, AL_NO_ERROR);
    // Without a context the code still reaches the next alGetError.
    alcMakeContextCurrent(nullptr);
    AL_SetErrorCurrent(AL_INVALID_OPERATION);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alcMakeContextCurrent(context);
}

// Only processed buffers may leave a queue. This source has never played, so its processed count
// is 0 and the first request is refused with the queue left whole.
TEST_F(InterfaceTest, UnqueueNeedsProcessedBuffers) {
    const std::vector<float> samples = Signal(100);
    const ALuint ids[2] = {Buffer(AL_FORMAT_MONO_FLOAT32, samples), Buffer(AL_FORMAT_MONO_FLOAT32, samples)};
    const ALuint s = FlatSource();
    alSourceQueueBuffers(s, 2, ids);
    ALuint out[2] = {};
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALint queued = 0;
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 2);
    alSourceStop(s); // everything counts as processed
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Buffers leave from the head, so the first one queued comes back first.
    EXPECT_EQ(out[0], ids[0]);
    EXPECT_EQ(Record(s)->current, nullptr) << "the current buffer went with the queue's head";
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
}

// Checks what an upload accepts, what the queries then report, and the format helpers on their
// own.
TEST_F(InterfaceTest, BufferFormatsAndQueries) {
    ALuint b = 0;
    alGenBuffers(1, &b);
    // Three 16-bit samples make the 6 bytes passed below; a stereo 16-bit frame takes 4, which
    // leaves 2 over.
    const int16_t six[3] = {};
    alBufferData(b, AL_FORMAT_STEREO16, six, 6, kRate);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "6 bytes are not whole 4-byte frames";
    alBufferData(b, AL_FORMAT_QUAD16, six, 6, kRate);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alBufferData(b, AL_FORMAT_MONO16, six, 0, kRate);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    const float floats[4] = {};
    // Four floats of 4 bytes give the size of 16 and the 32 bits read back below.
    alBufferData(b, AL_FORMAT_MONO_FLOAT32, floats, sizeof floats, 22050);
    ALint value = 0;
    alGetBufferi(b, AL_BITS, &value);
    EXPECT_EQ(value, 32);
    alGetBufferi(b, AL_FREQUENCY, &value);
    EXPECT_EQ(value, 22050);
    alGetBufferi(b, AL_SIZE, &value);
    EXPECT_EQ(value, 16);
    const uint8_t bytes[4] = {};
    // Uploading again to the same id replaces its format, so the channel count now comes from this
    // stereo data.
    alBufferData(b, AL_FORMAT_STEREO8, bytes, 4, kRate);
    alGetBufferi(b, AL_CHANNELS, &value);
    EXPECT_EQ(value, 2);
    alGetBufferi(b, 0x1234, &value);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_TRUE(alIsBuffer(b));
    EXPECT_FALSE(alIsBuffer(0));
    alDeleteBuffers(1, &b);
    EXPECT_FALSE(alIsBuffer(b));
    ALuint next = 0;
    alGenBuffers(1, &next);
    // This differs from source ids, which are handed out again: an old buffer id cannot come to
    // name a newer buffer.
    EXPECT_GT(next, b) << "buffer ids are not reused";
    const struct {
        ALenum format;
        int bytes, channels;
    } table[] = {{AL_FORMAT_MONO8, 1, 1},           {AL_FORMAT_STEREO16, 2, 2},    {AL_FORMAT_71CHN32, 4, 8},
                 {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1}, {AL_FORMAT_QUAD16_LOKI, 2, 4}, {0x1234, 0, 0}};
    // The helpers know formats such as the double one, and return 0 for an unknown code. A caller
    // that divides by either result must rule out 0 first.
    for (const auto& f : table) {
        EXPECT_EQ(FormatSampleBytes(f.format), f.bytes) << f.format;
        EXPECT_EQ(FormatChannelCount(f.format), f.channels) << f.format;
    }
}

// Uploading does not by itself hand over the sample memory; alBufferSetDecoded does, and deletion
// then frees the block.
TEST_F(InterfaceTest, DecodedBuffersOwnTheirSamples) {
    // Marked: deleting the buffer frees the block (the leak check would see it otherwise).
    auto* owned = static_cast<int16_t*>(MemoryManager_Alloc(64, __FILE__, __LINE__, true));
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, owned, 64, kRate);
    // From here the block belongs to the buffer, so the test must not free it too.
    alBufferSetDecoded(b);
    alDeleteBuffers(1, &b);
    // Not marked: the samples stay the caller's.
    std::vector<int16_t> kept(32, 7);
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, kept.data(), 64, kRate);
    alDeleteBuffers(1, &b);
    EXPECT_EQ(kept[31], 7);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// A buffer counts as in use whether it was queued or set through AL_BUFFER, and one such buffer
// makes the whole delete call fail.
TEST_F(InterfaceTest, BuffersInUseAreNotDeleted) {
    const std::vector<float> samples = Signal(500);
    const ALuint queued = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    const ALuint other = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    const ALuint current = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    const ALuint a = FlatSource(), b = FlatSource();
    alSourceQueueBuffers(a, 1, &queued);
    alSourcei(b, AL_BUFFER, static_cast<ALint>(current));
    alSourcePlay(a);
    alSourcePlay(b);
    // The unused buffer comes first, so a delete that worked through the array without checking it
    // all beforehand would already have removed it.
    const ALuint both[2] = {other, queued};
    alDeleteBuffers(2, both);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_TRUE(alIsBuffer(other)) << "all or nothing";
    alDeleteBuffers(1, &current);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    Mix(2); // still played from intact memory
    // Once the sources let go, the buffers can go.
    alSourceStop(a);
    ALuint back = 0;
    alSourceUnqueueBuffers(a, 1, &back);
    // Source b is deleted while still playing, and that alone releases its buffer, whereas source
    // a had to be stopped and its buffer unqueued.
    alDeleteSources(1, &b);
    alDeleteBuffers(2, both);
    alDeleteBuffers(1, &current);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(CountBuffers(context), 0);
    // A reused source record no longer points at anything.
    ALuint reused = 0;
    alGenSources(1, &reused);
    EXPECT_EQ(reused, b);
    EXPECT_EQ(Record(reused)->current, nullptr);
    // Mixing with the record back in use would follow a stale buffer pointer if one were left.
    Mix(1);
}

// Progress belongs to each source's queue, not to the buffer, so a buffer may appear twice in one
// queue and also in another source's.
TEST_F(InterfaceTest, OneBufferInSeveralQueues) {
    const std::vector<float> samples = Signal(60);
    const ALuint buffer = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    const ALuint a = FlatSource(), b = FlatSource();
    const ALuint twice[2] = {buffer, buffer};
    alSourceQueueBuffers(a, 2, twice);
    alSourceQueueBuffers(b, 1, &buffer);
    alSourcePlay(a);
    alSourcePlay(b);
    // After 96 frames source a has finished its first 60 and is 36 into the second entry, while
    // source b has run out of its single 60. The next period reaches 144, past a's total of 120.
    Mix(2);
    EXPECT_EQ(Record(a)->buffersProcessed, 1);
    EXPECT_EQ(State(b), AL_STOPPED);
    Mix(1);
    EXPECT_EQ(State(a), AL_STOPPED);
    ALuint out[2] = {};
    alSourceUnqueueBuffers(a, 2, out);
    EXPECT_EQ(out[1], buffer);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Separates calls that ignore an unknown id from calls that report it. Both must leave the
// caller's variables and other records alone.
TEST_F(InterfaceTest, UnknownIdsAreReportedNotFollowed) {
    const ALuint ghost = 999;
    float f = 5.0f;
    ALint i = 5;
    // The setters ignore them quietly.
    alSourcef(ghost, AL_GAIN, 1.0f);
    alSourcei(ghost, AL_LOOPING, 1);
    alSource3f(ghost, AL_POSITION, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Queries and the state changes name them.
    alGetSourcef(ghost, AL_GAIN, &f);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    // The starting value 5 is a marker: a failed query must not write its result.
    EXPECT_EQ(f, 5.0f);
    alGetSourcei(ghost, AL_SOURCE_STATE, &i);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    // The source exists here, so the null result pointer is reported as a bad value and not as a
    // bad name.
    alGetSourcei(FlatSource(), AL_SOURCE_STATE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALuint one = 1;
    // The unary plus turns each captureless lambda into a plain function pointer, giving the list
    // one element type to loop over.
    for (auto call : {+[] { alSourcePlay(999); }, +[] { alSourcePause(999); }, +[] { alSourceStop(999); },
                      +[] { alSourceListenerMask(999, 1); },
                      +[] {
                          ALuint b = 1;
                          alSourceQueueBuffers(999, 1, &b);
                      },
                      +[] {
                          ALuint b = 0;
                          alSourceUnqueueBuffers(999, 1, &b);
                      },
                      +[] {
                          const float d[2] = {};
                          alBufferData(999, AL_FORMAT_MONO_FLOAT32, d, sizeof d, 48000);
                      },
                      +[] { alBufferLabel(999, "x"); }, +[] { alBufferSetDecoded(999); },
                      +[] {
                          ALint v = 0;
                          alGetBufferi(999, AL_SIZE, &v);
                      }}) {
        call();
        EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    }
    alSourceQueueBuffers(FlatSource(), 1, &one); // no such buffer: skipped quietly
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // A negative count and a null output array are both refused as bad values, before any id is
    // written.
    alGenSources(-1, &one);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGenBuffers(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

// The fake pointers lead to zeroed memory that is neither a context nor a device, so the calls
// have to recognise handles by comparing them with known ones, not by reading through them.
TEST_F(InterfaceTest, ContextAndDevicePointersAreChecked) {
    int junk[64] = {};
    auto* fakeContext = reinterpret_cast<ALCcontext*>(junk);
    auto* fakeDevice = reinterpret_cast<ALCdevice*>(junk);
    EXPECT_FALSE(alcMakeContextCurrent(fakeContext));
    EXPECT_EQ(alcGetCurrentContext(), context) << "the current context stays";
    alcDestroyContext(fakeContext);
    EXPECT_EQ(alcGetContextsDevice(fakeContext), nullptr);
    EXPECT_EQ(alcGetContextsDevice(context), device);
    EXPECT_FALSE(alcCloseDevice(fakeDevice));
    EXPECT_EQ(alcCreateContext(fakeDevice, nullptr), nullptr);
    EXPECT_EQ(alcGetError(fakeDevice), ALC_INVALID_DEVICE);
    // The failed calls on the fake device leave no error on the real one.
    EXPECT_EQ(alcGetError(device), ALC_NO_ERROR);
    EXPECT_FALSE(alcCaptureCloseDevice(fakeDevice));
    alcCaptureStart(fakeDevice);
    alcCaptureSamples(fakeDevice, junk, 4);
    // With no context current every call is harmless.
    alcMakeContextCurrent(nullptr);
    // The marker 77 shows that generating without a context leaves the output array unwritten.
    ALuint id = 77;
    alGenSources(1, &id);
    EXPECT_EQ(id, 77u);
    alSourcePlay(1);
    alListener3f(AL_POSITION, 1, 2, 3);
    EXPECT_FALSE(alIsBuffer(1));
    alcMakeContextCurrent(context);
}

// Checks that accepted listener values land in the context's fields and that refused ones raise an
// error.
TEST_F(InterfaceTest, ListenerSettings) {
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_GAIN, 0.5f);
    // Six floats in one array: the first three are the facing direction, the last three the up
    // vector.
    const float orientation[6] = {1, 0, 0, 0, 0, 1};
    alListenerfv(AL_ORIENTATION, orientation);
    const float position[3] = {4, 5, 6};
    alListenerfv(AL_POSITION, position);
    alDistanceModel(AL_LINEAR_DISTANCE);
    // An error stays until it is read, so this one check covers every setter since the refused
    // gain.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(context->listenerGain, 0.5f);
    EXPECT_EQ(context->listenerAt[0], 1.0f);
    EXPECT_EQ(context->listenerUp[2], 1.0f);
    EXPECT_EQ(context->listenerPosition[1], 5.0f);
    EXPECT_EQ(context->distanceModel, AL_LINEAR_DISTANCE);
    alDistanceModel(0xD007);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerfv(AL_ORIENTATION, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

} // namespace
