#include "pres/tests/ps_link_fakes.h"

#include <cstring>

#include "pres/participant/content_filtered_topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_status.h"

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

// The reliability test of the QoS rules: a best-effort writer never serves a reliable reader.
bool PsLinkFakes_reliabilityCompatible(int32_t writerReliable, int32_t readerReliable,
                                       PRESIncompatibleQosStatus *status) {
    ++psLinkFakes().qosCalls;
    if (writerReliable >= readerReliable) {
        return true;
    }
    ++status->policies[0].count;  // reliability is tested first
    status->lastPolicyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[0];
    ++status->totalCount;
    ++status->totalCountChange;
    return false;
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
    queues.push_back({owner, *writerGuid, channelFlag});
    return &queues.back();
}

}  // namespace

bool PRESPsService_hasMatchingPartition(const REDAWeakReference *writerPartitionWR,
                                        const REDAWeakReference *readerPartitionWR, PRESPsService *service,
                                        REDAWorker *worker) {
    if (PRESPsService_isNoPartition(writerPartitionWR) && PRESPsService_isNoPartition(readerPartitionWR)) {
        return true;
    }
    return PRESPsQosTable_hasMatchingStringElement(service, writerPartitionWR, readerPartitionWR, ',',
                                                   worker);
}

int PRESPsService_hasMatchingFilter(PRESPsService *service,
                                    const PRESLocatorFilterQosProperty *writerChannels,
                                    const PRESContentFilterProperty *readerFilter,
                                    PRESSequenceOctet *channelMatchState) {
    prestest::PsLinkFakes &fakes = psLinkFakes();
    ++fakes.filterCalls;
    if (writerChannels == nullptr || writerChannels->length == 0) {
        return 1;
    }
    if (readerFilter == nullptr || readerFilter->filterExpression == nullptr ||
        readerFilter->filterExpression[0] == '\0') {
        if (channelMatchState->buffer != nullptr) {
            PRESSequenceOctet_finalizeToPool(channelMatchState, service->locatorFilterMatchStatusPool);
        }
        return 2;
    }
    const int32_t channels = writerChannels->length;
    if (channelMatchState->buffer == nullptr &&
        !PRESSequenceOctet_initializeWithMaximum(channelMatchState, service->locatorFilterMatchStatusPool,
                                                 channels * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE)) {
        return 0;
    }
    channelMatchState->length = channels;
    bool any = false;
    for (int32_t i = 0; i < channels; ++i) {
        const uint32_t flag = (size_t)i < fakes.channelFlags.size() ? fakes.channelFlags[(size_t)i] : 1;
        memcpy(channelMatchState->buffer + PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE * i, &flag, sizeof(flag));
        any = any || flag != 0;
    }
    return any ? 3 : 0;
}

bool PRESPsService_isLocalWriterRemoteReaderCompatible(const PRESPsServiceWriterRW *writer,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteReaderRO *remoteReaderRO,
                                                       const PRESPsServiceRemoteReaderRW *) {
    return PsLinkFakes_reliabilityCompatible(writer->reliable, remoteReaderRO->reliable, status);
}

bool PRESPsService_isRemoteWriterLocalReaderCompatible(const PRESPsServiceReaderRW *reader,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteWriterRO *remoteWriterRO,
                                                       const PRESPsServiceRemoteWriterRW *) {
    return PsLinkFakes_reliabilityCompatible(remoteWriterRO->reliable, reader->reliable, status);
}

bool PRESPsService_allocateWriterFilterIndex(PRESPsServiceWriterRW *, const PRESPsServiceRemoteReaderRW *,
                                             int32_t *indexOut) {
    prestest::PsLinkFakes &fakes = psLinkFakes();
    ++fakes.allocateCalls;
    *indexOut = 0x7fffffff;
    if (!fakes.allocateAnswer) {
        return false;
    }
    *indexOut = fakes.nextFilterIndex++;
    return true;
}

bool PRESPsService_assertFilteredwrrRecord(PRESPsService *, const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReaderWR, int32_t index,
                                           REDAWorker *) {
    psLinkFakes().filteredCalls.push_back({*writerKey, *remoteReaderWR, index});
    return psLinkFakes().filteredAnswer;
}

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
