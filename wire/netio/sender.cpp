// send and queryLeastCommonCapability walk the tables without their lock: they stand on a
// destination's head record, step to the following member records and read only keys and
// read-only areas, which never change while a record lives. A member belongs to the head
// only when its locator info is the head's (QAVNetioTables_isMemberOf): an addDestination in
// progress inserts the member records of a new destination before its head, and those must
// not be sent to.
//
// A send resource is destroyed only when the database deletes its record, never when the
// record is removed: send may be inside the transport's send on it, on another thread, having
// started its resource cursor before the removal, and the database keeps a removed record
// until every cursor started before the removal has finished. So removeDestination and
// shutdown only remove records; QAVNetioSender_onSendResourceFinalized destroys.
//
// Each worker remembers the send targets (transport, resource, locator) of its last send and
// the configuration epoch they were resolved at; a send to the same destinations at the same
// epoch goes to them with only the resource cursor started, which keeps them alive (see
// QAVNetioSender_sendToTargetsI). Any add, remove, group change or shutdown raises the epoch, so
// the next send walks the tables again.
//
// addDestination undoes what it made when it fails (member records, send resources, the
// head's new count), so a failed call leaves the tables as it found them.
//
// A failed QAVNetioSender_new cannot free a record whose tables exist, since the database
// finalizes removed tables later and calls back with the record; such a sender frees itself
// when its last table is finalized.

#include "wire/netio/sender.h"

#include <atomic>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"

const QAVLogMessageTemplate QAV_NETIO_SENDER_EXCESS_PLUGINS_sd = {
    0x02093000, "\"%s\" ignoring excess plugins > capacity %d\n"};
const QAVLogMessageTemplate QAV_NETIO_SENDER_NO_TRANSPORT = {0x02093001, "no transport for request\n"};
const QAVLogMessageTemplate QAV_NETIO_SENDER_REUSED_s = {0x02093002, "%s reused\n"};
const QAVLogMessageTemplate QAV_NETIO_SENDER_UNKNOWN_KIND_d = {
    0x02093003, "locators of kind %d skipped: no transport of this participant sends to that kind\n"};

const char *const QAV_NETIO_SENDER_DESTINATION_TABLE_NAME = "NetioSender_Destination";
const char *const QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME = "NetioSender_SendResource";

#define QAVNetioSender_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioSender_SUBMODULE, level, __VA_ARGS__)

#define QAVNetioSender_preconditionFailed(methodName)                                     \
    do {                                                                                  \
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                   \
    } while (0)

namespace {

// The worker's destination and send resource cursors, started in that order (not locked) and
// pushed on the guard. False, logged, when either cannot be.
// Marks a change of the destinations, their resources or groups for the epoch's whole length.
class QAVNetioSenderChange {
public:
    explicit QAVNetioSenderChange(QAVNetioSender *sender) : sender_(sender) {
        if (sender_ != NULL) {
            // Sequentially consistent: a send's remembered targets rely on it (QAVNetioSender_send).
            sender_->configurationEpoch.fetch_add(1);
        }
    }
    ~QAVNetioSenderChange() {
        if (sender_ != NULL) {
            sender_->configurationEpoch.fetch_add(1, std::memory_order_release);
        }
    }
    QAVNetioSenderChange(const QAVNetioSenderChange &) = delete;
    QAVNetioSenderChange &operator=(const QAVNetioSenderChange &) = delete;

private:
    QAVNetioSender *sender_;
};

bool QAVNetioSender_startCursorsI(QAVNetioCursorGuard &guard, QAVNetioSender *sender,
                                  REDACursor **destinationCursor, REDACursor **resourceCursor,
                                  const char *methodName, REDAWorker *worker) {
    *destinationCursor = QAVNetioTables_startCursor(guard, sender->destinationCursorPerWorker,
                                                    QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, false,
                                                    QAVNetioSender_SUBMODULE, methodName, worker);
    if (*destinationCursor == NULL) {
        return false;
    }
    *resourceCursor = QAVNetioTables_startCursor(guard, sender->sendResourceCursorPerWorker,
                                                 QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, false,
                                                 QAVNetioSender_SUBMODULE, methodName, worker);
    return *resourceCursor != NULL;
}

bool QAVNetioSender_lockI(REDACursor *cursor, const char *tableName, const char *methodName) {
    return QAVNetioTables_lock(cursor, tableName, QAVNetioSender_SUBMODULE, methodName);
}

// Requires: both tables locked. Drops one member record's use of a send resource: the
// transport is told to stop serving the destination, or at the last use the resource's record
// is removed (the resource is destroyed when the record is deleted).
bool QAVNetioSender_releaseResourceTableEA(REDACursor *resourceCursor, const REDAWeakReference *resourceWR,
                                           const QAVNetioLocatorInfo *locatorInfo, const char *methodName) {
    int32_t *refCount = static_cast<int32_t *>(QAVNetioTables_gotoAndModify(
        resourceCursor, resourceWR, false, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME,
        QAVNetioSender_SUBMODULE, methodName));
    if (refCount == NULL) {
        return false;
    }
    const int32_t remaining = --*refCount;
    REDACursor_finishReadWriteArea(resourceCursor);
    const QAVNetioTransportResource resource =
        *static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor));
    if (remaining > 0) {
        if (!resource.transport->unshare_sendresource_srEA(
                resource.transport, resource.resourceStorage, &locatorInfo->locator.address,
                locatorInfo->locator.port, locatorInfo->transport_priority)) {
            return false;
        }
        QAVNetioSender_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_REFCOUNT_sd,
                           QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, remaining);
        return true;
    }
    if (!REDACursor_removeRecord(resourceCursor, NULL, NULL)) {
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME);
        return false;
    }
    return true;
}

