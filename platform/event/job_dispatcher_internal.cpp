/*
 * Wraps semaphore, key and skiplist calls for the dispatcher's sources: the semaphore helpers log
 * a bad status and reduce it to 1 or 0, and the record helpers cast a node's untyped userData.
 */
#include "platform/event/job_dispatcher_internal.h"

#include <cstring>

#include "platform/log/common_messages.h"

int QAVEventJobDispatcher_takeEA(QAVOsapiSemaphore *ea, const char *methodName) {
    // After a 0 the semaphore is not held, so the caller must neither touch what it guards nor
    // give it.
    if (QAVOsapiSemaphore_take(ea, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

int QAVEventJobDispatcher_giveEA(QAVOsapiSemaphore *ea, const char *methodName) {
    if (QAVOsapiSemaphore_give(ea) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventJobDispatcher_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

void QAVEventJobDispatcher_copyKey(unsigned char *destination, const void *key) {
    if (key != nullptr) {
        // Reads the full key size whatever the key's own length, so a shorter source would be
        // overrun.
        memcpy(destination, key, (size_t)QAVEventJobDispatcher_KEY_SIZE);
    } else {
        memset(destination, 0, (size_t)QAVEventJobDispatcher_KEY_SIZE);
    }
}

QAVEventJobDispatcherAgent *QAVEventJobDispatcher_agentOf(const REDASkiplistNode *node) {
    // The cast is unchecked: a node from a scheduled-jobs skiplist would be misread silently.
    return static_cast<QAVEventJobDispatcherAgent *>(node->userData);
}

QAVEventJobDispatcherScheduledJob *QAVEventJobDispatcher_jobOf(const REDASkiplistNode *node) {
    return static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
}

QAVEventJobDispatcherScheduledJob *QAVEventJobDispatcher_firstJob(const QAVEventJobDispatcherAgent *agent) {
    const REDASkiplistNode *first = REDASkiplist_getFirstNode(agent->scheduledJobs);
    // An empty skiplist has no first node, and jobOf dereferences its argument.
    return first != nullptr ? QAVEventJobDispatcher_jobOf(first) : nullptr;
}
