// Shared-memory receiving: receive resources (creating a port's segment, queue, semaphore
// and mutex, or taking over those a dead creator left), receive, loans and unblock, and the
// recovery from writers that died or stalled in the middle of a message.
//
// A port has one receiving thread, the only reader of its queue. It blocks on the port's
// binary semaphore, which every writer gives after each message: several gives while the
// reader is busy wake it once, so the reader empties the queue before it blocks again.
// Writers serialise among themselves with the port's mutex; the reader takes no lock.

#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/reda/worker.h"
#include "wire/transports/shmem.h"

namespace {

// Times take of a port's mutex is tried again when its creator closed it in between.
constexpr int32_t VORN_TRANSPORT_SHMEM_TAKE_RETRIES_MAX = 20;
// The wake-up without progress at which the head message is first looked at, and the one
// from which it may be discarded.
constexpr int32_t VORN_TRANSPORT_SHMEM_WAKEUP_FIRST_SNAPSHOT = 2;
// The reader's process id in the queue: messages it holds are never mistaken for a writer's.
constexpr int32_t VORN_TRANSPORT_SHMEM_READER_PROCESS_ID = 0;

const char *VORN_Transport_Shmem_workerName(const REDAWorker *worker) {
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

bool VORN_Transport_Shmem_receivesNonBlocking(const VORN_Transport_Shmem *me) {
    return (me->_property.parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) != 0;
}

void VORN_Transport_Shmem_raiseGeneration(VORN_Transport_Shmem_SegmentHeader *header) {
    __atomic_fetch_add(&header->generation, 1u, __ATOMIC_RELEASE);
}

void VORN_Transport_Shmem_writeHeader(VORN_Transport_Shmem_SegmentHeader *header, int32_t queueSize) {
    header->majorVersion = VORN_TRANSPORT_SHMEM_MAJOR_VERSION;
    header->minorVersion = VORN_TRANSPORT_SHMEM_MINOR_VERSION;
    header->queueOffset = VORN_TRANSPORT_SHMEM_QUEUE_OFFSET;
    header->generation = 0;
    header->size = (uint32_t)queueSize + VORN_TRANSPORT_SHMEM_QUEUE_OFFSET;
    header->magic = VORN_TRANSPORT_SHMEM_MAGIC;
}

// Milliseconds from start to now, rounded as every wait of the OS layer rounds them.
uint32_t VORN_Transport_Shmem_elapsedMilliseconds(const QAVClockTime *start, const QAVClockTime *now) {
    QAVClockTime elapsed;
    QAVClockTime_subtract(&elapsed, now, start);
    return QAVClockTime_toMilliseconds(&elapsed);
}

// The transport's list of its receive resources (see VORN_Transport_Shmem_wakeReceive). A
// mutex that cannot be taken leaves the resource out: it is then never woken by port.
void VORN_Transport_Shmem_linkRecvResource(VORN_Transport_Shmem *me,
                                           VORN_Transport_Shmem_RecvResource *resource) {
    if (QAVOsapiSemaphore_take(me->_receiveMutex, nullptr) == QAVOsapiSemaphore_STATUS_OK) {
        resource->_nextOfTransport = me->_receiveResources;
        me->_receiveResources = resource;
        (void)QAVOsapiSemaphore_give(me->_receiveMutex);
    }
}

void VORN_Transport_Shmem_unlinkRecvResource(VORN_Transport_Shmem *me,
                                             VORN_Transport_Shmem_RecvResource *resource) {
    if (QAVOsapiSemaphore_take(me->_receiveMutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        return;
    }
    for (VORN_Transport_Shmem_RecvResource **link = &me->_receiveResources; *link != nullptr;
         link = &(*link)->_nextOfTransport) {
        if (*link == resource) {
            *link = resource->_nextOfTransport;
            break;
        }
    }
    (void)QAVOsapiSemaphore_give(me->_receiveMutex);
}

VORN_Transport_Shmem_RecvResource *VORN_Transport_Shmem_newRecvResource(const char *methodName) {
    VORN_Transport_Shmem_RecvResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_Shmem_RecvResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)sizeof(VORN_Transport_Shmem_RecvResource));
        return nullptr;
    }
    return new (resource) VORN_Transport_Shmem_RecvResource();
}

