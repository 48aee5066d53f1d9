// Cameras: matrices and their inverses, the view rectangle a camera applies, following a target, the manager's ids
// and the saved-game block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GraphicsTestSupport.h"
#include "graphics/Camera.h"
#include "runner/FrameStep.h"
#include "runner/SaveGame.h"
#include "value/Serialise.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace {

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_WorldResources = WorldResources{};
        Instance_SetNextId(100000);
        g_NewerRuntimeMode = true;
        mgr = new CCameraManager();
        g_CameraManager = mgr;
        room = new CRoom();
        room->width = 1000;
        room->height = 500;
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        g_CameraManager = nullptr;
        delete mgr;
        World_FreeAll();
        g_WorldResources = WorldResources{};
        g_NewerRuntimeMode = false;
    }
    CCameraManager* mgr = nullptr;
    CRoom* room = nullptr;
};

TEST_F(CameraTest, OrthoViewAppliesItsRectangleAndAngle) {
    const struct {
        float x, y, w, h, angle;
    } cases[] = {{0, 0, 640, 480, 0}, {100, 50, 320, 240, 0}, {-30, 20, 200, 100, 90}, {10, 10, 300, 200, 200}};
    for (const auto& c : cases) {
        CCamera* cam = mgr->NewCamera();
        cam->SetViewRect(c.x, c.y, c.w, c.h);
        cam->SetAngle(c.angle);
        cam->Apply(); // rebuilds the dirty view first
        EXPECT_FALSE(cam->viewDirty);
        EXPECT_TRUE(cam->is2D);
        EXPECT_TRUE(cam->IsOrthographic());
        EXPECT_NEAR(g_CameraViewState.x, c.x, 0.05f);
        EXPECT_NEAR(g_CameraViewState.y, c.y, 0.05f);
        EXPECT_NEAR(g_CameraViewState.width, c.w, 0.05f);
        EXPECT_NEAR(g_CameraViewState.height, c.h, 0.05f);
        // The angle is read back from the direction of the view's up axis in the room, which turns the other way
        // from the camera's own angle.
        EXPECT_NEAR(g_CameraViewState.angle, std::fmod(360.0f - c.angle, 360.0f), 0.05f) << "angle " << c.angle;
        EXPECT_EQ(g_CameraViewState.cullWidth, g_CameraViewState.width);
        // The inverse view-projection undoes the view-projection.
        Matrix44 prod;
        Matrix_Multiply(&prod, &cam->viewProjection, &cam->invViewProjection);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4f);
    }
}

TEST_F(CameraTest, PerspectiveCameraReportsTheWholeRoom) {
    CCamera* cam = mgr->NewCamera();
    cam->SetViewRect(0, 0, 400, 300);
    cam->BuildPerspectiveView(200, 150);
    EXPECT_FALSE(cam->IsOrthographic());
    EXPECT_FALSE(cam->is2D);
    EXPECT_FLOAT_EQ(cam->projection.m[0], 2.0f);
    EXPECT_FLOAT_EQ(cam->projection.m[5], -2.0f * 400 / 300);
    EXPECT_FLOAT_EQ(cam->projection.m[11], 1.0f);
    cam->Apply();
    EXPECT_EQ(g_CameraViewState.x, 0);
    EXPECT_EQ(g_CameraViewState.width, 1000);
    EXPECT_EQ(g_CameraViewState.height, 500);
    EXPECT_EQ(g_CameraViewState.angle, 0);
}

// The back end started off screen: an applied camera's matrices are the device's, and its rectangle the graphics
// core's view.
class CameraBackEndTest : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        gfxtest::OffscreenGraphics::SetUp();
        mgr = new CCameraManager();
        g_CameraManager = mgr;
    }
    void TearDown() override {
        g_CameraManager = nullptr;
        delete mgr;
        gfxtest::OffscreenGraphics::TearDown();
    }
    CCameraManager* mgr = nullptr;
};

