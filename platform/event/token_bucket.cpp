// Token buckets: refills and the distribution of tokens to agents.
//
// A periodic bucket's refill is an event of the dispatcher's event generator whose identity is
// {dispatcher, bucket}; it reschedules itself every period while the bucket is alive and has
// something to do, and frees a dead bucket's record. Tests drive refills by calling the
// listener or through a passive bucket and QAVEventJobDispatcher_addTokens.
//
// An idle refill ends its event: one that leaves the bucket with the tokens it had (full, or at
// the level its leak holds it at) while no agent needs tokens or holds a grant it has not run.
// Every participant has a default bucket with a short period, and most of them send nothing
// asynchronously most of the time: a refill that went on would wake the event thread every
// period for nothing. While stopped, the bucket holds what the missed refills would have left
// in it, so a job scheduled then is served at once from those tokens as before, and the
// restarted refill comes at the next point of the old grid, as the running one would have: not
// at once (a second bucketful at once would be a burst the rate does not allow) and not a
// whole period later. Tokens cannot come back to a stopped bucket: only agents that hold a
// grant return tokens, and such an agent keeps the refill going.
//
// Distribution visits the agents in skiplist order, one run of equal priority at a time, and
// shares the run's tokens evenly (the first agents of the run get the remainder), as far as each
// agent's need (the sizes of its scheduled jobs) exceeds what it was already granted; tokens
// left while agents of the run still need some go round the run again. Only then does the next
// (lower) priority get anything. The arithmetic is done in 64 bits: a grant is bytes_per_token
// times a token count.

#include <cstring>

#include "platform/event/job_dispatcher_internal.h"
#include "platform/event/token_bucket.h"
#include "platform/log/common_messages.h"

namespace {

constexpr const char *QAVEventJobDispatcher_ASSERT_BUCKET_NAME = "QAVEventJobDispatcher_assertTokenBucket";
constexpr const char *QAVEventJobDispatcher_REMOVE_BUCKET_NAME = "QAVEventJobDispatcher_removeTokenBucket";
constexpr const char *QAVEventJobDispatcher_SET_BUCKET_PROPERTY_NAME =
    "QAVEventJobDispatcher_setTokenBucketProperty";
constexpr const char *QAVEventJobDispatcher_ADD_TOKENS_NAME = "QAVEventJobDispatcher_addTokens";
constexpr const char *QAVEventJobDispatcher_CREATE_BUCKET_NAME = "QAVEventJobDispatcher_createTokenBucket";
constexpr const char *QAVEventJobDispatcher_DESTROY_BUCKET_NAME = "QAVEventJobDispatcher_destroyTokenBucket";
constexpr const char *QAVEventJobDispatcher_POST_TOKEN_EVENT_NAME = "QAVEventJobDispatcher_postTokenEvent";
constexpr const char *QAVEventJobDispatcher_ON_ADD_TOKENS_NAME = "QAVEventJobDispatcher_onAddTokens";
constexpr const char *QAVEventJobDispatcher_DISTRIBUTE_NAME = "QAVEventJobDispatcher_distributeTokens";
constexpr const char *QAVEventJobDispatcher_UPDATE_PRIORITIES_NAME =
    "QAVEventJobDispatcher_updateAgentPriorities";
constexpr const char *QAVEventJobDispatcher_RESTART_REFILL_NAME = "QAVEventJobDispatcher_restartRefill";

// The refill event's storage, and its identity.
struct QAVEventJobDispatcherTokenEventStorage {
    QAVEventJobDispatcher *dispatcher;
    QAVEventJobDispatcherTokenBucket *bucket;
};

int32_t QAVEventJobDispatcher_addSaturated(int32_t left, int32_t right) {
    const int64_t sum = (int64_t)left + right;
    return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : (int32_t)sum);
}

// bytes_per_token as distribution uses it: -1 (a token covers any need) also for values that
// cannot divide (0 and below).
int64_t QAVEventJobDispatcher_bytesPerToken(const QAVEventJobDispatcherTokenBucket *bucket) {
    return bucket->property.bytes_per_token > 0 ? bucket->property.bytes_per_token : -1;
}

