// Shared-memory sending: send resources, attaching a writer to a destination port, and send.
//
// A send resource attaches lazily: a destination whose receiver does not exist yet gives a
// resource that attaches on a later send. Within this process attaching is serialised by
// the transport's send mutex; across processes the port's named mutex covers only the
// reservation of queue space, so that the copy of one writer never delays another's.

#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/worker.h"
#include "wire/transports/shmem.h"

namespace {

// A missing worker or a worker without a name gives an empty string, so the trace in send has a
// string to print in each case.
const char *VORN_Transport_Shmem_workerName(const REDAWorker *worker) {
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

// Undoes a completed attachment. Callers test _attached first, because attach_writer has already
// released the handles of an attempt that failed. _port stays as it is, since a new attach needs
// it. The header pointer is cleared because it points into the segment that has just been
// detached.
void VORN_Transport_Shmem_detachWriter(VORN_Transport_Shmem_SendResource *resource) {
    QAVOsapiSharedMemorySegment_detach(&resource->_segment);
    QAVOsapiSharedMemoryBinarySemaphore_detach(&resource->_semaphore);
    QAVOsapiSharedMemoryMutex_detach(&resource->_mutex);
    resource->_header = nullptr;
    resource->_attached = false;
}

// A resource is stale when it is not attached, or when the generation in the segment header is no
// longer the one noted at attach: noted 4 and now 5 means the attachment must be renewed. The
// order of the two tests matters, since the header may be read only while attached. The load is
// atomic because the header lies in memory shared with other processes.
bool VORN_Transport_Shmem_isStale(const VORN_Transport_Shmem_SendResource *resource) {
    return !resource->_attached ||
           __atomic_load_n(&resource->_header->generation, __ATOMIC_ACQUIRE) != resource->_generation;
}

// Under the send mutex: drops a stale attachment and attaches again.
bool VORN_Transport_Shmem_reattach(VORN_Transport_Shmem *me, VORN_Transport_Shmem_SendResource *resource) {
    // The messages name send, because this function runs only as a step of it.
    const char *const METHOD_NAME = "VORN_Transport_Shmem_send";
    // The mutex belongs to the transport and not to the resource, so attaching one resource also
    // waits for the attaching of another.
    if (QAVOsapiSemaphore_take(me->_sendMutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MUTEX_TAKE_FAILURE);
        return false;
    }
    // Another thread sending on this resource may have re-attached it meanwhile.
    if (VORN_Transport_Shmem_isStale(resource)) {
        // An unattached resource has nothing to give back. A stale one must release its old
        // handles before the attach below stores new ones in the same fields.
        if (resource->_attached) {
            VORN_Transport_Shmem_detachWriter(resource);
        }
        // The port kept since creation is used again, so the resource finds a receiver that came
        // back on the same port. After a failure _attached is false, and the next send tries
        // again.
        resource->_attached = VORN_Transport_Shmem_attach_writer(me, resource, resource->_port);
    }
    // Copied while the mutex is held, so that the answer is the state this thread left or found,
    // not what another sender makes of it after the give.
    const bool attached = resource->_attached;
    if (QAVOsapiSemaphore_give(me->_sendMutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MUTEX_GIVE_FAILURE);
        return false;
    }
    return attached;
}

}  // namespace

// Attaches the mutex, the segment and the semaphore in this order, each by a key derived from the
// property and the port. The port's mutex is held while the segment is opened and checked. When
// the result is false, each handle obtained on the way has been detached again. _attached is not
// set here: the callers store the result in it.
bool VORN_Transport_Shmem_attach_writer(VORN_Transport_Shmem *me, VORN_Transport_Shmem_SendResource *resource,
                                        int32_t port) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_attach_writer";
    const VORN_Transport_Shmem_Property *property = &me->_property;
    const int32_t mutexKey = VORN_Transport_Shmem_getMutexKey(property, port);
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (!QAVOsapiSharedMemoryMutex_attach(&resource->_mutex, &status, mutexKey)) {
        // A destination without a receiver yet is no error: a later send attaches.
        if (status != QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "mutex",
                         (unsigned)mutexKey);
        }
        return false;
    }
    // The status is reset before each call, so that a reason left by an earlier step is not taken
    // for the reason of this one.
    status = QAVOsapiSharedMemory_STATUS_NONE;
    if (!QAVOsapiSharedMemoryMutex_lock(&resource->_mutex, &status)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MUTEX_TAKE_FAILURE);
        // The segment has not been touched yet, so the mutex handle is all there is to release.
        QAVOsapiSharedMemoryMutex_detach(&resource->_mutex);
        return false;
    }

    // Two flags are needed because the segment can be attached while the attach as a whole fails.
    // Only then must the cleanup below detach it.
    bool segmentAttached = false;
    bool ok = false;
    const int32_t segmentKey = VORN_Transport_Shmem_getSegmentKey(property, port);
    status = QAVOsapiSharedMemory_STATUS_NONE;
    if (!QAVOsapiSharedMemorySegment_attach(&resource->_segment, &status, segmentKey)) {
        // The mutex can exist while the segment does not. This counts as a receiver that is not
        // there yet and stays silent, like a missing mutex.
        if (status != QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "segment",
                         (unsigned)segmentKey);
        }
    } else {
        segmentAttached = true;
        void *userData = QAVOsapiSharedMemorySegment_getUserData(&resource->_segment);
        const uint32_t userSize = QAVOsapiSharedMemorySegment_getUserSize(&resource->_segment);
        VORN_Transport_Shmem_SegmentHeader *header = nullptr;
        if (userData == nullptr) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_SHMEM_INIT_FAILURE_s, "segment address");
        } else {
            // An outcome other than OK leaves ok false, so the common cleanup after the switch
            // releases the segment and the mutex.
            switch (VORN_Transport_Shmem_openSegmentI(&header, &resource->_queue, userData, userSize, 0)) {
                case VORN_TRANSPORT_SHMEM_OPEN_INCOMPATIBLE:
                    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                                 METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_PROTOCOLS);
                    break;
                case VORN_TRANSPORT_SHMEM_OPEN_NO_QUEUE:
                    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                                 METHOD_NAME, &VORN_TRANSPORT_SHMEM_INIT_FAILURE_s, "unable to attach");
                    break;
                case VORN_TRANSPORT_SHMEM_OPEN_OK:
                    // The destination's queue must take the largest message this transport may
                    // send, otherwise the larger ones would fail one by one in send. A queue limit
                    // of 9216 with a message_size_max of 65536 is refused; equal values pass.
                    if (resource->_queue.messageSizeMax < property->parent.message_size_max) {
                        QAVLog_logIf(
                            QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                            METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_MESSAGE_SIZE_dd,
                            (int)resource->_queue.messageSizeMax, (int)property->parent.message_size_max);
                        break;
                    }
                    resource->_header = header;
                    // This is the value isStale compares with the header at each send, so it must
                    // come from the segment that was just opened.
                    resource->_generation = __atomic_load_n(&header->generation, __ATOMIC_ACQUIRE);
                    const int32_t semaphoreKey = VORN_Transport_Shmem_getSemaphoreKey(property, port);
                    status = QAVOsapiSharedMemory_STATUS_NONE;
                    // Comes last, once the segment has passed its checks. A missing semaphore is
                    // logged whatever the status says, unlike a missing mutex or segment, because
                    // here the segment already exists.
                    if (!QAVOsapiSharedMemoryBinarySemaphore_attach(&resource->_semaphore, &status,
                                                                    semaphoreKey)) {
                        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE,
                                     QAVLog_LEVEL_ERROR, METHOD_NAME,
                                     &VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx, "semaphore",
                                     (unsigned)semaphoreKey);
                        resource->_header = nullptr;
                        break;
                    }
                    ok = true;
                    break;
            }
        }
    }
    // The port is stored only on success. Both callers pass a port that _port already holds, so a
    // failed attempt does not lose the destination.
    if (ok) {
        resource->_port = port;
    } else if (segmentAttached) {
        QAVOsapiSharedMemorySegment_detach(&resource->_segment);
    }
    status = QAVOsapiSharedMemory_STATUS_NONE;
    // The unlock must come before the detach below, which gives up the handle it needs. A failed
    // unlock is logged but does not change the result.
    if (!QAVOsapiSharedMemoryMutex_unlock(&resource->_mutex, &status)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MUTEX_GIVE_FAILURE);
    }
    if (!ok) {
        QAVOsapiSharedMemoryMutex_detach(&resource->_mutex);
    }
    return ok;
}

