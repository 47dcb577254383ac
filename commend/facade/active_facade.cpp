// The active facade: creation, entry ports, counters, and the three steps of its end.
//
// Creation builds the parts in a fixed order and, on the first failure, runs the same
// preShutdownWakeup, shutdown and delete as the owner would: each of those steps acts only on
// the parts that exist, so a half-built facade goes down the normal way. Every part whose
// teardown finishes later (the "RCV" table, the event generator's thread, the sender, the
// receiver, the interpreter) is counted in activeObjectCount when it is made and uncounted by
// its stop callback; shutdown waits for that count to reach 0 while it wakes the database
// cleanup, which finalizes the removed tables. Both waits of the end sleep on countFell, which
// every fall of a count gives: a deletion goes on as soon as its parts are gone, and the
// shutdown poll period is only the longest it sleeps before it looks (and wakes the cleanup)
// again.
//
// Threads: every facade thread counts itself in threadCount (the event and dispatcher threads
// from their start callbacks, the receive threads by their creator, before the thread exists,
// so that a thread that ends at once never takes the count below 0). preShutdownWakeup waits
// for that count to reach 0.

#include <cstring>
#include <new>

#include "commend/common/key.h"
#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/facade/facade_internal.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"

// The values are matched to the members by position, so this list must follow the order in which
// COMMENDFacadeProperty declares them. Whatever a creator copies from here,
// COMMENDActiveFacade_new still demands a nonzero hostId and appId.
const COMMENDFacadeProperty COMMEND_FACADE_PROPERTY_DEFAULT = {
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    QAVEventPassiveGenerator_EVENT_POOL_GROWTH_DEFAULT,
    QAVEventJobDispatcherProperty_DEFAULT,
    MIG_GENERATOR_PROPERTY_DEFAULT,
    MIG_INTERPRETER_PROPERTY_DEFAULT,
    QAV_NETIO_RECEIVER_PROPERTY_DEFAULT,
    QAV_NETIO_SENDER_PROPERTY_DEFAULT,
    QAVEventActiveGeneratorProperty_DEFAULT,
    QAVEventThreadSettings_DEFAULT,
    9216,
    16,
    {4, -1, -1},
    {1, 0},
};

const char *const COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME = "RCV";

// COMMENDActiveFacade_of turns a head pointer back into the whole facade by a cast that adjusts no
// address, which is right only while parent is the first member.
static_assert(offsetof(COMMENDActiveFacade, parent) == 0, "an active facade is handed out as its head");
static_assert(offsetof(COMMENDActiveFacadeReceiveThread, node) == 0, "a list node converts back");

