// A reliable writer and a reliable reader of two participants that exchange samples over
// loopback: waiting for the reader's acknowledgements, and batches reaching the reader.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_event.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_instance.h"
#include "pres/writer/ps_writer_wait.h"

namespace prestest {
namespace {

// The writer's participant listens on a test's port, the reader's on the next: each test has its
// own pair, as ctest may run them at the same time.
constexpr uint32_t PS_WRITER_LOOPBACK_WAIT_PORT = 24710;
constexpr uint32_t PS_WRITER_LOOPBACK_BATCH_PORT = 24720;
constexpr uint32_t PS_WRITER_LOOPBACK_DEFAULT_LIMITS_PORT = 24740;
constexpr uint32_t PS_WRITER_LOOPBACK_MESSAGE_PORT = 24750;
constexpr uint32_t PS_WRITER_LOOPBACK_SWITCH_PORT = 24760;  // and one pair more for each case

class PsWriterLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
    }

    // A reliable keep-all writer of at most 16 samples (repairs within 50 ms), with what the
    // test adds, and a reliable reader (of the property given), of two participants on the port
    // and the next, each endpoint asserted on the other side and matched.
    static PRESPsWriterProperty writerProperty() {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {1, 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        return property;
    }
    static PRESPsReaderProperty readerProperty() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        return property;
    }
    void connect(uint32_t port, const PRESPsWriterProperty &property,
                 const PRESPsReaderProperty &readerProperty = PsWriterLoopbackTest::readerProperty()) {
        writing = std::make_unique<PsEndToEndParticipant>(0x21, port);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, port + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
        ASSERT_NE(writerEndpoint = writing->writer(property, &writerSpy), nullptr);
        ASSERT_NE(readerEndpoint = reading->reader(readerProperty, &readerSpy), nullptr);
        ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
        ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    bool write(int32_t id) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, 10 * id}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        lastFailReason = 0;
        return PRESPsWriter_write(handle(), &lastFailReason, -1, nullptr, nullptr, pairs.back().get(),
                                  &params, writing->worker());
    }
    // Writes {id, value} into the writer's batch in progress.
    bool writeInBatch(int32_t id, int32_t value) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        const bool ok = PRESPsWriter_writeBatchInternal(
            handle(), &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1, nullptr, nullptr, pairs.back().get(),
            nullptr, &params, writing->worker());
        EXPECT_TRUE(ok) << id << ": " << std::hex << failReason;
        return ok;
    }
    PRESPsWriter *handle() { return reinterpret_cast<PRESPsWriter *>(writerEndpoint); }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writerEndpoint = nullptr;
    PRESLocalEndpoint *readerEndpoint = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
    int32_t lastFailReason = 0;  // of the last write()
};

// A reader whose queue is full refuses what it is offered and acknowledges nothing, and the wait
// times out; once the application took from it, the queue takes the repairs and the reader's
// acknowledgements end the wait.
TEST_F(PsWriterLoopbackTest, TheReadersAcknowledgementsEndTheWaitAndTheirAbsenceTimesItOut) {
    constexpr int32_t ROOM = 16;
    connect(PS_WRITER_LOOPBACK_WAIT_PORT, writerProperty(), PsEndToEnd_fullReaderProperty(ROOM));
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(PsEndToEnd_fill(*reading, readerEndpoint, ROOM));
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(write(id)) << id;
    }
    const QAVClockTime shortTimeout = {0, 0x40000000};  // 250 ms
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &shortTimeout, writing->worker()),
              PRES_RETCODE_TIMEOUT);

    std::vector<PsEndToEndTaken> taken;
    ASSERT_TRUE(PsEndToEnd_take(*reading, readerEndpoint, &taken));
    EXPECT_EQ(taken.size(), static_cast<size_t>(ROOM)) << "only the reader's own samples were in";
    const QAVClockTime bound = {static_cast<int32_t>(PS_END_TO_END_BOUND.count()), 0};
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &bound, writing->worker()), PRES_RETCODE_OK);
    taken.clear();
    ASSERT_TRUE(PsEndToEnd_take(*reading, readerEndpoint, &taken));
    EXPECT_EQ(PsEndToEnd_numbers(taken), (std::vector<int64_t>{1, 2, 3}));
    // Everything is acknowledged now: nothing to wait for.
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &shortTimeout, writing->worker()),
              PRES_RETCODE_OK);
}

