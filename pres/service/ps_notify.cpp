// The listener chain of local endpoint statuses and the notify events.
//
// A status goes to at most one listener: the first level (endpoint, group copy kept in the
// endpoint record, service) whose mask holds its bit decides, even when that level has no
// listener; the status then stays pending and keeps counting, so that a listener installed
// later gets the accumulated changes through a notify event. The status condition of the
// handle sees every change: pulsed when a listener took it, set and kept otherwise.
//
// The chain runs under the endpoint record's exclusive area (the group's), held by the
// caller; the caller has dropped its cursor's claim, so a listener may reach the record again
// through another cursor of the same worker.

#include "pres/service/ps_notify.h"

#include <cstring>

#include "platform/reda/cursor.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"

namespace {

// The participant's endpoint view declares the data-available bit with records of its own.
constexpr uint32_t PRES_STATUS_DATA_AVAILABLE = 0x80;

// The kind octets whose readers never reach the service listener.
bool PRESPsService_isVendorReader(uint32_t objectId) {
    // Only the low octet of the object id counts, so two ids that differ in their upper 24 bits
    // but share that octet, such as 0x00000107 and 0x00000207, get the same answer.
    const uint32_t kind = objectId & 0xff;
    return kind == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY || kind == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// ---- change fields of the status records ----
// reset: the fields that count changes since the last delivery go to 0; restore: they get
// back the values of the copy taken before the reset.

void PRESPsService_resetChanges(PRESDeadlineMissedStatus *status) {
    // Only the change counter goes to 0. The running total and the details of the last event stay
    // in the record, so a later delivery still reports the full total next to the new changes.
    status->totalCountChange = 0;
}
void PRESPsService_restoreChanges(PRESDeadlineMissedStatus *status, const PRESDeadlineMissedStatus &copy) {
    // The old value is assigned, not added. That is correct only while nothing can count a new
    // change between reset and restore, and the one caller restores only when it called no
    // listener.
    status->totalCountChange = copy.totalCountChange;
}
void PRESPsService_resetChanges(PRESCountStatus *status) {
    status->totalCountChange = 0;
}
void PRESPsService_restoreChanges(PRESCountStatus *status, const PRESCountStatus &copy) {
    status->totalCountChange = copy.totalCountChange;
}
void PRESPsService_resetChanges(PRESSampleRejectedStatus *status) {
    status->totalCountChange = 0;
}
void PRESPsService_restoreChanges(PRESSampleRejectedStatus *status, const PRESSampleRejectedStatus &copy) {
    status->totalCountChange = copy.totalCountChange;
}
void PRESPsService_resetChanges(PRESIncompatibleQosStatus *status) {
    status->totalCountChange = 0;
}
void PRESPsService_restoreChanges(PRESIncompatibleQosStatus *status, const PRESIncompatibleQosStatus &copy) {
    status->totalCountChange = copy.totalCountChange;
}
void PRESPsService_resetChanges(PRESMatchedStatus *status) {
    // Both counters belong to the same delivery, so they are cleared together. If one were left,
    // the next pending check would find a change that the listener had already been given.
    status->totalCountChange = 0;
    status->currentCountChange = 0;
}
void PRESPsService_restoreChanges(PRESMatchedStatus *status, const PRESMatchedStatus &copy) {
    status->totalCountChange = copy.totalCountChange;
    status->currentCountChange = copy.currentCountChange;
}
void PRESPsService_resetChanges(PRESLivelinessChangedStatus *status) {
    status->aliveCountChange = 0;
    status->notAliveCountChange = 0;
}
void PRESPsService_restoreChanges(PRESLivelinessChangedStatus *status,
                                  const PRESLivelinessChangedStatus &copy) {
    status->aliveCountChange = copy.aliveCountChange;
    status->notAliveCountChange = copy.notAliveCountChange;
}
void PRESPsService_resetChanges(PRESReliableQueueStatus *status) {
    // Each event kind keeps a change count of its own. The loop clears them all because one
    // callback hands over the whole array at once.
    for (PRESReliableQueueEventCount &event : status->events) {
        event.totalCountChange = 0;
    }
}
// The queue status is given back whole.
void PRESPsService_restoreChanges(PRESReliableQueueStatus *status, const PRESReliableQueueStatus &copy) {
    *status = copy;
}

// The hasChanges overloads define what pending means for a counted status: a change counter that
// is not 0. No separate flag is kept, so resetting the counters is what ends the pending state,
// and restoring them brings it back.
bool PRESPsService_hasChanges(const PRESDeadlineMissedStatus &status) {
    return status.totalCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESCountStatus &status) {
    return status.totalCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESSampleRejectedStatus &status) {
    return status.totalCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESIncompatibleQosStatus &status) {
    return status.totalCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESMatchedStatus &status) {
    // Either counter is enough. With totalCountChange 0 and currentCountChange -1 the status is
    // still pending, which a test of the total alone would miss.
    return status.totalCountChange != 0 || status.currentCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESLivelinessChangedStatus &status) {
    // The two counters are tested separately because their sum could cancel out: a change of +1
    // alive and -1 not alive adds up to 0 and is still news for the listener.
    return status.aliveCountChange != 0 || status.notAliveCountChange != 0;
}
bool PRESPsService_hasChanges(const PRESReliableQueueStatus &status) {
    for (const PRESReliableQueueEventCount &event : status.events) {
        // One changed kind makes the whole status pending, and the callback then receives the
        // entries of every kind, including those whose change is 0.
        if (event.totalCountChange != 0) {
            return true;
        }
    }
    return false;
}

// One step of the chain for a status kept in the record: the listener gets a copy taken
// before the changes were reset. A listener whose slot is empty counts as no listener.
template <typename Listener, typename Slot, typename Handle, typename Status>
bool PRESPsService_deliverThroughChain(Listener *listener, Slot Listener::*slot, Handle *handle,
                                       Status *status, uint32_t statusBit, REDAWorker *worker) {
    // The listener must see the counts as they were before the reset, so the copy comes first.
    // With totalCountChange 3, the copy holds 3 and the record holds 0 while the callback runs. If
    // the callback's own calls count one more change, the record holds 1 afterwards and that
    // change stays pending for the next delivery.
    const Status copy = *status;
    PRESPsService_resetChanges(status);
    bool delivered = false;
    // Both the listener and its slot are tested, because a listener may leave out callbacks it has
    // no use for. The slot is a member pointer, which lets this one template serve every counted
    // status of writers and readers.
    if (listener != nullptr && listener->*slot != nullptr) {
        (listener->*slot)(listener, handle, &copy, worker);
        delivered = true;
    }
    // The status condition is told after the callback has returned, and it is told in both cases,
    // with delivered deciding how the change is recorded. Skipping the call when nobody listened
    // would leave a thread waiting on the condition unaware of the status.
    PRESStatusCondition_setStatusChanges(&handle->statusCondition, statusBit, delivered, worker);
    // The restore happens only when no callback ran. After a delivery it would bring back changes
    // that were already handed out and would overwrite those counted during the callback.
    // Undelivered, a count of 3 goes to 0 and back to 3, and the next change makes it 4.
    if (!delivered) {
        PRESPsService_restoreChanges(status, copy);
    }
    return delivered;
}

// The statuses of the record that have changes, whatever the handle's state.
uint32_t PRESPsService_getWriterPendingStatuses(const PRESPsServiceWriterRW *writer) {
    // The mask is worked out from the change counters on each call, never stored, so it cannot
    // disagree with the record. The handle's state is left to the caller: the notify paths have
    // tested it already, and PRESPsService_getWriterStatusChanges adds the test for others.
    const PRESPsWriterStatusState &status = writer->status;
    uint32_t mask = 0;
    if (PRESPsService_hasChanges(status.offeredDeadlineMissed)) {
        mask |= PRES_STATUS_OFFERED_DEADLINE_MISSED;
    }
    if (PRESPsService_hasChanges(status.livelinessLost)) {
        mask |= PRES_STATUS_LIVELINESS_LOST;
    }
    if (PRESPsService_hasChanges(status.offeredIncompatibleQos)) {
        mask |= PRES_STATUS_OFFERED_INCOMPATIBLE_QOS;
    }
    if (PRESPsService_hasChanges(status.reliableReaderActivity)) {
        mask |= PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED;
    }
    if (PRESPsService_hasChanges(status.publicationMatched)) {
        mask |= PRES_STATUS_PUBLICATION_MATCHED;
    }
    if (PRESPsService_hasChanges(status.reliableWriterCache)) {
        mask |= PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED;
    }
    return mask;
}

// Works like the writer's version except for data availability, which has no counters. That bit
// comes from a flag in the reader's handle, so the record's handle must be valid here.
uint32_t PRESPsService_getReaderPendingStatuses(const PRESPsServiceReaderRW *reader) {
    const PRESPsReaderStatusState &status = reader->status;
    uint32_t mask = 0;
    if (PRESPsService_hasChanges(status.sampleRejected)) {
        mask |= PRES_STATUS_SAMPLE_REJECTED;
    }
    if (PRESPsService_hasChanges(status.requestedDeadlineMissed)) {
        mask |= PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    }
    if (PRESPsService_hasChanges(status.livelinessChanged)) {
        mask |= PRES_STATUS_LIVELINESS_CHANGED;
    }
    if (PRESPsService_hasChanges(status.requestedIncompatibleQos)) {
        mask |= PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS;
    }
    if (PRESPsService_hasChanges(status.sampleLost)) {
        mask |= PRES_STATUS_SAMPLE_LOST;
    }
    if (PRESPsService_hasChanges(status.subscriptionMatched)) {
        mask |= PRES_STATUS_SUBSCRIPTION_MATCHED;
    }
    if (reader->handle->dataAvailablePending != 0) {
        mask |= PRES_STATUS_DATA_AVAILABLE;
    }
    return mask;
}

// The order in which the pending statuses of one endpoint are handed out.
constexpr uint32_t PRES_PS_SERVICE_WRITER_NOTIFY_ORDER[] = {
    PRES_STATUS_OFFERED_DEADLINE_MISSED, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS,
    PRES_STATUS_LIVELINESS_LOST,         PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
    PRES_STATUS_PUBLICATION_MATCHED,     PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED};
// Data availability is last, so within one pass the listener hears of missed deadlines, rejected
// or lost samples and changed matches before it is told to fetch data. A status missing from this
// list would never be handed out by a notify event.
constexpr uint32_t PRES_PS_SERVICE_READER_NOTIFY_ORDER[] = {PRES_STATUS_REQUESTED_DEADLINE_MISSED,
                                                            PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS,
                                                            PRES_STATUS_SAMPLE_REJECTED,
                                                            PRES_STATUS_LIVELINESS_CHANGED,
                                                            PRES_STATUS_SAMPLE_LOST,
                                                            PRES_STATUS_SUBSCRIPTION_MATCHED,
                                                            PRES_STATUS_DATA_AVAILABLE};

// The event's bytes are copied into a typed object instead of being read through a cast pointer,
// since the storage is plain bytes with no promise of alignment. The layout must match what the
// posting side copied in, as PRESPsService_setLocalEndpointListener does.
PRESPsServiceNotifyEventStorage PRESPsService_readEventStorage(const void *storage) {
    PRESPsServiceNotifyEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    return event;
}

// The worker's first cursor of an endpoint or group table, on the record the event names and
// claimed; NULL, logged, when it cannot be (the cursor stays on the stack to be finished).
void *PRESPsService_claimEventRecord(PRESPsServiceCursorStack &cursors, REDACursor **cursorOut,
                                     const PRESPsServiceTable *table, const char *tableName,
                                     const REDAWeakReference *recordWR,
                                     const QAVLogMessageTemplate *claimFailure, const char *methodName,
                                     REDAWorker *worker) {
    // The cursor goes onto the caller's stack object, not a local one, because the claimed record
    // is used after this function returns. A local stack would finish the cursor, and with it the
    // claim, too early.
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, 0, tableName, false, methodName, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, recordWR)) {
        // The endpoint or group went since the event was posted.
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    // The claim is taken only after the weak reference was resolved, so the cursor is known to
    // stand on a live record. *cursorOut is written only on full success, and a caller must test
    // the result before it uses the cursor.
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, claimFailure, tableName);
        return nullptr;
    }
    *cursorOut = cursor;
    return record;
}