namespace {

// Shared by the creation helpers, so that their errors are logged under the public function's
// name.
constexpr const char *COMMENDActiveFacade_NEW_NAME = "COMMENDActiveFacade_new";

// The adapters have the exact signatures that the two listeners call, and pass on to callbacks
// that take a plain pointer first. That first argument is not used there, so NULL is given.
void COMMENDActiveFacade_adaptEventThreadStarted(QAVEventGenerator *, void *facade, REDAWorker *worker) {
    COMMENDActiveFacade_onThreadStarted(NULL, facade, worker);
}
// The event thread has a stop callback of its own because its end lowers two counts, that of the
// threads and that of the active objects.
void COMMENDActiveFacade_adaptEventThreadStopped(QAVEventGenerator *, void *facade, REDAWorker *worker) {
    COMMENDActiveFacade_onEventThreadStopped(NULL, facade, worker);
}
void COMMENDActiveFacade_adaptDispatcherThreadStarted(QAVEventJobDispatcher *, void *facade,
                                                      REDAWorker *worker) {
    COMMENDActiveFacade_onThreadStarted(NULL, facade, worker);
}
// Only the thread count falls here: COMMENDActiveFacade_buildI adds nothing to activeObjectCount
// for the job dispatcher.
void COMMENDActiveFacade_adaptDispatcherThreadStopped(QAVEventJobDispatcher *, void *facade,
                                                      REDAWorker *worker) {
    COMMENDActiveFacade_onDispatcherThreadStopped(NULL, facade, worker);
}

// Creates "RCV" and its two cursor-per-worker handles. False, logged, on failure; the table
// made stays for shutdown to remove.
bool COMMENDActiveFacade_createThreadTableI(COMMENDActiveFacade *facade, REDAWorker *worker) {
    // A record is keyed by a worker's address, holds a receive buffer as its read-only part and a
    // thread pointer as its read-write part.
    REDAOrderedDataType keyType;
    REDAOrderedDataType_define(&keyType, (int32_t)sizeof(REDAWorker *), (int32_t)alignof(REDAWorker *),
                               REDAOrderedDataType_comparePointer, NULL);
    REDAOrderedDataType readOnlyType;
    REDAOrderedDataType_define(
        &readOnlyType, (int32_t)sizeof(COMMENDActiveFacadeReceiveBuffer),
        (int32_t)alignof(COMMENDActiveFacadeReceiveBuffer),
        REDAOrderedDataType_defineCompareFromSize((int32_t)sizeof(COMMENDActiveFacadeReceiveBuffer)), NULL);
    REDAOrderedDataType readWriteType;
    REDAOrderedDataType_define(&readWriteType, (int32_t)sizeof(QAVOsapiThread *),
                               (int32_t)alignof(QAVOsapiThread *), REDAOrderedDataType_comparePointer, NULL);
    if (!REDADatabase_createTable(
            facade->parent.database, &facade->threadTableWR, COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME,
            &keyType, &readOnlyType, &readWriteType, NULL, facade->parent.exclusiveArea,
            COMMENDActiveFacade_onThreadTableFinalized, facade, COMMENDActiveFacade_onReceiverThreadFinalized,
            facade, &facade->property.threadTable, NULL, worker)) {
        // Shutdown tests this reference when it has no cursor, so it must read as invalid when
        // there is no table to remove.
        facade->threadTableWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, COMMENDActiveFacade_NEW_NAME,
                          &REDA_DATABASE_CREATE_TABLE_FAILURE_s, COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        return false;
    }
    // Counted before the handles are made: if a handle then fails, the table exists all the same,
    // and shutdown has to remove it and wait for its finalization.
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, 1, "active object count",
                                     COMMENDActiveFacade_NEW_NAME, worker);
    facade->threadTableCursorPerWorker =
        REDADatabase_createCursorPerWorker(facade->parent.database, &facade->threadTableWR);
    facade->receiveThreadCursorPerWorker =
        REDADatabase_createCursorPerWorker(facade->parent.database, &facade->threadTableWR);
    // Both handles are attempted before either is tested. If just one was made it stays in the
    // facade, and COMMENDActiveFacade_delete, which tests them separately, destroys it.
    if (facade->threadTableCursorPerWorker == NULL || facade->receiveThreadCursorPerWorker == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, COMMENDActiveFacade_NEW_NAME,
                          &REDA_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// Builds the parts after the allocation, in order; false, logged, at the first failure.
bool COMMENDActiveFacade_buildI(COMMENDActiveFacade *facade, QAVOsapiThreadFactory *eventThreadFactory,
                                QAVOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDActiveFacade_NEW_NAME;
    COMMENDFacade *head = &facade->parent;
    const COMMENDFacadeProperty *property = &facade->property;
    // The order follows what each part is given: the event generator takes the timer, the job
    // dispatcher takes the event generator, and the message generator takes the sender. A part
    // moved ahead of the one it is given would receive a null pointer.
    if (!COMMENDActiveFacade_createThreadTableI(facade, worker)) {
        return false;
    }
    facade->timer = QAVEventSmartTimer_new();
    if (facade->timer == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "timer");
        return false;
    }
    head->eventGenerator = QAVEventActiveGenerator_new(NULL, head->workerFactory, head->clock, facade->timer,
                                                       &facade->eventThreadListener,
                                                       &property->activeEventGenerator, eventThreadFactory);
    if (head->eventGenerator == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "eventGenerator");
        return false;
    }
    // Raised only after the creation has succeeded. Shutdown skips a part that is null, so a count
    // taken for a failed one would never fall and the wait for 0 would not end.
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, 1, "active object count",
                                     METHOD_NAME, worker);
    // The job dispatcher is followed through its thread alone: the listener given here changes
    // threadCount, on which preShutdownWakeup waits. Its thread keys are compared as four raw
    // bytes.
    head->jobDispatcher =
        QAVEventJobDispatcher_new(head->clock, head->eventGenerator, head->workerFactory,
                                  dispatcherThreadFactory, NULL, COMMENDUtil_compareFourBytesOrNull, NULL,
                                  &facade->dispatcherThreadListener, &property->jobDispatcher, worker);
    if (head->jobDispatcher == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "jobDispatcher");
        return false;
    }
    // The sender, the receiver and the interpreter share one stop listener. It does not tell them
    // apart, since each stop simply lowers the count by one.
    head->sender = QAVNetioSender_new(head->clock, head->exclusiveArea, head->database, &facade->stopListener,
                                      head->configurator, &property->sender, worker);
    if (head->sender == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "sender");
        return false;
    }
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, 1, "active object count",
                                     METHOD_NAME, worker);
    head->receiver =
        QAVNetioReceiver_new(head->clock, head->exclusiveArea, head->database, &facade->stopListener,
                             head->configurator, &property->receiver, worker);
    if (head->receiver == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "receiver");
        return false;
    }
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, 1, "active object count",
                                     METHOD_NAME, worker);
    head->interpreter = MIGInterpreter_new(head->database, head->exclusiveArea, property->hostId,
                                           property->appId, property->instanceId, &facade->stopListener,
                                           &property->messageInterpreter, head->clock, worker);
    if (head->interpreter == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "messageInterpreter");
        return false;
    }
    // After this the count has been raised five times: for the table, the event generator, the
    // sender, the receiver and the interpreter. Shutdown returns true once all five have been
    // taken back.
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, 1, "active object count",
                                     METHOD_NAME, worker);
    // Not counted, as no stop callback is passed to it; COMMENDActiveFacade_delete disposes of it
    // directly.
    head->generator = MIGGenerator_new(property->hostId, property->appId, property->instanceId, head->sender,
                                       &property->messageGenerator, head->clock, head->workerFactory);
    if (head->generator == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "messageGenerator");
        return false;
    }
    // Stored before any receive thread is made, because those threads stay in their loops only
    // while the running bit is set and would otherwise leave at once.
    facade->state.store(COMMENDActiveFacade_STATE_RUNNING);
    // A negative number means that the entry ports could not be counted. Otherwise there must be
    // at least as many threads as entry ports: with 3 ports a result of 2 fails the creation, and
    // with none a result of 0 is enough.
    const int32_t resources = QAVNetioReceiver_getEntryportCount(head->receiver, worker);
    return resources >= 0 && COMMENDActiveFacade_addReceiverThread(head, resources, worker) >= resources;
}

