// The round trip of a sample through the whole publish-subscribe path, against a raw UDP round
// trip of the same payload measured by the same program in the same run.
//
// Ours (BM_RoundTrip/<payload octets>/<pinned>): two participants of one process, each with its
// own domain participant index, find each other and match their endpoints through participant and
// endpoint discovery over UDPv4 on loopback. Side A writes Blob samples on "Ping" and reads
// "Pong"; side B reads "Ping" and writes "Pong"; reliable, keep-last 1. One iteration: A writes a
// ping, B's echo thread takes it and writes it back as a pong, A takes the pong. Each sample goes
// through the writer's history, the reliability engine, the transport, the remote reliability
// engine and the reader's queue, and comes out of a take.
//
// Raw (BM_RawUdpRoundTrip/<payload octets>/<pinned>): two connected UDP sockets on 127.0.0.1, a
// thread echoing each datagram back; one iteration: a datagram of the payload out and back.
// BM_RawUdpRoundTripProcesses/<payload octets>/<pinned>: the same with the echo in a child
// process, as two processes of a publish-subscribe round trip exchange their samples (pinned:
// both processes on one core); what a switch between processes adds to a round trip on this
// machine, beside a switch between threads.
//
// With pinned = 1, every thread of the process (the participants' receive and event threads
// included) runs on one core for the run, as on a machine with one core free; the process's
// mask is given back after. Counter ctx_switches_per_round_trip: the process's voluntary and
// involuntary context switches over the timed round trips (getrusage).
//
// Opens sockets and joins multicast groups: run it inside the private namespace,
// scripts/netns build/release/bench/disc_roundtrip_bench.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "disc/tests/support/disc_participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/ps_reader.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace {

using benchsupport::Blob;
using disctest::DiscParticipant;
using disctest::DiscParticipantOptions;

// Round trips before the timed ones of each run: the first samples make the queues' and
// histories' entries and the first acknowledgements settle the reliability state.
constexpr int64_t WARM_UP_ROUND_TRIPS = 200;
// The longest one round trip may take before the run is given up.
constexpr auto ROUND_TRIP_BOUND = std::chrono::seconds(5);

// ---- the process on one core ----

std::vector<pid_t> RoundTrip_threadIds() {
    std::vector<pid_t> ids;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return ids;
    }
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ids.push_back((pid_t)atoi(entry->d_name));
        }
    }
    closedir(tasks);
    return ids;
}

// sched_setaffinity acts on one thread: pinning the process means pinning each of its threads
// (all of them exist before a run is pinned; none is made while it is).
bool RoundTrip_setEveryThread(const cpu_set_t &mask) {
    bool ok = true;
    for (pid_t id : RoundTrip_threadIds()) {
        ok = sched_setaffinity(id, sizeof(mask), &mask) == 0 && ok;
    }
    return ok;
}

// Pins every thread of the process to the first core of its mask while it lives (when asked to),
// then gives every thread the mask back.
class RoundTripPin {
public:
    explicit RoundTripPin(bool pin) {
        CPU_ZERO(&original_);
        if (!pin) {
            return;
        }
        ok_ = sched_getaffinity(0, sizeof(original_), &original_) == 0;
        int core = 0;
        while (ok_ && core < CPU_SETSIZE && !CPU_ISSET(core, &original_)) {
            ++core;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pinned_ = ok_;
        ok_ = ok_ && core < CPU_SETSIZE && RoundTrip_setEveryThread(one);
    }
    ~RoundTripPin() {
        if (pinned_) {
            RoundTrip_setEveryThread(original_);
        }
    }
    RoundTripPin(const RoundTripPin &) = delete;
    RoundTripPin &operator=(const RoundTripPin &) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t original_;
    bool pinned_ = false;
    bool ok_ = true;
};

int64_t RoundTrip_contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (int64_t)usage.ru_nvcsw + (int64_t)usage.ru_nivcsw;
}