// The notify event of one endpoint or group: its record, found in the service's table from the
// event's weak reference, is handed to notify with the event's mask when it is enabled, under
// its area but without the cursor's claim. A disabled service drops the event.
template <typename Record, typename Notify>
int PRESPsService_onRecordNotifyEvent(const QAVEventGeneratorListener *listener, const void *storage,
                                      PRESPsServiceTable PRESPsService::*table, const char *tableName,
                                      const QAVLogMessageTemplate *claimFailure, const char *methodName,
                                      REDAWorker *worker, Notify notify) {
    // The service is reached through the listener's data pointer, since the event's storage holds
    // only a weak reference and a mask. That keeps the event small and lets one listener object
    // serve all records of its table.
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    const PRESPsServiceNotifyEventStorage event = PRESPsService_readEventStorage(storage);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *record = static_cast<Record *>(PRESPsService_claimEventRecord(
        cursors, &cursor, &(service->*table), tableName, &event.recordWR, claimFailure, methodName, worker));
    // The state is read after the claim, so it is the state at delivery time, not at posting time.
    // An endpoint or group that is not enabled when its event runs gets no callback, and the event
    // is not posted again here.
    if (record != nullptr && record->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
        // The claim's ownership mark is dropped before any callback runs. A listener commonly
        // calls back into the same endpoint, and that call claims the same record through a cursor
        // of its own, which the mark would stand in the way of.
        REDACursor_clearReadWriteAreaOwner(cursor);
        // The event's mask is cut down to the bits that notify events may carry, so stray bits in
        // the stored word never select a status.
        notify(service, record, event.mask & PRES_PS_SERVICE_NOTIFY_MASK);
    }
    return 0;
}

