// Two participants of one process exchange samples through their publish-subscribe services
// (ps_end_to_end_fixture.h). Each participant has its own service, an active facade (receive and
// event threads) and a real UDPv4 transport listening on 127.0.0.1. One side makes and enables a
// keyed writer through the service's table, the other a keyed reader; in place of discovery each
// side is told of the other participant (and so of the unicast locators it listens on) and each
// endpoint is asserted among the remote endpoints of the other service, from the property the
// endpoint announces. The link events then run on the event threads, as they do in production.
//
// Samples are written through the writer's write operation into its real history and on to its
// engine writers, and land in the reader's real keyed queue, from which the test takes them.
//
// Every reliable case also runs over a lossy link, with the checks the engine's lossy tests make:
// through the in-process network, which drops a fifth of the datagrams and duplicates and
// reorders a tenth, and over UDPv4 through the dropping wrapper, which drops a fifth of each
// side's datagrams. Each sample still arrives once, intact and in order, the reader never shows
// a sample before one it showed earlier, and afterwards the jobs, the events and the reader's
// loans are back at what they were. Each lossy run names its seed (VORN_TEST_DROP_SEED replays
// another) and, when it fails, prints it with the repair traffic its losses cost.
//
// Opens sockets: runs only inside scripts/netns (the in-process runs as well, as their lossless
// twins do). Every test has ports of its own (ctest runs them in parallel processes in one
// namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "platform/log/advlog.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/worker.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

// ---- the cases ----

// In which order the endpoints appear and are announced. The walk that links a pair is the one
// whose event runs when both ends are known: the remote endpoint's assertion, or the local
// endpoint's enabling; which one it is the event thread decides, as in production.
enum class PsEndToEndOrder {
    // Both enabled, then each announced to the other side.
    TOGETHER,
    // The writer enabled and announced, then the reader enabled and announced.
    READER_AFTER_WRITER_ANNOUNCED,
    // The reader enabled and announced, then the writer enabled and announced.
    WRITER_AFTER_READER_ANNOUNCED,
    // As TOGETHER, but the writer writes its first samples before the reader exists.
    LATE_READER,
};

struct PsEndToEndCase {
    const char *name;
    bool writerReliable;
    bool readerReliable;
    bool transientLocal;  // the writer and the reader
    // The writer's history: keep last depth samples per instance, or (keepAll) keep all of at
    // most depth samples.
    bool keepAll;
    int32_t depth;
    PsEndToEndOrder order;
    // The reader's queue, full, refuses every sample until the writer waits for room in its
    // history.
    bool queueRefusesFirst;
    uint32_t port;  // the writer's participant's; the reader's has the next
};

constexpr bool RELIABLE = true;
constexpr bool BEST_EFFORT = false;
const PsEndToEndCase PS_END_TO_END_CASES[] = {
    {"ReliableKeyed", RELIABLE, RELIABLE, false, false, 16, PsEndToEndOrder::TOGETHER, false, 24410},
    {"BestEffortKeyed", BEST_EFFORT, BEST_EFFORT, false, false, 16, PsEndToEndOrder::TOGETHER, false, 24420},
    {"ReliableWriterBestEffortReader", RELIABLE, BEST_EFFORT, false, false, 16, PsEndToEndOrder::TOGETHER,
     false, 24430},
    {"ReaderEnabledAfterTheWriterWasAnnounced", RELIABLE, RELIABLE, false, false, 16,
     PsEndToEndOrder::READER_AFTER_WRITER_ANNOUNCED, false, 24440},
    {"WriterEnabledAfterTheReaderWasAnnounced", RELIABLE, RELIABLE, false, false, 16,
     PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED, false, 24450},
    {"LateReaderGetsTheKeptHistory", RELIABLE, RELIABLE, true, false, 3, PsEndToEndOrder::LATE_READER, false,
     24460},
    {"LateVolatileReaderGetsOnlyNewSamples", RELIABLE, RELIABLE, false, false, 3,
     PsEndToEndOrder::LATE_READER, false, 24470},
    {"AWriterWithAFullHistoryWaitsForTheReadersAcknowledgements", RELIABLE, RELIABLE, false, true, 4,
     PsEndToEndOrder::TOGETHER, true, 24480},
};