// Holds one thread EA at a time while a walk over a bucket's agents moves from thread to
// thread; gives the thread's unblock semaphore on release when an agent was made ready.
class QAVEventJobDispatcherThreadLock {
public:
    explicit QAVEventJobDispatcherThreadLock(const char *methodName) : methodName_(methodName) {}
    ~QAVEventJobDispatcherThreadLock() { release(); }
    QAVEventJobDispatcherThreadLock(const QAVEventJobDispatcherThreadLock &) = delete;
    QAVEventJobDispatcherThreadLock &operator=(const QAVEventJobDispatcherThreadLock &) = delete;

    bool lock(QAVEventJobDispatcherThread *thread) {
        if (thread == current_) {
            return true;
        }
        release();
        if (!QAVEventJobDispatcher_takeEA(thread->threadEA, methodName_)) {
            return false;
        }
        current_ = thread;
        return true;
    }
    void markWake() { wake_ = true; }
    void release() {
        if (current_ == nullptr) {
            return;
        }
        QAVEventJobDispatcher_giveEA(current_->threadEA, methodName_);
        if (wake_) {
            QAVOsapiSemaphore_give(current_->unblockSemaphore);
        }
        current_ = nullptr;
        wake_ = false;
    }

private:
    const char *methodName_;
    QAVEventJobDispatcherThread *current_ = nullptr;
    bool wake_ = false;
};

// Offers tokens to one agent; returns the tokens it took. Requires: the agent's thread EA.
int64_t QAVEventJobDispatcher_grant(QAVEventJobDispatcherAgent *agent, int64_t tokens, int64_t offer,
                                    int64_t bytesPerToken, bool *stillNeedy) {
    const int64_t deficit = (int64_t)agent->need - agent->granted;
    int64_t granted = agent->granted;
    int64_t taken = 0;
    *stillNeedy = false;
    if (tokens == -1) {
        granted = bytesPerToken == -1
                      ? agent->need
                      : granted + bytesPerToken * ((deficit + bytesPerToken - 1) / bytesPerToken);
    } else if (bytesPerToken == -1) {
        granted = agent->need;
        taken = 1;
    } else if (bytesPerToken * offer < deficit) {
        taken = offer;
        granted += bytesPerToken * offer;
        *stillNeedy = true;
    } else {
        taken = (deficit + bytesPerToken - 1) / bytesPerToken;
        granted += bytesPerToken * taken;
    }
    agent->granted = granted > INT32_MAX ? INT32_MAX : (int32_t)granted;
    return taken;
}

// The tokens after a refill's step 3, from tokens and the returned ones.
int32_t QAVEventJobDispatcher_tokensAdded(const QAVEventJobDispatcherTokenBucketProperty *property,
                                          int32_t tokens, int32_t returned) {
    if (property->tokens_added_per_period == -1) {
        return property->max_tokens;
    }
    tokens = QAVEventJobDispatcher_addSaturated(tokens, property->tokens_added_per_period);
    tokens = QAVEventJobDispatcher_addSaturated(tokens, returned);
    return property->max_tokens != -1 && property->max_tokens < tokens ? property->max_tokens : tokens;
}

// The tokens after a refill's step 5 (the leak), from those the distribution left.
int32_t QAVEventJobDispatcher_tokensLeaked(const QAVEventJobDispatcherTokenBucketProperty *property,
                                           int32_t tokens) {
    if (property->tokens_leaked_per_period == -1) {
        return 0;
    }
    if (tokens == -1) {
        return tokens;
    }
    tokens = QAVEventJobDispatcher_addSaturated(tokens, -property->tokens_leaked_per_period);
    return tokens < 0 ? 0 : tokens;
}

