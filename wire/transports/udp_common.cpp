// The parts of the UDP transports that do not depend on the address family. The family
// decides only which option call and bind call are made; the messages, their levels and the
// order of the steps are the same for both transports.

#include "wire/transports/udp_common.h"

#include <cstddef>
#include <cstring>
#include <random>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/socket.h"
#include "platform/osapi/thread.h"
#include "platform/reda/string.h"
#include "platform/reda/worker.h"
#include "wire/transports/udpv4.h"

namespace {

// Matches the text against every entry of a pattern list; each entry may itself be a comma
// list of patterns with wildcards.
bool VORN_Transport_Udp_interfaceMatchesList(const char *text, char *const *list, int32_t length) {
    // A null entry is skipped and does not end the search, so a gap in the list does not hide the
    // patterns after it.
    for (int32_t i = 0; i < length; ++i) {
        if (list[i] != nullptr && REDAString_listsHaveMatchingElementWithFlags(text, list[i], ',', 0) != 0) {
            return true;
        }
    }
    return false;
}

// An absent list must be told apart from a list without a match: filterInterface lets everything
// through when there is no allow list, whereas searching an empty one would match nothing and shut
// out each interface.
bool VORN_Transport_Udp_listIsEmpty(char *const *list, int32_t length) {
    return list == nullptr || length <= 0;
}

// An interface can be listed by its address text or by its name, and one list may mix both. A null
// or empty name is not tried, so then the address text alone decides.
bool VORN_Transport_Udp_addressOrNameMatches(const char *text, const char *name, char *const *list,
                                             int32_t length) {
    return VORN_Transport_Udp_interfaceMatchesList(text, list, length) ||
           (name != nullptr && name[0] != '\0' &&
            VORN_Transport_Udp_interfaceMatchesList(name, list, length));
}

// A random word per transport instance, so that an unblock message names one instance
// without carrying any address of the process.
bool VORN_Transport_Udp_drawUnblockWord(uint32_t *out) {
    // std::random_device throws when the system cannot supply a random value. The exception is
    // turned into false here, and buildUnblockMessage logs it as a creation failure.
    try {
        std::random_device source;
        *out = (uint32_t)source();
        return true;
    } catch (...) {
        return false;
    }
}

// One per receive thread: each receives on one resource.
thread_local VORN_Transport_UdpPoller VORN_Transport_Udp_g_poller;

// Looks for a datagram until the polling span since the call runs out, yielding the processor
// between looks: the datagram's length, else -1 (the last error says why).
int32_t VORN_Transport_Udp_poll(const VORN_Transport_UdpReceiveSource *source,
                                const VORN_Transport_Buffer *buffer, int32_t *fromLength) {
    // The poller first decides whether looking is worthwhile at all, and start is the time from
    // which the span is measured.
    int64_t start = 0;
    if (!VORN_Transport_UdpPoller_shouldLook(VORN_Transport_Udp_g_poller, QAVOsapiSemaphore_now,
                                             QAVOsapiThread_getProcessorCount, &start)) {
        // Nothing has been received or tried here, so the last error may belong to an earlier
        // call. receiveOne does not read it: it goes on to the ordinary receive, which sets its
        // own.
        return -1;
    }
    for (;;) {
        *fromLength = source->fromSize;
        // The address length is set anew before each look, since the call takes the room for the
        // sender's address from it and may write back the length used.
        const int32_t length = QAVOsapiSocket_recvFromNow(source->socket, buffer->pointer,
                                                          (int32_t)buffer->length, source->from, fromLength);
        // The loop ends with a datagram, with an error other than would-block, or when the span
        // has run out. A length of 0 counts as a datagram. The error is read only after a negative
        // length, because a successful call need not set it. The clock is tested after the look,
        // so one look is made even if the span is already over.
        if (length >= 0 || QAVOsapiSocket_getLastError() != QAVOsapiSocket_ERROR_WOULD_BLOCK ||
            QAVOsapiSemaphore_now() - start > VORN_Transport_Udp_POLL_NANOSECONDS) {
            return length;
        }
        QAVOsapiThread_yield();
    }
}

// One datagram: looked for a while first on a blocking socket (see VORN_Transport_Udp_poll).
int32_t VORN_Transport_Udp_receiveOne(const VORN_Transport_UdpReceiveSource *source,
                                      const VORN_Transport_Buffer *buffer, int32_t *fromLength) {
    // The value -1 means nothing found yet, so a non-blocking source goes straight to the single
    // receive below.
    int32_t length = -1;
    if (!source->nonBlocking) {
        length = VORN_Transport_Udp_poll(source, buffer, fromLength);
    }
    if (length < 0) {
        *fromLength = source->fromSize;
        // On a blocking socket this waits in the system until a datagram comes or the receive
        // timeout set by openReceiveSocket expires. An error met while polling is not reported
        // from there: the receive is tried again here, and the error of this call is the one the
        // caller sees.
        length = QAVOsapiSocket_recvFrom(source->socket, buffer->pointer, (int32_t)buffer->length,
                                         source->from, fromLength);
    }
    // A datagram is noted whether the polling or the waiting call found it, so the poller can go
    // by recent traffic. Timeouts and errors are not noted.
    if (length >= 0 && !source->nonBlocking) {
        VORN_Transport_UdpPoller_noteDatagram(VORN_Transport_Udp_g_poller, QAVOsapiSemaphore_now);
    }
    return length;
}

// Writes the lowest octet first whatever the byte order of the host: 0x12345678 becomes 78 56 34
// 12.
void VORN_Transport_Udp_putLittleEndian(uint8_t *octets, uint32_t value) {
    octets[0] = (uint8_t)value;
    octets[1] = (uint8_t)(value >> 8);
    octets[2] = (uint8_t)(value >> 16);
    octets[3] = (uint8_t)(value >> 24);
}

// receive uses this on each return without data, so that the caller does not find the length or
// pointer of an earlier message. The loan handle is left as it was.
void VORN_Transport_Udp_emptyMessage(VORN_Transport_Message *message) {
    message->buffer.length = 0;
    message->buffer.pointer = nullptr;
}

}  // namespace