// The endpoints of one group: the records keyed {group object id, *}, which the endpoint
// tables keep together in key order. Each enabled endpoint is handed to notify under its
// record's area, without the cursor's claim.
template <typename Record, typename Notify>
void PRESPsService_walkGroupEndpoints(const PRESPsServiceTable *table, const char *tableName,
                                      uint32_t groupObjectId, const char *methodName, REDAWorker *worker,
                                      Notify notify) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, 0, tableName, false, methodName, worker));
    if (cursor == nullptr) {
        return;
    }
    // A second key part of 0 sorts before the group's other keys, so the search lands on the
    // group's first endpoint. For group 5 the start is {5, 0}: the cursor may stop at {5, 3}, or
    // at {6, 1} when group 5 has no endpoints, and the loop's key test then ends the walk at once.
    const PRESPsServiceEndpointKey first = {groupObjectId, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        return;  // no endpoint at or after the group's first key
    }
    do {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        // Because the table is ordered by group first, the first key of another group means that
        // no endpoint of this group follows. Without this test the walk would run on into the
        // endpoints of later groups.
        if (key == nullptr || key->groupObjectId != groupObjectId) {
            break;
        }
        auto *record = static_cast<Record *>(REDACursor_modifyReadWriteArea(cursor));
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            // A record that cannot be claimed ends the walk for this group, so the endpoints after
            // it are not notified in this pass. Their changes stay counted in their records.
            return;
        }
        REDACursor_clearReadWriteAreaOwner(cursor);
        // The state can be read only after the claim, so a disabled endpoint is claimed and
        // released again without a callback. Its pending changes are left as they are.
        if (record->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
            notify(record);
        }
        // Each record is released before the cursor moves on, so the walk holds at most one
        // endpoint record at a time. A new early exit inside the loop has to leave the release to
        // the cursor stack, as the return above does.
        REDACursor_finishReadWriteArea(cursor);
    } while (REDACursor_gotoNext(cursor));
}

