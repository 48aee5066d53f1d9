// Function_LayerSequence.cpp: the sequence-element built-ins: sequence elements created and destroyed on layers,
// moved, scaled and turned, and their instance's head, direction, speed and pause state steered and read;
// sequence_instance_exists. The transform setters report a missing element on the console; the others are silent.
#include "foundation/Console.h"
#include "layers/LayerBuiltins.h"
#include "layers/Sequence.h"
#include "layers/SequenceBuiltins.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceUpdate.h"
#include "world/WorldServices.h"

namespace {

// Null when argument 0 names no sequence element of the target room. The lookup is asked for
// LAYER_ELEMENT_SEQUENCE alone, which is what makes the downcast valid, so keep the kind and the
// cast in step.
CLayerSequenceElement* ElementArg(const RValue* args, int argc) {
    return static_cast<CLayerSequenceElement*>(
        LayerArgs_Element(Layer_GetTargetRoom(), args, argc, 0, LAYER_ELEMENT_SEQUENCE));
}

// The instance of the element in argument 0, when both exist.
CSequenceInstance* InstanceArg(const RValue* args, int argc) {
    // Two steps, element first and then the instance by the id the element stores. Null stands for
    // either one missing, so callers can't tell the two cases apart.
    CLayerSequenceElement* e = ElementArg(args, argc);
    return e ? SequenceManager_GetInstance(e->sequenceInstanceId) : nullptr;
}

// The five transform setters: the value goes to the element's field and its override bit is set.
void SetTransform(RValue& result, int argc, RValue* args, const char* name, float CLayerSequenceElement::*field,
                  uint32_t flag) {
    // Nothing below writes the result again, so a script gets -1 from a setter whether or not it
    // worked.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayerSequenceElement* e = ElementArg(args, argc);
    // Read before the element is tested, so the getter runs on the argument even when the element
    // is missing.
    const float v = Arg_GetFloat(args, argc, 1);
    if (!e) {
        DebugConsole->Output("%s() - invalid sequence element specified", name);
        return;
    }
    e->*field = v;
    // Or-ed in, so bits set by earlier setters stay. x and y share one bit, as do the two scales:
    // setting x alone marks the whole position as overridden.
    e->overrides |= flag;
}

// Reads the element, not its instance, so it works on an element that has no instance. A missing
// element gives -1, the same as a field that holds -1.
void GetField(RValue& result, int argc, RValue* args, const char* name, float CLayerSequenceElement::*field) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    if (CLayerSequenceElement* e = ElementArg(args, argc)) result = RValue_MakeReal(e->*field);
}

// The getters and setters of the element's instance (nothing without one).
template <class Fn>
void WithInstance(RValue& result, int argc, RValue* args, int count, const char* name, Fn fn) {
    // Set before fn runs: the getters overwrite it through their captured result, while the
    // setters leave -1 for success and failure alike.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, count, name)) return;
    if (CSequenceInstance* inst = InstanceArg(args, argc)) fn(inst);
}

} // namespace

