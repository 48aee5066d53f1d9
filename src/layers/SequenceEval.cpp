// SequenceEval.cpp: the track walk, parameter values (cache rows of real and colour tracks), node transforms.
#include "layers/SequenceEval.h"

#include <cmath>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/Matrix.h"
#include "layers/AnimCurve.h"
#include "runner/MainLoop.h"
#include "value/GC.h"
#include "world/BuiltinVariables.h"

namespace {

// One stack shared by evaluation and drawing. It tells apart the same track reached through
// different nested keys, so each push needs its matching pop on every way out.
TrackPath s_Path;

// The parameters the evaluation knows, by subType.
enum ParamField {
    PF_NONE,
    PF_GAIN,
    PF_PITCH,
    PF_FALLOFF,
    PF_ROTATION,
    PF_ADD,
    PF_MULTIPLY,
    PF_POSITION,
    PF_SCALE,
    PF_ORIGIN,
    PF_IMAGESPEED,
    PF_IMAGEINDEX,
    PF_WIDTH,
    PF_HEIGHT
};
// How one parameter subtype reaches the node: the field it writes, the bits it sets in setMask,
// whether only a real track may feed it, and the bit it sets in drawFlags.
struct ParamRow {
    const char* name;
    ParamField field;
    int32_t mask;
    bool realOnly;
    uint8_t drawFlag;
};
// Indexed by subType, so the position of a row matters. Each mask holds the bit 1 << subType, and
// two rows that write the same field share both bits: rotation (8) and image_angle (19) both carry
// 0x80100.
const ParamRow kRows[24] = {
    {},
    {},
    {},
    {},
    {},
    {"gain", PF_GAIN, 0x20, true, 0},
    {"pitch", PF_PITCH, 0x40, true, 0},
    {"falloff", PF_FALLOFF, 0x80, true, 0},
    {"rotation", PF_ROTATION, 0x80100, false, 0},
    {"blend_add", PF_ADD, 0x200, false, 0},
    {"blend_multiply", PF_MULTIPLY, 0x100400, false, 0},
    {},
    {"mask", PF_NONE, 0, false, 0},
    {"subject", PF_NONE, 0, false, 0},
    {"position", PF_POSITION, 0x4000, false, 0},
    {"scale", PF_SCALE, 0x8000, false, 0},
    {"origin", PF_ORIGIN, 0x10000, false, 0},
    {"image_speed", PF_IMAGESPEED, 0x20000, true, 0x4},
    {"image_index", PF_IMAGEINDEX, 0x40000, true, 0x8},
    {"image_angle", PF_ROTATION, 0x80100, false, 0},
    {"image_blend", PF_MULTIPLY, 0x100400, false, 0},
    {},
    {nullptr, PF_WIDTH, 0x400000, false, 0x10},
    {nullptr, PF_HEIGHT, 0x800000, false, 0x20},
};

// The built-in variable fps: the frames counted in the last whole second.
float BuiltinFps() { return float(Run_Fps); }

const ParamRow* RowOf(int32_t subType) { return subType >= 0 && subType < 24 ? &kRows[subType] : nullptr; }

bool IsParameterTrack(const CSequenceBaseTrack* t) { return t->type >= SEQTRACK_REAL && t->type <= SEQTRACK_STRING; }

// The link chain's end (a cycle stops after as many steps as there are tracks).
CSequenceBaseTrack* FollowLinks(CSequenceBaseTrack* track) {
    for (int32_t steps = 0; track && steps <= TrackMap_Count(); ++steps) {
        CSequenceBaseTrack* next = track->GetLinkedTrack();
        if (!next) break;
        track = next;
    }
    return track;
}

// The lowest byte goes to out[0] and the highest to out[3], so 0xFF000080 gives about 0.502, 0, 0
// and 1.
void ColourToFloats(uint32_t c, float* out) {
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = float((c >> 24) & 0xFF) / 255.0f;
}

void Translate(float* m, float x, float y) {
    SeqMatrix_Identity(m);
    m[12] = x;
    m[13] = y;
}

// Takes the parent's values of the families only the parent set, and combines those both set.
void InheritFromParent(TrackEvalNode* node, const TrackEvalNode* p) {
    // Both masks are read before they are merged; testing the merged mask would make every family
    // of the parent look set by the child as well. Position, scale and rotation are absent because
    // the matrix product carries them down.
    const int32_t B = p->setMask, C = node->setMask;
    node->setMask = B | C;
    auto family = [&](int32_t bit, auto take, auto combine) {
        if (!(B & bit)) return;
        if (C & bit)
            combine();
        else
            take();
    };
    family(
        0x100400, [&] { std::memcpy(node->colormultiply, p->colormultiply, sizeof p->colormultiply); },
        [&] {
            // Factors multiply and offsets add, so values build up along the chain: a parent
            // factor of 0.5 over a child's 0.5 gives 0.25.
            for (int i = 0; i < 4; ++i) node->colormultiply[i] *= p->colormultiply[i];
        });
    family(
        0x200, [&] { std::memcpy(node->coloradd, p->coloradd, sizeof p->coloradd); },
        [&] {
            for (int i = 0; i < 4; ++i) node->coloradd[i] += p->coloradd[i];
        });
    family(
        0x20, [&] { node->gain = p->gain; }, [&] { node->gain *= p->gain; });
    family(
        0x40, [&] { node->pitch = p->pitch; }, [&] { node->pitch *= p->pitch; });
    family(
        0x80, [&] { node->falloff = p->falloff; }, [&] { node->falloff *= p->falloff; });
    family(
        0x20000, [&] { node->imagespeed = p->imagespeed; }, [&] { node->imagespeed *= p->imagespeed; });
    family(
        0x40000, [&] { node->imageindex = p->imageindex; }, [&] { node->imageindex += p->imageindex; });
}

// Writes one parameter track's value into the node by its row.
void EvaluateParameter(CSequenceBaseTrack* p, const ParamRow& row, float head, float length, TrackEvalNode* node) {
    // Leaving before the end keeps the mask and subject rows from touching setMask or drawFlags.
    if (row.field == PF_NONE) return;
    if (row.realOnly && p->type != SEQTRACK_REAL) return;
    if (p->type != SEQTRACK_REAL && p->type != SEQTRACK_COLOUR) return;
    auto real = [&](int32_t channel, float* field) {
        double v;
        // When no value can be sampled, the field keeps what it held before.
        if (SequenceTrack_GetParameterValue(p, channel, head, length, &v)) *field = float(v);
    };
    auto colour = [&](uint32_t start, float* field) {
        // Unlike the real case, a failed sample writes the start value: 0 for an added colour and
        // all bits set for a multiplied one, both of which change nothing.
        double v = double(start);
        SequenceTrack_GetParameterValue(p, 0, head, length, &v);
        // A real track can deliver a negative number, and casting that straight to unsigned is
        // undefined. Going through int64_t wraps it instead: -1 becomes 0xFFFFFFFF.
        ColourToFloats(p->type == SEQTRACK_COLOUR ? uint32_t(v) : uint32_t(int64_t(v)), field);
    };
    switch (row.field) {
    case PF_GAIN: real(0, &node->gain); break;
    case PF_PITCH: real(0, &node->pitch); break;
    case PF_FALLOFF: real(0, &node->falloff); break;
    case PF_ROTATION: real(0, &node->rotation); break;
    case PF_ADD: colour(0, node->coloradd); break;
    case PF_MULTIPLY: colour(0xFFFFFFFFu, node->colormultiply); break;
    case PF_POSITION:
        real(0, &node->posx);
        real(1, &node->posy);
        break;
    case PF_SCALE:
        real(0, &node->scalex);
        real(1, &node->scaley);
        break;
    case PF_ORIGIN:
        real(0, &node->xorigin);
        real(1, &node->yorigin);
        break;
    case PF_IMAGESPEED: real(0, &node->imagespeed); break;
    case PF_IMAGEINDEX: real(0, &node->imageindex); break;
    case PF_WIDTH: real(0, &node->width); break;
    case PF_HEIGHT: real(0, &node->height); break;
    case PF_NONE: break;
    }
    node->setMask |= row.mask;
    node->drawFlags |= row.drawFlag;
}

} // namespace

