#pragma once
// Named objects shared between the processes of one host: memory segments,
// counting and binary semaphores and mutexes, each named by an integer key.
//
// A segment is the user's memory preceded by a 16-octet header. Its creating
// process holds the segment's ID lock for as long as it lives (or until it deletes
// the segment); a later createOrAttach for the same key takes the segment over,
// contents and all, only when that lock is free, that is when the creator died or
// deleted the segment while other processes still had it mapped.
//
// A named object disappears when the last process that uses it closes it (detach,
// delete or death). Objects are open to the owning user only.
//
// Every operation writes its status to *outStatus when outStatus is not NULL.
// Within a process a record is used by one thread at a time; the objects
// themselves synchronise processes and threads alike. No call blocks except take.

#include <cstddef>
#include <cstdint>

typedef int32_t QAVOsapiSharedMemoryStatus;

constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_NONE = 0x02027001;
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS = 0x02027002;
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST = 0x02027003;
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR = 0x02027004;
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_CREATED = 0x02027006;
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_ATTACHED = 0x02027007;
// A take or give was done.
constexpr QAVOsapiSharedMemoryStatus QAVOsapiSharedMemory_STATUS_DONE = 0x02027009;

typedef int32_t QAVOsapiSharedMemorySemMutexKind;

// Created with count 0, maximum 0x7fffffff.
constexpr QAVOsapiSharedMemorySemMutexKind QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE = 0;
// Created with count 0, maximum 1: giving it twice leaves one count.
constexpr QAVOsapiSharedMemorySemMutexKind QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE = 1;
// Created unowned; re-entrant for its owning thread. A lock left by a thread or
// process that died is taken over by the next take.
constexpr QAVOsapiSharedMemorySemMutexKind QAVOsapiSharedMemorySemMutex_KIND_MUTEX = 2;

constexpr int32_t QAVOsapiSharedMemorySemaphore_COUNT_MAX = 0x7fffffff;

// Submodule bit of QAVLog_g_maskOsapi for shared memory.
constexpr uint32_t QAVOsapi_SUBMODULE_SHARED_MEMORY = 0x40;

// Octets 0 to 15 of every segment, 32-bit words in the creator's byte order.
struct QAVOsapiSharedMemorySegmentHeader {
    uint32_t userSize;       // octets of user data
    uint32_t creatorHandle;  // non-zero while a live process holds the segment's ID lock
                             // (its process id); 0 once the creator deleted the segment
    uint32_t key;
    uint32_t totalSize;  // userSize + 16
};

static_assert(sizeof(QAVOsapiSharedMemorySegmentHeader) == 16);
static_assert(offsetof(QAVOsapiSharedMemorySegmentHeader, userSize) == 0);
static_assert(offsetof(QAVOsapiSharedMemorySegmentHeader, creatorHandle) == 4);
static_assert(offsetof(QAVOsapiSharedMemorySegmentHeader, key) == 8);
static_assert(offsetof(QAVOsapiSharedMemorySegmentHeader, totalSize) == 12);

constexpr uint32_t QAVOsapiSharedMemorySegment_HEADER_SIZE = sizeof(QAVOsapiSharedMemorySegmentHeader);

struct QAVPortSharedMemory;
struct QAVPortSharedSync;

// One process's view of a segment. Zero-initialise before the first use; all
// fields are NULL while the segment is not mapped.
struct QAVOsapiSharedMemorySegment {
    QAVPortSharedMemory *mappingHandle;
    QAVOsapiSharedMemorySegmentHeader *header;  // start of the mapping
    void *userData;                             // header + 16; userSize octets
};

// One process's handle of a semaphore or mutex.
struct QAVOsapiSharedMemorySemMutex {
    QAVPortSharedSync *handle;  // NULL while not open
    int32_t key;
    QAVOsapiSharedMemorySemMutexKind kind;
};

// Who may open the named objects this process creates: the owning user only
// (mode 0600), whatever the caller asks.
struct QAVOsapiSharedMemorySecurityDescriptor {
    uint32_t mode;
};

struct QAVOsapiSharedMemorySecurityAttributes {
    QAVOsapiSharedMemorySecurityDescriptor *descriptor;
    int32_t inheritHandle;  // always 0
};

