// The frame of every writer operation and the procedures the write, the instance operations and
// the batch flush share.
//
// Waiting for room: the blocked thread sleeps on its own worker's semaphore, registered in "pres
// semaphore" (the record's key is the semaphore's address) and, by that record's weak reference,
// as an unblock request with the writer's history. The threads that free history space (an
// acknowledgement, a keep duration running out) find the record through the reference and give
// the semaphore. The record is gone once the operation ends, so a late wake finds nothing and
// does nothing. The "pres semaphore" cursor is started only around each use of the table: the
// history may wake other blocked writers from this very thread (when this operation gives a
// loan back), and that wake starts and finishes this worker's cursor on the same table.

#include "pres/writer/ps_writer_common.h"

#include <atomic>
#include <cstring>

#include "commend/bew/be_writer_service.h"
#include "commend/writer/writer_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/service/ps_writer_sample.h"
#include "wire/netio/sender.h"
#include "writer_history/driver/driver.h"

QAVClockTime PRESPsWriterOperation_now(const PRESPsWriterOperation *op) {
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = op->service->facade->clock;
    clock->getTime(clock, &now);
    return now;
}

namespace {

constexpr const char *PRES_PS_WRITER_TABLE_NAME = "pres psWriter";

void PRESPsWriterOperation_readStartTime(PRESPsWriterOperation *op) {
    op->startTime = PRESPsWriterOperation_now(op);
    op->lastTime = op->startTime;
    op->lastTimeFresh = true;
}

bool PRESPsWriter_isZero(const QAVClockTime &time) {
    return time.sec == 0 && time.frac == 0;
}

// Goes to the writer's record, claims it, checks that the writer is alive and drops the claim's
// ownership mark, so that the callbacks this thread runs can claim the record again.
bool PRESPsWriterOperation_claimRecord(PRESPsWriterOperation *op) {
    if (!REDACursor_gotoWeakReference(op->writerCursor, nullptr, &op->writer->recordWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                         PRES_PS_WRITER_TABLE_NAME);
        return false;
    }
    auto *record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(op->writerCursor));
    if (record == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_WRITER_TABLE_NAME);
        return false;
    }
    op->record = record;
    PRESPsWriter_waitForSends(op->writer);
    if (op->ownsWriterCursor && !op->sendsHeld) {
        op->sendsHeld = QAVNetioSender_holdSends();
    }
    if (record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_WRITER_TABLE_NAME);
        return false;
    }
    REDACursor_clearReadWriteAreaOwner(op->writerCursor);
    return true;
}

// Leaves the writer's area. An operation that held its sends makes them after that, so that the
// threads waiting on the area (the one taking the writer's acknowledgements above all) go on
// while the messages go out; the writer is marked sending meanwhile, and the next operation to
// claim it waits for that to end (PRESPsWriter_waitForSends). One that runs inside another's
// hold makes what is held before it leaves, as every send was made once; a send that fails
// there is reported by the release of the operation that holds.
void PRESPsWriterOperation_releaseRecord(PRESPsWriterOperation *op) {
    op->nonReclaimableCount = -1;
    if (op->record == nullptr) {
        return;
    }
    std::atomic_ref<int32_t> sending(op->writer->sending);
    const bool held = QAVNetioSender_hasHeldSends();
    if (!op->sendsHeld && held) {
        QAVNetioSender_sendHeld(op->worker);
    }
    if (op->sendsHeld && held) {
        sending.store(1, std::memory_order_relaxed);
    }
    REDACursor_finishReadWriteArea(op->writerCursor);
    op->record = nullptr;
    if (!op->sendsHeld) {
        return;
    }
    op->sendsHeld = false;
    if (!QAVNetioSender_releaseSends(op->worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_FAILURE_s, "send");
    }
    if (held) {
        sending.store(0, std::memory_order_release);
    }
}

// Reads the internal clock until it is later than end.
void PRESPsWriterOperation_spinUntil(const PRESPsWriterOperation *op, const QAVClockTime &end) {
    for (;;) {
        const QAVClockTime now = PRESPsWriterOperation_now(op);
        if (QAVClockTime_compare(&now, &end) > 0) {
            return;
        }
    }
}

