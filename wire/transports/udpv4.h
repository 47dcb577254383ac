#pragma once
// The UDPv4 transport: RTPS messages in UDP datagrams over IPv4 sockets, reached through the
// VORN_Transport_Plugin table at the start of VORN_Transport_UDPv4.
//
// - The host's IPv4 interfaces are read once at creation and filtered by the interface
//   listener (allow and deny lists); the list never changes afterwards.
// - Unicast goes out of the shared default socket, or of a send resource's own socket when
//   the destination has a non-zero transport priority (type of service). Multicast goes out
//   once per multicast-capable interface, from one socket per interface.
// - A send resource made for one unicast destination of priority 0 sends to it through a
//   socket of its own connected to it, sparing the system a route lookup per datagram; at most
//   VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX such sockets per transport, beyond
//   which resources share the default socket as before. While the budget lasts, a unicast
//   destination gets a resource of its own rather than sharing one.
// - Each receive resource owns one socket bound to its port, optionally joined to groups.
// - Two kinds of small control datagrams are never delivered: the 16-octet RTPS ping sent
//   to each new unicast destination, and the 12-octet unblock message with which the
//   transport wakes its own receive threads. The unblock message ends in a random word drawn
//   per transport, so it names one transport instance without revealing any address of the
//   process; only a datagram carrying exactly this instance's word unblocks.
// - No lock of its own: send and resource operations run under the network I/O layer's
//   areas, and each receive resource is serviced by one receive thread at a time.
// Every log statement uses QAVLog_g_maskTransport with VORN_TRANSPORT_UDPv4_SUBMODULE.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/socket.h"
#include "wire/netio/transport_plugin.h"

struct QAVClock;
struct VORN_Transport_UDPv4;

// Submodule bit of QAVLog_g_maskTransport (message digit 5).
constexpr uint32_t VORN_TRANSPORT_UDPv4_SUBMODULE = 0x10;

constexpr int32_t VORN_TRANSPORT_UDPv4_ADDRESS_BIT_COUNT = 32;
constexpr int32_t VORN_TRANSPORT_UDPv4_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT = 16;
constexpr int32_t VORN_TRANSPORT_UDPv4_MESSAGE_SIZE_MAX_DEFAULT = 9216;    // octets
constexpr int32_t VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_DEFAULT = 9216;  // octets
// Received datagrams wait in the socket until a receive thread takes them: a receive buffer of one
// or two datagrams drops the tail of every burst (a writer's repairs, with the heartbeat that ends
// them), so the receive side asks for much more; the kernel caps it at net.core.rmem_max.
constexpr int32_t VORN_TRANSPORT_UDPv4_RECV_SOCKET_BUFFER_SIZE_DEFAULT = 1 << 20;  // octets
// A socket buffer size that leaves the system's default.
// Connected send sockets per transport: one per unicast destination (a remote participant has
// two or three), few enough that many participants of one process stay far from the limit of
// open files; destinations beyond it are sent to from the default socket.
constexpr int32_t VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX = 32;
constexpr int32_t VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT = -1;

// send_blocking values.
constexpr int32_t VORN_TRANSPORT_UDPv4_BLOCKING_NEVER = 0;
constexpr int32_t VORN_TRANSPORT_UDPv4_BLOCKING_ALWAYS = 1;
constexpr int32_t VORN_TRANSPORT_UDPv4_BLOCKING_UNICAST_ONLY =
    2;  // per-interface multicast sockets don't block

// Interface flags, as kept beside each interface.
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_UP = 0x1;
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_BROADCAST = 0x2;
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_LOOPBACK = 0x4;
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_POINT_TO_POINT = 0x8;
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST = 0x10;
constexpr uint32_t VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_ALWAYS = 0x20;

// Control datagrams; a datagram of at most this many octets is never delivered.
constexpr int32_t VORN_TRANSPORT_UDPv4_CONTROL_MESSAGE_SIZE_MAX = 16;
// The ping reaches other vendors' participants too, so it is a whole RTPS message: the 20-octet
// header ("RTPS", version 2.1, vendor id 0x01 0x01, the prefix "VORNPING" and four zero octets)
// and one empty PAD. Its first 16 octets are the shorter ping of earlier releases, which a
// receiver still drops silently. Neither is ever delivered.
constexpr int32_t VORN_TRANSPORT_UDPv4_PING_SIZE = 24;
constexpr int32_t VORN_TRANSPORT_UDPv4_LEGACY_PING_SIZE = 16;
constexpr int32_t VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE = 12;
extern const uint8_t VORN_TRANSPORT_UDPv4_PING[VORN_TRANSPORT_UDPv4_PING_SIZE];

