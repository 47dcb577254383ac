// The shared-memory transport's receive port set up over a segment another process left behind:
// the port's creator died, and a writer of another process may still hold the segment open.
// The input writes the segment's object as that process left it (the OS header and the user
// data: the transport's segment header, then the queue, every octet the input's); then the port
// is made as a restarting participant makes it: its mutex taken, the segment taken over (or
// created anew, or refused while its creator lives), its queue checked and drained. A port that
// was made then receives, and sends itself a message through a send resource of the same
// transport, before it is destroyed. Every input leaves no object behind.
//
// Input layout: [mode] then, with mode bit 2, the 16 octets of the OS header, then the user
// data. Mode bits 0-1: the object's user size (0 the port's segment size, 1 the input's user
// data's, 2 eight octets short of the port's, 3 64 octets past it); bit 3: no writer survives
// (the object is then anybody's to remove); bit 4: the creator still lives (holds the owner
// lock); bit 5: no object was left at all; bit 6: the port sends itself a message.
//
// What must hold, or the target aborts: a live creator's segment is refused and left as it was,
// octet for octet; a port that was made has its segment header and queue inside the mapping,
// lends only octets of its queue and gets back whole the message it sent itself into an empty
// queue; once the port is destroyed and every other handle closed, the segment's name is gone.
// Names are unique per process (the port's number comes from the process id). Uses shared
// memory: run it inside scripts/netns (its own /dev/shm).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/log/log.h"
#include "platform/osapi/shared_memory.h"
#include "wire/transports/shmem.h"

namespace {

const int32_t PORT = 21433 + (int32_t)(getpid() % 8192);
constexpr uint32_t USER_SIZE_MAX = 1 << 14;
constexpr off_t USE_BYTE = 0;  // the locks the port layer takes, by octet of the object
constexpr off_t OWNER_BYTE = 2;
constexpr uint8_t MESSAGE[24] = {'R', 'T', 'P', 'S', 2, 1, 1, 2, 0xAB};

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_shmem_stale_segment: %s (%ld)\n", what, value);
    abort();
}

VORN_Transport_Plugin *transport() {
    static VORN_Transport_Plugin *plugin = [] {
        if (getenv("FUZZ_LOG") == nullptr) {
            QAVLog_g_maskTransport.levelMask = 0;  // corrupt segments log on every run
            QAVLog_g_maskOsapi.levelMask = 0;
            QAVLog_g_maskReda.levelMask = 0;
        }
        VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
        property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
        property.parent.message_size_max = 64;
        property.received_message_count_max = 4;
        property.receive_buffer_size = 256;
        VORN_Transport_Plugin *made = VORN_Transport_Shmem_newI(&property, nullptr);
        if (made == nullptr) {
            fail("no transport", 0);
        }
        return made;
    }();
    return plugin;
}

const VORN_Transport_Shmem_Property &property() {
    return reinterpret_cast<VORN_Transport_Shmem *>(transport())->_property;
}

void objectName(char *name, size_t size, int kind) {
    if (kind < 0) {
        snprintf(name, size, "/QAVOsapiSharedMemorySegment-%x",
                 (unsigned)VORN_Transport_Shmem_getSegmentKey(&property(), PORT));
    } else {
        const int32_t key = kind == QAVOsapiSharedMemorySemMutex_KIND_MUTEX
                                ? VORN_Transport_Shmem_getMutexKey(&property(), PORT)
                                : VORN_Transport_Shmem_getSemaphoreKey(&property(), PORT);
        snprintf(name, size, "/QAVOsapiSharedMemorySemMutex%d-%x", kind, (unsigned)key);
    }
}

void removeEverything() {
    char name[64];
    for (int kind : {-1, (int)QAVOsapiSharedMemorySemMutex_KIND_MUTEX,
                     (int)QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE}) {
        objectName(name, sizeof(name), kind);
        shm_unlink(name);
    }
}

bool lockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The object as the dead process left it; the descriptor of the process still holding it, or -1.
int leaveObject(const std::vector<uint8_t> &object, bool held, bool owned) {
    char name[64];
    objectName(name, sizeof(name), -1);
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)object.size()) != 0 ||
        pwrite(fd, object.data(), object.size(), 0) != (ssize_t)object.size()) {
        fail("cannot leave the segment (run inside scripts/netns)", errno);
    }
    if (!held) {
        close(fd);  // nobody uses it: the next opener removes it
        return -1;
    }
    if (!lockByte(fd, F_RDLCK, USE_BYTE) || (owned && !lockByte(fd, F_WRLCK, OWNER_BYTE))) {
        fail("cannot lock the segment", errno);
    }
    return fd;
}

