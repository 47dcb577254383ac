// Batching writers: writing into the batch in progress, flushing it, and the writer's flush event
// on its publisher's batch event generator.

#include "pres/writer/ps_writer_batch.h"

#include <cstring>

#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_service_internal.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

static_assert(sizeof(PRESPsWriterFlushEventStorage) <= QAVEventGenerator_STORAGE_SIZE,
              "the flush event's storage fits an event");
static_assert(offsetof(PRESPsWriterFlushEventStorage, writerWR) == 0,
              "the identity of the flush event leads its storage");

namespace {

// The event thread's first writer cursor: the flush event is the batch thread's only user of it.
constexpr int32_t PRES_PS_WRITER_BATCH_EVENT_WRITER_CURSOR = 0;

QAVClockTime PRESPsWriterBatch_now(const PRESPsService *service) {
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = service->facade->clock;
    clock->getTime(clock, &now);
    return now;
}

bool PRESPsWriterBatch_isZero(const QAVClockTime &time) {
    return time.sec == 0 && time.frac == 0;
}

// Posts the writer's flush event for time (snooze zero): a pending one is rescheduled, since
// the writer's record reference identifies it. False, logged "!add %s" "event", when it cannot be.
bool PRESPsWriterBatch_postFlushEvent(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                      const QAVClockTime &time, const char *methodName) {
    PRESPsWriterGroup *publisher = writer->handle->group;
    auto *generator =
        publisher != nullptr ? static_cast<QAVEventGenerator *>(publisher->batchEventGenerator) : nullptr;
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const PRESPsWriterFlushEventStorage event = {writer->handle->recordWR, service};
    memcpy(storage, &event, sizeof(event));
    const QAVClockTime zero = QAVClockTime_ZERO;
    if (generator == nullptr || !generator->postEvent(generator, &time, &zero, &publisher->batchFlushListener,
                                                      storage, PRES_PS_WRITER_FLUSH_EVENT_IDENTITY_SIZE)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// Posts the flush event of a batch that starts now (start time plus the maximum flush delay),
// unless the delay is infinite.
bool PRESPsWriterBatch_scheduleFlush(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                     const QAVClockTime &startTime, const char *methodName) {
    const QAVClockTime &delay = writer->batch.maxFlushDelay;
    if (QAVClockTime_isInfinite(&delay)) {
        return true;
    }
    QAVClockTime time;
    QAVClockTime_add(&time, &startTime, &delay);
    return PRESPsWriterBatch_postFlushEvent(service, writer, time, methodName);
}

// ---- flushing ----

// One flush of the history into the operation's produced arrays. A reliable writer's queue
// levels are checked and its flush-full flags kept. True when the history flushed; else
// *historyReason says why not.
bool PRESPsWriterBatch_attemptFlush(PRESPsWriterOperation *op, const QAVClockTime &now,
                                    int32_t *historyReason) {
    PRESPsServiceWriterRW *writer = op->record;
    const bool reliable = writer->reliable != 0;
    const int32_t before = reliable ? PRESPsService_getNonReclaimableCount(writer->historyDriver) : 0;
    *historyReason = PRES_WRITER_HISTORY_DRIVER_FAIL_ERROR;
    const bool flushed =
        PRESWriterHistoryDriver_flush(writer->historyDriver, historyReason, op->firstAvailableSns,
                                      op->firstAvailableHistorySns, op->produced, &op->producedCount,
                                      op->producedSessions, &now, op->skipSendWindow, nullptr) != 0;
    if (reliable) {
        const int32_t after = PRESPsService_getNonReclaimableCount(writer->historyDriver);
        writer->batchFull[0] =
            !flushed && *historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL ? 1 : 0;
        PRESPsService_checkReliableQueueStatus(op->service, writer, before, after, op->worker);
        writer->batchFull[1] = writer->batchFull[0];
    }
    return flushed;
}

// A history failure the flush does not wait on: logged, mapped to the operation's failure
// reason. True for a lifespan that expired already, which is no failure (nothing to hand off).
bool PRESPsWriterBatch_acceptFailure(PRESPsWriterOperation *op, int32_t historyReason) {
    switch (historyReason) {
        case PRES_WRITER_HISTORY_DRIVER_FAIL_LIFESPAN_EXPIRED:
            op->producedCount = 0;
            return true;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s,
                             "collator out of resources");
            *op->failReason = PRES_RETCODE_WRITER_OUT_OF_RESOURCES;
            return false;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_FAILURE_s,
                             "collator write no instance");
            *op->failReason = PRES_RETCODE_WRITER_NO_INSTANCE;
            return false;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_FAILURE_s, "timestamp order");
            *op->failReason = PRES_RETCODE_WRITER_TIMESTAMP_ORDER;
            return false;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE:
        case PRES_WRITER_HISTORY_DRIVER_FAIL_SAID:
            return false;  // the history said it, at most once a second
        default:
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s, "collator addWrite");
            return false;
    }
}

