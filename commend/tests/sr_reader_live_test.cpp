// The strict reliable reader on an active facade: a writing participant's generator sends
// DATA and HEARTBEAT over the in-process network to the reader's entry port, the reading
// participant's receive thread runs the reader's receive path, and its ACKNACK goes back out.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commend/srr/sr_reader_service.h"
#include "commend/tests/anon_fixture.h"
#include "commend/tests/reader_fixture.h"
#include "commend/tests/support/at_exit.h"

namespace {

// Runs one exchange between two participants, each with its own worker, so the test thread only
// builds the message and then waits for results. A reader is matched with a writer, samples 1, 2
// and 4 go out followed by a heartbeat that announces 1 to 4, and the missing 3 shows in both the
// commit points and the acknowledgement. The recorder hears deliveries from the receive thread,
// and the network's record of sent datagrams yields the reply. Because that thread runs
// throughout, results are polled for, and threads are stopped before the service goes away.
constexpr uint32_t READER_PORT = 7610;
constexpr uint32_t WRITER_PORT = 7611;

class CommendSrReaderLiveTest : public CommendAnonFixture {};

TEST_F(CommendSrReaderLiveTest, AReceiveThreadDeliversSamplesAndTheReaderAnswersTheHeartbeat) {
    CommendReaderRecorder recorder;  // before the guard: the receive thread calls into it until then
    COMMENDReaderService *service = COMMENDSrReaderService_new(reading->database, reading->facade, nullptr,
                                                               reading->serviceArea, reading->worker);
    // Set up before the first assertion, so an early return from a failed ASSERT still cleans up;
    // the null check covers a service that was not created. Threads stop first, since a receive
    // thread could otherwise still be inside the service while it is deleted.
    CommendAtExit endService([&] {
        EXPECT_TRUE(reading->stopThreads());
        EXPECT_TRUE(writing->stopThreads());
        if (service != nullptr) {
            service->shutdown(service, reading->worker);
            service->deleteService(service, reading->worker);
        }
    });
    ASSERT_NE(service, nullptr);
    COMMENDReaderProperty property = readerProperty(READER_PORT);
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(service->createReader(service, &readerWR, COMMEND_TEST_READER_ID, &recorder.sampleListener,
                                      &recorder.activityListener, nullptr, &property, reading->recordArea,
                                      reading->worker));
    COMMENDRemoteWriterProperty writerProperty;
    memset(&writerProperty, 0, sizeof(writerProperty));
    // A size of -1 leaves the choice to the service, which then uses 256 numbers.
    writerProperty.windowSize = -1;
    writerProperty.ackSetSize = -1;
    writerProperty.unicastLocatorCount = 1;
    writerProperty.unicastLocators[0] = CommendTest_locator(10, 0, 0, 1, WRITER_PORT);
    // With both numbers unknown the window starts at 1.
    writerProperty.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    writerProperty.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 1};
    ASSERT_TRUE(service->assertRemoteWriter(service, COMMEND_TEST_READER_ID, &writer, &handle, &handle,
                                            &writerProperty, reading->worker));
    // Matching a writer of unknown state already sends an ACKNACK. It is dropped here, or the
    // check for exactly one answer could count it.
    network.clearSent();

    // DATA 1, 2 and 4, then a HEARTBEAT 1-4, from the writing participant's generator.
    const REDAWeakReference destination = addDestination(2, READER_PORT);
    MIGGenerator *generator = writing->facade->generator;
    ASSERT_TRUE(MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, &destination,
                                          1, 0, writing->worker));
    const MIGGuid reader = {COMMEND_TEST_READING_PREFIX, COMMEND_TEST_READER_ID};
    // Four octets of encapsulation header (little-endian CDR), then four of data.
    char payload[8] = {0, 1, 0, 0, 'a', 'b', 'c', 'd'};
    for (uint32_t sn : {1u, 2u, 4u}) {
        const REDASequenceNumber number = {0, sn};
        const VORN_Transport_Buffer data = {sizeof(payload), payload};
        MIGGeneratorSample sample;
        ASSERT_TRUE(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                           0x04, 0, nullptr, &data, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
        MIGGeneratorSamplePayload payloads[1] = {{1, sizeof(payload), payload}};
        sample.payloads = payloads;
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, COMMEND_TEST_WRITER_ID, &sample, 0,
                                         writing->worker));
    }
    const REDASequenceNumber first = {0, 1};
    const REDASequenceNumber last = {0, 4};
    // Added after the samples, so the reader already holds 1, 2 and 4 when it works out its
    // answer.
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &reader, COMMEND_TEST_WRITER_ID, &first, &last,
                                          nullptr, nullptr, 1, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT,
                                          writing->worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, writing->worker));

    ASSERT_TRUE(recorder.waitFor("new", 3));
    // The answer: everything below 3 acknowledged, 3 asked for.
    std::vector<CommendSentAck> sent;
    // Three deliveries do not prove the heartbeat was handled, so this polls every 5 ms, for about
    // 10 seconds at most.
    for (int waited = 0; waited < 10000 && sent.empty(); waited += 5) {
        std::vector<InProcessDatagram> fromReader;
        for (const InProcessDatagram &datagram : network.sent()) {
            // The record also holds the DATA message sent to the reader's port; only datagrams to
            // the writer's port can be the answer.
            if (datagram.port == WRITER_PORT) {
                fromReader.push_back(datagram);
            }
        }
        sent = CommendTest_acksIn(fromReader);
        if (sent.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 3u);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{3}));
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_GE(news.size(), 3u);
    EXPECT_EQ(news[2].sn.low, 4u);
    // The commit point is the first number not yet committed: 2 after sample 1, 3 after sample 2,
    // and still 3 after sample 4 because 3 is missing.
    EXPECT_EQ(news[2].commitSn.low, 3u);

    writing->facade->removeDestination(writing->facade, nullptr, &destination, writing->worker);
    // The reader is destroyed while its service still exists; the guard shuts the service down on
    // return.
    EXPECT_TRUE(service->destroyReader(service, COMMEND_TEST_READER_ID, reading->worker));
}

}  // namespace
