// The strict reliable reader: its window, commit points and losses as the presentation layer
// sees them, its ACKNACK and NACK_FRAG answers, fragment reassembly, its remote writers and
// what it does with hostile submessages. Messages go through MIGInterpreter_parse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commend/reader/reader_statistics.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/tests/reader_fixture.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrReaderTest : public CommendReaderFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(participant->ok());
        service = COMMENDSrReaderService_new(participant->database, participant->facade, nullptr,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
        writerProperty = CommendTest_remoteWriterProperty();
    }
    bool assertWriter() {
        return service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                           &writerProperty, participant->worker);
    }
    // Reader and writer, and the preemptive ACKNACK forgotten.
    void matched() {
        ASSERT_TRUE(createReader());
        ASSERT_TRUE(assertWriter());
        network.clearSent();
    }
    // A copy of the pair's record state.
    COMMENDSrRemoteWriterRW state() {
        COMMENDSrRemoteWriterRW rw;
        memset(&rw, 0, sizeof(rw));
        COMMENDSrReaderService *srr = reinterpret_cast<COMMENDSrReaderService *>(service);
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(participant->worker, srr->remoteWriterCursorPerWorker->objectPerWorker));
        const COMMENDSrRemoteWriterKey key = {READER, writerGuid};
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0));
        REDACursor_finish(cursor);
        return rw;
    }
    COMMENDMatchedPublicationStatistics matchedStatistics() {
        COMMENDMatchedPublicationStatistics statistics;
        memset(&statistics, 0, sizeof(statistics));
        EXPECT_TRUE(service->getMatchedPublicationStatistics(service, &statistics, &writerGuid, &readerWR, 0,
                                                             participant->worker));
        return statistics;
    }
    // filtered: each DATA carries a content filter info, as its writer filtered it.
    void data(std::initializer_list<uint32_t> sns, bool filtered = false) {
        for (uint32_t sn : sns) {
            char text[8];
            snprintf(text, sizeof(text), "s%03u", sn % 1000);
            messages.data(sn, std::string("\x00\x01\x00\x00", 4) + text,
                          filtered ? CommendWriterMessages::filteredInlineQos() : "");
        }
        send(messages);
    }
    // The calls the queue heard, as "kind sn count" for a loss and "kind sn missing" otherwise.
    std::string calls() const {
        std::string text;
        for (const CommendReaderCall &call : recorder.calls) {
            text += text.empty() ? "" : ", ";
            if (call.kind == "first") {
                text += "first " + std::to_string(call.sn.low);
            } else if (call.kind == "lost") {
                text += "lost " + std::to_string(call.sn.low) + " " + std::to_string(call.count);
            } else {
                text += call.kind + " " + std::to_string(call.sn.low) + " " + std::to_string(call.missing);
            }
        }
        return text;
    }

    COMMENDRemoteWriterProperty writerProperty;
};

TEST_F(CommendSrReaderTest, SamplesInAnyOrderAreHandedOnWithTheirMissingCountsAndCommitPoints) {
    matched();
    data({3, 1, 2});
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_EQ(news.size(), 3u);
    // 3 first: 1, 2 and 3 are counted missing; nothing commits past 1.
    EXPECT_EQ(news[0].sn.low, 3u);
    EXPECT_EQ(news[0].missing, 3);
    EXPECT_EQ(news[0].commitSn.low, 1u);
    EXPECT_EQ(news[0].data, std::string("\x00\x01\x00\x00s003", 8));
    // 1 is not above the last delivered 3: not counted; the commit point moves to 2.
    EXPECT_EQ(news[1].sn.low, 1u);
    EXPECT_EQ(news[1].missing, -1);
    EXPECT_EQ(news[1].commitSn.low, 2u);
    EXPECT_EQ(news[2].sn.low, 2u);
    EXPECT_EQ(news[2].commitSn.low, 4u);
    EXPECT_EQ(state().receiveWindow.base.low, 4u);
    const COMMENDMatchedPublicationStatistics statistics = matchedStatistics();
    EXPECT_EQ(statistics.receivedSampleCount.total, 3u);
    EXPECT_EQ(statistics.lastCommittedSn.low, 3u);
    EXPECT_EQ(statistics.missingSampleCount, 0u);
    // Clearing changes keeps the totals.
    COMMENDLocalReaderStatistics local;
    ASSERT_TRUE(service->getLocalReaderStatistics(service, &local, &readerWR, 1, participant->worker));
    EXPECT_EQ(local.receivedSampleCount.change, 3u);
    ASSERT_TRUE(service->getLocalReaderStatistics(service, &local, &readerWR, 0, participant->worker));
    EXPECT_EQ(local.receivedSampleCount.change, 0u);
    EXPECT_EQ(local.receivedSampleCount.total, 3u);
}

TEST_F(CommendSrReaderTest, ASampleCarriesTheReceptionTimeItsMessageWasStampedWith) {
    matched();
    expectReceptionTime(sendStampedAnHourLater());
}

TEST_F(CommendSrReaderTest, AFullWindowCommitsPastItsLastSequenceNumber) {
    writerProperty.windowSize = 4;
    writerProperty.ackSetSize = 4;
    matched();
    data({2, 3, 4, 1});
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_EQ(news.size(), 4u);
    // Every bit of the window {1, 4 bits} set: the commit point is base + numBits.
    EXPECT_EQ(news[3].commitSn.low, 5u);
    EXPECT_EQ(news[3].commitSn.high, 0);
    EXPECT_EQ(state().receiveWindow.base.low, 5u);
}