// Enters or leaves the facade's area; false, logged, when that fails.
bool COMMENDActiveFacade_enterI(COMMENDActiveFacade *facade, const char *methodName, REDAWorker *worker) {
    if (REDAWorker_enterExclusiveArea(worker, NULL, facade->parent.exclusiveArea)) {
        return true;
    }
    COMMENDFacade_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_EA_FAILURE_s,
                      COMMENDFacade_workerName(worker));
    return false;
}
bool COMMENDActiveFacade_leaveI(COMMENDActiveFacade *facade, const char *methodName, REDAWorker *worker) {
    if (REDAWorker_leaveExclusiveArea(worker, NULL, facade->parent.exclusiveArea)) {
        return true;
    }
    COMMENDFacade_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_EA_FAILURE_s,
                      COMMENDFacade_workerName(worker));
    return false;
}

// A counter read under the facade's area; false when the area fails.
bool COMMENDActiveFacade_readCountI(COMMENDActiveFacade *facade, const int32_t *counter, int32_t *value,
                                    const char *methodName, REDAWorker *worker) {
    if (!COMMENDActiveFacade_enterI(facade, methodName, worker)) {
        return false;
    }
    *value = *counter;
    // The value has been written by now, but a failure to leave the area still gives false, and
    // the callers then do not use it.
    return COMMENDActiveFacade_leaveI(facade, methodName, worker);
}

// Removes "RCV" through a cursor bound for the purpose; for a facade whose cursor-per-worker
// handles were never made.
void COMMENDActiveFacade_removeThreadTableWithoutHandleI(COMMENDActiveFacade *facade, const char *methodName,
                                                         REDAWorker *worker) {
    // A local cursor serves here because the per-worker one is obtained through a handle that this
    // facade lacks or could not start. Every step is undone only if it was taken: finish answers
    // start, and unbind answers bind.
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(facade->parent.database, &cursor, &facade->threadTableWR, worker)) {
        return;
    }
    if (REDACursor_start(&cursor, NULL)) {
        // The removal is tried only with the table locked; a failure of either step is logged with
        // the same message.
        if (!REDACursor_lockTable(&cursor) || !REDACursor_removeTable(&cursor, NULL, NULL)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                              COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        }
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor);
}

