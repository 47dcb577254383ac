#pragma once
// Datagram sockets and the host's network interfaces, as the transports use them.
//
// What callers rely on:
// - A socket is the system's descriptor; QAVOsapiSocket_INVALID (-1) means none.
//   Sockets are made close-on-exec. IPv6 sockets are IPv6-only, so an IPv4 and an
//   IPv6 socket can bind the same port.
// - Socket addresses are the system's records (sockaddr_in, 16 octets; sockaddr_in6,
//   28 octets, family AF_INET6), addresses and ports in network order inside them.
// - Options are the portable bits below; their values are passed to the system as
//   given (32-bit integers for sizes, TTL, hops, loop and blocking; ip_mreq or
//   ipv6_mreq for membership; in_addr or a 32-bit interface index for the
//   multicast interface; linger for LINGER).
// - Joining an IPv4 or IPv6 group also restricts the socket to the groups it joined
//   itself: without that, Linux delivers to a socket bound to the group's port the
//   datagrams of every group any socket of the host joined.
// - Every failing call leaves its error number (an errno value, or for name
//   resolution a getaddrinfo code) as the calling thread's last error,
//   QAVOsapiSocket_getLastError.
// - Waits are bounded only where the caller bounds them: a blocking receive waits
//   until a datagram arrives; QAVOsapiSocket_waitForData waits at most its timeout.
// All log statements use QAVLog_g_maskOsapi with QAVOsapi_SUBMODULE_SOCKET.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "platform/log/log.h"

typedef int32_t QAVOsapiSocket;
constexpr QAVOsapiSocket QAVOsapiSocket_INVALID = -1;

typedef int32_t QAVOsapiSocketKind;
constexpr QAVOsapiSocketKind QAVOsapiSocket_KIND_UDP_V4 = 0;
constexpr QAVOsapiSocketKind QAVOsapiSocket_KIND_TCP_V4 = 1;
constexpr QAVOsapiSocketKind QAVOsapiSocket_KIND_UDP_V6 = 16;
constexpr QAVOsapiSocketKind QAVOsapiSocket_KIND_TCP_V6 = 17;

// Portable options of QAVOsapiSocket_setOption and QAVOsapiSocket_setOptionV6.
constexpr int32_t QAVOsapiSocket_OPTION_REUSE_ADDRESS = 1;         // SO_REUSEADDR
constexpr int32_t QAVOsapiSocket_OPTION_SEND_BUFFER_SIZE = 2;      // SO_SNDBUF
constexpr int32_t QAVOsapiSocket_OPTION_RECEIVE_BUFFER_SIZE = 4;   // SO_RCVBUF
constexpr int32_t QAVOsapiSocket_OPTION_DROP_MEMBERSHIP = 8;       // IP(V6)_DROP_MEMBERSHIP
constexpr int32_t QAVOsapiSocket_OPTION_ADD_MEMBERSHIP = 16;       // IP(V6)_ADD_MEMBERSHIP
constexpr int32_t QAVOsapiSocket_OPTION_MULTICAST_TTL = 32;        // IP_MULTICAST_TTL, IPV6_MULTICAST_HOPS
constexpr int32_t QAVOsapiSocket_OPTION_MULTICAST_INTERFACE = 64;  // IP(V6)_MULTICAST_IF
constexpr int32_t QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK = 128;  // IP(V6)_MULTICAST_LOOP
constexpr int32_t QAVOsapiSocket_OPTION_BLOCKING = 256;            // 1 blocking, 0 non-blocking
constexpr int32_t QAVOsapiSocket_OPTION_TCP_NO_DELAY = 512;        // TCP_NODELAY
constexpr int32_t QAVOsapiSocket_OPTION_BROADCAST = 1024;          // SO_BROADCAST
constexpr int32_t QAVOsapiSocket_OPTION_LINGER = 2048;             // SO_LINGER
constexpr int32_t QAVOsapiSocket_OPTION_TYPE_OF_SERVICE = 4096;    // IP_TOS; IPv4 only
// SO_RCVTIMEO: the value is one 32-bit count of milliseconds (0: wait for ever); a receive that
// times out fails with QAVOsapiSocket_ERROR_WOULD_BLOCK.
constexpr int32_t QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT = 8192;

// Last errors that callers tell apart (errno values).
constexpr int QAVOsapiSocket_ERROR_ADDRESS_IN_USE = EADDRINUSE;
constexpr int QAVOsapiSocket_ERROR_WOULD_BLOCK = EWOULDBLOCK;  // also EAGAIN on Linux

// Submodule bit of QAVLog_g_maskOsapi for sockets and interfaces (message digit 3).
constexpr uint32_t QAVOsapi_SUBMODULE_SOCKET = 0x4;

