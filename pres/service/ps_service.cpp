// The publish-subscribe service of a participant: its creation from the property (record,
// operation table, pools, tables, per-worker cursors, listener records, writer-history
// plug-ins), the enabling that creates the reliability engine's six services, the walks over
// every group, shutdown and deletion, and the small service-wide accessors.

#include <cstring>

#include "commend/anonymous/anon_reader_service.h"
#include "commend/anonymous/anon_writer_service.h"
#include "commend/ber/be_reader_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/srw/srw_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_destroy.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_endpoint_change.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_match_change.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_propagate.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_rematch.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_tables.h"
#include "pres/service/ps_writer_filter.h"
#include "pres/service/ps_writer_listener.h"
#include "wire/netio/configurator.h"

namespace {

// The layer above knows the service only by its operation table. The cast is right only while that
// table, base, is the first member of PRESPsService, so nothing may be placed ahead of it.
PRESPsService *PRESPsService_of(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

void PRESPsService_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Slot 10: accepts the call.
bool PRESPsService_noOperation(PRESService *) {
    return true;
}

void PRESPsService_fillOperations(PRESService *table) {
    // Cleared first, so that an operation not assigned below is a null pointer and not a leftover
    // value. The functions assigned here take the table pointer and reach the service from it.
    memset(table, 0, sizeof(*table));
    table->createGroup = PRESPsService_createGroup;
    table->destroyGroup = PRESPsService_destroyGroup;
    table->hasGroup = PRESPsService_hasGroup;
    table->createLocalEndpoint = PRESPsService_createLocalEndpoint;
    table->destroyLocalEndpoint = PRESPsService_destroyLocalEndpoint;
    table->assertRemoteEndpoint = PRESPsService_assertRemoteEndpoint;
    table->removeRemoteEndpoint = PRESPsService_removeRemoteEndpoint;
    table->removeRemoteEndpointsByTopic = PRESPsService_removeRemoteEndpointsByTopic;
    table->removeMatchingRemoteEndpoints = PRESPsService_removeMatchingRemoteEndpoints;
    table->unregisterRemoteEndpoint = PRESPsService_unregisterRemoteEndpoint;
    table->noOperation = PRESPsService_noOperation;
    table->notifyOfTopicDataChange = PRESPsService_notifyOfTopicDataChange;
    table->setLocalEndpointConfigListener = PRESPsService_setLocalEndpointConfigListener;
    table->getLocalEndpointConfigListener = PRESPsService_getLocalEndpointConfigListener;
    table->setRemoteEndpointConfigListener = PRESPsService_setRemoteEndpointConfigListener;
    table->getRemoteEndpointConfigListener = PRESPsService_getRemoteEndpointConfigListener;
    table->lookupEntity = PRESPsService_lookupEntity;
    table->enableGroup = PRESPsService_enableGroup;
    table->setServiceListener = PRESPsService_setServiceListener;
    table->getServiceListener = PRESPsService_getServiceListener;
    table->enable = PRESPsService_enable;
    table->enableAllEntities = PRESPsService_enableAllEntities;
    table->destroyAllEntities = PRESPsService_destroyAllEntities;
    table->deleteService = PRESPsService_delete;
    table->shutdown = PRESPsService_shutdown;
    table->getLocalEndpointProperty = PRESPsService_getLocalEndpointProperty;
    table->setLocalEndpointListener = PRESPsService_setLocalEndpointListener;
    table->getLocalEndpointListener = PRESPsService_getLocalEndpointListener;
    table->setGroupProperty = PRESPsService_setGroupProperty;
    table->getGroupProperty = PRESPsService_getGroupProperty;
    table->setGroupListener = PRESPsService_setGroupListener;
    table->getGroupListener = PRESPsService_getGroupListener;
    table->lookupEndpointFromGroup = PRESPsService_lookupEndpointFromGroup;
    table->lookupEndpointByGuidFromGroup = PRESPsService_lookupEndpointByGuidFromGroup;
    table->destroyAllLocalEndpointsInGroup = PRESPsService_destroyAllLocalEndpointsInGroup;
    table->enableLocalEndpoint = PRESPsService_enableLocalEndpoint;
    table->cleanup = PRESPsService_cleanup;
    table->notifyOfContentFilterPolicyChange = PRESPsService_notifyOfContentFilterPolicyChange;
    table->finalizeFilteredRemoteReader = PRESPsService_finalizeFilteredRemoteReader;
    table->setLocalEndpointProperty = PRESPsService_setLocalEndpointProperty;
}

void PRESPsService_fillListeners(PRESPsService *service) {
    // The callbacks are matched by position, so their order has to follow the listener type. The
    // service pointer near the end is what ties a callback to this service.
    service->readerSampleListener = {PRESPsService_readerSampleListenerOnNewData,
                                     PRESPsService_readerSampleListenerOnLostData,
                                     PRESPsService_readerSampleListenerOnCommitData,
                                     PRESPsService_readerSampleListenerOnGetFreeCount,
                                     service,
                                     0};  // reads the inline QoS octets, no stream
    // Anonymous readers report new data only; the lost-data, commit and free-count callbacks stay
    // null.
    service->anonReaderSampleListener = {
        PRESPsService_readerSampleListenerOnNewDataAnon, nullptr, nullptr, nullptr, service, 0};
    service->readerActivityListener = {PRESPsService_readerActivityListenerOnRemoteWriterInactive,
                                       PRESPsService_readerActivityListenerOnRemoteWriterActive,
                                       PRESPsService_readerActivityListenerOnStateRequest,
                                       PRESPsService_readerSampleListenerOnFirstHeartbeat, service};
    // Also positional: ten callbacks and then the service. Swapping two of the same signature
    // would compile and send events to the wrong function.
    service->writerSampleListener = {PRESPsService_writerSampleListenerOnDataRequest,
                                     PRESPsService_writerSampleListenerOnDataLoanFinish,
                                     PRESPsService_writerSampleListenerOnFirstUnackedSnChange,
                                     PRESPsService_writerSampleListenerOnBeAsynchPubCompleted,
                                     PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate,
                                     PRESPsService_writerSampleListenerOnKeepDurationChange,
                                     PRESPsService_writerSampleListenerOnSerializeSample,
                                     PRESPsService_writerSampleListenerOnReturnSerializationBuffer,
                                     PRESPsService_writerSampleListenerOnDestinationUnreachable,
                                     PRESPsService_writerSampleListenerOnSendWindowChange,
                                     service};
    service->writerActivityListener = {PRESPsService_writerActivityListenerOnRemoteReaderInactive,
                                       PRESPsService_writerActivityListenerOnRemoteReaderActive,
                                       PRESPsService_writerActivityListenerOnStateRequest,
                                       PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged,
                                       service};
    service->writerStatusListener = {PRESPsService_writerStatusListenerOnNewWriterLocatorPair,
                                     PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair, service};
    PRESPsServiceEventListeners &events = service->eventListeners;
    // Every member of the event listener struct is listed, so that the loop below can give all of
    // them the service pointer. The callbacks follow one by one afterwards.
    QAVEventGeneratorListener *all[] = {
        &events.writerDeadline,
        &events.readerDeadline,
        &events.writerLiveliness,
        &events.readerLiveliness,
        &events.writerResend,
        &events.writerCallReliableQueueStatus,
        &events.linkToRemoteEndpoint,
        &events.linkToLocalEndpoint,
        &events.modifyRemoteEndpointInMatchingTable,
        &events.removeRemoteEndpointInMatchingTable,
        &events.modifyLocalEndpointInMatchingTable,
        &events.removeMatchingRemoteEndpoints,
        &events.notifyPsReaders,
        &events.findMinLeaseDuration,
        &events.notifyPsParticipant,
        &events.notifyPsReaderGroup,
        &events.notifyPsWriterGroup,
        &events.notifyPsReaderEndPoint,
        &events.notifyPsWriterEndPoint,
        &events.writerAutoAckDelayUpdate,
        &events.sampleRemoved,
        &events.instanceReplaced,
        &events.unblockWriter,
        &events.cleanup,
    };
    // Compares sizes: 24 entries must fill the struct exactly, so a listener added there without
    // an entry here stops the build. It checks the number and not the identity, so listing one
    // entry twice in place of another would go unnoticed.
    static_assert(sizeof(all) / sizeof(all[0]) * sizeof(QAVEventGeneratorListener) ==
                      sizeof(PRESPsServiceEventListeners),
                  "every timed-event listener is filled");
    // Has to run before the assignments below, because it resets onEvent to null along with
    // setting the service.
    for (QAVEventGeneratorListener *listener : all) {
        *listener = {nullptr, service};
    }
    // From here only onEvent is set. sampleRemoved and unblockWriter get no callback in this list
    // and keep the null from the loop.
    events.linkToRemoteEndpoint.onEvent = PRESPsService_onLinkToRemoteEndpointEvent;
    events.linkToLocalEndpoint.onEvent = PRESPsService_onLinkToLocalEndpointEvent;
    events.modifyRemoteEndpointInMatchingTable.onEvent =
        PRESPsService_onModifyRemoteEndpointInMatchingTableEvent;
    events.removeRemoteEndpointInMatchingTable.onEvent =
        PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent;
    events.removeMatchingRemoteEndpoints.onEvent = PRESPsService_onRemoveMatchingRemoteEndpointsListener;
    events.notifyPsReaders.onEvent = PRESPsService_onNotifyPsReadersListener;
    events.modifyLocalEndpointInMatchingTable.onEvent =
        PRESPsService_onModifyLocalEndpointInMatchingTableEvent;
    events.notifyPsParticipant.onEvent = PRESPsService_onNotifyPsParticipantListener;
    events.notifyPsReaderGroup.onEvent = PRESPsService_onNotifyPsReaderGroupListener;
    events.notifyPsWriterGroup.onEvent = PRESPsService_onNotifyPsWriterGroupListener;
    events.notifyPsReaderEndPoint.onEvent = PRESPsService_onNotifyPsReaderEndPointListener;
    events.notifyPsWriterEndPoint.onEvent = PRESPsService_onNotifyPsWriterEndPointListener;
    events.writerDeadline.onEvent = PRESPsService_onWriterDeadlineEvent;
    events.readerDeadline.onEvent = PRESPsService_onReaderDeadlineEvent;
    events.writerResend.onEvent = PRESPsService_onWriterResendEvent;
    events.cleanup.onEvent = PRESPsService_onCleanupEvent;
    events.writerCallReliableQueueStatus.onEvent = PRESPsService_onWriterCallReliableQueueStatusEvent;
    events.writerLiveliness.onEvent = PRESPsService_onWriterLivelinessEvent;
    events.readerLiveliness.onEvent = PRESPsService_onReaderLivelinessEvent;
    events.findMinLeaseDuration.onEvent = PRESPsService_onFindMinLeaseDurationListener;
    events.writerAutoAckDelayUpdate.onEvent = PRESPsService_onWriterAutoAckDelayUpdateEvent;
    events.instanceReplaced.onEvent = PRESPsService_onInstanceReplacedEvent;
    // The inner braces build the nested listener that holds the unblock function; the service next
    // to it is the context.
    service->writerUnblockListener = {{PRESService_unblockWriter}, service};
    service->writerHistoryCallbacks = {PRESPsService_writerHistoryDriverListenerOnSampleRemoved,
                                       PRESPsService_writerHistoryDriverListenerOnInstanceReplaced};
}

// Creation failed: what was made goes, the tables through shutdown.
PRESPsService *PRESPsService_abandon(PRESPsService *service, REDAWorker *worker) {
    // The result is ignored on purpose of the order: deletion follows whatever shutdown managed to
    // do. Both cope with a half-made service, since shutdown passes over tables and engine
    // services that do not exist and delete tests its pointers.
    PRESPsService_shutdown(&service->base, nullptr, worker);
    PRESPsService_delete(&service->base, worker);
    return nullptr;
}

// Brings an allocation setting into the form the engine's services take: the growth numbers and
// the hash bucket count, unchanged.
COMMENDServiceTableProperty PRESPsService_tableProperty(const PRESPsServiceAllocation &allocation) {
    return {allocation.allocation, allocation.hashBucketCount};
}

// The matching pairs of a writer service: each writer of a local writer has up to four
// channel writers, so the positive counts of the allocation are taken four times.
COMMENDServiceTableProperty PRESPsService_matchTableProperty(const PRESPsServiceAllocation &allocation) {
    COMMENDServiceTableProperty property = PRESPsService_tableProperty(allocation);
    // Only positive counts are multiplied, so zero or a negative setting keeps its meaning.
    // Example: initial 32 and maximal -1 become 128 and -1. The increment and the hash bucket
    // count stay as configured.
    if (property.table.initial > 0) {
        property.table.initial *= 4;
    }
    if (property.table.maximal > 0) {
        property.table.maximal *= 4;
    }
    return property;
}

// The tables shutdown removes, in its order.
struct PRESPsServiceShutdownTable {
    // A pointer to member, so that one constant list serves every service. The partition table has
    // no PRESPsServiceTable of its own, only a reference and a cursor object, hence the null
    // entry.
    PRESPsServiceTable PRESPsService::*table;  // NULL: "pres partition"
    const char *name;
};
// The position in this list is the index used throughout shutdown: for locking, for removing, for
// the log name and for the cursors bound on the spot. An added table needs only a line here,
// because the count is derived from the list.
const PRESPsServiceShutdownTable PRES_PS_SERVICE_SHUTDOWN_TABLES[] = {
    {&PRESPsService::writerTable, PRES_PS_SERVICE_WRITER_TABLE},
    {&PRESPsService::readerTable, PRES_PS_SERVICE_READER_TABLE},
    {&PRESPsService::remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE},
    {&PRESPsService::remoteReaderTable, PRES_PS_SERVICE_REMOTE_READER_TABLE},
    {&PRESPsService::writerMatchingRemoteReaderTable, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE},
    {&PRESPsService::readerMatchingRemoteWriterTable, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE},
    {&PRESPsService::writerGroupTable, PRES_PS_SERVICE_WRITER_GROUP_TABLE},
    {&PRESPsService::readerGroupTable, PRES_PS_SERVICE_READER_GROUP_TABLE},
    {&PRESPsService::semaphoreTable, PRES_PS_SERVICE_SEMAPHORE_TABLE},
    {nullptr, PRES_PS_SERVICE_PARTITION_TABLE},
    {&PRESPsService::filteredWriterRemoteReaderTable, PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE},
};
constexpr int32_t PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT =
    (int32_t)(sizeof(PRES_PS_SERVICE_SHUTDOWN_TABLES) / sizeof(PRES_PS_SERVICE_SHUTDOWN_TABLES[0]));

// The cursors shutdown removes the tables with: the worker's first cursor of each table, or,
// for a table whose cursors were never made (a creation that failed half-way), one bound here
// for the call, so that no table outlives the service.
class PRESPsServiceShutdownCursors {
public:
    PRESPsServiceShutdownCursors() = default;
    // Copying is forbidden because the destructor finishes and unbinds what it recorded; a copy
    // would do both a second time.
    PRESPsServiceShutdownCursors(const PRESPsServiceShutdownCursors &) = delete;
    PRESPsServiceShutdownCursors &operator=(const PRESPsServiceShutdownCursors &) = delete;
    ~PRESPsServiceShutdownCursors() {
        // All cursors are finished before the first unbind below, because a cursor bound here may
        // also be among the started ones and must not lose its binding while in use.
        for (int32_t i = count_ - 1; i >= 0; --i) {
            REDACursor_finish(started_[i]);
        }
        // Goes over the whole index range and not over count_: a cursor that was bound but failed
        // to start is not in started_, yet it still has to be unbound.
        for (int32_t i = 0; i < PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT; ++i) {
            if (bound_[i]) {
                REDACursor_unbind(&own_[i]);
            }
        }
    }

    // The started and locked cursor of the table, NULL (logged) when it cannot be; *absent
    // when the table does not exist.
    REDACursor *start(PRESPsService *service, int32_t index, bool *absent, const char *methodName,
                      REDAWorker *worker) {
        // Finds the table's reference and its cursor object, gets a cursor from the one or the
        // other, then starts it and locks the table. Null with *absent true is no failure; null
        // with *absent false is one.
        const PRESPsServiceShutdownTable &entry = PRES_PS_SERVICE_SHUTDOWN_TABLES[index];
        REDACursorPerWorker *cursorPerWorker = nullptr;
        const REDAWeakReference *table = nullptr;
        // The partition entry, whose cursor object and reference are plain members of the service.
        if (entry.table == nullptr) {
            cursorPerWorker = service->partitionCursorPerWorker;
            table = &service->partitionTable;
        } else {
            cursorPerWorker = (service->*entry.table).cursors[0];
            table = &(service->*entry.table).table;
        }
        *absent = false;
        REDACursor *cursor = nullptr;
        // The normal case: the tables have their cursor objects and the worker's own cursor is
        // used. Slot 0 is the same slot the group check of shutdown uses, so that check must have
        // finished its cursors by now.
        if (cursorPerWorker != nullptr) {
            cursor =
                static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
        } else if (table->manager != nullptr) {
            // The table exists but its cursor object does not. The result is noted under the
            // table's index, so that the destructor knows which of its own cursors to unbind.
            bound_[index] = REDADatabase_bindCursor(service->database, &own_[index], table, worker) != 0;
            cursor = bound_[index] ? &own_[index] : nullptr;
        } else {
            *absent = true;
            return nullptr;
        }
        // Covers three failures with one log entry: no cursor object for the worker, a failed bind
        // and a failed start.
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, entry.name);
            return nullptr;
        }
        // Recorded before the lock is tried, so that a cursor whose lock fails is still finished
        // by the destructor.
        started_[count_++] = cursor;
        if (!REDACursor_lockTable(cursor)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, entry.name);
            return nullptr;
        }
        return cursor;
    }

