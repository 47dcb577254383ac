// Samples larger than one message (the transports' 9216 octets) between two participants of one
// process over UDPv4 (ps_end_to_end_fixture.h): a best-effort writer and an asynchronous reliable
// writer send 100 KB and 1 MB samples in fragments, and the remote reader reassembles them
// intact, also when the writer cuts them finer than the reader's default fragment count allows;
// a synchronous reliable writer refuses them with its error. The concurrency case writes large
// samples back to back while the publishing thread sends and repairs the earlier ones.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/blob_type.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/writer/ps_writer_common.h"
#include "pres/writer/ps_writer_status.h"
#include "wire/cdr/stream.h"

namespace prestest {
namespace {

constexpr uint32_t PS_LARGE_PORT = 24860;  // each case's writing side; the reading side the next
constexpr uint32_t PS_LARGE_LENGTH_MAX = 1u << 20;

using Blob = BlobSample;

enum class PsLargeWriterKind { BEST_EFFORT, ASYNCHRONOUS_RELIABLE, SYNCHRONOUS_RELIABLE };

struct PsLargeCase {
    const char *name;
    PsLargeWriterKind kind;
    uint32_t port;
    int32_t fragmentSize =
        -1;  // the asynchronous writer's (its flow controller's token); -1: the transport's
};

void PrintTo(const PsLargeCase &c, std::ostream *out) {
    *out << c.name;
}

class PsEndToEndLargeTest : public ::testing::TestWithParam<PsLargeCase> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x51, GetParam().port);
        reading = std::make_unique<PsEndToEndParticipant>(0x52, GetParam().port + 1);
        ASSERT_TRUE(writing->start(Blob_plugin(), "Large"));
        ASSERT_TRUE(reading->start(Blob_plugin(), "Large"));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    bool reliable() const { return GetParam().kind != PsLargeWriterKind::BEST_EFFORT; }

    PRESPsWriterProperty writerProperty() {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, 4, -1, 4, 4, -1, -1, 1};
        if (reliable()) {
            property.reliability.kind = PRES_RELIABILITY_RELIABLE;
            property.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
            // Quick repairs of lost fragments: heartbeats every 50 ms.
            property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.fastHeartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.maxHeartbeatRetries = -1;
        }
        if (GetParam().kind == PsLargeWriterKind::ASYNCHRONOUS_RELIABLE) {
            // No limit of its own on what it sends in tokens; the fragment size of the case.
            const PRESFlowControllerProperty unlimited = {0,  0,  GetParam().fragmentSize, -1,
                                                          -1, -1, {0, 0x01000000}};
            int32_t failReason = 0;
            flowController = PRESParticipant_createFlowController(writing->fixture().participant, &failReason,
                                                                  "large", 0, &unlimited, writing->worker());
            EXPECT_NE(flowController, nullptr) << failReason;
            property.flowController = flowController;
        }
        return property;
    }
    PRESPsReaderProperty readerProperty() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliable() ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, 8, -1, 4, 8, -1, -1, 1};
        return property;
    }

    void connect() {
        ASSERT_NE(writer = writing->writer(writerProperty(), &writerSpy), nullptr);
        ASSERT_NE(reader = reading->reader(readerProperty(), &readerSpy), nullptr);
        ASSERT_TRUE(writing->announceTo(*reading, writer));
        ASSERT_TRUE(reading->announceTo(*writing, reader));
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    // Whether the reader's queue came to hold count samples within the bound.
    bool waitForQueued(int64_t count) {
        PRESCstReaderCollatorStatistics statistics{};
        const auto deadline = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        while (!(PRESPsReader_getDataReaderCacheStatus(handle, &statistics, reading->worker()) &&
                 statistics.currentSamples >= count)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the reader's queue holds " << statistics.currentSamples << " of " << count;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Takes everything and checks it is the blobs, in order, octet for octet.
    void expectTaken(const std::vector<Blob> &expected) {
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1,
                                      PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, reading->worker()))
            << failReason;
        EXPECT_EQ(count, (int32_t)expected.size());
        for (int32_t i = 0; i < count && i < (int32_t)expected.size(); ++i) {
            const Blob &blob = *static_cast<const Blob *>(samples[i]);
            EXPECT_EQ(infos[i]->valid_data, 1) << "sample " << i;
            EXPECT_EQ(blob.id, expected[(size_t)i].id) << "sample " << i;
            EXPECT_EQ(blob.data.size(), expected[(size_t)i].data.size()) << "sample " << i;
            EXPECT_TRUE(blob.data == expected[(size_t)i].data) << "sample " << i << " differs in its octets";
        }
        if (count > 0) {
            PRESPsReader_finish(handle, samples, count, infos, token, reading->worker());
        }
    }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PRESFlowController *flowController = nullptr;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
};

