// Receive threads claim resources without the tables' lock: a lock-free look at a record's
// read-write area picks a candidate, and the claim is decided again under the record's area
// (the receiver's), so two threads never service one resource and a resource whose last
// entry port went away meanwhile (refCount 0) is never claimed. The claiming thread keeps no
// cursor started while it blocks in the transport: the record cannot go away while its worker
// field names the thread, and a started cursor would hold back the reclamation of every
// record removed in the meantime.
//
// Members of an entry port are recognised by their locator info as well as by their valid
// resource reference: an addEntryport in progress inserts member records before their head.
//
// A failed QAVNetioReceiver_new cannot free a record whose tables exist, since the database
// finalizes removed tables later and calls back with the record; such a receiver frees
// itself when its last table is finalized.

#include "wire/netio/receiver.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/thread.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/string.h"
#include "platform/reda/worker.h"

const QAVLogMessageTemplate QAV_NETIO_RECEIVER_NO_ENTRYPORT_TO_SERVICE = {0x02092000,
                                                                          "no entryport to service\n"};
const QAVLogMessageTemplate QAV_NETIO_RECEIVER_RECEIVED_sd = {0x02092001, "%s received %d bytes\n"};
const QAVLogMessageTemplate QAV_NETIO_RECEIVER_REUSED_s = {0x02092002, "%s reused\n"};
const QAVLogMessageTemplate QAV_NETIO_RECEIVER_GET_TIME_FAILURE = {0x02092003, "!getTime\n"};

const char *const QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME = "NetioReceiver_Entryport";
const char *const QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME = "NetioReceiver_ReceiveResource";

#define QAVNetioReceiver_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioReceiver_SUBMODULE, level, __VA_ARGS__)

#define QAVNetioReceiver_preconditionFailed(methodName)                                     \
    do {                                                                                    \
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                     \
    } while (0)

namespace {

// When no resource is free: {0 s, 0x18000000} = 93.75 ms.
constexpr QAVClockTime QAV_NETIO_RECEIVER_NO_RESOURCE_SLEEP = {0, 0x18000000};

// Finishes the cursors it was given, last started first.
class QAVNetioReceiverCursorGuard {
public:
    QAVNetioReceiverCursorGuard() = default;
    QAVNetioReceiverCursorGuard(const QAVNetioReceiverCursorGuard &) = delete;
    QAVNetioReceiverCursorGuard &operator=(const QAVNetioReceiverCursorGuard &) = delete;
    ~QAVNetioReceiverCursorGuard() { finishAll(); }
    void push(REDACursor *cursor) { cursors_[count_++] = cursor; }
    void finishAll() {
        while (count_ > 0) {
            REDACursor_finish(cursors_[--count_]);
        }
    }
    REDACursor **stack() { return cursors_; }
    int32_t *count() { return &count_; }

private:
    REDACursor *cursors_[4] = {};
    int32_t count_ = 0;
};

// The worker's cursor on the table, started (and locked when asked) and pushed on the guard.
REDACursor *QAVNetioReceiver_startCursorI(QAVNetioReceiverCursorGuard &guard,
                                          REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                          bool lock, const char *methodName, REDAWorker *worker) {
    REDACursor *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
    if (cursor == NULL || !REDACursor_start(cursor, NULL)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, tableName);
        return NULL;
    }
    guard.push(cursor);
    if (lock && !REDACursor_lockTable(cursor)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, tableName);
        return NULL;
    }
    return cursor;
}

bool QAVNetioReceiver_isValidWR(const REDAWeakReference *reference) {
    return reference->manager != NULL && reference->index != -1;
}

int32_t QAVNetioLocatorInfo_compareI(const QAVNetioLocatorInfo *left, const QAVNetioLocatorInfo *right) {
    int32_t result = QAVNetioLocator_compare(&left->locator, &right->locator, false);
    if (result != 0) {
        return result;
    }
    if (left->transport_priority != right->transport_priority) {
        return left->transport_priority < right->transport_priority ? -1 : 1;
    }
    return QAVNetioAliasList_compare(&left->aliasList, &right->aliasList);
}

// A copy whose padding and alias-list tail are zero, so equal infos are equal keys.
void QAVNetioReceiver_normalizeLocatorInfoI(QAVNetioLocatorInfo *out, const QAVNetioLocatorInfo *in) {
    memset(out, 0, sizeof(*out));
    out->locator = in->locator;
    out->transport_priority = in->transport_priority;
    strncpy(out->aliasList.value, in->aliasList.value, (size_t)QAVNetioAliasList_LENGTH_MAX);
}

// The multicast group an entry port joins, or NULL.
const QAVNetioAddress *QAVNetioReceiver_multicastAddressI(const QAVNetioLocatorInfo *info) {
    const uint8_t *octets = info->locator.address.octets;
    bool ipv4Form = true;
    for (int i = 0; i < 12; ++i) {
        if (octets[i] != 0) {
            ipv4Form = false;
            break;
        }
    }
    if ((ipv4Form && octets[12] >= 224 && octets[12] <= 239) || octets[0] == 0xFF) {
        return &info->locator.address;
    }
    return NULL;
}

