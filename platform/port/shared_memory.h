#pragma once
// Named memory objects shared between the processes of one host, and the
// semaphores and mutexes that live in them, over POSIX shared memory.
//
// What callers rely on:
// - A name is "/" followed by at most 62 characters without a slash. Objects live
//   in /dev/shm (where shm_open keeps them).
// - An object appears under its name fully initialised or not at all: create
//   builds it without a name, initialises it and then links it in one step.
// - An object is in use while some open handle of some process refers to it. The
//   handle that closes last removes the name, so the object disappears as a kernel
//   object does at its last close. An object whose every user died without
//   closing is not in use: the next create or open removes it and reports it
//   absent. The use is kept as kernel file locks (open-file-description locks), so
//   a process that dies gives up its use at once and cannot leave a count behind.
// - The owner lock: at most one handle of an object holds it; it is given up by
//   unlockOwner, by close and by the death of the holder's process. It tells other
//   processes whether the object's owner is alive.
// - Handles are not inherited: in a child made by fork the handles inherited from
//   the parent no longer count as users nor hold the owner lock (their mappings
//   stay until closed), as handles of the kernel this stands in for are not
//   inherited.
// - getSize is the object's real size, read from the system when it was opened.
// - Semaphores count between 0 and their maximum without any lock, so a process
//   that dies in take or give leaves a consistent count. A mutex is re-entrant for
//   its owning thread; when its owner thread or process dies holding it, the next
//   take gets it and is told it was abandoned.
// Failing calls store their error number as the calling thread's last error
// (QAVPort_getLastError in platform/port/thread.h).

#include <cstddef>
#include <cstdint>

enum QAVPortSharedResult {
    QAVPort_SHARED_OK = 0,
    QAVPort_SHARED_EXISTS = 1,      // the name is taken by an object in use
    QAVPort_SHARED_NOT_FOUND = 2,   // no object in use under the name
    QAVPort_SHARED_FAILED = 3,      // making or opening the object failed
    QAVPort_SHARED_MAP_FAILED = 4,  // mapping it failed
    QAVPort_SHARED_INVALID = 5      // the object's contents are not what the name promises
};

struct QAVPortSharedMemory;

// Writes the initial contents of a new object before anyone else can see it; 0 or
// an errno value.
typedef int (*QAVPortSharedMemoryInitializer)(void *address, size_t size, void *context);

// Creates name with size (>= 1) zero octets, mode (permission bits) and, when
// holdOwnerLock, the owner lock held by the new handle. On QAVPort_SHARED_EXISTS
// *outMemory is an open handle of the existing object (which the caller closes),
// otherwise NULL unless the result is QAVPort_SHARED_OK.
QAVPortSharedResult QAVPortSharedMemory_create(QAVPortSharedMemory **outMemory, const char *name, size_t size,
                                               uint32_t mode, bool holdOwnerLock,
                                               QAVPortSharedMemoryInitializer initialize, void *context);
QAVPortSharedResult QAVPortSharedMemory_open(QAVPortSharedMemory **outMemory, const char *name);
void *QAVPortSharedMemory_getAddress(const QAVPortSharedMemory *memory);
size_t QAVPortSharedMemory_getSize(const QAVPortSharedMemory *memory);
// 0 when this handle now holds the owner lock (or held it already), EAGAIN while
// another handle holds it, else an errno value.
int QAVPortSharedMemory_lockOwner(QAVPortSharedMemory *memory);
bool QAVPortSharedMemory_holdsOwnerLock(const QAVPortSharedMemory *memory);
// Unmaps, gives up the owner lock and the use, removes the name when this was the
// last user, frees the handle. 0, or the errno value of a step that failed (the
// handle is freed all the same).
int QAVPortSharedMemory_close(QAVPortSharedMemory *memory);

enum QAVPortSharedSyncKind {
    QAVPort_SHARED_SYNC_COUNTING = 0,  // count 0 to 0x7fffffff
    QAVPort_SHARED_SYNC_BINARY = 1,    // count 0 or 1
    QAVPort_SHARED_SYNC_MUTEX = 2
};

enum QAVPortSharedWaitResult {
    QAVPort_SHARED_WAIT_TAKEN = 0,
    QAVPort_SHARED_WAIT_ABANDONED = 1,  // a mutex whose owner died, now owned by the caller
    QAVPort_SHARED_WAIT_FAILED = 2
};

struct QAVPortSharedSync;

// Created with count 0, or unowned. Results as for QAVPortSharedMemory_create,
// except that an existing object is not opened (*outSync is NULL).
QAVPortSharedResult QAVPortSharedSync_create(QAVPortSharedSync **outSync, const char *name,
                                             QAVPortSharedSyncKind kind, uint32_t mode);
// QAVPort_SHARED_INVALID when the object is not a sync object of this kind.
QAVPortSharedResult QAVPortSharedSync_open(QAVPortSharedSync **outSync, const char *name,
                                           QAVPortSharedSyncKind kind);
// Waits without limit.
QAVPortSharedWaitResult QAVPortSharedSync_take(QAVPortSharedSync *sync);
// Not an errno value: a give refused because the count is at its maximum.
constexpr int QAVPort_SHARED_ERROR_TOO_MANY_POSTS = -298;
// Adds one count, or releases the mutex. 0, QAVPort_SHARED_ERROR_TOO_MANY_POSTS,
// EPERM when the caller does not own the mutex, or another errno value.
int QAVPortSharedSync_give(QAVPortSharedSync *sync);
// As QAVPortSharedMemory_close.
int QAVPortSharedSync_close(QAVPortSharedSync *sync);