struct VORN_Transport_UDPv4_Property {
    VORN_Transport_Property parent;
    int32_t send_socket_buffer_size;  // octets; -1 leaves the OS default
    int32_t recv_socket_buffer_size;  // octets; -1 leaves the OS default
    int32_t unicast_enabled;
    int32_t multicast_enabled;
    int32_t multicast_ttl;  // of the per-interface multicast sockets
    int32_t multicast_loopback_disabled;
    // 0: loopback used when no other interface exists, own addresses reached through
    // 127.0.0.1; positive: loopback never used, nothing sent to own addresses; negative
    // becomes 0 at creation.
    int32_t ignore_loopback_interface;
    int32_t ignore_nonrunning_interfaces;
    int32_t no_zero_copy;
    int32_t send_blocking;             // VORN_TRANSPORT_UDPv4_BLOCKING_*
    uint32_t transport_priority_mask;  // non-zero enables the priority to type-of-service mapping
    uint32_t transport_priority_mapping_low;
    uint32_t transport_priority_mapping_high;
    int32_t send_ping;
};

// What creation uses when it is given no property.
extern const VORN_Transport_UDPv4_Property VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;

// The socket factory. A caller may supply its own (in a larger record whose head this is);
// all three operations are required.
struct VORN_Transport_UDPv4_SocketFactory;
// boundPortOut may be NULL; interface NULL for a unicast socket. A socket, or -1.
typedef QAVOsapiSocket (*VORN_Transport_UDPv4_CreateSendSocketFunction)(
    VORN_Transport_UDPv4_SocketFactory *factory, int32_t *boundPortOut, VORN_Transport_UDPv4 *transport,
    const VORN_Transport_Interface *interface);
// *port: the port to bind (0: the system chooses), the port bound on return.
// multicastAddress: the group to join on every multicast interface, or NULL. A socket, or -1.
typedef QAVOsapiSocket (*VORN_Transport_UDPv4_CreateReceiveSocketFunction)(
    VORN_Transport_UDPv4_SocketFactory *factory, int32_t *port, VORN_Transport_UDPv4 *transport,
    const QAVNetioAddress *multicastAddress);
// -1 is ignored. FALSE when the close failed.
typedef bool (*VORN_Transport_UDPv4_DestroySocketFunction)(VORN_Transport_UDPv4_SocketFactory *factory,
                                                           QAVOsapiSocket socket);

struct VORN_Transport_UDPv4_SocketFactory {
    VORN_Transport_UDPv4_CreateSendSocketFunction create_send_socket;
    VORN_Transport_UDPv4_CreateReceiveSocketFunction create_receive_socket;
    VORN_Transport_UDPv4_DestroySocketFunction destroy_socket;
};

// The interface filter: decides whether an interface is used, and whether for multicast.
// *multicast is in/out; name may be NULL. TRUE when the interface is enabled.
struct VORN_Transport_UDPv4_InterfaceListener;
typedef bool (*VORN_Transport_UDPv4_OnInterfaceFunction)(VORN_Transport_UDPv4_InterfaceListener *listener,
                                                         VORN_Transport_UDPv4 *transport, bool *multicast,
                                                         const VORN_Transport_Interface *interface,
                                                         const char *name);
struct VORN_Transport_UDPv4_InterfaceListener {
    VORN_Transport_UDPv4_OnInterfaceFunction onInterface;
};

struct VORN_Transport_UDPv4 {
    VORN_Transport_Plugin _parent;  // property points at _property.parent
    VORN_Transport_UDPv4_Property _property;
    VORN_Transport_UDPv4_SocketFactory *_socketFactory;
    QAVClock *_clock;                   // may be NULL; only for optional timing of sends and receives
    QAVOsapiSocket _unicastSocket;      // the default send socket; multicast TTL 0, loopback on
    int32_t _unicastPort;               // the port it is bound to
    QAVOsapiSocket *_multicastSockets;  // one per interface, -1 where none; NULL without interfaces
    int32_t _interfacesCount;
    VORN_Transport_Interface *_interfaces;  // class 1, IPv4 address in octets 12..15, reserved 0
    uint32_t *_interfaceFlags;              // VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_* per interface
    int32_t _interfacesCapacity;
    VORN_Transport_UDPv4_InterfaceListener *_interfaceListener;
    // First interface's address (network order, zero without interfaces), the process id and
    // a random word drawn at creation, the last two little-endian.
    uint8_t _unblockMessage[VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE];
    // Send resources' connected sockets open now; changed only under the send resource area.
    int32_t _connectedSendSocketCount;
};
static_assert(offsetof(VORN_Transport_UDPv4, _parent) == 0, "the plug-in table heads the record");

