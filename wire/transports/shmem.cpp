// The shared-memory transport: creation, property, keys, the segment checks shared by both
// sides, and the operations of the configurator. Sending is in shmem_send.cpp, receiving in
// shmem_receive.cpp.
//
// Nothing here keeps state between calls except the automatic port counter, which only
// create_recvresource_rrEA touches, under the receive resource table's area.

#include "wire/transports/shmem.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/osapi/semaphore.h"

// Creates and destroys the shared-memory transport and holds the key, size and header rules a
// port's segment must meet. Creation copies and verifies the property, makes the two mutexes and,
// when wanted, the sniffer, and only then fills the operation table and settles the clock. A
// failure on the way goes through the same finalizer as deletion, which releases whatever exists
// so far. Opening a segment needs no transport record: it compares the header with the size asked
// for, then attaches the queue within the octets really mapped.
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_RESOURCE_INIT_FAILURE_sx = {
    0x02087000, "failed to initialize shared memory resource %s for key 0x%x\n"};
// The letters that end a template's name follow the conversions in its text, in order: _sx takes a
// string, then a number shown in hexadecimal. Change the name, the text and the arguments of each
// call together.
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INIT_FAILURE_FOR_PORT_sx = {
    0x02087001, "failed to initialize %s for port 0x%x\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INIT_FAILURE_s = {0x02087002, "failed to initialize %s\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_PORT_IN_USE_X = {0x02087003, "%#X in use\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_PROTOCOLS = {
    0x02087004,
    "incompatible shared memory segment found.\n  All applications using VORN must use compatible shared "
    "memory protocols.\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_MESSAGE_SIZE_dd = {
    0x02087005,
    "incompatible shared memory segment found.\n   Found segment with max message size %d.  Needed %d.\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SEGMENT = {
    0x02087006, "incompatible shared memory segment detected.\n"};
// The first pair of numbers is this transport's own version and the second the segment's, the
// order in which VORN_Transport_Shmem_is_segment_compatible passes them.
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_VERSION_dddd = {
    0x02087007,
    "incompatible shared memory protocol detected.\n   Current version %d.%d not compatible with %d.%d.\n"};
// Here the segment's value comes first and this side's need second, the reverse of the version
// message.
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SIZE_dd = {
    0x02087008, "incompatible shared memory segment found.\n   Found segment of size %d.  Needed %d.\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_INCOMPATIBLE_QUEUE_dddddd = {
    0x02087009,
    "incompatible shared memory segment found.\n   Found queue with max message size %d, max message count "
    "%d and %d data bytes.  Needed %d, %d and %d.\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_SIGNALLING_sX = {0x0208700a, "%s signalling %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_RECEIVED_sd = {0x0208700b, "%s received %d bytes\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_BLOCKING_sX = {0x0208700c, "%s blocking on %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_WOKE_UP_s = {0x0208700d, "%s woke up\n"};
// VORN_Transport_Shmem_openSegmentI logs this in two cases: the first number is the header's size
// when the user data cannot hold a header, and the queue offset when that offset is unusable.
const QAVLogMessageTemplate VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd = {
    0x0208700e, "corrupt shared memory segment: %d octets needed, %d mapped\n"};

const VORN_Transport_Shmem_Property VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT = {
    .parent =
        {
            .classid = VORN_TRANSPORT_CLASSID_SHMEM,
            .address_bit_count = VORN_TRANSPORT_SHMEM_ADDRESS_BIT_COUNT,
            .properties_bitmap = VORN_TRANSPORT_SHMEM_PROPERTIES_BITMAP_DEFAULT,
            .gather_send_buffer_count_max = VORN_TRANSPORT_SHMEM_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT,
            .message_size_max = VORN_TRANSPORT_SHMEM_MESSAGE_SIZE_MAX_DEFAULT,
            .allow_interfaces_list = nullptr,
            .allow_interfaces_list_length = 0,
            .deny_interfaces_list = nullptr,
            .deny_interfaces_list_length = 0,
            .allow_multicast_interfaces_list = nullptr,
            .allow_multicast_interfaces_list_length = 0,
            .deny_multicast_interfaces_list = nullptr,
            .deny_multicast_interfaces_list_length = 0,
        },
    .received_message_count_max = VORN_TRANSPORT_SHMEM_RECEIVED_MESSAGE_COUNT_MAX_DEFAULT,
    .receive_buffer_size = VORN_TRANSPORT_SHMEM_RECEIVE_BUFFER_SIZE_DEFAULT,
    .segmentKeyOffset = VORN_TRANSPORT_SHMEM_SEGMENT_KEY_OFFSET_DEFAULT,
    .segmentKeyFactor = 1,
    .semaphoreKeyOffset = VORN_TRANSPORT_SHMEM_SEMAPHORE_KEY_OFFSET_DEFAULT,
    .semaphoreKeyFactor = 1,
    .mutexKeyOffset = VORN_TRANSPORT_SHMEM_MUTEX_KEY_OFFSET_DEFAULT,
    .mutexKeyFactor = 1,
    .snifferAddress = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 1, 2}},
    .snifferPort = VORN_TRANSPORT_SHMEM_SNIFFER_PORT_DEFAULT,
    .maxAllowedWriterDurationMillisec = VORN_TRANSPORT_SHMEM_MAX_ALLOWED_WRITER_DURATION_DEFAULT,
    .snifferEnabled = 0,
};

namespace {

// Computes in unsigned arithmetic because a large port or factor may pass 32 bits: unsigned values
// wrap, while signed overflow would be undefined. Example: offset 0x400000, factor 1 and port 7400
// (0x1CE8) give 0x401CE8. Processes meet at a port only if they use the same offsets and factors.
int32_t VORN_Transport_Shmem_keyOf(int32_t offset, int32_t factor, int32_t port) {
    return (int32_t)((uint32_t)offset + (uint32_t)port * (uint32_t)factor);
}

// The sniffer's copies must stay on this host: a multicast group (sent with TTL 0) or a
// loopback address.
bool VORN_Transport_Shmem_isHostLocalSnifferAddress(const QAVNetioAddress *address) {
    // An IPv4 address sits in the last four octets after twelve zeros, so any other IPv6 address
    // is refused here, a multicast one starting with 0xFF included.
    for (int i = 0; i < 12; ++i) {
        if (address->octets[i] != 0) {
            return false;
        }
    }
    // 127 is the IPv4 loopback network and 0xE0 to 0xEF are the multicast groups 224 to 239. The
    // IPv6 loopback ::1 gets this far, but its octet 12 is 0, so it is refused.
    const uint8_t first = address->octets[12];
    return first == 127 || (first >= 0xE0 && first <= 0xEF);
}

// Marks whatever interface it is shown as multicast and returns true, without looking at its class
// or name.
bool VORN_Transport_Shmem_onSnifferInterface(VORN_Transport_UDPv4_InterfaceListener *, VORN_Transport_UDPv4 *,
                                             bool *multicast, const VORN_Transport_Interface *,
                                             const char *) {
    *multicast = true;
    // The return value does not depend on the interface, so this listener filters nothing out.
    return true;
}

// Asked once, while the transport is created: turning the log bits on later does not bring a
// sniffer into being. The property alone is not enough, nor are the masks alone.
bool VORN_Transport_Shmem_snifferWanted(const VORN_Transport_Shmem *me) {
    return me->_property.snifferEnabled != 0 &&
           QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE,
                            VORN_TRANSPORT_SHMEM_SNIFFER_LEVEL);
}

// A private UDPv4 transport and one send resource towards the sniffer's address. Its
// multicast datagrams carry TTL 0: the copies are for a capture tool on this host only.
bool VORN_Transport_Shmem_createSniffer(VORN_Transport_Shmem *me) {
    // Starts from the UDPv4 defaults and changes just the two fields below.
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property.multicast_ttl = 0;
    // The property accepts a 127.x.x.x sniffer address, so the loopback interface must not be left
    // out.
    property.ignore_loopback_interface = 0;
    // Set before the UDPv4 transport is made, since that call receives the listener. The listener
    // lives in the record rather than on the stack, so it lasts as long as the sniffer transport
    // does.
    me->_snifferInterfaceListener.onInterface = VORN_Transport_Shmem_onSnifferInterface;
    me->_snifferTransport =
        VORN_Transport_UDPv4_newI(&property, nullptr, &me->_snifferInterfaceListener, nullptr);
    if (me->_snifferTransport == nullptr) {
        return false;
    }
    // If this fails, the UDPv4 transport stays in the record; the caller's
    // VORN_Transport_Shmem_finalize deletes it.
    return me->_snifferTransport->create_sendresource_srEA(me->_snifferTransport, &me->_snifferSendResource,
                                                           &me->_property.snifferAddress,
                                                           (uint32_t)me->_property.snifferPort, 0);
}

// Serves both deletion and a creation that failed half-way, so it tests each pointer first and
// relies on fields not yet reached being null. It does not walk the list of receive resources, so
// those must be destroyed before the transport is.
void VORN_Transport_Shmem_finalize(VORN_Transport_Shmem *me) {
    if (me->_snifferTransport != nullptr) {
        // The send resource goes first because destroying it is an operation of the sniffer
        // transport, which is gone after delete_cEA.
        if (me->_snifferSendResource != nullptr) {
            me->_snifferTransport->destroy_sendresource_srEA(me->_snifferTransport, me->_snifferSendResource);
        }
        me->_snifferTransport->delete_cEA(me->_snifferTransport, nullptr);
    }
    // The two pointers are equal when the caller supplied the clock, which then remains the
    // caller's to delete. They differ only when newI made its own.
    if (me->_clock != nullptr && me->_clock != me->_givenClock) {
        QAVMonotonicClock_delete(me->_clock);
    }
    if (me->_sendMutex != nullptr) {
        QAVOsapiSemaphore_delete(me->_sendMutex);
    }
    if (me->_receiveMutex != nullptr) {
        QAVOsapiSemaphore_delete(me->_receiveMutex);
    }
    // Must come after the releases above, which read their handles from this record.
    memset((void *)me, 0, sizeof(*me));
    QAVOsapiHeap_freeStructure(me);
}

// Fills the table that callers hold as a VORN_Transport_Plugin. A new operation must be added here
// as well as declared, or callers going through the table will not reach it.
void VORN_Transport_Shmem_fillTable(VORN_Transport_Shmem *me) {
    VORN_Transport_Plugin *table = &me->_parent;
    // Points into the same record, so a transport must not be copied or moved by value: the copy's
    // table would still refer to the first record's property.
    table->property = &me->_property.parent;
    table->send = VORN_Transport_Shmem_send;
    table->receive_rEA = VORN_Transport_Shmem_receive_rEA;
    table->return_receive_loan_rEA = VORN_Transport_Shmem_return_receive_loan_rEA;
    table->unblock_receive_rrEA = VORN_Transport_Shmem_unblock_receive_rrEA;
    table->create_recvresource_rrEA = VORN_Transport_Shmem_create_recvresource_rrEA;
    table->destroy_recvresource_rrEA = VORN_Transport_Shmem_destroy_recvresource_rrEA;
    table->share_recvresource_rrEA = VORN_Transport_Shmem_share_recvresource_rrEA;
    // Sharing has a check of its own in this transport, but giving a share back uses the common
    // function, here and for send resources below.
    table->unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
    table->create_sendresource_srEA = VORN_Transport_Shmem_create_sendresource_srEA;
    table->destroy_sendresource_srEA = VORN_Transport_Shmem_destroy_sendresource_srEA;
    table->share_sendresource_srEA = VORN_Transport_Shmem_share_sendresource_srEA;
    table->unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    table->get_class_name_cEA = VORN_Transport_Shmem_get_class_name_cEA;
    table->string_to_address_cEA = VORN_Transport_Shmem_string_to_address_cEA;
    table->get_receive_interfaces_cEA = VORN_Transport_Shmem_get_receive_interfaces_cEA;
    table->reserved = VORN_Transport_Plugin_reservedTrue;
    table->delete_cEA = VORN_Transport_Shmem_delete_cEA;
}

}  // namespace

