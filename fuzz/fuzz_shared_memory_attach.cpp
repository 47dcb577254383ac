// Attaching to a shared-memory segment that another process made: the input is the whole
// object as that process left it (header and user data, every octet, its length the object's
// size), and the target stands for that process too, holding the object's use lock and, when
// asked, its owner lock (a live creator) with locks of its own open file description. Then, as
// a second process does, it attaches (or creates-or-attaches, which takes over a segment whose
// creator is gone) and reads the header it finds before anything trusts it; an attached segment
// is read whole through the user data and size it gives, then detached or deleted.
//
// Input layout: [mode] [object octets]. Mode bit 0: createOrAttach instead of attach; bit 1:
// the creator holds its owner lock; bit 2: delete instead of detach; bit 3: the object is a
// semaphore or mutex of kind (mode >> 4) & 3 (3 is no kind), which is attached (its state checked
// against its kind) and detached, never taken: a hostile lock word may block for good. What must
// hold, or the target aborts: an attached segment's user data lies inside the mapping (header +
// user size = the object's size) and the segment is empty again after its detach or delete; an
// attached semaphore or mutex is detached.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/osapi/shared_memory.h"

namespace {

constexpr int32_t KEY = 0x46555A5A;
constexpr off_t USE_BYTE = 0;  // the locks the port layer takes, by octet of the object
constexpr off_t OWNER_BYTE = 2;

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_shared_memory_attach: %s (%ld)\n", what, value);
    abort();
}

bool lockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The other process's object: written whole, then held in use (and owned) by this descriptor.
int makeObject(const char *name, const uint8_t *octets, size_t size, bool owned) {
    shm_unlink(name);
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0 ||
        (size > 0 && pwrite(fd, octets, size, 0) != (ssize_t)size)) {
        fail("cannot make the object (run inside scripts/netns)", errno);
    }
    if (!lockByte(fd, F_RDLCK, USE_BYTE) || (owned && !lockByte(fd, F_WRLCK, OWNER_BYTE))) {
        fail("cannot lock the object", errno);
    }
    return fd;
}

void readWhole(const QAVOsapiSharedMemorySegment &segment, size_t objectSize) {
    const auto *user =
        static_cast<const volatile uint8_t *>(QAVOsapiSharedMemorySegment_getUserData(&segment));
    const uint32_t userSize = QAVOsapiSharedMemorySegment_getUserSize(&segment);
    if (user == nullptr || (size_t)userSize + QAVOsapiSharedMemorySegment_HEADER_SIZE != objectSize) {
        fail("user data that is not the object's", (long)userSize);
    }
    uint8_t sum = 0;
    for (uint32_t i = 0; i < userSize; ++i) {
        sum = (uint8_t)(sum + user[i]);
    }
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t *octets = data + 1;
    const size_t objectSize = size - 1;
    char name[64];
    if ((mode & 8) != 0) {
        const QAVOsapiSharedMemorySemMutexKind kind = (mode >> 4) & 3;
        snprintf(name, sizeof(name), "/QAVOsapiSharedMemorySemMutex%d-%x", (int)kind, (unsigned)KEY);
        const int fd = makeObject(name, octets, objectSize, false);
        QAVOsapiSharedMemorySemMutex record = {};
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (QAVOsapiSharedMemorySemMutex_attach(&record, &status, KEY, kind) &&
            !QAVOsapiSharedMemorySemMutex_detach(&record, kind)) {
            fail("an attached semaphore or mutex was not detached", kind);
        }
        close(fd);
        shm_unlink(name);
        return 0;
    }
    snprintf(name, sizeof(name), "/QAVOsapiSharedMemorySegment-%x", (unsigned)KEY);
    const int fd = makeObject(name, octets, objectSize, (mode & 2) != 0);

    QAVOsapiSharedMemorySegment segment = {};
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    const int32_t userSize = objectSize >= QAVOsapiSharedMemorySegment_HEADER_SIZE
                                 ? (int32_t)(objectSize - QAVOsapiSharedMemorySegment_HEADER_SIZE)
                                 : 0;
    const int attached = (mode & 1) != 0
                             ? QAVOsapiSharedMemorySegment_createOrAttach(&segment, &status, KEY, userSize, 1)
                             : QAVOsapiSharedMemorySegment_attach(&segment, &status, KEY);
    if (attached) {
        readWhole(segment, objectSize);
        if ((mode & 4) != 0) {
            QAVOsapiSharedMemorySegment_delete(&segment);
        } else {
            QAVOsapiSharedMemorySegment_detach(&segment);
        }
        if (segment.mappingHandle != nullptr || segment.header != nullptr || segment.userData != nullptr) {
            fail("a segment still mapped after it was let go", 0);
        }
    }
    close(fd);
    shm_unlink(name);
    return 0;
}