// Flushes until the history takes the batch: a full history is waited on only when blocking
// (and the maximum blocking time is not zero); else the flush fails with the timeout code, the
// warning "max blocking time expired" logged only when blocking.
bool PRESPsWriterBatch_flushUntilTaken(PRESPsWriterOperation *op, bool blocking, QAVClockTime *now) {
    for (;;) {
        *now = PRESPsWriterBatch_now(op->service);
        int32_t reason = 0;
        if (PRESPsWriterBatch_attemptFlush(op, *now, &reason)) {
            return true;
        }
        if (!PRESPsWriter_isWaitReason(reason)) {
            return PRESPsWriterBatch_acceptFailure(op, reason);
        }
        if (!blocking || PRESPsWriterBatch_isZero(op->record->maxBlockingTime)) {
            if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION) {
                PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s,
                                 "unexpected outstanding loans");
            }
            if (blocking) {
                PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s,
                                 "max blocking time expired");
            }
            *op->failReason = PRES_RETCODE_WRITER_TIMEOUT;
            return false;
        }
        if (!PRESPsWriterOperation_waitForRoom(op, reason)) {
            return false;
        }
    }
}

// What a successful flush does before its hand-off: the last write time, the flush event parked
// (re-park), the participant's liveliness.
bool PRESPsWriterBatch_afterFlush(PRESPsWriterOperation *op, bool repark, const QAVClockTime &now) {
    PRESPsServiceWriterRW *writer = op->record;
    writer->lastLivelinessAssertionTime = now;
    if (repark && !QAVClockTime_isInfinite(&writer->batch.maxFlushDelay) &&
        !PRESPsWriterBatch_postFlushEvent(op->service, writer, QAVClockTime_INFINITE, op->methodName)) {
        return false;
    }
    PRESParticipant_updateLiveliness(op->service->participant, &now, op->worker);
    return true;
}

// The flush proper, the operation begun on the caller's claim.
bool PRESPsWriterBatch_flush(PRESPsWriterOperation *op, bool blocking, bool repark) {
    QAVClockTime now = QAVClockTime_ZERO;
    if (!PRESPsWriterBatch_flushUntilTaken(op, blocking, &now) ||
        !PRESPsWriterBatch_afterFlush(op, repark, now)) {
        return false;
    }
    if (op->producedCount == 0) {
        return true;
    }
    const QAVClockTime remaining =
        blocking ? PRESPsWriter_getRemainingBlockingTime(op->record->maxBlockingTime, op->startTime, now)
                 : QAVClockTime_ZERO;
    return PRESPsWriterOperation_handOff(op, PRES_PS_WRITER_HAND_OFF_FLUSH, &now, nullptr, &remaining);
}

}  // namespace

bool PRESPsWriter_flushBatchWithCursor(int32_t *failReason, PRESPsService *service,
                                       PRESPsServiceWriterRW *writer, REDACursor *cursor, int32_t blocking,
                                       int32_t repark, const QAVClockTime *startTime, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_flushBatchWithCursor";
    int32_t ownFailReason = PRES_RETCODE_WRITER_ERROR;
    int32_t *reason = failReason != nullptr ? failReason : &ownFailReason;
    *reason = PRES_RETCODE_WRITER_ERROR;
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_beginWithCursor(&op, writer->handle, writer, cursor, reason, METHOD_NAME,
                                               worker)) {
        return false;
    }
    op.service = service;
    if (blocking && startTime != nullptr) {
        op.startTime = *startTime;
    }
    // The history's callbacks on this thread claim the record through cursors of their own.
    REDACursor_clearReadWriteAreaOwner(cursor);
    const bool flushed = PRESPsWriterBatch_flush(&op, blocking != 0, repark != 0);
    PRESPsWriterOperation_end(&op, flushed);
    // The spin throttle leaves the record; the caller gets it back claimed.
    if (flushed && !PRESPsWriterOperation_reclaim(&op)) {
        return false;
    }
    return flushed;
}