// The first wait of an operation: the worker's semaphore, recorded in "pres semaphore".
bool PRESPsWriterOperation_assertSemaphoreRecord(PRESPsWriterOperation *op) {
    PRESPsService *service = op->service;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->semaphoreTable, 0, PRES_PS_SERVICE_SEMAPHORE_TABLE, true, op->methodName, op->worker));
    if (cursor == nullptr) {
        return false;
    }
    auto *semaphore = static_cast<QAVOsapiSemaphore *>(
        REDAWorker_assertObject(op->worker, service->workerSemaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, &recordWR, &semaphore, nullptr,
                                                  &semaphore, nullptr)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ASSERT_FAILURE_s,
                         PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return false;
    }
    op->semaphore = semaphore;
    op->semaphoreWR = recordWR;
    op->semaphoreAsserted = true;
    return true;
}

// Takes the record away again: its semaphore slot cleared first, so that a wake that still
// reaches it gives nothing.
bool PRESPsWriterOperation_removeSemaphoreRecord(PRESPsWriterOperation *op) {
    op->semaphoreAsserted = false;
    PRESPsService *service = op->service;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->semaphoreTable, 0, PRES_PS_SERVICE_SEMAPHORE_TABLE, false, op->methodName, op->worker));
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_lockTable(cursor)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                         PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &op->semaphoreWR)) {
        return true;  // gone already
    }
    auto *slot = static_cast<QAVOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor));
    if (slot == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return false;
    }
    *slot = nullptr;
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                         PRES_PS_SERVICE_SEMAPHORE_TABLE);
        return false;
    }
    return true;
}

// The request's key carries the semaphore record's weak reference.
void PRESPsWriterOperation_unblockKey(const PRESPsWriterOperation *op, unsigned char key[16]) {
    static_assert(sizeof(REDAWeakReference) <= 16, "the weak reference travels in the request's key");
    memset(key, 0, 16);
    memcpy(key, &op->semaphoreWR, sizeof(op->semaphoreWR));
}

bool PRESPsWriterOperation_maxBlockingTimeExpired(PRESPsWriterOperation *op) {
    PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s, "max blocking time expired");
    *op->failReason = PRES_RETCODE_WRITER_TIMEOUT;
    return false;
}

// In keep-duration mode the first kept sample is reclaimable once its keep duration ends: the
// wait is cut short to then, or, with spin-wait, the thread spins to then without the record.
// *spun tells the caller to attempt again at once.
bool PRESPsWriterOperation_applyKeepDuration(PRESPsWriterOperation *op, QAVClockTime *waitTime, bool *spun) {
    PRESPsServiceWriterRW *record = op->record;
    *spun = false;
    if (record->acknowledgementMode == 0) {
        return true;
    }
    const int32_t count = record->channels.count;
    REDASequenceNumber sns[PRES_PS_WRITER_PRODUCED_MAX];
    QAVClockTime times[PRES_PS_WRITER_PRODUCED_MAX];
    if (!PRESWriterHistoryDriver_getFirstNonReclaimableSn(record->historyDriver, sns, times, count,
                                                          record->channels.indexes)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s,
                         "get first non reclaimable sn");
        return false;
    }
    QAVClockTime end = QAVClockTime_INFINITE;
    for (int32_t i = 0; i < count; ++i) {
        if (QAVClockTime_compare(&times[i], &end) < 0) {
            end = times[i];
        }
    }
    if (QAVClockTime_isInfinite(&end)) {
        return true;
    }
    if (record->spinWaitEnabled) {
        PRESPsWriterOperation_releaseRecord(op);
        op->lastTimeFresh = false;
        PRESPsWriterOperation_spinUntil(op, end);
        *spun = true;
        return PRESPsWriterOperation_claimRecord(op);
    }
    const QAVClockTime now = PRESPsWriterOperation_now(op);
    if (QAVClockTime_compare(&end, &now) > 0) {
        QAVClockTime untilEnd;
        QAVClockTime_subtract(&untilEnd, &end, &now);
        if (QAVClockTime_compare(&untilEnd, waitTime) < 0) {
            *waitTime = untilEnd;
        }
    }
    return true;
}