std::vector<uint8_t> makeObject(uint8_t mode, const uint8_t *data, size_t size) {
    const uint32_t segmentSize = (uint32_t)VORN_Transport_Shmem_getSegmentSize(&property());
    QAVOsapiSharedMemorySegmentHeader header = {};
    const bool rawHeader = (mode & 4) != 0 && size >= sizeof(header);
    if (rawHeader) {
        memcpy(&header, data, sizeof(header));
        data += sizeof(header);
        size -= sizeof(header);
    }
    uint32_t userSize = segmentSize;
    switch (mode & 3) {
        case 1:
            userSize = size < USER_SIZE_MAX ? (uint32_t)size : USER_SIZE_MAX;
            break;
        case 2:
            userSize = segmentSize - 8;
            break;
        case 3:
            userSize = segmentSize + 64;
            break;
        default:
            break;
    }
    if (!rawHeader) {
        header = {userSize, (uint32_t)getpid() + 1,
                  (uint32_t)VORN_Transport_Shmem_getSegmentKey(&property(), PORT),
                  userSize + QAVOsapiSharedMemorySegment_HEADER_SIZE};
    }
    std::vector<uint8_t> object(QAVOsapiSharedMemorySegment_HEADER_SIZE + userSize, 0);
    memcpy(object.data(), &header, sizeof(header));
    memcpy(object.data() + sizeof(header), data, size < userSize ? size : userSize);
    return object;
}

void checkInside(const VORN_Transport_Shmem_RecvResource *r, const void *pointer, uint32_t length) {
    const auto *user = static_cast<const uint8_t *>(QAVOsapiSharedMemorySegment_getUserData(&r->_segment));
    const uint32_t userSize = QAVOsapiSharedMemorySegment_getUserSize(&r->_segment);
    const auto *start = static_cast<const uint8_t *>(pointer);
    if (user == nullptr || start < user || start + length > user + userSize) {
        fail("outside the port's segment", (long)length);
    }
}

// Receives until the queue is empty; the number of messages, the last one's copy in *last.
int receiveAll(VORN_Transport_Plugin *plugin, VORN_Transport_Shmem_RecvResource *r,
               std::vector<uint8_t> *last) {
    int messages = 0;
    for (int32_t i = 0; i < r->_queue.messageCountMax + 2; ++i) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        if (plugin->receive_rEA(plugin, &message, nullptr, r, nullptr) != VORN_TRANSPORT_RECEIVE_OK ||
            message.buffer.length == 0) {
            break;
        }
        checkInside(r, message.buffer.pointer, message.buffer.length);
        if (message.buffer.length > (uint32_t)r->_queue.messageSizeMax) {
            fail("a message longer than the queue's messages", (long)message.buffer.length);
        }
        last->assign(message.buffer.pointer, message.buffer.pointer + message.buffer.length);
        ++messages;
        plugin->return_receive_loan_rEA(plugin, r, &message, nullptr);
    }
    return messages;
}

// The port sends itself a message; when its queue was empty, the message must come back whole.
void sendToItself(VORN_Transport_Plugin *plugin, VORN_Transport_Shmem_RecvResource *r) {
    REDAConcurrentQueueSnapshot before;
    const bool empty =
        REDAConcurrentQueue_getState(&r->_queue, &before) && before.nextIndex == -1 && !before.held;
    const QAVNetioAddress unicast{};
    VORN_Transport_SendResource resource = nullptr;
    if (!plugin->create_sendresource_srEA(plugin, &resource, &unicast, (uint32_t)PORT, 0)) {
        return;
    }
    const VORN_Transport_Buffer buffer = {sizeof(MESSAGE), (char *)MESSAGE};
    const bool sent = plugin->send(plugin, resource, &unicast, (uint32_t)PORT, 0, &buffer, 1, nullptr);
    plugin->destroy_sendresource_srEA(plugin, resource);
    std::vector<uint8_t> last;
    const int messages = receiveAll(plugin, r, &last);
    if (sent && empty &&
        (messages != 1 || last.size() != sizeof(MESSAGE) ||
         memcmp(last.data(), MESSAGE, sizeof(MESSAGE)) != 0)) {
        fail("the message sent into an empty queue did not come back whole", messages);
    }
}

void checkLeftAlone(int fd, const std::vector<uint8_t> &object) {
    std::vector<uint8_t> now(object.size());
    if (pread(fd, now.data(), now.size(), 0) != (ssize_t)now.size() || now != object) {
        fail("a live creator's segment was changed", 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    VORN_Transport_Plugin *plugin = transport();
    const uint8_t mode = data[0];
    removeEverything();
    const std::vector<uint8_t> object = makeObject(mode, data + 1, size - 1);
    const bool left = (mode & 0x20) == 0;
    const bool owned = (mode & 0x10) != 0;
    const int fd = left ? leaveObject(object, (mode & 8) == 0 || owned, owned) : -1;

    VORN_Transport_RecvResource made = nullptr;
    uint32_t port = (uint32_t)PORT;
    if (plugin->create_recvresource_rrEA(plugin, &made, &port, nullptr, 0)) {
        if (fd >= 0 && owned) {
            fail("a port made over a live creator's segment", 0);
        }
        auto *r = static_cast<VORN_Transport_Shmem_RecvResource *>(made);
        checkInside(r, r->_header, sizeof(*r->_header));
        checkInside(r, r->_queue.memory, (uint32_t)r->_queue.memorySize);
        std::vector<uint8_t> last;
        receiveAll(plugin, r, &last);
        if ((mode & 0x40) != 0) {
            sendToItself(plugin, r);
        }
        plugin->destroy_recvresource_rrEA(plugin, made);
    }
    if (fd >= 0) {
        if (owned) {
            checkLeftAlone(fd, object);
        }
        close(fd);
    }
    char name[64];
    objectName(name, sizeof(name), -1);
    if (fd < 0 && shm_unlink(name) == 0) {
        fail("the segment's name outlived its last user", 0);
    }
    removeEverything();
    return 0;
}
