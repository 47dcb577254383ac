// Liveliness, re-sending, locking and the matched readers of a local writer.
//
// The re-send state of the record (window, count, epoch) is read by the service's re-send event
// on the event thread; both sides change it only while holding the record. One live event per
// writer and epoch: the event's identity is the whole {weak reference, epoch} it carries, so a
// new post for the same writer and epoch moves the pending event instead of adding one, while
// an event of an older epoch (which falls silent when it fires) is left alone.

#include "pres/writer/ps_writer_liveliness.h"

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/writer/writer_service.h"
#include "platform/osapi/host.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/writer/ps_writer_common.h"
#include "wire/netio/locator.h"

namespace {

// The octets of a re-send event's storage that identify it: the weak reference and the epoch,
// without the padding that follows the epoch on this platform.
constexpr int32_t PRES_PS_WRITER_RESEND_IDENTITY_SIZE =
    (int32_t)(offsetof(PRESPsServiceEndpointEventStorage, epoch) + sizeof(uint32_t));
static_assert(PRES_PS_WRITER_RESEND_IDENTITY_SIZE <= QAVEventGenerator_STORAGE_SIZE,
              "the re-send identity fits the event's storage");

// A writer entity whose kind octet has bit 0x80 set is built in: its writes do not refresh the
// participant's liveliness.
bool PRESPsWriter_isUserWriter(const PRESPsWriter *writer) {
    return (writer->head.guid.objectId & 0x80) == 0;
}

PRESPsService *PRESPsWriter_serviceOf(PRESPsWriter *writer) {
    return reinterpret_cast<PRESPsService *>(writer->head.service);
}

bool PRESPsWriter_readClock(PRESPsService *service, QAVClockTime *now) {
    QAVClock *clock = service->facade->clock;
    return clock->getTime(clock, now) != 0;
}

// Which endpoint states an operation accepts: alive only, or anything not being destroyed.
enum class PRESPsWriterStateCheck { ALIVE, NOT_DESTROYED };

// The writer's record claimed through the worker's first "pres psWriter" cursor, its claim's
// ownership mark dropped (engine calls on this thread may claim it again) and its area held
// until the cursor finishes with the frame.
struct PRESPsWriterFrame {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *record = nullptr;
};

bool PRESPsWriter_claim(PRESPsWriterFrame *frame, PRESPsWriter *writer, PRESPsWriterStateCheck check,
                        const char *methodName, REDAWorker *worker) {
    const char *tableName = PRES_PS_SERVICE_WRITER_TABLE;
    PRESPsService *service = PRESPsWriter_serviceOf(writer);
    REDACursor *cursor = frame->cursors.push(
        PRESPsService_startCursor(&service->writerTable, 0, tableName, false, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &writer->recordWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return false;
    }
    auto *record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    const int32_t state = record->handle->head.state;
    const bool refused =
        check == PRESPsWriterStateCheck::ALIVE
            ? state != PRES_ENTITY_STATE_ENABLED
            : state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED;
    if (refused) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        return false;
    }
    REDACursor_clearReadWriteAreaOwner(cursor);
    frame->cursor = cursor;
    frame->record = record;
    return true;
}

// The record's last write time moves to now; a user writer's participant hears of it too.
void PRESPsWriter_touch(PRESPsService *service, PRESPsServiceWriterRW *record, const QAVClockTime &now,
                        REDAWorker *worker) {
    record->lastLivelinessAssertionTime = now;
    if (PRESPsWriter_isUserWriter(record->handle)) {
        PRESParticipant_updateLiveliness(service->participant, &now, worker);
    }
}

// A manual-by-topic writer announces itself through every engine writer it has: the anonymous
// one alone, or the reliable ones of every session (when reliable), then the best-effort ones.
bool PRESPsWriter_assertEngineLiveliness(PRESPsService *service, const PRESPsServiceWriterRW *record,
                                         const char *methodName, REDAWorker *worker) {
    if ((record->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        COMMENDWriterService *anonymous = service->anonWriterService;
        if (anonymous == nullptr ||
            !anonymous->assertLiveliness(anonymous, &record->anonymousEngineWriter, worker)) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                             "anonw->assertLiveliness");
            return false;
        }
        return true;
    }
    const PRESPsServiceWriterChannels &channels = record->channels;
    if (record->reliable) {
        for (int32_t i = 0; i < channels.count; ++i) {
            COMMENDWriterService *reliable = service->srWriterService;
            if (reliable == nullptr ||
                !reliable->assertLiveliness(reliable, &channels.engineWriters[i].reliable, worker)) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                 "srw->assertLiveliness");
                return false;
            }
        }
    }
    for (int32_t i = 0; i < channels.count; ++i) {
        COMMENDWriterService *bestEffort = service->beWriterService;
        if (bestEffort == nullptr ||
            !bestEffort->assertLiveliness(bestEffort, &channels.engineWriters[i].bestEffort, worker)) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "bew->assertLiveliness");
            return false;
        }
    }
    return true;
}

