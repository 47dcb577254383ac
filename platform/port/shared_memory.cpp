// Named objects are files of /dev/shm. Three one-octet open-file-description
// locks on each object's descriptor carry what the kernel objects we stand in for
// keep in the kernel:
// - the use lock, shared, held by every open handle: the object is in use while
//   anyone holds it;
// - the guard lock, exclusive, held for a moment by a handle that is deciding
//   whether it is the last user (while opening or closing), so that two handles
//   closing at once cannot both conclude that the other one stays;
// - the owner lock, exclusive, held by the owner of the object.
// The kernel drops a descriptor's locks when its last reference closes, so a
// process that dies gives up its use and its ownership with no help from us.
// These locks belong to the open file description, not to the process: two
// handles of one process are two users, and each one's locks conflict with the
// other's.
//
// A mapping also keeps its file's description, and so the locks, alive. Mappings
// are therefore not inherited by fork, and every open, create and close runs under
// one process-wide lock that fork also takes, so a child never inherits a
// descriptor it cannot see in the handle list; the child closes every inherited
// descriptor, which gives back nothing the parent holds (the parent's references
// keep the descriptions and their locks).

#include "platform/port/shared_memory.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/port/thread.h"

namespace {

// Where shm_open keeps its objects; create links new objects there itself.
constexpr const char *QAVPortSharedMemory_DIRECTORY = "/dev/shm";
constexpr size_t QAVPortSharedMemory_NAME_SIZE = 64;

constexpr off_t QAVPortSharedMemory_USE_BYTE = 0;
constexpr off_t QAVPortSharedMemory_GUARD_BYTE = 1;
constexpr off_t QAVPortSharedMemory_OWNER_BYTE = 2;

// A name that vanishes again and again between our look-ups is given up on.
constexpr int QAVPortSharedMemory_ATTEMPTS_MAX = 8;

}  // namespace

struct QAVPortSharedMemory {
    QAVPortSharedMemory *previous;  // handle list, under QAVPort_g_sharedHandleLock
    QAVPortSharedMemory *next;
    int fd;  // -1 in a child of fork
    void *address;
    size_t size;
    bool ownerLocked;
    char name[QAVPortSharedMemory_NAME_SIZE];
};

namespace {

pthread_mutex_t QAVPort_g_sharedHandleLock = PTHREAD_MUTEX_INITIALIZER;
QAVPortSharedMemory *QAVPort_g_sharedHandles = nullptr;
pthread_once_t QAVPort_g_sharedForkOnce = PTHREAD_ONCE_INIT;

void QAVPortSharedMemory_beforeFork() {
    pthread_mutex_lock(&QAVPort_g_sharedHandleLock);
}

void QAVPortSharedMemory_afterForkInParent() {
    pthread_mutex_unlock(&QAVPort_g_sharedHandleLock);
}

void QAVPortSharedMemory_afterForkInChild() {
    for (QAVPortSharedMemory *memory = QAVPort_g_sharedHandles; memory != nullptr; memory = memory->next) {
        if (memory->fd >= 0) {
            close(memory->fd);
        }
        memory->fd = -1;
        memory->address = nullptr;  // not inherited
        memory->ownerLocked = false;
    }
    pthread_mutex_unlock(&QAVPort_g_sharedHandleLock);
}

void QAVPortSharedMemory_registerForkHandlers() {
    pthread_atfork(QAVPortSharedMemory_beforeFork, QAVPortSharedMemory_afterForkInParent,
                   QAVPortSharedMemory_afterForkInChild);
}

// Holds the handle lock for its scope.
class QAVPortSharedHandleGuard {
public:
    QAVPortSharedHandleGuard() {
        pthread_once(&QAVPort_g_sharedForkOnce, QAVPortSharedMemory_registerForkHandlers);
        pthread_mutex_lock(&QAVPort_g_sharedHandleLock);
    }
    ~QAVPortSharedHandleGuard() { pthread_mutex_unlock(&QAVPort_g_sharedHandleLock); }
    QAVPortSharedHandleGuard(const QAVPortSharedHandleGuard &) = delete;
    QAVPortSharedHandleGuard &operator=(const QAVPortSharedHandleGuard &) = delete;
};

QAVPortSharedResult QAVPortShared_failWith(QAVPortSharedResult result, int error) {
    QAVPort_setLastError(error);
    return result;
}

bool QAVPortSharedMemory_isValidName(const char *name) {
    if (name == nullptr || name[0] != '/') {
        return false;
    }
    const size_t length = strnlen(name, QAVPortSharedMemory_NAME_SIZE);
    return length >= 2 && length < QAVPortSharedMemory_NAME_SIZE && strchr(name + 1, '/') == nullptr;
}

// 0, EAGAIN when another description holds a conflicting lock (only without
// wait), or an errno value.
int QAVPortSharedMemory_setLock(int fd, short type, off_t byte, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) {
            return 0;
        }
        if (errno == EINTR && wait) {
            continue;
        }
        return errno == EACCES ? EAGAIN : errno;
    }
}