// The module's own messages (codes 0x02023NNN).
extern const QAVLogMessageTemplate QAVOSAPI_SOCKET_MISSING_ADDRESS;  // 0x02023000
extern const QAVLogMessageTemplate QAVOSAPI_SOCKET_INTERFACE_ssX;    // 0x02023001

// One buffer of a gathered datagram. Same fields, in the same order, as the
// transports' gather entries.
struct QAVOsapiSocketBuffer {
    uint32_t length;  // octets
    char *pointer;
};

// Entry of QAVOsapiSocket_getInterfaces. The list is an array of count entries
// followed by the terminating entry {adapter buffer, -1, NULL, 0}; name and address
// point into that one buffer, so they live until QAVOsapiSocket_freeInterfaces.
struct QAVOsapiInterface {
    char *name;                // the interface's name, e.g. "lo"; adapter buffer in the terminator
    int32_t interfaceIndex;    // the system's interface index; -1 in the terminator
    struct sockaddr *address;  // first address of the listed family, or NULL when it has none
    uint32_t flags;            // QAVOsapiInterface_FLAG_*
};

constexpr uint32_t QAVOsapiInterface_FLAG_UP = 0x01;  // up, and running or dormant (not up without carrier)
constexpr uint32_t QAVOsapiInterface_FLAG_NOT_LOOPBACK = 0x02;  // set exactly when LOOPBACK is not
constexpr uint32_t QAVOsapiInterface_FLAG_LOOPBACK = 0x04;
constexpr uint32_t QAVOsapiInterface_FLAG_MULTICAST = 0x10;  // never on a loopback interface
constexpr uint32_t QAVOsapiInterface_FLAG_RUNNING = 0x20;    // carrier present

// Entry of QAVOsapiSocket_getInterfaceListV4: one per IPv4 address of the host, the
// list the UDPv4 transport and the host id read. Addresses in host order.
struct QAVOsapiInterfaceInfoV4 {
    uint32_t flags;  // QAVOsapiInterfaceInfoV4_FLAG_*
    uint32_t address;
    uint32_t broadcastAddress;  // 0 unless FLAG_BROADCAST; the peer for point-to-point
    uint32_t netmask;
    int32_t interfaceIndex;
    char name[16];  // the interface's name, terminated (the system's limit is 15 characters)
};

constexpr uint32_t QAVOsapiInterfaceInfoV4_FLAG_UP = 0x01;
constexpr uint32_t QAVOsapiInterfaceInfoV4_FLAG_BROADCAST = 0x02;
constexpr uint32_t QAVOsapiInterfaceInfoV4_FLAG_LOOPBACK = 0x04;
constexpr uint32_t QAVOsapiInterfaceInfoV4_FLAG_POINT_TO_POINT = 0x08;
constexpr uint32_t QAVOsapiInterfaceInfoV4_FLAG_MULTICAST = 0x10;

// 1 when the socket library is (or already was) initialised, else 0. Nothing has to
// be started on Linux; the call is kept for the callers' order of operations.
int QAVOsapiSocketModule_init(void);

// A new socket of the kind, or -1: "!precondition\n" for an unknown kind, the
// system's error otherwise (last error set, nothing logged).
QAVOsapiSocket QAVOsapiSocket_create(QAVOsapiSocketKind kind);
// 0, or -1 ("OS %s() failure, error %#X\n" with "close"). -1 is ignored (0).
int QAVOsapiSocket_close(QAVOsapiSocket socket);

// Ends reading on the socket for good: a receive blocked on it, and every later one, returns
// 0 octets at once. 0, or -1 ("OS %s() failure, error %#X\n" with "shutdown").
int QAVOsapiSocket_stopReceiving(QAVOsapiSocket socket);

// mode 1 blocking, 0 non-blocking: 0 or -1; another mode: "!precondition\n", -1.
int QAVOsapiSocket_setBlocking(QAVOsapiSocket socket, int32_t mode);

// option: one QAVOsapiSocket_OPTION_* (IPv4 socket with setOption, IPv6 socket with
// setOptionV6). BLOCKING passes the value's first 32-bit word to setBlocking. An
// option outside the table: "!precondition\n" (method QAVOsapiSocket_setOption for
// both), -1. Otherwise the system call's result, 0 or -1.
int QAVOsapiSocket_setOption(QAVOsapiSocket socket, int32_t option, const void *value, int32_t length);
int QAVOsapiSocket_setOptionV6(QAVOsapiSocket socket, int32_t option, const void *value, int32_t length);
// 1 with the system's level and option name, 0 when the option is outside the table
// (BLOCKING included: it is not a socket option).
int QAVOsapiSocket_mapOptionV4(int32_t option, int *outLevel, int *outName);
int QAVOsapiSocket_mapOptionV6(int32_t option, int *outLevel, int *outName);

