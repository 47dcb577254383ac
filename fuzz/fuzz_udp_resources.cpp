// The UDPv4 transport's receive resources as the network I/O layer drives them, in an order the
// input chooses: resources made on ports and groups, shared and unshared for other entry ports
// and groups, unblocked (which stops a group's socket for good), woken, destroyed, with
// datagrams of the input's octets sent to them and received in between, as a receive thread
// does. Each input starts without resources and leaves none.
//
// Input layout: [mode] then steps, each [operation] [argument] and, for a send, [length] and
// that many octets. Mode bit 0: the transport that receives without blocking; bits 1-2: the
// receive buffer's size (one of BUFFER_SIZES). An argument's bits 0-1 pick one of four slots;
// bits 2-4 an address (none, one of four groups, 127.0.0.1, a group's address in IPv6 form);
// bits 5-7 a port (the system's choice, the slot's own port, another slot's, two fixed ones).
//
// What must hold, or the target aborts: a message handed on lies in the caller's buffer and is
// no longer than it; a resource is never shared or unshared for a port other than its own,
// nor for a group when it is a unicast one, and a stopped resource is never shared again and
// delivers nothing more; once a resource whose port no other resource of the input holds was
// unblocked, its next receives end with the unblock (-1) (a stopped socket that does not
// block reads as empty instead); a unicast resource whose port no other one holds delivers no
// more messages than were sent to it.
//
// The blocking transport never waits for good here: before a receive it sends its own unblock
// message after the input's datagrams (what a waking thread would), and each socket gets a
// receive time-out of 5 ms besides (at most a dozen drains an input: 60 ms), so that a datagram
// taken by another socket of the same port ends the wait. Opens sockets and joins groups on
// loopback: run it inside scripts/netns.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/log/log.h"
#include "wire/netio/address.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr int SLOTS = 4;
constexpr int STEPS_MAX = 24;
constexpr int SENDS_BETWEEN_DRAINS_MAX = 8;
constexpr int RECEIVES_MAX = 2 * SENDS_BETWEEN_DRAINS_MAX + 4;  // more than a drain can find
constexpr uint32_t BUFFER_SIZES[4] = {17, 64, 1500, 65536};
constexpr uint32_t FIXED_PORTS[2] = {7650, 7651};
constexpr uint32_t GROUPS[4] = {0xEFFF0001, 0xEFFF0002, 0xE0000001 + 0x100, 0xEFFF0001};  // last: a repeat

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_udp_resources: %s (%ld)\n", what, value);
    abort();
}

struct Slot {
    VORN_Transport_RecvResource resource = nullptr;
    uint32_t port = 0;
    bool multicast = false;
    bool stopped = false;    // a group's socket was unblocked: it receives nothing more
    bool unblocked = false;  // the next drain must end with the unblock
    int sentSince = 0;       // datagrams sent since the last drain
    // A unicast resource whose port no other resource held: every datagram it receives was sent
    // to it, so it never delivers more messages than were sent.
    bool exclusive = false;
    int sentTotal = 0;
    int deliveredTotal = 0;
};

struct Environment {
    VORN_Transport_Plugin *transports[2] = {nullptr, nullptr};  // blocking, non-blocking
    int sender = -1;
};

Environment *environment() {
    static Environment *made = [] {
        if (getenv("FUZZ_LOG") == nullptr) {
            QAVLog_g_maskTransport.levelMask = 0;
        }
        auto *e = new Environment;
        for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
            VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
            property.ignore_loopback_interface = 0;
            if (nonBlocking != 0) {
                property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
            }
            e->transports[nonBlocking] = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            if (e->transports[nonBlocking] == nullptr) {
                fail("no transport (run inside scripts/netns)", nonBlocking);
            }
        }
        e->sender = socket(AF_INET, SOCK_DGRAM, 0);
        if (e->sender < 0) {
            fail("no socket", errno);
        }
        return e;
    }();
    return made;
}

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
};

QAVNetioAddress ipv4Address(uint32_t hostOrder) {
    QAVNetioAddress address = {};
    address.octets[12] = (uint8_t)(hostOrder >> 24);
    address.octets[13] = (uint8_t)(hostOrder >> 16);
    address.octets[14] = (uint8_t)(hostOrder >> 8);
    address.octets[15] = (uint8_t)hostOrder;
    return address;
}

// The address an argument names, or NULL; *isGroup tells whether the transport takes it as one.
const QAVNetioAddress *addressOf(uint8_t argument, QAVNetioAddress *storage, bool *isGroup) {
    const int choice = (argument >> 2) & 7;
    *isGroup = false;
    if (choice == 0) {
        return nullptr;
    }
    if (choice <= 4) {
        *storage = ipv4Address(GROUPS[choice - 1]);
    } else if (choice == 5 || choice == 6) {
        *storage = ipv4Address(0x7F000001);
    } else {
        *storage = QAVNetioAddress{};
        storage->octets[0] = 0xFF;  // an IPv6 group: taken as a group, its last four octets
        storage->octets[1] = 0x02;
        storage->octets[15] = 0x01;
    }
    *isGroup = VORN_Transport_UDPv4_isMulticastAddress(storage);
    return storage;
}

