// The shared-memory transport against the UDPv4 transport on loopback, in one run: the round
// trip of one message to an echoing thread and back, and one-way throughput to a receiving
// thread, for 64-octet and 8 KB messages, each sent as a gather list of a 20-octet header and
// the rest. The shared-memory echo sends back the octets it was lent, straight from the queue.
// Opens sockets: run inside the private namespace,
// scripts/netns build/release/bench/transport_shmem_bench.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "wire/transports/shmem.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t HEADER_SIZE = 20;

// One transport with one receive resource and one send resource towards a peer's port.
struct Endpoint {
    VORN_Transport_Plugin *plugin = nullptr;
    VORN_Transport_RecvResource recv = nullptr;
    VORN_Transport_SendResource send = nullptr;
    uint32_t port = 0;
    QAVNetioAddress destination{};
    std::vector<char> storage = std::vector<char>(9216);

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
    bool connect(uint32_t destinationPort) {
        return plugin->create_sendresource_srEA(plugin, &send, &destination, destinationPort, 0);
    }
    bool sendTo(uint32_t destinationPort, const VORN_Transport_Buffer *buffers, int32_t count) {
        return plugin->send(plugin, send, &destination, destinationPort, 0, buffers, count, nullptr);
    }
    // The receive_rEA result; the message stays lent until giveBack.
    int32_t receive(VORN_Transport_Message *message) {
        VORN_Transport_Buffer buffer = {(uint32_t)storage.size(), storage.data()};
        *message = {{0, nullptr}, 0};
        return plugin->receive_rEA(plugin, message, &buffer, recv, nullptr);
    }
    void giveBack(VORN_Transport_Message *message) {
        if (plugin->return_receive_loan_rEA != nullptr &&
            message->loan_handle != VORN_TRANSPORT_MESSAGE_NOT_LOANED) {
            plugin->return_receive_loan_rEA(plugin, recv, message, nullptr);
        }
    }
    void unblock() { plugin->unblock_receive_rrEA(plugin, recv, nullptr); }
};

struct Udpv4 {
    static constexpr bool retriesWhenFull = false;  // a datagram is gone once sent
    static bool open(Endpoint *endpoint, uint32_t) {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        property.ignore_loopback_interface = 0;
        property.send_socket_buffer_size = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT;
        property.recv_socket_buffer_size = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_OS_DEFAULT;
        endpoint->destination.octets[12] = 127;
        endpoint->destination.octets[15] = 1;
        endpoint->plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        endpoint->port = 0;
        return endpoint->plugin != nullptr &&
               endpoint->plugin->create_recvresource_rrEA(endpoint->plugin, &endpoint->recv, &endpoint->port,
                                                          nullptr, 0);
    }
};

struct Shmem {
    static constexpr bool retriesWhenFull = true;  // a full queue refuses, the writer tries again
    static bool open(Endpoint *endpoint, uint32_t port) {
        // Keys of this process only, so that runs side by side never meet.
        VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
        const int32_t base = (int32_t)(0x10000 * (1 + getpid() % 0x7ffe));
        property.segmentKeyOffset = base;
        property.semaphoreKeyOffset = base;
        property.mutexKeyOffset = base;
        endpoint->plugin = VORN_Transport_Shmem_newI(&property, nullptr);
        endpoint->port = port;
        return endpoint->plugin != nullptr &&
               endpoint->plugin->create_recvresource_rrEA(endpoint->plugin, &endpoint->recv, &endpoint->port,
                                                          nullptr, 0);
    }
};

// Datagrams in flight in the UDPv4 throughput run: about 64 KB of them counted with the
// kernel's per-datagram overhead, well inside the default receive buffer, so none is dropped.
uint64_t windowFor(uint32_t size) {
    const uint64_t window = 65536 / ((uint64_t)size + 512);
    return window < 8 ? 8 : window;
}

struct Payload {
    std::vector<char> header = std::vector<char>(HEADER_SIZE, 'h');
    std::vector<char> body;
    VORN_Transport_Buffer buffers[2];

    explicit Payload(uint32_t size) : body(size - HEADER_SIZE, 'b') {
        buffers[0] = {HEADER_SIZE, header.data()};
        buffers[1] = {(uint32_t)body.size(), body.data()};
    }
};

template <class Kind>
void BM_RoundTrip(benchmark::State &state) {
    const uint32_t size = (uint32_t)state.range(0);
    Endpoint client;
    Endpoint echo;
    if (!Kind::open(&client, 7410) || !Kind::open(&echo, 7411) || !client.connect(echo.port) ||
        !echo.connect(client.port)) {
        state.SkipWithError("transport set-up failed (run inside scripts/netns)");
        client.close();
        echo.close();
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        VORN_Transport_Message message;
        while (!stop.load(std::memory_order_relaxed)) {
            if (echo.receive(&message) == VORN_TRANSPORT_RECEIVE_OK && message.buffer.length > 0) {
                echo.sendTo(client.port, &message.buffer, 1);
                echo.giveBack(&message);
            }
        }
    });
    Payload payload(size);
    VORN_Transport_Message message;
    for (auto _ : state) {
        client.sendTo(echo.port, payload.buffers, 2);
        while (client.receive(&message) != VORN_TRANSPORT_RECEIVE_OK || message.buffer.length == 0) {
        }
        client.giveBack(&message);
    }
    stop.store(true);
    echo.unblock();
    echoThread.join();
    state.SetBytesProcessed((int64_t)state.iterations() * size * 2);
    client.close();
    echo.close();
}

template <class Kind>
void BM_OneWayThroughput(benchmark::State &state) {
    const uint32_t size = (uint32_t)state.range(0);
    Endpoint sender;
    Endpoint receiver;
    if (!Kind::open(&sender, 7412) || !Kind::open(&receiver, 7413) || !sender.connect(receiver.port)) {
        state.SkipWithError("transport set-up failed (run inside scripts/netns)");
        sender.close();
        receiver.close();
        return;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread receiveThread([&] {
        VORN_Transport_Message message;
        while (!stop.load(std::memory_order_relaxed)) {
            if (receiver.receive(&message) == VORN_TRANSPORT_RECEIVE_OK && message.buffer.length > 0) {
                receiver.giveBack(&message);
                received.fetch_add(1, std::memory_order_release);
            }
        }
    });
    Payload payload(size);
    const uint64_t window = windowFor(size);
    uint64_t sent = 0;
    bool lost = false;
    // A lost message would stall: give up after a bound instead.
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
        if (Kind::retriesWhenFull) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!sender.sendTo(receiver.port, payload.buffers, 2)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    lost = true;
                    break;
                }
                std::this_thread::yield();
            }
            if (lost) {
                break;
            }
        } else {
            if (!waitUntilInFlightAtMost(window - 1)) {
                lost = true;
                break;
            }
            sender.sendTo(receiver.port, payload.buffers, 2);
        }
        ++sent;
    }
    if (!lost && !waitUntilInFlightAtMost(0)) {
        lost = true;
    }
    if (lost) {
        state.SkipWithError("a message was lost");
    }
    stop.store(true);
    receiver.unblock();
    receiveThread.join();
    state.SetBytesProcessed((int64_t)sent * size);
    state.SetItemsProcessed((int64_t)sent);
    sender.close();
    receiver.close();
}

BENCHMARK_TEMPLATE(BM_RoundTrip, Shmem)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, Udpv4)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneWayThroughput, Shmem)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneWayThroughput, Udpv4)->Arg(64)->Arg(8192)->UseRealTime();

}  // namespace
