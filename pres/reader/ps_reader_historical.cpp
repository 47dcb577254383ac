// Waiting for historical data, the last received sequence number, the reader's lock and its
// matched publications.
//
// The wait counts, once, the matched writers whose announced samples the reader's queue has not
// yet committed and sleeps on the worker's semaphore; the reception path (the service's reader
// callbacks) counts them down under the reader's area while a waiter is registered and gives the
// semaphore at 0. Because that count only moves while someone waits, a wait that gives up leaves
// nothing counted behind: the next wait counts afresh from the matches.

#include "pres/reader/ps_reader_historical.h"

#include "commend/reader/reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_internal.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"

namespace {

// An application thread's cursors: the first of "pres reader matching remote writer" (the scan
// and the matched-publication walk never run together on one thread) and the first of
// "pres psRemoteWriter" for the size hint.
constexpr int32_t PRES_PS_READER_HISTORICAL_MATCH_CURSOR = 0;
constexpr int32_t PRES_PS_READER_HISTORICAL_REMOTE_WRITER_CURSOR = 0;

// The reliability engine's reason for a refused precondition.
constexpr int32_t PRES_PS_READER_ENGINE_PRECONDITION = 3;

void PRESPsReaderHistorical_setReason(int32_t *failReason, int32_t reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

PRESPsService *PRESPsReaderHistorical_serviceOf(PRESPsReader *reader) {
    return reinterpret_cast<PRESPsService *>(reader->head.service);
}

// What one historical-data scan works with.
struct PRESPsReaderHistoricalScan {
    PRESPsService *service;
    PRESPsServiceReaderRW *reader;
    uint32_t readerObjectId;
    bool keyless;
    int32_t outstanding;
    const char *methodName;
    REDAWorker *worker;
};

// Asks the strict reliable engine reader what the match's writer has announced, into the match.
bool PRESPsReaderHistorical_askAnnounced(PRESPsReaderHistoricalScan &scan,
                                         const PRESPsServiceReaderMatchKey &key,
                                         PRESPsServiceReaderMatchRW *match) {
    COMMENDReaderService *srr = scan.service->srReaderService;
    // The engine knows each channel of a writer under that channel's GUID.
    const MIGGuid channelGuid = PRESPsServiceRemoteEndpointKey_toGuid(key.channelWriterGuid);
    int32_t notFound = 0;
    if (srr == nullptr || !srr->getRemoteWriterStatus(srr, &notFound, &match->awaitedSn, scan.readerObjectId,
                                                      &channelGuid, scan.worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, scan.methodName, &QAVLOG_ANY_FAILURE_s, "getRemoteWriterStatus");
        return false;
    }
    return true;
}

// Whether a linked match still has announced samples that its writer queue has not committed
// (an announcement not heard yet counts as outstanding).
bool PRESPsReaderHistorical_isOutstanding(PRESPsReaderHistoricalScan &scan,
                                          PRESPsServiceReaderMatchRW *match) {
    if (REDASequenceNumber_compare(&match->awaitedSn, &REDA_SEQUENCE_NUMBER_UNKNOWN) == 0) {
        return true;
    }
    PRESPsService_readWriterQueueCommittedSn(scan.reader, match, scan.keyless);
    return REDASequenceNumber_compare(&match->committedSn, &match->awaitedSn) <= 0;
}

// One record of the match table: counted when it is this reader's and still outstanding.
bool PRESPsReaderHistorical_scanRecord(PRESPsReaderHistoricalScan &scan, REDACursor *matches) {
    const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(matches));
    if (key == nullptr || key->readerObjectId != scan.readerObjectId) {
        return true;
    }
    auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(matches));
    if (match == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, scan.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
        return false;
    }
    bool ok = true;
    if (match->matched != 0 && (match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0) {
        ok = PRESPsReaderHistorical_askAnnounced(scan, *key, match);
    }
    if (ok && match->matched != 0 && match->state == PRES_MATCH_STATE_ACTIVE &&
        PRESPsReaderHistorical_isOutstanding(scan, match)) {
        ++scan.outstanding;
    }
    REDACursor_finishReadWriteArea(matches);
    return ok;
}

// Counts the reader's outstanding matched writers into the record and marks the scan done.
bool PRESPsReaderHistorical_scan(PRESPsReaderHistoricalScan &scan) {
    PRESPsServiceCursorStack cursors;
    REDACursor *matches = cursors.push(PRESPsService_startCursor(
        &scan.service->readerMatchingRemoteWriterTable, PRES_PS_READER_HISTORICAL_MATCH_CURSOR,
        PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, scan.methodName, scan.worker));
    if (matches == nullptr) {
        return false;
    }
    REDACursor_gotoTop(matches);
    while (REDACursor_gotoNext(matches)) {
        if (!PRESPsReaderHistorical_scanRecord(scan, matches)) {
            return false;
        }
    }
    scan.reader->historicalDataScanDone = 1;
    scan.reader->pendingHistoricalWriters = scan.outstanding;
    return true;
}

// Registers the worker's semaphore as the reader's waiter, with no give of an earlier wait of
// this worker left in it (the reception path gives only under the area this thread holds).
QAVOsapiSemaphore *PRESPsReaderHistorical_registerWaiter(PRESPsService *service,
                                                         PRESPsServiceReaderRW *reader,
                                                         const char *methodName, REDAWorker *worker) {
    auto *semaphore =
        static_cast<QAVOsapiSemaphore *>(REDAWorker_assertObject(worker, service->workerSemaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
        return nullptr;
    }
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVOsapiSemaphore_take(semaphore, &zero);
    reader->historicalDataSemaphore = semaphore;
    return semaphore;
}

// After the sleep: the record claimed again through the copy of its reference (the handle lives
// in the record, which may be gone), the waiter cleared and the outcome decided. A wait that did
// not see the data in clears the scan, so that the next one counts the writers again.
bool PRESPsReaderHistorical_concludeWait(REDACursor *cursor, const REDAWeakReference &recordWR,
                                         QAVOsapiSemaphoreStatus taken, int32_t *failReason,
                                         const char *methodName) {
    PRESPsServiceReaderRW *reader = nullptr;
    if (REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (reader == nullptr) {
            PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
    }
    const bool enabled = reader != nullptr && reader->handle != nullptr &&
                         reader->handle->head.state == PRES_ENTITY_STATE_ENABLED;
    // The last writer may have been counted done between the timeout and this claim: the data is
    // in all the same (the give it left is drained by the worker's next wait).
    const bool complete =
        taken == QAVOsapiSemaphore_STATUS_OK ||
        (taken == QAVOsapiSemaphore_STATUS_TIMEOUT && enabled && reader->pendingHistoricalWriters == 0);
    if (reader != nullptr) {
        reader->historicalDataSemaphore = nullptr;
        reader->pendingHistoricalWriters = 0;
        if (!complete) {
            reader->historicalDataScanDone = 0;
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    if (!enabled) {
        PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_NOT_ENABLED);
        return false;
    }
    if (!complete && taken == QAVOsapiSemaphore_STATUS_TIMEOUT) {
        PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_TIMEOUT);
    }
    return complete;
}

}  // namespace

// ---- historical data ----

bool PRESPsReader_waitForHistoricalData(PRESPsReader *reader, int32_t *failReason,
                                        const QAVClockTime *maxWait, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_waitForHistoricalData";
    PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_ERROR);
    if (maxWait == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, reader, false, PRESPsReaderStateCheck::ENABLED, METHOD_NAME,
                                 worker)) {
        return false;
    }
    PRESPsServiceReaderRW *record = frame.record;
    if (record->historicalDataSemaphore != nullptr) {
        return false;  // another thread waits on this reader
    }
    if (record->reliable == 0 || record->durability.kind == PRES_DURABILITY_VOLATILE) {
        return true;
    }
    PRESPsService *service = PRESPsReaderHistorical_serviceOf(reader);
    if (record->historicalDataScanDone == 0) {
        PRESPsReaderHistoricalScan scan = {service,     record, reader->head.guid.objectId, frame.keyless, 0,
                                           METHOD_NAME, worker};
        if (!PRESPsReaderHistorical_scan(scan)) {
            return false;
        }
    }
    if (record->pendingHistoricalWriters <= 0) {
        return true;
    }
    QAVOsapiSemaphore *semaphore =
        PRESPsReaderHistorical_registerWaiter(service, record, METHOD_NAME, worker);
    if (semaphore == nullptr) {
        return false;
    }
    const REDAWeakReference recordWR = reader->recordWR;
    REDACursor_finishReadWriteArea(frame.cursor);
    const QAVOsapiSemaphoreStatus taken = QAVOsapiSemaphore_take(semaphore, maxWait);
    if (taken == QAVOsapiSemaphore_STATUS_ERROR) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
    }
    return PRESPsReaderHistorical_concludeWait(frame.cursor, recordWR, taken, failReason, METHOD_NAME);
}