// A sample at the base of an otherwise empty window is marked and committed one step; one with
// numbers ahead of it, or ahead of the base, takes the general steps. Both must leave the same
// window and commit points, whatever the window's size.
TEST_F(CommendSrReaderTest, InOrderSamplesAreMarkedAtTheBaseAndCommittedOneStep) {
    struct Case {
        int32_t window;
        std::vector<uint32_t> sns;
        std::vector<uint32_t> commits;
        std::vector<int32_t> bitsSeen;  // set bits of the window the listener was handed
        uint32_t base;
        uint32_t firstWord;  // of the window afterwards
    } cases[] = {
        {1, {1, 2, 3}, {2, 3, 4}, {1, 1, 1}, 4, 0},
        {4, {1, 2, 4, 3, 5}, {2, 3, 3, 5, 6}, {1, 1, 1, 2, 1}, 6, 0},
        {-1, {1, 3, 2, 4, 6}, {2, 2, 4, 5, 5}, {1, 1, 2, 1, 1}, 5, 0x40000000u},
    };
    ASSERT_TRUE(createReader());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window);
        writerProperty.windowSize = c.window;
        writerProperty.ackSetSize = c.window;
        ASSERT_TRUE(assertWriter());
        recorder.calls.clear();
        for (uint32_t sn : c.sns) {
            data({sn});
        }
        const std::vector<CommendReaderCall> news = recorder.of("new");
        ASSERT_EQ(news.size(), c.sns.size());
        for (size_t i = 0; i < news.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sn " << c.sns[i]);
            EXPECT_EQ(news[i].commitSn.low, c.commits[i]);
            EXPECT_EQ(news[i].commitSn.high, 0);
            int bit = 0;
            EXPECT_TRUE(MIGSequenceNumberSet_getBit(&news[i].window, &bit, &news[i].sn));
            EXPECT_EQ(bit, 1);
            EXPECT_EQ(MIGSequenceNumberSet_count(&news[i].window, 1), c.bitsSeen[i]);
        }
        const COMMENDSrRemoteWriterRW rw = state();
        EXPECT_EQ(rw.receiveWindow.base.low, c.base);
        EXPECT_EQ(rw.receiveWindow.bitmap[0], c.firstWord);
        for (int32_t k = 1; k < MIG_SEQUENCE_NUMBER_SET_WORDS_MAX; ++k) {
            EXPECT_EQ(rw.receiveWindow.bitmap[k], 0u) << "word " << k;
        }
        EXPECT_EQ(matchedStatistics().lastCommittedSn.low, c.base - 1);
        ASSERT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
    }
}

TEST_F(CommendSrReaderTest, DuplicatesOutOfWindowAndRefusedSamples) {
    matched();
    data({1, 1, 0, 300});  // a duplicate, one before the window, one beyond its 256 numbers
    EXPECT_EQ(recorder.of("new").size(), 1u);
    COMMENDMatchedPublicationStatistics statistics = matchedStatistics();
    EXPECT_EQ(statistics.receivedSampleCount.total, 1u);
    EXPECT_EQ(statistics.duplicateSampleCount.total, 2u);  // 1 again and 0
    EXPECT_EQ(state().highestKnownSn.low, 300u);

    // A refused sample stays missing, is counted and is asked for again.
    recorder.accept = false;
    data({2});
    recorder.accept = true;
    EXPECT_EQ(matchedStatistics().rejectedSampleCount.total, 1u);
    EXPECT_EQ(state().receiveWindow.base.low, 2u);
    messages.heartbeat(1, 3, 1);
    send(messages);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    // The writer is known to have 300: the set spans the window's 256 numbers from 2.
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 2u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 256);
    EXPECT_EQ(sent[0].bits.size(), 256u);
    data({2});
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news.back().sn.low, 2u);
}

// The reader's own counts of DATA, duplicates and refusals equal its remote writers' together,
// whichever call reads them, and they stay once a writer is removed or after they are replaced.
TEST_F(CommendSrReaderTest, TheReaderCountsEveryWritersSamplesThroughRemovalAndReplacement) {
    matched();
    data({1, 2, 2});
    recorder.accept = false;
    data({3});
    recorder.accept = true;
    const COMMENDMatchedPublicationStatistics matched = matchedStatistics();
    ASSERT_EQ(matched.receivedSampleCount.total, 3u);  // the refused one counts as received too
    ASSERT_EQ(matched.duplicateSampleCount.total, 1u);
    ASSERT_GT(matched.receivedSampleBytes.total, 0u);
    COMMENDLocalReaderStatistics local;
    ASSERT_TRUE(service->getLocalReaderStatistics(service, &local, &readerWR, 1, participant->worker));
    EXPECT_EQ(local.receivedSampleCount.change, 3u);
    EXPECT_EQ(local.receivedSampleBytes.total, matched.receivedSampleBytes.total);
    EXPECT_EQ(local.duplicateSampleBytes.total, matched.duplicateSampleBytes.total);
    EXPECT_EQ(local.rejectedSampleCount.total, 1u);

    data({4});
    ASSERT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
    ASSERT_TRUE(service->getLocalReaderStatistics(service, &local, &readerWR, 0, participant->worker));
    EXPECT_EQ(local.receivedSampleCount.total, 4u);  // the removed writer's last sample included
    EXPECT_EQ(local.receivedSampleCount.change, 1u);

    ASSERT_TRUE(assertWriter());
    data({1});
    COMMENDLocalReaderStatistics zero;
    memset(&zero, 0, sizeof(zero));
    ASSERT_TRUE(service->setLocalReaderStatistics(service, &zero, &readerWR, participant->worker));
    ASSERT_TRUE(service->getLocalReaderStatistics(service, &local, &readerWR, 0, participant->worker));
    EXPECT_EQ(local.receivedSampleCount.total, 0u);  // what came before the replacement is gone
}

TEST_F(CommendSrReaderTest, HeartbeatWithHolesGetsAnAcknackNamingThem) {
    matched();
    data({1, 2, 3, 4, 6, 8, 9});
    recorder.freeCount = 0;
    messages.heartbeat(1, 9, 1);
    send(messages);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, MIG_SUBMESSAGE_ID_ACK);
    EXPECT_EQ(sent[0].flags & 0x02, 0);
    EXPECT_EQ(sent[0].ack.readerId, READER);
    EXPECT_EQ(sent[0].ack.writerId, WRITER);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 5u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 4);  // 5 to 8: a free count of 0 stops before 9
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(sent[0].ack.count, 2);  // the preemptive ACKNACK was 1
    COMMENDMatchedPublicationStatistics statistics = matchedStatistics();
    EXPECT_EQ(statistics.sentNackCount.total, 2u);
    EXPECT_EQ(statistics.receivedHeartbeatCount.total, 1u);

    // Nothing missing: a final ACKNACK with an empty set based past the window, counted as ACK.
    network.clearSent();
    data({5, 7});
    messages.heartbeat(1, 9, 2);
    send(messages);
    sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags & 0x02, 0x02);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 10u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 0);
    EXPECT_EQ(matchedStatistics().sentAckCount.total, 1u);

    // A final HEARTBEAT with nothing to ask for is not answered; an old count is ignored.
    network.clearSent();
    messages.heartbeat(1, 9, 3, MIG_HEARTBEAT_FLAG_FINAL).heartbeat(1, 9, 3);
    send(messages);
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(matchedStatistics().receivedHeartbeatCount.total, 4u);
}