void QAVPortSharedMemory_link(QAVPortSharedMemory *memory) {
    memory->previous = nullptr;
    memory->next = QAVPort_g_sharedHandles;
    if (QAVPort_g_sharedHandles != nullptr) {
        QAVPort_g_sharedHandles->previous = memory;
    }
    QAVPort_g_sharedHandles = memory;
}

void QAVPortSharedMemory_unlink(QAVPortSharedMemory *memory) {
    if (memory->previous != nullptr) {
        memory->previous->next = memory->next;
    } else if (QAVPort_g_sharedHandles == memory) {
        QAVPort_g_sharedHandles = memory->next;
    }
    if (memory->next != nullptr) {
        memory->next->previous = memory->previous;
    }
    memory->previous = nullptr;
    memory->next = nullptr;
}

// Opens the object named name and takes its use lock. An object that nobody uses
// any more is removed and reported absent. Under the handle lock.
QAVPortSharedResult QAVPortSharedMemory_openInUse(const char *name, int *outFd) {
    for (int attempt = 0; attempt < QAVPortSharedMemory_ATTEMPTS_MAX; ++attempt) {
        const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) {
                return QAVPort_SHARED_NOT_FOUND;
            }
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, errno);
        }
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            const int error = errno;
            close(fd);
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
        }
        // Only objects of our own user are trusted: /dev/shm is open to everyone,
        // and another user could have put something under our name.
        if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
            close(fd);
            return QAVPortShared_failWith(QAVPort_SHARED_INVALID, EPERM);
        }
        int error = QAVPortSharedMemory_setLock(fd, F_WRLCK, QAVPortSharedMemory_GUARD_BYTE, true);
        if (error == 0 && fstat(fd, &status) != 0) {
            error = errno;
        }
        if (error != 0) {
            close(fd);
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
        }
        if (status.st_nlink == 0) {
            // Its last user removed it between our open and our guard: look again.
            close(fd);
            continue;
        }
        error = QAVPortSharedMemory_setLock(fd, F_WRLCK, QAVPortSharedMemory_USE_BYTE, false);
        if (error == 0) {
            // Every user died without closing: it goes now as it would have gone
            // at their last close. The guard keeps others from deciding the same.
            shm_unlink(name);
            close(fd);
            return QAVPort_SHARED_NOT_FOUND;
        }
        if (error == EAGAIN) {
            // Nobody holds the use lock exclusively outside a guard, so this cannot wait.
            error = QAVPortSharedMemory_setLock(fd, F_RDLCK, QAVPortSharedMemory_USE_BYTE, false);
        }
        if (error == 0) {
            error = QAVPortSharedMemory_setLock(fd, F_UNLCK, QAVPortSharedMemory_GUARD_BYTE, false);
        }
        if (error != 0) {
            close(fd);
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
        }
        *outFd = fd;
        return QAVPort_SHARED_OK;
    }
    return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EAGAIN);
}

// Gives up this handle's use; the last user removes the name. Under the handle
// lock; the handle itself stays allocated.
int QAVPortSharedMemory_release(QAVPortSharedMemory *memory) {
    int result = 0;
    if (memory->address != nullptr) {
        if (munmap(memory->address, memory->size) != 0) {
            result = errno;
        }
        memory->address = nullptr;
    }
    if (memory->fd < 0) {
        return result;
    }
    int error = QAVPortSharedMemory_setLock(memory->fd, F_WRLCK, QAVPortSharedMemory_GUARD_BYTE, true);
    if (error == 0 &&
        QAVPortSharedMemory_setLock(memory->fd, F_WRLCK, QAVPortSharedMemory_USE_BYTE, false) == 0) {
        struct stat status {};
        // A name not yet linked (a failed create) or already removed has no link.
        if (fstat(memory->fd, &status) == 0 && status.st_nlink > 0 && shm_unlink(memory->name) != 0 &&
            errno != ENOENT) {
            error = errno;
        }
    }
    if (error != 0) {
        result = error;
    }
    // Drops the guard, use and owner locks together.
    if (close(memory->fd) != 0 && result == 0) {
        result = errno;
    }
    memory->fd = -1;
    memory->ownerLocked = false;
    return result;
}