int32_t QAVNetioTransportResource_compareI(const void *left, const void *right) {
    const QAVNetioTransportResource *l = static_cast<const QAVNetioTransportResource *>(left);
    const QAVNetioTransportResource *r = static_cast<const QAVNetioTransportResource *>(right);
    const uintptr_t lt = reinterpret_cast<uintptr_t>(l->transport);
    const uintptr_t rt = reinterpret_cast<uintptr_t>(r->transport);
    if (lt != rt) {
        return lt < rt ? -1 : 1;
    }
    const uintptr_t ls = reinterpret_cast<uintptr_t>(l->resourceStorage);
    const uintptr_t rs = reinterpret_cast<uintptr_t>(r->resourceStorage);
    return ls < rs ? -1 : (ls > rs ? 1 : 0);
}

void QAVNetioReceiver_printRefCountI(const void *value, const char *label, int indent) {
    QAVLog_printInt(value, label != NULL ? label : "refCount", indent, 0);
}

// Free for a receive thread: some entry port uses it and no thread services it.
bool QAVNetioReceiver_isFreeI(const QAVNetioReceiveResourceState *state) {
    return state->refCount > 0 && state->worker == NULL;
}

// s before t in serial-number order.
bool QAVNetioReceiver_stampIsSmallerI(uint32_t s, uint32_t t) {
    return (uint32_t)(s - t) >= 0x80000000u;
}

// Requires: the resource cursor on the record, its area held for modification (ended here).
// Removes the record and destroys the transport's resource when nothing uses it any more.
bool QAVNetioReceiver_finishAndMaybeDestroyTableEA(REDACursor *resourceCursor,
                                                   QAVNetioReceiveResourceState *state,
                                                   const char *methodName) {
    const bool unused =
        state->refCount <= 0 && state->worker == NULL && state->loanedMessage.buffer.pointer == NULL;
    REDACursor_finishReadWriteArea(resourceCursor);
    if (!unused) {
        return true;
    }
    const QAVNetioTransportResource resource =
        *static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor));
    if (!REDACursor_removeRecord(resourceCursor, NULL, NULL)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return false;
    }
    resource.transport->destroy_recvresource_rrEA(resource.transport, resource.resourceStorage);
    return true;
}

// Requires: both tables locked. Drops one entry port's use of a receive resource: at the last
// use the resource is unblocked (unless least-serviced mode) and destroyed once no thread
// services it and no loan is outstanding; otherwise the transport is told to stop serving
// the entry port. An unblock that fails is logged; the resource is then destroyed only when no
// thread services it, so a thread possibly blocked on it never loses it.
bool QAVNetioReceiver_releaseResourceTableEA(QAVNetioReceiver *receiver, REDACursor *resourceCursor,
                                             const REDAWeakReference *resourceWR,
                                             const QAVNetioLocatorInfo *locatorInfo, const char *methodName,
                                             REDAWorker *worker) {
    if (!REDACursor_gotoWeakReference(resourceCursor, NULL, resourceWR)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return false;
    }
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(resourceCursor));
    if (state == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return false;
    }
    const QAVNetioTransportResource *resource =
        static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor));
    --state->refCount;
    if (state->refCount > 0) {
        const int32_t refCount = state->refCount;
        REDACursor_finishReadWriteArea(resourceCursor);
        resource->transport->unshare_recvresource_rrEA(resource->transport, resource->resourceStorage,
                                                       locatorInfo->locator.port,
                                                       QAVNetioReceiver_multicastAddressI(locatorInfo), 0);
        QAVNetioReceiver_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_REFCOUNT_sd,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, refCount);
        return true;
    }
    if ((receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) == 0 &&
        !resource->transport->unblock_receive_rrEA(resource->transport, resource->resourceStorage, worker)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "unblock_receive_rrEA");
    }
    return QAVNetioReceiver_finishAndMaybeDestroyTableEA(resourceCursor, state, methodName);
}

// Requires: both tables locked. Removes every member record of the entry port (found after
// its head key) and releases their resources; the head itself is not touched.
void QAVNetioReceiver_removeMembersTableEA(QAVNetioReceiver *receiver, REDACursor *entryportCursor,
                                           REDACursor *resourceCursor,
                                           const QAVNetioLocatorResourceKey *headKey, const char *methodName,
                                           REDAWorker *worker) {
    // Each pass seeks again from the head key: the cursor never steps off a removed record.
    while (REDACursor_gotoKeyLargerOrEqual(entryportCursor, NULL, headKey)) {
        const QAVNetioLocatorResourceKey *key =
            static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(entryportCursor));
        if (!QAVNetioReceiver_isValidWR(&key->resourceWR) ||
            QAVNetioLocatorInfo_compareI(&key->locatorInfo, &headKey->locatorInfo) != 0) {
            return;
        }
        const REDAWeakReference resourceWR = key->resourceWR;
        if (!REDACursor_removeRecord(entryportCursor, NULL, NULL)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
            return;
        }
        QAVNetioReceiver_releaseResourceTableEA(receiver, resourceCursor, &resourceWR, &headKey->locatorInfo,
                                                methodName, worker);
    }
}