// Steps 3 to 5 of a refill: add, distribute, leak. Requires: the bucket EA.
int QAVEventJobDispatcher_refill(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherTokenBucket *bucket,
                                 REDAWorker *worker, const char *methodName) {
    const QAVEventJobDispatcherTokenBucketProperty *property = &bucket->property;
    int32_t returned = 0;
    // Filling up to max_tokens leaves the returned tokens where they are.
    if (property->tokens_added_per_period != -1) {
        if (!QAVEventJobDispatcher_takeEA(dispatcher->groupEA, methodName)) {
            return 0;
        }
        returned = bucket->returnedTokens;
        bucket->returnedTokens = 0;
        QAVEventJobDispatcher_giveEA(dispatcher->groupEA, methodName);
    }
    bucket->tokens = QAVEventJobDispatcher_tokensAdded(property, bucket->tokens, returned);
    const int ok = QAVEventJobDispatcher_distributeTokens(dispatcher, bucket, worker);
    bucket->tokens = QAVEventJobDispatcher_tokensLeaked(property, bucket->tokens);
    return ok;
}

// Whether a further refill would change nothing: it would leave the bucket with the tokens it
// holds, no agent needs tokens (need above grant) or waits to run a grant (on its thread's ready
// list, from where it may return tokens), and no tokens came back since the last refill.
// Requires: the bucket EA, which keeps every agent of the bucket as it is seen here: only a
// distribution makes an agent ready, and only scheduling raises its need.
bool QAVEventJobDispatcher_isIdle(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherTokenBucket *bucket,
                                  const char *methodName) {
    const QAVEventJobDispatcherTokenBucketProperty *property = &bucket->property;
    const int32_t next = QAVEventJobDispatcher_tokensLeaked(
        property, QAVEventJobDispatcher_tokensAdded(property, bucket->tokens, 0));
    if (next != bucket->tokens) {
        return false;
    }
    {
        QAVEventJobDispatcherThreadLock threadLock(methodName);
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(bucket->agents); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            const QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_agentOf(node);
            if (!threadLock.lock(agent->thread)) {
                return false;
            }
            if (agent->need > agent->granted || REDAInlineListNode_isLinked(&agent->node)) {
                return false;
            }
        }
    }
    // An agent that ran since the refill's step 3 may have returned tokens.
    if (property->tokens_added_per_period == -1) {
        return true;  // a refill fills to max_tokens whatever was returned
    }
    if (!QAVEventJobDispatcher_takeEA(dispatcher->groupEA, methodName)) {
        return false;
    }
    const int32_t returned = bucket->returnedTokens;
    QAVEventJobDispatcher_giveEA(dispatcher->groupEA, methodName);
    return returned == 0;
}

// The refills keep to the grid of the first one: each is due a period after the one before was
// due, not after it fired. An event fires up to its snooze (period / 8) and the thread's wake-up
// latency after it is due, and counting the period from then would stretch every period by that
// much (a bucket of 10-ms periods ran at 70% of its rate). A refill late by a whole period or
// more (the first one, a stall) starts a new grid from now, so a stall never brings a burst of
// refills.
void QAVEventJobDispatcher_nextRefill(QAVClockTime *next, const QAVClockTime *now, const QAVClockTime *due,
                                      const QAVClockTime *period) {
    QAVClockTime_add(next, due, period);
    if (QAVClockTime_compare(next, now) <= 0) {
        QAVClockTime_add(next, now, period);
    }
}

// A time as one signed number of 2^-32 s; finite times only (seconds below 0x7fffffff).
int64_t QAVEventJobDispatcher_toUnits(const QAVClockTime *time) {
    return (int64_t)(((uint64_t)(uint32_t)time->sec << 32) | time->frac);
}

// The first point at or after now of the grid {due + k periods, k >= 0}: where a refill that
// kept running since it was due at due would come next.
void QAVEventJobDispatcher_nextGridPoint(QAVClockTime *point, const QAVClockTime *due,
                                         const QAVClockTime *now, const QAVClockTime *period) {
    if (QAVClockTime_compare(due, now) >= 0) {
        *point = *due;
        return;
    }
    if (QAVClockTime_isInfinite(now) || QAVClockTime_isInfinite(period)) {
        *point = QAVClockTime_INFINITE;
        return;
    }
    const uint64_t step = (uint64_t)QAVEventJobDispatcher_toUnits(period);
    if (period->sec < 0 || step == 0) {
        *point = *now;  // a refill at every pass of the event thread
        return;
    }
    const uint64_t behind =
        (uint64_t)(QAVEventJobDispatcher_toUnits(now) - QAVEventJobDispatcher_toUnits(due));
    const uint64_t ahead = (behind + step - 1) / step * step;
    if ((ahead >> 32) >= (uint64_t)QAVClockTime_INFINITE_SEC) {
        *point = QAVClockTime_INFINITE;
        return;
    }
    const QAVClockTime offset = {(int32_t)(ahead >> 32), (uint32_t)ahead};
    QAVClockTime_add(point, due, &offset);
}