bool PRESPsWriter_flushBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t blocking,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_flushBatchInternal";
    int32_t ownFailReason = PRES_RETCODE_WRITER_ERROR;
    int32_t *reason = failReason != nullptr ? failReason : &ownFailReason;
    *reason = PRES_RETCODE_WRITER_ERROR;
    auto *service = reinterpret_cast<PRESPsService *>(writer->head.service);
    const QAVClockTime startTime = PRESPsWriterBatch_now(service);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &writer->recordWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    auto *record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    if (!PRESPsWriter_flushBatchWithCursor(reason, service, record, cursor, blocking, 1, &startTime,
                                           worker)) {
        if (*reason != PRES_RETCODE_WRITER_TIMEOUT) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "error flushing batch");
        }
        return false;
    }
    REDACursor_finishReadWriteArea(cursor);
    *reason = PRES_RETCODE_OK;
    return true;
}

// ---- the flush event ----

int PRESPsWriter_onFlushBatch(QAVEventGeneratorListener *, QAVClockTime *outNewTime,
                              QAVClockTime *outNewSnooze, const QAVClockTime *, const QAVClockTime *,
                              const QAVClockTime *, const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_onFlushBatch";
    PRESPsWriterFlushEventStorage event;
    memcpy(&event, storage, sizeof(event));
    PRESPsService *service = event.service;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(&service->writerTable, PRES_PS_WRITER_BATCH_EVENT_WRITER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return 0;
    }
    // A writer that is gone took its batch with it: the event ends quietly.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &event.writerWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return 0;
    }
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (writer == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return 0;
    }
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    int32_t failReason = PRES_RETCODE_WRITER_ERROR;
    if (PRESPsWriter_flushBatchWithCursor(&failReason, service, writer, cursor, 0, 0, nullptr, worker)) {
        REDACursor_finishReadWriteArea(cursor);
    } else if (failReason != PRES_RETCODE_WRITER_TIMEOUT) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "error flushing batch");
    }
    // Parked until the next batch starts and reschedules it.
    *outNewTime = QAVClockTime_INFINITE;
    *outNewSnooze = QAVClockTime_ZERO;
    return 1;
}

void PRESPsWriterGroup_onStoppedBatchEventGenerator(QAVEventGenerator *, void *parameter, REDAWorker *) {
    auto *semaphore = static_cast<QAVOsapiSemaphore *>(parameter);
    if (semaphore == nullptr) {
        return;
    }
    if (QAVOsapiSemaphore_give(semaphore) != QAVOsapiSemaphore_STATUS_OK) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, "PRESPsWriterGroup_onStoppedBatchEventGenerator",
                         &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
}

// ---- writing into the batch ----

