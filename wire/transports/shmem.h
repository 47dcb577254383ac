#pragma once
// The shared-memory transport: RTPS messages between the processes of one host, reached
// through the VORN_Transport_Plugin table at the start of VORN_Transport_Shmem.
//
// - Every receive port p is a named segment (key segmentKeyOffset + p x segmentKeyFactor)
//   holding a VORN_Transport_Shmem_SegmentHeader followed by a REDAConcurrentQueue, a named
//   mutex that writers hold while they reserve queue space, and a named binary semaphore
//   that writers give after each message and the receiving thread takes while it waits.
// - A writer attaches to the destination's three objects by their keys, reserves space
//   under the mutex, copies its message after releasing it, commits and gives the
//   semaphore. It re-attaches whenever the header's generation changes (the receiver gave
//   the segment up).
// - The receiver reads in place and lends the message until return_receive_loan_rEA.
//   A head message left in progress by a writer that died, or kept in progress longer than
//   maxAllowedWriterDurationMillisec by one that lives, is committed on its behalf and
//   discarded, so the port is never blocked for good.
// - A segment is memory other processes write, possibly after crashing half-way or with
//   hostile intent: every word read from it (header fields, queue offsets, sizes, counts,
//   descriptors) is checked against the octets this process really mapped before use, so a
//   corrupt segment gives an error, never an access outside the mapping.
// - The sniffer (a copy of every message sent, by UDPv4 multicast) exists only when the
//   property asks for it with snifferEnabled and the transport's log masks have bit 0x40;
//   its datagrams go out with multicast TTL 0 and its address must be a loopback or
//   multicast one, so the copies never leave the host.
// Every log statement uses QAVLog_g_maskTransport with VORN_TRANSPORT_SHMEM_SUBMODULE.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/shared_memory.h"
#include "platform/reda/concurrent_queue.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

struct QAVClock;
struct QAVOsapiSemaphore;

// Submodule bit of QAVLog_g_maskTransport (message digit 7).
constexpr uint32_t VORN_TRANSPORT_SHMEM_SUBMODULE = 0x40;
// The level bit that, with the submodule bit, lets the sniffer run.
constexpr uint32_t VORN_TRANSPORT_SHMEM_SNIFFER_LEVEL = 0x40;

constexpr int32_t VORN_TRANSPORT_SHMEM_ADDRESS_BIT_COUNT = 0;
constexpr uint32_t VORN_TRANSPORT_SHMEM_PROPERTIES_BITMAP_DEFAULT = 0x2;
constexpr int32_t VORN_TRANSPORT_SHMEM_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT = 1024;
constexpr int32_t VORN_TRANSPORT_SHMEM_MESSAGE_SIZE_MAX_DEFAULT = 9216;  // octets
// A receive queue holds what a UDP receive socket holds by default (1 MiB), and as many messages
// as fill it at the largest message size: a flow-controlled writer sends a whole period's tokens
// at once (400 kB at 4 MB/s in 100-ms periods), and a queue of 72 kB dropped most of such a
// burst, each period's repairs then lost again the same way (a reliable writer ran at 4% of its
// rate).
constexpr int32_t VORN_TRANSPORT_SHMEM_RECEIVED_MESSAGE_COUNT_MAX_DEFAULT = 128;
constexpr int32_t VORN_TRANSPORT_SHMEM_RECEIVE_BUFFER_SIZE_DEFAULT = 1048576;  // data octets of a queue
constexpr int32_t VORN_TRANSPORT_SHMEM_SEGMENT_KEY_OFFSET_DEFAULT = 0x400000;
constexpr int32_t VORN_TRANSPORT_SHMEM_SEMAPHORE_KEY_OFFSET_DEFAULT = 0x800000;
constexpr int32_t VORN_TRANSPORT_SHMEM_MUTEX_KEY_OFFSET_DEFAULT = 0xb00000;
constexpr int32_t VORN_TRANSPORT_SHMEM_SNIFFER_PORT_DEFAULT = 7399;
constexpr int32_t VORN_TRANSPORT_SHMEM_MAX_ALLOWED_WRITER_DURATION_DEFAULT = 1000;  // ms