const char *VORN_Transport_Udp_workerName(const REDAWorker *worker) {
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

// Reads the last error at the moment of logging, so it must be called before anything else on the
// failure path, such as a close, can replace that error.
void VORN_Transport_Udp_logOsFailure(uint32_t submodule, uint32_t level, const char *methodName,
                                     const char *call) {
    QAVLog_logIf(QAVLog_g_maskTransport, submodule, level, methodName, &QAVLOG_OS_FAILURE_sX, call,
                 (unsigned)QAVOsapiSocket_getLastError());
}

void VORN_Transport_Udp_logSetOptionFailure(uint32_t submodule, uint32_t level, const char *methodName,
                                            const char *option) {
    QAVLog_logIf(QAVLog_g_maskTransport, submodule, level, methodName,
                 &VORN_TRANSPORT_UDPv4_SETSOCKOPT_FAILURE_sX, option,
                 (unsigned)QAVOsapiSocket_getLastError());
}

// The option and its value are the same for both families and only the call differs. Callers take
// 0 as success.
int VORN_Transport_Udp_setIntOption(QAVOsapiSocket socket, bool ipv6, int32_t option, int32_t value) {
    return ipv6 ? QAVOsapiSocket_setOptionV6(socket, option, &value, (int32_t)sizeof(value))
                : QAVOsapiSocket_setOption(socket, option, &value, (int32_t)sizeof(value));
}

// Collects the problems instead of stopping at the first, so one attempt shows all that these
// checks find. The general check of the head counts as well: its failure makes the result false
// even when no text was collected here.
bool VORN_Transport_Udp_verifyProperty(const VORN_Transport_Property *head, int32_t classid,
                                       int32_t addressBitCount, int32_t sendSocketBufferSize,
                                       int32_t recvSocketBufferSize, int32_t unicastEnabled,
                                       int32_t multicastEnabled, uint32_t submodule, const char *methodName) {
    // A socket buffer of -1 leaves the system's default, which the check cannot know.
    constexpr int32_t OS_DEFAULT = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT;
    bool ok = VORN_Transport_Property_verify(head);
    // One place for each of the five checks below, which can all fail together. A further check
    // needs a larger array.
    const char *problems[5];
    int count = 0;
    if (head->classid != classid) {
        problems[count++] = "classid is incorrect";
    }
    if (head->address_bit_count != addressBitCount) {
        problems[count++] = "address_bit_count is incorrect";
    }
    // A socket buffer must have room for at least one message of the largest size. A buffer of
    // 32768 with a message_size_max of 65507 is a problem; equal sizes are accepted.
    if (sendSocketBufferSize != OS_DEFAULT && sendSocketBufferSize < head->message_size_max) {
        problems[count++] = "send_socket_buffer_size < message_size_max";
    }
    if (recvSocketBufferSize != OS_DEFAULT && recvSocketBufferSize < head->message_size_max) {
        problems[count++] = "recv_socket_buffer_size < message_size_max";
    }
    if (!unicastEnabled && !multicastEnabled) {
        problems[count++] = "Neither unicast or multicast enabled for plugin";
    }
    for (int i = 0; i < count; ++i) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                     problems[i]);
    }
    return ok && count == 0;
}

