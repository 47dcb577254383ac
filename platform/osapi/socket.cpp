// Sockets are the system's descriptors, so nothing here keeps state per socket; the
// functions map the portable kinds and option bits and log the failures the
// transports expect to see. The interface list is built from one snapshot of the
// system's list and lives in one heap block (the "adapter buffer") that the
// terminating entry carries, so the caller frees it with one call.

#include "platform/osapi/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/socket.h"
#include "platform/port/thread.h"

// Logged by getInterfaces for an interface without an address of the requested family. Such an
// interface is still listed, with a null address, so callers must test the field before using it.
const QAVLogMessageTemplate QAVOSAPI_SOCKET_MISSING_ADDRESS = {0x02023000, "MISSING ADDRESS\n"};
// The flags printed are the mapped entry flags, not the system's own, and the address text is
// empty for an entry that has no address.
const QAVLogMessageTemplate QAVOSAPI_SOCKET_INTERFACE_ssX = {0x02023001, "interface %s: addr=%s, flag %#X\n"};

namespace {

// setOption and setOptionV6 share one body, so failures it logs from either appear under this
// name.
constexpr const char *QAVOsapiSocket_SET_OPTION_NAME = "QAVOsapiSocket_setOption";

// Room for a host name, terminator included.
constexpr int32_t QAVOsapiSocket_HOST_NAME_SIZE = 64;
// The numeric text of an interface's address in the trace.
constexpr int32_t QAVOsapiSocket_ADDRESS_TEXT_SIZE = 64;
// Gathered sends of more buffers than this build their vector on the heap.
constexpr int32_t QAVOsapiSocket_STACK_VECTOR_SIZE = 32;

// One portable option with the level and name that setsockopt expects for each address family.
// Options of the socket and TCP levels carry the same pair on both sides; the IP ones differ.
struct QAVOsapiSocketOptionMapping {
    int32_t option;
    int v4Level;
    int v4Name;
    int v6Level;  // -1: rejected on IPv6 sockets
    int v6Name;
};

// -1 levels mark options that one family rejects.
constexpr QAVOsapiSocketOptionMapping QAVOsapiSocket_OPTION_TABLE[] = {
    {QAVOsapiSocket_OPTION_REUSE_ADDRESS, SOL_SOCKET, SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {QAVOsapiSocket_OPTION_SEND_BUFFER_SIZE, SOL_SOCKET, SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
    {QAVOsapiSocket_OPTION_RECEIVE_BUFFER_SIZE, SOL_SOCKET, SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {QAVOsapiSocket_OPTION_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP, IPPROTO_IPV6,
     IPV6_DROP_MEMBERSHIP},
    {QAVOsapiSocket_OPTION_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP},
    {QAVOsapiSocket_OPTION_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {QAVOsapiSocket_OPTION_MULTICAST_INTERFACE, IPPROTO_IP, IP_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF},
    {QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK, IPPROTO_IP, IP_MULTICAST_LOOP, IPPROTO_IPV6,
     IPV6_MULTICAST_LOOP},
    {QAVOsapiSocket_OPTION_TCP_NO_DELAY, IPPROTO_TCP, TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
    {QAVOsapiSocket_OPTION_BROADCAST, SOL_SOCKET, SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {QAVOsapiSocket_OPTION_LINGER, SOL_SOCKET, SO_LINGER, SOL_SOCKET, SO_LINGER},
    {QAVOsapiSocket_OPTION_TYPE_OF_SERVICE, IPPROTO_IP, IP_TOS, -1, 0},
};

// Compares the whole value for equality and not as a mask, so one call can name one option only.
// Blocking and receive timeout have no row because setMappedOption handles them before it gets
// here. The result points into the constant table and stays valid for the life of the program.
const QAVOsapiSocketOptionMapping *QAVOsapiSocket_findOption(int32_t option) {
    for (const QAVOsapiSocketOptionMapping &mapping : QAVOsapiSocket_OPTION_TABLE) {
        if (mapping.option == option) {
            return &mapping;
        }
    }
    return nullptr;
}

// The error is passed in and not read here, because not every caller reports the last system
// error: getHostByName hands over a resolver code, and the send functions pass 0 for a short send.
void QAVOsapiSocket_logOsFailure(uint32_t level, const char *methodName, const char *call, int error) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, level, methodName, &QAVLOG_OS_FAILURE_sX,
                 call, static_cast<unsigned int>(error));
}

// Callers return their own failure value after this, so none of them depends on the hook to stop
// the program.
void QAVOsapiSocket_logPrecondition(const char *methodName) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
}

// Blocking and receive timeout come first because their values need converting. Every other option
// goes through the table, and its value reaches the system unchanged, in whatever form that option
// takes for the given family.
int QAVOsapiSocket_setMappedOption(QAVOsapiSocket socket, int32_t option, const void *value, int32_t length,
                                   bool ipv6) {
    if (option == QAVOsapiSocket_OPTION_BLOCKING) {
        // The length is a minimum: a longer value is accepted and only its first four octets are
        // read.
        if (value == nullptr || length < static_cast<int32_t>(sizeof(int32_t))) {
            QAVOsapiSocket_logPrecondition(QAVOsapiSocket_SET_OPTION_NAME);
            return -1;
        }
        int32_t mode = 0;
        // Copied out because the caller's pointer need not be aligned for an int32_t.
        memcpy(&mode, value, sizeof(mode));
        // setBlocking refuses any mode other than 0 and 1 and logs that under its own name. Every
        // non-zero result becomes -1 here.
        return (QAVOsapiSocket_setBlocking(socket, mode) == 0) ? 0 : -1;
    }
    if (option == QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT) {
        int32_t milliseconds = 0;
        // The order matters: the comma expression copies the value only once the null and length
        // tests have passed, and then checks its sign.
        if (value == nullptr || length < static_cast<int32_t>(sizeof(int32_t)) ||
            (memcpy(&milliseconds, value, sizeof(milliseconds)), milliseconds < 0)) {
            QAVOsapiSocket_logPrecondition(QAVOsapiSocket_SET_OPTION_NAME);
            return -1;
        }
        // Splits into whole seconds and a microsecond rest that stays below 1000000: 1500 ms
        // becomes 1 s and 500000 us. A value of 0 gives a zero timeval, which the system takes as
        // no timeout at all.
        struct timeval timeout = {milliseconds / 1000, (milliseconds % 1000) * 1000};
        // Cleared so that an error read afterwards stems from this call and not from an earlier
        // one.
        QAVPort_setLastError(0);
        return QAVPortSocket_setOption(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    int level = 0;
    int name = 0;
    const int mapped = ipv6 ? QAVOsapiSocket_mapOptionV6(option, &level, &name)
                            : QAVOsapiSocket_mapOptionV4(option, &level, &name);
    // Unknown options end here, and so does type of service on an IPv6 socket, whose row has -1 as
    // its IPv6 level.
    if (!mapped) {
        QAVOsapiSocket_logPrecondition(QAVOsapiSocket_SET_OPTION_NAME);
        return -1;
    }
    QAVPort_setLastError(0);
    if (option == QAVOsapiSocket_OPTION_ADD_MEMBERSHIP) {
        // Without this a socket bound to the group's port also gets the datagrams of
        // groups that only other sockets joined. Older kernels lack the IPv6 switch;
        // the join goes on and the caller filters by group as before.
        QAVPortSocket_restrictMulticastToJoinedGroups(socket, ipv6 ? AF_INET6 : AF_INET);
        // The restriction's result is ignored, so any error it left must be wiped before the join,
        // or it could be mistaken for the join's own.
        QAVPort_setLastError(0);
    }
    // The length is not compared with what the option needs; that is left to the system.
    return QAVPortSocket_setOption(socket, level, name, value, length);
}

// 0 unless the system refused; the port otherwise, with *outAddress filled.
int32_t QAVOsapiSocket_bindAddress(const char *methodName, QAVOsapiSocket socket, struct sockaddr *address,
                                   int32_t length) {
    // An address already in use gives the same 0 as any other refusal but leaves no log entry, so
    // a caller probing for a free port does not fill the log.
    if (QAVPortSocket_bind(socket, address, length) != 0) {
        const int error = QAVPort_getLastError();
        if (error != QAVOsapiSocket_ERROR_ADDRESS_IN_USE) {
            QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, methodName, "bind", error);
        }
        return 0;
    }
    // In and out value: the room in *address on entry, the length written on return. The query
    // replaces the requested address with the one really bound, which is how a caller that asked
    // for port 0 learns the port the system picked.
    int32_t boundLength = length;
    if (QAVPortSocket_getName(socket, address, &boundLength) != 0) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, methodName, "getsockname", QAVPort_getLastError());
        return 0;
    }
    // The port is in network order in both structures, hence the ntohs below: the octets 1F 90 are
    // port 8080.
    const uint16_t networkPort = (address->sa_family == AF_INET6)
                                     ? reinterpret_cast<struct sockaddr_in6 *>(address)->sin6_port
                                     : reinterpret_cast<struct sockaddr_in *>(address)->sin_port;
    return static_cast<int32_t>(ntohs(networkPort));
}

// Must run before the cast to uint16_t in the bind functions. There 65536 would wrap to 0 and ask
// for an arbitrary port instead of failing.
bool QAVOsapiSocket_isPort(int32_t port) {
    return port >= 0 && port <= 0xffff;
}

// The interface's entry flags from the system's: up as "operational status up or
// dormant", running as "operational status up".
uint32_t QAVOsapiInterface_flagsOf(uint32_t portFlags) {
    // An interface that is administratively up and running gets both up and running; up and
    // dormant gives up alone; up with neither state gives none of the two.
    uint32_t flags = 0;
    const bool operational = (portFlags & QAVPortInterface_FLAG_RUNNING) != 0;
    const bool dormant = (portFlags & QAVPortInterface_FLAG_DORMANT) != 0;
    if ((portFlags & QAVPortInterface_FLAG_UP) != 0 && (operational || dormant)) {
        flags |= QAVOsapiInterface_FLAG_UP;
    }
    if ((portFlags & QAVPortInterface_FLAG_UP) != 0 && operational) {
        flags |= QAVOsapiInterface_FLAG_RUNNING;
    }
    // Exactly one of loopback and not loopback is set on every entry. Multicast is reported for
    // the second group only, even when the system marks the loopback interface as multicast
    // capable.
    if ((portFlags & QAVPortInterface_FLAG_LOOPBACK) != 0) {
        flags |= QAVOsapiInterface_FLAG_LOOPBACK;
    } else {
        flags |= QAVOsapiInterface_FLAG_NOT_LOOPBACK;
        if ((portFlags & QAVPortInterface_FLAG_MULTICAST) != 0) {
            flags |= QAVOsapiInterface_FLAG_MULTICAST;
        }
    }
    return flags;
}

// The level is tested first so that the address is not formatted when nobody will see it. That is
// also why the message is printed directly at the end and not through logIf, which takes the mask
// and level itself.
void QAVOsapiInterface_traceEntry(const QAVOsapiInterface *entry) {
    if (!QAVLog_isEnabled(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_LOCAL)) {
        return;
    }
    char text[QAVOsapiSocket_ADDRESS_TEXT_SIZE] = "";
    if (entry->address != nullptr) {
        // inet_ntop wants the bare address octets, and these lie at a different offset in the two
        // socket address structures.
        const void *octets =
            (entry->address->sa_family == AF_INET6)
                ? static_cast<const void *>(
                      &reinterpret_cast<const struct sockaddr_in6 *>(entry->address)->sin6_addr)
                : static_cast<const void *>(
                      &reinterpret_cast<const struct sockaddr_in *>(entry->address)->sin_addr);
        // After a failure the buffer's content is not defined, so it is reset to an empty string
        // before it is printed.
        if (inet_ntop(entry->address->sa_family, octets, text, sizeof(text)) == nullptr) {
            text[0] = '\0';
        }
    }
    QAVLog_printMessage("QAVOsapiSocket_getInterfaces", &QAVOSAPI_SOCKET_INTERFACE_ssX, entry->name, text,
                        entry->flags);
}

uint32_t QAVOsapiSocket_hostOrderOf(const struct sockaddr_storage &address) {
    if (address.ss_family != AF_INET) {
        return 0;
    }
    return ntohl(reinterpret_cast<const struct sockaddr_in &>(address).sin_addr.s_addr);
}

}  // namespace

// There is no module state to set up, so this cannot fail.
int QAVOsapiSocketModule_init(void) {
    return 1;
}

// Only an unknown kind is logged here. When the system refuses to open the socket, the port
// layer's result goes back as it is and the caller has to report it.
QAVOsapiSocket QAVOsapiSocket_create(QAVOsapiSocketKind kind) {
    int family = 0;
    int type = 0;
    switch (kind) {
        case QAVOsapiSocket_KIND_UDP_V4:
            family = AF_INET;
            type = SOCK_DGRAM;
            break;
        case QAVOsapiSocket_KIND_TCP_V4:
            family = AF_INET;
            type = SOCK_STREAM;
            break;
        case QAVOsapiSocket_KIND_UDP_V6:
            family = AF_INET6;
            type = SOCK_DGRAM;
            break;
        case QAVOsapiSocket_KIND_TCP_V6:
            family = AF_INET6;
            type = SOCK_STREAM;
            break;
        default:
            QAVOsapiSocket_logPrecondition("QAVOsapiSocket_create");
            return QAVOsapiSocket_INVALID;
    }
    return QAVPortSocket_open(family, type);
}

// Closing the invalid value counts as success, so cleanup code can call this without knowing
// whether the socket was ever opened.
int QAVOsapiSocket_close(QAVOsapiSocket socket) {
    if (socket == QAVOsapiSocket_INVALID) {
        return 0;
    }
    if (QAVPortSocket_close(socket) != 0) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, "QAVOsapiSocket_close", "close",
                                    QAVPort_getLastError());
        return -1;
    }
    return 0;
}