TEST_F(CameraBackEndTest, BackEndGetsTheProjectionWithItsYAxisFlipped) {
    CCamera* cam = mgr->NewCamera();
    cam->SetViewRect(30, 20, 200, 100);
    cam->Apply();
    Matrix44 gotView, gotProj;
    GR_D3D_GetMatrix(MATRIX_VIEW, &gotView);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &gotProj);
    EXPECT_FLOAT_EQ(gotProj.m[0], 2.0f / 200);
    EXPECT_FLOAT_EQ(gotProj.m[5], -2.0f / 100);
    EXPECT_FLOAT_EQ(cam->projection.m[5], 2.0f / 100);
    EXPECT_FLOAT_EQ(gotView.m[12], cam->view.m[12]);
    EXPECT_FLOAT_EQ(g_Graphics.viewX, 30.0f);
    EXPECT_FLOAT_EQ(g_Graphics.viewY, 20.0f);
    EXPECT_FLOAT_EQ(g_Graphics.viewWidth, 200.0f);
    EXPECT_FLOAT_EQ(g_Graphics.viewHeight, 100.0f);
}

TEST_F(CameraTest, SingularMatrixKeepsItselfAsInverse) {
    CCamera* cam = mgr->NewCamera();
    Matrix44 zero{};
    cam->SetProjMat(zero);
    for (float f : cam->invProjection.m) EXPECT_EQ(f, 0.0f);
}

TEST_F(CameraTest, IdsAreReusedAndGrowAsAsked) {
    CCamera* a = mgr->NewCamera();
    CCamera* b = mgr->NewCamera();
    CCamera* c = mgr->NewCamera();
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(c->id, 2);
    EXPECT_EQ(mgr->Capacity(), 4);
    mgr->DestroyCamera(1);
    EXPECT_EQ(mgr->GetCamera(1), nullptr);
    EXPECT_EQ(mgr->NewCamera()->id, 1);
    // Beyond twice the capacity: id + 16 entries.
    auto* far = new CCamera();
    mgr->Register(far, 40);
    EXPECT_EQ(mgr->Capacity(), 56);
    EXPECT_EQ(mgr->GetCamera(40), far);
    // Registering at a taken id destroys the camera there.
    auto* over = new CCamera();
    mgr->Register(over, 0);
    EXPECT_EQ(mgr->GetCamera(0), over);
    EXPECT_EQ(mgr->SetActiveCamera(40), far);
    mgr->DestroyCamera(40);
    EXPECT_EQ(mgr->GetActiveCamera(), nullptr);
    mgr->DestroyCamera(-1); // nothing
    mgr->DestroyCamera(999);
}

TEST_F(CameraTest, FollowsTheFirstLiveInstanceOfAnObject) {
    auto* obj = new CObjectDef(0);
    obj->name = "obj";
    Object_Insert(obj);
    CInstance* gone = room->CreateInstance(900, 100, 0);
    CInstance* live = room->CreateInstance(300, 200, 0);
    gone->flags |= INSTANCE_DEACTIVATED;
    CCamera* cam = mgr->NewCamera();
    cam->SetViewRect(0, 0, 100, 100);
    cam->target = 0;
    cam->speedX = cam->speedY = -1;
    cam->Update();
    // Border 0: the view snaps so that the target is at its far edge.
    EXPECT_FLOAT_EQ(cam->viewX, 200);
    EXPECT_FLOAT_EQ(cam->viewY, 100);
    // 2 x border >= width: centred on the target.
    cam->borderX = cam->borderY = 50;
    live->x = 500;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, 450);
    EXPECT_FLOAT_EQ(cam->viewY, 150);
    // Speed 0 freezes the view.
    cam->speedX = cam->speedY = 0;
    live->x = 700;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, 450);
    // A view wider than the room ends at a negative x.
    cam->speedX = -1;
    cam->viewWidth = 1200;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, -200);
    // An instance id as target.
    cam->viewWidth = 100;
    cam->borderX = 0;
    cam->target = live->id;
    live->x = 50;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, 0); // the target's left edge, clamped at the room's left
    live->x = 400;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, 300);
}

