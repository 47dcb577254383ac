#pragma once
// Stand-ins for what destroying a local endpoint asks of reader queues not built yet: the
// hand-back of remote writer queues records its calls; the loans, virtual writer lists and
// deletion of keyless queues are kept on the queue stand-ins of enabling.

#include <cstdint>
#include <vector>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

namespace prestest {

struct PsDestroyFakes {
    // Remote writer queues handed back: the queue, and whether it was a collator's.
    struct ReturnCall {
        const void *writerQueue;
        bool keyed;
        int32_t lastWriter;
    };
    std::vector<ReturnCall> returnCalls;

    void reset() { *this = PsDestroyFakes(); }
};

PsDestroyFakes &psDestroyFakes();

}  // namespace prestest
