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

namespace {

template <typename Queue>
Queue *PsLinkFakes_getQueue(std::deque<Queue> &queues, const void *owner, bool keyed, int32_t limitReason,
                            int32_t *failReason, REDASequenceNumber *firstSnOut, const MIGGuid *writerGuid,
                            const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan,
                            const PRESDurabilityQosPolicy *durability, int32_t serviceKind,
                            int32_t channelFlag) {
    prestest::PsLinkFakes &fakes = psLinkFakes();
    fakes.queueCalls.push_back(
        {owner, keyed, *writerGuid, *virtualWriterGuid, *lifespan, *durability, serviceKind, channelFlag});
    const auto limit = fakes.remoteWriterLimit.find(owner);
    if (channelFlag == 0 && limit != fakes.remoteWriterLimit.end() &&
        fakes.remoteWriterCount[owner] >= limit->second) {
        *failReason = limitReason;
        return nullptr;
    }
    if (fakes.failQueue) {
        *failReason = 1;
        return nullptr;
    }
    ++fakes.remoteWriterCount[owner];
    *firstSnOut = fakes.firstSn;
    queues.push_back({owner, *writerGuid, channelFlag});
    return &queues.back();
}

}  // namespace

PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *failReason, REDASequenceNumber *firstSnOut, const MIGGuid *writerGuid,
    const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan, const PRESDurabilityQosPolicy *durability,
    int32_t serviceKind, int32_t channelFlag) {
    return PsLinkFakes_getQueue(psLinkFakes().keylessQueues, queue, false,
                                PRES_READER_QUEUE_REMOTE_WRITER_LIMIT, failReason, firstSnOut, writerGuid,
                                virtualWriterGuid, lifespan, durability, serviceKind, channelFlag);
}

PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *collator, int32_t *failReason, REDASequenceNumber *firstSnOut,
    const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan,
    const PRESDurabilityQosPolicy *durability, int32_t serviceKind, int32_t channelFlag) {
    return PsLinkFakes_getQueue(
        psLinkFakes().keyedQueues, collator, true, PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT, failReason,
        firstSnOut, writerGuid, virtualWriterGuid, lifespan, durability, serviceKind, channelFlag);
}
