// Writer groups (publishers) and reader groups (subscribers): their records in "pres psWriterGroup"
// and "pres psReaderGroup", and the walks over a group's endpoints in "pres psWriter" and
// "pres psReader".
//
// A group's record is asserted under the group's exclusive area, which its endpoints' records
// share, so claiming the group record and then its endpoints only re-enters that area. The
// usage counts and group-id counters change only while the group table is locked (creation and
// destruction). All endpoints of a group hash to one bucket of their table (the first key word
// is the group's object id), so a group's endpoints are one run of keys from {object id, 0}.
//
// A creation that fails once the record exists gives back everything it took (usage count,
// partition reference, group-data buffer) before it removes the record, so the counts stay
// those of the groups that exist.

#include <cstddef>
#include <cstring>

#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_destroy.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_propagate.h"
#include "pres/service/ps_service_internal.h"

// createGroup falls back on this property when its caller passes no property for a subscriber. The
// initialisers are positional, so they must follow the order of the struct's fields. The empty
// group data passes the size check even in a service that has no group-data pool, so the defaults
// do not depend on the configured maximum length.
const PRESPsReaderGroupProperty PRES_PS_READER_GROUP_PROPERTY_DEFAULT = {
    0,                // service id
    {0, 0, 0},        // presentation
    {0, 0, nullptr},  // partition
    {0, 0, nullptr},  // group data
    1,                // autoenable created entities
    0,                // exempt
};

// The publisher's counterpart of the default above. It also fills the asynchronous publisher
// policy, which copyFromProperty takes into a new record and which an enabled group then refuses
// to change, so a publisher made with the defaults keeps these thread settings once it is enabled.
const PRESPsWriterGroupProperty PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT = {
    0,                                          // service id
    {0, 0, 0},                                  // presentation
    {0, 0, nullptr},                            // partition
    {0, 0, nullptr},                            // group data
    {0, {0, 0, 18, {}}, 1, {0, 0, 18, {}}, 0},  // asynchronous publisher
    1,                                          // autoenable created entities
    0,                                          // exempt
};

namespace {

// Tested on the low octet of a group's object id. A group with this bit is exempt from the
// configured maximum, is left out of the usage count and gets no user object.
constexpr uint32_t PRES_GROUP_KIND_BUILTIN_BIT = 0x80;
// A group with this bit is refused when the count has reached the maximum, yet does not raise the
// count itself. Unlike a built-in group it gets a user object. Creation and destruction must both
// honour the two bits, or the count drifts from the number of groups it stands for.
constexpr uint32_t PRES_GROUP_KIND_VENDOR_BIT = 0x40;

// What differs between the two classes of group.
struct PRESPsGroupClass {
    // Test this before using any other field: in the NONE class the pointers below are all null.
    int32_t groupKind;  // PRES_GROUP_KIND_*; NONE when the kind octet is no group's
    PRESPsServiceTable *groupTable;
    const char *groupTableName;
    PRESPsServiceTable *endpointTable;
    const char *endpointTableName;
    // Indexes both service->count and service->allocation, so the limit and the usage compared in
    // createGroup belong to the same class of group.
    PRESPsServiceEntityClass countIndex;
    REDAFastBufferPool *groupDataPool;
    PRESPsServiceUserObjectKind userObjectKind;
    // Points at the service's own counter rather than holding a copy, so the increment at the end
    // of createGroup is seen by the next creation.
    uint32_t *groupIdCounter;
    // The listener that setGroupListener names when it posts the event telling an enabled group of
    // statuses already pending.
    QAVEventGeneratorListener *notifyListener;
};

// Builds the per-class description by value, with pointers into the service. The code below can
// then be written once and choose tables, pool, counter and names through the result. The
// initialisers are positional, so a field added to PRESPsGroupClass needs its place in both lists.
// An unknown kind gives a zeroed description marked NONE instead of an error, and reporting that
// is left to the caller.
PRESPsGroupClass PRESPsGroup_classOfKind(PRESPsService *service, int32_t groupKind) {
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        return {PRES_GROUP_KIND_WRITER,
                &service->writerGroupTable,
                PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                &service->writerTable,
                PRES_PS_SERVICE_WRITER_TABLE,
                PRES_PS_SERVICE_WRITER_GROUP,
                service->writerGroupGroupDataPool,
                PRES_PS_SERVICE_USER_OBJECT_PUBLISHER,
                &service->writerGroupIdCounter,
                &service->eventListeners.notifyPsWriterGroup};
    }
    if (groupKind == PRES_GROUP_KIND_READER) {
        return {PRES_GROUP_KIND_READER,
                &service->readerGroupTable,
                PRES_PS_SERVICE_READER_GROUP_TABLE,
                &service->readerTable,
                PRES_PS_SERVICE_READER_TABLE,
                PRES_PS_SERVICE_READER_GROUP,
                service->readerGroupGroupDataPool,
                PRES_PS_SERVICE_USER_OBJECT_SUBSCRIBER,
                &service->readerGroupIdCounter,
                &service->eventListeners.notifyPsReaderGroup};
    }
    PRESPsGroupClass none = {};
    none.groupKind = PRES_GROUP_KIND_NONE;
    return none;
}

// Callers pass either a full object id or just its kind octet, as createGroup does before any id
// exists. Both must lead to the same class, so the kind may depend on the low octet alone.
PRESPsGroupClass PRESPsGroup_classOfObjectId(PRESPsService *service, uint32_t objectId) {
    return PRESPsGroup_classOfKind(service, PRESPsService_getGroupKindFromObjectId(objectId));
}

// The fields both group records have, wherever each record keeps them.
struct PRESPsGroupRecordView {
    // Which of the two pointers is set also tells the helpers the class. They test writer and take
    // anything else for a reader, so a view made for an unknown kind, with both null, must not
    // reach them.
    PRESPsWriterGroupRW *writer;  // one of the two is set
    PRESPsReaderGroupRW *reader;
    int32_t *localEndpointCount;
    PRESGroup *head;
    PRESStatusCondition *statusCondition;
    void **userObject;
    REDAWeakReference *recordWR;
    uint32_t *listenerMask;
    PRESSequenceOctet *groupData;
    REDAWeakReference *partitionWR;
};

// Collects the addresses of the shared fields so that creation, destruction and property code need
// not be written twice. The view copies nothing: every pointer leads into the record, so writes
// through it change the record, and it may be used only as long as the record itself may be.
PRESPsGroupRecordView PRESPsGroup_viewRecord(int32_t groupKind, void *record) {
    PRESPsGroupRecordView view = {};
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        auto *rw = static_cast<PRESPsWriterGroupRW *>(record);
        view = {rw,
                nullptr,
                &rw->localEndpointCount,
                &rw->handleStorage.head,
                &rw->handleStorage.statusCondition,
                &rw->handleStorage.userObject,
                &rw->handleStorage.recordWR,
                &rw->listenerMask,
                &rw->property.groupData,
                &rw->partitionWR};
    } else if (groupKind == PRES_GROUP_KIND_READER) {
        // The handle lives inside the record as handleStorage, so the handle given to callers and
        // the record have the same lifetime. The reader branch has to list the fields in the same
        // order as the writer branch, since both fill the view by position.
        auto *rw = static_cast<PRESPsReaderGroupRW *>(record);
        view = {nullptr,
                rw,
                &rw->localEndpointCount,
                &rw->handleStorage.head,
                &rw->handleStorage.statusCondition,
                &rw->handleStorage.userObject,
                &rw->handleStorage.recordWR,
                &rw->listenerMask,
                &rw->property.groupData,
                &rw->partitionWR};
    }
    return view;
}

// Stores listener and mask together, so that a mask is not left describing another listener. Only
// the pointer is kept: the listener object stays the caller's and has to outlive its use by the
// group. The pointer must be of the listener type of the group's class, since the cast cannot
// check it.
void PRESPsGroup_setListener(const PRESPsGroupRecordView &view, const void *listener, uint32_t mask) {
    if (view.writer != nullptr) {
        view.writer->listener = static_cast<PRESPsWriterGroupListener *>(const_cast<void *>(listener));
    } else {
        view.reader->listener = static_cast<PRESPsReaderGroupListener *>(const_cast<void *>(listener));
    }
    *view.listenerMask = mask;
}

// The record weak reference kept in a group handle of the class.
const REDAWeakReference *PRESPsGroup_handleRecordWR(int32_t groupKind, PRESGroup *group) {
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        // createGroup hands out the address of the handle's head, and this cast turns it back into
        // the whole handle. That works only while head is the first member of both handle types.
        return &reinterpret_cast<PRESPsWriterGroup *>(group)->recordWR;
    }
    return &reinterpret_cast<PRESPsReaderGroup *>(group)->recordWR;
}

