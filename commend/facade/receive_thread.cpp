// The active facade's receive threads: one per receive resource of the receiver, each with its
// own worker, its own cursor on "RCV" and its own receive buffer, receiving without any facade
// lock. A thread notices a stop request (state bit 0 cleared) after its current receive
// returns, which the receiver's pre-shutdown wake-up forces.
//
// Each thread has one "RCV" record, keyed by its worker's address (never found by key: the
// table is only counted, walked and removed whole); the thread reaches its record through the
// weak reference in its context. The thread removes its record when it leaves its loop; the
// record finalizer frees the receive buffer once the database deletes the record. The thread
// object and the worker stay until the facade is deleted, which joins the thread first: the
// thread still logs, calls the thread listener and counts itself out after its record is gone.

#include <cstdio>
#include <cstring>

#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/facade/facade_internal.h"
#include "commend/facade/receive_lend.h"
#include "platform/log/advlog.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/netio/configurator.h"

namespace {

constexpr const char *COMMENDActiveFacade_ADD_RECEIVER_THREAD_NAME = "COMMENDActiveFacade_addReceiverThread";
constexpr const char *COMMENDActiveFacadeReceiver_LOOP_NAME = "COMMENDActiveFacadeReceiver_loop";

// Everything one new receive thread needs before it exists, freed together on failure.
struct COMMENDActiveFacadeReceiveThreadParts {
    COMMENDActiveFacadeReceiverContext *context = NULL;
    COMMENDActiveFacadeReceiveThread *entry = NULL;
    char *buffer = NULL;
    int32_t bufferSize = 0;  // octets
    REDAWorker *worker = NULL;

    void release(REDAWorkerFactory *workerFactory) {
        if (worker != NULL) {
            REDAWorkerFactory_destroyWorker(workerFactory, worker);
        }
        if (buffer != NULL) {
            QAVOsapiHeap_freeBufferAligned(buffer);
        }
        QAVOsapiHeap_freeStructure(entry);
        QAVOsapiHeap_freeStructure(context);
    }
};

// The receive buffer's size: the receiver pool's, or more when an installed transport can
// receive longer messages. Any thread may service any transport's resource, so each buffer
// takes the largest; a datagram cut to a smaller buffer would be lost whole.
int32_t COMMENDActiveFacade_receiveBufferSizeI(COMMENDActiveFacade *facade, REDAWorker *worker) {
    int32_t size = facade->property.receiveBufferSize;
    int32_t transportSize = 0;
    if (QAVNetioConfigurator_getMaxReceiveSize(facade->parent.configurator, &transportSize, worker) &&
        transportSize > size) {
        size = transportSize;
    }
    return size;
}

// Makes one receive thread's context, list entry, buffer and worker; false, logged, when one
// cannot be made.
bool COMMENDActiveFacade_makeThreadPartsI(COMMENDActiveFacade *facade,
                                          COMMENDActiveFacadeReceiveThreadParts *parts, const char *name,
                                          REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDActiveFacade_ADD_RECEIVER_THREAD_NAME;
    if (QAVOsapiHeap_allocateStructure(&parts->context, COMMENDActiveFacadeReceiverContext) == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          (int)sizeof(COMMENDActiveFacadeReceiverContext));
        return false;
    }
    if (QAVOsapiHeap_allocateStructure(&parts->entry, COMMENDActiveFacadeReceiveThread) == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          (int)sizeof(COMMENDActiveFacadeReceiveThread));
        return false;
    }
    const int32_t size = COMMENDActiveFacade_receiveBufferSizeI(facade, worker);
    parts->bufferSize = size;
    const int32_t alignment = facade->property.receiveBufferAlignment;
    if (size <= 0 || QAVOsapiHeap_allocateBufferAligned(&parts->buffer, size, alignment) == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_ALIGNED_STRUCTURE_FAILURE_dd,
                          (int)size, (int)alignment);
        return false;
    }
    parts->worker = REDAWorkerFactory_createWorker(facade->parent.workerFactory, name);
    if (parts->worker == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, name);
        return false;
    }
    return true;
}

