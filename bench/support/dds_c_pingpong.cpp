// dds_c_pingpong: the round trip between two processes of ours through the public C API, set up as
// ddsperf's ping and pong set up theirs, so that bench/compare can run the two side by side: each
// side a process of its own, the answer given in the data-available listener (or from a wait set).
//
// Usage: dds_c_pingpong pong [listener|waitset] [DOMAIN]
//        dds_c_pingpong ping OCTETS SECONDS [listener|waitset] [DOMAIN]
// pong: a reader of "Ping" and a writer of "Pong" (reliable, keep-last 1) answering each ping with
//   its octets; runs until SIGTERM or SIGINT.
// ping: the other two endpoints. Once they have matched, writes a ping of OCTETS payload octets,
//   and the next whenever its pong is taken; the first second after the first pong is left out
//   (start-up), then SECONDS are measured. Each round trip is timed from just before its ping's
//   write to its pong taken. Prints
//     round_trips N median_us M cycle_us C mean_us A p90_us P p99_us Q p999_us R
//   (C: the measured time over N; the rest of the whole measured time) and
//     seconds S median_us M p90_us P p99_us Q p999_us R
//   (of each whole second measured, the median over the S seconds: as ddsperf reports its
//   percentiles, a second at a time), and exits 0; 1 when a call failed or a pong did not come.
// The private namespace has no interface but loopback: both send over it.

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "bench/support/bench_c_participant.h"
#include "bench/support/bench_latencies.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_wait_set.h"

namespace {

using benchsupport::BenchLatencies;
using benchsupport::Blob;
using benchsupport::BlobSample;

constexpr auto MATCH_BOUND = std::chrono::seconds(20);
constexpr auto PONG_BOUND = std::chrono::seconds(10);
constexpr auto WARM_UP = std::chrono::seconds(1);

// The endpoints of one side: what it writes and what it takes, with a wait set over the reader
// when it answers from one.
struct PingPongSide {
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    PRESTypePlugin plugin = benchsupport::Blob_plugin();
    DDS_DomainParticipant *participant = nullptr;
    DDS_DataWriter *writer = nullptr;
    DDS_DataReader *reader = nullptr;
    DDS_ReadCondition *condition = nullptr;
    DDS_WaitSet *waitSet = nullptr;
    DDS_ConditionSeq active = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;

    ~PingPongSide() {
        DDS_ConditionSeq_finalize(&active);
        DDS_SampleInfoSeq_finalize(&infos);
        if (waitSet != nullptr) {
            DDS_WaitSet_delete(waitSet);
        }
        if (condition != nullptr) {
            DDS_DataReader_delete_readcondition(reader, condition);
        }
        benchsupport::CParticipant_delete(factory, participant);
    }

    // Takes what the reader holds (through the condition from a wait set) and hands each valid
    // sample to use before the loan goes back: the valid samples, or -1 when the take failed.
    template <typename Use>
    int32_t take(Use use) {
        return benchsupport::CParticipant_take(reader, condition, &infos, use);
    }

    // Waits up to `bound` for the read condition: true when it triggered, false on the bound.
    bool wait(std::chrono::milliseconds bound, bool &failed) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
        const DDS_Duration_t duration = {(DDS_Long)seconds.count(),
                                         (DDS_UnsignedLong)std::chrono::nanoseconds(bound - seconds).count()};
        const DDS_ReturnCode_t woken = DDS_WaitSet_wait(waitSet, &active, &duration);
        failed = woken != DDS_RETCODE_OK && woken != DDS_RETCODE_TIMEOUT;
        return woken == DDS_RETCODE_OK;
    }
};

