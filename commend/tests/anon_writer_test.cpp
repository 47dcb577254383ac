// The anonymous writer service between two participants over the in-process network. The
// writing participant (10.0.0.1) has the writer; the reading one (10.0.0.2) an anonymous reader
// whose listener records what arrives, and it sends the ACKNACKs. What goes over the network is
// read back from the network's log of datagrams.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "commend/tests/anon_fixture.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/netio_tables.h"

namespace {

constexpr uint32_t READER_PORT = 7600;
constexpr uint32_t READER_PORT_2 = 7601;
constexpr uint32_t WRITER_REPLY_PORT = 7700;
const MIGGuid READER_GUID = {COMMEND_TEST_READING_PREFIX, COMMEND_TEST_READER_ID};

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    char text[128];
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(text, sizeof(text), pattern, arguments);
    va_end(arguments);
    return text;
}

// One line per submessage of a datagram: "DATA 3", "GAP 3-4" (start, list base), "HB 1-5 f=2".
std::vector<std::string> describe(const std::string &datagram) {
    std::vector<std::string> lines;
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, datagram.data(), (int32_t)datagram.size());
    MIGSubmessage submessage;
    while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        if (!MIGSubmessageId_isEntityAddressed(submessage.submessageId)) {
            continue;
        }
        MIGSubmessageBody body;
        if (!MIGSubmessageBody_deserialize(&body, &submessage)) {
            lines.push_back("BAD");
            continue;
        }
        if (submessage.submessageId == MIG_SUBMESSAGE_ID_DATA) {
            MIGDataSubmessage data = {};
            MIGDataSubmessage_deserialize(&data, &body);
            lines.push_back(format("DATA %lld", (long long)REDASequenceNumber_toInt64(&data.writerSn)));
        } else if (submessage.submessageId == MIG_SUBMESSAGE_ID_GAP) {
            MIGGapSubmessage gap = {};
            MIGGapSubmessage_deserialize(&gap, &body);
            lines.push_back(format("GAP %lld-%lld", (long long)REDASequenceNumber_toInt64(&gap.gapStart),
                                   (long long)REDASequenceNumber_toInt64(&gap.gapList.base)));
        } else if (submessage.submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT) {
            MIGHeartbeatSubmessage heartbeat = {};
            MIGHeartbeatSubmessage_deserialize(&heartbeat, &body);
            lines.push_back(format("HB %lld-%lld f=%x",
                                   (long long)REDASequenceNumber_toInt64(&heartbeat.firstSn),
                                   (long long)REDASequenceNumber_toInt64(&heartbeat.lastSn),
                                   submessage.flags & ~MIG_SUBMESSAGE_FLAG_E));
        } else {
            lines.push_back(MIGSubmessageId_getName(submessage.submessageId));
        }
    }
    return lines;
}

