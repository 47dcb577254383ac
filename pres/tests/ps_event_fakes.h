#pragma once
// Stand-ins for the reader queues and collators that the service's timed events call, until
// those are built. Each reader queue or collator pointer handed to the service is
// a PsEventFakeQueue; the tests set what its deadline checks and prunes report and read back
// what they were told.

#include <cstdint>
#include <vector>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

namespace prestest {

struct PsEventFakeInstance {
    bool missed = false;
    QAVClockTime next = QAVClockTime_INFINITE;
    PRESInstanceHandle handle = {};
};

struct PsEventFakeQueue {
    // deadlines
    QAVClockTime period = QAVClockTime_INFINITE;
    int32_t setDeadlineCalls = 0;
    bool missed = false;                         // keyless: the single instance
    QAVClockTime next = QAVClockTime_INFINITE;   // keyless: its next deadline
    std::vector<PsEventFakeInstance> instances;  // keyed
    size_t iteration = 0;
    bool iterating = false;
    // clean-up
    int32_t pruneCalls = 0;
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;
    uint16_t slotState = 0;
};

// Condition trigger updates the clean-up made: read-condition updates and query slots.
struct PsEventFakeTriggers {
    int32_t readConditionUpdates = 0;
    std::vector<int32_t> querySlots;
    bool queryAnswer = false;  // whether a query slot's update marked conditions pending
};
extern PsEventFakeTriggers g_psEventFakeTriggers;

}  // namespace prestest
