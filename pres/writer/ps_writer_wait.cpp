// Waiting for acknowledgements and for asynchronous publishing, on one writer or on every
// writer of a publisher.

#include "pres/writer/ps_writer_wait.h"

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

namespace {

// The cursors of a wait: an application thread's first writer and publisher cursors, the group
// walk's writer cursor for the publisher's writers, and, for the callback that runs on the
// threads completing requests (which stand on the writer with their own cursors), a publisher
// cursor no other caller of those threads uses.
constexpr int32_t PRES_PS_WRITER_WAIT_WRITER_CURSOR = 0;
constexpr int32_t PRES_PS_WRITER_WAIT_GROUP_WALK_WRITER_CURSOR = 1;
constexpr int32_t PRES_PS_WRITER_WAIT_PUBLISHER_CURSOR = 0;
constexpr int32_t PRES_PS_WRITER_WAIT_UNBLOCK_PUBLISHER_CURSOR = 2;

static_assert(sizeof(PRESPsWriterGroupWaiter) <= PRES_PS_SERVICE_WRITER_GROUP_WAIT_RECORD_SIZE,
              "a publisher waiter fits a buffer of the service's pool");

// The calling worker's semaphore; NULL, logged, when the worker has none.
QAVOsapiSemaphore *PRESPsWriterWait_getSemaphore(PRESPsService *service, const char *methodName,
                                                 REDAWorker *worker) {
    auto *semaphore =
        static_cast<QAVOsapiSemaphore *>(REDAWorker_assertObject(worker, service->workerSemaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
    }
    return semaphore;
}

// Moves the cursor to the record recordWR names, claims it
// and checks that its entity is alive; NULL, logged, when it is gone, cannot be claimed or is
// no longer alive (then released again).
void *PRESPsWriterWait_claim(REDACursor *cursor, const REDAWeakReference &recordWR, const char *tableName,
                             const int32_t *(*stateOf)(void *area), const char *methodName) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    void *area = REDACursor_modifyReadWriteArea(cursor);
    if (area == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return nullptr;
    }
    if (*stateOf(area) != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        REDACursor_finishReadWriteArea(cursor);
        return nullptr;
    }
    return area;
}

const int32_t *PRESPsWriterWait_writerState(void *area) {
    return &static_cast<PRESPsServiceWriterRW *>(area)->handle->head.state;
}
const int32_t *PRESPsWriterWait_publisherState(void *area) {
    return &static_cast<PRESPsWriterGroupRW *>(area)->handle->head.state;
}

PRESPsServiceWriterRW *PRESPsWriterWait_claimWriter(REDACursor *cursor, const REDAWeakReference &recordWR,
                                                    const char *methodName) {
    return static_cast<PRESPsServiceWriterRW *>(PRESPsWriterWait_claim(
        cursor, recordWR, PRES_PS_SERVICE_WRITER_TABLE, PRESPsWriterWait_writerState, methodName));
}

// Whether a wait of the kind concerns the writer: acknowledgements only a reliable writer's,
// asynchronous publishing only an asynchronously publishing writer's.
bool PRESPsWriterWait_concerns(const PRESPsServiceWriterRW *writer, int32_t kind) {
    return kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS ? writer->reliable != 0
                                                           : writer->flowController != nullptr;
}

// The result of a wait from the semaphore's.
int32_t PRESPsWriterWait_resultOf(QAVOsapiSemaphoreStatus status) {
    if (status == QAVOsapiSemaphore_STATUS_OK) {
        return PRES_RETCODE_OK;
    }
    return status == QAVOsapiSemaphore_STATUS_TIMEOUT ? PRES_RETCODE_TIMEOUT : PRES_RETCODE_ERROR;
}

// Drops a give left over from an earlier wait of this worker: what completes the requests
// registered now gives the semaphore only after this (it needs the record this thread holds).
void PRESPsWriterWait_drainSemaphore(QAVOsapiSemaphore *semaphore) {
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVOsapiSemaphore_take(semaphore, &zero);
}

}  // namespace

// ---- requests ----

