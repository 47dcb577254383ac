// The participant globals and the listener re-entry guard.
//
// The worker factory is made lazily and tested twice: once without a lock (the common case,
// it exists) and again under the factory mutex and then the globals mutex, the lock order
// of the whole C API, so two first participants never make two factories.
//
// The re-entry guard works per worker: a listener forwarder marks the worker as running the
// callback of an entity (with the area it holds and whether the callback forbids any further
// operation), and every guarded operation asks whether it may run from there. Refused are
// anything inside a no-recursion callback, operations that never run inside a callback
// (those that pass no area), deleting the entity whose callback runs, and entering an area
// at or below the level the callback holds, which would break the level order.

#include "dds_c/participant/participant_globals.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "dds_c/participant/logger_config.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/heap.h"
#include "platform/port/thread.h"

const QAVLogMessageTemplate DDS_GLOBALS_LOG_RECURSIVE_CALLBACK_dd = {
    0x020F3530,
    "INTERNAL ERROR: recursive callback detected, previous status kind: %d current status kind: %d\n"};
const QAVLogMessageTemplate DDS_GLOBALS_LOG_NO_RECURSION = {
    0x020F3531, "ERROR: Callback does not allow recursive operation\n"};
const QAVLogMessageTemplate DDS_GLOBALS_LOG_ILLEGAL_IN_CALLBACK = {
    0x020F3532, "ERROR: This operation is illegal in callback\n"};
const QAVLogMessageTemplate DDS_GLOBALS_LOG_DELETE_IN_OWN_CALLBACK = {
    0x020F3533, "ERROR: Cannot delete entity within the entity's callback\n"};
const QAVLogMessageTemplate DDS_GLOBALS_LOG_EA_LEVELS_dd = {
    0x020F3534,
    "INTERNAL ERROR: illegal operation due to exclusive area problem. Cannot enter EA from level %d to level "
    "%d\n"};

