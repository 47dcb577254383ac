// The UDPv6 transport's receive path over datagrams the input chooses, sent from a plain IPv6
// socket to ::1 at a receive resource of a real transport and received with receive_rEA as a
// receive thread does: the length the socket returns (a datagram cut to the receive buffer
// included), the control datagrams of at most 16 octets (the transport's unblock message, the
// legacy ping, anything else dropped and, with warnings on, logged with its sender), the
// 24-octet ping and the messages it hands on. Around them, the receive resource's other
// operations with arguments of the input: a resource made for the input alone (for a group
// address, which joins the group on loopback, or any other address, which makes a unicast
// one), its sharing and unsharing for ports and addresses, and its unblocking: a unicast
// resource's unblock message arrives among the datagrams, a group resource's socket stops.
//
// Input layout: [mode] [16 octets: the address of the input's own resource, when mode bit 4]
// [shares, when mode bit 6: count, then each [what] [16 octets of address]] then datagrams,
// each [length, 2 octets LE] [octets]. Mode bit 0: the transport that receives without
// blocking; bits 1-3: the receive buffer's size (one of BUFFER_SIZES); bit 4: a resource made
// for this input (destroyed after it) instead of the transport's lasting one; bit 5: the
// resource is unblocked after the datagrams are sent. A share's [what]: bit 0 unshare instead
// of share, bit 1 another port than the resource's. A datagram length of 0xFFFF sends the
// transport's own unblock message instead of octets of the input.
//
// Loopback queues a datagram before its send returns. The non-blocking transport (always the
// one for a buffer of at most 16 octets) receives until its socket is empty; the blocking one
// until an end marker, longer than any control datagram and sent after the input's, comes back,
// or, once its socket is stopped, until the receive says so. What must hold, or the target
// aborts: a message handed on lies in the caller's buffer and is no longer than it; no more
// messages come back than were sent; a stopped resource hands on nothing and shares nothing.
// Opens sockets: run it inside scripts/netns.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/log/log.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv6.h"

namespace {

constexpr size_t MAX_DATAGRAMS = 16;
constexpr size_t MAX_SHARES = 4;
constexpr uint32_t UNBLOCK_LENGTH = 0xFFFF;
constexpr uint32_t BUFFER_SIZES[8] = {8, 16, 17, 24, 25, 64, 1500, 65536};
constexpr size_t END_SIZE = 20;  // longer than a control datagram, not a ping

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_udpv6_receive: %s (%ld)\n", what, value);
    abort();
}

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t u8() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    QAVNetioAddress address() {
        QAVNetioAddress a{};
        for (uint8_t &octet : a.octets) {
            octet = u8();
        }
        return a;
    }
};

struct Receiver {
    VORN_Transport_Plugin *plugin = nullptr;
    VORN_Transport_RecvResource resource = nullptr;
    uint32_t port = 0;
};

VORN_Transport_Plugin *makeTransport(bool nonBlocking) {
    VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;
    property.multicast_enabled = 1;
    if (nonBlocking) {
        property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
    }
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr);
    if (plugin == nullptr) {
        fail("no transport (run inside scripts/netns)", 0);
    }
    return plugin;
}

struct Environment {
    Receiver receivers[2];  // blocking, non-blocking: each with its lasting unicast resource
    int sender = -1;
};

// Made once per process and never destroyed.
Environment *environment() {
    static Environment *made = [] {
        // Unknown control datagrams are logged with their sender (the output goes nowhere).
        QAVLog_setMask(&QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING);
        auto *e = new Environment;
        for (int i = 0; i < 2; ++i) {
            Receiver &r = e->receivers[i];
            r.plugin = makeTransport(i == 1);
            if (!r.plugin->create_recvresource_rrEA(r.plugin, &r.resource, &r.port, nullptr, 0)) {
                fail("no receive resource (run inside scripts/netns)", 0);
            }
        }
        e->sender = socket(AF_INET6, SOCK_DGRAM, 0);
        if (e->sender < 0) {
            fail("no socket", errno);
        }
        return e;
    }();
    return made;
}

void sendTo(const Environment *e, uint32_t port, const void *octets, size_t length) {
    sockaddr_in6 to = {};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons((uint16_t)port);
    to.sin6_addr = in6addr_loopback;
    if (sendto(e->sender, octets, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) !=
        (ssize_t)length) {
        fail("send", errno);
    }
}

