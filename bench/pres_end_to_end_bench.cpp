// Samples per second from a reliable keyed writer to a reliable keyed reader through two
// publish-subscribe services over UDPv4 on loopback, against raw UDPv4 datagrams of the same
// payload on the same loopback, for 64- and 1024-octet payloads.
//
// The services run as in the end-to-end tests (pres/tests/ps_end_to_end_fixture.h): two
// participants of one process with active facades, the endpoints asserted on the other side in
// place of discovery, each sample written through the writer's write operation. The samples are
// stored in the reader's keyed queue (deserialized into samples of the type) and taken out of it
// through the reader's take operation on the benchmark's thread, as an application would. Both
// runs keep at most 64 samples in flight: written and not yet taken (received, for raw
// datagrams). The services also run with a fifth of each side's datagrams dropped, under the
// presentation layer's protocol defaults, under the DDS QoS defaults and with the writer's NACK
// suppression (PsEndToEndBench_applyProtocol).
//
// Opens sockets: run it inside the private namespace,
// scripts/netns build/release/bench/pres_end_to_end_bench.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "commend/tests/support/inprocess_transport.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "wire/transports/udpv4.h"

namespace {

using benchsupport::Blob;
using benchsupport::Blob_plugin;
using benchsupport::Blob_serializedSize;
using benchsupport::Blob_takeEach;
using prestest::PsEndToEndParticipant;

constexpr uint64_t IN_FLIGHT = 64;
constexpr int32_t INSTANCES = 8;

// ---- waiting with a bound ----

// Spins (yielding) until done() or the bound; whether done() held. Under loss a repair may wait
// for the writer's periodic heartbeat, 1 s or 3 s apart with the defaults, and be lost again.
template <typename Done>
bool PsEndToEndBench_waitUntil(Done done, std::chrono::seconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// ---- through the services ----

// The reliable protocol settings a run uses.
enum PsEndToEndBenchProtocol {
    // The presentation layer's defaults: NACKs answered at once and never suppressed, a reader
    // that does not answer a heartbeat again within 1/16 s while its first missing number stays.
    PROTOCOL_PRES_DEFAULTS = 0,
    // What a writer and a reader with the DDS QoS defaults get: heartbeats every 3 s (and 8 per
    // history), NACK responses spread over up to 200 ms, heartbeat answers over up to 500 ms.
    PROTOCOL_DDS_DEFAULTS = 1,
    // The presentation layer's defaults with the writer's NACK suppression at 5 ms.
    PROTOCOL_NACK_SUPPRESSION = 2,
};

void PsEndToEndBench_applyProtocol(int64_t protocol, PRESPsWriterProperty *writer,
                                   PRESPsReaderProperty *reader) {
    if (protocol == PROTOCOL_DDS_DEFAULTS) {
        PRESPsWriterProtocol &w = writer->protocol;
        w.heartbeatPeriod = w.fastHeartbeatPeriod = w.lateJoinerHeartbeatPeriod = {3, 0};
        w.heartbeatsPerMaxSamples = 8;
        w.minNackResponseDelay = {0, 0};
        w.maxNackResponseDelay = {0, 0x33333333};  // 200 ms
        w.nackSuppressionDuration = {0, 0};
        w.maxBytesPerNackResponse = 131072;
        reader->protocol.minHeartbeatResponseDelay = {0, 0};
        reader->protocol.maxHeartbeatResponseDelay = {0, 0x80000000};     // 500 ms
        reader->protocol.heartbeatSuppressionDuration = {0, 0x10000000};  // 1/16 s
    } else if (protocol == PROTOCOL_NACK_SUPPRESSION) {
        writer->protocol.nackSuppressionDuration = {0, 0x0147AE14};  // 5 ms
    }
}

// When each sample was written and taken (steady clock), by sequence number.
struct PsEndToEndBenchTimes {
    std::vector<std::chrono::steady_clock::time_point> written;
    std::vector<std::chrono::steady_clock::time_point> taken;

    void note(std::vector<std::chrono::steady_clock::time_point> *times, int64_t sn) {
        if ((int64_t)times->size() <= sn) {
            times->resize((size_t)sn + 1024);
        }
        (*times)[(size_t)sn] = std::chrono::steady_clock::now();
    }
    // The mean of taken - written over the numbers, in milliseconds.
    double meanMs(const std::vector<int64_t> &numbers) const {
        double sum = 0;
        int64_t count = 0;
        for (int64_t sn : numbers) {
            if (sn > 0 && sn < (int64_t)written.size() && sn < (int64_t)taken.size() &&
                taken[(size_t)sn] != std::chrono::steady_clock::time_point()) {
                sum += std::chrono::duration<double, std::milli>(taken[(size_t)sn] - written[(size_t)sn])
                           .count();
                ++count;
            }
        }
        return count > 0 ? sum / (double)count : 0.0;
    }
};

// Arguments: payload octets, the share of the datagrams each side drops (UDPv4 through the
// dropping wrapper), the protocol settings. Under loss the counters tell what the repairs cost:
// resent_per_lost, the samples sent again for each one lost, and repair_ms, the mean time from
// the write of a sample whose first sending was lost to its take (delivery_ms over all samples).
void BM_PsReliableKeyedWriterToReader(benchmark::State &state) {
    const int32_t length = (int32_t)state.range(0);
    const int dropPercent = (int)state.range(1);
    prestest::psGroupFakes().reset();
    prestest::psEnableFakes().reset();
    prestest::psEnableReaderFakes().reset();
    prestest::psWlistenFakes().reset();
    {
        prestest::PsEndToEndLogger logger;
        const std::optional<uint32_t> seed = dropPercent > 0 ? std::optional<uint32_t>(5) : std::nullopt;
        PsEndToEndParticipant writing(0x21, 24510, seed);
        PsEndToEndParticipant reading(0x22, 24511,
                                      seed ? std::optional<uint32_t>(*seed + 1000) : std::nullopt);
        prestest::PsEndToEndWriterSpy writerSpy;
        prestest::PsEndToEndReaderSpy readerSpy;
        const PRESTypePlugin plugin = Blob_plugin();
        PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
        writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        // Deep enough that no sample in flight is replaced.
        writerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 64};
        writerProperty.resourceLimits = {INSTANCES * 64, INSTANCES * 64, -1, INSTANCES, INSTANCES, -1, 64, 1};
        writerProperty.protocol.heartbeatsPerMaxSamples = INSTANCES * 64 / 16;
        PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
        readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 64};
        readerProperty.resourceLimits = {INSTANCES * 64, INSTANCES * 64, -1, INSTANCES, INSTANCES, -1, 64, 1};
        PsEndToEndBench_applyProtocol(state.range(2), &writerProperty, &readerProperty);
        PRESLocalEndpoint *writer = nullptr;
        PRESLocalEndpoint *reader = nullptr;
        if (!logger.ok() || !writing.start(plugin) || !reading.start(plugin) ||
            !writing.announceParticipantTo(reading) || !reading.announceParticipantTo(writing) ||
            (writer = writing.writer(writerProperty, &writerSpy)) == nullptr ||
            (reader = reading.reader(readerProperty, &readerSpy)) == nullptr ||
            !writing.announceTo(reading, writer) || !reading.announceTo(writing, reader) ||
            !writerSpy.matches.waitFor(1) || !readerSpy.matches.waitFor(1)) {
            state.SkipWithError("the services were not set up (run inside scripts/netns)");
            return;
        }
        if (dropPercent > 0) {
            writing.loss()->setDropPercent(dropPercent);
            reading.loss()->setDropPercent(dropPercent);
        }
        const std::string octets((size_t)length, 'p');
        int64_t written = 0;
        int64_t refused = 0;
        PsEndToEndBenchTimes times;
        // One sample through the write operation; a history full until acknowledgements come back
        // refuses it once the writer's blocking time is over, and it is tried again.
        const auto writeOne = [&] {
            const Blob blob = {(int32_t)(written % INSTANCES), length, octets.data()};
            times.note(&times.written, written + 1);
            return PsEndToEndBench_waitUntil([&] {
                if (prestest::PsEndToEnd_write(writing, writer, &blob)) {
                    return true;
                }
                ++refused;
                return false;
            });
        };
        int64_t taken = 0;
        bool failed = false;
        // Takes until fewer than `inFlight` samples are written and not taken.
        const std::chrono::seconds takeBound(dropPercent > 0 ? 30 : 5);
        const auto takeDownTo = [&](int64_t inFlight) {
            return PsEndToEndBench_waitUntil(
                [&] {
                    const int32_t more =
                        Blob_takeEach(reinterpret_cast<PRESPsReader *>(reader), reading.worker(),
                                      [&](const Blob &blob, const PRESSampleInfo &info) {
                                          failed = failed || !info.valid_data || blob.length != length;
                                          times.note(&times.taken, (int64_t)info.writer_sn.low);
                                      });
                    failed = failed || more < 0;
                    taken += more > 0 ? more : 0;
                    return failed || written - taken < inFlight;
                },
                takeBound);
        };
        bool stalled = false;
        for (auto _ : state) {
            if (!takeDownTo((int64_t)IN_FLIGHT) || failed || !writeOne()) {
                stalled = true;
                break;
            }
            ++written;
        }
        if (!stalled && !takeDownTo(1)) {
            stalled = true;
        }
        if (failed) {
            state.SkipWithError("a take failed or lent a sample not as written");
        } else if (stalled) {
            state.SkipWithError("samples stopped arriving");
        }
        PRESCountStatus lost{};
        PRESPsReader_getSampleLostStatus(reinterpret_cast<PRESPsReader *>(reader), &lost, false,
                                         reading.worker());
        state.SetItemsProcessed(taken);
        state.SetBytesProcessed(taken * length);
        state.counters["lost"] = (double)lost.totalCount;
        state.counters["refused"] = (double)refused;
        if (dropPercent > 0) {
            const SampleTraffic traffic = writing.loss()->sampleTraffic();
            std::vector<int64_t> all;
            for (int64_t sn = 1; sn <= written; ++sn) {
                all.push_back(sn);
            }
            state.counters["dropped"] = (double)traffic.lost;
            state.counters["resent"] = (double)traffic.resent;
            state.counters["resent_per_lost"] = traffic.ratio();
            state.counters["resent_per_first_lost"] = traffic.ratioToFirstLosses();
            state.counters["repair_ms"] = times.meanMs(traffic.lostFirst);
            state.counters["delivery_ms"] = times.meanMs(all);
        }
    }
}

