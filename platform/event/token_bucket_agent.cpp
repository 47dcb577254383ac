// Agents and their scheduled jobs.
//
// An agent's scheduled jobs are ordered by priority (with the bucket's priority comparison),
// then first scheduled, first served. A new job that outranks older jobs of its own group pulls
// those up to its priority, so that a group's jobs keep their order on each agent. The agent
// itself is ordered in its bucket by the priority of its first job as of its last re-sort: the
// re-sort flag marks a change of the first job, and the next distribution (or agent creation
// or destruction) moves the agent.
//
// A scheduled job holds one instance of its defined job; the instance is given back when the
// job is retired (its size used up), dropped with its agent or group, or pruned, and the
// defined job is destroyed when it is finished and its last instance went.

#include <new>

#include "platform/event/job_dispatcher_internal.h"
#include "platform/event/token_bucket.h"
#include "platform/log/common_messages.h"

namespace {

// These names go to the EA helpers and the log. insertJob and resortGroupJobs run inside
// scheduleJob and log under its name, while discardJob is given the name of its caller.
constexpr const char *QAVEventJobDispatcher_ASSERT_AGENT_NAME = "QAVEventJobDispatcher_assertAgent";
constexpr const char *QAVEventJobDispatcher_REMOVE_AGENT_NAME = "QAVEventJobDispatcher_removeAgent";
constexpr const char *QAVEventJobDispatcher_CREATE_AGENT_NAME = "QAVEventJobDispatcher_createAgent";
constexpr const char *QAVEventJobDispatcher_DESTROY_AGENT_NAME = "QAVEventJobDispatcher_destroyAgent";
constexpr const char *QAVEventJobDispatcher_SCHEDULE_JOB_NAME = "QAVEventJobDispatcher_scheduleJob";
constexpr const char *QAVEventJobDispatcher_FIND_FINISHED_NAME = "QAVEventJobDispatcher_findFinishedJobs";
constexpr const char *QAVEventJobDispatcher_DROP_SCHEDULED_NAME = "QAVEventJobDispatcher_dropScheduledJobs";

// A job's size can be zero or negative while it is still in the list, and it then adds nothing to
// the agent's need. Sizes 300 and -50 make a need of 300, not 250.
int32_t QAVEventJobDispatcher_positiveSize(const QAVEventJobDispatcherScheduledJob *job) {
    return job->size > 0 ? job->size : 0;
}

// Takes a scheduled job out of its agent's list and gives it back. Requires: the thread and
// group EAs.
int QAVEventJobDispatcher_discardJob(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                     QAVEventJobDispatcherScheduledJob *job, const char *methodName) {
    // The list finds the job through its comparison, which reads the job's agent, priority and
    // sequence, so the job must still be intact here. Its buffer goes back to the pool only after
    // the node is gone.
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(agent->scheduledJobs, job);
    if (removed == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "could not remove scheduled job");
        // The buffer is kept on this path, because the list may still hold a node that points to
        // it.
        return 0;
    }
    REDASkiplist_deleteNode(agent->scheduledJobs, removed);
    REDAFastBufferPool_returnBuffer(dispatcher->scheduledJobPool, job);
    return 1;
}

// The defined job loses a dropped instance; destroyed when finished and unscheduled. Requires:
// the group EA.
void QAVEventJobDispatcher_dropInstance(QAVEventJobDispatcher *dispatcher,
                                        QAVEventJobDispatcherDefinedJob *definedJob, REDAWorker *worker) {
    // The mark is set on the defined job, not on the instance, so it outlives the scheduled job
    // that was dropped.
    definedJob->dropped = 1;
    // The count goes down on each call, whether or not the job is finished. With two instances the
    // first call leaves 1 and the defined job stays; the second reaches 0 and destroys it if it is
    // finished.
    if (--definedJob->scheduledCount == 0 && definedJob->finished) {
        QAVEventJobDispatcher_destroyJob(dispatcher, definedJob, worker);
    }
}