// Applies the allow list, then the deny list, then the same pair for multicast. A missing list
// restricts nothing, and deny wins over allow. With allow "eth*" and deny "eth1", eth0 is enabled,
// eth1 is dropped by the deny list and wlan0 already fails the allow list. The result covers the
// interface as a whole, while *multicast covers only its use for groups.
bool VORN_Transport_Udp_filterInterface(const VORN_Transport_Property *head, const char *text,
                                        const char *name, bool *multicast, uint32_t submodule,
                                        const char *methodName) {
    bool enabled = true;
    if (!VORN_Transport_Udp_listIsEmpty(head->allow_interfaces_list, head->allow_interfaces_list_length)) {
        enabled = VORN_Transport_Udp_addressOrNameMatches(text, name, head->allow_interfaces_list,
                                                          head->allow_interfaces_list_length);
    }
    if (enabled &&
        !VORN_Transport_Udp_listIsEmpty(head->deny_interfaces_list, head->deny_interfaces_list_length) &&
        VORN_Transport_Udp_addressOrNameMatches(text, name, head->deny_interfaces_list,
                                                head->deny_interfaces_list_length)) {
        enabled = false;
    }
    *multicast = enabled;
    // Both multicast lists can only take the flag away, so a disabled interface never gets
    // multicast back. An interface named only in the multicast deny list stays enabled and loses
    // just its group traffic.
    if (enabled) {
        if (!VORN_Transport_Udp_listIsEmpty(head->allow_multicast_interfaces_list,
                                            head->allow_multicast_interfaces_list_length) &&
            !VORN_Transport_Udp_addressOrNameMatches(text, name, head->allow_multicast_interfaces_list,
                                                     head->allow_multicast_interfaces_list_length)) {
            *multicast = false;
        }
        if (!VORN_Transport_Udp_listIsEmpty(head->deny_multicast_interfaces_list,
                                            head->deny_multicast_interfaces_list_length) &&
            VORN_Transport_Udp_addressOrNameMatches(text, name, head->deny_multicast_interfaces_list,
                                                    head->deny_multicast_interfaces_list_length)) {
            *multicast = false;
        }
    }
    // Refused interfaces are traced too, with both flags, so the log shows what the lists did to
    // each one.
    if (name != nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_LOCAL, methodName,
                     &VORN_TRANSPORT_UDPv4_INTERFACE_NAMED_ssdd, text, name, (int)enabled, (int)*multicast);
    } else {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_LOCAL, methodName,
                     &VORN_TRANSPORT_UDPv4_INTERFACE_sdd, text, (int)enabled, (int)*multicast);
    }
    return enabled;
}

