#pragma once
// Stand-ins for what the liveliness checks call on parts not built yet: the activation and
// inactivation of a remote writer's queue in a reader queue or collator, the queue's committed
// sequence number, the marking and firing of condition triggers, and the reader's match status
// update of the linking. Each records its calls; the queue calls answer as the test says.
// Queue and writer-queue pointers are only compared, never read.

#include <cstdint>
#include <vector>

#include "platform/reda/sequence_number.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsServiceReaderRW;

namespace prestest {

struct PsLiveFakes {
    struct QueueCall {
        bool activate;  // false: inactivate
        bool keyless;
        const void *queue;
        const void *writerQueue;
    };
    struct MatchStatusCall {
        PRESPsServiceReaderRW *reader;
        MIGGuid remoteWriterGuid;
        int32_t changeKind;
    };

    std::vector<QueueCall> queueCalls;
    // What an inactivation reports: data available, the reader's state mask and the changed
    // query slots (each with slotState).
    int32_t dataAvailable = 0;
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;
    uint16_t slotState = 0;
    REDASequenceNumber committedSn = {0, 0};
    int32_t committedSnCalls = 0;

    bool markAnswer = false;
    int32_t markCalls = 0;
    std::vector<PRESPsServiceReaderRW *> fired;

    std::vector<MatchStatusCall> matchStatusCalls;

    void reset() { *this = PsLiveFakes(); }
};

PsLiveFakes &psLiveFakes();

}  // namespace prestest