private:
    // Filled without gaps in the order of starting, which is why it has its own count: tables that
    // do not exist take no place in it.
    REDACursor *started_[PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT] = {};
    int32_t count_ = 0;
    // Indexed by table, like bound_ and unlike started_.
    REDACursor own_[PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT] = {};
    bool bound_[PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT] = {};
};

// Enters (or leaves) the service's exclusive area; "!take semaphore" / "!give semaphore".
bool PRESPsService_enterArea(PRESPsService *service, const char *methodName, REDAWorker *worker) {
    // A true return must be followed by leaveArea with the same worker on every path, or the area
    // stays taken.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

// A false return says that the area could not be left. Callers report it as their own failure even
// though their work is done.
bool PRESPsService_leaveArea(PRESPsService *service, const char *methodName, REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

// Stores a listener field under the service's exclusive area.
bool PRESPsService_storeListener(PRESPsService *service, void **field, void *listener, const char *methodName,
                                 REDAWorker *worker) {
    // If the area cannot be entered, the field keeps its old value.
    if (!PRESPsService_enterArea(service, methodName, worker)) {
        return false;
    }
    *field = listener;
    // The new listener is already stored at this point, so a false from here does not mean that
    // the old one is still in place.
    return PRESPsService_leaveArea(service, methodName, worker);
}

// One group table's walk of destroyAllEntities; false when it could not run. *failed is set
// when a group could not be claimed or destroyed.
bool PRESPsService_destroyGroupsOfTable(PRESPsService *service, int32_t *failReason,
                                        PRESPsServiceTable *table, const char *tableName, int32_t groupKind,
                                        bool *failed, const char *methodName, REDAWorker *worker) {
    // Destroys endpoints first and then their group, for each group that is not exempt. A group
    // that fails is marked in *failed and the walk goes on, so one bad group does not keep the
    // others alive.
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, 1, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        // The record must be claimed before its kind-specific part can be read. When that fails
        // the group is left as it is and counted as a failure.
        void *record = REDACursor_modifyReadWriteArea(cursor);
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
            *failed = true;
            continue;
        }
        // The same untyped record is read as one of two types, so groupKind has to agree with the
        // table passed in.
        const int32_t exempt = groupKind == PRES_GROUP_KIND_WRITER
                                   ? static_cast<PRESPsWriterGroupRW *>(record)->property.isExempt
                                   : static_cast<PRESPsReaderGroupRW *>(record)->property.isExempt;
        // Exempt groups are left standing and are not a failure. They still count as groups for
        // shutdown, so they have to be destroyed one by one before it.
        if (exempt == 0) {
            // The endpoints and the group reach this record through their own cursors.
            REDACursor_clearReadWriteAreaOwner(cursor);
            // Preset to ERROR in case the inner call fails without giving a reason. With several
            // failures the caller is left with the reason of the last one.
            int32_t innerFailReason = PRES_RETCODE_ERROR;
            // The group is destroyed only if all its endpoints went; the else keeps a group whose
            // endpoints remain.
            if (!PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(service, &innerFailReason, groupKind,
                                                                         record, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "destroyAllLocalEndpointsInGroupWithCursor");
                PRESPsService_setFailReason(failReason, innerFailReason);
                *failed = true;
            } else if (!PRESPsService_destroyGroupWithCursor(service, &innerFailReason, groupKind, cursor,
                                                             record, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_DELETION_FAILURE_s, "group");
                PRESPsService_setFailReason(failReason, innerFailReason);
                *failed = true;
            }
        }
        // Reached for exempt, destroyed and failed groups alike, so that the cursor moves on
        // without holding the record.
        REDACursor_finishReadWriteArea(cursor);
    }
    // True says only that the walk took place. Whether every group went is told by *failed, and
    // the caller needs both.
    return true;
}