// Renews a stale attachment, gathers the buffers into one queue message and signals the reader.
// The destination arguments are unnamed because the resource already stands for the destination. A
// message that is empty, too long or finds no space gives false without an error message of its
// own.
bool VORN_Transport_Shmem_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *, uint32_t, int32_t,
                               const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_send";
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    VORN_Transport_Shmem_SendResource *resource = (VORN_Transport_Shmem_SendResource *)sendResource;

    // The sniffer gets its copy before the attachment is tested, so it also shows messages to a
    // destination that is not there. Its result is ignored, and it is fed only while its log level
    // is enabled.
    if (me->_snifferTransport != nullptr &&
        QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE,
                         VORN_TRANSPORT_SHMEM_SNIFFER_LEVEL)) {
        me->_snifferTransport->send(me->_snifferTransport, me->_snifferSendResource,
                                    &me->_property.snifferAddress, (uint32_t)me->_property.snifferPort, 0,
                                    buffers, bufferCount, worker);
    }
    // The first test runs without the send mutex, so a send on a current attachment does not wait
    // for it. reattach repeats the test once it holds the mutex.
    if (VORN_Transport_Shmem_isStale(resource) && !VORN_Transport_Shmem_reattach(me, resource)) {
        return false;
    }

    // Summed in 64 bits so that large lengths cannot wrap round to a small total: two buffers of
    // 2147483648 octets give 4294967296, where 32 bits would give 0 and the limit below would be
    // tested against the wrong number.
    uint64_t total = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        total += buffers[i].length;
    }
    REDAConcurrentQueue *queue = &resource->_queue;
    bool sent = false;
    if (total > 0 && total <= (uint64_t)queue->messageSizeMax) {
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryMutex_lock(&resource->_mutex, &status)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            return false;
        }
        int32_t index = -1;
        void *data = nullptr;
        // A zero result means that no space was reserved. Then index and data are not used, sent
        // stays false, and the signal below still goes out.
        const bool reserved =
            REDAConcurrentQueue_startWrite(queue, &index, &data, (int32_t)total, me->_processId) != 0;
        status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryMutex_unlock(&resource->_mutex, &status)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        if (reserved) {
            // The space is ours alone now: copy without holding the port's mutex.
            uint8_t *out = (uint8_t *)data;
            const uint8_t *queueEnd = queue->memory + queue->memorySize;
            // The whole copy must lie inside the queue's memory. The subtraction comes last
            // because it is meaningful only once out is known not to be past the end: a negative
            // difference would turn into a huge unsigned one. With 100 octets left, a total of 120
            // is refused.
            if (out < queue->memory || out > queueEnd || (uint64_t)(queueEnd - out) < total) {
                QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                             METHOD_NAME, &VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd, (int)total,
                             (int)queue->memorySize);
                return false;
            }
            for (int32_t i = 0; i < bufferCount; ++i) {
                memcpy(out, buffers[i].pointer, buffers[i].length);
                out += buffers[i].length;
            }
            // The index names the reserved slot, and the length is the one given to startWrite.
            // Only a successful commit makes the send count as done.
            sent = REDAConcurrentQueue_finishWrite(queue, index, (int32_t)total) != 0;
        }
    }
    // The give publishes the commit even when the semaphore is already given (it writes the
    // count back), so a reader that consumes an earlier count still sees this message.
    // Signalled even when the message did not fit: the reader then frees space sooner.
    if ((me->_property.parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) == 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_SIGNALLING_sX,
                     VORN_Transport_Shmem_workerName(worker), (unsigned)resource->_port);
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        // A failed signal gives false even when the message is already committed, so false does
        // not prove that the reader will not get the message.
        if (!QAVOsapiSharedMemoryBinarySemaphore_give(&resource->_semaphore, &status)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
    }
    return sent;
}

