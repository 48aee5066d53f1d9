// Process-wide objects built before start-up, in a fixed order, and destroyed at exit.
//
// A subsystem whose global object needs code at start (an allocation, non-constant defaults)
// or clean-up at exit registers a constructor and a destructor for its slot:
//
//   static void MakeSurfaceMap() { g_surfaces = new CHash<SurfaceEntry>(128); }
//   static void FreeSurfaceMap() { delete g_surfaces; g_surfaces = nullptr; }
//   QV_GLOBAL_OBJECT(g_surfaceMapGlobal, GlobalSlot::SurfaceMap, 0, MakeSurfaceMap, FreeSurfaceMap);
//
// Before main runs, every registered constructor is called in slot order (then by the
// `order` number within a slot, then by registration); when the process exits normally the
// destructors run in exactly the reverse order. Objects whose whole initial state is zero
// or constant (the consoles, the random generator, the frame clock) need no registration.
// Put the registration in a source file that the program links for other reasons: a
// static library leaves out object files that nothing refers to.
#pragma once

enum class GlobalSlot : int {
    LayerNodePools = 1,
    AudioOutputInitialiser = 2,
    GlobalVariables = 3,
    Consoles = 4,
    Random = 5,
    GpuStateShadow = 6,
    CameraManager = 7,
    SurfaceMap = 8,
    InstanceIdTable = 9,
    CollectorSlotTable = 10,
    CollectorGenerations = 11,
    ParticleLayerArray = 12,
    Cameras = 13,
    RoomArray = 14,
    RoomNames = 15,
    RoomOrder = 16,
    AudioTables = 17,
    SpriteNameMap = 18,
    ExternalDllFunctions = 19,
    SequenceInstanceMap = 20,
    AnimationCurveTables = 21,
    FrameInstanceArray = 22,
    FrameClock = 23,
    GestureLists = 24,
    FrameLists = 25,
    CarriedInstances = 26,
    HighScoreStrings = 27,
    FrustumPlanes = 28,
    PhysicsMaps = 29,
    VariablePreparationTables = 30,
    CodeCaches = 31,
    VertexFormats = 32,
    RenderStateTables = 33,
    RenderTargetStack = 34,
    PhysicsContactObjects = 35,
    AllocationLogNames = 36,
};

using GlobalObjectFn = void (*)();

// An ordered list of constructors and destructors (the process has one; tests make more).
class GlobalObjectList {
public:
    static constexpr int kCapacity = 256;

    constexpr GlobalObjectList() = default;

    // Adds an object. Added after ConstructAll has run, it is constructed at once (and so
    // destroyed first). Either function may be null. False when the list is full.
    bool Add(int slot, int order, GlobalObjectFn construct, GlobalObjectFn destroy);
    // Constructs every object not yet constructed, in slot order.
    void ConstructAll();
    // Destroys the constructed objects in the reverse order of their construction.
    void DestroyAll();
    int Count() const { return m_count; }
    int Constructed() const { return m_constructed; }

private:
    struct Entry {
        int slot;
        int order;
        int sequence;
        GlobalObjectFn construct;
        GlobalObjectFn destroy;
    };
    Entry m_entries[kCapacity] = {};
    int m_constructionOrder[kCapacity] = {}; // entry indices in construction order
    int m_count = 0;
    int m_constructed = 0;
    bool m_ran = false;
};

// The process-wide list; its objects are constructed before main and destroyed at exit.
GlobalObjectList& Globals_List();
bool Globals_Register(GlobalSlot slot, int order, GlobalObjectFn construct, GlobalObjectFn destroy);

struct GlobalObjectRegistrar {
    GlobalObjectRegistrar(GlobalSlot slot, int order, GlobalObjectFn construct, GlobalObjectFn destroy) {
        Globals_Register(slot, order, construct, destroy);
    }
};

// Registrations run before every other static initialiser; the list is built right after
// them (see GlobalObjects.cpp), so constructors may rely on nothing but constant-initialised
// state and the memory manager.
#define QV_GLOBAL_OBJECT(name, slot, order, construct, destroy)                                                        \
    __attribute__((init_priority(101))) static GlobalObjectRegistrar name((slot), (order), (construct), (destroy))