// The handle head of an endpoint record of the class's endpoint table.
PRESLocalEndpoint *PRESPsGroup_endpointHead(int32_t groupKind, void *endpointRecord) {
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        return &static_cast<PRESPsServiceWriterRW *>(endpointRecord)->handle->head;
    }
    return &static_cast<PRESPsServiceReaderRW *>(endpointRecord)->handle->head;
}

// Accepts a null pointer, for callers that want no reason. The entry points use it in a fixed
// pattern: ERROR is stored first and OK only at the end, so an early return needs no store of its
// own, and a more precise reason written in between survives.
void PRESPsGroup_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// An endpoint in either state can still have a record in its table. The lookups skip such
// endpoints so that they do not hand one out, and setGroupListener skips them when it spreads a
// new listener.
bool PRESPsGroup_isDestroyedState(int32_t state) {
    return state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED;
}

// Compares all four words. The table keys hold object ids only, and another participant may use
// the same object id, so after a key match it is the prefix comparison that refuses a foreign
// GUID.
bool PRESPsGroup_sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return a.prefix.hostId == b.prefix.hostId && a.prefix.appId == b.prefix.appId &&
           a.prefix.instanceId == b.prefix.instanceId && a.objectId == b.objectId;
}

// Compares field by field, which keeps padding octets out of the result. A byte comparison could
// report a change between equal policies, and an enabled group would then refuse a property that
// alters nothing.
bool PRESPsGroup_samePresentation(const PRESPresentationQosPolicy &a, const PRESPresentationQosPolicy &b) {
    return a.access_scope == b.access_scope && a.coherent_access == b.coherent_access &&
           a.ordered_access == b.ordered_access;
}

bool PRESPsGroup_sameThreadSettings(const PRESPsThreadSettings &a, const PRESPsThreadSettings &b) {
    return a.priority == b.priority && a.stackSize == b.stackSize && a.mask == b.mask &&
           QAVOsapiCpuBitmap_equal(&a.cpuBitmap, &b.cpuBitmap) != 0;
}

// Any difference found here counts as a change of an immutable setting. A field added to the
// policy has to be added here as well: otherwise a new value for it on an enabled group would be
// neither refused nor copied, because the immutable settings are copied only while the group is
// not enabled.
bool PRESPsGroup_sameAsynchronousPublisher(const PRESAsynchronousPublisherQosPolicy &a,
                                           const PRESAsynchronousPublisherQosPolicy &b) {
    return a.disableAsynchronousWrite == b.disableAsynchronousWrite &&
           PRESPsGroup_sameThreadSettings(a.asynchronousPublisherThread, b.asynchronousPublisherThread) &&
           a.disableAsynchronousBatch == b.disableAsynchronousBatch &&
           PRESPsGroup_sameThreadSettings(a.asynchronousBatchThread, b.asynchronousBatchThread) &&
           a.asynchronousBatchBlockingKind == b.asynchronousBatchBlockingKind;
}

// Whether a group's buffer from the pool can hold the group data: its buffers are as long as
// the service's group-data maximum length, and there is no pool when that length is 0.
bool PRESPsGroup_groupDataFits(const REDAFastBufferPool *pool, const PRESSequenceOctet &groupData) {
    // A negative length is refused outright. It must not reach the comparison below, which it
    // would pass as smaller than any buffer size.
    if (groupData.length < 0) {
        return false;
    }
    // Empty group data needs no buffer, so it fits even when there is no pool and the sequence has
    // a null buffer.
    if (groupData.length == 0) {
        return true;
    }
    // The pool is tested for null before its buffer size is asked for. The limit is inclusive:
    // with buffers of 256 octets a length of 256 fits and 257 does not, and without a pool even a
    // length of 1 is refused.
    return groupData.buffer != nullptr && pool != nullptr &&
           groupData.length <= REDAFastBufferPool_getBufferSize(pool);
}

// The property comes as an untyped pointer, and the group kind alone decides how it is read, so a
// caller must pass the property type of the group's class. The result refers into the caller's
// property and lasts no longer than that does.
const PRESSequenceOctet &PRESPsGroup_propertyGroupData(int32_t groupKind, const void *property) {
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        return static_cast<const PRESPsWriterGroupProperty *>(property)->groupData;
    }
    return static_cast<const PRESPsReaderGroupProperty *>(property)->groupData;
}

const PRESPartitionQosPolicy &PRESPsGroup_propertyPartition(int32_t groupKind, const void *property) {
    if (groupKind == PRES_GROUP_KIND_WRITER) {
        return static_cast<const PRESPsWriterGroupProperty *>(property)->partition;
    }
    return static_cast<const PRESPsReaderGroupProperty *>(property)->partition;
}

// Chooses the typed copy by the view and casts the property to match. checkImmutable is true for
// an enabled group, where the immutable settings are compared, and false otherwise, where they are
// simply taken over.
bool PRESPsGroup_copyFromProperty(int32_t *failReason, const PRESPsGroupRecordView &view,
                                  PRESPsService *service, const void *property, bool checkImmutable,
                                  REDAWorker *worker) {
    if (view.writer != nullptr) {
        return PRESPsServiceWriterGroupRW_copyFromProperty(
            failReason, view.writer, service, static_cast<const PRESPsWriterGroupProperty *>(property),
            checkImmutable, worker);
    }
    return PRESPsServiceReaderGroupRW_copyFromProperty(
        failReason, view.reader, service, static_cast<const PRESPsReaderGroupProperty *>(property),
        checkImmutable, worker);
}

void PRESPsGroup_logGroupDataTooLong(const char *methodName) {
    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE_s,
                      "group data longer than the group data maximum length");
}

// The user object's place in a record of ownSize octets: the next multiple of its alignment.
void *PRESPsGroup_userObjectOf(void *record, size_t ownSize,
                               const PRESPsServiceUserObjectSettings &settings) {
    // Alignments of 0, 1 or less become 1, which avoids dividing by zero and leaves the size as it
    // is. The division rounds up: a record of 100 octets with alignment 8 gives 107 / 8 * 8 = 104,
    // while 104 gives 111 / 8 * 8 = 104 again. The offset counts from the start of the record, so
    // the result is aligned only as well as the record is, and the record must have been sized to
    // hold the user object behind its own fields.
    const size_t alignment = settings.alignment > 1 ? (size_t)settings.alignment : 1;
    return static_cast<char *>(record) + (ownSize + alignment - 1) / alignment * alignment;
}

// The worker's cursor of the slot on the group table, on the record the handle names; NULL,
// logged, when it cannot be.
REDACursor *PRESPsGroup_gotoHandleRecord(const PRESPsGroupClass &cls, PRESPsServiceCursorStack &cursors,
                                         int32_t slot, bool lock, PRESGroup *group, const char *methodName,
                                         REDAWorker *worker) {
    // The cursor goes onto the caller's stack before it is positioned, so a failed goto needs no
    // clean-up here: the stack already has the cursor and finishes it with the others. The
    // caller's stack must therefore outlive every use of the returned cursor.
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.groupTable, slot, cls.groupTableName, lock, methodName, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    // The record is reached through the weak reference that createGroup stored in the handle, not
    // by searching for its key.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, PRESPsGroup_handleRecordWR(cls.groupKind, group))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, cls.groupTableName);
        return nullptr;
    }
    return cursor;
}

// The group's record, claimed through a cursor on its handle's record (left in *cursorOut);
// NULL when it cannot be reached or claimed, a failed claim logged with claimFailure.
void *PRESPsGroup_claimHandleRecord(const PRESPsGroupClass &cls, PRESPsServiceCursorStack &cursors,
                                    int32_t slot, bool lock, PRESGroup *group,
                                    const QAVLogMessageTemplate *claimFailure, const char *methodName,
                                    REDAWorker *worker, REDACursor **cursorOut) {
    // The cursor is handed out even when the claim fails, so cursorOut may be set while the result
    // is null. Callers test the record, not the cursor. The claim belongs to the cursor in the
    // caller's stack, and the record should not be used after that stack has been finished.
    REDACursor *cursor = PRESPsGroup_gotoHandleRecord(cls, cursors, slot, lock, group, methodName, worker);
    *cursorOut = cursor;
    if (cursor == nullptr) {
        return nullptr;
    }
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, claimFailure, cls.groupTableName);
    }
    return record;
}