int32_t PRESPsWriter_registerWaitForAckCallback(PRESPsServiceWriterRW *writer, PRESPsService *,
                                                const PRESPsServiceWaitForAckCallbackPair *callback,
                                                PRESPsWriterWaiter *waiter, int32_t *countOut) {
    const char *const METHOD_NAME = "PRESPsWriter_registerWaitForAckCallback";
    *countOut = 0;
    if (!writer->reliable || writer->historyDriver == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    const int32_t allSessions = WRITERHISTORY_SESSION_ALL;
    if (PRESWriterHistoryDriver_getNonReclaimableCount(writer->historyDriver, countOut, 1, &allSessions) !=
        0) {
        *countOut = 0;
    }
    if (*countOut == 0) {
        return PRES_RETCODE_ERROR;  // nothing to wait for: the callers read the zero count
    }
    auto *request = static_cast<PRESPsServiceWaitForAckRequest *>(
        writer->waitForAcknowledgementPool != nullptr
            ? REDAFastBufferPool_getBuffer(writer->waitForAcknowledgementPool)
            : nullptr);
    if (request == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                         "WaitForAcknowledgement BufferPool");
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    // The pool's buffers hold one target per channel of the writer.
    REDAInlineListNode_init(&request->node);
    request->channelCount = writer->channels.count > 0 ? writer->channels.count : 1;
    request->channelsAwaited = 0;
    for (int32_t session = 0; session < request->channelCount; ++session) {
        int32_t count = 0;
        const bool pending =
            PRESWriterHistoryDriver_getNonReclaimableCount(writer->historyDriver, &count, 1, &session) == 0 &&
            count != 0 && writer->channels.sendSn != nullptr;
        request->targets[session] = pending ? writer->channels.sendSn[session] : REDA_SEQUENCE_NUMBER_MAX;
        if (pending) {
            ++request->channelsAwaited;
        }
    }
    request->storage = waiter;
    request->pair = *callback;
    request->remaining = 1;
    REDAInlineList_addNodeToBack(&writer->waitForAckRequests, &request->node);
    return PRES_RETCODE_OK;
}

int32_t PRESPsWriter_unregisterWaitForAckCallback(PRESPsServiceWriterRW *writer,
                                                  const PRESPsWriterWaiter *waiter) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&writer->waitForAckRequests); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        auto *request = REDAInlineListNode_getRecord<PRESPsServiceWaitForAckRequest>(node);
        const auto *owner = static_cast<const PRESPsWriterWaiter *>(request->storage);
        if (owner != nullptr && owner->semaphore == waiter->semaphore) {
            REDAInlineList_removeNode(&writer->waitForAckRequests, node);
            REDAFastBufferPool_returnBuffer(writer->waitForAcknowledgementPool, request);
            break;
        }
    }
    return PRES_RETCODE_OK;
}

void PRESPsWriter_waitForUnblock(PRESPsServiceWaitForAckRequest *request,
                                 PRESPsServiceWaitForAckCallbackPair *, void *storage, int32_t,
                                 REDAWorker *) {
    if (request->remaining-- != 1) {
        return;
    }
    const auto *waiter = static_cast<const PRESPsWriterWaiter *>(storage);
    if (QAVOsapiSemaphore_give(waiter->semaphore) != QAVOsapiSemaphore_STATUS_OK) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, "PRESPsWriter_waitForUnblock", &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
}

void PRESPsWriterGroup_waitForUnblock(PRESPsServiceWaitForAckRequest *request,
                                      PRESPsServiceWaitForAckCallbackPair *pair, void *storage, int32_t,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriterGroup_waitForUnblock";
    if (request->remaining-- != 1) {
        return;
    }
    auto *service = static_cast<PRESPsService *>(pair->data);
    const auto *waiter = static_cast<const PRESPsWriterWaiter *>(storage);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(&service->writerGroupTable, PRES_PS_WRITER_WAIT_UNBLOCK_PUBLISHER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_GROUP_TABLE, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return;
    }
    auto *publisher = static_cast<PRESPsWriterGroupRW *>(
        PRESPsWriterWait_claim(cursor, waiter->publisherWR, PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                               PRESPsWriterWait_publisherState, METHOD_NAME));
    if (publisher == nullptr) {
        return;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&publisher->waiters); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        auto *groupWaiter = REDAInlineListNode_getRecord<PRESPsWriterGroupWaiter>(node);
        if (groupWaiter->semaphore != waiter->semaphore) {
            continue;
        }
        if (--groupWaiter->writerCount == 0 &&
            QAVOsapiSemaphore_give(groupWaiter->semaphore) != QAVOsapiSemaphore_STATUS_OK) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        }
        break;
    }
    REDACursor_finishReadWriteArea(cursor);
}

// ---- waiting on one writer ----

