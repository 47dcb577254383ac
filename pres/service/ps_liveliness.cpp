// Liveliness leases and checks.
//
// Writer side: the smallest lease of the enabled automatic writers sets the participant's
// assertion rate (half of it); the manual writers of each kind are checked by one event per
// kind, re-armed by the find event with a new epoch whenever a lease of that kind changes. A
// writer's reference time only moves forward (to the time of a check), so a lost liveliness is
// reported once until the writer (or its participant) asserts again.
//
// Reader side: one event walks every linked match of a local reader with a remote writer. A
// match's state (1 alive, 2 not alive) belongs to that (reader, remote writer) pair, and so
// does the report: every reader of a shared remote writer hears that it became inactive and
// that it came back. The remote writer's alive match count still counts the alive matches over
// all readers, for the queues' last-writer decisions. The walk holds, in this order, a match,
// its reader (the same area) and its remote writer.

#include "pres/service/ps_liveliness.h"

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_pending_triggers.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"

namespace {

const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHECK_s = {0x020D6010, "check %s liveliness event\n"};
const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHANGE_ss = {0x020D6011,
                                                                    "%s liveliness change to %s\n"};

bool PRESPsLiveliness_isInfinite(const QAVClockTime &time) {
    return time.sec == QAVClockTime_INFINITE_SEC;
}

bool PRESPsLiveliness_isEarlier(const QAVClockTime &left, const QAVClockTime &right) {
    return QAVClockTime_compare(&left, &right) < 0;
}

QAVClockTime PRESPsLiveliness_min(const QAVClockTime &left, const QAVClockTime &right) {
    return PRESPsLiveliness_isEarlier(right, left) ? right : left;
}

// A quarter of the time (infinite stays infinite).
QAVClockTime PRESPsLiveliness_quarter(const QAVClockTime &t) {
    if (QAVClockTime_isInfinite(&t) || t.sec < 0) {
        return t;
    }
    const uint64_t whole = ((uint64_t)(uint32_t)t.sec << 32 | t.frac) >> 2;
    return QAVClockTime{(int32_t)(whole >> 32), (uint32_t)whole};
}

// The reader check's period: the smallest local reader lease, a quarter of the smallest lease
// of the matched remote writers, and never above the cap.
QAVClockTime PRESPsLiveliness_readerCheckPeriodOf(const PRESPsService *service) {
    return PRESPsLiveliness_min(PRESPsLiveliness_min(service->minReaderLease,
                                                     PRESPsLiveliness_quarter(service->minRemoteWriterLease)),
                                service->readerCheckCap);
}

QAVClockTime PRESPsLiveliness_sum(const QAVClockTime &left, const QAVClockTime &right) {
    QAVClockTime sum = {};
    QAVClockTime_add(&sum, &left, &right);
    return sum;
}

// Half a lease: seconds and fraction shifted right together as one 64-bit value.
QAVClockTime PRESPsLiveliness_half(const QAVClockTime &time) {
    const uint64_t value = ((uint64_t)(uint32_t)time.sec << 32 | time.frac) >> 1;
    return {(int32_t)(uint32_t)(value >> 32), (uint32_t)value};
}

bool PRESPsLiveliness_now(PRESPsService *service, QAVClockTime *now) {
    QAVClock *clock = service->facade->clock;
    return clock->getTime(clock, now) != 0;
}

// Posts one of the service's events, firing at time, with the record as the leading storage
// bytes (the rest zero) and no identity: every post adds an event.
template <typename Storage>
bool PRESPsLiveliness_post(PRESPsService *service, const QAVClockTime &time,
                           QAVEventGeneratorListener *listener, const Storage &record,
                           const char *methodName) {
    static_assert(sizeof(Storage) <= QAVEventGenerator_STORAGE_SIZE, "the storage fits the event");
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    memcpy(storage, &record, sizeof(record));
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &time, &zero, listener, storage, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

bool PRESPsLiveliness_postFind(PRESPsService *service, int32_t endpointClass, int32_t livelinessKind,
                               const char *methodName) {
    const PRESPsServiceFindMinLeaseEventStorage find = {endpointClass, livelinessKind};
    return PRESPsLiveliness_post(service, QAVClockTime_ZERO, &service->eventListeners.findMinLeaseDuration,
                                 find, methodName);
}

// The reader check at now + the check period, carrying the current reader epoch; nothing to
// post while the period is infinite.
bool PRESPsLiveliness_postReaderCheck(PRESPsService *service, const char *methodName) {
    if (PRESPsLiveliness_isInfinite(service->readerCheckPeriod)) {
        return true;
    }
    QAVClockTime now = {};
    if (!PRESPsLiveliness_now(service, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }
    const PRESPsServiceReaderLivelinessEventStorage check = {service->readerLivelinessEpoch};
    return PRESPsLiveliness_post(service, PRESPsLiveliness_sum(now, service->readerCheckPeriod),
                                 &service->eventListeners.readerLiveliness, check, methodName);
}

// ---- minimum leases ----

bool PRESPsLiveliness_updateReaderMinLease(PRESPsService *service, const QAVClockTime &previous,
                                           const QAVClockTime &lease, int32_t livelinessKind,
                                           const char *methodName) {
    bool lowered = false;
    bool searchNeeded = false;
    if (PRESPsLiveliness_isEarlier(lease, service->minReaderLease)) {
        service->minReaderLease = lease;
        ++service->readerLivelinessEpoch;
        service->readerCheckPeriod = PRESPsLiveliness_readerCheckPeriodOf(service);
        lowered = true;
    } else if (QAVClockTime_compare(&previous, &service->minReaderLease) == 0 &&
               !PRESPsLiveliness_isInfinite(previous) && QAVClockTime_compare(&previous, &lease) != 0) {
        // The reader that held the minimum relaxed its lease or left.
        searchNeeded = true;
    }
    // The first reader arms the check at the cap even when every lease is infinite.
    bool arm = lowered;
    if (QAVClockTime_compare(&service->readerCheckPeriod, &service->readerCheckCap) > 0) {
        service->readerCheckPeriod = service->readerCheckCap;
        arm = true;
    }
    if (arm && !PRESPsLiveliness_postReaderCheck(service, methodName)) {
        return false;
    }
    if (searchNeeded) {
        PRESPsLiveliness_postFind(service, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, livelinessKind, methodName);
    }
    return true;
}

bool PRESPsLiveliness_updateWriterMinLease(PRESPsService *service, const QAVClockTime &previous,
                                           const QAVClockTime &lease, int32_t livelinessKind,
                                           const char *methodName) {
    if (QAVClockTime_compare(&previous, &lease) == 0) {
        return true;
    }
    switch (livelinessKind) {
        case PRES_LIVELINESS_MANUAL_BY_PARTICIPANT:
        case PRES_LIVELINESS_MANUAL_BY_TOPIC:
            PRESPsLiveliness_postFind(service, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, livelinessKind,
                                      methodName);
            return true;
        case PRES_LIVELINESS_AUTOMATIC:
            if (PRESPsLiveliness_isEarlier(lease, service->minAutomaticWriterLease) ||
                (QAVClockTime_compare(&previous, &service->minAutomaticWriterLease) == 0 &&
                 !PRESPsLiveliness_isInfinite(previous))) {
                PRESPsLiveliness_postFind(service, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, livelinessKind,
                                          methodName);
            }
            return true;
        default:
            return true;
    }
}

// ---- recomputing a minimum ----

// The liveliness kind and lease of an endpoint record, copied without claiming it.
struct PRESPsLivelinessLease {
    int32_t kind;
    QAVClockTime lease;
};
static_assert(offsetof(PRESPsServiceWriterRW, livelinessLeaseDuration) ==
                  offsetof(PRESPsServiceWriterRW, livelinessKind) + offsetof(PRESPsLivelinessLease, lease),
              "a writer's liveliness kind and lease are copied together");
static_assert(offsetof(PRESLivelinessQosPolicy, leaseDuration) == offsetof(PRESPsLivelinessLease, lease) &&
                  sizeof(PRESLivelinessQosPolicy) == sizeof(PRESPsLivelinessLease),
              "a reader's liveliness policy is copied as kind and lease");

// The assertion that keeps a manual writer of the kind alive: its participant's last manual
// assertion, or the writer's own.
const QAVClockTime &PRESPsLiveliness_assertionOf(int32_t kind, const PRESPsServiceWriterRW &writer,
                                                 const QAVClockTime &participantAssertion) {
    return kind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT ? participantAssertion
                                                         : writer.lastLivelinessAssertionTime;
}

// When a manual writer of the kind that asserted at assertion lapses, and when it is checked
// next while it has not: a writer asserting through its participant half a lease after the
// assertion, then at the lapse; a writer asserting by topic at the lapse.
struct PRESPsLivelinessSchedule {
    QAVClockTime lapse;
    QAVClockTime nextCheck;
};
PRESPsLivelinessSchedule PRESPsLiveliness_schedule(int32_t kind, const QAVClockTime &assertion,
                                                   const QAVClockTime &lease, const QAVClockTime &now) {
    const QAVClockTime lapse = PRESPsLiveliness_sum(assertion, lease);
    if (kind != PRES_LIVELINESS_MANUAL_BY_PARTICIPANT) {
        return {lapse, lapse};
    }
    const QAVClockTime halfway = PRESPsLiveliness_sum(assertion, PRESPsLiveliness_half(lease));
    return {lapse, PRESPsLiveliness_isEarlier(now, halfway) ? halfway : lapse};
}

// The next check of a manual writer whose lapse is reported at now: half a lease later for a
// writer asserting through its participant, a lease later for one asserting by topic.
QAVClockTime PRESPsLiveliness_checkAfterLapse(int32_t kind, const QAVClockTime &lease,
                                              const QAVClockTime &now) {
    return PRESPsLiveliness_sum(
        now, kind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT ? PRESPsLiveliness_half(lease) : lease);
}

// Walks the enabled writers of the liveliness kind with a finite lease, each claimed while
// visit(writer, lease, cursor) runs; a visit that gives false ends the walk with false. False,
// logged, when a writer's lease or record cannot be read.
template <typename Visit>
bool PRESPsLiveliness_forEachWriterOfKind(PRESPsService *service, int32_t kind, const char *methodName,
                                          REDAWorker *worker, Visit visit) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    while (REDACursor_gotoNext(cursor)) {
        PRESPsLivelinessLease liveliness = {};
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &liveliness, (int32_t)sizeof(liveliness),
                                          (int32_t)offsetof(PRESPsServiceWriterRW, livelinessKind), 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        if (liveliness.kind != kind || PRESPsLiveliness_isInfinite(liveliness.lease)) {
            continue;
        }
        auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (writer == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        const bool visited = writer->handle->head.state != PRES_ENTITY_STATE_ENABLED ||
                             visit(writer, liveliness.lease, cursor);
        REDACursor_finishReadWriteArea(cursor);
        if (!visited) {
            return false;
        }
    }
    return true;
}

bool PRESPsLiveliness_findReaderMinLease(PRESPsService *service, const char *methodName, REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    QAVClockTime smallest = QAVClockTime_INFINITE;
    while (REDACursor_gotoNext(cursor)) {
        PRESPsLivelinessLease liveliness = {};
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &liveliness, (int32_t)sizeof(liveliness),
                                          (int32_t)offsetof(PRESPsServiceReaderRW, liveliness), 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        smallest = PRESPsLiveliness_min(smallest, liveliness.lease);
    }
    cursors.finishAll();
    ++service->readerLivelinessEpoch;
    service->minReaderLease = smallest;
    service->readerCheckPeriod = PRESPsLiveliness_readerCheckPeriodOf(service);
    return PRESPsLiveliness_postReaderCheck(service, methodName);
}

bool PRESPsLiveliness_findWriterMinLease(PRESPsService *service, int32_t kind, const char *methodName,
                                         REDAWorker *worker) {
    if (kind != PRES_LIVELINESS_AUTOMATIC && kind != PRES_LIVELINESS_MANUAL_BY_PARTICIPANT &&
        kind != PRES_LIVELINESS_MANUAL_BY_TOPIC) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    QAVClockTime participantAssertion = QAVClockTime_ZERO;
    if (kind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT &&
        !PRESParticipant_getLastLivelinessUpdate(service->participant, &participantAssertion, worker)) {
        return false;
    }
    QAVClockTime now = {};
    if (!PRESPsLiveliness_now(service, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }
    QAVClockTime smallest = QAVClockTime_INFINITE;
    QAVClockTime next = QAVClockTime_INFINITE;
    const bool walked = PRESPsLiveliness_forEachWriterOfKind(
        service, kind, methodName, worker,
        [&](PRESPsServiceWriterRW *writer, const QAVClockTime &lease, REDACursor *) {
            if (kind != PRES_LIVELINESS_MANUAL_BY_TOPIC) {
                smallest = PRESPsLiveliness_min(smallest, lease);
            }
            if (kind == PRES_LIVELINESS_AUTOMATIC) {
                return true;
            }
            QAVClockTime &reference = writer->livelinessReferenceTime;
            const QAVClockTime &assertion = PRESPsLiveliness_assertionOf(kind, *writer, participantAssertion);
            QAVClockTime candidate = QAVClockTime_INFINITE;
            if (!PRESPsLiveliness_isEarlier(assertion, reference)) {
                // A writer whose check is due already gives now. The walk goes on past it, so
                // that the smallest lease covers every writer of the kind.
                const PRESPsLivelinessSchedule schedule =
                    PRESPsLiveliness_schedule(kind, assertion, lease, now);
                candidate = PRESPsLiveliness_isEarlier(schedule.lapse, now) ? now : schedule.nextCheck;
            } else {
                reference = now;
                candidate = PRESPsLiveliness_checkAfterLapse(kind, lease, now);
            }
            next = PRESPsLiveliness_min(next, candidate);
            return true;
        });
    if (!walked) {
        return false;
    }

    if (kind == PRES_LIVELINESS_AUTOMATIC) {
        service->minAutomaticWriterLease = smallest;
        const QAVClockTime rate =
            PRESPsLiveliness_isInfinite(smallest) ? QAVClockTime_INFINITE : PRESPsLiveliness_half(smallest);
        if (!PRESParticipant_setLivelinessUpdateRate(service->participant, &service->base, &rate, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                              "setLivelinessUpdateRate");
        }
        return true;
    }
    uint32_t epoch = 0;
    if (kind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT) {
        epoch = ++service->manualByParticipantEpoch;
        service->minManualByParticipantWriterLease = smallest;
    } else {
        epoch = ++service->manualByTopicEpoch;
    }
    if (PRESPsLiveliness_isInfinite(next)) {
        return true;
    }
    const PRESPsServiceWriterLivelinessEventStorage check = {epoch, kind};
    return PRESPsLiveliness_post(service, next, &service->eventListeners.writerLiveliness, check, methodName);
}

}  // namespace

bool PRESPsService_updateMinLeaseDuration(PRESPsService *service, const QAVClockTime *previousLease,
                                          const QAVClockTime *newLease, int32_t endpointClass,
                                          int32_t livelinessKind, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_updateMinLeaseDuration";
    switch (endpointClass) {
        case PRES_PS_SERVICE_ENDPOINT_CLASS_READER:
            return PRESPsLiveliness_updateReaderMinLease(service, *previousLease, *newLease, livelinessKind,
                                                         METHOD_NAME);
        case PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER:
            return PRESPsLiveliness_updateWriterMinLease(service, *previousLease, *newLease, livelinessKind,
                                                         METHOD_NAME);
        default:
            return true;
    }
}

bool PRESPsService_findMinLeaseDuration(PRESPsService *service, int32_t endpointClass, int32_t livelinessKind,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_findMinLeaseDuration";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    bool result = true;
    switch (endpointClass) {
        case PRES_PS_SERVICE_ENDPOINT_CLASS_READER:
            result = PRESPsLiveliness_findReaderMinLease(service, METHOD_NAME, worker);
            break;
        case PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER:
            result = PRESPsLiveliness_findWriterMinLease(service, livelinessKind, METHOD_NAME, worker);
            break;
        default:
            break;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return result;
}

int PRESPsService_onFindMinLeaseDurationListener(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                 QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                                 const QAVClockTime *, const void *storage,
                                                 REDAWorker *worker) {
    PRESPsServiceFindMinLeaseEventStorage find = {};
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &find);
    if (service == nullptr) {
        return 0;
    }
    if (!PRESPsService_findMinLeaseDuration(service, find.endpointClass, find.livelinessKind, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_onFindMinLeaseDurationListener",
                          &QAVLOG_ANY_FAILURE_s, "PRESPsService_onFindMinLeaseDurationEvent");
    }
    return 0;
}

// ---- checking the manual writers ----

namespace {

// Reports the writer's lost liveliness through the listener chain; the cursor's claim is
// dropped first (the writer's area stays entered) so that the listener may reach the writer.
void PRESPsLiveliness_deliverLoss(PRESPsService *service, PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                  REDAWorker *worker) {
    ++writer->status.livelinessLost.totalCount;
    ++writer->status.livelinessLost.totalCountChange;
    REDACursor_clearReadWriteAreaOwner(cursor);
    PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_LIVELINESS_LOST, worker);
}

// Checks every enabled writer of the kind with a finite lease; next is lowered to the earliest
// next check. False, logged, after a failure.
bool PRESPsLiveliness_checkWriters(PRESPsService *service, int32_t kind, const QAVClockTime &now,
                                   const QAVClockTime &participantAssertion, QAVClockTime *next,
                                   const char *methodName, REDAWorker *worker) {
    return PRESPsLiveliness_forEachWriterOfKind(
        service, kind, methodName, worker,
        [&](PRESPsServiceWriterRW *writer, const QAVClockTime &lease, REDACursor *cursor) {
            if (kind != PRES_LIVELINESS_MANUAL_BY_PARTICIPANT && kind != PRES_LIVELINESS_MANUAL_BY_TOPIC) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
                return false;
            }
            QAVClockTime &reference = writer->livelinessReferenceTime;
            const QAVClockTime &assertion = PRESPsLiveliness_assertionOf(kind, *writer, participantAssertion);
            // Asserted since the last report (or since the writer was first checked).
            const bool asserted = !PRESPsLiveliness_isEarlier(assertion, reference);
            const PRESPsLivelinessSchedule schedule = PRESPsLiveliness_schedule(kind, assertion, lease, now);
            const bool lost = asserted && !PRESPsLiveliness_isEarlier(now, schedule.lapse);
            QAVClockTime candidate = schedule.nextCheck;
            if (!asserted || lost) {
                // Lapsed now, or reported already and no assertion since.
                reference = now;
                candidate = PRESPsLiveliness_checkAfterLapse(kind, lease, now);
            }
            *next = PRESPsLiveliness_min(*next, candidate);
            if (lost) {
                PRESPsLiveliness_deliverLoss(service, writer, cursor, worker);
            }
            return true;
        });
}

}  // namespace

int PRESPsService_onWriterLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                          const QAVClockTime *, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onWriterLivelinessEvent";
    PRESPsServiceWriterLivelinessEventStorage event = {};
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &event);
    if (service == nullptr) {
        return 0;
    }
    QAVClockTime next = QAVClockTime_INFINITE;
    QAVClockTime participantAssertion = QAVClockTime_ZERO;
    bool walk = true;
    if (event.livelinessKind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT) {
        PRESPsService_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &PRES_PS_SERVICE_LIVELINESS_CHECK_s,
                          "MANUAL_BY_PARTICIPANT writers");
        QAVClockTime refreshed = {};
        if (!PRESParticipant_refresh(service->participant, &refreshed, worker)) {
            return 0;
        }
        if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        const QAVClockTime minimum = service->minManualByParticipantWriterLease;
        if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return 0;
        }
        if (!PRESParticipant_getLastLivelinessUpdate(service->participant, &participantAssertion, worker)) {
            return 0;
        }
        const PRESPsLivelinessSchedule schedule = PRESPsLiveliness_schedule(
            PRES_LIVELINESS_MANUAL_BY_PARTICIPANT, participantAssertion, minimum, *now);
        if (PRESPsLiveliness_isEarlier(*now, schedule.lapse)) {
            // The participant asserted within the smallest lease: no writer of the kind lapsed.
            next = schedule.nextCheck;
            walk = false;
        }
    } else if (event.livelinessKind == PRES_LIVELINESS_MANUAL_BY_TOPIC) {
        PRESPsService_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &PRES_PS_SERVICE_LIVELINESS_CHECK_s,
                          "MANUAL_BY_TOPIC writers");
    }
    if (walk && !PRESPsLiveliness_checkWriters(service, event.livelinessKind, *now, participantAssertion,
                                               &next, METHOD_NAME, worker)) {
        return 0;
    }
    uint32_t epoch = 0;
    if (event.livelinessKind == PRES_LIVELINESS_MANUAL_BY_PARTICIPANT) {
        epoch = service->manualByParticipantEpoch;
    } else if (event.livelinessKind == PRES_LIVELINESS_MANUAL_BY_TOPIC) {
        epoch = service->manualByTopicEpoch;
    } else {
        return 0;
    }
    // With no writer of the kind left the event ends; the next lease change of the kind posts
    // a new one.
    if (event.epoch != epoch || PRESPsLiveliness_isInfinite(next)) {
        return 0;
    }
    *outNewTime = next;
    *outNewSnooze = *snooze;
    return 1;
}