// Positions the cursor on the first endpoint of the group; false when the group has none.
// The class of a group handed to an entry point; of kind NONE, logged as a precondition
// failure, when the group is of no known kind or the other arguments are not valid.
PRESPsGroupClass PRESPsGroup_checkedClassOf(PRESPsService *service, const PRESGroup *group,
                                            bool argumentsValid, const char *methodName) {
    // Reads the object id through the group, so the group itself must not be null. Other argument
    // checks come in as argumentsValid, which lets a caller cover both kinds of bad input with one
    // test for kind NONE.
    const PRESPsGroupClass cls = PRESPsGroup_classOfObjectId(service, group->guid.objectId);
    if (cls.groupKind == PRES_GROUP_KIND_NONE || !argumentsValid) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return PRESPsGroup_classOfKind(service, PRES_GROUP_KIND_NONE);
    }
    return cls;
}

// No endpoint key of the group sorts before {group object id, 0}, so this lands on the start of
// the group's run. A true result only says that some key at or after that point was found. It may
// belong to another group, which is why both walks compare groupObjectId before they touch a
// record.
bool PRESPsGroup_gotoFirstEndpoint(REDACursor *cursor, uint32_t groupObjectId) {
    const PRESPsServiceEndpointKey first = {groupObjectId, 0};
    return REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first) != 0;
}

// Visits the endpoint records of one group, each claimed, until visit(record) returns true;
// false, logged, when a key or a record cannot be read.
template <typename Visit>
bool PRESPsGroup_visitEndpoints(REDACursor *cursor, const PRESPsGroupClass &cls, uint32_t groupObjectId,
                                const char *methodName, Visit visit) {
    // The result tells whether the walk could be done, not whether something was found: reaching
    // the end of the run and being stopped by the visitor both give true. Visitors report what
    // they found through their captures, as lookupEndpointFromGroup does with its found pointer.
    for (bool more = PRESPsGroup_gotoFirstEndpoint(cursor, groupObjectId); more;
         more = REDACursor_gotoNext(cursor) != 0) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, cls.endpointTableName);
            return false;
        }
        // The keys of a group are consecutive, so the first foreign key ends the walk. The test
        // comes before the claim because another group's endpoint may lie under another exclusive
        // area, which this walk has no reason to enter.
        if (key->groupObjectId != groupObjectId) {
            break;
        }
        void *endpoint = REDACursor_modifyReadWriteArea(cursor);
        if (endpoint == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              cls.endpointTableName);
            return false;
        }
        if (visit(endpoint)) {
            break;
        }
    }
    return true;
}

// Gives back what a creation took once its record existed, and removes the record.
// Requires: the cursor stands on the record with its table locked.
void PRESPsGroup_undoCreation(PRESPsService *service, const PRESPsGroupClass &cls,
                              const PRESPsGroupRecordView &view, bool counted, REDACursor *cursor,
                              const char *methodName, REDAWorker *worker) {
    // The partition reference, the buffer and the status condition are reached through the record,
    // so they are given back before the record is removed. An ODBC connection group needs no
    // handling: creating it is the last step of createGroup that can fail, so a failed creation
    // does not own one.
    if (!PRESPsService_isNoPartition(view.partitionWR)) {
        if (!PRESPsQosTable_removePartition(service, view.partitionWR, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "removePartition");
        }
        *view.partitionWR = REDA_WEAK_REFERENCE_INVALID;
    }
    // A buffer is present only if the property had group data and the pool could supply one, so a
    // null buffer means that nothing was taken.
    if (view.groupData->buffer != nullptr) {
        PRESSequenceOctet_finalizeToPool(view.groupData, cls.groupDataPool);
    }
    PRESStatusCondition_finalize(view.statusCondition, worker);
    // The layer above never received this group: no finalize callback for its user object.
    *view.userObject = nullptr;
    // counted is false for built-in and vendor groups, which createGroup did not add to the count.
    if (counted) {
        --service->count[cls.countIndex];
    }
    // A failure can only be logged, since the creation is already failing. The id counter has not
    // moved at this point, so the next creation of the same kind builds the same key again and
    // needs this record to be gone.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                          cls.groupTableName);
    }
}

// Enters the service's exclusive area for the life of the guard.
class PRESPsGroupServiceLock {
public:
    // A constructor cannot return a failure, so callers must ask entered() before they rely on the
    // area. The guard only borrows its pointers: the service, the worker and the method name have
    // to outlive it.
    PRESPsGroupServiceLock(PRESPsService *service, const char *methodName, REDAWorker *worker)
        : service_(service), methodName_(methodName), worker_(worker) {
        entered_ = REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea) != 0;
        if (!entered_) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        }
    }
    // A copy would leave the area a second time when it is destroyed, so copying is ruled out.
    PRESPsGroupServiceLock(const PRESPsGroupServiceLock &) = delete;
    PRESPsGroupServiceLock &operator=(const PRESPsGroupServiceLock &) = delete;
    ~PRESPsGroupServiceLock() { leave(); }

    bool entered() const { return entered_; }
    // False, logged, when the area could not be left.
    bool leave() {
        // Leaving twice is harmless: the second call does nothing and reports success. This lets a
        // caller leave explicitly to learn the result and still have the destructor run
        // afterwards.
        if (!entered_) {
            return true;
        }
        // Cleared before the attempt, so that a failed leave is not tried again by the destructor.
        entered_ = false;
        if (!REDAWorker_leaveExclusiveArea(worker_, nullptr, service_->serviceExclusiveArea)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        return true;
    }

private:
    PRESPsService *service_;
    const char *methodName_;
    REDAWorker *worker_;
    bool entered_ = false;
};

// A group operation under the service's area: the area is entered, the group's class found
// from its object id (refused, with the arguments, as a precondition failure), body run with
// the class, and the area left; the fail reason is OK only when all of it succeeded.
template <typename Body>
bool PRESPsGroup_runUnderServiceArea(PRESPsService *service, int32_t *failReason, const PRESGroup *group,
                                     bool argumentsValid, const char *methodName, REDAWorker *worker,
                                     Body body) {
    // ERROR is stored before anything can fail. A body may replace it with a more precise reason,
    // such as PRES_RETCODE_IMMUTABLE_POLICY, and that reason is kept because only complete success
    // overwrites it, with OK.
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsGroupServiceLock lock(service, methodName, worker);
    if (!lock.entered()) {
        return false;
    }
    const PRESPsGroupClass cls = PRESPsGroup_checkedClassOf(service, group, argumentsValid, methodName);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return false;
    }
    // The bodies keep their cursor stacks as local variables, so their cursors are finished when
    // the body returns, before the service's area is left.
    bool ok = body(cls);
    // The area is left explicitly rather than by the destructor, because a failure to leave must
    // turn the result into a failure. What the body has changed by then stays changed.
    if (!lock.leave()) {
        ok = false;
    }
    if (ok) {
        PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    }
    return ok;
}

}  // namespace

// ---- creation ----

