// The default socket factory of the UDPv4 transport, binding, and joining groups.
//
// Send sockets are bound at once, so that the port a datagram leaves from is known (the
// default socket's port, a priority resource's own port). Receive sockets of a group reuse
// the address, so that several transports of the host receive one group on one port; the
// socket layer also restricts each to the groups it joined itself.

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv4.h"

namespace {

// Creates, configures and closes the transport's UDPv4 sockets through a table of three functions.
// A send socket is set up from the property and, when an interface is given, tied to that
// interface for multicast. A receive socket is opened by a helper of udp_common and then, for a
// group address, joined to the group on the multicast-capable interfaces. Where a required option
// or join fails, the socket is closed before the factory returns QAVOsapiSocket_INVALID, so the
// caller has nothing to release.
constexpr int32_t VORN_TRANSPORT_UDPv4_IPV4_OFFSET = 12;  // of the address octets

void VORN_Transport_UDPv4_logSetOptionFailure(uint32_t level, const char *methodName, const char *option) {
    VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, level, methodName, option);
}

void VORN_Transport_UDPv4_logOsFailure(uint32_t level, const char *methodName, const char *call) {
    VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, level, methodName, call);
}

int VORN_Transport_UDPv4_setIntOption(QAVOsapiSocket socket, int32_t option, int32_t value) {
    return VORN_Transport_Udp_setIntOption(socket, false, option, value);
}

// The interface decides the role: null gives the general socket, non-null a socket for multicast
// out of that interface. Failures that would change where or how datagrams leave are fatal, while
// tuning options only log a warning.
QAVOsapiSocket VORN_Transport_UDPv4_SocketFactory_createSendSocket(
    VORN_Transport_UDPv4_SocketFactory *, int32_t *boundPortOut, VORN_Transport_UDPv4 *transport,
    const VORN_Transport_Interface *interface) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_SocketFactory_create_send_socket";
    const VORN_Transport_UDPv4_Property *property = &transport->_property;

    QAVOsapiSocket socket = QAVOsapiSocket_create(QAVOsapiSocket_KIND_UDP_V4);
    if (socket == QAVOsapiSocket_INVALID) {
        VORN_Transport_UDPv4_logOsFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "socket");
        return QAVOsapiSocket_INVALID;
    }
    // UNICAST_ONLY lets the general socket block but not one tied to an interface. With that
    // setting a null interface skips this block, and a non-null one enters it.
    if (property->send_blocking == VORN_TRANSPORT_UDPv4_BLOCKING_NEVER ||
        (property->send_blocking == VORN_TRANSPORT_UDPv4_BLOCKING_UNICAST_ONLY && interface != nullptr)) {
        if (QAVOsapiSocket_setBlocking(socket, 0) != 0) {
            VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "setsockopt(BLOCK)");
            QAVOsapiSocket_close(socket);
            return QAVOsapiSocket_INVALID;
        }
    }
    // The OS_DEFAULT value is a marker, not a size, so it must not reach the option call.
    if (property->send_socket_buffer_size != VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT &&
        VORN_Transport_UDPv4_setIntOption(socket, QAVOsapiSocket_OPTION_SEND_BUFFER_SIZE,
                                          property->send_socket_buffer_size) != 0) {
        VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "SENDBUF");
    }
    // Port 0 lets the system pick a free port; the result tells the caller which one it got.
    int32_t boundPort = VORN_Transport_UDPv4_Socket_bind(socket, 0);
    if (boundPortOut != nullptr) {
        *boundPortOut = boundPort;
    }
    if (interface != nullptr) {
        // Without this option the routing table would choose the outgoing interface, and several
        // interface sockets could send through the same one.
        if (VORN_Transport_UDPv4_setMulticastInterface(socket, interface) != 0) {
            VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "MULTICAST_IF");
            QAVOsapiSocket_close(socket);
            return QAVOsapiSocket_INVALID;
        }
        if (VORN_Transport_UDPv4_setIntOption(socket, QAVOsapiSocket_OPTION_MULTICAST_TTL,
                                              property->multicast_ttl) != 0) {
            VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME, "MULTICAST_TTL");
        }
        // Loopback is only ever switched off here; otherwise the socket keeps the system's
        // setting.
        if (property->multicast_loopback_disabled &&
            VORN_Transport_UDPv4_setIntOption(socket, QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK, 0) != 0) {
            VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_WARNING, METHOD_NAME,
                                                     "MULTICAST_LOOPBACK off");
        }
    }
    return socket;
}