// ---- checking the remote writers of the readers ----

namespace {

// The leading fields of a match's read-write area, copied without claiming it.
struct PRESPsLivelinessMatchHead {
    uint32_t state;
    int32_t matched;
    uint32_t assertedServices;
};
static_assert(offsetof(PRESPsServiceReaderMatchRW, matched) == offsetof(PRESPsLivelinessMatchHead, matched) &&
                  offsetof(PRESPsServiceReaderMatchRW, assertedServices) ==
                      offsetof(PRESPsLivelinessMatchHead, assertedServices),
              "a match's state, matched flag and services are copied together");

bool PRESPsLiveliness_awaitedKnown(const PRESPsServiceReaderMatchRW &match) {
    return REDASequenceNumber_compare(&match.awaitedSn, &REDA_SEQUENCE_NUMBER_UNKNOWN) != 0;
}

// What one reader check works with: the started cursors, the times of the check, the
// participant whose times were fetched last, and the readers whose condition triggers wait.
struct PRESPsLivelinessReaderCheck {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *matchCursor;
    REDACursor *siblingCursor;  // the other channels' matches of a pair
    REDACursor *remoteWriterCursor;
    REDACursor *readerCursor;
    QAVClockTime now;
    QAVClockTime timestamp;
    bool participantKnown;
    MIGGuidPrefix participantPrefix;
    QAVClockTime participantManual;     // its last manual assertion
    QAVClockTime participantAutomatic;  // its last automatic assertion (now for the own participant)
    PRESPsServicePendingTriggers pendingTriggers;
    QAVClockTime remoteWriterMinLease;  // of the linked matches walked
};

// The remote writer's queue in the reader comes alive again.
void PRESPsLiveliness_activate(PRESPsServiceReaderRW *reader, PRESPsServiceReaderMatchRW *match,
                               bool keyless) {
    PRESPsService_activateWriterQueue(reader, match, keyless);
    if (reader->historicalDataSemaphore != nullptr && PRESPsLiveliness_awaitedKnown(*match) &&
        REDASequenceNumber_compare(&match->committedSn, &match->awaitedSn) <= 0) {
        ++reader->pendingHistoricalWriters;
    }
}

// The remote writer's queue in the reader is counted out; true when data became available.
// Marked condition triggers are remembered for firing after the walk.
bool PRESPsLiveliness_inactivate(PRESPsLivelinessReaderCheck &check, PRESPsServiceReaderRW *reader,
                                 PRESPsServiceReaderMatchRW *match, bool keyless) {
    if (reader->historicalDataSemaphore != nullptr && PRESPsLiveliness_awaitedKnown(*match) &&
        REDASequenceNumber_compare(&match->committedSn, &match->awaitedSn) <= 0) {
        --reader->pendingHistoricalWriters;
    }
    uint16_t stateMask = reader->readTrigger.stateMask;
    PRESQuerySlotChanges changes = {};
    const bool dataAvailable = keyless ? PRESPsReaderQueue_inactivateRemoteWriterQueue(
                                             reader->queue, match->keylessWriterQueue, &stateMask, &changes,
                                             &check.timestamp, &check.now) != 0
                                       : PRESCstReaderCollator_inactivateRemoteWriterQueue(
                                             reader->collator, match->keyedWriterQueue, &stateMask, &changes,
                                             &check.timestamp, &check.now) != 0;
    if (reader->historicalDataSemaphore != nullptr && PRESPsLiveliness_awaitedKnown(*match)) {
        PRESPsService_readWriterQueueCommittedSn(reader, match, keyless);
    }
    if (PRESPsService_applyReaderStates(reader, stateMask, changes, false, check.worker)) {
        PRESPsServicePendingTriggers_note(&check.pendingTriggers, reader->handle->recordWR, check.methodName);
    }
    return dataAvailable;
}

enum class PRESPsLivelinessStep { NEXT, FAIL };

// The assertions of the participant of the pair's remote writer, fetched once per run of
// matches of one participant. False for a participant that is gone already (its endpoints'
// removal is still on its way): its writers' matches stay as they are and the walk goes on.
bool PRESPsLiveliness_fetchParticipantAssertions(PRESPsLivelinessReaderCheck &check,
                                                 const PRESPsServiceReaderMatchKey &key) {
    if (check.participantKnown &&
        PRESPsServiceRemoteEndpointKey_hasPrefix(key.channelWriterGuid, check.participantPrefix)) {
        return true;
    }
    const MIGGuidPrefix prefix = PRESPsServiceRemoteEndpointKey_toGuid(key.channelWriterGuid).prefix;
    if (!PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
            check.service->participant, &check.participantManual, &check.participantAutomatic, &prefix,
            check.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, check.methodName, &QAVLOG_ANY_FAILURE_s,
                          "getLocalOrRemoteParticipantLivelinessTs");
        check.participantKnown = false;
        return false;
    }
    check.participantPrefix = prefix;
    check.participantKnown = true;
    return true;
}

