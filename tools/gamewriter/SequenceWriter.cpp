// SequenceWriter.cpp: the game-file tool's SEQN and ACRV writers.
//
// Description syntax:
//
//   animcurve <name>
//     channel <name> <type> [iterations N]       type 0 linear, 1 catmull-rom, 2 bezier
//     point <x> <value> [<in x> <in y> <out x> <out y>]   points of the channel above
//   end
//
//   sequence <name> [length L] [speed S] [speedtype T] [loop M] [origin X Y] [volume V]
//     event <number> <function>                  an event method by function name (0 create ... 6 async system)
//     message <frame> "<text>"...                a broadcast-message keyframe
//     moment <frame> <function>                  a moment keyframe running the function
//     track <Type> <name> [depth D] [subtype N] [traits N] [once] [hidden] [disabled] [link ID] [interp N]
//           [embed N]...                          embed: the track carries a copy of animcurve directive N as its
//                                                 own curve (its keys name such curves in the order embedded)
//     key <frame> <length> [stretch] [ch N] <fields>   a key of the last track (keys at one frame share the
//                                                  keyframe; "ch" gives the channel, default 0)
//   end
//
// Track types are the names the reader knows (GraphicTrack, AudioTrack, RealTrack, ColourTrack, BoolTrack,
// StringTrack, SequenceTrack, ClipMaskTrack, ClipMask_Mask, ClipMask_Subject, GroupTrack, SpriteFramesTrack,
// InstanceTrack); a track at depth D > 0 is a child of the last track at depth D - 1. Key fields by track type:
// graphic <sprite>; audio <sound> <emitter> <mode>; real <value> [curve <index>]; colour <0xAABBGGRR> [curve
// <index>]; bool <0|1>; string "<text>"; sequence <index>; spriteframes <image>; instance <object>. Sequences and
// curves are numbered in the order of their directives.
#include "gamewriter/SequenceWriter.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "gamewriter/GameWriter.h"

std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);
bool GameWriterWorld_Number(const std::string& s, long* out);
bool GameWriterWorld_Float(const std::string& s, float* out);