// How the two participants reach each other.
enum class PsEndToEndLink {
    UDPV4,             // UDPv4 on 127.0.0.1, which loses nothing
    LOSSY_IN_PROCESS,  // the in-process network: drops, duplicates and reorders
    LOSSY_UDPV4,       // UDPv4 through the dropping wrapper on both sides
};

constexpr int PS_END_TO_END_DROP_PERCENT = 20;
constexpr int PS_END_TO_END_DUPLICATE_PERCENT = 10;
constexpr int PS_END_TO_END_REORDER_PERCENT = 10;

// One case over one link.
struct PsEndToEndRun {
    PsEndToEndCase c;
    PsEndToEndLink link;
    std::string name;
    uint32_t port;  // the writer's participant's; the reader's has the next
    uint32_t seed;  // of the faults (the reading side's wrapper adds 1000)
};

std::ostream &operator<<(std::ostream &out, const PsEndToEndRun &run) {
    return out << run.name;
}

// Every case over loopback; the reliable ones also over both lossy links, the UDPv4 one on ports
// of its own.
std::vector<PsEndToEndRun> PsEndToEnd_runs() {
    std::vector<PsEndToEndRun> runs;
    for (const PsEndToEndCase &c : PS_END_TO_END_CASES) {
        runs.push_back({c, PsEndToEndLink::UDPV4, c.name, c.port, 0});
        if (c.writerReliable && c.readerReliable) {
            runs.push_back({c, PsEndToEndLink::LOSSY_IN_PROCESS, std::string(c.name) + "_LossyInProcess",
                            c.port, c.port});
            runs.push_back({c, PsEndToEndLink::LOSSY_UDPV4, std::string(c.name) + "_LossyUdpv4", c.port + 2,
                            c.port + 2});
        }
    }
    return runs;
}

uint32_t PsEndToEnd_seed(uint32_t named) {
    const char *replay = getenv("VORN_TEST_DROP_SEED");
    return replay != nullptr ? (uint32_t)strtoul(replay, nullptr, 0) : named;
}

// Whether, in the order taken, no take gave a sample numbered below one an earlier take gave:
// a reliable reader shows samples only as its commit point passes them, and that point never
// goes back. takes: the size of taken after each take.
bool PsEndToEnd_takenInCommitOrder(const std::vector<PsEndToEndTaken> &taken,
                                   const std::vector<size_t> &takes, std::string *why) {
    int64_t shown = 0;  // the highest number an earlier take gave
    size_t from = 0;
    for (size_t end : takes) {
        int64_t highest = shown;
        for (size_t i = from; i < end && i < taken.size(); ++i) {
            if (taken[i].sn <= shown) {
                *why = "sample " + std::to_string(taken[i].sn) + " came after " + std::to_string(shown);
                return false;
            }
            highest = std::max(highest, taken[i].sn);
        }
        shown = highest;
        from = std::max(from, end);
    }
    return true;
}

// The full reader's room: beyond what the writer's history may have in flight out of order (its
// waiting samples count twice, as entries and as the writer's held samples).
constexpr int32_t PS_END_TO_END_FULL_READER_SAMPLES = 16;

