// UDPv6 sending: send resources, the RTPS ping towards unicast destinations, and send.
//
// As in UDPv4, a send resource of priority 0 owns no socket and sends through the transport's
// default and per-interface sockets; a non-zero priority only buys sockets of its own (IPv6
// sockets get no type of service here). IPv4-mapped destinations are refused unless the
// property enables them. Unlike UDPv4, a datagram the system does not take whole makes send
// return FALSE.

#include <netinet/in.h>

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv6.h"

namespace {

// The memset leaves the flow label and scope id zero, so the address itself names no interface.
// The octets are copied as they stand, already in network order; only the port is converted. The
// cast keeps the low 16 bits: port 7411 goes out as octets 1C F3, while 65536 would become 0.
void VORN_Transport_UDPv6_makeSocketAddress(struct sockaddr_in6 *out, const QAVNetioAddress *address,
                                            uint32_t port) {
    memset(out, 0, sizeof(*out));
    out->sin6_family = AF_INET6;
    out->sin6_port = htons((uint16_t)port);
    memcpy(&out->sin6_addr, address->octets, sizeof(address->octets));
}

// The ping towards a unicast destination, unless it is an own address that is not reached.
void VORN_Transport_UDPv6_pingUnicast(VORN_Transport_UDPv6 *me, const QAVNetioAddress *destination,
                                      uint32_t port) {
    QAVNetioAddress mapped;
    // Same mapping as in send, so the ping and the later datagrams go to the same address, and a
    // destination that send would skip gets no ping either.
    if (!VORN_Transport_UDPv6_mapLocalAddress(me, destination, &mapped)) {
        return;
    }
    struct sockaddr_in6 to;
    VORN_Transport_UDPv6_makeSocketAddress(&to, &mapped, port);
    // The ping leaves through the transport's default unicast socket even when the resource has a
    // socket of its own. A short or failed send is logged as a warning and goes no further:
    // neither create nor share looks at the outcome.
    if (QAVOsapiSocket_sendTo(me->_unicastSocket, (const char *)VORN_TRANSPORT_UDPv4_PING,
                              VORN_TRANSPORT_UDPv4_PING_SIZE, (const struct sockaddr *)&to,
                              (int32_t)sizeof(to)) != VORN_TRANSPORT_UDPv4_PING_SIZE) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING,
                                        "VORN_Transport_UDPv6_sendPing", "sendto");
    }
}

// Refused destination kinds: nothing is made for them and nothing is logged.
bool VORN_Transport_UDPv6_acceptsDestination(const VORN_Transport_UDPv6 *me,
                                             const QAVNetioAddress *destination, bool multicast) {
    const VORN_Transport_UDPv6_Property *property = &me->_property;
    // A mapped address has the form ::ffff:10.0.0.1. It is tested first, so with enable_v4mapped
    // off it is refused even when unicast is enabled.
    if (VORN_Transport_UDPv6_isIpv4MappedAddress(destination) && !property->enable_v4mapped) {
        return false;
    }
    return multicast ? property->multicast_enabled != 0 : property->unicast_enabled != 0;
}

// Closes the resource's own sockets.
void VORN_Transport_UDPv6_closeSendResourceSockets(VORN_Transport_UDPv6 *me,
                                                   VORN_Transport_UDPv6_SendResource *resource,
                                                   const char *methodName) {
    VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
    // Called for a resource without a socket as well: the default factory reports success for
    // QAVOsapiSocket_INVALID, so a resource of priority 0 closes without a logged error. Another
    // factory put in _socketFactory has to do the same.
    if (!factory->destroy_socket(factory, resource->_socket)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_DELETION_FAILURE_s, "unicast socket");
    }
    // Forgotten even when the close failed, so that the handle is not closed a second time, when
    // the system may have given its number to another socket.
    resource->_socket = QAVOsapiSocket_INVALID;
    VORN_Transport_Udp_closeInterfaceSockets(&resource->_multicastSockets, me->_interfacesCount,
                                             VORN_Transport_UDPv6_destroySocketI, me,
                                             VORN_TRANSPORT_UDPv6_SUBMODULE, methodName);
}

// One socket of the resource's own per multicast-capable interface.
bool VORN_Transport_UDPv6_createOwnMulticastSockets(VORN_Transport_UDPv6 *me,
                                                    VORN_Transport_UDPv6_SendResource *resource,
                                                    const char *methodName) {
    int32_t created = 0;
    // A failure returns without undoing anything, since the caller closes whatever the resource
    // holds by then.
    if (!VORN_Transport_Udp_createInterfaceSockets(
            &resource->_multicastSockets, me->_interfacesCount, me->_interfaceFlags,
            VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST, VORN_Transport_UDPv6_createInterfaceSocketI,
            VORN_Transport_UDPv6_printInterfaceI, me, &created, VORN_TRANSPORT_UDPv6_SUBMODULE, methodName)) {
        return false;
    }
    // The helper can succeed without making a socket, when no interface is multicast-capable; such
    // a resource is refused instead of being kept with nothing of its own to send through.
    if (created == 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_ANY_s, VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE);
        return false;
    }
    return true;
}

}  // namespace