namespace {

const char* const kTrackTypes[] = {"GraphicTrack",  "AudioTrack",       "RealTrack",     "ColourTrack",
                                   "BoolTrack",     "StringTrack",      "SequenceTrack", "ClipMaskTrack",
                                   "ClipMask_Mask", "ClipMask_Subject", "GroupTrack",    "SpriteFramesTrack",
                                   "InstanceTrack"};

bool Keyed(const std::string& type) {
    return type != "ClipMaskTrack" && type != "ClipMask_Mask" && type != "ClipMask_Subject" && type != "GroupTrack";
}

struct Key {
    int32_t channel = 0;
    std::vector<std::string> fields;
};
struct Keyframe {
    float frame = 0, length = 0;
    bool stretch = false;
    std::vector<Key> keys;
};
struct Track {
    std::string type, name;
    int depth = 0;
    long subType = 0, traits = 0, interpolation = 0, link = -1;
    bool once = false, hidden = false, disabled = false;
    std::vector<long> embedded; // animcurve directives (by number) the track carries as its own curves
    std::vector<Keyframe> keyframes;
    std::vector<std::unique_ptr<Track>> children;
};

bool Num(const std::vector<std::string>& w, size_t i, long* out) {
    return i < w.size() && GameWriterWorld_Number(w[i], out);
}
bool Flt(const std::vector<std::string>& w, size_t i, float* out) {
    return i < w.size() && GameWriterWorld_Float(w[i], out);
}

Keyframe& FrameAt(std::vector<Keyframe>& frames, float frame, float length, bool stretch) {
    for (Keyframe& k : frames)
        if (k.frame == frame) return k;
    frames.push_back(Keyframe{frame, length, stretch, {}});
    return frames.back();
}

struct CurveChannel {
    std::string name;
    long type = 0, iterations = 16;
    std::vector<std::array<float, 6>> points;
};

// The channels of an animcurve directive; false with the error set.
bool ParseCurve(GameBuild& b, const GameDirective& d, std::vector<CurveChannel>* channels) {
    if (d.tokens.size() != 2) return b.Error(d.line, "animcurve takes a name");
    for (size_t n = 0; n < d.block.size(); ++n) {
        const int line = d.line + 1 + int(n);
        const std::vector<std::string> w = GameWriterWorld_Tokens(d.block[n]);
        if (w.empty()) continue;
        if (w[0] == "channel") {
            CurveChannel c;
            if (w.size() < 3 || !Num(w, 2, &c.type)) return b.Error(line, "channel takes a name and a type");
            c.name = w[1];
            const bool iterations = w.size() == 5 && w[3] == "iterations" && Num(w, 4, &c.iterations);
            if (!iterations && w.size() != 3) return b.Error(line, "channel options: iterations N");
            channels->push_back(c);
        } else if (w[0] == "point") {
            std::array<float, 6> p{};
            if (channels->empty()) return b.Error(line, "point before any channel");
            if (w.size() != 3 && w.size() != 7)
                return b.Error(line, "point takes x and value, and optionally four handle values");
            for (size_t i = 1; i < w.size(); ++i)
                if (!Flt(w, i, &p[i - 1])) return b.Error(line, "bad number '" + w[i] + "'");
            channels->back().points.push_back(p);
        } else {
            return b.Error(line, "unknown animcurve line '" + w[0] + "'");
        }
    }
    return true;
}

// The channel count and records of a curve (the ACRV record after its name and the word not read, and the body of
// a curve embedded in a track).
void PutCurveChannels(GameBuild& b, const std::vector<CurveChannel>& channels) {
    b.PutU32(uint32_t(channels.size()));
    for (const CurveChannel& c : channels) {
        b.PutStringRef(c.name);
        b.PutS32(int32_t(c.type));
        b.PutS32(int32_t(c.iterations));
        b.PutU32(uint32_t(c.points.size()));
        for (const auto& p : c.points)
            for (float f : p) b.PutF32(f);
    }
}

// Writes one channel record of a track type; false with the error set.
bool PutKey(GameBuild& b, int line, const std::string& type, const Key& k) {
    const auto& f = k.fields;
    auto bad = [&](const char* what) { return b.Error(line, type + " key needs " + what); };
    long v[3];
    b.PutS32(k.channel);
    if (type == "AudioTrack") {
        if (f.size() != 3 || !Num(f, 0, &v[0]) || !Num(f, 1, &v[1]) || !Num(f, 2, &v[2]))
            return bad("a sound, an emitter and a mode");
        b.PutS32(int32_t(v[0]));
        b.PutS32(int32_t(v[1]));
        b.PutS32(int32_t(v[2]));
        return true;
    }
    if (type == "RealTrack" || type == "ColourTrack") {
        long curve = -1;
        if (f.size() == 3 && f[1] == "curve" && !Num(f, 2, &curve)) return bad("a curve index after 'curve'");
        if (f.size() != 1 && f.size() != 3) return bad("a value [curve <index>]");
        if (type == "RealTrack") {
            float x;
            if (!Flt(f, 0, &x)) return bad("a value");
            b.PutF32(x);
        } else {
            if (!Num(f, 0, &v[0])) return bad("a colour word");
            b.PutU32(uint32_t(v[0]));
        }
        b.PutS32(0);
        b.PutS32(int32_t(curve));
        return true;
    }
    if (type == "StringTrack") {
        if (f.size() != 1) return bad("one text");
        b.PutStringRef(f[0]);
        return true;
    }
    if (f.size() != 1 || !Num(f, 0, &v[0])) return bad("one number");
    b.PutS32(int32_t(v[0]));
    return true;
}

bool PutTrack(GameBuild& b, int line, const Track& t) {
    b.PutStringRef("QV" + t.type);
    b.PutStringRef(t.name);
    b.PutS32(int32_t(t.subType));
    b.PutS32(int32_t(t.traits));
    b.PutS32(t.once ? 1 : 0);
    b.PutU32(uint32_t((t.link >= 0) + t.hidden + t.disabled));
    b.PutU32(uint32_t(t.embedded.size()));
    b.PutU32(uint32_t(t.children.size()));
    if (t.link >= 0) {
        b.PutS32(0);
        b.PutS32(int32_t(t.link));
    }
    if (t.hidden) b.PutS32(1);
    if (t.disabled) b.PutS32(2);
    const auto curves = b.directives.find("animcurve");
    for (long n : t.embedded) {
        std::vector<CurveChannel> channels;
        if (curves == b.directives.end() || n < 0 || size_t(n) >= curves->second.size())
            return b.Error(line, "track " + t.name + ": embed names no animcurve directive");
        if (!ParseCurve(b, curves->second[size_t(n)], &channels)) return false;
        b.PutStringRef("QVAnimCurve");
        b.PutU32(0);
        PutCurveChannels(b, channels);
    }
    for (const auto& c : t.children)
        if (!PutTrack(b, line, *c)) return false;
    if (!Keyed(t.type)) return true;
    b.Align4();
    if (t.type == "RealTrack" || t.type == "ColourTrack") b.PutS32(int32_t(t.interpolation));
    b.PutU32(uint32_t(t.keyframes.size()));
    for (const Keyframe& k : t.keyframes) {
        b.PutF32(k.frame);
        b.PutF32(k.length);
        b.PutS32(k.stretch ? 1 : 0);
        b.PutS32(0);
        b.PutU32(uint32_t(k.keys.size()));
        for (const Key& key : k.keys)
            if (!PutKey(b, line, t.type, key)) return false;
    }
    return true;
}

bool WriteSequence(GameBuild& b, const GameDirective& d) {
    const auto& t = d.tokens;
    if (t.size() < 2) return b.Error(d.line, "sequence takes a name");
    float length = 60, speed = 30, volume = 1;
    long speedType = 1, loop = 0, ox = 0, oy = 0;
    for (size_t k = 2; k < t.size(); ++k) {
        if (t[k] == "length" && Flt(t, k + 1, &length))
            ++k;
        else if (t[k] == "speed" && Flt(t, k + 1, &speed))
            ++k;
        else if (t[k] == "speedtype" && Num(t, k + 1, &speedType))
            ++k;
        else if (t[k] == "loop" && Num(t, k + 1, &loop))
            ++k;
        else if (t[k] == "volume" && Flt(t, k + 1, &volume))
            ++k;
        else if (t[k] == "origin" && Num(t, k + 1, &ox) && Num(t, k + 2, &oy))
            k += 2;
        else
            return b.Error(d.line, "sequence " + t[1] + ": unknown option '" + t[k] + "'");
    }
    std::vector<std::pair<long, std::string>> events;
    std::vector<Keyframe> messages, moments;
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<Track*> open; // the last track at each depth
    for (size_t n = 0; n < d.block.size(); ++n) {
        const int line = d.line + 1 + int(n);
        const std::vector<std::string> w = GameWriterWorld_Tokens(d.block[n]);
        if (w.empty()) continue;
        float frame = 0, len = 0;
        long v = 0;
        if (w[0] == "event") {
            if (w.size() != 3 || !Num(w, 1, &v)) return b.Error(line, "event takes a number and a function name");
            events.emplace_back(v, w[2]);
        } else if (w[0] == "message" || w[0] == "moment") {
            if (w.size() < 3 || !Flt(w, 1, &frame))
                return b.Error(line, w[0] + " takes a frame and " + (w[0] == "moment" ? "a function" : "texts"));
            if (w[0] == "moment" && w.size() != 3) return b.Error(line, "moment takes a frame and one function name");
            Keyframe& k = FrameAt(w[0] == "message" ? messages : moments, frame, 0, false);
            k.keys.push_back(Key{int32_t(k.keys.size()), std::vector<std::string>(w.begin() + 2, w.end())});
        } else if (w[0] == "track") {
            if (w.size() < 3) return b.Error(line, "track takes a type and a name");
            bool known = false;
            for (const char* type : kTrackTypes) known |= w[1] == type;
            if (!known) return b.Error(line, "unknown track type '" + w[1] + "'");
            auto tr = std::make_unique<Track>();
            tr->type = w[1];
            tr->name = w[2];
            long depth = 0;
            for (size_t k = 3; k < w.size(); ++k) {
                if (w[k] == "depth" && Num(w, k + 1, &depth))
                    ++k;
                else if (w[k] == "subtype" && Num(w, k + 1, &tr->subType))
                    ++k;
                else if (w[k] == "traits" && Num(w, k + 1, &tr->traits))
                    ++k;
                else if (w[k] == "link" && Num(w, k + 1, &tr->link) && tr->link >= 0)
                    ++k;
                else if (w[k] == "interp" && Num(w, k + 1, &tr->interpolation))
                    ++k;
                else if (w[k] == "embed" && Num(w, k + 1, &v)) {
                    tr->embedded.push_back(v);
                    ++k;
                } else if (w[k] == "once")
                    tr->once = true;
                else if (w[k] == "hidden")
                    tr->hidden = true;
                else if (w[k] == "disabled")
                    tr->disabled = true;
                else
                    return b.Error(line, "track " + tr->name + ": unknown option '" + w[k] + "'");
            }
            if (depth < 0 || size_t(depth) > open.size())
                return b.Error(line, "track " + tr->name + ": depth " + std::to_string(depth) + " has no parent track");
            open.resize(size_t(depth));
            Track* raw = tr.get();
            (depth == 0 ? tracks : open.back()->children).push_back(std::move(tr));
            open.push_back(raw);
        } else if (w[0] == "key") {
            if (open.empty()) return b.Error(line, "key before any track");
            Track* tr = open.back();
            if (!Keyed(tr->type)) return b.Error(line, "a " + tr->type + " has no keys");
            if (!Flt(w, 1, &frame) || !Flt(w, 2, &len)) return b.Error(line, "key takes a frame and a length");
            size_t k = 3;
            bool stretch = false;
            long channel = 0;
            if (k < w.size() && w[k] == "stretch") {
                stretch = true;
                ++k;
            }
            if (k < w.size() && w[k] == "ch") {
                if (!Num(w, k + 1, &channel)) return b.Error(line, "ch takes a channel number");
                k += 2;
            }
            Keyframe& kf = FrameAt(tr->keyframes, frame, len, stretch);
            kf.keys.push_back(Key{int32_t(channel), std::vector<std::string>(w.begin() + long(k), w.end())});
        } else {
            return b.Error(line, "unknown sequence line '" + w[0] + "'");
        }
    }
    b.PutStringRef(t[1]);
    b.PutS32(int32_t(loop));
    b.PutF32(speed);
    b.PutS32(int32_t(speedType));
    b.PutF32(length);
    b.PutS32(int32_t(ox));
    b.PutS32(int32_t(oy));
    b.PutF32(volume);
    auto putEvents = [&](const std::vector<Keyframe>& frames, bool moment) {
        b.PutU32(uint32_t(frames.size()));
        for (const Keyframe& k : frames) {
            b.PutF32(k.frame);
            b.PutF32(0);
            b.PutS32(0);
            b.PutS32(0);
            b.PutU32(uint32_t(k.keys.size()));
            for (const Key& key : k.keys) {
                b.PutS32(key.channel);
                if (moment) {
                    b.PutU32(0);
                    b.PutStringRef(key.fields[0]);
                } else {
                    b.PutU32(uint32_t(key.fields.size()));
                    for (const std::string& text : key.fields) b.PutStringRef(text);
                }
            }
        }
    };
    putEvents(messages, false);
    b.PutU32(uint32_t(tracks.size()));
    for (const auto& tr : tracks)
        if (!PutTrack(b, d.line, *tr)) return false;
    b.PutU32(uint32_t(events.size()));
    for (const auto& [number, fn] : events) {
        b.PutS32(int32_t(number));
        b.PutStringRef(fn);
    }
    putEvents(moments, true);
    return true;
}

bool WriteCurve(GameBuild& b, const GameDirective& d) {
    std::vector<CurveChannel> channels;
    if (!ParseCurve(b, d, &channels)) return false;
    b.PutStringRef(d.tokens[1]);
    b.PutU32(0);
    PutCurveChannels(b, channels);
    return true;
}

// A chunk of records: the count, the offset table, then each record.
bool WriteTable(GameBuild& b, const char* directive, bool (*write)(GameBuild&, const GameDirective&)) {
    const auto it = b.directives.find(directive);
    if (it == b.directives.end() || it->second.empty()) return true;
    b.PutU32(1); // not read
    b.PutU32(uint32_t(it->second.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < it->second.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < it->second.size(); ++i) {
        b.Align4();
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        if (!write(b, it->second[i])) return false;
    }
    return true;
}

bool GameWriter_SEQN(GameBuild& b) { return WriteTable(b, "sequence", WriteSequence); }
bool GameWriter_ACRV(GameBuild& b) { return WriteTable(b, "animcurve", WriteCurve); }

} // namespace

bool SequenceWriter_PutRecord(GameBuild& b, const std::string& name) {
    const auto it = b.directives.find("sequence");
    if (it != b.directives.end())
        for (const GameDirective& d : it->second)
            if (d.tokens.size() > 1 && d.tokens[1] == name) return WriteSequence(b, d);
    return b.Error(0, "no sequence named " + name);
}

void SequenceRecords_Register() {
    GameWriter_RegisterChunkWriter("ACRV", GameWriter_ACRV, nullptr);
    GameWriter_RegisterChunkWriter("SEQN", GameWriter_SEQN, nullptr);
    GameWriter_RegisterDirective("sequence", true);
    GameWriter_RegisterDirective("animcurve", true);
}