namespace {

// The listener callback this thread runs (see enter_listenerI). Only its own thread reads or
// writes it. While it names globals, frame.worker is the thread's value in globals->tss_key:
// everything on this thread that changes that value to another worker drops the frame first.
constinit thread_local DDS_DomainParticipantGlobalsListenerFrame DDSGlobals_g_listenerFrame = {};

// The thread's worker in globals as its thread-specific slot last held it, so that the data-path
// calls of a thread outside any listener (a wait-set thread, the application's own) skip the
// thread-specific read. It holds while it names globals and the current epoch: every change of
// the slot goes through this file on the slot's own thread and rewrites the copy there
// (DDSGlobals_keepThreadWorker), and the last finalize of any globals advances the epoch, which
// drops every thread's copy at once (the workers and the key die with those globals; new globals
// may come at the same address with a reused key). Only its own thread reads or writes it.
struct DDSGlobalsThreadWorker {
    const DDS_DomainParticipantGlobals *globals;  // NULL: none
    uint64_t epoch;
    REDAWorker *worker;
};
constinit thread_local DDSGlobalsThreadWorker DDSGlobals_g_threadWorker = {};
// Advanced by every last finalize. Relaxed: a thread that uses globals after a finalize has
// synchronised with it through the factory's and the globals' mutexes on the way.
std::atomic<uint64_t> DDSGlobals_g_epoch{1};

// The thread's slot in globals now holds worker (NULL: nothing).
void DDSGlobals_keepThreadWorker(const DDS_DomainParticipantGlobals *globals, REDAWorker *worker) {
    DDSGlobalsThreadWorker &kept = DDSGlobals_g_threadWorker;
    if (worker != NULL) {
        kept = {globals, DDSGlobals_g_epoch.load(std::memory_order_relaxed), worker};
    } else if (kept.globals == globals) {
        kept = {};
    }
}

// The kept copy of the thread's worker in globals; NULL when the thread has none kept.
inline REDAWorker *DDSGlobals_keptThreadWorker(const DDS_DomainParticipantGlobals *globals) {
    const DDSGlobalsThreadWorker &kept = DDSGlobals_g_threadWorker;
    if (kept.globals == globals && kept.epoch == DDSGlobals_g_epoch.load(std::memory_order_relaxed)) {
        return kept.worker;
    }
    return NULL;
}

// The thread's worker in globals is about to become worker: a frame over another one is stale.
void DDSGlobals_dropStaleFrame(const DDS_DomainParticipantGlobals *globals, const REDAWorker *worker) {
    DDS_DomainParticipantGlobalsListenerFrame &frame = DDSGlobals_g_listenerFrame;
    if (frame.globals == globals && frame.worker != worker) {
        frame = {};
    }
}

DDS_DomainParticipantGlobals DDS_DomainParticipantGlobals_g_instance = {};

// "U" and eight hexadecimal digits.
constexpr size_t DDS_GLOBALS_WORKER_NAME_SIZE = 16;

template <typename... Arguments>
void DDSGlobals_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                         Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// ---- the per-worker callback-info record ----

void *DDSGlobals_createCallbackInfo(void *, REDAWorker *) {
    DDS_DomainParticipantGlobalsCallbackInfo *info = NULL;
    return QAVOsapiHeap_allocateStructure(&info, DDS_DomainParticipantGlobalsCallbackInfo);
}

void DDSGlobals_destroyCallbackInfo(void *object, void *, REDAWorker *) {
    QAVOsapiHeap_freeStructure(object);
}

// Whether the worker has a slot for the callback record: only workers of the globals' own
// factory do (another factory's object array may be shorter).
bool DDSGlobals_hasCallbackSlot(const DDS_DomainParticipantGlobals *globals, const REDAWorker *worker) {
    return globals->callback_info != NULL && worker != NULL && worker->factory == globals->worker_factory;
}

// The worker's record when it was made; never makes one.
DDS_DomainParticipantGlobalsCallbackInfo *DDSGlobals_peekCallbackInfo(
    const DDS_DomainParticipantGlobals *globals, const REDAWorker *worker) {
    if (!DDSGlobals_hasCallbackSlot(globals, worker)) {
        return NULL;
    }
    return (DDS_DomainParticipantGlobalsCallbackInfo *)worker->objects[globals->callback_info->index];
}

// ---- the advanced logger's view of the per-thread workers ----

REDAWorker *DDSGlobals_loggerGetWorker(ADVLOGLoggerWorkerAccessor *accessor) {
    const DDS_DomainParticipantGlobals *globals = (const DDS_DomainParticipantGlobals *)accessor->parameter;
    if (globals->tss_factory == NULL) {
        return NULL;
    }
    return (REDAWorker *)QAVOsapiThread_getTssValue(globals->tss_key);
}

void DDSGlobals_loggerSetWorker(ADVLOGLoggerWorkerAccessor *accessor, REDAWorker *worker) {
    const DDS_DomainParticipantGlobals *globals = (const DDS_DomainParticipantGlobals *)accessor->parameter;
    if (globals->tss_factory != NULL) {
        DDSGlobals_dropStaleFrame(globals, worker);
        if (QAVOsapiThread_setTssValue(globals->tss_key, worker)) {
            DDSGlobals_keepThreadWorker(globals, worker);
        }
    }
}

// ---- initialization steps ----

int DDSGlobals_createTss(DDS_DomainParticipantGlobals *globals, const char *methodName) {
    QAVOsapiThreadTssFactory *tssFactory = QAVOsapiThread_getTssFactory();
    if (tssFactory == NULL) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "thread-specific storage factory");
        return 0;
    }
    if (!QAVOsapiThread_createTssKey(&globals->tss_key, tssFactory)) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "thread-specific storage");
        return 0;
    }
    // Set only with a key: finalization deletes the key exactly when the factory is known.
    globals->tss_factory = tssFactory;
    return 1;
}