// Requires: both tables locked. A receive resource of the transport that serves the entry
// port: an existing one that the transport agrees to share, else a new one. Its refCount is
// raised (new: 1). False when none could be had.
bool QAVNetioReceiver_assertResourceTableEA(QAVNetioReceiver *receiver, REDACursor *resourceCursor,
                                            REDAWeakReference *resourceWR, VORN_Transport_Plugin *transport,
                                            const QAVNetioLocatorInfo *locatorInfo, const char *methodName) {
    const QAVNetioAddress *multicastAddress = QAVNetioReceiver_multicastAddressI(locatorInfo);
    REDACursor_gotoTop(resourceCursor);
    while (REDACursor_gotoNext(resourceCursor)) {
        const QAVNetioTransportResource *resource =
            static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(resourceCursor));
        if (resource->transport != transport ||
            !transport->share_recvresource_rrEA(transport, resource->resourceStorage,
                                                locatorInfo->locator.port, multicastAddress,
                                                locatorInfo->transport_priority)) {
            continue;
        }
        if (!REDACursor_getWeakReference(resourceCursor, NULL, resourceWR)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_CREATE_WR_FAILURE_s,
                                 QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
            return false;
        }
        QAVNetioReceiveResourceState *state =
            static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(resourceCursor));
        if (state == NULL) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                 QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
            return false;
        }
        ++state->refCount;
        REDACursor_finishReadWriteArea(resourceCursor);
        return true;
    }

    QAVNetioTransportResource resource = {transport, NULL};
    uint32_t port = locatorInfo->locator.port;  // the transport may write back the port it bound
    if (!transport->create_recvresource_rrEA(transport, &resource.resourceStorage, &port, multicastAddress,
                                             locatorInfo->transport_priority)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_CREATION_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        if (QAVLog_isEnabled(QAVLog_g_maskNetio, QAVNetioReceiver_SUBMODULE, QAVLog_LEVEL_LOCAL)) {
            QAVNetioLocatorInfo_print(locatorInfo, "Recv Resource", 0);
        }
        return false;
    }
    const uint32_t key = receiver->nextReceiveResourceKey;
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(REDACursor_assertAndModifyReadWriteArea(
            resourceCursor, NULL, NULL, resourceWR, &key, &resource, receiver->exclusiveArea));
    if (state == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        transport->destroy_recvresource_rrEA(transport, resource.resourceStorage);
        return false;
    }
    state->serviced = 0;
    state->worker = NULL;
    state->refCount = 1;
    state->loanedMessage = VORN_Transport_Message{{0, NULL}, VORN_TRANSPORT_MESSAGE_NOT_LOANED};
    REDACursor_finishReadWriteArea(resourceCursor);
    ++receiver->nextReceiveResourceKey;
    return true;
}

// The stop listener of a receiver that QAVNetioReceiver_new gave up on after making tables.
void QAVNetioReceiver_freeAbandonedI(void *receiver, void *, REDAWorker *) {
    QAVOsapiHeap_freeStructure(receiver);
}

// Claims the first free resource (least-serviced mode: the first free one with the smallest
// service stamp, stamped anew). 1 with the cursor on the claimed record; 0 when none.
int32_t QAVNetioReceiver_claimResourceI(QAVNetioReceiver *receiver, REDACursor *cursor, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_receiveFast";
    const bool leastServiced = (receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) != 0;
    uint32_t smallestStamp = 0;
    if (leastServiced) {
        bool anyFree = false;
        REDACursor_gotoTop(cursor);
        while (REDACursor_gotoNext(cursor)) {
            QAVNetioReceiveResourceState state;
            if (!REDACursor_copyReadWriteArea(cursor, NULL, &state, (int32_t)sizeof(state), 0, 0) ||
                !QAVNetioReceiver_isFreeI(&state)) {
                continue;
            }
            if (!anyFree || QAVNetioReceiver_stampIsSmallerI(state.serviced, smallestStamp)) {
                smallestStamp = state.serviced;
                anyFree = true;
            }
        }
        if (!anyFree) {
            return 0;
        }
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        QAVNetioReceiveResourceState seen;
        if (!REDACursor_copyReadWriteArea(cursor, NULL, &seen, (int32_t)sizeof(seen), 0, 0) ||
            !QAVNetioReceiver_isFreeI(&seen) || (leastServiced && seen.serviced != smallestStamp)) {
            continue;
        }
        QAVNetioReceiveResourceState *state =
            static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(cursor));
        if (state == NULL) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                 QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
            return 0;
        }
        // Decided again under the record's area: another thread may have claimed it, or its
        // last entry port gone, since the look above.
        if (QAVNetioReceiver_isFreeI(state) && (!leastServiced || state->serviced == smallestStamp)) {
            state->worker = worker;
            if (leastServiced) {
                state->serviced = ++receiver->serviceStampCounter;
            }
            REDACursor_finishReadWriteArea(cursor);
            return 1;
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    if (leastServiced) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAV_NETIO_RECEIVER_NO_ENTRYPORT_TO_SERVICE);
    }
    return 0;
}