void VORN_Transport_Shmem_freeRecvResource(VORN_Transport_Shmem_RecvResource *resource) {
    resource->~VORN_Transport_Shmem_RecvResource();
    QAVOsapiHeap_freeStructure(resource);
}

// Creates or attaches the port's mutex and takes it. *createdOut tells whether this call
// created it.
bool VORN_Transport_Shmem_takePortMutex(VORN_Transport_Shmem_RecvResource *resource, int32_t key,
                                        bool *createdOut) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_create_recvresource_rrEA";
    for (int32_t attempt = 0;; ++attempt) {
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryMutex_createOrAttach(&resource->_mutex, &status, key)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "mutex", (unsigned)key);
            return false;
        }
        *createdOut = status == QAVOsapiSharedMemory_STATUS_CREATED;
        status = QAVOsapiSharedMemory_STATUS_NONE;
        if (QAVOsapiSharedMemoryMutex_lock(&resource->_mutex, &status)) {
            return true;
        }
        // Its creator closed it between our attach and our take: make it anew.
        const bool vanished = status == QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST;
        if (*createdOut) {
            QAVOsapiSharedMemoryMutex_delete(&resource->_mutex);
        } else {
            QAVOsapiSharedMemoryMutex_detach(&resource->_mutex);
        }
        if (!vanished || attempt >= VORN_TRANSPORT_SHMEM_TAKE_RETRIES_MAX) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
            return false;
        }
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &QAVLOG_ANY_s, "take failed. Trying again...");
    }
}

// A drained queue that holds nothing must have state words that agree: left otherwise by a
// process that died or was hostile, every message written to it would be read from another
// place, or find no room. A head that a live writer is still writing is read as it comes.
bool VORN_Transport_Shmem_drainedQueueIsSound(REDAConcurrentQueue *queue) {
    REDAConcurrentQueueSnapshot snapshot;
    if (!REDAConcurrentQueue_getState(queue, &snapshot)) {
        return false;
    }
    return snapshot.nextIndex != -1 || snapshot.held || REDAConcurrentQueue_isEmptyAndConsistent(queue) != 0;
}

// With the port's mutex held: the port's segment, created with a new queue or taken over.
// Failures log their own message; the segment is then not mapped.
bool VORN_Transport_Shmem_setUpSegment(VORN_Transport_Shmem *me,
                                       VORN_Transport_Shmem_RecvResource *resource) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_create_recvresource_rrEA";
    const VORN_Transport_Shmem_Property *property = &me->_property;
    const int32_t port = resource->_port;
    const int32_t key = VORN_Transport_Shmem_getSegmentKey(property, port);
    const int32_t segmentSize = VORN_Transport_Shmem_getSegmentSize(property);
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (!QAVOsapiSharedMemorySegment_createOrAttach(&resource->_segment, &status, key, segmentSize,
                                                    me->_processId)) {
        if (status == QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS) {
            // Expected by the participant's index search, which tries the next index: a trace.
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_LOCAL,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_PORT_IN_USE_X, (unsigned)port);
        } else {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "segment",
                         (unsigned)key);
        }
        return false;
    }
    void *userData = QAVOsapiSharedMemorySegment_getUserData(&resource->_segment);
    const uint32_t userSize = QAVOsapiSharedMemorySegment_getUserSize(&resource->_segment);
    if (userData == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &VORN_TRANSPORT_SHMEM_INIT_FAILURE_s, "segment address");
        QAVOsapiSharedMemorySegment_delete(&resource->_segment);
        return false;
    }
    if (status == QAVOsapiSharedMemory_STATUS_CREATED) {
        const int32_t queueSize = segmentSize - (int32_t)VORN_TRANSPORT_SHMEM_QUEUE_OFFSET;
        if (userSize < (uint32_t)segmentSize) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd, (int)segmentSize,
                         (int)userSize);
            QAVOsapiSharedMemorySegment_delete(&resource->_segment);
            return false;
        }
        VORN_Transport_Shmem_SegmentHeader *header = (VORN_Transport_Shmem_SegmentHeader *)userData;
        VORN_Transport_Shmem_writeHeader(header, queueSize);
        if (!REDAConcurrentQueue_create(&resource->_queue, property->received_message_count_max,
                                        property->parent.message_size_max,
                                        (uint8_t *)userData + VORN_TRANSPORT_SHMEM_QUEUE_OFFSET, queueSize)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_INIT_FAILURE_FOR_PORT_sx, "concurrent queue init",
                         (unsigned)port);
            QAVOsapiSharedMemorySegment_delete(&resource->_segment);
            return false;
        }
        resource->_header = header;
        return true;
    }
    // Taken over from a creator that is gone.
    if (!VORN_Transport_Shmem_adoptSegmentI(me, &resource->_header, &resource->_queue, userData, userSize,
                                            port)) {
        resource->_header = nullptr;
        QAVOsapiSharedMemorySegment_detach(&resource->_segment);
        return false;
    }
    return true;
}

}  // namespace