// 1 when *outAttributes and *descriptor are filled, else 0.
int QAVOsapiSharedMemory_setSecurity(QAVOsapiSharedMemorySecurityAttributes *outAttributes,
                                     QAVOsapiSharedMemorySecurityDescriptor *descriptor);

// 1 when the caller now owns a mapped segment: created (status created; header
// {size, creator's handle, key, size + 16}, user data zero) or taken over from a
// creator that is gone (status attached; header and user data as they were). 0
// with status already exists while the creator lives, or system error.
// creatorValue stands in the header's second word until the ID lock is held.
int QAVOsapiSharedMemorySegment_createOrAttach(QAVOsapiSharedMemorySegment *segment,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                               int32_t size, int32_t creatorValue);
// Maps an existing segment: 1 with status attached; 0 with does not exist or
// system error (also for a segment whose header does not match its real size).
int QAVOsapiSharedMemorySegment_attach(QAVOsapiSharedMemorySegment *segment,
                                       QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
// Unmaps and closes this process's use; 0 when not mapped or the close fails.
int QAVOsapiSharedMemorySegment_detach(QAVOsapiSharedMemorySegment *segment);
// For the creator: the header's second word becomes 0, the ID lock is released,
// the segment unmapped and closed. 0 only when nothing is mapped.
int QAVOsapiSharedMemorySegment_delete(QAVOsapiSharedMemorySegment *segment);

// 1 with status created, else 0 with already exists or system error.
int QAVOsapiSharedMemorySemMutex_create(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                        QAVOsapiSharedMemorySemMutexKind kind);
// 1 with status attached, else 0 with does not exist or system error.
int QAVOsapiSharedMemorySemMutex_attach(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                        QAVOsapiSharedMemorySemMutexKind kind);
// Create, or attach when it already exists.
int QAVOsapiSharedMemorySemMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                                QAVOsapiSharedMemorySemMutexKind kind);
// Waits without limit: 1 with status done (also when a mutex was taken over from
// an owner that died), else 0 with system error.
int QAVOsapiSharedMemorySemMutex_take(QAVOsapiSharedMemorySemMutex *record,
                                      QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind kind);
// Gives a semaphore one count (a full semaphore stays full) or releases the mutex:
// 1 with status done; 0 otherwise (not the mutex's owner, ...), status left none.
int QAVOsapiSharedMemorySemMutex_give(QAVOsapiSharedMemorySemMutex *record,
                                      QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind kind);
// Close this process's handle; 0 when the close fails.
int QAVOsapiSharedMemorySemMutex_detach(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemorySemMutexKind kind);
int QAVOsapiSharedMemorySemMutex_delete(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemorySemMutexKind kind);

// The per-kind operations: the shared implementation with the kind filled in.
int QAVOsapiSharedMemorySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemorySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemorySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                 QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemorySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemorySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemorySemaphore_detach(QAVOsapiSharedMemorySemMutex *record);
int QAVOsapiSharedMemorySemaphore_delete(QAVOsapiSharedMemorySemMutex *record);

int QAVOsapiSharedMemoryBinarySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryBinarySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryBinarySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                       QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryBinarySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemoryBinarySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemoryBinarySemaphore_detach(QAVOsapiSharedMemorySemMutex *record);
int QAVOsapiSharedMemoryBinarySemaphore_delete(QAVOsapiSharedMemorySemMutex *record);

int QAVOsapiSharedMemoryMutex_create(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryMutex_attach(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus, int32_t key);
int QAVOsapiSharedMemoryMutex_lock(QAVOsapiSharedMemorySemMutex *record,
                                   QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemoryMutex_unlock(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus);
int QAVOsapiSharedMemoryMutex_detach(QAVOsapiSharedMemorySemMutex *record);
int QAVOsapiSharedMemoryMutex_delete(QAVOsapiSharedMemorySemMutex *record);

// The user data of a mapped segment (segment->userData), NULL when not mapped.
void *QAVOsapiSharedMemorySegment_getUserData(const QAVOsapiSharedMemorySegment *segment);
// The octets of user data this process may touch: the segment's real size less
// the header, as checked when it was mapped; 0 when not mapped. After a take-over
// or an attach it may differ from the size the caller wanted, and other processes
// can rewrite the header's words at any time, so bound every access with this.
uint32_t QAVOsapiSharedMemorySegment_getUserSize(const QAVOsapiSharedMemorySegment *segment);
