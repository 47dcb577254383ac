// Reliable throughput between two participants of one process through the whole path a user's
// sample takes: the writer's write operation, its history, the reliability engine, UDPv4 on
// loopback, the remote reliability engine, the reader's keyed queue and the reader's take,
// beside a raw UDP blast of the same sizes measured in the same run.
//
// The participants are two DiscParticipants (each with its own participant index), the writer on
// one and the reader on the other, matched by simple participant and endpoint discovery; the
// payload is the benchmarks' keyed octet type Blob, one instance. The benchmark's thread writes;
// a taker thread takes on the reader's side as an application would, whenever the reader's
// data-available listener was called since its last take (waiting for that with yields, so that
// the benchmark's own waiting costs no futex call), and gives every loan back. At most IN_FLIGHT samples are
// written and not yet taken: the writer waits (yielding) for the taker when that many are out.
//
// BM_ReliableThroughput/<payload octets>/<batching 0|1>: 32 octets without and with the writer's
// batching, 8192 octets without. A batching writer puts its samples into batches of at most
// BATCH_DATA_BYTES serialized octets (a full batch goes at once) and flushes the batch in progress
// whenever it has nothing more to write: when the window is full and it is about to wait for the
// taker, and after the last sample. The write operation of a batching writer is the batch write,
// as the layer above calls it for such a writer.
//
// BM_RawUdpBlast/<payload octets>: one datagram per sample (the octets the sample serializes to)
// through plain sockets on loopback, a receiver thread counting them, with the same window.
//
// Counters, all over the timed loop only (the set-up, discovery and a warm-up of WARM_UP samples
// come before it, so that pools and tables have grown to their steady size): samples_per_second
// (taken, or received, by the end of the loop), allocs_per_sample (malloc, calloc and realloc
// calls of every thread of the process, counted by interposing them in this binary; not counted in
// a build with the address sanitizer, which owns them), ctx_switches_per_sample (voluntary and
// involuntary context switches of the whole process, the benchmark's own waiting included),
// futex_per_sample (futex system calls of every thread, counted by the kernel's tracepoint; absent
// when it cannot be read), lost (the reader's lost-sample count; datagrams sent and never
// received) and, for ours, refused (writes the writer refused and the benchmark tried again).
//
// Each benchmark runs its loop once, for a fixed number of samples, so that discovery runs once
// per benchmark; the figures to compare are those of one run.
//
// Opens sockets and joins multicast groups: run it inside the private namespace,
// scripts/netns build/release/bench/disc_throughput_bench --benchmark_format=json

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "disc/tests/support/disc_participant.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/writer/ps_writer_batch.h"

// ---- counting heap allocations ----

#include "platform/port/sanitizers.h"

#ifdef VORN_ADDRESS_SANITIZER
#define THROUGHPUT_BENCH_COUNTS_ALLOCATIONS 0
#else
#define THROUGHPUT_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {

// Counted only while counting is on (the timed loop); relaxed: the totals are read after every
// thread that allocates in the loop has been waited for.
std::atomic<bool> ThroughputBench_counting{false};
std::atomic<int64_t> ThroughputBench_allocations{0};