namespace {

// Whether the writer gave up a matched reliable reader (made it inactive: it stopped answering):
// the writer's numbers then moved on without it, so what it did not acknowledge is not
// acknowledged, whatever the numbers say. Read inside the writer's area.
bool PRESPsWriterWait_readerGivenUp(const PRESPsServiceWriterRW *writer, int32_t kind) {
    return kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS &&
           writer->status.reliableReaderActivity.notAliveCount > 0;
}

// Now on the service's internal clock: the one a write waiting for room measures its blocking
// time on, and the one the wait's timeout is counted on.
QAVClockTime PRESPsWriterWait_now(const PRESPsService *service) {
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = service->facade->clock;
    clock->getTime(clock, &now);
    return now;
}

// What is left of the caller's timeout since start (infinite stays infinite): a wait woken
// without ending sleeps again only for that. False once it has passed, except for the first
// look (a zero timeout still looks once).
bool PRESPsWriterWait_remaining(const PRESPsService *service, const QAVClockTime *timeout,
                                const QAVClockTime &start, bool first, QAVClockTime *left) {
    if (QAVClockTime_isInfinite(timeout)) {
        *left = QAVClockTime_INFINITE;
        return true;
    }
    *left = PRESPsWriter_getRemainingBlockingTime(*timeout, start, PRESPsWriterWait_now(service));
    return first || left->sec != 0 || left->frac != 0;
}

// One registration and its sleep, the writer claimed on entry and left claimed on return (NULL
// when it is gone: the result is then the error). *givenUp: a reader was given up meanwhile.
int32_t PRESPsWriterWait_once(PRESPsService *service, REDACursor *cursor, const REDAWeakReference &recordWR,
                              PRESPsServiceWriterRW **writerInOut, int32_t kind, const QAVClockTime *left,
                              bool *givenUp, const char *methodName, REDAWorker *worker) {
    PRESPsWriterWaiter waiter = {REDA_WEAK_REFERENCE_INVALID,
                                 PRESPsWriterWait_getSemaphore(service, methodName, worker)};
    if (waiter.semaphore == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    const PRESPsServiceWaitForAckCallbackPair callback = {PRESPsWriter_waitForUnblock, nullptr};
    int32_t count = 0;
    const int32_t registered =
        PRESPsWriter_registerWaitForAckCallback(*writerInOut, service, &callback, &waiter, &count);
    PRESPsWriterWait_drainSemaphore(waiter.semaphore);
    if (registered != PRES_RETCODE_OK) {
        return count == 0 ? PRES_RETCODE_OK : registered;
    }
    REDACursor_finishReadWriteArea(cursor);
    const int32_t result = PRESPsWriterWait_resultOf(QAVOsapiSemaphore_take(waiter.semaphore, left));
    // A writer destroyed meanwhile took its requests with it.
    *writerInOut = PRESPsWriterWait_claimWriter(cursor, recordWR, methodName);
    if (*writerInOut == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    if (PRESPsWriter_unregisterWaitForAckCallback(*writerInOut, &waiter) != PRES_RETCODE_OK) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "unregister Ack");
    }
    *givenUp = PRESPsWriterWait_readerGivenUp(*writerInOut, kind);
    return result;
}

// How often a wait looks again whether a reader the writer gave up is back.
constexpr uint32_t PRES_PS_WRITER_WAIT_GIVEN_UP_POLL_MS = 50;

// A wait that found a reader given up looks again after a poll period (or what is left of its
// timeout, if less); false when no time is left.
bool PRESPsWriterWait_pauseWhileGivenUp(const PRESPsService *service, const QAVClockTime *timeout,
                                        const QAVClockTime &start) {
    QAVClockTime left;
    if (!PRESPsWriterWait_remaining(service, timeout, start, false, &left)) {
        return false;
    }
    QAVClockTime poll;
    QAVClockTime_fromMilliseconds(&poll, PRES_PS_WRITER_WAIT_GIVEN_UP_POLL_MS);
    QAVOsapiThread_sleep(QAVClockTime_compare(&left, &poll) < 0 ? &left : &poll);
    return true;
}

}  // namespace

