#pragma once
// Stand-ins for the keyless reader queues that the service's timed events call, until those are
// built (keyed readers have their real collators). Each keyless queue pointer handed to the
// service is a PsEventFakeQueue; the tests set what its deadline checks and prunes report and
// read back what they were told.

#include <cstdint>
#include <vector>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

namespace prestest {

struct PsEventFakeQueue {
    // deadlines
    QAVClockTime period = QAVClockTime_INFINITE;
    int32_t setDeadlineCalls = 0;
    bool missed = false;                        // the single instance
    QAVClockTime next = QAVClockTime_INFINITE;  // its next deadline
    // clean-up
    int32_t pruneCalls = 0;
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;
    uint16_t slotState = 0;
};

}  // namespace prestest
