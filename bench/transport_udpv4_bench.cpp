// The UDPv4 transport on loopback: the round trip of one datagram to an echoing thread and
// back, and one-way throughput to a receiving thread, for 64-octet and 8 KB datagrams, each
// sent as a gather list of a 20-octet header and the rest. Opens sockets: run inside the
// private namespace, scripts/netns build/release/bench/transport_udpv4_bench.
//
// BM_Udpv4OneWayThroughput/<size>/<connected>: connected 1 sends through the send resource's
// socket connected to the receiver, as a transport with connected sockets left does; 0 through
// the default socket, as once the transport has used them all up (resources made for other
// ports first). The CPU column is the sending thread's, the system's share of a send included.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7f000001;
constexpr uint32_t HEADER_SIZE = 20;
// Datagrams in flight in the throughput run: about 64 KB of them counted with the kernel's
// per-datagram overhead, well inside the system's default receive buffer, so none is dropped.
uint64_t windowFor(uint32_t size) {
    const uint64_t window = 65536 / ((uint64_t)size + 512);
    return window < 8 ? 8 : window;
}

QAVNetioAddress loopbackAddress() {
    QAVNetioAddress address{};
    address.octets[12] = 127;
    address.octets[15] = 1;
    return address;
}

// A transport with one unicast receive resource and one send resource towards a port.
struct Endpoint {
    VORN_Transport_Plugin *plugin = nullptr;
    VORN_Transport_RecvResource recv = nullptr;
    VORN_Transport_SendResource send = nullptr;
    uint32_t port = 0;
    std::vector<char> storage = std::vector<char>(VORN_TRANSPORT_UDPv4_MESSAGE_SIZE_MAX_DEFAULT);

    bool open() {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        property.ignore_loopback_interface = 0;
        property.send_socket_buffer_size = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT;
        property.recv_socket_buffer_size = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT;
        plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        return plugin != nullptr && plugin->create_recvresource_rrEA(plugin, &recv, &port, nullptr, 0);
    }
    bool connect(uint32_t destinationPort) {
        const QAVNetioAddress destination = loopbackAddress();
        return plugin->create_sendresource_srEA(plugin, &send, &destination, destinationPort, 0);
    }
    void close() {
        if (plugin == nullptr) {
            return;
        }
        if (recv != nullptr) {
            plugin->destroy_recvresource_rrEA(plugin, recv);
        }
        if (send != nullptr) {
            plugin->destroy_sendresource_srEA(plugin, send);
        }
        plugin->delete_cEA(plugin, nullptr);
        plugin = nullptr;
    }
    void sendTo(uint32_t destinationPort, const VORN_Transport_Buffer *buffers, int32_t count) {
        const QAVNetioAddress destination = loopbackAddress();
        plugin->send(plugin, send, &destination, destinationPort, 0, buffers, count, nullptr);
    }
    // The receive_rEA result; *length the message length.
    int32_t receive(uint32_t *length) {
        VORN_Transport_Buffer buffer = {(uint32_t)storage.size(), storage.data()};
        VORN_Transport_Message message = {{0, nullptr}, 0};
        int32_t result = plugin->receive_rEA(plugin, &message, &buffer, recv, nullptr);
        *length = message.buffer.length;
        return result;
    }
};

struct Payload {
    std::vector<char> header = std::vector<char>(HEADER_SIZE, 'h');
    std::vector<char> body;
    VORN_Transport_Buffer buffers[2];

    explicit Payload(uint32_t size) : body(size - HEADER_SIZE, 'b') {
        buffers[0] = {HEADER_SIZE, header.data()};
        buffers[1] = {(uint32_t)body.size(), body.data()};
    }
};

