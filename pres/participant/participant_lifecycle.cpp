// Enabling, the enable-all and destroy-all sweeps, and the steps of the participant's
// deletion. Shutdown checks everything that must be gone (topics, flow controllers, services)
// before it changes anything, so that a refused shutdown leaves a usable participant.

#include "platform/event/database_cleanup_thread.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/purge_listener.h"
#include "pres/participant/service.h"

namespace {

// The out-parameter is optional: a caller that passes null gets the bool result and nothing more.
// Callers below store PRES_RETCODE_ERROR first and PRES_RETCODE_OK last, so an early return in
// between already carries a failure.
void PRESParticipant_setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Shutdown's order of starting the cursors; the string table's comes first, on its own.
constexpr int32_t PRES_PARTICIPANT_SHUTDOWN_CURSORS[] = {PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                         PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                         PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                         PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER,
                                                         PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT,
                                                         PRES_PARTICIPANT_TABLE_IGNORED_ENTITY,
                                                         PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
                                                         PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE,
                                                         PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
                                                         PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE};

// The order in which shutdown removes the tables, which differs from the order in which it starts
// them. Both cover the same eleven tables, counting the string table that is started on its own. A
// table added here must also be started, because PRESShutdownCursors::of gives null for one that
// was not.
constexpr int32_t PRES_PARTICIPANT_SHUTDOWN_REMOVAL[] = {
    PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT,  PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
    PRES_PARTICIPANT_TABLE_LOCAL_TYPE,          PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
    PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER,     PRES_PARTICIPANT_TABLE_STRING,
    PRES_PARTICIPANT_TABLE_IGNORED_ENTITY,      PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
    PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
    PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE};

// The worker's started cursor of every table, finished in reverse order on every exit.
class PRESShutdownCursors {
public:
    // The pre-decrement makes the last cursor started the first one finished: with three started,
    // the indices go 2, 1, 0. Cursors that failed to start were never stored, so they are not
    // finished here.
    ~PRESShutdownCursors() {
        while (count_ > 0) {
            REDACursor_finish(cursors_[--count_]);
        }
    }
    // Looks up the worker's own cursor for the table and starts it without locking; shutdown locks
    // each table just before removing it. A successful cursor is stored twice, by start order for
    // the destructor and by table for of(). Start a table at most once per object: the array has
    // PRES_PARTICIPANT_TABLE_COUNT places and the index is not checked.
    REDACursor *start(PRESParticipant *participant, int32_t table, const char *methodName,
                      REDAWorker *worker) {
        // A table without a per-worker cursor entry is handled like a cursor that will not start:
        // logged under the table's name, with null returned.
        REDACursorPerWorker *perWorker = participant->cursors[table];
        auto *cursor =
            perWorker != nullptr
                ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, perWorker->objectPerWorker))
                : nullptr;
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                                PRES_PARTICIPANT_TABLE_NAMES[table]);
            return nullptr;
        }
        cursors_[count_++] = cursor;
        byTable_[table] = cursor;
        return cursor;
    }
    // Null for a table whose cursor was never started or failed to start, so use it only after
    // start has succeeded for that table.
    REDACursor *of(int32_t table) const { return byTable_[table]; }

private:
    // Indexed by start order, with count_ entries in use. PRESParticipantCursorGuard has room for
    // four cursors, too few for the eleven that shutdown holds at once.
    REDACursor *cursors_[PRES_PARTICIPANT_TABLE_COUNT] = {};
    // The same cursors indexed by table number, which lets the removal loop follow an order of its
    // own.
    REDACursor *byTable_[PRES_PARTICIPANT_TABLE_COUNT] = {};
    int32_t count_ = 0;
};

}  // namespace

// Takes over the three locator policies and marks the participant enabled, all inside the
// exclusive area. Calling it on an enabled participant succeeds without effect: the new locators
// are ignored and autoenableOut stays 0, so a caller does not enable the created entities a second
// time. The locator pointers are read without a null check whenever the participant is not yet
// enabled.
bool PRESParticipant_enable(PRESParticipant *participant, int32_t *autoenableOut,
                            const PRESLocatorQosPolicy *defaultUnicastLocators,
                            const PRESLocatorQosPolicy *metatrafficUnicastLocators,
                            const PRESLocatorQosPolicy *metatrafficMulticastLocators, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_enable";
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    if (autoenableOut != nullptr) {
        *autoenableOut = 0;
    }
    if (participant->state != PRES_PARTICIPANT_STATE_ENABLED) {
        participant->property.defaultUnicastLocators = *defaultUnicastLocators;
        participant->property.metatrafficUnicastLocators = *metatrafficUnicastLocators;
        participant->property.metatrafficMulticastLocators = *metatrafficMulticastLocators;
        // The release store comes after the locators are written. PRESParticipant_cleanup reads
        // the state with acquire before it enters the exclusive area, so a thread that sees
        // ENABLED there also sees the finished property.
        participant->state.store(PRES_PARTICIPANT_STATE_ENABLED, std::memory_order_release);
        if (autoenableOut != nullptr) {
            *autoenableOut = participant->property.autoenableCreatedEntities;
        }
        participant->lastLivelinessRefresh = PRESParticipant_now(participant);
        // The liveliness check is optional. If its listener cannot be started, that is only
        // logged: the participant stays enabled and the call still returns true.
        if (participant->property.remoteParticipantLivelinessCheck != 0 &&
            !PRESRemoteParticipantPurgeListener_start(participant->purgeListener)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                "start checking remote participant liveliness");
        }
    }
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    return true;
}

