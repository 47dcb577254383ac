// The anonymous reader service between two participants over the in-process network: the
// writing one sends DATA with its generator, the reading one's service hands each to the
// recording listener.

#include <gtest/gtest.h>

#include "commend/tests/anon_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using namespace std::string_literals;

const COMMENDPresHandle READER_HANDLE = {{nullptr, 7, 3}, 42};

class CommendAnonReaderTest : public CommendAnonFixture {
protected:
    void SetUp() override {
        CommendAnonFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        service = COMMENDAnonReaderService_new(reading->database, reading->facade, nullptr,
                                               reading->serviceArea, reading->worker);
        ASSERT_NE(service, nullptr);
        anon = reinterpret_cast<COMMENDAnonReaderService *>(service);
        const COMMENDReaderProperty property = readerProperty(7600);
        ASSERT_TRUE(service->createReader(service, &readerWR, COMMEND_TEST_READER_ID, recorder.listener(),
                                          nullptr, nullptr, &property, reading->recordArea, reading->worker));
        destination = addDestination(2, 7600);
    }

    void TearDown() override {
        if (writing != nullptr && writing->facade != nullptr) {
            QAVNetioSender_removeDestination(writing->facade->sender, nullptr, &destination, writing->worker);
        }
        if (service != nullptr) {
            // As the participant does: the facade's threads end before its services go.
            EXPECT_TRUE(reading->stopThreads());
            EXPECT_TRUE(writing->stopThreads());
            service->shutdown(service, reading->worker);
            service->deleteService(service, reading->worker);
        }
        CommendAnonFixture::TearDown();
    }

    bool assertWriter(const MIGGuid &guid) {
        const int32_t description = 0;  // required, not read
        return service->assertRemoteWriter(service, COMMEND_TEST_READER_ID, &guid, &READER_HANDLE, nullptr,
                                           &description, reading->worker);
    }

    bool assertWriterFor(uint32_t readerKey) {
        const MIGGuid guid = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
        const int32_t description = 0;
        return service->assertRemoteWriter(service, readerKey, &guid, &READER_HANDLE, nullptr, &description,
                                           reading->worker);
    }

    // One message from the participant's writer: a HEARTBEAT, then a DATA for every reader.
    void sendHeartbeatAndData(CommendTestParticipant &from, const REDAWeakReference &to) {
        MIGGenerator *generator = from.facade->generator;
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, &to, 1, 0,
                                              from.worker));
        const MIGGuid everyReader = {{0, 0, 0}, 0};
        const REDASequenceNumber one = {0, 1};
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &everyReader, COMMEND_TEST_WRITER_ID, &one, &one,
                                              nullptr, nullptr, 1, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT,
                                              from.worker));
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &everyReader, COMMEND_TEST_WRITER_ID,
                                         source.add("data"), 0, from.worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, from.worker));
    }

    COMMENDReaderService *service = nullptr;
    COMMENDAnonReaderService *anon = nullptr;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    RecordingReaderListener recorder;
    InMemorySampleSource source;
};

