// Shapes of several colors go from a reliable keyed writer in one participant to a reliable keyed
// reader in another (ps_end_to_end_fixture.h: two participants of one process over UDPv4 on
// 127.0.0.1, each told of the other as discovery would) while a fifth of every datagram either
// side sends is dropped, and the application's side reads and takes them through the reader's
// own operations out of its keyed queue: every sample exactly once, in order within its color,
// with its values, each color an instance of its own; a read leaves the samples READ for the
// next read, a take empties the queue and gives every lent sample back; a dispose of one color
// reaches the reader as that instance's NOT_ALIVE_DISPOSED.
//
// The loss is drawn from a seed that changes with every run of a test (so --gtest_repeat tries
// other patterns); a failure prints it, and VORN_TEST_DROP_SEED replays one.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_shape_type.h"
#include "pres/writer/ps_writer_instance.h"
#include "wire/cdr/stream.h"

namespace prestest {
namespace {

constexpr uint32_t PS_SHAPE_PORT = 24800;  // the writer's participant; the reader's the next
constexpr int PS_SHAPE_DROP_PERCENT = 20;
constexpr int32_t PS_SHAPE_SAMPLES_PER_COLOR = 200;
// The writer keeps all it has not seen acknowledged, up to this many: under loss its writes
// wait for the reader's acknowledgements again and again.
constexpr int32_t PS_SHAPE_WRITER_HISTORY = 100;

// The last one as long as the type allows.
const std::vector<std::string> PS_SHAPE_COLORS = {"RED", "BLUE",
                                                  std::string(SHAPE_COLOR_MAX_LENGTH - 6, 'Y') + "PURPLE"};

// What the writer writes as the n-th shape of the color at index c.
ShapeType PsShape_nth(size_t c, int32_t n) {
    return Shape_make(PS_SHAPE_COLORS[c], n, 1000 * (int32_t)c + 2 * n, 10 + (int32_t)c);
}

uint32_t PsShape_nextSeed() {
    static uint32_t runs = 0;
    const char *replay = getenv("VORN_TEST_DROP_SEED");
    const uint32_t first = replay != nullptr ? (uint32_t)strtoul(replay, nullptr, 0) : 1;
    return first + runs++;
}

bool PsShape_sameKeyHash(const MIGKeyHash &a, const MIGKeyHash &b) {
    return a.length == b.length && memcmp(a.value, b.value, sizeof(a.value)) == 0;
}

// One read or take through the reader; the loan goes back when it goes.
struct PsShapeLoan {
    PRESPsReader *reader = nullptr;
    REDAWorker *worker = nullptr;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    bool ok = false;

    PsShapeLoan(bool take, PRESLocalEndpoint *endpoint, REDAWorker *w, int32_t sampleStates = PRES_ANY_STATE)
        : reader(reinterpret_cast<PRESPsReader *>(endpoint)), worker(w) {
        int32_t failReason = 0;
        ok = (take ? PRESPsReader_take : PRESPsReader_read)(reader, &failReason, &samples, &count, &infos,
                                                            &token, -1, sampleStates, PRES_ANY_STATE,
                                                            PRES_ANY_STATE, worker);
        EXPECT_TRUE(ok) << (take ? "take" : "read") << " failed: " << std::hex << failReason;
    }
    ~PsShapeLoan() {
        if (ok && count > 0) {
            PRESPsReader_finish(reader, samples, count, infos, token, worker);
        }
    }
    PsShapeLoan(const PsShapeLoan &) = delete;
    PsShapeLoan &operator=(const PsShapeLoan &) = delete;

