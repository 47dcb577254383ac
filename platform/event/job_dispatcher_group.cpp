// Groups and defined jobs of the job dispatcher.
//
// Room for defined jobs is counted twice: per group (a counting semaphore of free slots when
// the group has a maximum) and dispatcher-wide (when the defined-job pool has a maximum). A
// new job takes one slot of each before it takes a record, outside every EA; a destroyed job
// gives both back. Pruning the oldest finished, unstarted job hands its record to the new job
// together with its slots.
//
// A defined job lives as long as it is not finished or some agent still holds a scheduled
// instance of it; the last of finalizeJob and the retirement of its last instance destroys it
// and tells the group listener (under the group EA).

#include <cstring>
#include <new>

#include "platform/event/job_dispatcher.h"
#include "platform/event/job_dispatcher_internal.h"
#include "platform/event/token_bucket.h"
#include "platform/log/common_messages.h"

namespace {

constexpr const char *QAVEventJobDispatcher_ASSERT_GROUP_NAME = "QAVEventJobDispatcher_assertGroup";
constexpr const char *QAVEventJobDispatcher_REMOVE_GROUP_NAME = "QAVEventJobDispatcher_removeGroup";
constexpr const char *QAVEventJobDispatcher_CREATE_GROUP_NAME = "QAVEventJobDispatcher_createGroup";
constexpr const char *QAVEventJobDispatcher_DESTROY_GROUP_NAME = "QAVEventJobDispatcher_destroyGroup";
constexpr const char *QAVEventJobDispatcher_DEFINE_JOB_NAME = "QAVEventJobDispatcher_defineJob";
constexpr const char *QAVEventJobDispatcher_PRUNE_TIMEOUT_NAME = "QAVEventJobDispatcher_pruneJobTimeout";
constexpr const char *QAVEventJobDispatcher_PRUNE_OLDEST_NAME =
    "QAVEventJobDispatcher_pruneJobOldestUnstarted";
constexpr const char *QAVEventJobDispatcher_FINALIZE_JOB_NAME = "QAVEventJobDispatcher_finalizeJob";
constexpr const char *QAVEventJobDispatcher_DESTROY_JOB_NAME = "QAVEventJobDispatcher_destroyJob";
constexpr const char *QAVEventJobDispatcher_GET_FIRST_NAME = "QAVEventJobDispatcher_getFirstDefinedJob";

// A slot wait without a time limit is made of waits this long (milliseconds), so that it can
// notice a shutdown and report that it lasts.
constexpr uint32_t QAVEventJobDispatcher_SLOT_WAIT_SLICE_MS = 100;

// A limit that does not exist is a NULL semaphore, so callers hand over either slot semaphore
// without testing it first.
void QAVEventJobDispatcher_giveSlot(QAVOsapiSemaphore *slots) {
    if (slots != nullptr) {
        QAVOsapiSemaphore_give(slots);
    }
}

// Undoes the two takeSlot calls of pruneJobTimeout. It belongs wherever a defined-job record goes
// back to the pool; a pruned record that passes straight to a new job keeps its slots and must not
// come through here.
void QAVEventJobDispatcher_giveSlots(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group) {
    QAVEventJobDispatcher_giveSlot(group->jobsCountSemaphore);
    QAVEventJobDispatcher_giveSlot(dispatcher->jobsCountSemaphore);
}

// Calls the listener synchronously, under whatever EAs the caller holds. jobKey points into the
// job's own record, so a caller must notify before it returns that record to the pool.
void QAVEventJobDispatcher_notify(QAVEventJobDispatcherGroup *group, const void *jobKey, int32_t event,
                                  REDAWorker *worker) {
    if ((group->property.eventMask & event) != 0 && group->listener != nullptr) {
        group->listener(group, group->key, jobKey, event, worker);
    }
}

// One free slot of a slot semaphore (NULL: no limit), 1 when taken. An infinite timeout keeps
// waiting until a slot frees, unless the dispatcher stops meanwhile.
int QAVEventJobDispatcher_takeSlot(QAVEventJobDispatcher *dispatcher, QAVOsapiSemaphore *slots,
                                   const QAVClockTime *timeout) {
    if (slots == nullptr) {
        return 1;
    }
    // Both calls come from pruneJobTimeout, so failures are logged under that method's name.
    const char *const METHOD = QAVEventJobDispatcher_PRUNE_TIMEOUT_NAME;
    // A finite timeout is a single take. Running out of time returns 0 without a log, because for
    // pruneJobOldestUnstarted a full group is an ordinary case that leads on to pruning.
    if (!QAVClockTime_isInfinite(timeout)) {
        const QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_take(slots, timeout);
        if (status == QAVOsapiSemaphore_STATUS_ERROR) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        }
        return status == QAVOsapiSemaphore_STATUS_OK;
    }
    QAVClockTime slice;
    QAVClockTime_fromMilliseconds(&slice, QAVEventJobDispatcher_SLOT_WAIT_SLICE_MS);
    for (uint32_t waitedMs = 0;;) {
        const QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_take(slots, &slice);
        if (status == QAVOsapiSemaphore_STATUS_OK) {
            return 1;
        }
        if (status != QAVOsapiSemaphore_STATUS_TIMEOUT) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        // The state is looked at after a slice has timed out, so a stop is noticed about 100 ms
        // late at most, and a slot that is free at once is still taken whatever the state.
        if (dispatcher->state.load() != QAVEventJobDispatcher_STATE_RUNNING) {
            return 0;
        }
        // Elapsed time is the count of slices, not a clock reading: ten timeouts of 100 ms make
        // 1000, logged as 1 second. The remainder test relies on the slice dividing the period;
        // with slices of 300 ms, a period of 1000 ms would first match at 3000.
        waitedMs += QAVEventJobDispatcher_SLOT_WAIT_SLICE_MS;
        if (waitedMs % (uint32_t)(QAVEvent_STILL_WAITING_PERIOD_SEC * 1000) == 0) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_WARNING, METHOD, &QAVEVENT_THREAD_STILL_WAITING_sd,
                                      "a defined job slot", (int)(waitedMs / 1000));
        }
    }
}