// Requires: "RCV" locked by the cursor. Creates one receive thread with its record; false,
// logged, on failure, with nothing of it left.
bool COMMENDActiveFacade_startReceiveThreadTableEA(COMMENDActiveFacade *facade, REDACursor *cursor,
                                                   int32_t index, REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDActiveFacade_ADD_RECEIVER_THREAD_NAME;
    const COMMENDFacadeProperty *property = &facade->property;
    char name[COMMEND_ACTIVE_FACADE_THREAD_NAME_SIZE];
    if (property->threadNameKind == 1) {
        snprintf(name, sizeof(name), "rR%02d%03dp%d", (int)index, (int)property->threadNameNumberA,
                 (int)property->threadNameNumberB);
    } else {
        snprintf(name, sizeof(name), "rR%02d%03d%x", (int)index, (int)property->threadNameNumberA,
                 (unsigned)property->threadNameNumberB);
    }
    COMMENDActiveFacadeReceiveThreadParts parts;
    if (!COMMENDActiveFacade_makeThreadPartsI(facade, &parts, name, worker)) {
        parts.release(facade->parent.workerFactory);
        return false;
    }

    COMMENDActiveFacadeReceiveBuffer receiveBuffer;
    memset(&receiveBuffer, 0, sizeof(receiveBuffer));  // compared octet by octet
    receiveBuffer.size = parts.bufferSize;
    receiveBuffer.buffer = parts.buffer;
    REDAWorker *key = parts.worker;
    int existed = 0;
    QAVOsapiThread **threadSlot = static_cast<QAVOsapiThread **>(
        REDACursor_assertAndModifyReadWriteArea(cursor, NULL, &existed, &parts.context->threadRecordWR, &key,
                                                &receiveBuffer, facade->parent.exclusiveArea));
    if (threadSlot == NULL || existed) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, name);
        parts.release(facade->parent.workerFactory);
        return false;
    }
    // From here the record owns the buffer: its finalizer frees it.
    parts.buffer = NULL;
    parts.context->facade = facade;
    parts.context->worker = parts.worker;

    COMMENDFacade_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &COMMEND_FACADE_RECEIVE_THREAD_STARTING_sdd, name,
                      (int)property->receiveThread.priority, (int)property->receiveThread.stackSize);
    // Counted before it exists: the thread may run to its end before this call returns.
    COMMENDActiveFacade_changeCountI(facade, &facade->threadCount, 1, "thread count", METHOD_NAME, worker);
    QAVOsapiThread *thread = QAVOsapiThreadFactory_createThread(
        facade->receiveThreadFactory, name, property->receiveThread.priority, property->receiveThread.options,
        property->receiveThread.stackSize, &property->receiveThread.cpuBitmap,
        COMMENDActiveFacadeReceiver_loop, parts.context);
    if (thread == NULL) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, name);
        COMMENDActiveFacade_changeCountI(facade, &facade->threadCount, -1, "thread count", METHOD_NAME,
                                         worker);
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, NULL, NULL)) {
            COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        }
        parts.release(facade->parent.workerFactory);
        return false;
    }
    *threadSlot = thread;
    REDACursor_finishReadWriteArea(cursor);
    REDAInlineListNode_init(&parts.entry->node);
    parts.entry->thread = thread;
    parts.entry->worker = parts.worker;
    REDAInlineList_addNodeToBack(&facade->receiveThreads, &parts.entry->node);
    return true;
}