// Samples written into batches of at most four (a full batch goes at once, the rest on the
// flush asked for) reach the reader's queue, which unpacks them: every sample once, with its
// data, under its batch's number, in order within its instance; the reader's acknowledgement of
// the last batch ends a wait for it.
TEST_F(PsWriterLoopbackTest, BatchesReachTheReaderWholeAndInOrder) {
    PRESPsWriterProperty property = writerProperty();
    property.batch.enable = 1;
    property.batch.maxSamples = 4;
    property.batch.threadSafeWrite = 1;
    connect(PS_WRITER_LOOPBACK_BATCH_PORT, property);
    if (HasFatalFailure()) {
        return;
    }
    constexpr int32_t TOTAL = 10;
    for (int32_t i = 1; i <= TOTAL; ++i) {
        pairs.push_back(std::make_unique<Pair>(Pair{1 + i % 3, 100 + i}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsWriter_writeBatchInternal(handle(), &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE,
                                                    -1, nullptr, nullptr, pairs.back().get(), nullptr,
                                                    &params, writing->worker()))
            << i << ": " << std::hex << failReason;
    }
    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsWriter_flushBatchInternal(handle(), &failReason, 1, writing->worker()));

    std::vector<PsEndToEndTaken> taken;
    const bool arrived = PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, [](const auto &so) {
        return so.size() >= static_cast<size_t>(TOTAL);
    });
    ASSERT_TRUE(arrived) << "the reader took " << taken.size() << " samples";
    // Each sample once, with its data, under the number of the batch that carried it (the i-th
    // sample written went in batch (i - 1) / 4 + 1), and in order within its instance (take
    // gives one instance's samples together).
    std::vector<int32_t> written;
    std::vector<int32_t> previous(4, 0);
    for (const PsEndToEndTaken &t : taken) {
        const int32_t i = t.pair.value - 100;
        ASSERT_GE(i, 1);
        ASSERT_LE(i, TOTAL);
        written.push_back(i);
        EXPECT_EQ(t.pair.id, 1 + i % 3) << "sample " << i;
        EXPECT_EQ(t.sn, (i - 1) / 4 + 1) << "sample " << i;
        EXPECT_GT(i, previous[static_cast<size_t>(t.pair.id)]) << "sample " << i;
        previous[static_cast<size_t>(t.pair.id)] = i;
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const QAVClockTime bound = {static_cast<int32_t>(PS_END_TO_END_BOUND.count()), 0};
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &bound, writing->worker()), PRES_RETCODE_OK);
}

// A batch may hold far more samples than one message of the writer's transports does (the
// UDPv4 default of 9216 octets holds about 180 of these samples with their sample information):
// each batch ends where its message is full, and every sample arrives once.
TEST_F(PsWriterLoopbackTest, BatchesLargerThanOneMessageGoOutInBatchesThatFit) {
    constexpr int32_t TOTAL = 400;
    PRESPsWriterProperty property = writerProperty();
    property.resourceLimits = {TOTAL, TOTAL, -1, 8, 8, -1, -1, 1};
    property.batch.enable = 1;
    property.batch.maxSamples = 1024;
    property.batch.threadSafeWrite = 1;
    PRESPsReaderProperty reader = readerProperty();
    reader.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    reader.resourceLimits = {TOTAL, TOTAL, -1, 8, 8, -1, -1, 1};
    connect(PS_WRITER_LOOPBACK_MESSAGE_PORT, property, reader);
    if (HasFatalFailure()) {
        return;
    }
    for (int32_t i = 1; i <= TOTAL; ++i) {
        ASSERT_TRUE(writeInBatch(1 + i % 4, i));
    }
    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsWriter_flushBatchInternal(handle(), &failReason, 1, writing->worker()))
        << std::hex << failReason;

    std::vector<PsEndToEndTaken> taken;
    const bool arrived = PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, [](const auto &so) {
        return so.size() >= static_cast<size_t>(TOTAL);
    });
    ASSERT_TRUE(arrived) << "the reader took " << taken.size() << " samples";
    std::vector<int32_t> values;
    std::set<int64_t> batches;
    for (const PsEndToEndTaken &t : taken) {
        values.push_back(t.pair.value);
        batches.insert(t.sn);
    }
    std::sort(values.begin(), values.end());
    std::vector<int32_t> expected(TOTAL);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(values, expected);
    EXPECT_GE(batches.size(), 2u) << "one batch cannot carry them all";
}