// A plain HEARTBEAT's numbers and count in either byte order, past 32 bits; a body cut inside
// its count is refused whole.
TEST_F(CommendSrReaderTest, AHeartbeatIsReadInItsByteOrderAndACutOneIsRefused) {
    matched();
    LogCapture log(&QAVLog_g_maskCommend);
    const auto heartbeat = [this](bool bigEndian, REDASequenceNumber first, REDASequenceNumber last,
                                  int32_t count, size_t cut) {
        std::vector<char> body(8 + 20, 0);
        char *p = body.data();
        MIGOctets_storeUInt32(p, READER, 1);
        MIGOctets_storeUInt32(p + 4, WRITER, 1);
        const uint32_t fields[5] = {(uint32_t)first.high, first.low, (uint32_t)last.high, last.low,
                                    (uint32_t)count};
        for (int i = 0; i < 5; ++i) {
            MIGOctets_storeUInt32(p + 8 + 4 * i, fields[i], bigEndian ? 1 : 0);
        }
        body.resize(body.size() - cut);
        messages.raw(MIG_SUBMESSAGE_ID_HEARTBEAT, bigEndian ? 0 : MIG_SUBMESSAGE_FLAG_E, body);
        send(messages);
    };
    heartbeat(true, {1, 5}, {1, 9}, 7, 1);
    EXPECT_TRUE(
        log.contains("COMMENDSrReaderService_onSubmessage:refused HEARTBEAT from 01020304.05060708.090A0B0C "
                     "writer 0x102: its fields run past the submessage (0 more refused unlogged)\n"))
        << log.text();
    EXPECT_TRUE(recorder.of("first").empty());
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(matchedStatistics().receivedHeartbeatCount.total, 0u);

    heartbeat(true, {1, 5}, {1, 9}, 7, 0);
    ASSERT_EQ(recorder.of("first").size(), 1u);
    EXPECT_EQ(recorder.of("first")[0].sn.high, 1);
    EXPECT_EQ(recorder.of("first")[0].sn.low, 9u);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.base.high, 1);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 5u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 5);

    // An older count is not taken; a newer one is, in the other byte order.
    heartbeat(false, {1, 5}, {1, 12}, 6, 0);
    EXPECT_EQ(acks().size(), 1u);
    EXPECT_EQ(state().highestKnownSn.low, 9u);
    heartbeat(false, {1, 5}, {1, 12}, 8, 0);
    sent = acks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].ack.readerSnState.base.low, 5u);
    EXPECT_EQ(sent[1].ack.readerSnState.numBits, 8);
    EXPECT_EQ(state().highestKnownSn.high, 1);
    EXPECT_EQ(state().highestKnownSn.low, 12u);
    EXPECT_EQ(matchedStatistics().receivedHeartbeatCount.total, 3u);
}

TEST_F(CommendSrReaderTest, SuppressionHoldsBackAnswersThatAcknowledgeNothingNew) {
    readerProperty.heartbeatSuppressionDuration = {1000, 0};
    matched();
    data({1, 3});
    messages.heartbeat(1, 3, 1);
    send(messages);
    messages.heartbeat(1, 3, 2);
    send(messages);
    EXPECT_EQ(acks().size(), 1u);  // the second would repeat base 2 within the duration
    data({2});
    messages.heartbeat(1, 4, 3);
    send(messages);
    ASSERT_EQ(acks().size(), 2u);  // base 4 is new
    EXPECT_EQ(acks()[1].ack.readerSnState.base.low, 4u);
}

// Sixteenths of a second as clock time.
QAVClockTime CommendTest_sixteenths(uint32_t n) {
    return QAVClockTime{(int32_t)(n / 16), (n % 16) << 28};
}