// Sleeps on the worker's semaphore for at most waitTime without the record, registered with the
// history to be woken, and claims the record again.
bool PRESPsWriterOperation_sleep(PRESPsWriterOperation *op, const QAVClockTime &waitTime) {
    PRESPsService *service = op->service;
    PRESWriterHistoryDriver *driver = op->record->historyDriver;
    unsigned char key[16];
    PRESPsWriterOperation_unblockKey(op, key);
    PRESWriterHistoryDriverRequester *requester = &service->writerUnblockListener.requester;
    if (!PRESWriterHistoryDriver_addUnblockRequest(driver, requester, key, op->worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s, "unblock request");
        return false;
    }
    PRESPsWriterOperation_releaseRecord(op);
    op->lastTimeFresh = false;
    const QAVOsapiSemaphoreStatus status =
        QAVOsapiSemaphore_take(op->semaphore, QAVClockTime_isInfinite(&waitTime) ? nullptr : &waitTime);
    const bool taken = status == QAVOsapiSemaphore_STATUS_OK || status == QAVOsapiSemaphore_STATUS_TIMEOUT;
    if (!taken) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
    }
    // The request goes whenever the record could be had again, also from a writer being
    // destroyed; a writer whose record is gone took its history, and the request, with it.
    const bool claimed = PRESPsWriterOperation_claimRecord(op);
    if (op->record != nullptr) {
        PRESWriterHistoryDriver_removeUnblockRequest(driver, requester, key, op->worker);
    }
    return claimed && taken;
}

// Whether the best-effort engine has nothing to do with the sample: the engine writer of a
// one-channel writer without a best-effort reader keeps its numbers through its shortcut,
// which the record holds from its first hand-off (a NULL answer too, until the engine writer's
// reference changes). The record's area, held here, is the engine writer's too: a reader
// matched by another thread counts its group under it, before or after this hand-off. An
// engine other than the best-effort service's own (a test's) takes every write.
bool PRESPsWriterOperation_keptByBestEffortShortcut(PRESPsWriterOperation *op, int32_t session,
                                                    const MIGGeneratorSample *sample) {
    PRESPsServiceWriterRW *record = op->record;
    COMMENDWriterService *bew = op->service->beWriterService;
    if (record->channels.count != 1 || session != 0 || bew->write != COMMENDBeWriterService_write) {
        return false;
    }
    const REDAWeakReference &engineWR = record->channels.engineWriters[0].bestEffort;
    if (engineWR.manager == nullptr) {
        return false;
    }
    // The three fields compared in place: this runs on every write.
    const REDAWeakReference &kept = record->beShortcutWR;
    if (kept.index != engineWR.index || kept.epoch != engineWR.epoch || kept.manager != engineWR.manager) {
        record->beShortcut = COMMENDBeWriterService_getShortcut(bew, &engineWR, op->worker);
        record->beShortcutWR = engineWR;
    }
    return COMMENDBeWriterShortcut_keepUnsent(record->beShortcut, sample);
}