// Frees the record and what it holds; every part must be finished with.
void COMMENDActiveFacade_free(COMMENDActiveFacade *facade) {
    // Null when COMMENDActiveFacade_new frees the record because the semaphore itself could not be
    // made.
    if (facade->countFell != NULL) {
        QAVOsapiSemaphore_delete(facade->countFell);
    }
    // The object was built by placement new in a heap block, so its destructor is called by hand
    // before the block is given back.
    facade->~COMMENDActiveFacade();
    QAVOsapiHeap_freeStructure(facade);
}

// Sleeps until a count falls, at most one shutdown poll period.
void COMMENDActiveFacade_awaitCountFall(COMMENDActiveFacade *facade) {
    // A fall that comes between the caller's reading of the count and this take is not lost,
    // because the semaphore stays given and the take returns at once. Being binary, it may also
    // merge several falls into one wake. The callers therefore read the count again after each
    // return and do not reckon by the number of wakes.
    if (QAVOsapiSemaphore_take(facade->countFell, &facade->property.shutdownPollPeriod) ==
        QAVOsapiSemaphore_STATUS_TIMEOUT) {
        // Counts only the waits that lasted the full period, not those ended by a falling count.
        ++facade->endWaitsRunOut;
    }
}

}  // namespace

const char *COMMENDFacade_workerName(const REDAWorker *worker) {
    // The result goes to a %s conversion, so a missing worker or name becomes an empty text and
    // not a null pointer.
    return (worker != NULL && worker->name != NULL) ? worker->name : "";
}

COMMENDActiveFacade *COMMENDActiveFacade_of(COMMENDFacade *facade) {
    // A null head stays null, which the functions of the end rely on: they convert first and test
    // afterwards.
    return reinterpret_cast<COMMENDActiveFacade *>(facade);
}

// Changes a counter inside the facade's area, so that callbacks running on different threads do
// not lose each other's updates. If the area cannot be entered the counter stays as it was and
// nobody is woken. The counter must belong to this facade, because the semaphore given on a fall
// is the facade's.
void COMMENDActiveFacade_changeCountI(COMMENDActiveFacade *facade, int32_t *counter, int32_t change,
                                      const char *what, const char *methodName, REDAWorker *worker) {
    if (!COMMENDActiveFacade_enterI(facade, methodName, worker)) {
        return;
    }
    *counter += change;
    // Copied while the area is held, since the log calls after leaving must not read the counter
    // again.
    const int32_t value = *counter;
    // Given before the area is left: a waiter that then reads 0 may free the facade, so nothing
    // of it is touched after leaving.
    if (change < 0) {
        QAVOsapiSemaphore_give(facade->countFell);
    }
    COMMENDActiveFacade_leaveI(facade, methodName, worker);
    COMMENDFacade_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_REFCOUNT_sd, what, (int)value);
    // A value below 0 means more falls than rises. It is reported, but the counter is not
    // corrected.
    if (value < 0) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INVARIANCE_VIOLATION);
    }
}

// Creation ---------------------------------------------------------------------------------------