// Posts the bucket's refill event due at time, snooze period / 8, identity {dispatcher, bucket}.
int QAVEventJobDispatcher_postRefill(QAVEventJobDispatcher *dispatcher,
                                     QAVEventJobDispatcherTokenBucket *bucket, const QAVClockTime *time) {
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const QAVEventJobDispatcherTokenEventStorage identity = {dispatcher, bucket};
    static_assert(sizeof(identity) <= sizeof(storage), "the refill event's identity fits its storage");
    memcpy(storage, &identity, sizeof(identity));
    // The period as one 64-bit number of 2^-32 s, divided by 8.
    const uint64_t period =
        ((uint64_t)(uint32_t)bucket->property.period.sec << 32) | bucket->property.period.frac;
    const QAVClockTime snooze = {(int32_t)(period >> 35), (uint32_t)(period >> 3)};
    if (dispatcher->eventGenerator == nullptr ||
        !dispatcher->eventGenerator->postEvent(dispatcher->eventGenerator, time, &snooze,
                                               &dispatcher->refillListener, storage,
                                               (int32_t)sizeof(identity))) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_POST_TOKEN_EVENT_NAME,
                                  &QAVLOG_CREATION_FAILURE_s, "post token event");
        return 0;
    }
    return 1;
}

}  // namespace

// Buckets ----------------------------------------------------------------------------------

QAVEventJobDispatcherTokenBucket *QAVEventJobDispatcher_assertTokenBucket(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction agentCompare,
    REDAOrderedDataTypeCompareFunction priorityCompare, const void *key,
    const QAVEventJobDispatcherTokenBucketProperty *property, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ASSERT_BUCKET_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return nullptr;
    }
    QAVEventJobDispatcherTokenBucket *found = nullptr;
    if (dispatcher->tokenBucketCompare != nullptr) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->tokenBuckets); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherTokenBucket *bucket =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherTokenBucket>(node);
            // A dead bucket stays listed until its next refill.
            if (bucket->alive && dispatcher->tokenBucketCompare(bucket->key, key) == 0) {
                found = bucket;
                ++found->referenceCount;
                break;
            }
        }
    }
    if (found == nullptr) {
        found = QAVEventJobDispatcher_createTokenBucket(dispatcher, agentCompare, priorityCompare, key,
                                                        property, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return found;
}

int QAVEventJobDispatcher_removeTokenBucket(QAVEventJobDispatcher *dispatcher,
                                            QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_REMOVE_BUCKET_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    if (--bucket->referenceCount == 0 &&
        !QAVEventJobDispatcher_destroyTokenBucket(dispatcher, bucket, worker)) {
        ++bucket->referenceCount;  // still in use: a later remove may try again
        ok = 0;
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return ok;
}

int QAVEventJobDispatcher_setTokenBucketProperty(QAVEventJobDispatcher *dispatcher,
                                                 QAVEventJobDispatcherTokenBucket *bucket,
                                                 const QAVEventJobDispatcherTokenBucketProperty *property,
                                                 REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_SET_BUCKET_PROPERTY_NAME;
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    if ((property->isPassive != 0) != (bucket->property.isPassive != 0)) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                  "isPassive is immutable");
        ok = 0;
    } else {
        // The refill that was due next under the old property is the one that applies the new.
        QAVEventJobDispatcher_restartRefill(dispatcher, bucket);
        // bytes_per_token is also read by the bucket's threads, without the bucket EA.
        __atomic_store_n(&bucket->property.bytes_per_token, property->bytes_per_token, __ATOMIC_RELAXED);
        bucket->property.max_tokens = property->max_tokens;
        bucket->property.tokens_added_per_period = property->tokens_added_per_period;
        bucket->property.tokens_leaked_per_period = property->tokens_leaked_per_period;
        bucket->property.period = property->period;
    }
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    return ok;
}