// The hand-off of one produced sample to the writer services of its session.
bool PRESPsWriterOperation_handOffOne(PRESPsWriterOperation *op, int32_t i, PRESPsWriterHandOffKind kind,
                                      const QAVClockTime *now, const uint32_t *filterResult,
                                      const QAVClockTime *remainingBlockingTime) {
    PRESPsService *service = op->service;
    PRESPsServiceWriterRW *record = op->record;
    WriterHistorySample *sample = op->produced[i];
    const int32_t session = op->producedSessions[i];
    if (session < 0 || session >= record->channels.count) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const VORN_Transport_Buffer inlineQos = PRESPsService_getWriterInlineQos(record);
    PRESPsServiceWriterSample descriptor;
    if (!PRESPsService_toGeneratorSample(&descriptor, sample, record->historyDriver->encapsulationCount,
                                         &record->lifespan, inlineQos.length >= 1 ? &inlineQos : nullptr)) {
        return false;
    }
    MIGGeneratorSample *generatorSample = &descriptor.generatorSample;
    const bool asynchronous = record->flowController != nullptr;
    if (asynchronous && (kind == PRES_PS_WRITER_HAND_OFF_WRITE || kind == PRES_PS_WRITER_HAND_OFF_FLUSH)) {
        // The send deadline orders the asynchronous publisher's queue.
        if (QAVClockTime_isInfinite(now) || QAVClockTime_isInfinite(&record->latencyBudget)) {
            generatorSample->expiryTime = QAVClockTime_INFINITE;
        } else {
            QAVClockTime_add(&generatorSample->expiryTime, now, &record->latencyBudget);
        }
    }
    const REDASequenceNumber zero = {0, 0};
    if ((record->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        const uint32_t noFilter[2] = {0, 0};
        COMMENDWriterService *anonw = service->anonWriterService;
        if (!anonw->write(anonw, nullptr, &record->anonymousEngineWriter, &op->firstAvailableSns[i],
                          &op->firstAvailableHistorySns[i], generatorSample, now,
                          const_cast<QAVClockTime *>(remainingBlockingTime), noFilter, op->worker)) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s, "anonw->write");
            return false;
        }
    } else {
        const PRESPsServiceChannelEngineWriters &engineWriters = record->channels.engineWriters[session];
        // The best-effort service lends its own inline QoS piece to the sample while it sends; the
        // reliable service gets the sample as it was.
        VORN_Transport_Buffer *keptPiece = generatorSample->inlinePieceB;
        REDASequenceNumber completedSn = zero;
        COMMENDWriterService *bew = service->beWriterService;
        if (!PRESPsWriterOperation_keptByBestEffortShortcut(op, session, generatorSample) &&
            !bew->write(bew, &completedSn, &engineWriters.bestEffort, &op->firstAvailableSns[i],
                        &op->firstAvailableHistorySns[i], generatorSample, now,
                        const_cast<QAVClockTime *>(remainingBlockingTime), filterResult, op->worker)) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s, "bew->write");
            return false;
        }
        if (REDASequenceNumber_compare(&completedSn, &zero) != 0 && asynchronous) {
            // The completion makes samples reclaimable: the add's check reads its count first.
            PRESPsWriterOperation_runQueueCheck(op);
        }
        if (REDASequenceNumber_compare(&completedSn, &zero) != 0 && asynchronous &&
            !PRESPsService_writerCompleteBeAsynchPub(service, record, sample, session, op->worker)) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s,
                             "bew remove no reader sn");
            return false;
        }
        if (record->reliable) {
            if (keptPiece != nullptr) {
                generatorSample->inlinePieceB = keptPiece;
            }
            REDASequenceNumber lowestUnackedSn = zero;
            COMMENDWriterService *srw = service->srWriterService;
            if (!srw->write(srw, &lowestUnackedSn, &engineWriters.reliable, &op->firstAvailableSns[i],
                            &op->firstAvailableHistorySns[i], generatorSample, now,
                            const_cast<QAVClockTime *>(remainingBlockingTime), filterResult, op->worker)) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s, "srw->write");
                return false;
            }
            // The sample's octets as sent (a history that serializes on demand has them only now),
            // for the pacing, which holds synchronous writers only.
            if (record->flowController == nullptr && sample->serializedData != nullptr &&
                sample->serializedData[0].buffer.length > 0) {
                record->pacingMean16 = COMMENDWriterPacing_updateMean16(
                    record->pacingMean16, sample->serializedData[0].buffer.length);
            }
            if (REDASequenceNumber_compare(&lowestUnackedSn, &zero) != 0) {
                // The add's check first: this change checks the queue again from the add's count.
                PRESPsWriterOperation_runQueueCheck(op);
            }
            if (REDASequenceNumber_compare(&lowestUnackedSn, &zero) != 0 &&
                !PRESPsService_writerChangeFirstUnackedSn(service, nullptr, record, &lowestUnackedSn, session,
                                                          op->worker)) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ANY_FAILURE_s,
                                 "srw update first unacked sn");
                return false;
            }
        }
    }
    // The highest number handed to the services on the session (what discovery announces as
    // available stays the history's own count).
    if (REDASequenceNumber_compare(&sample->sn, &record->channels.sendSn[session]) > 0) {
        record->channels.sendSn[session] = sample->sn;
    }
    if (REDASequenceNumber_compare(&sample->virtualSn, &record->lastWrittenSn) > 0) {
        record->lastWrittenSn = sample->virtualSn;
    }
    return true;
}

}  // namespace