namespace {

// One sample on its way into the batch, and the record the way may need.
struct PRESPsWriterBatchWrite {
    PRESPsService *service;
    PRESPsWriter *handle;
    PRESPsServiceWriterRW *record;  // claimed through cursor, or NULL (the fast path)
    REDACursor *cursor;
    int32_t *failReason;
    int32_t kind;
    int32_t cookieValue;
    const unsigned char *identity;  // network order, or NULL
    unsigned char identityOctets[16];
    const MIGOriginalWriterInfo *originalWriterInfo;
    const void *sample;
    PRESInstanceHandle instance;
    const QAVClockTime *sourceTimestamp;
    QAVClockTime startTime;
    bool secondTry;  // the sample did not fit the batch in progress: again after the flush
    const char *methodName;
    REDAWorker *worker;
};

void PRESPsWriterBatchWrite_init(PRESPsWriterBatchWrite *w, PRESPsService *service, int32_t *failReason,
                                 int32_t kind, int32_t cookieValue, const uint32_t *identity,
                                 const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                 const PRESInstanceHandle *instance, const QAVClockTime *sourceTimestamp,
                                 const char *methodName, REDAWorker *worker) {
    *w = {};
    w->service = service;
    w->failReason = failReason;
    w->kind = kind;
    w->cookieValue = cookieValue;
    w->originalWriterInfo = originalWriterInfo;
    w->sample = sample;
    w->instance = instance != nullptr ? *instance : PRES_INSTANCE_HANDLE_NIL;
    w->sourceTimestamp = sourceTimestamp;
    w->methodName = methodName;
    w->worker = worker;
    if (identity != nullptr) {
        for (int i = 0; i < 4; ++i) {
            w->identityOctets[4 * i] = static_cast<unsigned char>(identity[i] >> 24);
            w->identityOctets[4 * i + 1] = static_cast<unsigned char>(identity[i] >> 16);
            w->identityOctets[4 * i + 2] = static_cast<unsigned char>(identity[i] >> 8);
            w->identityOctets[4 * i + 3] = static_cast<unsigned char>(identity[i]);
        }
        w->identity = w->identityOctets;
    }
}

// An unregister of a writer that disposes unregistered instances disposes too.
void PRESPsWriterBatchWrite_settleKind(PRESPsWriterBatchWrite *w) {
    if (w->kind == PRES_PS_WRITER_BATCH_KIND_UNREGISTER && w->record->autodisposeUnregisteredInstances != 0) {
        w->kind = PRES_PS_WRITER_BATCH_KIND_UNREGISTER_DISPOSE;
    }
}

// Serializes the sample into the batch in progress. On the first try a sample that cannot join
// it (reasons 9 and 10) is marked for a second try after the flush; any other refusal, and any
// refusal of the second try, fails, logged.
bool PRESPsWriterBatch_serialize(PRESPsWriterBatchWrite *w, PRESWriterHistoryDriver *driver,
                                 int32_t *flushPending) {
    const bool firstTry = !w->secondTry;
    int32_t reason = 0;
    *flushPending = 0;
    if (PRESWriterHistoryDriver_serializeSampleInBatch(driver, &reason, flushPending, w->kind, w->cookieValue,
                                                       w->identity, w->originalWriterInfo, w->sample,
                                                       &w->instance, w->sourceTimestamp, nullptr)) {
        return true;
    }
    if (firstTry && (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_FLUSH_FIRST ||
                     reason == PRES_WRITER_HISTORY_DRIVER_FAIL_BATCH_FULL)) {
        w->secondTry = true;
        *flushPending = 1;
        return true;
    }
    // A source timestamp out of order is the caller's: refused as it is without batching,
    // whether the sample would have joined the open batch or opened a new one.
    if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, w->methodName, &QAVLOG_ANY_FAILURE_s, "timestamp order");
        *w->failReason = w->sourceTimestamp != nullptr ? PRES_RETCODE_WRITER_SOURCE_TIMESTAMP_ORDER
                                                       : PRES_RETCODE_WRITER_TIMESTAMP_ORDER;
        return false;
    }
    if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED) {
        *w->failReason = PRES_RETCODE_WRITER_ERROR;  // the type plug-in's refusal has been said once
        return false;
    }
    PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &QAVLOG_ANY_FAILURE_s,
                     "error serializing batch sample");
    if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES) {
        *w->failReason = PRES_RETCODE_WRITER_OUT_OF_RESOURCES;
    } else if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL) {
        *w->failReason = PRES_RETCODE_WRITER_BATCH_HISTORY_FULL;
    }
    return false;
}

// A flush on the way of a sample (re-parking the flush event), blocking only when the sample
// waits for it: fails the write, logged unless it timed out; a timeout with the sample already
// in the batch is no failure of the write.
bool PRESPsWriterBatch_flushOnTheWay(PRESPsWriterBatchWrite *w, bool blocking) {
    const bool flushed =
        w->record != nullptr
            ? PRESPsWriter_flushBatchWithCursor(w->failReason, w->service, w->record, w->cursor,
                                                blocking ? 1 : 0, 1, &w->startTime, w->worker)
            : PRESPsWriter_flushBatchInternal(w->handle, w->failReason, blocking ? 1 : 0, w->worker);
    if (flushed) {
        return true;
    }
    if (*w->failReason != PRES_RETCODE_WRITER_TIMEOUT) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &QAVLOG_ANY_FAILURE_s, "error flushing batch");
        return false;
    }
    return !w->secondTry;
}

