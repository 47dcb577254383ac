// Publishers and subscribers as a whole: their lock, the walks over their members, the
// subscriber's data-on-readers status, its access pairs and its notification.
//
// A group's lock is the exclusive area of its record, which also guards its members' records:
// an iterator's steps claim member records while the walk holds the lock, so no other thread
// sees a member half-refreshed.

#include "pres/service/ps_group_access.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_group_access_internal.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_service_internal.h"

// ---- what the group operations share ----

void *PRESPsGroupAccess_findRecord(PRESPsGroupAccessClaim *claim, const PRESPsServiceTable &table,
                                   int32_t slot, const char *tableName, const REDAWeakReference &recordWR,
                                   const PRESGroup *(*handleOf)(const void *area), const char *methodName,
                                   REDAWorker *worker) {
    // The cursor is kept in the claim, so both it and the record stay held after this function
    // returns, for as long as the caller's claim object lives.
    claim->cursor =
        claim->cursors.push(PRESPsService_startCursor(&table, slot, tableName, false, methodName, worker));
    if (claim->cursor == nullptr) {
        return nullptr;
    }
    // The record is found through the weak reference rather than a stored address, so a group
    // whose record is gone ends here with NULL.
    if (!REDACursor_gotoWeakReference(claim->cursor, nullptr, &recordWR)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    // The state is read only after the record is claimed, so the test below and the caller's later
    // work see the same record under one claim.
    void *area = REDACursor_modifyReadWriteArea(claim->cursor);
    if (area == nullptr) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return nullptr;
    }
    const int32_t state = handleOf(area)->state;
    // Only states 2 and 3 are refused. A group that is created but not enabled (state 0) passes,
    // so it can be locked and walked; operations that need an enabled group test for that
    // themselves, as PRESPsReaderGroup_beginAccess does.
    if (state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        return nullptr;  // the claim goes with the cursor
    }
    // Set only once every check has passed. PRESPsGroupAccess_areaOf relies on this: a claim may
    // hold a cursor although the lookup failed, and a NULL area is what tells the two apart.
    claim->area = area;
    return area;
}

// PRESPsGroupAccess_findRecord sees the area as void, and the handle lies at different offsets in
// the two record types. This function and its writer twin give it the common head, whose state it
// tests.
const PRESGroup *PRESPsGroupAccess_readerGroupHandle(const void *area) {
    return &static_cast<const PRESPsReaderGroupRW *>(area)->handle->head;
}

const PRESGroup *PRESPsGroupAccess_writerGroupHandle(const void *area) {
    return &static_cast<const PRESPsWriterGroupRW *>(area)->handle->head;
}