bool PRESPsWriterOperation_begin(PRESPsWriterOperation *op, PRESPsWriter *writer, int32_t *failReason,
                                 const char *methodName, REDAWorker *worker) {
    op->failReason = failReason != nullptr ? failReason : &op->ownFailReason;
    *op->failReason = PRES_RETCODE_WRITER_ERROR;
    op->methodName = methodName;
    op->worker = worker;
    op->writer = writer;
    if (writer == nullptr || worker == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    op->service = reinterpret_cast<PRESPsService *>(writer->head.service);
    op->writerCursor = op->cursors.push(PRESPsService_startCursor(
        &op->service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, methodName, worker));
    op->ownsWriterCursor = true;
    if (op->writerCursor == nullptr || !PRESPsWriterOperation_claimRecord(op)) {
        return false;
    }
    // Read once the record is ours: two writing threads then stamp their attempts in the order
    // they hold the record, as when each attempt read the clock itself.
    PRESPsWriterOperation_readStartTime(op);
    if (op->record->channels.count > PRES_PS_WRITER_PRODUCED_MAX) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    return true;
}

bool PRESPsWriterOperation_beginWithCursor(PRESPsWriterOperation *op, PRESPsWriter *writer,
                                           PRESPsServiceWriterRW *record, REDACursor *writerCursor,
                                           int32_t *failReason, const char *methodName, REDAWorker *worker) {
    op->failReason = failReason != nullptr ? failReason : &op->ownFailReason;
    *op->failReason = PRES_RETCODE_WRITER_ERROR;
    op->methodName = methodName;
    op->worker = worker;
    op->writer = writer;
    op->service = reinterpret_cast<PRESPsService *>(writer->head.service);
    PRESPsWriterOperation_readStartTime(op);
    op->writerCursor = writerCursor;
    op->record = record;
    op->ownsWriterCursor = false;
    PRESPsWriter_waitForSends(op->writer);
    if (record->channels.count > PRES_PS_WRITER_PRODUCED_MAX) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    return true;
}

QAVClockTime PRESPsWriter_getRemainingBlockingTimeSince(const QAVClockTime &maxBlockingTime,
                                                        const QAVClockTime &startTime,
                                                        const QAVClockTime &now) {
    QAVClockTime elapsed = QAVClockTime_ZERO;
    if (QAVClockTime_compare(&now, &startTime) > 0) {
        QAVClockTime_subtract(&elapsed, &now, &startTime);
    }
    if (QAVClockTime_compare(&maxBlockingTime, &elapsed) <= 0) {
        return QAVClockTime_ZERO;
    }
    QAVClockTime remaining;
    QAVClockTime_subtract(&remaining, &maxBlockingTime, &elapsed);
    return remaining;
}

bool PRESPsWriter_isWaitReason(int32_t historyReason) {
    return historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION ||
           historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL ||
           historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_HISTORY_FULL ||
           historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL;
}

bool PRESPsWriterOperation_waitForRoom(PRESPsWriterOperation *op, int32_t historyReason) {
    if (historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s, "unexpected outstanding loans");
    }
    if (op->record == nullptr) {
        return false;
    }
    const QAVClockTime maxBlockingTime = op->record->maxBlockingTime;
    if (PRESPsWriter_isZero(maxBlockingTime)) {
        return PRESPsWriterOperation_maxBlockingTimeExpired(op);
    }
    if (!op->semaphoreAsserted && !PRESPsWriterOperation_assertSemaphoreRecord(op)) {
        return false;
    }
    QAVClockTime waitTime =
        PRESPsWriter_getRemainingBlockingTime(maxBlockingTime, op->startTime, PRESPsWriterOperation_now(op));
    if (PRESPsWriter_isZero(waitTime)) {
        PRESPsWriterOperation_releaseRecord(op);
        return PRESPsWriterOperation_maxBlockingTimeExpired(op);
    }
    bool spun = false;
    if (!PRESPsWriterOperation_applyKeepDuration(op, &waitTime, &spun)) {
        return false;
    }
    if (!spun && !PRESPsWriterOperation_sleep(op, waitTime)) {
        return false;
    }
    op->skipSendWindow = op->record->history.kind == PRES_HISTORY_KEEP_LAST &&
                                 historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL
                             ? 1
                             : 0;
    return true;
}

bool PRESPsWriterOperation_pace(PRESPsWriterOperation *op) {
    PRESPsServiceWriterRW *record = op->record;
    // The entity-kind octet's bit 0x80 marks a built-in writer: discovery is never held. An
    // asynchronous writer's flow controller paces what goes on the wire, and its unacknowledged
    // samples count those still queued for it, which are not in flight: holding its writes on them
    // would only stall the queue between samples (a 1 MB sample waited for the acknowledgement of
    // the one before it).
    if (record == nullptr || !record->reliable || (record->handle->head.guid.objectId & 0x80) != 0 ||
        record->flowController != nullptr) {
        return true;
    }
    const COMMENDWriterPacingMarks marks = COMMENDWriterPacing_marks(record->maxBytesPerNackResponse);
    for (;;) {
        // Samples not yet reclaimable are those a reader that acknowledges has not acknowledged.
        op->nonReclaimableCount = PRESWriterHistoryDriver_nonReclaimableTotal(record->historyDriver);
        const int64_t estimate = COMMENDWriterPacing_estimate(op->nonReclaimableCount, record->pacingMean16);
        if (!COMMENDWriterPacing_atMark(estimate, marks, &record->pacingNextMark)) {
            return true;
        }
        QAVClockTime waitTime =
            PRESPsWriter_isZero(record->maxBlockingTime)
                ? QAVClockTime_ZERO
                : PRESPsWriter_getRemainingBlockingTime(record->maxBlockingTime, op->startTime,
                                                        PRESPsWriterOperation_now(op));
        if (PRESPsWriter_isZero(waitTime)) {
            record->pacingNextMark = estimate + marks.high;
            return true;
        }
        if (!op->semaphoreAsserted && !PRESPsWriterOperation_assertSemaphoreRecord(op)) {
            return false;
        }
        if (!PRESPsWriterOperation_sleep(op, waitTime)) {
            return false;
        }
        record = op->record;
    }
}