// Visits every group of a group table (locked for the walk) with walk(record); a record that
// cannot be claimed is skipped.
template <typename Record, typename Walk>
void PRESPsService_walkGroups(const PRESPsServiceTable *table, const char *tableName, const char *methodName,
                              REDAWorker *worker, Walk walk) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, 0, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return;
    }
    // A fresh cursor stands before the first record, so the loop advances first and reads
    // afterwards. The endpoint walk differs because its key search has already put the cursor on a
    // record.
    while (REDACursor_gotoNext(cursor)) {
        auto *group = static_cast<Record *>(REDACursor_modifyReadWriteArea(cursor));
        if (group == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
            // Unlike in the endpoint walk, one unclaimable group does not stop the others. Nothing
            // was claimed on this path, so there is nothing to release before moving on.
            continue;
        }
        // The mark is dropped before the walk callback because the callback goes on to the
        // endpoint table and from there into listeners, which may reach this group again. The
        // nested walk can also use cursor 0, since it works on a different table.
        REDACursor_clearReadWriteAreaOwner(cursor);
        walk(group);
        REDACursor_finishReadWriteArea(cursor);
    }
}

}  // namespace

// ---- status state of new endpoints ----

void PRESPsWriterStatusState_initialize(PRESPsWriterStatusState *state) {
    *state = PRESPsWriterStatusState{};
    // The assignment above gives every field its default value. The lines from here on set what
    // must start differently: flags that begin at 1, handles that must be nil, and tables whose
    // entries carry fixed ids. A new field with such a start value needs a line of its own here.
    state->deadlineChanged = 1;
    state->deadlineCheckWord = 1;
    state->offeredDeadlineMissed.lastInstanceHandle = PRES_INSTANCE_HANDLE_NIL;
    state->offeredIncompatibleQos.lastPolicyId = 0;
    // Each entry gets its policy id once, at its fixed position, while its count starts at 0. Code
    // that finds an entry by position can therefore rely on the id, and a listener sees a valid id
    // even for policies that never failed.
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        state->offeredIncompatibleQos.policies[i].policyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[i];
    }
    state->reliableReaderActivity.lastHandle = PRES_INSTANCE_HANDLE_NIL;
    state->publicationMatched.lastHandle = PRES_INSTANCE_HANDLE_NIL;
    // The value -1 stands for no event yet. Zero would not do, because 0 is the kind of the first
    // entry in the events array filled below.
    state->reliableWriterCache.lastKind = -1;
    // An entry's index and its kind are the same number, so events[2].kind is 2. The resets touch
    // only the change counts, which keeps this true for the life of the endpoint.
    for (int32_t i = 0; i < PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT; ++i) {
        state->reliableWriterCache.events[i].kind = i;
    }
    for (PRESInstanceHandle &handle : state->furtherInstanceHandles) {
        handle = PRES_INSTANCE_HANDLE_NIL;
    }
}

// Sets up a reader's status record in the same way as a writer's. The change counters start at 0,
// so a new reader has no pending counted status and an event that arrives early finds nothing to
// deliver.
void PRESPsReaderStatusState_initialize(PRESPsReaderStatusState *state) {
    *state = PRESPsReaderStatusState{};
    state->deadlineChanged = 1;
    state->requestedDeadlineMissed.lastInstanceHandle = PRES_INSTANCE_HANDLE_NIL;
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        state->requestedIncompatibleQos.policies[i].policyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[i];
    }
    state->sampleRejected.lastInstanceHandle = PRES_INSTANCE_HANDLE_NIL;
    state->livelinessChanged.lastHandle = PRES_INSTANCE_HANDLE_NIL;
    state->subscriptionMatched.lastHandle = PRES_INSTANCE_HANDLE_NIL;
    for (PRESInstanceHandle &handle : state->furtherInstanceHandles) {
        handle = PRES_INSTANCE_HANDLE_NIL;
    }
}

// ---- pending statuses ----

uint32_t PRESPsService_getWriterStatusChanges(const PRESPsServiceWriterRW *writer) {
    // An endpoint that is not enabled reports 0 even when its record has counted changes. The
    // changes are not dropped: they show up once the state is enabled.
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return 0;
    }
    return PRESPsService_getWriterPendingStatuses(writer);
}

uint32_t PRESPsService_getReaderStatusChanges(const PRESPsServiceReaderRW *reader) {
    // The state test also covers the data-available flag, so a reader that is not enabled never
    // appears to have data waiting.
    if (reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return 0;
    }
    return PRESPsService_getReaderPendingStatuses(reader);
}

// ---- the listener chain ----

PRESPsWriterListener *PRESPsService_selectWriterListener(const PRESPsService *service,
                                                         const PRESPsServiceWriterRW *writer,
                                                         uint32_t statusBit) {
    // The mask is tested and not the pointer, and the return follows at once. With the bit set
    // here and a null listener the result is NULL, and the group and service levels are not asked,
    // even if they have a listener for the same bit.
    if ((writer->listenerMask & statusBit) != 0) {
        return writer->listener;
    }
    if ((writer->groupListenerMask & statusBit) != 0) {
        return writer->groupListener;
    }
    // The null test has to come before the member's address is taken. The address of a member
    // within a null listener would not reliably be null, and the caller's own null test could then
    // miss it.
    if ((service->serviceListenerMask & statusBit) != 0 && service->serviceListener != nullptr) {
        return &service->serviceListener->writerGroupListener;
    }
    return nullptr;
}

