// The reliable queue watch of local writers and the history's calls back into the service.
//
// The check runs with the writer's record held, on whatever thread changed the history, so it
// only counts and posts; the event thread then changes the heartbeat rate and calls the
// listeners. The history's callbacks reach the writer through the worker's second writer
// cursor, apart from the event cursor, since they may run while an event holds the first.

#include "pres/service/ps_reliable_queue.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_service.h"
#include "platform/log/advlog.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_service_internal.h"

namespace {

// The writer cursor of the history's callbacks.
constexpr int32_t PRES_PS_SERVICE_HISTORY_CALLBACK_WRITER_CURSOR = 2;

void PRESPsService_countQueueEvent(PRESReliableQueueStatus *status, int32_t kind) {
    ++status->events[kind].totalCount;
    ++status->events[kind].totalCountChange;
}

bool PRESPsService_isFull(const PRESPsServiceWriterRW *writer, int32_t previousCount, int32_t newCount) {
    if (writer->batch.enable) {
        return writer->batchFull[0] != 0 && writer->batchFull[1] == 0;
    }
    return newCount > previousCount && newCount == writer->effectiveMaximum;
}

// The writer a history callback names (param[0] the service, param[1] the writer's weak
// reference), claimed through the worker's cursor of the history's callbacks; the calling
// thread's worker in *workerOut. NULL, logged, when the thread has no worker or the record
// cannot be had.
PRESPsServiceWriterRW *PRESPsService_claimHistoryWriter(const void *const *param,
                                                        PRESPsServiceCursorStack &cursors,
                                                        REDACursor **cursorOut, REDAWorker **workerOut,
                                                        const char *methodName) {
    REDAWorker *worker = ADVLOGLogger_getCurrentWorker();
    if (worker == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "get worker");
        return nullptr;
    }
    *workerOut = worker;
    auto *service = static_cast<PRESPsService *>(const_cast<void *>(param[0]));
    const auto *writerWR = static_cast<const REDAWeakReference *>(param[1]);
    return static_cast<PRESPsServiceWriterRW *>(PRESPsService_claimRecordArea(
        &service->writerTable, PRES_PS_SERVICE_HISTORY_CALLBACK_WRITER_CURSOR, PRES_PS_SERVICE_WRITER_TABLE,
        *writerWR, cursors, cursorOut, methodName, worker));
}

// Switches the strict reliable writer to the fast (level 2) or normal (level 1) heartbeat rate
// when the level asks for the rate it does not run at.
void PRESPsService_applyHeartbeatMode(PRESPsService *service, PRESPsServiceWriterRW *writer, int32_t level,
                                      const char *methodName, REDAWorker *worker) {
    const bool toFast = level == PRES_PS_SERVICE_QUEUE_LEVEL_HIGH && writer->fastHeartbeatMode == 0;
    const bool toNormal = level == PRES_PS_SERVICE_QUEUE_LEVEL_LOW && writer->fastHeartbeatMode == 1;
    if (!toFast && !toNormal) {
        return;
    }
    COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
    property.livelinessPeriod = writer->livelinessLeaseDuration;
    property.transportPriority = writer->transportPriority;
    PRESPsService_fillReliableWriterProperty(writer, &property);
    property.useFastHeartbeat = toFast ? 1 : 0;
    COMMENDWriterService *srw = service->srWriterService;
    const REDAWeakReference *srwWriter =
        writer->channels.engineWriters != nullptr ? &writer->channels.engineWriters[0].reliable : nullptr;
    if (srw == nullptr || srwWriter == nullptr ||
        !srw->setWriterProperty(srw, srwWriter, &property, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "srw->setWriterProperty");
    }
    // The mode follows the level even after a refusal: the next crossing tries again.
    writer->fastHeartbeatMode = toFast ? 1 : 0;
    writer->queueLevel = level;
}

// Whether the event thread has anything to do for the writer's current level: a heartbeat rate
// to change, a listener to call, or a status condition to raise. A stream of samples that the
// readers acknowledge as they come crosses the watermarks on nearly every acknowledgement; an
// event for each one would wake the event thread to claim the writer beside the writing thread
// for nothing. A switch between two equal rates, with nothing else to do, only moves the mode,
// here.
bool PRESPsService_queueEventHasWork(const PRESPsService *service, PRESPsServiceWriterRW *writer) {
    const int32_t level = writer->queueLevel;
    const bool toFast = level == PRES_PS_SERVICE_QUEUE_LEVEL_HIGH && writer->fastHeartbeatMode == 0;
    const bool toNormal = level == PRES_PS_SERVICE_QUEUE_LEVEL_LOW && writer->fastHeartbeatMode == 1;
    const bool fastUnset = writer->fastHeartbeatPeriod.sec == -1 && writer->fastHeartbeatPeriod.frac == 0;
    if ((toFast || toNormal) && !fastUnset &&
        QAVClockTime_compare(&writer->fastHeartbeatPeriod, &writer->heartbeatPeriod) != 0) {
        return true;
    }
    const PRESPsWriterListener *listener =
        PRESPsService_selectWriterListener(service, writer, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED);
    // The condition's bits are under the writer's area, which the caller holds.
    const PRESStatusCondition &condition = writer->handle->statusCondition;
    if ((listener != nullptr && listener->onReliableWriterCacheChanged != nullptr) ||
        ((condition.enabledStatuses & PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED) != 0 &&
         (condition.changedStatuses & PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED) == 0)) {
        return true;
    }
    if (toFast || toNormal) {
        writer->fastHeartbeatMode = toFast ? 1 : 0;
    }
    return false;
}

}  // namespace