// Returns the bound port, or 0 on failure, so 0 can never stand for a successful bind. The address
// structures serve only the call and are dropped afterwards.
int32_t VORN_Transport_Udp_bind(QAVOsapiSocket socket, int32_t port, bool ipv6, uint32_t submodule,
                                const char *methodName) {
    int32_t boundPort;
    if (ipv6) {
        struct sockaddr_in6 address;
        boundPort = QAVOsapiSocket_bind(socket, &address, port);
    } else {
        struct sockaddr_in address;
        boundPort = QAVOsapiSocket_bindV4(socket, &address, port);
    }
    if (boundPort == 0) {
        // A port held by another program is what the participant's index search expects to meet: it
        // tries the next index and says so itself, once. Only a trace here.
        if (QAVOsapiSocket_getLastError() == QAVOsapiSocket_ERROR_ADDRESS_IN_USE) {
            QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_LOCAL, methodName,
                         &VORN_TRANSPORT_UDPv4_PORT_IN_USE_X, (unsigned)port);
        } else {
            VORN_Transport_Udp_logOsFailure(submodule, QAVLog_LEVEL_ERROR, methodName, "bind");
        }
        return 0;
    }
    QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_LOCAL, methodName,
                 &VORN_TRANSPORT_UDPv4_BOUND_X, (unsigned)boundPort);
    return boundPort;
}

// Creates the socket, sets address reuse for multicast, binds, and then sets the buffer size and
// the blocking mode or timeout. A failure that ends the opening closes the socket first, so the
// caller owns a socket only when one is returned, and the bound port is written only then. A
// refused buffer size or timeout gives just a warning, because the socket can still receive.
QAVOsapiSocket VORN_Transport_Udp_openReceiveSocket(
    bool ipv6, int32_t port, bool multicast, int32_t recvSocketBufferSize, bool nonBlocking,
    int32_t (*bindFunction)(QAVOsapiSocket socket, int32_t port), int32_t *boundPortOut, uint32_t submodule,
    const char *methodName) {
    QAVOsapiSocket socket =
        QAVOsapiSocket_create(ipv6 ? QAVOsapiSocket_KIND_UDP_V6 : QAVOsapiSocket_KIND_UDP_V4);
    if (socket == QAVOsapiSocket_INVALID) {
        VORN_Transport_Udp_logOsFailure(submodule, QAVLog_LEVEL_ERROR, methodName, "socket");
        return QAVOsapiSocket_INVALID;
    }
    // Several participants of the host receive one group on one port.
    if (multicast &&
        VORN_Transport_Udp_setIntOption(socket, ipv6, QAVOsapiSocket_OPTION_REUSE_ADDRESS, 1) != 0) {
        // Logged before the close, which could replace the error that the message carries.
        VORN_Transport_Udp_logSetOptionFailure(submodule, QAVLog_LEVEL_ERROR, methodName, "REUSEPORT");
        QAVOsapiSocket_close(socket);
        return QAVOsapiSocket_INVALID;
    }
    // Address reuse must already be set here, because the system looks at it when binding. Set
    // afterwards, it would not let a second participant of the host take the same multicast port.
    int32_t boundPort = bindFunction(socket, port);
    if (boundPort == 0) {
        // The bind said why (an error of its own, or a port in use that the caller handles).
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_LOCAL, methodName,
                     &VORN_TRANSPORT_UDPv4_INVALID_PORT_d, port);
        QAVOsapiSocket_close(socket);
        return QAVOsapiSocket_INVALID;
    }
    // The system's default is kept by not making the call at all. If the system refuses the size,
    // the socket goes on with the buffer it has.
    if (recvSocketBufferSize != VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT &&
        VORN_Transport_Udp_setIntOption(socket, ipv6, QAVOsapiSocket_OPTION_RECEIVE_BUFFER_SIZE,
                                        recvSocketBufferSize) != 0) {
        VORN_Transport_Udp_logSetOptionFailure(submodule, QAVLog_LEVEL_WARNING, methodName, "RECVBUF");
    }
    // This failure is fatal, unlike that of the buffer size: a caller that asked for a
    // non-blocking socket would otherwise get stuck in its receive.
    if (nonBlocking && QAVOsapiSocket_setBlocking(socket, 0) != 0) {
        VORN_Transport_Udp_logSetOptionFailure(submodule, QAVLog_LEVEL_ERROR, methodName,
                                               "setsockopt(NO_BLOCK)");
        QAVOsapiSocket_close(socket);
        return QAVOsapiSocket_INVALID;
    }
    // A thread blocked here is woken for a shutdown by one datagram to this port, which loss on
    // the host's input can drop: the receive also returns, empty, every wake period, and the
    // thread then sees the stop it was not told of.
    const int32_t wakePeriod = VORN_TRANSPORT_UDP_RECEIVE_WAKE_PERIOD_MS;
    // Only a blocking socket needs the timeout. Its expiry shows up in receive as a would-block
    // error, which is returned there as success with an empty message.
    if (!nonBlocking && (ipv6 ? QAVOsapiSocket_setOptionV6(socket, QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT,
                                                           &wakePeriod, sizeof(wakePeriod))
                              : QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT,
                                                         &wakePeriod, sizeof(wakePeriod))) != 0) {
        VORN_Transport_Udp_logSetOptionFailure(submodule, QAVLog_LEVEL_WARNING, methodName, "RCVTIMEO");
    }
    *boundPortOut = boundPort;
    return socket;
}

