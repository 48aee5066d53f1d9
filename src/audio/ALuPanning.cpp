// Spatialisation: per source and period, one gain per output channel from the listener-relative
// position (distance model, cone, gain limits), amplitude panning over the device's speakers through
// a 512-direction table built once per device, and the Doppler ratio.
#include "audio/ALCdevice.h"
#include "audio/ALu.h"
#include "foundation/Console.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Turns a source's position, velocity and cone into one gain per output channel, in two stages.
// ALu_SetUpPanning must run first for a device: it picks the speakers for the output format, lets
// the layout setting move them, and fills panTable and channelMap. ALu_SourceGains then only reads
// those two: it brings the source into the listener's frame, works out a single gain and shares it
// among the channels with the row that ALu_PanIndex picks. ALu_PanIndex and ALu_PanAngle undo each
// other, so a change to one needs the same change in the other. The layout text is the one piece
// of shared state, kept behind its own mutex.
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

struct Vec {
    float x, y, z;
};

Vec Make(const float v[3]) { return {v[0], v[1], v[2]}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by zero, so a source sitting on the
// listener gives a zero direction and not NaN.
Vec Normalised(Vec a) {
    const float length = Length(a);
    return length != 0.0f ? Scale(a, 1.0f / length) : a;
}

// Gain for a distance under one of the AL distance models; a model it does not know gives 1. With
// ref 100, rolloff 1 and distance 200, the inverse and exponent models both give 0.5; the linear
// model with max 300 gives 1 - 100/200 = 0.5 too.
float Attenuation(ALenum model, float dist, float ref, float max, float rolloff) {
    float d = dist;
    switch (model) {
    case AL_INVERSE_DISTANCE_CLAMPED:
    case AL_LINEAR_DISTANCE_CLAMPED:
    case AL_EXPONENT_DISTANCE_CLAMPED:
        // An empty range (max below ref) cannot be clamped to, so the source is left unattenuated.
        if (max < ref) return 1.0f;
        d = std::min(max, std::max(dist, ref));
        // Relies on each clamped AL constant being exactly one above its unclamped partner, so the
        // second switch needs only three formulas.
        model -= 1; // the unclamped twin
        break;
    default: break;
    }
    switch (model) {
    case AL_INVERSE_DISTANCE: {
        const float denominator = (d - ref) * rolloff + ref;
        // The denominator can reach zero or below when d is less than ref and the rolloff is
        // large; the gain is then 1 rather than infinite or negative.
        return ref > 0.0f && denominator > 0.0f ? ref / denominator : 1.0f;
    }
    // d is capped at max in the unclamped model as well, so the gain never drops below 1 -
    // rolloff. Equal max and ref would divide by zero and give 1.
    case AL_LINEAR_DISTANCE: return max != ref ? 1.0f - (std::min(d, max) - ref) * rolloff / (max - ref) : 1.0f;
    case AL_EXPONENT_DISTANCE: return d > 0.0f && ref > 0.0f ? std::pow(d / ref, -rolloff) : 1.0f;
    default: return 1.0f;
    }
}

// The speaker set-up of each output format: speakers in ascending angle (degrees, slot) and the
// output channel -> slot map.
struct SpeakerSetUp {
    // Number of output channels. It exceeds the speaker count where a channel uses slot 3, which
    // is in no speaker list and so is never panned to.
    int channels;
    int speakers;
    int degrees[8];
    int slots[8];
    int channelMap[9];
};

// With a single speaker there is no pair to pan between; ALu_SetUpPanning fills each row with 1
// for slot 2 and ignores the layout setting.
const SpeakerSetUp kMono = {1, 1, {0}, {2}, {2}};
const SpeakerSetUp kStereo = {2, 2, {-90, 90}, {0, 1}, {0, 1}};
const SpeakerSetUp kQuad = {4, 4, {-135, -45, 45, 135}, {4, 0, 1, 5}, {4, 0, 1, 5}};
const SpeakerSetUp k51 = {6, 5, {-110, -30, 0, 30, 110}, {4, 0, 2, 1, 5}, {0, 1, 2, 3, 4, 5}};
// The speaker at 180 degrees is last, and the arc from it to -90 is covered by the wrap-round case
// of ALu_SetUpPanning.
const SpeakerSetUp k61 = {7, 6, {-90, -30, 0, 30, 90, 180}, {7, 0, 2, 1, 8, 6}, {0, 1, 2, 3, 7, 8, 6}};
// Output order and angle order differ: channel 4 plays slot 7 (-90 degrees), while channel 6 plays
// slot 4 (-150 degrees).
const SpeakerSetUp k71 = {8, 7, {-150, -90, -30, 0, 30, 90, 150}, {4, 7, 0, 2, 1, 8, 5}, {0, 1, 2, 3, 7, 8, 4, 5}};

const SpeakerSetUp& SetUpFor(ALenum format) {
    switch (format) {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_MONO_FLOAT32: return kMono;
    case AL_FORMAT_QUAD8:
    case AL_FORMAT_QUAD16:
    case AL_FORMAT_QUAD32: return kQuad;
    case AL_FORMAT_51CHN8:
    case AL_FORMAT_51CHN16:
    case AL_FORMAT_51CHN32: return k51;
    case AL_FORMAT_61CHN8:
    case AL_FORMAT_61CHN16:
    case AL_FORMAT_61CHN32: return k61;
    case AL_FORMAT_71CHN8:
    case AL_FORMAT_71CHN16:
    case AL_FORMAT_71CHN32: return k71;
    default: return kStereo;
    }
}

// Guards s_layoutSetting, which may be replaced while a device is being set up.
std::mutex s_layoutLock;
std::string s_layoutSetting;

struct SpeakerName {
    const char* name;
    const char* shortName;
    int slot;
};
constexpr SpeakerName kSpeakerNames[] = {
    {"front-left", "fl", 0}, {"front-right", "fr", 1}, {"front-center", "fc", 2}, {"back-left", "bl", 4},
    {"back-right", "br", 5}, {"back-center", "bc", 6}, {"side-left", "sl", 7},    {"side-right", "sr", 8},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

} // namespace

// Measures direction by the share of |right| in |forward| + |right| instead of by an angle, which
// avoids trigonometry per source. Forward 1, right 1 gives 64.5, cut to 64; forward -1 mirrors
// that to 192, and right -1 with forward 1 to 448. A zero vector gives 0, straight ahead.
int ALu_PanIndex(float forward, float right) {
    const float c = std::fabs(right);
    const float s = std::fabs(forward) + c;
    int e = s > 0.0f ? static_cast<int>(c * 128.0f / s + 0.5f) : 0;
    if (forward < 0.0f) e = 256 - e;
    if (right < 0.0f) e = 512 - e;
    // A tiny negative right rounds e to 0 and then mirrors it to 512, one past the table; the
    // remainder brings it back to 0.
    return e % 512;
}

// Takes an index from 0 to 511 and answers from -pi up to just under pi. Each quadrant has its own
// branch, whose divisor stays at 1 or more: 64 gives atan(64/64), or 45 degrees, 192 gives 135,
// 256 gives -180 and 448 gives -45.
float ALu_PanAngle(int j) {
    if (j < 128)
        return static_cast<float>(std::atan(static_cast<double>(static_cast<float>(j) / static_cast<float>(128 - j))));
    if (j < 256)
        return static_cast<float>(
            std::atan(static_cast<double>(static_cast<float>(j - 128) / static_cast<float>(256 - j))) + 1.5707964);
    if (j < 384)
        return static_cast<float>(
            std::atan(static_cast<double>(static_cast<float>(j - 256) / static_cast<float>(384 - j))) - 3.1415927);
    return static_cast<float>(
        std::atan(static_cast<double>(static_cast<float>(j - 384) / static_cast<float>(512 - j))) - 1.5707964);
}

// Null clears the setting. Pan tables already built keep their values; the new text counts from
// the next ALu_SetUpPanning.
void ALu_SetLayoutSetting(const char* text) {
    std::lock_guard<std::mutex> hold(s_layoutLock);
    s_layoutSetting = text ? text : "";
}

// Expects the layout to be filled with the format's speakers already, as it only moves those. A
// known name that the format lacks, such as "bl" in stereo, is passed over without a message.
void ALu_ParseLayout(const char* settingName, const char* text, ALSpeakerLayout* layout) {
    std::string rest(text ? text : "");
    if (rest.size() > 255) rest.resize(255);
    size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && (IsBlank(rest[at]) || rest[at] == ',')) ++at;
        if (at >= rest.size()) break;
        size_t end = rest.find(',', at);
        if (end == std::string::npos) end = rest.size();
        const std::string entry = rest.substr(at, end - at);
        // Leaves the position on the comma, which the skipping loop at the top consumes. It is set
        // before any continue, so a rejected entry cannot be parsed again for ever.
        at = end;
        const size_t equals = entry.find('=');
        const std::string name = Trimmed(entry.substr(0, equals));
        int slot = -1;
        for (const SpeakerName& n : kSpeakerNames)
            if (name == n.name || name == n.shortName) slot = n.slot;
        if (slot < 0) {
            DebugConsole->Output("Unknown speaker for %s: \"%s\"\n", settingName, name.c_str());
            continue;
        }
        // An entry without '=' yields an empty number and is reported as a bad angle.
        const std::string number = equals == std::string::npos ? std::string() : Trimmed(entry.substr(equals + 1));
        char* stop = nullptr;
        errno = 0;
        const long degrees = std::strtol(number.c_str(), &stop, 10);
        // The stop check rejects trailing characters, so "30x" fails instead of being read as 30.
        if (number.empty() || *stop != '\0' || errno != 0 || degrees < -180 || degrees > 180) {
            DebugConsole->Output("Invalid angle for speaker \"%s\": %ld\n", name.c_str(), degrees);
            continue;
        }
        for (int k = 0; k < layout->count; ++k)
            if (layout->slot[k] == slot) layout->angle[k] = static_cast<float>(degrees) * kPi / 180.0f;
    }
    // Sort by angle, slots moving with their angles.
    for (int i = 1; i < layout->count; ++i)
        for (int k = i; k > 0 && layout->angle[k] < layout->angle[k - 1]; --k) {
            std::swap(layout->angle[k], layout->angle[k - 1]);
            std::swap(layout->slot[k], layout->slot[k - 1]);
        }
}