int32_t VORN_Transport_Shmem_getSegmentKey(const VORN_Transport_Shmem_Property *property, int32_t port) {
    return VORN_Transport_Shmem_keyOf(property->segmentKeyOffset, property->segmentKeyFactor, port);
}

int32_t VORN_Transport_Shmem_getSemaphoreKey(const VORN_Transport_Shmem_Property *property, int32_t port) {
    return VORN_Transport_Shmem_keyOf(property->semaphoreKeyOffset, property->semaphoreKeyFactor, port);
}

int32_t VORN_Transport_Shmem_getMutexKey(const VORN_Transport_Shmem_Property *property, int32_t port) {
    return VORN_Transport_Shmem_keyOf(property->mutexKeyOffset, property->mutexKeyFactor, port);
}

// Gives the octets to ask for when a port's segment is made: the queue's memory size plus the 20
// octets of header before it. The same sum is what a header's size word is meant to hold.
int32_t VORN_Transport_Shmem_getSegmentSize(const VORN_Transport_Shmem_Property *property) {
    const int32_t queueSize = REDAConcurrentQueue_getMemorySize(property->parent.message_size_max,
                                                                property->received_message_count_max,
                                                                property->receive_buffer_size);
    // A negative queue size means the queue could not be sized. The second test subtracts from
    // INT32_MAX instead of adding to queueSize, so the check itself cannot overflow: a queue of
    // INT32_MAX - 19 octets yields -1, one of INT32_MAX - 20 is the largest accepted.
    if (queueSize < 0 || queueSize > INT32_MAX - (int32_t)VORN_TRANSPORT_SHMEM_QUEUE_OFFSET) {
        return -1;
    }
    return queueSize + (int32_t)VORN_TRANSPORT_SHMEM_QUEUE_OFFSET;
}