TEST_F(CommendSrReaderTest, AnUnansweredNackIsRepeatedWithADoublingDelayUntilTheNumbersArrive) {
    struct Case {
        QAVClockTime suppression;
        QAVClockTime nackPeriod;
        std::vector<uint32_t> repeatsAt;  // in sixteenths of a second after the answered HEARTBEAT
    };
    const Case cases[] = {
        // From the suppression duration, doubling up to the NACK period.
        {CommendTest_sixteenths(1), CommendTest_sixteenths(16), {1, 3, 7, 15, 31, 47}},
        // Without a suppression duration, from a sixteenth of the NACK period.
        {QAVClockTime_ZERO, CommendTest_sixteenths(32), {2, 6, 14, 30, 62}},
        // Neither: the reader waits for the writer's next HEARTBEAT.
        {QAVClockTime_ZERO, QAVClockTime_ZERO, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "nack period " << c.nackPeriod.sec << "." << (c.nackPeriod.frac >> 28));
        TearDown();
        readerCreated = false;
        service = COMMENDSrReaderService_new(participant->database, participant->facade, nullptr,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
        recorder.calls.clear();
        readerProperty.heartbeatSuppressionDuration = c.suppression;
        readerProperty.periodicAckPeriod = c.nackPeriod;
        readerProperty.preemptiveNackDisabled = 1;  // no periodic acknowledgement beside the repeats
        matched();
        data({1, 3});
        messages.heartbeat(1, 3, 1);
        send(messages);  // answered asking for 2
        ASSERT_EQ(acks().size(), 1u);
        const QAVClockTime answered = state().lastAckTime;
        size_t expected = 1;
        for (uint32_t at : c.repeatsAt) {
            const QAVClockTime offset = CommendTest_sixteenths(at);
            const QAVClockTime tick = {0, 1};
            QAVClockTime time;
            QAVClockTime_add(&time, &answered, &offset);
            QAVClockTime justBefore;
            QAVClockTime_subtract(&justBefore, &time, &tick);
            runClockUntil(justBefore);
            ASSERT_EQ(acks().size(), expected) << "too early at " << at << "/16 s";
            runClockUntil(time);
            const std::vector<CommendSentAck> sent = acks();
            ASSERT_EQ(sent.size(), expected + 1) << "no repeat at " << at << "/16 s";
            EXPECT_EQ(sent.back().flags & 0x02, 0);
            EXPECT_EQ(sent.back().bits, (std::vector<uint32_t>{2}));
            EXPECT_EQ(sent.back().ack.count, (int32_t)expected + 1);
            ++expected;
        }
        // Once 2 is in, the reader misses nothing and the repeats end.
        data({2});
        const QAVClockTime muchLater = {answered.sec + 100, 0};
        runClockUntil(muchLater);
        EXPECT_EQ(acks().size(), expected);
        ASSERT_TRUE(pendingEvents().empty());  // none may outlive its service
        network.clearSent();
    }
}

// Under steady loss some number is always missing, so the repeats never end; a writer that
// answers them (here a repair, one sent in fragments or a GAP arrives while 2 is still lost)
// must not be asked at the long wait a silent one has earned, nor at once for the rest of an
// answer still on its way.
TEST_F(CommendSrReaderTest, AnAnsweredNackIsRepeatedAFirstWaitAfterTheAnswer) {
    struct Case {
        const char *answer;
        std::function<void()> build;  // into messages
    };
    const Case cases[] = {
        {"repair", [this] { messages.data(4, std::string("\x00\x01\x00\x00s004", 8)); }},
        {"gap", [this] { messages.gap(4, 5, 0, {}); }},
        {"fragments",
         [this] {
             const std::string sample = std::string("\x00\x01\x00\x00", 4) + "s004s004";
             messages.dataFrag(4, 1, 1, 6, sample).dataFrag(4, 2, 1, 6, sample);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        TearDown();
        readerCreated = false;
        service = COMMENDSrReaderService_new(participant->database, participant->facade, nullptr,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
        readerProperty.heartbeatSuppressionDuration = CommendTest_sixteenths(1);
        readerProperty.periodicAckPeriod = CommendTest_sixteenths(16);
        readerProperty.preemptiveNackDisabled = 1;
        matched();
        data({1, 3, 5});
        messages.heartbeat(1, 5, 1);
        send(messages);  // answered asking for 2 and 4
        ASSERT_EQ(acks().size(), 1u);
        const QAVClockTime answered = state().lastAckTime;
        const auto at = [&answered](uint32_t sixteenths) {
            const QAVClockTime offset = CommendTest_sixteenths(sixteenths);
            QAVClockTime time;
            QAVClockTime_add(&time, &answered, &offset);
            return time;
        };
        const auto justBefore = [&at](uint32_t sixteenths) {
            const QAVClockTime tick = {0, 1};
            QAVClockTime time = at(sixteenths);
            QAVClockTime_subtract(&time, &time, &tick);
            return time;
        };
        runClockUntil(at(7));  // unanswered: repeated at 1, 3 and 7, the next due at 15
        ASSERT_EQ(acks().size(), 4u);

        c.build();
        const QAVClockTime arrival = at(12);
        parse(messages.take(), &arrival);
        runClockUntil(justBefore(13));
        ASSERT_EQ(acks().size(), 4u) << "asked again before a first wait after the answer";
        runClockUntil(at(13));
        std::vector<CommendSentAck> sent = acks();
        ASSERT_EQ(sent.size(), 5u) << "not asked again a first wait after the answer";
        EXPECT_EQ(sent.back().bits, (std::vector<uint32_t>{2}));
        // Unanswered from there, the wait doubles again from the first.
        runClockUntil(justBefore(15));
        EXPECT_EQ(acks().size(), 5u);
        runClockUntil(at(15));
        EXPECT_EQ(acks().size(), 6u);

        data({2});
        runClockUntil(at(100));
        EXPECT_EQ(acks().size(), 6u);
        ASSERT_TRUE(pendingEvents().empty());
        network.clearSent();
    }
}

TEST_F(CommendSrReaderTest, AReaderWithoutRoomAsksForTheRestOnceRoomIsMadeNotAtTheNextHeartbeat) {
    readerProperty.heartbeatSuppressionDuration = CommendTest_sixteenths(1);
    readerProperty.periodicAckPeriod = {1, 0};
    readerProperty.preemptiveNackDisabled = 1;
    matched();
    COMMENDSrReaderService *srr = reinterpret_cast<COMMENDSrReaderService *>(service);
    // Room for everything: making more asks nobody.
    ASSERT_TRUE(COMMENDSrReaderService_onRoomFreed(service, READER, participant->worker));
    EXPECT_TRUE(pendingEvents().empty());

    recorder.freeCount = 0;
    data({1, 2});
    messages.heartbeat(1, 5, 1);
    send(messages);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags & 0x02, 0x02);  // full: nothing can be asked for
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 3u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 0);
    EXPECT_TRUE(pendingEvents().empty());

    // The application takes the samples: the reader asks for 3 to 5 as soon as its event runs.
    recorder.freeCount = 10;
    ASSERT_TRUE(COMMENDSrReaderService_onRoomFreed(service, READER, participant->worker));
    QAVClockTime now = QAVClockTime_ZERO;
    participant->facade->clock->getTime(participant->facade->clock, &now);
    runClockUntil(now);
    sent = acks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].flags & 0x02, 0);
    EXPECT_EQ(sent[1].bits, (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(state().flags & COMMEND_SRR_FLAG_ROOM_WANTED, 0);

    // Unanswered, it is asked again like any NACK; once 3 to 5 are in, nothing more.
    const std::vector<PendingEvent> events = pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].listener, &srr->renackListener);
    data({3, 4, 5});
    const QAVClockTime muchLater = {now.sec + 100, 0};
    runClockUntil(muchLater);
    EXPECT_EQ(acks().size(), 2u);
    EXPECT_TRUE(pendingEvents().empty());
}

TEST_F(CommendSrReaderTest, ADelayedResponseIsSentOnceByTheOnceEvent) {
    recorder.delayResponse = true;
    matched();
    data({1, 3});
    messages.heartbeat(1, 3, 1).heartbeat(1, 3, 2);
    send(messages);
    EXPECT_TRUE(acks().empty());
    std::vector<PendingEvent> events = pendingEvents();
    ASSERT_EQ(events.size(), 1u);  // the second HEARTBEAT posts nothing more
    EXPECT_EQ(fire(events[0], events[0].time), 0);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{2}));
    EXPECT_EQ(state().flags & COMMEND_SRR_FLAG_ONCE_EVENT_PENDING, 0);
}

// An event's ACKNACK (the delayed answer, and its repeat while a number is missing) goes out once
// the event has left the reader's area: sent inside it, the system call held up the receive
// thread delivering the writer's next sample and the application taking it.
TEST_F(CommendSrReaderTest, AnEventsAcknackGoesOutOnceTheEventLeftTheReadersArea) {
    recorder.delayResponse = true;
    readerProperty.heartbeatSuppressionDuration = CommendTest_sixteenths(1);
    readerProperty.periodicAckPeriod = CommendTest_sixteenths(16);
    readerProperty.preemptiveNackDisabled = 1;
    matched();
    data({1, 3});
    messages.heartbeat(1, 3, 1);
    send(messages);
    std::vector<bool> areaHeld;
    network.setSendObserver([&] {
        areaHeld.push_back(REDAWorker_holdsExclusiveArea(participant->worker, participant->recordArea) != 0);
    });
    std::vector<PendingEvent> events = pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(fire(events[0], events[0].time), 0);  // the answer, asking for 2
    ASSERT_EQ(acks().size(), 1u);
    const QAVClockTime aSecondLater = {events[0].time.sec + 1, events[0].time.frac};
    runClockUntil(aSecondLater);  // its repeats
    network.setSendObserver({});
    const std::vector<CommendSentAck> sent = acks();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1].bits, (std::vector<uint32_t>{2}));
    EXPECT_EQ(areaHeld, std::vector<bool>(sent.size(), false));
}