class CommendAnonWriterTest : public CommendAnonFixture {
protected:
    void SetUp() override {
        CommendAnonFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const COMMENDAnonWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                  COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                  COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT};
        writerService = COMMENDAnonWriterService_new(writing->database, writing->facade, &serviceProperty,
                                                     writing->serviceArea, writing->worker);
        ASSERT_NE(writerService, nullptr);
        anonWriter = reinterpret_cast<COMMENDAnonWriterService *>(writerService);
        readerService = COMMENDAnonReaderService_new(reading->database, reading->facade, nullptr,
                                                     reading->serviceArea, reading->worker);
        ASSERT_NE(readerService, nullptr);
        COMMENDReaderProperty property = readerProperty(READER_PORT);
        property.unicastLocatorCount = 2;
        property.unicastLocators[1] = CommendTest_locator(10, 0, 0, 2, READER_PORT_2);
        REDAWeakReference readerWR;
        ASSERT_TRUE(readerService->createReader(readerService, &readerWR, COMMEND_TEST_READER_ID,
                                                recorder.listener(), nullptr, nullptr, &property,
                                                reading->recordArea, reading->worker));
        const MIGGuid writer = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        const int32_t description = 0;
        ASSERT_TRUE(readerService->assertRemoteWriter(readerService, COMMEND_TEST_READER_ID, &writer, &handle,
                                                      nullptr, &description, reading->worker));
        destinationsBefore = destinationRecords();
    }

    void TearDown() override {
        if (writerService != nullptr || readerService != nullptr) {
            EXPECT_TRUE(writing->stopThreads());
            EXPECT_TRUE(reading->stopThreads());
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
        EXPECT_EQ(source.strayReturns(), 0);
        CommendAnonFixture::TearDown();
    }

    // A pull writer in reply mode (entry port 10.0.0.1:7700) unless changed.
    static COMMENDAnonWriterProperty pullProperty() {
        COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
        property.push = 0;
        property.broadcastPeriod = {0, 0};
        property.replyLocatorCount = 1;
        property.replyLocators[0] = CommendTest_locator(10, 0, 0, 1, WRITER_REPLY_PORT);
        return property;
    }

    bool createWriter(const COMMENDAnonWriterProperty &property) {
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 5};
        return writerService->createWriter(
            writerService, &writerWR, COMMEND_TEST_WRITER_ID, source.listener(), nullptr, nullptr, &handle,
            &property, nullptr, nullptr, nullptr, nullptr, nullptr, writing->recordArea, writing->worker);
    }

    bool matchReader(const std::vector<QAVNetioLocator> &locators) {
        std::vector<QAVNetioLocator> copy = locators;
        const QAVNetioLocatorList list = {(int32_t)copy.size(), (uint32_t)copy.size(), copy.data()};
        return writerService->assertRemoteReader(writerService, &writerWR, nullptr, &READER_GUID, nullptr,
                                                 &list, writing->worker);
    }

    // Adds samples 1..count of the given payload size to the source and tells the writer.
    void history(int count, size_t payloadSize = 8) {
        for (int i = 0; i < count; ++i) {
            source.add(std::string(payloadSize, (char)('a' + i % 26)));
        }
        const REDASequenceNumber first = {0, 1};
        REDASequenceNumber last;
        REDASequenceNumber_fromInt64(&last, source.next() - 1);
        ASSERT_TRUE(writerService->firstLastSequenceNumberChanged(writerService, &writerWR, &first, &last,
                                                                  &first, &last, writing->worker));
    }

    // Sends the reading participant's ACKNACK for numbers [base, base + bits) with the given
    // set bits to the writer's reply port; with a reply locator, an INFO_REPLY_IP4 before it.
    void sendAck(int64_t base, int32_t numBits, std::vector<uint32_t> words, bool final = false,
                 const uint8_t *replyAddress = nullptr, uint32_t replyPort = 0) {
        char octets[256];
        char *cursor = octets;
        const char *end = octets + sizeof(octets);
        ASSERT_TRUE(MIGMessageHeader_serialize(&COMMEND_TEST_READING_PREFIX, &cursor, end));
        if (replyAddress != nullptr) {
            ASSERT_TRUE(MIGSubmessageHeader_serialize(MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, MIG_SUBMESSAGE_FLAG_E,
                                                      8, &cursor, end));
            const uint32_t address = (uint32_t)replyAddress[0] << 24 | (uint32_t)replyAddress[1] << 16 |
                                     (uint32_t)replyAddress[2] << 8 | replyAddress[3];
            memcpy(cursor, &address, 4);  // little-endian, as flag E says (this host's order)
            memcpy(cursor + 4, &replyPort, 4);
            cursor += 8;
        }
        MIGAckSubmessage ack = {};
        ack.readerId = COMMEND_TEST_READER_ID;
        ack.writerId = COMMEND_TEST_WRITER_ID;
        REDASequenceNumber_fromInt64(&ack.readerSnState.base, base);
        ack.readerSnState.numBits = numBits;
        for (size_t i = 0; i < words.size() && i < 8; ++i) {
            ack.readerSnState.bitmap[i] = words[i];
        }
        ack.count = ++ackCount;
        ASSERT_TRUE(MIGAckSubmessage_serialize(&ack, MIG_SUBMESSAGE_ID_ACK,
                                               MIG_SUBMESSAGE_FLAG_E | (final ? MIG_ACK_FLAG_FINAL : 0),
                                               &cursor, end));
        network.send(readingTransport.address(), writingTransport.address(), WRITER_REPLY_PORT,
                     std::string(octets, (size_t)(cursor - octets)));
    }

    // The datagrams the writing participant sent, once at least count of them went out.
    std::vector<InProcessDatagram> writerDatagrams(size_t count) {
        std::vector<InProcessDatagram> found;
        for (int i = 0; i < 1000; ++i) {
            found.clear();
            for (const InProcessDatagram &d : network.sent()) {
                if (memcmp(d.from.octets, writingTransport.address().octets, 16) == 0) {
                    found.push_back(d);
                }
            }
            if (found.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return found;
    }

    static std::vector<std::string> describeAll(const std::vector<InProcessDatagram> &datagrams) {
        std::vector<std::string> lines;
        for (const InProcessDatagram &d : datagrams) {
            for (const std::string &line : describe(d.octets)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The sender's destination records (heads and members) of the writing participant.
    int32_t destinationRecords() {
        return recordCount(*writing, writing->facade->sender->destinationCursorPerWorker);
    }

    // Events pending in the writing facade's generator for the listener.
    int pendingEvents(QAVEventGeneratorListener *listener) {
        QAVEventActiveGenerator *generator =
            reinterpret_cast<QAVEventActiveGenerator *>(writing->facade->eventGenerator);
        QAVOsapiSemaphore_take(generator->mutex, nullptr);
        int count = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&generator->pendingList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            count += REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(n)->listener == listener ? 1 : 0;
        }
        QAVOsapiSemaphore_give(generator->mutex);
        return count;
    }

    // Holds the writing facade's event thread inside an event of its own until released, so that
    // the events posted meanwhile stay pending, whatever their delay.
    struct EventThreadBlocker {
        QAVEventGeneratorListener listener = {onEvent, this};
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        static int onEvent(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *,
                           const QAVClockTime *, const QAVClockTime *, const QAVClockTime *, const void *,
                           REDAWorker *) {
            EventThreadBlocker *self = static_cast<EventThreadBlocker *>(listener->listenerData);
            std::unique_lock<std::mutex> lock(self->mutex);
            self->entered = true;
            self->changed.notify_all();
            self->changed.wait_for(lock, std::chrono::seconds(10), [&] { return self->released; });
            return 0;
        }
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    };

    void blockEventThread(EventThreadBlocker *blocker) {
        QAVEventGenerator *generator = writing->facade->eventGenerator;
        const QAVClockTime now = {0, 0};
        ASSERT_TRUE(generator->postEvent(generator, &now, &now, &blocker->listener, nullptr, 0));
        std::unique_lock<std::mutex> lock(blocker->mutex);
        ASSERT_TRUE(
            blocker->changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocker->entered; }));
    }

    COMMENDWriterService *writerService = nullptr;
    COMMENDAnonWriterService *anonWriter = nullptr;
    COMMENDReaderService *readerService = nullptr;
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    RecordingReaderListener recorder;
    InMemorySampleSource source;
    int32_t destinationsBefore = 0;
    int32_t ackCount = 0;
};

// Push mode: a written sample goes at once to every destination of the matched reader.
TEST_F(CommendAnonWriterTest, WrittenSampleReachesTheMatchedReader) {
    COMMENDAnonWriterProperty property =
        COMMEND_ANON_WRITER_PROPERTY_DEFAULT;  // push, a broadcast every 30 s
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    MIGGeneratorSample *sample = source.add("hello reader");
    ASSERT_TRUE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, sample, nullptr,
                                     nullptr, nullptr, writing->worker));
    const std::vector<RecordedSample> samples = recorder.waitFor(1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].payload, "hello reader");
    EXPECT_EQ(samples[0].writerGuid.objectId, COMMEND_TEST_WRITER_ID);
    EXPECT_EQ(REDASequenceNumber_toInt64(&samples[0].sequenceNumber), 1);
}

