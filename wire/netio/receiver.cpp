// Receive threads claim resources without the tables' lock: a lock-free look at a record's
// read-write area picks a candidate, and the claim is decided again under the record's area
// (the receiver's), so two threads never service one resource and a resource whose last
// entry port went away meanwhile (refCount 0) is never claimed. The claiming thread keeps no
// cursor started while it blocks in the transport: the record cannot go away while its worker
// field names the thread, and a started cursor would hold back the reclamation of every
// record removed in the meantime.
//
// A failed QAVNetioReceiver_new cannot free a record whose tables exist, since the database
// finalizes removed tables later and calls back with the record; such a receiver frees
// itself when its last table is finalized.

#include "wire/netio/receiver.h"

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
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

// The worker's cursors on the receiver's tables, started (and locked when asked) and pushed on
// the guard; NULL, logged, when they cannot be.
REDACursor *QAVNetioReceiver_startResourceCursorI(QAVNetioCursorGuard &guard, QAVNetioReceiver *receiver,
                                                  bool lock, const char *methodName, REDAWorker *worker,
                                                  int32_t *failReason = NULL) {
    return QAVNetioTables_startCursor(guard, receiver->receiveResourceCursorPerWorker,
                                      QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, lock,
                                      QAVNetioReceiver_SUBMODULE, methodName, worker, failReason);
}

REDACursor *QAVNetioReceiver_startEntryportCursorI(QAVNetioCursorGuard &guard, QAVNetioReceiver *receiver,
                                                   bool lock, const char *methodName, REDAWorker *worker,
                                                   int32_t *failReason = NULL) {
    return QAVNetioTables_startCursor(guard, receiver->entryportCursorPerWorker,
                                      QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, lock,
                                      QAVNetioReceiver_SUBMODULE, methodName, worker, failReason);
}

// The worker's resource cursor, started (the table locked when asked), on the record of the
// reference with its state opened for modification (the caller finishes it); NULL, logged,
// when any step fails. A stale reference is not logged when quietWhenStale.
QAVNetioReceiveResourceState *QAVNetioReceiver_modifyResourceI(QAVNetioCursorGuard &guard,
                                                               QAVNetioReceiver *receiver,
                                                               REDACursor **cursor,
                                                               const REDAWeakReference *resourceWR, bool lock,
                                                               bool quietWhenStale, const char *methodName,
                                                               REDAWorker *worker) {
    *cursor = QAVNetioReceiver_startResourceCursorI(guard, receiver, lock, methodName, worker);
    if (*cursor == NULL) {
        return NULL;
    }
    return static_cast<QAVNetioReceiveResourceState *>(QAVNetioTables_gotoAndModify(
        *cursor, resourceWR, quietWhenStale, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
        QAVNetioReceiver_SUBMODULE, methodName));
}

// The multicast group an entry port joins, or NULL.
const QAVNetioAddress *QAVNetioReceiver_multicastAddressI(const QAVNetioLocatorInfo *info) {
    return QAVNetioAddress_isMulticast(&info->locator.address) ? &info->locator.address : NULL;
}

const REDAOrderedDataType QAVNetioReceiver_g_stateType = {(int32_t)sizeof(QAVNetioReceiveResourceState),
                                                          (int32_t)alignof(QAVNetioReceiveResourceState),
                                                          NULL, QAVNetioReceiveResourceState_print};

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
    QAVNetioReceiveResourceState *state =
        static_cast<QAVNetioReceiveResourceState *>(QAVNetioTables_gotoAndModify(
            resourceCursor, resourceWR, false, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
            QAVNetioReceiver_SUBMODULE, methodName));
    if (state == NULL) {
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
    // Before the unblock: a thread that kept its claim and missed this raise is woken by it.
    receiver->releaseEpoch.fetch_add(1, std::memory_order_release);
    if ((receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) == 0 &&
        !resource->transport->unblock_receive_rrEA(resource->transport, resource->resourceStorage, worker)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "unblock_receive_rrEA");
    }
    return QAVNetioReceiver_finishAndMaybeDestroyTableEA(resourceCursor, state, methodName);
}

