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

class WalkAhead {
public:
    // Before the first step of a walk.
    void Begin() { at_ = 0; }
    // The walk reached `link` (the instance itself in the room list, an object's list node otherwise), which leads
    // to `inst`; both live.
    void Meet(const void* link, CInstance* inst) {
        if (at_ < order_.size() && order_[at_].link == link && order_[at_].inst == inst) {
            if (at_ + kAhead < order_.size()) {
                // The fields the walks read start at roomNext and end at creationStamp; their offsets are taken from
                // the instance in hand, since the one ahead may be gone.
                const auto* base = reinterpret_cast<const char*>(inst);
                const std::ptrdiff_t first = reinterpret_cast<const char*>(&inst->roomNext) - base;
                const std::ptrdiff_t last = reinterpret_cast<const char*>(&inst->creationStamp) - base;
                const Step& ahead = order_[at_ + kAhead];
                const auto* other = reinterpret_cast<const char*>(ahead.inst);
                if (ahead.link != ahead.inst) __builtin_prefetch(ahead.link);
                __builtin_prefetch(
                    other); // the fields a variable's lookup reads (ObjectBase.h), the event's first reads
                __builtin_prefetch(other + first);
                __builtin_prefetch(other + last);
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
