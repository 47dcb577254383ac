// How closely a token-bucket flow controller holds an asynchronous writer to its configured
// rate: serialized sample octets per second that a reader receives, against bytes_per_token x
// tokens_added_per_period / period.
//
// Two participants of one process on their default transports (shared memory and UDPv4 on
// loopback), through the public C API: a keep-all asynchronous writer of the benchmarks' "Blob"
// type on one, paced by a flow controller of its own, and a reader on the other. Best effort, so
// that what the window sees is the bucket's pace and not the acknowledgements'; the reliable
// captures set beside it what a reliable writer whose 256-sample history stays full reaches. A
// thread writes as fast as the writer lets it (retrying while the history is full), so the bucket
// always has work waiting; the reader takes what arrives. The window opens after a warm-up and
// lasts WINDOW. The bucket holds at most one period's tokens, so nothing saved up while idle
// bursts out.
//
// Opens sockets: run it inside the private namespace,
// scripts/netns build/release/bench/dds_c_flow_controller_bench.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "bench/support/bench_c_participant.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_string.h"

namespace {

using benchsupport::Blob;
using benchsupport::Blob_plugin;
using benchsupport::Blob_serializedSize;

constexpr DDS_DomainId_t DOMAIN_ID = 72;
constexpr auto WARM_UP = std::chrono::milliseconds(500);
constexpr auto WINDOW = std::chrono::seconds(4);
constexpr auto MATCH_BOUND = std::chrono::seconds(20);

// One sample a token when a token is worth the sample's serialized size.
struct Pace {
    int32_t bytesPerToken;
    int32_t tokensPerPeriod;
    DDS_Duration_t period;
    int32_t payload;  // octets of each Blob
    bool reliable;    // a reliable writer and reader: the pace of a history kept full
};

double Pace_bytesPerSecond(const Pace &pace) {
    const double period = pace.period.sec + pace.period.nanosec / 1e9;
    return (double)pace.bytesPerToken * pace.tokensPerPeriod / period;
}

// The samples a take lent, given back however the take loop leaves.
struct Loan {
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    void **samples = nullptr;
    DDS_Long count = 0;

    ~Loan() { DDS_SampleInfoSeq_finalize(&infos); }
    // The octets of the samples taken (serialized size), or -1 when the take failed.
    int64_t take(DDS_DataReader *reader) {
        const DDS_ReturnCode_t result = DDS_DataReader_read_or_take_untypedI(
            reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
            (DDS_Long)sizeof(benchsupport::BlobSample), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
            DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
        if (result == DDS_RETCODE_NO_DATA) {
            return 0;
        }
        if (result != DDS_RETCODE_OK) {
            return -1;
        }
        int64_t octets = 0;
        for (DDS_Long i = 0; i < count; ++i) {
            const Blob &blob = static_cast<const benchsupport::BlobSample *>(samples[i])->blob;
            octets += Blob_serializedSize((uint32_t)blob.length, 1);
        }
        DDS_DataReader_return_loan_untypedI(reader, samples, count, &infos);
        return octets;
    }
};

// The two participants with their endpoints; each step logs what failed.
struct FlowBench {
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *writing = nullptr;
    DDS_DomainParticipant *reading = nullptr;
    PRESTypePlugin plugin = Blob_plugin();
    DDS_DataWriter *writer = nullptr;
    DDS_DataReader *reader = nullptr;

    ~FlowBench() {
        benchsupport::CParticipant_delete(factory, writing);
        benchsupport::CParticipant_delete(factory, reading);
    }

    DDS_DomainParticipant *participant() {
        benchsupport::CParticipantOptions options;
        options.udpv4Only = false;
        options.fastAnnouncements = true;
        return benchsupport::CParticipant_create(factory, DOMAIN_ID, &plugin, options);
    }

    bool makeWriter(const Pace &pace) {
        DDS_FlowControllerProperty_t property = DDS_FlowControllerProperty_t_INITIALIZER;
        property.token_bucket = {pace.tokensPerPeriod, pace.tokensPerPeriod, 0, pace.period,
                                 pace.bytesPerToken};
        if (DDS_DomainParticipant_create_flowcontrollerI(writing, "paced", DDS_BOOLEAN_FALSE, &property) ==
            nullptr) {
            return false;
        }
        DDS_Topic *topic =
            DDS_DomainParticipant_create_topic(writing, "Paced", "Blob", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(writing, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        if (topic == nullptr || publisher == nullptr) {
            return false;
        }
        DDS_DataWriterQos qos;
        DDS_DataWriterQos_initialize(&qos);
        DDS_Publisher_get_default_datawriter_qos(publisher, &qos);
        qos.reliability.kind = pace.reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
        qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        qos.resource_limits.max_samples = 256;
        qos.resource_limits.max_samples_per_instance = 256;
        qos.publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
        DDS_String_free(qos.publish_mode.flow_controller_name);
        qos.publish_mode.flow_controller_name = DDS_String_dup("paced");
        writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, 0);
        DDS_DataWriterQos_finalize(&qos);
        return writer != nullptr;
    }

    bool makeReader(bool reliable) {
        DDS_Topic *topic =
            DDS_DomainParticipant_create_topic(reading, "Paced", "Blob", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_create_subscriber(reading, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        if (topic == nullptr || subscriber == nullptr) {
            return false;
        }
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber, &qos);
        qos.reliability.kind = reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
        qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic), &qos,
                                                  nullptr, 0);
        DDS_DataReaderQos_finalize(&qos);
        return reader != nullptr;
    }