// ---- The current track path ----------------------------------------------------------------------------------------

TrackPath& TrackPath_Current() { return s_Path; }
void TrackPath_Push(const void* item) { s_Path.push_back(item); }
bool TrackPath_Contains(const void* item) {
    // Compares by address over the entire stack, so it finds an object at any nesting depth.
    for (const void* p : s_Path)
        if (p == item) return true;
    return false;
}

void TrackPath_Pop() {
    if (!s_Path.empty()) s_Path.pop_back();
}

// ---- Matrices ------------------------------------------------------------------------------------------------------

void SeqMatrix_Identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

void SeqMatrix_Multiply(float* out, const float* a, const float* b) {
    // Working on copies lets `out` be the same array as `a` or `b`, which the track walk relies on
    // when it multiplies `world` in place.
    Matrix44 r, A, B;
    std::memcpy(A.m, a, sizeof A.m);
    std::memcpy(B.m, b, sizeof B.m);
    Matrix_Multiply(&r, &A, &B);
    std::memcpy(out, r.m, sizeof r.m);
}

// ---- Parameter values ----------------------------------------------------------------------------------------------

void ParameterTrack_PrepareChannelCaches(CSequenceParameterTrack* track, int32_t r, float L) {
    if (!track || r < 0) return;
    if (track->cacheRows.size() <= size_t(r)) {
        track->cacheRows.resize(size_t(r) + 1);
        track->cacheRowReady.resize(size_t(r) + 1, false);
    }
    track->cacheRowReady.resize(track->cacheRows.size(), false);
    std::vector<CurveSample>& row = track->cacheRows[size_t(r)];
    row.clear();
    // Set before the early return, so that a row without samples also counts as requested and is
    // refreshed when the others are.
    track->cacheRowReady[size_t(r)] = true;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store) return;
    const bool isColour = track->type == SEQTRACK_COLOUR;
    // The last stretched key holds its value to one unit past the sequence's length, so a head at
    // the very end still falls within the row.
    const float X = L + 1;
    const int32_t n = store->GetKeyCount();
    auto add = [&](float x, float v) { row.push_back(CurveSample{x, v}); };
    for (int32_t i = 0; i < n; ++i) {
        const Keyframe* k = store->At(i);
        const Keyframe* next = store->At(i + 1);
        CTrackKeyBase* base = nullptr;
        if (k->channels) {
            if (auto* e = k->channels->Find(r)) base = e->value;
        }
        if (!base) {
            // No key for this channel: a colour key serves all its channels, and so does a key
            // with a curve. A plain real key does not stand in, so a scale track with only channel
            // 0 leaves the row for channel 1 empty.
            CTrackKeyBase* first = k->FirstKey();
            auto* ck = static_cast<CCurveTrackKey*>(first);
            if (first && (isColour || ck->curveIndex != -1 || ck->curve)) base = first;
        }
        if (!base || (base->keyKind != SEQKEY_REAL && base->keyKind != SEQKEY_COLOUR)) continue;
        auto* key = static_cast<CCurveTrackKey*>(base);
        if (key->curveIndex == -1 && !key->curve) {
            float v;
            if (key->keyKind == SEQKEY_REAL) {
                v = static_cast<CRealTrackKey*>(key)->value;
            } else {
                const uint32_t c = uint32_t(static_cast<CColorTrackKey*>(key)->colour);
                // Channel 0 is the top byte, and channels 1 to 3 run upward from the lowest. For
                // 0x80402010 they read 0x80, 0x10, 0x20 and 0x40, the layout that
                // ColourTrack_EvaluateChannels packs again.
                const int shift = r == 0 ? 24 : r == 1 ? 0 : r == 2 ? 8 : r == 3 ? 16 : -1;
                v = shift < 0 ? 0.0f : float((c >> shift) & 0xFF) / 255.0f;
            }
            add(k->frame, v);
            // With stretched keys at 0 and 10, a colour is held to 9 and can blend over the last
            // unit, while a real value is held to 10 and then steps.
            const float back = isColour ? 1.0f : 0.0f;
            if (!k->stretch) {
                if (k->length > 1) add(k->frame + k->length - back, v);
            } else if (next) {
                // A hold sample is added only where the next key is more than one unit away;
                // nearer keys leave a single sample.
                if (next->frame > k->frame + 1) add(next->frame - back, v);
            } else if (X - k->frame > 1) {
                add(X, v);
            }
            continue;
        }
        CAnimCurve* curve = nullptr;
        if (key->curveIndex != -1) {
            curve = AnimCurveManager_GetCurve(key->curveIndex);
            // A key whose curve index finds nothing falls back on its embedded curve, but only on
            // one it owns.
            if (!curve && key->curve && key->ownsCurve) curve = key->curve;
        } else {
            curve = key->curve;
        }
        if (!curve) {
            DebugConsole->Output("Could not find anim curve.\n");
            continue;
        }
        float d = std::trunc(k->length);
        if (k->stretch) {
            if (next) {
                // Two keys on the same frame would give a length of 0, so the key then keeps its
                // own truncated length.
                if (next->frame > k->frame) d = std::trunc(next->frame - k->frame);
            } else {
                if (X <= 0) continue;
                d = std::trunc(X - k->frame);
            }
        }
        if (curve->channels.empty()) continue;
        // A channel beyond the curve's last one reuses the last, so a curve with one channel can
        // drive both x and y.
        CAnimCurveChannel* ch =
            size_t(r) < curve->channels.size() ? curve->channels[size_t(r)] : curve->channels.back();
        // Curve positions are scaled by the key's length: for a key at 10 with d of 20, a sample
        // at 0.25 lands at 15.
        for (const AnimCurveSample& s : ch->GetSamples()) add(k->frame + d * s.x, s.value);
    }
}