// Records the buffer the transport lent with the resource the worker services.
void QAVNetioReceiver_keepLoanI(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                const VORN_Transport_Message *message, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_receiveFast";
    QAVNetioReceiverCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->receiveResourceCursorPerWorker,
                                                       QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, false,
                                                       METHOD_NAME, worker);
    if (cursor == NULL) {
        return;
    }
    if (!REDACursor_gotoWeakReference(cursor, NULL, resourceWR)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return;
    }
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(cursor));
    if (state == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return;
    }
    state->loanedMessage = *message;
    REDACursor_finishReadWriteArea(cursor);
}

}  // namespace

// Printing ----------------------------------------------------------------------------------

int32_t QAVNetioLocatorResourceKey_compare(const void *left, const void *right) {
    const QAVNetioLocatorResourceKey *l = static_cast<const QAVNetioLocatorResourceKey *>(left);
    const QAVNetioLocatorResourceKey *r = static_cast<const QAVNetioLocatorResourceKey *>(right);
    const int32_t result = QAVNetioLocatorInfo_compareI(&l->locatorInfo, &r->locatorInfo);
    if (result != 0) {
        return result;
    }
    return REDAWeakReference_compare(&l->resourceWR, &r->resourceWR);
}

void QAVNetioLocatorInfo_print(const QAVNetioLocatorInfo *locatorInfo, const char *label, int indent) {
    if (QAVLog_printStructHeader(locatorInfo, label, indent) == NULL) {
        return;
    }
    QAVNetioLocator_print(&locatorInfo->locator, "locator", indent + 1);
    REDAString_printIndent(indent + 1);
    QAVLog_print("transport_priority: %d\n", locatorInfo->transport_priority);
    QAVNetioAliasList_print(&locatorInfo->aliasList, "aliasList", indent + 1);
}

void QAVNetioLocatorResourceKey_print(const void *key, const char *label, int indent) {
    const QAVNetioLocatorResourceKey *k = static_cast<const QAVNetioLocatorResourceKey *>(key);
    if (QAVLog_printStructHeader(k, label, indent) == NULL) {
        return;
    }
    QAVNetioLocatorInfo_print(&k->locatorInfo, "locatorInfo", indent + 1);
    REDAWeakReference_print(&k->resourceWR, "resourceWR", indent + 1);
}

void QAVNetioTransportResource_print(const void *resource, const char *label, int indent) {
    const QAVNetioTransportResource *r = static_cast<const QAVNetioTransportResource *>(resource);
    if (QAVLog_printStructHeader(r, label, indent) == NULL) {
        return;
    }
    REDAString_printIndent(indent + 1);
    QAVLog_print("transport: %p\n", (void *)r->transport);
    REDAString_printIndent(indent + 1);
    QAVLog_print("resourceStorage: %p\n", r->resourceStorage);
}

void QAVNetioReceiveResourceState_print(const void *state, const char *label, int indent) {
    const QAVNetioReceiveResourceState *s = static_cast<const QAVNetioReceiveResourceState *>(state);
    if (QAVLog_printStructHeader(s, label, indent) == NULL) {
        return;
    }
    REDAString_printIndent(indent + 1);
    QAVLog_print("serviced %d\n", (int)s->serviced);
    REDAString_printIndent(indent + 1);
    QAVLog_print("worker: %s\n", s->worker != NULL && s->worker->name != NULL ? s->worker->name : "none");
    REDAString_printIndent(indent + 1);
    QAVLog_print("refCount: %d\n", s->refCount);
}

// Lifecycle ---------------------------------------------------------------------------------

