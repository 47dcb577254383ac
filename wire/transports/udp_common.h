#pragma once
// What the UDPv4 and UDPv6 transports do alike, written once: the property rules they share,
// the default interface filter, socket options and binding with their failure messages, the
// receive socket up to its group memberships, the unblock message, the receive loop that
// swallows control datagrams, and the copy of the receive interfaces.
//
// Each helper takes the calling transport's submodule bit of QAVLog_g_maskTransport and logs
// under it with the UDPv4 message templates (the UDPv6 transport uses the same texts). The
// helpers keep no state: every input comes from the caller's record.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "platform/osapi/socket.h"
#include "wire/netio/transport_plugin.h"

struct REDAWorker;

// A receive thread that has just had a datagram looks for the next one a while before it
// sleeps on its socket: in an exchange of answers, or a stream of samples, the next datagram
// comes within a round trip, and a thread asleep on its socket costs the sender a wake-up call
// and itself the wake-up (on a virtual machine's idle processor, tens of microseconds). It looks
// only while datagrams come that close together (its last two within the span, and the last one
// just now), so a quiet socket is slept on at once, and so is a sparse one: a thread taking one
// acknowledgement every few hundred microseconds would otherwise look in vain after each, and
// yield its processor back and forth with the threads that have work there. It looks only
// where it may run beside the threads it waits for: on a processor of its own, each look would
// take that processor from the thread that is to send.
constexpr int64_t VORN_Transport_Udp_POLL_NANOSECONDS = 100000;
// How often a thread that may run on several processors reads again which ones: it can be
// pinned after it starts (by the application, or from outside the process).
constexpr int64_t VORN_Transport_Udp_AFFINITY_NANOSECONDS = 100000000;
// How many receives a thread held to one processor makes before it reads its processors again
// (it may be let onto more). It counts instead of reading the clock: a clock read costs a
// pinned thread as much as the look it would decide, twice for every datagram. Looking only
// pays where datagrams come within microseconds, and there this many come within milliseconds.
constexpr int32_t VORN_Transport_Udp_AFFINITY_RECEIVES = 1024;

// One receive thread's polling state (thread-local in the transport).
struct VORN_Transport_UdpPoller {
    int32_t processors = 0;         // the thread may run on; 0 before the first read
    int32_t receivesSinceRead = 0;  // while held to one processor
    int64_t processorsRead = 0;     // when, on now's clock
    int64_t lastDatagram = 0;       // when the thread last had a datagram, on now's clock
    int64_t lastGap = INT64_MAX;    // between its last two datagrams
};

// Whether the thread looks for a datagram before it sleeps; *start is then the time of the
// decision (now()). processorCount() reads the thread's processors. A thread held to one
// processor reads neither the clock nor its processors until its count of receives runs out.
template <class Now, class ProcessorCount>
bool VORN_Transport_UdpPoller_shouldLook(VORN_Transport_UdpPoller &poller, Now now,
                                         ProcessorCount processorCount, int64_t *start) {
    if (poller.processors == 1) {
        if (++poller.receivesSinceRead < VORN_Transport_Udp_AFFINITY_RECEIVES) {
            return false;
        }
        poller.processors = 0;  // read again below
    }
    *start = now();
    if (poller.processors == 0 || *start - poller.processorsRead > VORN_Transport_Udp_AFFINITY_NANOSECONDS) {
        poller.processors = processorCount();
        poller.processorsRead = *start;
        poller.receivesSinceRead = 0;
    }
    return poller.processors >= 2 && *start - poller.lastDatagram <= VORN_Transport_Udp_POLL_NANOSECONDS &&
           poller.lastGap <= VORN_Transport_Udp_POLL_NANOSECONDS;
}

// A datagram came: a thread that may look notes when (the next receive looks while it is
// recent); one held to one processor never looks, so it reads no clock for it.
template <class Now>
void VORN_Transport_UdpPoller_noteDatagram(VORN_Transport_UdpPoller &poller, Now now) {
    if (poller.processors != 1) {
        const int64_t at = now();
        poller.lastGap = at - poller.lastDatagram;
        poller.lastDatagram = at;
    }
}

// The worker's name for traces, "" without one.
const char *VORN_Transport_Udp_workerName(const REDAWorker *worker);

// "OS %s() failure, error %#X\n" with the call and the thread's last socket error.
void VORN_Transport_Udp_logOsFailure(uint32_t submodule, uint32_t level, const char *methodName,
                                     const char *call);
// "setsockopt(%s) error %#X\n" with the option and the thread's last socket error.
void VORN_Transport_Udp_logSetOptionFailure(uint32_t submodule, uint32_t level, const char *methodName,
                                            const char *option);
// A 32-bit option through QAVOsapiSocket_setOption (IPv4) or QAVOsapiSocket_setOptionV6.
int VORN_Transport_Udp_setIntOption(QAVOsapiSocket socket, bool ipv6, int32_t option, int32_t value);