// An inline QoS list without its sentinel goes out with one (the reader refuses a list
// without); a sample that announces inline QoS without a buffer is refused.
TEST_F(CommendAnonWriterTest, WriteTerminatesAnUnterminatedInlineQos) {
    ASSERT_TRUE(createWriter(COMMEND_ANON_WRITER_PROPERTY_DEFAULT));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    const std::string statusInfo = octets({0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1});  // no sentinel
    MIGGeneratorSample *sample = source.add("data", statusInfo);
    ASSERT_TRUE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, sample, nullptr,
                                     nullptr, nullptr, writing->worker));
    std::vector<RecordedSample> samples = recorder.waitFor(1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].inlineQos, statusInfo + octets({0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sample->inlineQos.length, statusInfo.size());  // the sample keeps its own list

    LogCapture capture(&QAVLog_g_maskCommend);
    MIGGeneratorSample *broken = source.add("data");
    broken->flags |= MIG_DATA_FLAG_INLINE_QOS;
    EXPECT_FALSE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, broken, nullptr,
                                      nullptr, nullptr, writing->worker));
    EXPECT_TRUE(capture.contains("COMMENDAnonWriterService_write:!protocolBuffer NULL\n")) << capture.text();
}

// The copy that gets the sentinel has a fixed size: a list that fills it goes out terminated, a
// longer one is refused with a line and nothing is sent for it.
TEST_F(CommendAnonWriterTest, AnUnterminatedInlineQosIsTerminatedUpToTheBoundAndRefusedPastIt) {
    ASSERT_TRUE(createWriter(COMMEND_ANON_WRITER_PROPERTY_DEFAULT));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    const std::string statusInfo = octets({0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1});
    std::string full;
    while (full.size() < (size_t)COMMEND_ANON_WRITER_INLINE_QOS_MAX) {
        full += statusInfo;
    }
    ASSERT_EQ(full.size(), (size_t)COMMEND_ANON_WRITER_INLINE_QOS_MAX);
    const auto write = [&](MIGGeneratorSample *sample) {
        return writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, sample, nullptr,
                                    nullptr, nullptr, writing->worker);
    };
    LogCapture capture(&QAVLog_g_maskCommend);
    ASSERT_TRUE(write(source.add("at the bound", full)));
    MIGGeneratorSample *tooLong = source.add("past the bound", full + statusInfo);
    EXPECT_FALSE(write(tooLong));
    EXPECT_EQ(tooLong->inlineQos.length, full.size() + statusInfo.size());  // its own list, untouched
    ASSERT_TRUE(write(source.add("after it")));

    const std::vector<RecordedSample> samples = recorder.waitFor(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].payload, "at the bound");
    EXPECT_EQ(samples[0].inlineQos, full + octets({0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(samples[1].payload, "after it");
    char line[96];
    snprintf(line, sizeof(line), "COMMENDAnonWriterService_write:available space %d < %d\n",
             COMMEND_ANON_WRITER_INLINE_QOS_MAX, (int)(full.size() + statusInfo.size()));
    EXPECT_TRUE(capture.contains(line)) << capture.text();
}

// The broadcast event re-sends the latest sample to every destination each period; a writer
// with no sample yet sends nothing and keeps its schedule.
TEST_F(CommendAnonWriterTest, PushBroadcastResendsTheLatestSample) {
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.broadcastPeriod = {0, 20 * QAVClockTime_FRACTION_PER_MILLISECOND};
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several broadcasts without a sample
    EXPECT_TRUE(recorder.samples().empty());
    history(2);
    const std::vector<RecordedSample> samples = recorder.waitFor(3);
    ASSERT_GE(samples.size(), 3u);
    for (const RecordedSample &s : samples) {
        EXPECT_EQ(REDASequenceNumber_toInt64(&s.sequenceNumber), 2);  // the latest, again and again
    }
    EXPECT_GE(source.loansGiven(), 3);
}

// Pull mode broadcasts a final HEARTBEAT instead of a sample.
TEST_F(CommendAnonWriterTest, PullBroadcastSendsFinalHeartbeats) {
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.push = 0;
    property.broadcastPeriod = {0, 20 * QAVClockTime_FRACTION_PER_MILLISECOND};
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(3);
    // The broadcast runs on its own clock: one may go out before the history is set (announcing
    // nothing), so the test waits, bounded, for one that announces the three samples, whatever
    // came before; every HEARTBEAT it sends is final, and no DATA goes out.
    bool announced = false;
    for (int i = 0; i < 1000 && !announced; ++i) {
        for (const InProcessDatagram &d : writerDatagrams(1)) {
            for (const std::string &line : describe(d.octets)) {
                EXPECT_EQ(line.rfind("HB ", 0), 0u) << line;
                EXPECT_NE(line.find(" f=2"), std::string::npos) << line;
                announced = announced || line == "HB 1-3 f=2";
            }
        }
        network.clearSent();
        if (!announced) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(announced);
    EXPECT_TRUE(recorder.samples().empty());
}

// Liveliness HEARTBEATs (final and liveliness flags) every heartbeat period and on request;
// a new property's infinite period ends them: the pending event finds its epoch changed.
TEST_F(CommendAnonWriterTest, LivelinessHeartbeatsFollowTheHeartbeatPeriod) {
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.heartbeatPeriod = {0, 20 * QAVClockTime_FRACTION_PER_MILLISECOND};
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(2);
    const std::vector<InProcessDatagram> periodic = writerDatagrams(2);
    ASSERT_GE(periodic.size(), 2u);
    EXPECT_EQ(describe(periodic[1].octets), std::vector<std::string>({"HB 1-2 f=6"}));

    property.heartbeatPeriod = QAVClockTime_INFINITE;
    ASSERT_TRUE(writerService->setWriterProperty(writerService, &writerWR, &property, writing->worker));
    network.clearSent();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five former periods
    EXPECT_TRUE(writerDatagrams(0).empty());
    ASSERT_TRUE(writerService->assertLiveliness(writerService, &writerWR, writing->worker));
    const std::vector<InProcessDatagram> asserted = writerDatagrams(1);
    ASSERT_EQ(asserted.size(), 1u);
    EXPECT_EQ(describe(asserted[0].octets), std::vector<std::string>({"HB 1-2 f=6"}));
}

// Reply mode: the reply locators become entry ports, no event is posted, and liveliness is
// not announced.
TEST_F(CommendAnonWriterTest, ReplyModeOpensEntryPortsAndPostsNothing) {
    const int32_t resourcesBefore = writingTransport.receiveResourceCount();
    ASSERT_TRUE(createWriter(pullProperty()));
    EXPECT_EQ(writingTransport.receiveResourceCount(), resourcesBefore + 1);
    EXPECT_EQ(pendingEvents(&anonWriter->broadcastEventListener), 0);
    EXPECT_EQ(pendingEvents(&anonWriter->heartbeatEventListener), 0);
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    EXPECT_TRUE(writerService->assertLiveliness(writerService, &writerWR, writing->worker));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(writerDatagrams(0).empty());

    LogCapture capture(&QAVLog_g_maskCommend);
    REDAWeakReference group = {nullptr, 5, 5};
    EXPECT_TRUE(writerService->assertGroup(writerService, &group, &writerWR, nullptr, writing->worker));
    EXPECT_EQ(group.index, -1);
    EXPECT_TRUE(writerService->removeGroup(writerService, &group, writing->worker));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>({"COMMENDAnonWriterService_assertGroup:should not be called.\n",
                                        "COMMENDAnonWriterService_removeGroup:should not be called.\n"}));
}

// An ACKNACK that asks for every number from the first to the last is answered with those
// samples in ascending order, a GAP over the numbers the history no longer holds, and (reply
// mode) a final HEARTBEAT.
TEST_F(CommendAnonWriterTest, AcknackIsAnsweredWithDataAndGap) {
    ASSERT_TRUE(createWriter(pullProperty()));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(5);
    source.remove(3);
    sendAck(1, 5, {0xF8000000u});  // 1 to 5 missing
    const std::vector<InProcessDatagram> datagrams = writerDatagrams(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].port, READER_PORT);
    EXPECT_EQ(describe(datagrams[0].octets),
              std::vector<std::string>({"DATA 1", "DATA 2", "GAP 3-4", "DATA 4", "DATA 5", "HB 1-5 f=2"}));
    EXPECT_EQ(recorder.waitFor(4).size(), 4u);
    // 2's answer reported 4 as the next held sample: 3 is covered by the GAP, never asked for.
    EXPECT_EQ(source.requests(), std::vector<int64_t>({1, 2, 4, 5}));

    // A final ACKNACK that asks for nothing is not answered.
    network.clearSent();
    sendAck(6, 8, {0}, true);
    sendAck(5, 1, {0x80000000u});  // one that is: the previous one went first
    const std::vector<InProcessDatagram> after = writerDatagrams(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(describe(after[0].octets), std::vector<std::string>({"DATA 5", "HB 1-5 f=2"}));
    EXPECT_EQ(destinationRecords(), destinationsBefore + 2);  // the reader's; the answers' went back
}

// The answer stops at the response byte limit: the sample that crosses it is given back
// unsent. An answer of more than 32 samples goes in several messages of at most 32 DATA.
TEST_F(CommendAnonWriterTest, AnswersAreBoundedInBytesAndInLoansPerMessage) {
    ASSERT_TRUE(createWriter(pullProperty()));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(8, 1001);
    sendAck(1, 8, {0xFF000000u});
    std::vector<InProcessDatagram> datagrams = writerDatagrams(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(describe(datagrams[0].octets),
              std::vector<std::string>({"DATA 1", "DATA 2", "DATA 3", "DATA 4", "HB 1-8 f=2"}));
    // 2's answer reported 4 as the next held sample: 3 is covered by the GAP, never asked for.
    EXPECT_EQ(source.requests(), std::vector<int64_t>({1, 2, 3, 4, 5}));  // 5 lent, given back unsent

    COMMENDAnonWriterProperty big = pullProperty();
    big.responseByteLimit = 1 << 20;
    ASSERT_TRUE(writerService->setWriterProperty(writerService, &writerWR, &big, writing->worker));
    history(32, 4);  // 9 .. 40
    network.clearSent();
    sendAck(1, 40, {0xFFFFFFFFu, 0xFF000000u});
    // The writing transport takes messages of many gather entries: only the loan bound splits.
    datagrams = writerDatagrams(2);
    ASSERT_EQ(datagrams.size(), 2u);
    size_t dataCount = 0;
    for (const InProcessDatagram &d : datagrams) {
        const std::vector<std::string> lines = describe(d.octets);
        const size_t inThis = (size_t)std::count_if(
            lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("DATA", 0) == 0; });
        EXPECT_LE(inThis, 32u);
        dataCount += inThis;
    }
    EXPECT_EQ(dataCount, 40u);
    const std::vector<std::string> first = describe(datagrams[0].octets);
    const std::vector<std::string> second = describe(datagrams[1].octets);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.front(), "DATA 1");
    EXPECT_EQ(second.front(), "DATA 33");
}

// A delayed answer waits in a group record of the reply destination; a second ACKNACK from
// there before it is sent merges into it (the set with the lower base keeps its base) and
// posts no second event. The answer covers both, and the destination the record held goes
// back once it has been sent.
TEST_F(CommendAnonWriterTest, DelayedAcknacksFromOneDestinationMergeIntoOneAnswer) {
    COMMENDAnonWriterProperty property = pullProperty();
    property.responseDelay = {0, 50 * QAVClockTime_FRACTION_PER_MILLISECOND};
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(8);
    EventThreadBlocker blocker;
    blockEventThread(&blocker);
    sendAck(3, 2, {0x80000000u});  // 3
    sendAck(1, 4, {0x50000000u});  // 2 and 4, the lower base
    REDACursor *groups = static_cast<REDACursor *>(
        REDAWorker_assertObject(writing->worker, anonWriter->groupCursorPerWorker->objectPerWorker));
    MIGSequenceNumberSet pending = {};
    for (int i = 0; i < 1000; ++i) {  // until the receive thread has handled both
        ASSERT_TRUE(REDACursor_start(groups, nullptr));
        const CursorFinishGuard finishOnReturn(groups);
        if (REDACursor_gotoNext(groups)) {
            ASSERT_TRUE(
                REDACursor_copyReadWriteArea(groups, nullptr, &pending, (int32_t)sizeof(pending), 0, 0));
        }
        REDACursor_finish(groups);
        if (MIGSequenceNumberSet_count(&pending, 1) == 3) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(recordCount(*writing, anonWriter->groupCursorPerWorker), 1);
    EXPECT_EQ(pendingEvents(&anonWriter->sendDataEventListener), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&pending.base), 1);
    EXPECT_EQ(pending.bitmap[0] >> 28, 0x7u);                 // 2, 3 and 4
    EXPECT_EQ(destinationRecords(), destinationsBefore + 2);  // the record holds the reader's one more time
    EXPECT_TRUE(writerDatagrams(0).empty());

    blocker.release();
    const std::vector<InProcessDatagram> datagrams = writerDatagrams(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(describe(datagrams[0].octets),
              std::vector<std::string>({"DATA 2", "DATA 3", "DATA 4", "HB 1-8 f=2"}));
    EXPECT_EQ(recordCount(*writing, anonWriter->groupCursorPerWorker), 0);
    for (int i = 0; i < 1000 && destinationRecords() != destinationsBefore + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(destinationRecords(), destinationsBefore + 2);  // the answer's addition went back
}

// With a short delay the event thread sends the answer.
TEST_F(CommendAnonWriterTest, DelayedAnswerIsSentByTheEventThread) {
    COMMENDAnonWriterProperty property = pullProperty();
    property.responseDelay = {0, 20 * QAVClockTime_FRACTION_PER_MILLISECOND};
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(2);
    sendAck(1, 2, {0xC0000000u});
    const std::vector<RecordedSample> samples = recorder.waitFor(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(REDASequenceNumber_toInt64(&samples[0].sequenceNumber), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&samples[1].sequenceNumber), 2);
}

// The answer goes only to a locator of the matched reader: a reply locator in the message
// chooses among them, one that is none of them is not answered at.
TEST_F(CommendAnonWriterTest, AnswersGoOnlyToTheMatchedReadersLocators) {
    ASSERT_TRUE(createWriter(pullProperty()));
    ASSERT_TRUE(matchReader(
        {CommendTest_locator(10, 0, 0, 2, READER_PORT), CommendTest_locator(10, 0, 0, 2, READER_PORT_2)}));
    history(1);
    struct Case {
        const char *name;
        uint8_t address[4];
        uint32_t port;
        uint32_t expectedPort;
    };
    const Case cases[] = {
        {"reply at the second matched locator", {10, 0, 0, 2}, READER_PORT_2, READER_PORT_2},
        {"reply elsewhere: the first matched locator", {10, 0, 0, 9}, 9999, READER_PORT},
        {"reply at the reader's host, another port", {10, 0, 0, 2}, 9999, READER_PORT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        network.clearSent();
        sendAck(1, 1, {0x80000000u}, false, c.address, c.port);
        const std::vector<InProcessDatagram> datagrams = writerDatagrams(1);
        ASSERT_EQ(datagrams.size(), 1u);
        EXPECT_EQ(datagrams[0].port, c.expectedPort);
        EXPECT_EQ(datagrams[0].to.octets[15], 2);
    }
    EXPECT_EQ(destinationRecords(), destinationsBefore + 4);  // the reader's two; no reply address kept
}

// A new assertion of the remote reader replaces its destinations by the new list's.
TEST_F(CommendAnonWriterTest, ReassertedReaderKeepsOnlyItsNewLocators) {
    ASSERT_TRUE(createWriter(COMMEND_ANON_WRITER_PROPERTY_DEFAULT));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT_2)}));
    EXPECT_EQ(destinationRecords(), destinationsBefore + 2);
    ASSERT_TRUE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, source.add("x"),
                                     nullptr, nullptr, nullptr, writing->worker));
    const std::vector<InProcessDatagram> datagrams = writerDatagrams(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].port, READER_PORT_2);

    LogCapture capture(&QAVLog_g_maskCommend);
    ASSERT_TRUE(matchReader({CommendTest_locator(0, 0, 0, 0, 1, 77)}));  // a class no transport serves
    EXPECT_TRUE(
        capture.contains("COMMENDAnonWriterService_assertRemoteReader:!create reachable destination\n"))
        << capture.text();
    EXPECT_EQ(destinationRecords(), destinationsBefore);
}

