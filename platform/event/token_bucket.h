#pragma once
// Rate control of the job dispatcher: token buckets, their agents and the agents' scheduled
// jobs.
//
// A periodic bucket is refilled by an event of the dispatcher's event generator, each refill due a
// period after the one before was due (so the rate holds however late the event thread fires);
// a passive one only by QAVEventJobDispatcher_addTokens. A periodic bucket with nothing to do
// (full, no agent waiting for tokens) lets its event end rather than wake the event thread every
// period for nothing; scheduling a job on one of its agents, or a new property, posts it again. After each
// refill the tokens are shared among the bucket's agents, highest priority first and evenly among agents of
// equal priority, as far as each needs them for its scheduled jobs. An agent that received tokens goes on the
// ready list of its thread, which calls its job function with the amount granted (tokens times
// bytes_per_token); the scheduled jobs whose size is used up are retired, and the part of the
// grant the function did not use comes back to the bucket at its next refill.
//
// Locks (see job_dispatcher.h for the order): distribution runs with the bucket EA held and
// takes one thread EA at a time; a job function runs under its thread's EA, which serialises
// it with distribution and scheduling for the agents of that thread.

#include <cstdint>

#include "platform/event/job_dispatcher.h"
#include "platform/reda/sequence_number.h"

struct QAVEventJobDispatcherAgent;

struct QAVEventJobDispatcherTokenBucketProperty {
    int32_t isPassive;                 // no refill event; fixed for the bucket's life
    int32_t bytes_per_token;           // units of job size one token buys; -1: a token covers any need
    int32_t max_tokens;                // -1 unlimited
    int32_t tokens_added_per_period;   // -1: fill up to max_tokens
    int32_t tokens_leaked_per_period;  // -1: all
    QAVClockTime period;
};

// Under the bucket EA, but for the reference count (dispatcher EA) and returnedTokens (group EA).
struct QAVEventJobDispatcherTokenBucket {
    REDAInlineListNode node;  // in the dispatcher's bucket list; must stay first
    QAVEventJobDispatcherTokenBucketProperty property;
    int32_t referenceCount;
    int32_t alive;  // cleared when the bucket is to disappear
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    REDAOrderedDataTypeCompareFunction agentCompare;  // on agent keys; NULL: every assert creates
    // On priorities, either of which may be NULL; positive: the first is greater (runs first).
    REDAOrderedDataTypeCompareFunction priorityCompare;
    int32_t tokens;          // -1 unlimited
    int32_t returnedTokens;  // credited back by job functions, added at the next refill
    // Ordered by QAVEventJobDispatcher_compareAgents. Made once per pool record, like the EA.
    REDASkiplist *agents;
    QAVOsapiSemaphore *bucketEA;  // mutex kind
    // Set when the refill event ended because a further refill would change nothing (the
    // bucket idle), or because the bucket died: no event refers to the bucket while it is set.
    // refillDue: when that refill would have been due next, the grid a restart keeps to.
    int32_t refillStopped;
    QAVClockTime refillDue;
};

// Called on the agent's thread with the addresses of the 32-byte keys of the agent's bucket,
// thread and agent, the amount granted and the agent's scheduled jobs (skiplist of
// QAVEventJobDispatcherScheduledJob, in the order to serve them). It processes jobs in that
// order, lowering their size by what it spent on them, and returns the part of the grant it
// did not use.
typedef int32_t (*QAVEventJobDispatcherJobFunction)(const void *bucketKey, const void *threadKey,
                                                    const void *agentKey, int32_t granted,
                                                    REDASkiplist *scheduledJobs, REDAWorker *worker);

// need, granted, scheduleSequence, resort and scheduledJobs are under the thread's EA; the
// node under the thread's EA too (ready list); priority under the bucket EA and the thread's EA.
struct QAVEventJobDispatcherAgent {
    REDAInlineListNode node;  // in its thread's ready list; must stay first
    int32_t callerValue;      // stored at creation, never read by the dispatcher
    int32_t referenceCount;   // under the dispatcher EA
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    // A copy of its first scheduled job's priority as of the last re-sort, or NULL.
    QAVEventJobDispatcherPriority *priority;
    QAVEventJobDispatcherPriority priorityStorage;
    QAVEventJobDispatcherThread *thread;
    QAVEventJobDispatcherTokenBucket *bucket;
    int32_t need;                         // sum of the sizes of its scheduled jobs
    int32_t granted;                      // granted since its last run
    REDASequenceNumber scheduleSequence;  // next scheduled job's sequence
    int32_t resort;                       // its first scheduled job changed since the last re-sort
    REDASkiplist *scheduledJobs;          // ordered by QAVEventJobDispatcher_compareScheduledJobs
    QAVEventJobDispatcherJobFunction jobFunction;
};