QAVNetioReceiver *QAVNetioReceiver_new(QAVClock *clock, REDAExclusiveArea *exclusiveArea,
                                       REDADatabase *database, const QAVNetioStopListener *stopListener,
                                       QAVNetioConfigurator *configurator,
                                       const QAVNetioReceiverProperty *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_new";
    if (database == NULL || exclusiveArea == NULL || worker == NULL) {
        QAVNetioReceiver_preconditionFailed(METHOD_NAME);
        return NULL;
    }
    QAVNetioReceiver *receiver = NULL;
    if (QAVOsapiHeap_allocateStructure(&receiver, QAVNetioReceiver) == NULL) {
        return NULL;
    }
    receiver->configurator = configurator;
    receiver->state = QAV_NETIO_RECEIVER_STATE_RUNNING;
    receiver->liveTableCount = 0;
    receiver->clock = clock;
    receiver->serviceStampCounter = 1;
    receiver->nextReceiveResourceKey = 0;
    receiver->database = database;
    receiver->exclusiveArea = exclusiveArea;
    receiver->stopListener = stopListener != NULL ? *stopListener : QAVNetioStopListener{NULL, NULL};
    receiver->property = property != NULL ? *property : QAV_NETIO_RECEIVER_PROPERTY_DEFAULT;

    REDAOrderedDataType resourceKeyType;
    REDAOrderedDataType_define(&resourceKeyType, 4, 4, REDAOrderedDataType_compareUInt,
                               REDAOrderedDataType_printUInt);
    const REDAOrderedDataType resourceType = {
        (int32_t)sizeof(QAVNetioTransportResource), (int32_t)alignof(QAVNetioTransportResource),
        QAVNetioTransportResource_compareI, QAVNetioTransportResource_print};
    const REDAOrderedDataType stateType = {(int32_t)sizeof(QAVNetioReceiveResourceState),
                                           (int32_t)alignof(QAVNetioReceiveResourceState), NULL,
                                           QAVNetioReceiveResourceState_print};
    const REDAOrderedDataType entryportKeyType = {
        (int32_t)sizeof(QAVNetioLocatorResourceKey), (int32_t)alignof(QAVNetioLocatorResourceKey),
        QAVNetioLocatorResourceKey_compare, QAVNetioLocatorResourceKey_print};
    const REDAOrderedDataType refCountType = {(int32_t)sizeof(int32_t), (int32_t)alignof(int32_t), NULL,
                                              QAVNetioReceiver_printRefCountI};

    REDAWeakReference tables[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    bool ok = true;
    if (!REDADatabase_createTable(database, &tables[0], QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
                                  &resourceKeyType, &resourceType, &stateType, NULL, exclusiveArea,
                                  QAVNetioReceiver_onFinalized, receiver, NULL, NULL,
                                  &receiver->property.receiveResourceGrowth, NULL, worker)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        ok = false;
    } else {
        ++receiver->liveTableCount;
        if (!REDADatabase_createTable(database, &tables[1], QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME,
                                      &entryportKeyType, NULL, &refCountType, NULL, exclusiveArea,
                                      QAVNetioReceiver_onFinalized, receiver, NULL, NULL,
                                      &receiver->property.entryportGrowth, NULL, worker)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
            ok = false;
        } else {
            ++receiver->liveTableCount;
        }
    }
    if (ok) {
        receiver->receiveResourceCursorPerWorker = REDADatabase_createCursorPerWorker(database, &tables[0]);
        receiver->entryportCursorPerWorker = REDADatabase_createCursorPerWorker(database, &tables[1]);
        if (receiver->receiveResourceCursorPerWorker == NULL || receiver->entryportCursorPerWorker == NULL) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            ok = false;
        }
    }
    if (ok) {
        return receiver;
    }

    // Undo: the cursors-per-worker go at once; tables already made are removed, and the record
    // frees itself when the database has finalized them.
    if (receiver->receiveResourceCursorPerWorker != NULL) {
        REDADatabase_destroyCursorPerWorker(database, receiver->receiveResourceCursorPerWorker);
    }
    if (receiver->entryportCursorPerWorker != NULL) {
        REDADatabase_destroyCursorPerWorker(database, receiver->entryportCursorPerWorker);
    }
    if (receiver->liveTableCount == 0) {
        QAVOsapiHeap_freeStructure(receiver);
        return NULL;
    }
    receiver->state = QAV_NETIO_RECEIVER_STATE_SHUT_DOWN;
    receiver->stopListener = QAVNetioStopListener{QAVNetioReceiver_freeAbandonedI, NULL};
    for (int32_t i = receiver->liveTableCount - 1; i >= 0; --i) {
        REDACursor cursor{};
        if (REDADatabase_bindCursor(database, &cursor, &tables[i], worker)) {
            if (REDACursor_start(&cursor, NULL) && REDACursor_lockTable(&cursor)) {
                REDACursor_removeTable(&cursor, NULL, NULL);
            }
            REDACursor_finish(&cursor);
            REDACursor_unbind(&cursor);
        }
    }
    return NULL;
}

bool QAVNetioReceiver_preShutdownWakeup(QAVNetioReceiver *receiver, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_preShutdownWakeup";
    receiver->state = QAV_NETIO_RECEIVER_STATE_WOKEN;
    if (!REDAWorker_enterExclusiveArea(worker, NULL, receiver->exclusiveArea)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                             worker->name != NULL ? worker->name : "");
        return false;
    }
    bool result = true;
    for (;;) {
        REDAWeakReference entryportWR = REDA_WEAK_REFERENCE_INVALID;
        {
            QAVNetioReceiverCursorGuard guard;
            REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->entryportCursorPerWorker,
                                                               QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, false,
                                                               METHOD_NAME, worker);
            if (cursor == NULL) {
                result = false;
                break;
            }
            if (!REDACursor_gotoNext(cursor)) {
                break;  // every entry port is gone
            }
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s, "unremoved EP");
            if (QAVLog_isEnabled(QAVLog_g_maskNetio, QAVNetioReceiver_SUBMODULE, QAVLog_LEVEL_ERROR)) {
                QAVNetioLocatorResourceKey_print(REDACursor_getKey(cursor), "Entryport", 0);
            }
            if (!REDACursor_getWeakReference(cursor, NULL, &entryportWR)) {
                QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_CREATE_WR_FAILURE_s,
                                     QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
                result = false;
                break;
            }
        }
        // Any failure ends the walk: the same first record would come back for ever.
        if (QAVNetioReceiver_removeEntryport(receiver, &entryportWR, worker) !=
            QAV_NETIO_RECEIVER_FAIL_REASON_OK) {
            result = false;
            break;
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, NULL, receiver->exclusiveArea)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                             worker->name != NULL ? worker->name : "");
        return false;
    }
    return result;
}

