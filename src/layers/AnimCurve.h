// AnimCurve.h: animation curves: named assets made of channels, each a list of points joined linearly, by a
// centripetal Catmull-Rom spline or by cubic Bezier pieces.
//
// A channel is read through its baked table of (x, value) samples, rebuilt whenever a point changed (change stamps);
// a value at x from 0 to 1 is found by bisection and linear interpolation between samples. Curves come from the ACRV
// chunk, from curves embedded in sequence tracks, and from scripts; the curve table holds them by index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layers/SequenceBase.h"

class CSequenceParameterTrack;
class ImageReader;

enum AnimCurveType : int32_t { ANIMCURVE_LINEAR = 0, ANIMCURVE_CATMULLROM = 1, ANIMCURVE_BEZIER = 2 };

class CCurvePoint final : public CSequenceBaseClass {
public:
    CCurvePoint();
    float posx = 0;
    float value = 0;
    float handleInX = 0, handleInY = 0, handleOutX = 0, handleOutY = 0;
};

struct AnimCurveSample {
    float x;
    float value;
};

class CAnimCurveChannel final : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    void RefreshStamp() override;

    // Whether the sample table must be rebuilt before it is read.
    bool NeedsRebake();
    // The baked table, rebuilt first when it is stale.
    const std::vector<AnimCurveSample>& GetSamples();
    void AppendPoint(CCurvePoint* point);

    std::string name;
    int32_t type = ANIMCURVE_LINEAR;
    int32_t iterations = 16;
    std::vector<CCurvePoint*> points;
    std::vector<AnimCurveSample> samples;

protected:
    void MarkChildObjects() override;
};

class CAnimCurve final : public CSequenceBaseClass {
public:
    CAnimCurve();
    void RefreshStamp() override;
    void AppendChannel(CAnimCurveChannel* channel);

    int32_t index = -1;
    std::string name;
    bool hasName = false;
    std::vector<CAnimCurveChannel*> channels;
    bool fromGameData = false;

protected:
    void MarkChildObjects() override;
    void LeaveTables() override;
};

// A new curve in the curve table (null when none can be placed).
CAnimCurve* AnimCurve_Create();
CAnimCurve* AnimCurveManager_GetCurve(int32_t index);
// The first curve in table order with that name.
CAnimCurve* AnimCurveManager_FindCurve(const char* name);
void AnimCurveManager_RemoveCurve(CAnimCurve* curve);
int32_t AnimCurveManager_Length();
int32_t AnimCurveManager_Used();
void AnimCurves_Shutdown();

// Rebuilds the sample table from the points by the channel's type.
void AnimCurveChannel_Rebake(CAnimCurveChannel* channel);
// The value at x (clamped to 0..1); 0 for a channel with no samples, the one sample's value for a single sample.
float AnimCurveChannel_Evaluate(CAnimCurveChannel* channel, float x);
// Appends every sample (x, v) of the channel as (frame + span * x, scale * v) to a parameter track's cache row.
void AnimCurveChannel_AppendToTrackRow(CAnimCurveChannel* channel, CSequenceParameterTrack* track, int32_t row,
                                       float frame, float span, float scale);

// Reads one channel record at `at` (of the ACRV chunk or of a curve embedded in sequence data); advances `at` past
// it. Null with the reader's error on a record that does not lie inside the file.
CAnimCurveChannel* AnimCurve_ReadChannel(ImageReader& img, uint64_t* at);
// Reads the ACRV chunk into the curve table (the chunk reader registered for "ACRV").
bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