// ---- through the services ----

// A reader whose data-available listener wakes the thread that takes from it, as a wait set
// would. The listener runs on the participant's receive thread with the reader's area entered; it
// only posts, so that the take (and the echo's write) runs on the application's thread as in an
// application, never on the receive thread. A polling take loop in place of the wake would, with
// the process pinned to one core, take the core from the receive threads it waits on and measure
// the scheduler's time slices rather than the path.
//
// In the listener mode (BM_RoundTripInListener) a handler is installed instead: the listener
// takes and answers on the receive thread itself, as an application that answers from its
// data-available listener does (and as ddsperf's ping and pong do by default).
struct WakingReader {
    prestest::PsEndToEndReaderSpy spy;  // first: the service hands its listener back
    std::counting_semaphore<> arrivals{0};
    using Handler = void (*)(void *context, REDAWorker *worker);
    std::atomic<Handler> handler{nullptr};
    void *handlerContext = nullptr;  // set before the handler
    WakingReader() {
        spy.listener.onDataAvailable = [](PRESPsReaderListener *listener, PRESPsReader *,
                                          REDAWorker *worker) {
            auto *self = reinterpret_cast<WakingReader *>(listener);
            if (const Handler handler = self->handler.load(std::memory_order_acquire)) {
                handler(self->handlerContext, worker);
                return;
            }
            self->arrivals.release();
        };
    }
};

// The round number a ping carries in its first octets, echoed in its pong.
uint32_t RoundTrip_round(const char *octets) {
    uint32_t round = 0;
    memcpy(&round, octets, sizeof(round));
    return round;
}

// Takes what the reader holds and hands each valid sample to use before the loan goes back: the
// number of valid samples, or -1 when the take failed.
template <typename Use>
int32_t RoundTrip_take(PRESLocalEndpoint *endpoint, REDAWorker *worker, Use use) {
    int32_t valid = 0;
    const int32_t taken = benchsupport::Blob_takeEach(reinterpret_cast<PRESPsReader *>(endpoint), worker,
                                                      [&](const Blob &blob, const PRESSampleInfo &info) {
                                                          if (info.valid_data) {
                                                              ++valid;
                                                              use(blob);
                                                          }
                                                      });
    return taken < 0 ? -1 : valid;
}

bool RoundTrip_write(PRESLocalEndpoint *writer, const Blob &blob, REDAWorker *worker) {
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer), nullptr, -1, nullptr, nullptr, &blob,
                              &params, worker);
}

// The two participants and their endpoints, matched by discovery. Made once for the process (the
// benchmark library calls a benchmark several times while it settles the iteration count, and
// every size and pinning shares them) and deleted at its exit.
struct RoundTripPair {
    // The logger before everything that logs; the spies before the participants, which report
    // lost matches to them while they are deleted.
    prestest::PsEndToEndLogger logger;
    prestest::PsEndToEndWriterSpy pingWriterSpy;
    prestest::PsEndToEndWriterSpy pongWriterSpy;
    WakingReader pingReader;
    WakingReader pongReader;
    PRESTypePlugin plugin = benchsupport::Blob_plugin();
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;
    PRESLocalEndpoint *pingWriter = nullptr;          // A's
    PRESLocalEndpoint *pongReaderEndpoint = nullptr;  // A's
    PRESLocalEndpoint *pingReaderEndpoint = nullptr;  // B's
    PRESLocalEndpoint *pongWriter = nullptr;          // B's
    bool started = false;

    ~RoundTripPair() {
        // The participants before the spies and the logger.
        b.reset();
        a.reset();
    }