namespace {

// The iterators stand on member tables with a slot the member operations of an application
// thread do not use, as the caller may reach the members it got while the walk is open.
constexpr int32_t PRES_PS_GROUP_ITERATOR_READER_CURSOR = 3;
constexpr int32_t PRES_PS_GROUP_ITERATOR_WRITER_CURSOR = 1;
// One slot serves both group tables, since each lookup names its table as well. It is apart from
// the iterator slots because a group is looked up again, for instance to unlock it, while a walk
// over its members is open.
constexpr int32_t PRES_PS_GROUP_ACCESS_GROUP_CURSOR = 0;

// The cast does not adjust the address, so it holds only while the PRESService that the head
// points to lies at the very start of a PRESPsService.
PRESPsService *PRESPsGroupAccess_serviceOf(const PRESGroup &head) {
    return reinterpret_cast<PRESPsService *>(head.service);
}

// Ties the generic lookup to the reader group table, its slot and its handle accessor. These must
// match: the result is cast to PRESPsReaderGroupRW with no further check.
PRESPsReaderGroupRW *PRESPsGroupAccess_findReaderGroup(PRESPsGroupAccessClaim *claim,
                                                       PRESPsReaderGroup *group, const char *methodName,
                                                       REDAWorker *worker) {
    return static_cast<PRESPsReaderGroupRW *>(PRESPsGroupAccess_findRecord(
        claim, PRESPsGroupAccess_serviceOf(group->head)->readerGroupTable, PRES_PS_GROUP_ACCESS_GROUP_CURSOR,
        PRES_PS_SERVICE_READER_GROUP_TABLE, group->recordWR, PRESPsGroupAccess_readerGroupHandle, methodName,
        worker));
}

PRESPsWriterGroupRW *PRESPsGroupAccess_findWriterGroup(PRESPsGroupAccessClaim *claim,
                                                       PRESPsWriterGroup *group, const char *methodName,
                                                       REDAWorker *worker) {
    return static_cast<PRESPsWriterGroupRW *>(PRESPsGroupAccess_findRecord(
        claim, PRESPsGroupAccess_serviceOf(group->head)->writerGroupTable, PRES_PS_GROUP_ACCESS_GROUP_CURSOR,
        PRES_PS_SERVICE_WRITER_GROUP_TABLE, group->recordWR, PRESPsGroupAccess_writerGroupHandle, methodName,
        worker));
}

// Must be called while the claim is alive, as the exclusive area is asked of the cursor standing
// on the record. After a failed lookup the answer is NULL, which enter and leave below treat
// differently.
REDAExclusiveArea *PRESPsGroupAccess_areaOf(PRESPsGroupAccessClaim &claim) {
    return claim.area != nullptr ? REDACursor_getRecordExclusiveArea(claim.cursor) : nullptr;
}

// A NULL area means that the group was not found or is being destroyed; it is reported as a failed
// take, so no caller goes on as if it held the lock.
bool PRESPsGroupAccess_enter(REDAExclusiveArea *area, const char *methodName, REDAWorker *worker) {
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool PRESPsGroupAccess_leave(REDAExclusiveArea *area, const char *methodName, REDAWorker *worker) {
    // Unlike in PRESPsGroupAccess_enter, a NULL area counts as success here: with no record to be
    // found there is no area to leave, and the unlock functions return true.
    if (area == nullptr) {
        return true;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

// The member cursor, started and rewound before the table's first record.
REDACursor *PRESPsGroupAccess_openIterator(const PRESPsServiceTable &table, int32_t slot,
                                           const char *tableName, const char *methodName,
                                           REDAWorker *worker) {
    REDACursor *cursor = PRESPsService_startCursor(&table, slot, tableName, false, methodName, worker);
    if (cursor != nullptr) {
        // PRESPsGroupAccess_stepMember tells a new walk from a running one by whether the cursor
        // has a key, so the cursor must not stand on a record when the walk begins.
        REDACursor_gotoTop(cursor);
    }
    return cursor;
}

// One step of a walk over the group's members. The cursor standing on a record is the walk's
// position: it moves on from there, else it searches from the group's first key. NULL at the
// end (*failed false) or when the record cannot be read (*failed true, logged); the member
// record stays claimed for the caller, who releases it.
void *PRESPsGroupAccess_stepMember(REDACursor *iterator, uint32_t groupObjectId, const char *tableName,
                                   bool *failed, const char *methodName) {
    *failed = false;
    // Members are keyed by group first, then by their own id, so one group's members are adjacent.
    // With keys (5,1), (5,7) and (6,2), a walk of group 5 searches from (5,0) and gets (5,1),
    // moves on to (5,7), then reaches (6,2) and ends.
    if (REDACursor_getKey(iterator) != nullptr) {
        if (!REDACursor_gotoNext(iterator)) {
            return nullptr;
        }
    } else {
        // Member id 0 makes this the lowest key the group can have, so the larger-or-equal search
        // skips no member, and no record with id 0 need exist.
        const PRESPsServiceEndpointKey first = {groupObjectId, 0};
        if (!REDACursor_gotoKeyLargerOrEqual(iterator, nullptr, &first)) {
            return nullptr;
        }
    }
    // The key is read again after the move, because neither way of moving says whose record was
    // reached.
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(iterator));
    if (key == nullptr) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
        *failed = true;
        return nullptr;
    }
    // The cursor has run past the group's last member and now stands on another group's record.
    // This is a normal end, so *failed stays false, but the caller must rewind: a further step
    // from here would only move deeper into other groups.
    if (key->groupObjectId != groupObjectId) {
        return nullptr;
    }
    // The claim taken here is not released in this function. The callers end it with
    // REDACursor_finishReadWriteArea, which leaves the cursor on the record as the position for
    // the next step.
    void *area = REDACursor_modifyReadWriteArea(iterator);
    if (area == nullptr) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        *failed = true;
    }
    return area;
}

// Every end of a walk, normal or not, rewinds it: the next step starts at the first member.
void PRESPsGroupAccess_rewind(REDACursor *iterator, int32_t *reason, bool failed) {
    REDACursor_gotoTop(iterator);
    // The callers set *reason to PRES_RETCODE_ERROR on entry, so leaving it alone is how a failure
    // is reported. NULL with PRES_RETCODE_OK thus means the end of the members, and NULL with an
    // error means a record that could not be read.
    if (reason != nullptr && !failed) {
        *reason = PRES_RETCODE_OK;
    }
}

// The queue refreshed as of now, its states handed to the reader's conditions; the reader's
// state mask comes back.
PRESReaderStateMask PRESPsGroupAccess_refreshReader(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                                    REDAWorker *worker) {
    // One reading of the clock serves the whole refresh, so all samples of this reader are judged
    // against the same moment.
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = service->facade->clock;
    clock->getTime(clock, &now);
    // Starts from the mask last kept for the reader's trigger; the prune call gets its address and
    // updates it in place, and the result goes to both the conditions and the caller.
    PRESReaderStateMask stateMask = reader->readTrigger.stateMask;
    PRESQuerySlotChanges changes = {};
    // A reader without keys keeps its samples in a plain queue, a keyed one in a collator. The
    // object id decides which of the two is used, and only that one is touched.
    if (PRESPsService_isKeylessReader(reader->handle->head.guid.objectId)) {
        PRESPsReaderQueue_pruneAndUpdate(reader->queue, &now, &stateMask, &changes, worker);
    } else {
        PRESCstReaderCollator_pruneAndUpdate(reader->collator, &now, 0, 0, nullptr, 0, nullptr, 1, &stateMask,
                                             &changes);
    }
    // The conditions must learn of the refreshed states here: the prune has already changed the
    // queue, and a caller that only tests the returned mask would leave them behind it.
    PRESPsReader_applyStates(reader, stateMask, changes, worker);
    return stateMask;
}

}  // namespace