    const ShapeType &shape(int32_t i) const { return *static_cast<const ShapeType *>(samples[i]); }
};

// Named for the concurrency runs: the samples cross the receive and event threads of both
// participants, so the runs under ThreadSanitizer take it too.
class PsEndToEndShapeConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
        seed = PsShape_nextSeed();
        lentBefore = Shape_lentSamples();
        writing = std::make_unique<PsEndToEndParticipant>(0x41, PS_SHAPE_PORT, seed);
        reading = std::make_unique<PsEndToEndParticipant>(0x42, PS_SHAPE_PORT + 1, seed + 1000);
        ASSERT_NE(writing->loss(), nullptr);
        ASSERT_NE(reading->loss(), nullptr);
        ASSERT_TRUE(writing->start(Shape_plugin(), "Square"));
        ASSERT_TRUE(reading->start(Shape_plugin(), "Square"));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "[   SEED   ] drop seed " << seed << " (VORN_TEST_DROP_SEED=" << seed
                      << " replays it)" << std::endl;
        }
        reading.reset();
        writing.reset();
    }

    // Reliable, keep all on both sides; the reader's queue holds every sample and a read lends
    // all of them at once.
    static PRESPsWriterProperty writerProperty() {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {PS_SHAPE_WRITER_HISTORY, PS_SHAPE_WRITER_HISTORY, -1, 8, 8, -1, -1, 1};
        // Quick repairs: heartbeats every 50 ms, for as long as it takes.
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.fastHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        return property;
    }
    static PRESPsReaderProperty readerProperty() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        const int32_t all = (int32_t)PS_SHAPE_COLORS.size() * PS_SHAPE_SAMPLES_PER_COLOR;
        property.resourceLimits = {64, all, -1, 8, 8, -1, -1, 1};
        property.readerResourceLimits.maxSamplesPerRead = all;
        return property;
    }

    // The writer and the reader, enabled, each asserted on the other side, matched on both.
    void connect() {
        ASSERT_NE(writer = writing->writer(writerProperty(), &writerSpy), nullptr);
        ASSERT_NE(reader = reading->reader(readerProperty(), &readerSpy), nullptr);
        ASSERT_TRUE(writing->announceTo(*reading, writer));
        ASSERT_TRUE(reading->announceTo(*writing, reader));
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    // Whether, within the bound, the reader's queue came to hold at least count samples.
    bool waitForQueued(int64_t count) {
        PRESCstReaderCollatorStatistics statistics{};
        const bool reached = waitUntil([&] {
            return PRESPsReader_getDataReaderCacheStatus(handle(), &statistics, reading->worker()) &&
                   statistics.currentSamples >= count;
        });
        EXPECT_TRUE(reached) << "the reader's queue holds " << statistics.currentSamples << " of " << count
                             << " samples";
        return reached;
    }
    // Whether, within the bound, the reader came to have data available.
    bool waitForDataAvailable() {
        const bool reached = waitUntil([&] {
            return (PRESPsReader_getStatusChange(handle(), reading->worker()) & PRES_STATUS_DATA_AVAILABLE) !=
                   0;
        });
        EXPECT_TRUE(reached) << "the reader never had data available";
        return reached;
    }
    template <typename Condition>
    static bool waitUntil(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    PRESPsReader *handle() const { return reinterpret_cast<PRESPsReader *>(reader); }

    PsShapeLoan read(int32_t sampleStates = PRES_ANY_STATE) {
        return PsShapeLoan(false, reader, reading->worker(), sampleStates);
    }
    PsShapeLoan take() { return PsShapeLoan(true, reader, reading->worker()); }

    PsEndToEndLogger logger;
    uint32_t seed = 0;
    int32_t lentBefore = 0;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
};

// Checks a loan of every sample written: per color (found by the instance's key hash) the shapes
// in the order written with their values, the color's own instance handle, and the states given.
void PsShape_expectAll(const PsShapeLoan &loan, int32_t sampleState, int32_t viewState) {
    const size_t colors = PS_SHAPE_COLORS.size();
    ASSERT_EQ(loan.count, (int32_t)colors * PS_SHAPE_SAMPLES_PER_COLOR);
    std::vector<int32_t> next(colors, 0);
    std::vector<int64_t> lastSn(colors, 0);
    for (int32_t i = 0; i < loan.count; ++i) {
        const PRESSampleInfo &info = *loan.infos[i];
        const ShapeType &shape = loan.shape(i);
        size_t c = 0;
        while (c < colors && PS_SHAPE_COLORS[c] != shape.color) {
            ++c;
        }
        ASSERT_LT(c, colors) << "sample " << i << " has an unknown color";
        ASSERT_EQ(info.valid_data, 1) << "sample " << i;
        EXPECT_EQ(info.instance_handle.is_valid, 1);
        EXPECT_TRUE(PsShape_sameKeyHash(DDS_InstanceHandle_to_presentationI(info.instance_handle).keyHash, Shape_keyHash(PS_SHAPE_COLORS[c])))
            << "sample " << i << " is not in its color's instance";
        const ShapeType expected = PsShape_nth(c, next[c]++);
        EXPECT_EQ(shape.x, expected.x) << PS_SHAPE_COLORS[c] << " sample " << i;
        EXPECT_EQ(shape.y, expected.y) << PS_SHAPE_COLORS[c] << " sample " << i;
        EXPECT_EQ(shape.shapesize, expected.shapesize) << PS_SHAPE_COLORS[c] << " sample " << i;
        const int64_t sn = (int64_t)((uint64_t)(uint32_t)info.writer_sn.high << 32 | info.writer_sn.low);
        EXPECT_GT(sn, lastSn[c]) << PS_SHAPE_COLORS[c] << " out of order at sample " << i;
        lastSn[c] = sn;
        EXPECT_EQ(info.sample_state, sampleState) << "sample " << i;
        EXPECT_EQ(info.view_state, viewState) << "sample " << i;
        EXPECT_EQ(info.instance_state, PRES_ALIVE_INSTANCE_STATE) << "sample " << i;
    }
    for (size_t c = 0; c < colors; ++c) {
        EXPECT_EQ(next[c], PS_SHAPE_SAMPLES_PER_COLOR) << PS_SHAPE_COLORS[c];
    }
}

// The type as the shapes type is on the wire wherever it is spoken: the key hash the MD5 of the
// big-endian serialized color, the data little-endian CDR behind its encapsulation header, as
// long as the plug-in says, and read back whole.
TEST(ShapeType, KeyHashAndOctetsAreTheShapesTypes) {
    const MIGKeyHash red = Shape_keyHash("RED");
    const uint8_t md5[16] = {0xd3, 0x6d, 0xe8, 0x65, 0xfa, 0xc2, 0x95, 0x15,
                             0x5f, 0x18, 0xdf, 0x71, 0x57, 0xb2, 0x17, 0xe6};
    EXPECT_EQ(red.length, 16u);
    EXPECT_EQ(memcmp(red.value, md5, sizeof(md5)), 0);

    const PRESTypePlugin plugin = Shape_plugin();
    const ShapeType shape = Shape_make("RED", 1, 2, 30);
    char octets[64] = {};
    QAVCdrStream out{};
    QAVCdrStream_setBuffer(&out, octets, sizeof(octets));
    QAVCdrStream_setByteOrder(&out, QAVCdr_LITTLE_ENDIAN);
    ASSERT_TRUE(plugin.serialize(nullptr, &shape, &out, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 1, nullptr));
    const int32_t written = QAVCdrStream_getCurrentPositionOffset(&out);
    const std::string expected(
        "\x00\x01\x00\x00"
        "\x04\x00\x00\x00RED\x00"
        "\x01\x00\x00\x00\x02\x00\x00\x00\x1e\x00\x00\x00",
        24);
    EXPECT_EQ(std::string(octets, (size_t)written), expected);
    EXPECT_EQ(plugin.getSerializedSampleSize(nullptr, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, &shape),
              (uint32_t)written);

    ShapeType back{};
    void *sample = &back;
    void *dropped = nullptr;
    QAVCdrStream in{};
    QAVCdrStream_setBuffer(&in, octets, written);
    ASSERT_TRUE(plugin.deserialize(nullptr, &sample, &dropped, &in, 1, 1, nullptr));
    EXPECT_STREQ(back.color, "RED");
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.y, 2);
    EXPECT_EQ(back.shapesize, 30);
}