// Segment header: the first octets of a segment's user data, so octet 16 of the mapping
// (the OS header comes first); the queue follows it at octet 36. Words in the creator's
// byte order; every process of a host shares one.
constexpr uint32_t VORN_TRANSPORT_SHMEM_MAGIC = 0xce444453;
constexpr int16_t VORN_TRANSPORT_SHMEM_MAJOR_VERSION = 1;
constexpr int16_t VORN_TRANSPORT_SHMEM_MINOR_VERSION = 0;
constexpr uint32_t VORN_TRANSPORT_SHMEM_QUEUE_OFFSET = 20;  // from the header

struct VORN_Transport_Shmem_SegmentHeader {
    uint32_t magic;        // VORN_TRANSPORT_SHMEM_MAGIC
    int16_t majorVersion;  // must be 1
    int16_t minorVersion;  // not checked
    uint32_t queueOffset;  // from the header's start
    // Raised by the receiver when it gives the segment up or finds it unusable; writers
    // re-attach when it changes. Read and raised atomically: other processes do so too.
    uint32_t generation;
    uint32_t size;  // of header and queue: queue memory size + 20
};
static_assert(sizeof(VORN_Transport_Shmem_SegmentHeader) == 20, "the segment header is 20 octets");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, magic) == 0, "segment header layout");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, majorVersion) == 4, "segment header layout");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, minorVersion) == 6, "segment header layout");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, queueOffset) == 8, "segment header layout");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, generation) == 12, "segment header layout");
static_assert(offsetof(VORN_Transport_Shmem_SegmentHeader, size) == 16, "segment header layout");
static_assert(sizeof(VORN_Transport_Shmem_SegmentHeader) == VORN_TRANSPORT_SHMEM_QUEUE_OFFSET,
              "the queue follows the header");
static_assert(QAVOsapiSharedMemorySegment_HEADER_SIZE == 16, "the segment header starts at octet 16");

struct VORN_Transport_Shmem_Property {
    VORN_Transport_Property parent;
    int32_t received_message_count_max;  // messages one receive queue holds
    int32_t receive_buffer_size;         // data octets of one receive queue
    // Port p uses keys offset + p x factor.
    int32_t segmentKeyOffset;
    int32_t segmentKeyFactor;
    int32_t semaphoreKeyOffset;
    int32_t semaphoreKeyFactor;
    int32_t mutexKeyOffset;
    int32_t mutexKeyFactor;
    QAVNetioAddress snifferAddress;  // where the sniffer sends its copies
    int32_t snifferPort;
    // Longest time a live writer may keep the head message in progress before the
    // receiver discards it.
    int32_t maxAllowedWriterDurationMillisec;
    // Non-zero asks for the sniffer (which also needs the log masks' bit 0x40). Off by
    // default: the copies carry every message sent.
    int32_t snifferEnabled;
};

// What creation uses when it is given no property.
extern const VORN_Transport_Shmem_Property VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;

struct VORN_Transport_Shmem {
    VORN_Transport_Plugin _parent;  // property points at _property.parent
    VORN_Transport_Shmem_Property _property;
    QAVClock *_givenClock;  // the caller's, or NULL
    // The clock in use: the given one, or one this transport made (then deleted with it);
    // NULL when none could be had, and stalled live writers are then never discarded.
    QAVClock *_clock;
    QAVOsapiSemaphore *_sendMutex;  // serialises attaching send resources in this process
    // The receive resources made and not destroyed, linked through _nextOfTransport, so that a
    // wake-up by port (VORN_Transport_Shmem_wakeReceive) finds one that still exists.
    QAVOsapiSemaphore *_receiveMutex;
    struct VORN_Transport_Shmem_RecvResource *_receiveResources;
    int32_t _lastAutoPort;  // the last port handed out for a request of port 0
    VORN_Transport_UDPv4_InterfaceListener _snifferInterfaceListener;
    VORN_Transport_Plugin *_snifferTransport;  // NULL without the sniffer
    VORN_Transport_SendResource _snifferSendResource;
    // This process, as writers name themselves in the queue; read once, since asking the
    // system costs a call on every send. The named objects are not inherited across fork,
    // so a transport serves only the process that made it.
    int32_t _processId;
};
static_assert(offsetof(VORN_Transport_Shmem, _parent) == 0, "the plug-in table heads the record");