TEST_F(CommendSrReaderTest, HeartbeatsMoveTheWindowAndReportWhatTheWriterNoLongerHas) {
    matched();
    messages.heartbeat(10, 20, 1);
    send(messages);
    ASSERT_GE(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].kind, "commit");
    EXPECT_EQ(recorder.calls[0].sn.low, 10u);
    EXPECT_EQ(recorder.calls[0].missing, -1);
    EXPECT_EQ(recorder.calls[1].kind, "first");
    EXPECT_EQ(recorder.calls[1].sn.low, 20u);
    int32_t notFound = 1;
    REDASequenceNumber last = {};
    EXPECT_TRUE(
        service->getRemoteWriterStatus(service, &notFound, &last, READER, &writerGuid, participant->worker));
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(last.low, 20u);

    messages.heartbeat(15, 20, 2);
    send(messages);
    const std::vector<CommendReaderCall> lost = recorder.of("lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].count, 5u);
    EXPECT_EQ(lost[0].sn.low, 15u);
    EXPECT_EQ(state().receiveWindow.base.low, 15u);

    // A liveliness HEARTBEAT only reports the writer active.
    recorder.calls.clear();
    messages.heartbeat(30, 40, 3, MIG_HEARTBEAT_FLAG_LIVELINESS);
    send(messages);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].kind, "active");
    EXPECT_EQ(state().receiveWindow.base.low, 15u);
}

// A HEARTBEAT that moves the window onto samples already received commits them, and the queue
// hears the new commit point: samples that arrived before the first HEARTBEAT (a late joiner
// that missed the writer's first announcement) or beyond a loss would otherwise wait for a
// commit point that no later sample may bring, while the writer hears them acknowledged.
TEST_F(CommendSrReaderTest, AHeartbeatOntoReceivedSamplesCommitsThemForTheQueue) {
    ASSERT_TRUE(createReader());
    struct Case {
        const char *name;
        std::vector<uint32_t> heartbeatBefore;  // {first, last} of a HEARTBEAT before the samples
        std::initializer_list<uint32_t> samples;
        uint32_t first, last;  // of the HEARTBEAT
        const char *calls;     // what the queue hears of the HEARTBEAT
        uint32_t base;
    } cases[] = {
        {"before the first HEARTBEAT", {}, {9, 10, 11, 12}, 9, 12, "commit 9 -1, first 12, commit 13 0", 13},
        {"beyond a loss", {1, 4}, {6, 7}, 6, 7, "lost 6 5, commit 8 0", 8},
        // 2 and 3 were handed on: only 1 is lost here; the queue tells what becomes of them.
        {"onto samples received beyond a loss", {1, 4}, {2, 3}, 4, 4, "lost 4 1", 4},
        {"the first HEARTBEAT onto a hole", {}, {11}, 10, 12, "commit 10 -1, first 12", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(assertWriter());
        int32_t count = 1;
        if (!c.heartbeatBefore.empty()) {
            messages.heartbeat(c.heartbeatBefore[0], c.heartbeatBefore[1], count++);
            send(messages);
        }
        data(c.samples);
        recorder.calls.clear();
        messages.heartbeat(c.first, c.last, count);
        send(messages);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(state().receiveWindow.base.low, c.base);
        EXPECT_EQ(matchedStatistics().lastCommittedSn.low, c.base - 1);
        ASSERT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
        recorder.calls.clear();
    }
}

// A writer that filters for its readers sends no GAP for the numbers a filter turned away (a Fast
// DDS writer, once its history no longer holds them): what its HEARTBEAT gives up is committed, as
// a GAP would be, while the last DATA it sent carried a content filter info; lost otherwise.
TEST_F(CommendSrReaderTest, WhatAFilteringWriterNoLongerHasIsCommittedNotLost) {
    matched();
    messages.heartbeat(1, 1, 1);
    send(messages);
    data({1, 3}, true);
    recorder.calls.clear();
    messages.heartbeat(5, 5, 2);
    send(messages);
    EXPECT_EQ(calls(), "commit 5 0");
    data({5, 6});
    recorder.calls.clear();
    messages.heartbeat(9, 9, 3);
    send(messages);
    EXPECT_EQ(calls(), "lost 9 2");
    // A sample made whole from fragments, the content filter info with its first.
    const std::string sample(30, 'f');
    messages.dataFrag(9, 1, 1, 10, sample, CommendWriterMessages::filteredInlineQos())
        .dataFrag(9, 2, 2, 10, sample);
    send(messages);
    recorder.calls.clear();
    messages.heartbeat(12, 12, 4);
    send(messages);
    EXPECT_EQ(calls(), "commit 12 0");
    // The commit tells the queue what is still missing before the last sample received (13).
    data({14}, true);
    recorder.calls.clear();
    messages.heartbeat(13, 14, 5);
    send(messages);
    EXPECT_EQ(calls(), "commit 13 1");
    // A sample made whole from fragments whose inline QoS holds no content filter info.
    messages.dataFrag(16, 1, 1, 10, sample, CommendWriterMessages::keyHashInlineQos())
        .dataFrag(16, 2, 2, 10, sample);
    send(messages);
    recorder.calls.clear();
    messages.heartbeat(18, 18, 6);
    send(messages);
    EXPECT_EQ(calls(), "lost 18 3");
}

TEST_F(CommendSrReaderTest, GapsMarkSequenceNumbersIrrelevantAndCommit) {
    matched();
    data({1, 2, 3, 4});
    recorder.calls.clear();
    // gapStart 5, list base 8 with 9 set: 5, 6, 7 and 9 are irrelevant, 8 is still missing.
    messages.gap(5, 8, 2, {9});
    send(messages);
    EXPECT_EQ(state().receiveWindow.base.low, 8u);
    const std::vector<CommendReaderCall> commits = recorder.of("commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].sn.low, 8u);
    data({8});
    EXPECT_EQ(state().receiveWindow.base.low, 10u);
    COMMENDMatchedPublicationStatistics statistics = matchedStatistics();
    EXPECT_EQ(statistics.receivedGapCount.total, 1u);
    EXPECT_EQ(statistics.lastCommittedSn.low, 9u);
    // A GAP below the window only counts.
    recorder.calls.clear();
    messages.gap(2, 3, 0, {});
    send(messages);
    EXPECT_TRUE(recorder.of("commit").empty());
    EXPECT_EQ(matchedStatistics().receivedGapCount.total, 2u);
}

TEST_F(CommendSrReaderTest, FragmentsAreReassembledInAnyOrderAndMissingOnesAreNacked) {
    matched();
    std::string sample(std::string("\x00\x01\x00\x00", 4));
    for (int i = 0; sample.size() < 50; ++i) {
        sample.push_back((char)('a' + i % 26));
    }
    // Five fragments of 10; 3, 1 and 1 again arrive.
    messages.dataFrag(1, 3, 1, 10, sample).dataFrag(1, 1, 1, 10, sample).dataFrag(1, 1, 1, 10, sample);
    send(messages);
    EXPECT_TRUE(recorder.of("new").empty());

    // HEARTBEAT_FRAG up to fragment 3: indices 1 and 3 (fragments 2 and 4) are asked for, 5 is not.
    messages.heartbeatFrag(1, 3, 1);
    send(messages);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, MIG_SUBMESSAGE_ID_NACK_FRAG);
    EXPECT_EQ(sent[0].nackFrag.writerSn.low, 1u);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{2, 4}));  // missing indices 1, 3, 4 cut at index 3
    EXPECT_EQ(sent[0].nackFrag.fragmentNumberState.base.low, 2u);

    // A HEARTBEAT answers with the NACK_FRAG alone when the sample is its first.
    network.clearSent();
    messages.heartbeat(1, 1, 1);
    send(messages);
    sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, MIG_SUBMESSAGE_ID_NACK_FRAG);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{2, 4, 5}));

    messages.dataFrag(1, 4, 2, 10, sample).dataFrag(1, 2, 1, 10, sample);
    send(messages);
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].data, sample);
    EXPECT_EQ(news[0].commitSn.low, 2u);  // the same commit point a DATA 1 would give
    EXPECT_EQ(news[0].flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY), MIG_DATA_FLAG_DATA);
    EXPECT_EQ(state().receiveWindow.base.low, 2u);
}