int QAVEventJobDispatcher_addTokens(QAVEventJobDispatcher *dispatcher,
                                    QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ADD_TOKENS_NAME;
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        return 0;
    }
    const int ok = QAVEventJobDispatcher_refill(dispatcher, bucket, worker, METHOD);
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    return ok;
}

QAVEventJobDispatcherTokenBucket *QAVEventJobDispatcher_createTokenBucket(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction agentCompare,
    REDAOrderedDataTypeCompareFunction priorityCompare, const void *key,
    const QAVEventJobDispatcherTokenBucketProperty *property, REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_CREATE_BUCKET_NAME;
    QAVEventJobDispatcherTokenBucket *bucket = static_cast<QAVEventJobDispatcherTokenBucket *>(
        REDAFastBufferPool_getBuffer(dispatcher->tokenBucketPool));
    if (bucket == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "bucket get buffer from pool");
        return nullptr;
    }
    if (bucket->agents == nullptr || bucket->bucketEA == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "bucket buffer badly initialized");
        REDAFastBufferPool_returnBuffer(dispatcher->tokenBucketPool, bucket);
        return nullptr;
    }
    REDAInlineListNode_init(&bucket->node);
    bucket->property = *property;
    bucket->referenceCount = 1;
    bucket->alive = 1;
    QAVEventJobDispatcher_copyKey(bucket->key, key);
    bucket->agentCompare = agentCompare;
    bucket->priorityCompare = priorityCompare;
    bucket->tokens = 0;
    bucket->returnedTokens = 0;
    bucket->refillStopped = 0;
    bucket->refillDue = QAVClockTime_ZERO;
    if (!property->isPassive && !QAVEventJobDispatcher_postTokenEvent(dispatcher, bucket)) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "update token event");
        REDAFastBufferPool_returnBuffer(dispatcher->tokenBucketPool, bucket);
        return nullptr;
    }
    REDAInlineList_addNodeToFront(&dispatcher->tokenBuckets, &bucket->node);
    return bucket;
}

int QAVEventJobDispatcher_destroyTokenBucket(QAVEventJobDispatcher *dispatcher,
                                             QAVEventJobDispatcherTokenBucket *bucket,
                                             REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_DESTROY_BUCKET_NAME;
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        return 0;
    }
    if (bucket->agents->nodeCount > 0) {
        QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
        QAVEventJobDispatcher_log(QAVLog_LEVEL_WARNING, METHOD, &QAVLOG_ANY_FAILURE_s,
                                  "token bucket must contain no agents when deleting");
        return 0;
    }
    bucket->alive = 0;
    // Without a pending refill event nothing else would free the record.
    const bool unreferenced = bucket->property.isPassive || bucket->refillStopped;
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    if (unreferenced) {
        REDAInlineList_removeNode(&dispatcher->tokenBuckets, &bucket->node);
        REDAFastBufferPool_returnBuffer(dispatcher->tokenBucketPool, bucket);
    }
    return 1;
}

int QAVEventJobDispatcher_postTokenEvent(QAVEventJobDispatcher *dispatcher,
                                         QAVEventJobDispatcherTokenBucket *bucket) {
    const QAVClockTime time = QAVClockTime_ZERO;
    return QAVEventJobDispatcher_postRefill(dispatcher, bucket, &time);
}