// Unlike close, this does not filter out the invalid value; it goes to the port call, and a
// refusal is logged and returned as -1.
int QAVOsapiSocket_stopReceiving(QAVOsapiSocket socket) {
    if (QAVPortSocket_stopReceiving(socket) != 0) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, "QAVOsapiSocket_stopReceiving", "shutdown",
                                    QAVPort_getLastError());
        return -1;
    }
    return 0;
}

// Mode 1 makes the socket blocking, 0 non-blocking. The blocking option of setOption ends up here
// too, so both routes apply the same check.
int QAVOsapiSocket_setBlocking(QAVOsapiSocket socket, int32_t mode) {
    if (mode != 0 && mode != 1) {
        QAVOsapiSocket_logPrecondition("QAVOsapiSocket_setBlocking");
        return -1;
    }
    return QAVPortSocket_setBlocking(socket, mode == 1);
}

// The outputs are written only when 1 is returned; on 0 they keep what the caller had in them.
int QAVOsapiSocket_mapOptionV4(int32_t option, int *outLevel, int *outName) {
    const QAVOsapiSocketOptionMapping *mapping = QAVOsapiSocket_findOption(option);
    if (mapping == nullptr) {
        return 0;
    }
    *outLevel = mapping->v4Level;
    *outName = mapping->v4Name;
    return 1;
}