bool VORN_Transport_Shmem_isMulticastAddress(const QAVNetioAddress *address) {
    const uint8_t *octets = address->octets;
    if (octets[0] == 0xFF) {
        return true;
    }
    for (int i = 0; i < 12; ++i) {
        if (octets[i] != 0) {
            return false;
        }
    }
    return octets[12] >= 0xE0 && octets[12] <= 0xEF;
}

bool VORN_Transport_Shmem_Property_verify(const VORN_Transport_Shmem_Property *property) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_Property_verify";
    bool ok = VORN_Transport_Property_verify(&property->parent);
    // Six slots for the five checks below. Each check adds at most one entry, so enlarge the array
    // before adding a second new check.
    const char *problems[6];
    int count = 0;
    if (property->parent.classid != VORN_TRANSPORT_CLASSID_SHMEM) {
        problems[count++] = "classid is incorrect";
    }
    if (property->parent.address_bit_count != VORN_TRANSPORT_SHMEM_ADDRESS_BIT_COUNT) {
        problems[count++] = "address_bit_count is incorrect";
    }
    if (property->received_message_count_max < 1) {
        problems[count++] = "received_message_count_max < 1";
    }
    // One message of the largest size has to fit in the queue's data area. Equal sizes pass,
    // leaving room for a single such message.
    if (property->receive_buffer_size < property->parent.message_size_max) {
        problems[count++] = "receive_buffer_size < message_size_max";
    }
    // The address is judged only when the sniffer is asked for, so an unused address does not make
    // a property invalid.
    if (property->snifferEnabled != 0 &&
        !VORN_Transport_Shmem_isHostLocalSnifferAddress(&property->snifferAddress)) {
        problems[count++] = "snifferAddress is neither a loopback nor a multicast address";
    }
    for (int i = 0; i < count; ++i) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, problems[i]);
    }
    // The common part's result is kept apart in ok because its problems are not in the array;
    // either one fails the property.
    return ok && count == 0;
}