COMMENDFacade *COMMENDActiveFacade_new(
    REDAWorkerFactory *workerFactory, QAVEventActiveDatabase *activeDatabase,
    REDAExclusiveArea *exclusiveArea, QAVClock *clock, QAVClock *externalClock,
    const COMMENDFacadeThreadListener *threadListener, const COMMENDFacadeProperty *property,
    QAVNetioConfigurator *configurator, QAVOsapiThreadFactory *receiveThreadFactory,
    QAVOsapiThreadFactory *eventThreadFactory, QAVOsapiThreadFactory *dispatcherThreadFactory,
    REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDActiveFacade_NEW_NAME;
    // Tested before anything is allocated, so a refusal has nothing to undo. The external clock,
    // the thread listener and the thread factories are not tested and may be null as far as this
    // function is concerned: the listener is checked at each use, and a missing receive thread
    // factory is replaced below.
    if (property == NULL || configurator == NULL || property->hostId == 0 || property->appId == 0 ||
        activeDatabase == NULL || workerFactory == NULL || exclusiveArea == NULL || clock == NULL ||
        worker == NULL) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_FACADE, METHOD_NAME);
        return NULL;
    }
    void *block = NULL;
    if (QAVOsapiHeap_allocateStructure(&block, COMMENDActiveFacade) == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          (int)sizeof(COMMENDActiveFacade));
        return NULL;
    }
    // The parentheses ask for value-initialization. The teardown decides by null tests which parts
    // exist, so every part pointer has to be null until its part is built.
    COMMENDActiveFacade *facade = new (block) COMMENDActiveFacade();
    // The parts are later given pointers into this copy and not into the caller's property, which
    // therefore need not outlive the call.
    facade->property = *property;
    facade->state.store(COMMENDActiveFacade_STATE_BUILDING);
    facade->threadTableWR = REDA_WEAK_REFERENCE_INVALID;
    REDAInlineList_init(&facade->receiveThreads);
    // Made before any part, because a stop callback gives it and the waits of the end take it.
    facade->countFell = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, NULL);
    if (facade->countFell == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "semaphore");
        // No part has been built yet, so freeing the record is enough, and the three steps of the
        // end are not run.
        COMMENDActiveFacade_free(facade);
        return NULL;
    }
    // A factory passed in remains the caller's. Only the default one made here is marked as
    // created, and COMMENDActiveFacade_delete deletes the factory only when it finds that mark.
    if (receiveThreadFactory != NULL) {
        facade->receiveThreadFactory = receiveThreadFactory;
    } else {
        facade->receiveThreadFactory = QAVOsapiThreadFactory_newDefault();
        if (facade->receiveThreadFactory == NULL) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "receive thread factory");
            COMMENDActiveFacade_free(facade);
            return NULL;
        }
        facade->receiveThreadFactoryCreated = 1;
    }

    COMMENDFacade *head = &facade->parent;
    // Code that holds just the COMMENDFacade head reaches the active versions through these
    // pointers.
    head->addEntryport = COMMENDActiveFacade_addEntryport;
    head->removeEntryport = COMMENDActiveFacade_removeEntryport;
    head->removeDestination = COMMENDActiveFacade_removeDestination;
    head->workerFactory = workerFactory;
    head->exclusiveArea = exclusiveArea;
    // Borrowed from the active database, whose timer is the one woken whenever removed records or
    // tables should be cleaned up.
    head->database = activeDatabase->database;
    head->clock = clock;
    head->externalClock = externalClock;
    head->configurator = configurator;
    facade->threadListener = threadListener;
    facade->activeDatabase = activeDatabase;
    // Both listeners are filled by position and their orders differ: the event listener takes its
    // stop callback first, the dispatcher's its start callback first. They must be complete before
    // COMMENDActiveFacade_buildI, which hands out their addresses to parts that run threads.
    facade->eventThreadListener = {COMMENDActiveFacade_adaptEventThreadStopped, facade,
                                   COMMENDActiveFacade_adaptEventThreadStarted, facade};
    facade->dispatcherThreadListener = {COMMENDActiveFacade_adaptDispatcherThreadStarted, facade,
                                        COMMENDActiveFacade_adaptDispatcherThreadStopped, facade};
    facade->stopListener = {COMMENDActiveFacade_onStopped, facade};

    if (COMMENDActiveFacade_buildI(facade, eventThreadFactory, dispatcherThreadFactory, worker)) {
        return head;
    }
    // A failed build leaves the state at building or, if only the receive threads fell short, at
    // running. The wakeup accepts both.
    if (!COMMENDActiveFacade_preShutdownWakeup(head, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "preShutdownWakeup");
        // The record is not freed on this path, since threads that hold its address may still be
        // running.
        return NULL;
    }
    COMMENDActiveFacade_shutdown(head, worker);
    COMMENDActiveFacade_delete(head, worker);
    return NULL;
}

// Entry ports and destinations ----------------------------------------------------------------

bool COMMENDActiveFacade_addEntryport(COMMENDFacade *head, REDAWeakReference *entryportWR,
                                      const QAVNetioLocatorInfo *descriptor, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDActiveFacade_addEntryport";
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    // The area is held across the state test, the addition and the thread top-up, so another
    // addition cannot change the number of entry ports between the counting and the creation of
    // threads.
    if (!COMMENDActiveFacade_enterI(facade, METHOD_NAME, worker)) {
        return false;
    }
    bool added = false;
    // Tests the running bit and not the whole value; a facade still being built or already woken
    // takes no new entry ports.
    if ((facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) == 0) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_FACADE, METHOD_NAME);
    } else if (QAVNetioReceiver_addEntryport(head->receiver, entryportWR, descriptor, worker)) {
        // Counted afresh after the addition, so that the new port is included. The threads are
        // then brought up to that total by the same rule as at creation.
        const int32_t resources = QAVNetioReceiver_getEntryportCount(head->receiver, worker);
        added = resources >= 0 && COMMENDActiveFacade_addReceiverThread(head, resources, worker) >= resources;
    }
    // A failure to leave the area turns even a successful addition into false.
    if (!COMMENDActiveFacade_leaveI(facade, METHOD_NAME, worker)) {
        return false;
    }
    return added;
}