TEST_F(CommendSrReaderTest, LegacyWritersGetFragmentIndicesInTheirNackFrags) {
    writerProperty.legacyWriter = 1;
    matched();
    const std::string sample(40, 'x');
    messages.dataFrag(1, 1, 1, 10, sample).dataFrag(1, 3, 1, 10, sample);
    messages.heartbeat(1, 1, 1);
    send(messages);
    const std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{1, 3}));
}

TEST_F(CommendSrReaderTest, ARemoteWriterStartsFromItsProperty) {
    ASSERT_TRUE(createReader());
    struct Case {
        int32_t window, set;
        REDASequenceNumber lastReceived, highestKnown;
        int32_t expectedWindow, expectedSet;
        uint32_t base, delivered, known;
    } cases[] = {
        {-1, -1, REDA_SEQUENCE_NUMBER_UNKNOWN, REDA_SEQUENCE_NUMBER_UNKNOWN, 256, 256, 1, 0, 0},
        {300, 300, {0, 41}, {0, 50}, 256, 256, 42, 41, 50},
        {64, 64, REDA_SEQUENCE_NUMBER_UNKNOWN, REDA_SEQUENCE_NUMBER_UNKNOWN, 64, 64, 1, 0, 0},
        {64, 32, REDA_SEQUENCE_NUMBER_UNKNOWN, REDA_SEQUENCE_NUMBER_UNKNOWN, 64, 32, 1, 0, 0},
    };
    for (const Case &c : cases) {
        writerProperty.windowSize = c.window;
        writerProperty.ackSetSize = c.set;
        writerProperty.lastReceivedSn = c.lastReceived;
        writerProperty.highestKnownSn = c.highestKnown;
        ASSERT_TRUE(assertWriter());
        const COMMENDSrRemoteWriterRW rw = state();
        EXPECT_EQ(rw.windowSize, c.expectedWindow);
        EXPECT_EQ(rw.ackSetSize, c.expectedSet);
        EXPECT_EQ(rw.receiveWindow.base.low, c.base);
        EXPECT_EQ(rw.receiveWindow.numBits, c.expectedWindow);
        EXPECT_EQ(rw.lastDeliveredSn.low, c.delivered);
        EXPECT_EQ(rw.highestKnownSn.low, c.known);
        EXPECT_EQ(rw.firstHeartbeatLastSn.high, -1);
        EXPECT_TRUE(rw.historicalDataPending);
        EXPECT_EQ(rw.sampleListener, &recorder.sampleListener);
        ASSERT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
    }
    // A writer of unknown state is asked for it: base 0, no bit, not final (the base a writer
    // answers with a HEARTBEAT at once, whatever it sent before this reader knew it).
    network.clearSent();
    writerProperty.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    ASSERT_TRUE(assertWriter());
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.base.high, 0);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 0u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 0);
    EXPECT_EQ(sent[0].flags & 0x02, 0);
    // Asserting again acknowledges again, zeroes the statistics and keeps a higher known number.
    writerProperty.highestKnownSn = {0, 1};
    data({2});
    ASSERT_TRUE(assertWriter());
    sent = acks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bits, (std::vector<uint32_t>{1}));
    EXPECT_EQ(matchedStatistics().receivedSampleCount.total, 0u);
    EXPECT_EQ(state().highestKnownSn.low, 2u);
}

TEST_F(CommendSrReaderTest, SetLastReceivedSnFailsWithItsReasons) {
    matched();
    LogCapture log;
    int32_t reason = -1;
    const REDASequenceNumber negative = {-2, 0};
    EXPECT_FALSE(
        service->setLastReceivedSn(service, &reason, READER, &writerGuid, 0, &negative, participant->worker));
    EXPECT_EQ(reason, 3);
    const MIGGuid unknown = {writerPrefix, 0x999};
    const REDASequenceNumber ten = {0, 10};
    EXPECT_FALSE(
        service->setLastReceivedSn(service, &reason, READER, &unknown, 0, &ten, participant->worker));
    EXPECT_EQ(reason, 3);
    EXPECT_TRUE(
        service->setLastReceivedSn(service, &reason, READER, &writerGuid, 0, &ten, participant->worker));
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(state().receiveWindow.base.low, 11u);
    EXPECT_FALSE(
        service->setLastReceivedSn(service, &reason, READER, &writerGuid, 0, &ten, participant->worker));
    EXPECT_EQ(reason, 3);  // something counts as delivered now
}

TEST_F(CommendSrReaderTest, AStartOffsetRepositionsTheWindowAtTheNextHeartbeat) {
    matched();
    int32_t reason = -1;
    const REDASequenceNumber five = {0, 5};
    ASSERT_TRUE(
        service->setLastReceivedSn(service, &reason, READER, &writerGuid, -1, &five, participant->worker));
    data({50});  // counted, not taken before the HEARTBEAT
    EXPECT_TRUE(recorder.of("new").empty());
    EXPECT_EQ(matchedStatistics().receivedSampleCount.total, 1u);
    messages.heartbeat(1, 100, 1);
    send(messages);
    EXPECT_EQ(state().receiveWindow.base.low, 96u);
    EXPECT_EQ(state().lastDeliveredSn.low, 95u);
}