// Follows the same order of levels as for writers, but a group or service listener for readers
// holds the reader callbacks as a nested member, so the result points into that larger object and
// is valid only as long as it is.
PRESPsReaderListener *PRESPsService_selectReaderListener(const PRESPsService *service,
                                                         const PRESPsServiceReaderRW *reader,
                                                         uint32_t statusBit) {
    if ((reader->listenerMask & statusBit) != 0) {
        return reader->listener;
    }
    if ((reader->groupListenerMask & statusBit) != 0) {
        // The conditional keeps a null group listener null. Taking the nested member's address
        // without it could produce a pointer that looks usable.
        return reader->groupListener != nullptr ? &reader->groupListener->readerListener : nullptr;
    }
    // The reader's kind matters only at this last level: a vendor reader still reaches its own
    // listener and its group's. When it is turned away here the result is NULL, so its changes
    // stay pending like those of any reader without a listener.
    if ((service->serviceListenerMask & statusBit) != 0 && service->serviceListener != nullptr &&
        !PRESPsService_isVendorReader(reader->handle->head.guid.objectId)) {
        return &service->serviceListener->readerGroupListener.readerListener;
    }
    return nullptr;
}

bool PRESPsService_deliverWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       uint32_t statusBit, REDAWorker *worker) {
    PRESPsWriterStatusState *status = &writer->status;
    PRESPsWriter *handle = writer->handle;
    PRESPsWriterListener *listener = PRESPsService_selectWriterListener(service, writer, statusBit);
    // The cases compare the whole value, so statusBit must hold exactly one bit. Two bits joined
    // together match no case and end in the default branch, where nothing is delivered and neither
    // the record nor the status condition changes.
    switch (statusBit) {
        case PRES_STATUS_OFFERED_DEADLINE_MISSED:
            return PRESPsService_deliverThroughChain(listener, &PRESPsWriterListener::onOfferedDeadlineMissed,
                                                     handle, &status->offeredDeadlineMissed, statusBit,
                                                     worker);
        case PRES_STATUS_OFFERED_INCOMPATIBLE_QOS:
            return PRESPsService_deliverThroughChain(listener,
                                                     &PRESPsWriterListener::onOfferedIncompatibleQos, handle,
                                                     &status->offeredIncompatibleQos, statusBit, worker);
        case PRES_STATUS_LIVELINESS_LOST:
            return PRESPsService_deliverThroughChain(listener, &PRESPsWriterListener::onLivelinessLost,
                                                     handle, &status->livelinessLost, statusBit, worker);
        case PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED:
            // The activity of reliable readers is handed to the writer listener's
            // onLivelinessChanged slot. No slot carries the name of the status, so the pairing is
            // easy to miss when callbacks are added or renamed.
            return PRESPsService_deliverThroughChain(listener, &PRESPsWriterListener::onLivelinessChanged,
                                                     handle, &status->reliableReaderActivity, statusBit,
                                                     worker);
        case PRES_STATUS_PUBLICATION_MATCHED:
            return PRESPsService_deliverThroughChain(listener, &PRESPsWriterListener::onPublicationMatched,
                                                     handle, &status->publicationMatched, statusBit, worker);
        case PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED:
            return PRESPsService_deliverThroughChain(listener,
                                                     &PRESPsWriterListener::onReliableWriterCacheChanged,
                                                     handle, &status->reliableWriterCache, statusBit, worker);
        default:
            return false;
    }
}

bool PRESPsService_deliverReaderStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                       uint32_t statusBit, REDAWorker *worker) {
    // Data availability is split off before a listener is selected, because it follows another
    // path: it has no counted record to copy, and a callback for the whole group may take
    // precedence over the reader's own.
    if (statusBit == PRES_STATUS_DATA_AVAILABLE) {
        return PRESPsService_deliverReaderDataAvailable(service, reader, worker);
    }
    PRESPsReaderStatusState *status = &reader->status;
    PRESPsReader *handle = reader->handle;
    PRESPsReaderListener *listener = PRESPsService_selectReaderListener(service, reader, statusBit);
    switch (statusBit) {
        case PRES_STATUS_REQUESTED_DEADLINE_MISSED:
            return PRESPsService_deliverThroughChain(listener,
                                                     &PRESPsReaderListener::onRequestedDeadlineMissed, handle,
                                                     &status->requestedDeadlineMissed, statusBit, worker);
        case PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS:
            return PRESPsService_deliverThroughChain(
                listener, &PRESPsReaderListener::onRequestedIncompatibleQos, handle,
                &status->requestedIncompatibleQos, statusBit, worker);
        case PRES_STATUS_SAMPLE_REJECTED:
            return PRESPsService_deliverThroughChain(listener, &PRESPsReaderListener::onSampleRejected,
                                                     handle, &status->sampleRejected, statusBit, worker);
        case PRES_STATUS_LIVELINESS_CHANGED:
            return PRESPsService_deliverThroughChain(listener, &PRESPsReaderListener::onLivelinessChanged,
                                                     handle, &status->livelinessChanged, statusBit, worker);
        case PRES_STATUS_SAMPLE_LOST:
            return PRESPsService_deliverThroughChain(listener, &PRESPsReaderListener::onSampleLost, handle,
                                                     &status->sampleLost, statusBit, worker);
        case PRES_STATUS_SUBSCRIPTION_MATCHED:
            return PRESPsService_deliverThroughChain(listener, &PRESPsReaderListener::onSubscriptionMatched,
                                                     handle, &status->subscriptionMatched, statusBit, worker);
        default:
            return false;
    }
}

