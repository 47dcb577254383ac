#pragma once
// The UDPv6 transport: RTPS messages in UDP datagrams over IPv6 sockets, reached through the
// VORN_Transport_Plugin table at the start of VORN_Transport_UDPv6. It works like the UDPv4
// transport (udpv4.h) and shares its control datagrams and most of its messages; what
// differs:
//
// - Addresses are the full 16 octets (address bit count 128). The host's interfaces are read
//   from the IPv6 interface list once at creation; each kept interface carries the system's
//   interface index, by which multicast sockets, memberships and the default socket's
//   multicast interface are set.
// - A receive resource is multicast only for an IPv6 group (octet 0 is 0xFF); a destination
//   is multicast for an IPv6 group or an address of the IPv4 multicast form.
// - IPv4-mapped destinations (::ffff:a.b.c.d) are refused unless enable_v4mapped is set.
// - A send the system does not take whole returns FALSE.
// - Own interface addresses are reached through ::1.
// - Sockets are IPv6-only, so the UDPv4 and UDPv6 transports bind the same port numbers.
// - No lock of its own, as UDPv4.
// Every log statement uses QAVLog_g_maskTransport with VORN_TRANSPORT_UDPv6_SUBMODULE.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/socket.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

struct QAVClock;
struct VORN_Transport_UDPv6;

// Submodule bit of QAVLog_g_maskTransport (message digit 9).
constexpr uint32_t VORN_TRANSPORT_UDPv6_SUBMODULE = 0x100;

constexpr int32_t VORN_TRANSPORT_UDPv6_ADDRESS_BIT_COUNT = 128;

// Interface flags, as kept beside each interface: the UDPv4 bits, except that RUNNING is the
// system's running flag (carrier present) where UDPv4 always sets 0x20.
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_UP = 0x1;
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_BROADCAST = 0x2;  // never set: IPv6 has none
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_LOOPBACK = 0x4;
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_POINT_TO_POINT =
    0x8;  // not reported by the system list
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST = 0x10;
constexpr uint32_t VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_RUNNING = 0x20;

struct VORN_Transport_UDPv6_Property {
    VORN_Transport_Property parent;
    int32_t send_socket_buffer_size;  // octets; -1 leaves the OS default
    int32_t recv_socket_buffer_size;  // octets; -1 leaves the OS default
    int32_t unicast_enabled;
    int32_t multicast_enabled;
    int32_t multicast_ttl;  // hop limit of the per-interface multicast sockets
    int32_t multicast_loopback_disabled;
    // 0: loopback used when no other interface exists, own addresses reached through ::1;
    // positive: loopback never used, nothing sent to own addresses; negative becomes 0.
    int32_t ignore_loopback_interface;
    int32_t ignore_nonrunning_interfaces;  // non-zero: interfaces without carrier are skipped
    int32_t no_zero_copy;                  // kept, not read
    int32_t send_blocking;                 // VORN_TRANSPORT_UDPv4_BLOCKING_*
    int32_t enable_v4mapped;               // non-zero: IPv4-mapped destinations are accepted
    uint32_t transport_priority_mask;      // kept, not read
    uint32_t transport_priority_mapping_low;
    uint32_t transport_priority_mapping_high;
};

// What creation uses when it is given no property.
extern const VORN_Transport_UDPv6_Property VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;

// The socket factory. A caller may supply its own (in a larger record whose head this is);
// all three operations are required.
struct VORN_Transport_UDPv6_SocketFactory;
// interfaceIndex NULL: an unbound unicast socket; else a socket bound to any port whose
// multicast datagrams leave through that interface. A socket, or -1.
typedef QAVOsapiSocket (*VORN_Transport_UDPv6_CreateSendSocketFunction)(
    VORN_Transport_UDPv6_SocketFactory *factory, VORN_Transport_UDPv6 *transport,
    const uint32_t *interfaceIndex);
// *port: the port to bind (0: the system chooses), the port bound on return.
// multicastAddress: the group to join on every multicast interface, or NULL. A socket, or -1.
typedef QAVOsapiSocket (*VORN_Transport_UDPv6_CreateReceiveSocketFunction)(
    VORN_Transport_UDPv6_SocketFactory *factory, int32_t *port, VORN_Transport_UDPv6 *transport,
    const QAVNetioAddress *multicastAddress);
// -1 is ignored. FALSE when the close failed.
typedef bool (*VORN_Transport_UDPv6_DestroySocketFunction)(VORN_Transport_UDPv6_SocketFactory *factory,
                                                           QAVOsapiSocket socket);