uint32_t portOf(uint8_t argument, const Slot *slots, int own) {
    switch ((argument >> 5) & 7) {
        case 0:
        case 1:
            return 0;
        case 2:
        case 3:
            return slots[own].port;
        case 4:
            return slots[(own + 1) % SLOTS].port;
        case 5:
            return slots[own].port + 1;
        case 6:
            return FIXED_PORTS[0];
        default:
            return FIXED_PORTS[1];
    }
}

bool portShared(const Slot *slots, int own) {
    for (int i = 0; i < SLOTS; ++i) {
        if (i != own && slots[i].resource != nullptr && slots[i].port == slots[own].port) {
            return true;
        }
    }
    return false;
}

void sendTo(const Environment *e, uint32_t address, uint32_t port, const uint8_t *octets, size_t length) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(address);
    // A group nobody joined, or a full socket, may refuse or drop: the receive side must not care.
    (void)sendto(e->sender, octets, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
}

void boundReceiveWait(VORN_Transport_RecvResource resource) {
    const auto *r = static_cast<const VORN_Transport_UDPv4_RecvResource *>(resource);
    // Loopback queues a datagram before its send returns: a wait this long finds nothing more.
    timeval timeout = {0, 5 * 1000};
    (void)setsockopt(r->_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

struct Run {
    Environment *e;
    VORN_Transport_Plugin *plugin;
    bool nonBlocking;
    uint32_t bufferSize;
    Slot slots[SLOTS];
};

void create(Run &run, int s, uint8_t argument) {
    Slot &slot = run.slots[s];
    if (slot.resource != nullptr) {
        return;
    }
    QAVNetioAddress storage;
    bool isGroup = false;
    const QAVNetioAddress *address = addressOf(argument, &storage, &isGroup);
    uint32_t port = portOf(argument, run.slots, s);
    if (!run.plugin->create_recvresource_rrEA(run.plugin, &slot.resource, &port, address, 0)) {
        slot.resource = nullptr;
        return;
    }
    if (port == 0) {
        fail("a resource without a port", 0);
    }
    slot = Slot{slot.resource, port, isGroup};
    slot.exclusive = !isGroup && !portShared(run.slots, s);
    for (Slot &other : run.slots) {
        other.exclusive = other.exclusive && (&other == &slot || other.port != port);
    }
    boundReceiveWait(slot.resource);
}

void share(Run &run, Slot &slot, uint8_t argument, int s, bool unshare) {
    QAVNetioAddress storage;
    bool isGroup = false;
    const QAVNetioAddress *address = addressOf(argument, &storage, &isGroup);
    const uint32_t port = portOf(argument, run.slots, s);
    const bool answer =
        unshare ? run.plugin->unshare_recvresource_rrEA(run.plugin, slot.resource, port, address, 0)
                : run.plugin->share_recvresource_rrEA(run.plugin, slot.resource, port, address, 0);
    const bool refused = port != slot.port || (isGroup && !slot.multicast) || (!unshare && slot.stopped);
    if (answer && refused) {
        fail(unshare ? "unshared for another port, a group of a unicast resource"
                     : "shared for another port, a group of a unicast resource, or when stopped",
             (long)port);
    }
    if (unshare && !answer && !refused) {
        fail("unshare of its own port refused", (long)port);
    }
}

void unblock(Run &run, Slot &slot, bool wakeOnly) {
    if (wakeOnly) {
        int32_t port = 0;
        if (VORN_Transport_UDPv4_getWakePort(run.plugin, slot.resource, &port)) {
            if (run.nonBlocking || slot.multicast || port != (int32_t)slot.port) {
                fail("a wake port for a resource that needs none", port);
            }
            if (VORN_Transport_UDPv4_wakeReceive(run.plugin, port)) {
                slot.unblocked = true;
            }
        }
        return;
    }
    if (run.plugin->unblock_receive_rrEA(run.plugin, slot.resource, nullptr)) {
        slot.unblocked = true;
        // A group's socket is stopped when the system let it be; else the datagrams woke it.
        slot.stopped = static_cast<const VORN_Transport_UDPv4_RecvResource *>(slot.resource)->_stopped.load();
    }
}

void sendDatagram(Run &run, Slot &slot, Input &in) {
    const uint8_t how = in.u8();
    size_t length = in.u8();
    if ((how & 1) != 0) {
        length *= 16;  // up to 4 KiB, beyond the smaller receive buffers
    }
    // Few enough between drains that the socket's buffer holds them all, and the unblock after.
    if (slot.sentSince >= SENDS_BETWEEN_DRAINS_MAX) {
        in.at += length < in.size - in.at ? length : in.size - in.at;
        return;
    }
    const size_t available = in.size - in.at;
    uint8_t octets[255 * 16];
    const size_t taken = length < available ? length : available;
    memcpy(octets, in.data + in.at, taken);
    in.at += taken;
    memset(octets + taken, 0x5A, length - taken);
    if ((how & 2) != 0) {
        const auto *me = reinterpret_cast<const VORN_Transport_UDPv4 *>(run.plugin);
        memcpy(octets, me->_unblockMessage, sizeof(me->_unblockMessage));
        length = (how & 4) != 0 ? sizeof(me->_unblockMessage) : length < 12 ? 12 : length;
    }
    const auto *r = static_cast<const VORN_Transport_UDPv4_RecvResource *>(slot.resource);
    sendTo(run.e, slot.multicast && (how & 8) != 0 ? r->_multicastAddress : 0x7F000001, slot.port, octets,
           length);
    ++slot.sentSince;
    ++slot.sentTotal;
}

// Receives as the resource's thread would, until the socket is empty (or, blocking, until the
// unblock the drain sent itself comes back).
void drain(Run &run, Slot &slot) {
    const bool expectUnblock = slot.unblocked;
    const bool checked = expectUnblock && !portShared(run.slots, (int)(&slot - run.slots));
    // Blocking: the unblock asked for ends the drain; without one, the drain sends its own.
    if (!run.nonBlocking && !slot.stopped && !expectUnblock) {
        const auto *me = reinterpret_cast<VORN_Transport_UDPv4 *>(run.plugin);
        VORN_Transport_UDPv4_sendUnblockMessages(
            const_cast<VORN_Transport_UDPv4 *>(me),
            static_cast<VORN_Transport_UDPv4_RecvResource *>(slot.resource));
    }
    std::unique_ptr<char[]> storage(new char[run.bufferSize]);
    const VORN_Transport_Buffer buffer = {run.bufferSize, storage.get()};
    bool sawUnblock = false;
    int messages = 0;
    for (int i = 0; i < RECEIVES_MAX; ++i) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        const int32_t result = run.plugin->receive_rEA(run.plugin, &message, &buffer, slot.resource, nullptr);
        if (result == VORN_TRANSPORT_RECEIVE_OK && message.buffer.length > 0) {
            if (message.buffer.pointer != storage.get() || message.buffer.length > run.bufferSize) {
                fail("message outside the receive buffer", (long)message.buffer.length);
            }
            ++messages;
            continue;
        }
        if (result == -1) {
            sawUnblock = true;
        }
        // Blocking: the unblock (or the stop) ends it, or the socket's time-out (0); non-blocking:
        // the empty socket.
        if (result != -1 || !run.nonBlocking || slot.stopped) {
            break;
        }
    }
    if (slot.stopped && messages > 0) {
        fail("a stopped resource delivered a message", messages);
    }
    // A non-blocking socket that was stopped reads as empty: nothing waits on it to be woken.
    if (checked && !sawUnblock && !(slot.stopped && run.nonBlocking)) {
        fail("an unblocked resource received on past its unblock", messages);
    }
    slot.deliveredTotal += messages;
    if (slot.exclusive && slot.deliveredTotal > slot.sentTotal) {
        fail("more messages than were sent", slot.deliveredTotal);
    }
    slot.unblocked = false;
    slot.sentSince = 0;
}

void destroy(Run &run, Slot &slot) {
    run.plugin->destroy_recvresource_rrEA(run.plugin, slot.resource);
    slot = Slot{};
}

void step(Run &run, Input &in) {
    const uint8_t operation = in.u8();
    const uint8_t argument = in.u8();
    const int s = argument & 3;
    Slot &slot = run.slots[s];
    if (operation % 8 == 0) {
        create(run, s, argument);
        return;
    }
    if (slot.resource == nullptr) {
        return;
    }
    switch (operation % 8) {
        case 1:
            share(run, slot, argument, s, false);
            break;
        case 2:
            share(run, slot, argument, s, true);
            break;
        case 3:
            unblock(run, slot, false);
            break;
        case 4:
            unblock(run, slot, true);
            break;
        case 5:
            sendDatagram(run, slot, in);
            break;
        case 6:
            drain(run, slot);
            break;
        default:
            destroy(run, slot);
            break;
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
    const bool nonBlocking = (mode & 1) != 0;
    Run run = {e, e->transports[nonBlocking ? 1 : 0], nonBlocking, BUFFER_SIZES[(mode >> 1) & 3], {}};
    for (int i = 0; i < STEPS_MAX && in.more(); ++i) {
        step(run, in);
    }
    for (Slot &slot : run.slots) {
        if (slot.resource != nullptr) {
            destroy(run, slot);
        }
    }
    return 0;
}
