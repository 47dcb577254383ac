// Stand-ins of the reader queues, condition triggers and match status used by the liveliness
// checks (see ps_live_fakes.h).

#include "pres/tests/ps_live_fakes.h"

#include "pres/service/ps_neighbours.h"

namespace prestest {

PsLiveFakes &psLiveFakes() {
    static PsLiveFakes fakes;
    return fakes;
}

}  // namespace prestest

using prestest::psLiveFakes;

namespace {

int PsLiveFakes_inactivate(bool keyless, const void *queue, const void *writerQueue, uint16_t *stateMaskOut,
                           PRESPsReaderQuerySlotChanges *changesOut) {
    prestest::PsLiveFakes &fakes = psLiveFakes();
    fakes.queueCalls.push_back({false, keyless, queue, writerQueue});
    *stateMaskOut = fakes.stateMask;
    changesOut->mask = fakes.changedSlots;
    for (int32_t slot = 0; slot < 32; ++slot) {
        if ((fakes.changedSlots & (1u << slot)) != 0) {
            changesOut->states[slot] = fakes.slotState;
        }
    }
    return fakes.dataAvailable;
}

}  // namespace

void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    psLiveFakes().queueCalls.push_back({true, true, queue, writerQueue});
}

void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    psLiveFakes().queueCalls.push_back({true, false, collator, writerQueue});
}

int PRESPsReaderQueue_inactivateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                  PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                                  uint16_t *stateMaskOut,
                                                  PRESPsReaderQuerySlotChanges *changesOut,
                                                  const QAVClockTime *, const QAVClockTime *) {
    return PsLiveFakes_inactivate(true, queue, writerQueue, stateMaskOut, changesOut);
}

int PRESCstReaderCollator_inactivateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                      PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                      uint16_t *stateMaskOut,
                                                      PRESPsReaderQuerySlotChanges *changesOut,
                                                      const QAVClockTime *, const QAVClockTime *) {
    return PsLiveFakes_inactivate(false, collator, writerQueue, stateMaskOut, changesOut);
}

void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *, REDASequenceNumber *snOut,
                                                       PRESPsReaderQueueRemoteWriterQueue *) {
    ++psLiveFakes().committedSnCalls;
    *snOut = psLiveFakes().committedSn;
}

void PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(PRESCstReaderCollator *, REDASequenceNumber *snOut,
                                                           PRESCstReaderCollatorRemoteWriterQueue *) {
    ++psLiveFakes().committedSnCalls;
    *snOut = psLiveFakes().committedSn;
}

bool PRESPsReader_markReadConditionTriggers(PRESPsServiceReaderRW *, REDAWorker *) {
    ++psLiveFakes().markCalls;
    return psLiveFakes().markAnswer;
}

void PRESPsReader_firePendingConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *) {
    psLiveFakes().fired.push_back(reader);
}

void PRESPsService_updateReaderMatchStatus(PRESPsService *, PRESPsServiceReaderRW *reader,
                                           const MIGGuid *remoteWriterGuid, PRESMatchChangeKind changeKind,
                                           REDAWorker *) {
    psLiveFakes().matchStatusCalls.push_back({reader, *remoteWriterGuid, changeKind});
}
