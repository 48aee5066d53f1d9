// SequenceDraw.cpp: sequence elements drawn from their evaluation nodes, with nested clip masks.
#include "layers/SequenceDraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/FrameClock.h"
#include "gpu/Targets.h"
#include "graphics/GPUState.h"
#include "layers/Layers.h"
#include "layers/SequenceEval.h"
#include "layers/SequenceUpdate.h"
#include "render/RoomDraw.h"
#include "render/Sprite.h"
#include "world/Instance.h"

namespace {

// ---- Render-state sets of the clip masks ---------------------------------------------------------------------------

constexpr uint32_t kUnset = 0xCAFEBABE;
// The order pairs with the SS_ enum below: entry i names the render state whose value sits in
// StateSet::v[i], so the two lists must change together.
constexpr int kStates[9] = {RS_STENCILREF,   RS_STENCILENABLE,   RS_STENCILFUNC,  RS_STENCILPASS,  RS_COLORWRITEENABLE,
                            RS_ZWRITEENABLE, RS_ALPHATESTENABLE, RS_ALPHATESTREF, RS_ALPHATESTFUNC};
enum { SS_REF, SS_ENABLE, SS_FUNC, SS_PASS, SS_COLOURWRITE, SS_ZWRITE, SS_ALPHATEST, SS_ALPHAREF, SS_ALPHAFUNC };
// Direct3D numbering: stencil operations 2 zero, 3 replace, 7 increment; comparisons 3 equal, 4 less-equal,
// 5 greater.
constexpr uint32_t OP_ZERO = 2, OP_REPLACE = 3, OP_INCREMENT = 7;
constexpr uint32_t CMP_EQUAL = 3, CMP_LESSEQUAL = 4, CMP_GREATER = 5;

// An entry left at kUnset means that the set has no opinion on that state. StateSet_Apply skips
// it, which is how a clip level leaves the stencil enable as the outermost level set it.
struct StateSet {
    uint32_t v[9] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
};

void StateSet_Capture(StateSet* s) {
    for (int i = 0; i < 9; ++i) s->v[i] = GPUState_GetRenderState(kStates[i]);
}

void StateSet_Apply(const StateSet& s) {

    for (int i = 0; i < 9; ++i)
        if (s.v[i] != kUnset) GPUState_SetRenderState(kStates[i], s.v[i]);
}

// One record per clip-mask level: the states that level draws with now. The saved set holds the states from before
// the outermost level.
std::vector<StateSet> s_ClipStack;
// Filled only when the stack is empty, so inner levels read the states from before any mask here,
// not those an outer level has put on the device.
StateSet s_Saved;

struct DrawContext {
    const RoomDrawRect* rect;
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
};

// Declared ahead because nested sequences and clip-mask parts re-enter the walk. `node` heads a
// list that runs in step with the siblings starting at `first`.
void DrawTracks(const DrawContext& c, TrackEvalNode* node, float head, float prevHead, float dir,
                CSequenceBaseTrack* first, CSequence* seq);

Matrix44 GetWorld() {
    Matrix44 m;
    GR_D3D_GetMatrix(MATRIX_WORLD, &m);
    return m;
}

// Parameter tracks have no evaluation node of their own, so loops that pair tracks with nodes must
// skip them without advancing the node. The range test relies on the parameter types being
// adjacent in the enum.
bool IsParameterTrack(const CSequenceBaseTrack* t) { return t->type >= SEQTRACK_REAL && t->type <= SEQTRACK_STRING; }

// ---- Graphic tracks ------------------------------------------------------------------------------------------------

// The frame a graphic track shows at the head.
float GraphicFrame(const CSprite* sprite, const TrackEvalNode* node, const CKeyFrameStore* store, int32_t k, float head,
                   float prevHead, const CSequence* seq) {
    if (sprite->frameCount < 2) return 0;
    const Keyframe* kf = store->At(k);
    // The time since the key's start, held within its span: for a key at 10 with span 20, a head
    // of 35 gives 20 and a head of 5 gives 0.
    const float t =
        std::min(std::max(head, kf->frame), kf->frame + KeyframeStore_GetSpan(store, k, seq->length)) - kf->frame;
    const CSequence* own = sprite->OwnSequence();
    // A sequence that does not move maps every time to its key's start (no division by its speed of 0).
    const float speed = seq->playbackSpeed != 0 ? seq->playbackSpeed : 1.0f;
    // Sprite frames per unit of head time. With speedType 0, a sprite speed of 15 in a sequence of
    // speed 60 gives 0.25, so 20 units into the key p is 5.
    float w;
    if (own)
        w = own->playbackSpeedType != 0 ? own->playbackSpeed * (float(FrameClock_GetSpeed(&g_FrameClock)) / speed)
                                        : own->playbackSpeed / speed;
    else if (sprite->playbackSpeed == 0)
        w = 1;
    else
        w = sprite->speedType == 0 ? sprite->playbackSpeed / speed : sprite->playbackSpeed;
    if (node->drawFlags & 0x4) w *= node->imagespeed;
    float p = t * w;
    // An image_index parameter (flag 0x8) overrides the time-based frame. It is clamped, not
    // wrapped: with 8 frames, 9.7 shows frame 7 and -2 shows frame 0.
    if (node->drawFlags & 0x8) return std::clamp(std::trunc(node->imageindex), 0.0f, float(sprite->frameCount - 1));
    if (own) {
        float d = prevHead > head ? -1.0f : 1.0f;
        bool finished = false, wrapped = false;
        Sequence_WrapHead(own, &p, &d, &finished, &wrapped);
        const CSequenceBaseTrack* frames = own->lastTrack;
        const CKeyFrameStore* fs =
            frames && frames->type == SEQTRACK_SPRITEFRAMES ? frames->GetKeyframeStore() : nullptr;
        if (!fs) return 0;
        // The sprite's own sequence picks the image through its frame keys, so p is a time in that
        // sequence and not yet a frame number. Where no usable frame key lies under p, the result
        // is -1.
        const int32_t i = KeyFrameStore_FindKeyAt(fs, p, own->length);
        const CTrackKeyBase* key = i < 0 ? nullptr : fs->At(i)->FirstKey();
        return key && key->keyKind == SEQKEY_SPRITEFRAMES
                   ? float(static_cast<const CSpriteFramesTrackKey*>(key)->imageIndex)
                   : -1.0f;
    }
    // Converting an infinity or NaN to an integer is undefined, so those must leave before the
    // cast below.
    if (!std::isfinite(p)) return 0;
    const auto n = int64_t(sprite->frameCount);
    // The remainder keeps the sign of the dividend, so a negative time is lifted by n afterwards:
    // p of -3 with 8 frames gives -3, then frame 5.
    const int64_t f = int64_t(std::trunc(p)) % n;
    return float(f < 0 ? f + n : f);
}

void DrawGraphic(const DrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track, float head, float prevHead,
                 const CSequence* seq) {
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    const int32_t k = KeyFrameStore_FindKeyAt(store, head, seq->length);
    if (k < 0) return;
    const CTrackKeyBase* key = store->At(k)->FirstKey();
    if (!key || key->keyKind != SEQKEY_GRAPHIC) return;
    CSprite* sprite = Sprite_Get(static_cast<const CGraphicTrackKey*>(key)->spriteIndex);
    if (!sprite) return;
    const float frame = GraphicFrame(sprite, node, store, k, head, prevHead, seq);
    const uint32_t ec = c.element->blend;
    uint32_t rgb[3];
    for (int i = 0; i < 3; ++i) {
        // Multiply and add are summed before the element's blend scales them: 0.5 plus 0.25 on a
        // blend byte of 200 gives 150. The sum may leave the byte range, hence the clamp before
        // the cast to unsigned.
        const float v = (node->colormultiply[i] + node->coloradd[i]) * float((ec >> (8 * i)) & 0xFF);
        rgb[i] = uint32_t(std::clamp(v, 0.0f, 255.0f));
    }
    const uint32_t colour = rgb[2] << 16 | rgb[1] << 8 | rgb[0];
    const float alpha = std::max(0.0f, std::min(1.0f, (node->colormultiply[3] + node->coloradd[3]) * c.element->alpha));
    float sx = 1, sy = 1;
    float ox = float(sprite->originX), oy = float(sprite->originY);
    bool replaced = false;
    Matrix44 saved{};
    if (sprite->NineSliceOn()) {
        const float* m = node->matrix;
        // The lengths of the matrix's first two rows are the node's x and y scales, whatever its
        // rotation; a mirrored axis still yields a positive length.
        const float nsx = std::sqrt(m[0] * m[0] + m[1] * m[1]), nsy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
        // A zero scale would be a division by zero below, and a scale within 0.001 of 1 on both
        // axes leaves nothing to move.
        if (nsx > 0 && nsy > 0 && (nsx < 0.999f || nsx > 1.001f || nsy < 0.999f || nsy > 1.001f)) {
            ox *= nsx;
            oy *= nsy;
            saved = GetWorld();
            Matrix44 w = saved;
            // The scale moves from the world matrix into the Draw arguments, so the nine-slice
            // drawing receives the stretch itself. With a node scale of 3, the rows are divided by
            // 3 and sx becomes 3; the origin offset grows by 3 too, since the matrix no longer
            // scales it.
            w.m[0] /= nsx;
            w.m[1] /= nsx;
            w.m[4] /= nsy;
            w.m[5] /= nsy;
            GR_D3D_SetMatrix(MATRIX_WORLD, w);
            replaced = true;
            sx = nsx;
            sy = nsy;
        }
    }
    if (node->drawFlags & 0x10) {
        // Flag 0x10 comes from a width parameter. A width of 200 on a sprite 50 wide gives sx 4,
        // and an origin of 10 becomes 40. This replaces any nine-slice sx set above; an empty
        // sprite divides by 1.
        sx = node->width / float(sprite->width > 0 ? sprite->width : 1);
        ox = float(sprite->originX) * sx;
    }
    if (node->drawFlags & 0x20) {
        sy = node->height / float(sprite->height > 0 ? sprite->height : 1);
        oy = float(sprite->originY) * sy;
    }
    const float lx = c.layer ? c.layer->x : 0.0f, ly = c.layer ? c.layer->y : 0.0f;
    sprite->Draw(frame, ox + lx, oy + ly, sx, sy, 0, colour, alpha);
    if (replaced) GR_D3D_SetMatrix(MATRIX_WORLD, saved);
}

// ---- Nested sequences ----------------------------------------------------------------------------------------------

void DrawWithOrigin(const DrawContext& c, TrackEvalNode* nodes, float head, float prevHead, float dir, CSequence* seq,
                    bool nested) {
    if (!seq) return;
    const Matrix44 saved = GetWorld();
    // Only the outermost sequence is shifted by its origin here. For a nested one the evaluation
    // has already put the origin into the node's matrix, and a second shift would displace it.
    if (!nested && (seq->xorigin != 0 || seq->yorigin != 0)) {
        Matrix44 t, w;
        Matrix_Identity(&t);
        t.m[12] = -seq->xorigin;
        t.m[13] = -seq->yorigin;
        // The translation stands on the left, so it acts in the sequence's own coordinates, before
        // the scale and rotation in the saved matrix.
        Matrix_Multiply(&w, &t, &saved);
        GR_D3D_SetMatrix(MATRIX_WORLD, w);
    }
    DrawTracks(c, nodes, head, prevHead, dir, seq->lastTrack, seq);
    GR_D3D_SetMatrix(MATRIX_WORLD, saved);
}

void DrawSequenceTrack(const DrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track, float head, float prevHead,
                       float dir, const CSequence* seq) {
    int32_t firsts[2], lasts[2];
    if (!SequenceTrack_GetCrossedKeys(head, prevHead, dir, 1.0f, track, seq, firsts, lasts)) return;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    for (int r = 0; r < 2; ++r) {
        // A negative first index marks an unused range.
        if (firsts[r] < 0) continue;
        for (int32_t k = firsts[r]; k <= lasts[r]; ++k) {
            const Keyframe* kf = store->At(k);
            const CTrackKeyBase* key = kf ? kf->FirstKey() : nullptr;
            if (!key || key->keyKind != SEQKEY_SEQUENCE) continue;
            CSequence* N = SequenceManager_GetSequence(static_cast<const CSequenceTrackKey*>(key)->sequenceIndex);
            // A sequence already on the path is being drawn further up the call chain. Entering it
            // again would recurse without end, so such a key is passed over.
            if (!N || TrackPath_Contains(N)) continue;
            // The path is the lookup key for instance tracks further down, so what is pushed here
            // and in which order must agree with the paths stored in instanceMap. The three pops
            // below balance these pushes.
            TrackPath_Push(kf);
            TrackPath_Push(key);
            TrackPath_Push(N);
            const float w = Keyframe_NestedSpan(store, k, seq->length);
            const float th = std::trunc(head);
            // Crossed keys can include ones the head has already left, so only a key whose span
            // holds the whole-number head is drawn. For a key at 10 with span 5, heads from 10 up
            // to just below 15 qualify.
            if (kf->frame <= th && th < kf->frame + w) {
                // The local time stops at the span's last whole unit: with frame 10 and span 5, a
                // head of 14.9 is held at 14 and t is 4.
                const float last = kf->frame + w - 1;
                const float t = std::min(std::max(head, kf->frame), last) - kf->frame;
                float tp = std::min(std::max(prevHead, kf->frame), last) - kf->frame;
                float g = 1;
                // Converts the parent's time to the nested sequence's: a nested speed of 30 under
                // a parent speed of 60 gives 0.5 when the parent's speed type is 0. A parent that
                // stands still keeps the factor 1 and avoids the division.
                if (seq->playbackSpeed != 0)
                    g = seq->playbackSpeedType == 0 ? N->playbackSpeed / seq->playbackSpeed : N->playbackSpeed;
                if (node->drawFlags & 0x4) g *= node->imagespeed;
                float p = t * g;
                tp *= g;
                float d = prevHead > head ? -1.0f : 1.0f;
                bool finished = false, wrapped = false;
                Sequence_WrapHead(N, &p, &d, &finished, &wrapped);
                DrawWithOrigin(c, node->activeTracks, p, tp, d, N, true);
            }
            TrackPath_Pop();
            TrackPath_Pop();
            TrackPath_Pop();
        }
    }
}

// ---- Instance tracks -----------------------------------------------------------------------------------------------

void DrawInstances(const DrawContext& c, CSequenceBaseTrack* track, float head, const CSequence* seq) {
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    const int32_t k = KeyFrameStore_FindKeyAt(store, head, seq->length);
    if (k < 0 || !c.instance) return;
    const Keyframe* kf = store->At(k);
    TrackPath_Push(kf);
    const Matrix44 saved = GetWorld();
    Matrix44 id;
    Matrix_Identity(&id);
    // Instances are drawn in room coordinates, so the matrix built up by the walk is set aside for
    // the loop and put back after it.
    GR_D3D_SetMatrix(MATRIX_WORLD, id);
    for (int i = 0; kf->channels && i < kf->channels->Capacity(); ++i) {
        const auto& e = kf->channels->At(i);
        // The loop runs over the hash map's slots, not its entries; a hash of 0 marks an empty
        // slot.
        if (e.hash == 0 || !e.value) continue;
        TrackPath_Push(e.value);
        // The whole current path, ending in this key, identifies the instance. The same track
        // reached through two nested keys therefore leads to two separate entries.
        auto it = c.instance->instanceMap.find(TrackPath_Current());
        CInstance* q = it == c.instance->instanceMap.end() ? nullptr : Instance_FindById(it->second.instanceId);
        constexpr uint32_t kHidden = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
        if (q && q->object && (q->flags & INSTANCE_VISIBLE) && !(q->flags & kHidden)) Room_DrawInstance(q);
        TrackPath_Pop();
    }
    GR_D3D_SetMatrix(MATRIX_WORLD, saved);
    TrackPath_Pop();
}

// ---- Clip masks ----------------------------------------------------------------------------------------------------

// Draws the children of a mask or subject track with its node's children.
void DrawPart(const DrawContext& c, CSequenceBaseTrack* part, TrackEvalNode* node, float head, float prevHead,
              float dir, CSequence* seq) {
    // A clip mask may lack either part; its pass then draws nothing while the state changes around
    // it still run.
    if (!part || !node) return;
    TrackPath_Push(part);
    const Matrix44 saved = GetWorld();
    Matrix44 m, w;
    // DrawTracks applies no matrix for mask and subject tracks, so the part's own transform has to
    // be applied here before its children are drawn.
    std::copy(node->matrix, node->matrix + 16, m.m);
    Matrix_Multiply(&w, &m, &saved);
    GR_D3D_SetMatrix(MATRIX_WORLD, w);
    DrawTracks(c, node->activeTracks, head, prevHead, dir, part->lastChild, seq);
    GR_D3D_SetMatrix(MATRIX_WORLD, saved);
    TrackPath_Pop();
}

void DrawClipMask(const DrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track, float head, float prevHead,
                  float dir, CSequence* seq) {
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    TrackEvalNode* n = node->activeTracks;
    // The node advances only for tracks that own one, in the same way as in DrawTracks. Advancing
    // on a disabled or parameter track would pair the remaining parts with the wrong nodes.
    for (CSequenceBaseTrack* t = track->lastChild; t && n && !(mask && subject); t = t->prevSibling) {
        if (IsParameterTrack(t) || !t->IsEnabled()) continue;
        if (t->type == SEQTRACK_CLIPMASK_MASK && !mask) {
            mask = t;
            maskNode = n;
        } else if (t->type == SEQTRACK_CLIPMASK_SUBJECT && !subject) {
            subject = t;
            subjectNode = n;
        }
        n = n->next;
    }
    if (s_ClipStack.empty()) {
        // The capture must precede the stencil enable, otherwise the restore at the end would
        // leave the stencil test on.
        StateSet_Capture(&s_Saved);
        GPUState_SetRenderState(RS_STENCILENABLE, 1);
    }
    const bool alphaTestWasOff = s_Saved.v[SS_ALPHATEST] == 0;
    StateSet level;
    // The reference is the nesting depth, counted before the push: 1 for the outermost mask, 2 for
    // one inside its subject.
    level.v[SS_REF] = uint32_t(s_ClipStack.size() + 1);
    // Direct3D puts the reference on the left of the comparison, so at level 1 a pixel holding 0
    // passes and is set to 1.
    level.v[SS_FUNC] = CMP_GREATER;
    level.v[SS_PASS] = OP_REPLACE;
    level.v[SS_COLOURWRITE] = 0;
    level.v[SS_ZWRITE] = 0;
    // Testing for alpha above 0 drops fully transparent pixels, so the mask takes the shape of the
    // image and not of its rectangle. If the alpha test was on before the outermost mask, its
    // settings are kept.
    if (alphaTestWasOff) {
        level.v[SS_ALPHATEST] = 1;
        level.v[SS_ALPHAREF] = 0;
        level.v[SS_ALPHAFUNC] = CMP_GREATER;
    }
    s_ClipStack.push_back(level);
    StateSet_Apply(level);
    // Mask pass: the mask marks its pixels with this level's number.
    DrawPart(c, mask, maskNode, head, prevHead, dir, seq);
    // Subject pass: the subject draws where marked. The level's record follows what it draws with, so that an inner
    // clip mask inside the subject gives these states back when it ends.
    StateSet& top = s_ClipStack.back();
    const bool outermost = s_ClipStack.size() == 1;
    top.v[SS_PASS] = OP_INCREMENT;
    top.v[SS_FUNC] = outermost ? CMP_LESSEQUAL : CMP_EQUAL;
    // The subject shows at every level (a nested subject drawn with colour writes off would never be seen).
    top.v[SS_COLOURWRITE] = s_Saved.v[SS_COLOURWRITE];
    top.v[SS_ZWRITE] = s_Saved.v[SS_ZWRITE];
    if (alphaTestWasOff) {
        top.v[SS_ALPHATEST] = 0;
        top.v[SS_ALPHAREF] = s_Saved.v[SS_ALPHAREF];
        top.v[SS_ALPHAFUNC] = s_Saved.v[SS_ALPHAFUNC];
    }
    StateSet_Apply(top);
    // A clip mask inside the subject pushes onto s_ClipStack and may reallocate it, which leaves
    // `top` dangling. It must not be used after this call; the record is fetched afresh below.
    DrawPart(c, subject, subjectNode, head, prevHead, dir, seq);
    // Clean-up pass: the mask is drawn again clearing its marks.
    StateSet& again = s_ClipStack.back();
    if (alphaTestWasOff) {
        again.v[SS_ALPHATEST] = 1;
        again.v[SS_ALPHAREF] = 0;
        again.v[SS_ALPHAFUNC] = CMP_GREATER;
    }
    again.v[SS_PASS] = OP_ZERO;
    again.v[SS_FUNC] = CMP_EQUAL;
    again.v[SS_COLOURWRITE] = 0;
    again.v[SS_ZWRITE] = 0;
    StateSet_Apply(again);
    DrawPart(c, mask, maskNode, head, prevHead, dir, seq);
    s_ClipStack.pop_back();
    // The pop comes first, so back() is now the enclosing level, which gets back the states its
    // subject draws with. With the stack empty, the saved set also restores the stencil enable.
    StateSet_Apply(s_ClipStack.empty() ? s_Saved : s_ClipStack.back());
}

// ---- The walk ------------------------------------------------------------------------------------------------------

void DrawTracks(const DrawContext& c, TrackEvalNode* node, float head, float prevHead, float dir,
                CSequenceBaseTrack* first, CSequence* seq) {
    if (!seq) return;
    for (CSequenceBaseTrack* t = first; t; t = t->prevSibling) {
        // Such tracks were given no node by Sequence_EvaluateTracks, so the node stays where it
        // is. A hidden track does have one and must step past it: with A, a disabled B and C, the
        // nodes belong to A and C.
        if (IsParameterTrack(t) || !t->IsEnabled()) continue;
        if (!t->IsVisible()) {
            node = node ? node->next : nullptr;
            continue;
        }
        TrackPath_Push(t);
        // Mask and subject tracks are drawn only through DrawPart, inside the passes of their clip
        // mask.
        if (node && t->type != SEQTRACK_CLIPMASK_MASK && t->type != SEQTRACK_CLIPMASK_SUBJECT) {
            const Matrix44 saved = GetWorld();
            Matrix44 m, w;
            std::copy(node->matrix, node->matrix + 16, m.m);
            Matrix_Multiply(&w, &m, &saved);
            GR_D3D_SetMatrix(MATRIX_WORLD, w);
            switch (t->type) {
            case SEQTRACK_GRAPHIC: DrawGraphic(c, node, t, head, prevHead, seq); break;
            case SEQTRACK_SEQUENCE: DrawSequenceTrack(c, node, t, head, prevHead, dir, seq); break;
            case SEQTRACK_CLIPMASK: DrawClipMask(c, node, t, head, prevHead, dir, seq); break;
            case SEQTRACK_INSTANCE: DrawInstances(c, t, head, seq); break;
            default: break;
            }
            // A clip mask has already drawn its children in its passes; walking them here would
            // draw them outside the stencil test.
            if (t->lastChild && t->type != SEQTRACK_CLIPMASK)
                DrawTracks(c, node->activeTracks, head, prevHead, dir, t->lastChild, seq);
            GR_D3D_SetMatrix(MATRIX_WORLD, saved);
        }
        TrackPath_Pop();
        node = node ? node->next : nullptr;
    }
}

} // namespace

