// UDPv4 receiving: receive resources, receive and unblock.
//
// A receive resource is one socket on one port, serviced by one receive thread at a time;
// _fromAddress is written only by that thread. The unblock message travels from the
// transport's default socket to the resource's own port (and group), so the blocked thread
// wakes through the socket it is blocked on. Control datagrams (at most 16 octets) are
// consumed here and never reach the caller: the transport's own unblock message ends the
// call with -1, anything else is dropped and the loop receives again.

#include <arpa/inet.h>

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv4.h"

namespace {

// Held in host byte order, as sendUnblockMessage applies htonl to the address it is given; a value
// already in network order would be swapped twice on a little-endian host.
constexpr uint32_t VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS = 0x7f000001;  // 127.0.0.1

// Handed to the shared receive loop as a callback in the source built by receive_rEA. It casts the
// generic address to sockaddr_in, so it fits only sockets whose sender address is IPv4.
void VORN_Transport_UDPv4_logUnknownMessage(const char *methodName, int32_t port,
                                            const struct sockaddr *from) {
    const struct sockaddr_in *sender = (const struct sockaddr_in *)from;
    // Host order puts the first octet in the top bits, so the shifts below print in reading order:
    // 0x7f000001 gives 127, 0, 0, 1.
    const uint32_t address = ntohl(sender->sin_addr.s_addr);
    QAVLog_print("%s: got unknown message on port %u from %u.%u.%u.%u:%u\n", methodName, (unsigned)port,
                 (unsigned)(address >> 24), (unsigned)((address >> 16) & 0xff),
                 (unsigned)((address >> 8) & 0xff), (unsigned)(address & 0xff),
                 (unsigned)ntohs(sender->sin_port));
}

// A receiver that does not block needs no datagram to wake it: share_recvresource then joins a
// group without sending one, and getWakePort reports no port.
bool VORN_Transport_UDPv4_receivesNonBlocking(const VORN_Transport_UDPv4 *me) {
    return (me->_property.parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) != 0;
}

// Takes address and port in host order and sends from the transport's default socket, not from the
// resource's, so the resource's socket sees an ordinary incoming datagram.
bool VORN_Transport_UDPv4_sendUnblockMessage(VORN_Transport_UDPv4 *me, uint32_t address, int32_t port) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(address);
    // The result is compared with the full message size, so a short count is a failure just like
    // an error return.
    if (QAVOsapiSocket_sendTo(me->_unicastSocket, (const char *)me->_unblockMessage,
                              VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE, (const struct sockaddr *)&to,
                              (int32_t)sizeof(to)) != VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                                        "VORN_Transport_UDPv4_unblock_receive_rrEA", "WSASendTo");
        return false;
    }
    return true;
}

}  // namespace

// Packs the resource's state into a source description and leaves the waiting, filtering and
// looping to the shared UDP code; its result is returned unchanged. The casts are unchecked, so
// plugin and resource must both belong to this transport.
int32_t VORN_Transport_UDPv4_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *buffer,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_receive_rEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    VORN_Transport_UDPv4_RecvResource *resource = (VORN_Transport_UDPv4_RecvResource *)recvResource;
    // The initialiser is positional, so its order must follow the fields of the struct.
    // _fromAddress and _stopped go in by address: the sender is written straight into the
    // resource, where the log below reads it, and a stop set by another thread during the call can
    // be seen.
    const VORN_Transport_UdpReceiveSource source = {
        resource->_socket,
        resource->_port,
        VORN_Transport_UDPv4_receivesNonBlocking(me),
        me->_unblockMessage,
        (struct sockaddr *)&resource->_fromAddress,
        (int32_t)sizeof(resource->_fromAddress),
        VORN_Transport_UDPv4_logUnknownMessage,
        VORN_TRANSPORT_UDPv4_SUBMODULE,
        METHOD_NAME,
        &resource->_stopped,
    };
    const int32_t result = VORN_Transport_Udp_receive(&source, messageOut, buffer, worker);
    // The sender address is read only after a successful receive with data; for any other result
    // it need not belong to this call.
    if (result == VORN_TRANSPORT_RECEIVE_OK && messageOut->buffer.length > 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                     METHOD_NAME, &VORN_TRANSPORT_UDPv4_RECEIVED_sdXd, VORN_Transport_Udp_workerName(worker),
                     (int)messageOut->buffer.length, (unsigned)ntohl(resource->_fromAddress.sin_addr.s_addr),
                     (int)ntohs(resource->_fromAddress.sin_port));
    }
    return result;
}

