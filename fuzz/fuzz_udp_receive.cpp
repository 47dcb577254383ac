// The UDPv4 transport's receive path over datagrams the input chooses: each is sent from a plain
// socket to a receive resource of a real transport on loopback, and received with
// receive_rEA as a receive thread does, so the transport's own checks see what the network
// gives them: the length the socket returns (a datagram cut to the receive buffer included),
// the control datagrams of at most 16 octets (the transport's unblock message, the legacy
// ping, anything else dropped), the 24-octet ping and the messages it hands on.
//
// Input layout: [mode] then datagrams, each [length, 2 octets LE] [octets]. Mode bit 0: the
// transport that receives without blocking; bits 1-3: the receive buffer's size (one of
// BUFFER_SIZES). A length of 0xFFFF sends the transport's own unblock message instead of
// octets of the input. The receive buffer is a heap block of exactly its size, so a write
// past it is caught by the address sanitizer.
//
// Loopback queues a datagram before its send returns. The non-blocking transport (always the
// one for a buffer of at most 16 octets, which cuts every datagram to a control datagram)
// receives until its socket is empty; the blocking one until an end marker, longer than any
// control datagram and sent after the input's, comes back. What must hold, or the target
// aborts: a message handed on lies in the caller's buffer and is no longer than it, and no
// more messages come back than were sent. Opens a socket: run it inside scripts/netns.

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

#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr size_t MAX_DATAGRAMS = 16;
constexpr uint32_t UNBLOCK_LENGTH = 0xFFFF;
constexpr uint32_t BUFFER_SIZES[8] = {8, 16, 17, 24, 25, 64, 1500, 65536};
constexpr size_t END_SIZE = 20;  // longer than a control datagram, not a ping

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_udp_receive: %s (%ld)\n", what, value);
    abort();
}

struct Receiver {
    VORN_Transport_Plugin *plugin = nullptr;
    VORN_Transport_RecvResource resource = nullptr;
    uint32_t port = 0;
};

Receiver makeReceiver(bool nonBlocking) {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;
    if (nonBlocking) {
        property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
    }
    Receiver r;
    r.plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
    if (r.plugin == nullptr ||
        !r.plugin->create_recvresource_rrEA(r.plugin, &r.resource, &r.port, nullptr, 0)) {
        fail("no transport or receive resource (run inside scripts/netns)", 0);
    }
    return r;
}

struct Environment {
    Receiver receivers[2];  // blocking, non-blocking
    int sender = -1;
};

// Made once per process and never destroyed.
Environment *environment() {
    static Environment *made = [] {
        auto *e = new Environment;
        e->receivers[0] = makeReceiver(false);
        e->receivers[1] = makeReceiver(true);
        e->sender = socket(AF_INET, SOCK_DGRAM, 0);
        if (e->sender < 0) {
            fail("no socket", errno);
        }
        return e;
    }();
    return made;
}

void sendTo(const Environment *e, const Receiver &r, const void *octets, size_t length) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)r.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(e->sender, octets, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) !=
        (ssize_t)length) {
        fail("send", errno);
    }
}

// Sends the input's datagrams; how many were sent.
size_t sendDatagrams(const Environment *e, const Receiver &r, const uint8_t *data, size_t size) {
    const auto *me = reinterpret_cast<const VORN_Transport_UDPv4 *>(r.plugin);
    size_t sent = 0;
    while (size >= 2 && sent < MAX_DATAGRAMS) {
        uint32_t length = (uint32_t)data[0] | ((uint32_t)data[1] << 8);
        data += 2;
        size -= 2;
        if (length == UNBLOCK_LENGTH) {
            sendTo(e, r, me->_unblockMessage, sizeof(me->_unblockMessage));
        } else {
            length = length < size ? length : (uint32_t)size;
            sendTo(e, r, data, length);
            data += length;
            size -= length;
        }
        ++sent;
    }
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    Environment *e = environment();
    const uint32_t bufferSize = BUFFER_SIZES[(data[0] >> 1) & 7];
    const bool nonBlocking =
        (data[0] & 1) != 0 || bufferSize <= VORN_TRANSPORT_UDPv4_CONTROL_MESSAGE_SIZE_MAX;
    const Receiver &r = e->receivers[nonBlocking ? 1 : 0];
    const size_t sent = sendDatagrams(e, r, data + 1, size - 1);

    static uint32_t round = 0;
    uint8_t end[END_SIZE];
    memset(end, 0xEE, sizeof(end));
    ++round;
    memcpy(end, &round, sizeof(round));
    if (!nonBlocking) {
        sendTo(e, r, end, sizeof(end));
    }

    std::unique_ptr<char[]> storage(new char[bufferSize]);
    const VORN_Transport_Buffer buffer = {bufferSize, storage.get()};
    const size_t endSeen = bufferSize < END_SIZE ? bufferSize : END_SIZE;
    // Messages of an earlier input that ended at a copy of its marker may still be queued.
    size_t handedOn = 0;
    for (;;) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        const int32_t result = r.plugin->receive_rEA(r.plugin, &message, &buffer, r.resource, nullptr);
        if (nonBlocking && result == VORN_TRANSPORT_RECEIVE_OK && message.buffer.length == 0) {
            break;  // the socket is empty
        }
        if (result != VORN_TRANSPORT_RECEIVE_OK || message.buffer.length == 0) {
            continue;  // the unblock message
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
    return 0;
}