// Gives the later jobs of the new job's group the new job's priority, which puts them before
// it (same priority, scheduled earlier). Requires: the thread and group EAs.
void QAVEventJobDispatcher_resortGroupJobs(QAVEventJobDispatcherAgent *agent, REDASkiplistNode *newNode) {
    const char *const METHOD = QAVEventJobDispatcher_SCHEDULE_JOB_NAME;
    const QAVEventJobDispatcherScheduledJob *newJob = QAVEventJobDispatcher_jobOf(newNode);
    // Only jobs behind the new one need a look, since those ahead already outrank it or tie with
    // it and are older. Say larger numbers rank higher and a group has priorities 5 and 2 with
    // sequences 0 and 1. A new job of priority 4 and sequence 2 lands between them; the last one
    // is raised to 4 and, being older, moves in front of the new job.
    for (REDASkiplistNode *node = REDASkiplistNode_getNext(newNode); node != nullptr;) {
        // The successor is fetched first because this node may be deleted below. A raised job is
        // reinserted ahead of the new node, so the walk does not meet it again.
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        QAVEventJobDispatcherScheduledJob *job = QAVEventJobDispatcher_jobOf(node);
        if (job->definedJob->group == newJob->definedJob->group) {
            // The job must leave the list before its priority changes. The list is searched by
            // priority, so a change in place would leave the node where a later search does not
            // look for it.
            REDASkiplistNode *removed = REDASkiplist_removeNodeEA(agent->scheduledJobs, job);
            if (removed == nullptr) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "could not remove re-sorting scheduled job");
                return;
            }
            REDASkiplist_deleteNode(agent->scheduledJobs, removed);
            if (newJob->priority != nullptr) {
                // The priority is copied into the job's own storage instead of pointing at the new
                // job's, as the new job may be retired and its buffer returned first. The sequence
                // stays as it was, and that is what keeps the group's order.
                job->priorityStorage = *newJob->priority;
                job->priority = &job->priorityStorage;
            } else {
                job->priority = nullptr;
            }
            int existed = 0;
            if (REDASkiplist_assertNodeEA(agent->scheduledJobs, &existed, job, 0, 0) == nullptr) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "re-sorted scheduled job failed assertion");
                return;
            }
            if (existed) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "re-sorted scheduled job already exists");
                return;
            }
        }
        node = next;
    }
}

// Inserts a filled scheduled job; the result of scheduleJob. Requires: the thread and group EAs.
int32_t QAVEventJobDispatcher_insertJob(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                        QAVEventJobDispatcherScheduledJob *job) {
    const char *const METHOD = QAVEventJobDispatcher_SCHEDULE_JOB_NAME;
    // Kept only to be compared by address after the insertion; it is never dereferenced.
    const void *firstBefore = QAVEventJobDispatcher_firstJob(agent);
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(agent->scheduledJobs, &existed, job, 0, 0);
    if (node == nullptr || existed) {
        QAVEventJobDispatcher_log(
            QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
            node == nullptr ? "new scheduled job failed assertion" : "new scheduled job already exists");
        // Undoes the count that scheduleJob took before calling here. The job did not get into the
        // list, so its buffer can go straight back to the pool.
        --job->definedJob->scheduledCount;
        REDAFastBufferPool_returnBuffer(dispatcher->scheduledJobPool, job);
        return node == nullptr ? QAVEventJobDispatcher_RESULT_FAILURE : QAVEventJobDispatcher_RESULT_EXISTS;
    }
    // The sum is made in 64 bits so that it cannot overflow, and is then capped: a need of
    // 2147483000 plus a size of 1000 gives 2147484000, which is stored as 2147483647.
    const int64_t need = (int64_t)agent->need + QAVEventJobDispatcher_positiveSize(job);
    agent->need = need > INT32_MAX ? INT32_MAX : (int32_t)need;
    // Without a priority comparison the list is ordered by sequence alone, the new job is last,
    // and there is nothing to pull up.
    if (agent->bucket->priorityCompare != nullptr) {
        QAVEventJobDispatcher_resortGroupJobs(agent, node);
    }
    // Tested after the group's jobs were pulled up, because that step can put an older job in
    // front rather than the new one. The agent is only flagged here and keeps its place in the
    // bucket until updateAgentPriorities runs.
    if (QAVEventJobDispatcher_firstJob(agent) != firstBefore) {
        agent->resort = 1;
    }
    return QAVEventJobDispatcher_RESULT_OK;
}

}  // namespace