// Tries two ways in turn: a group resource is first stopped at its socket, and if that succeeds no
// datagram is sent. A unicast resource, or a group one whose stop failed, is woken by message.
bool VORN_Transport_UDPv4_unblock_receive_rrEA(VORN_Transport_Plugin *plugin,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker) {
    VORN_Transport_UDPv4_RecvResource *resource = (VORN_Transport_UDPv4_RecvResource *)recvResource;
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_PERIODIC,
                 "VORN_Transport_UDPv4_unblock_receive_rrEA", &VORN_TRANSPORT_UDPv4_SIGNALLING_sX,
                 VORN_Transport_Udp_workerName(worker), (unsigned)resource->_port);
    // Through the table the unblock comes only when the resource has lost its last entry port
    // and is about to go. A group's port is shared with the other participants of the host.
    if (resource->_isMulticast && VORN_Transport_Udp_stopReceiving(
                                      resource->_socket, &resource->_stopped, VORN_TRANSPORT_UDPv4_SUBMODULE,
                                      "VORN_Transport_UDPv4_unblock_receive_rrEA")) {
        return true;
    }
    return VORN_Transport_UDPv4_sendUnblockMessages((VORN_Transport_UDPv4 *)plugin, resource);
}

bool VORN_Transport_UDPv4_sendUnblockMessages(VORN_Transport_UDPv4 *me,
                                              const VORN_Transport_UDPv4_RecvResource *resource) {
    if (resource->_isMulticast &&
        !VORN_Transport_UDPv4_sendUnblockMessage(me, resource->_multicastAddress, resource->_port)) {
        return false;
    }
    return VORN_Transport_UDPv4_sendUnblockMessage(me, VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS,
                                                   resource->_port);
}

// Tells whether a receive on this resource can be woken knowing its port alone, and if so which
// port to give wakeReceive. On false, *port is left untouched.
bool VORN_Transport_UDPv4_getWakePort(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource recvResource,
                                      int32_t *port) {
    // The order of the tests matters: the null checks come before the first dereference, and
    // comparing the receive function proves the plugin is of this transport before it is cast to
    // read its property.
    if (plugin == nullptr || recvResource == nullptr ||
        plugin->receive_rEA != VORN_Transport_UDPv4_receive_rEA ||
        VORN_Transport_UDPv4_receivesNonBlocking((const VORN_Transport_UDPv4 *)plugin)) {
        return false;
    }
    const VORN_Transport_UDPv4_RecvResource *resource =
        (const VORN_Transport_UDPv4_RecvResource *)recvResource;
    // wakeReceive sends to loopback only and knows no group address, so a group resource has to go
    // through unblock_receive instead.
    if (resource->_isMulticast) {
        return false;
    }
    *port = resource->_port;
    return true;
}

// Does not check the plugin's type, so call it only with a plugin that getWakePort has accepted,
// and with the port it returned.
bool VORN_Transport_UDPv4_wakeReceive(VORN_Transport_Plugin *plugin, int32_t port) {
    return VORN_Transport_UDPv4_sendUnblockMessage((VORN_Transport_UDPv4 *)plugin,
                                                   VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS, port);
}

// *port is both input and output: the requested port goes in, the port actually bound comes out.
// On failure neither *port nor *recvResourceOut is written, and nothing allocated here is left
// behind.
bool VORN_Transport_UDPv4_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_create_recvresource_rrEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    const VORN_Transport_UDPv4_Property *property = &me->_property;

    // A null address, or one that is not a group, asks for a unicast resource.
    bool multicast = multicastAddress != nullptr && VORN_Transport_UDPv4_isMulticastAddress(multicastAddress);
    // Only the switch for the requested kind counts: with multicast disabled a unicast resource
    // can still be made, and the reverse.
    if (multicast ? !property->multicast_enabled : !property->unicast_enabled) {
        return false;
    }
    VORN_Transport_UDPv4_RecvResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_UDPv4_RecvResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(VORN_Transport_UDPv4_RecvResource));
        return false;
    }
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    // The factory works on a copy, so the caller's port keeps its value if no socket can be made.
    int32_t boundPort = (int32_t)*port;
    resource->_socket =
        factory->create_receive_socket(factory, &boundPort, me, multicast ? multicastAddress : nullptr);
    if (resource->_socket == QAVOsapiSocket_INVALID) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "socket");
        QAVOsapiHeap_freeStructure(resource);
        return false;
    }
    resource->_port = boundPort;
    // Must be clear before the resource is handed out, as share_recvresource refuses a resource
    // whose flag is set.
    resource->_stopped.store(false);
    resource->_isMulticast = multicast;
    // Kept in host order for the unblock message and the logs. The 0 of a unicast resource is
    // never used as a destination, since _isMulticast is tested first.
    resource->_multicastAddress = multicast ? QAVNetioAddress_getIpv4(multicastAddress) : 0;
    *port = (uint32_t)boundPort;
    if (multicast) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &VORN_TRANSPORT_UDPv4_CREATED_MULTICAST_RECV_Xd, resource->_multicastAddress, boundPort);
    } else {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &VORN_TRANSPORT_UDPv4_CREATED_UNICAST_RECV_d, boundPort);
    }
    *recvResourceOut = resource;
    return true;
}