BENCHMARK(BM_PsReliableKeyedWriterToReader)
    ->ArgsProduct({{64, 1024}, {0}, {PROTOCOL_PRES_DEFAULTS}})
    ->ArgNames({"octets", "drop_percent", "protocol"})
    ->UseRealTime()
    ->MinTime(2.0);
// Under loss a fixed number of samples: recovery, not speed, is what these measure.
BENCHMARK(BM_PsReliableKeyedWriterToReader)
    ->ArgsProduct({{64}, {20}, {PROTOCOL_PRES_DEFAULTS, PROTOCOL_DDS_DEFAULTS, PROTOCOL_NACK_SUPPRESSION}})
    ->ArgNames({"octets", "drop_percent", "protocol"})
    ->UseRealTime()
    ->Iterations(300);

// ---- raw datagrams ----

QAVNetioAddress PsEndToEndBench_loopback() {
    QAVNetioAddress address{};
    address.octets[12] = 127;
    address.octets[15] = 1;
    return address;
}

// A UDPv4 transport with one unicast receive resource and a send resource towards a port.
struct PsEndToEndBenchEndpoint {
    VORN_Transport_Plugin *plugin = nullptr;
    VORN_Transport_RecvResource recv = nullptr;
    VORN_Transport_SendResource send = nullptr;
    uint32_t port = 0;
    std::vector<char> storage = std::vector<char>(VORN_TRANSPORT_UDPv4_MESSAGE_SIZE_MAX_DEFAULT);