// Orders ------------------------------------------------------------------------------------

int32_t QAVEventJobDispatcher_compareAgents(const void *left, const void *right) {
    const QAVEventJobDispatcherAgent *l = static_cast<const QAVEventJobDispatcherAgent *>(left);
    const QAVEventJobDispatcherAgent *r = static_cast<const QAVEventJobDispatcherAgent *>(right);
    REDAOrderedDataTypeCompareFunction priorityCompare = l->bucket->priorityCompare;
    if (priorityCompare != nullptr) {
        // An agent without a priority sorts ahead of one that has a priority. Two agents without
        // one fall through to the address comparison, so priorityCompare is not called with null
        // here.
        if (l->priority == nullptr && r->priority != nullptr) {
            return -1;
        }
        if (l->priority != nullptr && r->priority == nullptr) {
            return 1;
        }
        if (l->priority != nullptr) {
            const int32_t result = priorityCompare(l->priority, r->priority);
            if (result != 0) {
                // The sign is turned round so that the higher priority comes first in the list: if
                // priorityCompare returns 1 for left against right, the result is -1 and left goes
                // ahead.
                return result > 0 ? -1 : 1;
            }
        }
    }
    // The address breaks ties, so two different agents never compare equal. Without it a second
    // agent of the same priority would look like a duplicate, and createAgent would refuse it. The
    // addresses are compared as integers because the language does not define an order for
    // unrelated pointers.
    const uintptr_t leftAddress = reinterpret_cast<uintptr_t>(l);
    const uintptr_t rightAddress = reinterpret_cast<uintptr_t>(r);
    return leftAddress < rightAddress ? -1 : (leftAddress > rightAddress ? 1 : 0);
}

int32_t QAVEventJobDispatcher_compareScheduledJobs(const void *left, const void *right) {
    const QAVEventJobDispatcherScheduledJob *l = static_cast<const QAVEventJobDispatcherScheduledJob *>(left);
    const QAVEventJobDispatcherScheduledJob *r =
        static_cast<const QAVEventJobDispatcherScheduledJob *>(right);
    // The comparison is reached through the left job's agent, so a job needs its agent set before
    // it is put in the list or searched for.
    REDAOrderedDataTypeCompareFunction priorityCompare = l->agent->bucket->priorityCompare;
    if (priorityCompare != nullptr) {
        const int32_t result = priorityCompare(l->priority, r->priority);
        if (result != 0) {
            return result > 0 ? -1 : 1;
        }
    }
    // Lower sequences come first, which gives first scheduled, first served. Sequences are counted
    // per agent, so they only have meaning among the jobs of one agent.
    return REDASequenceNumber_compare(&l->sequence, &r->sequence);
}

// Agents ------------------------------------------------------------------------------------

QAVEventJobDispatcherAgent *QAVEventJobDispatcher_assertAgent(QAVEventJobDispatcher *dispatcher,
                                                              QAVEventJobDispatcherTokenBucket *bucket,
                                                              QAVEventJobDispatcherThread *thread,
                                                              QAVEventJobDispatcherJobFunction jobFunction,
                                                              const void *key, const int32_t *callerValue,
                                                              REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_ASSERT_AGENT_NAME;
    // The dispatcher EA is held over both the search and the creation, so two callers with the
    // same key cannot both miss and each create an agent. It is taken before the bucket EA.
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return nullptr;
    }
    QAVEventJobDispatcherAgent *found = nullptr;
    if (QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        // In a bucket without an agent comparison agents are not shared, and each call creates a
        // new one. The search is a plain walk, since the list is ordered by priority and not by
        // key.
        if (bucket->agentCompare != nullptr) {
            for (REDASkiplistNode *node = REDASkiplist_getFirstNode(bucket->agents); node != nullptr;
                 node = REDASkiplistNode_getNext(node)) {
                QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_agentOf(node);
                if (bucket->agentCompare(agent->key, key) == 0) {
                    found = agent;
                    // Each successful call takes one reference, to be given back with removeAgent.
                    // A found agent keeps the thread, job function and caller value it was created
                    // with; the ones passed in now are ignored.
                    ++found->referenceCount;
                    break;
                }
            }
        }
        if (found == nullptr) {
            // Called with the dispatcher and bucket EAs held. The new agent starts with one
            // reference, so the count is not raised here, and null is passed on to the caller if
            // the creation fails.
            found = QAVEventJobDispatcher_createAgent(dispatcher, bucket, thread, jobFunction, key,
                                                      callerValue, worker);
        }
        QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return found;
}

