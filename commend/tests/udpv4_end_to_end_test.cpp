// Two participants of one process, each with an active facade over its own UDPv4 transport,
// exchange samples from an anonymous writer to an anonymous reader on 127.0.0.1: pushed at
// once, and in pull mode answered to the reader's ACKNACKs with DATA and GAP. The writing side's
// transport is wrapped in a seeded dropping transport: loopback loses nothing by itself.
//
// Opens sockets: runs only inside scripts/netns, where loopback is the only interface. Every
// test has ports of its own (ctest runs them in parallel processes in one namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "commend/anonymous/anon_reader_service.h"
#include "commend/anonymous/anon_writer_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "wire/transports/udpv4.h"

namespace {

const MIGGuidPrefix WRITING = {0x0A0B0C0D, 0x01020304, 0x00000011};
const MIGGuidPrefix READING = {0x0A0B0C0D, 0x01020304, 0x00000012};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId READER_ID = 0x00000107;
constexpr MIGEntityId GAP_WATCHER_ID = 0x0000AA07;  // hears what is sent to every reader

// Records the ids of the submessages a listener is handed.
struct SubmessageWatcher {
    MIGInterpreterListener listener = {onSubmessage, this};
    std::mutex mutex;
    std::vector<int> ids;
    static int onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                            const QAVClockTime *, const void *, REDAWorker *) {
        SubmessageWatcher *self = static_cast<SubmessageWatcher *>(listener->listenerData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->ids.push_back(context->submessageId);
        return 1;
    }
    bool saw(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

// The dropping transport's seed: a failing run names it and replays its losses with it.
constexpr uint32_t DROP_SEED = 5;

class CommendUdpv4EndToEndConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        property.recv_socket_buffer_size = 1 << 20;  // no loss of our own making on loopback
        writingUdpv4 = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        readingUdpv4 = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        ASSERT_NE(writingUdpv4, nullptr);
        ASSERT_NE(readingUdpv4, nullptr);
        dropping = std::make_unique<DroppingTransport>(writingUdpv4, DROP_SEED);
        CommendTestParticipantOptions writingOptions;
        writingOptions.prefix = WRITING;
        writing = std::make_unique<CommendTestParticipant>(dropping->plugin(), writingOptions);
        CommendTestParticipantOptions readingOptions;
        readingOptions.prefix = READING;
        reading = std::make_unique<CommendTestParticipant>(readingUdpv4, readingOptions);
        ASSERT_TRUE(writing->ok());
        ASSERT_TRUE(reading->ok());

        const COMMENDAnonWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                  COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                  COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT};
        writerService = COMMENDAnonWriterService_new(writing->database, writing->facade, &serviceProperty,
                                                     writing->serviceArea, writing->worker);
        readerService = COMMENDAnonReaderService_new(reading->database, reading->facade, nullptr,
                                                     reading->serviceArea, reading->worker);
        ASSERT_NE(writerService, nullptr);
        ASSERT_NE(readerService, nullptr);
    }

    void TearDown() override {
        if (writing != nullptr) {
            EXPECT_TRUE(writing->stopThreads());
            EXPECT_TRUE(reading->stopThreads());
            if (ackDestinationAdded) {
                QAVNetioSender_removeDestination(reading->facade->sender, nullptr, &ackDestination,
                                                 reading->worker);
            }
            if (writerService != nullptr) {
                writerService->shutdown(writerService, writing->worker);
                writerService->deleteService(writerService, writing->worker);
            }
            if (readerService != nullptr) {
                readerService->shutdown(readerService, reading->worker);
                readerService->deleteService(readerService, reading->worker);
            }
            EXPECT_EQ(source.outstandingLoans(), 0);
        }
        writing.reset();
        reading.reset();
        dropping.reset();
        for (VORN_Transport_Plugin *udpv4 : {writingUdpv4, readingUdpv4}) {
            if (udpv4 != nullptr) {
                udpv4->delete_cEA(udpv4, nullptr);
            }
        }
    }