// One group table's walk of enableAllEntities.
bool PRESPsService_enableGroupsOfTable(PRESPsService *service, PRESPsServiceTable *table, int32_t slot,
                                       const char *tableName, int32_t groupKind, bool *groupFailed,
                                       const char *methodName, REDAWorker *worker) {
    // Goes through all groups of one table and enables each. As in the destroying walk, a failing
    // group is noted and the walk goes on, and false is kept for a table that could not be walked.
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, slot, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        if (!PRESPsService_enableGroupWithCursor(service, groupKind, cursor, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "enableGroupWithCursor");
            *groupFailed = true;
        }
    }
    return true;
}

}  // namespace

// ---- creation and deletion ----

PRESPsService *PRESPsService_new(PRESParticipant *participant, void *, const PRESPsServiceProperty *property,
                                 REDAWorkerFactory *workerFactory, REDADatabase *database, void *,
                                 REDAExclusiveArea *serviceExclusiveArea,
                                 REDAExclusiveArea *remoteEndpointExclusiveArea,
                                 REDAExclusiveArea *semaphoreTableExclusiveArea, void *statusListener,
                                 const PRESPsServiceFinalizeCallbacks *finalizeCallbacks,
                                 const PRESPsReaderQueueInfoCallbacks *readerQueueValue,
                                 PRESPsServiceListener *serviceListener, uint32_t serviceListenerMask,
                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_new";
    // The pointers creation cannot do without. The status listener, the finalize callbacks, the
    // reader queue callbacks and the service listener are not tested and may be null.
    if (participant == nullptr || property == nullptr || workerFactory == nullptr || database == nullptr ||
        serviceExclusiveArea == nullptr || remoteEndpointExclusiveArea == nullptr ||
        semaphoreTableExclusiveArea == nullptr || worker == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }

    // 1. The record, zero-filled.
    PRESPsService *service = nullptr;
    // The last failure that can simply return. From the next step on there is something to undo,
    // and failures go through abandon.
    if (QAVOsapiHeap_allocateStructure(&service, PRESPsService) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          (int)sizeof(PRESPsService));
        return nullptr;
    }
    // Tables and references that are not made yet designate nothing.
    for (PRESPsServiceTable *table :
         {&service->writerTable, &service->readerTable, &service->remoteReaderTable,
          &service->remoteWriterTable, &service->writerMatchingRemoteReaderTable,
          &service->readerMatchingRemoteWriterTable, &service->readerGroupTable, &service->writerGroupTable,
          &service->semaphoreTable, &service->filteredWriterRemoteReaderTable}) {
        // An invalid reference has no manager, and this is what shutdown tests to tell a table
        // that was never made from one that exists. It must therefore be done before the first
        // step that can fail.
        table->table = REDA_WEAK_REFERENCE_INVALID;
    }
    // Kept apart from the loop because this one is a bare reference. It stays invalid for the life
    // of the service when partitions are switched off.
    service->partitionTable = REDA_WEAK_REFERENCE_INVALID;

    // 2. Object-id counters and the operation table.
    for (uint32_t &counter : service->objectIdCounter) {
        // Every kind of object counts for itself from the same first value; getUniqueId hands the
        // numbers out.
        counter = PRES_PS_SERVICE_OBJECT_ID_FIRST;
    }
    PRESPsService_fillOperations(&service->base);

    // 3. Context, timed-event state, partition switches, the layer above's callbacks.
    service->database = database;
    // Database, worker factory and exclusive areas are only referred to. Delete does not free
    // them, so their owner must keep them until the service is gone. The database has to be set
    // before step 4, since abandoning the service cleans it up.
    service->serviceExclusiveArea = serviceExclusiveArea;
    service->remoteEndpointExclusiveArea = remoteEndpointExclusiveArea;
    service->semaphoreTableExclusiveArea = semaphoreTableExclusiveArea;
    service->workerFactory = workerFactory;
    service->facade = PRESParticipant_getFacade(participant);
    // A minimum over no endpoints: starting at infinite, any finite lease that turns up is smaller
    // and replaces it. Leaving the zero of the fresh record would look like a lease that has
    // already run out.
    service->minAutomaticWriterLease = QAVClockTime_INFINITE;
    service->minManualByParticipantWriterLease = QAVClockTime_INFINITE;
    service->minReaderLease = QAVClockTime_INFINITE;
    service->readerCheckPeriod = QAVClockTime_INFINITE;
    service->furtherEventTime = QAVClockTime_INFINITE;
    // Taken from the property as it is; getProperty returns it under its original name.
    service->readerCheckCap = property->maxLivelinessLossDetectionPeriod;
    service->minRemoteWriterLease = QAVClockTime_INFINITE;
    service->lastEventTime = QAVClockTime_INFINITE;
    service->defaultPartitionMatchesAll = property->defaultPartitionMatchesAll;
    service->wildcardsExcludeDefaultPartition = property->wildcardsExcludeDefaultPartition;
    // Copied by value, so the caller's struct may go afterwards. Without one the callbacks stay
    // zero from the allocation.
    if (finalizeCallbacks != nullptr) {
        service->finalizeCallbacks = *finalizeCallbacks;
    }
    // Only the pointer is kept, unlike the finalize callbacks above, so what it points to must
    // live as long as the service.
    service->readerQueueValue = readerQueueValue;

    // 4. Pools.
    if (!PRESPsService_createPools(service, property, METHOD_NAME)) {
        return PRESPsService_abandon(service, worker);
    }

    // 5. Kept settings.
    const PRESPsServiceAllocation *allocations[] = {
        &property->localWriter,
        &property->localReader,
        &property->remoteWriter,
        &property->remoteReader,
        &property->matchingReaderWriterPair,
        &property->matchingWriterReaderPair,
        &property->localPublisher,
        &property->localSubscriber,
    };
    // Compares the number of entries only. The order is just as important: enable reads this array
    // by entity class, so each setting must stand at the index of its class, and getProperty lists
    // them in the same order.
    static_assert(sizeof(allocations) / sizeof(allocations[0]) ==
                      sizeof(service->allocation) / sizeof(service->allocation[0]),
                  "every allocation setting is kept");
    // The settings are copied because enable, which may come much later, still needs them and the
    // caller's property may be gone by then.
    for (size_t i = 0; i < sizeof(allocations) / sizeof(allocations[0]); ++i) {
        service->allocation[i] = *allocations[i];
    }
    // These limits are kept one by one and getProperty copies them back the same way, so a new
    // limit has to be added in both places.
    service->readConditionAllocation = property->readConditionAllocation;
    service->queryConditionAllocation = property->queryConditionAllocation;
    service->maxGatherDestinations = property->maxGatherDestinations;
    service->contentfilterPropertyMaxLength = property->contentfilterPropertyMaxLength;
    service->writerPropertyListMaxLength = property->writerPropertyListMaxLength;
    service->writerPropertyStringMaxLength = property->writerPropertyStringMaxLength;
    service->readerPropertyListMaxLength = property->readerPropertyListMaxLength;
    service->readerPropertyStringMaxLength = property->readerPropertyStringMaxLength;
    service->channelSeqMaxLength = property->channelSeqMaxLength;
    service->channelFilterExpressionMaxLength = property->channelFilterExpressionMaxLength;
    service->partitionMaxCumulativeCharacters = property->partitionMaxCumulativeCharacters;
    memcpy(service->userObject, property->userObject, sizeof(service->userObject));

    // 6. Tables.
    if (!PRESPsService_createTables(service, property, METHOD_NAME, worker)) {
        return PRESPsService_abandon(service, worker);
    }
    // The partition table is made only when at least one character is allowed. With 0 its
    // reference stays invalid, and shutdown then treats the table as absent.
    if (property->partitionMaxCumulativeCharacters >= 1 &&
        !PRESPsQosTable_createPartitionTable(service, property, database, serviceExclusiveArea, worker)) {
        return PRESPsService_abandon(service, worker);
    }

    // 7. Per-worker cursors and semaphores.
    if (!PRESPsService_createCursors(service)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        return PRESPsService_abandon(service, worker);
    }

    // 8. Listeners.
    PRESPsService_fillListeners(service);
    // Creation takes no configuration listeners; they arrive later through their setters.
    service->localEndpointConfigListener = nullptr;
    service->remoteEndpointConfigListener = nullptr;
    // Stored directly and without the event setServiceListener posts: the service is not enabled
    // yet, so the setter would not post one either.
    service->serviceListener = serviceListener;
    service->serviceListenerMask = serviceListenerMask;
    service->statusListener = statusListener;
    // Set only now, so nothing called in steps 4 to 7 can reach the participant through the
    // service.
    service->participant = participant;

    // 9. Writer-history plug-ins.
    if (!PRESPsWriterHistoryPluginList_initialize(&service->writerHistoryPluginList)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "writer history plugin list initialization");
        return PRESPsService_abandon(service, worker);
    }
    // The built-in plug-ins are registered with the participant's property list at hand. The list
    // has to be initialized before, which the previous step has done.
    if (!PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&service->writerHistoryPluginList, nullptr,
                                                              &participant->property.propertyList)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "builtin writer history plugin registration");
        return PRESPsService_abandon(service, worker);
    }
    return service;
}