PRESGroup *PRESPsService_createGroup(PRESService *serviceTable, int32_t *failReason, int32_t *, int32_t kind,
                                     const void *property, const void *listener, uint32_t listenerMask,
                                     REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_createGroup";
    // The cast goes back from the base member to the service around it; the handle stores
    // &service->base in the other direction. It depends on base being the first member of
    // PRESPsService.
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    // Only the low octet of kind is used. It selects the class here and later becomes the low
    // octet of the object id, from which the other functions recover the class.
    const uint32_t kindOctet = static_cast<uint32_t>(kind) & 0xff;
    const PRESPsGroupClass cls = PRESPsGroup_classOfObjectId(service, kindOctet);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    // A group without an area of its own shares the service's area. The choice is permanent,
    // because the record is asserted under this area.
    REDAExclusiveArea *area = exclusiveArea != nullptr ? exclusiveArea : service->serviceExclusiveArea;
    if (property == nullptr) {
        property = cls.groupKind == PRES_GROUP_KIND_WRITER
                       ? static_cast<const void *>(&PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT)
                       : static_cast<const void *>(&PRES_PS_READER_GROUP_PROPERTY_DEFAULT);
    }
    const PRESSequenceOctet &groupData = PRESPsGroup_propertyGroupData(cls.groupKind, property);
    // Refused before anything is made: a buffer of the pool could not hold it.
    if (!PRESPsGroup_groupDataFits(cls.groupDataPool, groupData)) {
        PRESPsGroup_logGroupDataTooLong(METHOD_NAME);
        return nullptr;
    }

    PRESPsServiceCursorStack cursors;
    // The table stays locked until the function returns, so the limit check, the use of the id
    // counter and the assertion of the record cannot interleave with another creation or
    // destruction.
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.groupTable, 0, cls.groupTableName, true, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    const bool builtin = (kindOctet & PRES_GROUP_KIND_BUILTIN_BIT) != 0;
    const bool vendor = (kindOctet & PRES_GROUP_KIND_VENDOR_BIT) != 0;
    // Vendor-specific groups are held to the user limit but not counted in it; built-in
    // ones are neither.
    const int32_t maximal = service->allocation[cls.countIndex].allocation.maximal;
    // A negative maximum means no limit. With a maximum of 4 and a count of 4, a user group and a
    // vendor group are both refused and a built-in group is still created.
    if (!builtin && maximal >= 0 && service->count[cls.countIndex] >= maximal) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                          cls.groupTableName, maximal);
        return nullptr;
    }

    // The counter fills the upper 24 bits and the kind the low octet: counter 5 with octet 0x08
    // gives 0x508. Bits of the counter above 24 are shifted out, so after that many groups the
    // keys repeat, and the check for an existing record below refuses one that is still in use.
    const uint32_t key = (*cls.groupIdCounter << 8) | kindOctet;
    int alreadyExisted = 0;
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    void *record = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &alreadyExisted, &recordWR, &key,
                                                           nullptr, area);
    // If the record already existed, it belongs to another group. The function then returns
    // without the undo, which would remove that group's record, and nothing has been counted or
    // taken so far.
    if (record == nullptr || alreadyExisted) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, cls.groupTableName);
        return nullptr;
    }
    const bool counted = !builtin && !vendor;
    if (counted) {
        ++service->count[cls.countIndex];
    }

    // The record's own weak reference is stored in its handle. It is how later calls that are
    // given only the handle find the record again.
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(cls.groupKind, record);
    *view.recordWR = recordWR;
    MIGGuid guid = {};
    // The participant supplies the GUID prefix, and the object id is then replaced by the key, so
    // the GUID and the table key of a group carry the same object id.
    PRESParticipant_getGuid(service->participant, &guid);
    guid.objectId = key;
    view.head->guid = guid;
    view.head->service = &service->base;
    const PRESPsServiceUserObjectSettings &userObject = service->userObject[cls.userObjectKind];
    if (cls.groupKind == PRES_GROUP_KIND_WRITER) {
        PRESPsWriterGroup *handle = &view.writer->handleStorage;
        handle->participant = service->participant;
        handle->exclusiveArea = area;
        // Without a configured size there is no room behind the record, and built-in groups have
        // no object of the layer above, so in both cases the handle's user object is left alone.
        if (!builtin && userObject.size >= 1) {
            handle->userObject = PRESPsGroup_userObjectOf(record, sizeof(PRESPsWriterGroupRW), userObject);
        }
        // The record points to the handle stored inside itself. Other code in this file, such as
        // the iteration, reaches the head through this pointer, so it must be set before the group
        // can be found.
        view.writer->handle = handle;
    } else {
        PRESPsReaderGroup *handle = &view.reader->handleStorage;
        handle->participant = service->participant;
        if (!builtin && userObject.size >= 1) {
            handle->userObject = PRESPsGroup_userObjectOf(record, sizeof(PRESPsReaderGroupRW), userObject);
        }
        view.reader->handle = handle;
    }
    // The record claim holds the group's area, under which the condition is kept.
    PRESStatusCondition_initialize(view.statusCondition, area, worker);
    *view.partitionWR = REDA_WEAK_REFERENCE_INVALID;

    // From here on a failure is collected in ok instead of returning at once, because the record
    // exists and everything taken for it has to go through undoCreation.
    bool ok = true;
    // The buffer must be there before the property is copied: the copy refuses group data longer
    // than the record's maximum, and a record without a buffer has no room for any.
    if (groupData.length > 0 && !PRESSequenceOctet_initializeFromPool(view.groupData, cls.groupDataPool)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                          cls.groupTableName);
        ok = false;
    }
    // Passing false for checkImmutable makes the copy take over presentation and the other
    // immutable settings. A new record has no earlier values worth comparing.
    ok = ok && PRESPsGroup_copyFromProperty(failReason, view, service, property, false, worker);
    if (ok) {
        PRESPsGroup_setListener(view, listener, listenerMask);
        // Without the durable state in the program the group holds no connections: its readers
        // run without durable state.
        const PRESOdbcDatabaseConnectionGroupClass *durableState = PRESPsService_getDurableStateClass();
        // Only reader groups have a connection group. It is created after every other step that
        // can fail, which is why undoCreation does not have to destroy one. A further step that
        // can fail belongs before it, or the undo must learn to release it.
        if (view.reader != nullptr && durableState != nullptr) {
            view.reader->connectionGroup = durableState->create();
            if (view.reader->connectionGroup == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                  "ODBC connection group");
                ok = false;
            }
        }
    }
    if (!ok) {
        PRESPsGroup_undoCreation(service, cls, view, counted, cursor, METHOD_NAME, worker);
        return nullptr;
    }
    // Advanced only on success, so a failed creation uses up no id. The table is still locked, so
    // no other creation can have read the old value in the meantime.
    ++*cls.groupIdCounter;
    view.head->state = PRES_ENTITY_STATE_CREATED;
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    return view.head;
}

// ---- destruction ----

bool PRESPsService_destroyGroupWithCursor(PRESPsService *service, int32_t *failReason, int32_t groupKind,
                                          REDACursor *cursor, void *groupRecord, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyGroupWithCursor";
    const PRESPsGroupClass cls = PRESPsGroup_classOfKind(service, groupKind);
    // There is no group of such a kind, so nothing needs destroying and the result is success.
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return true;
    }
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(groupKind, groupRecord);
    // Wait sets let go of the condition even when the destruction is refused below.
    PRESStatusCondition_finalize(view.statusCondition, worker);
    // A second destruction is reported as a failure, but logged at local level rather than as an
    // error. The fail reason keeps the value the caller gave it.
    if (view.head->state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s, cls.groupTableName);
        return false;
    }
    // A group is not destroyed together with its endpoints. The caller has to destroy them first,
    // for example with destroyAllLocalEndpointsInGroup, and gets PRECONDITION_NOT_MET until the
    // count is down to 0.
    if (*view.localEndpointCount > 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "no local endpoint in group");
        PRESPsGroup_setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return false;
    }
    PRESPsGroup_setListener(view, nullptr, PRES_LISTENER_MASK_ALL);
    const PRESOdbcDatabaseConnectionGroupClass *durableState = PRESPsService_getDurableStateClass();
    // The pointer is cleared after the destruction, so a further attempt does not destroy the same
    // connection group again.
    if (view.reader != nullptr && view.reader->connectionGroup != nullptr && durableState != nullptr) {
        durableState->destroy(view.reader->connectionGroup);
        view.reader->connectionGroup = nullptr;
    }
    // If the removal fails, the function returns before the partition reference and the usage
    // count are given back, so the count still covers the record that remains in the table.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                          cls.groupTableName);
        return false;
    }
    if (!PRESPsService_isNoPartition(view.partitionWR)) {
        if (!PRESPsQosTable_removePartition(service, view.partitionWR, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "removePartition");
        }
        *view.partitionWR = REDA_WEAK_REFERENCE_INVALID;
    }
    // Has to mirror the counting rule of createGroup. An octet with 0x40 or 0x80 set was never
    // counted, so subtracting one for it would let more user groups be created than the maximum
    // allows.
    const uint32_t kindOctet = view.head->guid.objectId & 0xff;
    if ((kindOctet & (PRES_GROUP_KIND_BUILTIN_BIT | PRES_GROUP_KIND_VENDOR_BIT)) == 0) {
        --service->count[cls.countIndex];
    }
    view.head->state = PRES_ENTITY_STATE_DESTROYED;
    return true;
}

bool PRESPsService_destroyGroup(PRESService *serviceTable, int32_t *failReason, PRESGroup *group,
                                REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESPsGroupClass cls = PRESPsGroup_checkedClassOf(service, group, true, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return false;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    // The table is locked because the destruction changes the usage count, which may change only
    // under that lock.
    void *record = PRESPsGroup_claimHandleRecord(cls, cursors, 0, true, group, &QAVLOG_GET_FAILURE_s,
                                                 METHOD_NAME, worker, &cursor);
    if (record == nullptr) {
        return false;
    }
    const bool destroyed =
        PRESPsService_destroyGroupWithCursor(service, failReason, cls.groupKind, cursor, record, worker);
    // The batch thread of a publisher whose writers went is stopped with the areas left.
    cursors.finishAll();
    // Runs whether or not the group was destroyed. The cursors are finished explicitly just
    // before, because the stack would otherwise hold them, and the areas they entered, until the
    // function returns.
    PRESPsService_stopRetiredBatchThreads(service, worker);
    if (!destroyed) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "group");
        return false;
    }
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