    bool matched() {
        const auto end = std::chrono::steady_clock::now() + MATCH_BOUND;
        while (std::chrono::steady_clock::now() < end) {
            DDS_PublicationMatchedStatus status = {};
            if (DDS_DataWriter_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
                status.current_count == 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Takes for `span`: the octets received, or -1 when a take failed.
int64_t FlowBench_takeFor(DDS_DataReader *reader, std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    int64_t octets = 0;
    while (std::chrono::steady_clock::now() < end) {
        Loan loan;
        const int64_t taken = loan.take(reader);
        if (taken < 0) {
            return -1;
        }
        octets += taken;
        if (taken == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return octets;
}

void BM_FlowControllerPacesAnAsynchronousWriter(benchmark::State &state, Pace pace) {
    FlowBench bench;
    bench.factory = DDS_DomainParticipantFactory_get_instance();
    bench.writing = bench.factory != nullptr ? bench.participant() : nullptr;
    bench.reading = bench.writing != nullptr ? bench.participant() : nullptr;
    if (bench.reading == nullptr || !bench.makeWriter(pace) || !bench.makeReader(pace.reliable) ||
        !bench.matched()) {
        state.SkipWithError("set-up failed (run it inside scripts/netns)");
        return;
    }
    std::vector<char> octets((size_t)pace.payload, 'p');
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        Blob blob = {0, pace.payload, octets.data()};
        while (writing.load(std::memory_order_relaxed)) {
            if (DDS_DataWriter_write_untyped(bench.writer, &blob, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));  // the history is full
            }
            blob.id = (blob.id + 1) % 8;
        }
    });
    double measured = 0;
    for (auto _ : state) {
        FlowBench_takeFor(bench.reader, WARM_UP);
        const auto start = std::chrono::steady_clock::now();
        const int64_t received = FlowBench_takeFor(bench.reader, WINDOW);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (received < 0) {
            state.SkipWithError("take failed");
            break;
        }
        measured = (double)received / seconds;
        state.SetIterationTime(seconds);
    }
    writing = false;
    writer.join();
    const double configured = Pace_bytesPerSecond(pace);
    state.counters["configured_Bps"] = configured;
    state.counters["measured_Bps"] = measured;
    state.counters["measured/configured"] = measured / configured;
}

// A token is worth one sample's serialized size (12 octets of header, id and count before the
// payload) or two: 1 MB/s and 4 MB/s in 10-ms periods, and 100 kB/s in 100-ms periods. A
// period's burst stays well within the receiving socket's buffer, so what best effort loses on
// loopback does not hide the pace.
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, 1MBps_10ms,
                  Pace{1024, 10, {0, 10000000}, 1012, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, 4MBps_10ms,
                  Pace{8192, 5, {0, 10000000}, 4084, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, 100kBps_100ms,
                  Pace{1024, 10, {0, 100000000}, 1012, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The default controller's shape, 12 tokens every millisecond, with tokens of 1 kB (12 MB/s):
// a period as short as the clock's tick, where a refill that fires a tick late loses a period.
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, 12MBps_1ms,
                  Pace{1024, 12, {0, 1000000}, 1012, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reliable: the writer's history stays full, so a sample waits for the acknowledgement of older
// ones as well as for its tokens. The reader answers a HEARTBEAT after a random delay of up to
// its max_heartbeat_response_delay (0.5 s by default), which holds these near three quarters of
// the rate; with a delay of 0 they reach it. A 100-ms period's burst (400 kB) must fit the
// receiving queue whole, or most of it is lost and repaired through the same bucket.
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, Reliable_1MBps_10ms,
                  Pace{1024, 10, {0, 10000000}, 1012, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, Reliable_4MBps_10ms,
                  Pace{8192, 5, {0, 10000000}, 4084, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlowControllerPacesAnAsynchronousWriter, Reliable_4MBps_100ms,
                  Pace{8192, 50, {0, 100000000}, 4084, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