// Requires: both tables locked. Removes the member records that follow the head key and
// releases their send resources; stops at the first failure.
void QAVNetioSender_removeMembersTableEA(REDACursor *destinationCursor, REDACursor *resourceCursor,
                                         const QAVNetioLocatorResourceKey *headKey, const char *methodName) {
    REDAWeakReference resourceWR;
    while (QAVNetioTables_removeNextMember(destinationCursor, headKey, &resourceWR,
                                           QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, QAVNetioSender_SUBMODULE,
                                           methodName)) {
        if (!QAVNetioSender_releaseResourceTableEA(resourceCursor, &resourceWR, &headKey->locatorInfo,
                                                   methodName)) {
            return;
        }
    }
}

// Requires: both tables locked, the destination cursor on a head record. Drops one addition;
// the last one removes the head and its members.
void QAVNetioSender_dropDestinationTableEA(REDACursor *destinationCursor, REDACursor *resourceCursor,
                                           const char *methodName) {
    bool headRemoved = false;
    QAVNetioLocatorResourceKey headKey;
    if (QAVNetioTables_dropHead(destinationCursor, &headRemoved, &headKey, NULL,
                                QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, QAVNetioSender_SUBMODULE,
                                methodName) &&
        headRemoved) {
        QAVNetioSender_removeMembersTableEA(destinationCursor, resourceCursor, &headKey, methodName);
    }
}

// Reports a transport that reaches the destination in the caller's array.
void QAVNetioSender_reportTransportI(VORN_Transport_Plugin *transport, const QAVNetioAliasList *aliasList,
                                     bool *overflow, int32_t *transportCount,
                                     VORN_Transport_Plugin **transportArray, int32_t capacity,
                                     const char *methodName) {
    if (transportCount == NULL || transportArray == NULL) {
        return;
    }
    if (*transportCount < capacity) {
        transportArray[(*transportCount)++] = transport;
        return;
    }
    QAVNetioSender_log(QAVLog_LEVEL_WARNING, methodName, &QAV_NETIO_SENDER_EXCESS_PLUGINS_sd,
                       aliasList->value, capacity);
    if (overflow != NULL) {
        *overflow = true;
    }
}

// Requires: both tables locked. A send resource of the transport that reaches the
// destination: an existing one the transport agrees to share, else a new one. Its count is
// raised (new: 1). 1 with the reference; 0 when the transport could not create one (the caller
// goes on with the next route); -1 on a table failure.
int QAVNetioSender_assertResourceTableEA(QAVNetioSender *sender, REDACursor *resourceCursor,
                                         REDAWeakReference *resourceWR, VORN_Transport_Plugin *transport,
                                         const QAVNetioLocatorInfo *locatorInfo, const char *methodName) {
    const QAVNetioLocator *locator = &locatorInfo->locator;
    REDACursor_gotoTop(resourceCursor);
    while (REDACursor_gotoNext(resourceCursor)) {
        const QAVNetioTransportResource *resource =
            static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor));
        if (resource->transport != transport ||
            !transport->share_sendresource_srEA(transport, resource->resourceStorage, &locator->address,
                                                locator->port, locatorInfo->transport_priority)) {
            continue;
        }
        int32_t *refCount = static_cast<int32_t *>(QAVNetioTables_referenceAndModify(
            resourceCursor, resourceWR, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, QAVNetioSender_SUBMODULE,
            methodName));
        if (refCount == NULL) {
            return -1;
        }
        ++*refCount;
        REDACursor_finishReadWriteArea(resourceCursor);
        return 1;
    }

    QAVNetioTransportResource resource = {transport, NULL};
    if (!transport->create_sendresource_srEA(transport, &resource.resourceStorage, &locator->address,
                                             locator->port, locatorInfo->transport_priority)) {
        QAVNetioSender_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_CREATION_FAILURE_s,
                           QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME);
        if (QAVLog_isEnabled(QAVLog_g_maskNetio, QAVNetioSender_SUBMODULE, QAVLog_LEVEL_LOCAL)) {
            QAVNetioLocatorInfo_print(locatorInfo, "Send Resource", 0);
        }
        return 0;
    }
    const uint32_t key = sender->nextSendResourceKey;
    int32_t *refCount = static_cast<int32_t *>(
        REDACursor_assertAndModifyReadWriteArea(resourceCursor, NULL, NULL, resourceWR, &key, &resource,
                                                REDACursor_getTableExclusiveArea(resourceCursor)));
    if (refCount == NULL) {
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                           QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME);
        // A record made before the failure owns the resource now: its deletion destroys it.
        if (REDACursor_gotoKeyEqual(resourceCursor, NULL, &key)) {
            REDACursor_removeRecord(resourceCursor, NULL, NULL);
        } else {
            transport->destroy_sendresource_srEA(transport, resource.resourceStorage);
        }
        return -1;
    }
    *refCount = 1;
    REDACursor_finishReadWriteArea(resourceCursor);
    ++sender->nextSendResourceKey;
    return 1;
}