// Steps 2 and 3 of a receive thread: stands on its record, then receives and parses until the
// facade stops running. Returns the started cursor (the caller removes the record through it
// and finishes it), or NULL when the thread never got to its record.
REDACursor *COMMENDActiveFacadeReceiver_runI(COMMENDActiveFacadeReceiverContext *context) {
    const char *const METHOD_NAME = COMMENDActiveFacadeReceiver_LOOP_NAME;
    COMMENDActiveFacade *facade = context->facade;
    REDAWorker *worker = context->worker;
    const char *name = COMMENDFacade_workerName(worker);
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, facade->receiveThreadCursorPerWorker->objectPerWorker));
    if (cursor == NULL || !REDACursor_start(cursor, NULL)) {
        COMMENDFacade_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                          COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        return NULL;
    }
    if (!REDACursor_gotoWeakReference(cursor, NULL, &context->threadRecordWR)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        REDACursor_finish(cursor);
        return NULL;
    }
    const COMMENDActiveFacadeReceiveBuffer *receiveBuffer =
        static_cast<const COMMENDActiveFacadeReceiveBuffer *>(REDACursor_getReadOnlyArea(cursor));
    context->buffer = {(uint32_t)receiveBuffer->size, receiveBuffer->buffer};
    context->claim = {REDA_WEAK_REFERENCE_INVALID, {NULL, NULL}, 0};
    COMMENDFacade *head = &facade->parent;
    context->interpreterContext = MIGInterpreter_getContext(head->interpreter, worker);
    if (context->interpreterContext == NULL &&
        (facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) != 0) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_FACADE_GET_INTERPRETER_CONTEXT_FAILURE_s,
                          name);
    }
    const uint32_t lendHandle = context->interpreterContext != NULL ? COMMENDReceiveLend_open(context) : 0;
    while (context->interpreterContext != NULL &&
           (facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) != 0) {
        (void)COMMENDActiveFacadeReceiver_receiveOnce(context);
        if (COMMENDReceiveLend_shouldLend(lendHandle)) {
            COMMENDReceiveLend_lendWhileWanted(lendHandle);
        }
    }
    COMMENDReceiveLend_close(lendHandle);
    if (QAVNetioTables_isValidWR(&context->claim.resourceWR)) {
        COMMENDFacade_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_FACADE_DISOWNING_RESOURCE_s, name);
        QAVNetioReceiver_releaseClaim(head->receiver, &context->claim, worker);
    }
    return cursor;
}

}  // namespace

int32_t COMMENDActiveFacade_getReceiverThreadCount(COMMENDFacade *head, REDAWorker *worker) {
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, facade->threadTableCursorPerWorker->objectPerWorker));
    if (cursor == NULL || !REDACursor_start(cursor, NULL)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, "COMMENDActiveFacade_getReceiverThreadCount",
                          &REDA_TABLE_START_FAILURE_s, COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        return -1;
    }
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}

int32_t COMMENDActiveFacade_addReceiverThread(COMMENDFacade *head, int32_t wanted, REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDActiveFacade_ADD_RECEIVER_THREAD_NAME;
    COMMENDActiveFacade *facade = COMMENDActiveFacade_of(head);
    int32_t count = COMMENDActiveFacade_getReceiverThreadCount(head, worker);
    if (count < 0 || count >= wanted) {
        return count;
    }
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, facade->threadTableCursorPerWorker->objectPerWorker));
    if (!REDACursor_start(cursor, NULL)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                          COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        return count;
    }
    if (!REDACursor_lockTable(cursor)) {
        COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                          COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
        REDACursor_finish(cursor);
        return count;
    }
    while (count < wanted && COMMENDActiveFacade_startReceiveThreadTableEA(facade, cursor, count, worker)) {
        ++count;
    }
    REDACursor_finish(cursor);
    return count;
}