struct VORN_Transport_Shmem_RecvResource {
    int32_t _port;
    QAVOsapiSharedMemorySemMutex _mutex;
    QAVOsapiSharedMemorySemMutex _semaphore;
    QAVOsapiSharedMemorySegment _segment;
    VORN_Transport_Shmem_SegmentHeader *_header;  // in the segment; NULL once given up
    REDAConcurrentQueue _queue;
    // Set by unblock_receive_rrEA on another thread: the resource is about to go, its
    // thread must not block again.
    std::atomic<bool> _unblocked;
    // Set by VORN_Transport_Shmem_wakeReceive: the receive that finds it returns once without a
    // message (and clears it).
    std::atomic<bool> _woken;
    VORN_Transport_Shmem_RecvResource *_nextOfTransport;  // under the transport's _receiveMutex
};

struct VORN_Transport_Shmem_SendResource {
    int32_t _port;
    QAVOsapiSharedMemorySemMutex _mutex;
    QAVOsapiSharedMemorySemMutex _semaphore;
    QAVOsapiSharedMemorySegment _segment;
    VORN_Transport_Shmem_SegmentHeader *_header;  // in the segment
    REDAConcurrentQueue _queue;
    uint32_t _generation;  // the header's generation when attached
    bool _attached;
};

// The keys of port p: offset + p x factor, in 32-bit arithmetic.
int32_t VORN_Transport_Shmem_getSegmentKey(const VORN_Transport_Shmem_Property *property, int32_t port);
int32_t VORN_Transport_Shmem_getSemaphoreKey(const VORN_Transport_Shmem_Property *property, int32_t port);
int32_t VORN_Transport_Shmem_getMutexKey(const VORN_Transport_Shmem_Property *property, int32_t port);

// Octets of a segment's user data for a property: header and queue. -1 when too large.
int32_t VORN_Transport_Shmem_getSegmentSize(const VORN_Transport_Shmem_Property *property);

// The transport, or NULL on failure (logged). property NULL: the defaults; clock NULL: a
// monotonic clock of the transport's own.
VORN_Transport_Plugin *VORN_Transport_Shmem_newI(const VORN_Transport_Shmem_Property *property,
                                                 QAVClock *clock);

// The head check, then the shared-memory rules. Every check runs and logs its own error.
bool VORN_Transport_Shmem_Property_verify(const VORN_Transport_Shmem_Property *property);

// Magic, major version 1, and a size of at least neededSize; each failure logs a warning.
bool VORN_Transport_Shmem_is_segment_compatible(const VORN_Transport_Shmem_SegmentHeader *header,
                                                int32_t neededSize);

// Finds the header and the queue in the user data of a mapped segment of userSize octets
// (the size really mapped, not what the segment claims) and attaches queue to it. Checks,
// in order: room for the header, the header's compatibility with neededSize, a queue offset
// inside the user data, and a queue that attaches within the octets after that offset.
// Results below; the header is returned whenever the first check passed.
enum VORN_Transport_Shmem_OpenResult {
    VORN_TRANSPORT_SHMEM_OPEN_OK = 0,
    VORN_TRANSPORT_SHMEM_OPEN_INCOMPATIBLE = 1,  // no room, wrong magic, version or size
    VORN_TRANSPORT_SHMEM_OPEN_NO_QUEUE = 2,      // the queue does not attach or does not fit
};
VORN_Transport_Shmem_OpenResult VORN_Transport_Shmem_openSegmentI(
    VORN_Transport_Shmem_SegmentHeader **headerOut, REDAConcurrentQueue *queue, void *userData,
    uint32_t userSize, int32_t neededSize);

// The receive side's decision on a segment taken over from a creator that died: it is
// reused (after being drained) only when its header is compatible, its queue attaches, its
// messageSizeMax, messageCountMax and data bytes all reach what this transport's property
// asks, and, drained empty, its state words agree. A segment with a sound header whose queue
// falls short gets its generation raised, so that writers still holding it re-attach. TRUE
// when reusable.
bool VORN_Transport_Shmem_adoptSegmentI(VORN_Transport_Shmem *me,
                                        VORN_Transport_Shmem_SegmentHeader **headerOut,
                                        REDAConcurrentQueue *queue, void *userData, uint32_t userSize,
                                        int32_t port);