int QAVEventJobDispatcher_removeAgent(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                      REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_REMOVE_AGENT_NAME;
    if (!QAVEventJobDispatcher_takeEA(dispatcher->dispatcherEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    // The count changes under the same EA as in assertAgent, so an agent cannot be found again
    // while its last reference goes. With two references the first call leaves the agent alone and
    // the second destroys it, after which the caller's pointer must not be used.
    if (--agent->referenceCount == 0) {
        ok = QAVEventJobDispatcher_destroyAgent(dispatcher, agent, worker);
    }
    QAVEventJobDispatcher_giveEA(dispatcher->dispatcherEA, METHOD);
    return ok;
}

QAVEventJobDispatcherAgent *QAVEventJobDispatcher_createAgent(QAVEventJobDispatcher *dispatcher,
                                                              QAVEventJobDispatcherTokenBucket *bucket,
                                                              QAVEventJobDispatcherThread *thread,
                                                              QAVEventJobDispatcherJobFunction jobFunction,
                                                              const void *key, const int32_t *callerValue,
                                                              REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_CREATE_AGENT_NAME;
    // Flagged agents are moved to their right places first, because the insertion below relies on
    // the bucket's list being in order. The bucket EA must be held by the caller.
    QAVEventJobDispatcher_updateAgentPriorities(dispatcher, bucket, 0, worker);
    QAVEventJobDispatcherAgent *agent =
        static_cast<QAVEventJobDispatcherAgent *>(REDAFastBufferPool_getBuffer(dispatcher->agentPool));
    if (agent == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "agent get buffer from pool");
        return nullptr;
    }
    // The job list belongs to the pooled buffer and is not made here: destroyAgent empties it and
    // leaves it for the next agent that gets the buffer.
    if (agent->scheduledJobs == nullptr) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "agent buffer badly initialized");
        REDAFastBufferPool_returnBuffer(dispatcher->agentPool, agent);
        return nullptr;
    }
    // The node must start out unlinked, because destroyAgent and dropScheduledJobs ask whether it
    // is linked before they take the agent off the thread's ready list.
    REDAInlineListNode_init(&agent->node);
    agent->callerValue = callerValue != nullptr ? *callerValue : 0;
    agent->referenceCount = 1;
    QAVEventJobDispatcher_copyKey(agent->key, key);
    // The buffer may have served another agent, so each field is set afresh. The priority and the
    // bucket in particular must be set before the insertion, as compareAgents reads both.
    agent->priority = nullptr;
    agent->thread = thread;
    agent->bucket = bucket;
    agent->need = 0;
    agent->granted = 0;
    agent->scheduleSequence = {0, 0};
    agent->resort = 0;
    agent->jobFunction = jobFunction;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(bucket->agents, &existed, agent, 0, 0) == nullptr || existed) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                  "agent not added to list");
        REDAFastBufferPool_returnBuffer(dispatcher->agentPool, agent);
        return nullptr;
    }
    // Counted only once the agent is in the bucket's list, so the failure paths above have nothing
    // to undo. destroyAgent takes it off again.
    ++thread->agentCount;
    return agent;
}