void COMMENDActiveFacade_removeEntryport(COMMENDFacade *head, const REDAWeakReference *entryportWR,
                                         REDAWorker *worker) {
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    QAVNetioReceiver_removeEntryport(head->receiver, entryportWR, worker);
    // The cleanup is woken at once, so that what was just removed is finalized without waiting for
    // the timer's next turn.
    facade->activeDatabase->timer->wakeup(facade->activeDatabase->timer);
}

void COMMENDActiveFacade_removeDestination(COMMENDFacade *head, QAVNetioDestinationGroup *group,
                                           const REDAWeakReference *destinationWR, REDAWorker *worker) {
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    QAVNetioSender_removeDestination(head->sender, group, destinationWR, worker);
    facade->activeDatabase->timer->wakeup(facade->activeDatabase->timer);
}

// Thread and stop callbacks ----------------------------------------------------------------------

void COMMENDActiveFacade_onThreadStarted(void *, void *facadeIn, REDAWorker *worker) {
    COMMENDActiveFacade *facade = static_cast<COMMENDActiveFacade *>(facadeIn);
    // The listener and its callback are both optional. The callback runs on the new thread before
    // that thread is counted.
    if (facade->threadListener != NULL && facade->threadListener->onThreadStarted != NULL) {
        facade->threadListener->onThreadStarted(&facade->parent, facade->threadListener->onThreadStartedParam,
                                                worker);
    }
    COMMENDActiveFacade_changeCountI(facade, &facade->threadCount, 1, "thread count",
                                     "COMMENDActiveFacade_onThreadStarted", worker);
}

void COMMENDActiveFacade_threadStoppedI(COMMENDActiveFacade *facade, const char *methodName,
                                        REDAWorker *worker) {
    // The listener is told before the count falls. Once the count reads 0 preShutdownWakeup may
    // return and the owner may go on to free the facade, so lowering it has to be the thread's
    // last use of the facade.
    if (facade->threadListener != NULL && facade->threadListener->onThreadStopped != NULL) {
        facade->threadListener->onThreadStopped(&facade->parent, facade->threadListener->onThreadStoppedParam,
                                                worker);
    }
    COMMENDActiveFacade_changeCountI(facade, &facade->threadCount, -1, "thread count", methodName, worker);
}

void COMMENDActiveFacade_onEventThreadStopped(void *, void *facadeIn, REDAWorker *worker) {
    COMMENDActiveFacade *facade = static_cast<COMMENDActiveFacade *>(facadeIn);
    if (facade->threadListener != NULL && facade->threadListener->onThreadStopped != NULL) {
        facade->threadListener->onThreadStopped(&facade->parent, facade->threadListener->onThreadStoppedParam,
                                                worker);
    }
    // The generator is uncounted while its thread still counts, so preShutdownWakeup cannot return
    // between the two changes, and shutdown, which comes after it, already finds the generator
    // gone from activeObjectCount.
    COMMENDActiveFacade_onStopped(NULL, facade, worker);
    COMMENDActiveFacade_changeCountI(facade, &facade->threadCount, -1, "thread count",
                                     "COMMENDActiveFacade_onEventThreadStopped", worker);
}

void COMMENDActiveFacade_onDispatcherThreadStopped(void *, void *facadeIn, REDAWorker *worker) {
    COMMENDActiveFacade_threadStoppedI(static_cast<COMMENDActiveFacade *>(facadeIn),
                                       "COMMENDActiveFacade_onDispatcherThreadStopped", worker);
}

// Lowers activeObjectCount by one. It serves as the stop listener of the sender, the receiver and
// the interpreter, and the event thread's stop callback calls it directly. Which part stopped does
// not matter, so the first argument is ignored.
void COMMENDActiveFacade_onStopped(void *, void *facadeIn, REDAWorker *worker) {
    COMMENDActiveFacade *facade = static_cast<COMMENDActiveFacade *>(facadeIn);
    COMMENDActiveFacade_changeCountI(facade, &facade->activeObjectCount, -1, "active object count",
                                     "COMMENDActiveFacade_onStopped", worker);
}