// Segment checks of the receive side ---------------------------------------------------------

bool VORN_Transport_Shmem_adoptSegmentI(VORN_Transport_Shmem *me,
                                        VORN_Transport_Shmem_SegmentHeader **headerOut,
                                        REDAConcurrentQueue *queue, void *userData, uint32_t userSize,
                                        int32_t port) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_adoptSegmentI";
    const VORN_Transport_Shmem_Property *property = &me->_property;
    const VORN_Transport_Shmem_OpenResult opened = VORN_Transport_Shmem_openSegmentI(
        headerOut, queue, userData, userSize, VORN_Transport_Shmem_getSegmentSize(property));
    if (opened == VORN_TRANSPORT_SHMEM_OPEN_INCOMPATIBLE) {
        // Not a segment of ours, or too small: nothing in it is ours to change.
        return false;
    }
    // Every one of the three sizes must reach ours: a queue with room for fewer or smaller
    // messages than this port promises would lose or refuse what writers are allowed to send.
    if (opened == VORN_TRANSPORT_SHMEM_OPEN_OK &&
        (queue->messageSizeMax < property->parent.message_size_max ||
         queue->messageCountMax < property->received_message_count_max ||
         queue->dataBytes < property->receive_buffer_size)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_QUEUE_dddddd, (int)queue->messageSizeMax,
                     (int)queue->messageCountMax, (int)queue->dataBytes,
                     (int)property->parent.message_size_max, (int)property->received_message_count_max,
                     (int)property->receive_buffer_size);
    } else if (opened == VORN_TRANSPORT_SHMEM_OPEN_OK && VORN_Transport_Shmem_drainQueueI(queue) &&
               VORN_Transport_Shmem_drainedQueueIsSound(queue)) {
        return true;
    }
    // Unusable: writers still holding it must let it go.
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                 &VORN_TRANSPORT_SHMEM_INIT_FAILURE_FOR_PORT_sx, "segment taken over", (unsigned)port);
    VORN_Transport_Shmem_raiseGeneration(*headerOut);
    return false;
}

bool VORN_Transport_Shmem_drainQueueI(REDAConcurrentQueue *queue) {
    // Each round frees at least one descriptor, so a sound queue is empty after n + 1 rounds;
    // the bound keeps a corrupt one from holding us here.
    const int32_t roundsMax = queue->messageCountMax + 2;
    for (int32_t round = 0; round < roundsMax; ++round) {
        if (!REDAConcurrentQueue_discardAll(queue, VORN_TRANSPORT_SHMEM_READER_PROCESS_ID)) {
            return false;
        }
        REDAConcurrentQueueSnapshot snapshot;
        if (!REDAConcurrentQueue_getState(queue, &snapshot)) {
            return false;
        }
        if (!snapshot.nextInProgress || QAVOsapiHost_isProcessAlive(snapshot.nextProcessId)) {
            return true;
        }
        if (!REDAConcurrentQueue_commitAbandonedWrite(queue, snapshot.nextIndex)) {
            return false;
        }
    }
    return false;
}