    static QAVNetioLocator loopback(uint32_t port) { return CommendTest_locator(127, 0, 0, 1, port); }

    // The anonymous reader on the port, hearing the writer.
    void startReader(uint32_t port) {
        COMMENDReaderProperty property;
        memset(&property, 0, sizeof(property));
        property.unicastLocatorCount = 1;
        property.unicastLocators[0] = loopback(port);
        REDAWeakReference readerWR;
        ASSERT_TRUE(readerService->createReader(readerService, &readerWR, READER_ID, recorder.listener(),
                                                nullptr, nullptr, &property, reading->recordArea,
                                                reading->worker));
        const MIGGuid writer = {WRITING, WRITER_ID};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        const int32_t description = 0;
        ASSERT_TRUE(readerService->assertRemoteWriter(readerService, READER_ID, &writer, &handle, nullptr,
                                                      &description, reading->worker));
    }

    void startWriter(const COMMENDAnonWriterProperty &property, uint32_t readerPort) {
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        ASSERT_TRUE(writerService->createWriter(
            writerService, &writerWR, WRITER_ID, source.listener(), nullptr, nullptr, &handle, &property,
            nullptr, nullptr, nullptr, nullptr, nullptr, writing->recordArea, writing->worker));
        QAVNetioLocator locator = loopback(readerPort);
        const QAVNetioLocatorList list = {1, 1, &locator};
        const MIGGuid reader = {READING, READER_ID};
        ASSERT_TRUE(writerService->assertRemoteReader(writerService, &writerWR, nullptr, &reader, nullptr,
                                                      &list, writing->worker));
    }

    void write(const std::string &payload) {
        ASSERT_TRUE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr,
                                         source.add(payload), nullptr, nullptr, nullptr, writing->worker));
    }

    std::set<int64_t> received() {
        std::set<int64_t> numbers;
        for (const RecordedSample &s : recorder.samples()) {
            numbers.insert(REDASequenceNumber_toInt64(&s.sequenceNumber));
        }
        return numbers;
    }

    VORN_Transport_Plugin *writingUdpv4 = nullptr;
    VORN_Transport_Plugin *readingUdpv4 = nullptr;
    std::unique_ptr<DroppingTransport> dropping;
    std::unique_ptr<CommendTestParticipant> writing;
    std::unique_ptr<CommendTestParticipant> reading;
    COMMENDWriterService *writerService = nullptr;
    COMMENDReaderService *readerService = nullptr;
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference ackDestination = REDA_WEAK_REFERENCE_INVALID;
    bool ackDestinationAdded = false;
    RecordingReaderListener recorder;
    InMemorySampleSource source;
    // A member, not a local of the test: a receive thread may still be inside its callback
    // after MIGInterpreter_remove returns (the dispatch walks a cursor started before the
    // removal), so it has to live until TearDown has stopped the reading facade's threads.
    SubmessageWatcher watcher;
};

TEST_F(CommendUdpv4EndToEndConcurrencyTest, PushedSamplesArriveInOrder) {
    startReader(21410);
    startWriter(COMMEND_ANON_WRITER_PROPERTY_DEFAULT, 21410);
    for (int i = 0; i < 5; ++i) {
        write("sample " + std::to_string(i));
    }
    const std::vector<RecordedSample> samples = recorder.waitFor(5);
    ASSERT_EQ(samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(REDASequenceNumber_toInt64(&samples[(size_t)i].sequenceNumber), i + 1);
        EXPECT_EQ(samples[(size_t)i].payload.substr(0, 8), "sample " + std::to_string(i));
    }
}

