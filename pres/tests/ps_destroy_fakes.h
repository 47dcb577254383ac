#pragma once
// Stand-ins for what destroying a local endpoint asks of writers and reader queues not built yet:
// the disposal of a writer's instances (plain and batched) and the hand-back of remote writer
// queues record their calls and answer as told; the loans, virtual writer lists and deletion of
// the queues and collators are kept on the queue stand-ins of enabling.

#include <cstdint>
#include <vector>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

namespace prestest {

struct PsDestroyFakes {
    struct DisposeCall {
        bool batched;  // through writeBatchWithCursor
        PRESInstanceHandle instance;
        QAVClockTime time;
    };
    std::vector<DisposeCall> disposeCalls;
    // The call (0 the first) that fails, with its fail reason; -1: none fails.
    int32_t failDisposeAt = -1;
    int32_t disposeFailReason = PRES_RETCODE_ERROR;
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