// All EAs of the dispatcher in the lock order: the dispatcher's, every bucket's, every
// thread's, the group EA. Releases in reverse order what it took when one fails.
class QAVEventJobDispatcherAllLocks {
public:
    // An early return still leaves a constructed object, so the destructor runs and releases the
    // part that was taken. The caller has to check taken() before touching anything the EAs guard.
    QAVEventJobDispatcherAllLocks(QAVEventJobDispatcher *dispatcher, const char *methodName)
        : dispatcher_(dispatcher), methodName_(methodName) {
        if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, methodName)) {
            return;
        }
        dispatcherTaken_ = true;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->tokenBuckets); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            if (!QAVEventJobDispatcher_takeEA(bucketEA(node), methodName)) {
                return;
            }
            // Moved forward after a successful take, so it marks exactly how far the destructor
            // must go back. If the third bucket's EA fails, this is the second bucket, and the
            // second and then the first are given back.
            lastBucket_ = node;
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->threads); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            if (!QAVEventJobDispatcher_takeEA(threadEA(node), methodName)) {
                return;
            }
            lastThread_ = node;
        }
        // Reached after every earlier take has succeeded, so this one flag stands for the whole
        // set.
        groupTaken_ = QAVEventJobDispatcher_takeEA(dispatcher->groupEA, methodName) != 0;
    }
    // Walks both lists backwards from the last element taken. That matches what the constructor
    // took because the dispatcher EA, which guards the lists, is held throughout; for the same
    // reason it has to be given back last.
    ~QAVEventJobDispatcherAllLocks() {
        if (groupTaken_) {
            QAVEventJobDispatcher_giveEA(dispatcher_->groupEA, methodName_);
        }
        for (REDAInlineListNode *node = lastThread_; node != nullptr;
             node = REDAInlineListNode_getPrevious(node)) {
            QAVEventJobDispatcher_giveEA(threadEA(node), methodName_);
        }
        for (REDAInlineListNode *node = lastBucket_; node != nullptr;
             node = REDAInlineListNode_getPrevious(node)) {
            QAVEventJobDispatcher_giveEA(bucketEA(node), methodName_);
        }
        if (dispatcherTaken_) {
            QAVEventJobDispatcher_giveEA(dispatcher_->dispatcherEA, methodName_);
        }
    }
    // A copy would give back every EA a second time in its own destructor.
    QAVEventJobDispatcherAllLocks(const QAVEventJobDispatcherAllLocks &) = delete;
    QAVEventJobDispatcherAllLocks &operator=(const QAVEventJobDispatcherAllLocks &) = delete;

    bool taken() const { return groupTaken_; }