bool PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(PRESPsService *service, int32_t *failReason,
                                                             int32_t groupKind, void *groupRecord,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyAllLocalEndpointsInGroupWithCursor";
    const PRESPsGroupClass cls = PRESPsGroup_classOfKind(service, groupKind);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return true;
    }
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(groupKind, groupRecord);
    // Taken once before the walk, as the value every endpoint key is compared with.
    const uint32_t groupObjectId = view.head->guid.objectId;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.endpointTable, 1, cls.endpointTableName, true, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return false;
    }
    bool failed = false;
    // The endpoint under the cursor is removed inside the loop, and the walk then simply goes on
    // from the cursor. A failure does not stop it: it is noted in failed, and the remaining
    // endpoints are still destroyed, so one stubborn endpoint does not keep the rest alive.
    for (bool more = PRESPsGroup_gotoFirstEndpoint(cursor, groupObjectId); more;
         more = REDACursor_gotoNext(cursor) != 0) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, cls.endpointTableName);
            failed = true;
            continue;
        }
        if (key->groupObjectId != groupObjectId) {
            break;
        }
        // Each endpoint reports into its own variable. It is copied to the caller only on failure,
        // so a later success cannot hide an earlier reason. With several failures the caller sees
        // the last one.
        int32_t innerFailReason = PRES_RETCODE_ERROR;
        if (groupKind == PRES_GROUP_KIND_READER) {
            // A reader goes only once its conditions are gone.
            if (!PRESPsReader_destroyAllConditionsWithCursor(service, &innerFailReason, cursor, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                  "read conditions");
                failed = true;
                PRESPsGroup_setFailReason(failReason, innerFailReason);
                // The reader is left in place with the conditions that could not be destroyed, and
                // the walk moves on to the next reader.
                continue;
            }
            if (!PRESPsService_destroyLocalEndpointWithCursor(
                    service, &innerFailReason, PRES_GROUP_KIND_READER, groupRecord, cursor, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                  "local reader");
                failed = true;
                PRESPsGroup_setFailReason(failReason, innerFailReason);
            }
        } else if (!PRESPsService_destroyLocalEndpointWithCursor(
                       service, &innerFailReason, PRES_GROUP_KIND_WRITER, groupRecord, cursor, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "local writer");
            failed = true;
            PRESPsGroup_setFailReason(failReason, innerFailReason);
        }
    }
    return !failed;
}

bool PRESPsService_destroyAllLocalEndpointsInGroup(PRESService *serviceTable, int32_t *failReason,
                                                   PRESGroup *group, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyAllLocalEndpointsInGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const bool destroyed = PRESPsGroup_runUnderServiceArea(
        service, failReason, group, true, METHOD_NAME, worker, [&](const PRESPsGroupClass &cls) {
            PRESPsServiceCursorStack cursors;
            const int32_t slot = cls.groupKind == PRES_GROUP_KIND_READER ? 0 : 1;
            REDACursor *cursor = nullptr;
            void *record = PRESPsGroup_claimHandleRecord(cls, cursors, slot, true, group,
                                                         &QAVLOG_GET_FAILURE_s, METHOD_NAME, worker, &cursor);
            if (record == nullptr) {
                return false;
            }
            // The endpoints are claimed under the group's area, which stays entered; the group
            // record itself is left unowned for the destruction to count down.
            REDACursor_clearReadWriteAreaOwner(cursor);
            // The record is passed on so that each destroyed endpoint can be counted down in it.
            // destroyGroup checks that same count before it lets the group go.
            const bool ok = PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(
                service, failReason, cls.groupKind, record, worker);
            if (!ok) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                  "destroyAllLocalEndpointsInGroupWithCursor");
            }
            return ok;
        });
    // Called after the service's area has been left and the body's cursors are finished, and also
    // when some endpoints could not be destroyed, since others may have gone.
    PRESPsService_stopRetiredBatchThreads(service, worker);
    return destroyed;
}

// ---- enabling ----

bool PRESPsService_enableGroupWithCursor(PRESPsService *service, int32_t groupKind, REDACursor *cursor,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enableGroupWithCursor";
    const PRESPsGroupClass cls = PRESPsGroup_classOfKind(service, groupKind);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, cls.groupTableName);
        return false;
    }
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(groupKind, record);
    // Enabling twice is allowed. The second call releases the claim and succeeds without going
    // through the endpoints again.
    if (view.head->state == PRES_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        return true;
    }
    view.head->state = PRES_ENTITY_STATE_ENABLED;
    // Copies: the endpoints are enabled after the group record is released.
    int32_t autoenable = 0;
    PRESSequenceOctet groupData = *view.groupData;
    const uint32_t objectId = view.head->guid.objectId;
    const REDAWeakReference partitionWR = *view.partitionWR;
    PRESPresentationQosPolicy presentation = {};
    PRESAsynchronousPublisherQosPolicy asynchronousPublisher = {};
    // Only publishers have asynchronous publisher settings. For a reader group the local stays
    // zeroed and a null pointer is passed on in its place.
    if (view.writer != nullptr) {
        autoenable = view.writer->property.autoenableCreatedEntities;
        presentation = view.writer->property.presentation;
        asynchronousPublisher = view.writer->property.asynchronousPublisher;
    } else {
        autoenable = view.reader->property.autoenableCreatedEntities;
        presentation = view.reader->property.presentation;
    }
    // Released before the endpoints are enabled, so that work does not run with the group record
    // still claimed. This is why the values it needs were taken out above.
    REDACursor_finishReadWriteArea(cursor);
    // With autoenable off, enabling the group affects the group alone, and its endpoints have to
    // be enabled one by one.
    if (!autoenable) {
        return true;
    }
    if (!PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
            service, groupKind, objectId, &groupData, &partitionWR, &presentation,
            view.writer != nullptr ? &asynchronousPublisher : nullptr, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "enableAllLocalEndpointsInGroupWithCursor");
        return false;
    }
    return true;
}

bool PRESPsService_enableGroup(PRESService *serviceTable, int32_t *failReason, PRESGroup *group,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enableGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    return PRESPsGroup_runUnderServiceArea(
        service, failReason, group, true, METHOD_NAME, worker, [&](const PRESPsGroupClass &cls) {
            PRESPsServiceCursorStack cursors;
            REDACursor *cursor =
                PRESPsGroup_gotoHandleRecord(cls, cursors, 1, true, group, METHOD_NAME, worker);
            if (cursor == nullptr) {
                return false;
            }
            // The cursor must already stand on the group's record. The callee claims the record
            // and also releases it before the endpoints are enabled, so nothing is claimed here.
            const bool ok = PRESPsService_enableGroupWithCursor(service, cls.groupKind, cursor, worker);
            if (!ok) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                  "enableGroupWithCursor");
            }
            return ok;
        });
}

// ---- properties ----

namespace {

// The settings a group keeps from its creation: compared when a property is set on an enabled
// group, copied when the group's record is filled.
bool PRESPsGroup_immutableChanged(const PRESPsWriterGroupProperty &was,
                                  const PRESPsWriterGroupProperty &now) {
    // Partition, group data and autoenable are not compared, because an enabled group may still
    // change them.
    return !PRESPsGroup_samePresentation(was.presentation, now.presentation) ||
           !PRESPsGroup_sameAsynchronousPublisher(was.asynchronousPublisher, now.asynchronousPublisher) ||
           was.isExempt != now.isExempt;
}

bool PRESPsGroup_immutableChanged(const PRESPsReaderGroupProperty &was,
                                  const PRESPsReaderGroupProperty &now) {
    return !PRESPsGroup_samePresentation(was.presentation, now.presentation) || was.isExempt != now.isExempt;
}

// The settings are copied one by one, not by assigning the whole property. The record's group-data
// descriptor points to its own pool buffer, and an assignment would replace that pointer with the
// caller's and lose the buffer.
void PRESPsGroup_copyImmutable(PRESPsWriterGroupProperty &to, const PRESPsWriterGroupProperty &from) {
    to.serviceId = from.serviceId;
    to.presentation = from.presentation;
    to.asynchronousPublisher = from.asynchronousPublisher;
    to.isExempt = from.isExempt;
}

void PRESPsGroup_copyImmutable(PRESPsReaderGroupProperty &to, const PRESPsReaderGroupProperty &from) {
    to.serviceId = from.serviceId;
    to.presentation = from.presentation;
    to.isExempt = from.isExempt;
}

// The copy of a group property into its record, for either kind of group.
template <typename Record, typename Property>
bool PRESPsGroup_copyRecordFromProperty(int32_t *failReason, Record *record, PRESPsService *service,
                                        const Property *property, bool checkImmutable, const char *tableName,
                                        const char *methodName, REDAWorker *worker) {
    // Everything that can refuse the copy is tested before the record changes.
    if (property->groupData.length < 0 || property->groupData.length > record->property.groupData.maximum) {
        // The maximum compared here is that of the record's present buffer. A record without one
        // has no room even for a single octet, so createGroup and setGroupProperty take a buffer
        // from the pool before they call the copy.
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copySequenceOctet");
        return false;
    }
    if (checkImmutable) {
        // Only the enabled case gets here. Nothing has been written yet, so a refusal leaves the
        // record as it was, and the caller can tell it from other failures by the IMMUTABLE_POLICY
        // reason.
        if (PRESPsGroup_immutableChanged(record->property, *property)) {
            PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_MODIFY_IMMUTABLE_s,
                              tableName);
            PRESPsGroup_setFailReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
            return false;
        }
    } else {
        PRESPsGroup_copyImmutable(record->property, *property);
    }
    // The partition is exchanged before autoenable and the group data are written, so when it
    // fails those two still have their old values.
    if (!PRESPsService_copyPartitionFromProperty(service, &record->partitionWR, &property->partition,
                                                 worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "copy partition from property to rw");
        return false;
    }
    record->property.autoenableCreatedEntities = property->autoenableCreatedEntities;
    if (!PRESSequenceOctet_copy(&record->property.groupData, &property->groupData)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copySequenceOctet");
        return false;
    }
    return true;
}

}  // namespace

