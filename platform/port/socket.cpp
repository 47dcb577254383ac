/*
 * Wraps the system's datagram socket, name lookup and interface calls so that each failure reaches
 * the caller as a return code plus the calling thread's last error. The socket functions are thin
 * and share no state; the two receive variants run through one helper and differ only in the flags
 * they pass. The interface snapshot is built in passes over one getifaddrs list: count, add
 * interfaces from link-layer entries, add those known only by an address, sort, then record
 * addresses. That order matters, because each address refers to its interface by array position.
 */
#include "platform/port/socket.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/port/thread.h"

// glibc's getaddrinfo codes are negative, which keeps them apart from errno values.
static_assert(EAI_NONAME < 0 && EAI_SYSTEM < 0, "getaddrinfo codes are negative");

#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29  // Linux 4.20; older headers lack it
#endif

namespace {

// Kernel values that <net/if.h> and <net/if_arp.h> do not carry (<linux/if.h> clashes
// with <net/if.h>).
constexpr unsigned int QAVPortInterface_IFF_DORMANT = 1u << 17;
constexpr unsigned short QAVPortInterface_ARPHRD_IP6GRE = 823;

}  // namespace

namespace {

// Must run straight after the failing system call: another call in between may overwrite errno.
// The return value lets callers report and leave in one statement.
int QAVPortSocket_fail(void) {
    QAVPort_setLastError(errno);
    return -1;
}

// The parameter is a full unsigned int because the dormant bit, 1 << 17, would be lost in a 16-bit
// flags field. Example: up, loopback and running are 0x1 | 0x8 | 0x40 = 0x49 in the system's bits
// and become 0x1 | 0x8 | 0x2 = 0xB here. The tunnel flag has no source bit and is added later from
// the hardware type.
uint32_t QAVPortInterface_flagsOf(unsigned int systemFlags) {
    uint32_t flags = 0;
    if ((systemFlags & IFF_UP) != 0)
        flags |= QAVPortInterface_FLAG_UP;
    if ((systemFlags & IFF_RUNNING) != 0)
        flags |= QAVPortInterface_FLAG_RUNNING;
    if ((systemFlags & QAVPortInterface_IFF_DORMANT) != 0)
        flags |= QAVPortInterface_FLAG_DORMANT;
    if ((systemFlags & IFF_LOOPBACK) != 0)
        flags |= QAVPortInterface_FLAG_LOOPBACK;
    if ((systemFlags & IFF_BROADCAST) != 0)
        flags |= QAVPortInterface_FLAG_BROADCAST;
    if ((systemFlags & IFF_POINTOPOINT) != 0)
        flags |= QAVPortInterface_FLAG_POINT_TO_POINT;
    if ((systemFlags & IFF_MULTICAST) != 0)
        flags |= QAVPortInterface_FLAG_MULTICAST;
    return flags;
}

bool QAVPortInterface_isTunnelType(unsigned short hardwareType) {
    switch (hardwareType) {
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case QAVPortInterface_ARPHRD_IP6GRE:
            return true;
        default:
            return false;
    }
}

// The family decides how many bytes are read, since the source may be no larger than its own
// sockaddr type; copying a whole sockaddr_storage could read past its end. The rest of *out stays
// zero. A null address or another family leaves AF_UNSPEC, which readers take as "none".
void QAVPortInterface_copyAddress(struct sockaddr_storage *out, const struct sockaddr *address) {
    memset(out, 0, sizeof(*out));
    out->ss_family = AF_UNSPEC;
    if (address == nullptr) {
        return;
    }
    if (address->sa_family == AF_INET) {
        memcpy(out, address, sizeof(struct sockaddr_in));
    } else if (address->sa_family == AF_INET6) {
        memcpy(out, address, sizeof(struct sockaddr_in6));
    }
}

// The interface of the given name, added (from the address entry's flags) when the
// system listed no link-layer entry for it. interfaces has room for one per entry.
QAVPortInterface &QAVPortInterface_findOrAdd(QAVPortInterface *interfaces, int32_t *count,
                                             const struct ifaddrs *entry) {
    for (int32_t i = 0; i < *count; ++i) {
        // The returned reference stays usable while more interfaces are added, because the array
        // has its full size from the start and never moves. Sorting does change which interface
        // the slot holds.
        if (strcmp(interfaces[i].name, entry->ifa_name) == 0) {
            return interfaces[i];
        }
    }
    QAVPortInterface &interface = interfaces[(*count)++];
    // The array's elements are uninitialised until this reset. It also supplies the name's
    // terminator, as the strncpy below writes at most 15 of the 16 bytes, and it leaves hardware
    // type and address length at 0 for an interface without a link-layer entry.
    interface = QAVPortInterface{};
    strncpy(interface.name, entry->ifa_name, sizeof(interface.name) - 1);
    // This asks the system again, after the list was taken, so an interface removed meanwhile gets
    // index 0 and sorts first. For link-layer entries the caller replaces the value with the
    // entry's own index.
    interface.index = if_nametoindex(entry->ifa_name);
    interface.flags = QAVPortInterface_flagsOf(entry->ifa_flags);
    return interface;
}

}  // namespace

