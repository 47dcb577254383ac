// A best-effort writer and a best-effort reader of two participants in one process, each with
// an active facade over its own UDPv4 transport, exchange small and fragmented samples on
// 127.0.0.1. The writing transport's messages are small, so that a large sample leaves as
// DATA_FRAG and the reader reassembles it.
//
// Opens sockets: runs only inside scripts/netns, where loopback is the only interface. Its ports
// are its own (ctest runs tests in parallel processes in one namespace).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commend/ber/be_reader_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "wire/transports/udpv4.h"

namespace {

// Only the last word tells the two prefixes apart, and with the entity ids below they form the
// GUIDs by which each side is told of the other.
const MIGGuidPrefix WRITING = {0x0A0B0C0D, 0x01020304, 0x00000021};
const MIGGuidPrefix READING = {0x0A0B0C0D, 0x01020304, 0x00000022};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId READER_ID = 0x00000107;
// Used twice, as the locator the reader receives on and as the address the writer sends to; the
// two must stay equal or nothing arrives.
constexpr uint32_t READER_PORT = 7911;
constexpr int32_t WRITING_MESSAGE_SIZE = 8192;

// Put in the recorder's listener by SetUp. It ignores its arguments and returns 1, so a reported
// loss adds no sample, and the test would then come up short of the expected count.
int onLostData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
               uint32_t, const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
int onCommitData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
                 const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}

// Holds the two transports as raw pointers and passes them to the participants, so the transports
// have to outlive both. The services are made on each participant's database and facade, and the
// writer and the reader learn of each other through the assertRemote calls of SetUp.
class BewUdpv4EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before a transport exists, so a skipped run opens nothing. A missing variable
        // and a value other than "1" both skip; TearDown still runs then and finds null pointers.
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        VORN_Transport_UDPv4_Property writingProperty = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        writingProperty.parent.message_size_max = WRITING_MESSAGE_SIZE;
        VORN_Transport_UDPv4_Property readingProperty = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        readingProperty.recv_socket_buffer_size = 1 << 21;  // no loss of our own making on loopback
        writingUdpv4 = VORN_Transport_UDPv4_newI(&writingProperty, nullptr, nullptr, nullptr);
        readingUdpv4 = VORN_Transport_UDPv4_newI(&readingProperty, nullptr, nullptr, nullptr);
        // Checked after both calls, so that if just one transport was made TearDown still deletes
        // it.
        ASSERT_NE(writingUdpv4, nullptr);
        ASSERT_NE(readingUdpv4, nullptr);
        CommendTestParticipantOptions writingOptions;
        writingOptions.prefix = WRITING;
        writing = std::make_unique<CommendTestParticipant>(writingUdpv4, writingOptions);
        CommendTestParticipantOptions readingOptions;
        readingOptions.prefix = READING;
        readingOptions.threadNameNumberA = 1;
        reading = std::make_unique<CommendTestParticipant>(readingUdpv4, readingOptions);
        ASSERT_TRUE(writing->ok());
        ASSERT_TRUE(reading->ok());
        writerService = COMMENDBeWriterService_new(writing->database, writing->facade, nullptr,
                                                   writing->serviceArea, writing->worker);
        readerService = COMMENDBeReaderService_new(reading->database, reading->facade, nullptr,
                                                   reading->serviceArea, reading->worker);
        ASSERT_NE(writerService, nullptr);
        ASSERT_NE(readerService, nullptr);

        // A loss would be reported; the recorder takes new samples only.
        recorder.listener()->onLostData = onLostData;
        recorder.listener()->onCommitData = onCommitData;
        COMMENDReaderProperty readerProperty;
        // Fields not set below are zero, which matters because the structure is a local without an
        // initializer.
        memset(&readerProperty, 0, sizeof(readerProperty));
        readerProperty.unicastLocatorCount = 1;
        readerProperty.unicastLocators[0] = CommendTest_locator(127, 0, 0, 1, READER_PORT);
        readerProperty.fragmentReassembly = 1;
        readerProperty.fragmentedSampleTable = {2, -1, 8, -1, -1, -1};
        REDAWeakReference readerWR;
        ASSERT_TRUE(readerService->createReader(readerService, &readerWR, READER_ID, recorder.listener(),
                                                nullptr, nullptr, &readerProperty, reading->recordArea,
                                                reading->worker));
        // Set after the assertion has passed, so that TearDown does not destroy a reader that was
        // not created.
        readerCreated = true;
        const MIGGuid writerGuid = {WRITING, WRITER_ID};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        ASSERT_TRUE(readerService->assertRemoteWriter(readerService, READER_ID, &writerGuid, &handle, nullptr,
                                                      nullptr, reading->worker));

        COMMENDWriterProperty property;
        memset(&property, 0, sizeof(property));
        property.livelinessPeriod = QAVClockTime_INFINITE;
        property.fragmentationEnabled = 1;
        property.maxAsynchronousFragmentSize = -1;
        property.jobGroupMaximalJobs = -1;
        property.transportEncapsulationInfoCount = 1;
        // Filled in here because the transport does not exist yet when the member is initialized.
        // The property points to the two fixture members, which live as long as the test.
        transportEncapsulation.transport = writingUdpv4;
        property.transportEncapsulationInfo = &transportEncapsulation;
        property.encapsulationInfoCount = 1;
        property.encapsulationInfo = &encapsulation;
        // Taken from the 8192 octets of a message this leaves at most 7680 for a fragment, so the
        // 30000 octets need at least four: three carry 23040.
        property.rtpsOverhead = 512;
        const COMMENDPresHandle writerHandle = {REDA_WEAK_REFERENCE_INVALID, 0};
        ASSERT_TRUE(writerService->createWriter(
            writerService, &writerWR, WRITER_ID, source.listener(), nullptr, nullptr, &writerHandle,
            &property, nullptr, nullptr, nullptr, nullptr, nullptr, writing->recordArea, writing->worker));
        QAVNetioLocator locator = CommendTest_locator(127, 0, 0, 1, READER_PORT);
        const QAVNetioLocatorList unicast = {1, 1, &locator};
        COMMENDBeRemoteReaderInfo info;
        memset(&info, 0, sizeof(info));
        info.unicastLocators = &unicast;
        info.filterIndex = COMMEND_FILTER_INDEX_NONE;
        const MIGGuid readerGuid = {READING, READER_ID};
        ASSERT_TRUE(writerService->assertRemoteReader(writerService, &writerWR, nullptr, &readerGuid, nullptr,
                                                      &info, writing->worker));
    }

    // A non-null writing also means a non-null reading, as SetUp makes them with no assertion in
    // between. If SetUp stopped earlier, only the transports are left to delete.
    void TearDown() override {
        if (writing != nullptr) {
            if (readerService != nullptr && readerCreated) {
                EXPECT_TRUE(readerService->destroyReader(readerService, READER_ID, reading->worker));
            }
            // Threads stop before the services are shut down and deleted, so that no receiving
            // thread is still calling into a service that is gone.
            EXPECT_TRUE(writing->stopThreads());
            EXPECT_TRUE(reading->stopThreads());
            if (writerService != nullptr) {
                writerService->shutdown(writerService, writing->worker);
                writerService->deleteService(writerService, writing->worker);
            }
            if (readerService != nullptr) {
                readerService->shutdown(readerService, reading->worker);
                readerService->deleteService(readerService, reading->worker);
            }
            // After the services are gone no sample may still be on loan from the source.
            EXPECT_EQ(source.outstandingLoans(), 0);
        }
        // The participants go first because they were built on the transports deleted below.
        writing.reset();
        reading.reset();
        for (VORN_Transport_Plugin *udpv4 : {writingUdpv4, readingUdpv4}) {
            if (udpv4 != nullptr) {
                udpv4->delete_cEA(udpv4, nullptr);
            }
        }
    }

    bool write(MIGGeneratorSample *sample) {
        const QAVClockTime now = QAVClockTime_ZERO;
        return writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, sample, &now,
                                    nullptr, nullptr, writing->worker);
    }

    VORN_Transport_Plugin *writingUdpv4 = nullptr;
    VORN_Transport_Plugin *readingUdpv4 = nullptr;
    std::unique_ptr<CommendTestParticipant> writing;
    std::unique_ptr<CommendTestParticipant> reading;
    COMMENDWriterService *writerService = nullptr;
    COMMENDReaderService *readerService = nullptr;
    bool readerCreated = false;
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    InMemorySampleSource source;
    RecordingReaderListener recorder;
    COMMENDEncapsulationInfo encapsulation = {1, 0, 0, 0, 0};
    COMMENDTransportEncapsulationInfo transportEncapsulation = {nullptr, 1, {1}};  // the writer's UDPv4
};

