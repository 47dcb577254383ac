// UDPv6 receiving: receive resources, receive and unblock.
//
// A receive resource is one socket on one port, serviced by one receive thread at a time. It
// is a multicast resource only for an IPv6 group (octet 0 is 0xFF): an address of the IPv4
// multicast form cannot be joined on an IPv6 socket, so such a resource is a plain unicast
// one that ignores the address. The unblock message travels from the transport's default
// socket to ::1 at the resource's port (and first to its group), so the blocked thread wakes
// through the socket it is blocked on.

#include <netinet/in.h>

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv6.h"

namespace {

bool VORN_Transport_UDPv6_receivesNonBlocking(const VORN_Transport_UDPv6 *me) {
    return (me->_property.parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) != 0;
}

bool VORN_Transport_UDPv6_isGroup(const QAVNetioAddress *address) {
    return address != nullptr && address->octets[0] == 0xFF;
}

void VORN_Transport_UDPv6_logUnknownMessage(const char *methodName, int32_t port,
                                            const struct sockaddr *from) {
    const struct sockaddr_in6 *sender = (const struct sockaddr_in6 *)from;
    QAVNetioAddress address;
    memcpy(address.octets, &sender->sin6_addr, sizeof(address.octets));
    char text[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(&address, text, (int32_t)sizeof(text));
    QAVLog_print("%s: got unknown message on port %u from host %s port %u\n", methodName, (unsigned)port,
                 text, (unsigned)ntohs(sender->sin6_port));
}

bool VORN_Transport_UDPv6_sendUnblockMessage(VORN_Transport_UDPv6 *me, const QAVNetioAddress *address,
                                             int32_t port) {
    struct sockaddr_in6 to;
    memset(&to, 0, sizeof(to));
    to.sin6_family = AF_INET6;
    to.sin6_port = htons((uint16_t)port);
    memcpy(&to.sin6_addr, address->octets, sizeof(address->octets));
    if (QAVOsapiSocket_sendTo(me->_unicastSocket, (const char *)me->_unblockMessage,
                              VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE, (const struct sockaddr *)&to,
                              (int32_t)sizeof(to)) != VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR,
                                        "VORN_Transport_UDPv6_unblock_receive_rrEA", "sendto");
        return false;
    }
    return true;
}

}  // namespace

int32_t VORN_Transport_UDPv6_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *buffer,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_receive_rEA";
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    const VORN_Transport_UDPv6_RecvResource *resource =
        (const VORN_Transport_UDPv6_RecvResource *)recvResource;
    struct sockaddr_in6 from;
    memset(&from, 0, sizeof(from));
    const VORN_Transport_UdpReceiveSource source = {
        resource->_socket,
        resource->_port,
        VORN_Transport_UDPv6_receivesNonBlocking(me),
        me->_unblockMessage,
        (struct sockaddr *)&from,
        (int32_t)sizeof(from),
        VORN_Transport_UDPv6_logUnknownMessage,
        VORN_TRANSPORT_UDPv6_SUBMODULE,
        METHOD_NAME,
        &resource->_stopped,
    };
    const int32_t result = VORN_Transport_Udp_receive(&source, messageOut, buffer, worker);
    if (result == VORN_TRANSPORT_RECEIVE_OK && messageOut->buffer.length > 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                     METHOD_NAME, &VORN_TRANSPORT_UDPv6_RECEIVED_sd, VORN_Transport_Udp_workerName(worker),
                     (int)messageOut->buffer.length);
    }
    return result;
}

// Wakes the resource's thread without ending the socket: the unblock message to the port on
// loopback and, for a group's socket, to the group.
static bool VORN_Transport_UDPv6_sendUnblockMessages(VORN_Transport_UDPv6 *me,
                                                     const VORN_Transport_UDPv6_RecvResource *resource) {
    if (resource->_isMulticast &&
        !VORN_Transport_UDPv6_sendUnblockMessage(me, &resource->_multicastAddress, resource->_port)) {
        return false;
    }
    QAVNetioAddress loopback{};
    loopback.octets[QAVNetioAddress_LENGTH - 1] = 1;
    return VORN_Transport_UDPv6_sendUnblockMessage(me, &loopback, resource->_port);
}

