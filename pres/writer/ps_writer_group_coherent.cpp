// A publisher's coherent sets and its suspension of publications.
//
// The publisher's record is claimed for the whole call (its exclusive area also guards its
// writers' records); the writers are visited one at a time through the worker's group-walk
// cursor on "pres psWriter". A writer's coherent-set mark says that its history holds an open
// set of this publisher: set by the outermost begin (and at the creation of a writer inside a
// set), cleared by the close. A close that fails part-way leaves the publisher's depth at 1, so
// the set stays open and the caller may end it again; the writers closed already carry no mark
// and are not closed twice. Otherwise a failed end would leave the remaining writers' sets open
// for good, and the coherent readers of those writers would hold the set's samples forever.

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_group_access_internal.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

namespace {

// The publisher is claimed with a slot that the writers' own callbacks (on this thread, during
// the hand-offs) do not use; the writers are walked with the group walk's slot.
constexpr int32_t PRES_PS_WRITER_GROUP_COHERENT_PUBLISHER_CURSOR = 1;
constexpr int32_t PRES_PS_WRITER_GROUP_COHERENT_WRITER_CURSOR = 1;

// One call: its publisher, kept claimed for the whole call, and its reason.
struct PRESPsWriterGroupCoherent {
    PRESPsService *service = nullptr;
    uint32_t publisherId = 0;
    int32_t *reason = nullptr;  // never NULL once opened
    const char *methodName = nullptr;
    REDAWorker *worker = nullptr;
    int32_t ownReason = PRES_RETCODE_ERROR;
    PRESPsGroupAccessClaim claim;
};

// The publisher's record, claimed, when the publisher is enabled; NULL, logged.
PRESPsWriterGroupRW *PRESPsWriterGroupCoherent_claimPublisher(PRESPsGroupAccessClaim *claim,
                                                              PRESPsWriterGroup *publisher,
                                                              const char *methodName, REDAWorker *worker) {
    auto *service = reinterpret_cast<PRESPsService *>(publisher->head.service);
    auto *record = static_cast<PRESPsWriterGroupRW *>(PRESPsGroupAccess_findRecord(
        claim, service->writerGroupTable, PRES_PS_WRITER_GROUP_COHERENT_PUBLISHER_CURSOR,
        PRES_PS_SERVICE_WRITER_GROUP_TABLE, publisher->recordWR, PRESPsGroupAccess_writerGroupHandle,
        methodName, worker));
    if (record != nullptr && record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s,
                              PRES_PS_SERVICE_WRITER_GROUP_TABLE);
        return nullptr;
    }
    return record;
}

QAVClockTime PRESPsWriterGroupCoherent_now(const PRESPsWriterGroupCoherent &c) {
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = c.service->facade->clock;
    clock->getTime(clock, &now);
    return now;
}

// Visits the publisher's writers in key order, each record claimed through the walk's cursor
// for the visit; false at the first visit that fails or when a record cannot be had (logged).
template <typename Visit>
bool PRESPsWriterGroupCoherent_walkWriters(const PRESPsWriterGroupCoherent &c, Visit visit) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(&c.service->writerTable, PRES_PS_WRITER_GROUP_COHERENT_WRITER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_TABLE, false, c.methodName, c.worker));
    if (cursor == nullptr) {
        return false;
    }
    const PRESPsServiceEndpointKey first = {c.publisherId, 0};
    for (bool at = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first) != 0; at;
         at = REDACursor_gotoNext(cursor) != 0) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_GET_FAILURE_s,
                                  PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        if (key->groupObjectId != c.publisherId) {
            break;
        }
        auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (writer == nullptr) {
            PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, c.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                  PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        const bool visited = visit(writer, cursor);
        REDACursor_finishReadWriteArea(cursor);
        if (!visited) {
            return false;
        }
    }
    return true;
}

// The flush pass: every batching writer's batch in progress goes into its history, so that the
// set's end follows all of its samples.
bool PRESPsWriterGroupCoherent_flushWriter(const PRESPsWriterGroupCoherent &c, PRESPsServiceWriterRW *writer,
                                           REDACursor *cursor, const QAVClockTime &now) {
    if (writer->batch.enable == 0) {
        return true;
    }
    int32_t flushReason = PRES_RETCODE_ERROR;
    if (PRESPsWriter_flushBatchWithCursor(&flushReason, c.service, writer, cursor, 1, 1, &now, c.worker)) {
        return true;
    }
    if (flushReason == PRES_RETCODE_TIMEOUT) {
        *c.reason = PRES_RETCODE_TIMEOUT;
    } else {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s, "flush batch");
    }
    return false;
}

