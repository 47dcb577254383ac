// The times the liveliness events of the services compare with leases: the last assertion
// (written by every writing thread, lock-free since writers hold their own areas),
// the last refresh and a pending manual assertion (written without the participant's area),
// and the automatic update period, the smallest any service asks for (under the area).

#include <atomic>
#include <cstddef>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"

namespace {

bool PRESParticipant_enterAreaOrLogWorker(PRESParticipant *participant, const char *methodName,
                                          REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_EA_FAILURE_s, worker->name);
        return false;
    }
    return true;
}

void PRESParticipant_leaveAreaOrLogWorker(PRESParticipant *participant, const char *methodName,
                                          REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_EA_FAILURE_s, worker->name);
    }
}

}  // namespace

// Every user write asserts the participant's liveliness here, from inside its writer's area, so
// it takes no lock: the time is one lock-free store (the last writer's time, as the readers of
// it always had), and the pending flag is stored only when it changes, so that writing threads
// do not keep taking each other's cache line. Relaxed is enough: nothing else is published
// through these two, and the liveliness events only compare the time with leases.
static_assert(std::atomic<QAVClockTime>::is_always_lock_free, "a liveliness update takes no lock");

bool PRESParticipant_updateLiveliness(PRESParticipant *participant, const QAVClockTime *time,
                                      REDAWorker *worker) {
    (void)worker;
    if (participant->manualLivelinessPending.load(std::memory_order_relaxed) == 0) {
        participant->manualLivelinessPending.store(1, std::memory_order_relaxed);
    }
    participant->lastLivelinessUpdate.store(*time, std::memory_order_relaxed);
    return true;
}

bool PRESParticipant_getLastLivelinessUpdate(PRESParticipant *participant, QAVClockTime *timeOut,
                                             REDAWorker *worker) {
    (void)worker;
    *timeOut = participant->lastLivelinessUpdate.load(std::memory_order_relaxed);
    return true;
}

bool PRESParticipant_assertLiveliness(PRESParticipant *participant, REDAWorker *worker) {
    participant->manualLivelinessPending.store(1, std::memory_order_relaxed);
    const QAVClockTime now = PRESParticipant_now(participant);
    PRESParticipant_updateLiveliness(participant, &now, worker);
    return true;
}

bool PRESParticipant_refresh(PRESParticipant *participant, QAVClockTime *timeOut, REDAWorker *worker) {
    if (participant->manualLivelinessPending.load(std::memory_order_relaxed) != 0) {
        return PRESParticipant_refreshInternal(participant, timeOut, worker);
    }
    *timeOut = participant->lastLivelinessRefresh;
    return true;
}

bool PRESParticipant_refreshInternal(PRESParticipant *participant, QAVClockTime *timeOut,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_refreshInternal";
    participant->manualLivelinessPending.store(0, std::memory_order_relaxed);
    participant->lastLivelinessRefresh = PRESParticipant_now(participant);
    if (timeOut != nullptr) {
        *timeOut = participant->lastLivelinessRefresh;
    }
    // The listener is read under the participant's area but called after it is left: the
    // liveliness channel it calls writes the participant's message, which claims a writer whose
    // area ranks below the participant's and could not be entered while that is held.
    if (!PRESParticipant_enterAreaOrLogWorker(participant, METHOD_NAME, worker)) {
        return false;
    }
    PRESParticipantConfigListener *listener = participant->participantConfigListener;
    PRESParticipant_leaveAreaOrLogWorker(participant, METHOD_NAME, worker);
    if (listener != nullptr && listener->onManualLivelinessRefresh != nullptr) {
        listener->onManualLivelinessRefresh(listener, worker);
    }
    return true;
}

bool PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(PRESParticipant *participant,
                                                             QAVClockTime *manualTimeOut,
                                                             QAVClockTime *automaticTimeOut,
                                                             const MIGGuidPrefix *guidPrefix,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getLocalOrRemoteParticipantLivelinessTs";
    const MIGGuidPrefix &own = participant->guid.prefix;
    if (guidPrefix->hostId == own.hostId && guidPrefix->appId == own.appId &&
        guidPrefix->instanceId == own.instanceId) {
        *manualTimeOut = participant->lastLivelinessRefresh;
        *automaticTimeOut = PRESParticipant_now(participant);
        return true;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            "remoteParticipant");
        return false;
    }
    QAVClockTime times[2];
    static_assert(offsetof(PRESRemoteParticipantRW, autoLivelinessTs) ==
                      offsetof(PRESRemoteParticipantRW, manualLivelinessTs) + sizeof(QAVClockTime),
                  "the two liveliness times are copied together");
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, times, (int32_t)sizeof(times),
                                      (int32_t)offsetof(PRESRemoteParticipantRW, manualLivelinessTs), 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s, "remoteParticipant");
        return false;
    }
    *manualTimeOut = times[0];
    *automaticTimeOut = times[1];
    return true;
}

bool PRESParticipant_setLivelinessUpdateRate(PRESParticipant *participant, PRESService *service,
                                             const QAVClockTime *rate, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_setLivelinessUpdateRate";
    if (!PRESParticipant_enterAreaOrLogWorker(participant, METHOD_NAME, worker)) {
        return false;
    }
    QAVClockTime minimum = QAVClockTime_INFINITE;
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        if (node->service == service) {
            node->livelinessUpdateRate = *rate;
        }
        if (PRESParticipant_compareTime(node->livelinessUpdateRate, minimum) < 0) {
            minimum = node->livelinessUpdateRate;
        }
    }
    // Every infinite period counts as the same one, whatever its fraction.
    if (minimum.sec == QAVClockTime_INFINITE_SEC) {
        minimum = QAVClockTime_INFINITE;
    }
    if (PRESParticipant_compareTime(minimum, participant->livelinessUpdateRate) != 0) {
        participant->livelinessUpdateRate = minimum;
        PRESParticipantConfigListener *listener = participant->participantConfigListener;
        if (listener != nullptr && listener->onLivelinessUpdateRateChanged != nullptr) {
            listener->onLivelinessUpdateRateChanged(listener, &minimum, worker);
        }
    }
    PRESParticipant_leaveAreaOrLogWorker(participant, METHOD_NAME, worker);
    return true;
}