void ALu_SetUpPanning(ALCdevice_struct* device) {
    const SpeakerSetUp& setUp = SetUpFor(device->format);
    device->outputChannels = setUp.channels;
    ALSpeakerLayout layout;
    layout.count = setUp.speakers;
    for (int k = 0; k < setUp.speakers; ++k) {
        layout.angle[k] = static_cast<float>(setUp.degrees[k]) * kPi / 180.0f;
        layout.slot[k] = setUp.slots[k];
    }
    if (setUp.speakers > 1) {
        std::string text;
        {
            std::lock_guard<std::mutex> hold(s_layoutLock);
            // Copied out so that the lock is not held while parsing and printing.
            text = s_layoutSetting;
        }
        if (!text.empty()) ALu_ParseLayout("layout", text.c_str(), &layout);
    }
    const int last = layout.count - 1;
    for (int j = 0; j < 512; ++j) {
        float* row = device->panTable[j];
        std::fill(row, row + 9, 0.0f);
        if (layout.count == 1) {
            row[layout.slot[0]] = 1.0f;
            continue;
        }
        // The search needs ascending angles and finds the pair of neighbouring speakers around a.
        // If none encloses it, k ends at last.
        const float a = ALu_PanAngle(j);
        int k = 0;
        while (k < last && !(layout.angle[k] <= a && a < layout.angle[k + 1])) ++k;
        float t;
        int from, to;
        if (k < last) {
            // Maps the arc between the two speakers to 0..pi/2, so their cosine and sine gains
            // always square-sum to 1 and loudness stays even. Stereo straight ahead lies halfway
            // from -90 to 90: t is pi/4 and both speakers get 0.707.
            t = (a - layout.angle[k]) * kHalfPi / (layout.angle[k + 1] - layout.angle[k]);
            from = k;
            to = k + 1;
        } else {
            // Between the last speaker and the first one, round the back.
            const float wrapped = a < layout.angle[0] ? a + kTwoPi : a;
            t = (wrapped - layout.angle[last]) * kHalfPi / (layout.angle[0] + kTwoPi - layout.angle[last]);
            from = last;
            to = 0;
        }
        row[layout.slot[from]] = static_cast<float>(std::cos(static_cast<double>(t)));
        row[layout.slot[to]] = static_cast<float>(std::sin(static_cast<double>(t)));
    }
    std::fill(device->channelMap, device->channelMap + 9, 0);
    std::copy(setUp.channelMap, setUp.channelMap + setUp.channels, device->channelMap);
}