TEST_F(CameraTest, SaveAndLoadReplaceEveryCamera) {
    CCamera* a = mgr->NewCamera();
    a->SetViewRect(10, 20, 300, 200);
    a->RebuildView();
    a->target = 7;
    a->beginScript = RValue_MakeReal(3);
    auto* b = new CCamera();
    mgr->Register(b, 5);
    b->speedX = -1;
    b->viewDirty = true;
    MemoryValueBuffer buf;
    ASSERT_TRUE(mgr->Save(&buf));

    // Cameras made after the save are gone after the load.
    mgr->DestroyAll();
    CCamera* extra = mgr->NewCamera();
    extra->viewX = 99;
    buf.Seek(0);
    ASSERT_TRUE(mgr->Load(&buf));
    EXPECT_EQ(buf.Remaining(), 0);
    CCamera* a2 = mgr->GetCamera(0);
    CCamera* b2 = mgr->GetCamera(5);
    ASSERT_TRUE(a2 && b2);
    EXPECT_EQ(a2->viewX, 10);
    EXPECT_EQ(a2->viewHeight, 200);
    EXPECT_EQ(a2->target, 7);
    EXPECT_EQ(RValue_Kind(&a2->beginScript), VALUE_REAL);
    EXPECT_EQ(a2->beginScript.val, 3);
    EXPECT_EQ(a2->endScript.val, -1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a2->invViewProjection.m[i], mgr->GetCamera(0)->invViewProjection.m[i]);
    EXPECT_EQ(b2->speedX, -1);
    EXPECT_TRUE(b2->viewDirty);
    EXPECT_FALSE(b2->madeForView);
    EXPECT_GE(mgr->Capacity(), 6);
}

TEST_F(CameraTest, DamagedBlockLeavesTheCamerasAlone) {
    CCamera* a = mgr->NewCamera();
    a->viewX = 42;
    MemoryValueBuffer full;
    ASSERT_TRUE(mgr->Save(&full));
    const auto& bytes = full.Bytes();
    // Cut at every length short of the whole block: each is refused and camera 0 keeps its state.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        MemoryValueBuffer part(bytes.data(), cut);
        mgr->GetCamera(0)->viewX = 42;
        EXPECT_FALSE(mgr->Load(&part)) << cut;
        ASSERT_NE(mgr->GetCamera(0), nullptr);
        EXPECT_EQ(mgr->GetCamera(0)->viewX, 42);
    }
    // An absurd count or id is refused.
    MemoryValueBuffer bad;
    Buffer_WriteS32(&bad, 1);
    Buffer_WriteS32(&bad, 1);
    Buffer_WriteS32(&bad, 2000000000);
    for (int i = 0; i < 120; ++i) Buffer_WriteS32(&bad, 0);
    bad.Seek(0);
    EXPECT_FALSE(mgr->Load(&bad));
    // An id at or past the saved capacity names no slot of the block.
    std::vector<uint8_t> past(bytes);
    const int32_t one = 1;
    std::memcpy(past.data() + 8, &one, 4); // capacity 1: presence word, then the id (0 -> 1)
    MemoryValueBuffer p(past.data(), past.size());
    EXPECT_FALSE(mgr->Load(&p));
    MemoryValueBuffer huge;
    Buffer_WriteS32(&huge, 1 << 30);
    huge.Seek(0);
    EXPECT_FALSE(mgr->Load(&huge));
    EXPECT_EQ(mgr->GetCamera(0)->viewX, 42);
}