// A batching writer whose first samples go one by one (writes, a dispose, an unregister), then
// in batches: every sample reaches the reader once, in order, the single ones under their own
// numbers and the batched ones under their batch's, whether writer and reader are reliable or
// best effort.
struct SwitchCase {
    const char *name;
    int32_t reliability;  // of writer and reader
    int32_t single;       // PRES_PS_WRITER_BATCH_KIND_*: what instance 4 gets after its write (the
                          // writer disposes an instance it unregisters)
};

void PrintTo(const std::pair<SwitchCase, uint32_t> &run, std::ostream *out) {
    *out << run.first.name << " on port " << run.second;
}

class PsWriterLoopbackSwitchTest : public PsWriterLoopbackTest,
                                   public ::testing::WithParamInterface<std::pair<SwitchCase, uint32_t>> {};

TEST_P(PsWriterLoopbackSwitchTest, SingleSamplesThenBatchesAllReachTheReader) {
    const SwitchCase &c = GetParam().first;
    PRESPsWriterProperty property = writerProperty();
    property.reliability.kind = c.reliability;
    property.batch.enable = 1;
    property.batch.maxSamples = 4;
    property.batch.threadSafeWrite = 1;
    PRESPsReaderProperty reader = readerProperty();
    reader.reliability.kind = c.reliability;
    connect(GetParam().second, property, reader);
    if (HasFatalFailure()) {
        return;
    }
    // Instance 4 (no batch writes it) written, then written again, disposed or unregistered.
    ASSERT_TRUE(write(4));
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const Pair key = {4, 0};
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    int32_t failReason = 0;
    if (c.single == PRES_PS_WRITER_BATCH_KIND_WRITE) {
        ASSERT_TRUE(write(4));
    } else if (c.single == PRES_PS_WRITER_BATCH_KIND_DISPOSE) {
        ASSERT_TRUE(PRESPsWriter_disposeInternal(handle(), &failReason, nullptr, nullptr, &key, &params,
                                                 writing->worker()))
            << std::hex << failReason;
    } else {
        ASSERT_TRUE(PRESPsWriter_unregisterInstance(handle(), &failReason, nullptr, &key, &instance, nullptr,
                                                    writing->worker()))
            << std::hex << failReason;
    }
    ASSERT_TRUE(write(2));
    for (int32_t i = 4; i <= 11; ++i) {  // two full batches
        ASSERT_TRUE(writeInBatch(1 + i % 3, 10 * i));
    }
    ASSERT_TRUE(PRESPsWriter_flushBatchInternal(handle(), &failReason, 1, writing->worker()));

    // {writer's number, instance, value (0 without data)} of each sample taken.
    using Taken = std::tuple<int64_t, int32_t, int32_t>;
    std::vector<PsEndToEndTaken> taken;
    const auto arrived = [](const std::vector<PsEndToEndTaken> &so) {
        return std::count_if(so.begin(), so.end(), [](const auto &t) { return t.pair.id != 4; }) >= 9 &&
               so.size() >= 11u;
    };
    const bool all = PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, arrived);
    std::vector<Taken> samples;
    int32_t lastState = 0;  // of instance 4
    for (const PsEndToEndTaken &t : taken) {
        const int32_t id = t.keyHash.value[3];
        samples.emplace_back(t.sn, id, t.validData ? t.pair.value : 0);
        lastState = id == 4 ? t.instanceState : lastState;
    }
    // Take gives an instance's samples together: in the order written within each instance.
    for (int32_t id = 1; id <= 4; ++id) {
        std::vector<Taken> ofInstance;
        std::copy_if(samples.begin(), samples.end(), std::back_inserter(ofInstance),
                     [id](const Taken &t) { return std::get<1>(t) == id; });
        EXPECT_TRUE(std::is_sorted(ofInstance.begin(), ofInstance.end())) << "instance " << id;
    }
    std::sort(samples.begin(), samples.end());
    ASSERT_TRUE(all) << "the reader took " << ::testing::PrintToString(samples);
    // The unregister of an autodisposing writer goes as a dispose and an unregister.
    const int64_t b = c.single == PRES_PS_WRITER_BATCH_KIND_UNREGISTER ? 5 : 4;  // the first batch's
    std::vector<Taken> expected = {{1, 4, 40},     {b - 1, 2, 20}, {b, 1, 60},     {b, 2, 40},
                                   {b, 2, 70},     {b, 3, 50},     {b + 1, 1, 90}, {b + 1, 2, 100},
                                   {b + 1, 3, 80}, {b + 1, 3, 110}};
    if (c.single == PRES_PS_WRITER_BATCH_KIND_WRITE) {
        expected.insert(expected.begin() + 1, Taken{2, 4, 40});
    } else {
        // The instance's change: a sample without data under the single numbers, and the
        // instance disposed (a disposed instance stays so when unregistered).
        std::vector<Taken> changes;
        std::copy_if(samples.begin(), samples.end(), std::back_inserter(changes),
                     [](const Taken &t) { return std::get<1>(t) == 4 && std::get<2>(t) == 0; });
        ASSERT_FALSE(changes.empty()) << ::testing::PrintToString(samples);
        EXPECT_GE(std::get<0>(changes.front()), 2) << ::testing::PrintToString(samples);
        EXPECT_LE(std::get<0>(changes.back()), b - 2) << ::testing::PrintToString(samples);
        expected.insert(expected.begin() + 1, changes.begin(), changes.end());
        EXPECT_EQ(lastState, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    }
    EXPECT_EQ(samples, expected);
    if (c.reliability == PRES_RELIABILITY_RELIABLE) {
        const QAVClockTime bound = {static_cast<int32_t>(PS_END_TO_END_BOUND.count()), 0};
        EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &bound, writing->worker()), PRES_RETCODE_OK);
    }
}