TEST_F(CommendSrReaderTest, ThePeriodicAcknowledgementRunsWhileHistoricalDataIsIncomplete) {
    readerProperty.periodicAckPeriod = {1, 0};
    matched();
    std::vector<PendingEvent> events = pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    QAVClockTime later = events[0].time;
    later.sec += 5;
    QAVClockTime next = {};
    EXPECT_EQ(fire(events[0], later, &next), 1);  // the first HEARTBEAT has not come
    EXPECT_EQ(next.sec, later.sec + 1);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 0);

    // Once the data the first HEARTBEAT announced is in, the event stops.
    messages.heartbeat(1, 2, 1, MIG_HEARTBEAT_FLAG_FINAL);
    send(messages);
    data({1, 2});
    EXPECT_EQ(fire(events[0], later), 0);
    EXPECT_FALSE(state().historicalDataPending);

    // A new writer schedules it again; once the reader is destroyed it stops at its next firing.
    const MIGGuid second = {writerPrefix, 0x202};
    ASSERT_TRUE(service->assertRemoteWriter(service, READER, &second, &writerHandle, &activityHandle,
                                            &writerProperty, participant->worker));
    // Beside it waits the repeat of the NACK the final HEARTBEAT drew (the NACK period bounds it).
    events = pendingEvents();
    QAVEventGeneratorListener *periodic =
        &reinterpret_cast<COMMENDSrReaderService *>(service)->ackPeriodicListener;
    std::erase_if(events, [&](const PendingEvent &event) { return event.listener != periodic; });
    ASSERT_EQ(events.size(), 1u);  // the same reader and epoch: the posting replaced the old one
    ASSERT_TRUE(service->destroyReader(service, READER, participant->worker));
    readerCreated = false;
    EXPECT_EQ(fire(events[0], later), 0);
}

// Before any HEARTBEAT the periodic acknowledgement asks for the writer's state with an empty set
// as the preemptive one does, but from base 1 (base 0 names no sequence number, and a strict
// writer that refused the preemptive one hears this one) and acknowledging nothing
// the reader has not received, whether or not the writer's last number was known at the match.
TEST_F(CommendSrReaderTest, ThePeriodicAcknowledgementBeforeAnyHeartbeatAcknowledgesNothing) {
    struct Case {
        uint32_t writerId;
        REDASequenceNumber highestKnownSn;
        std::vector<uint32_t> asked;
    };
    const Case cases[] = {{0x102, REDA_SEQUENCE_NUMBER_UNKNOWN, {}}, {0x202, {0, 3}, {1, 2, 3}}};
    readerProperty.periodicAckPeriod = {1, 0};
    ASSERT_TRUE(createReader());
    for (const Case &c : cases) {
        const MIGGuid writer = {writerPrefix, c.writerId};
        writerProperty.highestKnownSn = c.highestKnownSn;
        ASSERT_TRUE(service->assertRemoteWriter(service, READER, &writer, &writerHandle, &activityHandle,
                                                &writerProperty, participant->worker));
    }
    network.clearSent();
    std::vector<PendingEvent> events = pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    QAVClockTime later = events[0].time;
    later.sec += 5;
    EXPECT_EQ(fire(events[0], later), 1);
    const std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writerId);
        const auto ack = std::find_if(sent.begin(), sent.end(), [&](const CommendSentAck &one) {
            return one.ack.writerId == c.writerId;
        });
        ASSERT_NE(ack, sent.end());
        EXPECT_EQ(ack->ack.readerSnState.base.high, 0);
        EXPECT_EQ(ack->ack.readerSnState.base.low, 1u);
        EXPECT_EQ(ack->bits, c.asked);
        EXPECT_EQ(ack->flags & 0x02, 0);
    }
}

TEST_F(CommendSrReaderTest, ARemoteWriterWhoseListenerCannotRegisterIsNotKept) {
    ASSERT_TRUE(createReader());
    // Another listener under the pair's interpreter key makes the registration fail.
    MIGInterpreterListener other = {COMMENDSrReaderService_onSubmessage, nullptr};
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {1};
    const MIGInterpreterListenerKey key = {writerPrefix, WRITER, READER};
    ASSERT_TRUE(MIGInterpreter_assertListener(participant->facade->interpreter, &key, &other, parameter,
                                              participant->worker));
    {
        LogCapture log(&QAVLog_g_maskCommend);
        EXPECT_FALSE(assertWriter());
    }
    int32_t notFound = 0;
    REDASequenceNumber last = {};
    {
        LogCapture quiet;
        EXPECT_FALSE(service->getRemoteWriterStatus(service, &notFound, &last, READER, &writerGuid,
                                                    participant->worker));
    }
    EXPECT_EQ(notFound, 1);
    ASSERT_TRUE(MIGInterpreter_remove(participant->facade->interpreter, &key, participant->worker));
    ASSERT_TRUE(assertWriter());
    data({1});
    EXPECT_EQ(recorder.of("new").size(), 1u);
}

TEST_F(CommendSrReaderTest, BatchesAreWindowedByBatchNumberAndAcknowledgedAsBatches) {
    matched();
    messages.dataBatch(2, 6, 4, std::string(20, 'b'));  // batch 1 (samples 1 to 5) still missing
    send(messages);
    std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].sampleCount, 5);
    EXPECT_EQ(news[0].commitSn.low, 1u);
    messages.heartbeat(1, 2, 1, 0, MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH);
    send(messages);
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, MIG_SUBMESSAGE_ID_ACK_BATCH);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{1}));
    messages.dataBatch(1, 1, 4, std::string(20, 'a'));
    send(messages);
    news = recorder.of("new");
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[1].commitSn.low, 3u);
    EXPECT_EQ(state().receiveWindow.base.low, 3u);
    EXPECT_EQ(state().nextSampleSn.low, 11u);  // after the committed batches' last sample
}

