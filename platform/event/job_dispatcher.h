#pragma once
// The job dispatcher: the middleware's asynchronous sending. A producer defines jobs in a
// group, schedules each defined job on one or more agents (token_bucket.h) and finalizes it
// when it will not schedule it again. Agents live in token buckets, which hand out tokens;
// an agent that holds tokens for its scheduled jobs is run by its execution thread, which
// calls the agent's job function. This header holds the dispatcher, its threads, groups and
// defined jobs; token_bucket.h holds buckets, agents, scheduled jobs and token distribution.
//
// Locks, always taken in this order (every one a re-entrant mutex-kind semaphore):
//   dispatcher EA  the thread, bucket and group lists and every reference count;
//   bucket EA      (one, or all in list order) a bucket's tokens and its agents skiplist;
//   thread EA      (one, or all) its ready list, the scheduled-jobs skiplists of its agents,
//                  their need and grant; job functions run with it held;
//   group EA       one for the whole dispatcher: all groups and defined jobs, the pools of
//                  defined and scheduled jobs and the buckets' returned tokens.
// The slot semaphores of defineJob are taken outside any EA.
//
// Dispatcher states: 1 running -> 2 stopping (QAVEventJobDispatcher_preShutdownWakeup: threads
// told to stop, buckets marked dead) -> 4 shut down (QAVEventJobDispatcher_shutdown: groups,
// buckets and threads destroyed, every thread of its own ended) -> deleted
// (QAVEventJobDispatcher_delete). The owner stops the event generator's thread before deleting
// the dispatcher, so that no refill event runs afterwards.
//
// Defined job: defined -> scheduled on agents (count above 0) -> processed (started) ->
// finished (finalized) -> destroyed when finished with no scheduled instance left; or pruned
// to make room for a new job, or dropped with the agents or the group that held it.

#include <atomic>
#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/event/timer.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/skiplist.h"

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAExclusiveArea;

struct QAVEventJobDispatcher;
struct QAVEventJobDispatcherGroup;

// Message of the job dispatcher (module 0x06, submodule 7).
extern const QAVLogMessageTemplate QAVEVENT_JOB_DISPATCHER_STARTING_sdd;  // 0x02067000
// "job dispatcher thread starting up: name=%s, priority=%d, stack=%dB\n"

// Bytes of every key (threads, groups, defined jobs, buckets, agents) and of a scheduled
// job's storage. A key given by address is copied whole; a key not given reads as zeros.
constexpr int32_t QAVEventJobDispatcher_KEY_SIZE = 32;

constexpr int32_t QAVEventJobDispatcher_STATE_RUNNING = 1;
constexpr int32_t QAVEventJobDispatcher_STATE_STOPPING = 2;
constexpr int32_t QAVEventJobDispatcher_STATE_SHUT_DOWN = 4;

// Results of defineJob and scheduleJob.
constexpr int32_t QAVEventJobDispatcher_RESULT_OK = 0;
constexpr int32_t QAVEventJobDispatcher_RESULT_FAILURE = 1;
constexpr int32_t QAVEventJobDispatcher_RESULT_EXISTS =
    2;  // an equal job (defineJob), already scheduled (scheduleJob)

// Group pruning kinds: how defineJob makes room in a full group.
constexpr int32_t QAVEventJobDispatcher_PRUNE_OLDEST_UNSTARTED = 0;
constexpr int32_t QAVEventJobDispatcher_PRUNE_TIMEOUT = 1;

// Group events, reported to the group listener when their bit is in the event mask.
constexpr int32_t QAVEventJobDispatcher_EVENT_JOB_COMPLETED = 1;  // destroyed after completion
constexpr int32_t QAVEventJobDispatcher_EVENT_JOB_DROPPED = 2;    // destroyed after being dropped
constexpr int32_t QAVEventJobDispatcher_EVENT_JOB_PRUNED = 4;
constexpr int32_t QAVEventJobDispatcher_EVENT_GROUP_EMPTY = 8;  // reported without a job key

// Two 32-bit words that the bucket's priority comparison orders (an expiry time, a sequence
// number); the dispatcher only copies them.
struct QAVEventJobDispatcherPriority {
    int32_t high;
    uint32_t low;
};