// The typed entry for writer groups. It adds only the table and method names used in the log, and
// leaves the rest to the shared template.
bool PRESPsServiceWriterGroupRW_copyFromProperty(int32_t *failReason, PRESPsWriterGroupRW *record,
                                                 PRESPsService *service,
                                                 const PRESPsWriterGroupProperty *property,
                                                 bool checkImmutable, REDAWorker *worker) {
    return PRESPsGroup_copyRecordFromProperty(failReason, record, service, property, checkImmutable,
                                              PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                                              "PRESPsServiceWriterGroupRW_copyFromProperty", worker);
}

bool PRESPsServiceReaderGroupRW_copyFromProperty(int32_t *failReason, PRESPsReaderGroupRW *record,
                                                 PRESPsService *service,
                                                 const PRESPsReaderGroupProperty *property,
                                                 bool checkImmutable, REDAWorker *worker) {
    return PRESPsGroup_copyRecordFromProperty(failReason, record, service, property, checkImmutable,
                                              PRES_PS_SERVICE_READER_GROUP_TABLE,
                                              "PRESPsServiceReaderGroupRW_copyFromProperty", worker);
}

bool PRESPsService_setGroupProperty(PRESService *serviceTable, int32_t *failReason, PRESGroup *group,
                                    const void *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_setGroupProperty";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    return PRESPsGroup_runUnderServiceArea(
        service, failReason, group, property != nullptr, METHOD_NAME, worker,
        [&](const PRESPsGroupClass &cls) {
            const PRESSequenceOctet &groupData = PRESPsGroup_propertyGroupData(cls.groupKind, property);
            // Checked before the record is claimed. A property that could not fit a pool buffer is
            // refused without touching the group.
            if (!PRESPsGroup_groupDataFits(cls.groupDataPool, groupData)) {
                PRESPsGroup_logGroupDataTooLong(METHOD_NAME);
                return false;
            }
            bool ok = false;
            bool groupDataChanged = false;
            bool partitionChanged = false;
            {
                // This scope ends the claim on the group's record before the change is announced
                // below. The announcement still runs under the service's area, which
                // runUnderServiceArea holds around the whole body.
                PRESPsServiceCursorStack cursors;
                REDACursor *cursor = nullptr;
                // The table is not locked, because a property change touches neither the usage
                // count nor the id counter.
                void *record = PRESPsGroup_claimHandleRecord(
                    cls, cursors, 0, false, group, &QAVLOG_GET_FAILURE_s, METHOD_NAME, worker, &cursor);
                if (record == nullptr) {
                    return false;
                }
                const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(cls.groupKind, record);
                // Copied by value, since the property copy overwrites the reference in the record
                // and the old one is needed to tell whether the partition changed.
                const REDAWeakReference previousPartitionWR = *view.partitionWR;
                groupDataChanged = PRESSequenceOctet_compare(&groupData, view.groupData) != 0;
                bool bufferTaken = false;
                // A buffer is needed only when a group that had no group data gets some. Going
                // from empty to 10 octets takes one here; going from 10 octets to 20 reuses the
                // one in the record. bufferTaken remembers this so that a refused copy returns
                // exactly the buffer taken by this call.
                if (groupDataChanged && groupData.length > 0 && view.groupData->buffer == nullptr) {
                    if (!PRESSequenceOctet_initializeFromPool(view.groupData, cls.groupDataPool)) {
                        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                          &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s, cls.groupTableName);
                        return false;
                    }
                    bufferTaken = true;
                }
                // Until it is enabled a group may change every setting. Afterwards a new
                // presentation, for instance, is refused as immutable.
                const bool enabled = view.head->state == PRES_ENTITY_STATE_ENABLED;
                ok = PRESPsGroup_copyFromProperty(failReason, view, service, property, enabled, worker);
                if (!ok) {
                    // A refused property leaves the record as it was, without a buffer it did not have.
                    if (bufferTaken) {
                        PRESSequenceOctet_finalizeToPool(view.groupData, cls.groupDataPool);
                    }
                    return false;
                }
                // An emptied group data gives its buffer back only once the copy is accepted, so that a
                // refused property does not lose the group data it had.
                if (groupDataChanged && groupData.length == 0 && view.groupData->buffer != nullptr &&
                    !PRESSequenceOctet_finalizeToPool(view.groupData, cls.groupDataPool)) {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                      &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s, cls.groupTableName);
                    // The new property is already in the record at this point, so the call reports
                    // a failure although the values have changed.
                    ok = false;
                }
                // Compares the partition by the record it refers to, not by its text.
                partitionChanged = view.partitionWR->manager != previousPartitionWR.manager ||
                                   view.partitionWR->index != previousPartitionWR.index;
            }
            // The announcement is skipped when neither value changed, for example when only
            // autoenable was set.
            if (ok && (groupDataChanged || partitionChanged) &&
                !PRESPsService_notifyOfGroupDataOrPartitionChange(
                    service, group, &groupData, &PRESPsGroup_propertyPartition(cls.groupKind, property),
                    partitionChanged, worker)) {
                // Only logged: the record already holds the new property, so the call still
                // succeeds.
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                  "PRESPsService_notifyOfGroupDataOrPartitionChange");
            }
            return ok;
        });
}