bool VORN_Transport_Shmem_is_segment_compatible(const VORN_Transport_Shmem_SegmentHeader *header,
                                                int32_t neededSize) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_is_segment_compatible";
    // Tested first: without the magic, the words after it cannot be read as version and size. A
    // mismatch is logged as a warning, not an error, as are the two below.
    if (header->magic != VORN_TRANSPORT_SHMEM_MAGIC) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SEGMENT);
        return false;
    }
    // Only the major version decides. The minor one appears in the message but never causes a
    // refusal.
    if (header->majorVersion != VORN_TRANSPORT_SHMEM_MAJOR_VERSION) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_VERSION_dddd,
                     (int)VORN_TRANSPORT_SHMEM_MAJOR_VERSION, (int)VORN_TRANSPORT_SHMEM_MINOR_VERSION,
                     (int)header->majorVersion, (int)header->minorVersion);
        return false;
    }
    // Widened to 64 bits because the size word is unsigned: 0x80000000 compares as 2147483648
    // rather than as a negative number. A segment larger than needed is accepted.
    const int64_t size = header->size;
    if (size < (int64_t)neededSize) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_INCOMPATIBLE_SIZE_dd, (int)header->size,
                     (int)neededSize);
        return false;
    }
    return true;
}

VORN_Transport_Shmem_OpenResult VORN_Transport_Shmem_openSegmentI(
    VORN_Transport_Shmem_SegmentHeader **headerOut, REDAConcurrentQueue *queue, void *userData,
    uint32_t userSize, int32_t neededSize) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_openSegmentI";
    *headerOut = nullptr;
    // Nothing of the header may be read until the mapping is known to hold all 20 octets, so this
    // comes before every other check. It is the one failure that leaves headerOut null; after the
    // others the caller can still reach the header.
    if (userData == nullptr || userSize < sizeof(VORN_Transport_Shmem_SegmentHeader)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd,
                     (int)sizeof(VORN_Transport_Shmem_SegmentHeader), (int)userSize);
        return VORN_TRANSPORT_SHMEM_OPEN_INCOMPATIBLE;
    }
    VORN_Transport_Shmem_SegmentHeader *header = (VORN_Transport_Shmem_SegmentHeader *)userData;
    *headerOut = header;
    // This trusts the size word only as a claim to compare with the need. What may really be
    // touched is limited further down by userSize.
    if (!VORN_Transport_Shmem_is_segment_compatible(header, neededSize)) {
        return VORN_TRANSPORT_SHMEM_OPEN_INCOMPATIBLE;
    }
    // Read once: another process may rewrite the word between a check and a use.
    const uint32_t queueOffset = __atomic_load_n(&header->queueOffset, __ATOMIC_RELAXED);
    // The queue must start after the header, inside the mapping and on a 4-octet boundary. With
    // userSize 1000, offset 20 passes, while 16, 22 and 1000 are refused. Keeping the offset below
    // userSize also stops the subtraction in the attach call from wrapping; for offset 20 it
    // leaves 980 octets.
    if (queueOffset < sizeof(VORN_Transport_Shmem_SegmentHeader) || queueOffset >= userSize ||
        queueOffset % 4 != 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &VORN_TRANSPORT_SHMEM_OUTSIDE_MAPPING_dd, (int)queueOffset, (int)userSize);
        return VORN_TRANSPORT_SHMEM_OPEN_NO_QUEUE;
    }
    // The queue may use every octet after its offset that this process mapped, and no more,
    // whatever the header's size word claims.
    if (!REDAConcurrentQueue_attach(queue, (uint8_t *)userData + queueOffset,
                                    (int32_t)(userSize - queueOffset))) {
        // Kept distinct from an incompatible header: here the header was sound, so a caller may
        // still use its fields, such as the generation.
        return VORN_TRANSPORT_SHMEM_OPEN_NO_QUEUE;
    }
    return VORN_TRANSPORT_SHMEM_OPEN_OK;
}