struct QAVEventJobDispatcherProperty {
    int32_t reserved;  // not read by the dispatcher (the passive facade sets it to 1)
    // Pool growths. The maximal count of defined jobs, when not -1, is also the
    // dispatcher-wide limit of defined jobs; the initial counts of scheduled jobs and of agents
    // are the expected sizes of the two skiplist descriptions.
    REDAFastBufferPoolGrowthProperty definedJobsGrowth;
    REDAFastBufferPoolGrowthProperty scheduledJobsGrowth;
    REDAFastBufferPoolGrowthProperty agentsGrowth;
    REDAFastBufferPoolGrowthProperty groupsGrowth;
    REDAFastBufferPoolGrowthProperty threadsGrowth;
    REDAFastBufferPoolGrowthProperty tokenBucketsGrowth;
    // Threads are named "rDsp%03dp%dt%d" with A, B and their index when nameKind is not 0,
    // else "rDsp%03d%xt%d".
    int32_t nameNumberA;
    int32_t nameNumberB;
    int32_t nameKind;
};

// Every pool {2, -1, -1}, name numbers 0.
constexpr QAVEventJobDispatcherProperty QAVEventJobDispatcherProperty_DEFAULT = {
    0, {2, -1, -1}, {2, -1, -1}, {2, -1, -1}, {2, -1, -1}, {2, -1, -1}, {2, -1, -1}, 0, 0, 0};

// Called on every dispatcher thread with its worker: onThreadStarted before its first job
// function, onThreadStopped after its last. Either may be NULL.
typedef void (*QAVEventJobDispatcherThreadListenerFunction)(QAVEventJobDispatcher *dispatcher,
                                                            void *parameter, REDAWorker *worker);
struct QAVEventJobDispatcherThreadListener {
    QAVEventJobDispatcherThreadListenerFunction onThreadStarted;
    void *onThreadStartedParam;
    QAVEventJobDispatcherThreadListenerFunction onThreadStopped;
    void *onThreadStoppedParam;
};

// event: QAVEventJobDispatcher_EVENT_*; jobKey NULL for the group-empty event. Called with the
// group EA held (and possibly others), on whichever thread retires, drops or prunes the job.
typedef void (*QAVEventJobDispatcherGroupListener)(QAVEventJobDispatcherGroup *group, const void *groupKey,
                                                   const void *jobKey, int32_t event, REDAWorker *worker);

struct QAVEventJobDispatcherGroupProperty {
    int32_t maximalJobs;  // defined jobs the group may hold at once; -1 unlimited
    int32_t pruningKind;  // QAVEventJobDispatcher_PRUNE_*
    int32_t eventMask;    // QAVEventJobDispatcher_EVENT_* bits reported to the listener
};

// Under the group EA.
struct QAVEventJobDispatcherGroup {
    REDAInlineListNode node;  // in the dispatcher's group list; must stay first
    int32_t referenceCount;   // under the dispatcher EA
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    QAVEventJobDispatcherGroupProperty property;
    REDAOrderedDataTypeCompareFunction jobCompare;  // on job keys; NULL: every job is new
    REDAInlineList definedJobs;                     // oldest at the head
    QAVEventJobDispatcherGroupListener listener;    // may be NULL
    QAVOsapiSemaphore *jobsCountSemaphore;          // counting, free slots; NULL when unlimited
};

// Under the group EA.
struct QAVEventJobDispatcherDefinedJob {
    REDAInlineListNode node;  // in the group's definedJobs; must stay first
    int32_t scheduledCount;   // scheduled instances on agents
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    QAVEventJobDispatcherGroup *group;
    QAVEventJobDispatcherPriority *priority;  // &priorityStorage, or NULL when absent
    QAVEventJobDispatcherPriority priorityStorage;
    int32_t size;      // in the units that tokens buy
    int32_t started;   // some scheduled instance was partly or fully processed
    int32_t finished;  // set by QAVEventJobDispatcher_finalizeJob
    int32_t dropped;   // its scheduled instances were discarded with an agent or the group
};

// What a thread is made with; copied at creation.
struct QAVEventJobDispatcherThreadSettings {
    int32_t isPassive;  // no operating-system thread of its own
    int32_t priority;   // portable, -15 to 15
    int32_t stackSize;  // bytes; 0 is the system default
    uint32_t options;   // DDS_THREAD_SETTINGS_* bits
    QAVOsapiCpuBitmap cpuBitmap;
};

struct QAVEventJobDispatcherThread {
    REDAInlineListNode node;  // in the dispatcher's thread list; must stay first
    QAVEventJobDispatcherThreadSettings settings;
    int32_t referenceCount;        // under the dispatcher EA
    std::atomic<int32_t> running;  // cleared (dispatcher EA held) to end the thread's loop
    int32_t agentCount;            // under the dispatcher EA
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    REDAExclusiveArea *eaBeforeAgentFncs;  // entered around each batch of job functions; may be NULL
    QAVOsapiThread *thread;  // from the thread factory; NULL for a passive thread and once the loop ended
    // Made once per pool record and kept while the record is free.
    REDAWorker *worker;                   // named "rDsp"
    QAVOsapiSemaphore *unblockSemaphore;  // binary; given when agents become ready or to stop
    QAVOsapiSemaphore *threadEA;          // mutex kind
    REDAInlineList readyAgents;           // under threadEA; FIFO of QAVEventJobDispatcherAgent
    QAVEventJobDispatcher *dispatcher;
};