// Fails only for a multicast destination or when memory runs out, and then leaves the output
// untouched. A destination that cannot be attached now still gives a usable resource, whose first
// send finds it stale and tries again.
bool VORN_Transport_Shmem_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_create_sendresource_srEA";
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    if (VORN_Transport_Shmem_isMulticastAddress(destinationAddress)) {
        return false;
    }
    VORN_Transport_Shmem_SendResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_Shmem_SendResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)sizeof(VORN_Transport_Shmem_SendResource));
        return false;
    }
    // Runs the constructor in the allocated memory, so that the members have their initial values
    // before attach_writer works on them.
    new (resource) VORN_Transport_Shmem_SendResource();
    // Kept even when the destination is not there yet: a later send attaches by it.
    resource->_port = (int32_t)destinationPort;
    resource->_attached = VORN_Transport_Shmem_attach_writer(me, resource, (int32_t)destinationPort);
    *sendResourceOut = resource;
    return true;
}

// Takes no lock, so no send may still be running on the resource. One that never attached, or lost
// its attachment, has no handles to release and is only freed.
void VORN_Transport_Shmem_destroy_sendresource_srEA(VORN_Transport_Plugin *,
                                                    VORN_Transport_SendResource sendResource) {
    VORN_Transport_Shmem_SendResource *resource = (VORN_Transport_Shmem_SendResource *)sendResource;
    if (resource->_attached) {
        VORN_Transport_Shmem_detachWriter(resource);
    }
    QAVOsapiHeap_freeStructure(resource);
}

// A resource can serve another destination when the port is the same, whether or not it is
// attached at the moment. The address counts only for refusing multicast. The cast undoes the one
// made at creation, so large port values also compare correctly.
bool VORN_Transport_Shmem_share_sendresource_srEA(VORN_Transport_Plugin *,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t) {
    const VORN_Transport_Shmem_SendResource *resource =
        (const VORN_Transport_Shmem_SendResource *)sendResource;
    if (VORN_Transport_Shmem_isMulticastAddress(destinationAddress)) {
        return false;
    }
    return destinationPort == (uint32_t)resource->_port;
}