// Frees the service and everything it owns. It does not remove the tables itself: shutdown has to
// run first, as abandon shows. The order of the steps is fixed, because finalizers of removed
// records still use the pools and the service.
void PRESPsService_delete(PRESService *serviceTable, REDAWorker *worker) {
    if (serviceTable == nullptr) {
        return;
    }
    PRESPsService *service = PRESPsService_of(serviceTable);
    // Entries are null when the service was never enabled or when enabling stopped part of the
    // way, hence the tests in the loop.
    COMMENDReaderService *readers[] = {service->beReaderService, service->srReaderService,
                                       service->anonReaderService};
    COMMENDWriterService *writers[] = {service->beWriterService, service->srWriterService,
                                       service->anonWriterService};
    // best effort, strict reliable, anonymous: the reader of each before its writer
    for (int32_t i = 0; i < 3; ++i) {
        if (readers[i] != nullptr) {
            readers[i]->deleteService(readers[i], worker);
        }
        if (writers[i] != nullptr) {
            writers[i]->deleteService(writers[i], worker);
        }
    }
    // Stopped before the records of the publishers their flush events name are deleted.
    PRESPsService_stopRetiredBatchThreads(service, worker);
    // Records of the removed tables are deleted now, while the service and the pools their
    // finalizers return buffers to are still there.
    REDADatabase_cleanup(service->database, nullptr, worker);
    // Cursors and pools go only after the database cleanup above, which still runs finalizers that
    // give buffers back.
    PRESPsService_destroyCursors(service);
    PRESPsService_deletePools(service);
    PRESPsWriterHistoryPluginList_delete(&service->writerHistoryPluginList);
    // Only the array is freed. The transport plug-ins it points to belong to the configurator's
    // side and are not touched.
    if (service->installedTransports != nullptr) {
        QAVOsapiHeap_freeArray(service->installedTransports);
        service->installedTransports = nullptr;
    }
    // The operation table lies in this record too, so after this neither the service nor the
    // pointer passed in may be used.
    memset(static_cast<void *>(service), 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

// ---- enabling ----

bool PRESPsService_enable(PRESService *serviceTable, int32_t *failReason, REDAWorker *worker) {
    // Creates the six engine services and fetches the installed transports. What succeeded is kept
    // when a later step fails, so the call can be repeated and goes on where it stopped.
    // failReason has a meaning only with a false return; success does not reset it.
    const char *const METHOD_NAME = "PRESPsService_enable";
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsService_of(serviceTable);
    // Enabling an enabled service is accepted and does nothing.
    if (service->enabled) {
        return true;
    }
    const PRESPsServiceAllocation *allocation = service->allocation;
    // The sizes kept at creation, picked by entity class. The reader services are given local
    // readers and remote writers, the writer services local writers and remote readers.
    const COMMENDServiceTableProperty localReader =
        PRESPsService_tableProperty(allocation[PRES_PS_SERVICE_LOCAL_READER]);
    const COMMENDServiceTableProperty remoteWriter =
        PRESPsService_tableProperty(allocation[PRES_PS_SERVICE_REMOTE_WRITER]);
    const COMMENDServiceTableProperty localWriter =
        PRESPsService_tableProperty(allocation[PRES_PS_SERVICE_LOCAL_WRITER]);
    const COMMENDServiceTableProperty remoteReader =
        PRESPsService_tableProperty(allocation[PRES_PS_SERVICE_REMOTE_READER]);
    // The pairs are counted per channel writer: a configured initial count of 32 asks the engine
    // for 128.
    const COMMENDServiceTableProperty matches =
        PRESPsService_matchTableProperty(allocation[PRES_PS_SERVICE_WRITER_READER_MATCH]);
    // The reader property: {local reader, remote writer} as the reader services take it.
    const int32_t readerProperty[8] = {
        localReader.table.initial,    localReader.table.maximal,    localReader.table.increment,
        localReader.hashBucketCount,  remoteWriter.table.initial,   remoteWriter.table.maximal,
        remoteWriter.table.increment, remoteWriter.hashBucketCount,
    };
    // The same two groups of numbers as in the array above, but passed as a struct, which is what
    // the anonymous reader service takes.
    const COMMENDAnonReaderServiceProperty anonReaderProperty = {localReader, remoteWriter};
    // The writer property: {local writer, remote reader, matches, max gather destinations}.
    const COMMENDBeWriterServiceProperty beWriterProperty = {localWriter, remoteReader, matches,
                                                             service->maxGatherDestinations};
    const COMMENDSrWriterServiceProperty srWriterProperty = {localWriter, remoteReader, matches,
                                                             service->maxGatherDestinations};
    // The anonymous writer service takes the same tables but no limit on gather destinations.
    const COMMENDAnonWriterServiceProperty anonWriterProperty = {localWriter, remoteReader, matches};

    REDADatabase *database = service->database;
    COMMENDFacade *facade = service->facade;
    REDAExclusiveArea *area = service->serviceExclusiveArea;
    // Each engine service is created once: a service made by an earlier, failed enable is kept.
    const auto create = [&](auto **engineService, auto *newService, const auto *property, const char *text) {
        // The pointer in the service doubles as the mark that this engine service is done. It
        // receives the result directly, so a failed creation leaves null and is tried again by the
        // next enable.
        if (*engineService == nullptr) {
            *engineService = newService(database, facade, property, area, worker);
            if (*engineService == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, text);
                return false;
            }
        }
        return true;
    };
    // The chain ends at the first failure. The services made before it stay in the record, where a
    // repeated enable finds them and delete frees them. The text is the name that appears in the
    // log.
    if (!create(&service->beReaderService, COMMENDBeReaderService_new, readerProperty,
                "ber (best effort reader)") ||
        !create(&service->beWriterService, COMMENDBeWriterService_new, &beWriterProperty,
                "bew (best effort writer)") ||
        !create(&service->srReaderService, COMMENDSrReaderService_new, readerProperty,
                "srr (strict reliable reader)") ||
        !create(&service->srWriterService, COMMENDSrWriterService_new, &srWriterProperty,
                "srw (strict reliable writer)") ||
        !create(&service->anonReaderService, COMMENDAnonReaderService_new, &anonReaderProperty,
                "anonr (anonymous reader)") ||
        !create(&service->anonWriterService, COMMENDAnonWriterService_new, &anonWriterProperty,
                "anonw (anonymous writer)")) {
        return false;
    }
    // Done once, with the array pointer as the mark. Without a facade or a configurator the step
    // is left out and enabling still succeeds, so the array may be null in an enabled service.
    if (service->installedTransports == nullptr && facade != nullptr && facade->configurator != nullptr) {
        int32_t count = 0;
        if (!QAVNetioConfigurator_getInstalledTransportPluginCount(facade->configurator, &count, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "get installed transport plugin count");
            return false;
        }
        // At least one element is allocated even for a count of 0, so that the pointer is not null
        // and the step counts as done.
        if (QAVOsapiHeap_allocateArray(&service->installedTransports, count > 0 ? count : 1,
                                       VORN_Transport_Plugin *) == nullptr) {
            return false;
        }
        // With a count of 0 there is nothing to fetch and the single element stays unused;
        // installedTransportCount tells how many are in use.
        if (count > 0 && !QAVNetioConfigurator_getInstalledTransportPlugins(
                             facade->configurator, service->installedTransports, count, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "get installed transport plugins");
            // Freed and set back to null, so that the next enable does not take the unfilled array
            // for a finished one.
            QAVOsapiHeap_freeArray(service->installedTransports);
            service->installedTransports = nullptr;
            return false;
        }
        // Written only once the array is filled, so a count above 0 goes with that many fetched
        // entries.
        service->installedTransportCount = count;
    }
    // Set last, after every step that can fail, so an enable that failed can be called again.
    service->enabled = 1;
    return true;
}

bool PRESPsService_enableAllEntities(PRESService *serviceTable, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enable";
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsService_of(serviceTable);
    // Both walks run inside the service's exclusive area, so that no group comes or goes through a
    // path that takes the same area.
    if (!PRESPsService_enterArea(service, METHOD_NAME, worker)) {
        return false;
    }
    bool groupFailed = false;
    // The reader groups are walked when the writer table could be walked, also if single writer
    // groups failed. Only a writer table that could not be started keeps the second walk from
    // running.
    const bool walked = PRESPsService_enableGroupsOfTable(
                            service, &service->writerGroupTable, 1, PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                            PRES_GROUP_KIND_WRITER, &groupFailed, METHOD_NAME, worker) &&
                        PRESPsService_enableGroupsOfTable(
                            service, &service->readerGroupTable, 0, PRES_PS_SERVICE_READER_GROUP_TABLE,
                            PRES_GROUP_KIND_READER, &groupFailed, METHOD_NAME, worker);
    // Done whatever the walks returned, so that the area is not left taken after a failure.
    const bool left = PRESPsService_leaveArea(service, METHOD_NAME, worker);
    // Three things must be right: both tables walked, no group failed and the area given back. A
    // false return may therefore leave some groups enabled.
    return walked && !groupFailed && left;
}

// ---- destruction ----

bool PRESPsService_destroyAllEntities(PRESService *serviceTable, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyAllEntities";
    // Preset for the failures that bring no reason of their own, such as a table that cannot be
    // walked. A group that fails overwrites it with its own reason.
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsService_of(serviceTable);
    if (!PRESPsService_enterArea(service, METHOD_NAME, worker)) {
        return false;
    }
    bool failed = false;
    // Writer groups go before reader groups. A group that could not be destroyed does not stop the
    // second walk, only a table that could not be walked does.
    const bool walked =
        PRESPsService_destroyGroupsOfTable(service, failReason, &service->writerGroupTable,
                                           PRES_PS_SERVICE_WRITER_GROUP_TABLE, PRES_GROUP_KIND_WRITER,
                                           &failed, METHOD_NAME, worker) &&
        PRESPsService_destroyGroupsOfTable(service, failReason, &service->readerGroupTable,
                                           PRES_PS_SERVICE_READER_GROUP_TABLE, PRES_GROUP_KIND_READER,
                                           &failed, METHOD_NAME, worker);
    const bool left = PRESPsService_leaveArea(service, METHOD_NAME, worker);
    // Runs after the area has been left and whether or not the walks succeeded. Delete makes the
    // same call again for what is retired later.
    PRESPsService_stopRetiredBatchThreads(service, worker);
    return walked && !failed && left;
}

// Takes the service out of use in a fixed order: check that no group is left, stop timed events,
// shut the engine services down, lock every table, remove every table. The memory stays until
// delete. A refusal in the group check leaves the service as it was; later failures do not.
bool PRESPsService_shutdown(PRESService *serviceTable, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_shutdown";
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (worker == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return false;
    }
    // A missing service is a plain false without a log entry, unlike the missing worker above.
    if (serviceTable == nullptr) {
        return false;
    }
    PRESPsService *service = PRESPsService_of(serviceTable);

    // 1. No group may be left.
    {
        // The block ends the life of these cursors before the tables are locked below. Both places
        // use slot 0 of the group tables, so this check must be over before the cursors are
        // started again.
        PRESPsServiceCursorStack cursors;
        bool groupLeft = false;
        const struct {
            PRESPsServiceTable *table;
            const char *name;
        } groupTables[] = {{&service->writerGroupTable, PRES_PS_SERVICE_WRITER_GROUP_TABLE},
                           {&service->readerGroupTable, PRES_PS_SERVICE_READER_GROUP_TABLE}};
        for (const auto &group : groupTables) {
            // No cursor object means that creation failed before the cursors were made. No group
            // can have been created then, and the check would have nothing to work with.
            if (group.table->cursors[0] == nullptr) {
                continue;
            }
            REDACursor *cursor = cursors.push(
                PRESPsService_startCursor(group.table, 0, group.name, false, METHOD_NAME, worker));
            if (cursor == nullptr) {
                return false;
            }
            // Counts every record of the table, including the exempt groups that
            // destroyAllEntities leaves behind.
            if (REDACursor_getTableRecordCount(cursor) > 0) {
                groupLeft = true;
            }
        }
        // Decided after both tables were looked at. PRECONDITION_NOT_MET tells the caller to
        // destroy the groups and call again; nothing has been changed up to here.
        if (groupLeft) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "group tables empty");
            PRESPsService_setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
            return false;
        }
    }

    // 2. Pending timed events end without effect from here on.
    ++service->readerLivelinessEpoch;
    // The counters are raised together and before the engine services and tables go, so that no
    // event handler starts work on something being taken down.
    ++service->manualByParticipantEpoch;
    ++service->manualByTopicEpoch;
    // From here setServiceListener posts no more events. It is also the first step that a later
    // failure does not undo.
    service->enabled = 0;

    // 3. The reliability engine's services.
    if (service->beReaderService != nullptr) {
        // Each engine service is tested because a service that was never enabled, or only partly,
        // has none or only some. They are shut down while the tables still exist, in the same
        // order in which delete frees them.
        service->beReaderService->shutdown(service->beReaderService, worker);
    }
    if (service->beWriterService != nullptr) {
        service->beWriterService->shutdown(service->beWriterService, worker);
    }
    if (service->srReaderService != nullptr) {
        service->srReaderService->shutdown(service->srReaderService, worker);
    }
    if (service->srWriterService != nullptr) {
        service->srWriterService->shutdown(service->srWriterService, worker);
    }
    if (service->anonReaderService != nullptr) {
        service->anonReaderService->shutdown(service->anonReaderService, worker);
    }
    if (service->anonWriterService != nullptr) {
        service->anonWriterService->shutdown(service->anonWriterService, worker);
    }

    // 4. and 5. Every table locked, then removed.
    PRESPsServiceShutdownCursors cursors;
    // Keeps the cursors by table index for the removal below. The cursors object still owns them
    // and finishes them on every return.
    REDACursor *tableCursors[PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT] = {};
    for (int32_t i = 0; i < PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT; ++i) {
        bool absent = false;
        tableCursors[i] = cursors.start(service, i, &absent, METHOD_NAME, worker);
        // An absent table leaves a null in its place and is passed over later. Any other null ends
        // shutdown before a single table has been removed.
        if (tableCursors[i] == nullptr && !absent) {
            return false;
        }
    }
    // A second loop, so that removal begins only when all existing tables are locked. Removing
    // inside the first loop could leave some tables gone and others in use when a lock fails.
    for (int32_t i = 0; i < PRES_PS_SERVICE_SHUTDOWN_TABLE_COUNT; ++i) {
        // A failure here stops at once; tables earlier in the list are already removed by then.
        if (tableCursors[i] != nullptr && !REDACursor_removeTable(tableCursors[i], nullptr, nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                              PRES_PS_SERVICE_SHUTDOWN_TABLES[i].name);
            return false;
        }
    }
    // 6. The cursors are finished as they go out of scope, the last started first.
    return true;
}