// The first three fields are what job functions read.
struct QAVEventJobDispatcherScheduledJob {
    const void *groupKey;       // the group's 32-byte key
    const void *definedJobKey;  // the defined job's 32-byte key
    void *storage;              // storageData
    int32_t size;               // remaining; lowered by the job function
    unsigned char storageData[QAVEventJobDispatcher_KEY_SIZE];
    QAVEventJobDispatcherAgent *agent;
    QAVEventJobDispatcherDefinedJob *definedJob;
    QAVEventJobDispatcherPriority *priority;  // &priorityStorage, or NULL
    QAVEventJobDispatcherPriority priorityStorage;
    REDASequenceNumber sequence;  // the agent's counter when scheduled: first scheduled, first served
    int32_t initialSize;
};

// Buckets ----------------------------------------------------------------------------------

// The bucket whose key the dispatcher's bucket comparison reports equal (reference count
// incremented), or a new one; key may be NULL (zeros). A periodic bucket has its first refill
// at the event thread's next pass. NULL on failure.
QAVEventJobDispatcherTokenBucket *QAVEventJobDispatcher_assertTokenBucket(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction agentCompare,
    REDAOrderedDataTypeCompareFunction priorityCompare, const void *key,
    const QAVEventJobDispatcherTokenBucketProperty *property, REDAWorker *worker);
// Drops one reference; the last destroys the bucket, which is refused (warning "token bucket
// must contain no agents when deleting", 0, the reference kept) while it has agents. A passive
// bucket, or a periodic one whose refill stopped, is gone at once, another periodic one at its
// next refill.
int QAVEventJobDispatcher_removeTokenBucket(QAVEventJobDispatcher *dispatcher,
                                            QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker);
// Replaces the property, unless isPassive would change ("!%s\n" "isPassive is immutable", 0).
// A new period applies from the next refill; a refill stopped while idle starts again.
int QAVEventJobDispatcher_setTokenBucketProperty(QAVEventJobDispatcher *dispatcher,
                                                 QAVEventJobDispatcherTokenBucket *bucket,
                                                 const QAVEventJobDispatcherTokenBucketProperty *property,
                                                 REDAWorker *worker);
// One refill, distribution and leak, at once, on the calling thread. 1 on success.
int QAVEventJobDispatcher_addTokens(QAVEventJobDispatcher *dispatcher,
                                    QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker);

// Agents and scheduled jobs ----------------------------------------------------------------

// An agent of the bucket whose key the bucket's agent comparison reports equal (reference count
// incremented), or a new one run by thread. key: 32 bytes copied by a new agent (NULL: zeros);
// callerValue: a word whose value a new agent stores (NULL: 0). NULL on failure.
QAVEventJobDispatcherAgent *QAVEventJobDispatcher_assertAgent(QAVEventJobDispatcher *dispatcher,
                                                              QAVEventJobDispatcherTokenBucket *bucket,
                                                              QAVEventJobDispatcherThread *thread,
                                                              QAVEventJobDispatcherJobFunction jobFunction,
                                                              const void *key, const int32_t *callerValue,
                                                              REDAWorker *worker);
// Drops one reference; the last discards the agent's scheduled jobs (their defined jobs are
// marked dropped, and those finished with no instance left are destroyed) and frees it.
int QAVEventJobDispatcher_removeAgent(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                      REDAWorker *worker);
// Schedules the defined job on the agent with size (NULL: the job's) and storage (32 bytes,
// NULL: zeros); *outStatus 0 scheduled, 1 failure, 2 already scheduled on this agent (unless
// allowDuplicate). Distributes the bucket's tokens when it has some, and starts the bucket's
// refill again when it stopped while idle. 1 when scheduled.
int QAVEventJobDispatcher_scheduleJob(QAVEventJobDispatcher *dispatcher, int32_t *outStatus,
                                      QAVEventJobDispatcherAgent *agent,
                                      QAVEventJobDispatcherDefinedJob *definedJob, int allowDuplicate,
                                      const int32_t *size, const void *storage, REDAWorker *worker);