// The destination comes with each call, so one resource can serve many destinations. The address
// is mapped, turned into a socket address and given with the candidate sockets to
// VORN_Transport_Udp_sendGathered. True also covers the case in which nothing was sent on purpose.
bool VORN_Transport_UDPv6_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *destinationAddress, uint32_t destinationPort, int32_t,
                               const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *) {
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    const VORN_Transport_UDPv6_SendResource *resource =
        (const VORN_Transport_UDPv6_SendResource *)sendResource;

    const bool multicast = VORN_Transport_UDPv6_isMulticastAddress(destinationAddress);
    // Starts as a copy because a group address is not mapped: multicast goes to the destination as
    // given, and only a unicast address may be replaced.
    QAVNetioAddress address = *destinationAddress;
    if (!multicast && !VORN_Transport_UDPv6_mapLocalAddress(me, destinationAddress, &address)) {
        return true;  // an own address, and the loopback is not to be used
    }
    struct sockaddr_in6 to;
    VORN_Transport_UDPv6_makeSocketAddress(&to, &address, destinationPort);

    // Without a resource (or with one of priority 0) the transport's own sockets carry it.
    const QAVOsapiSocket ownSocket = resource != nullptr ? resource->_socket : QAVOsapiSocket_INVALID;
    const QAVOsapiSocket *ownMulticastSockets = resource != nullptr ? resource->_multicastSockets : nullptr;
    int64_t total = 0;
    const int32_t sent = VORN_Transport_Udp_sendGathered(
        multicast, ownSocket, ownMulticastSockets, me->_multicastSockets, me->_interfacesCount,
        me->_unicastSocket, buffers, bufferCount, (const struct sockaddr *)&to, (int32_t)sizeof(to), &total);
    // With 1500 octets in the buffers, a result of 1200 fails just as a negative one does.
    if (sent != total) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING,
                                        "VORN_Transport_UDPv6_send", "sendmsg");
        return false;
    }
    return true;
}

// Refusals come first, then the sockets a non-zero priority needs, then the ping. sendResourceOut
// is written only on success, so after false the caller has nothing to destroy.
bool VORN_Transport_UDPv6_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_create_sendresource_srEA";
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;

    const bool multicast = VORN_Transport_UDPv6_isMulticastAddress(destinationAddress);
    if (!VORN_Transport_UDPv6_acceptsDestination(me, destinationAddress, multicast)) {
        return false;
    }
    VORN_Transport_UDPv6_SendResource *resource = nullptr;
    if (QAVOsapiHeap_allocateStructure(&resource, VORN_Transport_UDPv6_SendResource) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(VORN_Transport_UDPv6_SendResource));
        return false;
    }
    // Set before any step that can fail, because closeSendResourceSockets below reads both fields
    // of a resource that is only partly made.
    resource->_socket = QAVOsapiSocket_INVALID;
    resource->_multicastSockets = nullptr;
    resource->_port = (int32_t)destinationPort;
    resource->_transportPriority = transportPriority;

    bool ok = true;
    // With priority 0 nothing is opened and ok stays true: send then finds no own socket and uses
    // the transport's.
    if (transportPriority != 0) {
        if (multicast) {
            ok = VORN_Transport_UDPv6_createOwnMulticastSockets(me, resource, METHOD_NAME);
        } else {
            VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
            // No interface index: the default factory then returns a plain socket, neither bound
            // nor given multicast options.
            resource->_socket = factory->create_send_socket(factory, me, nullptr);
            if (resource->_socket == QAVOsapiSocket_INVALID) {
                QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR,
                             METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "socket");
                ok = false;
            }
        }
    }
    if (!ok) {
        VORN_Transport_UDPv6_closeSendResourceSockets(me, resource, METHOD_NAME);
        QAVOsapiHeap_freeStructure(resource);
        return false;
    }
    // Only after the sockets exist, so a creation that fails sends no ping; a group gets none at
    // all.
    if (!multicast) {
        VORN_Transport_UDPv6_pingUnicast(me, destinationAddress, destinationPort);
    }
    *sendResourceOut = resource;
    return true;
}

// True means that the existing resource can carry the new destination as well. The caller must
// pass a resource: unlike send, this reads it without a null check. A refused kind of destination
// gives false before any ping, as in create.
bool VORN_Transport_UDPv6_share_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t transportPriority) {
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    const VORN_Transport_UDPv6_SendResource *resource =
        (const VORN_Transport_UDPv6_SendResource *)sendResource;

    const bool multicast = VORN_Transport_UDPv6_isMulticastAddress(destinationAddress);
    if (!VORN_Transport_UDPv6_acceptsDestination(me, destinationAddress, multicast)) {
        return false;
    }
    if (!multicast) {
        // A destination new to this resource gets the ping as a new resource would.
        VORN_Transport_UDPv6_pingUnicast(me, destinationAddress, destinationPort);
    }
    // Own sockets belong to a priority, not to a destination, so the priority alone is compared. A
    // resource made with priority 0 is shared with further requests of priority 0 and not with one
    // of priority 5.
    return transportPriority == resource->_transportPriority;
}

// The resource must come from create and is gone afterwards, so it may not be passed to send or
// share again. For priority 0 there is no socket to close and only the structure is freed.
void VORN_Transport_UDPv6_destroy_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_SendResource sendResource) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_destroy_sendresource_srEA";
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)plugin;
    VORN_Transport_UDPv6_SendResource *resource = (VORN_Transport_UDPv6_SendResource *)sendResource;
    VORN_Transport_UDPv6_closeSendResourceSockets(me, resource, METHOD_NAME);
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &VORN_TRANSPORT_UDPv4_DELETED_SEND);
    QAVOsapiHeap_freeStructure(resource);
}