struct VORN_Transport_UDPv6_SocketFactory {
    VORN_Transport_UDPv6_CreateSendSocketFunction create_send_socket;
    VORN_Transport_UDPv6_CreateReceiveSocketFunction create_receive_socket;
    VORN_Transport_UDPv6_DestroySocketFunction destroy_socket;
};

// The interface filter: decides whether an interface is used, and whether for multicast. It
// gets the transport's property head. *multicast is in/out; name may be NULL. TRUE when the
// interface is enabled.
struct VORN_Transport_UDPv6_InterfaceListener;
typedef bool (*VORN_Transport_UDPv6_OnInterfaceFunction)(VORN_Transport_UDPv6_InterfaceListener *listener,
                                                         const VORN_Transport_Property *property,
                                                         bool *multicast,
                                                         const VORN_Transport_Interface *interface,
                                                         const char *name);
struct VORN_Transport_UDPv6_InterfaceListener {
    VORN_Transport_UDPv6_OnInterfaceFunction onInterface;
};

struct VORN_Transport_UDPv6 {
    VORN_Transport_Plugin _parent;  // property points at _property.parent
    VORN_Transport_UDPv6_Property _property;
    VORN_Transport_UDPv6_SocketFactory *_socketFactory;
    QAVClock *_clock;  // may be NULL; only for optional timing of sends and receives
    // The default send socket: unicast data, pings, unblock messages; with multicast enabled
    // it is bound, with hop limit 0 and loopback on, so what it sends to a group stays here.
    QAVOsapiSocket _unicastSocket;
    int32_t _unicastPort;               // the port it is bound to; 0 while unbound
    QAVOsapiSocket *_multicastSockets;  // one per interface, -1 where none; NULL without interfaces
    int32_t _interfacesCount;
    VORN_Transport_Interface *_interfaces;  // class 5, the full IPv6 address, reserved 0
    uint32_t *_interfaceFlags;              // VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_* per interface
    uint32_t *_interfaceIndices;            // the system's interface index per interface
    int32_t _interfacesCapacity;
    VORN_Transport_UDPv6_InterfaceListener *_interfaceListener;
    // Last four octets of the first interface's address (zero without interfaces), the
    // process id and a random word drawn at creation, the last two little-endian.
    uint8_t _unblockMessage[VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE];
};
static_assert(offsetof(VORN_Transport_UDPv6, _parent) == 0, "the plug-in table heads the record");

struct VORN_Transport_UDPv6_RecvResource {
    QAVOsapiSocket _socket;
    int32_t _port;  // the bound port
    bool _isMulticast;
    QAVNetioAddress _multicastAddress;  // the group first joined; zero for a unicast resource
    // A group's socket whose reading was stopped by the final unblock: it shares nothing more.
    std::atomic<bool> _stopped;
};

struct VORN_Transport_UDPv6_SendResource {
    QAVOsapiSocket _socket;             // own unicast socket, or -1 for the default socket
    QAVOsapiSocket *_multicastSockets;  // own per-interface sockets (-1 where none), or NULL
    int32_t _port;                      // the destination port
    int32_t _transportPriority;
};

// The default socket factory: IPv6 datagram sockets set up from the transport's property.
VORN_Transport_UDPv6_SocketFactory *VORN_Transport_UDPv6_SocketFactory_getDefault(void);

// The transport, or NULL on failure (logged). property NULL: the defaults; socketFactory
// NULL: the default factory; interfaceListener NULL: the default filter. The listener and
// factory must outlive the transport.
VORN_Transport_Plugin *VORN_Transport_UDPv6_newI(const VORN_Transport_UDPv6_Property *property,
                                                 VORN_Transport_UDPv6_SocketFactory *socketFactory,
                                                 VORN_Transport_UDPv6_InterfaceListener *interfaceListener,
                                                 QAVClock *clock);

// The head check, then the UDP rules with class id 5 and address bit count 128.
bool VORN_Transport_UDPv6_Property_verify(const VORN_Transport_UDPv6_Property *property);

// Binds to the IPv6 any address and port (0: the system chooses). The port bound, or 0.
int32_t VORN_Transport_UDPv6_Socket_bind(QAVOsapiSocket socket, int32_t port);

// The default interface filter: the allow and deny lists of the property head, matched
// against the address text (eight groups "%02X%02X" separated by ':') or the adapter's name.
bool VORN_Transport_UDPv6_InterfaceListener_onInterface(VORN_Transport_UDPv6_InterfaceListener *listener,
                                                        const VORN_Transport_Property *property,
                                                        bool *multicast,
                                                        const VORN_Transport_Interface *interface,
                                                        const char *name);

// The address a unicast datagram for address really goes to (*mappedOut): an own interface
// address becomes ::1; FALSE (send nothing) for an own address when ignore_loopback_interface
// is positive. Other addresses are kept.
bool VORN_Transport_UDPv6_mapLocalAddress(const VORN_Transport_UDPv6 *transport,
                                          const QAVNetioAddress *address, QAVNetioAddress *mappedOut);