void BM_Udpv4RoundTrip(benchmark::State &state) {
    const uint32_t size = (uint32_t)state.range(0);
    Endpoint client;
    Endpoint echo;
    if (!client.open() || !echo.open() || !client.connect(echo.port) || !echo.connect(client.port)) {
        state.SkipWithError("transport set-up failed (run inside scripts/netns)");
        client.close();
        echo.close();
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        uint32_t length = 0;
        while (!stop.load()) {
            if (echo.receive(&length) == VORN_TRANSPORT_RECEIVE_OK && length > 0) {
                VORN_Transport_Buffer reply = {length, echo.storage.data()};
                echo.sendTo(client.port, &reply, 1);
            }
        }
    });
    Payload payload(size);
    uint32_t length = 0;
    for (auto _ : state) {
        client.sendTo(echo.port, payload.buffers, 2);
        while (client.receive(&length) != VORN_TRANSPORT_RECEIVE_OK || length == 0) {
        }
    }
    stop.store(true);
    echo.plugin->unblock_receive_rrEA(echo.plugin, echo.recv, nullptr);
    echoThread.join();
    state.SetBytesProcessed((int64_t)state.iterations() * size * 2);
    client.close();
    echo.close();
}
BENCHMARK(BM_Udpv4RoundTrip)->Arg(64)->Arg(8192)->UseRealTime();

// Uses up the transport's connected send sockets with resources towards ports nobody receives
// on; destroyed with destroyFillers.
std::vector<VORN_Transport_SendResource> makeFillers(Endpoint &endpoint, uint32_t avoidPort) {
    std::vector<VORN_Transport_SendResource> fillers;
    const QAVNetioAddress destination = loopbackAddress();
    for (uint32_t port = 47000;
         fillers.size() < (size_t)VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX && port < 48000;
         ++port) {
        VORN_Transport_SendResource filler = nullptr;
        if (port != avoidPort &&
            endpoint.plugin->create_sendresource_srEA(endpoint.plugin, &filler, &destination, port, 0)) {
            fillers.push_back(filler);
        }
    }
    return fillers;
}

void destroyFillers(Endpoint &endpoint, const std::vector<VORN_Transport_SendResource> &fillers) {
    for (VORN_Transport_SendResource filler : fillers) {
        endpoint.plugin->destroy_sendresource_srEA(endpoint.plugin, filler);
    }
}

void BM_Udpv4OneWayThroughput(benchmark::State &state) {
    const uint32_t size = (uint32_t)state.range(0);
    const bool connected = state.range(1) != 0;
    Endpoint sender;
    Endpoint receiver;
    std::vector<VORN_Transport_SendResource> fillers;
    const bool opened = sender.open() && receiver.open();
    if (opened && !connected) {
        fillers = makeFillers(sender, receiver.port);
    }
    if (!opened || !sender.connect(receiver.port)) {
        state.SkipWithError("transport set-up failed (run inside scripts/netns)");
        sender.close();
        receiver.close();
        return;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread receiveThread([&] {
        uint32_t length = 0;
        while (!stop.load()) {
            if (receiver.receive(&length) == VORN_TRANSPORT_RECEIVE_OK && length > 0) {
                received.fetch_add(1, std::memory_order_release);
            }
        }
    });
    Payload payload(size);
    const uint64_t window = windowFor(size);
    uint64_t sent = 0;
    bool lost = false;
    // A lost datagram would stall the window: give up after a bound instead.
    auto waitUntilInFlightAtMost = [&](uint64_t inFlight) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sent - received.load(std::memory_order_acquire) > inFlight) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    };
    for (auto _ : state) {
        if (!waitUntilInFlightAtMost(window - 1)) {
            lost = true;
            break;
        }
        sender.sendTo(receiver.port, payload.buffers, 2);
        ++sent;
    }
    if (!lost && !waitUntilInFlightAtMost(0)) {
        lost = true;
    }
    if (lost) {
        state.SkipWithError("a datagram was lost");
    }
    stop.store(true);
    receiver.plugin->unblock_receive_rrEA(receiver.plugin, receiver.recv, nullptr);
    receiveThread.join();
    state.SetBytesProcessed((int64_t)sent * size);
    state.SetItemsProcessed((int64_t)sent);
    destroyFillers(sender, fillers);
    sender.close();
    receiver.close();
}
BENCHMARK(BM_Udpv4OneWayThroughput)->ArgsProduct({{64, 8192}, {1, 0}})->UseRealTime();

}  // namespace
