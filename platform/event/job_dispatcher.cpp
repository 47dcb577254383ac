// The job dispatcher object and its execution threads.
//
// A thread record comes with its worker, unblock semaphore and thread EA, made once when the
// pool makes the record and kept while it is free; buckets and agents keep their skiplists and
// EAs the same way. A thread of its own sleeps on its unblock semaphore, which distribution
// gives after appending agents to its ready list and destruction gives after clearing the
// running flag; it then runs the whole ready list under its thread EA. The running flag is
// also tested between two job functions, so a stopping thread ends after the function it is
// in, whatever is still ready.
//
// A destroyed thread's loop ends and unlinks its own record under the dispatcher EA; shutdown
// therefore waits for the thread list to empty before the dispatcher can be deleted. A loop
// that ends without its thread being destroyed (the pre-shutdown wake-up) leaves the record
// listed, as agents and owners still refer to it; its destruction frees it at once.

#include "platform/event/job_dispatcher.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "platform/event/job_dispatcher_internal.h"
#include "platform/event/token_bucket.h"
#include "platform/log/advlog.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/worker.h"

// The arguments must come as a string and then two ints. createThread logs this just before it
// asks for the system thread, so the line appears even when that start then fails.
const QAVLogMessageTemplate QAVEVENT_JOB_DISPATCHER_STARTING_sdd = {
    0x02067000, "job dispatcher thread starting up: name=%s, priority=%d, stack=%dB\n"};