// Whether the window [minimum, maximum] contains the pending one.
bool PRESPsWriter_containsPendingWindow(const PRESPsServiceWriterRW *record, const QAVClockTime &minimum,
                                        const QAVClockTime &maximum) {
    return QAVClockTime_compare(&maximum, &record->resendMaximumDelay) >= 0 &&
           QAVClockTime_compare(&minimum, &record->resendMinimumDelay) <= 0;
}

// Posts (or moves) the writer's re-send event: due at now, snoozing the minimum delay plus a
// random part of the window's span, or nothing when the first re-send goes at once.
bool PRESPsWriter_postResendEvent(PRESPsService *service, const PRESPsServiceWriterRW *record,
                                  const QAVClockTime &now, bool atOnce) {
    QAVClockTime snooze = QAVClockTime_ZERO;
    if (!atOnce) {
        QAVClockTime span = QAVClockTime_ZERO;
        if (!QAVClockTime_isInfinite(&record->resendMinimumDelay)) {
            QAVClockTime_subtract(&span, &record->resendMaximumDelay, &record->resendMinimumDelay);
        }
        QAVClockTime randomPart = QAVClockTime_ZERO;
        QAVOsapiHost_getRandomTime(&randomPart, &span);
        QAVClockTime_add(&snooze, &record->resendMinimumDelay, &randomPart);
    }

    // Zeroed first: the identity is compared as octets.
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage + offsetof(PRESPsServiceEndpointEventStorage, recordWR), &record->handle->recordWR,
           sizeof(REDAWeakReference));
    memcpy(storage + offsetof(PRESPsServiceEndpointEventStorage, epoch), &record->resendEpoch,
           sizeof(uint32_t));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    return generator->postEvent(generator, &now, &snooze, &service->eventListeners.writerResend, storage,
                                PRES_PS_WRITER_RESEND_IDENTITY_SIZE) != 0;
}

// Destinations of one engine writer; 0 when the service is missing or fails (logged).
int32_t PRESPsWriter_engineDestinations(COMMENDWriterService *engine, QAVNetioLocator *locators,
                                        const REDAWeakReference *engineWriter, const char *failure,
                                        const char *methodName, REDAWorker *worker) {
    int32_t count = 0;
    if (engine == nullptr || engine->getMatchedDestinations == nullptr ||
        !engine->getMatchedDestinations(engine, &count, locators, engineWriter, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, failure);
        return 0;
    }
    return count;
}

}  // namespace