int QAVOsapiSocket_mapOptionV6(int32_t option, int *outLevel, int *outName) {
    const QAVOsapiSocketOptionMapping *mapping = QAVOsapiSocket_findOption(option);
    // An option that IPv6 rejects is reported just like an unknown one, so the -1 level never
    // reaches the system.
    if (mapping == nullptr || mapping->v6Level == -1) {
        return 0;
    }
    *outLevel = mapping->v6Level;
    *outName = mapping->v6Name;
    return 1;
}

// The value must have the IPv4 form of the option, for instance an ip_mreq for joining or leaving
// a group.
int QAVOsapiSocket_setOption(QAVOsapiSocket socket, int32_t option, const void *value, int32_t length) {
    return QAVOsapiSocket_setMappedOption(socket, option, value, length, false);
}

// The value must have the IPv6 form of the option, for instance an ipv6_mreq for joining or
// leaving a group.
int QAVOsapiSocket_setOptionV6(QAVOsapiSocket socket, int32_t option, const void *value, int32_t length) {
    return QAVOsapiSocket_setMappedOption(socket, option, value, length, true);
}

int32_t QAVOsapiSocket_bindWithIP(QAVOsapiSocket socket, struct sockaddr_in *outAddress, uint32_t address,
                                  int32_t port) {
    if (outAddress == nullptr || !QAVOsapiSocket_isPort(port)) {
        return 0;
    }
    // Clears the padding as well, so no stale octets of the caller's structure go to the system.
    memset(outAddress, 0, sizeof(*outAddress));
    outAddress->sin_family = AF_INET;
    outAddress->sin_addr.s_addr = htonl(address);
    outAddress->sin_port = htons(static_cast<uint16_t>(port));
    return QAVOsapiSocket_bindAddress("QAVOsapiSocket_bindWithIP", socket,
                                      reinterpret_cast<struct sockaddr *>(outAddress), sizeof(*outAddress));
}