namespace {

// These names go with the EA calls and log calls below, so that a logged failure shows which entry
// point it came from.
constexpr const char *QAVEventJobDispatcher_NEW_NAME = "QAVEventJobDispatcher_new";
constexpr const char *QAVEventJobDispatcher_PRE_SHUTDOWN_NAME = "QAVEventJobDispatcher_preShutdownWakeup";
constexpr const char *QAVEventJobDispatcher_SHUTDOWN_NAME = "QAVEventJobDispatcher_shutdown";
constexpr const char *QAVEventJobDispatcher_DELETE_NAME = "QAVEventJobDispatcher_delete";
constexpr const char *QAVEventJobDispatcher_ASSERT_THREAD_NAME = "QAVEventJobDispatcher_assertThread";
constexpr const char *QAVEventJobDispatcher_REMOVE_THREAD_NAME = "QAVEventJobDispatcher_removeThread";
constexpr const char *QAVEventJobDispatcher_CREATE_THREAD_NAME = "QAVEventJobDispatcher_createThread";
constexpr const char *QAVEventJobDispatcher_DESTROY_THREAD_NAME = "QAVEventJobDispatcher_destroyThread";
constexpr const char *QAVEventJobDispatcherThread_SPAWNED_NAME = "QAVEventJobDispatcherThread_spawnedFnc";

// The name the thread workers are made with.
constexpr const char *QAVEventJobDispatcherThread_WORKER_NAME = "rDsp";
// Shutdown polls the thread list this often (milliseconds) while threads end.
constexpr uint32_t QAVEventJobDispatcher_STOP_POLL_MS = 10;

// Pool records -----------------------------------------------------------------------------

void QAVEventJobDispatcherThread_initializeBuffer(void *buffer, void *parameter) {
    // This callback has no result to report a failure with, so a worker or semaphore that cannot
    // be made stays null in the record. createThread therefore tests all three each time it takes
    // a record from the pool.
    QAVEventJobDispatcher *dispatcher = static_cast<QAVEventJobDispatcher *>(parameter);
    QAVEventJobDispatcherThread *thread = new (buffer) QAVEventJobDispatcherThread();
    REDAInlineListNode_init(&thread->node);
    REDAInlineList_init(&thread->readyAgents);
    // Set once for the life of the record: createThread fills in the other fields again on reuse
    // but not this one, and the spawned loop finds its dispatcher only through it.
    thread->dispatcher = dispatcher;
    thread->worker =
        REDAWorkerFactory_createWorker(dispatcher->workerFactory, QAVEventJobDispatcherThread_WORKER_NAME);
    // Binary, so several gives before the thread wakes amount to one wake. The loop must therefore
    // drain the whole ready list each time; running one agent per wake would leave agents behind.
    thread->unblockSemaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
    thread->threadEA = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
}

// Belongs to the end of the record's memory, not to the end of a thread. It hands the worker back
// to the caller's worker factory, so that factory must still exist when the dispatcher is deleted.
void QAVEventJobDispatcherThread_finalizeBuffer(void *buffer, void *parameter) {
    QAVEventJobDispatcher *dispatcher = static_cast<QAVEventJobDispatcher *>(parameter);
    QAVEventJobDispatcherThread *thread = static_cast<QAVEventJobDispatcherThread *>(buffer);
    if (thread->worker != nullptr) {
        REDAWorkerFactory_destroyWorker(dispatcher->workerFactory, thread->worker);
    }
    QAVOsapiSemaphore_delete(thread->unblockSemaphore);
    QAVOsapiSemaphore_delete(thread->threadEA);
    // The record was built with placement new in memory the pool owns, so the destructor is called
    // by hand and nothing is freed here.
    thread->~QAVEventJobDispatcherThread();
}

void QAVEventJobDispatcherTokenBucket_initializeBuffer(void *buffer, void *parameter) {
    QAVEventJobDispatcher *dispatcher = static_cast<QAVEventJobDispatcher *>(parameter);
    QAVEventJobDispatcherTokenBucket *bucket = new (buffer) QAVEventJobDispatcherTokenBucket();
    REDAInlineListNode_init(&bucket->node);
    // Built on the dispatcher's shared description, which must therefore be made before the bucket
    // pool.
    bucket->agents =
        REDASkiplist_new(&dispatcher->agentsDescription, QAVEventJobDispatcher_compareAgents, nullptr, 0, 0);
    bucket->bucketEA = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
}

void QAVEventJobDispatcherTokenBucket_finalizeBuffer(void *buffer, void * /*parameter*/) {
    QAVEventJobDispatcherTokenBucket *bucket = static_cast<QAVEventJobDispatcherTokenBucket *>(buffer);
    REDASkiplist_delete(bucket->agents);
    QAVOsapiSemaphore_delete(bucket->bucketEA);
}

void QAVEventJobDispatcherAgent_initializeBuffer(void *buffer, void *parameter) {
    QAVEventJobDispatcher *dispatcher = static_cast<QAVEventJobDispatcher *>(parameter);
    QAVEventJobDispatcherAgent *agent = new (buffer) QAVEventJobDispatcherAgent();
    REDAInlineListNode_init(&agent->node);
    // As with the buckets, the description has to exist before the agent pool does, since a pool
    // may initialize its first records while it is being created.
    agent->scheduledJobs = REDASkiplist_new(&dispatcher->scheduledJobsDescription,
                                            QAVEventJobDispatcher_compareScheduledJobs, nullptr, 0, 0);
}

void QAVEventJobDispatcherAgent_finalizeBuffer(void *buffer, void * /*parameter*/) {
    REDASkiplist_delete(static_cast<QAVEventJobDispatcherAgent *>(buffer)->scheduledJobs);
}

// Makes one pool with default properties except for growth. The dispatcher is the parameter of
// both callbacks, which is how the record initializers reach its descriptions and worker factory.
// Record types that keep nothing while free pass null callbacks. The alignment suits any ordinary
// type, as the records are constructed in place.
REDAFastBufferPool *QAVEventJobDispatcher_newPool(QAVEventJobDispatcher *dispatcher, int32_t bufferSize,
                                                  const REDAFastBufferPoolGrowthProperty *growth,
                                                  REDAFastBufferPoolBufferInitializeFunction initialize,
                                                  REDAFastBufferPoolBufferFinalizeFunction finalize) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = *growth;
    return REDAFastBufferPool_newWithNotification(bufferSize, (int32_t)alignof(std::max_align_t), initialize,
                                                  dispatcher, finalize, dispatcher, &property);
}

// Everything the dispatcher made, in reverse; the skiplists of the pooled buckets and agents
// go before their descriptions.
void QAVEventJobDispatcher_free(QAVEventJobDispatcher *dispatcher) {
    // Only a factory made by QAVEventJobDispatcher_new is deleted; one passed in stays with the
    // caller.
    if (dispatcher->threadFactoryCreated) {
        QAVOsapiThreadFactory_delete(dispatcher->threadFactory);
    }
    // This also runs after a failed build, when the members behind the failing step were never
    // made, and when no job limit is set, in which case this semaphore was never made either.
    QAVOsapiSemaphore_delete(dispatcher->jobsCountSemaphore);
    REDAFastBufferPool_delete(dispatcher->tokenBucketPool);
    REDAFastBufferPool_delete(dispatcher->threadPool);
    REDAFastBufferPool_delete(dispatcher->agentPool);
    REDAFastBufferPool_delete(dispatcher->groupPool);
    REDAFastBufferPool_delete(dispatcher->scheduledJobPool);
    REDAFastBufferPool_delete(dispatcher->definedJobPool);
    // The description is a member, not a pointer, so its createNodeFnc serves as the sign that it
    // was made.
    if (dispatcher->scheduledJobsDescription.createNodeFnc != nullptr) {
        REDASkiplist_deleteDefaultAllocatorSafe(&dispatcher->scheduledJobsDescription);
    }
    if (dispatcher->agentsDescription.createNodeFnc != nullptr) {
        REDASkiplist_deleteDefaultAllocatorSafe(&dispatcher->agentsDescription);
    }
    QAVOsapiSemaphore_delete(dispatcher->groupEA);
    QAVOsapiSemaphore_delete(dispatcher->dispatcherEA);
    // The record goes last because the pool finalizers above still read the worker factory from
    // it.
    dispatcher->~QAVEventJobDispatcher();
    QAVOsapiHeap_freeStructure(dispatcher);
}