// Tells the configuration listener that the participant is enabled, handing it the property with
// the locators that PRESParticipant_enable stored. The state is not checked here, so calling the
// two in the right order is up to the caller. The callback runs inside the exclusive area. A
// missing listener or callback is no failure.
bool PRESParticipant_postEnable(PRESParticipant *participant, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_postEnable";
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    PRESLocalParticipantConfigListener *listener = participant->localParticipantConfigListener;
    if (listener != nullptr && listener->onParticipantEnabled != nullptr) {
        listener->onParticipantEnabled(listener, &participant->guid, &participant->property, worker);
    }
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    return true;
}

// Enables the local topics first, then lets each service enable its own entities. One failure does
// not stop the sweep, so as much as possible gets enabled; only a topic cursor that cannot be
// started ends it early. With several failures, failReason holds the reason of the last one.
bool PRESParticipant_enableAllEntities(PRESParticipant *participant, int32_t *failReason,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_enableAllEntities";
    PRESParticipant_setReason(failReason, PRES_RETCODE_ERROR);
    bool ok = true;
    {
        // The inner scope finishes the topic cursor before any service is called.
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        while (REDACursor_gotoNext(cursor)) {
            int32_t reason = PRES_RETCODE_OK;
            if (!PRESParticipant_enableOneTopicWithCursor(participant, &reason, cursor, worker)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ENABLE_FAILURE_s, "localTopic");
                // Overwrites the reason of an earlier failure: if a topic fails with one code and
                // a service later fails with another, the caller sees the service's code.
                PRESParticipant_setReason(failReason, reason);
                ok = false;
            }
        }
    }
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        int32_t reason = PRES_RETCODE_OK;
        if (!node->service->enableAllEntities(node->service, &reason, worker)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ENABLE_FAILURE_s, "service");
            PRESParticipant_setReason(failReason, reason);
            ok = false;
        }
    }
    if (ok) {
        PRESParticipant_setReason(failReason, PRES_RETCODE_OK);
    }
    return ok;
}