// Every DATA reaches the listener in arrival order, duplicates and older numbers included, with
// the inline QoS skipped to the payload, its key hash found, and a stream over it in the
// submessage's byte order.
TEST_F(CommendAnonReaderTest, EveryDataReachesTheListenerWithItsInlineQosSkipped) {
    const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    ASSERT_TRUE(assertWriter(writer));
    const std::string keyHashLittle = octets(
        {0x70, 0x00, 0x10, 0x00, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00});
    const std::string keyHashBig = octets(
        {0x00, 0x70, 0x00, 0x10, 0, 0, 0, 43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00});
    MIGGeneratorSample *first = source.add("payload one", keyHashLittle);
    MIGGeneratorSample *second = source.add("two", std::string(), 0x04);        // big-endian, no inline QoS
    MIGGeneratorSample *third = source.add("payload three", keyHashBig, 0x04);  // big-endian
    sendData(destination, {first, second});
    sendData(destination, {first, third, second});  // a duplicate and an older number again
    const std::vector<RecordedSample> samples = recorder.waitFor(5);
    ASSERT_EQ(samples.size(), 5u);
    const int64_t order[] = {1, 2, 1, 3, 2};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const RecordedSample &s = samples[i];
        EXPECT_EQ(REDASequenceNumber_toInt64(&s.sequenceNumber), order[i]);
        EXPECT_EQ(s.writerGuid.prefix.instanceId, COMMEND_TEST_WRITING_PREFIX.instanceId);
        EXPECT_EQ(s.writerGuid.objectId, COMMEND_TEST_WRITER_ID);
        EXPECT_EQ(s.handle.word, READER_HANDLE.word);
        EXPECT_EQ(s.handle.record.index, READER_HANDLE.record.index);
        EXPECT_EQ(s.missingCount, -1);
        EXPECT_EQ(s.commitSn.high, -1);
        EXPECT_EQ(s.thread.rfind("rR", 0), 0u);  // on a receive thread
    }
    // The payload is what follows the inline QoS, padding to 4 included.
    EXPECT_EQ(samples[0].payload.substr(0, 11), "payload one");
    EXPECT_EQ(samples[0].payload.size(), 12u);
    EXPECT_EQ(samples[0].inlineQos, keyHashLittle);
    EXPECT_TRUE(samples[0].hasKeyHash);
    EXPECT_EQ(samples[0].keyHash.value[3], 42);
    EXPECT_TRUE(samples[0].streamOverInlineQos);
    EXPECT_EQ(samples[1].payload, "two\0"s);
    EXPECT_TRUE(samples[1].inlineQos.empty());
    EXPECT_FALSE(samples[1].hasKeyHash);
    EXPECT_EQ(samples[3].inlineQos, keyHashBig);
    EXPECT_EQ(samples[3].keyHash.value[3], 43);
    EXPECT_TRUE(samples[3].streamOverInlineQos);
    EXPECT_EQ(samples[3].payload.substr(0, 13), "payload three");
}

// A writer never asserted for the reader has no interpreter listener: its DATA reaches
// nobody. A zero prefix stands for a writer of that id in any participant.
TEST_F(CommendAnonReaderTest, OnlyAssertedWritersReachTheReader) {
    const MIGGuid asserted = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    ASSERT_TRUE(assertWriter(asserted));
    ASSERT_TRUE(assertWriter(asserted));  // again: succeeds, one record
    EXPECT_EQ(recordCount(*reading, anon->remoteWriterCursorPerWorker), 1);
    MIGGeneratorSample *sample = source.add("data");
    sendData(destination, {sample}, 0x00000202);  // another writer of the same participant
    sendData(destination, {sample});
    std::vector<RecordedSample> samples = recorder.waitFor(1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].writerGuid.objectId, COMMEND_TEST_WRITER_ID);

    const MIGGuid anyParticipant = {{0, 0, 0}, 0x00000202};
    ASSERT_TRUE(assertWriter(anyParticipant));
    sendData(destination, {sample}, 0x00000202);
    samples = recorder.waitFor(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].writerGuid.objectId, 0x00000202u);
}

// A HEARTBEAT has no place in the anonymous protocol: dropped with a warning, and the DATA
// after it in the message still arrives.
TEST_F(CommendAnonReaderTest, HeartbeatIsDroppedWithAWarning) {
    const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    ASSERT_TRUE(assertWriter(writer));
    LogCapture capture(&QAVLog_g_maskCommend);
    sendHeartbeatAndData(*writing, destination);
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    EXPECT_TRUE(capture.contains("COMMENDAnonReaderService_onSubmessage:!expected HB\n")) << capture.text();
}

// A participant hears its own multicast HEARTBEATs: not an error, so they go without a word.
TEST_F(CommendAnonReaderTest, OwnHeartbeatIsDroppedQuietly) {
    const MIGGuid anyParticipant = {{0, 0, 0}, COMMEND_TEST_WRITER_ID};
    ASSERT_TRUE(assertWriter(anyParticipant));
    // The reading participant sends to its own locator, as its multicast comes back to it.
    struct OwnDestination {
        CommendTestParticipant &participant;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ~OwnDestination() {
            QAVNetioSender_removeDestination(participant.facade->sender, nullptr, &wr, participant.worker);
        }
    } own{*reading};
    const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, 2, 7600);
    ASSERT_TRUE(QAVNetioSender_addDestination(reading->facade->sender, nullptr, nullptr, nullptr, 0, &own.wr,
                                              nullptr, &info, reading->worker));
    LogCapture capture(&QAVLog_g_maskCommend);
    sendHeartbeatAndData(*reading, own.wr);
    const std::vector<RecordedSample> samples = recorder.waitFor(1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].writerGuid.prefix.instanceId, COMMEND_TEST_READING_PREFIX.instanceId);
    EXPECT_FALSE(capture.contains("COMMENDAnonReaderService_onSubmessage:!expected HB\n")) << capture.text();
}

