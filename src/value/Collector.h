// Collector.h: garbage collection: the per-frame collector step, complete collections, the sweep with the "dispose"
// finaliser, promotion and compaction, the "GC Thread" that releases dead objects' contents, and the root objects.
//
// The frame loop calls GC_Collect(-1) once per frame: it continues (or starts) a collection of the chosen depth and
// marks for at most the time budget (100 microseconds by default), then sweeps, promotes and picks the next depth.
// gc_collect asks for a full collection (GC_RequestFullCollection); room changes call GC_Collect(4); shutdown calls
// GC_CollectNow. Main thread only, except the GC thread's own work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QBObjectBase;
class GCObjectContainer;

extern bool g_GCHeadless;        // -headless: no collections at all, not even GC_CollectNow
extern bool g_GCObjectSemantics; // the game's object-semantics flag: the threaded sweep runs "dispose" finalisers
// Cleared while a run shuts down: a "dispose" is script code, and the collections of the shutdown (and of a restart)
// run after the scripts are gone; the next game's load sets it again.
extern bool g_GCFinalisersAllowed;
extern GCObjectContainer* g_GCRootContainer; // "ObjectContainer", the collector's root set

// The collector step: depth -1 continues or starts a time-sliced collection of the chosen depth; 0 to 4 collects
// generations 0 to depth completely at once (abandoning a collection in progress).
void GC_Collect(int depth);
// A complete collection of all five generations, then the GC thread's work is waited for and drained.
void GC_CollectNow();
// One step of a collection; returns true when the collection finished.
bool GC_CollectStep(int depth, int counter, bool complete);
// gc_collect: the next step collects generations 0 to 3 completely.
void GC_RequestFullCollection();

void GC_SetTimeBudget(int64_t microseconds); // negative values become 0
int64_t GC_GetTimeBudget();
// Whether dead objects' contents are released on the GC thread (the setting; it takes effect at the next sweep).
void GC_SetThreadedFreeing(bool on);
bool GC_GetThreadedFreeing();

int GC_ChosenDepth();
// The depth the next per-frame step collects, decided from the statistics of the generation just collected (the
// rule GC_Collect applies after each finished collection; it may adjust the ratio and baseline it reads).
int GC_ChooseNextDepth(int collectedGeneration);
int GC_CollectionCounter();
bool GC_InProgress();
bool GC_StepDone(); // the last step finished a collection
// The smoothed number of grey entries a time-sliced step processes before it looks at the clock (it follows the
// allocation rate).
float GC_MarksPerStep();

struct GCStats {
    int lastMarked;
    int lastFreed;
    int64_t collectionTime;
    int64_t releaseTime;
    int collectionCounter;
    int depth;
    int generationCount;
    int liveObjects[5];
};
void GC_GetStats(GCStats* out);

// What waits to be released: dead objects swept and not yet handed to the GC thread, the entries of the main thread's
// queue (values to release, arrays and instances to delete), the arrays and instances held back until the dead objects
// that may hold them are released, and whether the thread is releasing a batch.
struct GCBacklog {
    size_t swept;
    size_t pending;
    size_t held;
    bool threadBusy;
};
void GC_GetBacklog(GCBacklog* out);

// Extra roots of each step: a list the world layer keeps (its script-running dummy instances), read at every step
// (null: none). The list must outlive its registration.
void GC_SetStepRoots(const std::vector<QBObjectBase*>* roots);

// The frame rate the GC thread paces itself by (frames per second; 60 until the frame loop publishes its pace). The
// main thread sets it each tick, the GC thread reads it.
void GC_SetFrameRate(double framesPerSecond);
double GC_FrameRate();

// Creates the global object when there is none and the root container "ObjectContainer" (made once for the process; a
// property of each global object, under an id after the running game's variables); with the collector enabled both
// join generation 4's remembered set and the GC thread starts.
void GC_CreateGlobalObjects();
// Lets the running game's global object go (the next GC_CreateGlobalObjects makes a new one, so a game never sees
// another's globals); the root container stays, rooted on its own.
void GC_ReleaseGlobalObject();
// Adds an object to the root container (made on first use); roots live as long as the container keeps them.
void GC_AddRoot(QBObjectBase* obj);
// Removes an object from the root container.
void GCObjectContainer_Remove(QBObjectBase* obj);

void GC_ThreadStart();
// Waits until the GC thread has finished the batch it was given and drains what it prepared.
void GC_WaitForThread();
// Ends the GC thread (process exit and tests).
void GC_ThreadStop();

// Shutdown: the thread's work is drained, the global object leaves the remembered sets and is forgotten with the
// root container. Later GC_Reset: drained again, depth and counter 0, every generation re-initialised.
void GC_ResetForShutdown();
void GC_Reset();