bool PRESPsService_getGroupProperty(PRESService *serviceTable, void *propertyOut, PRESGroup *group,
                                    REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_getGroupProperty";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    // Unlike setGroupProperty this does not enter the service's area. The claim on the group's
    // record is what protects the values while they are read.
    const PRESPsGroupClass cls =
        PRESPsGroup_checkedClassOf(service, group, propertyOut != nullptr, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return false;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    void *record = PRESPsGroup_claimHandleRecord(cls, cursors, 0, false, group, &REDA_TABLE_MODIFY_FAILURE_s,
                                                 METHOD_NAME, worker, &cursor);
    if (record == nullptr) {
        return false;
    }
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(cls.groupKind, record);
    PRESSequenceOctet *groupDataOut = nullptr;
    PRESPartitionQosPolicy *partitionOut = nullptr;
    // The caller's group-data and partition descriptors stay: they hold the caller's buffers.
    if (view.writer != nullptr) {
        auto *out = static_cast<PRESPsWriterGroupProperty *>(propertyOut);
        // The assignment below overwrites the whole output, descriptors included. Without saving
        // and restoring them the caller would be left with pointers to the record's own buffers
        // and would lose its own.
        const PRESSequenceOctet keptGroupData = out->groupData;
        const PRESPartitionQosPolicy keptPartition = out->partition;
        *out = view.writer->property;
        out->groupData = keptGroupData;
        out->partition = keptPartition;
        groupDataOut = &out->groupData;
        partitionOut = &out->partition;
    } else {
        auto *out = static_cast<PRESPsReaderGroupProperty *>(propertyOut);
        const PRESSequenceOctet keptGroupData = out->groupData;
        const PRESPartitionQosPolicy keptPartition = out->partition;
        *out = view.reader->property;
        out->groupData = keptGroupData;
        out->partition = keptPartition;
        groupDataOut = &out->groupData;
        partitionOut = &out->partition;
    }
    // A null buffer in the caller's descriptor means that the group data is not wanted, and it is
    // skipped. On a failure here the plain settings have already been written to the output, so
    // the caller must go by the result.
    if (groupDataOut->buffer != nullptr && !PRESSequenceOctet_copy(groupDataOut, view.groupData)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy group data");
        return false;
    }
    // The record holds only a reference to the partition, so its contents are fetched through the
    // service. A null buffer again means that the caller does not want them.
    if (partitionOut->buffer != nullptr &&
        !PRESPsService_copyPartitionToProperty(service, partitionOut, view.partitionWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "copy partition to property");
        return false;
    }
    return true;
}

// ---- listeners ----

bool PRESPsService_setGroupListener(PRESService *serviceTable, int32_t *failReason, PRESGroup *group,
                                    const void *listener, uint32_t mask, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_setGroupListener";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESPsGroupClass cls = PRESPsGroup_checkedClassOf(service, group, true, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return false;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *groupCursor = nullptr;
    void *record = PRESPsGroup_claimHandleRecord(cls, cursors, 0, false, group, &QAVLOG_GET_FAILURE_s,
                                                 METHOD_NAME, worker, &groupCursor);
    if (record == nullptr) {
        return false;
    }
    const PRESPsGroupRecordView view = PRESPsGroup_viewRecord(cls.groupKind, record);
    // The group record gets the listener before its endpoints do. If the walk below fails, the
    // group and the endpoints already visited keep the new listener, and the call reports an
    // error.
    PRESPsGroup_setListener(view, listener, mask);

    // Each endpoint keeps its own copy of the group's listener for its status chain.
    REDACursor *endpointCursor = cursors.push(
        PRESPsService_startCursor(cls.endpointTable, 0, cls.endpointTableName, false, METHOD_NAME, worker));
    if (endpointCursor == nullptr) {
        return false;
    }
    const uint32_t groupObjectId = view.head->guid.objectId;
    const bool walked =
        PRESPsGroup_visitEndpoints(endpointCursor, cls, groupObjectId, METHOD_NAME, [&](void *endpoint) {
            // Returning false only means go on to the next endpoint. An endpoint being destroyed
            // is passed over and keeps the listener it had.
            if (PRESPsGroup_isDestroyedState(PRESPsGroup_endpointHead(cls.groupKind, endpoint)->state)) {
                return false;
            }
            if (cls.groupKind == PRES_GROUP_KIND_WRITER) {
                auto *writer = static_cast<PRESPsServiceWriterRW *>(endpoint);
                writer->groupListener =
                    static_cast<PRESPsWriterGroupListener *>(const_cast<void *>(listener));
                writer->groupListenerMask = mask;
            } else {
                auto *reader = static_cast<PRESPsServiceReaderRW *>(endpoint);
                reader->groupListener =
                    static_cast<PRESPsReaderGroupListener *>(const_cast<void *>(listener));
                reader->groupListenerMask = mask;
            }
            return false;
        });
    if (!walked) {
        return false;
    }

    // An enabled group hears at once of the statuses already pending on its endpoints.
    if (view.head->state == PRES_ENTITY_STATE_ENABLED && listener != nullptr && mask != 0) {
        // The event gets its own copy of what it needs, since it runs after this function has
        // returned. The layout is the weak reference at offset 0 followed directly by the mask,
        // and the rest stays zero; the notify listeners have to read it the same way.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        static_assert(sizeof(REDAWeakReference) + sizeof(uint32_t) <= sizeof(storage),
                      "the notify event storage holds the record's reference and the mask");
        // memcpy is used because a plain octet array guarantees no alignment for the values placed
        // in it.
        memcpy(storage, view.recordWR, sizeof(REDAWeakReference));
        memcpy(storage + sizeof(REDAWeakReference), &mask, sizeof(mask));
        QAVEventGenerator *generator = service->facade != nullptr ? service->facade->eventGenerator : nullptr;
        // A service without an event generator is treated like a failed post. In both cases the
        // listener is already set on the group and its endpoints, and only the notice of pending
        // statuses is missing.
        if (generator == nullptr || !generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                                                          cls.notifyListener, storage, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
            PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
            return false;
        }
    }
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Copies just the listener pointer out of the record instead of claiming the record for change. A
// null result can mean that no listener is set or that the record could not be read, and the log
// tells the two apart.
const void *PRESPsService_getGroupListener(PRESService *serviceTable, PRESGroup *group, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_getGroupListener";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const PRESPsGroupClass cls = PRESPsGroup_checkedClassOf(service, group, true, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return nullptr;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsGroup_gotoHandleRecord(cls, cursors, 0, false, group, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    void *listener = nullptr;
    // The two record types keep the listener at different places, so the offset is chosen by the
    // class.
    const int32_t offset = cls.groupKind == PRES_GROUP_KIND_WRITER
                               ? (int32_t)offsetof(PRESPsWriterGroupRW, listener)
                               : (int32_t)offsetof(PRESPsReaderGroupRW, listener);
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &listener, (int32_t)sizeof(listener), offset, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s, cls.groupTableName);
        return nullptr;
    }
    return listener;
}

// ---- lookups ----

bool PRESPsService_hasGroup(PRESService *serviceTable, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_hasGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    PRESPsServiceCursorStack cursors;
    REDACursor *readerGroups = cursors.push(PRESPsService_startCursor(
        &service->readerGroupTable, 0, PRES_PS_SERVICE_READER_GROUP_TABLE, false, METHOD_NAME, worker));
    // The second cursor is started only when the first one was, so the single test of writerGroups
    // below covers a failure of either.
    REDACursor *writerGroups =
        readerGroups == nullptr ? nullptr
                                : cursors.push(PRESPsService_startCursor(&service->writerGroupTable, 0,
                                                                         PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                                                                         false, METHOD_NAME, worker));
    if (writerGroups == nullptr) {
        return true;  // cannot tell: the caller must not take the service for empty
    }
    // One step from the start of each table is enough to tell whether it holds a record. Built-in
    // groups count here as well, because the kind octet is not looked at.
    return REDACursor_gotoNext(readerGroups) != 0 || REDACursor_gotoNext(writerGroups) != 0;
}

void *PRESPsService_lookupEntity(PRESService *serviceTable, void *, const MIGGuid *guid, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_lookupEntity";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const uint32_t objectId = guid->objectId;
    PRESPsServiceCursorStack cursors;

    // The object id decides what is returned: an endpoint head for an endpoint kind, otherwise a
    // group head. Both come back as an untyped pointer, so the caller has to read the kind from
    // the same GUID before casting it.
    const int32_t endpointKind = PRESPsService_getEndpointKind(objectId);
    if (endpointKind != PRES_ENDPOINT_KIND_NONE) {
        // Endpoints are keyed by their group first: every record is a candidate.
        const int32_t groupKind =
            endpointKind == PRES_ENDPOINT_KIND_WRITER ? PRES_GROUP_KIND_WRITER : PRES_GROUP_KIND_READER;
        const PRESPsGroupClass cls = PRESPsGroup_classOfKind(service, groupKind);
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            cls.endpointTable, 0, cls.endpointTableName, false, METHOD_NAME, worker));
        if (cursor == nullptr) {
            return nullptr;
        }
        // The GUID does not name the group, so no full key can be built and the whole endpoint
        // table is walked. The cost grows with the number of endpoints of the class. When the
        // group is known, lookupEndpointByGuidFromGroup goes straight to the record.
        while (REDACursor_gotoNext(cursor)) {
            const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
            if (key == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                  cls.endpointTableName);
                return nullptr;
            }
            // The object id is compared from the key first, so only a record that may match is
            // claimed.
            if (key->objectId != objectId) {
                continue;
            }
            void *endpoint = REDACursor_modifyReadWriteArea(cursor);
            if (endpoint == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                  cls.endpointTableName);
                return nullptr;
            }
            PRESLocalEndpoint *head = PRESPsGroup_endpointHead(groupKind, endpoint);
            // A match on the object id is not final. When the endpoint is on its way out or the
            // GUID prefix differs, the walk goes on.
            if (!PRESPsGroup_isDestroyedState(head->state) && PRESPsGroup_sameGuid(head->guid, *guid)) {
                return head;
            }
        }
        return nullptr;
    }

    const PRESPsGroupClass cls = PRESPsGroup_classOfObjectId(service, objectId);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return nullptr;
    }
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.groupTable, 0, cls.groupTableName, false, METHOD_NAME, worker));
    // Groups are keyed by the object id alone, so one direct lookup is enough here.
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, &objectId)) {
        return nullptr;
    }
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, cls.groupTableName);
        return nullptr;
    }
    PRESGroup *head = PRESPsGroup_viewRecord(cls.groupKind, record).head;
    // The key proved only the object id. A GUID with the prefix of another participant must not
    // find a local group, so the whole GUID is compared.
    return PRESPsGroup_sameGuid(head->guid, *guid) ? head : nullptr;
}