// ---- listeners ----

bool PRESPsService_setServiceListener(PRESService *serviceTable, PRESPsServiceListener *listener,
                                      uint32_t mask) {
    const char *const METHOD_NAME = "PRESPsService_setServiceListener";
    PRESPsService *service = PRESPsService_of(serviceTable);
    // Stored before the event is posted, so that the event finds the new listener and its mask.
    service->serviceListener = listener;
    service->serviceListenerMask = mask;
    // Nothing is posted for a disabled service, for a null listener, which takes the old one away,
    // or for an empty mask. In these cases storing is all that happens.
    if (service->enabled && listener != nullptr && mask != 0) {
        // The statuses already pending reach the new listener from the event thread.
        const uint32_t storage[8] = {0, 0, 0, mask, 0, 0, 0, 0};
        // Used for both times of the event, so that it is due without delay.
        const QAVClockTime zero = {0, 0};
        QAVEventGenerator *generator = service->facade->eventGenerator;
        // The mask travels in the fourth word of the event's storage, which is where the handler
        // has to look for it. If posting fails the call returns false, but the listener stays
        // installed.
        if (!generator->postEvent(generator, &zero, &zero, &service->eventListeners.notifyPsParticipant,
                                  storage, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
            return false;
        }
    }
    return true;
}

PRESPsServiceListener *PRESPsService_getServiceListener(PRESService *serviceTable) {
    return PRESPsService_of(serviceTable)->serviceListener;
}

// Stored under the exclusive area by storeListener; a null listener is stored like any other value
// and takes the old one away.
bool PRESPsService_setLocalEndpointConfigListener(PRESService *serviceTable, void *listener,
                                                  REDAWorker *worker) {
    PRESPsService *service = PRESPsService_of(serviceTable);
    return PRESPsService_storeListener(service, &service->localEndpointConfigListener, listener,
                                       "PRESPsService_setLocalEndpointConfigListener", worker);
}

// Reads the field without entering the area and returns it untyped, as it was given. Null means
// that none is set.
void *PRESPsService_getLocalEndpointConfigListener(PRESService *serviceTable) {
    return PRESPsService_of(serviceTable)->localEndpointConfigListener;
}

bool PRESPsService_setRemoteEndpointConfigListener(PRESService *serviceTable, void *listener,
                                                   REDAWorker *worker) {
    PRESPsService *service = PRESPsService_of(serviceTable);
    return PRESPsService_storeListener(service, &service->remoteEndpointConfigListener, listener,
                                       "PRESPsService_setRemoteEndpointConfigListener", worker);
}

void *PRESPsService_getRemoteEndpointConfigListener(PRESService *serviceTable) {
    return PRESPsService_of(serviceTable)->remoteEndpointConfigListener;
}

// Takes the service itself and not the operation table, in which this function has no entry.
bool PRESPsService_setStatusListener(PRESPsService *service, void *listener, REDAWorker *worker) {
    return PRESPsService_storeListener(service, &service->statusListener, listener,
                                       "PRESPsService_setStatusListener", worker);
}

// ---- accessors ----

void PRESPsService_getProperty(const PRESPsService *service, PRESPsServiceProperty *property) {
    *property = PRESPsServiceProperty{};
    // The same order as the list at creation, because both are matched by position with
    // service->allocation. A change in one list must be made in the other.
    PRESPsServiceAllocation *allocations[] = {
        &property->localWriter,
        &property->localReader,
        &property->remoteWriter,
        &property->remoteReader,
        &property->matchingReaderWriterPair,
        &property->matchingWriterReaderPair,
        &property->localPublisher,
        &property->localSubscriber,
    };
    // No size check stands here; the one at creation covers the array only as long as both lists
    // have the same length.
    for (size_t i = 0; i < sizeof(allocations) / sizeof(allocations[0]); ++i) {
        *allocations[i] = service->allocation[i];
    }
    property->readConditionAllocation = service->readConditionAllocation;
    property->queryConditionAllocation = service->queryConditionAllocation;
    property->maxGatherDestinations = service->maxGatherDestinations;
    // The data lengths are the buffer sizes of the pools holding the data; no pool: 0.
    auto bufferSize = [](const REDAFastBufferPool *pool) {
        // The length is not kept in the service, so it is read back from the pool made for it. A
        // pool that was never made gives 0.
        return pool != nullptr ? REDAFastBufferPool_getBufferSize(pool) : 0;
    };
    // Each length comes from one pool that stands for it. For topic data it is the remote writers'
    // pool.
    property->subscriberGroupDataMaxLength = bufferSize(service->readerGroupGroupDataPool);
    property->publisherGroupDataMaxLength = bufferSize(service->writerGroupGroupDataPool);
    property->readerUserDataMaxLength = bufferSize(service->readerUserDataPool);
    property->writerUserDataMaxLength = bufferSize(service->writerUserDataPool);
    property->topicDataMaxLength = bufferSize(service->remoteWriterTopicDataPool);
    property->partitionMaxCumulativeCharacters = service->partitionMaxCumulativeCharacters;
    property->contentfilterPropertyMaxLength = service->contentfilterPropertyMaxLength;
    // The size is that of the destination, while creation used the size of the service's array, so
    // the two arrays must stay equally long.
    memcpy(property->userObject, service->userObject, sizeof(property->userObject));
    property->maxLivelinessLossDetectionPeriod = service->readerCheckCap;
    property->defaultPartitionMatchesAll = service->defaultPartitionMatchesAll;
    property->wildcardsExcludeDefaultPartition = service->wildcardsExcludeDefaultPartition;
    property->writerPropertyListMaxLength = service->writerPropertyListMaxLength;
    property->writerPropertyStringMaxLength = service->writerPropertyStringMaxLength;
    property->readerPropertyListMaxLength = service->readerPropertyListMaxLength;
    property->readerPropertyStringMaxLength = service->readerPropertyStringMaxLength;
    property->channelSeqMaxLength = service->channelSeqMaxLength;
    property->channelFilterExpressionMaxLength = service->channelFilterExpressionMaxLength;
}

// Returns the counter the service keeps for the kind without walking the table. A kind that is
// neither reader nor writer gives 0, which cannot be told from a kind without groups.
int32_t PRESPsService_getUserGroupCount(const PRESPsService *service, int32_t groupKind) {
    switch (groupKind) {
        case PRES_GROUP_KIND_READER:
            return service->count[PRES_PS_SERVICE_READER_GROUP];
        case PRES_GROUP_KIND_WRITER:
            return service->count[PRES_PS_SERVICE_WRITER_GROUP];
        default:
            return 0;
    }
}

// Opens the service's exclusive area to the layer above, which must call unlock with the same
// worker afterwards. Unlike enterArea it logs nothing, and the reason counts only when the result
// is false.
bool PRESPsService_lock(PRESPsService *service, int32_t *failReason, void *, REDAWorker *worker) {
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    return REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea) != 0;
}