// ---- the last sequence number the application already has ----

bool PRESPsReader_setLastReceivedSn(PRESPsReader *reader, int32_t *failReason,
                                    const MIGGuid *remoteWriterGuid, int32_t deferral,
                                    const REDASequenceNumber *sn, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_setLastReceivedSn";
    PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_ERROR);
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, reader, false, PRESPsReaderStateCheck::ENABLED, METHOD_NAME,
                                 worker)) {
        if (frame.gone) {
            PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
        }
        return false;
    }
    if (frame.record->reliable == 0) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "reliable reader");
        PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
        return false;
    }
    COMMENDReaderService *srr = PRESPsReaderHistorical_serviceOf(reader)->srReaderService;
    int32_t engineReason = 0;
    if (srr == nullptr || !srr->setLastReceivedSn(srr, &engineReason, reader->head.guid.objectId,
                                                  remoteWriterGuid, deferral, sn, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                         "set last received sequence number in reader");
        PRESPsReaderHistorical_setReason(failReason, engineReason == PRES_PS_READER_ENGINE_PRECONDITION
                                                         ? PRES_RETCODE_READER_PRECONDITION_NOT_MET
                                                         : PRES_RETCODE_ERROR);
        return false;
    }
    return true;
}

// ---- the reader's lock ----

