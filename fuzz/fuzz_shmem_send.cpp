// The shared-memory transport's sender attaching to the segment of another participant's receive
// port, whose user data (segment header, then the queue) the input chooses whole: a receiver
// that left it corrupt or made it hostile. The target stands for that receiver: it keeps the
// port's named mutex and semaphore (made once and removed at exit; with mode bit 2 the semaphore
// is missing for the input) and makes the port's segment for each input with the input's octets
// as its user data. Then, as a writing participant does, it makes a send resource for the port
// (before the segment exists, with mode bit 0, so that the first send attaches), sends messages
// of lengths the input chooses (gathered from one or two buffers), and, with mode bit 1, raises
// the segment's generation between sends as a receiver that gave the segment up does, so that the
// next send re-attaches. The send resource's sharing and a multicast destination are asked too; then the
// resource is destroyed and the segment deleted.
//
// Input layout: [mode] [sends: count, then each [length LE 2 octets] [split]] [user data
// octets]. Mode bit 3: the sending transport receives without blocking (so it signals nothing);
// bit 4: the segment's OS header misstates its size, so that no writer attaches.
// What must hold, or the target aborts: nothing is written outside the segment's user data (the
// OS header before it is unchanged, the mapping's octets after it stay zero); a multicast
// destination gets no send resource; a sent message fitted the queue's message size.
// Uses shared memory: run it inside scripts/netns (its own /dev/shm).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/osapi/shared_memory.h"
#include "wire/transports/shmem.h"

namespace {

// The receive port, one per process: the workers of a parallel run share the namespace's
// /dev/shm, where the port's objects are found by name.
const int32_t PORT = 7433 + (int32_t)(getpid() % 8192);
constexpr size_t MAX_SENDS = 4;
constexpr uint32_t MESSAGE_SIZE_MAX = 64;
constexpr uint32_t USER_SIZE_MAX = 1 << 14;

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_shmem_send: %s (%ld)\n", what, value);
    abort();
}

VORN_Transport_Shmem_Property senderProperty(bool nonBlocking) {
    VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    property.parent.message_size_max = MESSAGE_SIZE_MAX;
    property.received_message_count_max = 4;
    property.receive_buffer_size = 256;
    if (nonBlocking) {
        property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
    }
    return property;
}

struct Environment {
    VORN_Transport_Plugin *senders[2];  // blocking, non-blocking
    VORN_Transport_Shmem_Property property;
    QAVOsapiSharedMemorySemMutex mutex;
    QAVOsapiSharedMemorySemMutex semaphore;
    bool semaphoreMade;
};

Environment *environment();

// The receiver's mutex and semaphore go with the process (libFuzzer ends a run by exit()).
void removeObjects() {
    Environment *e = environment();
    QAVOsapiSharedMemoryMutex_delete(&e->mutex);
    if (e->semaphoreMade) {
        QAVOsapiSharedMemoryBinarySemaphore_delete(&e->semaphore);
    }
}

// The receiver's mutex and semaphore, made once; the senders likewise.
Environment *environment() {
    static Environment *made = [] {
        auto *e = new Environment{};
        for (int i = 0; i < 2; ++i) {
            const VORN_Transport_Shmem_Property property = senderProperty(i == 1);
            e->senders[i] = VORN_Transport_Shmem_newI(&property, nullptr);
            if (e->senders[i] == nullptr) {
                fail("no transport", 0);
            }
        }
        e->property = senderProperty(false);
        QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
        if (!QAVOsapiSharedMemoryMutex_create(&e->mutex, &status,
                                              VORN_Transport_Shmem_getMutexKey(&e->property, PORT))) {
            fail("no mutex (run inside scripts/netns)", status);
        }
        atexit(removeObjects);
        return e;
    }();
    return made;
}

void setSemaphore(Environment *e, bool wanted) {
    if (wanted == e->semaphoreMade) {
        return;
    }
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (wanted) {
        if (!QAVOsapiSharedMemoryBinarySemaphore_create(
                &e->semaphore, &status, VORN_Transport_Shmem_getSemaphoreKey(&e->property, PORT))) {
            fail("no semaphore", status);
        }
    } else if (!QAVOsapiSharedMemoryBinarySemaphore_delete(&e->semaphore)) {
        fail("semaphore not deleted", 0);
    }
    e->semaphoreMade = wanted;
}

struct Receiver {
    QAVOsapiSharedMemorySegment segment = {};
    QAVOsapiSharedMemorySegmentHeader osHeader = {};
    uint32_t userSize = 0;
};

void makeSegment(const Environment *e, Receiver &r, const uint8_t *octets, uint32_t size, bool misstated) {
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (!QAVOsapiSharedMemorySegment_createOrAttach(
            &r.segment, &status, VORN_Transport_Shmem_getSegmentKey(&e->property, PORT), (int32_t)size, 1) ||
        QAVOsapiSharedMemorySegment_getUserSize(&r.segment) != size) {
        fail("no segment", status);
    }
    memcpy(r.segment.userData, octets, size);
    if (misstated) {
        ++r.segment.header->totalSize;  // a header that does not describe the object
    }
    r.osHeader = *r.segment.header;
    r.userSize = size;
}

