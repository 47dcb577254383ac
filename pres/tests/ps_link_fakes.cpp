/*
 * Answers requests for a remote writer's queue from one process-wide object: each call is
 * recorded, then refused at the test's limit or on demand, or given a new record.
 */
#include "pres/tests/ps_link_fakes.h"

#include "pres/service/ps_neighbours.h"

namespace prestest {

PsLinkFakes &psLinkFakes() {
    static PsLinkFakes fakes;
    return fakes;
}

void PsLinkFakes::reset() {
    *this = PsLinkFakes();
}

}  // namespace prestest

using prestest::psLinkFakes;

PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *failReason, REDASequenceNumber *firstSnOut, const MIGGuid *writerGuid,
    const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan, const PRESDurabilityQosPolicy *durability,
    int32_t serviceKind, int32_t channelFlag) {
    prestest::PsLinkFakes &fakes = psLinkFakes();
    fakes.queueCalls.push_back(
        {queue, *writerGuid, *virtualWriterGuid, *lifespan, *durability, serviceKind, channelFlag});
    const auto limit = fakes.remoteWriterLimit.find(queue);
    // A call with a nonzero channelFlag skips the limit but still adds to the count below.
    if (channelFlag == 0 && limit != fakes.remoteWriterLimit.end() &&
        fakes.remoteWriterCount[queue] >= limit->second) {
        *failReason = PRES_READER_QUEUE_REMOTE_WRITER_LIMIT;
        return nullptr;
    }
    if (fakes.failQueue) {
        *failReason = 1;
        return nullptr;
    }
    ++fakes.remoteWriterCount[queue];
    *firstSnOut = fakes.firstSn;
    // A deque keeps earlier elements in place on push_back, so pointers handed out stay valid
    // until reset.
    fakes.keylessQueues.push_back({queue, *writerGuid, channelFlag});
    return &fakes.keylessQueues.back();
}