// Whether the assertion that counts for the writer's liveliness kind (the later of its
// participant's and its own, or its own alone) lies within its lease of now. An automatic
// writer's samples assert it as well as its participant's messages: a writer whose participant
// asserts less often than its lease (another vendor's, which counts on the samples) stays alive
// while it writes.
bool PRESPsLiveliness_isWithinLease(const PRESPsLivelinessReaderCheck &check,
                                    const PRESLivelinessQosPolicy &liveliness,
                                    const QAVClockTime &writerAssertion) {
    QAVClockTime since = QAVClockTime_INFINITE;  // infinite: nothing to measure
    switch (liveliness.kind) {
        case PRES_LIVELINESS_AUTOMATIC:
            since = PRESPsLiveliness_isEarlier(check.participantAutomatic, writerAssertion)
                        ? writerAssertion
                        : check.participantAutomatic;
            break;
        case PRES_LIVELINESS_MANUAL_BY_PARTICIPANT:
            since = PRESPsLiveliness_isEarlier(check.participantManual, writerAssertion)
                        ? writerAssertion
                        : check.participantManual;
            break;
        case PRES_LIVELINESS_MANUAL_BY_TOPIC:
            since = writerAssertion;
            break;
        default:
            break;
    }
    QAVClockTime elapsed = QAVClockTime_ZERO;
    if (!PRESPsLiveliness_isInfinite(since)) {
        QAVClockTime_subtract(&elapsed, &check.now, &since);
    }
    return QAVClockTime_compare(&elapsed, &liveliness.leaseDuration) <= 0;
}