bool VORN_Transport_Udp_stopReceiving(QAVOsapiSocket socket, std::atomic<bool> *stopped, uint32_t submodule,
                                      const char *methodName) {
    // Before the socket is shut: the woken thread reads the flag after its empty read.
    stopped->store(true, std::memory_order_seq_cst);
    // If the socket cannot be shut it goes on receiving, so the flag is taken back. Left set, it
    // would make receive discard each later datagram and report an unblock. After a success the
    // flag stays set.
    if (QAVOsapiSocket_stopReceiving(socket) != 0) {
        stopped->store(false, std::memory_order_seq_cst);
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_WARNING, methodName,
                     &QAVLOG_ANY_FAILURE_s, "stop receiving");
        return false;
    }
    return true;
}

// Octets 0 to 3 hold the address tail or zeros, 4 to 7 the process id and 8 to 11 the random word,
// the last two in little-endian order. receive compares the whole message, so whoever sends it
// must use the very octets built here. The message is not written when no random word can be
// drawn.
bool VORN_Transport_Udp_buildUnblockMessage(uint8_t *message, const uint8_t *addressTail, uint32_t submodule,
                                            const char *methodName) {
    uint32_t word = 0;
    if (!VORN_Transport_Udp_drawUnblockWord(&word)) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_CREATION_FAILURE_s, "unblock message");
        return false;
    }
    // Cleared first because the address tail may be absent, and octets left undefined would still
    // take part in the comparison.
    memset(message, 0, VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE);
    if (addressTail != nullptr) {
        memcpy(&message[0], addressTail, 4);
    }
    VORN_Transport_Udp_putLittleEndian(&message[4], (uint32_t)QAVOsapiProcess_getId());
    VORN_Transport_Udp_putLittleEndian(&message[8], word);
    return true;
}