private:
    // Turning a list node into its record depends on the node being the first member of the
    // structure, here and in threadEA.
    static QAVOsapiSemaphore *bucketEA(REDAInlineListNode *node) {
        return REDAInlineListNode_getRecord<QAVEventJobDispatcherTokenBucket>(node)->bucketEA;
    }
    static QAVOsapiSemaphore *threadEA(REDAInlineListNode *node) {
        return REDAInlineListNode_getRecord<QAVEventJobDispatcherThread>(node)->threadEA;
    }

    QAVEventJobDispatcher *dispatcher_;
    const char *methodName_;
    bool dispatcherTaken_ = false;
    bool groupTaken_ = false;
    REDAInlineListNode *lastBucket_ = nullptr;  // the last bucket whose EA is held
    REDAInlineListNode *lastThread_ = nullptr;
};

}  // namespace

// Groups ------------------------------------------------------------------------------------

QAVEventJobDispatcherGroup *QAVEventJobDispatcher_assertGroup(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction jobCompare,
    QAVEventJobDispatcherGroupListener listener, const void *key,
    const QAVEventJobDispatcherGroupProperty *groupProperty, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ASSERT_GROUP_NAME;
    // Held across both the search and the creation, so two threads asserting the same key cannot
    // each miss the other's group and create two.
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return nullptr;
    }
    QAVEventJobDispatcherGroup *found = nullptr;
    // Without a comparison no group is ever shared, and each call goes on to create one.
    if (dispatcher->groupCompare != nullptr) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&dispatcher->groups); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherGroup *group =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherGroup>(node);
            if (dispatcher->groupCompare(group->key, key) == 0) {
                found = group;
                // Each successful assert needs its own removeGroup. The existing group keeps the
                // job comparison, listener and property it was created with; those passed in this
                // call are ignored.
                ++found->referenceCount;
                break;
            }
        }
    }
    if (found == nullptr) {
        found =
            QAVEventJobDispatcher_createGroup(dispatcher, jobCompare, listener, key, groupProperty, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return found;
}

int QAVEventJobDispatcher_removeGroup(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group,
                                      REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_REMOVE_GROUP_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    // With two references, the first removal leaves the group in place with a count of 1 and the
    // second destroys it with its jobs. After that second call the caller's pointer refers to a
    // pooled record.
    if (--group->referenceCount == 0) {
        ok = QAVEventJobDispatcher_destroyGroup(dispatcher, group, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return ok;
}

QAVEventJobDispatcherGroup *QAVEventJobDispatcher_createGroup(
    QAVEventJobDispatcher *dispatcher, REDAOrderedDataTypeCompareFunction jobCompare,
    QAVEventJobDispatcherGroupListener listener, const void *key,
    const QAVEventJobDispatcherGroupProperty *groupProperty, REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_CREATE_GROUP_NAME;
    void *buffer = REDAFastBufferPool_getBuffer(dispatcher->groupPool);
    if (buffer == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "group get buffer from pool");
        return nullptr;
    }
    // Pool memory may hold an earlier group's data. The empty parentheses zero the record, which
    // is what leaves jobsCountSemaphore NULL for an unlimited group.
    QAVEventJobDispatcherGroup *group = new (buffer) QAVEventJobDispatcherGroup();
    REDAInlineListNode_init(&group->node);
    group->referenceCount = 1;
    QAVEventJobDispatcher_copyKey(group->key, key);
    group->property = *groupProperty;
    group->jobCompare = jobCompare;
    group->listener = listener;
    // A maximum of -1 creates no semaphore, and takeSlot and giveSlot treat the missing one as no
    // limit.
    if (groupProperty->maximalJobs != -1) {
        const QAVOsapiSemaphoreProperty slots = {0, groupProperty->maximalJobs};
        group->jobsCountSemaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, &slots);
        if (group->jobsCountSemaphore == nullptr) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                      "max jobs count sem");
            // The group is not in the dispatcher's list yet, so returning the record undoes
            // everything done so far.
            REDAFastBufferPool_returnBuffer(dispatcher->groupPool, group);
            return nullptr;
        }
    }
    REDAInlineList_init(&group->definedJobs);
    // Linked as the last step, so the list does not hold a half-built group. Going to the front
    // also means that assertGroup's search meets the newest groups first.
    REDAInlineList_addNodeToFront(&dispatcher->groups, &group->node);
    return group;
}