// ---- locking ----

REDAExclusiveArea *PRESPsReaderGroup_getEA(PRESPsReaderGroup *group, REDAWorker *worker) {
    PRESPsGroupAccessClaim claim;
    PRESPsGroupAccess_findReaderGroup(&claim, group, "PRESPsReaderGroup_getEA", worker);
    // The return value is worked out before the local claim is destroyed, so the cursor is still
    // on the record when its area is read. The record itself is no longer claimed once the caller
    // has the area.
    return PRESPsGroupAccess_areaOf(claim);
}

REDAExclusiveArea *PRESPsWriterGroup_getEA(PRESPsWriterGroup *group, REDAWorker *worker) {
    PRESPsGroupAccessClaim claim;
    PRESPsGroupAccess_findWriterGroup(&claim, group, "PRESPsWriterGroup_getEA", worker);
    return PRESPsGroupAccess_areaOf(claim);
}

// Two separate steps: PRESPsReaderGroup_getEA looks the record up and lets it go again, and only
// then is the area entered. The worker therefore does not wait for the lock while holding this
// lookup's claim.
bool PRESPsReaderGroup_lock(PRESPsReaderGroup *group, REDAWorker *worker) {
    return PRESPsGroupAccess_enter(PRESPsReaderGroup_getEA(group, worker), "PRESPsReaderGroup_lock", worker);
}

// The area is looked up afresh instead of being remembered from the lock call, so nothing needs to
// be stored between the two.
bool PRESPsReaderGroup_unlock(PRESPsReaderGroup *group, REDAWorker *worker) {
    return PRESPsGroupAccess_leave(PRESPsReaderGroup_getEA(group, worker), "PRESPsReaderGroup_unlock",
                                   worker);
}

