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

PRESCstReaderCollatorRemoteWriterQueue PsLinkFakes_newKeyedQueue(const MIGGuid &writerGuid) {
    PRESCstReaderCollatorRemoteWriterQueue queue = {};
    queue.writerGuid = writerGuid;
    queue.virtualWriterGuid = writerGuid;
    queue.lifespan = QAVClockTime_INFINITE;
    queue.ownershipStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    queue.active = 1;
    queue.committedSn = {0, 1};
    queue.sn1 = {-1, 0xffffffffu};
    queue.sn2 = {-1, 0xffffffffu};
    return queue;
}

}  // namespace prestest

using prestest::psLinkFakes;

namespace {

PRESPsReaderQueueRemoteWriterQueue PsLinkFakes_made(const void *owner, const MIGGuid &writerGuid,
                                                    int32_t channelFlag,
                                                    PRESPsReaderQueueRemoteWriterQueue *) {
    return {owner, writerGuid, channelFlag};
}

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
    queues.push_back(PsLinkFakes_made(owner, *writerGuid, channelFlag, static_cast<Queue *>(nullptr)));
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