bool VORN_Transport_Shmem_skipStuckMessageI(REDAConcurrentQueue *queue,
                                            const REDAConcurrentQueueSnapshot *snapshot) {
    // A writer that was only slow may have committed since the snapshot: its message is then
    // read like any other, not discarded.
    REDAConcurrentQueueSnapshot now;
    if (!REDAConcurrentQueue_getState(queue, &now) || !now.nextInProgress ||
        now.nextIndex != snapshot->nextIndex) {
        return false;
    }
    if (!REDAConcurrentQueue_commitAbandonedWrite(queue, snapshot->nextIndex)) {
        return false;
    }
    int32_t index = -1;
    void *data = nullptr;
    if (REDAConcurrentQueue_startRead(queue, &index, &data, VORN_TRANSPORT_SHMEM_READER_PROCESS_ID) <= 0) {
        return false;
    }
    return REDAConcurrentQueue_finishRead(queue, index) != 0;
}

// Plug-in operations ---------------------------------------------------------------------------

int32_t VORN_Transport_Shmem_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_receive_rEA";
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    VORN_Transport_Shmem_RecvResource *resource = (VORN_Transport_Shmem_RecvResource *)recvResource;
    REDAConcurrentQueue *queue = &resource->_queue;
    const bool nonBlocking = VORN_Transport_Shmem_receivesNonBlocking(me);
    const uint8_t *queueStart = queue->memory;
    const uint8_t *queueEnd = queue->memory + queue->memorySize;

    messageOut->buffer.length = 0;
    messageOut->buffer.pointer = nullptr;
    messageOut->loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;

    // Wake-ups without progress, and the head as it was at the second of them.
    int32_t wakeUps = 0;
    REDAConcurrentQueueSnapshot first = {};
    QAVClockTime firstTime = QAVClockTime_ZERO;
    bool firstTimeKnown = false;
    for (;;) {
        int32_t index = -1;
        void *data = nullptr;
        const int32_t size =
            REDAConcurrentQueue_startRead(queue, &index, &data, VORN_TRANSPORT_SHMEM_READER_PROCESS_ID);
        if (size > 0) {
            const uint8_t *start = (const uint8_t *)data;
            if (start < queueStart || start > queueEnd || (size_t)(queueEnd - start) < (size_t)size) {
                // The queue vouched for it; a mapping we cannot trust ends here all the same.
                QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                             METHOD_NAME, &VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd, (int)size,
                             (int)queue->memorySize);
                REDAConcurrentQueue_finishRead(queue, index);
                return VORN_TRANSPORT_RECEIVE_FAILURE;
            }
            messageOut->buffer.length = (uint32_t)size;
            messageOut->buffer.pointer = (char *)data;
            messageOut->loan_handle = index;
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RECEIVED_sd,
                         VORN_Transport_Shmem_workerName(worker), (int)size);
            return VORN_TRANSPORT_RECEIVE_OK;
        }
        if (size < 0) {
            return VORN_TRANSPORT_RECEIVE_FAILURE;  // corrupt; the queue has said why
        }
        // Empty, or the head message is still being written.
        if (wakeUps == VORN_TRANSPORT_SHMEM_WAKEUP_FIRST_SNAPSHOT) {
            if (!REDAConcurrentQueue_getState(queue, &first)) {
                return VORN_TRANSPORT_RECEIVE_FAILURE;
            }
            firstTimeKnown = me->_clock != nullptr && me->_clock->getTime(me->_clock, &firstTime) != 0;
        } else if (wakeUps > VORN_TRANSPORT_SHMEM_WAKEUP_FIRST_SNAPSHOT) {
            REDAConcurrentQueueSnapshot later;
            if (!REDAConcurrentQueue_getState(queue, &later)) {
                return VORN_TRANSPORT_RECEIVE_FAILURE;
            }
            if (!REDAConcurrentQueue_isStuck(queue, &first, &later)) {
                wakeUps = 1;
                continue;
            }
            bool overdue = false;
            QAVClockTime now;
            if (firstTimeKnown && me->_clock->getTime(me->_clock, &now) != 0) {
                overdue = VORN_Transport_Shmem_elapsedMilliseconds(&firstTime, &now) >
                          (uint32_t)me->_property.maxAllowedWriterDurationMillisec;
            }
            if (!QAVOsapiHost_isProcessAlive(later.nextProcessId) || overdue) {
                VORN_Transport_Shmem_skipStuckMessageI(queue, &later);
                continue;
            }
        }
        if (resource->_unblocked.load(std::memory_order_acquire) || nonBlocking ||
            resource->_woken.exchange(false, std::memory_order_acq_rel)) {
            return VORN_TRANSPORT_RECEIVE_OK;
        }
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_BLOCKING_sX, VORN_Transport_Shmem_workerName(worker),
                     (unsigned)resource->_port);
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryBinarySemaphore_take(&resource->_semaphore, &status)) {
            if (status == QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST) {
                return VORN_TRANSPORT_RECEIVE_OK;
            }
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            return VORN_TRANSPORT_RECEIVE_FAILURE;
        }
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_WOKE_UP_s, VORN_Transport_Shmem_workerName(worker));
        ++wakeUps;
    }
}