// Requires: both tables locked. Makes the member records and send resources of a new
// destination. False on a failure that must undo what was made; *memberCount counts the
// member records made.
bool QAVNetioSender_addMembersTableEA(QAVNetioSender *sender, REDACursor *destinationCursor,
                                      REDACursor *resourceCursor, const QAVNetioLocatorResourceKey *headKey,
                                      bool *overflow, int32_t *transportCount,
                                      VORN_Transport_Plugin **transportArray, int32_t capacity,
                                      int32_t *memberCount, const char *methodName, REDAWorker *worker) {
    QAVNetioRouteWalk routes(sender->configurator, &headKey->locatorInfo);
    if (!routes.start(QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker)) {
        return false;
    }
    VORN_Transport_Plugin *transport;
    QAVNetioAliasList aliasList;
    while (routes.next(&transport, &aliasList, worker)) {
        if (transport == NULL) {
            QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "transport plugin");
            return false;
        }
        QAVNetioLocatorResourceKey memberKey = *headKey;
        const int asserted = QAVNetioSender_assertResourceTableEA(
            sender, resourceCursor, &memberKey.resourceWR, transport, &headKey->locatorInfo, methodName);
        if (asserted < 0) {
            return false;
        }
        if (asserted == 0) {
            continue;  // this transport cannot reach it; another may
        }
        int existed = 0;
        int32_t *count = static_cast<int32_t *>(
            REDACursor_assertAndModifyReadWriteArea(destinationCursor, NULL, &existed, NULL, &memberKey, NULL,
                                                    REDACursor_getTableExclusiveArea(destinationCursor)));
        if (count == NULL) {
            QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                               QAV_NETIO_SENDER_DESTINATION_TABLE_NAME);
            QAVNetioSender_releaseResourceTableEA(resourceCursor, &memberKey.resourceWR,
                                                  &headKey->locatorInfo, methodName);
            return false;
        }
        *count = 0;
        REDACursor_finishReadWriteArea(destinationCursor);
        if (existed) {
            // Two routes of one transport: the resource reaches the destination once already.
            QAVNetioSender_releaseResourceTableEA(resourceCursor, &memberKey.resourceWR,
                                                  &headKey->locatorInfo, methodName);
            continue;
        }
        ++*memberCount;
        QAVNetioSender_reportTransportI(transport, &aliasList, overflow, transportCount, transportArray,
                                        capacity, methodName);
    }
    return true;
}

// Reports the transports of the routes that cover an existing destination.
bool QAVNetioSender_reportRoutesI(QAVNetioSender *sender, const QAVNetioLocatorInfo *locatorInfo,
                                  bool *overflow, int32_t *transportCount,
                                  VORN_Transport_Plugin **transportArray, int32_t capacity,
                                  const char *methodName, REDAWorker *worker) {
    QAVNetioRouteWalk routes(sender->configurator, locatorInfo);
    if (!routes.start(QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker)) {
        return false;
    }
    VORN_Transport_Plugin *transport;
    QAVNetioAliasList aliasList;
    while (routes.next(&transport, &aliasList, worker)) {
        if (transport == NULL) {
            QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "transport plugin");
            return false;
        }
        QAVNetioSender_reportTransportI(transport, &aliasList, overflow, transportCount, transportArray,
                                        capacity, methodName);
    }
    return true;
}

QAVNetioDestinationGroupNode *QAVNetioDestinationGroup_findNodeI(QAVNetioDestinationGroup *group,
                                                                 const REDAWeakReference *destinationWR) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->nodes); n != NULL;
         n = REDAInlineListNode_getNext(n)) {
        QAVNetioDestinationGroupNode *node = REDAInlineListNode_getRecord<QAVNetioDestinationGroupNode>(n);
        if (REDAWeakReference_compare(&node->destinationWR, destinationWR) == 0) {
            return node;
        }
    }
    return NULL;
}

// The destinations of one call: the group's nodes, or the array's references.
class QAVNetioSenderDestinationWalk {
public:
    QAVNetioSenderDestinationWalk(QAVNetioDestinationGroup *group, const REDAWeakReference *references,
                                  int32_t count)
        : references_(references), count_(count) {
        if (references == NULL && group != NULL) {
            node_ = REDAInlineList_getFirst(&group->nodes);
        }
    }
    const REDAWeakReference *next() {
        if (references_ != NULL) {
            return index_ < count_ ? &references_[index_++] : NULL;
        }
        if (node_ == NULL) {
            return NULL;
        }
        const REDAWeakReference *reference =
            &REDAInlineListNode_getRecord<QAVNetioDestinationGroupNode>(node_)->destinationWR;
        node_ = REDAInlineListNode_getNext(node_);
        return reference;
    }

private:
    const REDAWeakReference *references_;
    int32_t count_;
    int32_t index_ = 0;
    REDAInlineListNode *node_ = NULL;
};

// QAVNetioTables_isMemberOf with its common answers first: a head record (invalid reference)
// is no member, and a member's key holds an octet copy of its head's locator information, so
// equal octets make one without the ordering compare (which the rest still takes).
bool QAVNetioSender_isMemberI(const QAVNetioLocatorResourceKey *key, const QAVNetioLocatorInfo *headInfo) {
    if (key->resourceWR.manager == NULL || key->resourceWR.index == -1) {
        return false;
    }
    return memcmp(&key->locatorInfo, headInfo, sizeof(*headInfo)) == 0 ||
           QAVNetioTables_isMemberOf(key, headInfo);
}