int QAVEventJobDispatcher_destroyGroup(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group,
                                       REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_DESTROY_GROUP_NAME;
    // Dropping comes before the group EA because the agents' scheduled jobs are guarded by the
    // thread EAs, which precede it in the lock order. It also has to precede the loop below, since
    // destroyJob refuses a job whose scheduledCount is not 0.
    if (!QAVEventJobDispatcher_dropScheduledJobs(dispatcher, group, nullptr, worker) ||
        !QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        return 0;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&group->definedJobs); node != nullptr;) {
        // Read before destroyJob, which unlinks the node and returns its record to the pool.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        QAVEventJobDispatcherDefinedJob *job =
            REDAInlineListNode_getRecord<QAVEventJobDispatcherDefinedJob>(node);
        // Jobs that their producer has not finalized are forced to finished, as destroyJob would
        // refuse them otherwise. Each one is still reported to the listener, and the last one is
        // followed by the group-empty event.
        job->finished = 1;
        if (!QAVEventJobDispatcher_destroyJob(dispatcher, job, worker)) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                      "could not destroy definedJob");
            break;
        }
        node = next;
    }
    QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    // Must come after the loop, because each destroyJob gives a slot back to this semaphore.
    QAVOsapiSemaphore_delete(group->jobsCountSemaphore);
    group->jobsCountSemaphore = nullptr;
    REDAInlineList_removeNode(&dispatcher->groups, &group->node);
    REDAFastBufferPool_returnBuffer(dispatcher->groupPool, group);
    return 1;
}

// Defined jobs ------------------------------------------------------------------------------

QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_defineJob(
    QAVEventJobDispatcher *dispatcher, int32_t *outStatus, QAVEventJobDispatcherGroup *group,
    const QAVEventJobDispatcherPriority *priority, int32_t size, const QAVClockTime *timeout, const void *key,
    REDAWorker *worker) {
    // A slot pair and a record are obtained first, since that may wait and must happen with no EA
    // held; only then is the key compared with the existing jobs. A key that is already in the
    // group therefore needs room for a moment too. Every exit after that point either links the
    // record or returns it together with both slots.
    const char *const METHOD = QAVEventJobDispatcher_DEFINE_JOB_NAME;
    *outStatus = QAVEventJobDispatcher_RESULT_FAILURE;
    QAVEventJobDispatcherDefinedJob *job = nullptr;
    // A pruning kind other than these two leaves job NULL and ends as a failure.
    if (group->property.pruningKind == QAVEventJobDispatcher_PRUNE_TIMEOUT) {
        job = QAVEventJobDispatcher_pruneJobTimeout(dispatcher, group, timeout);
    } else if (group->property.pruningKind == QAVEventJobDispatcher_PRUNE_OLDEST_UNSTARTED) {
        job = QAVEventJobDispatcher_pruneJobOldestUnstarted(dispatcher, group, worker);
    }
    if (job == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "defined job pruning");
        return nullptr;
    }
    if (!QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        REDAFastBufferPool_returnBuffer(dispatcher->definedJobPool, job);
        QAVEventJobDispatcher_giveSlots(dispatcher, group);
        return nullptr;
    }
    // The group EA stays held from this search to the insertion below, so two concurrent calls
    // with equal keys cannot both add a job. Without a comparison the search is skipped and equal
    // keys may coexist.
    if (group->jobCompare != nullptr) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&group->definedJobs); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            QAVEventJobDispatcherDefinedJob *existing =
                REDAInlineListNode_getRecord<QAVEventJobDispatcherDefinedJob>(node);
            if (group->jobCompare(existing->key, key) == 0) {
                // Reopens the job, so the retirement of its last instance does not destroy it
                // while the caller is about to schedule it again; the caller has to finalize it
                // once more. Its size and priority stay as first defined, and the ones passed in
                // are ignored.
                existing->finished = 0;
                // The record obtained in advance is not needed, so it goes back with the slots it
                // was counted under.
                REDAFastBufferPool_returnBuffer(dispatcher->definedJobPool, job);
                QAVEventJobDispatcher_giveSlots(dispatcher, group);
                QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
                *outStatus = QAVEventJobDispatcher_RESULT_EXISTS;
                return existing;
            }
        }
    }
    // Clears the record, which matters most after pruning: it then still carries the old job's
    // fields, among them finished set to 1, and the new job would count as finalized before it was
    // scheduled.
    job = new (job) QAVEventJobDispatcherDefinedJob();
    REDAInlineListNode_init(&job->node);
    job->scheduledCount = 0;
    QAVEventJobDispatcher_copyKey(job->key, key);
    job->group = group;
    job->size = size;
    // The pointer doubles as the presence flag and stays NULL when no priority was given. It
    // points into the same record, so a bytewise copy of a defined job would still refer to the
    // original.
    if (priority != nullptr) {
        job->priorityStorage = *priority;
        job->priority = &job->priorityStorage;
    }
    // Adding at the back keeps the list in order of definition, on which both
    // pruneJobOldestUnstarted and getFirstDefinedJob rely to find the oldest job from the head.
    REDAInlineList_addNodeToBack(&group->definedJobs, &job->node);
    QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    *outStatus = QAVEventJobDispatcher_RESULT_OK;
    return job;
}

QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_pruneJobTimeout(QAVEventJobDispatcher *dispatcher,
                                                                       QAVEventJobDispatcherGroup *group,
                                                                       const QAVClockTime *timeout) {
    // Removes no job itself: room comes from slots that other jobs give back. The order is group
    // slot, dispatcher slot, record, and a failure at any step returns what the earlier steps
    // took. The result is raw pool memory that defineJob still has to construct.
    const char *const METHOD = QAVEventJobDispatcher_PRUNE_TIMEOUT_NAME;
    // Only a finite, positive timeout has to be shared out between the two waits. NULL, zero and
    // infinite ones are used unchanged for both, so the clock is not read for them.
    const int timed = timeout != nullptr && !QAVClockTime_isInfinite(timeout) &&
                      QAVClockTime_compare(timeout, &QAVClockTime_ZERO) > 0;
    QAVClockTime start = QAVClockTime_ZERO;
    if (timed && !dispatcher->clock->getTime(dispatcher->clock, &start)) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "could not get time");
        return nullptr;
    }
    // Without a timeout the semaphore turns {0, 0} into its shortest wait.
    const QAVClockTime wait = timeout != nullptr ? *timeout : QAVClockTime_ZERO;
    // The group's own limit comes first, so a producer waiting on a full group does not tie up a
    // dispatcher-wide slot that another group could use.
    if (!QAVEventJobDispatcher_takeSlot(dispatcher, group->jobsCountSemaphore, &wait)) {
        return nullptr;
    }
    QAVClockTime left = wait;
    if (timed) {
        QAVClockTime now;
        if (!dispatcher->clock->getTime(dispatcher->clock, &now)) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                      "could not get time");
            QAVEventJobDispatcher_giveSlot(group->jobsCountSemaphore);
            return nullptr;
        }
        // An infinite clock reading gives no usable difference, so the second wait is reduced to
        // the shortest one.
        if (QAVClockTime_isInfinite(&now)) {
            left = QAVClockTime_ZERO;
        } else {
            QAVClockTime deadline;
            // Both waits together keep to the caller's one timeout. Started at 10 s with a timeout
            // of 2 s, a group slot obtained at 11.5 s leaves 12 - 11.5 = 0.5 s for the dispatcher
            // slot. A deadline already passed gives negative seconds and is cut to zero, which
            // still allows one short try.
            QAVClockTime_add(&deadline, &start, timeout);
            QAVClockTime_subtract(&left, &deadline, &now);
            if (left.sec < 0) {
                left = QAVClockTime_ZERO;
            }
        }
    }
    if (!QAVEventJobDispatcher_takeSlot(dispatcher, dispatcher->jobsCountSemaphore, &left)) {
        // Without this the group would lose one of its slots for good each time the
        // dispatcher-wide limit is hit.
        QAVEventJobDispatcher_giveSlot(group->jobsCountSemaphore);
        return nullptr;
    }
    void *buffer = nullptr;
    // The defined-job pool is guarded by the group EA. It is taken here, after both waits, because
    // destroyJob needs the same EA to free the slots being waited for.
    if (QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        buffer = REDAFastBufferPool_getBuffer(dispatcher->definedJobPool);
        QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
        if (buffer == nullptr) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                      "defined job get buffer from pool");
        }
    }
    // Covers both an EA that could not be taken and an exhausted pool.
    if (buffer == nullptr) {
        QAVEventJobDispatcher_giveSlots(dispatcher, group);
    }
    return static_cast<QAVEventJobDispatcherDefinedJob *>(buffer);
}

