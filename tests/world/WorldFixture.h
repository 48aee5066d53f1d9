// WorldFixture.h: a small fake sprite and path table for the world tests, installed through the world services.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"

// Sprites by index, paths as polylines with a constant point speed of 100.
struct FakeAssets {
    // The map is a function-local static, built on first use and shared by all tests in the
    // process, so entries last until SetUp clears them.
    static std::map<int, WorldSprite>& Sprites() {
        static std::map<int, WorldSprite> s;
        return s;
    }
    struct Polyline {
        std::vector<float> xs, ys;
        float length = 0;
    };
    // std::map keeps its nodes in place, so the pointer PathGet hands out as a handle survives
    // later AddPath calls, until the table is cleared.
    static std::map<int, Polyline>& Paths() {
        static std::map<int, Polyline> p;
        return p;
    }
    static bool SpriteGet(int index, WorldSprite* out) {
        auto it = Sprites().find(index);
        if (it == Sprites().end()) return false;
        *out = it->second;
        return true;
    }
    // Treats f as a fraction of the whole length and walks the segments, subtracting each from the
    // distance left. With points (0,0), (10,0), (10,10) the length is 20; f = 0.75 wants 15, the
    // first segment uses 10, and the remaining 5 is half of the second, giving (10,5). A path
    // needs at least one point; with just one, the loop is skipped and that point is the answer.
    static void PathPosition(const void* h, float f, float* x, float* y, float* speed) {
        const Polyline& p = *static_cast<const Polyline*>(h);
        *speed = 100;
        float want = f * p.length;
        for (size_t i = 1; i < p.xs.size(); i++) {
            const float dx = p.xs[i] - p.xs[i - 1], dy = p.ys[i] - p.ys[i - 1];
            const float seg = std::sqrt(dx * dx + dy * dy);
            // The last segment takes whatever distance is left, so rounding or an f above 1 ends
            // on the final point through the clamp to 1.
            if (want <= seg || i + 1 == p.xs.size()) {
                // Two equal neighbouring points make a segment of length 0; t = 0 avoids the
                // division and yields that point.
                const float t = seg > 0 ? std::min(want / seg, 1.0f) : 0;
                *x = p.xs[i - 1] + dx * t;
                *y = p.ys[i - 1] + dy * t;
                return;
            }
            want -= seg;
        }
        *x = p.xs[0];
        *y = p.ys[0];
    }
    static bool PathGet(int index, WorldPath* out) {
        auto it = Paths().find(index);
        // An unknown index leaves *out untouched.
        if (it == Paths().end()) return false;
        *out = WorldPath{&it->second, it->second.length, &PathPosition};
        return true;
    }
    static void AddSprite(int index, int left, int top, int right, int bottom, int ox = 0, int oy = 0, int frames = 1,
                          bool precise = false, bool rotated = false) {
        Sprites()[index] = WorldSprite{left, top, right, bottom, ox, oy, frames, 0, precise, rotated, nullptr};
    }
    static void AddPath(int index, std::vector<float> xs, std::vector<float> ys) {
        Polyline p{xs, ys, 0};
        for (size_t i = 1; i < xs.size(); i++)
            p.length +=
                std::sqrt((xs[i] - xs[i - 1]) * (xs[i] - xs[i - 1]) + (ys[i] - ys[i - 1]) * (ys[i] - ys[i - 1]));
        Paths()[index] = p;
    }
};

// Installs the fakes and clears the world's tables around each test.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service tables are reset whole before the two getters go in, so a hook set by an
        // earlier test cannot linger.
        g_WorldResources = WorldResources{};
        g_WorldPhysics = WorldPhysics{};
        g_WorldLayers = WorldLayers{};
        g_WorldResources.spriteGet = &FakeAssets::SpriteGet;
        g_WorldResources.pathGet = &FakeAssets::PathGet;
        FakeAssets::Sprites().clear();
        FakeAssets::Paths().clear();
        // A fixed starting id keeps ids independent of which tests ran before.
        Instance_SetNextId(100000);
        Run_DestroyedCount = 0;
        g_NewerRuntimeMode = false;
    }
    void TearDown() override {
        // The world is freed while the fake services are still installed; they are reset
        // afterwards.
        World_FreeAll();
        g_WorldResources = WorldResources{};
        g_WorldPhysics = WorldPhysics{};
        g_WorldLayers = WorldLayers{};
    }
    // An object with a sprite, entered in the table.
    static CObjectDef* MakeObject(int index, const char* name, int sprite = -1, int depth = 0, int parent = -1) {
        auto* o = new CObjectDef(index);
        o->name = name;
        o->sprite = sprite;
        o->depth = depth;
        // The parent is stored as an index only, so a test that needs inheritance calls
        // Object_ResolveParents once its objects are inserted.
        o->parentIndex = parent;
        Object_Insert(o);
        return o;
    }
};