struct QAVEventJobDispatcher {
    QAVEventJobDispatcherProperty property;
    QAVEventGeneratorListener refillListener;  // onEvent = QAVEventJobDispatcher_onAddTokens
    QAVEventGenerator *eventGenerator;         // refill events of the periodic buckets
    QAVOsapiThreadFactory *threadFactory;
    int32_t threadFactoryCreated;  // 1 when the dispatcher made (and deletes) the factory
    REDAWorkerFactory *workerFactory;
    QAVClock *clock;
    REDAOrderedDataTypeCompareFunction tokenBucketCompare;  // on keys; NULL: every assert creates
    REDAOrderedDataTypeCompareFunction threadCompare;
    REDAOrderedDataTypeCompareFunction groupCompare;
    std::atomic<int32_t> state;  // QAVEventJobDispatcher_STATE_*; written under the dispatcher EA
    QAVEventJobDispatcherThreadListener threadListener;
    // Under the dispatcher EA; new elements go to the head.
    REDAInlineList threads;
    REDAInlineList tokenBuckets;
    REDAInlineList groups;
    // The pools of threads, buckets, groups and agents are used under the dispatcher EA; those
    // of defined and scheduled jobs under the group EA.
    REDAFastBufferPool *threadPool;
    REDAFastBufferPool *tokenBucketPool;
    REDAFastBufferPool *groupPool;
    REDAFastBufferPool *agentPool;
    REDAFastBufferPool *definedJobPool;
    REDAFastBufferPool *scheduledJobPool;
    // Shared by the lists of all buckets (agents) and all agents (scheduled jobs), which are
    // guarded by different EAs: the allocators take their own mutex.
    REDASkiplistDescription agentsDescription;
    REDASkiplistDescription scheduledJobsDescription;
    QAVOsapiSemaphore *jobsCountSemaphore;  // counting, free defined-job slots; NULL when unlimited
    QAVOsapiSemaphore *dispatcherEA;        // mutex kind
    QAVOsapiSemaphore *groupEA;             // mutex kind
};

// Dispatcher ------------------------------------------------------------------------------

// A running dispatcher, or NULL after undoing what was built ("!create %s\n" naming the part).
// clock, workerFactory and property are required ("!precondition\n"). threadFactory NULL: a default
// factory that the dispatcher owns. The three comparisons and the thread listener may be NULL.
QAVEventJobDispatcher *QAVEventJobDispatcher_new(
    QAVClock *clock, QAVEventGenerator *eventGenerator, REDAWorkerFactory *workerFactory,
    QAVOsapiThreadFactory *threadFactory, REDAOrderedDataTypeCompareFunction tokenBucketCompare,
    REDAOrderedDataTypeCompareFunction threadCompare, REDAOrderedDataTypeCompareFunction groupCompare,
    const QAVEventJobDispatcherThreadListener *threadListener, const QAVEventJobDispatcherProperty *property,
    REDAWorker *worker);

// In state 1: marks every token bucket dead, tells every thread to stop and wakes it, state 2;
// 1. Otherwise "!%s\n" "wrong state" and 0. Returns without waiting for the threads.
int QAVEventJobDispatcher_preShutdownWakeup(QAVEventJobDispatcher *dispatcher, REDAWorker *worker);

// In state 2: destroys every group, every token bucket and every thread, then waits until
// every thread of its own has left its loop (a thread ends after the job function it is in;
// while that lasts long QAVEVENT_THREAD_STILL_WAITING_sd is logged every few seconds), state 4;
// 1. A bucket or thread that still has agents cannot be destroyed: "!%s\n" with "destroy
// token bucket" or "destroy thread", 0. Another state: "wrong state", 0.
int QAVEventJobDispatcher_shutdown(QAVEventJobDispatcher *dispatcher, REDAWorker *worker);

// Only in state 4 ("!%s\n" "wrong state", 0): frees everything the dispatcher made; 1.
int QAVEventJobDispatcher_delete(QAVEventJobDispatcher *dispatcher, REDAWorker *worker);

// Threads -----------------------------------------------------------------------------------

// The thread whose key the thread comparison reports equal (reference count incremented), or
// a new one, started unless settings->isPassive. key may be NULL (zeros); eaBeforeAgentFncs
// may be NULL. NULL on failure.
QAVEventJobDispatcherThread *QAVEventJobDispatcher_assertThread(
    QAVEventJobDispatcher *dispatcher, const void *key, REDAExclusiveArea *eaBeforeAgentFncs,
    const QAVEventJobDispatcherThreadSettings *settings, REDAWorker *worker);