TEST_P(PsEndToEndLargeTest, SamplesLargerThanAMessage) {
    connect();
    const std::vector<Blob> blobs = {Blob_make(1, 100 * 1024, 1), Blob_make(2, PS_LARGE_LENGTH_MAX, 2)};
    if (GetParam().kind == PsLargeWriterKind::SYNCHRONOUS_RELIABLE) {
        {
            LogCapture capture(&QAVLog_g_maskPres);
            int32_t failReason = 0;
            EXPECT_FALSE(PsEndToEnd_write(*writing, writer, &blobs[0], &failReason));
            EXPECT_EQ(failReason, PRES_RETCODE_WRITER_ERROR);
            EXPECT_NE(capture.text().find("in fragments only in asynchronous publish mode"),
                      std::string::npos)
                << capture.text();
        }
        // The refusal took nothing: the history holds no sample, and the next one (number 1)
        // reaches the reader alone, with no number before it to ask for.
        PRESDataWriterCacheStatus cache{};
        ASSERT_TRUE(PRESPsWriter_getDataWriterCacheStatus(reinterpret_cast<PRESPsWriter *>(writer), &cache,
                                                          false, writing->worker()));
        EXPECT_EQ(cache.sampleCount, 0);
        const Blob small = Blob_make(3, 1000, 3);
        int32_t failReason = 0;
        ASSERT_TRUE(PsEndToEnd_write(*writing, writer, &small, &failReason)) << failReason;
        ASSERT_TRUE(waitForQueued(1));
        expectTaken({small});
        // A sample of exactly the room one message leaves goes whole; one octet more is refused.
        int32_t room = 0;
        {
            PsEndToEndParticipant::WriterClaim claim(*writing, writer);
            ASSERT_NE(claim.record, nullptr);
            room = claim.record->synchronousSampleRoom;
        }
        const PRESTypePlugin plugin = Blob_plugin();
        const auto size = [&](const Blob &b) {
            return (int32_t)plugin.getSerializedSampleSize(nullptr, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, &b);
        };
        const int32_t overhead = size(Blob_make(4, 0, 4));
        ASSERT_GT(room, overhead);
        const Blob exact = Blob_make(4, (uint32_t)(room - overhead), 4);
        ASSERT_EQ(size(exact), room);
        ASSERT_TRUE(PsEndToEnd_write(*writing, writer, &exact, &failReason)) << failReason;
        ASSERT_TRUE(waitForQueued(1));
        expectTaken({exact});
        const Blob over = Blob_make(5, (uint32_t)(room - overhead + 1), 5);
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PsEndToEnd_write(*writing, writer, &over, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_WRITER_ERROR);
        return;
    }
    // One at a time: a best-effort reader keeps two fragmented samples per writer at most, and a
    // sample that never completes is never delivered.
    for (size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE(blobs[i].data.size());
        int32_t failReason = 0;
        ASSERT_TRUE(PsEndToEnd_write(*writing, writer, &blobs[i], &failReason)) << failReason;
        ASSERT_TRUE(waitForQueued(1));
        expectTaken({blobs[i]});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PsEndToEndLargeTest,
    ::testing::Values(
        PsLargeCase{"BestEffort", PsLargeWriterKind::BEST_EFFORT, PS_LARGE_PORT},
        PsLargeCase{"AsynchronousReliable", PsLargeWriterKind::ASYNCHRONOUS_RELIABLE, PS_LARGE_PORT + 2},
        PsLargeCase{"SynchronousReliableRefuses", PsLargeWriterKind::SYNCHRONOUS_RELIABLE, PS_LARGE_PORT + 4},
        // 1 MB in 1024 fragments: four times the reader's default fragments per sample.
        PsLargeCase{"AsynchronousReliableSmallFragments", PsLargeWriterKind::ASYNCHRONOUS_RELIABLE,
                    PS_LARGE_PORT + 6, 1024}),
    [](const ::testing::TestParamInfo<PsLargeCase> &info) { return std::string(info.param.name); });

// A write schedules its sample on the publishing thread from inside the writer's record, while
// that thread runs the writer's jobs, which enter the record; ACKNACKs schedule repairs the same
// way from the receive thread. Samples written back to back keep all three busy at once.
class PsEndToEndLargeConcurrencyTest : public PsEndToEndLargeTest {
protected:
    // Appends everything the reader holds now to taken; false when the take failed.
    bool takeInto(std::vector<Blob> *taken) {
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        if (!PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                               PRES_ANY_STATE, PRES_ANY_STATE, reading->worker())) {
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (infos[i]->valid_data == 1) {
                taken->push_back(*static_cast<const Blob *>(samples[i]));
            }
        }
        if (count > 0) {
            PRESPsReader_finish(handle, samples, count, infos, token, reading->worker());
        }
        return true;
    }
};