// Maps the whole object; 0 or an errno value. The mapping is not inherited by
// fork: a mapped file keeps its open file description, and with it our locks,
// alive, so an inherited mapping would keep a dead owner's lock held by its child.
int QAVPortSharedMemory_map(int fd, size_t size, void **outAddress) {
    void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        return errno;
    }
    if (madvise(address, size, MADV_DONTFORK) != 0) {
        const int error = errno;
        munmap(address, size);
        return error;
    }
    *outAddress = address;
    return 0;
}

QAVPortSharedMemory *QAVPortSharedMemory_newHandle(const char *name, int fd) {
    QAVPortSharedMemory *memory = new (std::nothrow) QAVPortSharedMemory{};
    if (memory == nullptr) {
        return nullptr;
    }
    memory->fd = fd;
    snprintf(memory->name, sizeof(memory->name), "%s", name);
    return memory;
}

// Maps the whole of an object opened by openInUse; the handle joins the list.
// Under the handle lock.
QAVPortSharedResult QAVPortSharedMemory_mapInUse(QAVPortSharedMemory **outMemory, const char *name, int fd) {
    QAVPortSharedMemory *memory = QAVPortSharedMemory_newHandle(name, fd);
    if (memory == nullptr) {
        QAVPortSharedMemory fdOnly{};
        fdOnly.fd = fd;
        snprintf(fdOnly.name, sizeof(fdOnly.name), "%s", name);
        QAVPortSharedMemory_release(&fdOnly);
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, ENOMEM);
    }
    struct stat status {};
    QAVPortSharedResult result = QAVPort_SHARED_OK;
    int error = 0;
    if (fstat(fd, &status) != 0) {
        result = QAVPort_SHARED_FAILED;
        error = errno;
    } else if (status.st_size <= 0) {
        result = QAVPort_SHARED_INVALID;
        error = EPROTO;
    } else {
        memory->size = static_cast<size_t>(status.st_size);
        error = QAVPortSharedMemory_map(fd, memory->size, &memory->address);
        if (error != 0) {
            result = QAVPort_SHARED_MAP_FAILED;
        }
    }
    if (result != QAVPort_SHARED_OK) {
        QAVPortSharedMemory_release(memory);
        delete memory;
        return QAVPortShared_failWith(result, error);
    }
    QAVPortSharedMemory_link(memory);
    *outMemory = memory;
    return QAVPort_SHARED_OK;
}

// Frees a handle whose object never got a name.
void QAVPortSharedMemory_discardUnnamed(QAVPortSharedMemory *memory) {
    if (memory->address != nullptr) {
        munmap(memory->address, memory->size);
    }
    close(memory->fd);
    delete memory;
}

}  // namespace