// Flushes the batch in progress when the history asks for a flush before anything else is
// written into it; any failure fails the write (logged unless it timed out).
bool PRESPsWriterBatch_flushPendingBatch(PRESPsWriterBatchWrite *w, bool blocking) {
    int32_t pending = 0;
    PRESWriterHistoryDriver_getBatchState(w->record->historyDriver, &pending);
    if (pending == 0 || PRESPsWriter_flushBatchWithCursor(w->failReason, w->service, w->record, w->cursor,
                                                          blocking ? 1 : 0, 1, &w->startTime, w->worker)) {
        return true;
    }
    if (*w->failReason != PRES_RETCODE_WRITER_TIMEOUT) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &QAVLOG_ANY_FAILURE_s, "error flushing batch");
    }
    return false;
}

// Claims the writer's record through the worker's first writer cursor (pushed to cursors), the
// start time read first; false, logged, when it cannot be had or the writer is not alive.
bool PRESPsWriterBatch_claimRecord(PRESPsWriterBatchWrite *w, PRESPsServiceCursorStack &cursors) {
    if (w->record != nullptr) {
        return true;
    }
    w->startTime = PRESPsWriterBatch_now(w->service);
    w->cursor = cursors.push(PRESPsService_startCursor(
        &w->service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, w->methodName, w->worker));
    if (w->cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(w->cursor, nullptr, &w->handle->recordWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    w->record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(w->cursor));
    if (w->record == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    if (w->record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, w->methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    // The history's callbacks on this thread claim the record through cursors of their own.
    REDACursor_clearReadWriteAreaOwner(w->cursor);
    return true;
}

// The fast path: a sample that joins the batch in progress of a writer with no flush pending,
// with a valid instance handle or of a keyless type, needs no record. The writer's area is held
// around the look at the batch and the serialization, so that the batch thread's flush (which
// claims the record) never meets a half-written batch. False when the sample must take the
// record's way (nothing was done); else *ok says whether it went in.
bool PRESPsWriterBatch_tryFastPath(PRESPsWriterBatchWrite *w, PRESWriterHistoryDriver *driver,
                                   int32_t *flushPending, bool *ok) {
    if (driver == nullptr || w->kind == PRES_PS_WRITER_BATCH_KIND_UNREGISTER || w->handle->group == nullptr) {
        return false;
    }
    REDAExclusiveArea *area = w->handle->group->exclusiveArea;
    if (!REDAWorker_enterExclusiveArea(w->worker, nullptr, area)) {
        return false;
    }
    int32_t pending = 0;
    const bool inProgress = PRESWriterHistoryDriver_getBatchState(driver, &pending) != nullptr;
    const bool keyed = PRESWriterHistoryDriver_getKeyKind(driver) != PRES_TYPEPLUGIN_NO_KEY;
    const bool fast = inProgress && pending == 0 && (!keyed || w->instance.isValid);
    if (fast) {
        *ok = PRESPsWriterBatch_serialize(w, driver, flushPending);
    }
    REDAWorker_leaveExclusiveArea(w->worker, nullptr, area);
    return fast;
}

// The record's way in: flushes a pending batch first, posts the flush event of a batch that
// starts with this sample, serializes.
bool PRESPsWriterBatch_recordPath(PRESPsWriterBatchWrite *w, PRESPsServiceCursorStack &cursors,
                                  int32_t *flushPending) {
    if (!PRESPsWriterBatch_claimRecord(w, cursors)) {
        return false;
    }
    PRESWriterHistoryDriver *driver = w->record->historyDriver;
    if (!PRESPsWriterBatch_flushPendingBatch(w, true)) {
        return false;
    }
    PRESPsWriterBatchWrite_settleKind(w);
    // Read after any flush: a batch that starts now (also after the flush) gets its event.
    if (PRESWriterHistoryDriver_getBatchState(driver, nullptr) == nullptr &&
        !PRESPsWriterBatch_scheduleFlush(w->service, w->record, w->startTime, w->methodName)) {
        return false;
    }
    return PRESPsWriterBatch_serialize(w, driver, flushPending);
}

// The second try of a sample that did not fit: into the new batch, which posts its event.
bool PRESPsWriterBatch_secondTry(PRESPsWriterBatchWrite *w, PRESPsServiceCursorStack &cursors,
                                 bool postEvent) {
    if (!PRESPsWriterBatch_claimRecord(w, cursors)) {
        return false;
    }
    int32_t flushPending = 0;
    if (!PRESPsWriterBatch_serialize(w, w->record->historyDriver, &flushPending)) {
        return false;
    }
    return !postEvent || PRESPsWriterBatch_scheduleFlush(w->service, w->record, w->startTime, w->methodName);
}

}  // namespace

bool PRESPsWriter_writeBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t kind,
                                     int32_t cookieValue, const uint32_t *identity,
                                     const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                     PRESWriterHistoryDriver *batchDriver,
                                     const PRESPsWriterWriteParams *params, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_writeBatchInternal";
    int32_t ownFailReason = PRES_RETCODE_WRITER_ERROR;
    int32_t *reason = failReason != nullptr ? failReason : &ownFailReason;
    *reason = PRES_RETCODE_WRITER_ERROR;
    PRESPsWriterBatchWrite w;
    PRESPsWriterBatchWrite_init(&w, reinterpret_cast<PRESPsService *>(writer->head.service), reason, kind,
                                cookieValue, identity, originalWriterInfo, sample,
                                params != nullptr ? params->instanceHandle : nullptr,
                                params != nullptr ? params->sourceTimestamp : nullptr, METHOD_NAME, worker);
    w.handle = writer;
    PRESPsServiceCursorStack cursors;
    int32_t flushPending = 0;
    bool ok = false;
    if (!PRESPsWriterBatch_tryFastPath(&w, batchDriver, &flushPending, &ok)) {
        ok = PRESPsWriterBatch_recordPath(&w, cursors, &flushPending);
    }
    ok = ok && (flushPending == 0 || PRESPsWriterBatch_flushOnTheWay(&w, w.secondTry));
    ok = ok && (!w.secondTry || PRESPsWriterBatch_secondTry(&w, cursors, true));
    if (w.record != nullptr) {
        REDACursor_finishReadWriteArea(w.cursor);
    }
    if (ok) {
        *reason = PRES_RETCODE_OK;
    }
    return ok;
}

bool PRESPsWriter_writeBatchWithCursor(int32_t *failReason, PRESPsService *service, int32_t kind,
                                       int32_t cookieValue, const uint32_t *identity,
                                       const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                       const PRESInstanceHandle *instance,
                                       const QAVClockTime *sourceTimestamp, REDACursor *cursor,
                                       PRESPsServiceWriterRW *writer, const QAVClockTime *startTime,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_writeBatchWithCursor";
    int32_t ownFailReason = PRES_RETCODE_WRITER_ERROR;
    int32_t *reason = failReason != nullptr ? failReason : &ownFailReason;
    *reason = PRES_RETCODE_WRITER_ERROR;
    PRESPsWriterBatchWrite w;
    PRESPsWriterBatchWrite_init(&w, service, reason, kind, cookieValue, identity, originalWriterInfo, sample,
                                instance, sourceTimestamp, METHOD_NAME, worker);
    w.handle = writer->handle;
    w.record = writer;
    w.cursor = cursor;
    w.startTime = startTime != nullptr ? *startTime : PRESPsWriterBatch_now(service);
    PRESPsServiceCursorStack unused;
    REDACursor_clearReadWriteAreaOwner(cursor);
    if (!PRESPsWriterBatch_flushPendingBatch(&w, false)) {
        return false;
    }
    // The kind stays as asked: the deletion's unregister of an instance disposed already must not
    // dispose it again, whatever the writer does with the application's unregisters.
    int32_t flushPending = 0;
    bool ok = PRESPsWriterBatch_serialize(&w, writer->historyDriver, &flushPending);
    ok = ok && (flushPending == 0 || PRESPsWriterBatch_flushOnTheWay(&w, false));
    ok = ok && (!w.secondTry || PRESPsWriterBatch_secondTry(&w, unused, false));
    if (ok) {
        *reason = PRES_RETCODE_OK;
    }
    return ok;
}