PRESLocalEndpoint *PRESPsService_lookupEndpointFromGroup(PRESService *serviceTable, PRESGroup *group,
                                                         const char *topicName, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_lookupEndpointFromGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const PRESPsGroupClass cls =
        PRESPsGroup_checkedClassOf(service, group, topicName != nullptr, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return nullptr;
    }
    // A reader group also knows its readers by the name of their content-filtered topic; one
    // found only through the filtered topic's related topic answers when no plain reader does.
    // The participant knows the filtered topics' readers of every subscriber: only one of this
    // group answers.
    PRESLocalEndpoint *relatedReader = nullptr;
    if (cls.groupKind == PRES_GROUP_KIND_READER) {
        bool foundThroughRelated = false;
        PRESLocalEndpoint *reader = PRESContentFilteredTopic_lookupDataReader(service->participant, topicName,
                                                                              &foundThroughRelated, worker);
        // The service is compared first, because the cast to PRESPsReader, and with it the read of
        // its group, makes sense only for a reader of this service. A reader of another subscriber
        // is dropped.
        if (reader != nullptr &&
            (reader->service != serviceTable || reinterpret_cast<PRESPsReader *>(reader)->group !=
                                                    reinterpret_cast<PRESPsReaderGroup *>(group))) {
            reader = nullptr;
        }
        // A reader found by the name of its own filtered topic is an exact answer and ends the
        // search. One found through the related topic is kept aside until the plain readers have
        // been tried.
        if (reader != nullptr && !foundThroughRelated) {
            return reader;
        }
        relatedReader = reader;
    }
    REDAWeakReference topicWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupTopicWR(service->participant, &topicWR, topicName, worker)) {
        return nullptr;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.endpointTable, 0, cls.endpointTableName, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    const uint32_t groupObjectId = group->guid.objectId;
    PRESLocalEndpoint *found = nullptr;
    const bool walked =
        PRESPsGroup_visitEndpoints(cursor, cls, groupObjectId, METHOD_NAME, [&](void *endpoint) {
            const REDAWeakReference *endpointTopicWR = nullptr;
            bool filtered = false;
            if (cls.groupKind == PRES_GROUP_KIND_WRITER) {
                endpointTopicWR = &static_cast<PRESPsServiceWriterRW *>(endpoint)->handle->topicWR;
            } else {
                const auto *reader = static_cast<PRESPsServiceReaderRW *>(endpoint);
                endpointTopicWR = &reader->handle->topicWR;
                // A reader with a content filter may refer to the same topic as a plain reader, so
                // the topic reference alone cannot tell them apart. Such a reader is left out here
                // and can answer only through the filtered-topic lookup above.
                filtered = reader->contentFilterPolicy != nullptr;
            }
            PRESLocalEndpoint *head = PRESPsGroup_endpointHead(cls.groupKind, endpoint);
            if (!PRESPsGroup_isDestroyedState(head->state) && !filtered &&
                endpointTopicWR->manager == topicWR.manager && endpointTopicWR->index == topicWR.index) {
                found = head;
                // The first match ends the walk. When several endpoints of the group use the
                // topic, the one with the lowest key is returned.
                return true;
            }
            return false;
        });
    // After an incomplete walk a plain reader may have been missed, so the related reader is not
    // offered as the answer.
    if (!walked) {
        return nullptr;
    }
    return found != nullptr ? found : relatedReader;
}

PRESLocalEndpoint *PRESPsService_lookupEndpointByGuidFromGroup(PRESService *serviceTable, PRESGroup *group,
                                                               const MIGGuid *guid, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_lookupEndpointByGuidFromGroup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const PRESPsGroupClass cls = PRESPsGroup_checkedClassOf(service, group, true, METHOD_NAME);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        return nullptr;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(cls.endpointTable, 0, cls.endpointTableName, false, METHOD_NAME, worker));
    // The group's object id and the one in the GUID together form the full key, so the record is
    // found without a walk. An endpoint that belongs to another group has a different key and is
    // not found.
    const PRESPsServiceEndpointKey key = {group->guid.objectId, guid->objectId};
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        return nullptr;
    }
    void *endpoint = REDACursor_modifyReadWriteArea(cursor);
    if (endpoint == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          cls.endpointTableName);
        return nullptr;
    }
    PRESLocalEndpoint *head = PRESPsGroup_endpointHead(cls.groupKind, endpoint);
    // The key does not contain the GUID prefix, so the full GUID is compared here too.
    if (PRESPsGroup_isDestroyedState(head->state) || !PRESPsGroup_sameGuid(head->guid, *guid)) {
        return nullptr;
    }
    return head;
}

// ---- iteration ----

REDACursor *PRESPsService_getIterator(PRESPsService *service, int32_t *failReason, int32_t groupKind,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_getIterator";
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESPsGroupClass cls = PRESPsGroup_classOfKind(service, groupKind);
    if (cls.groupKind == PRES_GROUP_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    // The cursor is taken from the worker directly, not through a cursor stack, because it has to
    // stay started after this function returns. The caller owns the walk from here and ends it
    // with returnIterator.
    REDACursorPerWorker *cursorPerWorker = cls.groupTable->cursors[0];
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        // The cursor goes back unstarted; the fail reason tells the caller not to walk it.
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s, cls.groupTableName);
        return cursor;
    }
    // Places the cursor before the first record, so the caller's first gotoNext yields that
    // record.
    REDACursor_gotoTop(cursor);
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    return cursor;
}

bool PRESPsService_hasGroupWithUserObject(PRESPsService *service, int32_t groupKind, const void *userObject,
                                          REDAWorker *worker) {
    int32_t failReason = PRES_RETCODE_ERROR;
    // A null user object matches no group. The walk is not even started, so groups without a user
    // object are not mistaken for a match.
    REDACursor *cursor =
        userObject != nullptr ? PRESPsService_getIterator(service, &failReason, groupKind, worker) : nullptr;
    if (cursor == nullptr) {
        return false;
    }
    bool found = false;
    if (failReason != PRES_RETCODE_OK) {  // not started: nothing to walk
        PRESPsService_returnIterator(service, cursor);
        return false;
    }
    while (!found && REDACursor_gotoNext(cursor)) {
        void *record = REDACursor_modifyReadWriteArea(cursor);
        if (record == nullptr) {
            // A record that cannot be claimed ends the search, and the answer is then false
            // although later groups were not looked at.
            break;
        }
        PRESGroup *head = groupKind == PRES_GROUP_KIND_WRITER
                              ? &static_cast<PRESPsWriterGroupRW *>(record)->handle->head
                              : &static_cast<PRESPsReaderGroupRW *>(record)->handle->head;
        REDACursor_finishReadWriteArea(cursor);
        // Compares addresses, not contents: the caller must pass the very pointer the group's
        // handle holds.
        found = PRESEntity_getUserObject(head) == userObject;
    }
    PRESPsService_returnIterator(service, cursor);
    return found;
}

PRESGroup *PRESPsService_getNextGroup(PRESPsService *, int32_t *failReason, REDACursor *cursor, uint32_t kind,
                                      REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_getNextGroup";
    // Null has two meanings that only the fail reason separates: OK says that the walk has reached
    // its end, ERROR that a record could not be claimed.
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_ERROR);
    // The cursor must come from getIterator for the same class of group, since kind decides how
    // the record is cast.
    const int32_t groupKind = PRESPsService_getGroupKindFromObjectId(kind);
    while (REDACursor_gotoNext(cursor)) {
        const auto *key = static_cast<const uint32_t *>(REDACursor_getKey(cursor));
        // Only groups whose low octet equals that of kind are returned, so one walk sees one exact
        // kind and not the whole class. For kind 0x08 the key 0x508 matches and 0x548 is passed
        // over. An unreadable key is skipped as well.
        if (key == nullptr || (*key & 0xff) != (kind & 0xff)) {
            continue;
        }
        void *record = REDACursor_modifyReadWriteArea(cursor);
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_GROUP_TABLE);
            return nullptr;
        }
        PRESGroup *head = groupKind == PRES_GROUP_KIND_WRITER
                              ? &static_cast<PRESPsWriterGroupRW *>(record)->handle->head
                              : &static_cast<PRESPsReaderGroupRW *>(record)->handle->head;
        // The claim is released before the head is returned, while the cursor keeps its place for
        // the next call.
        REDACursor_finishReadWriteArea(cursor);
        PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
        return head;
    }
    PRESPsGroup_setFailReason(failReason, PRES_RETCODE_OK);
    return nullptr;
}

void PRESPsService_returnIterator(PRESPsService *, REDACursor *cursor) {
    // Null is accepted, so a caller may hand back whatever getIterator gave it. Each started
    // iterator has to come back here, because no cursor stack finishes it.
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
}