QAVPortSharedResult QAVPortSharedMemory_create(QAVPortSharedMemory **outMemory, const char *name, size_t size,
                                               uint32_t mode, bool holdOwnerLock,
                                               QAVPortSharedMemoryInitializer initialize, void *context) {
    if (outMemory == nullptr || !QAVPortSharedMemory_isValidName(name) || size == 0 ||
        size > static_cast<size_t>(INT64_MAX)) {
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EINVAL);
    }
    *outMemory = nullptr;
    QAVPortSharedHandleGuard handleGuard;

    // Built without a name, so nobody sees it before it is whole.
    const mode_t permissions = static_cast<mode_t>(mode & 0777);
    const int fd = open(QAVPortSharedMemory_DIRECTORY, O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    if (fd < 0) {
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, errno);
    }
    QAVPortSharedMemory *memory = QAVPortSharedMemory_newHandle(name, fd);
    if (memory == nullptr) {
        close(fd);
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, ENOMEM);
    }
    memory->size = size;
    int error = 0;
    // The umask must not take permissions from the owner.
    if (fchmod(fd, permissions) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = QAVPortSharedMemory_setLock(fd, F_RDLCK, QAVPortSharedMemory_USE_BYTE, false);
    }
    if (error == 0 && holdOwnerLock) {
        error = QAVPortSharedMemory_setLock(fd, F_WRLCK, QAVPortSharedMemory_OWNER_BYTE, false);
        memory->ownerLocked = error == 0;
    }
    if (error != 0) {
        QAVPortSharedMemory_discardUnnamed(memory);
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
    }
    error = QAVPortSharedMemory_map(fd, size, &memory->address);
    if (error != 0) {
        QAVPortSharedMemory_discardUnnamed(memory);
        return QAVPortShared_failWith(QAVPort_SHARED_MAP_FAILED, error);
    }
    if (initialize != nullptr) {
        error = initialize(memory->address, size, context);
        if (error != 0) {
            QAVPortSharedMemory_discardUnnamed(memory);
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
        }
    }

    char source[32];
    char target[QAVPortSharedMemory_NAME_SIZE + 32];
    snprintf(source, sizeof(source), "/proc/self/fd/%d", fd);
    snprintf(target, sizeof(target), "%s%s", QAVPortSharedMemory_DIRECTORY, name);
    for (int attempt = 0; attempt < QAVPortSharedMemory_ATTEMPTS_MAX; ++attempt) {
        if (linkat(AT_FDCWD, source, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) {
            QAVPortSharedMemory_link(memory);
            *outMemory = memory;
            return QAVPort_SHARED_OK;
        }
        if (errno != EEXIST) {
            error = errno;
            QAVPortSharedMemory_discardUnnamed(memory);
            return QAVPortShared_failWith(QAVPort_SHARED_FAILED, error);
        }
        int existingFd = -1;
        const QAVPortSharedResult found = QAVPortSharedMemory_openInUse(name, &existingFd);
        if (found == QAVPort_SHARED_NOT_FOUND) {
            continue;  // gone, or left by dead users and now removed: try the name again
        }
        error = QAVPort_getLastError();
        QAVPortSharedMemory_discardUnnamed(memory);
        if (found != QAVPort_SHARED_OK) {
            return QAVPortShared_failWith(found, error);
        }
        const QAVPortSharedResult mapped = QAVPortSharedMemory_mapInUse(outMemory, name, existingFd);
        return mapped == QAVPort_SHARED_OK ? QAVPort_SHARED_EXISTS : mapped;
    }
    QAVPortSharedMemory_discardUnnamed(memory);
    return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EAGAIN);
}

QAVPortSharedResult QAVPortSharedMemory_open(QAVPortSharedMemory **outMemory, const char *name) {
    if (outMemory == nullptr || !QAVPortSharedMemory_isValidName(name)) {
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EINVAL);
    }
    *outMemory = nullptr;
    QAVPortSharedHandleGuard handleGuard;
    int fd = -1;
    const QAVPortSharedResult found = QAVPortSharedMemory_openInUse(name, &fd);
    if (found != QAVPort_SHARED_OK) {
        return found;
    }
    return QAVPortSharedMemory_mapInUse(outMemory, name, fd);
}

void *QAVPortSharedMemory_getAddress(const QAVPortSharedMemory *memory) {
    return memory->address;
}

size_t QAVPortSharedMemory_getSize(const QAVPortSharedMemory *memory) {
    return memory->size;
}

int QAVPortSharedMemory_lockOwner(QAVPortSharedMemory *memory) {
    QAVPortSharedHandleGuard handleGuard;
    if (memory->ownerLocked) {
        return 0;
    }
    if (memory->fd < 0) {
        QAVPort_setLastError(EBADF);
        return EBADF;
    }
    const int error = QAVPortSharedMemory_setLock(memory->fd, F_WRLCK, QAVPortSharedMemory_OWNER_BYTE, false);
    if (error != 0) {
        QAVPort_setLastError(error);
        return error;
    }
    memory->ownerLocked = true;
    return 0;
}

bool QAVPortSharedMemory_holdsOwnerLock(const QAVPortSharedMemory *memory) {
    return memory->ownerLocked;
}

int QAVPortSharedMemory_close(QAVPortSharedMemory *memory) {
    if (memory == nullptr) {
        return 0;
    }
    int error = 0;
    {
        QAVPortSharedHandleGuard handleGuard;
        error = QAVPortSharedMemory_release(memory);
        QAVPortSharedMemory_unlink(memory);
    }
    delete memory;
    if (error != 0) {
        QAVPort_setLastError(error);
    }
    return error;
}

// ---------------------------------------------------------------------------
// Semaphores and mutexes