bool PRESPsWriterGroup_lock(PRESPsWriterGroup *group, REDAWorker *worker) {
    return PRESPsGroupAccess_enter(PRESPsWriterGroup_getEA(group, worker), "PRESPsWriterGroup_lock", worker);
}

bool PRESPsWriterGroup_unlock(PRESPsWriterGroup *group, REDAWorker *worker) {
    return PRESPsGroupAccess_leave(PRESPsWriterGroup_getEA(group, worker), "PRESPsWriterGroup_unlock",
                                   worker);
}

// ---- iteration ----

REDACursor *PRESPsReaderGroup_getPsReaders(PRESPsReaderGroup *group, int32_t *memberCount,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReaderGroup_getPsReaders";
    // The group's record is looked up only for the count. With a NULL memberCount the group's
    // state is not tested here, and the walk is opened at once.
    if (memberCount != nullptr) {
        // The claim lives in this inner block so that the group's record is released before the
        // member cursor is started.
        PRESPsGroupAccessClaim claim;
        const PRESPsReaderGroupRW *record =
            PRESPsGroupAccess_findReaderGroup(&claim, group, METHOD_NAME, worker);
        if (record == nullptr) {
            return nullptr;
        }
        *memberCount = record->localEndpointCount;
    }
    // The cursor runs over the service's whole reader table and does not know the group. Each step
    // is given the group's object id, so the same group must be passed to
    // PRESPsReaderGroup_getNextPsReader throughout a walk.
    return PRESPsGroupAccess_openIterator(PRESPsGroupAccess_serviceOf(group->head)->readerTable,
                                          PRES_PS_GROUP_ITERATOR_READER_CURSOR, PRES_PS_SERVICE_READER_TABLE,
                                          METHOD_NAME, worker);
}

REDACursor *PRESPsWriterGroup_getPsWriters(PRESPsWriterGroup *group, int32_t *memberCount,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriterGroup_getPsWriters";
    if (memberCount != nullptr) {
        PRESPsGroupAccessClaim claim;
        const PRESPsWriterGroupRW *record =
            PRESPsGroupAccess_findWriterGroup(&claim, group, METHOD_NAME, worker);
        if (record == nullptr) {
            return nullptr;
        }
        *memberCount = record->localEndpointCount;
    }
    return PRESPsGroupAccess_openIterator(PRESPsGroupAccess_serviceOf(group->head)->writerTable,
                                          PRES_PS_GROUP_ITERATOR_WRITER_CURSOR, PRES_PS_SERVICE_WRITER_TABLE,
                                          METHOD_NAME, worker);
}

// Locks first and opens the walk second. On success the lock stays held until
// PRESPsReaderGroup_endGetPsReaders, which must be called even if the walk is left early; on
// failure nothing stays held and *iterator is not to be used.
bool PRESPsReaderGroup_beginGetPsReaders(PRESPsReaderGroup *group, REDACursor **iterator,
                                         int32_t *memberCount, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReaderGroup_beginGetPsReaders";
    if (!PRESPsReaderGroup_lock(group, worker)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              "PRESPsReaderGroup_lock");
        return false;
    }
    *iterator = PRESPsReaderGroup_getPsReaders(group, memberCount, worker);
    if (*iterator == nullptr) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              "PRESPsReaderGroup_getPsReaderIterator");
        // The caller will not call the end function after a failed begin, so the lock has to be
        // given back here.
        PRESPsReaderGroup_unlock(group, worker);
        return false;
    }
    return true;
}

bool PRESPsWriterGroup_beginGetPsWriters(PRESPsWriterGroup *group, REDACursor **iterator,
                                         int32_t *memberCount, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriterGroup_beginGetPsWriters";
    if (!PRESPsWriterGroup_lock(group, worker)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              "PRESPsWriterGroup_lock");
        return false;
    }
    *iterator = PRESPsWriterGroup_getPsWriters(group, memberCount, worker);
    if (*iterator == nullptr) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              "PRESPsWriterGroup_getPsWriterIterator");
        PRESPsWriterGroup_unlock(group, worker);
        return false;
    }
    return true;
}