int QAVPortSocket_open(int family, int type) {
    // Setting close-on-exec in the same call leaves no gap in which another thread's fork and exec
    // could inherit the descriptor.
    const int descriptor = socket(family, type | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return QAVPortSocket_fail();
    }
    if (family == AF_INET6) {
        const int on = 1;
        if (setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
            // close may change errno, so the setsockopt error is kept aside and stored afterwards.
            const int error = errno;
            close(descriptor);
            QAVPort_setLastError(error);
            return -1;
        }
    }
    return descriptor;
}

int QAVPortSocket_close(int socket) {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return (close(socket) == 0) ? 0 : QAVPortSocket_fail();
}

int QAVPortSocket_stopReceiving(int socket) {
    // An unconnected datagram socket reports ENOTCONN, yet Linux has marked it shut and woken
    // its blocked receivers all the same.
    if (shutdown(socket, SHUT_RD) == 0 || errno == ENOTCONN) {
        return 0;
    }
    return QAVPortSocket_fail();
}

int QAVPortSocket_setBlocking(int socket, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes. The read and the write are
    // two steps: two threads changing flags of the same socket at once can undo each other.
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return QAVPortSocket_fail();
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return (fcntl(socket, F_SETFL, wanted) == 0) ? 0 : QAVPortSocket_fail();
}

int QAVPortSocket_setOption(int socket, int level, int name, const void *value, int32_t length) {
    // The cast to the unsigned socklen_t below would turn -1 into 4294967295.
    if (length < 0) {
        QAVPort_setLastError(EINVAL);
        return -1;
    }
    return (setsockopt(socket, level, name, value, static_cast<socklen_t>(length)) == 0)
               ? 0
               : QAVPortSocket_fail();
}

int QAVPortSocket_restrictMulticastToJoinedGroups(int socket, int family) {
    const int off = 0;
    // Any family other than AF_INET6 is treated as IPv4, so the caller must pass the family the
    // socket was opened with.
    const int level = (family == AF_INET6) ? IPPROTO_IPV6 : IPPROTO_IP;
    const int name = (family == AF_INET6) ? IPV6_MULTICAST_ALL : IP_MULTICAST_ALL;
    return (setsockopt(socket, level, name, &off, sizeof(off)) == 0) ? 0 : QAVPortSocket_fail();
}

int QAVPortSocket_bind(int socket, const struct sockaddr *address, int32_t length) {
    return (bind(socket, address, static_cast<socklen_t>(length)) == 0) ? 0 : QAVPortSocket_fail();
}

int QAVPortSocket_getName(int socket, struct sockaddr *outAddress, int32_t *length) {
    // The kernel reports the address's real length even when it had to cut the address to fit, so
    // a returned length above the given room means a truncated result.
    socklen_t room = static_cast<socklen_t>(*length);
    if (getsockname(socket, outAddress, &room) != 0) {
        return QAVPortSocket_fail();
    }
    *length = static_cast<int32_t>(room);
    return 0;
}

int32_t QAVPortSocket_sendTo(int socket, const void *buffer, int32_t length, const struct sockaddr *to,
                             int32_t toLength) {
    if (length < 0) {
        QAVPort_setLastError(EINVAL);
        return -1;
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a broken stream connection return EPIPE instead of raising SIGPIPE,
        // which would end the process by default. EINTR means nothing was sent yet, so repeating
        // the call cannot send a datagram twice.
        sent = sendto(socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, to,
                      static_cast<socklen_t>(toLength));
    } while (sent < 0 && errno == EINTR);
    return (sent < 0) ? QAVPortSocket_fail() : static_cast<int32_t>(sent);
}