TEST_F(PsEndToEndShapeConcurrencyTest, ColorsCrossALossyLinkOnceEachInOrderAreReadThenTakenAndDisposed) {
    connect();
    if (HasFatalFailure()) {
        return;
    }
    writing->loss()->setDropPercent(PS_SHAPE_DROP_PERCENT);
    reading->loss()->setDropPercent(PS_SHAPE_DROP_PERCENT);
    for (int32_t n = 0; n < PS_SHAPE_SAMPLES_PER_COLOR; ++n) {
        for (size_t c = 0; c < PS_SHAPE_COLORS.size(); ++c) {
            const ShapeType shape = PsShape_nth(c, n);
            int32_t failReason = 0;
            ASSERT_TRUE(PsEndToEnd_write(*writing, writer, &shape, &failReason))
                << PS_SHAPE_COLORS[c] << " " << n << ": " << std::hex << failReason;
        }
    }
    const int32_t all = (int32_t)PS_SHAPE_COLORS.size() * PS_SHAPE_SAMPLES_PER_COLOR;
    ASSERT_TRUE(waitForQueued(all));
    // Nothing was refused or given up on the way, though a fifth of each side's datagrams was
    // dropped.
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(), reading->worker()) &
                  (PRES_STATUS_SAMPLE_LOST | PRES_STATUS_SAMPLE_REJECTED),
              0u);
    // Both ways lost datagrams: samples and heartbeats one way, acknowledgements the other.
    EXPECT_GT(writing->loss()->droppedCount(), 0);
    EXPECT_GT(reading->loss()->droppedCount(), 0);

    // A read lends every sample as not read, of instances not seen before; it takes nothing, and
    // the next read finds them read, of instances seen.
    {
        const PsShapeLoan first = read();
        PsShape_expectAll(first, PRES_NOT_READ_SAMPLE_STATE, PRES_NEW_VIEW_STATE);
        std::set<std::string> handles;
        for (int32_t i = 0; i < first.count; ++i) {
            const MIGKeyHash h = DDS_InstanceHandle_to_presentationI(first.infos[i]->instance_handle).keyHash;
            handles.insert(std::string(reinterpret_cast<const char *>(h.value), sizeof(h.value)));
        }
        EXPECT_EQ(handles.size(), PS_SHAPE_COLORS.size());
    }
    {
        const PsShapeLoan unread = read(PRES_NOT_READ_SAMPLE_STATE);
        EXPECT_EQ(unread.count, 0);
    }
    {
        const PsShapeLoan again = read();
        PsShape_expectAll(again, PRES_READ_SAMPLE_STATE, PRES_NOT_NEW_VIEW_STATE);
    }
    // A take lends the same samples and empties the queue; with its loan back, the queue has
    // returned every sample it had from the type.
    {
        const PsShapeLoan taken = take();
        PsShape_expectAll(taken, PRES_READ_SAMPLE_STATE, PRES_NOT_NEW_VIEW_STATE);
    }
    {
        const PsShapeLoan empty = take();
        EXPECT_EQ(empty.count, 0);
    }
    EXPECT_EQ(Shape_lentSamples(), lentBefore);

    // The dispose of one color, through the same lossy link.
    const ShapeType red = PsShape_nth(0, PS_SHAPE_SAMPLES_PER_COLOR);
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(writer), &failReason, nullptr,
                                             nullptr, &red, &params, writing->worker()))
        << std::hex << failReason;
    ASSERT_TRUE(waitForDataAvailable());
    const PsShapeLoan disposed = take();
    ASSERT_EQ(disposed.count, 1);
    const PRESSampleInfo &info = *disposed.infos[0];
    EXPECT_EQ(info.valid_data, 0);
    EXPECT_EQ(info.instance_state, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_TRUE(PsShape_sameKeyHash(DDS_InstanceHandle_to_presentationI(info.instance_handle).keyHash, Shape_keyHash(PS_SHAPE_COLORS[0])));
}

}  // namespace
}  // namespace prestest