bool PRESPsReaderGroup_endGetPsReaders(PRESPsReaderGroup *group, REDACursor *iterator, REDAWorker *worker) {
    // The cursor is finished before the lock is given up, as its position on the member records is
    // only guarded while the lock is held. A NULL iterator is accepted and just unlocks.
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
    if (!PRESPsReaderGroup_unlock(group, worker)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, "PRESPsReaderGroup_endGetPsReaders", &QAVLOG_GET_FAILURE_s,
                              "PRESPsReaderGroup_unLock");
        return false;
    }
    return true;
}

bool PRESPsWriterGroup_endGetPsWriters(PRESPsWriterGroup *group, REDACursor *iterator, REDAWorker *worker) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
    if (!PRESPsWriterGroup_unlock(group, worker)) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, "PRESPsWriterGroup_endGetPsWriters", &QAVLOG_GET_FAILURE_s,
                              "PRESPsWriterGroup_unLock");
        return false;
    }
    return true;
}

PRESPsWriter *PRESPsWriterGroup_getNextPsWriter(PRESPsWriterGroup *group, int32_t *reason,
                                                REDACursor *iterator, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsWriterGroup_getNextPsWriter";
    if (reason != nullptr) {
        *reason = PRES_RETCODE_ERROR;
    }
    // Stays false unless a step could not read a record; PRESPsGroupAccess_rewind needs it to tell
    // that from the end of the members.
    bool failed = false;
    for (;;) {
        auto *writer = static_cast<PRESPsServiceWriterRW *>(PRESPsGroupAccess_stepMember(
            iterator, group->head.guid.objectId, PRES_PS_SERVICE_WRITER_TABLE, &failed, METHOD_NAME));
        if (writer == nullptr) {
            break;
        }
        PRESPsWriter *handle = writer->handle;
        // The handle is copied out first, then the record released, so the caller gets the writer
        // with no claim on its record and the cursor keeps its place.
        REDACursor_finishReadWriteArea(iterator);
        // A record without a handle is passed over and the loop steps on, so a walk may return
        // fewer writers than the memberCount given when it was opened.
        if (handle != nullptr) {
            if (reason != nullptr) {
                *reason = PRES_RETCODE_OK;
            }
            return handle;
        }
    }
    // After this the walk is back at its start: another call would return the first member again,
    // so a caller must stop at the first NULL.
    PRESPsGroupAccess_rewind(iterator, reason, failed);
    return nullptr;
}

PRESPsReader *PRESPsReaderGroup_getNextPsReader(PRESPsReaderGroup *group, int32_t *reason,
                                                REDACursor *iterator, int32_t onlyWithData,
                                                int32_t sampleStateMask, int32_t viewStateMask,
                                                int32_t instanceStateMask, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReaderGroup_getNextPsReader";
    if (reason != nullptr) {
        *reason = PRES_RETCODE_ERROR;
    }
    PRESPsService *service = PRESPsGroupAccess_serviceOf(group->head);
    // The three masks are folded into one so that a single bitwise test decides. They matter only
    // when onlyWithData is set; otherwise every reader of the group is returned whatever its
    // states.
    const PRESReaderStateMask wanted =
        PRESReaderStateMask_fromStateMasks(sampleStateMask, viewStateMask, instanceStateMask);
    bool failed = false;
    for (;;) {
        auto *reader = static_cast<PRESPsServiceReaderRW *>(PRESPsGroupAccess_stepMember(
            iterator, group->head.guid.objectId, PRES_PS_SERVICE_READER_TABLE, &failed, METHOD_NAME));
        if (reader == nullptr) {
            break;
        }
        PRESPsReader *handle = reader->handle;
        bool selected = true;
        if (onlyWithData) {
            // Refreshed before the test, so that samples whose lifespan ended do not count.
            selected = handle->head.state == PRES_ENTITY_STATE_ENABLED &&
                       (PRESPsGroupAccess_refreshReader(service, reader, worker) & wanted) != 0;
        }
        // Released whether or not the reader was selected, and only after the refresh, which
        // changes the reader's record and needs the claim.
        REDACursor_finishReadWriteArea(iterator);
        if (selected) {
            if (reason != nullptr) {
                *reason = PRES_RETCODE_OK;
            }
            return handle;
        }
    }
    PRESPsGroupAccess_rewind(iterator, reason, failed);
    return nullptr;
}