int QAVEventJobDispatcher_destroyAgent(QAVEventJobDispatcher *dispatcher, QAVEventJobDispatcherAgent *agent,
                                       REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_DESTROY_AGENT_NAME;
    // Copied out because the agent's buffer goes back to the pool before the thread and bucket EAs
    // are given back.
    QAVEventJobDispatcherTokenBucket *bucket = agent->bucket;
    QAVEventJobDispatcherThread *thread = agent->thread;
    // The EAs are taken in the order bucket, thread, group, after the dispatcher EA that
    // removeAgent already holds. scheduleJob and dropScheduledJobs use the same order, and
    // changing it in one place could deadlock.
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        return 0;
    }
    // The agent is found below by its priority, so pending re-sorts must be settled before the
    // removal.
    QAVEventJobDispatcher_updateAgentPriorities(dispatcher, bucket, 0, worker);
    int ok = 0;
    if (QAVEventJobDispatcher_takeEA(thread->threadEA, METHOD)) {
        if (QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
            // The nodes stay in place during the walk and are cleared together afterwards, so
            // stepping to the next one does not touch a job whose buffer has gone back.
            for (REDASkiplistNode *node = REDASkiplist_getFirstNode(agent->scheduledJobs); node != nullptr;
                 node = REDASkiplistNode_getNext(node)) {
                QAVEventJobDispatcherScheduledJob *job = QAVEventJobDispatcher_jobOf(node);
                QAVEventJobDispatcher_dropInstance(dispatcher, job->definedJob, worker);
                REDAFastBufferPool_returnBuffer(dispatcher->scheduledJobPool, job);
            }
            REDASkiplist_clear(agent->scheduledJobs);
            agent->need = 0;
            QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
            REDASkiplistNode *removed = REDASkiplist_removeNodeEA(bucket->agents, agent);
            if (removed == nullptr) {
                // Not freed: a record that the bucket's list may still reach must stay.
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "could not remove job agent");
            } else {
                REDASkiplist_deleteNode(bucket->agents, removed);
                // The thread's ready list links through a node inside the agent, so the agent must
                // leave that list before its buffer is reused.
                if (REDAInlineListNode_isLinked(&agent->node)) {
                    REDAInlineList_removeNode(&thread->readyAgents, &agent->node);
                }
                REDAFastBufferPool_returnBuffer(dispatcher->agentPool, agent);
                --thread->agentCount;
                ok = 1;
            }
        }
        QAVEventJobDispatcher_giveEA(thread->threadEA, METHOD);
    }
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    return ok;
}

// Scheduled jobs ----------------------------------------------------------------------------

