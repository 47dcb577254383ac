// A reliable writer and a reliable reader of two participants that exchange samples over
// loopback: waiting for the reader's acknowledgements, and batches reaching the reader.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_event.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_link_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_wait.h"

namespace prestest {
namespace {

// The writer's participant listens on a test's port, the reader's on the next: each test has its
// own pair, as ctest may run them at the same time.
constexpr uint32_t PS_WRITER_LOOPBACK_WAIT_PORT = 24710;
constexpr uint32_t PS_WRITER_LOOPBACK_BATCH_PORT = 24720;

class PsWriterLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        psReaderListenerFakes().setFreeCount(1 << 20);
        ASSERT_TRUE(logger.ok());
    }

    // A reliable keep-all writer of at most 16 samples (repairs within 50 ms), with what the
    // test adds, and a reliable reader, of two participants on the port and the next, each
    // endpoint asserted on the other side and matched.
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
    void connect(uint32_t port, const PRESPsWriterProperty &property) {
        writing = std::make_unique<PsEndToEndParticipant>(0x21, port);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, port + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(Pair_plugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
        PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
        readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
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
        int32_t failReason = 0;
        return PRESPsWriter_write(handle(), &failReason, -1, nullptr, nullptr, pairs.back().get(), &params,
                                  writing->worker());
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
};

// A reader whose queue refuses what it is offered acknowledges nothing, and the wait times out;
// once the queue takes the repairs, the reader's acknowledgements end the wait.
TEST_F(PsWriterLoopbackTest, TheReadersAcknowledgementsEndTheWaitAndTheirAbsenceTimesItOut) {
    connect(PS_WRITER_LOOPBACK_WAIT_PORT, writerProperty());
    if (HasFatalFailure()) {
        return;
    }
    psReaderListenerFakes().setRefusing(true);
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(write(id)) << id;
    }
    const QAVClockTime shortTimeout = {0, 0x40000000};  // 250 ms
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &shortTimeout, writing->worker()),
              PRES_RETCODE_TIMEOUT);

    psReaderListenerFakes().setRefusing(false);
    const QAVClockTime bound = {static_cast<int32_t>(PS_END_TO_END_BOUND.count()), 0};
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &bound, writing->worker()), PRES_RETCODE_OK);
    // Everything is acknowledged now: nothing to wait for.
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &shortTimeout, writing->worker()),
              PRES_RETCODE_OK);
}

// Samples written into batches of at most four (a full batch goes at once, the rest on the
// flush asked for) reach the reader's queue batch by batch, each batch once, in order, holding
// its samples' data in the order written behind one encapsulation header; the reader's
// acknowledgement of the last batch ends a wait for it.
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
    std::vector<std::string> expected(3, std::string("\x00\x01\x00\x00", 4));  // CDR little-endian
    for (int32_t i = 1; i <= TOTAL; ++i) {
        pairs.push_back(std::make_unique<Pair>(Pair{1 + i % 3, 100 + i}));
        expected[static_cast<size_t>((i - 1) / 4)] += Pair_serialized(1 + i % 3, 100 + i).substr(4);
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

    auto batches = [](const std::vector<PsReaderQueueCall> &calls) {
        std::vector<const PsReaderQueueCall *> taken;
        for (const PsReaderQueueCall &call : calls) {
            if (call.operation == "newData" && call.result != 0) {
                taken.push_back(&call);
            }
        }
        return taken;
    };
    const auto all = [&](const std::vector<PsReaderQueueCall> &calls) {
        return batches(calls).size() >= expected.size();
    };
    ASSERT_TRUE(psReaderListenerFakes().waitFor(all, PS_END_TO_END_BOUND)) << "not every batch arrived";
    const std::vector<PsReaderQueueCall> calls = psReaderListenerFakes().snapshot();
    const std::vector<const PsReaderQueueCall *> taken = batches(calls);
    ASSERT_EQ(taken.size(), expected.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(REDASequenceNumber_toInt64(&taken[i]->sn), static_cast<int64_t>(i + 1));
        EXPECT_EQ(taken[i]->payload, expected[i]) << "batch " << i + 1;
    }
    const QAVClockTime bound = {static_cast<int32_t>(PS_END_TO_END_BOUND.count()), 0};
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(handle(), &bound, writing->worker()), PRES_RETCODE_OK);
}

}  // namespace
}  // namespace prestest