int32_t QAVPortSocket_sendGathered(int socket, const struct iovec *buffers, int32_t count,
                                   const struct sockaddr *to, int32_t toLength) {
    // EMSGSIZE is also what Linux's sendmsg reports for too many buffers. A negative count has to
    // be caught here, before the cast to size_t makes it huge.
    if (count < 0 || count > IOV_MAX) {
        QAVPort_setLastError(EMSGSIZE);
        return -1;
    }
    struct msghdr message {};
    // msghdr has non-const pointers because recvmsg uses it too; sendmsg only reads through them,
    // so the casts do not break the callers' const.
    message.msg_name = const_cast<struct sockaddr *>(to);
    message.msg_namelen = static_cast<socklen_t>(toLength);
    message.msg_iov = const_cast<struct iovec *>(buffers);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return (sent < 0) ? QAVPortSocket_fail() : static_cast<int32_t>(sent);
}

namespace {

int32_t QAVPortSocket_receiveWith(int socket, void *buffer, int32_t length, struct sockaddr *from,
                                  int32_t *fromLength, int flags) {
    if (length < 0) {
        QAVPort_setLastError(EINVAL);
        return -1;
    }
    // The sender is requested only when both pointers are given and the room is not 0; otherwise
    // recvfrom gets null for both. *fromLength is rewritten only after a successful receive, so a
    // failed one leaves the caller's room value intact.
    socklen_t room = (from != nullptr && fromLength != nullptr) ? static_cast<socklen_t>(*fromLength) : 0;
    ssize_t received;
    do {
        received = recvfrom(socket, buffer, static_cast<size_t>(length), flags, (room != 0) ? from : nullptr,
                            (room != 0) ? &room : nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return QAVPortSocket_fail();
    }
    if (from != nullptr && fromLength != nullptr) {
        *fromLength = static_cast<int32_t>(room);
    }
    // A result of 0 can be an empty datagram or a socket whose receiving was stopped; the value
    // alone does not tell them apart.
    return static_cast<int32_t>(received);
}

}  // namespace

int32_t QAVPortSocket_receiveFrom(int socket, void *buffer, int32_t length, struct sockaddr *from,
                                  int32_t *fromLength) {
    return QAVPortSocket_receiveWith(socket, buffer, length, from, fromLength, 0);
}

int32_t QAVPortSocket_receiveFromNow(int socket, void *buffer, int32_t length, struct sockaddr *from,
                                     int32_t *fromLength) {
    return QAVPortSocket_receiveWith(socket, buffer, length, from, fromLength, MSG_DONTWAIT);
}

int QAVPortSocket_waitReadable(int socket, int32_t milliseconds) {
    struct pollfd entry {};
    entry.fd = socket;
    entry.events = POLLIN;
    // poll takes a negative timeout as "wait forever", so negative values become an immediate
    // check. Unlike send and receive, this wait is not resumed after a signal: it returns -1 with
    // EINTR.
    const int result = poll(&entry, 1, (milliseconds < 0) ? 0 : milliseconds);
    if (result < 0) {
        return QAVPortSocket_fail();
    }
    // poll also counts error and hang-up conditions that were not asked for in events, so 1 does
    // not promise that the next receive yields data.
    return (result > 0) ? 1 : 0;
}

int QAVPortSocket_getHostName(char *buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        QAVPort_setLastError(EINVAL);
        return -1;
    }
    if (gethostname(buffer, static_cast<size_t>(size)) != 0) {
        return QAVPortSocket_fail();
    }
    // gethostname does not promise termination when the name fills the buffer.
    buffer[size - 1] = '\0';
    return 0;
}