namespace {

constexpr uint32_t QAVPortSharedSync_MAGIC = 0x514d5853;  // identifies our layout

// The layout is this build's own: only processes of this system open these objects.
struct QAVPortSharedSyncState {
    uint32_t magic;
    int32_t kind;
    int32_t maximum;
    int32_t count;     // semaphores; the futex word
    uint32_t waiters;  // semaphores: takers that may sleep; a dead one only costs wake-ups
    uint32_t reserved;
    pthread_mutex_t mutex;  // mutex kind: robust, process-shared, recursive
};

static_assert(std::atomic_ref<int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

int32_t QAVPortSharedSync_maximumOf(QAVPortSharedSyncKind kind) {
    switch (kind) {
        case QAVPort_SHARED_SYNC_COUNTING:
            return 0x7fffffff;
        case QAVPort_SHARED_SYNC_BINARY:
            return 1;
        default:
            return 0;
    }
}

bool QAVPortSharedSync_isValidKind(QAVPortSharedSyncKind kind) {
    return kind == QAVPort_SHARED_SYNC_COUNTING || kind == QAVPort_SHARED_SYNC_BINARY ||
           kind == QAVPort_SHARED_SYNC_MUTEX;
}

int QAVPortSharedSync_initialize(void *address, size_t size, void *context) {
    if (size < sizeof(QAVPortSharedSyncState)) {
        return EINVAL;
    }
    const QAVPortSharedSyncKind kind = *static_cast<const QAVPortSharedSyncKind *>(context);
    QAVPortSharedSyncState *state = static_cast<QAVPortSharedSyncState *>(address);
    state->magic = QAVPortSharedSync_MAGIC;
    state->kind = kind;
    state->maximum = QAVPortSharedSync_maximumOf(kind);
    state->count = 0;
    state->waiters = 0;
    if (kind != QAVPort_SHARED_SYNC_MUTEX) {
        return 0;
    }
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (error == 0) {
        error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    }
    if (error == 0) {
        error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    }
    if (error == 0) {
        error = pthread_mutex_init(&state->mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return error;
}

long QAVPortSharedSync_futex(int32_t *word, int operation, int32_t value) {
    return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

}  // namespace

struct QAVPortSharedSync {
    QAVPortSharedMemory *memory;
    QAVPortSharedSyncState *state;
    QAVPortSharedSyncKind kind;  // checked against the object when opened
    int32_t maximum;             // this process's copy: the shared one is not trusted after the check
};

namespace {

QAVPortSharedResult QAVPortSharedSync_wrap(QAVPortSharedSync **outSync, QAVPortSharedMemory *memory,
                                           QAVPortSharedSyncKind kind) {
    QAVPortSharedSync *sync = new (std::nothrow) QAVPortSharedSync{};
    if (sync == nullptr) {
        QAVPortSharedMemory_close(memory);
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, ENOMEM);
    }
    sync->memory = memory;
    sync->state = static_cast<QAVPortSharedSyncState *>(QAVPortSharedMemory_getAddress(memory));
    sync->kind = kind;
    sync->maximum = QAVPortSharedSync_maximumOf(kind);
    *outSync = sync;
    return QAVPort_SHARED_OK;
}

}  // namespace

QAVPortSharedResult QAVPortSharedSync_create(QAVPortSharedSync **outSync, const char *name,
                                             QAVPortSharedSyncKind kind, uint32_t mode) {
    if (outSync == nullptr || !QAVPortSharedSync_isValidKind(kind)) {
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EINVAL);
    }
    *outSync = nullptr;
    QAVPortSharedMemory *memory = nullptr;
    QAVPortSharedSyncKind initialKind = kind;
    const QAVPortSharedResult result =
        QAVPortSharedMemory_create(&memory, name, sizeof(QAVPortSharedSyncState), mode, false,
                                   QAVPortSharedSync_initialize, &initialKind);
    if (result == QAVPort_SHARED_EXISTS) {
        QAVPortSharedMemory_close(memory);
        return QAVPort_SHARED_EXISTS;
    }
    if (result != QAVPort_SHARED_OK) {
        return result;
    }
    return QAVPortSharedSync_wrap(outSync, memory, kind);
}

QAVPortSharedResult QAVPortSharedSync_open(QAVPortSharedSync **outSync, const char *name,
                                           QAVPortSharedSyncKind kind) {
    if (outSync == nullptr || !QAVPortSharedSync_isValidKind(kind)) {
        return QAVPortShared_failWith(QAVPort_SHARED_FAILED, EINVAL);
    }
    *outSync = nullptr;
    QAVPortSharedMemory *memory = nullptr;
    const QAVPortSharedResult result = QAVPortSharedMemory_open(&memory, name);
    if (result != QAVPort_SHARED_OK) {
        return result;
    }
    const QAVPortSharedSyncState *state =
        static_cast<const QAVPortSharedSyncState *>(QAVPortSharedMemory_getAddress(memory));
    if (QAVPortSharedMemory_getSize(memory) < sizeof(QAVPortSharedSyncState) ||
        state->magic != QAVPortSharedSync_MAGIC || state->kind != kind ||
        state->maximum != QAVPortSharedSync_maximumOf(kind)) {
        QAVPortSharedMemory_close(memory);
        return QAVPortShared_failWith(QAVPort_SHARED_INVALID, EPROTO);
    }
    return QAVPortSharedSync_wrap(outSync, memory, kind);
}

QAVPortSharedWaitResult QAVPortSharedSync_take(QAVPortSharedSync *sync) {
    if (sync->kind == QAVPort_SHARED_SYNC_MUTEX) {
        const int error = pthread_mutex_lock(&sync->state->mutex);
        if (error == 0) {
            return QAVPort_SHARED_WAIT_TAKEN;
        }
        if (error == EOWNERDEAD) {
            // What the lock guarded may be half-changed; its users check that
            // themselves. The lock itself is ours and sound again.
            const int consistent = pthread_mutex_consistent(&sync->state->mutex);
            if (consistent == 0) {
                return QAVPort_SHARED_WAIT_ABANDONED;
            }
            pthread_mutex_unlock(&sync->state->mutex);
            QAVPort_setLastError(consistent);
            return QAVPort_SHARED_WAIT_FAILED;
        }
        QAVPort_setLastError(error);
        return QAVPort_SHARED_WAIT_FAILED;
    }
    std::atomic_ref<int32_t> count(sync->state->count);
    std::atomic_ref<uint32_t> waiters(sync->state->waiters);
    for (;;) {
        int32_t current = count.load();
        if (current < 0 || current > sync->maximum) {
            QAVPort_setLastError(EPROTO);
            return QAVPort_SHARED_WAIT_FAILED;
        }
        if (current > 0) {
            if (count.compare_exchange_weak(current, current - 1)) {
                return QAVPort_SHARED_WAIT_TAKEN;
            }
            continue;
        }
        // A give between the load and the wait changes the word, so the kernel
        // refuses to sleep (EAGAIN); waiters is raised before the wait and read by
        // give after its change, so one of the two sees the other.
        waiters.fetch_add(1);
        const long waited = QAVPortSharedSync_futex(&sync->state->count, FUTEX_WAIT, 0);
        const int error = errno;
        waiters.fetch_sub(1);
        if (waited != 0 && error != EAGAIN && error != EINTR) {
            QAVPort_setLastError(error);
            return QAVPort_SHARED_WAIT_FAILED;
        }
    }
}

int QAVPortSharedSync_give(QAVPortSharedSync *sync) {
    if (sync->kind == QAVPort_SHARED_SYNC_MUTEX) {
        const int error = pthread_mutex_unlock(&sync->state->mutex);
        if (error != 0) {
            QAVPort_setLastError(error);
        }
        return error;
    }
    std::atomic_ref<int32_t> count(sync->state->count);
    std::atomic_ref<uint32_t> waiters(sync->state->waiters);
    int32_t current = count.load();
    do {
        if (current < 0 || current > sync->maximum) {
            QAVPort_setLastError(EPROTO);
            return EPROTO;
        }
        // A full semaphore is still written (the same value back): the taker that consumes this
        // count must also see what the giver wrote before giving, such as a committed message.
        // A plain load would publish nothing and the taker could go back to sleep with work
        // waiting.
        if (current == sync->maximum && count.compare_exchange_weak(current, current)) {
            QAVPort_setLastError(QAVPort_SHARED_ERROR_TOO_MANY_POSTS);
            return QAVPort_SHARED_ERROR_TOO_MANY_POSTS;
        }
    } while (current == sync->maximum || !count.compare_exchange_weak(current, current + 1));
    if (waiters.load() != 0 && QAVPortSharedSync_futex(&sync->state->count, FUTEX_WAKE, 1) < 0) {
        QAVPort_setLastError(errno);
        return errno;
    }
    return 0;
}

int QAVPortSharedSync_close(QAVPortSharedSync *sync) {
    if (sync == nullptr) {
        return 0;
    }
    const int error = QAVPortSharedMemory_close(sync->memory);
    delete sync;
    return error;
}