int QAVEventJobDispatcher_restartRefill(QAVEventJobDispatcher *dispatcher,
                                        QAVEventJobDispatcherTokenBucket *bucket) {
    if (!bucket->refillStopped || !bucket->alive || bucket->property.isPassive) {
        return 1;
    }
    QAVClockTime now;
    QAVClockTime due = bucket->refillDue;  // without a clock: the old due time, passed or not
    if (dispatcher->clock->getTime(dispatcher->clock, &now)) {
        QAVEventJobDispatcher_nextGridPoint(&due, &bucket->refillDue, &now, &bucket->property.period);
    } else {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_RESTART_REFILL_NAME,
                                  &QAVLOG_ANY_FAILURE_s, "getTime");
    }
    // Still stopped when the post fails: the next job scheduled tries again.
    if (!QAVEventJobDispatcher_postRefill(dispatcher, bucket, &due)) {
        return 0;
    }
    bucket->refillStopped = 0;
    return 1;
}

int QAVEventJobDispatcher_onAddTokens(QAVEventGeneratorListener * /*listener*/, QAVClockTime *outNewTime,
                                      QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                      const QAVClockTime *time, const QAVClockTime *snooze,
                                      const void *storage, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ON_ADD_TOKENS_NAME;
    QAVEventJobDispatcherTokenEventStorage identity;
    memcpy(&identity, storage, sizeof(identity));
    QAVEventJobDispatcher *dispatcher = identity.dispatcher;
    QAVEventJobDispatcherTokenBucket *bucket = identity.bucket;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    // After a shutdown every bucket record is back in its pool, whatever its events.
    if (dispatcher->state.load() == QAVEventJobDispatcher_STATE_SHUT_DOWN) {
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
        return 0;
    }
    // Once the bucket EA is held the bucket cannot be freed: every destruction takes it.
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
        return 0;
    }
    if (!bucket->alive) {
        // A bucket marked dead by the pre-shutdown wake-up may still have agents, which hold it:
        // the shutdown frees it once they are gone.
        const bool unused = REDAInlineListNode_isLinked(&bucket->node) && bucket->agents->nodeCount == 0;
        bucket->refillStopped = 1;  // so that its destruction, when it comes, frees it at once
        QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
        if (unused) {
            REDAInlineList_removeNode(&dispatcher->tokenBuckets, &bucket->node);
            REDAFastBufferPool_returnBuffer(dispatcher->tokenBucketPool, bucket);
        }
        QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
        return 0;
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    QAVEventJobDispatcher_refill(dispatcher, bucket, worker, METHOD);
    QAVEventJobDispatcher_nextRefill(outNewTime, now, time, &bucket->property.period);
    *outNewSnooze = *snooze;
    int keep = 1;
    if (QAVEventJobDispatcher_isIdle(dispatcher, bucket, METHOD)) {
        // Once the bucket EA is given the event no longer touches the bucket, which a
        // destruction may then free at once.
        bucket->refillStopped = 1;
        bucket->refillDue = *outNewTime;
        keep = 0;
    }
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    return keep;
}

// Distribution -----------------------------------------------------------------------------