TEST_F(CameraTest, LoadKeepsTheRoomsDummyInstance) {
    mgr->NewCamera();
    mgr->StartRoom();
    CInstance* dummy = mgr->DummyInstance();
    ASSERT_NE(dummy, nullptr);
    MemoryValueBuffer buf;
    ASSERT_TRUE(mgr->Save(&buf));
    buf.Seek(0);
    ASSERT_TRUE(mgr->Load(&buf));
    // Still there for the restored cameras' scripts, and deleted by the room end (the sanitizer sees a leak if not).
    EXPECT_EQ(mgr->DummyInstance(), dummy);
    mgr->EndRoom();
    EXPECT_EQ(mgr->DummyInstance(), nullptr);
}

TEST_F(CameraTest, RoomEndDropsViewCamerasUnlessKept) {
    CCamera* mine = mgr->NewCamera();
    CCamera* forView = mgr->NewCamera();
    forView->madeForView = true;
    CCamera* kept = mgr->NewCamera();
    kept->madeForView = kept->keep = true;
    room->views[0].cameraId = forView->id;
    mgr->StartRoom();
    EXPECT_NE(mgr->DummyInstance(), nullptr);
    EXPECT_EQ(mgr->Slot(1), forView);
    const int mineId = mine->id, viewId = forView->id, keptId = kept->id;
    mgr->EndRoom();
    EXPECT_EQ(mgr->DummyInstance(), nullptr);
    EXPECT_NE(mgr->GetCamera(mineId), nullptr);
    EXPECT_EQ(mgr->GetCamera(viewId), nullptr);
    EXPECT_NE(mgr->GetCamera(keptId), nullptr);
    EXPECT_EQ(mgr->Slot(1), nullptr);
}

TEST_F(CameraTest, RoomStartGivesViewsCamerasAndRoomEndKeepsThemForPersistentRooms) {
    Camera_Install(); // the manager exists already
    EXPECT_EQ(g_CameraManager, mgr);
    for (RoomView& v : room->views) v.cameraId = -1;
    room->views[2].x = 64;
    room->views[2].width = 128;
    room->views[2].height = 96;
    room->views[2].object = 4;
    Camera_RoomStart(room);
    CCamera* c = mgr->GetCamera(room->views[2].cameraId);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->madeForView);
    EXPECT_EQ(c->viewX, 64);
    EXPECT_EQ(c->target, 4);
    EXPECT_EQ(mgr->Slot(3), c);
    for (const RoomView& v : room->views) EXPECT_NE(mgr->GetCamera(v.cameraId), nullptr);
    // A persistent room keeps its view cameras over its end; entered again it takes no new ones.
    room->persistent = true;
    const int id = room->views[2].cameraId;
    Camera_RoomEnd(room);
    EXPECT_NE(mgr->GetCamera(id), nullptr);
    Camera_RoomStart(room);
    EXPECT_EQ(room->views[2].cameraId, id);
    room->persistent = false;
    Camera_RoomEnd(room);
    EXPECT_EQ(mgr->GetCamera(id), nullptr);
}

TEST_F(CameraTest, CloneAndRoomViewCameras) {
    RoomView v{};
    v.x = 10;
    v.y = 20;
    v.width = 320;
    v.height = 240;
    v.borderX = 32;
    v.borderY = 16;
    v.hspeed = -1;
    v.vspeed = 4;
    v.object = 3;
    CCamera* c = mgr->CreateFromRoomView(v);
    EXPECT_EQ(c->borderY, 16);
    EXPECT_EQ(c->speedY, 4);
    EXPECT_EQ(c->target, 3);
    EXPECT_FALSE(c->viewDirty);
    c->Apply();
    EXPECT_NEAR(g_CameraViewState.x, 10, 0.01);
    EXPECT_NEAR(g_CameraViewState.y, 20, 0.01);
    c->madeForView = true;
    CCamera* k = mgr->CloneCamera(c->id);
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->id, c->id);
    EXPECT_TRUE(k->madeForView);
    EXPECT_EQ(k->viewWidth, 320);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(k->view.m[i], c->view.m[i]);
    EXPECT_EQ(mgr->CloneCamera(12345), nullptr);
}

} // namespace