// The remote writer's last liveliness assertion or the latest reception of a sample of it that
// the sample path noted on any local reader's match of any of its channels.
QAVClockTime PRESPsLiveliness_lastSampleOrAssertion(const PRESPsLivelinessReaderCheck &check,
                                                    const PRESPsServiceRemoteWriterRW &writerCopy) {
    const auto *writerKey =
        static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(check.remoteWriterCursor));
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    if (writerKey == nullptr ||
        !REDACursor_lookupWeakReference(check.remoteWriterCursor, nullptr, &writerWR)) {
        return writerCopy.lastLivelinessAssertion;
    }
    PRESPsServiceMatchNotes notes = {0, PRESPsServiceMatchNotes_packTime(writerCopy.lastLivelinessAssertion)};
    const int32_t channels = writerCopy.channelCount > writerCopy.channelCapacity
                                 ? writerCopy.channelCount
                                 : writerCopy.channelCapacity;
    for (int32_t channel = 0; channel < channels; ++channel) {
        PRESPsService_foldMatchNotes(check.siblingCursor, *writerKey, writerWR, channel, &notes);
    }
    return PRESPsServiceMatchNotes_unpackTime(notes.receptionTime);
}

// The match's state changes to newState: the match, the reader and the remote writer claimed,
// tested again, moved together, then the reader hears of it.
PRESPsLivelinessStep PRESPsLiveliness_applyChange(PRESPsLivelinessReaderCheck &check,
                                                  const PRESPsServiceReaderMatchKey &matchKey,
                                                  const PRESPsServiceReaderMatchRO &matchRO,
                                                  uint32_t newState, bool alive) {
    PRESPsService *service = check.service;
    const char *const methodName = check.methodName;
    const char *const matchTable = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;
    const PRESPsServiceReaderMatchKey *key = &matchKey;
    const PRESPsServiceReaderMatchRO *ro = &matchRO;

    // f. Claim the match and test it again.
    auto *match =
        static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(check.matchCursor));
    if (match == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, matchTable);
        return PRESPsLivelinessStep::FAIL;
    }
    if (match->matched == 0 || (match->state & PRES_MATCH_STATE_CREATED) != 0 || match->state == newState) {
        REDACursor_finishReadWriteArea(check.matchCursor);
        return PRESPsLivelinessStep::NEXT;
    }

    // g. The reader, before the state moves: a match whose state changes always moves the remote
    // writer's count and the reader's queue with it.
    if (!REDACursor_gotoWeakReference(check.readerCursor, nullptr, &ro->readerWR)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        REDACursor_finishReadWriteArea(check.matchCursor);
        return PRESPsLivelinessStep::FAIL;
    }
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(check.readerCursor));
    if (reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        REDACursor_finishReadWriteArea(check.matchCursor);
        return PRESPsLivelinessStep::FAIL;
    }
    if (reader->handle == nullptr || reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(check.readerCursor);
        REDACursor_finishReadWriteArea(check.matchCursor);
        return PRESPsLivelinessStep::NEXT;
    }
    auto *remoteWriter =
        static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(check.remoteWriterCursor));
    if (remoteWriter == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(check.readerCursor);
        REDACursor_finishReadWriteArea(check.matchCursor);
        return PRESPsLivelinessStep::FAIL;
    }
    match->state = newState;
    const bool pairChanged =
        remoteWriter->channelCount <= 1 ||
        !PRESPsService_otherChannelAlive(check.siblingCursor, *key, match->remoteWriterGuid,
                                         remoteWriter->channelCount);

    // h, i. The remote writer's count and its queue in the reader.
    const bool keyless = PRESPsService_isKeylessReader(key->readerObjectId);
    bool dataAvailable = false;
    if (alive) {
        ++remoteWriter->aliveMatchCount;
        PRESPsLiveliness_activate(reader, match, keyless);
    } else {
        if (remoteWriter->aliveMatchCount > 0) {
            --remoteWriter->aliveMatchCount;
        }
        dataAvailable = PRESPsLiveliness_inactivate(check, reader, match, keyless);
    }
    const PRESPsServiceRemoteEndpointKey writerKey = match->remoteWriterGuid;

    // j. Release the match and the remote writer before anything is delivered.
    REDACursor_finishReadWriteArea(check.remoteWriterCursor);
    REDACursor_finishReadWriteArea(check.matchCursor);
    REDACursor_clearReadWriteAreaOwner(check.readerCursor);
    if (dataAvailable) {
        PRESPsService_deliverReaderDataAvailable(service, reader, check.worker);
    }

    // k. The reader hears of its pair's change.
    if (pairChanged) {
        const MIGGuid writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(writerKey);
        PRESPsService_updateReaderMatchStatus(
            service, reader, &writerGuid,
            alive ? PRES_MATCH_CHANGE_BECAME_ACTIVE : PRES_MATCH_CHANGE_BECAME_INACTIVE, check.worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                          alive ? "BECAME_ACTIVE" : "BECAME_INACTIVE");
    }

    // l. A thread waiting for historical data wakes when no writer is awaited any more.
    if (reader->historicalDataSemaphore != nullptr && reader->pendingHistoricalWriters == 0 &&
        QAVOsapiSemaphore_give(reader->historicalDataSemaphore) != QAVOsapiSemaphore_STATUS_OK) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        REDACursor_finishReadWriteArea(check.readerCursor);
        return PRESPsLivelinessStep::FAIL;
    }
    REDACursor_finishReadWriteArea(check.readerCursor);
    return PRESPsLivelinessStep::NEXT;
}