bool VORN_Transport_UDPv6_unblock_receive_rrEA(VORN_Transport_Plugin *plugin,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    VORN_Transport_UDPv6_RecvResource *resource = (VORN_Transport_UDPv6_RecvResource *)recvResource;
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                 "VORN_Transport_UDPv6_unblock_receive_rrEA", &VORN_TRANSPORT_UDPv4_SIGNALLING_sX,
                 VORN_Transport_Udp_workerName(worker), (unsigned)resource->_port);
    // Through the table the unblock comes only when the resource has lost its last entry port
    // and is about to go. A group's port is shared with the other participants of the host.
    if (resource->_isMulticast && VORN_Transport_Udp_stopReceiving(
                                      resource->_socket, &resource->_stopped, VORN_TRANSPORT_UDPv6_SUBMODULE,
                                      "VORN_Transport_UDPv6_unblock_receive_rrEA")) {
        return true;
    }
    return VORN_Transport_UDPv6_sendUnblockMessages((VORN_Transport_UDPv6 *)plugin, resource);
}

bool VORN_Transport_UDPv6_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_create_recvresource_rrEA";
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    const VORN_Transport_UDPv6_Property *property = &me->_property;

    const bool multicast = VORN_Transport_UDPv6_isGroup(multicastAddress);
    if (multicast ? !property->multicast_enabled : !property->unicast_enabled) {
        return false;
    }
    // The socket first: a resource is only allocated for a socket that exists.
    VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
    int32_t boundPort = (int32_t)*port;
    const QAVOsapiSocket socket =
        factory->create_receive_socket(factory, &boundPort, me, multicast ? multicastAddress : nullptr);
    if (socket == QAVOsapiSocket_INVALID) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "socket");
        return false;
    }
    VORN_Transport_UDPv6_RecvResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_UDPv6_RecvResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(VORN_Transport_UDPv6_RecvResource));
        factory->destroy_socket(factory, socket);
        return false;
    }
    resource->_socket = socket;
    resource->_port = boundPort;
    resource->_stopped.store(false);
    resource->_isMulticast = multicast;
    resource->_multicastAddress = multicast ? *multicastAddress : QAVNetioAddress{};
    *port = (uint32_t)boundPort;
    *recvResourceOut = resource;
    return true;
}

void VORN_Transport_UDPv6_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource) {
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    VORN_Transport_UDPv6_RecvResource *resource = (VORN_Transport_UDPv6_RecvResource *)recvResource;
    VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
    if (!factory->destroy_socket(factory, resource->_socket)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR,
                     "VORN_Transport_UDPv6_destroy_recvresource_rrEA", &QAVLOG_DELETION_FAILURE_s, "socket");
    }
    QAVOsapiHeap_freeStructure(resource);
}

bool VORN_Transport_UDPv6_share_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress, int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_share_recvresource_rrEA";
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    const VORN_Transport_UDPv6_RecvResource *resource =
        (const VORN_Transport_UDPv6_RecvResource *)recvResource;

    const VORN_Transport_UdpShareDecision decision = VORN_Transport_Udp_decideShare(
        resource->_port, port, VORN_Transport_UDPv6_isGroup(multicastAddress), resource->_isMulticast);
    // A stopped socket receives nothing more: the entry port gets a resource of its own.
    if (resource->_stopped.load() || decision == VORN_TRANSPORT_UDP_SHARE_REFUSE) {
        return false;
    }
    if (decision != VORN_TRANSPORT_UDP_SHARE_JOIN) {
        return true;
    }
    // Unblocked first, unless receives never block: the memberships change under its thread,
    // whose socket stays.
    const bool unblocked = VORN_Transport_UDPv6_receivesNonBlocking(me) ||
                           VORN_Transport_UDPv6_sendUnblockMessages(me, resource);
    const int32_t joined = unblocked ? VORN_Transport_UDPv6_joinMulticastGroup(
                                           me, resource->_socket, multicastAddress, METHOD_NAME, nullptr)
                                     : 0;
    return VORN_Transport_Udp_finishShare(unblocked, joined, VORN_TRANSPORT_UDPv6_SUBMODULE, METHOD_NAME);
}

bool VORN_Transport_UDPv6_unshare_recvresource_rrEA(VORN_Transport_Plugin *,
                                                    VORN_Transport_RecvResource recvResource, uint32_t port,
                                                    const QAVNetioAddress *multicastAddress, int32_t) {
    const VORN_Transport_UDPv6_RecvResource *resource =
        (const VORN_Transport_UDPv6_RecvResource *)recvResource;
    return VORN_Transport_Udp_unshareRecvResource(
        resource->_port, port, VORN_Transport_UDPv6_isGroup(multicastAddress), resource->_isMulticast,
        VORN_TRANSPORT_UDPv6_SUBMODULE, "VORN_Transport_UDPv6_unshare_recvresource_rrEA");
}