// The rules both UDP property checks apply after the head check: the class id and address
// bit count of the transport, socket buffers (other than -1) not below message_size_max,
// unicast or multicast enabled. Each failure is an error "%s\n" under methodName; all run.
bool VORN_Transport_Udp_verifyProperty(const VORN_Transport_Property *head, int32_t classid,
                                       int32_t addressBitCount, int32_t sendSocketBufferSize,
                                       int32_t recvSocketBufferSize, int32_t unicastEnabled,
                                       int32_t multicastEnabled, uint32_t submodule, const char *methodName);

// The default interface filter of both transports: the allow list (when not empty) must match
// the address text or the non-empty name, the deny list must not; the multicast lists then
// narrow *multicast (always written). Logs the status "interface %s (%s), enabled=%d,
// multicast=%d\n" (or without the name). TRUE when the interface is enabled.
bool VORN_Transport_Udp_filterInterface(const VORN_Transport_Property *head, const char *text,
                                        const char *name, bool *multicast, uint32_t submodule,
                                        const char *methodName);

// Binds an IPv4 or IPv6 socket to the any address and the port (0: the system chooses). The
// port bound, or 0: a requested port in use logs the warning "%#X in use\n", other failures
// "OS %s() failure, error %#X\n" with "bind"; success logs the status "bound to %#X\n".
int32_t VORN_Transport_Udp_bind(QAVOsapiSocket socket, int32_t port, bool ipv6, uint32_t submodule,
                                const char *methodName);

// How long a blocking receive waits before it returns empty (the receive thread then looks
// whether it is to stop), in milliseconds.
constexpr int32_t VORN_TRANSPORT_UDP_RECEIVE_WAKE_PERIOD_MS = 500;

// A receive socket up to, not including, its group memberships: the socket, address reuse
// for a multicast one (error "REUSEPORT"), bind through bindFunction (warning "invalid port
// %d\n"), the receive buffer unless -1 (warning "RECVBUF"), non-blocking when asked (error
// "setsockopt(NO_BLOCK)"), and a blocking one returns empty every wake period (warning
// "RCVTIMEO" when it cannot). The socket with *boundPortOut, or -1 with nothing left open.
QAVOsapiSocket VORN_Transport_Udp_openReceiveSocket(
    bool ipv6, int32_t port, bool multicast, int32_t recvSocketBufferSize, bool nonBlocking,
    int32_t (*bindFunction)(QAVOsapiSocket socket, int32_t port), int32_t *boundPortOut, uint32_t submodule,
    const char *methodName);

// The 12-octet unblock message: addressTail (four octets as stored, or NULL for zeros), the
// process id and a word drawn at random for this transport instance, both little-endian.
// FALSE (error "!create %s\n" with "unblock message") when no random word could be drawn.
bool VORN_Transport_Udp_buildUnblockMessage(uint8_t *message, const uint8_t *addressTail, uint32_t submodule,
                                            const char *methodName);

// Logs the warning line for a control-sized datagram that is neither ping nor unblock.
typedef void (*VORN_Transport_UdpLogUnknownFunction)(const char *methodName, int32_t port,
                                                     const struct sockaddr *from);

struct VORN_Transport_UdpReceiveSource {
    QAVOsapiSocket socket;
    int32_t port;      // the resource's bound port, for the traces
    bool nonBlocking;  // the socket does not block: no "blocking on" trace
    const uint8_t *unblockMessage;
    struct sockaddr *from;  // receives the sender of every datagram
    int32_t fromSize;       // room at from, octets
    VORN_Transport_UdpLogUnknownFunction logUnknown;
    uint32_t submodule;
    const char *methodName;
    // Set before the socket's reading was stopped for good (VORN_Transport_Udp_stopReceiving):
    // the empty read that follows is the end, not a datagram. NULL when it never is.
    const std::atomic<bool> *stopped;
};

// Receives into the caller's buffer until a datagram longer than the control messages, and
// not the ping, arrives: 1 with the message (loan handle -1) and its sender at source->from;
// 1 with the empty message when a non-blocking socket has nothing; -1 (empty message) for
// this transport's own unblock message or once the socket's reading was stopped; 0 on a receive error ("OS
// %s() failure, error %#X\n" with "recvfrom"). The ping (either form) and unknown small datagrams are dropped
// and the loop goes on.
int32_t VORN_Transport_Udp_receive(const VORN_Transport_UdpReceiveSource *source,
                                   VORN_Transport_Message *messageOut, const VORN_Transport_Buffer *buffer,
                                   REDAWorker *worker);

// The unblock of a resource that is about to go, for a socket that other sockets may share its
// port with: a wake-up datagram sent to the port can then be taken by another of them (the
// loopback copy goes to one socket only) or lost, leaving the thread blocked until its receive
// times out. Sets *stopped, then stops the socket's reading, which wakes the thread on this socket
// whatever shares the port. FALSE, logged, when the socket refused (the caller then falls back
// to the datagrams).
bool VORN_Transport_Udp_stopReceiving(QAVOsapiSocket socket, std::atomic<bool> *stopped, uint32_t submodule,
                                      const char *methodName);