int32_t COMMENDActiveFacadeReceiver_receiveOnce(COMMENDActiveFacadeReceiverContext *context) {
    COMMENDFacade *head = &context->facade->parent;
    REDAWorker *worker = context->worker;
    QAVNetioReceivedMessage message;
    memset(&message, 0, sizeof(message));
    const int32_t received = QAVNetioReceiver_receiveKeepingClaim(head->receiver, &message, &context->claim,
                                                                  &context->buffer, worker);
    if (received <= 0) {
        return received;
    }
    if ((int32_t)message.descriptor.buffer.length > MIG_RTPS_MESSAGE_HEADER_SIZE) {
        COMMENDFacade_log(QAVLog_LEVEL_PERIODIC, COMMENDActiveFacadeReceiver_LOOP_NAME,
                          &COMMEND_FACADE_PARSING_MESSAGE_s, COMMENDFacade_workerName(worker));
        MIGInterpreter_resetContext(context->interpreterContext);
        MIGInterpreter_parse(head->interpreter, context->interpreterContext, &message, worker);
    }
    if (QAVNetioTables_isValidWR(&context->claim.resourceWR)) {
        QAVNetioReceiver_returnLoan(head->receiver, &context->claim.resourceWR, &message.descriptor, worker);
    }
    return received;
}

void *COMMENDActiveFacadeReceiver_loop(void *contextIn) {
    const char *const METHOD_NAME = COMMENDActiveFacadeReceiver_LOOP_NAME;
    COMMENDActiveFacadeReceiverContext *context =
        static_cast<COMMENDActiveFacadeReceiverContext *>(contextIn);
    COMMENDActiveFacade *facade = context->facade;
    REDAWorker *worker = context->worker;
    const char *name = COMMENDFacade_workerName(worker);

    ADVLOGLogger_setCurrentWorker(worker);
    COMMENDFacade_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_CREATED_s, name);
    if (facade->threadListener != NULL && facade->threadListener->onThreadStarted != NULL) {
        facade->threadListener->onThreadStarted(&facade->parent, facade->threadListener->onThreadStartedParam,
                                                worker);
    }
    if ((facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) != 0) {
        REDACursor *cursor = COMMENDActiveFacadeReceiver_runI(context);
        if (cursor != NULL) {
            // The cursor still stands on this thread's record.
            if (!REDACursor_lockTable(cursor)) {
                COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                  COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
            } else if (!REDACursor_removeRecord(cursor, NULL, NULL)) {
                COMMENDFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                  COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
            }
            REDACursor_finish(cursor);
        }
    }
    COMMENDFacade_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_STOPPED_s, name);
    QAVOsapiHeap_freeStructure(context);
    COMMENDActiveFacade_threadStoppedI(facade, METHOD_NAME, worker);
    return NULL;
}

void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *, void *, REDAWorker *worker) {
    COMMENDActiveFacade_onStopped(NULL, facade, worker);
    COMMENDFacade_log(QAVLog_LEVEL_LOCAL, "COMMENDActiveFacade_onThreadTableFinalized", &QAVLOG_STOPPED_s,
                      COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME);
}

void COMMENDActiveFacade_onReceiverThreadFinalized(void *, void *, void *readOnlyArea, void *, REDAWorker *) {
    // The thread has left its loop: nothing reads the buffer any more.
    QAVOsapiHeap_freeBufferAligned(static_cast<COMMENDActiveFacadeReceiveBuffer *>(readOnlyArea)->buffer);
}

void COMMENDActiveFacade_destroyReceiveThreadsI(COMMENDActiveFacade *facade) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&facade->receiveThreads);
    while (node != NULL) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        COMMENDActiveFacadeReceiveThread *entry =
            REDAInlineListNode_getRecord<COMMENDActiveFacadeReceiveThread>(node);
        if (entry->thread->joinable) {
            QAVOsapiThread_join(entry->thread, NULL);
        }
        QAVOsapiThreadFactory_destroyThread(facade->receiveThreadFactory, entry->thread);
        REDAWorkerFactory_destroyWorker(facade->parent.workerFactory, entry->worker);
        REDAInlineList_removeNode(&facade->receiveThreads, node);
        QAVOsapiHeap_freeStructure(entry);
        node = next;
    }
}
