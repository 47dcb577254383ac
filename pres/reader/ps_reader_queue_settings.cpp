// The keyless reader queue's setters and small queries: what the service changes on a running
// reader, the statistics, loans and the free count the reliability engine asks for.
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"

namespace {

constexpr int32_t FREE_COUNT_UNLIMITED = 0x7fffffff;
constexpr int32_t HISTORY_KEEP_LAST = 0;

}  // namespace

void PRESPsReaderQueue_setContentFilter(PRESPsReaderQueue *queue, const PRESContentFilterPolicy *policy) {
    queue->contentFilter = policy;
}

void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *queue, const QAVClockTime *period) {
    queue->property.qos.deadlinePeriod = *period;
    queue->deadlineEnabled = period->sec != QAVClockTime_INFINITE_SEC;
}

// Only the first call counts: the deadline runs from the reader's enable.
void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *queue, const QAVClockTime *time) {
    if (queue->deadlineStarted) {
        return;
    }
    queue->deadlineBase = *time;
    queue->deadlineStarted = 1;
}

void PRESPsReaderQueue_setTimeBasedFilter(PRESPsReaderQueue *queue, const QAVClockTime *minimumSeparation) {
    queue->property.qos.minimumSeparation = *minimumSeparation;
}

// A changed no-writer delay moves the expirations of a NO_WRITERS instance's entries (and of the
// placeholder) before the new delays are stored; what that makes due goes at once.
void PRESPsReaderQueue_setReaderDataLifecycle(PRESPsReaderQueue *queue,
                                              const PRESReaderDataLifecycleQosPolicy *lifecycle,
                                              const QAVClockTime *now, uint16_t *stateMaskOut,
                                              PRESQuerySlotChanges *changesOut) {
    PRESReaderQueueQos *qos = &queue->property.qos;
    // A delay made finite on a running reader must be honoured: expiration walks only run when
    // the queue knows some entry may expire.
    if (!QAVClockTime_isInfinite(&lifecycle->autopurgeNoWriterSamplesDelay) ||
        !QAVClockTime_isInfinite(&lifecycle->autopurgeDisposedSamplesDelay)) {
        queue->expirationInUse = 1;
    }
    if (QAVClockTime_compare(&lifecycle->autopurgeNoWriterSamplesDelay,
                             &qos->autopurgeNoWriterSamplesDelay) != 0) {
        PRESPsReaderQueue_pruneAndUpdate(queue, now, 0, 1, NULL, PRES_PS_READER_QUEUE_EXPIRE_NO_WRITERS,
                                         &lifecycle->autopurgeNoWriterSamplesDelay, 0, NULL, changesOut);
    }
    qos->autopurgeNoWriterSamplesDelay = lifecycle->autopurgeNoWriterSamplesDelay;
    qos->autopurgeDisposedSamplesDelay = lifecycle->autopurgeDisposedSamplesDelay;
    if (stateMaskOut != NULL) {
        *stateMaskOut = PRESPsReaderQueue_getStateMask(queue);
    }
}

void PRESPsReaderQueue_getStatistics(PRESPsReaderQueue *queue, PRESCstReaderCollatorStatistics *statistics,
                                     int keep, int reset) {
    PRESReaderQueueStatistics_copy(queue->statistics, statistics, keep, reset);
}

bool PRESPsReaderQueue_hasOutstandingLoans(PRESPsReaderQueue *queue, REDAWorker * /*worker*/) {
    return queue->loanedSampleCount != 0;
}

void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *queue) {
    if (queue != NULL && queue->virtualWriterList != NULL) {
        PRESReaderQueueVirtualWriterList_shutdownOdbc(queue->virtualWriterList);
    }
}

// The smaller of what the writer may still hand over and what the queue may still hold; both
// in DATAs when DATAs carried several samples. Negative when the counted samples went past the
// maximum; the engine takes that as no room.
int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    int32_t perWriter = FREE_COUNT_UNLIMITED;
    if (queue->property.maxSamplesPerRemoteWriter >= 0) {
        perWriter = queue->property.maxSamplesPerRemoteWriter - writerQueue->heldSampleCount;
        if (writerQueue->maxSamplesPerData != 0) {
            perWriter /= writerQueue->maxSamplesPerData;
        }
    }
    int32_t total = FREE_COUNT_UNLIMITED;
    if (queue->maxSamples >= 0) {
        total = queue->maxSamples - queue->countedSampleCount;
        if (queue->property.qos.history[0] == HISTORY_KEEP_LAST) {
            total += queue->committedSampleCount;
        }
        if (queue->maxSamplesPerData != 0) {
            total /= queue->maxSamplesPerData;
        }
    }
    return perWriter < total ? perWriter : total;
}