bool PRESPsWriterOperation_handOff(PRESPsWriterOperation *op, PRESPsWriterHandOffKind kind,
                                   const QAVClockTime *now, const uint32_t *filterResult,
                                   const QAVClockTime *remainingBlockingTime) {
    const int32_t count =
        op->producedCount < PRES_PS_WRITER_PRODUCED_MAX ? op->producedCount : PRES_PS_WRITER_PRODUCED_MAX;
    for (int32_t i = 0; i < count; ++i) {
        if (op->produced[i] != nullptr &&
            !PRESPsWriterOperation_handOffOne(op, i, kind, now, filterResult, remainingBlockingTime)) {
            return false;
        }
    }
    return true;
}

void PRESPsWriterOperation_runQueueCheck(PRESPsWriterOperation *op) {
    if (!op->queueCheckPending) {
        return;
    }
    op->queueCheckPending = false;
    if (op->record != nullptr) {
        if (op->queueCheckAfter < 0) {
            op->queueCheckAfter = PRESWriterHistoryDriver_nonReclaimableTotal(op->record->historyDriver);
        }
        PRESPsService_checkReliableQueueStatus(op->service, op->record, op->queueCheckBefore,
                                               op->queueCheckAfter, op->worker);
    }
}

void PRESPsWriterOperation_spinThrottle(PRESPsWriterOperation *op) {
    const PRESPsServiceWriterRW *record = op->record;
    if (record == nullptr || record->acknowledgementMode == 0 || !record->spinWaitEnabled ||
        record->spinThreshold == -1 || record->unacknowledgedCount < record->spinThreshold) {
        return;
    }
    const QAVClockTime duration = record->spinDuration;
    PRESPsWriterOperation_releaseRecord(op);
    const QAVClockTime start = PRESPsWriterOperation_now(op);
    if (QAVClockTime_isInfinite(&start) || QAVClockTime_isInfinite(&duration)) {
        return;
    }
    QAVClockTime end;
    QAVClockTime_add(&end, &start, &duration);
    PRESPsWriterOperation_spinUntil(op, end);
}

bool PRESPsWriterOperation_reclaim(PRESPsWriterOperation *op) {
    return op->record != nullptr || PRESPsWriterOperation_claimRecord(op);
}

bool PRESPsWriterOperation_end(PRESPsWriterOperation *op, bool succeeded) {
    if (op->ended) {
        return true;
    }
    op->ended = true;
    PRESPsWriterOperation_runQueueCheck(op);
    // Only the count says what is lent: a refused add takes its loans back and sets the count to
    // 0, but may leave the slots as they were (their samples possibly gone from the history).
    const int32_t lent =
        op->producedCount < PRES_PS_WRITER_PRODUCED_MAX ? op->producedCount : PRES_PS_WRITER_PRODUCED_MAX;
    if (op->record != nullptr && lent > 0) {
        // The loans were made at the last attempt's reading, after which nothing waited.
        const QAVClockTime now = op->lastTime;
        for (int32_t i = 0; i < lent; ++i) {
            if (op->produced[i] != nullptr) {
                PRESWriterHistoryDriver_finish(op->record->historyDriver, op->produced[i], &now, op->worker);
            }
        }
    }
    op->producedCount = 0;
    if (succeeded) {
        PRESPsWriterOperation_spinThrottle(op);
    }
    bool clean = true;
    if (op->semaphoreAsserted) {
        clean = PRESPsWriterOperation_removeSemaphoreRecord(op);
    }
    if (op->ownsWriterCursor) {
        PRESPsWriterOperation_releaseRecord(op);
    }
    op->cursors.finishAll();
    return clean;
}