// Binds to all local IPv4 addresses. Failures are logged under the name of bindWithIP, which does
// the work.
int32_t QAVOsapiSocket_bindV4(QAVOsapiSocket socket, struct sockaddr_in *outAddress, int32_t port) {
    return QAVOsapiSocket_bindWithIP(socket, outAddress, INADDR_ANY, port);
}

int32_t QAVOsapiSocket_bind(QAVOsapiSocket socket, struct sockaddr_in6 *outAddress, int32_t port) {
    if (outAddress == nullptr || !QAVOsapiSocket_isPort(port)) {
        return 0;
    }
    memset(outAddress, 0, sizeof(*outAddress));
    outAddress->sin6_family = AF_INET6;
    // The constant is already in network order, so unlike the port it needs no conversion. Whether
    // the socket also accepts IPv4 traffic is not decided here; that option is left as the socket
    // has it.
    outAddress->sin6_addr = in6addr_any;
    outAddress->sin6_port = htons(static_cast<uint16_t>(port));
    return QAVOsapiSocket_bindAddress("QAVOsapiSocket_bind", socket,
                                      reinterpret_cast<struct sockaddr *>(outAddress), sizeof(*outAddress));
}

// Joins an IPv6 group. Only the address is taken from groupAddress, so its port and scope are
// ignored and the interface comes from interfaceIndex alone, where 0 leaves the choice to the
// system.
int QAVOsapiSocket_multicastAdd(QAVOsapiSocket socket, const struct sockaddr *groupAddress,
                                uint32_t interfaceIndex) {
    if (groupAddress == nullptr || groupAddress->sa_family != AF_INET6) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR,
                     "QAVOsapiSocket_multicastAdd", &QAVLOG_ANY_FAILURE_s, "bad address family");
        return -1;
    }
    struct ipv6_mreq request {};
    memcpy(&request.ipv6mr_multiaddr, &reinterpret_cast<const struct sockaddr_in6 *>(groupAddress)->sin6_addr,
           sizeof(request.ipv6mr_multiaddr));
    request.ipv6mr_interface = interfaceIndex;
    // Going through the option function matters: it restricts delivery to joined groups before it
    // joins. A direct system call would skip that step.
    return (QAVOsapiSocket_setOptionV6(socket, QAVOsapiSocket_OPTION_ADD_MEMBERSHIP, &request,
                                       sizeof(request)) == 0)
               ? 0
               : -1;
}