REDAExclusiveArea *PRESPsReader_getEA(PRESPsReader *reader, REDAWorker *worker) {
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, reader, false, PRESPsReaderStateCheck::ENABLED, "PRESPsReader_getEA",
                                 worker)) {
        return nullptr;
    }
    return REDACursor_getRecordExclusiveArea(frame.cursor);
}

bool PRESPsReader_lock(PRESPsReader *reader, REDAWorker *worker) {
    REDAExclusiveArea *area = PRESPsReader_getEA(reader, worker);
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, "PRESPsReader_lock", &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool PRESPsReader_unlock(PRESPsReader *reader, REDAWorker *worker) {
    REDAExclusiveArea *area = PRESPsReader_getEA(reader, worker);
    if (area == nullptr) {
        return true;  // the reader is gone, and its area with it
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, "PRESPsReader_unlock", &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

// ---- the matched publications ----

REDACursor *PRESPsReader_getMatchingPsWriterIterator(PRESPsReader *reader, int32_t *sizeHint,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_getMatchingPsWriterIterator";
    PRESPsService *service = PRESPsReaderHistorical_serviceOf(reader);
    // The hint (NULL: not wanted) is read apart from the walk: it may be below what the walk
    // lists once writers come and go.
    if (sizeHint != nullptr) {
        REDACursor *writers = PRESPsService_startCursor(
            &service->remoteWriterTable, PRES_PS_READER_HISTORICAL_REMOTE_WRITER_CURSOR,
            PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, METHOD_NAME, worker);
        if (writers == nullptr) {
            return nullptr;
        }
        *sizeHint = REDACursor_getTableRecordCount(writers);
        REDACursor_finish(writers);
    }
    REDACursor *iterator = PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, PRES_PS_READER_HISTORICAL_MATCH_CURSOR,
        PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, METHOD_NAME, worker);
    if (iterator != nullptr) {
        REDACursor_gotoTop(iterator);
    }
    return iterator;
}

bool PRESPsReader_beginGetMatchingPsWriters(PRESPsReader *reader, REDACursor **iterator, int32_t *sizeHint,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_beginGetMatchingPsWriters";
    if (!PRESPsReader_lock(reader, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "PRESPsReader_lock");
        return false;
    }
    *iterator = PRESPsReader_getMatchingPsWriterIterator(reader, sizeHint, worker);
    if (*iterator == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                         "PRESPsReader_getMatchingPsWriterIterator");
        PRESPsReader_unlock(reader, worker);
        return false;
    }
    return true;
}

bool PRESPsReader_getNextMatchingPsWriter(PRESPsReader *reader, int32_t *failReason, REDACursor *iterator,
                                          PRESInstanceHandle *publicationHandle, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsReader_getNextMatchingPsWriter";
    PRESPsReaderHistorical_setReason(failReason, PRES_RETCODE_ERROR);
    const uint32_t readerObjectId = reader->head.guid.objectId;
    while (REDACursor_gotoNext(iterator)) {
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(iterator));
        if (key == nullptr || key->readerObjectId != readerObjectId) {
            continue;
        }
        auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(iterator));
        if (match == nullptr) {
            PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
            return false;
        }
        // A writer of several channels has a match per channel: only the first linked one lists it.
        const bool listed =
            match->state == PRES_MATCH_STATE_ACTIVE && match->matched != 0 && match->firstChannel != 0;
        if (listed) {
            *publicationHandle = PRESPsService_instanceHandleOfGuid(
                PRESPsServiceRemoteEndpointKey_toGuid(match->remoteWriterGuid));
        }
        REDACursor_finishReadWriteArea(iterator);
        if (listed) {
            return true;
        }
    }
    return false;
}

bool PRESPsReader_endGetMatchingPsWriters(PRESPsReader *reader, REDACursor *iterator, REDAWorker *worker) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
    if (!PRESPsReader_unlock(reader, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, "PRESPsReader_endGetMatchingPsWriters", &QAVLOG_GET_FAILURE_s,
                         "PRESPsReader_unlock");
        return false;
    }
    return true;
}