// The member records of the destinations of one call with their send resources, read without
// the tables' lock (see the top of this file). A destination that is gone is skipped with a
// warning.
class QAVNetioSenderMemberWalk {
public:
    QAVNetioSenderMemberWalk(QAVNetioDestinationGroup *group, const REDAWeakReference *references,
                             int32_t count, REDACursor *destinationCursor, REDACursor *resourceCursor,
                             const char *methodName)
        : destinations_(group, references, count),
          destinationCursor_(destinationCursor),
          resourceCursor_(resourceCursor),
          methodName_(methodName) {}
    // The next member record and its send resource (*resource NULL, logged, when the resource
    // cannot be found); NULL after the last.
    const QAVNetioLocatorResourceKey *next(const QAVNetioTransportResource **resource) {
        for (;;) {
            if (headInfo_ == NULL && !gotoNextDestination()) {
                return NULL;
            }
            if (!REDACursor_gotoNext(destinationCursor_)) {
                headInfo_ = NULL;
                continue;
            }
            const QAVNetioLocatorResourceKey *member =
                static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(destinationCursor_));
            if (!QAVNetioSender_isMemberI(member, headInfo_)) {
                headInfo_ = NULL;
                continue;
            }
            if (!REDACursor_gotoWeakReference(resourceCursor_, NULL, &member->resourceWR)) {
                QAVNetioSender_log(QAVLog_LEVEL_ERROR, methodName_, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                   QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME);
                *resource = NULL;
                return member;
            }
            *resource =
                static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor_));
            return member;
        }
    }

private:
    // Stands on the head record of the next destination that is still there; false after the last.
    bool gotoNextDestination() {
        for (const REDAWeakReference *destinationWR = destinations_.next(); destinationWR != NULL;
             destinationWR = destinations_.next()) {
            if (REDACursor_gotoWeakReference(destinationCursor_, NULL, destinationWR)) {
                headInfo_ =
                    &static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(destinationCursor_))
                         ->locatorInfo;
                return true;
            }
            QAVNetioSender_log(QAVLog_LEVEL_WARNING, methodName_, &REDA_TABLE_GOTO_WR_FAILURE_s,
                               QAV_NETIO_SENDER_DESTINATION_TABLE_NAME);
            skippedDestination_ = true;
        }
        return false;
    }

public:
    bool skippedDestination() const { return skippedDestination_; }

private:
    QAVNetioSenderDestinationWalk destinations_;
    REDACursor *destinationCursor_;
    REDACursor *resourceCursor_;
    const char *methodName_;
    const QAVNetioLocatorInfo *headInfo_ = NULL;  // of the destination walked, in its head record
    bool skippedDestination_ = false;
};

// Send targets a worker remembers; a send that reaches more walks the tables every time.
constexpr int32_t QAV_NETIO_SENDER_TARGET_MAX = 4;

// One send resource of a destination, as a send resolved it.
struct QAVNetioSendTarget {
    QAVNetioTransportResource resource;
    QAVNetioLocatorInfo locatorInfo;  // the destination's
};

}  // namespace

// A worker's last send: its destinations (a group, or an array of references) and their send
// targets in send order, as resolved at an even configuration epoch. They hold while the
// sender's epoch still reads the same: every change of destinations, resources or groups raises
// it. Only the worker's thread touches it, so it needs no lock.
struct QAVNetioSenderTargets {
    bool valid;
    bool busy;  // a send from inside a transport's send walks the tables
    uint32_t epoch;
    QAVNetioDestinationGroup *group;  // NULL: the references
    int32_t destinationCount;
    REDAWeakReference destinationWRs[QAV_NETIO_SENDER_TARGET_MAX];
    int32_t targetCount;
    QAVNetioSendTarget targets[QAV_NETIO_SENDER_TARGET_MAX];
};