// Requires: both tables locked. Removes every member record of the entry port (found after
// its head key) and releases their resources; the head itself is not touched. A resource that
// cannot be released is logged and the walk goes on.
void QAVNetioReceiver_removeMembersTableEA(QAVNetioReceiver *receiver, REDACursor *entryportCursor,
                                           REDACursor *resourceCursor,
                                           const QAVNetioLocatorResourceKey *headKey, const char *methodName,
                                           REDAWorker *worker) {
    REDAWeakReference resourceWR;
    while (QAVNetioTables_removeNextMember(entryportCursor, headKey, &resourceWR,
                                           QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME,
                                           QAVNetioReceiver_SUBMODULE, methodName)) {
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
        QAVNetioReceiveResourceState *state =
            static_cast<QAVNetioReceiveResourceState *>(QAVNetioTables_referenceAndModify(
                resourceCursor, resourceWR, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
                QAVNetioReceiver_SUBMODULE, methodName));
        if (state == NULL) {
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
    QAVNetioCursorGuard guard;
    REDACursor *cursor = NULL;
    QAVNetioReceiveResourceState *state = QAVNetioReceiver_modifyResourceI(
        guard, receiver, &cursor, resourceWR, false, false, "QAVNetioReceiver_receiveFast", worker);
    if (state == NULL) {
        return;
    }
    state->loanedMessage = *message;
    REDACursor_finishReadWriteArea(cursor);
}

// The pause of a thread that found no free resource. Threads outnumber resources once entry
// ports have gone, as they have when a participant ends: the wake-up for its shutdown ends every
// pause at once, and a thread that comes after it does not pause.
void QAVNetioReceiver_pauseWithoutResourceI(QAVNetioReceiver *receiver) {
    if (receiver->state.load() != QAV_NETIO_RECEIVER_STATE_RUNNING) {
        return;
    }
    if (receiver->noResourceWake == NULL) {
        QAVOsapiThread_sleep(&QAV_NETIO_RECEIVER_NO_RESOURCE_SLEEP);
        return;
    }
    (void)QAVOsapiSemaphore_take(receiver->noResourceWake, &QAV_NETIO_RECEIVER_NO_RESOURCE_SLEEP);
}

// Ends the pause of every thread in it (see QAVNetioReceiver_pauseWithoutResourceI).
void QAVNetioReceiver_endPausesI(QAVNetioReceiver *receiver) {
    if (receiver->noResourceWake != NULL) {
        (void)QAVOsapiSemaphore_give(receiver->noResourceWake);
    }
}

// Claims a free resource for the worker: *resourceWR and the transport's handle of it, which
// stays valid while the claim is held (a claimed resource is never destroyed). 0 when none
// (with least-serviced selection off, after a pause of at most 93.75 ms).
bool QAVNetioReceiver_claimI(QAVNetioReceiver *receiver, REDAWeakReference *resourceWR,
                             QAVNetioTransportResource *resource, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_receiveFast";
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startResourceCursorI(guard, receiver, false, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    if (!QAVNetioReceiver_claimResourceI(receiver, cursor, worker)) {
        guard.finishAll();
        if ((receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) == 0) {
            QAVNetioReceiver_pauseWithoutResourceI(receiver);
        }
        return false;
    }
    *resource = *static_cast<const QAVNetioTransportResource *>(REDACursor_getReadOnlyArea(cursor));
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
        return false;
    }
    return true;
}

// Blocks in the transport's receive on the resource the worker has claimed (*resourceWR).
// 1: a message, stamped with its reception time, the resource still claimed. Otherwise the
// transport's result, the message length 0, the resource given back and *resourceWR invalid.
int32_t QAVNetioReceiver_receiveOnClaimedI(QAVNetioReceiver *receiver, QAVNetioReceivedMessage *message,
                                           REDAWeakReference *resourceWR,
                                           const QAVNetioTransportResource *resource,
                                           const VORN_Transport_Buffer *buffer, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_receiveFast";
    const int32_t result = resource->transport->receive_rEA(resource->transport, &message->descriptor, buffer,
                                                            resource->resourceStorage, worker);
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

// Whether an entry port still uses the resource the worker holds: read without a lock (only
// the worker's own claim keeps the record, and a reference gone stale means it is gone). A
// resource that loses its last entry port between this look and the receive is unblocked
// by the removal, as one a thread is already blocked on.
bool QAVNetioReceiver_isStillUsedI(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                   REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioReceiver_startResourceCursorI(guard, receiver, false, "QAVNetioReceiver_receiveFast", worker);
    QAVNetioReceiveResourceState state;
    return cursor != NULL && REDACursor_gotoWeakReference(cursor, NULL, resourceWR) &&
           REDACursor_copyReadWriteArea(cursor, NULL, &state, (int32_t)sizeof(state), 0, 0) &&
           state.refCount > 0 && state.worker == worker;
}

}  // namespace

// Printing ----------------------------------------------------------------------------------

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
    receiver->releaseEpoch.store(0, std::memory_order_relaxed);
    receiver->database = database;
    receiver->exclusiveArea = exclusiveArea;
    receiver->stopListener = stopListener != NULL ? *stopListener : QAVNetioStopListener{NULL, NULL};
    receiver->property = property != NULL ? *property : QAV_NETIO_RECEIVER_PROPERTY_DEFAULT;
    receiver->noResourceWake = NULL;

    const QAVNetioTableDescription tables[2] = {
        {QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, &QAVNetioTables_g_resourceNumberType,
         &QAVNetioTables_g_transportResourceType, &QAVNetioReceiver_g_stateType,
         &receiver->property.receiveResourceGrowth, &receiver->receiveResourceCursorPerWorker, NULL},
        {QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, &QAVNetioTables_g_locatorResourceKeyType, NULL,
         &QAVNetioTables_g_refCountType, &receiver->property.entryportGrowth,
         &receiver->entryportCursorPerWorker, NULL},
    };
    REDAWeakReference tableReferences[2];
    if (QAVNetioTables_create(tableReferences, &receiver->liveTableCount, tables, database, exclusiveArea,
                              QAVNetioReceiver_onFinalized, receiver, QAVNetioReceiver_SUBMODULE, METHOD_NAME,
                              worker)) {
        // Made only now: a receiver whose tables failed frees itself with its last table.
        receiver->noResourceWake = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_PENDED_THREAD, NULL);
        return receiver;
    }
    // The finalize callback of the tables made accepts only a shut-down receiver.
    receiver->state = QAV_NETIO_RECEIVER_STATE_SHUT_DOWN;
    QAVNetioTables_abandon(receiver, &receiver->stopListener, tables, tableReferences,
                           receiver->liveTableCount, database, worker);
    return NULL;
}