void VORN_Transport_Shmem_return_receive_loan_rEA(VORN_Transport_Plugin *,
                                                  VORN_Transport_RecvResource recvResource,
                                                  VORN_Transport_Message *message, REDAWorker *) {
    VORN_Transport_Shmem_RecvResource *resource = (VORN_Transport_Shmem_RecvResource *)recvResource;
    if (message->loan_handle != VORN_TRANSPORT_MESSAGE_NOT_LOANED) {
        REDAConcurrentQueue_finishRead(&resource->_queue, message->loan_handle);
    }
}

bool VORN_Transport_Shmem_unblock_receive_rrEA(VORN_Transport_Plugin *,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    VORN_Transport_Shmem_RecvResource *resource = (VORN_Transport_Shmem_RecvResource *)recvResource;
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_LOCAL,
                 "VORN_Transport_Shmem_unblock_receive_rrEA", &VORN_TRANSPORT_SHMEM_SIGNALLING_sX,
                 VORN_Transport_Shmem_workerName(worker), (unsigned)resource->_port);
    // Sequentially consistent, for the reason send fences its commit: the give may find the
    // semaphore given already, and the reader that consumes it must see the flag.
    resource->_unblocked.store(true, std::memory_order_seq_cst);
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    return QAVOsapiSharedMemoryBinarySemaphore_give(&resource->_semaphore, &status) != 0 ||
           status == QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST;
}

bool VORN_Transport_Shmem_getWakePort(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource recvResource,
                                      int32_t *port) {
    if (plugin == nullptr || recvResource == nullptr ||
        plugin->receive_rEA != VORN_Transport_Shmem_receive_rEA ||
        VORN_Transport_Shmem_receivesNonBlocking((const VORN_Transport_Shmem *)plugin)) {
        return false;
    }
    *port = ((const VORN_Transport_Shmem_RecvResource *)recvResource)->_port;
    return true;
}