namespace {

void *QAVNetioSender_createTargets(void *, REDAWorker *) {
    QAVNetioSenderTargets *targets = NULL;
    if (QAVOsapiHeap_allocateStructure(&targets, QAVNetioSenderTargets) != NULL) {
        targets->valid = false;
        targets->busy = false;
    }
    return targets;
}

void QAVNetioSender_destroyTargets(void *targets, void *, REDAWorker *) {
    QAVNetioSenderTargets *t = static_cast<QAVNetioSenderTargets *>(targets);
    QAVOsapiHeap_freeStructure(t);
}

// The send targets of a walk, kept while they fit.
struct QAVNetioSenderTargetRecord {
    QAVNetioSendTarget *targets;
    int32_t count;
    bool complete;  // every target fitted
};

// Calls the transport's send on one send target; false, printed when asked, on its failure.
bool QAVNetioSender_sendToI(const QAVNetioTransportResource *resource, const QAVNetioLocatorInfo *locatorInfo,
                            const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                            int32_t transportPriority, REDAWorker *worker) {
    if (resource->transport->send(resource->transport, resource->resourceStorage,
                                  &locatorInfo->locator.address, locatorInfo->locator.port, transportPriority,
                                  buffers, bufferCount, worker)) {
        return true;
    }
    if (QAVLog_isEnabled(QAVLog_g_maskNetio, QAVNetioSender_SUBMODULE, QAVLog_LEVEL_PERIODIC)) {
        QAVNetioLocatorInfo_print(locatorInfo, "send failed", 0);
    }
    return false;
}

// The send through the tables: both cursors, every destination's member records and their send
// resources. With a record, the targets are kept in it too; it is left incomplete when a
// destination or resource was missing, since those are logged on every send.
bool QAVNetioSender_sendWalkingI(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                                 const REDAWeakReference *destinationWRs, int32_t destinationCount,
                                 const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                                 int32_t transportPriority, QAVNetioSenderTargetRecord *record,
                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioSender_send";
    QAVNetioCursorGuard guard;
    REDACursor *destinationCursor = NULL;
    REDACursor *resourceCursor = NULL;
    if (!QAVNetioSender_startCursorsI(guard, sender, &destinationCursor, &resourceCursor, METHOD_NAME,
                                      worker)) {
        return false;
    }
    int32_t successCount = 0;
    bool lookupsFine = true;
    QAVNetioSenderMemberWalk walk(group, destinationWRs, destinationCount, destinationCursor, resourceCursor,
                                  METHOD_NAME);
    const QAVNetioTransportResource *resource;
    for (const QAVNetioLocatorResourceKey *member = walk.next(&resource); member != NULL;
         member = walk.next(&resource)) {
        if (resource == NULL) {
            lookupsFine = false;
            continue;
        }
        if (record != NULL && record->count < QAV_NETIO_SENDER_TARGET_MAX) {
            record->targets[record->count].resource = *resource;
            record->targets[record->count].locatorInfo = member->locatorInfo;
            ++record->count;
        } else if (record != NULL) {
            record->complete = false;
        }
        if (QAVNetioSender_sendToI(resource, &member->locatorInfo, buffers, bufferCount, transportPriority,
                                   worker)) {
            ++successCount;
        }
    }
    if (record != NULL && (!lookupsFine || walk.skippedDestination())) {
        record->complete = false;
    }
    return successCount > 0 || lookupsFine;
}

// The worker's remembered targets, when they still hold: 1 or 0, the send's result; -1 when
// they do not hold. Only the send resource cursor is started: that keeps every send resource
// removed from then on (and its transport resource) alive until it finishes. A removal made
// before the start came with a raise of the epoch, which the load after the start sees: the
// start's stores and loads, that load and the raise before any change are all sequentially
// consistent, so a load that still reads the remembered epoch comes before that raise, and the
// removal after it then finds this cursor started.
int QAVNetioSender_sendToTargetsI(QAVNetioSender *sender, const QAVNetioSenderTargets *targets,
                                  const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                                  int32_t transportPriority, REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    if (QAVNetioTables_startCursor(guard, sender->sendResourceCursorPerWorker,
                                   QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, false, QAVNetioSender_SUBMODULE,
                                   "QAVNetioSender_send", worker) == NULL) {
        return 0;
    }
    if (sender->configurationEpoch.load() != targets->epoch) {
        return -1;
    }
    for (int32_t i = 0; i < targets->targetCount; ++i) {
        QAVNetioSender_sendToI(&targets->targets[i].resource, &targets->targets[i].locatorInfo, buffers,
                               bufferCount, transportPriority, worker);
    }
    return 1;  // every lookup succeeded when they were remembered
}

// True when the remembered targets are those of these destinations.
bool QAVNetioSenderTargets_matchI(const QAVNetioSenderTargets *targets, QAVNetioDestinationGroup *group,
                                  const REDAWeakReference *destinationWRs, int32_t destinationCount) {
    if (!targets->valid) {
        return false;
    }
    if (destinationWRs == NULL) {
        return group != NULL && targets->group == group;
    }
    if (targets->group != NULL || targets->destinationCount != destinationCount) {
        return false;
    }
    // Field by field: mostly one reference, where a call of memcmp costs more than the compare.
    for (int32_t i = 0; i < destinationCount; ++i) {
        const REDAWeakReference &a = targets->destinationWRs[i];
        const REDAWeakReference &b = destinationWRs[i];
        if (a.manager != b.manager || a.index != b.index || a.epoch != b.epoch) {
            return false;
        }
    }
    return true;
}

// Requires: the worker's targets held (busy). Sends to the remembered targets, or walks the tables
// and remembers what it found when nothing changed during the walk.
bool QAVNetioSender_sendRememberingI(QAVNetioSender *sender, QAVNetioSenderTargets *targets,
                                     QAVNetioDestinationGroup *group, const REDAWeakReference *destinationWRs,
                                     int32_t destinationCount, const VORN_Transport_Buffer *buffers,
                                     int32_t bufferCount, int32_t transportPriority, REDAWorker *worker) {
    if (QAVNetioSenderTargets_matchI(targets, group, destinationWRs, destinationCount)) {
        const int sent =
            QAVNetioSender_sendToTargetsI(sender, targets, buffers, bufferCount, transportPriority, worker);
        if (sent >= 0) {
            return sent != 0;
        }
    }
    targets->valid = false;
    const uint32_t epoch = sender->configurationEpoch.load();
    QAVNetioSenderTargetRecord record = {
        targets->targets, 0, (epoch & 1u) == 0 && destinationCount <= QAV_NETIO_SENDER_TARGET_MAX};
    const bool sent = QAVNetioSender_sendWalkingI(sender, group, destinationWRs, destinationCount, buffers,
                                                  bufferCount, transportPriority, &record, worker);
    // A seqlock read: the walk's loads come before the second reading of the epoch, which reads
    // by a write of the same value so that its release orders them (the path of a miss only).
    if (record.complete && sender->configurationEpoch.fetch_add(0, std::memory_order_acq_rel) == epoch) {
        targets->epoch = epoch;
        targets->group = destinationWRs == NULL ? group : NULL;
        targets->destinationCount = destinationWRs == NULL ? 0 : destinationCount;
        if (destinationWRs != NULL && destinationCount > 0) {
            memcpy(targets->destinationWRs, destinationWRs,
                   sizeof(REDAWeakReference) * (size_t)destinationCount);
        }
        targets->targetCount = record.count;
        targets->valid = true;
    }
    return sent;
}

}  // namespace

// Lifecycle ---------------------------------------------------------------------------------