// Failures are not logged on the receive side, so a caller that wants the reason must read the
// last error before making another call.
int32_t QAVOsapiSocket_recvFrom(QAVOsapiSocket socket, char *buffer, int32_t length,
                                struct sockaddr *fromAddress, int32_t *fromLength) {
    return QAVPortSocket_receiveFrom(socket, buffer, length, fromAddress, fromLength);
}

int32_t QAVOsapiSocket_recvFromNow(QAVOsapiSocket socket, char *buffer, int32_t length,
                                   struct sockaddr *fromAddress, int32_t *fromLength) {
    return QAVPortSocket_receiveFromNow(socket, buffer, length, fromAddress, fromLength);
}

int QAVOsapiSocket_waitForData(QAVOsapiSocket socket, int32_t milliseconds) {
    return QAVPortSocket_waitReadable(socket, milliseconds);
}

int32_t QAVOsapiSocket_sendTo(QAVOsapiSocket socket, const char *buffer, int32_t length,
                              const struct sockaddr *toAddress, int32_t toLength) {
    const int32_t sent = QAVPortSocket_sendTo(socket, buffer, length, toAddress, toLength);
    // A short send is logged as well as a failed one, but with error 0, because the last error
    // would then belong to some earlier call. The caller gets the count unchanged in both cases.
    if (sent != length) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_WARNING, "QAVOsapiSocket_sendTo", "WSASendTo",
                                    (sent < 0) ? QAVPort_getLastError() : 0);
    }
    return sent;
}

