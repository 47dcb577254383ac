// UDPv4 sending: send resources, the RTPS ping towards new unicast destinations, and send.
//
// A send resource of priority 0 sends through the transport's default socket (unicast) and
// per-interface sockets (multicast), which live as long as the transport. Only a non-zero
// priority gets sockets of its own, marked with the type of service that the priority maps to.
// The gather list goes to the system as one sendmsg per socket, never copied.
//
// A datagram sent from an unconnected socket costs the system a route lookup and a destination
// set-up each time; a connected socket keeps both. So a priority-0 resource made for a unicast
// destination also opens a socket connected there, while the transport's budget of them lasts,
// and then serves that destination alone: another unicast destination gets its own resource.
// A connected socket learns of a closed port from the ICMP answer and fails the next send
// with it (ECONNREFUSED, without sending); such a datagram, and any the connected socket could
// not take, goes out of the default socket as it would have without the connection, so peers
// see the same datagrams and the writer sees no failure of its own.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS = 0x7f000001;  // 127.0.0.1

void VORN_Transport_UDPv4_logOsFailure(uint32_t level, const char *methodName, const char *call) {
    VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, level, methodName, call);
}

void VORN_Transport_UDPv4_makeSocketAddress(struct sockaddr_in *out, uint32_t address, uint32_t port) {
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons((uint16_t)port);
    out->sin_addr.s_addr = htonl(address);
}

void VORN_Transport_UDPv4_sendPing(VORN_Transport_UDPv4 *me, uint32_t address, uint32_t port) {
    struct sockaddr_in to;
    VORN_Transport_UDPv4_makeSocketAddress(&to, address, port);
    if (QAVOsapiSocket_sendTo(me->_unicastSocket, (const char *)VORN_TRANSPORT_UDPv4_PING,
                              VORN_TRANSPORT_UDPv4_PING_SIZE, (const struct sockaddr *)&to,
                              (int32_t)sizeof(to)) != VORN_TRANSPORT_UDPv4_PING_SIZE) {
        VORN_Transport_UDPv4_logOsFailure(QAVLog_LEVEL_WARNING, "VORN_Transport_UDPv4_sendPing", "sendto");
    }
}

void VORN_Transport_UDPv4_setTos(QAVOsapiSocket socket, uint32_t tos) {
    int32_t value = (int32_t)tos;
    if (QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_TYPE_OF_SERVICE, &value,
                                 (int32_t)sizeof(value)) != 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_WARNING,
                     "VORN_Transport_UDPv4_create_sendresource_srEA",
                     &VORN_TRANSPORT_UDPv4_SETSOCKOPT_FAILURE_sX, "TOS",
                     (unsigned)QAVOsapiSocket_getLastError());
    }
}

// Gather entries a connected send takes on the stack; a longer list goes the unconnected way.
constexpr int32_t VORN_TRANSPORT_UDPv4_CONNECTED_GATHER_COUNT_MAX = 16;

// Opens the resource's socket connected to its destination, when the transport's budget
// allows. A socket that cannot be made or connected leaves the resource sending as before.
void VORN_Transport_UDPv4_connectSendResource(VORN_Transport_UDPv4 *me,
                                              VORN_Transport_UDPv4_SendResource *resource) {
    // Without an interface nothing is sent at all.
    if (me->_connectedSendSocketCount >= VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX ||
        me->_interfacesCount == 0) {
        return;
    }
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    QAVOsapiSocket socket = factory->create_send_socket(factory, nullptr, me, nullptr);
    if (socket == QAVOsapiSocket_INVALID) {
        return;
    }
    // Only the destination's port can reach the socket, and nothing reads it: what arrives
    // anyway should hold as little memory as the system allows (it raises 0 to its minimum).
    int32_t smallest = 0;
    QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_RECEIVE_BUFFER_SIZE, &smallest,
                             (int32_t)sizeof(smallest));
    struct sockaddr_in to;
    VORN_Transport_UDPv4_makeSocketAddress(&to, resource->_destinationAddress, resource->_destinationPort);
    int result;
    do {
        result = connect(socket, (const struct sockaddr *)&to, sizeof(to));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL,
                     "VORN_Transport_UDPv4_create_sendresource_srEA", &QAVLOG_OS_FAILURE_sX, "connect",
                     (unsigned)errno);
        factory->destroy_socket(factory, socket);
        return;
    }
    resource->_connectedSocket = socket;
    ++me->_connectedSendSocketCount;
}

