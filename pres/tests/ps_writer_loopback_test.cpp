// Waiting for acknowledgements across two participants that exchange samples over loopback: a
// reliable reader whose queue refuses what it is offered acknowledges nothing, and the wait
// times out; once the queue takes the repairs, the reader's acknowledgements end the wait.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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
#include "pres/writer/ps_writer_wait.h"

namespace prestest {
namespace {

constexpr uint32_t PS_WRITER_WAIT_END_TO_END_PORT = 24610;

class PsWriterWaitEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        psGroupFakes().reset();
        psEnableFakes().reset();
        psEnableReaderFakes().reset();
        psLinkFakes().reset();
        psReaderListenerFakes().reset();
        psReaderListenerFakes().setFreeCount(1 << 20);
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x21, PS_WRITER_WAIT_END_TO_END_PORT);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, PS_WRITER_WAIT_END_TO_END_PORT + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(Pair_plugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));

        PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
        writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        writerProperty.reliability.maxBlockingTime = {1, 0};
        writerProperty.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        writerProperty.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        writerProperty.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};  // repairs within 50 ms
        writerProperty.protocol.maxHeartbeatRetries = -1;
        PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
        readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        ASSERT_NE(writerEndpoint = writing->writer(writerProperty, &writerSpy), nullptr);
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

TEST_F(PsWriterWaitEndToEndTest, TheReadersAcknowledgementsEndTheWaitAndTheirAbsenceTimesItOut) {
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

}  // namespace
}  // namespace prestest