    bool start() {
        DiscParticipantOptions options;
        options.domainId = 60;
        options.typePlugin = &plugin;
        options.topicNames = {"Ping", "Pong"};
        options.instanceId = 1;
        a = std::make_unique<DiscParticipant>(options);
        options.participantIndex = 1;
        options.instanceId = 2;
        b = std::make_unique<DiscParticipant>(options);
        const PRESPsWriterProperty writerProperty = disctest::Disc_writerProperty(true, false, 1);
        const PRESPsReaderProperty readerProperty = disctest::Disc_readerProperty(true, false, 1);
        started = logger.ok() && a->start() && b->start() &&
                  (pingWriter = a->writer(writerProperty, &pingWriterSpy, "Ping")) != nullptr &&
                  (pongReaderEndpoint = a->reader(readerProperty, &pongReader.spy, "Pong")) != nullptr &&
                  (pingReaderEndpoint = b->reader(readerProperty, &pingReader.spy, "Ping")) != nullptr &&
                  (pongWriter = b->writer(writerProperty, &pongWriterSpy, "Pong")) != nullptr &&
                  pingWriterSpy.matches.waitFor(1) && pongWriterSpy.matches.waitFor(1) &&
                  pingReader.spy.matches.waitFor(1) && pongReader.spy.matches.waitFor(1);
        return started;
    }
};

// The process's pair, set up on first use (once: a failed set-up is not tried again).
RoundTripPair *RoundTrip_pair() {
    static const std::unique_ptr<RoundTripPair> pair = [] {
        auto made = std::make_unique<RoundTripPair>();
        made->start();
        return made;
    }();
    return pair->started ? pair.get() : nullptr;
}