// Builds everything after the record itself; 0 with the failure logged.
int QAVEventJobDispatcher_build(QAVEventJobDispatcher *dispatcher) {
    // The chain below makes one thing per step and stops at the first failure, leaving its name
    // here. What was already made stays in the dispatcher, and the caller must pass it to
    // QAVEventJobDispatcher_free; nothing is undone in this function.
    const char *failed = nullptr;
    const QAVEventJobDispatcherProperty *property = &dispatcher->property;
    // Used only when the number of defined jobs has a limit. With a maximal of -1 the step below
    // is skipped and jobsCountSemaphore is not made, so code that uses the semaphore has to test
    // for that case.
    const QAVOsapiSemaphoreProperty slots = {0, property->definedJobsGrowth.maximal};
    // The order matters: both skiplist descriptions come before the agent and bucket pools, whose
    // initializers build skiplists on them. The worker factory, needed by the thread pool's
    // initializer, must be set before this function is called.
    if ((dispatcher->dispatcherEA = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr)) ==
        nullptr) {
        failed = "dispatcher EA";
    } else if ((dispatcher->groupEA = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr)) ==
               nullptr) {
        failed = "group EA";
    } else if (property->definedJobsGrowth.maximal != -1 &&
               (dispatcher->jobsCountSemaphore =
                    QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, &slots)) == nullptr) {
        failed = "jobs count sem";
    } else if (!REDASkiplist_newDefaultAllocatorSafe(&dispatcher->agentsDescription, REDASkiplist_LEVEL_LIMIT,
                                                     property->agentsGrowth.initial)) {
        failed = "agents skiplist description";
    } else if (!REDASkiplist_newDefaultAllocatorSafe(&dispatcher->scheduledJobsDescription,
                                                     REDASkiplist_LEVEL_LIMIT,
                                                     property->scheduledJobsGrowth.initial)) {
        failed = "scheduled jobs skiplist description";
    } else if ((dispatcher->definedJobPool = QAVEventJobDispatcher_newPool(
                    dispatcher, (int32_t)sizeof(QAVEventJobDispatcherDefinedJob),
                    &property->definedJobsGrowth, nullptr, nullptr)) == nullptr) {
        failed = "defined jobs pool";
    } else if ((dispatcher->scheduledJobPool = QAVEventJobDispatcher_newPool(
                    dispatcher, (int32_t)sizeof(QAVEventJobDispatcherScheduledJob),
                    &property->scheduledJobsGrowth, nullptr, nullptr)) == nullptr) {
        failed = "scheduled jobs pool";
    } else if ((dispatcher->groupPool =
                    QAVEventJobDispatcher_newPool(dispatcher, (int32_t)sizeof(QAVEventJobDispatcherGroup),
                                                  &property->groupsGrowth, nullptr, nullptr)) == nullptr ||
               (dispatcher->agentPool = QAVEventJobDispatcher_newPool(
                    dispatcher, (int32_t)sizeof(QAVEventJobDispatcherAgent), &property->agentsGrowth,
                    QAVEventJobDispatcherAgent_initializeBuffer,
                    QAVEventJobDispatcherAgent_finalizeBuffer)) == nullptr) {
        // Two pools share this step, so the message may also mean that the agent pool could not be
        // made.
        failed = "definedJob groups pool";
    } else if ((dispatcher->threadPool = QAVEventJobDispatcher_newPool(
                    dispatcher, (int32_t)sizeof(QAVEventJobDispatcherThread), &property->threadsGrowth,
                    QAVEventJobDispatcherThread_initializeBuffer,
                    QAVEventJobDispatcherThread_finalizeBuffer)) == nullptr) {
        failed = "execution threads pool";
    } else if ((dispatcher->tokenBucketPool = QAVEventJobDispatcher_newPool(
                    dispatcher, (int32_t)sizeof(QAVEventJobDispatcherTokenBucket),
                    &property->tokenBucketsGrowth, QAVEventJobDispatcherTokenBucket_initializeBuffer,
                    QAVEventJobDispatcherTokenBucket_finalizeBuffer)) == nullptr) {
        failed = "token buckets pool";
    }
    if (failed != nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_NEW_NAME,
                                  &QAVLOG_CREATION_FAILURE_s, failed);
        return 0;
    }
    return 1;
}

