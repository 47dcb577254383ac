// What a user's program gets through the public C API: the round trip and the reliable throughput
// of the benchmarks' "Blob" type between two participants of one process over UDPv4 on loopback,
// matched by discovery. Every sample is written with DDS_DataWriter_write_untyped and taken on
// loan with DDS_DataReader_read_or_take_untypedI, the untyped write and take that a typed writer
// and reader stand on.
//
// BM_CRoundTripInListener/<payload octets>/<pinned>: participant A writes "Ping" and reads "Pong",
// B reads "Ping" and writes "Pong"; reliable, keep-last 1. B's data-available listener takes each
// ping and writes it back as a pong; A's takes the pong and writes the next ping. A batch of round
// trips runs with no application thread between its first ping and its last pong, as an
// application that answers in its listeners does.
//
// BM_CRoundTripWaitSet/<payload octets>/<pinned>: the same round trip answered by application
// threads, each blocked in DDS_WaitSet_wait on a read condition of its reader (not-read samples)
// and taking through that condition.
//
// BM_CReliableThroughput/<payload octets>: reliable, keep-all; the benchmark's thread writes while
// fewer than IN_FLIGHT samples are written and not yet taken; the reader's data-available
// listener takes. Counter samples_per_second.
//
// With pinned = 1 every thread of the process runs on the first core of its mask for the run.
// Counter ctx_switches_per_round_trip: the process's context switches over the timed round trips.
// Counter median_round_trip_us: the median of each round trip's own time, from just before the
// ping's write to the pong taken, as ddsperf's ping reports its "50%"; the benchmark's time is the
// mean cycle, which also holds what happens between one round trip and the next.
//
// Opens sockets and joins multicast groups: run it inside the private namespace,
// scripts/netns build/release/bench/dds_c_roundtrip_bench.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "bench/support/bench_c_participant.h"
#include "bench/support/bench_latencies.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_wait_set.h"

namespace {

using benchsupport::Blob;
using benchsupport::BlobSample;

constexpr DDS_DomainId_t DOMAIN_ID = 74;
constexpr int64_t WARM_UP_ROUND_TRIPS = 200;
constexpr auto ROUND_TRIP_BOUND = std::chrono::seconds(5);
constexpr auto MATCH_BOUND = std::chrono::seconds(20);
// Throughput: samples written and not yet taken, the history's depth and the samples of one run.
constexpr int64_t IN_FLIGHT = 256;
constexpr int32_t HISTORY_SAMPLES = 8 * IN_FLIGHT;
constexpr int64_t WARM_UP_SAMPLES = 4 * HISTORY_SAMPLES;

// ---- the process on one core ----

bool CBench_setEveryThread(const cpu_set_t &mask) {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    bool ok = true;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ok = sched_setaffinity((pid_t)atoi(entry->d_name), sizeof(mask), &mask) == 0 && ok;
        }
    }
    closedir(tasks);
    return ok;
}

// Pins every thread to the first core of the process's mask while it lives (when asked to).
class CBenchPin {
public:
    explicit CBenchPin(bool pin) {
        CPU_ZERO(&original_);
        if (!pin) {
            return;
        }
        pinned_ = sched_getaffinity(0, sizeof(original_), &original_) == 0;
        int core = 0;
        while (pinned_ && core < CPU_SETSIZE && !CPU_ISSET(core, &original_)) {
            ++core;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        ok_ = pinned_ && core < CPU_SETSIZE && CBench_setEveryThread(one);
    }
    ~CBenchPin() {
        if (pinned_) {
            CBench_setEveryThread(original_);
        }
    }
    CBenchPin(const CBenchPin &) = delete;
    CBenchPin &operator=(const CBenchPin &) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t original_;
    bool pinned_ = false;
    bool ok_ = true;
};

int64_t CBench_contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (int64_t)usage.ru_nvcsw + (int64_t)usage.ru_nivcsw;
}

using CBenchLatencies = benchsupport::BenchLatencies;

// ---- the endpoints ----