TEST_F(CommendAnonReaderTest, RemovedWriterAndDestroyedReaderReceiveNoMore) {
    const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    ASSERT_TRUE(assertWriter(writer));
    MIGGeneratorSample *sample = source.add("data");
    sendData(destination, {sample});
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    EXPECT_EQ(readingTransport.receiveResourceCount(), 1);

    ASSERT_TRUE(service->removeRemoteWriter(service, COMMEND_TEST_READER_ID, &writer, reading->worker));
    EXPECT_EQ(recordCount(*reading, anon->remoteWriterCursorPerWorker), 0);
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(service->removeRemoteWriter(service, COMMEND_TEST_READER_ID, &writer, reading->worker));
    EXPECT_TRUE(capture.text().find("COMMENDAnonReaderService_removeRemoteWriter:!goto key ") !=
                std::string::npos)
        << capture.text();

    ASSERT_TRUE(assertWriter(writer));
    ASSERT_TRUE(service->destroyReader(service, COMMEND_TEST_READER_ID, reading->worker));
    EXPECT_EQ(recordCount(*reading, anon->remoteWriterCursorPerWorker), 0);
    EXPECT_EQ(recordCount(*reading, anon->readerCursorPerWorker), 0);
    // Its entry port is gone; the resource goes once the receive thread on it has let it go.
    for (int i = 0; i < 1000 && readingTransport.receiveResourceCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readingTransport.receiveResourceCount(), 0);
    // A message sent now finds no entry port; one more that is sent after it would be
    // delivered after it, were any listener left: nothing arrives.
    sendData(destination, {sample});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.samples().size(), 1u);
}

TEST_F(CommendAnonReaderTest, OperationsWithoutStateAndTheirRefusals) {
    LogCapture capture(&QAVLog_g_maskCommend);
    const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    int32_t reason = 0;
    const REDASequenceNumber sn = {0, 5};
    EXPECT_FALSE(service->setLastReceivedSn(service, &reason, COMMEND_TEST_READER_ID, &writer, 0, &sn,
                                            reading->worker));
    EXPECT_EQ(reason, 4);
    EXPECT_TRUE(capture.contains("COMMENDAnonReaderService_setLastReceivedSn:invalid operation\n"));
    EXPECT_TRUE(service->setReaderProperty(service, COMMEND_TEST_READER_ID, nullptr, reading->worker));
    REDASequenceNumber last = {9, 9};
    EXPECT_TRUE(service->getRemoteWriterStatus(service, nullptr, &last, COMMEND_TEST_READER_ID, &writer,
                                               reading->worker));
    EXPECT_EQ(last.high, 0);
    EXPECT_EQ(last.low, 0u);
    EXPECT_FALSE(service->getRemoteWriterStatus(service, nullptr, nullptr, COMMEND_TEST_READER_ID, &writer,
                                                reading->worker));
    EXPECT_EQ(service->getLocalReaderStatistics, nullptr);
    EXPECT_EQ(service->setMatchedPublicationStatistics, nullptr);

    capture.clear();
    const COMMENDReaderProperty property = readerProperty(7601);
    REDAWeakReference again;
    EXPECT_FALSE(service->createReader(service, &again, COMMEND_TEST_READER_ID, recorder.listener(), nullptr,
                                       nullptr, &property, reading->recordArea, reading->worker));
    EXPECT_TRUE(capture.contains("COMMENDAnonReaderService_createReader:!precondition\n"));
    // The refused reader's entry port (on a port of its own) went back; its resource goes once
    // the receive thread on it has let it go.
    for (int i = 0; i < 1000 && readingTransport.receiveResourceCount() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readingTransport.receiveResourceCount(), 1);
    EXPECT_FALSE(assertWriterFor(0x999));
    EXPECT_TRUE(capture.contains("COMMENDAnonReaderService_assertRemoteWriter:!precondition\n"));
}

}  // namespace