// Runs the ready agents in order. Requires: the thread EA.
void QAVEventJobDispatcherThread_runReadyAgents(QAVEventJobDispatcherThread *thread, REDAWorker *worker) {
    // The caller holds the thread EA for the whole run, job functions included. Anyone else who
    // needs that EA waits until the list is empty or the running flag is seen cleared.
    QAVEventJobDispatcher *dispatcher = thread->dispatcher;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&thread->readyAgents)) != nullptr) {
        if (!thread->running.load()) {
            return;  // stopping: what is still ready is discarded with its agents
        }
        QAVEventJobDispatcherAgent *agent = REDAInlineListNode_getRecord<QAVEventJobDispatcherAgent>(node);
        QAVEventJobDispatcherTokenBucket *bucket = agent->bucket;
        // The function gets the bytes granted to this agent and returns how many of them it did
        // not use; whole tokens of that remainder are credited to the bucket below.
        const int32_t unused = agent->jobFunction(bucket->key, thread->key, agent->key, agent->granted,
                                                  agent->scheduledJobs, worker);
        // The grant is spent once. Without the reset a later run of the agent could use the same
        // bytes again.
        agent->granted = 0;
        // Not under the bucket EA (which would come after the thread EA): the property's
        // setter stores this word atomically.
        const int32_t bytesPerToken = __atomic_load_n(&bucket->property.bytes_per_token, __ATOMIC_RELAXED);
        // Also guards the division: a bucket with zero bytes per token has no rate to convert by,
        // so nothing is returned.
        if (bytesPerToken > 0) {
            // Integer division drops the part of a token. With 1000 bytes per token, 2500 unused
            // bytes return 2 tokens and the other 500 bytes are lost; 999 unused bytes return none
            // and the group EA is not taken.
            const int32_t tokens = unused / bytesPerToken;
            if (tokens != 0 &&
                QAVEventJobDispatcher_takeEA(dispatcher->groupEA, QAVEventJobDispatcherThread_SPAWNED_NAME)) {
                // Agents of one bucket may run on different threads, so the sum is kept under the
                // group EA. If that EA cannot be taken, the tokens are not credited and the run
                // goes on.
                bucket->returnedTokens += tokens;
                QAVEventJobDispatcher_giveEA(dispatcher->groupEA, QAVEventJobDispatcherThread_SPAWNED_NAME);
            }
        }
        QAVEventJobDispatcher_findFinishedJobs(dispatcher, agent, worker);
        // Unlinked only after the function and the search for finished jobs are done, so the agent
        // stays on the ready list while it is in use. The loop always takes the first node, so it
        // moves on only through this removal.
        REDAInlineList_removeNode(&thread->readyAgents, &agent->node);
    }
}

}  // namespace

// Dispatcher ------------------------------------------------------------------------------