// TRUE when the whole datagram went out of the connected socket. A failure is not logged:
// the caller sends the datagram the unconnected way, which logs its own failure.
bool VORN_Transport_UDPv4_sendConnected(QAVOsapiSocket socket, const VORN_Transport_Buffer *buffers,
                                        int32_t bufferCount, int32_t *sentOut) {
    if (bufferCount > VORN_TRANSPORT_UDPv4_CONNECTED_GATHER_COUNT_MAX) {
        return false;
    }
    if (bufferCount == 1) {
        // One buffer (a held send is one): the kernel then copies no message header and no vector.
        ssize_t sent;
        do {
            sent = send(socket, buffers[0].pointer, buffers[0].length, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        *sentOut = (int32_t)sent;
        return sent >= 0 && (size_t)sent == buffers[0].length;
    }
    struct iovec vector[VORN_TRANSPORT_UDPv4_CONNECTED_GATHER_COUNT_MAX];
    size_t total = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        vector[i].iov_base = buffers[i].pointer;
        vector[i].iov_len = buffers[i].length;
        total += buffers[i].length;
    }
    struct msghdr message {};
    message.msg_iov = vector;
    message.msg_iovlen = (size_t)bufferCount;
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    *sentOut = (int32_t)sent;
    return sent >= 0 && (size_t)sent == total;
}

void VORN_Transport_UDPv4_logSent(REDAWorker *worker, int32_t sent, uint32_t address, uint32_t port) {
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                 "VORN_Transport_UDPv4_send", &VORN_TRANSPORT_UDPv4_SENT_sdXd,
                 VORN_Transport_Udp_workerName(worker), sent, address, (int)port);
}

// TRUE when a unicast destination other than the resource's own would get a resource with a
// connected socket of its own, were the resource not shared with it.
bool VORN_Transport_UDPv4_wouldConnect(const VORN_Transport_UDPv4 *me, uint32_t mappedAddress,
                                       int32_t transportPriority) {
    return transportPriority == 0 && mappedAddress != 0 && me->_interfacesCount > 0 &&
           me->_connectedSendSocketCount < VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX;
}

// Closes the resource's own sockets; FALSE when a close failed (logged).
bool VORN_Transport_UDPv4_closeSendResourceSockets(VORN_Transport_UDPv4 *me,
                                                   VORN_Transport_UDPv4_SendResource *resource,
                                                   const char *methodName) {
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    bool ok = true;
    if (resource->_connectedSocket != QAVOsapiSocket_INVALID) {
        if (!factory->destroy_socket(factory, resource->_connectedSocket)) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                         methodName, &QAVLOG_DELETION_FAILURE_s, "connected socket");
            ok = false;
        }
        resource->_connectedSocket = QAVOsapiSocket_INVALID;
        --me->_connectedSendSocketCount;
    }
    if (!factory->destroy_socket(factory, resource->_socket)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_DELETION_FAILURE_s, "unicast socket");
        ok = false;
    }
    resource->_socket = QAVOsapiSocket_INVALID;
    return VORN_Transport_Udp_closeInterfaceSockets(&resource->_multicastSockets, me->_interfacesCount,
                                                    VORN_Transport_UDPv4_destroySocketI, me,
                                                    VORN_TRANSPORT_UDPv4_SUBMODULE, methodName) &&
           ok;
}

// One socket per multicast-capable interface, each marked with the type of service.
bool VORN_Transport_UDPv4_createOwnMulticastSockets(VORN_Transport_UDPv4 *me,
                                                    VORN_Transport_UDPv4_SendResource *resource, bool setTos,
                                                    uint32_t tos) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_create_sendresource_srEA";
    int32_t created = 0;
    if (!VORN_Transport_Udp_createInterfaceSockets(
            &resource->_multicastSockets, me->_interfacesCount, me->_interfaceFlags,
            VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST, VORN_Transport_UDPv4_createInterfaceSocketI,
            VORN_Transport_UDPv4_printInterfaceI, me, &created, VORN_TRANSPORT_UDPv4_SUBMODULE,
            METHOD_NAME)) {
        return false;
    }
    if (created == 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE);
        return false;
    }
    for (int32_t i = 0; setTos && i < me->_interfacesCount; ++i) {
        if (resource->_multicastSockets[i] != QAVOsapiSocket_INVALID) {
            VORN_Transport_UDPv4_setTos(resource->_multicastSockets[i], tos);
        }
    }
    return true;
}

