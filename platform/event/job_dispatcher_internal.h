#pragma once
// Helpers shared by the job dispatcher's own sources (job_dispatcher.cpp,
// job_dispatcher_group.cpp, token_bucket.cpp, token_bucket_agent.cpp). They are the module's
// own, not public API: only those four files include this header.

#include "platform/event/token_bucket.h"
#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/skiplist.h"

#define QAVEventJobDispatcher_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_JOB_DISPATCHER, level, methodName, __VA_ARGS__)

// Takes or gives one of the dispatcher's semaphores (an EA, or a thread's unblock semaphore)
// without a time limit; 0 with the failure logged under methodName.
int QAVEventJobDispatcher_takeEA(QAVOsapiSemaphore *ea, const char *methodName);
int QAVEventJobDispatcher_giveEA(QAVOsapiSemaphore *ea, const char *methodName);

// Copies a key (or a scheduled job's storage) given by address whole; NULL gives zeros.
void QAVEventJobDispatcher_copyKey(unsigned char *destination, const void *key);

// The records behind the nodes of a bucket's agents skiplist and of an agent's scheduled-jobs
// skiplist.
QAVEventJobDispatcherAgent *QAVEventJobDispatcher_agentOf(const REDASkiplistNode *node);
QAVEventJobDispatcherScheduledJob *QAVEventJobDispatcher_jobOf(const REDASkiplistNode *node);
// The agent's first scheduled job, or NULL. Requires: the agent's thread EA.
QAVEventJobDispatcherScheduledJob *QAVEventJobDispatcher_firstJob(const QAVEventJobDispatcherAgent *agent);

// Requires: the bucket EA. Posts again the refill event of a live periodic bucket whose refill
// stopped while idle, due where the refill would have come next had it kept running (the first
// point of its grid from now on); nothing for another bucket. 0 when the post fails (the
// refill stays stopped).
int QAVEventJobDispatcher_restartRefill(QAVEventJobDispatcher *dispatcher,
                                        QAVEventJobDispatcherTokenBucket *bucket);