// Loops until there is something to tell the caller: data, an empty wait, an unblock or an error.
// Pings and unknown short messages are consumed here without returning. The data is not copied, as
// the message points into the caller's buffer, so that buffer must not be reused while the message
// is in use.
int32_t VORN_Transport_Udp_receive(const VORN_Transport_UdpReceiveSource *source,
                                   VORN_Transport_Message *messageOut, const VORN_Transport_Buffer *buffer,
                                   REDAWorker *worker) {
    const char *const methodName = source->methodName;
    for (;;) {
        if (!source->nonBlocking) {
            QAVLog_logIf(QAVLog_g_maskTransport, source->submodule, QAVLog_LEVEL_PERIODIC, methodName,
                         &VORN_TRANSPORT_UDPv4_BLOCKING_sX, VORN_Transport_Udp_workerName(worker),
                         (unsigned)source->port);
        }
        int32_t fromLength = source->fromSize;
        const int32_t length = VORN_Transport_Udp_receiveOne(source, buffer, &fromLength);
        if (length < 0) {
            VORN_Transport_Udp_emptyMessage(messageOut);
            // This covers a non-blocking socket with nothing waiting and a blocking one whose wake
            // period has run out. Callers must therefore take success with length 0 as nothing
            // received, and use the chance to look whether they should stop.
            if (QAVOsapiSocket_getLastError() == QAVOsapiSocket_ERROR_WOULD_BLOCK) {
                return VORN_TRANSPORT_RECEIVE_OK;
            }
            VORN_Transport_Udp_logOsFailure(source->submodule, QAVLog_LEVEL_ERROR, methodName, "recvfrom");
            return VORN_TRANSPORT_RECEIVE_FAILURE;
        }
        // A stopped socket may still hold datagrams that came before or after: they are not
        // delivered, the resource is going.
        if (source->stopped != nullptr && source->stopped->load(std::memory_order_seq_cst)) {
            // The flag is tested after the read because the thread is typically asleep in the
            // receive when stopReceiving sets it. The empty read of the shut socket then arrives
            // here and becomes an unblock. A source without a flag skips this test and relies on
            // the unblock message.
            VORN_Transport_Udp_emptyMessage(messageOut);
            return VORN_TRANSPORT_RECEIVE_UNBLOCKED;
        }
        // A datagram longer than the control limit is data unless it is exactly the ping. The
        // length is compared first, so the contents of ordinary data are looked at only when it
        // happens to have the size of a ping.
        if (length > VORN_TRANSPORT_UDPv4_CONTROL_MESSAGE_SIZE_MAX) {
            if (length == VORN_TRANSPORT_UDPv4_PING_SIZE &&
                memcmp(buffer->pointer, VORN_TRANSPORT_UDPv4_PING, VORN_TRANSPORT_UDPv4_PING_SIZE) == 0) {
                continue;
            }
            messageOut->buffer.length = (uint32_t)length;
            messageOut->buffer.pointer = buffer->pointer;
            // The data lies in the buffer that the caller passed in, so there is no loan to
            // return.
            messageOut->loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
            return VORN_TRANSPORT_RECEIVE_OK;
        }
        QAVLog_logIf(QAVLog_g_maskTransport, source->submodule, QAVLog_LEVEL_PERIODIC, methodName,
                     &VORN_TRANSPORT_UDPv4_WOKE_UP_s, VORN_Transport_Udp_workerName(worker));
        // Length and content must both match, including the process id and the random word, so an
        // unblock message made for another transport instance does not end this receive.
        if (length == VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE &&
            memcmp(buffer->pointer, source->unblockMessage, VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE) == 0) {
            VORN_Transport_Udp_emptyMessage(messageOut);
            return VORN_TRANSPORT_RECEIVE_UNBLOCKED;
        }
        // The older ping is the beginning of the current one, so the same constant serves for both
        // comparisons with a shorter length.
        if (length == VORN_TRANSPORT_UDPv4_LEGACY_PING_SIZE &&
            memcmp(buffer->pointer, VORN_TRANSPORT_UDPv4_PING, VORN_TRANSPORT_UDPv4_LEGACY_PING_SIZE) == 0) {
            continue;
        }
        // The level is tested here because logUnknown is a callback that gets no level of its own.
        // Logged or not, the datagram is dropped and the loop receives again.
        if (QAVLog_isEnabled(QAVLog_g_maskTransport, source->submodule, QAVLog_LEVEL_WARNING)) {
            source->logUnknown(methodName, source->port, source->from);
        }
    }
}

// Copies as many entries as fit: 5 interfaces into room for 3 gives 3 copied and overflow true,
// while room for 8 gives 5 and false. The result is true in both cases, so the caller has to look
// at the overflow flag.
bool VORN_Transport_Udp_copyReceiveInterfaces(const VORN_Transport_Interface *interfaces, int32_t count,
                                              bool *overflowOut, int32_t *countOut,
                                              VORN_Transport_Interface *interfacesOut, int32_t capacity) {
    // Without this, a capacity of -1 would be passed on as the number of entries copied.
    if (capacity < 0) {
        capacity = 0;
    }
    int32_t copied = count < capacity ? count : capacity;
    for (int32_t i = 0; i < copied; ++i) {
        // The caller's reserved word stays as it was.
        interfacesOut[i].transport_classid = interfaces[i].transport_classid;
        interfacesOut[i].address = interfaces[i].address;
    }
    *overflowOut = count > capacity;
    *countOut = copied;
    return true;
}