QAVEventJobDispatcherDefinedJob *QAVEventJobDispatcher_pruneJobOldestUnstarted(
    QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherGroup *group, REDAWorker *worker) {
    // With no timeout this is one short try on each limit. Any failure leads to pruning, so a job
    // of this group may also be given up when it is the dispatcher-wide limit that is full.
    QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_pruneJobTimeout(dispatcher, group, nullptr);
    if (job != nullptr) {
        return job;
    }
    // The job's instances may sit on agents of any bucket and thread, so all of them are locked.
    // Holding the thread EAs also keeps job functions from running, so a candidate found unstarted
    // cannot start before it is dropped. The locks are released on return, when the record is
    // already out of the group's list.
    QAVEventJobDispatcherAllLocks locks(dispatcher, QAVEventJobDispatcher_PRUNE_OLDEST_NAME);
    if (!locks.taken()) {
        return nullptr;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&group->definedJobs); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        QAVEventJobDispatcherDefinedJob *candidate =
            REDAInlineListNode_getRecord<QAVEventJobDispatcherDefinedJob>(node);
        // An unfinished job may still be scheduled by its producer, and a started one has been
        // partly processed, so both are passed over. With A started, B not finalized and C
        // finalized but unstarted, C is taken although it is the youngest. If no job qualifies,
        // defineJob fails.
        if (candidate->finished && !candidate->started) {
            job = candidate;
            break;
        }
    }
    if (job == nullptr || !QAVEventJobDispatcher_dropScheduledJobs(dispatcher, nullptr, job, worker)) {
        return nullptr;
    }
    // Sent while the record still holds the old key. No group-empty event follows even if this was
    // the group's only job, because its place goes to the job being defined.
    QAVEventJobDispatcher_notify(group, job->key, QAVEventJobDispatcher_EVENT_JOB_PRUNED, worker);
    REDAInlineList_removeNode(&group->definedJobs, &job->node);
    return job;  // with its group and dispatcher slots
}