// VORN_Transport_UDPv4_isMulticastAddress on whole words, as every send asks it: an address
// of the IPv6 multicast range (first octet 0xFF), or an IPv4 one (224.0.0.0/4) held after
// twelve zero octets.
bool VORN_Transport_UDPv4_isMulticastDestination(const QAVNetioAddress *address) {
    const uint8_t *octets = address->octets;
    if (octets[0] == 0xFF) {
        return true;
    }
    uint32_t words[3];
    memcpy(words, octets, sizeof(words));
    return (words[0] | words[1] | words[2]) == 0 && (octets[sizeof(words)] & 0xF0) == 0xE0;
}

}  // namespace

uint32_t VORN_Transport_UDPv4_mapLocalAddress(const VORN_Transport_UDPv4 *transport,
                                              const QAVNetioAddress *address) {
    uint32_t ipv4 = QAVNetioAddress_getIpv4(address);
    for (int32_t i = 0; i < transport->_interfacesCount; ++i) {
        if (QAVNetioAddress_getIpv4(&transport->_interfaces[i].address) == ipv4) {
            return transport->_property.ignore_loopback_interface > 0 ? 0
                                                                      : VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS;
        }
    }
    return ipv4;
}

uint32_t VORN_Transport_UDPv4_priorityToTos(const VORN_Transport_UDPv4_Property *property, int32_t priority) {
    uint32_t mask = property->transport_priority_mask;
    uint32_t value = (uint32_t)priority & mask;
    // Keeps value * (high - low) within 32 bits for the usual one-octet type of service.
    while (mask > 0xffff) {
        value >>= 4;
        mask >>= 4;
    }
    uint32_t low = property->transport_priority_mapping_low;
    uint32_t high = property->transport_priority_mapping_high;
    if (mask == 0) {
        return low;
    }
    return low + (value * (high - low)) / mask;
}

bool VORN_Transport_UDPv4_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *destinationAddress, uint32_t destinationPort, int32_t,
                               const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_send";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    const VORN_Transport_UDPv4_SendResource *resource =
        (const VORN_Transport_UDPv4_SendResource *)sendResource;

    // Nearly every send goes to the destination its resource was made for and connected to:
    // that one was mapped then, to an address that is not 0, with interfaces.
    const bool requested =
        resource != nullptr && resource->_connectedSocket != QAVOsapiSocket_INVALID &&
        destinationPort == resource->_destinationPort &&
        memcmp(destinationAddress->octets, resource->_requestedAddress.octets, sizeof(QAVNetioAddress)) == 0;
    const bool multicast = !requested && VORN_Transport_UDPv4_isMulticastDestination(destinationAddress);
    const uint32_t address = requested   ? resource->_destinationAddress
                             : multicast ? QAVNetioAddress_getIpv4(destinationAddress)
                                         : VORN_Transport_UDPv4_mapLocalAddress(me, destinationAddress);
    if (address == 0 || me->_interfacesCount == 0) {
        return true;
    }
    int32_t sent = 0;
    if (!multicast && resource != nullptr && resource->_connectedSocket != QAVOsapiSocket_INVALID &&
        address == resource->_destinationAddress && destinationPort == resource->_destinationPort &&
        VORN_Transport_UDPv4_sendConnected(resource->_connectedSocket, buffers, bufferCount, &sent)) {
        VORN_Transport_UDPv4_logSent(worker, sent, address, destinationPort);
        return true;
    }
    struct sockaddr_in to;
    VORN_Transport_UDPv4_makeSocketAddress(&to, address, destinationPort);

    int64_t total = 0;
    sent = VORN_Transport_Udp_sendGathered(
        multicast, resource != nullptr ? resource->_socket : QAVOsapiSocket_INVALID,
        resource != nullptr ? resource->_multicastSockets : nullptr, me->_multicastSockets,
        me->_interfacesCount, me->_unicastSocket, buffers, bufferCount, (const struct sockaddr *)&to,
        (int32_t)sizeof(to), &total);
    if (sent == VORN_TRANSPORT_UDP_SEND_NO_SOCKET) {
        return true;
    }
    if (sent != total) {
        VORN_Transport_UDPv4_logOsFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "WSASendTo");
    }
    VORN_Transport_UDPv4_logSent(worker, sent, address, destinationPort);
    return true;
}