int32_t PRESPsWriter_waitFor(PRESPsWriter *writerHandle, int32_t kind, const QAVClockTime *timeout,
                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_waitFor";
    auto *service = reinterpret_cast<PRESPsService *>(writerHandle->head.service);
    // The handle lives in the writer's record: after the sleep only this copy of its reference
    // is read, which finds out whether the writer is still there.
    const REDAWeakReference recordWR = writerHandle->recordWR;
    const QAVClockTime start = PRESPsWriterWait_now(service);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(&service->writerTable, PRES_PS_WRITER_WAIT_WRITER_CURSOR,
                                               PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    for (bool first = true;; first = false) {
        PRESPsServiceWriterRW *writer = PRESPsWriterWait_claimWriter(cursor, recordWR, METHOD_NAME);
        if (writer == nullptr) {
            return PRES_RETCODE_ERROR;
        }
        if (!PRESPsWriterWait_concerns(writer, kind)) {
            REDACursor_finishReadWriteArea(cursor);
            return PRES_RETCODE_OK;
        }
        QAVClockTime left;
        if (!PRESPsWriterWait_remaining(service, timeout, start, first, &left)) {
            REDACursor_finishReadWriteArea(cursor);
            return PRES_RETCODE_TIMEOUT;
        }
        // While a given-up reader stays matched and silent, nothing tells that it acknowledged:
        // the wait ends at its timeout, unless the reader comes back first.
        bool givenUp = PRESPsWriterWait_readerGivenUp(writer, kind);
        int32_t result = PRES_RETCODE_OK;
        if (!givenUp) {
            result = PRESPsWriterWait_once(service, cursor, recordWR, &writer, kind, &left, &givenUp,
                                           METHOD_NAME, worker);
            if (writer == nullptr) {
                return PRES_RETCODE_ERROR;
            }
        }
        REDACursor_finishReadWriteArea(cursor);
        if (result != PRES_RETCODE_OK || !givenUp) {
            return result;
        }
        if (!PRESPsWriterWait_pauseWhileGivenUp(service, timeout, start)) {
            return PRES_RETCODE_TIMEOUT;
        }
    }
}

int32_t PRESPsWriter_waitForAcknowledgments(PRESPsWriter *writer, const QAVClockTime *timeout,
                                            REDAWorker *worker) {
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, timeout, worker);
}

int32_t PRESPsWriter_waitForAsynchronousPublishing(PRESPsWriter *writer, const QAVClockTime *timeout,
                                                   REDAWorker *worker) {
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLISHING, timeout, worker);
}

// ---- waiting on every writer of a publisher ----

namespace {

// One publisher-wide wait: the publisher's cursor and record, the walk over its writers and the
// waiter that the writers' requests count down.
struct PRESPsWriterGroupWait {
    PRESPsService *service;
    // Copied from the handle, which lives in the publisher's record: after the sleep the record
    // is reached through the reference alone.
    uint32_t publisherId;
    int32_t kind;
    REDACursor *publisherCursor;
    REDACursor *writerCursor;
    PRESPsWriterGroupRW *publisher;
    PRESPsWriterGroupWaiter *groupWaiter;
    PRESPsWriterWaiter waiter;
    int32_t writerCount;  // writers whose request was registered
    const char *methodName;
    REDAWorker *worker;
    bool givenUp = false;  // a writer of the publisher had given up a reader (before or after)
};

// Moves the writer cursor to the publisher's first writer; false when it has none.
bool PRESPsWriterGroupWait_gotoFirstWriter(PRESPsWriterGroupWait &wait) {
    const PRESPsServiceEndpointKey first = {wait.publisherId, 0};
    return REDACursor_gotoKeyLargerOrEqual(wait.writerCursor, nullptr, &first) != 0;
}

// Whether the writer cursor stands on a writer of the publisher.
bool PRESPsWriterGroupWait_onPublishersWriter(PRESPsWriterGroupWait &wait) {
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(wait.writerCursor));
    return key != nullptr && key->groupObjectId == wait.publisherId;
}

// Registers a request with every writer of the publisher that the wait concerns, counting them.
void PRESPsWriterGroupWait_registerAll(PRESPsWriterGroupWait &wait) {
    const PRESPsServiceWaitForAckCallbackPair callback = {PRESPsWriterGroup_waitForUnblock, nullptr};
    for (bool at = PRESPsWriterGroupWait_gotoFirstWriter(wait);
         at && PRESPsWriterGroupWait_onPublishersWriter(wait);
         at = REDACursor_gotoNext(wait.writerCursor) != 0) {
        auto *writer =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(wait.writerCursor));
        if (writer == nullptr) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, wait.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_WRITER_TABLE);
            return;
        }
        int32_t count = 0;
        wait.givenUp = wait.givenUp || PRESPsWriterWait_readerGivenUp(writer, wait.kind);
        if (writer->handle->head.state == PRES_ENTITY_STATE_ENABLED &&
            PRESPsWriterWait_concerns(writer, wait.kind) &&
            PRESPsWriter_registerWaitForAckCallback(writer, wait.service, &callback, &wait.waiter, &count) ==
                PRES_RETCODE_OK) {
            ++wait.writerCount;
        }
        REDACursor_finishReadWriteArea(wait.writerCursor);
    }
}