struct VORN_Transport_UDPv4_RecvResource {
    QAVOsapiSocket _socket;
    int32_t _port;  // the bound port
    bool _isMulticast;
    uint32_t _multicastAddress;       // the group first joined, host order
    struct sockaddr_in _fromAddress;  // sender of the last datagram
    // A group's socket whose reading was stopped by the final unblock: it shares nothing more.
    std::atomic<bool> _stopped;
};

struct VORN_Transport_UDPv4_SendResource {
    QAVOsapiSocket _socket;             // own unicast socket, or -1 for the default socket
    int32_t _port;                      // the port _socket is bound to
    QAVOsapiSocket *_multicastSockets;  // own per-interface sockets (-1 where none), or NULL
    int32_t _transportPriority;
    // The unicast destination the resource was made for (the address as mapped, host order;
    // 0 for a group or when nothing is sent) and its socket connected there, or -1. Sends to
    // that destination go out of the connected socket; to any other as without it. Nothing
    // binds to or reads the connected socket.
    uint32_t _destinationAddress;
    uint32_t _destinationPort;
    QAVOsapiSocket _connectedSocket;
    // The destination as it was asked for, before the mapping: a send to it goes to
    // _destinationAddress (the interfaces behind the mapping do not change after creation).
    QAVNetioAddress _requestedAddress;
};

// The default socket factory: plain IPv4 datagram sockets set up from the transport's
// property. A caller's own factory may delegate to its operations.
VORN_Transport_UDPv4_SocketFactory *VORN_Transport_UDPv4_SocketFactory_getDefault(void);

// Sets the interface (its IPv4 address) multicast datagrams of the socket leave through: 0 or -1.
int VORN_Transport_UDPv4_setMulticastInterface(QAVOsapiSocket socket,
                                               const VORN_Transport_Interface *interface);

// The transport, or NULL on failure (logged). property NULL: the defaults; socketFactory
// NULL: the default factory; interfaceListener NULL: the default filter. The listener and
// factory must outlive the transport.
VORN_Transport_Plugin *VORN_Transport_UDPv4_newI(const VORN_Transport_UDPv4_Property *property,
                                                 VORN_Transport_UDPv4_SocketFactory *socketFactory,
                                                 VORN_Transport_UDPv4_InterfaceListener *interfaceListener,
                                                 QAVClock *clock);

// The head check, then the UDPv4 rules. Every check runs and logs its own error.
bool VORN_Transport_UDPv4_Property_verify(const VORN_Transport_UDPv4_Property *property);

// Binds to any local address and port (0: the system chooses). The port bound, or 0.
int32_t VORN_Transport_UDPv4_Socket_bind(QAVOsapiSocket socket, int32_t port);

// The default interface filter, reading the transport's allow and deny lists.
bool VORN_Transport_UDPv4_InterfaceListener_onInterface(VORN_Transport_UDPv4_InterfaceListener *listener,
                                                        VORN_Transport_UDPv4 *transport, bool *multicast,
                                                        const VORN_Transport_Interface *interface,
                                                        const char *name);

// The IPv4 address (host order) a unicast datagram for address really goes to: an own
// interface address becomes 127.0.0.1, or 0 (send nothing) when ignore_loopback_interface
// is positive.
uint32_t VORN_Transport_UDPv4_mapLocalAddress(const VORN_Transport_UDPv4 *transport,
                                              const QAVNetioAddress *address);

// low + ((priority & mask) * (high - low)) / mask, in unsigned 32-bit arithmetic, both sides
// scaled down by 4 bits at a time until the mask fits 16 bits.
uint32_t VORN_Transport_UDPv4_priorityToTos(const VORN_Transport_UDPv4_Property *property, int32_t priority);

// TRUE for an IPv4 multicast address (octets 0..11 zero, octet 12 in 0xE0..0xEF) and for any
// address whose first octet is 0xFF; the group is then octets 12..15.
bool VORN_Transport_UDPv4_isMulticastAddress(const QAVNetioAddress *address);

// Joins group (host order) on every multicast-capable interface of the transport: 1 when
// joined, 0 when no interface is multicast-capable (nothing logged), -1 when the join on
// interface *failedInterfaceOut failed ("setsockopt(%s) error %#X\n" with "ADD_MEMBERSHIP"
// logged under methodName).
int32_t VORN_Transport_UDPv4_joinMulticastGroup(VORN_Transport_UDPv4 *transport, QAVOsapiSocket socket,
                                                uint32_t group, const char *methodName,
                                                int32_t *failedInterfaceOut);