QAVNetioSender *QAVNetioSender_new(QAVClock *clock, REDAExclusiveArea *exclusiveArea, REDADatabase *database,
                                   const QAVNetioStopListener *stopListener,
                                   QAVNetioConfigurator *configurator, const QAVNetioSenderProperty *property,
                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioSender_new";
    if (database == NULL || worker == NULL) {
        QAVNetioSender_preconditionFailed(METHOD_NAME);
        return NULL;
    }
    QAVNetioSender *sender = NULL;
    if (QAVOsapiHeap_allocateStructure(&sender, QAVNetioSender) == NULL) {
        return NULL;
    }
    sender->configurator = configurator;
    sender->clock = clock;
    sender->nextSendResourceKey = 0;
    sender->database = database;
    sender->stopListener = stopListener != NULL ? *stopListener : QAVNetioStopListener{NULL, NULL};
    sender->liveTableCount = 0;
    sender->targetsPerWorker = NULL;
    sender->property = property != NULL ? *property : QAV_NETIO_SENDER_PROPERTY_DEFAULT;

    const QAVNetioTableDescription tables[2] = {
        {QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, &QAVNetioTables_g_resourceNumberType,
         &QAVNetioTables_g_transportResourceType, &QAVNetioTables_g_refCountType,
         &sender->property.sendResourceGrowth, &sender->sendResourceCursorPerWorker,
         QAVNetioSender_onSendResourceFinalized},
        {QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, &QAVNetioTables_g_locatorResourceKeyType, NULL,
         &QAVNetioTables_g_refCountType, &sender->property.destinationGrowth,
         &sender->destinationCursorPerWorker, NULL},
    };
    REDAWeakReference tableReferences[2];
    if (QAVNetioTables_create(tableReferences, &sender->liveTableCount, tables, database, exclusiveArea,
                              QAVNetioSender_onFinalized, sender, QAVNetioSender_SUBMODULE, METHOD_NAME,
                              worker)) {
        // Groups are filled by their owners and emptied from record finalizers, on any thread.
        REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
        poolProperty.growth = sender->property.destinationGroupNodeGrowth;
        poolProperty.multiThreadedAccess = 1;
        sender->destinationGroupNodePool =
            REDAFastBufferPool_new((int32_t)sizeof(QAVNetioDestinationGroupNode),
                                   (int32_t)alignof(QAVNetioDestinationGroupNode), &poolProperty);
        if (sender->destinationGroupNodePool == NULL) {
            QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "pool");
        } else {
            sender->targetsPerWorker = REDAWorkerFactory_createObjectPerWorker(
                database->workerFactory, "QAVNetioSenderTargets", QAVNetioSender_createTargets, NULL,
                QAVNetioSender_destroyTargets, NULL);
            if (sender->targetsPerWorker != NULL) {
                return sender;
            }
            QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            REDAFastBufferPool_delete(sender->destinationGroupNodePool);
        }
    }
    QAVNetioTables_abandon(sender, &sender->stopListener, tables, tableReferences, sender->liveTableCount,
                           database, worker);
    return NULL;
}

bool QAVNetioSender_shutdown(QAVNetioSender *sender, REDAWorker *worker) {
    const QAVNetioSenderChange change(sender);
    const char *const METHOD_NAME = "QAVNetioSender_shutdown";
    QAVNetioCursorGuard guard;
    REDACursor *destinationCursor = NULL;
    REDACursor *resourceCursor = NULL;
    if (!QAVNetioSender_startCursorsI(guard, sender, &destinationCursor, &resourceCursor, METHOD_NAME,
                                      worker) ||
        !QAVNetioSender_lockI(destinationCursor, QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, METHOD_NAME) ||
        !QAVNetioSender_lockI(resourceCursor, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, METHOD_NAME)) {
        return false;
    }
    // The send resources are destroyed as the database deletes their records.
    return QAVNetioTables_removeTable(destinationCursor, QAV_NETIO_SENDER_DESTINATION_TABLE_NAME,
                                      QAVNetioSender_SUBMODULE, METHOD_NAME) &&
           QAVNetioTables_removeTable(resourceCursor, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME,
                                      QAVNetioSender_SUBMODULE, METHOD_NAME);
}

void QAVNetioSender_onSendResourceFinalized(void *, void *, void *readOnlyArea, void *, REDAWorker *) {
    const QAVNetioTransportResource *resource = static_cast<const QAVNetioTransportResource *>(readOnlyArea);
    resource->transport->destroy_sendresource_srEA(resource->transport, resource->resourceStorage);
}

void QAVNetioSender_onFinalized(void *senderIn, void *, void *, REDAWorker *worker) {
    QAVNetioSender *sender = static_cast<QAVNetioSender *>(senderIn);
    if (--sender->liveTableCount > 0) {
        return;
    }
    QAVNetioTables_notifyStopped(sender, &sender->stopListener, "sender", QAVNetioSender_SUBMODULE,
                                 "QAVNetioSender_onFinalized", worker);
}

void QAVNetioSender_delete(QAVNetioSender *sender) {
    if (sender == NULL) {
        return;
    }
    REDAWorkerFactory_destroyObjectPerWorker(sender->database->workerFactory, sender->targetsPerWorker);
    REDAFastBufferPool_delete(sender->destinationGroupNodePool);
    REDADatabase_destroyCursorPerWorker(sender->database, sender->sendResourceCursorPerWorker);
    REDADatabase_destroyCursorPerWorker(sender->database, sender->destinationCursorPerWorker);
    QAVOsapiHeap_freeStructure(sender);
}

// Groups ------------------------------------------------------------------------------------

QAVNetioDestinationGroup *QAVNetioSender_createDestinationGroup(QAVNetioSender *sender) {
    const QAVNetioSenderChange change(sender);
    QAVNetioDestinationGroup *group = NULL;
    if (QAVOsapiHeap_allocateStructure(&group, QAVNetioDestinationGroup) == NULL) {
        return NULL;
    }
    group->sender = sender;
    REDAInlineList_init(&group->nodes);
    return group;
}