// Takes the wait's requests back from the publisher's writers after the wait. False when the
// publisher has no writer left at all: there is nothing any more that the wait could miss.
bool PRESPsWriterGroupWait_unregisterAll(PRESPsWriterGroupWait &wait) {
    bool anyWriter = false;
    for (bool at = PRESPsWriterGroupWait_gotoFirstWriter(wait);
         at && PRESPsWriterGroupWait_onPublishersWriter(wait);
         at = REDACursor_gotoNext(wait.writerCursor) != 0) {
        anyWriter = true;
        auto *writer =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(wait.writerCursor));
        if (writer == nullptr) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, wait.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_WRITER_TABLE);
            continue;
        }
        wait.givenUp = wait.givenUp || PRESPsWriterWait_readerGivenUp(writer, wait.kind);
        if (writer->handle->head.state == PRES_ENTITY_STATE_ENABLED &&
            PRESPsWriter_unregisterWaitForAckCallback(writer, &wait.waiter) != PRES_RETCODE_OK) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, wait.methodName, &QAVLOG_ANY_FAILURE_s, "unregister Ack");
        }
        REDACursor_finishReadWriteArea(wait.writerCursor);
    }
    return anyWriter;
}

// Sleeps until every counted writer completed its request or the timeout passed, with the
// publisher record released; the record is claimed again after.
int32_t PRESPsWriterGroupWait_sleep(PRESPsWriterGroupWait &wait, const QAVClockTime *timeout) {
    const QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_take(wait.waiter.semaphore, timeout);
    wait.publisher =
        REDACursor_gotoWeakReference(wait.publisherCursor, nullptr, &wait.waiter.publisherWR)
            ? static_cast<PRESPsWriterGroupRW *>(REDACursor_modifyReadWriteArea(wait.publisherCursor))
            : nullptr;
    if (wait.publisher == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, wait.methodName, &QAVLOG_GET_FAILURE_s,
                         PRES_PS_SERVICE_WRITER_GROUP_TABLE);
        return PRES_RETCODE_ERROR;
    }
    if (status == QAVOsapiSemaphore_STATUS_OK &&
        wait.publisher->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, wait.methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_WRITER_GROUP_TABLE);
        return PRES_RETCODE_ERROR;
    }
    return PRESPsWriterWait_resultOf(status);
}

