#pragma once
// Stand-ins for what linking calls on parts not built yet: the remote writer queues of keyless
// reader queues record their calls and answer as told; a queue refuses writers beyond the limit
// a test gives it. (A keyed reader's collator makes its writer queues itself.)

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/participant/topic.h"
#include "wire/cdr/rtps_primitives.h"

// One remote writer's queue in a keyless reader queue: what it was made with.
struct PRESPsReaderQueueRemoteWriterQueue {
    const void *owner;
    MIGGuid writerGuid;
    int32_t channelFlag;
};

namespace prestest {

struct PsLinkFakes {
    struct QueueCall {
        const void *owner;  // the reader's queue
        MIGGuid writerGuid;
        MIGGuid virtualWriterGuid;
        QAVClockTime lifespan;
        PRESDurabilityQosPolicy durability;
        int32_t serviceKind;
        int32_t channelFlag;
    };

    // Remote writer queues.
    std::vector<QueueCall> queueCalls;
    std::map<const void *, int32_t> remoteWriterLimit;  // absent: no limit
    std::map<const void *, int32_t> remoteWriterCount;
    bool failQueue = false;  // any other failure (reason 1)
    REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    std::deque<PRESPsReaderQueueRemoteWriterQueue> keylessQueues;

    void reset();
};

PsLinkFakes &psLinkFakes();

}  // namespace prestest