bool QAVNetioReceiver_shutdown(QAVNetioReceiver *receiver, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_shutdown";
    if ((receiver->state & QAV_NETIO_RECEIVER_STATE_WOKEN) == 0) {
        return false;
    }
    receiver->state = QAV_NETIO_RECEIVER_STATE_SHUT_DOWN;
    QAVNetioReceiverCursorGuard guard;
    REDACursor *entryportCursor =
        QAVNetioReceiver_startCursorI(guard, receiver->entryportCursorPerWorker,
                                      QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, true, METHOD_NAME, worker);
    if (entryportCursor == NULL) {
        return false;
    }
    REDACursor *resourceCursor = QAVNetioReceiver_startCursorI(
        guard, receiver->receiveResourceCursorPerWorker, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, true,
        METHOD_NAME, worker);
    if (resourceCursor == NULL) {
        return false;
    }
    if (!REDACursor_removeTable(resourceCursor, NULL, NULL)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return false;
    }
    if (!REDACursor_removeTable(entryportCursor, NULL, NULL)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return false;
    }
    return true;
}

void QAVNetioReceiver_onFinalized(void *receiverIn, void *, void *, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_onFinalized";
    QAVNetioReceiver *receiver = static_cast<QAVNetioReceiver *>(receiverIn);
    if (receiver->state != QAV_NETIO_RECEIVER_STATE_SHUT_DOWN) {
        QAVNetioReceiver_preconditionFailed(METHOD_NAME);
        return;
    }
    if (--receiver->liveTableCount > 0) {
        return;
    }
    receiver->state = QAV_NETIO_RECEIVER_STATE_FINALIZED;
    QAVNetioReceiver_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_STOPPED_s, "receiver");
    if (receiver->stopListener.onStopped != NULL) {
        // Last use of the record: an abandoned receiver's listener frees it.
        receiver->stopListener.onStopped(receiver, receiver->stopListener.parameter, worker);
    }
}

void QAVNetioReceiver_delete(QAVNetioReceiver *receiver) {
    if (receiver == NULL) {
        return;
    }
    if (receiver->state != QAV_NETIO_RECEIVER_STATE_FINALIZED) {
        QAVNetioReceiver_preconditionFailed("QAVNetioReceiver_delete");
        return;
    }
    REDADatabase_destroyCursorPerWorker(receiver->database, receiver->receiveResourceCursorPerWorker);
    REDADatabase_destroyCursorPerWorker(receiver->database, receiver->entryportCursorPerWorker);
    QAVOsapiHeap_freeStructure(receiver);
}

// Entry ports -------------------------------------------------------------------------------