QAVOsapiSocket VORN_Transport_UDPv4_SocketFactory_createReceiveSocket(
    VORN_Transport_UDPv4_SocketFactory *, int32_t *port, VORN_Transport_UDPv4 *transport,
    const QAVNetioAddress *multicastAddress) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_SocketFactory_create_receive_socket";
    const VORN_Transport_UDPv4_Property *property = &transport->_property;

    // Kept apart from *port, which is written only on success, so a failed call leaves the
    // requested port as the caller set it.
    int32_t boundPort = 0;
    QAVOsapiSocket socket = VORN_Transport_Udp_openReceiveSocket(
        false, *port, multicastAddress != nullptr, property->recv_socket_buffer_size,
        (property->parent.properties_bitmap & VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE) != 0,
        VORN_Transport_UDPv4_Socket_bind, &boundPort, VORN_TRANSPORT_UDPv4_SUBMODULE, METHOD_NAME);
    if (socket == QAVOsapiSocket_INVALID) {
        return QAVOsapiSocket_INVALID;
    }
    if (multicastAddress != nullptr) {
        // The group is handled as a host-order integer; joinMulticastGroup converts it to network
        // order.
        uint32_t group = QAVNetioAddress_getIpv4(multicastAddress);
        int32_t failedInterface = -1;
        int32_t joined =
            VORN_Transport_UDPv4_joinMulticastGroup(transport, socket, group, METHOD_NAME, &failedInterface);
        // Both outcomes fail the call: 0 means that no interface was multicast-capable, -1 that a
        // join was refused. Only the latter sets failedInterface, so only that branch prints it.
        if (joined <= 0) {
            if (QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE,
                                 QAVLog_LEVEL_ERROR)) {
                if (joined < 0) {
                    QAVLog_printMessage(METHOD_NAME, &QAVLOG_ANY_s,
                                        "Multicast address may have already been added to interface.");
                    char text[16];
                    VORN_Transport_UDPv4_formatIpv4(text, sizeof(text), group);
                    QAVLog_print("group %s\n", text);
                    VORN_Transport_UDPv4_printInterfaceI(transport, failedInterface);
                } else {
                    QAVLog_printMessage(METHOD_NAME, &QAVLOG_ANY_s,
                                        VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE);
                }
            }
            // Closing also drops the memberships joined before the one that failed.
            QAVOsapiSocket_close(socket);
            return QAVOsapiSocket_INVALID;
        }
    }
    *port = boundPort;
    return socket;
}

// An invalid socket counts as destroyed, so cleanup can pass a socket that was never created.
bool VORN_Transport_UDPv4_SocketFactory_destroySocket(VORN_Transport_UDPv4_SocketFactory *,
                                                      QAVOsapiSocket socket) {
    if (socket == QAVOsapiSocket_INVALID) {
        return true;
    }
    if (QAVOsapiSocket_close(socket) != 0) {
        VORN_Transport_UDPv4_logOsFailure(QAVLog_LEVEL_ERROR,
                                          "VORN_Transport_UDPv4_SocketFactory_destroy_socket", "close");
        return false;
    }
    return true;
}

// The entries are positional and must keep the order of the structure's members. The functions
// ignore their factory argument, so one table serves all transports.
VORN_Transport_UDPv4_SocketFactory VORN_Transport_UDPv4_g_defaultSocketFactory = {
    VORN_Transport_UDPv4_SocketFactory_createSendSocket,
    VORN_Transport_UDPv4_SocketFactory_createReceiveSocket,
    VORN_Transport_UDPv4_SocketFactory_destroySocket,
};

}  // namespace

VORN_Transport_UDPv4_SocketFactory *VORN_Transport_UDPv4_SocketFactory_getDefault(void) {
    return &VORN_Transport_UDPv4_g_defaultSocketFactory;
}

int VORN_Transport_UDPv4_setMulticastInterface(QAVOsapiSocket socket,
                                               const VORN_Transport_Interface *interface) {
    struct in_addr address;
    memcpy(&address.s_addr, &interface->address.octets[VORN_TRANSPORT_UDPv4_IPV4_OFFSET],
           sizeof(address.s_addr));
    return QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_MULTICAST_INTERFACE, &address,
                                    (int32_t)sizeof(address));
}

int32_t VORN_Transport_UDPv4_Socket_bind(QAVOsapiSocket socket, int32_t port) {
    return VORN_Transport_Udp_bind(socket, port, false, VORN_TRANSPORT_UDPv4_SUBMODULE,
                                   "VORN_Transport_UDPv4_Socket_bind");
}

// Returns 1 when at least one interface joined, 0 when none is multicast-capable, and -1 at the
// first refusal. Earlier joins are not undone, so the caller must close the socket after -1. With
// three interfaces of which the second lacks the flag, two joins give 1; a refusal on the third
// gives -1 and index 2.
int32_t VORN_Transport_UDPv4_joinMulticastGroup(VORN_Transport_UDPv4 *transport, QAVOsapiSocket socket,
                                                uint32_t group, const char *methodName,
                                                int32_t *failedInterfaceOut) {
    int32_t joined = 0;
    for (int32_t i = 0; i < transport->_interfacesCount; ++i) {
        if ((transport->_interfaceFlags[i] & VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST) == 0) {
            continue;
        }
        struct ip_mreq request;
        request.imr_multiaddr.s_addr = htonl(group);
        memcpy(&request.imr_interface.s_addr,
               &transport->_interfaces[i].address.octets[VORN_TRANSPORT_UDPv4_IPV4_OFFSET],
               sizeof(request.imr_interface.s_addr));
        if (QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_ADD_MEMBERSHIP, &request,
                                     (int32_t)sizeof(request)) != 0) {
            VORN_Transport_UDPv4_logSetOptionFailure(QAVLog_LEVEL_ERROR, methodName, "ADD_MEMBERSHIP");
            if (failedInterfaceOut != nullptr) {
                *failedInterfaceOut = i;
            }
            return -1;
        }
        ++joined;
    }
    return joined > 0 ? 1 : 0;
}