// Wakes nobody itself. The receive thread must have left receive_rEA beforehand, because that call
// holds pointers into the structure freed here.
void VORN_Transport_UDPv4_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_destroy_recvresource_rrEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    VORN_Transport_UDPv4_RecvResource *resource = (VORN_Transport_UDPv4_RecvResource *)recvResource;
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    // A failed close is logged but does not stop the teardown; the structure is freed either way,
    // so the close cannot be retried through it.
    if (!factory->destroy_socket(factory, resource->_socket)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_DELETION_FAILURE_s, "socket");
    }
    if (resource->_isMulticast) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &VORN_TRANSPORT_UDPv4_DELETED_MULTICAST_RECV_Xd, resource->_multicastAddress,
                     resource->_port);
    } else {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &VORN_TRANSPORT_UDPv4_DELETED_UNICAST_RECV_d, resource->_port);
    }
    // Comes last because the log calls above still read the port and group address from the
    // resource.
    QAVOsapiHeap_freeStructure(resource);
}

// Decides whether an existing resource can also serve another entry port. False means the caller
// needs a separate resource; true means this one serves it, after joining the group if the
// decision asks for that.
bool VORN_Transport_UDPv4_share_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress, int32_t) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_share_recvresource_rrEA";
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)plugin;
    VORN_Transport_UDPv4_RecvResource *resource = (VORN_Transport_UDPv4_RecvResource *)recvResource;

    const bool isGroup =
        multicastAddress != nullptr && VORN_Transport_UDPv4_isMulticastAddress(multicastAddress);
    // Weighs the resource's port and kind against the requested ones; the socket is not touched
    // yet, so a refusal leaves it as it was.
    const VORN_Transport_UdpShareDecision decision =
        VORN_Transport_Udp_decideShare(resource->_port, port, isGroup, resource->_isMulticast);
    // A stopped socket receives nothing more: the entry port gets a resource of its own.
    if (resource->_stopped.load() || decision == VORN_TRANSPORT_UDP_SHARE_REFUSE) {
        return false;
    }
    // Refusal is already handled, so what remains here is sharing that needs no new membership,
    // and the socket stays as it is.
    if (decision != VORN_TRANSPORT_UDP_SHARE_JOIN) {
        return true;
    }
    // The socket's thread is woken before its memberships change under it; the socket stays.
    if (!VORN_Transport_UDPv4_receivesNonBlocking(me) &&
        !VORN_Transport_UDPv4_sendUnblockMessages(me, resource)) {
        // The wake failed, so the join is not attempted and the memberships are unchanged.
        return VORN_Transport_Udp_finishShare(false, 0, VORN_TRANSPORT_UDPv4_SUBMODULE, METHOD_NAME);
    }
    // _isMulticast and _multicastAddress are not updated by a join: a unicast resource that has
    // joined a group still counts as unicast and is woken over loopback.
    const int32_t joined = VORN_Transport_UDPv4_joinMulticastGroup(
        me, resource->_socket, QAVNetioAddress_getIpv4(multicastAddress), METHOD_NAME, nullptr);
    return VORN_Transport_Udp_finishShare(true, joined, VORN_TRANSPORT_UDPv4_SUBMODULE, METHOD_NAME);
}

// The shared helper gets only ports and kinds, neither the socket nor the group address, so this
// call leaves the socket's group memberships as they are.
bool VORN_Transport_UDPv4_unshare_recvresource_rrEA(VORN_Transport_Plugin *,
                                                    VORN_Transport_RecvResource recvResource, uint32_t port,
                                                    const QAVNetioAddress *multicastAddress, int32_t) {
    const VORN_Transport_UDPv4_RecvResource *resource =
        (const VORN_Transport_UDPv4_RecvResource *)recvResource;
    return VORN_Transport_Udp_unshareRecvResource(
        resource->_port, port,
        multicastAddress != nullptr && VORN_Transport_UDPv4_isMulticastAddress(multicastAddress),
        resource->_isMulticast, VORN_TRANSPORT_UDPv4_SUBMODULE,
        "VORN_Transport_UDPv4_unshare_recvresource_rrEA");
}