int QAVEventJobDispatcher_scheduleJob(QAVEventJobDispatcher *dispatcher, int32_t *outStatus,
                                      QAVEventJobDispatcherAgent *agent,
                                      QAVEventJobDispatcherDefinedJob *definedJob, int allowDuplicate,
                                      const int32_t *size, const void *storage, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_SCHEDULE_JOB_NAME;
    *outStatus = QAVEventJobDispatcher_RESULT_FAILURE;
    QAVEventJobDispatcherTokenBucket *bucket = agent->bucket;
    // The bucket EA is kept to the end, over the distribution and the refill, while the thread and
    // group EAs are given back earlier.
    if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
        return 0;
    }
    if (!QAVEventJobDispatcher_takeEA(agent->thread->threadEA, METHOD)) {
        QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
        return 0;
    }
    int32_t status = QAVEventJobDispatcher_RESULT_FAILURE;
    bool duplicate = false;
    // Only this agent's list is searched, so the same defined job may still be scheduled on
    // another agent. A duplicate makes the method return 0 with RESULT_EXISTS in the status, which
    // sets it apart from a failure.
    if (!allowDuplicate) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(agent->scheduledJobs); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            if (QAVEventJobDispatcher_jobOf(node)->definedJob == definedJob) {
                duplicate = true;
                status = QAVEventJobDispatcher_RESULT_EXISTS;
                break;
            }
        }
    }
    if (!duplicate && QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        QAVEventJobDispatcherScheduledJob *job = static_cast<QAVEventJobDispatcherScheduledJob *>(
            REDAFastBufferPool_getBuffer(dispatcher->scheduledJobPool));
        if (job == nullptr) {
            QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_CREATION_FAILURE_s,
                                      "scheduled job get buffer from pool");
        } else {
            // Builds a fresh object in the pooled buffer. The priority is assigned below only if
            // the defined job has one, so it must not carry over from the buffer's last use.
            job = new (job) QAVEventJobDispatcherScheduledJob();
            // Counted before the insertion; insertJob takes it back if the job does not get into
            // the list.
            ++definedJob->scheduledCount;
            job->groupKey = definedJob->group->key;
            job->definedJobKey = definedJob->key;
            job->storage = job->storageData;
            // A size given by the caller overrides that of the defined job, for this instance
            // only. The starting value is kept beside it so that findFinishedJobs can tell whether
            // the size has changed since.
            job->size = size != nullptr ? *size : definedJob->size;
            job->initialSize = job->size;
            QAVEventJobDispatcher_copyKey(job->storageData, storage);
            job->agent = agent;
            job->definedJob = definedJob;
            if (definedJob->priority != nullptr) {
                // The instance gets its own copy, so resortGroupJobs can raise it without changing
                // the defined job or its other instances.
                job->priorityStorage = *definedJob->priority;
                job->priority = &job->priorityStorage;
            }
            // The job takes the current value and the agent moves on, so its first job gets 0 and
            // the next 1. The number is used up even if the insertion fails, which leaves a gap
            // but keeps the order.
            job->sequence = agent->scheduleSequence;
            REDASequenceNumber_plusplus(&agent->scheduleSequence);
            status = QAVEventJobDispatcher_insertJob(dispatcher, agent, job);
        }
        QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    }
    QAVEventJobDispatcher_giveEA(agent->thread->threadEA, METHOD);
    // Tokens already in the bucket are handed out at once, so the new job need not wait for the
    // next refill. With no tokens there is nothing to distribute.
    if (status == QAVEventJobDispatcher_RESULT_OK && bucket->tokens != 0) {
        QAVEventJobDispatcher_distributeTokens(dispatcher, bucket, worker);
    }
    if (status == QAVEventJobDispatcher_RESULT_OK) {
        QAVEventJobDispatcher_restartRefill(dispatcher, bucket);
    }
    QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    *outStatus = status;
    return status == QAVEventJobDispatcher_RESULT_OK;
}

int QAVEventJobDispatcher_findFinishedJobs(QAVEventJobDispatcher *dispatcher,
                                           QAVEventJobDispatcherAgent *agent, REDAWorker *worker) {
    const char *const METHOD = QAVEventJobDispatcher_FIND_FINISHED_NAME;
    // Only the group EA is taken here. The thread EA must already be held by the caller, as the
    // agent's job list and need are changed below.
    if (!QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
        return 0;
    }
    int ok = 1;
    const void *firstBefore = QAVEventJobDispatcher_firstJob(agent);
    int64_t need = 0;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(agent->scheduledJobs); node != nullptr;) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        QAVEventJobDispatcherScheduledJob *job = QAVEventJobDispatcher_jobOf(node);
        QAVEventJobDispatcherDefinedJob *definedJob = job->definedJob;
        // A size that differs from the starting one shows that the instance was at least partly
        // served: 500 at the start and 300 now marks the defined job as started.
        if (job->size != job->initialSize) {
            definedJob->started = 1;
        }
        // The need is summed anew from the jobs that remain rather than adjusted. Sizes 300, 0,
        // -20 and 150 give a need of 450, and the two jobs in the middle are retired.
        if (job->size > 0) {
            need += job->size;
        } else {
            // The defined job goes only with its last instance and only if it is finished;
            // otherwise it stays and can be scheduled again. A failure is remembered in the
            // result, but the walk goes on to the other jobs.
            if (--definedJob->scheduledCount == 0 && definedJob->finished &&
                !QAVEventJobDispatcher_destroyJob(dispatcher, definedJob, worker)) {
                QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, METHOD, &QAVLOG_ANY_FAILURE_s,
                                          "could not destroy defined job");
                ok = 0;
            }
            if (!QAVEventJobDispatcher_discardJob(dispatcher, agent, job, METHOD)) {
                ok = 0;
            }
        }
        node = next;
    }
    agent->need = need > INT32_MAX ? INT32_MAX : (int32_t)need;
    // Retiring the job at the head changes which job gives the agent its priority, so the agent is
    // flagged for its bucket's next re-sort.
    if (QAVEventJobDispatcher_firstJob(agent) != firstBefore) {
        agent->resort = 1;
    }
    QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
    return ok;
}

