#pragma once
// Datagram sockets, name resolution and the host's interface list, over BSD sockets,
// getaddrinfo and getifaddrs.
//
// What callers rely on:
// - Sockets are opened close-on-exec. An IPv6 socket is IPv6-only (IPV6_V6ONLY), so
//   IPv4 and IPv6 sockets can bind the same port.
// - A multicast receiver must call QAVPortSocket_restrictMulticastToJoinedGroups
//   before it joins: by default Linux hands a socket bound to a group's port the
//   datagrams of every group that any socket of the host joined (IP_MULTICAST_ALL).
// - Send and receive are retried when a signal interrupts them, so a blocking receive
//   ends only with a datagram or a real error.
// - QAVPortSocket_resolve returns getaddrinfo's own codes (negative; EAI_SYSTEM means
//   the errno is the last error); QAVPortSocket_errorText gives the text of those
//   codes and of errno values.
// - QAVPortInterfaceList is a snapshot, ordered by interface index; the addresses of
//   one interface keep the system's order (its primary address first). The loopback
//   reports no hardware address (length 0), as a software interface has none.
// - Failing calls return -1 (resolve: its code) and store the errno value as the
//   calling thread's last error (QAVPort_getLastError in platform/port/thread.h).

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>

// family AF_INET or AF_INET6, type SOCK_DGRAM or SOCK_STREAM: a descriptor or -1.
int QAVPortSocket_open(int family, int type);
int QAVPortSocket_close(int socket);
int QAVPortSocket_setBlocking(int socket, bool blocking);
// Ends reading on a datagram socket for good (shutdown(2), SHUT_RD): a receive blocked on it
// returns 0 at once, and so does every later one. Only this socket is reached, whichever other
// sockets share its port. 0 or -1.
int QAVPortSocket_stopReceiving(int socket);
int QAVPortSocket_setOption(int socket, int level, int name, const void *value, int32_t length);
// IP_MULTICAST_ALL (IPv4) or IPV6_MULTICAST_ALL (IPv6) off; 0 or -1.
int QAVPortSocket_restrictMulticastToJoinedGroups(int socket, int family);
int QAVPortSocket_bind(int socket, const struct sockaddr *address, int32_t length);
// *length: room on entry, the address's length on return.
int QAVPortSocket_getName(int socket, struct sockaddr *outAddress, int32_t *length);
// The octets sent, or -1.
int32_t QAVPortSocket_sendTo(int socket, const void *buffer, int32_t length, const struct sockaddr *to,
                             int32_t toLength);
// One datagram gathered from count buffers (at most IOV_MAX). The octets sent, or -1.
int32_t QAVPortSocket_sendGathered(int socket, const struct iovec *buffers, int32_t count,
                                   const struct sockaddr *to, int32_t toLength);
// One datagram, cut to length; from may be NULL. Its length, or -1 (EAGAIN when a
// non-blocking socket has none).
int32_t QAVPortSocket_receiveFrom(int socket, void *buffer, int32_t length, struct sockaddr *from,
                                  int32_t *fromLength);
// As QAVPortSocket_receiveFrom, but never waits, whatever the socket's mode: -1 with EAGAIN
// when no datagram is there.
int32_t QAVPortSocket_receiveFromNow(int socket, void *buffer, int32_t length, struct sockaddr *from,
                                     int32_t *fromLength);
// 1 readable (a datagram or an error waits), 0 nothing within milliseconds, -1 failure.
int QAVPortSocket_waitReadable(int socket, int32_t milliseconds);

// This host's name, terminated within size octets: 0 or -1.
int QAVPortSocket_getHostName(char *buffer, int32_t size);
// The first address of the family (AF_INET or AF_INET6) for name, copied into *out with
// its length in *outLength (room on entry). 0 or a getaddrinfo code.
int QAVPortSocket_resolve(const char *name, int family, struct sockaddr *out, int32_t *outLength);
// Text of a getaddrinfo code (negative) or of an errno value (positive). Never NULL.
const char *QAVPortSocket_errorText(int code);

// Interface flags (the system's IFF_ bits renamed, so that callers need no system header).
constexpr uint32_t QAVPortInterface_FLAG_UP = 0x1;       // administratively up
constexpr uint32_t QAVPortInterface_FLAG_RUNNING = 0x2;  // operationally up (carrier)
constexpr uint32_t QAVPortInterface_FLAG_DORMANT = 0x4;  // waiting for an external event
constexpr uint32_t QAVPortInterface_FLAG_LOOPBACK = 0x8;
constexpr uint32_t QAVPortInterface_FLAG_BROADCAST = 0x10;
constexpr uint32_t QAVPortInterface_FLAG_POINT_TO_POINT = 0x20;
constexpr uint32_t QAVPortInterface_FLAG_MULTICAST = 0x40;
constexpr uint32_t QAVPortInterface_FLAG_TUNNEL = 0x80;  // IP-in-IP, IPv6-in-IPv4, GRE

struct QAVPortInterface {
    char name[16];  // terminated; the system's limit is 15 characters
    uint32_t index;
    uint32_t flags;                 // QAVPortInterface_FLAG_*
    uint16_t hardwareType;          // ARPHRD_*; 0 when the system gave no link-layer entry
    uint8_t hardwareAddressLength;  // 0..8
    uint8_t hardwareAddress[8];
};

struct QAVPortInterfaceAddress {
    int32_t interface;  // position in QAVPortInterfaceList::interfaces
    int32_t family;     // AF_INET or AF_INET6
    struct sockaddr_storage address;
    struct sockaddr_storage netmask;  // family AF_UNSPEC when the system gave none
    struct sockaddr_storage
        peerAddress;  // broadcast address, or the point-to-point peer; AF_UNSPEC when none
};

struct QAVPortInterfaceList {
    int32_t interfaceCount;
    QAVPortInterface *interfaces;
    int32_t addressCount;
    QAVPortInterfaceAddress *addresses;  // IPv4 and IPv6 unicast addresses only
};

// 0 with a snapshot that QAVPortInterfaceList_free releases, or -1 (nothing to free).
int QAVPortInterfaceList_get(QAVPortInterfaceList *outList);
void QAVPortInterfaceList_free(QAVPortInterfaceList *list);
