#pragma once
// Stand-ins for the reader queues and collators taking a remote writer's new lifespan: each call
// is recorded.

#include <vector>

#include "platform/osapi/clock.h"
#include "wire/cdr/rtps_primitives.h"

namespace prestest {

struct PsRematchFakes {
    struct LifespanCall {
        const void *owner;  // the reader's queue or collator
        bool keyed;
        MIGGuid writerGuid;
        QAVClockTime lifespan;
    };
    std::vector<LifespanCall> lifespanCalls;

    void reset() { *this = PsRematchFakes(); }
};

PsRematchFakes &psRematchFakes();

}  // namespace prestest