std::vector<std::pair<SwitchCase, uint32_t>> switchCases() {
    const SwitchCase cases[] = {
        {"Writes", PRES_RELIABILITY_RELIABLE, PRES_PS_WRITER_BATCH_KIND_WRITE},
        {"Dispose", PRES_RELIABILITY_RELIABLE, PRES_PS_WRITER_BATCH_KIND_DISPOSE},
        {"Unregister", PRES_RELIABILITY_RELIABLE, PRES_PS_WRITER_BATCH_KIND_UNREGISTER},
        {"BestEffortWrites", PRES_RELIABILITY_BEST_EFFORT, PRES_PS_WRITER_BATCH_KIND_WRITE},
        {"BestEffortDispose", PRES_RELIABILITY_BEST_EFFORT, PRES_PS_WRITER_BATCH_KIND_DISPOSE},
    };
    std::vector<std::pair<SwitchCase, uint32_t>> runs;
    uint32_t port = PS_WRITER_LOOPBACK_SWITCH_PORT;
    for (const SwitchCase &c : cases) {
        runs.emplace_back(c, port);
        port += 2;
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Switches, PsWriterLoopbackSwitchTest, ::testing::ValuesIn(switchCases()),
                         [](const auto &info) { return std::string(info.param.first.name); });

// A reliable writer whose resource limits are all the defaults holds what it writes until the
// reader acknowledges it: the write succeeds and the sample arrives.
TEST_F(PsWriterLoopbackTest, AReliableWriterWithDefaultLimitsWritesAndItsSampleArrives) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    connect(PS_WRITER_LOOPBACK_DEFAULT_LIMITS_PORT, property);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(write(7)) << std::hex << lastFailReason;
    std::vector<PsEndToEndTaken> taken;
    ASSERT_TRUE(
        PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, [](const auto &so) { return !so.empty(); }));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].pair.id, 7);
    EXPECT_EQ(taken[0].pair.value, 70);
}

}  // namespace
}  // namespace prestest