int DDSGlobals_createClocksAndGenerator(DDS_DomainParticipantGlobals *globals, const char *methodName) {
    globals->monotonic_clock = QAVMonotonicClock_new();
    if (globals->monotonic_clock == NULL) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "monotonicClock");
        return 0;
    }
    globals->system_clock = QAVSystemClock_init();
    if (globals->system_clock == NULL) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "systemClock");
        return 0;
    }
    globals->app_id_generator = DDS_RtpsAppIdGenerator_newI();
    if (globals->app_id_generator == NULL) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "rtps app id generator");
        return 0;
    }
    return 1;
}

// ---- worker factory steps (both mutexes held) ----

int DDSGlobals_takeMutexes(QAVOsapiSemaphore *factoryMutex, QAVOsapiSemaphore *globalsMutex,
                           const char *methodName) {
    if (factoryMutex != NULL && QAVOsapiSemaphore_take(factoryMutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSGlobals_logError(methodName, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return 0;
    }
    if (QAVOsapiSemaphore_take(globalsMutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSGlobals_logError(methodName, &DDS_LOG_TAKE_MUTEX_FAILURE);
        if (factoryMutex != NULL) {
            QAVOsapiSemaphore_give(factoryMutex);
        }
        return 0;
    }
    return 1;
}

void DDSGlobals_giveMutexes(QAVOsapiSemaphore *factoryMutex, QAVOsapiSemaphore *globalsMutex,
                            const char *methodName) {
    if (QAVOsapiSemaphore_give(globalsMutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSGlobals_logError(methodName, &DDS_LOG_GIVE_MUTEX_FAILURE);
    }
    if (factoryMutex != NULL && QAVOsapiSemaphore_give(factoryMutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSGlobals_logError(methodName, &DDS_LOG_GIVE_MUTEX_FAILURE);
    }
}

// The worker factory and the logger started over it. A factory left from an earlier call
// whose callback-info step failed is kept: its workers may already be in use.
REDAWorkerFactory *DDSGlobals_makeWorkerFactory(DDS_DomainParticipantGlobals *globals,
                                                const DDS_DomainParticipantFactoryQos *factoryQos,
                                                const char *methodName) {
    if (globals->worker_factory != NULL) {
        return globals->worker_factory;
    }
    globals->worker_factory = REDAWorkerFactory_new(factoryQos->resource_limits.max_objects_per_thread);
    if (globals->worker_factory == NULL) {
        DDSGlobals_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "workerFactory");
        return NULL;
    }
    // The logger copies the accessor record.
    const ADVLOGLoggerWorkerAccessor accessor = {DDSGlobals_loggerGetWorker, DDSGlobals_loggerSetWorker,
                                                 globals};
    VORN_Config_Logger_initializeI(globals->worker_factory, &accessor, globals->system_clock,
                                   globals->tss_factory, methodName);
    return globals->worker_factory;
}

}  // namespace

DDS_DomainParticipantGlobals *DDS_DomainParticipantGlobals_get_instanceI(void) {
    return &DDS_DomainParticipantGlobals_g_instance;
}

int DDS_DomainParticipantGlobals_initializeI(DDS_DomainParticipantGlobals *globals) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_initializeI";
    if (globals->reference_count > 0) {
        ++globals->reference_count;
        return 0;
    }
    *globals = DDS_DomainParticipantGlobals{};
    globals->reference_count = 1;
    globals->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
    if (globals->mutex == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant globals mutex");
        globals->reference_count = 0;
        return 1;
    }
    if (!DDSGlobals_createTss(globals, METHOD_NAME)) {
        DDS_DomainParticipantGlobals_finalizeI(globals);
        return 1;
    }
    if (!DDSGlobals_createClocksAndGenerator(globals, METHOD_NAME)) {
        DDS_DomainParticipantGlobals_finalizeI(globals);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return 0;
}

int DDS_DomainParticipantGlobals_finalizeI(DDS_DomainParticipantGlobals *globals) {
    if (globals->reference_count == 0 || --globals->reference_count > 0) {
        return 0;
    }
    DDS_RtpsAppIdGenerator_deleteI(globals->app_id_generator);
    globals->app_id_generator = NULL;
    // Only globals that made a worker factory started the logger; a stop from any other would
    // count off another globals' start.
    if (globals->worker_factory != NULL) {
        VORN_Config_Logger_finalizeI();
    }
    if (globals->monotonic_clock != NULL) {
        QAVMonotonicClock_delete(globals->monotonic_clock);
        globals->monotonic_clock = NULL;
    }
    if (globals->system_clock != NULL) {
        QAVSystemClock_delete(globals->system_clock);
        globals->system_clock = NULL;
    }
    // Globals end outside any callback; the finalizing thread's frame is simply forgotten.
    DDSGlobals_dropStaleFrame(globals, NULL);
    if (globals->tss_factory != NULL) {
        QAVOsapiThread_deleteTssKey(globals->tss_factory, globals->tss_key);
    }
    if (globals->callback_info != NULL) {
        REDAWorkerFactory_destroyObjectPerWorker(globals->worker_factory, globals->callback_info);
        globals->callback_info = NULL;
    }
    REDAWorkerFactory_delete(globals->worker_factory);
    globals->worker_factory = NULL;
    globals->tss_factory = NULL;
    // Last, so that no copy kept on the way down outlives the workers and the key.
    DDSGlobals_g_epoch.fetch_add(1, std::memory_order_relaxed);
    QAVOsapiSemaphore_delete(globals->mutex);
    globals->mutex = NULL;
    return 0;
}

REDAWorkerFactory *DDS_DomainParticipantGlobals_initializeWorkerFactoryI(
    DDS_DomainParticipantGlobals *globals, const DDS_DomainParticipantFactoryQos *factoryQos,
    QAVOsapiSemaphore *factoryMutex, DDS_Boolean *already) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_initializeWorkerFactoryI";
    // Once made, neither changes until the globals die: no lock for the common case. The
    // callback descriptor is published last (release), so seeing it (acquire) means the worker
    // factory and the logger over it are complete.
    if (__atomic_load_n(&globals->callback_info, __ATOMIC_ACQUIRE) != NULL &&
        globals->worker_factory != NULL) {
        *already = DDS_BOOLEAN_TRUE;
        return globals->worker_factory;
    }
    if (!DDSGlobals_takeMutexes(factoryMutex, globals->mutex, METHOD_NAME)) {
        return NULL;
    }
    REDAWorkerFactory *result = NULL;
    if (globals->worker_factory != NULL && globals->callback_info != NULL) {
        *already = DDS_BOOLEAN_TRUE;
        result = globals->worker_factory;
    } else if (DDSGlobals_makeWorkerFactory(globals, factoryQos, METHOD_NAME) != NULL) {
        *already = DDS_BOOLEAN_FALSE;
        REDAObjectPerWorker *callbackInfo = REDAWorkerFactory_createObjectPerWorker(
            globals->worker_factory, "callbackInfoPerWorker", DDSGlobals_createCallbackInfo, NULL,
            DDSGlobals_destroyCallbackInfo, NULL);
        if (callbackInfo == NULL) {
            DDSGlobals_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "callbackInfoPerWorker");
        } else {
            __atomic_store_n(&globals->callback_info, callbackInfo, __ATOMIC_RELEASE);
            result = globals->worker_factory;
        }
    }
    DDSGlobals_giveMutexes(factoryMutex, globals->mutex, METHOD_NAME);
    return result;
}

namespace {

// The thread's first call: a worker named after the thread, kept in its thread-specific slot.
[[gnu::noinline]] REDAWorker *DDSGlobals_createThreadWorker(DDS_DomainParticipantGlobals *globals) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_get_worker_per_threadI";
    REDAWorker *worker = NULL;
    if (globals->worker_factory != NULL) {
        char name[DDS_GLOBALS_WORKER_NAME_SIZE];
        snprintf(name, sizeof(name), "U%08x", (unsigned)QAVPortThread_getId());
        worker = REDAWorkerFactory_createWorker(globals->worker_factory, name);
    }
    if (worker == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "struct REDAWorker");
        return NULL;
    }
    if (!QAVOsapiThread_setTssValue(globals->tss_key, worker)) {
        REDAWorkerFactory_destroyWorker(globals->worker_factory, worker);
        return NULL;
    }
    DDSGlobals_keepThreadWorker(globals, worker);
    return worker;
}