// Sends the same gathered message on every valid socket, and a failure on one does not stop the
// rest. The return value is the result of the last valid socket; trouble on the earlier ones shows
// up only in the log. With no valid socket it is 0.
int32_t QAVOsapiSocket_sendMessageN(const QAVOsapiSocket *sockets, int32_t socketCount,
                                    const QAVOsapiSocketBuffer *buffers, int32_t bufferCount,
                                    const struct sockaddr *toAddress, int32_t toLength) {
    // Tested before the buffers, so a call without sockets returns 0 whatever the buffer arguments
    // are.
    if (socketCount <= 0) {
        return 0;
    }
    // A null buffer array is accepted when the count is 0; the vector is then empty and the
    // expected total is 0.
    if (bufferCount < 0 || (bufferCount > 0 && buffers == nullptr)) {
        QAVOsapiSocket_logPrecondition("QAVOsapiSocket_sendMessageN");
        return -1;
    }
    struct iovec stackVector[QAVOsapiSocket_STACK_VECTOR_SIZE];
    struct iovec *heapVector = nullptr;
    // Up to 32 buffers use the stack and the short circuit leaves heapVector null; the 33rd is the
    // first to need an allocation.
    if (bufferCount > QAVOsapiSocket_STACK_VECTOR_SIZE &&
        QAVOsapiHeap_allocateArray(&heapVector, bufferCount, struct iovec) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR,
                     "QAVOsapiSocket_sendMessageN", &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, bufferCount,
                     static_cast<int>(sizeof(struct iovec)));
        return -1;
    }
    struct iovec *vector = (heapVector != nullptr) ? heapVector : stackVector;
    // Kept in 64 bits so that the sum of many large buffers does not wrap. Buffers of 16, 100 and
    // 4 octets give 120, and any other result from a socket is logged as a warning.
    int64_t total = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        vector[i].iov_base = buffers[i].pointer;
        vector[i].iov_len = buffers[i].length;
        total += buffers[i].length;
    }
    int32_t sent = 0;
    for (int32_t i = 0; i < socketCount; ++i) {
        // Skipping leaves sent as the previous valid socket set it, so invalid entries at the end
        // of the array do not change the result.
        if (sockets[i] == QAVOsapiSocket_INVALID) {
            continue;
        }
        sent = QAVPortSocket_sendGathered(sockets[i], vector, bufferCount, toAddress, toLength);
        if (sent != total) {
            QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_WARNING, "QAVOsapiSocket_sendMessageN", "WSASendTo",
                                        (sent < 0) ? QAVPort_getLastError() : 0);
        }
    }
    // Also reached with a null pointer when the stack vector was used, so the release function has
    // to accept null.
    QAVOsapiHeap_freeArray(heapVector);
    return sent;
}

int QAVOsapiSocket_getHostName(char *buffer, int32_t size) {
    return QAVPortSocket_getHostName(buffer, size);
}

// A null name stands for this host. The result is in network order and is written only on success.
// Failures are logged and reduced to -1, whereas the IPv6 variant logs nothing and returns the
// resolver's code.
int QAVOsapiSocket_getHostByName(struct in_addr *outAddress, const char *name) {
    constexpr const char *METHOD_NAME = "QAVOsapiSocket_getHostByName";
    if (outAddress == nullptr) {
        QAVOsapiSocket_logPrecondition(METHOD_NAME);
        return -1;
    }
    char hostName[QAVOsapiSocket_HOST_NAME_SIZE];
    if (name == nullptr) {
        if (QAVPortSocket_getHostName(hostName, sizeof(hostName)) != 0) {
            QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "gethostname",
                                        QAVPort_getLastError());
            return -1;
        }
        // From here name points into the local buffer, which is why that buffer is declared
        // outside this block: it must outlive the lookup below.
        name = hostName;
    }
    struct sockaddr_in address {};
    int32_t length = sizeof(address);
    const int code =
        QAVPortSocket_resolve(name, AF_INET, reinterpret_cast<struct sockaddr *>(&address), &length);
    if (code != 0) {
        // This code comes from the resolver and is not a system error number, so it is followed by
        // a second entry with the resolver's text for it.
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "getaddrinfo", code);
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, QAVPortSocket_errorText(code));
        return -1;
    }
    *outAddress = address.sin_addr;
    return 0;
}

// Returns 0 or a resolver code, which getErrorText turns into text. *outAddress is written only on
// 0.
int QAVOsapiSocket_getHostByNameV6(struct in6_addr *outAddress, const char *name) {
    char hostName[QAVOsapiSocket_HOST_NAME_SIZE];
    if (name == nullptr) {
        if (QAVPortSocket_getHostName(hostName, sizeof(hostName)) != 0) {
            // The resolver's own code for "see the system error", so a failed host name query
            // stays within the range of codes the lookup below returns.
            return EAI_SYSTEM;
        }
        name = hostName;
    }
    struct sockaddr_in6 address {};
    int32_t length = sizeof(address);
    const int code =
        QAVPortSocket_resolve(name, AF_INET6, reinterpret_cast<struct sockaddr *>(&address), &length);
    if (code == 0) {
        *outAddress = address.sin6_addr;
    }
    return code;
}