// Destroys from the dependents down: the services' entities, then content-filtered topics, topics
// and flow controllers. A topic's endpoint count includes writers, readers and content-filtered
// topics, and a flow controller counts its writers, so the users have to go before what they use.
// A failed deletion does not stop the later sweeps, but a cursor that cannot be started returns at
// once. Vendor-specific records are left in place and do not count as failures.
bool PRESParticipant_destroyAllEntities(PRESParticipant *participant, int32_t *failReason,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyAllEntities";
    PRESParticipant_setReason(failReason, PRES_RETCODE_ERROR);
    bool ok = true;
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        int32_t reason = PRES_RETCODE_OK;
        if (!node->service->destroyAllEntities(node->service, &reason, worker)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                "service entities");
            PRESParticipant_setReason(failReason, reason);
            ok = false;
        }
    }
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        while (REDACursor_gotoNext(cursor)) {
            // The area opened here is closed by REDACursor_finishReadWriteArea at the end of the
            // loop body when the record stays. After a successful deletion the record is gone, so
            // that path skips the closing call.
            auto *rw = static_cast<PRESContentFilteredTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
            if (rw == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    "contentFilteredTopic");
                continue;
            }
            if (rw->imutable.vendorSpecific == 0) {
                int32_t reason = PRES_RETCODE_OK;
                if (!PRESParticipant_destroyOneContentFilteredTopicWithCursor(participant, &reason, cursor,
                                                                              rw, worker)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                        "content filtered topic");
                    PRESParticipant_setReason(failReason, reason);
                    ok = false;
                } else {
                    // The walk starts over after each removal, and it ends because every restart
                    // has one record fewer. With records V, A, B and V vendor-specific: V is
                    // passed, A removed, V passed, B removed, V passed, end. A record that failed
                    // before is tried again after a later removal, but ok stays false even if the
                    // retry succeeds.
                    REDACursor_gotoTop(cursor);  // a removed record leaves the walk
                    continue;
                }
            }
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        while (REDACursor_gotoNext(cursor)) {
            auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
            if (rw == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    "localTopic");
                continue;
            }
            // Vendor-specific topics survive this sweep, yet PRESParticipant_shutdown counts every
            // record of the table. They have to be destroyed some other way before a shutdown can
            // succeed.
            if (rw->property.vendorSpecific == 0) {
                int32_t reason = PRES_RETCODE_OK;
                if (!PRESParticipant_destroyOneTopicWithCursor(participant, &reason, cursor, rw, true,
                                                               worker)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "topic");
                    PRESParticipant_setReason(failReason, reason);
                    ok = false;
                } else {
                    REDACursor_gotoTop(cursor);  // a removed record leaves the walk
                    continue;
                }
            }
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        while (REDACursor_gotoNext(cursor)) {
            auto *rw = static_cast<PRESFlowControllerRW *>(REDACursor_modifyReadWriteArea(cursor));
            if (rw == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    "flowController");
                continue;
            }
            // As with topics, a vendor-specific flow controller that is left here still makes
            // PRESParticipant_shutdown refuse.
            if (rw->isVendorSpecific == 0) {
                int32_t reason = PRES_RETCODE_OK;
                if (!PRESParticipant_destroyOneFlowControllerWithCursor(participant, &reason, cursor, rw,
                                                                        worker)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                        "flow controller");
                    PRESParticipant_setReason(failReason, reason);
                    ok = false;
                } else {
                    REDACursor_gotoTop(cursor);
                    continue;
                }
            }
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    // OK is reported only when no sweep recorded a failure; otherwise failReason keeps the last
    // reason stored.
    if (ok) {
        PRESParticipant_setReason(failReason, PRES_RETCODE_OK);
    }
    return ok;
}

// Announces the coming deletion to the configuration listener at most once, however often it is
// called. Repeated calls return true without a callback, so a deletion that was refused later on
// can be tried again. The callback runs inside the exclusive area.
bool PRESParticipant_preShutdown(PRESParticipant *participant, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_preShutdown";
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    if (participant->preShutdownDone == 0) {
        PRESLocalParticipantConfigListener *listener = participant->localParticipantConfigListener;
        if (listener != nullptr && listener->onBeforeParticipantDeleted != nullptr) {
            listener->onBeforeParticipantDeleted(listener, &participant->guid, worker);
        }
        // Set even when there is no listener, and inside the exclusive area, so that two workers
        // cannot both find it zero.
        participant->preShutdownDone = 1;
    }
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    return true;
}

// Wakes the active facade ahead of the deletion and then moves the state to WOKEN. A participant
// with a passive facade, or with none, skips the wakeup and only changes state. When the wakeup
// fails the state is left alone, so PRESParticipant_cleanup goes on working for an enabled
// participant.
bool PRESParticipant_preShutdownWakeup(PRESParticipant *participant, int32_t *failReason,
                                       REDAWorker *worker) {
    PRESParticipant_setReason(failReason, PRES_RETCODE_ERROR);
    if (participant->property.passiveFacade == 0 && participant->facade != nullptr &&
        !COMMENDActiveFacade_preShutdownWakeup(participant->facade, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_preShutdownWakeup",
                            &QAVLOG_DELETION_FAILURE_s, "facade");
        return false;
    }
    // From this store on, PRESParticipant_cleanup returns before touching the services, since it
    // runs only in the ENABLED state.
    participant->state.store(PRES_PARTICIPANT_STATE_WOKEN, std::memory_order_release);
    PRESParticipant_setReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Counts every local topic record, vendor-specific ones included, without locking the table. The
// result is also false when the cursor cannot be started, so false alone does not prove that the
// table is empty.
bool PRESParticipant_hasTopic(PRESParticipant *participant, REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, "PRESParticipant_hasTopic", worker);
    return cursor != nullptr && REDACursor_getTableRecordCount(cursor) >= 1;
}