// One match of the walk, the cursor standing on it.
PRESPsLivelinessStep PRESPsLiveliness_checkMatch(PRESPsLivelinessReaderCheck &check) {
    const char *const methodName = check.methodName;
    const char *const matchTable = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;

    // a. The pair and whether it is linked.
    const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(check.matchCursor));
    const auto *ro =
        static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(check.matchCursor));
    if (key == nullptr || ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, matchTable);
        return PRESPsLivelinessStep::FAIL;
    }
    PRESPsLivelinessMatchHead head = {};
    if (!REDACursor_copyReadWriteArea(check.matchCursor, nullptr, &head, (int32_t)sizeof(head), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s, matchTable);
        return PRESPsLivelinessStep::FAIL;
    }
    if (head.matched == 0 || (head.state & PRES_MATCH_STATE_CREATED) != 0 || head.assertedServices == 0) {
        return PRESPsLivelinessStep::NEXT;
    }

    // b. The remote writer's liveliness.
    if (!REDACursor_gotoWeakReference(check.remoteWriterCursor, nullptr, &ro->remoteWriterWR)) {
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return PRESPsLivelinessStep::NEXT;
    }
    const auto *writerRO = static_cast<const PRESPsServiceRemoteWriterRO *>(
        REDACursor_getReadOnlyArea(check.remoteWriterCursor));
    if (writerRO == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return PRESPsLivelinessStep::FAIL;
    }
    PRESPsServiceRemoteWriterRW writerCopy = {};
    if (!REDACursor_copyReadWriteArea(check.remoteWriterCursor, nullptr, &writerCopy,
                                      (int32_t)sizeof(writerCopy), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return PRESPsLivelinessStep::FAIL;
    }
    const PRESLivelinessQosPolicy liveliness = writerRO->liveliness;
    if (writerCopy.valid == 0) {
        return PRESPsLivelinessStep::NEXT;  // discovery is removing it
    }
    check.remoteWriterMinLease = PRESPsLiveliness_min(check.remoteWriterMinLease, liveliness.leaseDuration);
    if (PRESPsLiveliness_isInfinite(liveliness.leaseDuration) && head.state == PRES_MATCH_STATE_ACTIVE) {
        return PRESPsLivelinessStep::NEXT;
    }

    // c. Its participant's assertions; d, e. the time since the assertion that counts for the
    // writer's kind, against its lease.
    if (!PRESPsLiveliness_fetchParticipantAssertions(check, *key)) {
        return PRESPsLivelinessStep::NEXT;
    }
    const bool alive = PRESPsLiveliness_isWithinLease(
        check, liveliness, PRESPsLiveliness_lastSampleOrAssertion(check, writerCopy));
    const uint32_t newState = alive ? PRES_MATCH_STATE_ACTIVE : PRES_MATCH_STATE_INACTIVE;
    if (newState == head.state) {
        return PRESPsLivelinessStep::NEXT;
    }

    return PRESPsLiveliness_applyChange(check, *key, *ro, newState, alive);
}

}  // namespace