class PsEndToEndTest : public ::testing::TestWithParam<PsEndToEndRun> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
        const PsEndToEndRun &run = GetParam();
        seed = PsEndToEnd_seed(run.seed);
        if (run.link == PsEndToEndLink::LOSSY_IN_PROCESS) {
            network = std::make_unique<InProcessNetwork>(seed);
            writing = std::make_unique<PsEndToEndParticipant>(0x11, run.port, network.get());
            reading = std::make_unique<PsEndToEndParticipant>(0x12, run.port + 1, network.get());
        } else if (run.link == PsEndToEndLink::LOSSY_UDPV4) {
            writing = std::make_unique<PsEndToEndParticipant>(0x11, run.port, seed);
            reading = std::make_unique<PsEndToEndParticipant>(0x12, run.port + 1, seed + 1000);
        } else {
            writing = std::make_unique<PsEndToEndParticipant>(0x11, run.port);
            reading = std::make_unique<PsEndToEndParticipant>(0x12, run.port + 1);
        }
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        // Participant discovery, done: each knows the other and where it listens.
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
        // Everything the endpoints send from here on crosses the lossy link.
        if (run.link == PsEndToEndLink::LOSSY_IN_PROCESS) {
            InProcessFaults faults;
            faults.dropPercent = PS_END_TO_END_DROP_PERCENT;
            faults.duplicatePercent = PS_END_TO_END_DUPLICATE_PERCENT;
            faults.reorderPercent = PS_END_TO_END_REORDER_PERCENT;
            network->setFaults(faults);
        } else if (run.link == PsEndToEndLink::LOSSY_UDPV4) {
            writing->loss()->setDropPercent(PS_END_TO_END_DROP_PERCENT);
            reading->loss()->setDropPercent(PS_END_TO_END_DROP_PERCENT);
        }
    }
    void TearDown() override {
        if (lossy() && writing != nullptr) {
            const SampleTraffic samples = traffic();
            RecordProperty("fault_seed", std::to_string(seed));
            RecordProperty("samples_lost", std::to_string(samples.lost));
            RecordProperty("resent_per_lost", std::to_string(samples.ratio()));
            RecordProperty("resent_per_first_lost", std::to_string(samples.ratioToFirstLosses()));
            RecordProperty("transmissions_per_sample", std::to_string(samples.transmissionsPerSample()));
            std::cout << "[ TRAFFIC  ] seed " << seed << ": samples " << SampleTraffic_describe(samples)
                      << std::endl;
        }
        if (HasFailure() && lossy()) {
            std::cout << "[   SEED   ] fault seed " << seed << " (VORN_TEST_DROP_SEED=" << seed
                      << " replays it); samples " << SampleTraffic_describe(traffic()) << ", " << dropped()
                      << " datagrams dropped" << std::endl;
        }
        reading.reset();
        writing.reset();
        network.reset();
        psWlistenFakes().reset();
    }

    bool lossy() const { return GetParam().link != PsEndToEndLink::UDPV4; }
    // The writing side's samples: sent, resent and lost.
    SampleTraffic traffic() {
        if (network != nullptr) {
            return network->sampleTraffic();
        }
        return writing != nullptr && writing->loss() != nullptr ? writing->loss()->sampleTraffic()
                                                                : SampleTraffic();
    }
    // Datagrams the faults dropped, both ways.
    int dropped() {
        if (network != nullptr) {
            return network->droppedCount();
        }
        int count = 0;
        for (PsEndToEndParticipant *side : {writing.get(), reading.get()}) {
            if (side != nullptr && side->loss() != nullptr) {
                count += side->loss()->droppedCount();
            }
        }
        return count;
    }

    PRESPsWriterProperty writerProperty() const {
        const PsEndToEndCase &c = GetParam().c;
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind =
            c.writerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
        property.durability.kind =
            c.transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
        if (c.keepAll) {
            property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
            property.resourceLimits = {c.depth, c.depth, -1, 8, 8, -1, -1, 1};
        } else {
            property.history = {PRES_HISTORY_KEEP_LAST, 1, c.depth};
            property.resourceLimits = {64, 64, -1, 8, 8, -1, c.depth, 1};
        }
        // Quick repairs: a late reader is told of the history within 50 ms.
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        return property;
    }
    PRESPsReaderProperty readerProperty() const {
        const PsEndToEndCase &c = GetParam().c;
        if (c.queueRefusesFirst) {
            return PsEndToEnd_fullReaderProperty(PS_END_TO_END_FULL_READER_SAMPLES);
        }
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind =
            c.readerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.durability.kind =
            c.transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        return property;
    }

    // Writes {id, value} through the write operation, which waits for room while the history is
    // full (bounded by the writer's maximum blocking time). The pair stays for the history.
    bool write(int32_t id, int32_t value) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        written.push_back(*pairs.back());
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        const bool ok = PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writerEndpoint), &failReason, -1,
                                           nullptr, nullptr, pairs.back().get(), &params, writing->worker());
        EXPECT_TRUE(ok) << "fail reason " << std::hex << failReason;
        return ok;
    }

    // The writer and the reader, enabled and each asserted on the other side in the case's
    // order (the writer's first early samples written before the reader exists), linked on both.
    void connect(int32_t early) {
        const PsEndToEndOrder order = GetParam().c.order;
        if (order == PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED) {
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        }
        ASSERT_NE(writerEndpoint = writing->writer(writerProperty(), &writerSpy), nullptr);
        for (int32_t i = 1; i <= early; ++i) {
            ASSERT_TRUE(write(1 + i % 2, 100 + i)) << i;
        }
        if (order == PsEndToEndOrder::READER_AFTER_WRITER_ANNOUNCED) {
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        } else if (order == PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED) {
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
        } else {
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        }
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    PsEndToEndLogger logger;
    uint32_t seed = 0;
    std::unique_ptr<InProcessNetwork> network;  // outlives the participants on it
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writerEndpoint = nullptr;
    PRESLocalEndpoint *readerEndpoint = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<Pair> written;  // by sequence number - 1
};