bool VORN_Transport_UDPv4_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_create_sendresource_srEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    const VORN_Transport_UDPv4_Property *property = &me->_property;

    const bool multicast = VORN_Transport_UDPv4_isMulticastDestination(destinationAddress);
    if (multicast ? !property->multicast_enabled : !property->unicast_enabled) {
        return false;
    }
    VORN_Transport_UDPv4_SendResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_UDPv4_SendResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(VORN_Transport_UDPv4_SendResource));
        return false;
    }
    resource->_socket = QAVOsapiSocket_INVALID;
    resource->_multicastSockets = nullptr;
    resource->_destinationAddress = 0;
    resource->_destinationPort = destinationPort;
    resource->_connectedSocket = QAVOsapiSocket_INVALID;
    resource->_requestedAddress = *destinationAddress;

    bool ok = true;
    if (transportPriority != 0) {
        bool setTos = property->transport_priority_mask != 0;
        uint32_t tos = setTos ? VORN_Transport_UDPv4_priorityToTos(property, transportPriority) : 0;
        if (multicast) {
            ok = VORN_Transport_UDPv4_createOwnMulticastSockets(me, resource, setTos, tos);
        } else {
            VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
            resource->_socket = factory->create_send_socket(factory, &resource->_port, me, nullptr);
            if (resource->_socket == QAVOsapiSocket_INVALID) {
                QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                             METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "socket");
                ok = false;
            } else if (setTos) {
                VORN_Transport_UDPv4_setTos(resource->_socket, tos);
            }
        }
    }
    resource->_transportPriority = transportPriority;
    if (ok && !multicast) {
        uint32_t mapped = VORN_Transport_UDPv4_mapLocalAddress(me, destinationAddress);
        resource->_destinationAddress = mapped;
        if (mapped != 0) {
            if (property->send_ping) {
                VORN_Transport_UDPv4_sendPing(me, mapped, destinationPort);
            }
            if (transportPriority == 0) {
                VORN_Transport_UDPv4_connectSendResource(me, resource);
            }
        } else if (property->ignore_loopback_interface == 0) {
            ok = false;
        }
    }
    if (!ok) {
        VORN_Transport_UDPv4_closeSendResourceSockets(me, resource, METHOD_NAME);
        QAVOsapiHeap_freeStructure(resource);
        return false;
    }
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &VORN_TRANSPORT_UDPv4_CREATED_SEND_Xd, QAVNetioAddress_getIpv4(destinationAddress),
                 (int)destinationPort);
    *sendResourceOut = resource;
    return true;
}

bool VORN_Transport_UDPv4_share_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t transportPriority) {
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    const VORN_Transport_UDPv4_SendResource *resource =
        (const VORN_Transport_UDPv4_SendResource *)sendResource;
    const VORN_Transport_UDPv4_Property *property = &me->_property;

    if (VORN_Transport_UDPv4_isMulticastAddress(destinationAddress)) {
        return property->multicast_enabled && transportPriority == resource->_transportPriority;
    }
    if (!property->unicast_enabled || transportPriority != resource->_transportPriority) {
        return false;
    }
    uint32_t mapped = VORN_Transport_UDPv4_mapLocalAddress(me, destinationAddress);
    const bool ownDestination =
        mapped == resource->_destinationAddress && destinationPort == resource->_destinationPort;
    // Another destination: its own resource connects to it, while the budget lasts.
    if (!ownDestination && (resource->_connectedSocket != QAVOsapiSocket_INVALID ||
                            VORN_Transport_UDPv4_wouldConnect(me, mapped, transportPriority))) {
        return false;
    }
    // The destination taken gets the ping as with a new resource.
    if (mapped != 0 && property->send_ping) {
        VORN_Transport_UDPv4_sendPing(me, mapped, destinationPort);
    }
    return true;
}

void VORN_Transport_UDPv4_destroy_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_SendResource sendResource) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_destroy_sendresource_srEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    VORN_Transport_UDPv4_SendResource *resource = (VORN_Transport_UDPv4_SendResource *)sendResource;
    VORN_Transport_UDPv4_closeSendResourceSockets(me, resource, METHOD_NAME);
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &VORN_TRANSPORT_UDPv4_DELETED_SEND);
    QAVOsapiHeap_freeStructure(resource);
}