// B's side of the round trip, on its own thread with B's worker: each ping taken is written back
// as a pong of the same octets (straight from the loaned sample).
class RoundTripEcho {
public:
    explicit RoundTripEcho(RoundTripPair &pair) : pair_(pair), thread_([this] { run(); }) {}
    ~RoundTripEcho() {
        stop_.store(true);
        pair_.pingReader.arrivals.release();
        thread_.join();
    }
    RoundTripEcho(const RoundTripEcho &) = delete;
    RoundTripEcho &operator=(const RoundTripEcho &) = delete;
    bool failed() const { return failed_.load(); }

private:
    void run() {
        REDAWorker *worker = pair_.b->worker();
        while (true) {
            pair_.pingReader.arrivals.acquire();
            if (stop_.load()) {
                return;
            }
            const int32_t taken = RoundTrip_take(pair_.pingReaderEndpoint, worker, [&](const Blob &ping) {
                if (!RoundTrip_write(pair_.pongWriter, ping, worker)) {
                    failed_.store(true);
                }
            });
            if (taken < 0) {
                failed_.store(true);
            }
        }
    }
    RoundTripPair &pair_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// One round trip from A: the ping of this round out, its pong taken; whether the pong came back
// within the bound and is the ping's.
bool RoundTrip_once(RoundTripPair &pair, REDAWorker *worker, std::vector<char> &octets, uint32_t round) {
    memcpy(octets.data(), &round, sizeof(round));
    const Blob ping = {0, (int32_t)octets.size(), octets.data()};
    if (!RoundTrip_write(pair.pingWriter, ping, worker)) {
        return false;
    }
    bool back = false;
    bool asSent = true;
    while (!back) {
        if (!pair.pongReader.arrivals.try_acquire_for(ROUND_TRIP_BOUND)) {
            return false;
        }
        const int32_t taken = RoundTrip_take(pair.pongReaderEndpoint, worker, [&](const Blob &pong) {
            asSent = asSent && pong.length == ping.length && RoundTrip_round(pong.octets) == round;
        });
        if (taken < 0) {
            return false;
        }
        back = taken > 0;
    }
    return asSent;
}

// The process's pair, or NULL with the run skipped: outside the private namespace, or when the
// participants did not match.
RoundTripPair *RoundTrip_pairOrSkip(benchmark::State &state) {
    if (!disctest::Disc_inPrivateNetns()) {
        state.SkipWithError("opens sockets: run inside scripts/netns");
        return nullptr;
    }
    RoundTripPair *pair = RoundTrip_pair();
    if (pair == nullptr) {
        state.SkipWithError("the participants did not discover each other and match");
    }
    return pair;
}

// The context switches since `switches` per round trip; the run skipped when it failed.
void RoundTrip_report(benchmark::State &state, int64_t switches, bool failed) {
    state.counters["ctx_switches_per_round_trip"] = benchmark::Counter(
        (double)(RoundTrip_contextSwitches() - switches), benchmark::Counter::kAvgIterations);
    if (failed) {
        state.SkipWithError("a round trip failed, came back wrong or the process was not pinned");
    }
}

void BM_RoundTrip(benchmark::State &state) {
    RoundTripPair *pair = RoundTrip_pairOrSkip(state);
    if (pair == nullptr) {
        return;
    }
    std::vector<char> octets((size_t)state.range(0), 'p');
    static uint32_t round = 0;  // never repeats across runs: a late pong of an earlier run shows
    bool failed = false;
    {
        RoundTripEcho echo(*pair);
        RoundTripPin pin(state.range(1) != 0);
        REDAWorker *worker = pair->a->worker();
        for (int64_t i = 0; i < WARM_UP_ROUND_TRIPS && !failed; ++i) {
            failed = !RoundTrip_once(*pair, worker, octets, ++round);
        }
        const int64_t switches = RoundTrip_contextSwitches();
        for (auto _ : state) {
            if (failed || !RoundTrip_once(*pair, worker, octets, ++round)) {
                failed = true;
                break;
            }
        }
        failed = failed || echo.failed() || !pin.ok();
        RoundTrip_report(state, switches, failed);
    }
}

BENCHMARK(BM_RoundTrip)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

// ---- through the services, answered in the listeners ----

// A batch of round trips driven by the two readers' listeners: B's answers each ping with its pong,
// A's checks each pong and writes the next ping until the batch is done, then wakes the
// benchmark's thread. No application thread takes part between the first ping and the last pong.
class RoundTripInListener {
public:
    RoundTripInListener(RoundTripPair &pair, size_t octets) : pair_(pair), octets_(octets, 'p') {
        pair_.pingReader.handlerContext = this;
        pair_.pingReader.handler.store(&RoundTripInListener::onPing, std::memory_order_release);
        pair_.pongReader.handlerContext = this;
        pair_.pongReader.handler.store(&RoundTripInListener::onPong, std::memory_order_release);
    }
    ~RoundTripInListener() {
        pair_.pingReader.handler.store(nullptr, std::memory_order_release);
        pair_.pongReader.handler.store(nullptr, std::memory_order_release);
    }
    RoundTripInListener(const RoundTripInListener &) = delete;
    RoundTripInListener &operator=(const RoundTripInListener &) = delete;

    // Runs count round trips; false when one failed, came back wrong or the batch stalled.
    bool run(int64_t count, REDAWorker *worker) {
        remaining_.store(count);
        if (!writePing(worker)) {
            return false;
        }
        // A batch is a few thousand round trips at most: the bound is generous.
        return done_.try_acquire_for(ROUND_TRIP_BOUND * 10) && !failed_.load();
    }

private:
    bool writePing(REDAWorker *worker) {
        const uint32_t round = ++round_;
        memcpy(octets_.data(), &round, sizeof(round));
        const Blob ping = {0, (int32_t)octets_.size(), octets_.data()};
        return RoundTrip_write(pair_.pingWriter, ping, worker);
    }

    static void onPing(void *context, REDAWorker *worker) {
        auto *self = static_cast<RoundTripInListener *>(context);
        const int32_t taken = RoundTrip_take(self->pair_.pingReaderEndpoint, worker, [&](const Blob &ping) {
            if (!RoundTrip_write(self->pair_.pongWriter, ping, worker)) {
                self->fail();
            }
        });
        if (taken < 0) {
            self->fail();
        }
    }

