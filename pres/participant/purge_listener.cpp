// A pass walks the table without its lock through the worker's second "remoteParticipant"
// cursor, reading each record's unregistered flag and liveliness without claiming it where it
// can, and removes lapsed records through the first cursor (which takes the participant's area
// and the table's lock). A refusal skips one record; the pass always reschedules itself.

#include "pres/participant/purge_listener.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"

namespace {

// Used in this file only as the table name in log messages; the table itself is reached through
// the cursors.
const char *const PRES_REMOTE_PARTICIPANT_TABLE = "remoteParticipant";

#define PRESPurgeListener_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PARTICIPANT, level, methodName, __VA_ARGS__)

// unregistered and autoLivelinessTs of the record the cursor stands on: a lock-free copy
// when no writer is at work on it, else under a claim. false, logged, when neither works.
bool PRESRemoteParticipantPurgeListener_readRecord(REDACursor *cursor, int32_t *unregistered,
                                                   QAVClockTime *autoLivelinessTs, const char *methodName) {
    // Both copies have to succeed for the quick path. If the first succeeds and the second is
    // refused, the claimed path below reads both fields again, so the caller never gets one field
    // from each path.
    if (REDACursor_copyReadWriteArea(cursor, nullptr, unregistered, (int32_t)sizeof(*unregistered),
                                     (int32_t)offsetof(PRESRemoteParticipantRW, unregistered), 1) &&
        REDACursor_copyReadWriteArea(cursor, nullptr, autoLivelinessTs, (int32_t)sizeof(*autoLivelinessTs),
                                     (int32_t)offsetof(PRESRemoteParticipantRW, autoLivelinessTs), 1)) {
        return true;
    }
    // The claim is taken only to keep writers off the record while two fields are read, hence the
    // const pointer: nothing is changed through it.
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESPurgeListener_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    *unregistered = rw->unregistered;
    *autoLivelinessTs = rw->autoLivelinessTs;
    // Gives the claim back before the caller goes on. Every path that got a non-null area has to
    // come through here, or the record would stay claimed while the pass moves to the next one.
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// A quarter of a lease (infinite stays infinite): a pass runs four times per shortest lease, so
// a participant is removed within its lease and a quarter of it.
QAVClockTime PRESRemoteParticipantPurgeListener_quarter(const QAVClockTime &lease) {
    // A negative lease is handed back unchanged, because the cast to unsigned below would turn its
    // seconds into a huge positive number.
    if (QAVClockTime_isInfinite(&lease) || lease.sec < 0) {
        return lease;
    }
    // Seconds and fraction are joined into one 64-bit fixed-point number, so that the seconds lost
    // in the division carry into the fraction. A lease of 10 s gives 2 in the high word and
    // 0x80000000 in the low word, which is 2.5 s; dividing the seconds alone would give 2 s.
    const uint64_t whole = ((uint64_t)(uint32_t)lease.sec << 32 | lease.frac) >> 2;
    return QAVClockTime{(int32_t)(whole >> 32), (uint32_t)whole};
}

}  // namespace

// The listener starts with the property's check period and with started at 0. Until
// PRESRemoteParticipantPurgeListener_start is called no event exists, and a shorter lease reported
// in the meantime only changes the stored period.
PRESRemoteParticipantPurgeListener *PRESRemoteParticipantPurgeListener_initialize(
    PRESParticipant *participant) {
    const char *const METHOD_NAME = "PRESRemoteParticipantPurgeListener_initialize";
    PRESRemoteParticipantPurgeListener *listener = nullptr;
    if (QAVOsapiHeap_allocateStructure(&listener, PRESRemoteParticipantPurgeListener) == nullptr) {
        PRESPurgeListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "participant liveliness check listener");
        return nullptr;
    }
    // The heap hands out raw memory, so placement new is needed to begin the lifetime of the two
    // atomics before anything loads or stores them. The initializers follow the order of the
    // members in the struct.
    new (listener)
        PRESRemoteParticipantPurgeListener{{PRESRemoteParticipantPurgeListener_onEvent, nullptr},
                                           participant,
                                           {participant->property.remoteParticipantLivelinessCheckPeriod},
                                           {0}};
    return listener;
}

// The caller must make sure that no pass is running or can still fire: the event carries the
// listener's address, and onEvent reads the participant through it. Nothing here withdraws a
// posted event.
void PRESRemoteParticipantPurgeListener_finalize(PRESRemoteParticipantPurgeListener *listener) {
    listener->parent.onEvent = nullptr;
    listener->participant = nullptr;
    listener->detectionPeriod.store(QAVClockTime_INFINITE);
    listener->started.store(0);
    // Counterpart of the placement new in initialize: the destructor is called by hand because
    // freeing the structure only returns the memory.
    listener->~PRESRemoteParticipantPurgeListener();
    QAVOsapiHeap_freeStructure(listener);
}

// Serves both the first post and each later move of the pending event, which is why
// updateDetectionPeriod calls it again. A missing facade, an unreadable clock and a refused post
// all end in the same logged false, with started left as it was.
bool PRESRemoteParticipantPurgeListener_start(PRESRemoteParticipantPurgeListener *listener) {
    const char *const METHOD_NAME = "PRESRemoteParticipantPurgeListener_start";
    COMMENDFacade *facade = listener->participant->facade;
    QAVClockTime now = QAVClockTime_ZERO;
    bool ok = facade != nullptr && facade->clock->getTime(facade->clock, &now);
    if (ok) {
        const QAVClockTime time = PRESParticipant_addTime(now, listener->detectionPeriod.load());
        const QAVClockTime snooze = QAVClockTime_ZERO;
        // The storage is the listener's address: posting again moves the pending event.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESRemoteParticipantPurgeListener *self = listener;
        // What is stored is the pointer's value, not the listener's contents, and only
        // sizeof(self) octets of the zeroed buffer are declared as used.
        memcpy(storage, &self, sizeof(self));
        ok = facade->eventGenerator->postEvent(facade->eventGenerator, &time, &snooze, &listener->parent,
                                               storage, (int32_t)sizeof(self)) != 0;
    }
    if (!ok) {
        PRESPurgeListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                              "remote participant liveliness check event");
        return false;
    }
    listener->started.store(1);
    return true;
}