// Half of the writer's datagrams are lost; the reader asks again for what it misses until it
// has everything the writer's history holds. A number the history no longer holds is answered
// with a GAP.
TEST_F(CommendUdpv4EndToEndConcurrencyTest, PullModeRepairsLossWithDataAndGap) {
    SCOPED_TRACE(::testing::Message() << "drop seed " << DROP_SEED);
    startReader(21420);
    const MIGInterpreterListenerKey watched = {WRITING, WRITER_ID, GAP_WATCHER_ID};
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    ASSERT_TRUE(MIGInterpreter_assertListener(reading->facade->interpreter, &watched, &watcher.listener,
                                              parameter, reading->worker));
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.push = 0;
    property.broadcastPeriod = {0, 0};  // reply mode: the writer's own entry port takes the ACKNACKs
    property.replyLocatorCount = 1;
    property.replyLocators[0] = loopback(21421);
    startWriter(property, 21420);
    dropping->setDropPercent(50);
    for (int i = 0; i < 10; ++i) {
        write(std::string(100, (char)('a' + i)));
    }
    source.remove(4);  // gone from the history before anyone asked for it

    const QAVNetioLocatorInfo writerPort = CommendTest_locatorInfo(127, 0, 0, 1, 21421);
    ASSERT_TRUE(QAVNetioSender_addDestination(reading->facade->sender, nullptr, nullptr, nullptr, 0,
                                              &ackDestination, nullptr, &writerPort, reading->worker));
    ackDestinationAdded = true;
    const MIGGuid writerGuid = {WRITING, WRITER_ID};
    int32_t count = 0;
    // 4 arrives only if its first sending was not lost; the others must all arrive.
    auto missingOf = [&](const std::set<int64_t> &have) {
        std::vector<int64_t> missing;
        for (int64_t sn = 1; sn <= 10; ++sn) {
            if (sn != 4 && have.count(sn) == 0) {
                missing.push_back(sn);
            }
        }
        return missing;
    };
    // Bounded by time, not by rounds: on a loaded machine an answer can take longer than a round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !missingOf(received()).empty()) {
        MIGSequenceNumberSet request = {};
        request.base = {0, 1};
        request.numBits = 10;
        const std::set<int64_t> have = received();
        for (int64_t sn : missingOf(have)) {
            REDASequenceNumber number;
            REDASequenceNumber_fromInt64(&number, sn);
            MIGSequenceNumberSet_setBit(&request, &number, 1);
        }
        ASSERT_TRUE(COMMENDFacade_sendAck(reading->facade, nullptr, &ackDestination, 1, 0, 0, READER_ID,
                                          &writerGuid, &request, ++count, MIG_GENERATOR_ACK_KIND_ACK,
                                          reading->worker));
        recorder.waitFor(have.size() + 1, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(missingOf(received()).empty());
    EXPECT_GT(dropping->droppedCount(), 0);
    EXPECT_GT(recorder.samples().size(), 0u);
    // The GAP may have been lost too; ask until one has been seen, and the HEARTBEAT after it
    // handed over too (the receive thread may still be between the two submessages).
    auto answered = [&] {
        return watcher.saw(MIG_SUBMESSAGE_ID_GAP) && watcher.saw(MIG_SUBMESSAGE_ID_HEARTBEAT);
    };
    const auto gapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < gapDeadline && !answered()) {
        MIGSequenceNumberSet gone = {};
        gone.base = {0, 4};
        gone.numBits = 1;
        gone.bitmap[0] = 0x80000000u;
        ASSERT_TRUE(COMMENDFacade_sendAck(reading->facade, nullptr, &ackDestination, 1, 0, 0, READER_ID,
                                          &writerGuid, &gone, ++count, MIG_GENERATOR_ACK_KIND_ACK,
                                          reading->worker));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(watcher.saw(MIG_SUBMESSAGE_ID_GAP));
    EXPECT_TRUE(watcher.saw(MIG_SUBMESSAGE_ID_HEARTBEAT));  // reply mode closes each answer with one
    MIGInterpreter_remove(reading->facade->interpreter, &watched, reading->worker);
}

}  // namespace
