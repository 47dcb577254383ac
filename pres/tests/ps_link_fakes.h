#pragma once
// Stand-ins for what linking calls on parts not built yet: the remote writer queues of reader
// queues and collators record their calls and answer as told; a queue or collator refuses
// writers beyond the limit a test gives it.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "wire/cdr/rtps_primitives.h"

// One remote writer's queue in a keyless reader queue: what it was made with.
struct PRESPsReaderQueueRemoteWriterQueue {
    const void *owner;
    MIGGuid writerGuid;
    int32_t channelFlag;
};

namespace prestest {

// One remote writer's queue in a collator: the collator's own record, as its making leaves it
// (what the collator's operations read of it: the committed number, the samples it holds),
// followed by what it was made with.
struct PsLinkFakeKeyedQueue {
    PRESCstReaderCollatorRemoteWriterQueue queue;  // first: its address is the one handed out
    const void *owner;
    MIGGuid writerGuid;
    int32_t channelFlag;
};

// A keyed writer queue record as a collator makes it for a writer: nothing committed, no owner
// strength, active.
PRESCstReaderCollatorRemoteWriterQueue PsLinkFakes_newKeyedQueue(const MIGGuid &writerGuid);

}  // namespace prestest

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

    // Remote writer queues.
    std::vector<QueueCall> queueCalls;
    std::map<const void *, int32_t> remoteWriterLimit;  // absent: no limit
    std::map<const void *, int32_t> remoteWriterCount;
    bool failQueue = false;  // any other failure (reason 1)
    REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    std::deque<PRESPsReaderQueueRemoteWriterQueue> keylessQueues;
    std::deque<PsLinkFakeKeyedQueue> keyedQueues;

    void reset();
};

PsLinkFakes &psLinkFakes();

}  // namespace prestest