void QAVNetioSender_deleteDestinationGroup(QAVNetioSender *sender, QAVNetioDestinationGroup *group) {
    const QAVNetioSenderChange change(sender);
    if (group == NULL) {
        return;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&group->nodes);
    while (n != NULL) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        REDAInlineList_removeNode(&group->nodes, n);
        REDAFastBufferPool_returnBuffer(sender->destinationGroupNodePool, n);
        n = next;
    }
    QAVOsapiHeap_freeStructure(group);
}

// Destinations ------------------------------------------------------------------------------

bool QAVNetioSender_sendsToKind(QAVNetioSender *sender, int32_t kind, REDAWorker *) {
    return sender != NULL && QAVNetioConfigurator_hasTransportClass(sender->configurator, kind);
}

namespace {

// The kinds already said, one bit each below 64 (the standard and vendor kinds in use); all
// others share the last bit.
std::atomic<uint64_t> QAVNetioSender_unknownKindsSaid{0};

}  // namespace

void QAVNetioSender_reportUnreachable(QAVNetioSender *sender, const QAVNetioLocator *locator,
                                      bool printErrors, int indent, REDAWorker *worker) {
    if (locator == NULL) {
        return;
    }
    if (!QAVNetioSender_sendsToKind(sender, locator->transport, worker)) {
        const uint64_t bit =
            uint64_t{1} << (locator->transport >= 0 && locator->transport < 63 ? locator->transport : 63);
        if ((QAVNetioSender_unknownKindsSaid.fetch_or(bit) & bit) == 0) {
            QAVNetioSender_log(QAVLog_LEVEL_REMOTE, "QAVNetioSender_reportUnreachable",
                               &QAV_NETIO_SENDER_UNKNOWN_KIND_d, (int)locator->transport);
        }
        return;
    }
    if (printErrors) {
        QAVNetioLocator_print(locator, "can't reach", indent);
    }
}

bool QAVNetioSender_addDestination(QAVNetioSender *sender, bool *overflow, int32_t *transportCount,
                                   VORN_Transport_Plugin **transportArray, int32_t capacity,
                                   REDAWeakReference *destinationWR, QAVNetioDestinationGroup *group,
                                   const QAVNetioLocatorInfo *locatorInfo, REDAWorker *worker) {
    const QAVNetioSenderChange change(sender);
    const char *const METHOD_NAME = "QAVNetioSender_addDestination";
    if (sender == NULL || destinationWR == NULL || locatorInfo == NULL || worker == NULL) {
        QAVNetioSender_preconditionFailed(METHOD_NAME);
        return false;
    }
    if (overflow != NULL) {
        *overflow = false;
    }
    const int32_t transportCountIn = transportCount != NULL ? *transportCount : 0;
    QAVNetioCursorGuard guard;
    REDACursor *destinationCursor = NULL;
    REDACursor *resourceCursor = NULL;
    if (!QAVNetioSender_startCursorsI(guard, sender, &destinationCursor, &resourceCursor, METHOD_NAME,
                                      worker) ||
        !QAVNetioSender_lockI(resourceCursor, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, METHOD_NAME) ||
        !QAVNetioSender_lockI(destinationCursor, QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, METHOD_NAME)) {
        return false;
    }
    QAVNetioLocatorResourceKey headKey;
    QAVNetioTables_initHeadKey(&headKey, locatorInfo);

    if (REDACursor_gotoKeyEqual(destinationCursor, NULL, &headKey)) {
        if (!QAVNetioTables_reuseHead(destinationCursor, destinationWR, &QAV_NETIO_SENDER_REUSED_s,
                                      QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, QAVNetioSender_SUBMODULE,
                                      METHOD_NAME)) {
            return false;
        }
        if (transportArray != NULL && transportCount != NULL && capacity >= 1) {
            QAVNetioSender_reportRoutesI(sender, &headKey.locatorInfo, overflow, transportCount,
                                         transportArray, capacity, METHOD_NAME, worker);
        }
    } else {
        int32_t memberCount = 0;
        const bool membersMade = QAVNetioSender_addMembersTableEA(
            sender, destinationCursor, resourceCursor, &headKey, overflow, transportCount, transportArray,
            capacity, &memberCount, METHOD_NAME, worker);
        int32_t *count = NULL;
        if (membersMade && memberCount == 0) {
            // A kind of locator no transport of ours sends to is said once, by the report below.
            if (QAVNetioSender_sendsToKind(sender, locatorInfo->locator.transport, worker)) {
                QAVNetioSender_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAV_NETIO_SENDER_NO_TRANSPORT);
            }
        } else if (membersMade) {
            count = static_cast<int32_t *>(REDACursor_assertAndModifyReadWriteArea(
                destinationCursor, NULL, NULL, destinationWR, &headKey, NULL,
                REDACursor_getTableExclusiveArea(destinationCursor)));
            if (count == NULL) {
                QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                   QAV_NETIO_SENDER_DESTINATION_TABLE_NAME);
            }
        }
        if (count == NULL) {
            QAVNetioSender_removeMembersTableEA(destinationCursor, resourceCursor, &headKey, METHOD_NAME);
            if (transportCount != NULL) {
                *transportCount = transportCountIn;
            }
            return false;
        }
        *count = 1;
        REDACursor_finishReadWriteArea(destinationCursor);
    }

    if (group == NULL) {
        return true;
    }
    QAVNetioDestinationGroupNode *node = QAVNetioDestinationGroup_findNodeI(group, destinationWR);
    if (node != NULL) {
        ++node->refCount;
        return true;
    }
    node = static_cast<QAVNetioDestinationGroupNode *>(
        REDAFastBufferPool_getBuffer(sender->destinationGroupNodePool));
    if (node == NULL) {
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                           (unsigned long)sizeof(QAVNetioDestinationGroupNode));
        // Take back the addition made above: the caller does not hold the destination.
        if (REDACursor_gotoWeakReference(destinationCursor, NULL, destinationWR)) {
            QAVNetioSender_dropDestinationTableEA(destinationCursor, resourceCursor, METHOD_NAME);
        }
        if (transportCount != NULL) {
            *transportCount = transportCountIn;
        }
        return false;
    }
    REDAInlineListNode_init(&node->node);
    node->destinationWR = *destinationWR;
    node->refCount = 1;
    REDAInlineList_addNodeToFront(&group->nodes, &node->node);
    return true;
}