    static void onPong(void *context, REDAWorker *worker) {
        auto *self = static_cast<RoundTripInListener *>(context);
        bool asSent = true;
        const int32_t taken = RoundTrip_take(self->pair_.pongReaderEndpoint, worker, [&](const Blob &pong) {
            asSent = asSent && pong.length == (int32_t)self->octets_.size() &&
                     RoundTrip_round(pong.octets) == self->round_;
        });
        if (taken < 0 || !asSent) {
            self->fail();
            return;
        }
        if (taken == 0) {
            return;
        }
        if (self->remaining_.fetch_sub(1) > 1) {
            if (!self->writePing(worker)) {
                self->fail();
            }
            return;
        }
        self->done_.release();
    }

    void fail() {
        if (!failed_.exchange(true)) {
            done_.release();
        }
    }

    RoundTripPair &pair_;
    std::vector<char> octets_;
    uint32_t round_ = 0x40000000;  // apart from the rounds of the thread mode
    std::atomic<int64_t> remaining_{0};
    std::atomic<bool> failed_{false};
    std::binary_semaphore done_{0};
};

void BM_RoundTripInListener(benchmark::State &state) {
    RoundTripPair *pair = RoundTrip_pairOrSkip(state);
    if (pair == nullptr) {
        return;
    }
    constexpr int64_t BATCH = 1000;
    bool failed = false;
    {
        RoundTripInListener trips(*pair, (size_t)state.range(0));
        RoundTripPin pin(state.range(1) != 0);
        REDAWorker *worker = pair->a->worker();
        failed = !trips.run(WARM_UP_ROUND_TRIPS, worker);
        const int64_t switches = RoundTrip_contextSwitches();
        while (!failed && state.KeepRunningBatch(BATCH)) {
            failed = !trips.run(BATCH, worker);
        }
        failed = failed || !pin.ok();
        RoundTrip_report(state, switches, failed);
    }
}

BENCHMARK(BM_RoundTripInListener)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

// ---- raw datagrams ----

// A UDP socket bound to an ephemeral port of 127.0.0.1, connected to its peer's once both exist;
// receives give up after the round trip's bound.
struct RawUdpSocket {
    int fd = -1;
    sockaddr_in address{};

    bool open() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        const timeval bound = {(time_t)std::chrono::seconds(ROUND_TRIP_BOUND).count(), 0};
        return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
               setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) == 0;
    }
    bool connectTo(const RawUdpSocket &peer) {
        return connect(fd, reinterpret_cast<const sockaddr *>(&peer.address), sizeof(peer.address)) == 0;
    }
    ~RawUdpSocket() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Echoes every datagram on `socket` back on its own thread until told to stop; the stop wakes its