// Registers, waits and takes the requests back; the publisher record is claimed on entry and,
// unless it could not be claimed again, on return.
int32_t PRESPsWriterGroupWait_run(PRESPsWriterGroupWait &wait, PRESPsServiceCursorStack &cursors,
                                  const QAVClockTime *timeout) {
    wait.writerCursor = cursors.push(
        PRESPsService_startCursor(&wait.service->writerTable, PRES_PS_WRITER_WAIT_GROUP_WALK_WRITER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_TABLE, false, wait.methodName, wait.worker));
    if (wait.writerCursor == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    PRESPsWriterGroupWait_registerAll(wait);
    if (wait.writerCount > 0) {
        wait.groupWaiter->writerCount = wait.writerCount;
        REDAInlineList_addNodeToBack(&wait.publisher->waiters, &wait.groupWaiter->node);
    }
    PRESPsWriterWait_drainSemaphore(wait.waiter.semaphore);
    REDACursor_finishReadWriteArea(wait.publisherCursor);
    wait.publisher = nullptr;
    if (wait.writerCount == 0) {
        return PRES_RETCODE_OK;
    }
    int32_t result = PRESPsWriterGroupWait_sleep(wait, timeout);
    if (!PRESPsWriterGroupWait_unregisterAll(wait)) {
        result = PRES_RETCODE_OK;
    }
    return result;
}

// One wait over the publisher's writers. *givenUp: one of them had given up a reader.
int32_t PRESPsWriterGroupWait_once(PRESPsWriterGroup *handle, int32_t kind, const QAVClockTime *timeout,
                                   bool *givenUp, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriterGroup_waitFor";
    auto *service = reinterpret_cast<PRESPsService *>(handle->head.service);
    PRESPsWriterGroupWait wait = {service, handle->head.guid.objectId,  kind, nullptr,     nullptr, nullptr,
                                  nullptr, {handle->recordWR, nullptr}, 0,    METHOD_NAME, worker};
    struct GivenUpNote {
        const PRESPsWriterGroupWait &wait;
        bool *out;
        ~GivenUpNote() { *out = wait.givenUp; }
    } note{wait, givenUp};
    PRESPsServiceCursorStack cursors;
    wait.publisherCursor = cursors.push(
        PRESPsService_startCursor(&service->writerGroupTable, PRES_PS_WRITER_WAIT_PUBLISHER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_GROUP_TABLE, false, METHOD_NAME, worker));
    if (wait.publisherCursor == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    wait.publisher = static_cast<PRESPsWriterGroupRW *>(
        PRESPsWriterWait_claim(wait.publisherCursor, handle->recordWR, PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                               PRESPsWriterWait_publisherState, METHOD_NAME));
    if (wait.publisher == nullptr) {
        return PRES_RETCODE_ERROR;
    }
    wait.groupWaiter =
        static_cast<PRESPsWriterGroupWaiter *>(REDAFastBufferPool_getBuffer(service->writerGroupWaitForPool));
    if (wait.groupWaiter == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                         "WriterGroup WaitFor BufferPool");
        REDACursor_finishReadWriteArea(wait.publisherCursor);
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    *wait.groupWaiter = {};
    wait.waiter.semaphore = PRESPsWriterWait_getSemaphore(service, METHOD_NAME, worker);
    wait.groupWaiter->semaphore = wait.waiter.semaphore;
    const int32_t result = wait.waiter.semaphore == nullptr
                               ? PRES_RETCODE_ERROR
                               : PRESPsWriterGroupWait_run(wait, cursors, timeout);
    // The waiter leaves the publisher's list under its claim; when it could not be claimed again
    // the publisher is being torn down and its list with it.
    if (wait.publisher == nullptr &&
        REDACursor_gotoWeakReference(wait.publisherCursor, nullptr, &wait.waiter.publisherWR)) {
        wait.publisher =
            static_cast<PRESPsWriterGroupRW *>(REDACursor_modifyReadWriteArea(wait.publisherCursor));
    }
    if (wait.publisher != nullptr && REDAInlineListNode_isLinked(&wait.groupWaiter->node)) {
        REDAInlineList_removeNode(&wait.publisher->waiters, &wait.groupWaiter->node);
    }
    if (wait.publisher != nullptr) {
        REDACursor_finishReadWriteArea(wait.publisherCursor);
    }
    REDAFastBufferPool_returnBuffer(service->writerGroupWaitForPool, wait.groupWaiter);
    return result;
}

}  // namespace

// As a writer's wait: while a writer of the publisher has given up a reader, the wait does not
// end well; it waits again once the reader is back, until its timeout.
int32_t PRESPsWriterGroup_waitFor(PRESPsWriterGroup *handle, int32_t kind, const QAVClockTime *timeout,
                                  REDAWorker *worker) {
    const auto *service = reinterpret_cast<const PRESPsService *>(handle->head.service);
    const QAVClockTime start = PRESPsWriterWait_now(service);
    for (bool first = true;; first = false) {
        QAVClockTime left;
        if (!PRESPsWriterWait_remaining(service, timeout, start, first, &left)) {
            return PRES_RETCODE_TIMEOUT;
        }
        bool givenUp = false;
        const int32_t result = PRESPsWriterGroupWait_once(handle, kind, &left, &givenUp, worker);
        if (result != PRES_RETCODE_OK || !givenUp) {
            return result;
        }
        if (!PRESPsWriterWait_pauseWhileGivenUp(service, timeout, start)) {
            return PRES_RETCODE_TIMEOUT;
        }
    }
}

int32_t PRESPsWriterGroup_waitForAcknowledgments(PRESPsWriterGroup *publisher, const QAVClockTime *timeout,
                                                 REDAWorker *worker) {
    return PRESPsWriterGroup_waitFor(publisher, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, timeout, worker);
}

int32_t PRESPsWriterGroup_waitForAsynchronousPublishing(PRESPsWriterGroup *publisher,
                                                        const QAVClockTime *timeout, REDAWorker *worker) {
    return PRESPsWriterGroup_waitFor(publisher, PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLISHING, timeout,
                                     worker);
}