TEST_P(PsEndToEndLargeConcurrencyTest, WritesWhileThePublishingThreadSends) {
    connect();
    constexpr int32_t COUNT = 24;
    std::vector<Blob> blobs;
    for (int32_t i = 0; i < COUNT; ++i) {
        // One instance (the writer has room for four): the octets tell the samples apart.
        blobs.push_back(Blob_make(1, 64 * 1024 + (uint32_t)i, (uint32_t)i + 1));
    }
    std::atomic<int32_t> written{0};
    std::atomic<bool> writerDone{false};
    std::thread writing_thread([&] {
        for (const Blob &blob : blobs) {
            int32_t failReason = 0;
            if (!PsEndToEnd_write(*writing, writer, &blob, &failReason)) {
                ADD_FAILURE() << "write " << written.load() + 1 << " failed: " << failReason;
                break;
            }
            written.fetch_add(1);
        }
        writerDone.store(true);
    });
    std::vector<Blob> taken;
    const auto deadline = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
    bool takeFailed = false;
    while ((!writerDone.load() || taken.size() < (size_t)written.load()) &&
           std::chrono::steady_clock::now() < deadline && !takeFailed) {
        takeFailed = !takeInto(&taken);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!writerDone.load()) {
        // A writer stuck for the whole bound holds locks no teardown can get past: report, and
        // leave the writing side to the end of the process rather than hang on it.
        ADD_FAILURE() << "a write never returned: " << written.load() << " of " << COUNT << " written, "
                      << taken.size() << " taken";
        writing_thread.detach();
        (void)writing.release();
        return;
    }
    writing_thread.join();
    EXPECT_FALSE(takeFailed);
    ASSERT_EQ(written.load(), COUNT);
    ASSERT_EQ(taken.size(), blobs.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_TRUE(taken[i].data == blobs[i].data) << "sample " << i << " differs in its octets";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PsEndToEndLargeConcurrencyTest,
    ::testing::Values(PsLargeCase{"AsynchronousReliableSmallFragments",
                                  PsLargeWriterKind::ASYNCHRONOUS_RELIABLE, PS_LARGE_PORT + 8, 1024}),
    [](const ::testing::TestParamInfo<PsLargeCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prestest