int QAVEventJobDispatcher_dropScheduledJobs(QAVEventJobDispatcher *dispatcher,
                                            QAVEventJobDispatcherGroup *group,
                                            QAVEventJobDispatcherDefinedJob *definedJob,
                                            REDAWorker * /*worker*/) {
    const char *const METHOD = QAVEventJobDispatcher_DROP_SCHEDULED_NAME;
    // A group's jobs can sit on any agent of any bucket, and no index leads from the group to
    // them, so all are walked. The EAs are taken for one bucket and one agent at a time.
    for (REDAInlineListNode *bucketNode = REDAInlineList_getFirst(&dispatcher->tokenBuckets);
         bucketNode != nullptr; bucketNode = REDAInlineListNode_getNext(bucketNode)) {
        QAVEventJobDispatcherTokenBucket *bucket =
            REDAInlineListNode_getRecord<QAVEventJobDispatcherTokenBucket>(bucketNode);
        if (!QAVEventJobDispatcher_takeEA(bucket->bucketEA, METHOD)) {
            return 0;
        }
        for (REDASkiplistNode *agentNode = REDASkiplist_getFirstNode(bucket->agents); agentNode != nullptr;
             agentNode = REDASkiplistNode_getNext(agentNode)) {
            QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_agentOf(agentNode);
            QAVEventJobDispatcherThread *thread = agent->thread;
            if (!QAVEventJobDispatcher_takeEA(thread->threadEA, METHOD)) {
                QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
                return 0;
            }
            const void *firstBefore = QAVEventJobDispatcher_firstJob(agent);
            if (QAVEventJobDispatcher_takeEA(dispatcher->groupEA, METHOD)) {
                for (REDASkiplistNode *node = REDASkiplist_getFirstNode(agent->scheduledJobs);
                     node != nullptr;) {
                    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
                    QAVEventJobDispatcherScheduledJob *job = QAVEventJobDispatcher_jobOf(node);
                    // A defined job, when given, selects just its own instances and the group is
                    // not looked at; with null, all jobs of the group match.
                    const bool matches = definedJob != nullptr ? job->definedJob == definedJob
                                                               : job->definedJob->group == group;
                    if (matches) {
                        // Only marked here: the group (or the pruning) destroys or reuses the job.
                        job->definedJob->dropped = 1;
                        --job->definedJob->scheduledCount;
                        // The size has to be read before discardJob, which returns the job's
                        // buffer. Dropping a job of size 300 from a need of 450 leaves 150, and a
                        // job whose size is zero or less takes nothing off.
                        agent->need -= QAVEventJobDispatcher_positiveSize(job);
                        QAVEventJobDispatcher_discardJob(dispatcher, agent, job, METHOD);
                    }
                    node = next;
                }
                QAVEventJobDispatcher_giveEA(dispatcher->groupEA, METHOD);
            }
            if (QAVEventJobDispatcher_firstJob(agent) != firstBefore) {
                agent->resort = 1;
            }
            // An agent whose last job was dropped has nothing to run and leaves the thread's ready
            // list; one that still has jobs of other groups stays. The thread EA is still held for
            // this.
            if (agent->scheduledJobs->nodeCount == 0 && REDAInlineListNode_isLinked(&agent->node)) {
                REDAInlineList_removeNode(&thread->readyAgents, &agent->node);
            }
            QAVEventJobDispatcher_giveEA(thread->threadEA, METHOD);
        }
        QAVEventJobDispatcher_giveEA(bucket->bucketEA, METHOD);
    }
    return 1;
}