// Steps of the operations above, for the dispatcher's own files --------------------------

// Requires: the dispatcher EA.
QAVEventJobDispatcherTokenBucket *QAVEventJobDispatcher_createTokenBucket(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction agentCompare,
    REDAOrderedDataTypeCompareFunction priorityCompare, const void *key,
    const QAVEventJobDispatcherTokenBucketProperty *property, REDAWorker *worker);
// Requires: the dispatcher EA (the bucket EA is taken here).
int QAVEventJobDispatcher_destroyTokenBucket(QAVEventJobDispatcher *dispatcher,
                                             QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker);
// Posts the bucket's refill event: due at once, snooze period / 8, identity {dispatcher, bucket}.
int QAVEventJobDispatcher_postTokenEvent(QAVEventJobDispatcher *dispatcher,
                                         QAVEventJobDispatcherTokenBucket *bucket);
// The refill listener's onEvent; storage {dispatcher, bucket}.
int QAVEventJobDispatcher_onAddTokens(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                      QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                      const QAVClockTime *time, const QAVClockTime *snooze,
                                      const void *storage, REDAWorker *worker);
// Requires: the bucket EA. 0 when a thread EA cannot be taken.
int QAVEventJobDispatcher_distributeTokens(QAVEventJobDispatcher *dispatcher,
                                           QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker);
// Requires: the bucket EA. The number of agents from node on (node included) whose priorities
// the bucket's priority comparison reports equal; all of them without that comparison.
int32_t QAVEventJobDispatcher_countEqualPriorityAgents(const QAVEventJobDispatcherTokenBucket *bucket,
                                                       REDASkiplistNode *node);
// Requires: the bucket EA. Re-sorts the agents whose first scheduled job changed (all when
// forced); nothing without a priority comparison.
int QAVEventJobDispatcher_updateAgentPriorities(QAVEventJobDispatcher *dispatcher,
                                                QAVEventJobDispatcherTokenBucket *bucket, int forced,
                                                REDAWorker *worker);

// Requires: the agent's thread EA (the group EA is taken here). Recomputes the agent's need and
// retires the scheduled jobs whose size is used up.
int QAVEventJobDispatcher_findFinishedJobs(QAVEventJobDispatcher *dispatcher,
                                           QAVEventJobDispatcherAgent *agent, REDAWorker *worker);
// Requires: the dispatcher and bucket EAs.
QAVEventJobDispatcherAgent *QAVEventJobDispatcher_createAgent(QAVEventJobDispatcher *dispatcher,
                                                              QAVEventJobDispatcherTokenBucket *bucket,
                                                              QAVEventJobDispatcherThread *thread,
                                                              QAVEventJobDispatcherJobFunction jobFunction,
                                                              const void *key, const int32_t *callerValue,
                                                              REDAWorker *worker);
// Requires: the dispatcher EA (the bucket EA is taken here).
int QAVEventJobDispatcher_destroyAgent(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                       REDAWorker *worker);
// Skiplist orders: agents by priority (greater first, none before any), then by address;
// scheduled jobs by priority (greater first), then by sequence.
int32_t QAVEventJobDispatcher_compareAgents(const void *left, const void *right);
int32_t QAVEventJobDispatcher_compareScheduledJobs(const void *left, const void *right);

// Requires: the dispatcher EA. Takes out of every agent of every bucket the scheduled jobs of
// definedJob (when given), else of every job of group: each defined job is marked dropped and
// loses the instance, the agent's need shrinks, and an agent left without jobs leaves its
// thread's ready list. 0 when an EA cannot be taken.
int QAVEventJobDispatcher_dropScheduledJobs(QAVEventJobDispatcher *dispatcher,
                                            QAVEventJobDispatcherGroup *group,
                                            QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker);