int QAVEventJobDispatcher_finalizeJob(QAVEventJobDispatcher *dispatcher,
                                      QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker) {
    // The caller gives up its pointer here: the job may be destroyed before this returns, or later
    // when its last instance retires. It becomes usable again if defineJob returns it as an
    // existing job.
    const char *const METHOD = QAVEventJobDispatcher_FINALIZE_JOB_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    // Setting the flag and testing the count under one hold of the group EA leaves no gap in which
    // the last instance could retire unseen, with neither side destroying the job.
    definedJob->finished = 1;
    if (definedJob->scheduledCount == 0) {
        ok = QAVEventJobDispatcher_destroyJob(dispatcher, definedJob, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    return ok;
}

int QAVEventJobDispatcher_destroyJob(QAVEventJobDispatcher *dispatcher,
                                     QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker) {
    // Guards against returning a record to the pool while its producer or an agent still refers to
    // it.
    if (!definedJob->finished || definedJob->scheduledCount != 0) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, QAVEventJobDispatcher_DESTROY_JOB_NAME,
                                  &QAVLOG_ANY_FAILURE_s, "definedJob still executing");
        return 0;
    }
    QAVEventJobDispatcherGroup *group = definedJob->group;
    // Sent before the record is released, as the key lies inside it. During the call the job is
    // still linked, so getFirstDefinedJob with selector 0 can return it, while another selector
    // skips it.
    QAVEventJobDispatcher_notify(group, definedJob->key,
                                 definedJob->dropped ? QAVEventJobDispatcher_EVENT_JOB_DROPPED
                                                     : QAVEventJobDispatcher_EVENT_JOB_COMPLETED,
                                 worker);
    REDAInlineList_removeNode(&group->definedJobs, &definedJob->node);
    REDAFastBufferPool_returnBuffer(dispatcher->definedJobPool, definedJob);
    // Giving the slots may wake a producer waiting in pruneJobTimeout. It still needs the group EA
    // to get a record, so it goes on once the caller of this method has let go of that EA.
    QAVEventJobDispatcher_giveSlots(dispatcher, group);
    // Tested after the removal, so the event comes each time the last job leaves the list this
    // way, not once in the group's life.
    if (REDAInlineList_getSize(&group->definedJobs) == 0) {
        QAVEventJobDispatcher_notify(group, nullptr, QAVEventJobDispatcher_EVENT_GROUP_EMPTY, worker);
    }
    return 1;
}

int QAVEventJobDispatcher_getFirstDefinedJob(QAVEventJobDispatcher *dispatcher, int *outHasJob,
                                             QAVEventJobDispatcherPriority *outPriority, int32_t *outSize,
                                             void *outKey, QAVEventJobDispatcherGroup *group, int selector,
                                             int groupLocked, REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_GET_FIRST_NAME;
    // A group listener already runs under the group EA and can pass groupLocked to skip the take.
    // Any other caller that passes it must hold the EA itself, since the list is walked without
    // further protection.
    if (!groupLocked && !QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        return 0;
    }
    const QAVEventJobDispatcherDefinedJob *first = nullptr;
    // The head is the oldest job, so the first match ends the walk. With A finished and without
    // instances, followed by B finished with one instance left, selector 0 gives A and selector 1
    // gives B.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&group->definedJobs); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const QAVEventJobDispatcherDefinedJob *job =
            REDAInlineListNode_getRecord<QAVEventJobDispatcherDefinedJob>(node);
        // Finished with no instance left: being retired (the group listener may be telling so).
        if (selector == 0 || !(job->finished && job->scheduledCount == 0)) {
            first = job;
            break;
        }
    }
    // An empty group is not a failure: the method still returns 1, and this output is what tells
    // the two apart.
    if (outHasJob != nullptr) {
        *outHasJob = first != nullptr;
    }
    if (first != nullptr) {
        // A job without a priority leaves outPriority untouched, as does a group with no matching
        // job, so a caller that must notice this has to preset it.
        if (outPriority != nullptr && first->priority != nullptr) {
            *outPriority = *first->priority;
        }
        if (outSize != nullptr) {
            *outSize = first->size;
        }
        if (outKey != nullptr) {
            // Copies the whole key of QAVEventJobDispatcher_KEY_SIZE, 32 bytes, however short the
            // key in use is, so outKey needs that much room. Values are copied rather than a
            // pointer returned because the job may be destroyed as soon as the group EA is given
            // back.
            memcpy(outKey, first->key, sizeof(first->key));
        }
    }
    if (!groupLocked) {
        QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    }
    return 1;
}