// Runs in phases, each entered only while ok holds: start all cursors and count what must be gone,
// unregister the types, shut down the active facade and wake its timer, remove the tables, and
// last store the SHUT_DOWN state. A refusal because something is left gives
// PRES_RETCODE_PRECONDITION_NOT_MET; other failures keep the PRES_RETCODE_ERROR stored at entry.
bool PRESParticipant_shutdown(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_shutdown";
    PRESParticipant_setReason(failReason, PRES_RETCODE_ERROR);
    bool result = false;
    {
        PRESShutdownCursors cursors;
        bool ok = cursors.start(participant, PRES_PARTICIPANT_TABLE_STRING, METHOD_NAME, worker) != nullptr;
        // Everything that must be gone is counted first: a refused shutdown unregisters no
        // type and removes no table, so the participant stays usable.
        for (int32_t table : PRES_PARTICIPANT_SHUTDOWN_CURSORS) {
            if (!ok) {
                break;
            }
            // Every cursor is started before anything is removed, which also guarantees that of()
            // has a cursor for each table in the removal loop.
            REDACursor *cursor = cursors.start(participant, table, METHOD_NAME, worker);
            if (cursor == nullptr) {
                ok = false;
            } else if (table == PRES_PARTICIPANT_TABLE_LOCAL_TOPIC ||
                       table == PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER) {
                // Only these two tables block a shutdown by their record count. The first one
                // found non-empty ends the loop, so topics are reported before flow controllers
                // and the two never appear together.
                const int32_t count = REDACursor_getTableRecordCount(cursor);
                if (count > 0) {
                    PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME,
                                        table == PRES_PARTICIPANT_TABLE_LOCAL_TOPIC
                                            ? &PRES_PARTICIPANT_HAS_TOPICS_d
                                            : &PRES_PARTICIPANT_HAS_FLOW_CONTROLLERS_d,
                                        count);
                    PRESParticipant_setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
                    ok = false;
                }
            }
        }
        if (ok && participant->services.count > 0) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_HAS_SERVICES_d,
                                participant->services.count);
            PRESParticipant_setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
            ok = false;
        }
        // From this step on the participant is being changed. The null passed for the reason means
        // that a failure here reaches the caller as PRES_RETCODE_ERROR.
        if (ok && !PRESParticipant_unregisterAllTypes(participant, nullptr, worker)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                "unregisterAllTypes");
            ok = false;
        }
        if (ok && participant->property.passiveFacade == 0) {
            if (!COMMENDActiveFacade_shutdown(participant->facade, worker)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "facade");
                ok = false;
            } else {
                // The database is treated as an active one only in this branch, where the facade
                // is active. A missing database or timer counts as a failure, just like a wakeup
                // that returns false.
                auto *activeDatabase = static_cast<QAVEventActiveDatabase *>(participant->database);
                QAVEventTimer *timer = activeDatabase != nullptr ? activeDatabase->timer : nullptr;
                if (timer == nullptr || !timer->wakeup(timer)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                        "wake up db");
                    ok = false;
                }
            }
        }
        // Stops at the first table that cannot be locked or removed; the ones after it stay as
        // they are.
        for (int32_t table : PRES_PARTICIPANT_SHUTDOWN_REMOVAL) {
            if (!ok) {
                break;
            }
            REDACursor *cursor = cursors.of(table);
            if (!REDACursor_lockTable(cursor) || !REDACursor_removeTable(cursor, nullptr, nullptr)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                                    PRES_PARTICIPANT_TABLE_NAMES[table]);
                ok = false;
            } else {
                // Each reference is invalidated right after its own table goes, so if a later
                // removal fails, the array still shows exactly which tables this loop removed.
                participant->tables[table] = REDA_WEAK_REFERENCE_INVALID;
            }
        }
        // Reached with ok still true only when every table was removed, so SHUT_DOWN is never
        // stored for a partial shutdown.
        if (ok) {
            participant->state.store(PRES_PARTICIPANT_STATE_SHUT_DOWN, std::memory_order_release);
            PRESParticipant_setReason(failReason, PRES_RETCODE_OK);
            result = true;
        }
    }
    // By now the scope above has closed and all cursors are finished. The listener is called after
    // a refused or failed shutdown as well and is not told the result, so a retry calls it again.
    PRESLocalParticipantConfigListener *listener = participant->localParticipantConfigListener;
    if (listener != nullptr && listener->onParticipantShutdown != nullptr) {
        listener->onParticipantShutdown(listener, &participant->guid, worker);
    }
    return result;
}

// Gives each service that has a cleanup function the chance to run it, inside the exclusive area.
// A participant that is not yet enabled, already woken or shut down is left alone without a log
// message, as that is an expected case. There is no result to return: trouble with the exclusive
// area is only logged.
void PRESParticipant_cleanup(PRESParticipant *participant, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_cleanup";
    // On the cleanup thread, while the owner may be waking the participant up for its deletion.
    if (participant->state.load(std::memory_order_acquire) != PRES_PARTICIPANT_STATE_ENABLED) {
        return;
    }
    // Without the exclusive area no service is called; this round of cleanup is simply skipped.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
        return;
    }
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        if (node->service->cleanup != nullptr) {  // a service may have nothing to clean up
            node->service->cleanup(node->service, worker);
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
    }
}