bool VORN_Transport_Shmem_wakeReceive(VORN_Transport_Plugin *plugin, int32_t port) {
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    if (QAVOsapiSemaphore_take(me->_receiveMutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        return false;
    }
    VORN_Transport_Shmem_RecvResource *resource = me->_receiveResources;
    while (resource != nullptr && resource->_port != port) {
        resource = resource->_nextOfTransport;
    }
    bool woken = false;
    if (resource != nullptr) {
        // Sequentially consistent as the unblock's flag: the receive that consumes the give sees it.
        resource->_woken.store(true, std::memory_order_seq_cst);
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        woken = QAVOsapiSharedMemoryBinarySemaphore_give(&resource->_semaphore, &status) != 0;
    }
    (void)QAVOsapiSemaphore_give(me->_receiveMutex);
    return woken;
}

bool VORN_Transport_Shmem_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_create_recvresource_rrEA";
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    const VORN_Transport_Shmem_Property *property = &me->_property;
    if (multicastAddress != nullptr) {
        return false;  // a port of this host has no group or address of its own
    }
    VORN_Transport_Shmem_RecvResource *resource = VORN_Transport_Shmem_newRecvResource(METHOD_NAME);
    if (resource == nullptr) {
        return false;
    }
    const bool automaticPort = *port == 0;
    resource->_port = automaticPort ? ++me->_lastAutoPort : (int32_t)*port;

    bool mutexCreated = false;
    if (!VORN_Transport_Shmem_takePortMutex(
            resource, VORN_Transport_Shmem_getMutexKey(property, resource->_port), &mutexCreated)) {
        VORN_Transport_Shmem_freeRecvResource(resource);
        return false;
    }
    bool ok = VORN_Transport_Shmem_setUpSegment(me, resource);
    if (ok) {
        const int32_t semaphoreKey = VORN_Transport_Shmem_getSemaphoreKey(property, resource->_port);
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryBinarySemaphore_createOrAttach(&resource->_semaphore, &status,
                                                                semaphoreKey)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "semaphore",
                         (unsigned)semaphoreKey);
            ok = false;
        } else {
            status = QAVOsapiSharedMemory_STATUS_NONE;
            if (QAVOsapiSharedMemoryMutex_unlock(&resource->_mutex, &status)) {
                if (automaticPort) {
                    *port = (uint32_t)resource->_port;
                }
                *recvResourceOut = resource;
                VORN_Transport_Shmem_linkRecvResource(me, resource);
                return true;
            }
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
            QAVOsapiSharedMemoryBinarySemaphore_delete(&resource->_semaphore);
            ok = false;
        }
        resource->_header = nullptr;
        QAVOsapiSharedMemorySegment_delete(&resource->_segment);
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &VORN_TRANSPORT_SHMEM_INIT_FAILURE_FOR_PORT_sx, "recvResource",
                     (unsigned)resource->_port);
    }
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    QAVOsapiSharedMemoryMutex_unlock(&resource->_mutex, &status);
    if (mutexCreated) {
        QAVOsapiSharedMemoryMutex_delete(&resource->_mutex);
    } else {
        QAVOsapiSharedMemoryMutex_detach(&resource->_mutex);
    }
    VORN_Transport_Shmem_freeRecvResource(resource);
    return false;
}

void VORN_Transport_Shmem_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource) {
    VORN_Transport_Shmem_RecvResource *resource = (VORN_Transport_Shmem_RecvResource *)recvResource;
    VORN_Transport_Shmem_unlinkRecvResource((VORN_Transport_Shmem *)plugin, resource);
    // Writers still holding the segment see the generation move and let it go.
    if (resource->_header != nullptr) {
        VORN_Transport_Shmem_raiseGeneration(resource->_header);
        resource->_header = nullptr;
    }
    QAVOsapiSharedMemorySegment_delete(&resource->_segment);
    QAVOsapiSharedMemoryBinarySemaphore_delete(&resource->_semaphore);
    QAVOsapiSharedMemoryMutex_delete(&resource->_mutex);
    VORN_Transport_Shmem_freeRecvResource(resource);
}

bool VORN_Transport_Shmem_share_recvresource_rrEA(VORN_Transport_Plugin *,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress, int32_t) {
    const VORN_Transport_Shmem_RecvResource *resource =
        (const VORN_Transport_Shmem_RecvResource *)recvResource;
    return multicastAddress == nullptr && port == (uint32_t)resource->_port;
}