int QAVEventJobDispatcher_distributeTokens(QAVEventJobDispatcher *dispatcher,
                                           QAVEventJobDispatcherTokenBucket *bucket, REDAWorker *worker) {
    QAVEventJobDispatcher_updateAgentPriorities(dispatcher, bucket, 0, worker);
    if (bucket->tokens == 0 || bucket->tokens < -1) {  // -1 is unlimited; below, nothing to give
        return 1;
    }
    const int64_t bytesPerToken = QAVEventJobDispatcher_bytesPerToken(bucket);
    int64_t tokens = bucket->tokens;
    QAVEventJobDispatcherThreadLock threadLock(QAVEventJobDispatcher_DISTRIBUTE_NAME);
    int ok = 1;
    REDASkiplistNode *runStart = REDASkiplist_getFirstNode(bucket->agents);
    while (ok && runStart != nullptr && tokens != 0) {
        const int32_t runLength = QAVEventJobDispatcher_countEqualPriorityAgents(bucket, runStart);
        int64_t sharers = runLength;
        for (;;) {
            const int64_t share = tokens == -1 ? 0 : tokens / sharers;
            const int64_t remainder = tokens == -1 ? 0 : tokens % sharers;
            int64_t offered = 0;  // needy agents offered tokens so far in this round
            int64_t stillNeedy = 0;
            const int64_t tokensBefore = tokens;
            REDASkiplistNode *node = runStart;
            for (int32_t i = 0; i < runLength && tokens != 0; ++i, node = REDASkiplistNode_getNext(node)) {
                QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_agentOf(node);
                if (!threadLock.lock(agent->thread)) {
                    ok = 0;
                    break;
                }
                if (agent->need <= agent->granted) {
                    continue;
                }
                const int64_t offer = offered < remainder ? share + 1 : share;
                ++offered;
                const int32_t grantedBefore = agent->granted;
                bool needy;
                const int64_t taken =
                    QAVEventJobDispatcher_grant(agent, tokens, offer, bytesPerToken, &needy);
                if (tokens != -1) {
                    tokens -= taken;
                }
                stillNeedy += needy ? 1 : 0;
                if (agent->granted != grantedBefore && !REDAInlineListNode_isLinked(&agent->node)) {
                    REDAInlineList_addNodeToBack(&agent->thread->readyAgents, &agent->node);
                    threadLock.markWake();
                }
            }
            // Every round hands out at least one token (the first needy agent is offered one or
            // more); the test of progress only guards the event thread against a loop.
            if (!ok || tokens == 0 || tokens == -1 || stillNeedy == 0 || tokens == tokensBefore) {
                break;
            }
            sharers = stillNeedy;
        }
        for (int32_t i = 0; i < runLength; ++i) {
            runStart = REDASkiplistNode_getNext(runStart);
        }
    }
    bucket->tokens = (int32_t)tokens;
    return ok;
}

int32_t QAVEventJobDispatcher_countEqualPriorityAgents(const QAVEventJobDispatcherTokenBucket *bucket,
                                                       REDASkiplistNode *node) {
    int32_t count = 1;
    for (REDASkiplistNode *next = REDASkiplistNode_getNext(node); next != nullptr;
         node = next, next = REDASkiplistNode_getNext(next)) {
        if (bucket->priorityCompare != nullptr) {
            const QAVEventJobDispatcherPriority *left = QAVEventJobDispatcher_agentOf(node)->priority;
            const QAVEventJobDispatcherPriority *right = QAVEventJobDispatcher_agentOf(next)->priority;
            const bool equal =
                (left == nullptr && right == nullptr) ||
                (left != nullptr && right != nullptr && bucket->priorityCompare(left, right) == 0);
            if (!equal) {
                break;
            }
        }
        ++count;
    }
    return count;
}

int QAVEventJobDispatcher_updateAgentPriorities(QAVEventJobDispatcher * /*dispatcher*/,
                                                QAVEventJobDispatcherTokenBucket *bucket, int forced,
                                                REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_UPDATE_PRIORITIES_NAME;
    if (bucket->priorityCompare == nullptr) {
        return 1;
    }
    QAVEventJobDispatcherThreadLock threadLock(METHOD);
    // An agent moved behind the walk's next node is met again: with its flag clear it is passed
    // over, and a forced update puts it back where it already is.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(bucket->agents); node != nullptr;) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_agentOf(node);
        if (!threadLock.lock(agent->thread)) {
            return 0;
        }
        if (agent->resort || forced) {
            REDASkiplistNode *removed = REDASkiplist_removeNodeEA(bucket->agents, agent);
            if (removed == nullptr) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "could not remove re-sorting agent");
                return 0;
            }
            REDASkiplist_deleteNode(bucket->agents, removed);
            const QAVEventJobDispatcherScheduledJob *job = QAVEventJobDispatcher_firstJob(agent);
            if (job != nullptr && job->priority != nullptr) {
                agent->priorityStorage = *job->priority;
                agent->priority = &agent->priorityStorage;
            } else {
                agent->priority = nullptr;
            }
            int existed = 0;
            if (REDASkiplist_assertNodeEA(bucket->agents, &existed, agent, 0, 0) == nullptr || existed) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "re-sorted job agent already exists");
                return 0;
            }
            agent->resort = 0;
        }
        node = next;
    }
    return 1;
}