int PRESPsService_onReaderLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                          const QAVClockTime *, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onReaderLivelinessEvent";
    PRESPsServiceReaderLivelinessEventStorage event = {};
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &event);
    if (service == nullptr) {
        return 0;
    }
    PRESPsService_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &PRES_PS_SERVICE_LIVELINESS_CHECK_s, "readers");

    PRESPsLivelinessReaderCheck check = {};
    check.service = service;
    check.worker = worker;
    check.methodName = METHOD_NAME;
    check.now = *now;
    check.timestamp = PRESPsService_getTimestampTime(service, *now);
    check.remoteWriterMinLease = QAVClockTime_INFINITE;

    PRESPsServiceCursorStack cursors;
    check.matchCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        false, METHOD_NAME, worker));
    if (check.matchCursor == nullptr) {
        return 0;
    }
    check.siblingCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 1, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        false, METHOD_NAME, worker));
    if (check.siblingCursor == nullptr) {
        return 0;
    }
    check.remoteWriterCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (check.remoteWriterCursor == nullptr) {
        return 0;
    }
    check.readerCursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    if (check.readerCursor == nullptr) {
        return 0;
    }

    bool walked = true;
    while (REDACursor_gotoNext(check.matchCursor)) {
        if (PRESPsLiveliness_checkMatch(check) == PRESPsLivelinessStep::FAIL) {
            walked = false;
            break;
        }
        // Between two matches no reader is claimed: a full list of triggers fires here.
        PRESPsServicePendingTriggers_fireWhenFull(&check.pendingTriggers, check.readerCursor, METHOD_NAME,
                                                  worker);
    }
    PRESPsServicePendingTriggers_fire(&check.pendingTriggers, check.readerCursor, METHOD_NAME, worker);
    cursors.finishAll();

    // A failure, a newer epoch or an infinite period ends the event; a minimum change arms the
    // check again.
    if (walked && event.epoch == service->readerLivelinessEpoch) {
        service->minRemoteWriterLease = check.remoteWriterMinLease;
        service->readerCheckPeriod = PRESPsLiveliness_readerCheckPeriodOf(service);
    }
    const QAVClockTime period = PRESPsLiveliness_readerCheckPeriodOf(service);
    if (!walked || event.epoch != service->readerLivelinessEpoch || PRESPsLiveliness_isInfinite(period)) {
        return 0;
    }
    *outNewTime = PRESPsLiveliness_sum(*now, period);
    *outNewSnooze = *snooze;
    return 1;
}