QAVEventJobDispatcher *QAVEventJobDispatcher_new(
    QAVClock *clock, QAVEventGenerator *eventGenerator, REDAWorkerFactory *workerFactory,
    QAVOsapiThreadFactory *threadFactory, REDAOrderedDataTypeCompareFunction tokenBucketCompare,
    REDAOrderedDataTypeCompareFunction threadCompare, REDAOrderedDataTypeCompareFunction groupCompare,
    const QAVEventJobDispatcherThreadListener *threadListener, const QAVEventJobDispatcherProperty *property,
    REDAWorker * /*worker*/) {
    // Only these three are required here. Without a thread factory a default one is made, without
    // a listener no callbacks are copied, and without a thread comparison assertThread never
    // shares threads.
    if (clock == nullptr || workerFactory == nullptr || property == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_NEW_NAME,
                                  &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    QAVEventJobDispatcher *dispatcher = nullptr;
    if (QAVOsapiHeap_allocateStructure(&dispatcher, QAVEventJobDispatcher) == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_NEW_NAME,
                                  &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(QAVEventJobDispatcher));
        return nullptr;
    }
    new (dispatcher) QAVEventJobDispatcher();
    // From here on the dispatcher works from its own copy; build reads the growth limits from it
    // rather than from the argument.
    dispatcher->property = *property;
    // The refill callback gets the dispatcher back through listenerData, so this listener must not
    // be used after the dispatcher is deleted.
    dispatcher->refillListener.onEvent = QAVEventJobDispatcher_onAddTokens;
    dispatcher->refillListener.listenerData = dispatcher;
    dispatcher->eventGenerator = eventGenerator;
    dispatcher->workerFactory = workerFactory;
    dispatcher->clock = clock;
    dispatcher->tokenBucketCompare = tokenBucketCompare;
    dispatcher->threadCompare = threadCompare;
    dispatcher->groupCompare = groupCompare;
    if (threadListener != nullptr) {
        dispatcher->threadListener = *threadListener;
    }
    REDAInlineList_init(&dispatcher->threads);
    REDAInlineList_init(&dispatcher->tokenBuckets);
    REDAInlineList_init(&dispatcher->groups);
    // Settled before build, but a failure here already goes through QAVEventJobDispatcher_free,
    // since the record has been constructed and must be destroyed, not just released.
    if (threadFactory != nullptr) {
        dispatcher->threadFactory = threadFactory;
    } else if ((dispatcher->threadFactory = QAVOsapiThreadFactory_newDefault()) != nullptr) {
        dispatcher->threadFactoryCreated = 1;
    } else {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_NEW_NAME,
                                  &QAVLOG_CREATION_FAILURE_s, "thread factory");
        QAVEventJobDispatcher_free(dispatcher);
        return nullptr;
    }
    if (!QAVEventJobDispatcher_build(dispatcher)) {
        QAVEventJobDispatcher_free(dispatcher);
        return nullptr;
    }
    // Set last, once everything exists. The state then moves one way, from RUNNING to STOPPING in
    // preShutdownWakeup and to SHUT_DOWN in shutdown, and each of the calls that end the
    // dispatcher refuses to work in any state but the one it expects.
    dispatcher->state.store(QAVEventJobDispatcher_STATE_RUNNING);
    return dispatcher;
}

int QAVEventJobDispatcher_preShutdownWakeup(QAVEventJobDispatcher *dispatcher, REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_PRE_SHUTDOWN_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    // A second call fails here, because the first one has left the state at STOPPING.
    if (dispatcher->state.load() != QAVEventJobDispatcher_STATE_RUNNING) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s, "wrong state");
        ok = 0;
    } else {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->tokenBuckets); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherTokenBucket *bucket =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherTokenBucket>(node);
            // One bucket that cannot be locked makes the result 0 but does not stop the walk: the
            // other buckets are still marked, the threads are woken and the state still changes.
            if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
                ok = 0;
                continue;
            }
            bucket->alive = 0;
            QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->threads); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherThread *thread =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherThread>(node);
            // The flag must be cleared before the give. In the other order a thread could wake,
            // find itself still running and go back to sleep with its only wake-up used. The
            // reference count is left alone, which is how the ending loop knows to keep the
            // record.
            thread->running.store(0);
            QAVOsapiSemaphore_give(thread->unblockSemaphore);
        }
        dispatcher->state.store(QAVEventJobDispatcher_STATE_STOPPING);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return ok;
}