// Runs the steps that can fail first and hands out the table only once they have succeeded. Every
// failure logs, finalizes the partial record and returns null.
VORN_Transport_Plugin *VORN_Transport_Shmem_newI(const VORN_Transport_Shmem_Property *property,
                                                 QAVClock *clock) {
    const char *const METHOD_NAME = "VORN_Transport_Shmem_newI";
    VORN_Transport_Shmem *me = nullptr;
    if (QAVOsapiHeap_allocateStructure(&me, VORN_Transport_Shmem) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)sizeof(VORN_Transport_Shmem));
        return nullptr;
    }
    // The record keeps its own copy, so the caller's property need not outlive this call. The
    // checks below and the table's property pointer both use the copy.
    me->_property = property != nullptr ? *property : VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    // The order matters: the size is computed only from a property that passed verification. The
    // second test catches values that are valid one by one but make a segment too large for 32
    // bits.
    if (!VORN_Transport_Shmem_Property_verify(&me->_property) ||
        VORN_Transport_Shmem_getSegmentSize(&me->_property) < 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, "Invalid transport properties.");
        VORN_Transport_Shmem_finalize(me);
        return nullptr;
    }
    me->_sendMutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (me->_sendMutex == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "sendMutex");
        VORN_Transport_Shmem_finalize(me);
        return nullptr;
    }
    me->_receiveMutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (me->_receiveMutex == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "receiveMutex");
        VORN_Transport_Shmem_finalize(me);
        return nullptr;
    }
    // Without a wish for the sniffer the second call is skipped and its pointers stay null. Once
    // it is wanted, failing to make it fails the whole transport.
    if (VORN_Transport_Shmem_snifferWanted(me) && !VORN_Transport_Shmem_createSniffer(me)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "udpv4Xport");
        VORN_Transport_Shmem_finalize(me);
        return nullptr;
    }
    VORN_Transport_Shmem_fillTable(me);
    me->_processId = QAVOsapiProcess_getId();
    // Recorded before _clock so that the finalizer can tell the caller's clock from one made here.
    me->_givenClock = clock;
    me->_clock = clock != nullptr ? clock : QAVMonotonicClock_new();
    // Not fatal: messages can still flow without a clock, but a live writer that stalls is then
    // never timed out.
    if (me->_clock == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_SHMEM_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &QAVLOG_ANY_s,
                     "no clock available: shmem will be unable to de-stuck locked writers");
    }
    // The table is the record's first member, which is what lets the operations cast the plug-in
    // pointer back to VORN_Transport_Shmem.
    return &me->_parent;
}