    bool open() {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        // As the services' transports have them.
        property.recv_socket_buffer_size = 1 << 22;
        property.send_socket_buffer_size = 1 << 22;
        plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        return plugin != nullptr && plugin->create_recvresource_rrEA(plugin, &recv, &port, nullptr, 0);
    }
    bool connect(uint32_t destinationPort) {
        const QAVNetioAddress destination = PsEndToEndBench_loopback();
        return plugin->create_sendresource_srEA(plugin, &send, &destination, destinationPort, 0);
    }
    ~PsEndToEndBenchEndpoint() {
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
    }
};

// The same payloads as bare datagrams: the octets a sample of that payload serializes to, sent
// from the benchmark's thread and received on another thread, which counts them.
void BM_RawUdpv4SamePayload(benchmark::State &state) {
    const uint32_t size = Blob_serializedSize((uint32_t)state.range(0), 1);
    PsEndToEndBenchEndpoint sender;
    PsEndToEndBenchEndpoint receiver;
    if (!sender.open() || !receiver.open() || !sender.connect(receiver.port)) {
        state.SkipWithError("transport set-up failed (run inside scripts/netns)");
        return;
    }
    std::atomic<int64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread receiveThread([&] {
        while (!stop.load()) {
            VORN_Transport_Buffer buffer = {(uint32_t)receiver.storage.size(), receiver.storage.data()};
            VORN_Transport_Message message = {{0, nullptr}, 0};
            if (receiver.plugin->receive_rEA(receiver.plugin, &message, &buffer, receiver.recv, nullptr) ==
                    VORN_TRANSPORT_RECEIVE_OK &&
                message.buffer.length > 0) {
                received.fetch_add(1, std::memory_order_release);
            }
        }
    });
    std::vector<char> payload(size, 'p');
    const VORN_Transport_Buffer buffer = {size, payload.data()};
    const QAVNetioAddress destination = PsEndToEndBench_loopback();
    int64_t sent = 0;
    bool stalled = false;
    for (auto _ : state) {
        if (!PsEndToEndBench_waitUntil(
                [&] { return sent - received.load(std::memory_order_acquire) < (int64_t)IN_FLIGHT; })) {
            stalled = true;
            break;
        }
        sender.plugin->send(sender.plugin, sender.send, &destination, receiver.port, 0, &buffer, 1, nullptr);
        ++sent;
    }
    if (!stalled && !PsEndToEndBench_waitUntil([&] { return received.load() >= sent; })) {
        stalled = true;
    }
    if (stalled) {
        state.SkipWithError("a datagram was lost");
    }
    stop.store(true);
    receiver.plugin->unblock_receive_rrEA(receiver.plugin, receiver.recv, nullptr);
    receiveThread.join();
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * (int64_t)state.range(0));
}
BENCHMARK(BM_RawUdpv4SamePayload)->Arg(64)->Arg(1024)->UseRealTime()->MinTime(2.0);

}  // namespace
