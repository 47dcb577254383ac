// The default socket factory of the UDPv6 transport, binding, and joining groups.
//
// The default unicast socket stays unbound until it is needed bound (multicast enabled: see
// the interface initialisation); per-interface sockets are bound at once so their multicast
// interface, hop limit and loopback can be set. Receive sockets of a group reuse the address,
// and join the group by interface index on every multicast-capable interface.

#include <netinet/in.h>

#include <cstring>

#include "platform/log/common_messages.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv6.h"

namespace {

void VORN_Transport_UDPv6_logSetOptionFailure(uint32_t level, const char *methodName, const char *option) {
    VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, level, methodName, option);
}

// The port stays 0: joining takes the group's address alone, and the interface is given separately
// by index.
void VORN_Transport_UDPv6_makeGroupAddress(struct sockaddr_in6 *out, const QAVNetioAddress *group) {
    memset(out, 0, sizeof(*out));
    out->sin6_family = AF_INET6;
    memcpy(&out->sin6_addr, group->octets, sizeof(group->octets));
}

// interfaceIndex chooses the kind of socket. Null gives the plain one, returned unbound; an index
// gives one that sends to groups through that interface. Failing to open the socket or to set the
// multicast interface gives QAVOsapiSocket_INVALID, while a failure of the other options is only
// logged and the socket is kept.
QAVOsapiSocket VORN_Transport_UDPv6_SocketFactory_createSendSocket(VORN_Transport_UDPv6_SocketFactory *,
                                                                   VORN_Transport_UDPv6 *transport,
                                                                   const uint32_t *interfaceIndex) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_SocketFactory_create_send_socket";
    const VORN_Transport_UDPv6_Property *property = &transport->_property;

    QAVOsapiSocket socket = QAVOsapiSocket_create(QAVOsapiSocket_KIND_UDP_V6);
    if (socket == QAVOsapiSocket_INVALID) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                                        "socket");
        return QAVOsapiSocket_INVALID;
    }
    // A socket left blocking only blocks a sender a little longer: not a reason to fail.
    if ((property->send_blocking == VORN_TRANSPORT_UDPv4_BLOCKING_NEVER ||
         (property->send_blocking == VORN_TRANSPORT_UDPv4_BLOCKING_UNICAST_ONLY &&
          interfaceIndex != nullptr)) &&
        QAVOsapiSocket_setBlocking(socket, 0) != 0) {
        VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "BLOCK");
    }
    if (property->send_socket_buffer_size != VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT &&
        VORN_Transport_Udp_setIntOption(socket, true, QAVOsapiSocket_OPTION_SEND_BUFFER_SIZE,
                                        property->send_socket_buffer_size) != 0) {
        VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "SENDBUF");
    }
    if (interfaceIndex == nullptr) {
        return socket;
    }
    VORN_Transport_UDPv6_Socket_bind(socket, 0);
    // Fatal, unlike the options around it: without it the system would choose the interface, and
    // datagrams meant for this one could leave by another. The option takes the interface's index,
    // as IPv6 expects, not an address.
    if (VORN_Transport_Udp_setIntOption(socket, true, QAVOsapiSocket_OPTION_MULTICAST_INTERFACE,
                                        (int32_t)*interfaceIndex) != 0) {
        VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "MULTICAST_IF");
        QAVOsapiSocket_close(socket);
        return QAVOsapiSocket_INVALID;
    }
    if (VORN_Transport_Udp_setIntOption(socket, true, QAVOsapiSocket_OPTION_MULTICAST_TTL,
                                        property->multicast_ttl) != 0) {
        VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "MULTICAST_TTL");
    }
    // Only switching off needs a call, as a new socket has multicast loopback on by default.
    if (property->multicast_loopback_disabled &&
        VORN_Transport_Udp_setIntOption(socket, true, QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK, 0) != 0) {
        VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "MULTICAST_LOOPBACK off");
    }
    return socket;
}