bool PingPong_write(DDS_DataWriter *writer, const Blob &blob) {
    return DDS_DataWriter_write_untyped(writer, &blob, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
}

// Makes the side's participant and endpoints: it writes `written` and takes `taken`, in
// `listener` when given, else from a wait set over a read condition of not-read samples.
bool PingPong_make(PingPongSide &side, DDS_DomainId_t domain, const char *written, const char *taken,
                   const DDS_DataReaderListener *listener) {
    side.participant = benchsupport::CParticipant_create(side.factory, domain, &side.plugin);
    if (side.participant == nullptr ||
        (side.writer = benchsupport::CParticipant_writer(side.participant, written, 0)) == nullptr ||
        (side.reader = benchsupport::CParticipant_reader(
             side.participant, taken, 0, listener,
             listener != nullptr ? DDS_DATA_AVAILABLE_STATUS : DDS_STATUS_MASK_NONE)) == nullptr) {
        return false;
    }
    if (listener != nullptr) {
        return true;
    }
    side.condition = DDS_DataReader_create_readcondition(side.reader, DDS_NOT_READ_SAMPLE_STATE,
                                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    side.waitSet = DDS_WaitSet_new();
    return side.condition != nullptr && side.waitSet != nullptr &&
           DDS_WaitSet_attach_condition(side.waitSet, DDS_ReadCondition_as_condition(side.condition)) ==
               DDS_RETCODE_OK;
}

bool PingPong_matched(const PingPongSide &side) {
    const auto end = std::chrono::steady_clock::now() + MATCH_BOUND;
    while (std::chrono::steady_clock::now() < end) {
        DDS_PublicationMatchedStatus published = {};
        DDS_SubscriptionMatchedStatus subscribed = {};
        if (DDS_DataWriter_get_publication_matched_status(side.writer, &published) == DDS_RETCODE_OK &&
            DDS_DataReader_get_subscription_matched_status(side.reader, &subscribed) == DDS_RETCODE_OK &&
            published.current_count > 0 && subscribed.current_count > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- pong ----

void Pong_onDataAvailable(void *data, DDS_DataReader *) {
    auto *side = static_cast<PingPongSide *>(data);
    side->take([&](const Blob &ping) { PingPong_write(side->writer, ping); });
}

std::atomic<bool> Pong_g_stop{false};

void Pong_onStop(int) {
    Pong_g_stop.store(true);
}

int Pong_run(bool waitSet, DDS_DomainId_t domain) {
    // SIGTERM and SIGINT end the run through a flag the loop reads between waits (a wait is
    // bounded): no system call per round trip to look for them. Set before the participant's
    // threads exist.
    struct sigaction onStop = {};
    onStop.sa_handler = &Pong_onStop;
    sigemptyset(&onStop.sa_mask);
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);
    PingPongSide side;
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &side;
    listener.on_data_available = &Pong_onDataAvailable;
    if (!PingPong_make(side, domain, "Pong", "Ping", waitSet ? nullptr : &listener)) {
        fprintf(stderr, "dds_c_pingpong: the pong's participant or endpoints failed\n");
        return 1;
    }
    bool failed = false;
    while (!failed && !Pong_g_stop.load()) {
        if (!waitSet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else if (side.wait(std::chrono::milliseconds(500), failed) &&
                   side.take([&](const Blob &ping) { PingPong_write(side.writer, ping); }) < 0) {
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

// ---- ping ----

// One round trip at a time: the ping's round number in its first octets, its write time, and the
// times of the round trips measured so far. Touched by one thread at a time: the listener's
// receive thread (or the main thread with a wait set), each round trip ordered after the one
// before through the datagrams between them.
class Pinger {
public:
    Pinger(PingPongSide &side, size_t octets, std::chrono::seconds measured)
        : side_(side),
          octets_(std::max<size_t>(octets, sizeof(uint32_t)), 'p'),
          first_(octets_),
          measured_(measured) {
        const uint32_t firstRound = 1;
        memcpy(first_.data(), &firstRound, sizeof(firstRound));
    }

    // The first ping again, while no pong has come: the pong's writer may match our reader later
    // than ours matched it. Its own octets: the receive thread may be writing the next ping.
    bool resendFirst() {
        return PingPong_write(side_.writer, Blob{0, (int32_t)first_.size(), first_.data()});
    }

    bool writePing() {
        ++round_;
        memcpy(octets_.data(), &round_, sizeof(round_));
        sentAt_ = BenchLatencies::Clock::now();
        return PingPong_write(side_.writer, Blob{0, (int32_t)octets_.size(), octets_.data()});
    }

    // Takes the pongs; when the current one came, times it and writes the next ping, unless the
    // measured time is over. False when a take or a write failed.
    bool onPongs() {
        bool current = false;
        const int32_t taken = side_.take([&](const Blob &pong) {
            uint32_t round = 0;
            current = current || (pong.length == (int32_t)octets_.size() &&
                                  (memcpy(&round, pong.octets, sizeof(round)), round == round_));
        });
        if (taken < 0) {
            return false;
        }
        if (!current || done_.load(std::memory_order_acquire)) {
            return true;
        }
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(BenchLatencies::Clock::now() - sentAt_)
                .count();
        latencies_.addNs(ns);
        second_.addNs(ns);
        pongs_.fetch_add(1, std::memory_order_release);
        if (nextPhase()) {
            return true;
        }
        return writePing();
    }

    bool done() const { return done_.load(std::memory_order_acquire); }
    bool started() const { return started_.load(std::memory_order_acquire); }
    uint64_t pongs() const { return pongs_.load(std::memory_order_acquire); }
    const BenchLatencies &latencies() const { return latencies_; }
    // The median over the whole seconds measured of each second's percentile at SECOND_FRACTIONS[at].
    double secondsPercentileUs(size_t at) const {
        std::vector<double> values;
        for (const auto &second : seconds_) {
            values.push_back(second[at]);
        }
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    size_t secondsMeasured() const { return seconds_.size(); }
    static constexpr double SECOND_FRACTIONS[4] = {0.5, 0.9, 0.99, 0.999};
    double measuredSeconds() const { return std::chrono::duration<double>(lastAt_ - measuredFrom_).count(); }

private:
    // From the first pong: a second left out, then the measured time; true once that is over.
    bool nextPhase() {
        const auto now = BenchLatencies::Clock::now();
        if (phase_ == 0) {
            phase_ = 1;
            measuredFrom_ = now + WARM_UP;
            started_.store(true, std::memory_order_release);
        } else if (phase_ == 1 && now >= measuredFrom_) {
            phase_ = 2;
            latencies_.clear();
            second_.clear();
            measuredFrom_ = now;
            secondFrom_ = now;
            seconds_.reserve((size_t)measured_.count() + 1);
        } else if (phase_ == 2 && now >= secondFrom_ + std::chrono::seconds(1)) {
            closeSecond();
        }
        if (phase_ == 2 && now >= measuredFrom_ + measured_) {
            lastAt_ = now;
            done_.store(true, std::memory_order_release);
            return true;
        }
        lastAt_ = now;
        return false;
    }

    // Keeps the percentiles of the second that ended and starts the next (between two round trips:
    // the histogram is cleared outside every measured span).
    void closeSecond() {
        std::array<double, 4> percentiles{};
        for (size_t i = 0; i < percentiles.size(); ++i) {
            percentiles[i] = second_.percentileUs(SECOND_FRACTIONS[i]);
        }
        seconds_.push_back(percentiles);
        second_.clear();
        secondFrom_ += std::chrono::seconds(1);
    }

    PingPongSide &side_;
    std::vector<char> octets_;
    std::vector<char> first_;
    std::chrono::seconds measured_;
    uint32_t round_ = 0;
    int phase_ = 0;
    BenchLatencies::Clock::time_point sentAt_;
    BenchLatencies::Clock::time_point measuredFrom_;
    BenchLatencies::Clock::time_point lastAt_;
    BenchLatencies::Clock::time_point secondFrom_;
    BenchLatencies latencies_;
    BenchLatencies second_;
    std::vector<std::array<double, 4>> seconds_;
    std::atomic<bool> done_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint64_t> pongs_{0};
};

void Ping_onDataAvailable(void *data, DDS_DataReader *) {
    static_cast<Pinger *>(data)->onPongs();
}

// Watches the round trips go on: the first ping again every 100 ms until its pong came, false
// when no pong came for PONG_BOUND.
class PingProgress {
public:
    bool check(Pinger &pinger) {
        const auto now = std::chrono::steady_clock::now();
        if (pinger.pongs() != seen_) {
            seen_ = pinger.pongs();
            lastProgress_ = now;
        } else if (now - lastProgress_ > PONG_BOUND) {
            return false;
        }
        if (!pinger.started() && now - lastResend_ > std::chrono::milliseconds(100)) {
            lastResend_ = now;
            return pinger.resendFirst();
        }
        return true;
    }

private:
    uint64_t seen_ = 0;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastResend_ = std::chrono::steady_clock::now();
};

// Listener mode: the receive thread drives the round trips; this thread starts them and watches.
bool Ping_driveInListener(Pinger &pinger) {
    PingProgress progress;
    if (!pinger.writePing()) {
        return false;
    }
    while (!pinger.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!progress.check(pinger)) {
            return false;
        }
    }
    return true;
}

// Wait-set mode: this thread waits, takes the pongs and writes the next ping.
bool Ping_driveFromWaitSet(PingPongSide &side, Pinger &pinger) {
    PingProgress progress;
    if (!pinger.writePing()) {
        return false;
    }
    bool failed = false;
    while (!pinger.done() && !failed) {
        // Watched only when the wait ran out: a round trip itself reads no extra clock.
        if (side.wait(std::chrono::milliseconds(20), failed)) {
            if (!pinger.onPongs()) {
                return false;
            }
        } else if (!failed && !progress.check(pinger)) {
            return false;
        }
    }
    return !failed;
}

int Ping_run(size_t octets, std::chrono::seconds measured, bool waitSet, DDS_DomainId_t domain) {
    PingPongSide side;
    Pinger pinger(side, octets, measured);
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &pinger;
    listener.on_data_available = &Ping_onDataAvailable;
    if (!PingPong_make(side, domain, "Ping", "Pong", waitSet ? nullptr : &listener) ||
        !PingPong_matched(side)) {
        fprintf(stderr, "dds_c_pingpong: the ping's participant or endpoints failed, or did not match\n");
        return 1;
    }
    const bool ran = waitSet ? Ping_driveFromWaitSet(side, pinger) : Ping_driveInListener(pinger);
    if (!ran) {
        fprintf(stderr, "dds_c_pingpong: a write or take failed, or no pong came\n");
        return 1;
    }
    const BenchLatencies &all = pinger.latencies();
    const uint64_t count = all.count();
    printf(
        "round_trips %llu median_us %.2f cycle_us %.2f mean_us %.2f p90_us %.2f p99_us %.2f p999_us %.2f\n",
        (unsigned long long)count, all.medianUs(),
        count > 0 ? pinger.measuredSeconds() * 1e6 / (double)count : 0.0, all.meanUs(), all.percentileUs(0.9),
        all.percentileUs(0.99), all.percentileUs(0.999));
    printf("seconds %zu median_us %.2f p90_us %.2f p99_us %.2f p999_us %.2f\n", pinger.secondsMeasured(),
           pinger.secondsPercentileUs(0), pinger.secondsPercentileUs(1), pinger.secondsPercentileUs(2),
           pinger.secondsPercentileUs(3));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool pong = argc >= 2 && strcmp(argv[1], "pong") == 0;
    const bool ping = argc >= 4 && strcmp(argv[1], "ping") == 0;
    const int modeAt = pong ? 2 : 4;
    const bool waitSet = argc > modeAt && strcmp(argv[modeAt], "waitset") == 0;
    const bool modeOk = argc <= modeAt || waitSet || strcmp(argv[modeAt], "listener") == 0;
    if ((!pong && !ping) || !modeOk) {
        fprintf(stderr,
                "usage: dds_c_pingpong pong [listener|waitset] [DOMAIN]\n"
                "       dds_c_pingpong ping OCTETS SECONDS [listener|waitset] [DOMAIN]\n");
        return 2;
    }
    const DDS_DomainId_t domain = argc > modeAt + 1 ? (DDS_DomainId_t)atoi(argv[modeAt + 1]) : 0;
    if (pong) {
        return Pong_run(waitSet, domain);
    }
    const long octets = atol(argv[2]);
    const long seconds = atol(argv[3]);
    if (octets < 4 || octets > benchsupport::BLOB_PAYLOAD_MAX || seconds < 1) {
        fprintf(stderr, "dds_c_pingpong: OCTETS 4..%d, SECONDS at least 1\n",
                (int)benchsupport::BLOB_PAYLOAD_MAX);
        return 2;
    }
    return Ping_run((size_t)octets, std::chrono::seconds(seconds), waitSet, domain);
}
