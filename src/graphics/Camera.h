// Camera.h: cameras (view and projection matrices with the 2D view rectangle they are rebuilt from, the follow
// target and the scripts run around a view) and the camera manager that owns them by id.
//
// The manager keeps every camera in an array indexed by id (a null entry is a free id), the active camera, and nine
// slots: slot 0 the default camera, slots 1 to 8 the cameras of the current room's views. Matrices use the
// row-vector convention of foundation/Matrix.h (element (r, c) is m[r * 4 + c]).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Matrix.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"

class CInstance;
class CRoom;
class ValueBuffer;
struct RoomView;

// The view rectangle the graphics core draws with, and the rectangle draws are culled against; a camera's Apply
// sets both, hands the back end its matrices (the projection with its y axis flipped) and makes the rectangle the
// graphics core's view and visible rectangle.
struct CameraViewState {
    float x = 0, y = 0, width = 0, height = 0, angle = 0;
    float cullX = 0, cullY = 0, cullWidth = 0, cullHeight = 0;
};
extern CameraViewState g_CameraViewState;

// One axis of following a target at p: the view moves so that p stays at least the border inside it (centred when
// the borders overlap), stays inside a room of roomSize (haveRoom), and moves by at most speed (speed < 0: any).
float Camera_FollowAxis(float view, float size, float border, float speed, int p, int roomSize, bool haveRoom);
// Inverts a 4x4 matrix. False (out left unchanged) when it is singular.
bool Camera_InvertMatrix(Matrix44* out, const Matrix44& in);

class CCamera;

// The collector-managed stand-in of a camera that holds methods as scripts: a root whose mark walks the camera's
// three script values, so the functions stay alive and stores into the camera pass the write barrier. The camera
// detaches it when destroyed (it then marks nothing and the collector frees it).
class Camera_GCProxy : public QBObjectBase {
public:
    explicit Camera_GCProxy(CCamera* owner);
    ~Camera_GCProxy() override;
    bool Mark(uint32_t* bitmap, int bitCount) override;
    void MarkChildren(uint32_t* bitmap, int bitCount) override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;
    CCamera* camera;
};

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Store the matrix and its inverse (a singular matrix is kept as its own "inverse"), recompute the
    // view-projection and its inverse, then the 2D flag.
    void SetViewMat(const Matrix44& m);
    void SetProjMat(const Matrix44& m);
    void BuildOrthoView(float cx, float cy);
    void BuildPerspectiveView(float cx, float cy);
    void RebuildView();
    // Makes the camera's view the graphics core's: rebuilds a dirty view, derives the view rectangle and angle
    // from the matrices, and hands the matrices to the back end (projection with its y axis flipped).
    void Apply();
    // Follows the target (or runs the update script instead) and rebuilds the view.
    void Update();
    // Runs a script value: a method with the dummy instance as self, a script index with the dummy instance (or the
    // global object when instances expose built-in properties). True when a script was set.
    bool RunScript(const RValue& value);
    bool RunBeginScript() { return RunScript(beginScript); }
    bool RunEndScript() { return RunScript(endScript); }
    bool RunUpdateScript() { return RunScript(updateScript); }
    void CopyFrom(const CCamera& other);
    // Releases the script values and leaves them undefined.
    void Destroy();
    // Stores a script value (a script index or a method) into one of the three script slots; a method gives the
    // camera its collector proxy first, which owns the store.
    void StoreScript(RValue* slot, const RValue& value);
    void DetachProxy();
    bool IsOrthographic() const { return projection.m[11] == 0.0f; }
    void Update2DFlag();
    // Marks the view dirty when the rectangle or angle changes.
    void SetViewRect(float x, float y, float w, float h);
    void SetAngle(float a);

    Matrix44 projection, view, viewProjection;
    Matrix44 invProjection, invView, invViewProjection;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float speedX = 0, speedY = 0;
    float borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    // Script indexes (reals) or methods (kept alive by the proxy).
    RValue beginScript, endScript, updateScript;
    Camera_GCProxy* proxy = nullptr;
    bool is2D = true;
    bool viewDirty = false;
    bool madeForView = false;
    bool keep = false;
};

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    CCamera* NewCamera();
    // id -1: the first free entry from the search start (the array doubles when full); else that id (the array
    // grows to fit; a camera already there is destroyed).
    void Register(CCamera* camera, int id);
    CCamera* GetCamera(int id);
    int FindIndex(int id);
    CCamera* GetActiveCamera() const { return m_active; }
    CCamera* SetActiveCamera(int id);
    // Makes a camera active that need not be registered (room drawing's own default camera).
    void SetActive(CCamera* camera) { m_active = camera; }
    void DestroyCamera(int id);
    // Every camera, and the dummy instance forgotten (not deleted): before a game's data is loaded, and at exit.
    void DestroyAll();
    CCamera* CloneCamera(int id);
    CCamera* CreateFromRoomView(const RoomView& v);
    void RefreshViewCameras();
    void StartRoom();
    void EndRoom();
    // The saved-game camera block. Load reads the whole block before it changes anything: a damaged block is
    // refused (false) and the cameras are left as they were.
    bool Save(ValueBuffer* b) const;
    // apply false: only check that the block reads whole.
    bool Load(ValueBuffer* b, bool apply = true);

    int Capacity() const { return int(m_cameras.size()); }
    CCamera* Slot(int i) const { return i >= 0 && i < 9 ? m_slots[i] : nullptr; }
    CInstance* DummyInstance() const { return m_dummy; }
    int FirstSearchIndex() const { return m_firstSearch; }
    void SetFirstSearchIndex(int i) { m_firstSearch = i; }
    int CachedIndex() const { return m_cached; }
    int defaultCameraId = -1;

private:
    void DestroyAt(int index);
    void DestroyCameras();
    CCamera* m_active = nullptr;
    CInstance* m_dummy = nullptr;
    std::vector<CCamera*> m_cameras;
    CCamera* m_slots[9] = {};
    int m_firstSearch = 0;
    int m_cached = -1;
};

extern CCameraManager* g_CameraManager;
// Makes the manager (once).
void Camera_Install();
// The camera block of saved games (no manager: false), and after a restore the cameras of the restored room's views
// looked up again.
bool Camera_WriteSaveBlock(ValueBuffer* b);
bool Camera_ReadSaveBlock(ValueBuffer* b, bool apply);
void Camera_RoomsRestored();
// A room's start (newer runtime mode): cameras made for the views that have none, the manager's room start.
void Camera_RoomStart(CRoom* room);
// A room's end: the views' cameras kept over it when the room is persistent, the manager's room end.
void Camera_RoomEnd(CRoom* room);
// Destroys the manager (exit).
void Camera_Shutdown();