// Sends the input's datagrams; how many were sent.
size_t sendDatagrams(const Environment *e, const Receiver &r, Input &in) {
    const auto *me = reinterpret_cast<const VORN_Transport_UDPv6 *>(r.plugin);
    size_t sent = 0;
    while (in.size >= 2 && sent < MAX_DATAGRAMS) {
        uint32_t length = (uint32_t)in.u8();
        length |= (uint32_t)in.u8() << 8;
        if (length == UNBLOCK_LENGTH) {
            sendTo(e, r.port, me->_unblockMessage, sizeof(me->_unblockMessage));
        } else {
            length = length < in.size ? length : (uint32_t)in.size;
            sendTo(e, r.port, in.data, length);
            in.data += length;
            in.size -= length;
        }
        ++sent;
    }
    return sent;
}

bool isStopped(const Receiver &r) {
    return static_cast<const VORN_Transport_UDPv6_RecvResource *>(r.resource)->_stopped.load();
}

void shareAndUnshare(const Receiver &r, Input &in) {
    const size_t count = in.u8() % (MAX_SHARES + 1);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t what = in.u8();
        const uint32_t port = (what & 2) != 0 ? r.port + 1 : r.port;
        const QAVNetioAddress address = in.address();
        if ((what & 1) != 0) {
            (void)r.plugin->unshare_recvresource_rrEA(r.plugin, r.resource, port, &address, 0);
        } else if (r.plugin->share_recvresource_rrEA(r.plugin, r.resource, port, &address, 0) &&
                   (isStopped(r) || port != r.port)) {
            fail("a stopped resource or another port shared", (long)port);
        }
    }
}

// Receives what the input sent (and what an earlier input left queued).
void receiveAll(const Receiver &r, bool nonBlocking, uint32_t bufferSize, size_t sent, const uint8_t *end) {
    std::unique_ptr<char[]> storage(new char[bufferSize]);
    const VORN_Transport_Buffer buffer = {bufferSize, storage.get()};
    const size_t endSeen = bufferSize < END_SIZE ? bufferSize : END_SIZE;
    const bool stopped = isStopped(r);
    size_t handedOn = 0;
    for (;;) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        const int32_t result = r.plugin->receive_rEA(r.plugin, &message, &buffer, r.resource, nullptr);
        if (stopped && result == VORN_TRANSPORT_RECEIVE_UNBLOCKED) {
            break;  // a stopped socket wakes its reader at once
        }
        if (nonBlocking && result == VORN_TRANSPORT_RECEIVE_OK && message.buffer.length == 0) {
            break;  // the socket is empty
        }
        if (result != VORN_TRANSPORT_RECEIVE_OK || message.buffer.length == 0) {
            continue;  // the unblock message
        }
        if (stopped) {
            fail("a stopped resource handed a message on", (long)message.buffer.length);
        }
        if (message.buffer.pointer != storage.get() || message.buffer.length > bufferSize) {
            fail("message outside the receive buffer", (long)message.buffer.length);
        }
        if (++handedOn > sent + 1 + MAX_DATAGRAMS * 64) {
            fail("more messages than were sent", (long)handedOn);
        }
        if (!nonBlocking && message.buffer.length == endSeen &&
            memcmp(message.buffer.pointer, end, endSeen) == 0) {
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    Environment *e = environment();
    Input in = {data, size};
    const uint8_t mode = in.u8();
    const uint32_t bufferSize = BUFFER_SIZES[(mode >> 1) & 7];
    const bool nonBlocking = (mode & 1) != 0 || bufferSize <= VORN_TRANSPORT_UDPv4_CONTROL_MESSAGE_SIZE_MAX;
    Receiver r = e->receivers[nonBlocking ? 1 : 0];
    const bool own = (mode & 0x10) != 0;
    if (own) {
        const QAVNetioAddress address = in.address();
        r.port = 0;
        if (!r.plugin->create_recvresource_rrEA(r.plugin, &r.resource, &r.port, &address, 0)) {
            return 0;  // a group that cannot be joined here
        }
    }
    if ((mode & 0x40) != 0) {
        shareAndUnshare(r, in);
    }
    const size_t sent = sendDatagrams(e, r, in);
    if ((mode & 0x20) != 0) {
        (void)r.plugin->unblock_receive_rrEA(r.plugin, r.resource, nullptr);
    }

    static uint32_t round = 0;
    uint8_t end[END_SIZE];
    memset(end, 0xEE, sizeof(end));
    ++round;
    memcpy(end, &round, sizeof(round));
    if (!nonBlocking && !isStopped(r)) {
        sendTo(e, r.port, end, sizeof(end));
    }
    receiveAll(r, nonBlocking, bufferSize, sent, end);
    if (own) {
        r.plugin->destroy_recvresource_rrEA(r.plugin, r.resource);
    }
    return 0;
}