// "%d.%d.%d.%d" of an IPv4 address (host order), for the transport's own messages.
void VORN_Transport_UDPv4_formatIpv4(char *text, size_t size, uint32_t address);

// The per-interface socket callbacks of udp_common.h over the transport's socket factory
// (context: the VORN_Transport_UDPv4), shared by the transport's own sources.
QAVOsapiSocket VORN_Transport_UDPv4_createInterfaceSocketI(void *transport, int32_t interface);
void VORN_Transport_UDPv4_printInterfaceI(void *transport, int32_t interface);
bool VORN_Transport_UDPv4_destroySocketI(void *transport, QAVOsapiSocket socket);

// The plug-in operations (also reachable through the table).
bool VORN_Transport_UDPv4_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *destinationAddress, uint32_t destinationPort,
                               int32_t transportPriority, const VORN_Transport_Buffer *buffers,
                               int32_t bufferCount, REDAWorker *worker);
int32_t VORN_Transport_UDPv4_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *buffer,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker);
bool VORN_Transport_UDPv4_unblock_receive_rrEA(VORN_Transport_Plugin *plugin,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker);
// Wakes the resource's thread without ending the socket: the unblock message to the port on
// loopback and, for a group's socket, to the group. FALSE, logged, when one could not be sent.
bool VORN_Transport_UDPv4_sendUnblockMessages(VORN_Transport_UDPv4 *me,
                                              const VORN_Transport_UDPv4_RecvResource *resource);

// A thread other than the resource's receive thread may wait in that receive (a wait set that
// receives for it, see commend/facade/receive_lend.h) and must be woken when its wait ends for
// another reason: by the unblock message sent to the port on loopback, the only part of the
// resource the wake-up needs, so that it holds nothing of the resource itself.
// The port of a unicast resource of this transport whose receive blocks; false for any other
// plugin or resource (a group's wake-up would reach every member, a non-blocking receive
// needs none).
bool VORN_Transport_UDPv4_getWakePort(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource recvResource,
                                      int32_t *port);
// Sends the unblock message to port on loopback; false, logged, when it could not be sent.
bool VORN_Transport_UDPv4_wakeReceive(VORN_Transport_Plugin *plugin, int32_t port);
bool VORN_Transport_UDPv4_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t transportPriority);
void VORN_Transport_UDPv4_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource);
bool VORN_Transport_UDPv4_share_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress,
                                                  int32_t transportPriority);
bool VORN_Transport_UDPv4_unshare_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource, uint32_t port,
                                                    const QAVNetioAddress *multicastAddress,
                                                    int32_t transportPriority);
bool VORN_Transport_UDPv4_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority);
void VORN_Transport_UDPv4_destroy_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_SendResource sendResource);
bool VORN_Transport_UDPv4_share_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t transportPriority);
const char *VORN_Transport_UDPv4_get_class_name_cEA(VORN_Transport_Plugin *plugin);
bool VORN_Transport_UDPv4_string_to_address_cEA(VORN_Transport_Plugin *plugin, QAVNetioAddress *addressOut,
                                                const char *text);
bool VORN_Transport_UDPv4_get_receive_interfaces_cEA(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity);
void VORN_Transport_UDPv4_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *worker);

// The transport's own messages (codes 0x02085NNN).
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_UDPv4_SETSOCKOPT_FAILURE_sX;                                // "setsockopt(%s) error %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_IOCTL_FAILURE_sX;      // "ioctl(%s) error %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INVALID_PORT_d;        // "invalid port %d\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_PORT_IN_USE_X;         // "%#X in use\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_BOUND_X;               // "bound to %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_NAMED_ssdd;  // with the name
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_sdd;         // without the name
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_XX;     // "interface %#X, flag %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_NO_INTERFACE_MATCHES_s;
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_SENT_sdXd;    // "%s sent %d bytes to %#X:%d\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_BLOCKING_sX;  // "%s blocking on %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_WOKE_UP_s;    // "%s woke up\n"
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_UDPv4_RECEIVED_sdXd;  // "%s received %d bytes from %#X:%d\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_SIGNALLING_sX;  // "%s signalling %#X\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_CREATED_MULTICAST_RECV_Xd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_CREATED_UNICAST_RECV_d;
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_MULTICAST_RECV_Xd;
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_UNICAST_RECV_d;
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_UDPv4_CREATED_SEND_Xd;                              // "Created send resource for %#X:%d\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_SEND;  // "Deleted send resource\n"
// The texts that the "%s\n" message carries.
extern const char
    *const VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE;  // "No interface found enabled for multicast."