// Builds an array in which index i belongs to interface i, with an invalid socket where the
// interface lacks the multicast flag. With the flag on interfaces 0 and 2 of 3, the created count
// is 2. If one socket fails, the array and the sockets opened so far stay with the caller, who
// must release them through closeInterfaceSockets.
bool VORN_Transport_Udp_createInterfaceSockets(QAVOsapiSocket **socketsOut, int32_t count,
                                               const uint32_t *flags, uint32_t multicastFlag,
                                               VORN_Transport_UdpCreateInterfaceSocketFunction create,
                                               VORN_Transport_UdpPrintInterfaceFunction print, void *context,
                                               int32_t *createdOut, uint32_t submodule,
                                               const char *methodName) {
    *createdOut = 0;
    if (count <= 0) {
        // The array pointer is not written on this path, so the caller must have set it to null
        // for closeInterfaceSockets to recognise that there is nothing to close.
        return true;
    }
    if (QAVOsapiHeap_allocateArray(socketsOut, count, QAVOsapiSocket) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)(count * sizeof(QAVOsapiSocket)));
        return false;
    }
    QAVOsapiSocket *sockets = *socketsOut;
    // All entries are marked before the first socket is created, so a failure halfway leaves no
    // undefined handle for the closing loop to meet.
    for (int32_t i = 0; i < count; ++i) {
        sockets[i] = QAVOsapiSocket_INVALID;
    }
    for (int32_t i = 0; i < count; ++i) {
        if ((flags[i] & multicastFlag) == 0) {
            continue;
        }
        sockets[i] = create(context, i);
        if (sockets[i] == QAVOsapiSocket_INVALID) {
            // The message has two parts, the text and the interface printed by the callback, so
            // the level is tested once for both.
            if (QAVLog_isEnabled(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR)) {
                QAVLog_printMessage(methodName, &QAVLOG_CREATION_FAILURE_s, "multicast socket");
                print(context, i);
            }
            return false;
        }
        ++*createdOut;
    }
    return true;
}

// Expects the count the array was created with. A failed destroy does not end the loop: the
// remaining sockets still get their turn, the array is freed and the pointer cleared, and only the
// result tells of the failure. A second call finds null and succeeds.
bool VORN_Transport_Udp_closeInterfaceSockets(QAVOsapiSocket **sockets, int32_t count,
                                              VORN_Transport_UdpDestroySocketFunction destroy, void *context,
                                              uint32_t submodule, const char *methodName) {
    if (*sockets == nullptr) {
        return true;
    }
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        // Entries of interfaces without multicast are passed as well, so the destroy function must
        // accept an invalid socket. A null methodName keeps failures out of the log but not out of
        // the result.
        if (!destroy(context, (*sockets)[i])) {
            ok = false;
            if (methodName != nullptr) {
                QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName,
                             &QAVLOG_DELETION_FAILURE_s, "multicast socket");
            }
        }
    }
    QAVOsapiHeap_freeArray(*sockets);
    *sockets = nullptr;
    return ok;
}

// The port must match in each case. Then a unicast address is accepted as it is, and a group needs
// a multicast resource. The join answer is separate from plain acceptance because the caller still
// has to join the group on the resource's socket.
VORN_Transport_UdpShareDecision VORN_Transport_Udp_decideShare(int32_t resourcePort, uint32_t port,
                                                               bool isGroup, bool resourceIsMulticast) {
    if (port != (uint32_t)resourcePort) {
        return VORN_TRANSPORT_UDP_SHARE_REFUSE;
    }
    if (!isGroup) {
        return VORN_TRANSPORT_UDP_SHARE_ACCEPT;
    }
    return resourceIsMulticast ? VORN_TRANSPORT_UDP_SHARE_JOIN : VORN_TRANSPORT_UDP_SHARE_REFUSE;
}

