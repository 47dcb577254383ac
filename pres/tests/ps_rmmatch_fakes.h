#pragma once
// Stand-ins for the reader queues and collators giving back a remote writer's queue when its
// match ends: each call is recorded, the queue's remote-writer count goes down, and the answer
// (data available or not) is what the test set.

#include <cstdint>
#include <vector>

#include "wire/cdr/rtps_primitives.h"

namespace prestest {

struct PsRmMatchFakes {
    struct ReturnCall {
        const void *owner;  // the reader's queue or collator
        bool keyed;
        MIGGuid writerGuid;  // the channel writer the queue was made for
        int32_t lastWriter;  // collators only
    };
    std::vector<ReturnCall> returnCalls;
    bool dataAvailable = false;

    void reset();
};

PsRmMatchFakes &psRmMatchFakes();

}  // namespace prestest