int QAVPortSocket_resolve(const char *name, int family, struct sockaddr *out, int32_t *outLength) {
    struct addrinfo hints {};
    hints.ai_family = family;
    // Without a socket type, getaddrinfo may list the same address once per type; naming one
    // avoids the repeats. The address found is not tied to datagram use.
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *results = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &results);
    if (code != 0) {
        // With EAI_SYSTEM the real cause is in errno, so the last error holds that while the
        // function still returns EAI_SYSTEM. Other codes are stored as they are.
        QAVPort_setLastError((code == EAI_SYSTEM) ? errno : code);
        return code;
    }
    // Stays in place when no entry fits, including when the name exists but the caller's room is
    // too small: with *outLength 16, a 28-byte IPv6 address is passed over and the result is
    // EAI_NONAME. *outLength is then unchanged.
    int result = EAI_NONAME;
    for (const struct addrinfo *entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == family && entry->ai_addr != nullptr &&
            static_cast<int32_t>(entry->ai_addrlen) <= *outLength) {
            memcpy(out, entry->ai_addr, entry->ai_addrlen);
            *outLength = static_cast<int32_t>(entry->ai_addrlen);
            result = 0;
            break;
        }
    }
    freeaddrinfo(results);
    if (result != 0) {
        QAVPort_setLastError(result);
    }
    return result;
}

const char *QAVPortSocket_errorText(int code) {
    if (code < 0) {
        return gai_strerror(code);
    }
    // strerror's buffer is per thread in glibc; the text stays valid until its next call.
    return strerror(code);
}

