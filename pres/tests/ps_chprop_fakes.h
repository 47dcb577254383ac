#pragma once
// Stand-ins for what a reader's changed property hands a keyless reader queue, until those are
// built: the calls are recorded and the state the test chose comes back.

#include <cstdint>

#include "pres/service/ps_neighbours.h"

namespace prestest {

struct PsChpropFakeQueueCalls {
    int32_t timeBasedFilterCalls = 0;
    QAVClockTime minimumSeparation = {};
    int32_t lifecycleCalls = 0;
    PRESReaderDataLifecycleQosPolicy lifecycle = {};
    const void *target = nullptr;  // the queue or collator told last
    bool keyed = false;            // whether it was told as a collator
    // What the lifecycle call reports.
    uint16_t stateMask = 0;
    PRESQuerySlotChanges changes = {};
};
extern PsChpropFakeQueueCalls g_psChpropFakeQueue;

}  // namespace prestest