// The OS header before the user data and the mapping's last page after it.
void checkOutside(const Receiver &r) {
    if (memcmp(r.segment.header, &r.osHeader, sizeof(r.osHeader)) != 0) {
        fail("the segment's OS header was written", 0);
    }
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t mapped = QAVOsapiSharedMemorySegment_HEADER_SIZE + r.userSize;
    const auto *after = reinterpret_cast<const volatile uint8_t *>(r.segment.header) + mapped;
    for (size_t i = 0; i < (page - mapped % page) % page; ++i) {
        if (after[i] != 0) {
            fail("written after the segment's user data", (long)i);
        }
    }
}

void raiseGeneration(const Receiver &r) {
    if (r.userSize >= sizeof(VORN_Transport_Shmem_SegmentHeader)) {
        auto *header = static_cast<VORN_Transport_Shmem_SegmentHeader *>(r.segment.userData);
        __atomic_add_fetch(&header->generation, 1, __ATOMIC_ACQ_REL);
    }
}

struct Send {
    uint32_t length;
    uint32_t split;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    Environment *e = environment();
    const uint8_t mode = data[0];
    Send sends[MAX_SENDS];
    const size_t sendCount = data[1] % (MAX_SENDS + 1);
    size_t at = 2;
    for (size_t i = 0; i < sendCount; ++i) {
        const uint8_t *s = data + at;
        const bool whole = at + 3 <= size;
        sends[i] = {whole ? (uint32_t)(s[0] | (s[1] << 8)) % (2 * MESSAGE_SIZE_MAX) : 1, whole ? s[2] : 0u};
        at = whole ? at + 3 : size;
    }
    const uint32_t userSize = (uint32_t)(size - at) < USER_SIZE_MAX ? (uint32_t)(size - at) : USER_SIZE_MAX;

    setSemaphore(e, (mode & 4) == 0);
    VORN_Transport_Plugin *plugin = e->senders[(mode & 8) != 0 ? 1 : 0];
    const QAVNetioAddress unicast{};
    QAVNetioAddress multicast{};
    multicast.octets[0] = 0xFF;
    VORN_Transport_SendResource refused = nullptr;
    if (plugin->create_sendresource_srEA(plugin, &refused, &multicast, PORT, 0)) {
        fail("a send resource for a multicast destination", 0);
    }

    Receiver r;
    VORN_Transport_SendResource resource = nullptr;
    const bool early = (mode & 1) != 0;
    if (!early) {
        makeSegment(e, r, data + at, userSize, (mode & 0x10) != 0);
    }
    if (!plugin->create_sendresource_srEA(plugin, &resource, &unicast, PORT, 0)) {
        fail("no send resource", 0);
    }
    if (early) {
        makeSegment(e, r, data + at, userSize, (mode & 0x10) != 0);
    }
    if (plugin->share_sendresource_srEA(plugin, resource, &multicast, PORT, 0) ||
        plugin->share_sendresource_srEA(plugin, resource, &unicast, PORT + 1, 0) ||
        !plugin->share_sendresource_srEA(plugin, resource, &unicast, PORT, 0)) {
        fail("a send resource shared for another destination", 0);
    }

    static const uint8_t payload[2 * MESSAGE_SIZE_MAX] = {0xAB};
    for (size_t i = 0; i < sendCount; ++i) {
        const uint32_t first = sends[i].split % (sends[i].length + 1);
        const VORN_Transport_Buffer buffers[2] = {{first, (char *)payload},
                                                  {sends[i].length - first, (char *)payload + first}};
        const bool sent = plugin->send(plugin, resource, &unicast, PORT, 0, buffers, 2, nullptr);
        const auto *attached = static_cast<const VORN_Transport_Shmem_SendResource *>(resource);
        if (sent && (sends[i].length == 0 || sends[i].length > (uint32_t)attached->_queue.messageSizeMax)) {
            fail("a message sent that does not fit the queue", (long)sends[i].length);
        }
        checkOutside(r);
        if ((mode & 2) != 0) {
            raiseGeneration(r);
        }
    }
    plugin->destroy_sendresource_srEA(plugin, resource);
    if (!QAVOsapiSharedMemorySegment_delete(&r.segment)) {
        fail("segment not deleted", 0);
    }
    // The last user's close removes the name; a name left behind would be taken over next time.
    char name[64];
    snprintf(name, sizeof(name), "/QAVOsapiSharedMemorySegment-%x",
             (unsigned)VORN_Transport_Shmem_getSegmentKey(&e->property, PORT));
    if (shm_unlink(name) == 0) {
        fail("the segment's name outlived its last user", 0);
    }
    return 0;
}