void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(PRESRemoteParticipantPurgeListener *listener,
                                                              const QAVClockTime *leaseDuration) {
    const char *const METHOD_NAME = "PRESRemoteParticipantPurgeListener_updateDetectionPeriod";
    const QAVClockTime period = PRESRemoteParticipantPurgeListener_quarter(*leaseDuration);
    // Only a shorter period is taken here; lengthening is left to the pass, which sees all the
    // leases. With a period of 5 s, a lease of 12 s gives 3 s and is stored, while a lease of 40 s
    // gives 10 s and changes nothing.
    if (PRESParticipant_compareTime(period, listener->detectionPeriod.load()) >= 0) {
        return;
    }
    listener->detectionPeriod.store(period);
    // The period is stored before the post, because start computes the event time from it. A
    // failed post is only a warning: the shorter period is already in place for the next pass to
    // use.
    if (listener->started.load() != 0 && !PRESRemoteParticipantPurgeListener_start(listener)) {
        PRESPurgeListener_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s,
                              "participant loss detection period update will be delayed");
    }
}

int PRESRemoteParticipantPurgeListener_onEvent(QAVEventGeneratorListener *listenerIn,
                                               QAVClockTime *newTimeOut, QAVClockTime *newSnoozeOut,
                                               const QAVClockTime *now, const QAVClockTime *time,
                                               const QAVClockTime *snooze, const void *storage,
                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESRemoteParticipantPurgeListener_onEvent";
    (void)time;
    (void)storage;
    // Valid only while parent is the first member of the listener, so that both have the same
    // address.
    auto *listener = reinterpret_cast<PRESRemoteParticipantPurgeListener *>(listenerIn);
    PRESParticipant *participant = listener->participant;
    // Infinite is the neutral start for a minimum. If no participant remains, its quarter is still
    // infinite and the check period is chosen below.
    QAVClockTime minimum = QAVClockTime_INFINITE;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2, false, METHOD_NAME, worker);
    if (cursor != nullptr) {
        REDACursor_gotoTop(cursor);
        while (REDACursor_gotoNext(cursor)) {
            int32_t unregistered = 0;
            QAVClockTime autoLivelinessTs = QAVClockTime_ZERO;
            // A record that cannot be read is neither removed nor counted in the minimum; the next
            // pass tries it again.
            if (!PRESRemoteParticipantPurgeListener_readRecord(cursor, &unregistered, &autoLivelinessTs,
                                                               METHOD_NAME)) {
                continue;
            }
            const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyArea(cursor));
            if (ro == nullptr) {
                PRESPurgeListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                      &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                                      PRES_REMOTE_PARTICIPANT_TABLE);
                continue;
            }
            // Both conditions are needed. A participant that is still registered stays even with a
            // lapsed lease, and one that is unregistered stays until its lease runs out; either
            // way its lease counts towards the next period.
            if (unregistered != 0 && PRESParticipant_isRemoteParticipantLeaseExpired(
                                         participant, &autoLivelinessTs, &ro->leaseDuration)) {
                const auto *key = static_cast<const MIGGuidPrefix *>(REDACursor_getKey(cursor));
                if (key == nullptr) {
                    PRESPurgeListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                          "remote participant key");
                    continue;
                }
                // Copied by value because the key pointer leads into the record that is about to
                // be removed, while the prefix is still needed for the removal and for the message
                // after it.
                const MIGGuidPrefix prefix = *key;
                PRESParticipant_logLeaseLapsed(participant, prefix, autoLivelinessTs, ro->leaseDuration,
                                               METHOD_NAME);
                if (!PRESParticipant_removeRemoteParticipantWithEndpoints(participant, nullptr, &prefix,
                                                                          worker)) {
                    PRESPurgeListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                          &PRES_PARTICIPANT_REMOVE_REMOTE_ddd, (int)prefix.hostId,
                                          (int)prefix.appId, (int)prefix.instanceId);
                }
                // Skips the minimum, so a departed participant does not keep the passes frequent.
                // If one with a 4 s lease goes and one with 20 s remains, the quarter is 5 s
                // instead of 1 s. A failed removal also ends here and is retried by a later pass.
                continue;
            }
            if (PRESParticipant_compareTime(ro->leaseDuration, minimum) < 0) {
                minimum = ro->leaseDuration;
            }
        }
        const QAVClockTime checkPeriod = participant->property.remoteParticipantLivelinessCheckPeriod;
        const QAVClockTime quarter = PRESRemoteParticipantPurgeListener_quarter(minimum);
        // This is where the period can grow again after short leases are gone. With a check period
        // of 60 s, a shortest lease of 100 s gives 25 s, while one of 400 s gives 100 s and is
        // capped at 60 s.
        listener->detectionPeriod.store(PRESParticipant_compareTime(quarter, checkPeriod) < 0 ? quarter
                                                                                              : checkPeriod);
        guard.finishAll();
    }
    *newTimeOut = PRESParticipant_addTime(*now, listener->detectionPeriod.load());
    *newSnoozeOut = *snooze;
    // Also reached when the cursor could not be started. The next time is then computed from the
    // period already stored, so a failed pass does not end the purge.
    return 1;
}