int64_t PRESPsService_getWatermarkScaleBase(int32_t maxSamples) {
    return maxSamples > 0 ? maxSamples : PRES_PS_SERVICE_UNLIMITED_AS_COUNT;
}

int32_t PRESPsService_getNonReclaimableCount(PRESWriterHistoryDriver *driver) {
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    int32_t count = 0;
    if (PRESWriterHistoryDriver_getNonReclaimableCount(driver, &count, 1, &all) != 0) {
        return 0;
    }
    return count;
}

int32_t PRESPsService_getSamplesPerHeartbeat(const PRESPsServiceWriterRW *writer) {
    if (writer->heartbeatsPerMaxSamples == 0) {
        return 0;
    }
    // "No channels" is the writer's multi_channel policy: the channel count of an enabled
    // writer is never below 1.
    int32_t maximum = writer->batch.enable != 0 && writer->locatorFilterPolicy.length == 0
                          ? writer->writerResourceLimits.maxBatches
                          : writer->resourceLimits.maxSamples;
    if (maximum == -1) {
        maximum = PRES_PS_SERVICE_UNLIMITED_AS_COUNT;
    }
    int32_t samples = maximum / writer->heartbeatsPerMaxSamples;
    if (writer->effectiveMaximum > 0 && writer->effectiveMaximum < samples) {
        samples = writer->effectiveMaximum;
    }
    return samples;
}

void PRESPsService_fillReliableWriterProperty(const PRESPsServiceWriterRW *writer,
                                              COMMENDWriterProperty *property) {
    property->heartbeatPeriod = writer->heartbeatPeriod;
    const bool fastUnset = writer->fastHeartbeatPeriod.sec == -1 && writer->fastHeartbeatPeriod.frac == 0;
    property->fastHeartbeatPeriod = fastUnset ? writer->heartbeatPeriod : writer->fastHeartbeatPeriod;
    property->lateJoinerHeartbeatPeriod = writer->lateJoinerHeartbeatPeriod;
    property->maxHeartbeatRetries = writer->maxHeartbeatRetries;
    property->maxBytesPerNackResponse = writer->maxBytesPerNackResponse;
    property->disablePositiveAcks = writer->disablePositiveAcks;
    property->minSampleKeepDuration = writer->minSampleKeepDuration;
    property->maxSampleKeepDuration = writer->maxSampleKeepDuration;
    property->sampleMinSeparation = writer->sampleMinSeparation;
    property->adaptiveKeepDuration = writer->adaptiveKeepDuration;
    property->keepDurationDecreaseFactor = writer->keepDurationDecreaseFactor;
    property->keepDurationIncreaseFactor = writer->keepDurationIncreaseFactor;
    property->samplesPerHeartbeat = PRESPsService_getSamplesPerHeartbeat(writer);
}

int PRESPsService_checkReliableQueueStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                           int32_t previousCount, int32_t newCount, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_checkReliableQueueStatus";
    PRESReliableQueueStatus *status = &writer->status.reliableWriterCache;
    writer->unacknowledgedCount = newCount;
    int32_t kind = -1;
    if (PRESPsService_isFull(writer, previousCount, newCount)) {
        PRESPsService_countQueueEvent(status, PRES_RELIABLE_QUEUE_FULL);
        kind = PRES_RELIABLE_QUEUE_FULL;
    } else if (newCount < previousCount && newCount == 0) {
        PRESPsService_countQueueEvent(status, PRES_RELIABLE_QUEUE_EMPTY);
        kind = PRES_RELIABLE_QUEUE_EMPTY;
    }
    if (newCount > previousCount && newCount >= writer->effectiveHighWatermark &&
        previousCount < writer->effectiveHighWatermark) {
        PRESPsService_countQueueEvent(status, PRES_RELIABLE_QUEUE_HIGH_WATERMARK);
        writer->queueLevel = PRES_PS_SERVICE_QUEUE_LEVEL_HIGH;
        if (kind == -1) {
            kind = PRES_RELIABLE_QUEUE_HIGH_WATERMARK;
        }
    }
    if (newCount < previousCount && newCount <= writer->effectiveLowWatermark &&
        previousCount > writer->effectiveLowWatermark) {
        PRESPsService_countQueueEvent(status, PRES_RELIABLE_QUEUE_LOW_WATERMARK);
        writer->queueLevel = PRES_PS_SERVICE_QUEUE_LEVEL_LOW;
        if (kind == -1) {
            kind = PRES_RELIABLE_QUEUE_LOW_WATERMARK;
        }
    }
    status->unacknowledgedSampleCount = newCount;
    if (newCount > status->unacknowledgedSampleCountPeak) {
        status->unacknowledgedSampleCountPeak = newCount;
    }
    if (kind == -1) {
        return 1;
    }
    status->lastKind = kind;
    if (!PRESPsService_queueEventHasWork(service, writer)) {
        return 1;
    }
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const PRESPsServiceQueueEventStorage event = {writer->handle->recordWR, writer->queueLevel};
    memcpy(storage, &event, sizeof(event));
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &zero, &zero, &service->eventListeners.writerCallReliableQueueStatus,
                              storage, PRES_PS_SERVICE_QUEUE_EVENT_COMPARE_SIZE)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