// The counterpart of lock, for the worker that entered the area.
bool PRESPsService_unlock(PRESPsService *service, int32_t *failReason, void *, REDAWorker *worker) {
    PRESPsService_setFailReason(failReason, PRES_RETCODE_ERROR);
    return REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea) != 0;
}

// Hands out the next object-id suffix for an entity kind. It reads and raises the counter without
// taking a lock itself, so calls for one service must not overlap.
uint32_t PRESPsService_getUniqueId(PRESPsService *service, uint32_t kind) {
    // The position of a kind in this list is the position of its counter in objectIdCounter. A
    // kind added here needs a larger PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT, which also sets how
    // many counters are searched.
    static constexpr uint32_t KINDS[PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT] = {
        0x02, 0x03, 0x04, 0x07, 0x3c, 0x3d, 0x42, 0x43, 0x44,
        0x47, 0x82, 0x83, 0x84, 0x87, 0xc2, 0xc3, 0xc4, 0xc7};
    for (int32_t i = 0; i < PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT; ++i) {
        if (KINDS[i] != kind) {
            continue;
        }
        // The suffix returned is the value before raising, so the first call for a kind gets
        // PRES_PS_SERVICE_OBJECT_ID_FIRST.
        const uint32_t suffix = service->objectIdCounter[i];
        // A writer with channels owns one suffix per channel.
        const bool channelled = (kind == 0x02 || kind == 0x03) && service->channelSeqMaxLength >= 1;
        // The whole range is reserved at once. With a maximum of 4 channels and the counter at 10,
        // kind 0x02 gets 10 and the next call gets 14, which leaves 11 to 13 for the other
        // channels. Kind 0x04 would move from 10 to 11. With a maximum of 0 every kind moves by 1.
        service->objectIdCounter[i] += channelled ? (uint32_t)service->channelSeqMaxLength : 1u;
        return suffix;
    }
    // Reached only for a kind that is not in the list. No counter has been changed, and the 0
    // returned comes with a log entry.
    PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_getUniqueId", &QAVLOG_ANY_FAILURE_s, "objectSuffix");
    return 0;
}