// The slot's value (made on first use) when the thread has no kept copy yet.
[[gnu::noinline]] REDAWorker *DDSGlobals_readThreadWorker(DDS_DomainParticipantGlobals *globals) {
    if (globals->tss_factory == NULL) {
        return NULL;
    }
    REDAWorker *worker = (REDAWorker *)QAVOsapiThread_getTssValue(globals->tss_key);
    if (worker == NULL) {
        return DDSGlobals_createThreadWorker(globals);
    }
    DDSGlobals_keepThreadWorker(globals, worker);
    return worker;
}

// The thread's worker, for every data-path call: the kept copy of the slot, else the slot.
inline REDAWorker *DDSGlobals_threadWorker(DDS_DomainParticipantGlobals *globals) {
    REDAWorker *kept = DDSGlobals_keptThreadWorker(globals);
    return kept != NULL ? kept : DDSGlobals_readThreadWorker(globals);
}

}  // namespace

REDAWorker *DDS_DomainParticipantGlobals_get_worker_per_threadI(DDS_DomainParticipantGlobals *globals) {
    return DDSGlobals_threadWorker(globals);
}

DDS_Boolean DDS_DomainParticipantGlobals_lend_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                                 REDAWorker *worker, REDAWorker **previous) {
    if (globals->tss_factory == NULL || DDSGlobals_g_listenerFrame.globals != NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    REDAWorker *own = (REDAWorker *)QAVOsapiThread_getTssValue(globals->tss_key);
    if (own != NULL && REDAInlineList_getFirst(&own->exclusiveAreas) != NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!QAVOsapiThread_setTssValue(globals->tss_key, worker)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSGlobals_keepThreadWorker(globals, worker);
    *previous = own;
    return DDS_BOOLEAN_TRUE;
}

void DDS_DomainParticipantGlobals_restore_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                             REDAWorker *previous) {
    // A listener the loop ran has left its frame; none is open over the lent worker.
    if (!QAVOsapiThread_setTssValue(globals->tss_key, previous)) {
        DDSGlobals_logError("DDS_DomainParticipantGlobals_restore_worker_per_threadI", &DDS_LOG_FAILURE_s,
                            "failed to add worker to TSS");
    }
    DDSGlobals_keepThreadWorker(globals, previous);
}

int DDS_DomainParticipantGlobals_set_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_set_worker_per_threadI";
    if (globals->tss_factory == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "failed to add worker to TSS");
        return 1;
    }
    // A listener entered on the thread that already runs as its worker (every receive thread's
    // callback after its first): the kept copy answers without the thread-specific read.
    if (worker != NULL && DDSGlobals_keptThreadWorker(globals) == worker) {
        return 0;
    }
    REDAWorker *previous = (REDAWorker *)QAVOsapiThread_getTssValue(globals->tss_key);
    if (previous == worker) {
        DDSGlobals_keepThreadWorker(globals, worker);
        return 0;
    }
    DDSGlobals_dropStaleFrame(globals, worker);
    if (!QAVOsapiThread_setTssValue(globals->tss_key, worker)) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "failed to add worker to TSS");
        return 1;
    }
    DDSGlobals_keepThreadWorker(globals, worker);
    if (previous != NULL) {
        REDAWorkerFactory_destroyWorker(globals->worker_factory, previous);
    }
    return 0;
}

