#pragma once
// Stand-ins for what linking calls on parts not built yet. The matching rules answer as the
// rules do for the cases the link tests build: partitions through the partition table, the
// filter test by the writer's channels and the reader's expression (with the channel flags the
// test sets), and of the QoS tests only reliability. Writer-side filter indexes, the filtered
// pair records and the remote writer queues of reader queues and collators record their calls
// and answer as told; a queue or collator refuses writers beyond the limit a test gives it.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_local_endpoint.h"
#include "wire/cdr/rtps_primitives.h"

// One remote writer's queue in a reader queue or collator: what it was made with.
struct PRESPsReaderQueueRemoteWriterQueue {
    const void *owner;
    MIGGuid writerGuid;
    int32_t channelFlag;
};
struct PRESCstReaderCollatorRemoteWriterQueue {
    const void *owner;
    MIGGuid writerGuid;
    int32_t channelFlag;
};

namespace prestest {

struct PsLinkFakes {
    struct QueueCall {
        const void *owner;  // the reader's queue or collator
        bool keyed;
        MIGGuid writerGuid;
        MIGGuid virtualWriterGuid;
        QAVClockTime lifespan;
        PRESDurabilityQosPolicy durability;
        int32_t serviceKind;
        int32_t channelFlag;
    };
    struct FilteredCall {
        PRESPsServiceEndpointKey writerKey;
        REDAWeakReference remoteReaderWR;
        int32_t index;
    };

    // Remote writer queues.
    std::vector<QueueCall> queueCalls;
    std::map<const void *, int32_t> remoteWriterLimit;  // absent: no limit
    std::map<const void *, int32_t> remoteWriterCount;
    bool failQueue = false;  // any other failure (reason 1)
    REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    std::deque<PRESPsReaderQueueRemoteWriterQueue> keylessQueues;
    std::deque<PRESCstReaderCollatorRemoteWriterQueue> keyedQueues;

    // The filter test: the flag of each channel of a writer with channels against a filtered
    // reader (missing entries are 1).
    std::vector<uint32_t> channelFlags;
    int32_t filterCalls = 0;
    int32_t qosCalls = 0;

    // Writer-side filtering.
    bool allocateAnswer = false;
    int32_t nextFilterIndex = 0;
    int32_t allocateCalls = 0;
    std::vector<FilteredCall> filteredCalls;
    bool filteredAnswer = true;

    void reset();
};

PsLinkFakes &psLinkFakes();

}  // namespace prestest