int QAVEventJobDispatcher_shutdown(QAVEventJobDispatcher *dispatcher, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_SHUTDOWN_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    const char *failed = nullptr;
    // On any failure below the state stays STOPPING, so a later call passes this test and carries
    // on with whatever is still listed.
    if (dispatcher->state.load() != QAVEventJobDispatcher_STATE_STOPPING) {
        failed = "wrong state";
    }
    REDAInlineListNode *node;
    // The first node is read afresh each time, so the loop ends only because a successful
    // destruction takes the group off the list. The bucket loop below relies on the same.
    while (failed == nullptr && (node = REDAInlineList_getFirst(&dispatcher->groups)) != nullptr) {
        if (!QAVEventJobDispatcher_destroyGroup(
                dispatcher, REDAInlineListNode_getRecord<QAVEventJobDispatcherGroup>(node), worker)) {
            failed = "destroy group";
        }
    }
    while (failed == nullptr && (node = REDAInlineList_getFirst(&dispatcher->tokenBuckets)) != nullptr) {
        QAVEventJobDispatcherTokenBucket *bucket =
            REDAInlineListNode_getRecord<QAVEventJobDispatcherTokenBucket>(node);
        // Passive, so that destruction frees it now rather than at a refill that will not come.
        if (QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
            bucket->property.isPassive = 1;
            QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
        }
        if (!QAVEventJobDispatcher_destroyTokenBucket(dispatcher, bucket, worker)) {
            failed = "destroy token bucket";
        }
    }
    // Threads come last because destroyThread refuses one that still has agents. The next node is
    // read beforehand, as the record may be freed at once; restarting from the first node would
    // not do, since a thread still ending stays listed.
    for (node = REDAInlineList_getFirst(&dispatcher->threads); failed == nullptr && node != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        if (!QAVEventJobDispatcher_destroyThread(
                dispatcher, REDAInlineListNode_getRecord<QAVEventJobDispatcherThread>(node), worker)) {
            failed = "destroy thread";
        }
        node = next;
    }
    // Given back before the wait below: an ending thread needs this EA to unlink its record, so
    // holding it would keep the list from ever emptying.
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    if (failed != nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s, failed);
        return 0;
    }
    // The threads of their own unlink their records as they end; the records (and the
    // dispatcher) must outlive them. No time limit: a thread ends only after its job function.
    uint32_t waitedMs = 0;
    for (;;) {
        if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
            return 0;
        }
        // An empty list means that each loop has passed its last use of its record. The state
        // changes under the same hold of the EA as the count, so the two agree.
        const int32_t remaining = REDAInlineList_getSize(&dispatcher->threads);
        if (remaining == 0) {
            dispatcher->state.store(QAVEventJobDispatcher_STATE_SHUT_DOWN);
        }
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
        if (remaining == 0) {
            return 1;
        }
        QAVClockTime poll;
        QAVClockTime_fromMilliseconds(&poll, QAVEventJobDispatcher_STOP_POLL_MS);
        QAVOsapiThread_sleep(&poll);
        waitedMs += QAVEventJobDispatcher_STOP_POLL_MS;
        // Counts the sleeps asked for, not measured time. If the period were 5 seconds, a warning
        // would come after every 500 polls of 10 ms, giving 5, 10, 15 and so on as the seconds
        // waited.
        if (waitedMs % (uint32_t)(QAVEvent_STILL_WAITING_PERIOD_SEC * 1000) == 0) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_WARNING, METHOD, &QAVEVENT_THREAD_STILL_WAITING_sd,
                                      "job dispatcher threads to end", (int)(waitedMs / 1000));
        }
    }
}

int QAVEventJobDispatcher_delete(QAVEventJobDispatcher *dispatcher, REDAWorker * /*worker*/) {
    // No EA is taken: in this state the thread list has been seen empty, and the EA itself is
    // about to be deleted. The caller must see to it that no one else is still using the
    // dispatcher.
    if (dispatcher->state.load() != QAVEventJobDispatcher_STATE_SHUT_DOWN) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_DELETE_NAME,
                                  &QAVLOG_ANY_FAILURE_s, "wrong state");
        return 0;
    }
    QAVEventJobDispatcher_free(dispatcher);
    return 1;
}

// Threads -----------------------------------------------------------------------------------