TEST_F(CommendSrReaderTest, HostileFragmentsAreRefusedWithOneLineAndWithoutHarm) {
    readerProperty.fragmentedSampleTable = {2, -1, 2, 16, 64, 16};  // pooled 64-octet samples
    matched();
    const std::string sample(60, 'y');
    const std::string line = "COMMENDSrReaderService_onSubmessage:refused ";
    const std::string from = " from 01020304.05060708.090A0B0C writer 0x102: ";
    for (const CommendHostileFragment &c : CommendTest_hostileFragments()) {
        SCOPED_TRACE(c.name);
        LogCapture log(&QAVLog_g_maskCommend);
        messages.dataFrag(1, c.start, c.count, c.fragmentSize, sample);
        send(messages);
        EXPECT_EQ(log.lines(), std::vector<std::string>{line + "DATA_FRAG" + from + c.fault +
                                                        " (0 more refused unlogged)\n"});
    }
    // Truncated submessages: a DATA_FRAG, a DATA and a HEARTBEAT_FRAG cut inside their fixed
    // parts, and a batch whose sample-information list would run past the submessage.
    const auto addressed = [](size_t size, size_t idsAt) {
        std::vector<char> body(size, 0);
        MIGOctets_storeUInt32(body.data() + idsAt, READER, 1);
        MIGOctets_storeUInt32(body.data() + idsAt + 4, WRITER, 1);
        return body;
    };
    std::vector<char> fragment = addressed(24, 4);
    fragment[2] = 28;  // octetsToInlineQos of a DATA_FRAG
    fragment[16] = 2;  // sequence number 2
    std::vector<char> data = addressed(16, 4);
    data[2] = 8;  // the inline QoS would start inside the sequence number, which is cut
    std::vector<char> batch = addressed(48, 4);
    batch[2] = 32;  // octetsToInlineQos of a DATA_BATCH: the list's length follows the fields
    batch[12] = 1;  // batch 1
    batch[20] = 1;  // first sample 1
    const uint32_t hugeInfo = 0x7ffffff0;
    memcpy(batch.data() + 36, &hugeInfo, 4);
    const struct {
        uint8_t id;
        uint8_t flags;
        std::vector<char> body;
        const char *line;
    } truncated[] = {
        // The interpreter already finds its inline QoS past the end.
        {MIG_SUBMESSAGE_ID_DATA_FRAG_X, MIG_SUBMESSAGE_FLAG_E, fragment,
         "MIGInterpreter_parse:refused DATA_FRAG from 01020304.05060708.090A0B0C: 12 octets where its fields "
         "need 20"},
        {MIG_SUBMESSAGE_ID_DATA, MIG_SUBMESSAGE_FLAG_E | MIG_DATA_FLAG_DATA, data,
         "COMMENDSrReaderService_onSubmessage:refused DATA from 01020304.05060708.090A0B0C writer 0x102: its "
         "sequence number, inline QoS or data run past "
         "the submessage"},
        {MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG, MIG_SUBMESSAGE_FLAG_E, addressed(16, 0),
         "COMMENDSrReaderService_onSubmessage:refused HEARTBEAT_FRAG from 01020304.05060708.090A0B0C writer "
         "0x102: its fields run past the submessage"},
        {MIG_SUBMESSAGE_ID_DATA_BATCH, MIG_SUBMESSAGE_FLAG_E, batch,
         "COMMENDSrReaderService_onSubmessage:refused DATA_BATCH from 01020304.05060708.090A0B0C writer "
         "0x102: its sample-information list runs past the "
         "submessage"},
    };
    for (const auto &c : truncated) {
        SCOPED_TRACE(c.line);
        LogCapture log(&QAVLog_g_maskCommend);
        messages.raw(c.id, c.flags, c.body);
        send(messages);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{c.line + std::string(" (0 more refused unlogged)\n")});
    }
    // A burst within the second gets one line of each kind, whatever the mix; the rest is
    // counted, not logged.
    LogCapture log(&QAVLog_g_maskCommend);
    for (int round = 0; round < 3; ++round) {
        messages.dataFrag(1, 0, 1, 16, sample).dataFrag(1, 4, 3, 16, sample).dataFrag(3, 1, 1, 0, sample);
        send(messages);
        for (size_t kind = 1; kind < std::size(truncated); ++kind) {
            messages.raw(truncated[kind].id, truncated[kind].flags, truncated[kind].body);
            send(messages);
        }
    }
    std::vector<std::string> named;
    for (const std::string &logged : log.lines()) {
        named.push_back(logged.substr(0, logged.find(" from ")));
    }
    EXPECT_EQ(named, (std::vector<std::string>{line + "DATA_FRAG", line + "DATA", line + "HEARTBEAT_FRAG",
                                               line + "DATA_BATCH"}))
        << log.text();
    // A sample past the pooled buffer is no refusal of the sender's; the reader still works.
    messages.dataFrag(2, 1, 1, 16, std::string(65, 'z'));
    send(messages);
    EXPECT_TRUE(recorder.of("new").empty());
    messages.dataFrag(1, 1, 4, 16, sample);
    send(messages);
    ASSERT_EQ(recorder.of("new").size(), 1u);
    EXPECT_EQ(recorder.of("new")[0].data, sample);
}

TEST_F(CommendSrReaderTest, FragmentsForAReaderThatDoesNotReassembleAreCommittedUndelivered) {
    readerProperty.fragmentReassembly = 0;
    matched();
    LogCapture log(&QAVLog_g_maskCommend);
    messages.dataFrag(1, 1, 1, 10, std::string(20, 'q'));
    send(messages);
    EXPECT_TRUE(log.contains("COMMENDSrReaderService_onSubmessage:!support fragments. Message dropped.\n"));
    EXPECT_TRUE(recorder.of("new").empty());
    ASSERT_EQ(recorder.of("commit").size(), 1u);
    EXPECT_EQ(recorder.of("commit")[0].sn.low, 2u);
}

}  // namespace

namespace {

// A remote writer none of whose unicast locators the sender can reach is reported, and its
// locators are printed as the "can't reach" block only while the reader's errors are logged.
TEST_F(CommendSrReaderTest, UnreachableWriterLocatorsArePrintedOnlyWhileErrorsAreLogged) {
    ASSERT_TRUE(createReader());
    QAVNetioLocator unreachable = CommendTest_locator(0, 0, 0, 0, 48921);
    unreachable.address.octets[9] = 0x33;
    unreachable.address.octets[10] = 0x7F;
    writerProperty.unicastLocators[0] = unreachable;
    MIGGuid writer = writerGuid;
    for (const bool errors : {true, false}) {
        SCOPED_TRACE(errors ? "errors logged" : "errors not logged");
        LogCapture capture;
        capture.preserveMask(&QAVLog_g_maskCommend);
        QAVLog_setMask(&QAVLog_g_maskCommend, 0xFFFFFFFF, errors ? QAVLog_LEVEL_ERROR : 0);
        writer.objectId += 0x100;  // a new writer each time
        service->assertRemoteWriter(service, READER, &writer, &writerHandle, &activityHandle, &writerProperty,
                                    participant->worker);
        EXPECT_EQ(capture.text().find("can't reach") != std::string::npos, errors) << capture.text();
    }
}

}  // namespace