// For resolver codes such as getHostByNameV6 returns, not for the numbers of getLastError.
const char *QAVOsapiSocket_getErrorText(int code) {
    return QAVPortSocket_errorText(code);
}

// Read it straight after the failing call: later calls can overwrite it, and setting an option
// resets it to 0.
int QAVOsapiSocket_getLastError(void) {
    return QAVPort_getLastError();
}

// Works in two passes over one snapshot: the first counts the interfaces to size both blocks, the
// second copies them. Returns 1 on success. On 0 nothing stays allocated and *outCount and
// *outList are untouched. The caller must hand the same count and list to freeInterfaces.
int QAVOsapiSocket_getInterfaces(int family, int32_t *outCount, QAVOsapiInterface **outList) {
    constexpr const char *METHOD_NAME = "QAVOsapiSocket_getInterfaces";
    if (outCount == nullptr || outList == nullptr || (family != AF_INET && family != AF_INET6)) {
        QAVOsapiSocket_logPrecondition(METHOD_NAME);
        return 0;
    }
    QAVPortInterfaceList system{};
    if (QAVPortInterfaceList_get(&system) != 0) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, METHOD_NAME, "getifaddrs", QAVPort_getLastError());
        return 0;
    }
    // Tunnels are left out. The fill loop must apply exactly the same test, or it would write past
    // the slots counted here.
    int32_t count = 0;
    for (int32_t i = 0; i < system.interfaceCount; ++i) {
        if ((system.interfaces[i].flags & QAVPortInterface_FLAG_TUNNEL) == 0) {
            ++count;
        }
    }
    // The adapter buffer: per listed interface its name and one socket address.
    struct AdapterSlot {
        // Sized from the port's own field, so the copy below takes the whole name, terminator
        // included.
        char name[sizeof(QAVPortInterface::name)];
        struct sockaddr_storage address;
    };
    AdapterSlot *adapters = nullptr;
    QAVOsapiInterface *list = nullptr;
    // At least one slot is requested, so even a host with nothing to list has a real block for the
    // terminating entry to carry.
    if (QAVOsapiHeap_allocateArray(&adapters, (count == 0) ? 1 : count, AdapterSlot) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu, static_cast<unsigned long>(count * sizeof(AdapterSlot)));
        QAVPortInterfaceList_free(&system);
        return 0;
    }
    // One entry more than the count: three interfaces take list[0] to list[2], and list[3] is the
    // terminator.
    if (QAVOsapiHeap_allocateArray(&list, count + 1, QAVOsapiInterface) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu,
                     static_cast<unsigned long>((count + 1) * sizeof(QAVOsapiInterface)));
        QAVOsapiHeap_freeArray(adapters);
        QAVPortInterfaceList_free(&system);
        return 0;
    }
    int32_t filled = 0;
    for (int32_t i = 0; i < system.interfaceCount; ++i) {
        const QAVPortInterface &interface = system.interfaces[i];
        if ((interface.flags & QAVPortInterface_FLAG_TUNNEL) != 0) {
            continue;
        }
        AdapterSlot &slot = adapters[filled];
        QAVOsapiInterface &entry = list[filled];
        ++filled;
        memcpy(slot.name, interface.name, sizeof(slot.name));
        // Points into the adapter buffer and not into the snapshot, which is released before this
        // function returns.
        entry.name = slot.name;
        entry.interfaceIndex = static_cast<int32_t>(interface.index);
        entry.flags = QAVOsapiInterface_flagsOf(interface.flags);
        entry.address = nullptr;
        // Addresses refer to interfaces by their position in the snapshot, so the test uses i and
        // not the output position. If the interface at 1 is a tunnel, the one at 2 fills entry 1,
        // yet its addresses still say 2. The first address of the family wins; further ones are
        // not listed.
        for (int32_t a = 0; a < system.addressCount; ++a) {
            const QAVPortInterfaceAddress &address = system.addresses[a];
            if (address.interface == i && address.family == family) {
                slot.address = address.address;
                entry.address = reinterpret_cast<struct sockaddr *>(&slot.address);
                break;
            }
        }
        if (entry.address == nullptr) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SOCKET, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                         &QAVOSAPI_SOCKET_MISSING_ADDRESS);
        }
        QAVOsapiInterface_traceEntry(&entry);
    }
    // In the terminator this field is no name but the start of the adapter buffer, kept for
    // freeInterfaces. Code that walks the list must stop at the index -1 or at the count, and not
    // print it.
    list[count].name = reinterpret_cast<char *>(adapters);
    list[count].interfaceIndex = -1;
    list[count].address = nullptr;
    list[count].flags = 0;
    QAVPortInterfaceList_free(&system);
    *outCount = count;
    *outList = list;
    return 1;
}