// A destination group: octet 0 is 0xFF, or the IPv4 multicast form (octets 0..11 zero,
// octet 12 in 0xE0..0xEF). Receive resources join only the first kind.
bool VORN_Transport_UDPv6_isMulticastAddress(const QAVNetioAddress *address);
// ::ffff:a.b.c.d: octets 0..9 zero, octets 10 and 11 0xFF.
bool VORN_Transport_UDPv6_isIpv4MappedAddress(const QAVNetioAddress *address);

// Joins group on every multicast-capable interface of the transport: 1 when joined, 0 when
// no interface is multicast-capable (nothing logged), -1 when the join on interface
// *failedInterfaceOut failed ("setsockopt(%s) error %#X\n" with "ADD_MEMBERSHIP" logged
// under methodName).
int32_t VORN_Transport_UDPv6_joinMulticastGroup(VORN_Transport_UDPv6 *transport, QAVOsapiSocket socket,
                                                const QAVNetioAddress *group, const char *methodName,
                                                int32_t *failedInterfaceOut);

// The per-interface socket callbacks of udp_common.h over the transport's socket factory
// (context: the VORN_Transport_UDPv6), shared by the transport's own sources.
QAVOsapiSocket VORN_Transport_UDPv6_createInterfaceSocketI(void *transport, int32_t interface);
void VORN_Transport_UDPv6_printInterfaceI(void *transport, int32_t interface);
bool VORN_Transport_UDPv6_destroySocketI(void *transport, QAVOsapiSocket socket);

// The system's text for an error of the name resolution (or of the last socket error),
// copied into a buffer of the calling thread that the next call overwrites.
const char *VORN_Transport_UDPv6_getErrorText(int code);

// The plug-in operations (also reachable through the table).
bool VORN_Transport_UDPv6_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource sendResource,
                               const QAVNetioAddress *destinationAddress, uint32_t destinationPort,
                               int32_t transportPriority, const VORN_Transport_Buffer *buffers,
                               int32_t bufferCount, REDAWorker *worker);
int32_t VORN_Transport_UDPv6_receive_rEA(VORN_Transport_Plugin *plugin, VORN_Transport_Message *messageOut,
                                         const VORN_Transport_Buffer *buffer,
                                         VORN_Transport_RecvResource recvResource, REDAWorker *worker);
bool VORN_Transport_UDPv6_unblock_receive_rrEA(VORN_Transport_Plugin *plugin,
                                               VORN_Transport_RecvResource recvResource, REDAWorker *worker);
bool VORN_Transport_UDPv6_create_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource *recvResourceOut,
                                                   uint32_t *port, const QAVNetioAddress *multicastAddress,
                                                   int32_t transportPriority);
void VORN_Transport_UDPv6_destroy_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource);
bool VORN_Transport_UDPv6_share_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_RecvResource recvResource, uint32_t port,
                                                  const QAVNetioAddress *multicastAddress,
                                                  int32_t transportPriority);
bool VORN_Transport_UDPv6_unshare_recvresource_rrEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_RecvResource recvResource, uint32_t port,
                                                    const QAVNetioAddress *multicastAddress,
                                                    int32_t transportPriority);
bool VORN_Transport_UDPv6_create_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource *sendResourceOut,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority);
void VORN_Transport_UDPv6_destroy_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                    VORN_Transport_SendResource sendResource);
bool VORN_Transport_UDPv6_share_sendresource_srEA(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_SendResource sendResource,
                                                  const QAVNetioAddress *destinationAddress,
                                                  uint32_t destinationPort, int32_t transportPriority);
const char *VORN_Transport_UDPv6_get_class_name_cEA(VORN_Transport_Plugin *plugin);
// plugin may be NULL: the socket library is then initialised first. text NULL: this host.
bool VORN_Transport_UDPv6_string_to_address_cEA(VORN_Transport_Plugin *plugin, QAVNetioAddress *addressOut,
                                                const char *text);
bool VORN_Transport_UDPv6_get_receive_interfaces_cEA(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity);
void VORN_Transport_UDPv6_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *worker);

// The transport's own messages (codes 0x02089NNN); the others are the UDPv4 ones.
extern const QAVLogMessageTemplate
    VORN_TRANSPORT_UDPv6_RESOLVE_FAILURE_s;  // "Warning: Could not resolve hostname "%s" to IPv6 address\n"
extern const QAVLogMessageTemplate VORN_TRANSPORT_UDPv6_RECEIVED_sd;  // "%s received %d bytes\n"