bool QAVNetioReceiver_preShutdownWakeup(QAVNetioReceiver *receiver, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_preShutdownWakeup";
    receiver->state = QAV_NETIO_RECEIVER_STATE_WOKEN;
    QAVNetioReceiver_endPausesI(receiver);
    if (!REDAWorker_enterExclusiveArea(worker, NULL, receiver->exclusiveArea)) {
        QAVNetioReceiver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                             worker->name != NULL ? worker->name : "");
        return false;
    }
    bool result = true;
    for (;;) {
        REDAWeakReference entryportWR = REDA_WEAK_REFERENCE_INVALID;
        {
            QAVNetioCursorGuard guard;
            REDACursor *cursor =
                QAVNetioReceiver_startEntryportCursorI(guard, receiver, false, METHOD_NAME, worker);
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
    // Again for a thread that saw the receiver still running just before the first.
    QAVNetioReceiver_endPausesI(receiver);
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
    QAVNetioCursorGuard guard;
    REDACursor *entryportCursor =
        QAVNetioReceiver_startEntryportCursorI(guard, receiver, true, METHOD_NAME, worker);
    if (entryportCursor == NULL) {
        return false;
    }
    REDACursor *resourceCursor =
        QAVNetioReceiver_startResourceCursorI(guard, receiver, true, METHOD_NAME, worker);
    if (resourceCursor == NULL) {
        return false;
    }
    return QAVNetioTables_removeTable(resourceCursor, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
                                      QAVNetioReceiver_SUBMODULE, METHOD_NAME) &&
           QAVNetioTables_removeTable(entryportCursor, QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME,
                                      QAVNetioReceiver_SUBMODULE, METHOD_NAME);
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
    QAVNetioTables_notifyStopped(receiver, &receiver->stopListener, "receiver", QAVNetioReceiver_SUBMODULE,
                                 METHOD_NAME, worker);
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
    QAVOsapiSemaphore_delete(receiver->noResourceWake);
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
    QAVNetioCursorGuard guard;
    REDACursor *entryportCursor =
        QAVNetioReceiver_startEntryportCursorI(guard, receiver, true, METHOD_NAME, worker);
    if (entryportCursor == NULL) {
        return false;
    }
    QAVNetioLocatorResourceKey headKey;
    QAVNetioTables_initHeadKey(&headKey, locatorInfo);
    if (REDACursor_gotoKeyEqual(entryportCursor, NULL, &headKey)) {
        return QAVNetioTables_reuseHead(entryportCursor, entryportWR, &QAV_NETIO_RECEIVER_REUSED_s,
                                        QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, QAVNetioReceiver_SUBMODULE,
                                        METHOD_NAME);
    }

    REDACursor *resourceCursor =
        QAVNetioReceiver_startResourceCursorI(guard, receiver, true, METHOD_NAME, worker);
    if (resourceCursor == NULL) {
        return false;
    }
    QAVNetioRouteWalk routes(receiver->configurator, &headKey.locatorInfo);
    if (!routes.start(QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, worker)) {
        return false;
    }

    bool ok = true;
    VORN_Transport_Plugin *transport;
    while (routes.next(&transport, NULL, worker)) {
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
    if (!QAVNetioTables_isValidWR(entryportWR)) {
        return QAV_NETIO_RECEIVER_FAIL_REASON_OK;
    }
    QAVNetioCursorGuard guard;
    int32_t failReason = QAV_NETIO_RECEIVER_FAIL_REASON_OK;
    REDACursor *entryportCursor =
        QAVNetioReceiver_startEntryportCursorI(guard, receiver, false, METHOD_NAME, worker, &failReason);
    REDACursor *resourceCursor =
        entryportCursor != NULL
            ? QAVNetioReceiver_startResourceCursorI(guard, receiver, false, METHOD_NAME, worker, &failReason)
            : NULL;
    if (resourceCursor == NULL) {
        // A cursor the worker could not even be given reports no reason of its own.
        return failReason != QAV_NETIO_RECEIVER_FAIL_REASON_OK ? failReason
                                                               : REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
    }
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
    bool headRemoved = false;
    QAVNetioLocatorResourceKey headKey;
    if (!QAVNetioTables_dropHead(entryportCursor, &headRemoved, &headKey, &failReason,
                                 QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME, QAVNetioReceiver_SUBMODULE,
                                 METHOD_NAME)) {
        return failReason;
    }
    if (headRemoved) {
        QAVNetioReceiver_removeMembersTableEA(receiver, entryportCursor, resourceCursor, &headKey,
                                              METHOD_NAME, worker);
    }
    return QAV_NETIO_RECEIVER_FAIL_REASON_OK;
}

int32_t QAVNetioReceiver_getEntryportCount(QAVNetioReceiver *receiver, REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioReceiver_startResourceCursorI(guard, receiver, false,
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
    if ((receiver->state & QAV_NETIO_RECEIVER_STATE_RUNNING) == 0) {
        return -1;
    }
    *resourceWR = REDA_WEAK_REFERENCE_INVALID;
    // The transport writes the loan handle of every message it delivers.
    message->descriptor = VORN_Transport_Message{{0, NULL}, 0};
    QAVNetioTransportResource resource;
    if (!QAVNetioReceiver_claimI(receiver, resourceWR, &resource, worker)) {
        return 0;
    }
    return QAVNetioReceiver_receiveOnClaimedI(receiver, message, resourceWR, &resource, buffer, worker);
}

int32_t QAVNetioReceiver_receiveKeepingClaim(QAVNetioReceiver *receiver, QAVNetioReceivedMessage *message,
                                             QAVNetioReceiveClaim *claim, const VORN_Transport_Buffer *buffer,
                                             REDAWorker *worker) {
    const bool running = (receiver->state & QAV_NETIO_RECEIVER_STATE_RUNNING) != 0;
    // The transport writes the loan handle of every message it delivers.
    message->descriptor = VORN_Transport_Message{{0, NULL}, 0};
    // Read before any look at the resource: a release after it changes it, so the next pass
    // looks again.
    const uint32_t epoch = receiver->releaseEpoch.load(std::memory_order_acquire);
    // Least-serviced selection hands the resources round between threads message by message.
    if (QAVNetioTables_isValidWR(&claim->resourceWR) &&
        (!running || (receiver->property.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) != 0 ||
         (epoch != claim->checkedEpoch &&
          !QAVNetioReceiver_isStillUsedI(receiver, &claim->resourceWR, worker)))) {
        QAVNetioReceiver_releaseClaim(receiver, claim, worker);
    }
    if (!running) {
        return -1;
    }
    if (!QAVNetioTables_isValidWR(&claim->resourceWR) &&
        !QAVNetioReceiver_claimI(receiver, &claim->resourceWR, &claim->resource, worker)) {
        return 0;
    }
    // Still used, or claimed while used (a claim is taken only on a resource in use).
    claim->checkedEpoch = epoch;
    return QAVNetioReceiver_receiveOnClaimedI(receiver, message, &claim->resourceWR, &claim->resource, buffer,
                                              worker);
}

void QAVNetioReceiver_releaseClaim(QAVNetioReceiver *receiver, QAVNetioReceiveClaim *claim,
                                   REDAWorker *worker) {
    if (QAVNetioTables_isValidWR(&claim->resourceWR)) {
        QAVNetioReceiver_disownResource(receiver, &claim->resourceWR, worker);
    }
    claim->resourceWR = REDA_WEAK_REFERENCE_INVALID;
}

void QAVNetioReceiver_returnLoan(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                 VORN_Transport_Message *message, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioReceiver_returnLoan";
    if (message->loan_handle == VORN_TRANSPORT_MESSAGE_NOT_LOANED) {
        return;
    }
    QAVNetioCursorGuard guard;
    REDACursor *cursor = NULL;
    QAVNetioReceiveResourceState *state = QAVNetioReceiver_modifyResourceI(
        guard, receiver, &cursor, resourceWR, true, false, METHOD_NAME, worker);
    if (state == NULL) {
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
    QAVNetioCursorGuard guard;
    REDACursor *cursor = NULL;
    // A stale reference is ignored: there is nothing left to release.
    QAVNetioReceiveResourceState *state = QAVNetioReceiver_modifyResourceI(
        guard, receiver, &cursor, resourceWR, true, true, METHOD_NAME, worker);
    if (state == NULL) {
        return;
    }
    state->worker = NULL;
    QAVNetioReceiver_finishAndMaybeDestroyTableEA(cursor, state, METHOD_NAME);
}