// Per-interface sockets. The callbacks get the caller's context and an interface's position.
typedef QAVOsapiSocket (*VORN_Transport_UdpCreateInterfaceSocketFunction)(void *context, int32_t interface);
typedef void (*VORN_Transport_UdpPrintInterfaceFunction)(void *context, int32_t interface);
typedef bool (*VORN_Transport_UdpDestroySocketFunction)(void *context, QAVOsapiSocket socket);

// A new array of count sockets in *socketsOut, -1 everywhere, then a socket from create for
// every interface whose flags hold multicastFlag. FALSE when the array cannot be allocated,
// or when a socket cannot be made ("!create %s\n" with "multicast socket", then the
// interface printed); the array stays in *socketsOut for the caller to close.
// *createdOut: the sockets made.
bool VORN_Transport_Udp_createInterfaceSockets(QAVOsapiSocket **socketsOut, int32_t count,
                                               const uint32_t *flags, uint32_t multicastFlag,
                                               VORN_Transport_UdpCreateInterfaceSocketFunction create,
                                               VORN_Transport_UdpPrintInterfaceFunction print, void *context,
                                               int32_t *createdOut, uint32_t submodule,
                                               const char *methodName);
// Closes every socket of the array through destroy, frees it and sets *sockets to NULL (NULL
// is ignored). With a methodName each failed close logs "!delete %s\n" with "multicast
// socket"; without, the factory's own message is all. FALSE when a close failed.
bool VORN_Transport_Udp_closeInterfaceSockets(QAVOsapiSocket **sockets, int32_t count,
                                              VORN_Transport_UdpDestroySocketFunction destroy, void *context,
                                              uint32_t submodule, const char *methodName);

// What share_recvresource_rrEA of both transports does with a request, given whether the
// address is a group the transport joins and whether the resource is a multicast one: refuse
// another port or a group on a unicast resource, share without a group, join a group.
enum VORN_Transport_UdpShareDecision {
    VORN_TRANSPORT_UDP_SHARE_REFUSE,
    VORN_TRANSPORT_UDP_SHARE_ACCEPT,
    VORN_TRANSPORT_UDP_SHARE_JOIN,
};
VORN_Transport_UdpShareDecision VORN_Transport_Udp_decideShare(int32_t resourcePort, uint32_t port,
                                                               bool isGroup, bool resourceIsMulticast);
// The end of a share that joins a group: FALSE when the resource's thread could not be
// unblocked first (error "%s\n" with "unblock") or no interface took the group (joined 0:
// "No interface found enabled for multicast."; -1: the join failure was logged already).
bool VORN_Transport_Udp_finishShare(bool unblocked, int32_t joined, uint32_t submodule,
                                    const char *methodName);

// unshare_recvresource_rrEA of both transports, given whether the address is a group the
// transport joins and whether the resource is a multicast one: another port logs the error
// "%s\n" with "recv_port does not match"; a group on a unicast resource "does not support
// multicast". Group memberships are never dropped.
bool VORN_Transport_Udp_unshareRecvResource(int32_t resourcePort, uint32_t port, bool isGroup,
                                            bool resourceIsMulticast, uint32_t submodule,
                                            const char *methodName);

// What send returns for a group that has no socket to go through.
constexpr int32_t VORN_TRANSPORT_UDP_SEND_NO_SOCKET = -2;

// One datagram gathered from the buffers, sent to `to`: for a group through every
// per-interface socket (ownMulticastSockets when the send resource has them, else the
// transport's; interfaceCount slots), for unicast through ownSocket unless it is -1, else
// the default socket. The octets the last send reported (QAVOsapiSocket_sendMessageN), or
// VORN_TRANSPORT_UDP_SEND_NO_SOCKET; *totalOut: the octets of the gather list.
int32_t VORN_Transport_Udp_sendGathered(bool multicast, QAVOsapiSocket ownSocket,
                                        const QAVOsapiSocket *ownMulticastSockets,
                                        const QAVOsapiSocket *multicastSockets, int32_t interfaceCount,
                                        QAVOsapiSocket defaultSocket, const VORN_Transport_Buffer *buffers,
                                        int32_t bufferCount, const struct sockaddr *to, int32_t toLength,
                                        int64_t *totalOut);

// get_receive_interfaces_cEA of both transports: class and address of at most capacity
// interfaces (the output's reserved words are left alone); *overflowOut when more exist.
bool VORN_Transport_Udp_copyReceiveInterfaces(const VORN_Transport_Interface *interfaces, int32_t count,
                                              bool *overflowOut, int32_t *countOut,
                                              VORN_Transport_Interface *interfacesOut, int32_t capacity);