// A reader with the listener the benchmark installs: a handler called with the reader on data
// available, swapped between runs.
struct CReader {
    using Handler = void (*)(void *context, DDS_DataReader *reader);
    DDS_DataReader *reader = nullptr;
    std::atomic<Handler> handler{nullptr};
    void *context = nullptr;          // set before the handler
    std::atomic<int32_t> calling{0};  // listener calls under way
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;

    ~CReader() { DDS_SampleInfoSeq_finalize(&infos); }

    static void onDataAvailable(void *data, DDS_DataReader *reader) {
        auto *self = static_cast<CReader *>(data);
        self->calling.fetch_add(1, std::memory_order_seq_cst);
        if (const Handler handler = self->handler.load(std::memory_order_seq_cst)) {
            handler(self->context, reader);
        }
        self->calling.fetch_sub(1, std::memory_order_release);
    }

    void install(Handler installed, void *handlerContext) {
        context = handlerContext;
        handler.store(installed, std::memory_order_release);
    }
    // Once it returns, no call of the handler runs on a receive thread: its context may go.
    void uninstall() {
        handler.store(nullptr, std::memory_order_seq_cst);
        while (calling.load(std::memory_order_seq_cst) != 0) {
            std::this_thread::yield();
        }
    }

    static bool listen(CReader &self) {
        DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
        listener.listener_data = &self;
        listener.on_data_available = &CReader::onDataAvailable;
        return DDS_DataReader_set_listener(self.reader, &listener, DDS_DATA_AVAILABLE_STATUS) ==
               DDS_RETCODE_OK;
    }

    // Takes (through `condition` when given) and hands every valid sample to use before the loan
    // goes back: the number of valid samples, or -1 when the take failed.
    template <typename Use>
    int32_t take(DDS_ReadCondition *condition, Use use) {
        return benchsupport::CParticipant_take(reader, condition, &infos, use);
    }
};

