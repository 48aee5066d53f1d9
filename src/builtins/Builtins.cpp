// Builtins.cpp: the registration phases of the built-in families of this folder, and the services of the frame loop
// and the world that the misc family uses.
#include "builtins/Builtins.h"

#include "audio/AudioEngine.h"
#include "builtins/BufferFamily.h"
#include "builtins/FileSystemFamily.h"
#include "builtins/Function_File.h"
#include "builtins/GameFamily.h"
#include "builtins/HttpFamily.h"
#include "builtins/IniFamily.h"
#include "builtins/JsonFamily.h"
#include "builtins/MathFamily.h"
#include "builtins/MiscFamily.h"
#include "builtins/QuibFamily.h"
#include "builtins/UrlFamily.h"
#include "ds/DSList.h"
#include "ds/DSServices.h"
#include "ds/DSStackFamily.h"
#include "ds/DSPools.h"
#include "ds/Function_DSMap.h"
#include "foundation/Buffer.h"
#include "foundation/Hooks.h"
#include "graphics/Font.h"
#include "graphics/Surface.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"
#include "particles/Particles.h"
#include "render/Sprite.h"
#include "runner/PerformEvent.h"
#include "runner/RoomNav.h"
#include "runner/Startup.h"
#include "value/Collector.h"
#include "world/BuiltinVariables.h"
#include "world/ObjectDef.h"

namespace {} // namespace

// The live counts of debug_event("ResourceCounts"), each as its owner keeps it.
int Builtins_ResourceCount(ResourceCountKind kind) {
    switch (kind) {
    case ResourceCountKind::DSLists: return DS_CountLists();
    case ResourceCountKind::DSMaps: return DS_CountMaps();
    case ResourceCountKind::DSQueues: return DS_CountQueues();
    case ResourceCountKind::DSGrids: return DS_CountGrids();
    case ResourceCountKind::DSPriority: return DS_CountPriorities();
    case ResourceCountKind::DSStacks: return DS_CountStacks();
    case ResourceCountKind::MPGrids: return MPGrid_CountLive();
    case ResourceCountKind::Paths: return Path_CountLive();
    case ResourceCountKind::Sprites: return Sprite_CountUsed();
    case ResourceCountKind::Surfaces: return Surface_Count();
    case ResourceCountKind::Fonts: return Font_CountLive();
    case ResourceCountKind::Buffers: return Buffer_CountLive();
    case ResourceCountKind::AudioEmitters: return Audio_EmitterCount();
    case ResourceCountKind::ParticleSystems: return ParticleSystem_CountLive();
    case ResourceCountKind::ParticleTypes: return ParticleType_CountLive();
    case ResourceCountKind::ParticleEmitters: return ParticleEmitter_CountLive();
    }
    return 0;
}

void Builtins_InstallServices() {
    // The collector's step of every frame (and its deeper collection at room changes), which the collector
    // built-ins steer: gc_collect's request is served by the next step.
}

bool Builtins_CloseFilesAtShutdown() {
    File_CloseAllBinary();
    Ini_CloseCurrent();
    return true;
}

void Builtins_InstallRegistrars() {
    Builtins_InstallServices();
    Runner_AddRegistrar(RegistrationPhase::Game, InitGameFunctions);
    Runner_AddRegistrar(RegistrationPhase::Math, InitMathFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitFileTextBinaryFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitFileSystemFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitIniFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitHttpFunctions);
    Runner_AddRegistrar(RegistrationPhase::File, InitJsonFunctions);
    // zip_unzip, kept by the runner, follows the JSON names (load_csv of the data structures comes last).
    Runner_AddRegistrar(RegistrationPhase::File, Runner_RegisterZipFunction);
    Runner_AddRegistrar(RegistrationPhase::Misc, InitMiscFunctions);
    Runner_AddRegistrar(RegistrationPhase::Buffers, InitBufferFunctions);
    Quib_InstallServices();
    DS_InstallMaps();
    DS_InstallGridStack();
    DS_InstallLists();
}