// Samples of several instances go from the writer's history over loopback to the reader's
// queue, each exactly once, in order within its instance, with its data, its key and its writer;
// a reliable reader's queue shows them only once everything before them is in, and the reliable
// writer hears the reader's acknowledgement of all of them: a thread waiting for it is woken. A
// late reader gets what the writer kept of the earlier samples (the newest of each instance, as
// deep as the writer's history) when it asks for the history, else only what is written after it
// matched. A writer whose history is full waits, and the reader's acknowledgements (once the
// application takes from its full queue) wake it.
TEST_P(PsEndToEndTest, SamplesReachTheRemoteReadersQueue) {
    const PsEndToEndCase &c = GetParam().c;
    // A late reader appears after EARLY samples of instances 1 and 2 (four each); the samples
    // written after it matched are of instances 3 and 4, so that none of the kept history is
    // replaced while the reader catches up.
    constexpr int32_t EARLY = 8;
    constexpr int32_t TOTAL = 12;

    const bool lateReader = c.order == PsEndToEndOrder::LATE_READER;
    const bool reliable = c.writerReliable && c.readerReliable;
    connect(lateReader ? EARLY : 0);
    if (HasFatalFailure()) {
        return;
    }
    const PsEndToEndPools poolsAtStart = PsEndToEnd_pools(*writing, *reading);

    // A thread waiting for the acknowledgement of the last sample, as the write path registers it.
    std::mutex mutex;
    std::condition_variable acknowledged;
    bool woken = false;
    bool wokenByThisThread = false;  // by the write itself, not by an acknowledgement
    const std::thread::id testThread = std::this_thread::get_id();
    PRESPsServiceWaitForAckRequest *request = nullptr;
    if (reliable) {
        psWlistenFakes().onUnblock = [&](const PsWlistenFakes::UnblockCall &) {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
            wokenByThisThread = std::this_thread::get_id() == testThread;
            acknowledged.notify_all();
        };
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        REDASequenceNumber last;
        REDASequenceNumber_fromInt64(&last, TOTAL);
        psWlistenFakes().nextTargets = {last};
        request = psWlistenRegisterRequest(claim.record, &woken);
        ASSERT_NE(request, nullptr);
    }

    const int32_t first = lateReader ? EARLY + 1 : 1;
    // What the reader should get: every sample written after it matched, and, when it asked
    // for the history, what the writer kept of the earlier ones (the newest depth per instance).
    std::set<int64_t> expected;
    for (int64_t sn = first; sn <= TOTAL; ++sn) {
        expected.insert(sn);
    }
    if (lateReader && c.transientLocal) {
        std::map<int32_t, std::vector<int64_t>> byInstance;
        for (int64_t sn = 1; sn < first; ++sn) {
            byInstance[written[(size_t)sn - 1].id].push_back(sn);
        }
        for (auto &[id, numbers] : byInstance) {
            const size_t keep = std::min(numbers.size(), (size_t)c.depth);
            expected.insert(numbers.end() - (ptrdiff_t)keep, numbers.end());
        }
    }
    std::vector<PsEndToEndTaken> taken;
    std::vector<size_t> takes;  // the size of taken after each take
    const auto all = [&](const std::vector<PsEndToEndTaken> &so) {
        takes.push_back(so.size());
        const std::vector<int64_t> numbers = PsEndToEnd_numbers(so);
        const std::set<int64_t> have(numbers.begin(), numbers.end());
        return std::includes(have.begin(), have.end(), expected.begin(), expected.end());
    };

    // A reader's queue full with samples of its own participant refuses everything and so
    // keeps every sample unacknowledged: the write that finds the history full can only return
    // once the application takes from the reader, the repairs come in and their
    // acknowledgements make room. The taking thread takes everything the test looks at.
    std::mutex mutex2;
    std::condition_variable fullWriteStarting;
    bool starting = false;
    std::atomic<bool> accepting{false};
    bool nothingTakenBeforeTheWait = false;
    bool allTaken = false;
    std::jthread releasing;
    if (c.queueRefusesFirst) {
        ASSERT_TRUE(PsEndToEnd_fill(*reading, readerEndpoint, PS_END_TO_END_FULL_READER_SAMPLES));
        REDAWorker *taking = REDAWorkerFactory_createWorker(reading->workerFactory(), "taking");
        ASSERT_NE(taking, nullptr);
        releasing = std::jthread([&, taking] {
            ADVLOGLogger_setCurrentWorker(taking);
            {
                std::unique_lock<std::mutex> lock(mutex2);
                if (fullWriteStarting.wait_for(lock, PS_END_TO_END_BOUND, [&] { return starting; })) {
                    lock.unlock();
                    // Only its own samples: the reader refused all the writer sent so far.
                    EXPECT_TRUE(PsEndToEnd_take(*reading, readerEndpoint, &taken, taking));
                    nothingTakenBeforeTheWait = (int32_t)taken.size() == PS_END_TO_END_FULL_READER_SAMPLES &&
                                                std::all_of(taken.begin(), taken.end(), [](const auto &t) {
                                                    return t.pair.id == PS_END_TO_END_OWN_ID;
                                                });
                    taken.clear();
                    accepting = true;
                    const auto end = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
                    while (PsEndToEnd_take(*reading, readerEndpoint, &taken, taking) && !all(taken) &&
                           std::chrono::steady_clock::now() < end) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    allTaken = all(taken);
                }
            }
            ADVLOGLogger_setCurrentWorker(nullptr);
            REDAWorkerFactory_destroyWorker(reading->workerFactory(), taking);
        });
    }
    const int32_t fullWrite = first + c.depth;  // the first that finds a keep-all history full
    bool fullWriteWaited = false;
    for (int32_t i = first; i <= TOTAL; ++i) {
        if (c.queueRefusesFirst && i == fullWrite) {
            std::lock_guard<std::mutex> lock(mutex2);
            starting = true;
            fullWriteStarting.notify_all();
        }
        ASSERT_TRUE(write(lateReader ? 3 + i % 2 : 1 + i % 3, 100 + i)) << i;
        if (i == fullWrite) {
            fullWriteWaited = accepting;
        }
    }
    if (c.queueRefusesFirst) {
        releasing.join();
        EXPECT_TRUE(fullWriteWaited) << "the write into the full history returned before there was room";
        EXPECT_TRUE(nothingTakenBeforeTheWait);
        EXPECT_TRUE(allTaken);
    } else if (!PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, all)) {
        std::string arrived;
        for (int64_t sn : PsEndToEnd_numbers(taken)) {
            arrived += " " + std::to_string(sn);
        }
        FAIL() << "the reader's queue gave" << arrived;
    }

    std::map<int32_t, std::vector<int64_t>> orderByInstance;
    for (const PsEndToEndTaken &t : taken) {
        ASSERT_TRUE(t.validData) << "sample " << t.sn;
        ASSERT_GE(t.sn, 1);
        ASSERT_LE(t.sn, TOTAL);
        const Pair &pair = written[(size_t)t.sn - 1];
        EXPECT_EQ(t.pair.id, pair.id) << "sample " << t.sn;
        EXPECT_EQ(t.pair.value, pair.value) << "sample " << t.sn;
        // The instance's key hash travels with the sample: the pair's id in octet 3.
        MIGKeyHash key = {};
        key.value[3] = (uint8_t)pair.id;
        key.length = 16;
        EXPECT_EQ(t.keyHash.length, 16u) << "sample " << t.sn;
        EXPECT_EQ(memcmp(t.keyHash.value, key.value, sizeof(key.value)), 0) << "sample " << t.sn;
        EXPECT_EQ(memcmp(&t.writerGuid, &writerEndpoint->guid, sizeof(MIGGuid)), 0) << "sample " << t.sn;
        orderByInstance[pair.id].push_back(t.sn);
    }
    // Each taken exactly once, nothing the reader should not have; in order within each instance
    // (take gives one instance's samples together).
    std::vector<int64_t> sorted = PsEndToEnd_numbers(taken);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, std::vector<int64_t>(expected.begin(), expected.end()));
    for (const auto &[id, numbers] : orderByInstance) {
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "instance " << id;
    }
    // Which datagram a seed drops is fixed by its number in its direction, but which datagram gets
    // which number depends on the threads' timing; with a dozen samples a run now and then loses
    // nothing. That run proves less, not something wrong: it is recorded, never failed.
    if (lossy()) {
        const int lost = dropped();
        ::testing::Test::RecordProperty("datagrams_dropped", lost);
        if (lost == 0) {
            std::cout << "[lossy] this run's seed dropped nothing; the link behaved as lossless" << std::endl;
        }
    }

    if (reliable) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(acknowledged.wait_for(lock, PS_END_TO_END_BOUND, [&] { return woken; }))
                << "the writer never heard the acknowledgement of the last sample";
        }
        EXPECT_FALSE(wokenByThisThread) << "the request was completed by the write, not by the reader";
        // The woken writer takes its request back, as the write path's wait does; the
        // acknowledgements made every sample of the history reclaimable.
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        const int32_t allSessions = WRITERHISTORY_SESSION_ALL;
        int32_t unacknowledged = -1;
        EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(claim.record->historyDriver, &unacknowledged,
                                                                 1, &allSessions),
                  0);
        EXPECT_EQ(unacknowledged, 0);
        ASSERT_NE(request, nullptr);
        REDAInlineList_removeNode(&claim.record->waitForAckRequests, &request->node);
        REDAFastBufferPool_returnBuffer(claim.record->waitForAcknowledgementPool, request);
    }
    if (reliable) {
        std::string why;
        EXPECT_TRUE(PsEndToEnd_takenInCommitOrder(taken, takes, &why)) << why;
        // Every repair is over and every loan is back.
        const PsEndToEndPools poolsAtEnd = PsEndToEnd_poolsBackTo(*writing, *reading, poolsAtStart);
        EXPECT_TRUE(poolsAtEnd.backTo(poolsAtStart))
            << "at the start " << poolsAtStart << ", at the end " << poolsAtEnd;
        EXPECT_EQ(reading->lentSamples(readerEndpoint), 0);
    }
}

// Named for the concurrency runs: the samples cross the receive and event threads of both
// participants, so the runs under ThreadSanitizer take these too.
INSTANTIATE_TEST_SUITE_P(Concurrency, PsEndToEndTest, ::testing::ValuesIn(PsEndToEnd_runs()),
                         [](const ::testing::TestParamInfo<PsEndToEndRun> &info) { return info.param.name; });

}  // namespace
}  // namespace prestest