bool ParameterTrack_SampleChannel(CSequenceParameterTrack* track, int32_t r, float t, float L, float* out) {
    if (!track || r < 0) return false;
    const int32_t counter = SequenceStamp_Current();
    // The rows hold the last keyframe's stretch to the sequence's end: a new length (a script's edit) rebuilds them.
    bool rebuild =
        size_t(r) >= track->cacheRows.size() || track->cacheRows[size_t(r)].empty() || track->cacheLength != L;
    // The keys are asked for changes at most once per counter value; further samples at the same
    // counter go straight to the row.
    if (!rebuild && track->refreshedAt < counter) {
        track->refreshedAt = counter;
        rebuild = track->KeysChangedSince(track->stamp);
    }
    if (rebuild) {
        track->cacheLength = L;
        // The rows prepared earlier are rebuilt together with the requested one. The stamp raised
        // below covers the whole track, so a row left out would keep stale samples and look
        // current.
        const size_t rows = std::max(track->cacheRows.size(), size_t(r) + 1);
        track->cacheRowReady.resize(track->cacheRows.size(), false);
        for (size_t i = 0; i < rows; ++i)
            if (i == size_t(r) || (i < track->cacheRowReady.size() && track->cacheRowReady[i]))
                ParameterTrack_PrepareChannelCaches(track, int32_t(i), L);
        const int32_t keys = track->GetKeysStamp();
        if (keys > track->stamp) track->stamp = keys;
    }
    // The reference is taken only now because the rebuild may resize cacheRows and move its rows.
    const std::vector<CurveSample>& row = track->cacheRows[size_t(r)];
    const size_t n = row.size();
    if (n == 0) return false;
    // Outside the samples the nearest end value holds; there is no extrapolation.
    if (t < row.front().x) {
        *out = row.front().value;
        return true;
    }
    if (t > row.back().x) {
        *out = row.back().value;
        return true;
    }
    size_t lo = 0, hi = n, mid = n / 2;
    // Keeps row[lo].x <= t and ends on the last such sample. With positions 0, 10, 10, 20 and t at
    // 10, mid goes 2, 3, 2 and stops on the second 10, so at a step the later key's value wins.
    while (mid != lo) {
        if (row[mid].x > t)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    const CurveSample& a = row[lo];
    if (track->interpolation != 0 && lo + 1 < n) {
        const CurveSample& b = row[lo + 1];
        const float span = b.x - a.x;
        // Two samples at one position would divide by zero; otherwise samples (10, 2) and (20, 4)
        // give 3 at t of 15.
        const float f = span > 0 ? (t - a.x) / span : 0.0f;
        *out = a.value + (b.value - a.value) * f;
    } else {
        *out = a.value;
    }
    return true;
}

bool ColourTrack_EvaluateChannels(CSequenceParameterTrack* track, float t, float length, uint32_t* out) {
    uint32_t bytes[4];
    for (int32_t ch = 0; ch < 4; ++ch) {
        float v = 1.0f;
        if (!ParameterTrack_SampleChannel(track, ch, t, length, &v)) return false;
        // Truncated toward zero; read as unsigned, a negative product is beyond 255 too.
        const auto b = uint32_t(int32_t(v * 255.0f));
        // Index 0 holds alpha here, as in the cache rows, and goes to the top byte of the result.
        // A value of 0.5 becomes 127, since 127.5 is truncated.
        bytes[ch] = b < 255 ? b : 255;
    }
    *out = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
    return true;
}

bool SequenceTrack_GetParameterValue(CSequenceBaseTrack* track, int32_t channel, float head, float length,
                                     double* out) {
    // From here on the linked track stands in for the one passed: its type, enabled flag and keys
    // decide the result.
    track = FollowLinks(track);
    if (!track || (track->type != SEQTRACK_REAL && track->type != SEQTRACK_COLOUR) || !track->IsEnabled()) return false;
    auto* p = static_cast<CSequenceParameterTrack*>(track);
    if (!p->keyframes || p->keyframes->GetKeyCount() == 0) return false;
    // The channel argument plays no part for colours: all four bytes come back packed in one
    // number, which a double holds exactly.
    if (p->type == SEQTRACK_COLOUR) {
        uint32_t c;
        if (!ColourTrack_EvaluateChannels(p, head, length, &c)) return false;
        *out = double(c);
        return true;
    }
    float v;
    if (!ParameterTrack_SampleChannel(p, channel, head, length, &v)) return false;
    *out = double(v);
    return true;
}

// ---- Parameters ----------------------------------------------------------------------------------------------------

void SequenceTrack_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      int32_t parentMask) {
    // heldMask remembers which once-only parameters have been applied. The parent's mask drops a
    // bit when the parent has just set that parameter anew, so the child samples it again. The
    // origin bit is dropped each time because the origin is reset below.
    const int32_t c = parentMask & ~0x10000;
    int32_t d = c & node->heldMask;
    node->heldMask = d;
    // The origins of sprites and nested sequences are added onto these fields later, so without
    // the reset they would grow with each evaluation.
    node->xorigin = node->yorigin = 0;
    node->setMask = 0;
    node->drawFlags = 0;
    for (CSequenceBaseTrack* p = track->lastChild; p; p = p->prevSibling) {
        if (!IsParameterTrack(p) || !p->IsEnabled()) continue;
        const int32_t bit = int32_t(1u << (uint32_t(p->subType) & 31));
        const ParamRow* row = RowOf(p->subType);
        if (!p->appliesOnce) {
            d &= ~bit;
        } else {
            // Already applied: the track is skipped and the node's field keeps the value written
            // earlier.
            if (d & bit) continue;
            if (!(node->setMask & bit)) d |= bit;
            // All of the row's bits are set when an earlier sibling has written the same field in
            // this pass, and a once-only track does not overwrite it.
            if (row && row->mask && (node->setMask & row->mask) == row->mask) continue;
        }
        if (row) EvaluateParameter(p, *row, head, length, node);
    }
    node->heldMask = d & c;
}