QAVEventJobDispatcherThread *QAVEventJobDispatcher_assertThread(
    QAVEventJobDispatcher *dispatcher, const void *key, REDAExclusiveArea *eaBeforeAgentFncs,
    const QAVEventJobDispatcherThreadSettings *settings, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ASSERT_THREAD_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return nullptr;
    }
    QAVEventJobDispatcherThread *found = nullptr;
    // Without a comparison no key can match, so each call makes a new thread.
    if (dispatcher->threadCompare != nullptr) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->threads); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherThread *thread =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherThread>(node);
            // A destroyed thread stays listed until its loop has ended.
            if (thread->running.load() && dispatcher->threadCompare(thread->key, key) == 0) {
                found = thread;
                // Each successful call adds one reference that removeThread must give back. For a
                // thread found here, the settings and area passed in are ignored; those of the
                // first caller stay in force.
                ++found->referenceCount;
                break;
            }
        }
    }
    if (found == nullptr) {
        // Made under the same hold of the EA as the search, so two callers with one key cannot
        // both miss and make a thread each.
        found = QAVEventJobDispatcher_createThread(dispatcher, key, eaBeforeAgentFncs, settings, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return found;
}

int QAVEventJobDispatcher_removeThread(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherThread *thread,
                                       REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_REMOVE_THREAD_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    // The thread is destroyed only with its last reference. After a success the record may already
    // be back in the pool, so it is not touched again; a refusal, because agents are still
    // attached, puts the count back from 0 to 1.
    if (--thread->referenceCount == 0 && !QAVEventJobDispatcher_destroyThread(dispatcher, thread, worker)) {
        ++thread->referenceCount;  // still in use: a later remove may try again
        ok = 0;
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return ok;
}

QAVEventJobDispatcherThread *QAVEventJobDispatcher_createThread(
    QAVEventJobDispatcher *dispatcher, const void *key, REDAExclusiveArea *eaBeforeAgentFncs,
    const QAVEventJobDispatcherThreadSettings *settings, REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_CREATE_THREAD_NAME;
    QAVEventJobDispatcherThread *thread =
        static_cast<QAVEventJobDispatcherThread *>(REDAFastBufferPool_getBuffer(dispatcher->threadPool));
    // Besides an exhausted pool this catches a record whose initializer could not make one of its
    // parts; such a record goes back to the pool unused.
    if (thread == nullptr || thread->worker == nullptr || thread->unblockSemaphore == nullptr ||
        thread->threadEA == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "thread buffer badly initialized");
        if (thread != nullptr) {
            REDAFastBufferPool_returnBuffer(dispatcher->threadPool, thread);
        }
        return nullptr;
    }
    // These fields are filled in before the system thread is started, because the new thread reads
    // the running flag and the area without taking the dispatcher EA. The caller must hold that
    // EA.
    thread->settings = *settings;
    thread->referenceCount = 1;
    thread->running.store(1);
    thread->agentCount = 0;
    QAVEventJobDispatcher_copyKey(thread->key, key);
    thread->eaBeforeAgentFncs = eaBeforeAgentFncs;
    thread->thread = nullptr;
    // A passive thread is only a record: no system thread is started, its thread pointer stays
    // null, and destroyThread can free it at once.
    if (!settings->isPassive) {
        char name[64];
        if (dispatcher->property.nameKind != 0) {
            // The last number is the count of threads listed before this one. With A 7, B 2 and
            // three threads listed, the name is rDsp007p2t3.
            snprintf(name, sizeof(name), "rDsp%03dp%dt%d", dispatcher->property.nameNumberA,
                     dispatcher->property.nameNumberB, REDAInlineList_getSize(&dispatcher->threads));
        } else {
            // Here the second number is in hexadecimal and has no letter before it: A 7, B 26 and
            // three threads listed give rDsp0071at3.
            snprintf(name, sizeof(name), "rDsp%03d%xt%d", dispatcher->property.nameNumberA,
                     (unsigned)dispatcher->property.nameNumberB,
                     REDAInlineList_getSize(&dispatcher->threads));
        }
        QAVEventJobDispatcher_log(QAVLog_LEVEL_LOCAL, METHOD, &QAVEVENT_JOB_DISPATCHER_STARTING_sdd, name,
                                  settings->priority, settings->stackSize);
        thread->thread = QAVOsapiThreadFactory_createThread(
            dispatcher->threadFactory, name, settings->priority, settings->options, settings->stackSize,
            &settings->cpuBitmap, QAVEventJobDispatcherThread_spawnedFnc, thread);
        if (thread->thread == nullptr) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s, name);
            // The record is not yet listed and holds no reference to the area, so returning it to
            // the pool undoes everything.
            REDAFastBufferPool_returnBuffer(dispatcher->threadPool, thread);
            return nullptr;
        }
    }
    // The area outlives every entry the thread may still make: a thread woken for a job just as
    // its owner goes enters it after the owner has let it go, and the database's cleanup would
    // destroy an area no one holds a reference to (the thread then waited on freed memory, and a
    // participant's deletion waited on the thread for ever).
    if (eaBeforeAgentFncs != nullptr) {
        // Taken after the last step that can fail, so the error returns above have nothing to
        // release. QAVEventJobDispatcherThread_free gives it back.
        REDAExclusiveArea_addReference(eaBeforeAgentFncs);
    }
    // The new thread may already be running, but it cannot reach the code that unlinks its record
    // before this is done, because that needs the dispatcher EA held here.
    REDAInlineList_addNodeToFront(&dispatcher->threads, &thread->node);
    return thread;
}

namespace {

// A thread record leaves the list and goes back to the pool with its reference to its area
// (under the dispatcher's area).
void QAVEventJobDispatcherThread_free(QAVEventJobDispatcher *dispatcher,
                                      QAVEventJobDispatcherThread *thread) {
    if (thread->eaBeforeAgentFncs != nullptr) {
        REDAExclusiveArea_removeReference(thread->eaBeforeAgentFncs);
        thread->eaBeforeAgentFncs = nullptr;
    }
    // Unlinked before the return, since the pool may hand the record out again straight away and
    // its node would then be linked anew.
    REDAInlineList_removeNode(&dispatcher->threads, &thread->node);
    REDAFastBufferPool_returnBuffer(dispatcher->threadPool, thread);
}

}  // namespace