bool PRESPsWriter_assertLiveliness(PRESPsWriter *writer, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_assertLiveliness";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_WRITER_ERROR;
    }
    PRESPsService *service = PRESPsWriter_serviceOf(writer);
    PRESPsWriterFrame frame;
    if (!PRESPsWriter_claim(&frame, writer, PRESPsWriterStateCheck::ALIVE, METHOD_NAME, worker)) {
        return false;
    }
    QAVClockTime now = {};
    if (!PRESPsWriter_readClock(service, &now)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }
    PRESPsWriter_touch(service, frame.record, now, worker);
    if (frame.record->livelinessKind != PRES_LIVELINESS_MANUAL_BY_TOPIC) {
        return true;
    }
    return PRESPsWriter_assertEngineLiveliness(service, frame.record, METHOD_NAME, worker);
}

namespace {

// PRESPsWriter_resend and PRESPsWriter_resendAtOnce: the first re-send after the window's delay,
// or at once.
bool PRESPsWriter_requestResend(PRESPsWriter *writer, int32_t *failReason, const QAVClockTime *minimumDelay,
                                const QAVClockTime *maximumDelay, int32_t count, bool atOnce,
                                const char *methodName, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_WRITER_ERROR;
    }
    if (maximumDelay == nullptr || minimumDelay == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    if ((maximumDelay->sec == 0 && maximumDelay->frac == 0) || count == 0) {
        return true;
    }
    PRESPsService *service = PRESPsWriter_serviceOf(writer);
    PRESPsWriterFrame frame;
    if (!PRESPsWriter_claim(&frame, writer, PRESPsWriterStateCheck::ALIVE, methodName, worker)) {
        return false;
    }
    PRESPsServiceWriterRW *record = frame.record;
    QAVClockTime now = {};
    if (!PRESPsWriter_readClock(service, &now)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }
    PRESPsWriter_touch(service, record, now, worker);
    if (!atOnce && record->resendCount != 0 &&
        PRESPsWriter_containsPendingWindow(record, *minimumDelay, *maximumDelay)) {
        // The pending event covers the new window: it only has to last longer.
        if (count > record->resendCount) {
            record->resendCount = count;
        }
        return true;
    }
    const QAVClockTime oldMinimum = record->resendMinimumDelay;
    const QAVClockTime oldMaximum = record->resendMaximumDelay;
    const int32_t oldCount = record->resendCount;
    if (count > record->resendCount) {
        record->resendCount = count;
    }
    record->resendMinimumDelay = *minimumDelay;
    record->resendMaximumDelay = *maximumDelay;
    if (!PRESPsWriter_postResendEvent(service, record, now, atOnce)) {
        // No event carries the new window: keep the pending request as it stood, so that a live
        // event neither runs with a window nobody scheduled nor counts sends that never come.
        record->resendMinimumDelay = oldMinimum;
        record->resendMaximumDelay = oldMaximum;
        record->resendCount = oldCount;
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

}  // namespace

bool PRESPsWriter_resend(PRESPsWriter *writer, int32_t *failReason, const QAVClockTime *minimumDelay,
                         const QAVClockTime *maximumDelay, int32_t count, REDAWorker *worker) {
    return PRESPsWriter_requestResend(writer, failReason, minimumDelay, maximumDelay, count, false,
                                      "PRESPsWriter_resend", worker);
}

bool PRESPsWriter_resendAtOnce(PRESPsWriter *writer, int32_t *failReason, const QAVClockTime *minimumDelay,
                               const QAVClockTime *maximumDelay, int32_t count, REDAWorker *worker) {
    return PRESPsWriter_requestResend(writer, failReason, minimumDelay, maximumDelay, count, true,
                                      "PRESPsWriter_resendAtOnce", worker);
}

REDAExclusiveArea *PRESPsWriter_getEA(PRESPsWriter *writer, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_getEA";
    PRESPsWriterFrame frame;
    if (!PRESPsWriter_claim(&frame, writer, PRESPsWriterStateCheck::ALIVE, METHOD_NAME, worker)) {
        return nullptr;
    }
    return REDACursor_getRecordExclusiveArea(frame.cursor);
}

bool PRESPsWriter_lock(PRESPsWriter *writer, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_lock";
    REDAExclusiveArea *area = PRESPsWriter_getEA(writer, worker);
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool PRESPsWriter_unlock(PRESPsWriter *writer, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_unlock";
    REDAExclusiveArea *area = PRESPsWriter_getEA(writer, worker);
    if (area == nullptr) {
        return true;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

REDACursor *PRESPsWriter_getMatchingPsReaderIterator(PRESPsWriter *writer, int32_t *count,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_getMatchingPsReaderIterator";
    PRESPsService *service = PRESPsWriter_serviceOf(writer);
    if (count != nullptr) {
        *count = service->count[PRES_PS_SERVICE_REMOTE_READER];
    }
    REDACursor *cursor = PRESPsService_startCursor(&service->writerMatchingRemoteReaderTable, 0,
                                                   PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE, false,
                                                   METHOD_NAME, worker);
    if (cursor != nullptr) {
        REDACursor_gotoTop(cursor);
    }
    return cursor;
}

bool PRESPsWriter_beginGetMatchingPsReaders(PRESPsWriter *writer, REDACursor **iterator, int32_t *count,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_beginGetMatchingPsReaders";
    *iterator = nullptr;
    if (!PRESPsWriter_lock(writer, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "PRESPsWriter_lock");
        return false;
    }
    *iterator = PRESPsWriter_getMatchingPsReaderIterator(writer, count, worker);
    if (*iterator == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                         "PRESPsWriter_getMatchingPsReaderIterator");
        PRESPsWriter_unlock(writer, worker);
        return false;
    }
    return true;
}

bool PRESPsWriter_getNextMatchingPsReader(PRESPsWriter *writer, int32_t *failReason, REDACursor *iterator,
                                          PRESInstanceHandle *handle, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsWriter_getNextMatchingPsReader";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_WRITER_ERROR;
    }
    const uint32_t writerId = writer->head.guid.objectId;
    while (REDACursor_gotoNext(iterator)) {
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(iterator));
        if (key == nullptr || key->writerObjectId != writerId) {
            continue;
        }
        auto *match = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(iterator));
        if (match == nullptr) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        const bool listed = match->state == PRES_MATCH_STATE_ACTIVE && match->matched != 0;
        REDACursor_finishReadWriteArea(iterator);
        if (listed) {
            *handle = PRESPsService_instanceHandleOfGuid(
                PRESPsServiceRemoteEndpointKey_toGuid(key->remoteReaderGuid));
            return true;
        }
    }
    return false;
}

bool PRESPsWriter_endGetMatchingPsReaders(PRESPsWriter *writer, REDACursor *iterator, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_endGetMatchingPsReaders";
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
    if (!PRESPsWriter_unlock(writer, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "PRESPsWriter_unlock");
        return false;
    }
    return true;
}

int32_t PRESPsWriter_getMatchedDestinations(PRESPsWriter *writer, QAVNetioLocator *locators,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_getMatchedDestinations";
    if (!PRESPsWriter_lock(writer, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "PRESPsWriter_lock");
        return 0;
    }
    PRESPsService *service = PRESPsWriter_serviceOf(writer);
    int32_t total = 0;
    {
        PRESPsWriterFrame frame;
        if (PRESPsWriter_claim(&frame, writer, PRESPsWriterStateCheck::NOT_DESTROYED, METHOD_NAME, worker) &&
            frame.record->channels.count > 0) {
            const PRESPsServiceChannelEngineWriters &first = frame.record->channels.engineWriters[0];
            total = PRESPsWriter_engineDestinations(service->beWriterService, locators, &first.bestEffort,
                                                    "bew getMatchedDestinations", METHOD_NAME, worker);
            if (frame.record->reliable) {
                total += PRESPsWriter_engineDestinations(
                    service->srWriterService, locators != nullptr ? locators + total : nullptr,
                    &first.reliable, "srw getMatchedDestinations", METHOD_NAME, worker);
            }
        }
    }
    if (!PRESPsWriter_unlock(writer, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "PRESPsWriter_unlock");
    }
    return total;
}
