// Interim: every operation fails with system error until the port layer's named
// objects are in place.

#include "platform/osapi/shared_memory.h"

namespace {

int QAVOsapiSharedMemory_fail(QAVOsapiSharedMemoryStatus *outStatus) {
    if (outStatus != nullptr) {
        *outStatus = QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR;
    }
    return 0;
}

}  // namespace

int QAVOsapiSharedMemory_setSecurity(QAVOsapiSharedMemorySecurityAttributes *outAttributes,
                                     QAVOsapiSharedMemorySecurityDescriptor *descriptor) {
    if (outAttributes == nullptr || descriptor == nullptr) {
        return 0;
    }
    descriptor->mode = 0600;
    outAttributes->descriptor = descriptor;
    outAttributes->inheritHandle = 0;
    return 1;
}

int QAVOsapiSharedMemorySegment_createOrAttach(QAVOsapiSharedMemorySegment *,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t, int32_t,
                                               int32_t) {
    return QAVOsapiSharedMemory_fail(outStatus);
}
int QAVOsapiSharedMemorySegment_attach(QAVOsapiSharedMemorySegment *, QAVOsapiSharedMemoryStatus *outStatus,
                                       int32_t) {
    return QAVOsapiSharedMemory_fail(outStatus);
}
int QAVOsapiSharedMemorySegment_detach(QAVOsapiSharedMemorySegment *) {
    return 0;
}
int QAVOsapiSharedMemorySegment_delete(QAVOsapiSharedMemorySegment *) {
    return 0;
}
void *QAVOsapiSharedMemorySegment_getUserData(const QAVOsapiSharedMemorySegment *segment) {
    return segment == nullptr ? nullptr : segment->userData;
}

uint32_t QAVOsapiSharedMemorySegment_getUserSize(const QAVOsapiSharedMemorySegment *) {
    return 0;
}

int QAVOsapiSharedMemorySemMutex_create(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemoryStatus *outStatus,
                                        int32_t, QAVOsapiSharedMemorySemMutexKind) {
    return QAVOsapiSharedMemory_fail(outStatus);
}
int QAVOsapiSharedMemorySemMutex_attach(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemoryStatus *outStatus,
                                        int32_t, QAVOsapiSharedMemorySemMutexKind) {
    return QAVOsapiSharedMemory_fail(outStatus);
}
int QAVOsapiSharedMemorySemMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                                QAVOsapiSharedMemorySemMutexKind kind) {
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (QAVOsapiSharedMemorySemMutex_create(record, &status, key, kind)) {
        if (outStatus != nullptr) {
            *outStatus = status;
        }
        return 1;
    }
    if (status != QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS) {
        if (outStatus != nullptr) {
            *outStatus = status;
        }
        return 0;
    }
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key, kind);
}
int QAVOsapiSharedMemorySemMutex_take(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind) {
    return QAVOsapiSharedMemory_fail(outStatus);
}
int QAVOsapiSharedMemorySemMutex_give(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind) {
    if (outStatus != nullptr) {
        *outStatus = QAVOsapiSharedMemory_STATUS_NONE;
    }
    return 0;
}
int QAVOsapiSharedMemorySemMutex_detach(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemorySemMutexKind) {
    return 0;
}
int QAVOsapiSharedMemorySemMutex_delete(QAVOsapiSharedMemorySemMutex *, QAVOsapiSharedMemorySemMutexKind) {
    return 0;
}

// The per-kind operations.
int QAVOsapiSharedMemorySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                 QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                       QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus,
                                             QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus,
                                             QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryMutex_create(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_attach(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_lock(QAVOsapiSharedMemorySemMutex *record,
                                   QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_unlock(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