inline void ThroughputBench_noteAllocation() {
    if (ThroughputBench_counting.load(std::memory_order_relaxed)) {
        ThroughputBench_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if THROUGHPUT_BENCH_COUNTS_ALLOCATIONS
// The C library's own entry points, which the interposed ones forward to (operator new reaches
// malloc, so the library's C++ allocations are counted too).
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *pointer, size_t size);

extern "C" void *malloc(size_t size) {
    ThroughputBench_noteAllocation();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
    ThroughputBench_noteAllocation();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *pointer, size_t size) {
    ThroughputBench_noteAllocation();
    return __libc_realloc(pointer, size);
}
#endif

namespace {

using benchsupport::Blob;
using benchsupport::Blob_plugin;
using benchsupport::Blob_serializedSize;
using benchsupport::Blob_take;
using disctest::DiscParticipant;
using disctest::DiscParticipantOptions;

constexpr int64_t IN_FLIGHT = 256;
// Room for the window and for the samples taken but not yet acknowledged.
constexpr int32_t HISTORY_SAMPLES = 8 * IN_FLIGHT;
// A batch's data, its sample information and the headers must fit one UDPv4 message (9216 octets
// by default): 4096 octets of data is about a hundred 32-octet samples.
constexpr int32_t BATCH_DATA_BYTES = 4096;
constexpr int64_t WARM_UP = 4 * HISTORY_SAMPLES;
constexpr auto STALL_BOUND = std::chrono::seconds(5);
constexpr const char *TOPIC = "Throughput";

// ---- waiting with a bound ----

// Spins (yielding) until done() or STALL_BOUND passes; whether done() held.
template <typename Done>
bool ThroughputBench_waitUntil(Done done) {
    // The clock is read only when there is something to wait for: the timed loops measure the
    // sends and writes, not the harness's clock reads.
    if (done()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + STALL_BOUND;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// ---- what the timed loop costs the process ----

int64_t ThroughputBench_contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (int64_t)usage.ru_nvcsw + (int64_t)usage.ru_nivcsw;
}

// The futex system calls of every thread the process has when it opens (the participants' receive
// and event threads, the taker, the benchmark's thread), counted by the kernel's tracepoint at
// the system call's entry; nothing when the tracepoint cannot be read (no tracefs, not allowed).
class ThroughputBenchFutexCount {
public:
    ~ThroughputBenchFutexCount() {
        for (int fd : fds_) {
            close(fd);
        }
    }

    bool open() {
        const int64_t id = tracepointId();
        DIR *tasks = id < 0 ? nullptr : opendir("/proc/self/task");
        if (tasks == nullptr) {
            return false;
        }
        bool ok = true;
        while (const dirent *task = readdir(tasks)) {
            if (task->d_name[0] == '.') {
                continue;
            }
            perf_event_attr attr{};
            attr.type = PERF_TYPE_TRACEPOINT;
            attr.size = sizeof(attr);
            attr.config = (uint64_t)id;
            attr.disabled = 1;
            const int fd = (int)syscall(SYS_perf_event_open, &attr, atoi(task->d_name), -1, -1, 0);
            ok = ok && fd >= 0;
            if (fd >= 0) {
                fds_.push_back(fd);
            }
        }
        closedir(tasks);
        return ok;
    }
    void enable(bool on) {
        for (int fd : fds_) {
            ioctl(fd, on ? PERF_EVENT_IOC_ENABLE : PERF_EVENT_IOC_DISABLE, 0);
        }
    }
    int64_t total() const {
        int64_t sum = 0;
        for (int fd : fds_) {
            uint64_t count = 0;
            sum += read(fd, &count, sizeof(count)) == (ssize_t)sizeof(count) ? (int64_t)count : 0;
        }
        return sum;
    }

private:
    static int64_t tracepointId() {
        FILE *file = fopen("/sys/kernel/tracing/events/syscalls/sys_enter_futex/id", "r");
        long id = -1;
        if (file != nullptr) {
            if (fscanf(file, "%ld", &id) != 1) {
                id = -1;
            }
            fclose(file);
        }
        return id;
    }
    std::vector<int> fds_;
};

// Taken when the timed loop starts, reported per sample when it ends.
class ThroughputBenchCost {
public:
    void start() {
        futexCounted_ = futex_.open();
        ThroughputBench_allocations.store(0);
        contextSwitches_ = ThroughputBench_contextSwitches();
        futex_.enable(true);
        ThroughputBench_counting.store(true);
    }
    void stop() {
        ThroughputBench_counting.store(false);
        futex_.enable(false);
        contextSwitches_ = ThroughputBench_contextSwitches() - contextSwitches_;
    }
    void report(benchmark::State &state, int64_t samples) const {
        const double perSample = samples > 0 ? 1.0 / (double)samples : 0.0;
        state.counters["samples_per_second"] =
            benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
        if (THROUGHPUT_BENCH_COUNTS_ALLOCATIONS) {
            state.counters["allocs_per_sample"] = (double)ThroughputBench_allocations.load() * perSample;
        }
        state.counters["ctx_switches_per_sample"] = (double)contextSwitches_ * perSample;
        if (futexCounted_) {
            state.counters["futex_per_sample"] = (double)futex_.total() * perSample;
        }
    }

private:
    ThroughputBenchFutexCount futex_;
    bool futexCounted_ = false;
    int64_t contextSwitches_ = 0;
};

// ---- through the participants ----

// The writer and reader of a run: a reliable keep-all pair deep enough for the window, the
// writer batching or not.
PRESPsWriterProperty ThroughputBench_writerProperty(bool batching) {
    PRESPsWriterProperty property = disctest::Disc_writerProperty(true);
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.resourceLimits = {HISTORY_SAMPLES, HISTORY_SAMPLES, -1, 1, 1, -1, -1, 1};
    // A full history makes the write wait for acknowledgements, as an application's writer does
    // by default, rather than refuse at once.
    property.reliability.maxBlockingTime = {0, 0x19999999};  // 100 ms
    // A heartbeat with every sixteenth sample (every sixteenth batch when batching), so that
    // acknowledgements free the history long before it fills.
    property.protocol.heartbeatsPerMaxSamples = HISTORY_SAMPLES / 16;
    if (batching) {
        property.batch.enable = 1;
        property.batch.maxDataBytes = BATCH_DATA_BYTES;
        property.batch.maxSamples = -1;
        // As many batches as samples: a batch flushed when the window filled may hold few.
        property.writerResourceLimits.initialBatches = HISTORY_SAMPLES;
        property.writerResourceLimits.maxBatches = HISTORY_SAMPLES;
    }
    return property;
}

PRESPsReaderProperty ThroughputBench_readerProperty() {
    PRESPsReaderProperty property = disctest::Disc_readerProperty(true);
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.resourceLimits = {HISTORY_SAMPLES, HISTORY_SAMPLES, -1, 1, 1, -1, -1, 1};
    // Heartbeats answered at once, as the C API benchmark's reader does (and ddsperf's): the
    // writer paces itself on acknowledgements, which the default random delay would hold back.
    property.protocol.minHeartbeatResponseDelay = {0, 0};
    property.protocol.maxHeartbeatResponseDelay = {0, 0};
    return property;
}

// The reader's spy, counting the reader's data-available calls (on its receive thread): the taker
// takes when the count moved, so that it does not hold the reader's queue against the receive
// thread while nothing came, and waits without a system call of the benchmark's own.
struct ThroughputBenchReaderSpy {
    prestest::PsEndToEndReaderSpy spy;  // first: the service hands its listener back
    std::atomic<int64_t> arrivals{0};
    ThroughputBenchReaderSpy() {
        spy.listener.onDataAvailable = [](PRESPsReaderListener *listener, PRESPsReader *, REDAWorker *) {
            reinterpret_cast<ThroughputBenchReaderSpy *>(listener)->arrivals.fetch_add(
                1, std::memory_order_release);
        };
    }
};

// One benchmark's two participants, their endpoints and the taker thread.
class ThroughputRun {
public:
    ThroughputRun(int32_t length, bool batching)
        : length_(length), batching_(batching), octets_(length, 'p') {}
    ~ThroughputRun() { stopTaker(); }

    // Both participants started, the endpoints made and matched by discovery, the taker running;
    // false when a step failed.
    bool setUp(uint32_t run) {
        plugin_ = Blob_plugin();
        DiscParticipantOptions options;
        options.domainId = 60 + run % 100;
        options.instanceId = 2 * run + 1;
        options.typePlugin = &plugin_;
        options.topicNames = {TOPIC};
        writing_ = std::make_unique<DiscParticipant>(options);
        options.participantIndex = 1;
        options.instanceId = 2 * run + 2;
        reading_ = std::make_unique<DiscParticipant>(options);
        PRESLocalEndpoint *writer = nullptr;
        PRESLocalEndpoint *reader = nullptr;
        if (!writing_->start() || !reading_->start() ||
            (writer = writing_->writer(ThroughputBench_writerProperty(batching_), &writerSpy_)) == nullptr ||
            (reader = reading_->reader(ThroughputBench_readerProperty(), &readerSpy_.spy)) == nullptr ||
            !writerSpy_.matches.waitFor(1) || !readerSpy_.spy.matches.waitFor(1)) {
            return false;
        }
        writer_ = reinterpret_cast<PRESPsWriter *>(writer);
        reader_ = reinterpret_cast<PRESPsReader *>(reader);
        writerWorker_ = writing_->worker();
        taker_ = std::thread([this] { takeLoop(); });
        return true;
    }

    // Writes one sample once fewer than IN_FLIGHT are out; false when the taker stopped taking
    // or the writer kept refusing the sample.
    bool writeOne() {
        if (written_ - taken_.load(std::memory_order_acquire) >= IN_FLIGHT) {
            // Nothing more to write until the taker catches up: the batch in progress goes now.
            if (!flush() || !ThroughputBench_waitUntil([this] {
                    return written_ - taken_.load(std::memory_order_acquire) < IN_FLIGHT;
                })) {
                return false;
            }
        }
        const Blob blob = {0, length_, octets_.data()};
        if (!ThroughputBench_waitUntil([&] { return write(&blob); })) {
            return false;
        }
        ++written_;
        return true;
    }

    // Flushes what is left and waits until every sample written was taken.
    bool drain() {
        return flush() && ThroughputBench_waitUntil(
                              [this] { return taken_.load(std::memory_order_acquire) >= written_; });
    }

    void stopTaker() {
        stop_.store(true);
        if (taker_.joinable()) {
            taker_.join();
        }
    }

    int64_t taken() const { return taken_.load(std::memory_order_acquire); }
    bool takeFailed() const { return takeFailed_.load(); }
    int64_t refused() const { return refused_; }
    // The reader's lost samples; only once the taker stopped (the reader's worker is its).
    int64_t lost() {
        PRESCountStatus status{};
        PRESPsReader_getSampleLostStatus(reader_, &status, false, reading_->worker());
        return status.totalCount;
    }

private:
    bool write(const Blob *blob) {
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        const bool ok = batching_ ? PRESPsWriter_writeBatchInternal(
                                        writer_, &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1, nullptr,
                                        nullptr, blob, nullptr, &params, writerWorker_)
                                  : PRESPsWriter_write(writer_, &failReason, -1, nullptr, nullptr, blob,
                                                       &params, writerWorker_);
        refused_ += ok ? 0 : 1;
        return ok;
    }

    bool flush() {
        int32_t failReason = 0;
        return !batching_ || PRESPsWriter_flushBatchInternal(writer_, &failReason, 1, writerWorker_);
    }

    // The application's side of the reader: takes whatever arrived until told to stop, and waits
    // (yielding) for the next data-available call when the reader had nothing. The count is read
    // before the take, so that a sample that arrives after the take still ends the wait.
    void takeLoop() {
        REDAWorker *worker = reading_->worker();  // registers it as this thread's
        while (!stop_.load(std::memory_order_relaxed)) {
            const int64_t seen = readerSpy_.arrivals.load(std::memory_order_acquire);
            const int64_t more = Blob_take(reader_, length_, worker);
            if (more < 0) {
                takeFailed_.store(true);
                return;
            }
            if (more > 0) {
                taken_.fetch_add(more, std::memory_order_release);
                continue;
            }
            while (readerSpy_.arrivals.load(std::memory_order_acquire) == seen &&
                   !stop_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }

    const int32_t length_;
    const bool batching_;
    const std::string octets_;
    PRESTypePlugin plugin_ = {};
    // The spies first: the participants, deleted before them, report lost matches to them.
    prestest::PsEndToEndWriterSpy writerSpy_;
    ThroughputBenchReaderSpy readerSpy_;
    std::unique_ptr<DiscParticipant> writing_;
    std::unique_ptr<DiscParticipant> reading_;
    PRESPsWriter *writer_ = nullptr;
    PRESPsReader *reader_ = nullptr;
    REDAWorker *writerWorker_ = nullptr;
    int64_t written_ = 0;
    int64_t refused_ = 0;
    std::atomic<int64_t> taken_{0};
    std::atomic<bool> takeFailed_{false};
    std::atomic<bool> stop_{false};
    std::thread taker_;
};

uint32_t ThroughputBench_nextRun() {
    static uint32_t run = 0;
    return run++;
}

void BM_ReliableThroughput(benchmark::State &state) {
    if (!disctest::Disc_inPrivateNetns()) {
        state.SkipWithError("opens sockets: run inside scripts/netns");
        return;
    }
    prestest::PsEndToEndLogger logger;
    auto run = std::make_unique<ThroughputRun>((int32_t)state.range(0), state.range(1) != 0);
    if (!logger.ok() || !run->setUp(ThroughputBench_nextRun())) {
        state.SkipWithError("the participants did not discover each other and match");
        return;
    }
    bool stalled = false;
    for (int64_t i = 0; i < WARM_UP && !stalled; ++i) {
        stalled = !run->writeOne();
    }
    stalled = stalled || !run->drain();
    const int64_t takenBefore = run->taken();
    ThroughputBenchCost cost;
    cost.start();
    for (auto _ : state) {
        if (stalled || !run->writeOne()) {
            stalled = true;
            break;
        }
    }
    const int64_t takenInLoop = run->taken() - takenBefore;
    cost.stop();
    stalled = stalled || !run->drain();
    run->stopTaker();
    if (run->takeFailed()) {
        state.SkipWithError("a take failed or lent a sample not as written");
    } else if (stalled) {
        state.SkipWithError("samples stopped arriving");
    }
    cost.report(state, takenInLoop);
    state.counters["lost"] = (double)run->lost();
    state.counters["refused"] = (double)run->refused();
    state.SetBytesProcessed(takenInLoop * state.range(0));
    // The participants go outside the measured time.
    run.reset();
}
BENCHMARK(BM_ReliableThroughput)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Iterations(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- raw datagrams ----

// A UDP socket bound to an ephemeral loopback port, with the participants' buffer sizes.
class ThroughputBenchSocket {
public:
    ThroughputBenchSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int buffer = 1 << 22;
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        timeval timeout = {0, 100000};  // the receiver looks at its stop flag this often
        ok_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)) == 0 &&
              setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)) == 0 &&
              setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0 &&
              bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~ThroughputBenchSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ThroughputBenchSocket(const ThroughputBenchSocket &) = delete;
    ThroughputBenchSocket &operator=(const ThroughputBenchSocket &) = delete;

    bool ok() const { return ok_; }
    bool connectTo(uint16_t port) {
        const sockaddr_in address = loopback(port);
        return connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

void BM_RawUdpBlast(benchmark::State &state) {
    const uint32_t size = Blob_serializedSize((uint32_t)state.range(0), 1);
    ThroughputBenchSocket sender;
    ThroughputBenchSocket receiver;
    if (!sender.ok() || !receiver.ok() || !sender.connectTo(receiver.port())) {
        state.SkipWithError("no loopback sockets (run inside scripts/netns)");
        return;
    }
    std::atomic<int64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread receiveThread([&] {
        std::vector<char> storage(65536);
        while (!stop.load(std::memory_order_relaxed)) {
            if (recv(receiver.fd(), storage.data(), storage.size(), 0) > 0) {
                received.fetch_add(1, std::memory_order_release);
            }
        }
    });
    const std::vector<char> payload(size, 'p');
    const auto inWindow = [&](int64_t sent) {
        return ThroughputBench_waitUntil(
            [&] { return sent - received.load(std::memory_order_acquire) < IN_FLIGHT; });
    };
    int64_t sent = 0;
    bool stalled = false;
    ThroughputBenchCost cost;
    cost.start();
    for (auto _ : state) {
        if (!inWindow(sent) || send(sender.fd(), payload.data(), payload.size(), 0) != (ssize_t)size) {
            stalled = true;
            break;
        }
        ++sent;
    }
    const int64_t receivedInLoop = received.load(std::memory_order_acquire);
    cost.stop();
    // A datagram the kernel dropped never comes: wait for the rest, then count the missing.
    ThroughputBench_waitUntil([&] { return received.load(std::memory_order_acquire) >= sent; });
    stop.store(true);
    receiveThread.join();
    if (stalled) {
        state.SkipWithError("datagrams stopped arriving");
    }
    cost.report(state, receivedInLoop);
    state.counters["lost"] = (double)(sent - received.load());
    state.SetBytesProcessed(receivedInLoop * state.range(0));
}
BENCHMARK(BM_RawUdpBlast)
    ->Arg(32)
    ->Arg(8192)
    ->Iterations(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