bool QAVNetioReceiver_addEntryport(QAVNetioReceiver *receiver, REDAWeakReference *entryportWR,
                                   const QAVNetioLocatorInfo *locatorInfo, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_addEntryport";
    if (receiver == NULL || entryportWR == NULL || locatorInfo == NULL || worker == NULL) {
        QAVNetioReceiver_preconditionFailed(METHOD_NAME);
        return false;
    }
    QAVNetioReceiverCursorGuard guard;
    REDACursor *entryportCursor =
        QAVNetioReceiver_startCursorI(guard, receiver->entryportCursorPerWorker,
                                      QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, true, METHOD_NAME, worker);
    if (entryportCursor == NULL) {
        return false;
    }
    QAVNetioLocatorResourceKey headKey;
    memset(&headKey, 0, sizeof(headKey));
    QAVNetioReceiver_normalizeLocatorInfoI(&headKey.locatorInfo, locatorInfo);
    headKey.resourceWR = REDA_WEAK_REFERENCE_INVALID;

    if (REDACursor_gotoKeyEqual(entryportCursor, NULL, &headKey)) {
        int32_t *count = static_cast<int32_t *>(REDACursor_modifyReadWriteArea(entryportCursor));
        if (count == NULL) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
            return false;
        }
        ++*count;
        REDACursor_finishReadWriteArea(entryportCursor);
        if (!REDACursor_getWeakReference(entryportCursor, NULL, entryportWR)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_CREATE_WR_FAILURE_s,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
            return false;
        }
        QAVNetioReceiver_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAV_NETIO_RECEIVER_REUSED_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return true;
    }

    REDACursor *resourceCursor = QAVNetioReceiver_startCursorI(
        guard, receiver->receiveResourceCursorPerWorker, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, true,
        METHOD_NAME, worker);
    if (resourceCursor == NULL) {
        return false;
    }
    REDACursor *routingCursor = NULL;
    REDACursor *installedPluginsCursor = NULL;
    if (!QAVNetioConfigurator_startMatch(receiver->configurator, &routingCursor, &installedPluginsCursor,
                                         guard.stack(), guard.count(),
                                         QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, worker)) {
        return false;
    }

    bool ok = true;
    REDAWeakReference pluginHandle;
    while (ok &&
           QAVNetioConfigurator_gotoNextMatch(receiver->configurator, &pluginHandle, &headKey.locatorInfo,
                                              routingCursor, installedPluginsCursor, worker)) {
        VORN_Transport_Plugin *transport = QAVNetioConfigurator_getTransportPlugin(
            receiver->configurator, NULL, NULL, &pluginHandle, installedPluginsCursor);
        if (transport == NULL) {
            ok = false;
            break;
        }
        QAVNetioLocatorResourceKey memberKey = headKey;
        if (!QAVNetioReceiver_assertResourceTableEA(receiver, resourceCursor, &memberKey.resourceWR,
                                                    transport, &headKey.locatorInfo, METHOD_NAME)) {
            ok = false;
            break;
        }
        int existed = 0;
        int32_t *count = static_cast<int32_t *>(REDACursor_assertAndModifyReadWriteArea(
            entryportCursor, NULL, &existed, NULL, &memberKey, NULL, receiver->exclusiveArea));
        if (count == NULL) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
            QAVNetioReceiver_releaseResourceTableEA(receiver, resourceCursor, &memberKey.resourceWR,
                                                    &headKey.locatorInfo, METHOD_NAME, worker);
            ok = false;
            break;
        }
        *count = 0;
        REDACursor_finishReadWriteArea(entryportCursor);
        if (existed) {
            // Two routes of one transport: the resource serves the entry port once already.
            QAVNetioReceiver_releaseResourceTableEA(receiver, resourceCursor, &memberKey.resourceWR,
                                                    &headKey.locatorInfo, METHOD_NAME, worker);
        }
    }
    if (ok) {
        int32_t *count = static_cast<int32_t *>(REDACursor_assertAndModifyReadWriteArea(
            entryportCursor, NULL, NULL, entryportWR, &headKey, NULL, receiver->exclusiveArea));
        if (count != NULL) {
            *count = 1;
            REDACursor_finishReadWriteArea(entryportCursor);
            return true;
        }
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
    }
    QAVNetioReceiver_removeMembersTableEA(receiver, entryportCursor, resourceCursor, &headKey, METHOD_NAME,
                                          worker);
    return false;
}

int32_t QAVNetioReceiver_removeEntryport(QAVNetioReceiver *receiver, const REDAWeakReference *entryportWR,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_removeEntryport";
    if (receiver == NULL || entryportWR == NULL || worker == NULL) {
        return QAV_NETIO_RECEIVER_FAIL_REASON_BAD_PARAMETER;
    }
    if (!QAVNetioReceiver_isValidWR(entryportWR)) {
        return QAV_NETIO_RECEIVER_FAIL_REASON_OK;
    }
    QAVNetioReceiverCursorGuard guard;
    int32_t failReason = QAV_NETIO_RECEIVER_FAIL_REASON_OK;
    REDACursor *entryportCursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, receiver->entryportCursorPerWorker->objectPerWorker));
    if (entryportCursor == NULL || !REDACursor_start(entryportCursor, &failReason)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return failReason != QAV_NETIO_RECEIVER_FAIL_REASON_OK ? failReason
                                                               : REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
    }
    guard.push(entryportCursor);
    REDACursor *resourceCursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, receiver->receiveResourceCursorPerWorker->objectPerWorker));
    if (resourceCursor == NULL || !REDACursor_start(resourceCursor, &failReason)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return failReason != QAV_NETIO_RECEIVER_FAIL_REASON_OK ? failReason
                                                               : REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
    }
    guard.push(resourceCursor);
    if (!REDACursor_lockTable(entryportCursor) || !REDACursor_lockTable(resourceCursor)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
    }
    if (!REDACursor_gotoWeakReference(entryportCursor, &failReason, entryportWR)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return failReason;
    }
    int32_t *count = static_cast<int32_t *>(REDACursor_modifyReadWriteArea(entryportCursor));
    if (count == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT;
    }
    const int32_t remaining = --*count;
    REDACursor_finishReadWriteArea(entryportCursor);
    if (remaining >= 1) {
        QAVNetioReceiver_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_REFCOUNT_sd,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, remaining);
        return QAV_NETIO_RECEIVER_FAIL_REASON_OK;
    }
    const QAVNetioLocatorResourceKey headKey =
        *static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(entryportCursor));
    if (!REDACursor_removeRecord(entryportCursor, &failReason, NULL)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                             QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME);
        return failReason;
    }
    QAVNetioReceiver_removeMembersTableEA(receiver, entryportCursor, resourceCursor, &headKey, METHOD_NAME,
                                          worker);
    return QAV_NETIO_RECEIVER_FAIL_REASON_OK;
}