const char *VORN_Transport_Shmem_get_class_name_cEA(VORN_Transport_Plugin *) {
    return VORN_TRANSPORT_CLASS_NAME_SHMEM;
}

// Leaves the output address untouched, so a caller must test the result before using it.
bool VORN_Transport_Shmem_string_to_address_cEA(VORN_Transport_Plugin *, QAVNetioAddress *, const char *) {
    return false;  // a shared-memory locator's address is the host's network address alone
}

bool VORN_Transport_Shmem_get_receive_interfaces_cEA(VORN_Transport_Plugin *, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity) {
    // Having no room is reported through overflowOut, not as a failure. The count is then 0 rather
    // than the one interface that exists, so a caller must look at the flag before concluding
    // there is none.
    if (capacity <= 0) {
        *overflowOut = true;
        *countOut = 0;
        return true;
    }
    // The address stays as the caller's array holds it: the configurator uses the
    // plug-in's network address only.
    interfacesOut[0].transport_classid = VORN_TRANSPORT_CLASSID_SHMEM;
    *overflowOut = false;
    *countOut = 1;
    // Success is the only outcome; overflowOut and countOut carry the rest.
    return true;
}

// The plug-in must be one that VORN_Transport_Shmem_newI returned, because the cast relies on the
// table heading the record. The pointer is invalid afterwards, and so is the table reached through
// it.
void VORN_Transport_Shmem_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *) {
    VORN_Transport_Shmem_finalize((VORN_Transport_Shmem *)plugin);
}