// The end ----------------------------------------------------------------------------------------

bool COMMENDActiveFacade_preShutdownWakeup(COMMENDFacade *head, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDActiveFacade_preShutdownWakeup";
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    // A null facade is given the value -1, so that the state tests below refuse it together with
    // the wrong states.
    const int32_t state = facade != NULL ? facade->state.load() : -1;
    // A facade already woken is accepted without going through the steps again.
    if (state == COMMENDActiveFacade_STATE_WOKEN) {
        return true;
    }
    // The building state is allowed because COMMENDActiveFacade_new comes here after a failed
    // build. This is why each part below is tested for null first.
    if (state != COMMENDActiveFacade_STATE_BUILDING && state != COMMENDActiveFacade_STATE_RUNNING) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_FACADE, METHOD_NAME);
        return false;
    }
    // Bit 0 clear: the receive threads leave their loops after their current receive.
    facade->state.store(COMMENDActiveFacade_STATE_WOKEN);
    // The dispatcher was created on top of the event generator, so it is woken while the generator
    // is still there.
    if (head->jobDispatcher != NULL &&
        !QAVEventJobDispatcher_preShutdownWakeup(head->jobDispatcher, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "job dispatcher");
        return false;
    }
    // The event generator is shut down in this step and not in COMMENDActiveFacade_shutdown,
    // because its thread belongs to threadCount: if it kept running, the wait below would not end.
    if (head->eventGenerator != NULL && !QAVEventActiveGenerator_shutdown(head->eventGenerator, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "generator");
        return false;
    }
    // Removes every entry port, which unblocks the receive threads waiting in their transport.
    if (head->receiver != NULL && !QAVNetioReceiver_preShutdownWakeup(head->receiver, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "receiver");
        return false;
    }
    // The wait has no limit on its total length. It ends when the count reaches 0 or when the area
    // cannot be entered or left.
    for (;;) {
        int32_t threads = 0;
        if (!COMMENDActiveFacade_readCountI(facade, &facade->threadCount, &threads, METHOD_NAME, worker)) {
            return false;
        }
        if (threads <= 0) {
            return true;
        }
        COMMENDActiveFacade_awaitCountFall(facade);
    }
}

// Must follow a preShutdownWakeup that returned true, when the counted threads have ended. It
// shuts down the remaining parts, removes the thread table and then blocks until activeObjectCount
// is 0. A part that fails is noted in ok and the others are still shut down, but the function then
// returns false before the wait, as the failed part might never lower the count.
bool COMMENDActiveFacade_shutdown(COMMENDFacade *head, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDActiveFacade_shutdown";
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    if (facade == NULL || facade->state.load() != COMMENDActiveFacade_STATE_WOKEN) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_FACADE, METHOD_NAME);
        return false;
    }
    facade->state.store(COMMENDActiveFacade_STATE_SHUTTING_DOWN);
    bool ok = true;
    REDACursor *cursor = NULL;
    // The handle is null when the build failed before or while making it; the table is then dealt
    // with further down.
    if (facade->threadTableCursorPerWorker != NULL) {
        cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker, facade->threadTableCursorPerWorker->objectPerWorker));
        if (cursor == NULL || !REDACursor_start(cursor, NULL)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                              COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
            // Cleared so that the code below neither uses nor finishes a cursor that was not
            // started, and removes the table through a bound cursor instead.
            cursor = NULL;
            ok = false;
        }
    }
    if (head->jobDispatcher != NULL && !QAVEventJobDispatcher_shutdown(head->jobDispatcher, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "job dispatcher");
        ok = false;
    }
    if (head->receiver != NULL && !QAVNetioReceiver_shutdown(head->receiver, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "receiver");
        ok = false;
    }
    if (cursor != NULL) {
        if (!REDACursor_lockTable(cursor)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                              COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
            ok = false;
        } else if (!REDACursor_removeTable(cursor, NULL, NULL)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                              COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
            ok = false;
        }
    } else if (QAVNetioTables_isValidWR(&facade->threadTableWR)) {
        // Reached when there is no started cursor. The reference is tested because a build that
        // failed at the table itself has left nothing to remove.
        COMMENDActiveFacade_removeThreadTableWithoutHandleI(facade, METHOD_NAME, worker);
    }
    if (head->interpreter != NULL && !MIGInterpreter_shutdown(head->interpreter, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "interpreter");
        ok = false;
    }
    if (head->sender != NULL && !QAVNetioSender_shutdown(head->sender, worker)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "sender");
        ok = false;
    }
    // Finished on the failing paths too, and before the wait that depends on the table being
    // finalized.
    if (cursor != NULL) {
        REDACursor_finish(cursor);
    }
    if (!ok) {
        return false;
    }
    // The removed tables are finalized by the database cleanup; each stop callback uncounts
    // its part.
    QAVEventTimer *cleanupTimer = facade->activeDatabase->timer;
    for (;;) {
        if (facade->state.load() != COMMENDActiveFacade_STATE_SHUTTING_DOWN) {
            return true;
        }
        // Woken on every round, so the cleanup gets another pass whenever a count has fallen or a
        // poll period has run out.
        if (!cleanupTimer->wakeup(cleanupTimer)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "wake up db");
            return false;
        }
        // Entering the area does more than protect the read. The callback that brings the count to
        // 0 gives the semaphore while still inside, so this thread sees the 0 only after that
        // callback has left and has finished with the facade.
        if (!COMMENDActiveFacade_enterI(facade, METHOD_NAME, worker)) {
            return false;
        }
        const bool done = facade->activeObjectCount == 0;
        if (done) {
            // Stored in the same stay in the area that read the 0. COMMENDActiveFacade_delete
            // accepts no other state.
            facade->state.store(COMMENDActiveFacade_STATE_SHUT_DOWN);
        }
        if (!COMMENDActiveFacade_leaveI(facade, METHOD_NAME, worker)) {
            return false;
        }
        if (done) {
            return true;
        }
        COMMENDActiveFacade_awaitCountFall(facade);
    }
}