int32_t SequenceDraw_ClipMaskDepth() { return int32_t(s_ClipStack.size()); }

void LayerSequence_Draw(const RoomDrawRect& rect, CLayer* layer, CLayerSequenceElement* element) {
    CSequenceInstance* inst = element ? SequenceManager_GetInstance(element->sequenceInstanceId) : nullptr;
    // Without evaluation nodes there are no transforms or values to draw from.
    if (!inst || !inst->activeTracks) return;
    CSequence* seq = SequenceManager_GetSequence(inst->sequence);
    if (!seq) return;
    const Matrix44 saved = GetWorld();
    const bool moved =
        element->x != 0 || element->y != 0 || element->angle != 0 || element->xscale != 1 || element->yscale != 1;
    if (moved) {
        float l[16], w[16];
        SeqMatrix_Identity(l);
        TrackEvalNode_ComposeMatrix(l, element->x, element->y, element->xscale, element->yscale, element->angle, 0, 0);
        SeqMatrix_Multiply(w, l, saved.m);
        Matrix44 m;
        std::copy(w, w + 16, m.m);
        GR_D3D_SetMatrix(MATRIX_WORLD, m);
    }
    // Sprites are placed by the world matrix: their draw positions say nothing of where they land.
    const bool cull = g_SpriteCullEnabled;
    g_SpriteCullEnabled = false;
    // The sequence itself is the root of the path, so the check in DrawSequenceTrack also catches
    // a nested key that names this outermost sequence.
    TrackPath_Push(seq);
    const DrawContext c{&rect, layer, element, inst};
    DrawWithOrigin(c, inst->activeTracks, inst->headPosition, inst->lastHeadPosition, inst->headDirection, seq, false);
    TrackPath_Pop();
    g_SpriteCullEnabled = cull;
    if (moved) GR_D3D_SetMatrix(MATRIX_WORLD, saved);
}
