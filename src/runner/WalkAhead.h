// WalkAhead.h: the frame's walks over many instances, with the instances ahead asked for early.
//
// A walk of a linked list waits for each link's memory before it learns where the next one lies: in a room of
// thousands of instances, each step is a miss to main memory. The order the last walk met the links (and their
// instances) in is kept; while the present walk meets them in that order, the link and the instance some places
// further on (the start of its object, where a lookup of its variables begins, and the fields the walks read) are
// prefetched, so that their misses overlap the work on the ones before them. The list alone decides
// the walk: the kept order is a guess, checked at every step and written again from the point where the list
// differs from it (an instance added, removed or moved), and a guess that names memory freed since only prefetches
// what nobody reads.
#pragma once

#include <cstddef>
#include <vector>

#include "world/Instance.h"

// What a walk reads of each instance besides the walks' block (Instance.h: roomNext to object, one cache line), so
// that the lines asked for early are only those it reads: every line asked for and not read takes a share of the
// misses a core can have in flight, which a room of many instances uses up.
enum class WalkReads {
    Block,  // the block alone (the previous positions and the animation before the begin step)
    Lookup, // and the object's first line, where a variable's lookup starts (the walks that run events)
    Motion, // and the motion fields after the block (the motion walk)
};

class WalkAhead {
public:
    // Before the first step of a walk.
    void Begin() { at_ = 0; }
    // The walk reached `link` (the instance itself in the room list, an object's list node otherwise), which leads
    // to `inst`; both live.
    void Meet(const void* link, CInstance* inst, WalkReads reads) {
        if (at_ < order_.size() && order_[at_].link == link && order_[at_].inst == inst) {
            if (at_ + kAhead < order_.size()) {
                // The offsets are taken from the instance in hand, since the one ahead may be gone.
                const auto* base = reinterpret_cast<const char*>(inst);
                const std::ptrdiff_t block = reinterpret_cast<const char*>(&inst->roomNext) - base;
                const Step& ahead = order_[at_ + kAhead];
                const auto* other = reinterpret_cast<const char*>(ahead.inst);
                if (ahead.link != ahead.inst) __builtin_prefetch(ahead.link);
                __builtin_prefetch(other + block);
                if (reads == WalkReads::Lookup) {
                    __builtin_prefetch(other); // the fields a variable's lookup reads (ObjectBase.h)
                } else if (reads == WalkReads::Motion) {
                    __builtin_prefetch(other + (reinterpret_cast<const char*>(&inst->gravity) - base));
                }
            }
        } else {
            order_.resize(at_);
            order_.push_back({link, inst});
        }
        ++at_;
    }
    // After the last step: what the list no longer holds is forgotten.
    void End() {
        if (at_ < order_.size()) order_.resize(at_);
    }

private:
    struct Step {
        const void* link;
        CInstance* inst;
    };
    // How far ahead: a step of the walk before the begin step takes a few nanoseconds, a miss to memory about a
    // hundred, so the instance asked for must be some tens of steps away (the 100,000-instance frame, whole process,
    // medians of 6 interleaved runs: 8 ahead 7.6 ms, 16 ahead 7.1 ms, 32 ahead 6.5 ms).
    static constexpr size_t kAhead = 32;
    std::vector<Step> order_;
    size_t at_ = 0;
};

// The kept order of the running room's active list, shared by the frame's walks over it (in the list's order).
WalkAhead& Run_ActiveWalk();