const DDS_DomainParticipantGlobalsCallbackInfo *DDS_DomainParticipantGlobals_enter_callbackI(
    DDS_DomainParticipantGlobals *globals, void *entity, REDAExclusiveArea *exclusiveArea, int32_t statusKind,
    int32_t noRecursion, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_set_callback_infoI";
    DDS_DomainParticipantGlobalsCallbackInfo *info = NULL;
    if (DDSGlobals_hasCallbackSlot(globals, worker)) {
        info = (DDS_DomainParticipantGlobalsCallbackInfo *)REDAWorker_assertObject(worker,
                                                                                   globals->callback_info);
    }
    if (info == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "worker-specific object");
        return NULL;
    }
    if (info->entity == NULL) {
        info->entity = entity;
        info->exclusive_area = exclusiveArea;
        info->status_kind = statusKind;
        info->depth = 0;
    } else if (info->no_recursion) {
        DDSGlobals_logError(METHOD_NAME, &DDS_GLOBALS_LOG_RECURSIVE_CALLBACK_dd, (int)info->status_kind,
                            (int)statusKind);
        return NULL;
    }
    // A nested callback keeps the outer entity and area: those are what the thread holds.
    ++info->depth;
    info->no_recursion = noRecursion;
    return info;
}

DDS_Boolean DDS_DomainParticipantGlobals_set_callback_infoI(DDS_DomainParticipantGlobals *globals,
                                                            void *entity, REDAExclusiveArea *exclusiveArea,
                                                            int32_t statusKind, int32_t noRecursion,
                                                            REDAWorker *worker) {
    return DDS_DomainParticipantGlobals_enter_callbackI(globals, entity, exclusiveArea, statusKind,
                                                        noRecursion, worker) != NULL
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_DomainParticipantGlobals_enter_listenerI(DDS_DomainParticipantGlobals *globals, void *entity,
                                                         REDAExclusiveArea *exclusiveArea, int32_t statusKind,
                                                         REDAWorker *worker,
                                                         DDS_DomainParticipantGlobalsListenerFrame *outer) {
    const bool threadsWorker = DDS_DomainParticipantGlobals_set_worker_per_threadI(globals, worker) == 0;
    const DDS_DomainParticipantGlobalsCallbackInfo *info =
        DDS_DomainParticipantGlobals_enter_callbackI(globals, entity, exclusiveArea, statusKind, 0, worker);
    if (info == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_DomainParticipantGlobalsListenerFrame &frame = DDSGlobals_g_listenerFrame;
    *outer = frame;
    // A worker the thread-specific slot refused is not the thread's: no frame over it.
    if (threadsWorker) {
        frame = {globals, worker, info};
    }
    return DDS_BOOLEAN_TRUE;
}

void DDS_DomainParticipantGlobals_leave_listenerI(DDS_DomainParticipantGlobals *globals, REDAWorker *worker,
                                                  const DDS_DomainParticipantGlobalsListenerFrame *outer) {
    DDS_DomainParticipantGlobals_clear_callback_infoI(globals, worker);
    // The outer frame still holds only when the thread's worker did not change under the callback
    // (a change destroys the worker it replaced); an empty outer frame always holds.
    DDS_DomainParticipantGlobalsListenerFrame &frame = DDSGlobals_g_listenerFrame;
    const bool sameWorker = frame.globals != NULL && frame.worker == outer->worker;
    frame = outer->globals == NULL || sameWorker ? *outer : DDS_DomainParticipantGlobalsListenerFrame{};
}

DDS_Boolean DDS_DomainParticipantGlobals_clear_callback_infoI(DDS_DomainParticipantGlobals *globals,
                                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_clear_callback_infoI";
    DDS_DomainParticipantGlobalsCallbackInfo *info = DDSGlobals_peekCallbackInfo(globals, worker);
    if (info == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_LOG_GET_s, "worker-specific object");
        return DDS_BOOLEAN_FALSE;
    }
    if (info->depth-- == 1) {
        info->entity = NULL;
        info->exclusive_area = NULL;
    }
    info->no_recursion = 0;
    return DDS_BOOLEAN_TRUE;
}

namespace {

// The refusals and the area order, for a worker that runs a callback.
[[gnu::noinline]] DDS_Boolean DDSGlobals_isLegalInCallback(
    const DDS_DomainParticipantGlobalsCallbackInfo *info, REDAExclusiveArea *exclusiveArea, void *entity) {
    const char *const METHOD_NAME = "DDS_DomainParticipantGlobals_is_operation_legalI";
    if (info->no_recursion) {
        DDSGlobals_logError(METHOD_NAME, &DDS_GLOBALS_LOG_NO_RECURSION);
        return DDS_BOOLEAN_FALSE;
    }
    if (exclusiveArea == NULL) {
        DDSGlobals_logError(METHOD_NAME, &DDS_GLOBALS_LOG_ILLEGAL_IN_CALLBACK);
        return DDS_BOOLEAN_FALSE;
    }
    if (entity != NULL && entity == info->entity) {
        DDSGlobals_logError(METHOD_NAME, &DDS_GLOBALS_LOG_DELETE_IN_OWN_CALLBACK);
        return DDS_BOOLEAN_FALSE;
    }
    if (info->exclusive_area == NULL || info->exclusive_area == exclusiveArea ||
        info->exclusive_area->level < exclusiveArea->level) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSGlobals_logError(METHOD_NAME, &DDS_GLOBALS_LOG_EA_LEVELS_dd, (int)info->exclusive_area->level,
                        (int)exclusiveArea->level);
    return DDS_BOOLEAN_FALSE;
}

// A worker outside any callback (the common case) is decided here without a further call.
inline DDS_Boolean DDSGlobals_isLegal(DDS_DomainParticipantGlobals *globals, REDAExclusiveArea *exclusiveArea,
                                      void *entity, REDAWorker *worker) {
    const DDS_DomainParticipantGlobalsCallbackInfo *info = DDSGlobals_peekCallbackInfo(globals, worker);
    if (info == NULL || info->entity == NULL) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDSGlobals_isLegalInCallback(info, exclusiveArea, entity);
}

}  // namespace

DDS_Boolean DDS_DomainParticipantGlobals_is_operation_legalI(DDS_DomainParticipantGlobals *globals,
                                                             REDAExclusiveArea *exclusiveArea, void *entity,
                                                             REDAWorker *worker) {
    return DDSGlobals_isLegal(globals, exclusiveArea, entity, worker);
}

DDS_Boolean DDS_DomainParticipantGlobals_get_worker_if_legalI(DDS_DomainParticipantGlobals *globals,
                                                              REDAExclusiveArea *exclusiveArea,
                                                              REDAWorker **worker) {
    // Inside a listener: the worker and its record as the callback's entry left them, without
    // the thread-specific read and the record lookup; the same verdict as below.
    const DDS_DomainParticipantGlobalsListenerFrame &frame = DDSGlobals_g_listenerFrame;
    if (frame.globals == globals) {
        *worker = frame.worker;
        const DDS_DomainParticipantGlobalsCallbackInfo *info = frame.info;
        // The callback's usual operations (on its own entity's area, or one entered after it)
        // pass here; every refusal, and its log, is the full check's.
        const REDAExclusiveArea *held = info->exclusive_area;
        if (info->entity == NULL ||
            (info->no_recursion == 0 && exclusiveArea != NULL &&
             (held == NULL || held == exclusiveArea || held->level < exclusiveArea->level))) {
            return DDS_BOOLEAN_TRUE;
        }
        return DDSGlobals_isLegalInCallback(info, exclusiveArea, NULL);
    }
    *worker = DDSGlobals_threadWorker(globals);
    return DDSGlobals_isLegal(globals, exclusiveArea, NULL, *worker);
}
