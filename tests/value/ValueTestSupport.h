// ValueTestSupport.h: helpers shared by the value-layer tests (error capture, string values, counted pointees, an
// object slow to release).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"

// Runs `f` and returns the runtime error text it raised ("" when none).
template <typename F>
std::string ErrorTextOf(F&& f) {
    try {
        f();
    } catch (const QBQVLException& e) {
        return e.Text();
    }
    return "";
}

// Installs a handler that records the message and returns, as error-capture mode does, for the test's lifetime.
class CaptureErrors {
public:
    CaptureErrors() {
        m_prev = Runtime_SetErrorHandler(&CaptureErrors::Handler);
        s_last.clear();
        s_count = 0;
    }
    ~CaptureErrors() { Runtime_SetErrorHandler(m_prev); }
    static const std::string& Last() { return s_last; }
    static int Count() { return s_count; }

private:
    static void Handler(const char* msg) {
        s_last = msg;
        ++s_count;
    }
    RuntimeErrorHandler m_prev;
    static inline std::string s_last;
    static inline int s_count = 0;
};

inline RValue MakeString(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    return v;
}

// A pointee whose destructor is counted.
struct CountedPointee : IRValueOwned {
    static inline int deleted = 0;
    ~CountedPointee() override { ++deleted; }
};

// An object whose release on the GC thread takes a while (2 ms), as the release of a large dead object does on a
// thread that shares its core with the game.
class SlowReleaseObject : public QBObjectBase {
public:
    SlowReleaseObject() : QBObjectBase(0, VALUE_UNSET) { GC_TrackNewObject(this); }
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ReleaseSlots(keepMap, list);
        delete this;
    }
};

// The objects `made` hang off `holder` in order through "next", each alive in its slot with its index in "n".
inline void ExpectNumberedChain(QBObjectBase* holder, const std::vector<QBObjectBase*>& made) {
    QBObjectBase* o = holder;
    for (size_t i = 0; i < made.size(); ++i) {
        RValue* next = o->FindSlotByName("next");
        ASSERT_TRUE(next && RValue_Kind(next) == VALUE_OBJECT) << "link " << i;
        o = next->pObj;
        ASSERT_EQ(o, made[i]);
        ASSERT_EQ(GC_SlotObject(o->m_gcSlot), o) << "object " << i;
        RValue* n = o->FindSlotByName("n");
        ASSERT_TRUE(n && RValue_Kind(n) == VALUE_REAL);
        EXPECT_EQ(n->val, static_cast<double>(i));
    }
}