// Bind an IPv4 socket to address (host order) and port, an IPv4 socket to the any
// address, an IPv6 socket to the any address. Each fills *outAddress with the address
// bound and returns the port actually bound (the system's choice for port 0), or 0:
// outAddress NULL, port outside 0..65535, address in use (silent: last error
// QAVOsapiSocket_ERROR_ADDRESS_IN_USE), or a failed call ("OS %s() failure, error
// %#X\n" with "bind" or "getsockname").
int32_t QAVOsapiSocket_bindWithIP(QAVOsapiSocket socket, struct sockaddr_in *outAddress, uint32_t address,
                                  int32_t port);
int32_t QAVOsapiSocket_bindV4(QAVOsapiSocket socket, struct sockaddr_in *outAddress, int32_t port);
int32_t QAVOsapiSocket_bind(QAVOsapiSocket socket, struct sockaddr_in6 *outAddress, int32_t port);

// Joins the IPv6 group (a sockaddr_in6) on the interface index: 0 or -1. Another
// family logs "!%s\n" with "bad address family" and returns -1.
int QAVOsapiSocket_multicastAdd(QAVOsapiSocket socket, const struct sockaddr *groupAddress,
                                uint32_t interfaceIndex);

// One datagram into buffer (a longer one is cut to length). Returns its length, or -1
// (last error QAVOsapiSocket_ERROR_WOULD_BLOCK on an empty non-blocking socket).
// fromAddress (may be NULL) receives the sender; *fromLength is its room on entry and
// the address's length on return.
int32_t QAVOsapiSocket_recvFrom(QAVOsapiSocket socket, char *buffer, int32_t length,
                                struct sockaddr *fromAddress, int32_t *fromLength);

// As QAVOsapiSocket_recvFrom, but never waits: -1 with QAVOsapiSocket_ERROR_WOULD_BLOCK when no
// datagram is there, whether or not the socket blocks.
int32_t QAVOsapiSocket_recvFromNow(QAVOsapiSocket socket, char *buffer, int32_t length,
                                   struct sockaddr *fromAddress, int32_t *fromLength);

// 1 when a datagram (or an error) is waiting, 0 when none came within milliseconds
// (0: just look), -1 on failure. Does not consume the datagram.
int QAVOsapiSocket_waitForData(QAVOsapiSocket socket, int32_t milliseconds);

// One datagram. Returns the octets sent, or -1. A failure or a short send logs
// "OS %s() failure, error %#X\n" with "WSASendTo" at level 0x2.
int32_t QAVOsapiSocket_sendTo(QAVOsapiSocket socket, const char *buffer, int32_t length,
                              const struct sockaddr *toAddress, int32_t toLength);

// One datagram gathered from bufferCount buffers, sent to toAddress through every
// socket of the list that is not -1 (a failing send is logged as in sendTo and the
// loop goes on). Returns the octets reported by the last send made (-1 when it
// failed), 0 when no socket was tried.
int32_t QAVOsapiSocket_sendMessageN(const QAVOsapiSocket *sockets, int32_t socketCount,
                                    const QAVOsapiSocketBuffer *buffers, int32_t bufferCount,
                                    const struct sockaddr *toAddress, int32_t toLength);

// The first IPv4 address (network order) of the host name, or of this host when name
// is NULL. 0, or -1 ("OS %s() failure, error %#X\n" with "gethostname" or
// "getaddrinfo" and the code, then the code's text).
int QAVOsapiSocket_getHostByName(struct in_addr *outAddress, const char *name);
// The same for the first IPv6 address. 0, or the getaddrinfo code (the caller logs;
// QAVOsapiSocket_getErrorText gives its text), or -1 when this host's name could not
// be read.
int QAVOsapiSocket_getHostByNameV6(struct in6_addr *outAddress, const char *name);
// This host's name, terminated within size octets: 0, or -1.
int QAVOsapiSocket_getHostName(char *buffer, int32_t size);
// The text of an error code of getHostByNameV6 (getaddrinfo codes) or of the last
// error (errno values, positive). Static storage; never NULL.
const char *QAVOsapiSocket_getErrorText(int code);

int QAVOsapiSocket_getLastError(void);

// The interfaces of the family (AF_INET or AF_INET6), tunnels left out: 1 with the
// list and its count, 0 on failure (another family included). Every interface of
// the host is listed, in index order, whether or not it has an address of the family.
int QAVOsapiSocket_getInterfaces(int family, int32_t *outCount, QAVOsapiInterface **outList);
// Frees a list of QAVOsapiSocket_getInterfaces (count entries plus the terminator).
void QAVOsapiSocket_freeInterfaces(int32_t count, QAVOsapiInterface *list);

// The host's IPv4 addresses, one entry per address, in the system's order: writes at
// most capacity entries and returns how many there are (more than capacity: call again
// with more room), or -1 ("OS %s() failure, error %#X\n" with "getifaddrs").
int32_t QAVOsapiSocket_getInterfaceListV4(QAVOsapiInterfaceInfoV4 *entries, int32_t capacity);