int PRESPsService_onWriterCallReliableQueueStatusEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                       QAVClockTime *, const QAVClockTime *,
                                                       const QAVClockTime *, const QAVClockTime *,
                                                       const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onWriterCallReliableQueueStatusEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    PRESPsServiceQueueEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *writer = static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_claimRecordArea(&service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, event.writerWR,
                                      cursors, &cursor, METHOD_NAME, worker));
    if (writer == nullptr) {
        return 0;
    }
    if (writer->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
        // The level now, not the one posted: a later crossing with nothing for this thread moves
        // the level without posting again.
        PRESPsService_applyHeartbeatMode(service, writer, writer->queueLevel, METHOD_NAME, worker);
        if (PRESPsService_getWriterStatusChanges(writer) & PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED) {
            REDACursor_clearReadWriteAreaOwner(cursor);
            PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
                                              worker);
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    return 0;
}

void PRESService_unblockWriter(PRESWriterHistoryDriverRequester *listener, const unsigned char *key16,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESService_unblockWriter";
    PRESPsService *service = reinterpret_cast<PRESPsServiceWriterUnblockListener *>(listener)->service;
    REDAWeakReference semaphoreWR{};
    static_assert(sizeof(semaphoreWR) <= 16, "the weak reference travels in the request's key");
    memcpy(&semaphoreWR, key16, sizeof(semaphoreWR));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->semaphoreTable, 0, PRES_PS_SERVICE_SEMAPHORE_TABLE, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &semaphoreWR)) {
        // The waiting writer gave up and removed its record.
        PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return;
    }
    auto *area = static_cast<QAVOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor));
    if (area == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return;
    }
    if (*area != nullptr && QAVOsapiSemaphore_give(*area) != QAVOsapiSemaphore_STATUS_OK) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    REDACursor_finishReadWriteArea(cursor);
}

int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(
    const PRESWriterHistoryDriverWriterCallbacks *, const MIGKeyHash *keyHash, const void *const *param) {
    const char *const METHOD_NAME = "PRESPsService_writerHistoryDriverListenerOnInstanceReplaced";
    auto *service = static_cast<PRESPsService *>(const_cast<void *>(param[0]));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    REDAWorker *worker = nullptr;
    PRESPsServiceWriterRW *writer =
        PRESPsService_claimHistoryWriter(param, cursors, &cursor, &worker, METHOD_NAME);
    if (writer == nullptr) {
        return 0;
    }
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    const PRESInstanceHandle instance = {*keyHash, 1};
    PRESPsWriterListener *chosen =
        PRESPsService_selectWriterListener(service, writer, PRES_STATUS_INSTANCE_REPLACED);
    const bool called = chosen != nullptr && chosen->onInstanceReplaced != nullptr;
    REDACursor_clearReadWriteAreaOwner(cursor);
    if (called) {
        reinterpret_cast<PRESPsWriterListenerInstanceReplacedFunction>(chosen->onInstanceReplaced)(
            chosen, writer->handle, &instance, worker);
    }
    PRESStatusCondition_setStatusChanges(&writer->handle->statusCondition, PRES_STATUS_INSTANCE_REPLACED,
                                         called, worker);
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(const PRESWriterHistoryDriverWriterCallbacks *,
                                                             const WriterHistoryBuffer *cookie,
                                                             const void *const *param) {
    const char *const METHOD_NAME = "PRESPsService_writerHistoryDriverListenerOnSampleRemoved";
    if (cookie->length == 0) {
        return 1;  // the sample was written without a cookie: nothing to report
    }
    auto *service = static_cast<PRESPsService *>(const_cast<void *>(param[0]));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    REDAWorker *worker = nullptr;
    PRESPsServiceWriterRW *writer =
        PRESPsService_claimHistoryWriter(param, cursors, &cursor, &worker, METHOD_NAME);
    if (writer == nullptr) {
        return 0;
    }
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    const PRESPsServiceSampleRemovedInfo info = {cookie->length, cookie->length, cookie->pointer};
    PRESPsWriterListener *chosen =
        PRESPsService_selectWriterListener(service, writer, PRES_STATUS_SAMPLE_REMOVED);
    REDACursor_clearReadWriteAreaOwner(cursor);
    if (chosen != nullptr && chosen->onSampleRemoved != nullptr) {
        reinterpret_cast<PRESPsWriterListenerSampleRemovedFunction>(chosen->onSampleRemoved)(
            chosen, writer->handle, &info, worker);
    }
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}