// One successful join is enough to share the resource. A failed unblock is reported first and
// refuses the share even if joins succeeded. A negative count also gives false, but without a
// message here.
bool VORN_Transport_Udp_finishShare(bool unblocked, int32_t joined, uint32_t submodule,
                                    const char *methodName) {
    if (!unblocked) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                     "unblock");
        return false;
    }
    if (joined == 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                     VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE);
    }
    return joined > 0;
}

// A unicast send uses the resource's own socket if it has one and the transport's default
// otherwise. A multicast send chooses in the same way between two arrays with one entry per
// interface. The total is stored before either path is taken, so it is valid for the caller even
// when no socket is found.
int32_t VORN_Transport_Udp_sendGathered(bool multicast, QAVOsapiSocket ownSocket,
                                        const QAVOsapiSocket *ownMulticastSockets,
                                        const QAVOsapiSocket *multicastSockets, int32_t interfaceCount,
                                        QAVOsapiSocket defaultSocket, const VORN_Transport_Buffer *buffers,
                                        int32_t bufferCount, const struct sockaddr *to, int32_t toLength,
                                        int64_t *totalOut) {
    int64_t total = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        total += buffers[i].length;
    }
    *totalOut = total;
    // The gather entries go to the socket layer as they are.
    static_assert(sizeof(VORN_Transport_Buffer) == sizeof(QAVOsapiSocketBuffer),
                  "gather entry layouts agree");
    static_assert(offsetof(VORN_Transport_Buffer, length) == offsetof(QAVOsapiSocketBuffer, length),
                  "gather entry layouts agree");
    static_assert(offsetof(VORN_Transport_Buffer, pointer) == offsetof(QAVOsapiSocketBuffer, pointer),
                  "gather entry layouts agree");
    // Reads an array of one structure as an array of the other. This works only while the size and
    // both offsets agree, so a change to either structure stops the build at the assertions above
    // instead of sending the wrong octets.
    const QAVOsapiSocketBuffer *gather = reinterpret_cast<const QAVOsapiSocketBuffer *>(buffers);
    if (!multicast) {
        const QAVOsapiSocket socket = ownSocket != QAVOsapiSocket_INVALID ? ownSocket : defaultSocket;
        return QAVOsapiSocket_sendMessageN(&socket, 1, gather, bufferCount, to, toLength);
    }
    const QAVOsapiSocket *sockets = ownMulticastSockets != nullptr ? ownMulticastSockets : multicastSockets;
    bool anySocket = false;
    // Stops at the first usable socket, and a null array counts as having none. The caller then
    // gets a code of its own, distinct from a send that was tried, and the socket layer is not
    // called with nothing to send on.
    for (int32_t i = 0; sockets != nullptr && i < interfaceCount && !anySocket; ++i) {
        anySocket = sockets[i] != QAVOsapiSocket_INVALID;
    }
    if (!anySocket) {
        return VORN_TRANSPORT_UDP_SEND_NO_SOCKET;
    }
    // The array is handed over whole, with its invalid entries, so the count is that of the
    // interfaces and not of the open sockets.
    return QAVOsapiSocket_sendMessageN(sockets, interfaceCount, gather, bufferCount, to, toLength);
}

// Applies the same conditions as decideShare, so a request that could have been shared can also be
// given back. Nothing is changed on the resource. Unlike there, a mismatch is logged as an error,
// since a caller should give back only what it was given.
bool VORN_Transport_Udp_unshareRecvResource(int32_t resourcePort, uint32_t port, bool isGroup,
                                            bool resourceIsMulticast, uint32_t submodule,
                                            const char *methodName) {
    if (port != (uint32_t)resourcePort) {
        QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                     "recv_port does not match");
        return false;
    }
    if (!isGroup || resourceIsMulticast) {
        // Group memberships are not dropped: the socket receives the group until it is destroyed.
        return true;
    }
    QAVLog_logIf(QAVLog_g_maskTransport, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                 "does not support multicast");
    return false;
}