int QAVEventJobDispatcher_destroyThread(QAVEventJobDispatcher *dispatcher,
                                        QAVEventJobDispatcherThread *thread, REDAWorker * /*worker*/) {
    // Agents refer to the thread they run on, so it is refused while any are attached, and nothing
    // has been changed by then. The caller holds the dispatcher EA, which also guards the count
    // and pointer used below.
    if (thread->agentCount > 0) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_WARNING, QAVEventJobDispatcher_DESTROY_THREAD_NAME,
                                  &QAVLOG_ANY_FAILURE_s,
                                  "thread must have no associated agents when deleting");
        return 0;
    }
    // Must come before the give, so that the woken loop sees the flag cleared and ends instead of
    // waiting again.
    thread->running.store(0);
    thread->referenceCount = 0;  // tells an ending loop to free the record
    QAVOsapiSemaphore_give(thread->unblockSemaphore);
    // Either side may come first, and the dispatcher EA decides. If the loop has already ended,
    // its thread pointer is null and the record is freed here; if not, the loop later finds the
    // count at 0 and frees it. Either way it is freed once. After a free the caller must not use
    // the record.
    if (thread->settings.isPassive || thread->thread == nullptr) {
        QAVEventJobDispatcherThread_free(dispatcher, thread);
    }
    return 1;
}

void *QAVEventJobDispatcherThread_spawnedFnc(void *parameter) {
    const char *const METHOD = QAVEventJobDispatcherThread_SPAWNED_NAME;
    QAVEventJobDispatcherThread *thread = static_cast<QAVEventJobDispatcherThread *>(parameter);
    QAVEventJobDispatcher *dispatcher = thread->dispatcher;
    // The worker belongs to the record, so it must not be used once the record has gone back to
    // the pool; this is why the stop callback below runs before that.
    REDAWorker *worker = thread->worker;
    ADVLOGLogger_setCurrentWorker(worker);
    if (dispatcher->threadListener.onThreadStarted != nullptr) {
        dispatcher->threadListener.onThreadStarted(dispatcher,
                                                   dispatcher->threadListener.onThreadStartedParam, worker);
    }
    // The idle wait has no time limit by nature: nothing is due until tokens or a stop arrive.
    while (QAVEventJobDispatcher_takeEA(thread->unblockSemaphore, METHOD) && thread->running.load()) {
        // The area is entered before the thread EA and left after it. Code that holds both must
        // keep this order, or it could deadlock with this loop.
        REDAExclusiveArea *ea = thread->eaBeforeAgentFncs;
        if (ea != nullptr && !REDAWorker_enterExclusiveArea(worker, nullptr, ea)) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            break;
        }
        const int locked = QAVEventJobDispatcher_takeEA(thread->threadEA, METHOD);
        if (locked) {
            QAVEventJobDispatcherThread_runReadyAgents(thread, worker);
            QAVEventJobDispatcher_giveEA(thread->threadEA, METHOD);
        }
        if (ea != nullptr && !REDAWorker_leaveExclusiveArea(worker, nullptr, ea)) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            break;
        }
        // Tested only after the area has been left, so a failure to take the thread EA does not
        // end the loop with the area still held.
        if (!locked) {
            break;
        }
    }
    // The creator stores the system thread record under the dispatcher EA, after the start.
    QAVOsapiThread *systemThread = nullptr;
    // Waiting for this EA also covers a thread told to stop right after its start: createThread
    // holds the EA until the pointer has been stored.
    if (QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        systemThread = thread->thread;
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    }
    QAVOsapiThreadFactory_destroyThread(dispatcher->threadFactory, systemThread);
    // Called with no EA held, so a slow callback does not block the dispatcher. The record is
    // still listed at this point, which keeps shutdown waiting until the callback has returned.
    if (dispatcher->threadListener.onThreadStopped != nullptr) {
        dispatcher->threadListener.onThreadStopped(dispatcher,
                                                   dispatcher->threadListener.onThreadStoppedParam, worker);
    }
    if (QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        thread->thread = nullptr;  // ended
        // A count of 0 means destroyThread has already run and left the record to this loop.
        // Otherwise the record stays, and clearing its flag also covers a loop that broke off on
        // an error while still marked as running: assertThread then no longer hands it out.
        if (thread->referenceCount == 0) {
            QAVEventJobDispatcherThread_free(dispatcher, thread);
        } else {
            // Stopped without being destroyed (pre-shutdown wake-up): agents and owners still
            // hold the record, which its destruction frees.
            thread->running.store(0);
        }
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    }
    return nullptr;
}