bool CBench_write(DDS_DataWriter *writer, const Blob &blob) {
    return DDS_DataWriter_write_untyped(writer, &blob, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
}

uint32_t CBench_round(const char *octets) {
    uint32_t round = 0;
    memcpy(&round, octets, sizeof(round));
    return round;
}

// The factory's participants, their topics and endpoints; made once for the process and deleted
// at its exit.
struct CBenchPair {
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    PRESTypePlugin plugin = benchsupport::Blob_plugin();
    DDS_DomainParticipant *a = nullptr;
    DDS_DomainParticipant *b = nullptr;
    DDS_DataWriter *pingWriter = nullptr;   // A's
    DDS_DataWriter *pongWriter = nullptr;   // B's
    DDS_DataWriter *blastWriter = nullptr;  // A's, throughput
    CReader pongReader;                     // A's
    CReader pingReader;                     // B's
    CReader blastReader;                    // B's, throughput
    bool started = false;

    ~CBenchPair() {
        benchsupport::CParticipant_delete(factory, a);
        benchsupport::CParticipant_delete(factory, b);
    }

    DDS_DomainParticipant *participant() {
        return benchsupport::CParticipant_create(factory, DOMAIN_ID, &plugin);
    }

    static DDS_DataWriter *writer(DDS_DomainParticipant *p, const char *name, bool keepAll) {
        return benchsupport::CParticipant_writer(p, name, keepAll ? HISTORY_SAMPLES : 0);
    }

    static bool reader(DDS_DomainParticipant *p, const char *name, bool keepAll, CReader &into) {
        into.reader = benchsupport::CParticipant_reader(p, name, keepAll ? HISTORY_SAMPLES : 0, nullptr,
                                                        DDS_STATUS_MASK_NONE);
        return into.reader != nullptr && CReader::listen(into);
    }

    static bool matched(DDS_DataWriter *writer) {
        const auto end = std::chrono::steady_clock::now() + MATCH_BOUND;
        while (std::chrono::steady_clock::now() < end) {
            DDS_PublicationMatchedStatus status = {};
            if (DDS_DataWriter_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
                status.current_count == 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool start() {
        started =
            factory != nullptr && (a = participant()) != nullptr && (b = participant()) != nullptr &&
            (pingWriter = writer(a, "Ping", false)) != nullptr && reader(a, "Pong", false, pongReader) &&
            (pongWriter = writer(b, "Pong", false)) != nullptr && reader(b, "Ping", false, pingReader) &&
            (blastWriter = writer(a, "Blast", true)) != nullptr && reader(b, "Blast", true, blastReader) &&
            matched(pingWriter) && matched(pongWriter) && matched(blastWriter);
        return started;
    }
};

CBenchPair *CBench_pairOrSkip(benchmark::State &state) {
    static const std::unique_ptr<CBenchPair> pair = [] {
        auto made = std::make_unique<CBenchPair>();
        made->start();
        return made;
    }();
    if (!pair->started) {
        state.SkipWithError("set-up failed or the endpoints did not match (run it inside scripts/netns)");
        return nullptr;
    }
    return pair.get();
}

void CBench_report(benchmark::State &state, int64_t switches, const CBenchLatencies &latencies, bool failed) {
    state.counters["ctx_switches_per_round_trip"] =
        benchmark::Counter((double)(CBench_contextSwitches() - switches), benchmark::Counter::kAvgIterations);
    state.counters["median_round_trip_us"] = latencies.medianUs();
    if (failed) {
        state.SkipWithError("a round trip failed, came back wrong or the process was not pinned");
    }
}

// ---- answered in the listeners ----

// A batch of round trips driven by the two readers' listeners, as in an application that answers
// from on_data_available; the benchmark's thread only starts a batch and waits for its end.
class CRoundTripInListener {
public:
    CRoundTripInListener(CBenchPair &pair, size_t octets) : pair_(pair), octets_(octets, 'p') {
        pair_.pingReader.install(&CRoundTripInListener::onPing, this);
        pair_.pongReader.install(&CRoundTripInListener::onPong, this);
    }
    ~CRoundTripInListener() {
        pair_.pingReader.uninstall();
        pair_.pongReader.uninstall();
    }
    CRoundTripInListener(const CRoundTripInListener &) = delete;
    CRoundTripInListener &operator=(const CRoundTripInListener &) = delete;

    // The round trips from here on are the ones timed.
    void startTiming() { latencies_.clear(); }
    const CBenchLatencies &latencies() const { return latencies_; }

    bool run(int64_t count) {
        remaining_.store(count);
        if (!writePing()) {
            return false;
        }
        return done_.try_acquire_for(ROUND_TRIP_BOUND * 10) && !failed_.load();
    }

private:
    bool writePing() {
        const uint32_t round = ++round_;
        memcpy(octets_.data(), &round, sizeof(round));
        sentAt_ = CBenchLatencies::Clock::now();
        return CBench_write(pair_.pingWriter, Blob{0, (int32_t)octets_.size(), octets_.data()});
    }

    static void onPing(void *context, DDS_DataReader *) {
        auto *self = static_cast<CRoundTripInListener *>(context);
        const int32_t taken = self->pair_.pingReader.take(nullptr, [&](const Blob &ping) {
            if (!CBench_write(self->pair_.pongWriter, ping)) {
                self->fail();
            }
        });
        if (taken < 0) {
            self->fail();
        }
    }

    static void onPong(void *context, DDS_DataReader *) {
        auto *self = static_cast<CRoundTripInListener *>(context);
        bool asSent = true;
        const int32_t taken = self->pair_.pongReader.take(nullptr, [&](const Blob &pong) {
            asSent = asSent && pong.length == (int32_t)self->octets_.size() &&
                     CBench_round(pong.octets) == self->round_;
        });
        if (taken > 0) {
            self->latencies_.add(self->sentAt_);
        }
        if (taken < 0 || !asSent) {
            self->fail();
        } else if (taken > 0 && self->remaining_.fetch_sub(1) > 1) {
            if (!self->writePing()) {
                self->fail();
            }
        } else if (taken > 0) {
            self->done_.release();
        }
    }

    void fail() {
        if (!failed_.exchange(true)) {
            done_.release();
        }
    }

    CBenchPair &pair_;
    std::vector<char> octets_;
    uint32_t round_ = 0x40000000;  // apart from the wait-set mode's rounds
    // Written before each ping and read when its pong is taken: one round trip at a time, each
    // ordered after the one before through the datagrams between them.
    CBenchLatencies::Clock::time_point sentAt_;
    CBenchLatencies latencies_;
    std::atomic<int64_t> remaining_{0};
    std::atomic<bool> failed_{false};
    std::binary_semaphore done_{0};
};

void BM_CRoundTripInListener(benchmark::State &state) {
    CBenchPair *pair = CBench_pairOrSkip(state);
    if (pair == nullptr) {
        return;
    }
    constexpr int64_t BATCH = 1000;
    bool failed = false;
    {
        CRoundTripInListener trips(*pair, (size_t)state.range(0));
        CBenchPin pin(state.range(1) != 0);
        failed = !trips.run(WARM_UP_ROUND_TRIPS);
        trips.startTiming();
        const int64_t switches = CBench_contextSwitches();
        while (!failed && state.KeepRunningBatch(BATCH)) {
            failed = !trips.run(BATCH);
        }
        CBench_report(state, switches, trips.latencies(), failed || !pin.ok());
    }
}

BENCHMARK(BM_CRoundTripInListener)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

// ---- answered from wait sets ----

// A wait set over a read condition of not-read samples of one reader; the condition is the take's.
class CWaiting {
public:
    explicit CWaiting(CReader &reader)
        : reader_(reader),
          condition_(DDS_DataReader_create_readcondition(reader.reader, DDS_NOT_READ_SAMPLE_STATE,
                                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE)),
          waitSet_(DDS_WaitSet_new()) {
        // The listener stays out of the way: the application's thread alone takes.
        ok_ = DDS_DataReader_set_listener(reader.reader, nullptr, DDS_STATUS_MASK_NONE) == DDS_RETCODE_OK &&
              condition_ != nullptr && waitSet_ != nullptr &&
              DDS_WaitSet_attach_condition(waitSet_, DDS_ReadCondition_as_condition(condition_)) ==
                  DDS_RETCODE_OK;
    }
    ~CWaiting() {
        DDS_ConditionSeq_finalize(&active_);
        if (waitSet_ != nullptr) {
            DDS_WaitSet_delete(waitSet_);
        }
        if (condition_ != nullptr) {
            DDS_DataReader_delete_readcondition(reader_.reader, condition_);
        }
        CReader::listen(reader_);
    }
    CWaiting(const CWaiting &) = delete;
    CWaiting &operator=(const CWaiting &) = delete;
    bool ok() const { return ok_; }

    // Waits for samples (or the guard's wake) and takes them: the valid samples (0 when the bound
    // ran out first), -1 on a failure.
    template <typename Use>
    int32_t waitAndTake(Use use) {
        const DDS_Duration_t bound = {(DDS_Long)std::chrono::seconds(ROUND_TRIP_BOUND).count(), 0};
        const DDS_ReturnCode_t woken = DDS_WaitSet_wait(waitSet_, &active_, &bound);
        if (woken == DDS_RETCODE_TIMEOUT) {
            return 0;
        }
        return woken == DDS_RETCODE_OK ? reader_.take(condition_, use) : -1;
    }
    DDS_WaitSet *waitSet() { return waitSet_; }

private:
    CReader &reader_;
    DDS_ReadCondition *condition_;
    DDS_WaitSet *waitSet_;
    DDS_ConditionSeq active_ = DDS_SEQUENCE_INITIALIZER;
    bool ok_ = false;
};

// B's side: a thread that answers each ping with its pong until stopped by its guard condition.
class CWaitSetEcho {
public:
    explicit CWaitSetEcho(CBenchPair &pair)
        : pair_(pair), waiting_(pair.pingReader), guard_(DDS_GuardCondition_new()) {
        ok_ = waiting_.ok() && guard_ != nullptr &&
              DDS_WaitSet_attach_condition(waiting_.waitSet(), DDS_GuardCondition_as_condition(guard_)) ==
                  DDS_RETCODE_OK;
        if (ok_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~CWaitSetEcho() {
        stop_.store(true);
        if (thread_.joinable()) {
            DDS_GuardCondition_set_trigger_value(guard_, DDS_BOOLEAN_TRUE);
            thread_.join();
        }
        if (guard_ != nullptr) {
            DDS_GuardCondition_delete(guard_);
        }
    }
    CWaitSetEcho(const CWaitSetEcho &) = delete;
    CWaitSetEcho &operator=(const CWaitSetEcho &) = delete;
    bool failed() const { return !ok_ || failed_.load(); }

private:
    void run() {
        while (!stop_.load()) {
            const int32_t taken = waiting_.waitAndTake([&](const Blob &ping) {
                if (!CBench_write(pair_.pongWriter, ping)) {
                    failed_.store(true);
                }
            });
            if (taken < 0) {
                failed_.store(true);
            }
        }
    }
    CBenchPair &pair_;
    CWaiting waiting_;
    DDS_GuardCondition *guard_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

bool CRoundTrip_waitSetOnce(CBenchPair &pair, CWaiting &waiting, std::vector<char> &octets, uint32_t round,
                            CBenchLatencies *latencies) {
    memcpy(octets.data(), &round, sizeof(round));
    const Blob ping = {0, (int32_t)octets.size(), octets.data()};
    const auto sentAt = CBenchLatencies::Clock::now();
    if (!CBench_write(pair.pingWriter, ping)) {
        return false;
    }
    bool asSent = true;
    int32_t taken = 0;
    const auto end = std::chrono::steady_clock::now() + ROUND_TRIP_BOUND;
    while (taken == 0 && std::chrono::steady_clock::now() < end) {
        taken = waiting.waitAndTake([&](const Blob &pong) {
            asSent = asSent && pong.length == ping.length && CBench_round(pong.octets) == round;
        });
    }
    if (taken > 0) {
        latencies->add(sentAt);
    }
    return taken > 0 && asSent;
}

void BM_CRoundTripWaitSet(benchmark::State &state) {
    CBenchPair *pair = CBench_pairOrSkip(state);
    if (pair == nullptr) {
        return;
    }
    std::vector<char> octets((size_t)state.range(0), 'p');
    static uint32_t round = 0;
    bool failed = false;
    auto latencies = std::make_unique<CBenchLatencies>();
    {
        CWaiting waiting(pair->pongReader);
        CWaitSetEcho echo(*pair);
        CBenchPin pin(state.range(1) != 0);
        failed = !waiting.ok() || echo.failed();
        for (int64_t i = 0; i < WARM_UP_ROUND_TRIPS && !failed; ++i) {
            failed = !CRoundTrip_waitSetOnce(*pair, waiting, octets, ++round, latencies.get());
        }
        latencies->clear();
        const int64_t switches = CBench_contextSwitches();
        for (auto _ : state) {
            if (failed || !CRoundTrip_waitSetOnce(*pair, waiting, octets, ++round, latencies.get())) {
                failed = true;
                break;
            }
        }
        CBench_report(state, switches, *latencies, failed || echo.failed() || !pin.ok());
    }
}

BENCHMARK(BM_CRoundTripWaitSet)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

// ---- reliable throughput ----

// Counts what the reader's listener takes; the writer reads the count to keep its window.
class CBlast {
public:
    explicit CBlast(CBenchPair &pair) : pair_(pair) { pair_.blastReader.install(&CBlast::onData, this); }
    ~CBlast() { pair_.blastReader.uninstall(); }
    CBlast(const CBlast &) = delete;
    CBlast &operator=(const CBlast &) = delete;

    // Writes one sample once fewer than IN_FLIGHT are out; false when the taker stalled, a take
    // failed or the write was refused.
    bool write(const Blob &blob) {
        if (!waitFor(IN_FLIGHT - 1)) {
            return false;
        }
        DDS_ReturnCode_t result = DDS_DataWriter_write_untyped(pair_.blastWriter, &blob, &DDS_HANDLE_NIL);
        if (result == DDS_RETCODE_TIMEOUT) {
            // A full history makes the write wait for acknowledgements (100 ms by default) and
            // then refuse: counted, and tried again within the bound. The clock is read only
            // then: the loop times the middleware's writes, not the harness's clock reads.
            const auto end = std::chrono::steady_clock::now() + ROUND_TRIP_BOUND;
            ++refused_;
            while (result == DDS_RETCODE_TIMEOUT && std::chrono::steady_clock::now() < end) {
                result = DDS_DataWriter_write_untyped(pair_.blastWriter, &blob, &DDS_HANDLE_NIL);
                refused_ += result == DDS_RETCODE_TIMEOUT ? 1 : 0;
            }
        }
        written_ += result == DDS_RETCODE_OK ? 1 : 0;
        return result == DDS_RETCODE_OK;
    }
    int64_t refused() const { return refused_; }
    double samplesPerCall() const {
        return (double)taken_.load() / (double)std::max<int64_t>(calls_.load(), 1);
    }
    // Waits until every sample written was taken.
    bool drain() { return waitFor(0); }

private:
    bool waitFor(int64_t outstanding) {
        if (written_ - taken_.load(std::memory_order_acquire) <= outstanding) {
            return !failed_.load();
        }
        const auto end = std::chrono::steady_clock::now() + ROUND_TRIP_BOUND;
        while (written_ - taken_.load(std::memory_order_acquire) > outstanding) {
            if (failed_.load() || std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::yield();
        }
        return !failed_.load();
    }

    static void onData(void *context, DDS_DataReader *) {
        auto *self = static_cast<CBlast *>(context);
        const int32_t taken = self->pair_.blastReader.take(nullptr, [](const Blob &) {});
        if (taken < 0) {
            self->failed_.store(true);
        } else {
            self->calls_.fetch_add(1, std::memory_order_relaxed);
            self->taken_.fetch_add(taken, std::memory_order_release);
        }
    }

    CBenchPair &pair_;
    int64_t written_ = 0;
    int64_t refused_ = 0;
    std::atomic<int64_t> taken_{0};
    std::atomic<int64_t> calls_{0};  // of the listener
    std::atomic<bool> failed_{false};
};

void BM_CReliableThroughput(benchmark::State &state) {
    CBenchPair *pair = CBench_pairOrSkip(state);
    if (pair == nullptr) {
        return;
    }
    std::vector<char> octets((size_t)state.range(0), 't');
    const Blob blob = {0, (int32_t)octets.size(), octets.data()};
    CBlast blast(*pair);
    bool failed = false;
    for (int64_t i = 0; i < WARM_UP_SAMPLES && !failed; ++i) {
        failed = !blast.write(blob);
    }
    failed = failed || !blast.drain();
    const auto start = std::chrono::steady_clock::now();
    int64_t samples = 0;
    for (auto _ : state) {
        if (failed || !blast.write(blob)) {
            failed = true;
            break;
        }
        ++samples;
    }
    failed = failed || !blast.drain();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["samples_per_second"] = (double)samples / seconds;
    state.counters["refused"] = (double)blast.refused();
    state.counters["samples_per_listener_call"] = blast.samplesPerCall();
    // Samples the reader turned away (they come again as repairs) and lost, since its creation.
    DDS_SampleRejectedStatus rejected = {};
    DDS_SampleLostStatus lost = {};
    DDS_DataReader_get_sample_rejected_status(pair->blastReader.reader, &rejected);
    DDS_DataReader_get_sample_lost_status(pair->blastReader.reader, &lost);
    state.counters["rejected"] = rejected.total_count;
    state.counters["lost"] = lost.total_count;
    if (failed) {
        state.SkipWithError("a write was refused, a take failed or the reader stalled");
    }
}

// One run per size, of a fixed number of samples: a few seconds each, as long as ddsperf's runs
// beside it (a run of a few tens of milliseconds moved with whatever else the host did).
BENCHMARK(BM_CReliableThroughput)->Arg(32)->Iterations(400000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CReliableThroughput)->Arg(8192)->Iterations(300000)->Unit(benchmark::kMicrosecond);

}  // namespace