void QAVNetioSender_removeDestination(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                                      const REDAWeakReference *destinationWR, REDAWorker *worker) {
    const QAVNetioSenderChange change(sender);
    const char *const METHOD_NAME = "QAVNetioSender_removeDestination";
    if (destinationWR == NULL || !QAVNetioTables_isValidWR(destinationWR)) {
        return;
    }
    QAVNetioCursorGuard guard;
    REDACursor *destinationCursor = NULL;
    REDACursor *resourceCursor = NULL;
    if (!QAVNetioSender_startCursorsI(guard, sender, &destinationCursor, &resourceCursor, METHOD_NAME,
                                      worker) ||
        !QAVNetioSender_lockI(resourceCursor, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, METHOD_NAME) ||
        !QAVNetioSender_lockI(destinationCursor, QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, METHOD_NAME)) {
        return;
    }
    if (!REDACursor_gotoWeakReference(destinationCursor, NULL, destinationWR)) {
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           QAV_NETIO_SENDER_DESTINATION_TABLE_NAME);
        return;
    }
    if (group != NULL) {
        QAVNetioDestinationGroupNode *node = QAVNetioDestinationGroup_findNodeI(group, destinationWR);
        if (node != NULL && --node->refCount <= 0) {
            REDAInlineList_removeNode(&group->nodes, &node->node);
            REDAFastBufferPool_returnBuffer(sender->destinationGroupNodePool, node);
        }
    }
    QAVNetioSender_dropDestinationTableEA(destinationCursor, resourceCursor, METHOD_NAME);
}

bool QAVNetioSender_getLocatorFromWR(QAVNetioSender *sender, QAVNetioLocator *locator,
                                     const REDAWeakReference *destinationWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioSender_getLocatorFromWR";
    if (sender == NULL || locator == NULL || destinationWR == NULL || worker == NULL) {
        QAVNetioSender_preconditionFailed(METHOD_NAME);
        return false;
    }
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioTables_startCursor(guard, sender->destinationCursorPerWorker,
                                                    QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, false,
                                                    QAVNetioSender_SUBMODULE, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, NULL, destinationWR)) {
        QAVNetioSender_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           QAV_NETIO_SENDER_DESTINATION_TABLE_NAME);
        return false;
    }
    *locator =
        static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(cursor))->locatorInfo.locator;
    return true;
}

// Sending -----------------------------------------------------------------------------------

bool QAVNetioSender_sendNow(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                            const REDAWeakReference *destinationWRs, int32_t destinationCount,
                            const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                            int32_t transportPriority, REDAWorker *worker) {
    QAVNetioSenderTargets *targets =
        static_cast<QAVNetioSenderTargets *>(REDAWorker_assertObject(worker, sender->targetsPerWorker));
    if (targets == NULL || targets->busy) {
        return QAVNetioSender_sendWalkingI(sender, group, destinationWRs, destinationCount, buffers,
                                           bufferCount, transportPriority, NULL, worker);
    }
    targets->busy = true;
    const bool sent =
        QAVNetioSender_sendRememberingI(sender, targets, group, destinationWRs, destinationCount, buffers,
                                        bufferCount, transportPriority, worker);
    targets->busy = false;
    return sent;
}

uint32_t QAVNetioSender_getConfigurationEpoch(const QAVNetioSender *sender) {
    return sender->configurationEpoch.load(std::memory_order_acquire);
}

bool QAVNetioSender_queryLeastCommonCapability(QAVNetioSender *sender, int32_t *messageSizeMax,
                                               int32_t *gatherSendBufferCountMax,
                                               QAVNetioDestinationGroup *group,
                                               const REDAWeakReference *destinationWRs,
                                               int32_t destinationCount, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioSender_queryLeastCommonCapability";
    *messageSizeMax = QAV_NETIO_SENDER_CAPABILITY_UNLIMITED;
    *gatherSendBufferCountMax = QAV_NETIO_SENDER_CAPABILITY_UNLIMITED;
    QAVNetioCursorGuard guard;
    REDACursor *destinationCursor = NULL;
    REDACursor *resourceCursor = NULL;
    if (!QAVNetioSender_startCursorsI(guard, sender, &destinationCursor, &resourceCursor, METHOD_NAME,
                                      worker)) {
        return false;
    }
    QAVNetioSenderMemberWalk walk(group, destinationWRs, destinationCount, destinationCursor, resourceCursor,
                                  METHOD_NAME);
    const QAVNetioTransportResource *resource;
    for (const QAVNetioLocatorResourceKey *member = walk.next(&resource); member != NULL;
         member = walk.next(&resource)) {
        if (resource == NULL) {
            return false;
        }
        const VORN_Transport_Property *property = resource->transport->property;
        if (property->message_size_max < *messageSizeMax) {
            *messageSizeMax = property->message_size_max;
        }
        if (property->gather_send_buffer_count_max < *gatherSendBufferCountMax) {
            *gatherSendBufferCountMax = property->gather_send_buffer_count_max;
        }
    }
    return true;
}