LAYER_BUILTIN(F_LayerSequenceCreate) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 4, "layer_sequence_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    // Layer and sequence are both resolved before the element is made, so a failing call leaves no
    // half-built element behind.
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    if (!layer) {
        Runtime_Error("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    CSequence* seq = Sequence_FromValue(&args[3]);
    if (!seq) {
        Runtime_Error("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    e->x = float(Arg_GetReal(args, argc, 1));
    e->y = float(Arg_GetReal(args, argc, 2));
    // The index is stored rather than the pointer; sequence_instance_exists compares against this
    // number.
    e->sequenceIndex = seq->index;
    // The last argument is true only when the target room is the one now running, since the target
    // may be another room.
    result = RValue_MakeReal(Layer_AddElement(room, layer, e, room == Run_Room));
}

LAYER_BUILTIN(F_LayerSequenceDestroy) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    // Kept as a plain number instead of going through ElementArg, because the id is needed a
    // second time after the event.
    const int32_t id = Arg_GetInt32(args, argc, 0);
    if (!room) return;
    CLayerElement* e = Room_FindLayerElement(room, id);
    // Only a sequence element gets the destroy event. Don't use e after this call: the script run
    // by the event may already have removed the element.
    if (e && e->kind == LAYER_ELEMENT_SEQUENCE)
        Sequence_PerformEvent(SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(e)->sequenceInstanceId),
                              SEQUENCE_EVENT_DESTROY, 0);
    // Found again by id: the destroy method may have changed the room.
    LayerArgs_DestroyElement(room, id);
}

LAYER_BUILTIN(F_LayerSequenceExists) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sequence_exists")) return;
    // From here on the answer is 0 or 1; -1 is left for a wrong argument count.
    result = RValue_MakeReal(0);
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const int32_t id = Arg_GetInt32(args, argc, 1);
    // Only the given layer is searched, so an element on another layer gives 0. A missing layer
    // starts the loop at null and gives 0 too.
    for (CLayerElement* e = layer ? layer->elements.head : nullptr; e; e = e->next)
        if (e->id == id) {
            // The first element with the id settles it: one of another kind answers 0 and the
            // search stops.
            result = RValue_MakeReal(e->kind == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
            return;
        }
}

LAYER_BUILTIN(F_LayerSequenceX) {
    SetTransform(result, argc, args, "layer_sequence_x", &CLayerSequenceElement::x, SEQUENCE_OVERRIDE_POSITION);
}
LAYER_BUILTIN(F_LayerSequenceY) {
    SetTransform(result, argc, args, "layer_sequence_y", &CLayerSequenceElement::y, SEQUENCE_OVERRIDE_POSITION);
}
// The angle has an override bit of its own, unlike x and y, which share one.
LAYER_BUILTIN(F_LayerSequenceAngle) {
    SetTransform(result, argc, args, "layer_sequence_angle", &CLayerSequenceElement::angle, SEQUENCE_OVERRIDE_ANGLE);
}
LAYER_BUILTIN(F_LayerSequenceXscale) {
    SetTransform(result, argc, args, "layer_sequence_xscale", &CLayerSequenceElement::xscale, SEQUENCE_OVERRIDE_SCALE);
}
LAYER_BUILTIN(F_LayerSequenceYscale) {
    SetTransform(result, argc, args, "layer_sequence_yscale", &CLayerSequenceElement::yscale, SEQUENCE_OVERRIDE_SCALE);
}

// The head stays within 0 and the sequence's length (it may stand on the length); the last position follows it,
// so the next update crosses no keys between the two.
LAYER_BUILTIN(F_LayerSequenceHeadpos) {
    WithInstance(result, argc, args, 2, "layer_sequence_headpos", [&](CSequenceInstance* inst) {
        float p = Arg_GetFloat(args, argc, 1);
        // Written as a negated test so that NaN, which fails each comparison, also becomes 0.
        if (!(p > 0)) p = 0;
        // With a length of 60, 75 becomes 60, 60 stays and -5 was already raised to 0. If the
        // sequence can't be found, only the lower bound applies.
        if (CSequence* s = SequenceManager_GetSequence(inst->sequence))
            if (!(p < s->length)) p = s->length;
        inst->headPosition = inst->lastHeadPosition = p;
    });
}

LAYER_BUILTIN(F_LayerSequenceHeaddir) {
    WithInstance(result, argc, args, 2, "layer_sequence_headdir", [&](CSequenceInstance* inst) {
        // Only the sign counts: 2.5 gives 1 and -0.2 gives -1. Zero leaves the direction as it
        // was.
        const float d = Arg_GetFloat(args, argc, 1);
        if (d > 0)
            inst->headDirection = 1;
        else if (d < 0)
            inst->headDirection = -1;
    });
}

LAYER_BUILTIN(F_LayerSequencePause) {
    WithInstance(result, argc, args, 1, "layer_sequence_pause", SequenceInstance_Pause);
}

// A finished sequence starts again: from 0 forwards, from one frame before its end backwards.
LAYER_BUILTIN(F_LayerSequencePlay) {
    WithInstance(result, argc, args, 1, "layer_sequence_play", [](CSequenceInstance* inst) {
        // Runs for each instance, finished or not. One that was only paused returns on the next
        // line with its head where it stood.
        SequenceInstance_Play(inst);
        if (!inst->finished) return;
        if (inst->headDirection < 0) {
            // With a length of 60 both positions become 59. If the sequence can't be found the
            // head stays put, yet the finished flag is still cleared below.
            if (CSequence* s = SequenceManager_GetSequence(inst->sequence))
                inst->headPosition = inst->lastHeadPosition = s->length - 1;
        } else {
            inst->headPosition = inst->lastHeadPosition = 0;
        }
        inst->finished = false;
    });
}

// The factor is stored as given, with zero and negative values kept.
LAYER_BUILTIN(F_LayerSequenceSpeedscale) {
    WithInstance(result, argc, args, 2, "layer_sequence_speedscale",
                 [&](CSequenceInstance* inst) { inst->speedScale = Arg_GetFloat(args, argc, 1); });
}

LAYER_BUILTIN(F_LayerSequenceGetX) { GetField(result, argc, args, "layer_sequence_get_x", &CLayerSequenceElement::x); }
LAYER_BUILTIN(F_LayerSequenceGetY) { GetField(result, argc, args, "layer_sequence_get_y", &CLayerSequenceElement::y); }
LAYER_BUILTIN(F_LayerSequenceGetAngle) {
    GetField(result, argc, args, "layer_sequence_get_angle", &CLayerSequenceElement::angle);
}
LAYER_BUILTIN(F_LayerSequenceGetXscale) {
    GetField(result, argc, args, "layer_sequence_get_xscale", &CLayerSequenceElement::xscale);
}
LAYER_BUILTIN(F_LayerSequenceGetYscale) {
    GetField(result, argc, args, "layer_sequence_get_yscale", &CLayerSequenceElement::yscale);
}

LAYER_BUILTIN(F_LayerSequenceGetHeadpos) {
    WithInstance(result, argc, args, 1, "layer_sequence_get_headpos",
                 [&](CSequenceInstance* inst) { result = RValue_MakeReal(inst->headPosition); });
}

// Doesn't use WithInstance, whose default of -1 would read as a head running backwards. Here a
// wrong count or a missing instance reads as 1, forwards.
LAYER_BUILTIN(F_LayerSequenceGetHeaddir) {
    result = RValue_MakeReal(1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_get_headdir")) return;
    if (CSequenceInstance* inst = InstanceArg(args, argc)) result = RValue_MakeReal(inst->headDirection);
}

// Gives the sequence object rather than its index, and -1 when the instance's sequence can't be
// found.
LAYER_BUILTIN(F_LayerSequenceGetSequence) {
    WithInstance(result, argc, args, 1, "layer_sequence_get_sequence", [&](CSequenceInstance* inst) {
        if (CSequence* s = SequenceManager_GetSequence(inst->sequence)) result = RValue_MakeObject(s);
    });
}

LAYER_BUILTIN(F_LayerSequenceGetInstance) {
    WithInstance(result, argc, args, 1, "layer_sequence_get_instance",
                 [&](CSequenceInstance* inst) { result = RValue_MakeObject(inst); });
}

// Three answers are possible: 1, 0, or -1 when there is no instance to ask.
LAYER_BUILTIN(F_LayerSequenceIsPaused) {
    WithInstance(result, argc, args, 1, "layer_sequence_is_paused",
                 [&](CSequenceInstance* inst) { result = RValue_MakeReal(inst->paused ? 1 : 0); });
}

LAYER_BUILTIN(F_LayerSequenceIsFinished) {
    WithInstance(result, argc, args, 1, "layer_sequence_is_finished",
                 [&](CSequenceInstance* inst) { result = RValue_MakeReal(inst->finished ? 1 : 0); });
}

LAYER_BUILTIN(F_LayerSequenceGetSpeedscale) {
    WithInstance(result, argc, args, 1, "layer_sequence_get_speedscale",
                 [&](CSequenceInstance* inst) { result = RValue_MakeReal(inst->speedScale); });
}

// The length belongs to the sequence, not the instance, so it takes one more lookup and stays -1
// if that fails.
LAYER_BUILTIN(F_LayerSequenceGetLength) {
    WithInstance(result, argc, args, 1, "layer_sequence_get_length", [&](CSequenceInstance* inst) {
        if (CSequence* s = SequenceManager_GetSequence(inst->sequence)) result = RValue_MakeReal(s->length);
    });
}

// Whether a sequence element of the addressed room plays the sequence (a boolean, not a real).
LAYER_BUILTIN(F_SequenceInstanceExists) {
    result = RValue_MakeBool(false);
    if (!LayerArgs_Count(argc, 1, "sequence_instance_exists")) return;
    const int32_t s = Arg_GetInt32(args, argc, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // The room keeps ids, so each is looked up again and one that no longer resolves is skipped.
    for (int32_t id : room->sequenceElementIds) {
        CLayerElement* e = Room_FindLayerElement(room, id);
        // The kind must be tested before the cast. Only the element's stored sequence index is
        // compared, so an element counts even while it has no instance.
        if (e && e->kind == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequenceIndex == s) {
            result = RValue_MakeBool(true);
            return;
        }
    }
}