namespace {

// getifaddrs may list an interface with a null ifa_addr. Both this test and the next reject such
// entries, so the code that runs after them can dereference ifa_addr.
bool QAVPortInterface_isLinkEntry(const struct ifaddrs *entry) {
    return entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET;
}

bool QAVPortInterface_isAddressEntry(const struct ifaddrs *entry) {
    return entry->ifa_addr != nullptr &&
           (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
}

// Link-layer entries come first and name every interface, with or without addresses.
void QAVPortInterfaceList_addLinks(QAVPortInterface *interfaces, int32_t *count,
                                   const struct ifaddrs *entries) {
    for (const struct ifaddrs *entry = entries; entry != nullptr; entry = entry->ifa_next) {
        if (!QAVPortInterface_isLinkEntry(entry)) {
            continue;
        }
        QAVPortInterface &interface = QAVPortInterface_findOrAdd(interfaces, count, entry);
        const auto *link = reinterpret_cast<const struct sockaddr_ll *>(entry->ifa_addr);
        interface.index = static_cast<uint32_t>(link->sll_ifindex);
        interface.hardwareType = link->sll_hatype;
        if (QAVPortInterface_isTunnelType(link->sll_hatype)) {
            interface.flags |= QAVPortInterface_FLAG_TUNNEL;
        }
        // A loopback's all-zero address is left out; its length stays 0 from the reset in
        // QAVPortInterface_findOrAdd.
        if (link->sll_hatype != ARPHRD_LOOPBACK) {
            // Some link types have longer addresses than the 8 bytes held here (InfiniBand's has
            // 20). The limit keeps the copy inside both arrays, so such an address is cut to its
            // first 8 bytes.
            interface.hardwareAddressLength =
                static_cast<uint8_t>(std::min<size_t>(link->sll_halen, sizeof(interface.hardwareAddress)));
            memcpy(interface.hardwareAddress, link->sll_addr, interface.hardwareAddressLength);
        }
    }
}

// By index, keeping the system's order among equal ones; an insertion sort, as a list of
// interfaces is short and nothing here may allocate.
void QAVPortInterfaceList_sortByIndex(QAVPortInterface *interfaces, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const QAVPortInterface moving = interfaces[i];
        int32_t j = i;
        // The strict comparison is what keeps equal indexes in their order. Example: indexes 3, 1,
        // 2 become 1, 3, 2 after the first round; then 2 is lifted out, 3 shifts right and 2 drops
        // into the gap, giving 1, 2, 3.
        for (; j > 0 && interfaces[j - 1].index > moving.index; --j) {
            interfaces[j] = interfaces[j - 1];
        }
        interfaces[j] = moving;
    }
}

// The interfaces and addresses as arrays made with new (nothrow): one entry of the system's list
// adds at most one interface or one address, so their counts bound both arrays, and nothing
// here can throw.
int QAVPortInterfaceList_build(QAVPortInterfaceList *outList, const struct ifaddrs *entries) {
    size_t entryCount = 0;
    size_t addressEntryCount = 0;
    for (const struct ifaddrs *entry = entries; entry != nullptr; entry = entry->ifa_next) {
        // Must count exactly the entries that the later passes store, as those passes do no bounds
        // checks. Example: two interfaces, each with a link entry, an IPv4 and an IPv6 address,
        // give room for 6 interfaces and 4 addresses, of which 2 and 4 are used.
        entryCount += QAVPortInterface_isLinkEntry(entry) || QAVPortInterface_isAddressEntry(entry) ? 1 : 0;
        addressEntryCount += QAVPortInterface_isAddressEntry(entry) ? 1 : 0;
    }
    auto *interfaceArray = new (std::nothrow) QAVPortInterface[entryCount == 0 ? 1 : entryCount];
    auto *addressArray =
        new (std::nothrow) QAVPortInterfaceAddress[addressEntryCount == 0 ? 1 : addressEntryCount];
    if (interfaceArray == nullptr || addressArray == nullptr) {
        // Either allocation may have succeeded alone; delete[] on the null one does nothing.
        delete[] interfaceArray;
        delete[] addressArray;
        QAVPort_setLastError(ENOMEM);
        return -1;
    }
    int32_t interfaceCount = 0;
    QAVPortInterfaceList_addLinks(interfaceArray, &interfaceCount, entries);
    for (const struct ifaddrs *entry = entries; entry != nullptr; entry = entry->ifa_next) {
        if (QAVPortInterface_isAddressEntry(entry)) {
            // Only the adding matters here, so the returned reference is dropped. An interface
            // already known from its link entry is found by name and left as it is.
            QAVPortInterface_findOrAdd(interfaceArray, &interfaceCount, entry);
        }
    }
    // Has to come after the last interface is added and before the addresses are recorded: they
    // store array positions, which a later sort would make point at the wrong interfaces.
    QAVPortInterfaceList_sortByIndex(interfaceArray, interfaceCount);
    int32_t addressCount = 0;
    for (const struct ifaddrs *entry = entries; entry != nullptr; entry = entry->ifa_next) {
        if (!QAVPortInterface_isAddressEntry(entry)) {
            continue;
        }
        QAVPortInterfaceAddress &address = addressArray[addressCount++];
        address.interface = 0;
        for (int32_t i = 0; i < interfaceCount; ++i) {
            if (strcmp(interfaceArray[i].name, entry->ifa_name) == 0) {
                address.interface = i;
                break;
            }
        }
        address.family = entry->ifa_addr->sa_family;
        QAVPortInterface_copyAddress(&address.address, entry->ifa_addr);
        QAVPortInterface_copyAddress(&address.netmask, entry->ifa_netmask);
        // The broadcast and point-to-point addresses share one union in ifaddrs, so reading
        // ifu_broadaddr serves both. The flags tell whether the union applies; if it does but the
        // pointer is null, the copy still ends as AF_UNSPEC.
        const bool hasPeer = (entry->ifa_flags & (IFF_BROADCAST | IFF_POINTOPOINT)) != 0;
        QAVPortInterface_copyAddress(&address.peerAddress, hasPeer ? entry->ifa_ifu.ifu_broadaddr : nullptr);
    }
    // The list is filled only once nothing can fail any more, so after an error the caller still
    // holds the empty list set at the start of QAVPortInterfaceList_get.
    outList->interfaceCount = interfaceCount;
    outList->interfaces = interfaceArray;
    outList->addressCount = addressCount;
    outList->addresses = addressArray;
    return 0;
}

}  // namespace

// Overwrites *outList without releasing what it held, so an earlier snapshot must be freed before
// its variable is used again.
int QAVPortInterfaceList_get(QAVPortInterfaceList *outList) {
    *outList = QAVPortInterfaceList{};
    struct ifaddrs *entries = nullptr;
    if (getifaddrs(&entries) != 0) {
        return QAVPortSocket_fail();
    }
    const int result = QAVPortInterfaceList_build(outList, entries);
    // Done on success and failure alike. The snapshot holds copies of names and addresses, with no
    // pointers into this list.
    freeifaddrs(entries);
    return result;
}

// Resetting the list makes a second call on the same variable harmless. A plain copy of the struct
// shares the arrays, so only one of the copies may be freed and the others must not be used
// afterwards.
void QAVPortInterfaceList_free(QAVPortInterfaceList *list) {
    delete[] list->interfaces;
    delete[] list->addresses;
    *list = QAVPortInterfaceList{};
}