// Empties a queue being reused: discards every message, committing on their writers' behalf
// the head messages whose writers are gone; stops at a head message a live writer is still
// writing. FALSE when the queue turned out corrupt.
bool VORN_Transport_Shmem_drainQueueI(REDAConcurrentQueue *queue);

// Commits the head message that snapshot shows in progress on its writer's behalf, reads
// it and frees it. FALSE when the queue turned out corrupt or the head moved.
bool VORN_Transport_Shmem_skipStuckMessageI(REDAConcurrentQueue *queue,
                                            const REDAConcurrentQueueSnapshot *snapshot);

// Attaches a send resource to port's mutex, segment and semaphore. FALSE (quietly when the
// destination does not exist yet) with nothing attached.
bool VORN_Transport_Shmem_attach_writer(VORN_Transport_Shmem *me, VORN_Transport_Shmem_SendResource *resource,
                                        int32_t port);

// TRUE for an address the shared-memory transport cannot reach: first octet 0xFF, or
// octets 0 to 11 zero and octet 12 from 0xE0 to 0xEF.
bool VORN_Transport_Shmem_isMulticastAddress(const QAVNetioAddress *address);

// The plug-in operations (also reachable through the table).
bool VORN_Transport_Shmem_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *destinationAddress, uint32_t destinationPort,
                               int32_t transportPriority, const VORN_Transport_Buffer *buffers,
                               int32_t bufferCount, REDAWorker *worker);
int32_t VORN_Transport_Shmem_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *buffer,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker);
void VORN_Transport_Shmem_return_receive_loan_rEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource,
                                                  VORN_Transport_Message *message, REDAWorker *worker);
bool VORN_Transport_Shmem_unblock_receive_rrEA(VORN_Transport_Plugin *plugin,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker);
// As the UDP transports' (udpv4.h): a thread other than the resource's receive thread may wait
// in its receive and be woken by port. The port of a resource of this transport whose receive
// blocks; false for any other plugin or resource.
bool VORN_Transport_Shmem_getWakePort(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource recvResource,
                                      int32_t *port);
// Makes the receive on port's resource of this transport return once without a message (the
// one blocked now, else the next); false when this transport has no such resource.
bool VORN_Transport_Shmem_wakeReceive(VORN_Transport_Plugin *plugin, int32_t port);
bool VORN_Transport_Shmem_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t transportPriority);
void VORN_Transport_Shmem_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource);
bool VORN_Transport_Shmem_share_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress,
                                                  int32_t transportPriority);
bool VORN_Transport_Shmem_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority);
void VORN_Transport_Shmem_destroy_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_SendResource sendResource);
bool VORN_Transport_Shmem_share_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t transportPriority);
const char *VORN_Transport_Shmem_get_class_name_cEA(VORN_Transport_Plugin *plugin);
bool VORN_Transport_Shmem_string_to_address_cEA(VORN_Transport_Plugin *plugin, QAVNetioAddress *addressOut,
                                                const char *text);
bool VORN_Transport_Shmem_get_receive_interfaces_cEA(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity);
void VORN_Transport_Shmem_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *worker);

// The transport's own messages (codes 0x02087NNN).
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx;  // "failed to initialize shared memory resource %s for key
                                                    // 0x%x\n"
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_SHMEM_INIT_FAILURE_FOR_PORT_sx;  // "failed to initialize %s for port 0x%x\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INIT_FAILURE_s;  // "failed to initialize %s\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_PORT_IN_USE_X;   // "%#X in use\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_PROTOCOLS;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_MESSAGE_SIZE_dd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SEGMENT;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_VERSION_dddd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SIZE_dd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_QUEUE_dddddd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_SIGNALLING_sX;  // "%s signalling %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_RECEIVED_sd;    // "%s received %d bytes\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_BLOCKING_sX;    // "%s blocking on %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_WOKE_UP_s;      // "%s woke up\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd;