void ALu_SourceGains(const ALSourceRecord* source, const ALContextRecord* context, const ALCdevice_struct* device,
                     float gain, float out[10]) {
    // 1. Into the listener's frame: x right, y up, z backwards.
    Vec p, d, vs, vl;
    if (!source->relative) {
        // With the listener facing (0, 0, -1) and up (0, 1, 0), the cross product gives (1, 0, 0)
        // for right, and a source 5 units ahead ends up at z = -5.
        const Vec n = Normalised(Make(context->listenerAt));
        const Vec v = Normalised(Make(context->listenerUp));
        const Vec u = Normalised(Cross(n, v));
        auto toListener = [&](Vec w) { return Vec{Dot(u, w), Dot(v, w), -Dot(n, w)}; };
        p = toListener(Sub(Make(source->position), Make(context->listenerPosition)));
        d = toListener(Make(source->direction));
        vs = toListener(Make(source->velocity));
        vl = toListener(Make(context->listenerVelocity));
    } else {
        p = Make(source->position);
        d = Make(source->direction);
        vs = Make(source->velocity);
        // A relative source is already given in the listener's frame, so the listener's own motion
        // is left out of its Doppler shift.
        vl = {0, 0, 0};
    }
    // 2. Distance and the unit vector towards the listener.
    const float dist = Length(p);
    const Vec towards = Normalised(Scale(p, -1.0f));
    d = Normalised(d);
    // 3. Distance attenuation by the source's own model.
    const float att =
        Attenuation(source->distanceModel, dist, source->referenceDistance, source->maxDistance, source->rolloffFactor);
    // 4. Cone. Rounding can put the cosine a little outside [-1, 1], where acos gives NaN.
    const float cosine = std::clamp(Dot(towards, d), -1.0f, 1.0f);
    const float angle = std::acos(cosine) * 180.0f / kPi;
    const float inner = source->coneInnerAngle, outer = source->coneOuterAngle, og = source->coneOuterGain;
    float cone = 1.0f;
    // Fades linearly from 1 at the inner angle to the outer gain: inner 60, outer 180, outer gain
    // 0.2 and angle 120 give 0.5 * -0.8 + 1 = 0.6.
    if (inner <= angle && angle <= outer)
        cone = outer > inner ? (angle - inner) / (outer - inner) * (og - 1.0f) + 1.0f : 1.0f;
    else if (angle > outer)
        cone = og;
    // 5. Gain limits and the listener's gain.
    float g = cone * att * gain;
    // g stands first in both calls because a comparison with NaN is false and returns the first
    // argument; NaN thus reaches the finite check below instead of turning into maxGain.
    g = std::min(g, source->maxGain);
    g = std::max(g, source->minGain);
    g *= context->listenerGain;
    // A position or velocity that is not a number must not carry NaN into the whole mix.
    if (!std::isfinite(g)) g = 0.0f;
    std::fill(out, out + 10, 0.0f);
    const int channels = std::min(device->outputChannels, kMaxOutputChannels);
    // 6. Unpanned: every channel alike, no Doppler shift.
    if (source->unpanned) {
        std::fill(out, out + channels, g);
        out[9] = 1.0f;
        return;
    }
    // 7. Doppler ratio.
    const float f = source->dopplerFactor * context->dopplerFactor;
    float ratio = 1.0f;
    if (f != 0.0f) {
        const float s = context->speedOfSound * context->dopplerVelocity;
        // Speeds at or beyond this limit would make the divisor zero or negative, so they are
        // pulled 1 inside it: with s = 343 and f = 1, a speed of 400 becomes 342.
        const float limit = s / f;
        auto limited = [limit](float value) {
            if (value >= limit) return limit - 1.0f;
            if (value <= -limit) return 1.0f - limit;
            return value;
        };
        const float a = limited(Dot(towards, vs));
        const float b = limited(Dot(towards, vl));
        // Positive a means the source approaches, which raises the ratio: 34.3 at s = 343 gives
        // 343 / 308.7, about 1.11. Positive b means the listener is moving away, which lowers it.
        ratio = (s - b * f) / (s - a * f);
        if (!std::isfinite(ratio) || ratio < 0.0f) ratio = 1.0f;
    }
    out[9] = ratio;
    // 8. Panning. Inside its reference distance a source leaks evenly into every channel.
    const float m = std::max(dist, source->referenceDistance);
    float x = 0.0f, z = 0.0f;
    if (m > 0.0f) {
        x = p.x / m;
        z = p.z / m;
    }
    if (!std::isfinite(x) || !std::isfinite(z)) x = z = 0.0f;
    const int index = ALu_PanIndex(-z, x);
    // Height is left out of l, so a source straight overhead has l = 0 and spreads evenly, just
    // like one at the listener.
    const float l = std::sqrt(x * x + z * z);
    const float spread = (1.0f - l) / std::sqrt(static_cast<float>(channels));
    const float* row = device->panTable[index];
    for (int i = 0; i < channels; ++i) {
        const int slot = device->channelMap[i];
        // Stereo, reference distance 100, source 50 to the right: l is 0.5 and spread 0.5 / 1.414
        // = 0.354, so the right channel gets 0.854 g and the left 0.354 g.
        out[i] = slot == 3 ? g : (l * row[slot] + spread) * g;
    }
}