// Hands out the news of data through at most one callback: either onDataOnReaders for the group or
// onDataAvailable for the reader. Returns true when one of them ran. The reader's group may be
// null, in which case only the second is considered.
bool PRESPsService_deliverReaderDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                              REDAWorker *worker) {
    PRESPsReader *handle = reader->handle;
    PRESPsReaderGroup *group = handle->group;
    // The two flags answer different questions. decided means that a level claimed the status by
    // its mask, which rules out onDataAvailable. delivered means that a callback really ran. A
    // group with the bit set but no callback gives decided true and delivered false.
    bool decided = false;
    bool delivered = false;

    // Data on readers first: the group's mask, else the service's (never for the built-in
    // subscriber). The level that has the bit decides, listener or not.
    if (reader->dataOnReadersBypass == 0 && group != nullptr) {
        PRESPsReaderGroupListener *groupListener = nullptr;
        // The bit tested is the one for data on readers, not the one for data available. A group
        // listener that asks only for data available does not decide here and is considered later
        // as part of the normal chain.
        if ((reader->groupListenerMask & PRES_STATUS_DATA_ON_READERS) != 0) {
            decided = true;
            groupListener = reader->groupListener;
        } else if ((service->serviceListenerMask & PRES_STATUS_DATA_ON_READERS) != 0 &&
                   (group->head.guid.objectId & 0xff) != PRES_ENTITY_KIND_BUILTIN_SUBSCRIBER) {
            decided = true;
            groupListener = service->serviceListener != nullptr
                                ? &service->serviceListener->readerGroupListener
                                : nullptr;
        }
        if (decided) {
            if (groupListener != nullptr && groupListener->onDataOnReaders != nullptr) {
                // The reader's own flag stays: its data is still unread.
                group->dataOnReadersPending = 0;
                // The group's pending flag is cleared before this call. Data that arrives or is
                // raised again during the callback can then set it anew, whereas clearing it
                // afterwards would wipe out that news.
                groupListener->onDataOnReaders(groupListener, group, worker);
                delivered = true;
            } else {
                // The flag keeps the news for a listener or a caller that asks later. The reader's
                // own listener is still not tried, because the mask has already settled which
                // level is responsible.
                group->dataOnReadersPending = 1;
            }
        }
    }

    if (!decided) {
        PRESPsReaderListener *listener =
            PRESPsService_selectReaderListener(service, reader, PRES_STATUS_DATA_AVAILABLE);
        // The flags are cleared before the call, so that data the listener's own calls raise
        // again stays pending.
        const int32_t pending = listener != nullptr && listener->onDataAvailable != nullptr ? 0 : 1;
        // The value was worked out before anything is called: 0 when a usable callback exists, 1
        // otherwise. Reader and group get the same value, so they agree on whether the news is
        // still waiting.
        handle->dataAvailablePending = pending;
        if (group != nullptr) {
            group->dataOnReadersPending = pending;
        }
        // A pending value of 0 implies that the listener and its callback are both non-null, so
        // the call needs no further test. Keep the two conditions tied together if the calculation
        // above changes.
        if (pending == 0) {
            listener->onDataAvailable(listener, handle, worker);
            delivered = true;
        }
    }

    // Both conditions get the same delivered value, whichever callback ran. An onDataOnReaders
    // call therefore counts as delivery for the reader's condition too, and an onDataAvailable
    // call counts for the group's.
    PRESStatusCondition_setStatusChanges(&handle->statusCondition, PRES_STATUS_DATA_AVAILABLE, delivered,
                                         worker);
    if (group != nullptr) {
        PRESStatusCondition_setStatusChanges(&group->statusCondition, PRES_STATUS_DATA_ON_READERS, delivered,
                                             worker);
    }
    return delivered;
}

// ---- pending statuses of one endpoint, of one group ----

int PRESPsService_onNotifyPsWriter(PRESPsServiceWriterRW *writer, PRESPsService *service, uint32_t mask,
                                   REDAWorker *worker) {
    for (const uint32_t statusBit : PRES_PS_SERVICE_WRITER_NOTIFY_ORDER) {
        // The pending statuses are computed again for each bit instead of once before the loop. A
        // callback earlier in the loop may have changed the counters, and a mask taken at the
        // start could then lead to a delivery with no changes or miss a new one.
        if ((mask & statusBit) != 0 && (PRESPsService_getWriterPendingStatuses(writer) & statusBit) != 0) {
            PRESPsService_deliverWriterStatus(service, writer, statusBit, worker);
        }
    }
    return 1;
}

// Hands out the reader's pending statuses one by one in the fixed order, limited to the bits in
// mask. The reader must be enabled and its claim's ownership mark dropped, since listeners run
// inside; both walking and event callers see to that. The result is 1 whether or not anything was
// delivered.
int PRESPsService_onNotifyPsReader(REDAWorker *worker, PRESPsService *service, PRESPsServiceReaderRW *reader,
                                   uint32_t mask) {
    for (const uint32_t statusBit : PRES_PS_SERVICE_READER_NOTIFY_ORDER) {
        if ((mask & statusBit) != 0 && (PRESPsService_getReaderPendingStatuses(reader) & statusBit) != 0) {
            PRESPsService_deliverReaderStatus(service, reader, statusBit, worker);
        }
    }
    return 1;
}