// Drops one reference; the last destroys the thread, which is refused (warning "thread must
// have no associated agents when deleting", 0, the reference kept) while it has agents.
int QAVEventJobDispatcher_removeThread(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherThread *thread,
                                       REDAWorker *worker);

// Groups and defined jobs ----------------------------------------------------------------

// The group whose key the group comparison reports equal (reference count incremented), or a
// new one. key may be NULL (zeros). NULL on failure.
QAVEventJobDispatcherGroup *QAVEventJobDispatcher_assertGroup(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction jobCompare,
    QAVEventJobDispatcherGroupListener listener, const void *key,
    const QAVEventJobDispatcherGroupProperty *groupProperty, REDAWorker *worker);
// Drops one reference; the last destroys the group with every job it still holds (their
// scheduled instances disappear from every agent). 1 on success.
int QAVEventJobDispatcher_removeGroup(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group,
                                      REDAWorker *worker);

// The defined job, with *outStatus 0 (defined) or 2 (an equal job of a group with a job
// comparison: that job, its finished flag cleared); NULL with status 1 when no room was made.
// priority may be NULL (absent); key may be NULL (zeros). timeout is for groups that prune by
// timeout: NULL tries once (1 ms), an infinite one waits until a slot frees or the dispatcher
// leaves state 1 (logging QAVEVENT_THREAD_STILL_WAITING_sd every few seconds).
QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_defineJob(
    QAVEventJobDispatcher *dispatcher, int32_t *outStatus, QAVEventJobDispatcherGroup *group,
    const QAVEventJobDispatcherPriority *priority, int32_t size, const QAVClockTime *timeout, const void *key,
    REDAWorker *worker);

// Marks the job finished; a job with no scheduled instance is destroyed at once. 1 on success.
int QAVEventJobDispatcher_finalizeJob(QAVEventJobDispatcher *dispatcher,
                                      QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker);

// Whether the group holds a defined job, and the priority (when present), size and key of that
// job into the outputs that are not NULL. selector 0: the oldest job of the group. selector not
// 0: the oldest job that is still pending, that is all but the jobs that are finished and have
// no scheduled instance left (the job whose retirement is being reported to the group listener
// is one of those). Takes the group EA unless groupLocked. 0 only when the EA cannot be taken.
int QAVEventJobDispatcher_getFirstDefinedJob(QAVEventJobDispatcher *dispatcher, int *outHasJob,
                                             QAVEventJobDispatcherPriority *outPriority, int32_t *outSize,
                                             void *outKey, QAVEventJobDispatcherGroup *group, int selector,
                                             int groupLocked, REDAWorker *worker);

// Steps of the operations above, for the dispatcher's own files --------------------------

// Requires: the dispatcher EA.
QAVEventJobDispatcherThread *QAVEventJobDispatcher_createThread(
    QAVEventJobDispatcher *dispatcher, const void *key, REDAExclusiveArea *eaBeforeAgentFncs,
    const QAVEventJobDispatcherThreadSettings *settings, REDAWorker *worker);
// Requires: the dispatcher EA. A passive thread (or one whose loop already ended) goes back to
// the pool at once, a running thread of its own when its loop ends.
int QAVEventJobDispatcher_destroyThread(QAVEventJobDispatcher *dispatcher,
                                        QAVEventJobDispatcherThread *thread, REDAWorker *worker);
// The loop of a thread of its own; the argument is its QAVEventJobDispatcherThread.
void *QAVEventJobDispatcherThread_spawnedFnc(void *thread);

// Requires: the dispatcher EA.
QAVEventJobDispatcherGroup *QAVEventJobDispatcher_createGroup(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction jobCompare,
    QAVEventJobDispatcherGroupListener listener, const void *key,
    const QAVEventJobDispatcherGroupProperty *groupProperty, REDAWorker *worker);
// Requires: the dispatcher EA.
int QAVEventJobDispatcher_destroyGroup(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group,
                                       REDAWorker *worker);
// A free defined-job record with its group and dispatcher slots taken, or NULL. No EA held.
QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_pruneJobTimeout(QAVEventJobDispatcher *dispatcher,
                                                                       QAVEventJobDispatcherGroup *group,
                                                                       const QAVClockTime *timeout);
QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_pruneJobOldestUnstarted(
    QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group, REDAWorker *worker);
// Requires: the group EA. Refused ("!%s\n" "definedJob still executing", 0) unless the job is
// finished and has no scheduled instance.
int QAVEventJobDispatcher_destroyJob(QAVEventJobDispatcher *dispatcher,
                                     QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker);