int32_t QAVNetioReceiver_getEntryportCount(QAVNetioReceiver *receiver, REDAWorker *worker) {
    QAVNetioReceiverCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->receiveResourceCursorPerWorker,
                                                       QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, false,
                                                       "QAVNetioReceiver_getEntryportCount", worker);
    if (cursor == NULL) {
        return -1;
    }
    return REDACursor_getTableRecordCount(cursor);
}

// Receiving ---------------------------------------------------------------------------------

int32_t QAVNetioReceiver_receiveFast(QAVNetioReceiver *receiver, QAVNetioReceivedMessage *message,
                                     REDAWeakReference *resourceWR, const VORN_Transport_Buffer *buffer,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_receiveFast";
    if ((receiver->state & QAV_NETIO_RECEIVER_STATE_RUNNING) == 0) {
        return -1;
    }
    *resourceWR = REDA_WEAK_REFERENCE_INVALID;
    // The transport writes the loan handle of every message it delivers.
    message->descriptor = VORN_Transport_Message{{0, NULL}, 0};

    QAVNetioTransportResource resource;
    {
        QAVNetioReceiverCursorGuard guard;
        REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->receiveResourceCursorPerWorker,
                                                           QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
                                                           false, METHOD_NAME, worker);
        if (cursor == NULL) {
            return 0;
        }
        if (!QAVNetioReceiver_claimResourceI(receiver, cursor, worker)) {
            guard.finishAll();
            if ((receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) == 0) {
                QAVOsapiThread_sleep(&QAV_NETIO_RECEIVER_NO_RESOURCE_SLEEP);
            }
            return 0;
        }
        resource = *static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(cursor));
        if (!REDACursor_getWeakReference(cursor, NULL, resourceWR)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_CREATE_WR_FAILURE_s,
                                 QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
            // Give the claim back, else no thread would ever service the resource again.
            QAVNetioReceiveResourceState *state =
                static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(cursor));
            if (state != NULL) {
                state->worker = NULL;
                REDACursor_finishReadWriteArea(cursor);
            }
            *resourceWR = REDA_WEAK_REFERENCE_INVALID;
            return 0;
        }
    }

    const int32_t result = resource.transport->receive_rEA(resource.transport, &message->descriptor, buffer,
                                                           resource.resourceStorage, worker);
    if (result > 0 && message->descriptor.buffer.length > 0) {
        if (receiver->clock == NULL || !receiver->clock->getTime(receiver->clock, &message->receptionTime)) {
            QAVNetioReceiver_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAV_NETIO_RECEIVER_GET_TIME_FAILURE);
        }
        QAVNetioReceiver_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &QAV_NETIO_RECEIVER_RECEIVED_sd,
                             worker->name != NULL ? worker->name : "",
                             (int)message->descriptor.buffer.length);
        if (message->descriptor.buffer.pointer != NULL &&
            message->descriptor.buffer.pointer != buffer->pointer) {
            QAVNetioReceiver_keepLoanI(receiver, resourceWR, &message->descriptor, worker);
        }
        return 1;
    }
    QAVNetioReceiver_disownResource(receiver, resourceWR, worker);
    message->descriptor.buffer.length = 0;
    *resourceWR = REDA_WEAK_REFERENCE_INVALID;
    return result;
}

void QAVNetioReceiver_returnLoan(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                 VORN_Transport_Message *message, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_returnLoan";
    if (message->loan_handle == VORN_TRANSPORT_MESSAGE_NOT_LOANED) {
        return;
    }
    QAVNetioReceiverCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->receiveResourceCursorPerWorker,
                                                       QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, true,
                                                       METHOD_NAME, worker);
    if (cursor == NULL) {
        return;
    }
    if (!REDACursor_gotoWeakReference(cursor, NULL, resourceWR)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return;
    }
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(cursor));
    if (state == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return;
    }
    const QAVNetioTransportResource *resource =
        static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(cursor));
    if (resource->transport->return_receive_loan_rEA != NULL) {
        resource->transport->return_receive_loan_rEA(resource->transport, resource->resourceStorage, message,
                                                     worker);
    }
    state->loanedMessage = VORN_Transport_Message{{0, NULL}, VORN_TRANSPORT_MESSAGE_NOT_LOANED};
    QAVNetioReceiver_finishAndMaybeDestroyTableEA(cursor, state, METHOD_NAME);
}

void QAVNetioReceiver_disownResource(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_disownResource";
    QAVNetioReceiverCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startCursorI(guard, receiver->receiveResourceCursorPerWorker,
                                                       QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, true,
                                                       METHOD_NAME, worker);
    if (cursor == NULL) {
        return;
    }
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(cursor, &failReason, resourceWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                 QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        }
        return;
    }
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(REDACursor_modifyReadWriteArea(cursor));
    if (state == NULL) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME);
        return;
    }
    state->worker = NULL;
    QAVNetioReceiver_finishAndMaybeDestroyTableEA(cursor, state, METHOD_NAME);
}