// Destroying the writer gives back what it held: the remote readers' destinations, a pending
// delayed answer's destination, its entry ports; a pending event then finds nothing.
TEST_F(CommendAnonWriterTest, DestroyedWriterLeavesNothingBehind) {
    COMMENDAnonWriterProperty property = pullProperty();
    property.responseDelay = {0, 50 * QAVClockTime_FRACTION_PER_MILLISECOND};
    const int32_t resourcesBefore = writingTransport.receiveResourceCount();
    ASSERT_TRUE(createWriter(property));
    ASSERT_TRUE(matchReader({CommendTest_locator(10, 0, 0, 2, READER_PORT)}));
    history(2);
    EventThreadBlocker blocker;
    blockEventThread(&blocker);
    sendAck(1, 2, {0xC0000000u});
    for (int i = 0; i < 1000 && recordCount(*writing, anonWriter->groupCursorPerWorker) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(recordCount(*writing, anonWriter->groupCursorPerWorker), 1);
    ASSERT_TRUE(writerService->destroyWriter(writerService, COMMEND_TEST_WRITER_ID, writing->worker));
    EXPECT_EQ(recordCount(*writing, anonWriter->groupCursorPerWorker), 0);
    EXPECT_EQ(recordCount(*writing, anonWriter->remoteReaderCursorPerWorker), 0);
    EXPECT_EQ(recordCount(*writing, anonWriter->writerCursorPerWorker), 0);
    EXPECT_EQ(destinationRecords(), destinationsBefore);
    for (int i = 0; i < 1000 && writingTransport.receiveResourceCount() != resourcesBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(writingTransport.receiveResourceCount(), resourcesBefore);
    EXPECT_FALSE(writerService->write(writerService, nullptr, &writerWR, nullptr, nullptr, source.add("late"),
                                      nullptr, nullptr, nullptr, writing->worker));
    blocker.release();  // the pending answer's event finds its record gone
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(writerDatagrams(0).empty());
}

}  // namespace