int PRESPsService_onNotifyPsWriterGroup(PRESPsWriterGroupRW *group, PRESPsService *service, uint32_t mask,
                                        REDAWorker *worker) {
    // The group's object id is the first part of its endpoints' keys, which is all the walk needs
    // to find them. The lambda may capture by reference because the walk finishes before this
    // function returns.
    PRESPsService_walkGroupEndpoints<PRESPsServiceWriterRW>(
        &service->writerTable, PRES_PS_SERVICE_WRITER_TABLE, group->handle->head.guid.objectId,
        "PRESPsService_onNotifyPsWriterGroup", worker, [&](PRESPsServiceWriterRW *writer) {
            PRESPsService_onNotifyPsWriter(writer, service, mask, worker);
        });
    return 1;
}

// Does for the readers of one group what the writer version does for writers. Each reader still
// goes through the whole listener chain, so a reader whose own mask holds a bit is served by its
// own listener, even though the event was meant for the group.
int PRESPsService_onNotifyPsReaderGroup(PRESPsReaderGroupRW *group, PRESPsService *service, uint32_t mask,
                                        REDAWorker *worker) {
    PRESPsService_walkGroupEndpoints<PRESPsServiceReaderRW>(
        &service->readerTable, PRES_PS_SERVICE_READER_TABLE, group->handle->head.guid.objectId,
        "PRESPsService_onNotifyPsReaderGroup", worker, [&](PRESPsServiceReaderRW *reader) {
            PRESPsService_onNotifyPsReader(worker, service, reader, mask);
        });
    return 1;
}

// ---- the notify events ----

int PRESPsService_onNotifyPsWriterEndPointListener(QAVEventGeneratorListener *listener,
                                                   QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                   const QAVClockTime *now, const QAVClockTime *time,
                                                   const QAVClockTime *snooze, const void *storage,
                                                   REDAWorker *worker) {
    (void)outNewTime, (void)outNewSnooze, (void)now, (void)time, (void)snooze;
    // The template arguments and the member pointer must name the same kind of record: the table
    // decides what the weak reference resolves to, and the record is then cast to the given type
    // without a check.
    return PRESPsService_onRecordNotifyEvent<PRESPsServiceWriterRW>(
        listener, storage, &PRESPsService::writerTable, PRES_PS_SERVICE_WRITER_TABLE,
        &REDA_TABLE_MODIFY_FAILURE_s, "PRESPsService_onNotifyPsWriterEndPointListener", worker,
        [worker](PRESPsService *service, PRESPsServiceWriterRW *writer, uint32_t mask) {
            PRESPsService_onNotifyPsWriter(writer, service, mask, worker);
        });
}

int PRESPsService_onNotifyPsReaderEndPointListener(QAVEventGeneratorListener *listener,
                                                   QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                   const QAVClockTime *now, const QAVClockTime *time,
                                                   const QAVClockTime *snooze, const void *storage,
                                                   REDAWorker *worker) {
    (void)outNewTime, (void)outNewSnooze, (void)now, (void)time, (void)snooze;
    return PRESPsService_onRecordNotifyEvent<PRESPsServiceReaderRW>(
        listener, storage, &PRESPsService::readerTable, PRES_PS_SERVICE_READER_TABLE,
        &REDA_TABLE_MODIFY_FAILURE_s, "PRESPsService_onNotifyPsReaderEndPointListener", worker,
        [worker](PRESPsService *service, PRESPsServiceReaderRW *reader, uint32_t mask) {
            PRESPsService_onNotifyPsReader(worker, service, reader, mask);
        });
}

int PRESPsService_onNotifyPsWriterGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker) {
    (void)outNewTime, (void)outNewSnooze, (void)now, (void)time, (void)snooze;
    // Two states are tested on this path: the group's own in the event template and each writer's
    // during the walk. A disabled group therefore silences all its writers for this event.
    return PRESPsService_onRecordNotifyEvent<PRESPsWriterGroupRW>(
        listener, storage, &PRESPsService::writerGroupTable, PRES_PS_SERVICE_WRITER_GROUP_TABLE,
        &QAVLOG_GET_FAILURE_s, "PRESPsService_onNotifyPsWriterGroupListener", worker,
        [worker](PRESPsService *service, PRESPsWriterGroupRW *group, uint32_t mask) {
            PRESPsService_onNotifyPsWriterGroup(group, service, mask, worker);
        });
}

int PRESPsService_onNotifyPsReaderGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker) {
    (void)outNewTime, (void)outNewSnooze, (void)now, (void)time, (void)snooze;
    return PRESPsService_onRecordNotifyEvent<PRESPsReaderGroupRW>(
        listener, storage, &PRESPsService::readerGroupTable, PRES_PS_SERVICE_READER_GROUP_TABLE,
        &QAVLOG_GET_FAILURE_s, "PRESPsService_onNotifyPsReaderGroupListener", worker,
        [worker](PRESPsService *service, PRESPsReaderGroupRW *group, uint32_t mask) {
            PRESPsService_onNotifyPsReaderGroup(group, service, mask, worker);
        });
}