// The count must be the one getInterfaces returned, since it locates the terminator. The adapter
// buffer goes first because its only pointer lies inside the list. Every name and address pointer
// taken from the entries is invalid afterwards.
void QAVOsapiSocket_freeInterfaces(int32_t count, QAVOsapiInterface *list) {
    if (list == nullptr || count < 0) {
        return;
    }
    QAVOsapiHeap_freeArray(list[count].name);
    QAVOsapiHeap_freeArray(list);
}

// Lists one entry per IPv4 address, so an interface with two addresses appears twice, and tunnels
// are included. Returns the number found, not the number stored: with a capacity of 4 and 6
// addresses it fills 4 and returns 6. A null array therefore just counts. -1 means the system's
// list could not be read.
int32_t QAVOsapiSocket_getInterfaceListV4(QAVOsapiInterfaceInfoV4 *entries, int32_t capacity) {
    QAVPortInterfaceList system{};
    if (QAVPortInterfaceList_get(&system) != 0) {
        QAVOsapiSocket_logOsFailure(QAVLog_LEVEL_ERROR, "QAVOsapiSocket_getInterfaceListV4", "getifaddrs",
                                    QAVPort_getLastError());
        return -1;
    }
    int32_t count = 0;
    for (int32_t a = 0; a < system.addressCount; ++a) {
        const QAVPortInterfaceAddress &address = system.addresses[a];
        if (address.family != AF_INET) {
            continue;
        }
        if (count < capacity && entries != nullptr) {
            const QAVPortInterface &interface = system.interfaces[address.interface];
            QAVOsapiInterfaceInfoV4 &entry = entries[count];
            entry = QAVOsapiInterfaceInfoV4{};
            // Here the flags are copied one for one: up does not depend on the running state, and
            // a loopback interface keeps its multicast flag, unlike in getInterfaces.
            if ((interface.flags & QAVPortInterface_FLAG_UP) != 0) {
                entry.flags |= QAVOsapiInterfaceInfoV4_FLAG_UP;
            }
            if ((interface.flags & QAVPortInterface_FLAG_BROADCAST) != 0) {
                entry.flags |= QAVOsapiInterfaceInfoV4_FLAG_BROADCAST;
            }
            if ((interface.flags & QAVPortInterface_FLAG_LOOPBACK) != 0) {
                entry.flags |= QAVOsapiInterfaceInfoV4_FLAG_LOOPBACK;
            }
            if ((interface.flags & QAVPortInterface_FLAG_POINT_TO_POINT) != 0) {
                entry.flags |= QAVOsapiInterfaceInfoV4_FLAG_POINT_TO_POINT;
            }
            if ((interface.flags & QAVPortInterface_FLAG_MULTICAST) != 0) {
                entry.flags |= QAVOsapiInterfaceInfoV4_FLAG_MULTICAST;
            }
            entry.address = QAVOsapiSocket_hostOrderOf(address.address);
            // Becomes 0 when the system gave no IPv4 address in this place, and so does the
            // netmask.
            entry.broadcastAddress = QAVOsapiSocket_hostOrderOf(address.peerAddress);
            entry.netmask = QAVOsapiSocket_hostOrderOf(address.netmask);
            entry.interfaceIndex = static_cast<int32_t>(interface.index);
            // The size is that of the destination, so the port's name field must never be made
            // shorter than the entry's.
            memcpy(entry.name, interface.name, sizeof(entry.name));
        }
        // Counted outside the capacity test, so the result can tell the caller how large an array
        // to supply.
        ++count;
    }
    QAVPortInterfaceList_free(&system);
    return count;
}