TEST_F(BewUdpv4EndToEndTest, SmallAndFragmentedSamplesArriveInOrder) {
    std::vector<std::string> payloads;
    for (int i = 0; i < 5; ++i) {
        payloads.push_back("sample " + std::to_string(i) + "!");  // a multiple of 4: no padding
    }
    std::string large;
    for (int i = 0; i < 30000; ++i) {
        // Multiplying by 13, which is odd, runs through 256 different octets before the pattern
        // repeats (1, 14, 27, ...), so a payload shifted by one octet no longer matches.
        large.push_back((char)(i * 13 + 1));
    }
    // Third place puts small samples on both sides, so the order check also covers small samples
    // that follow a fragmented one.
    payloads.insert(payloads.begin() + 2, large);  // fragmented: 30000 + 512 > 8192
    for (const std::string &payload : payloads) {
        ASSERT_TRUE(write(source.add(payload)));
    }
    const std::vector<RecordedSample> received = recorder.waitFor(payloads.size());
    // An assertion, since the loop below indexes received up to the number written.
    ASSERT_EQ(received.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(REDASequenceNumber_toInt64(&received[i].sequenceNumber), (int64_t)(i + 1));
        // Only the written length is compared, so octets of padding after it make no difference.
        EXPECT_EQ(received[i].payload.substr(0, payloads[i].size()), payloads[i]) << "sample " << i;
        EXPECT_EQ(received[i].writerGuid.objectId, WRITER_ID);
    }
    EXPECT_EQ(received[2].payload.size(), large.size());
}

}  // namespace