bool PRESPsService_removeAliveMatch(PRESPsServiceRemoteWriterRW *remoteWriter, uint32_t previousState) {
    if (previousState == PRES_MATCH_STATE_ACTIVE && remoteWriter->aliveMatchCount > 0) {
        --remoteWriter->aliveMatchCount;
    }
    return remoteWriter->aliveMatchCount == 0;
}

bool PRESPsService_renewRemoteWriterLiveliness(PRESPsService *service, const MIGGuid *writerGuid,
                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_renewRemoteWriterLiveliness";
    REDACursor *cursor = PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(*writerGuid);
    QAVClockTime now = QAVClockTime_ZERO;
    bool renewed = false;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key) && PRESPsLiveliness_now(service, &now)) {
        auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        } else {
            if (PRESPsLiveliness_isEarlier(rw->lastLivelinessAssertion, now)) {
                rw->lastLivelinessAssertion = now;
            }
            REDACursor_finishReadWriteArea(cursor);
            renewed = true;
        }
    }
    REDACursor_finish(cursor);
    return renewed;
}

bool PRESPsService_noteRemoteWriterLease(PRESPsService *service, const QAVClockTime *lease,
                                         const char *methodName) {
    if (!PRESPsLiveliness_isEarlier(*lease, service->minRemoteWriterLease)) {
        return true;
    }
    service->minRemoteWriterLease = *lease;
    const QAVClockTime period = PRESPsLiveliness_readerCheckPeriodOf(service);
    if (!PRESPsLiveliness_isEarlier(period, service->readerCheckPeriod)) {
        return true;
    }
    // The check armed at the longer period ends at its next firing (its epoch is past): this one
    // takes over at the shorter one.
    ++service->readerLivelinessEpoch;
    service->readerCheckPeriod = period;
    return PRESPsLiveliness_postReaderCheck(service, methodName);
}