// The writer's history closes its set (waiting while the set's end is still on loan), and the
// samples that end it go to the engine as a write's do. The operation frame gives every loan
// back, also after a failed hand-off (the samples stay in the history).
bool PRESPsWriterGroupCoherent_closeWriter(const PRESPsWriterGroupCoherent &c, PRESPsServiceWriterRW *writer,
                                           REDACursor *cursor) {
    if (writer->createdInCoherentSet == 0) {
        return true;  // closed by an earlier end that failed later on
    }
    writer->createdInCoherentSet = 0;
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return true;
    }
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_beginWithCursor(&op, writer->handle, writer, cursor, c.reason, c.methodName,
                                               c.worker)) {
        return false;
    }
    // The history's callbacks on this thread claim the record through cursors of their own.
    REDACursor_clearReadWriteAreaOwner(cursor);
    // The end of a set reports no first available numbers: the engine is handed zero ones, as
    // the frame does not clear its slots.
    memset(op.firstAvailableSns, 0, sizeof(op.firstAvailableSns));
    memset(op.firstAvailableHistorySns, 0, sizeof(op.firstAvailableHistorySns));
    QAVClockTime now = QAVClockTime_ZERO;
    bool closed = false;
    while (op.record != nullptr) {
        now = PRESPsWriterGroupCoherent_now(c);
        int32_t historyReason = 0;
        if (PRESWriterHistoryDriver_endCoherentChanges(op.record->historyDriver, &historyReason, op.produced,
                                                       &op.producedCount, op.producedSessions)) {
            closed = true;
            break;
        }
        if (historyReason != PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION) {
            PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                                  "collator endCoherentChanges");
            break;
        }
        if (!PRESPsWriterOperation_waitForRoom(&op, historyReason)) {
            break;
        }
    }
    const uint32_t noFilter[2] = {0, 0};
    const QAVClockTime noBlocking = QAVClockTime_ZERO;
    const bool handed = closed && PRESPsWriterOperation_handOff(&op, PRES_PS_WRITER_HAND_OFF_WRITE, &now,
                                                                noFilter, &noBlocking);
    // No spin throttle: the end of a set is no write the application paces.
    PRESPsWriterOperation_end(&op, false);
    return handed;
}

// The flush and close passes of the outermost end.
bool PRESPsWriterGroupCoherent_flushAndClose(const PRESPsWriterGroupCoherent &c) {
    const QAVClockTime now = PRESPsWriterGroupCoherent_now(c);
    return PRESPsWriterGroupCoherent_walkWriters(c,
                                                 [&](PRESPsServiceWriterRW *writer, REDACursor *cursor) {
                                                     return PRESPsWriterGroupCoherent_flushWriter(
                                                         c, writer, cursor, now);
                                                 }) &&
           PRESPsWriterGroupCoherent_walkWriters(c, [&](PRESPsServiceWriterRW *writer, REDACursor *cursor) {
               return PRESPsWriterGroupCoherent_closeWriter(c, writer, cursor);
           });
}

// The start of all four operations: the reason set to PRES_RETCODE_ERROR, the enabled
// publisher's record claimed; NULL, logged.
PRESPsWriterGroupRW *PRESPsWriterGroupCoherent_open(PRESPsWriterGroupCoherent *c,
                                                    PRESPsWriterGroup *publisher, int32_t *reason,
                                                    const char *methodName, REDAWorker *worker) {
    c->service = reinterpret_cast<PRESPsService *>(publisher->head.service);
    c->publisherId = publisher->head.guid.objectId;
    c->reason = reason != nullptr ? reason : &c->ownReason;
    *c->reason = PRES_RETCODE_ERROR;
    c->methodName = methodName;
    c->worker = worker;
    return PRESPsWriterGroupCoherent_claimPublisher(&c->claim, publisher, methodName, worker);
}

}  // namespace

bool PRESPsWriterGroup_beginCoherentChanges(PRESPsWriterGroup *publisher, int32_t *reason,
                                            REDAWorker *worker) {
    PRESPsWriterGroupCoherent c;
    PRESPsWriterGroupRW *record = PRESPsWriterGroupCoherent_open(
        &c, publisher, reason, "PRESPsWriterGroup_beginCoherentChanges", worker);
    if (record == nullptr) {
        return false;
    }
    ++record->coherentChangesCount;
    if (record->coherentChangesCount > 1 || record->property.presentation.coherent_access == 0) {
        return true;
    }
    return PRESPsWriterGroupCoherent_walkWriters(c, [](PRESPsServiceWriterRW *writer, REDACursor *) {
        writer->createdInCoherentSet = 1;
        if (writer->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
            PRESWriterHistoryDriver_beginCoherentChanges(writer->historyDriver);
        }
        return true;
    });
}

bool PRESPsWriterGroup_endCoherentChanges(PRESPsWriterGroup *publisher, int32_t *reason, REDAWorker *worker) {
    PRESPsWriterGroupCoherent c;
    PRESPsWriterGroupRW *record =
        PRESPsWriterGroupCoherent_open(&c, publisher, reason, "PRESPsWriterGroup_endCoherentChanges", worker);
    if (record == nullptr) {
        return false;
    }
    if (record->coherentChangesCount == 0) {
        *c.reason = PRES_RETCODE_NO_COHERENT_SET_BEGUN;
        return false;
    }
    --record->coherentChangesCount;
    if (record->coherentChangesCount > 0 || record->property.presentation.coherent_access == 0) {
        return true;
    }
    if (!PRESPsWriterGroupCoherent_flushAndClose(c)) {
        // The set stays open: an end may be asked again and closes the writers still marked.
        record->coherentChangesCount = 1;
        return false;
    }
    return true;
}

bool PRESPsWriterGroup_suspendPublications(PRESPsWriterGroup *publisher, int32_t *reason,
                                           REDAWorker *worker) {
    PRESPsWriterGroupCoherent c;
    PRESPsWriterGroupRW *record = PRESPsWriterGroupCoherent_open(
        &c, publisher, reason, "PRESPsWriterGroup_suspendPublications", worker);
    if (record == nullptr) {
        return false;
    }
    ++record->suspensionCount;
    return true;
}

bool PRESPsWriterGroup_resumePublications(PRESPsWriterGroup *publisher, int32_t *reason, REDAWorker *worker) {
    PRESPsWriterGroupCoherent c;
    PRESPsWriterGroupRW *record =
        PRESPsWriterGroupCoherent_open(&c, publisher, reason, "PRESPsWriterGroup_resumePublications", worker);
    if (record == nullptr) {
        return false;
    }
    if (record->suspensionCount == 0) {
        *c.reason = PRES_RETCODE_NOT_SUSPENDED;
        return false;
    }
    --record->suspensionCount;
    return true;
}