// Frees the parts, the handles and finally the record. It goes ahead only after a shutdown that
// ran to its end; in any other state it logs a failed precondition and frees nothing.
void COMMENDActiveFacade_delete(COMMENDFacade *head, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDActiveFacade_delete";
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    int32_t objects = -1;
    // The order of the tests matters: the null test guards the state, and the count is read only
    // from a facade known to be shut down. The initial -1 differs from 0, so an unread count
    // cannot pass for an empty one.
    if (facade == NULL || facade->state.load() != COMMENDActiveFacade_STATE_SHUT_DOWN ||
        !COMMENDActiveFacade_readCountI(facade, &facade->activeObjectCount, &objects, METHOD_NAME, worker) ||
        objects != 0) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_FACADE, METHOD_NAME);
        return;
    }
    // Receive threads first: their workers hold per-worker objects of the interpreter and the
    // generator, which are deleted next.
    COMMENDActiveFacade_destroyReceiveThreadsI(facade);
    // Deleted after the threads that came from it, and only when COMMENDActiveFacade_new made it.
    if (facade->receiveThreadFactoryCreated) {
        QAVOsapiThreadFactory_delete(facade->receiveThreadFactory);
    }
    // The message generator was given the sender at creation, so it goes before the sender does.
    MIGGenerator_delete(head->generator);
    if (head->interpreter != NULL) {
        MIGInterpreter_delete(head->interpreter, worker);
    }
    QAVNetioReceiver_delete(head->receiver);
    QAVNetioSender_delete(head->sender);
    // From here the parts go in the reverse of their creation: the dispatcher before the event
    // generator it uses, and that generator before its timer.
    if (head->jobDispatcher != NULL) {
        QAVEventJobDispatcher_delete(head->jobDispatcher, worker);
    }
    if (head->eventGenerator != NULL) {
        QAVEventActiveGenerator_delete(head->eventGenerator, worker);
    }
    QAVEventSmartTimer_delete(facade->timer);
    // Tested one by one, since the creation of the handles may have succeeded for one and failed
    // for the other.
    if (facade->threadTableCursorPerWorker != NULL) {
        REDADatabase_destroyCursorPerWorker(head->database, facade->threadTableCursorPerWorker);
    }
    if (facade->receiveThreadCursorPerWorker != NULL) {
        REDADatabase_destroyCursorPerWorker(head->database, facade->receiveThreadCursorPerWorker);
    }
    // The database, the worker factory, the exclusive area, the clocks and the configurator were
    // only borrowed and are left to their owner.
    COMMENDActiveFacade_free(facade);
}