// receive with an empty datagram from `peer`, which is not echoed.
class RawUdpEcho {
public:
    RawUdpEcho(RawUdpSocket &socket, RawUdpSocket &peer)
        : socket_(socket), peer_(peer), thread_([this] { run(); }) {}
    ~RawUdpEcho() {
        stop_.store(true);
        (void)send(peer_.fd, "", 0, 0);
        thread_.join();
    }
    RawUdpEcho(const RawUdpEcho &) = delete;
    RawUdpEcho &operator=(const RawUdpEcho &) = delete;
    bool failed() const { return failed_.load(); }

private:
    void run() {
        std::vector<char> storage(1 << 16);
        while (!stop_.load()) {
            const ssize_t received = recv(socket_.fd, storage.data(), storage.size(), 0);
            if (received > 0 && send(socket_.fd, storage.data(), (size_t)received, 0) != received) {
                failed_.store(true);
            }
        }
    }
    RawUdpSocket &socket_;
    RawUdpSocket &peer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

bool RawUdp_once(RawUdpSocket &socket, std::vector<char> &octets, std::vector<char> &storage,
                 uint32_t round) {
    memcpy(octets.data(), &round, sizeof(round));
    if (send(socket.fd, octets.data(), octets.size(), 0) != (ssize_t)octets.size()) {
        return false;
    }
    const ssize_t received = recv(socket.fd, storage.data(), storage.size(), 0);
    return received == (ssize_t)octets.size() && RoundTrip_round(storage.data()) == round;
}

// The two sockets, connected to each other; false, with the run skipped, when they cannot be.
bool RawUdp_openPair(benchmark::State &state, RawUdpSocket &near, RawUdpSocket &far) {
    if (!near.open() || !far.open() || !near.connectTo(far) || !far.connectTo(near)) {
        state.SkipWithError("no sockets on 127.0.0.1 (run inside scripts/netns)");
        return false;
    }
    return true;
}

// The warm-up round trips, then the timed ones from `near`; false when a datagram was lost or came
// back wrong. *switches: this process's context switches over the timed ones.
bool RawUdp_roundTrips(benchmark::State &state, RawUdpSocket &near, int64_t *switches) {
    std::vector<char> octets((size_t)state.range(0), 'p');
    std::vector<char> storage(1 << 16);
    uint32_t round = 0;
    for (int64_t i = 0; i < WARM_UP_ROUND_TRIPS; ++i) {
        if (!RawUdp_once(near, octets, storage, ++round)) {
            return false;
        }
    }
    const int64_t before = RoundTrip_contextSwitches();
    for (auto _ : state) {
        if (!RawUdp_once(near, octets, storage, ++round)) {
            return false;
        }
    }
    *switches = RoundTrip_contextSwitches() - before;
    return true;
}

void BM_RawUdpRoundTrip(benchmark::State &state) {
    RawUdpSocket near;
    RawUdpSocket far;
    if (!RawUdp_openPair(state, near, far)) {
        return;
    }
    bool failed = false;
    {
        RawUdpEcho echo(far, near);
        RoundTripPin pin(state.range(1) != 0);
        int64_t switches = 0;
        failed = !pin.ok() || !RawUdp_roundTrips(state, near, &switches) || echo.failed();
        state.counters["ctx_switches_per_round_trip"] =
            benchmark::Counter((double)switches, benchmark::Counter::kAvgIterations);
    }
    if (failed) {
        state.SkipWithError("a datagram was lost, came back wrong or the process was not pinned");
    }
}

BENCHMARK(BM_RawUdpRoundTrip)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

// The echo of a child process: only system calls between fork and _exit, since the parent may
// hold other threads' locks. An empty datagram ends it, and so does the parent's end.
[[noreturn]] void RawUdp_echoInChild(const RawUdpSocket &socket) {
    static char storage[1 << 16];
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        const ssize_t received = recv(socket.fd, storage, sizeof(storage), 0);
        if (received == 0) {
            _exit(0);
        }
        const bool echoed = received < 0 ? errno == EINTR || errno == EAGAIN
                                         : send(socket.fd, storage, (size_t)received, 0) == received;
        if (!echoed) {
            _exit(1);
        }
    }
}

void BM_RawUdpRoundTripProcesses(benchmark::State &state) {
    RawUdpSocket near;
    RawUdpSocket far;
    if (!RawUdp_openPair(state, near, far)) {
        return;
    }
    bool failed = false;
    {
        // Pinned before the fork: the child keeps the core it was made on.
        RoundTripPin pin(state.range(1) != 0);
        const pid_t child = fork();
        if (child == 0) {
            RawUdp_echoInChild(far);
        }
        int64_t switches = 0;  // the parent's alone: not reported
        failed = child < 0 || !pin.ok() || !RawUdp_roundTrips(state, near, &switches);
        if (child > 0) {
            int status = 0;
            (void)send(near.fd, "", 0, 0);
            failed = waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                     failed;
        }
    }
    if (failed) {
        state.SkipWithError(
            "a datagram was lost or came back wrong, or the echo process failed or was not pinned");
    }
}

BENCHMARK(BM_RawUdpRoundTripProcesses)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