// ---- The walk ------------------------------------------------------------------------------------------------------

void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** cursor, TrackEvalNode* parentNode, float* world,
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* track, float head, float lastHead,
                             float direction, bool force) {
    // The object that holds the node list. New nodes are reported to the collector against it,
    // even when a preceding node's `next` is what points at them.
    QBObjectBase* owner = parentNode ? static_cast<QBObjectBase*>(parentNode) : instance;
    const float length = sequence ? sequence->length : 0.0f;
    for (CSequenceBaseTrack* t = track; t; t = t->prevSibling) {
        if (IsParameterTrack(t) || !t->IsEnabled()) continue;
        TrackPath_Push(t);
        TrackEvalNode* node = *cursor;
        // Nodes are made on the first pass and reused by position later. `cursor` points at the
        // link to fill, so the same code handles the head of the list and its tail.
        if (!node) {
            node = new TrackEvalNode();
            node->parent = parentNode;
            *cursor = node;
            if (owner) GC_WriteBarrier(owner, node);
        }
        cursor = &node->next;
        node->track = t;
        GC_WriteBarrier(node, t);
        const bool evaluated = force || node->lastTime != head;
        if (evaluated) {
            // Holds the bits the parent is holding or did not set at all. At the root nothing is
            // above, and -1 lets each bit through.
            const int32_t mask = parentNode ? (parentNode->heldMask | ~parentNode->setMask) : -1;
            SequenceTrack_EvaluateParameters(t, head, length, node, mask);
            node->lastTime = head;
        }
        // The origins of the sprite or of the nested sequences are added once per parameter evaluation (which
        // resets them), not again on every pass over a head that stood still.
        if (t->type == SEQTRACK_GRAPHIC)
            SequenceTrack_EvaluateGraphic(node, t, instance, BuiltinFps(), head, lastHead, direction, length,
                                          evaluated);
        else if (t->type == SEQTRACK_SEQUENCE && evaluated)
            SequenceTrack_EvaluateSequence(0, element, sequence, instance, node, world, t, head, lastHead, direction,
                                           force);
        if (evaluated) {
            // This has to follow the graphic and sequence calls above, which put origins into the
            // node that the matrix needs. When nothing was evaluated, the matrix of the previous
            // pass stays in use.
            SeqMatrix_Identity(node->matrix);
            TrackEvalNode_ComposeMatrix(node->matrix, node->posx, node->posy, node->scalex, node->scaley,
                                        node->rotation, node->xorigin, node->yorigin);
            if (parentNode) {
                // Children are placed relative to the parent's origin: a parent origin of (16, 16)
                // moves the child by 16 on both axes before the parent's own matrix applies. Trait
                // bit 1 on the parent track switches this off.
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    float tr[16];
                    Translate(tr, parentNode->xorigin, parentNode->yorigin);
                    SeqMatrix_Multiply(node->matrix, node->matrix, tr);
                }
                // The parent has already taken in its own ancestors' values, so one step per level
                // carries them all the way down.
                InheritFromParent(node, parentNode);
            }
        }
        // `world` is updated in place and handed down, so it is saved here and put back after the
        // children; otherwise each sibling would inherit the transform of the one before it.
        float saved[16];
        std::memcpy(saved, world, sizeof saved);
        SeqMatrix_Multiply(world, node->matrix, world);
        switch (t->type) {
        case SEQTRACK_AUDIO:
            SequenceTrack_EvaluateAudio(sequence, instance, node, world, t, head, lastHead, direction);
            break;
        case SEQTRACK_SEQUENCE:
            // The second call for a sequence track, with phase 1, runs once `world` includes this
            // node, and does so even when the head stood still.
            SequenceTrack_EvaluateSequence(1, element, sequence, instance, node, world, t, head, lastHead, direction,
                                           force);
            break;
        case SEQTRACK_INSTANCE:
            SequenceTrack_EvaluateInstance(element, sequence, instance, node, world, t, head);
            break;
        default: break;
        }
        // Passing `evaluated` as the children's force flag makes them follow a parent that was
        // recomputed, since their values were combined with its old ones.
        if (t->lastChild)
            Sequence_EvaluateTracks(element, sequence, instance, &node->activeTracks, node, world, t, t->lastChild,
                                    head, lastHead, direction, evaluated);
        std::memcpy(world, saved, sizeof saved);
        TrackPath_Pop();
    }
}