// port is read as the port wanted and written with the one bound, on success only; on failure the
// caller's value is unchanged. A null multicastAddress gives a socket that joins nothing.
QAVOsapiSocket VORN_Transport_UDPv6_SocketFactory_createReceiveSocket(
    VORN_Transport_UDPv6_SocketFactory *, int32_t *port, VORN_Transport_UDPv6 *transport,
    const QAVNetioAddress *multicastAddress) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_SocketFactory_create_receive_socket";
    const VORN_Transport_UDPv6_Property *property = &transport->_property;

    int32_t boundPort = 0;
    QAVOsapiSocket socket = VORN_Transport_Udp_openReceiveSocket(
        true, *port, multicastAddress != nullptr, property->recv_socket_buffer_size,
        (property->parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) != 0,
        VORN_Transport_UDPv6_Socket_bind, &boundPort, VORN_TRANSPORT_UDPv6_SUBMODULE, METHOD_NAME);
    if (socket == QAVOsapiSocket_INVALID) {
        return QAVOsapiSocket_INVALID;
    }
    if (multicastAddress != nullptr) {
        // Holds an index only when the join returns -1, the one case in which it is used below to
        // look up the interface.
        int32_t failedInterface = -1;
        int32_t joined = VORN_Transport_UDPv6_joinMulticastGroup(transport, socket, multicastAddress,
                                                                 METHOD_NAME, &failedInterface);
        // 1 means joined on all multicast-capable interfaces, 0 that there is no such interface,
        // -1 that one of them refused the group.
        if (joined <= 0) {
            // The print calls below take no level, so the mask is checked once for all of them.
            if (QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE,
                                 QAVLog_LEVEL_ERROR)) {
                if (joined < 0) {
                    QAVLog_printMessage(METHOD_NAME, &QAVLOG_ANY_s,
                                        "Multicast address may have already been added to interface.");
                    QAVNetioAddress_print(multicastAddress, "group", 0);
                    QAVNetioAddress_print(&transport->_interfaces[failedInterface].address, "interface", 0);
                } else {
                    QAVLog_printMessage(METHOD_NAME, &QAVLOG_ANY_s,
                                        VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE);
                }
            }
            // Closing also drops the memberships already gained on earlier interfaces.
            QAVOsapiSocket_close(socket);
            return QAVOsapiSocket_INVALID;
        }
    }
    *port = boundPort;
    return socket;
}

// An invalid handle counts as already destroyed, which lets cleanup code pass the socket field of
// a half-made resource without looking at it first.
bool VORN_Transport_UDPv6_SocketFactory_destroySocket(VORN_Transport_UDPv6_SocketFactory *,
                                                      QAVOsapiSocket socket) {
    if (socket == QAVOsapiSocket_INVALID) {
        return true;
    }
    if (QAVOsapiSocket_close(socket) != 0) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR,
                                        "VORN_Transport_UDPv6_SocketFactory_destroy_socket", "close");
        return false;
    }
    return true;
}

// Filled by position, so the order has to follow the fields of the structure. One object serves
// all transports that use the default factory, which works because the three functions ignore
// their factory argument and keep no state.
VORN_Transport_UDPv6_SocketFactory VORN_Transport_UDPv6_g_defaultSocketFactory = {
    VORN_Transport_UDPv6_SocketFactory_createSendSocket,
    VORN_Transport_UDPv6_SocketFactory_createReceiveSocket,
    VORN_Transport_UDPv6_SocketFactory_destroySocket,
};

}  // namespace

// The pointer is to a static object: it stays valid for the whole program and must not be freed.
VORN_Transport_UDPv6_SocketFactory *VORN_Transport_UDPv6_SocketFactory_getDefault(void) {
    return &VORN_Transport_UDPv6_g_defaultSocketFactory;
}

// Passed by address to VORN_Transport_Udp_openReceiveSocket, so its signature has to stay the one
// expected there. Port 0 asks the system for a free port, as the per-interface send sockets do.
int32_t VORN_Transport_UDPv6_Socket_bind(QAVOsapiSocket socket, int32_t port) {
    return VORN_Transport_Udp_bind(socket, port, true, VORN_TRANSPORT_UDPv6_SUBMODULE,
                                   "VORN_Transport_UDPv6_Socket_bind");
}

// Stops at the first interface that refuses, with its index in failedInterfaceOut, and leaves
// earlier memberships in place, so the caller has to close the socket or live with a partial join.
// With three interfaces of which 0 and 2 are multicast-capable, success counts 2 and returns 1; a
// refusal by the last returns -1 and index 2.
int32_t VORN_Transport_UDPv6_joinMulticastGroup(VORN_Transport_UDPv6 *transport, QAVOsapiSocket socket,
                                                const QAVNetioAddress *group, const char *methodName,
                                                int32_t *failedInterfaceOut) {
    struct sockaddr_in6 groupAddress;
    VORN_Transport_UDPv6_makeGroupAddress(&groupAddress, group);
    int32_t joined = 0;
    for (int32_t i = 0; i < transport->_interfacesCount; ++i) {
        if ((transport->_interfaceFlags[i] & VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST) == 0) {
            continue;
        }
        if (QAVOsapiSocket_multicastAdd(socket, (const struct sockaddr *)&groupAddress,
                                        transport->_interfaceIndices[i]) != 0) {
            VORN_Transport_UDPv6_logSetOptionFailure(QAVLog_LEVEL_ERROR, methodName, "ADD_MEMBERSHIP");
            if (failedInterfaceOut != nullptr) {
                *failedInterfaceOut = i;
            }
            return -1;
        }
        ++joined;
    }
    return joined > 0 ? 1 : 0;
}