// ---- status, access and notification ----

uint32_t PRESPsReaderGroup_getStatusChange(PRESPsReaderGroup *group, REDAWorker *worker) {
    PRESPsGroupAccessClaim claim;
    const PRESPsReaderGroupRW *record =
        PRESPsGroupAccess_findReaderGroup(&claim, group, "PRESPsReaderGroup_getStatusChange", worker);
    if (record == nullptr) {
        return 0;
    }
    // The pending flag is only read, not cleared, so asking repeatedly gives the same answer until
    // something else changes it. A group that is not enabled or cannot be found reports no status.
    const PRESPsReaderGroup *handle = record->handle;
    return handle->head.state == PRES_ENTITY_STATE_ENABLED && handle->dataOnReadersPending != 0
               ? PRES_PS_READER_GROUP_STATUS_DATA_ON_READERS
               : 0;
}

bool PRESPsReaderGroup_beginAccess(PRESPsReaderGroup *group, int32_t *reason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReaderGroup_beginAccess";
    if (reason != nullptr) {
        *reason = PRES_RETCODE_ERROR;
    }
    PRESPsGroupAccessClaim claim;
    PRESPsReaderGroupRW *record = PRESPsGroupAccess_findReaderGroup(&claim, group, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    if (record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                              PRES_PS_SERVICE_READER_GROUP_TABLE);
        return false;
    }
    // Accesses nest by counting: each successful begin needs its own PRESPsReaderGroup_endAccess.
    // The group's record is claimed only for the increment, not for the length of the access.
    ++record->accessCount;
    return true;
}

bool PRESPsReaderGroup_endAccess(PRESPsReaderGroup *group, int32_t *reason, REDAWorker *worker) {
    if (reason != nullptr) {
        *reason = PRES_RETCODE_ERROR;
    }
    PRESPsGroupAccessClaim claim;
    PRESPsReaderGroupRW *record =
        PRESPsGroupAccess_findReaderGroup(&claim, group, "PRESPsReaderGroup_endAccess", worker);
    if (record == nullptr) {
        return false;
    }
    // Keeps the count from going below zero. After two begins the count is 2; two ends bring it to
    // 0, and a third end changes nothing and returns false with PRES_RETCODE_NO_ACCESS_BEGUN.
    if (record->accessCount == 0) {
        if (reason != nullptr) {
            *reason = PRES_RETCODE_NO_ACCESS_BEGUN;
        }
        return false;
    }
    --record->accessCount;
    return true;
}

// Posts an event instead of notifying the readers in the calling thread, so true means only that
// the event was accepted. No record is looked up or claimed here, which is why no worker is
// needed.
bool PRESPsReaderGroup_notifyPsReaders(PRESPsReaderGroup *group) {
    PRESPsService *service = PRESPsGroupAccess_serviceOf(group->head);
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The event carries the bytes of the weak reference, not a pointer to the group, so it names
    // the record without holding on to it. The reference must fit into
    // QAVEventGenerator_STORAGE_SIZE, as nothing checks the length here.
    memcpy(storage, &group->recordWR, sizeof(group->recordWR));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                              &service->eventListeners.notifyPsReaders, storage,
                              static_cast<int32_t>(sizeof(group->recordWR)))) {
        PRESPsGroupAccess_log(QAVLog_LEVEL_ERROR, "PRESPsReaderGroup_notifyPsReaders", &QAVLOG_ADD_FAILURE_s,
                              "event");
        return false;
    }
    return true;
}

void PRESPsService_guidToInstanceHandle(const MIGGuid *guid, PRESInstanceHandle *handle) {
    *handle = PRESPsService_instanceHandleOfGuid(*guid);
}