// Serves the service-wide listener: it visits all writer groups, then all reader groups, and
// passes each the same mask. No record is named by the event, so there is no weak reference to
// resolve and a group created after posting is visited too.
int PRESPsService_onNotifyPsParticipantListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onNotifyPsParticipantListener";
    (void)outNewTime, (void)outNewSnooze, (void)now, (void)time, (void)snooze;
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    // This event has a storage type of its own, without a record reference. It must not be read
    // with the helper for endpoint and group events, whose layout starts with the weak reference.
    PRESPsServiceParticipantNotifyEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    const uint32_t mask = event.mask & PRES_PS_SERVICE_NOTIFY_MASK;
    // The writer groups' walk is over, and their table unlocked, before the reader groups'.
    PRESPsService_walkGroups<PRESPsWriterGroupRW>(
        &service->writerGroupTable, PRES_PS_SERVICE_WRITER_GROUP_TABLE, METHOD_NAME, worker,
        [&](PRESPsWriterGroupRW *group) {
            // The walk does not test the group's state. Whether a callback runs is decided for
            // each endpoint in the nested walk, by the endpoint's own state.
            PRESPsService_onNotifyPsWriterGroup(group, service, mask, worker);
        });
    PRESPsService_walkGroups<PRESPsReaderGroupRW>(
        &service->readerGroupTable, PRES_PS_SERVICE_READER_GROUP_TABLE, METHOD_NAME, worker,
        [&](PRESPsReaderGroupRW *group) {
            PRESPsService_onNotifyPsReaderGroup(group, service, mask, worker);
        });
    return 0;
}

// ---- installing an endpoint's listener ----

bool PRESPsService_setLocalEndpointListener(PRESService *serviceIn, int32_t *failReason,
                                            PRESLocalEndpoint *endpoint, const void *listener, uint32_t mask,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_setLocalEndpointListener";
    auto *service = reinterpret_cast<PRESPsService *>(serviceIn);
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // A null endpoint is mapped to the kind for none, so the single test below covers both a
    // missing endpoint and an object id that belongs to neither a writer nor a reader.
    const int32_t endpointKind = endpoint != nullptr ? PRESPsService_getEndpointKind(endpoint->guid.objectId)
                                                     : PRES_ENDPOINT_KIND_NONE;
    if (service == nullptr || endpointKind == PRES_ENDPOINT_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const bool isWriter = endpointKind == PRES_ENDPOINT_KIND_WRITER;
    const PRESPsServiceTable *table = isWriter ? &service->writerTable : &service->readerTable;
    const char *tableName = isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE;
    // The cast relies on the kind read from the object id, so the endpoint handle must really be
    // of that type. The record is then found through the weak reference and not through a kept
    // pointer, which makes a record that is already gone show up as a failed lookup.
    const REDAWeakReference *recordWR = isWriter ? &reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                 : &reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;

    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, 0, tableName, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return false;
    }
    // The claim lasts until the cursor stack goes out of scope at return. Checking the state,
    // storing the listener and reading the pending changes therefore happen as one step with
    // respect to other threads.
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }

    // The listener goes into the record of an endpoint not being destroyed.
    const auto install = [&](auto *endpointRecord, auto *typedListener) {
        const int32_t state = endpointRecord->handle->head.state;
        // An endpoint that is not enabled yet is accepted. Its pending mask then comes back as 0,
        // so no event is posted for it now and the listener simply waits in the record.
        if (state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s, tableName);
            return false;
        }
        // The listener and its mask are replaced together under the claim, so the chain never
        // pairs a new listener with an old mask. The record keeps only the pointer, so the
        // listener object must outlive its use here.
        endpointRecord->listener = typedListener;
        endpointRecord->listenerMask = mask;
        return true;
    };
    uint32_t pending = 0;
    QAVEventGeneratorListener *eventListener = nullptr;
    if (isWriter) {
        auto *writer = static_cast<PRESPsServiceWriterRW *>(record);
        if (!install(writer, static_cast<PRESPsWriterListener *>(const_cast<void *>(listener)))) {
            return false;
        }
        pending = PRESPsService_getWriterStatusChanges(writer);
        eventListener = &service->eventListeners.notifyPsWriterEndPoint;
    } else {
        auto *reader = static_cast<PRESPsServiceReaderRW *>(record);
        if (!install(reader, static_cast<PRESPsReaderListener *>(const_cast<void *>(listener)))) {
            return false;
        }
        pending = PRESPsService_getReaderStatusChanges(reader);
        eventListener = &service->eventListeners.notifyPsReaderEndPoint;
    }

    // Changes made while no listener (or one with another mask) was installed reach the new
    // listener on the event thread.
    if (listener != nullptr && mask != 0 && (pending & mask) != 0) {
        // The buffer has the generator's full storage size and starts as zeros, because the event
        // fills only its beginning. The event structure must not grow beyond
        // QAVEventGenerator_STORAGE_SIZE.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        // The event carries a weak reference, since the endpoint may be deleted before it runs.
        // The mask is the overlap of both sides: with 0x84 pending and a listener mask of 0x80,
        // only 0x80 is posted.
        const PRESPsServiceNotifyEventStorage event = {*recordWR, pending & mask};
        memcpy(storage, &event, sizeof(event));
        QAVEventGenerator *generator = service->facade->eventGenerator;
        // Both times are zero, so the event is due at once. Posting it instead of calling the
        // listener here keeps the callback out of this function, where the record is still claimed
        // with its ownership mark in place.
        if (generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO, eventListener, storage,
                                 0) == 0) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
            return false;
        }
    }
    return true;
}
