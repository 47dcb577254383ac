// What the strict reliable writer makes of its readers' ACKNACKs: acknowledgements that move the
// reader and the writer's lowest unacknowledged number, and negative acknowledgements answered
// with DATA and GAPs within the byte limit, with suppression, filters and directed samples, by
// multicast when enough readers of a group ask, and a volatile reader told what it will not get.
// The messages go through the facade's interpreter as a receive thread hands them over.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "commend/tests/srw_fixture.h"
#include "platform/tests/log_capture.h"
#include "wire/mig/entity_submessage.h"

namespace {

class CommendSrwAckTest : public CommendSrwFixture {
protected:
    // A message of the reading participant, parsed as its reception at the clock's time.
    void receive(const std::function<void(char **, const char *)> &body) {
        std::vector<char> octets(1024);
        char *cursor = octets.data();
        const char *end = octets.data() + octets.size();
        ASSERT_TRUE(MIGMessageHeader_serialize(&SRW_TEST_READER_PREFIX, &cursor, end));
        body(&cursor, end);
        octets.resize((size_t)(cursor - octets.data()));
        QAVNetioReceivedMessage message = {};
        message.descriptor.buffer = {(uint32_t)octets.size(), octets.data()};
        message.descriptor.loan_handle = -1;
        message.receptionTime = clock.now;
        MIGInterpreterContext *context =
            MIGInterpreter_getContext(participant->facade->interpreter, participant->worker);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(participant->facade->interpreter, context, &message, participant->worker);
    }

    // The soonest time the heartbeat event is pending for (infinite when it is not).
    QAVClockTime soonestHeartbeatEvent() {
        QAVClockTime soonest = QAVClockTime_INFINITE;
        for (const PendingEvent &e : pending(&srw->sendHeartbeatEventListener)) {
            soonest = QAVClockTime_compare(&e.time, &soonest) < 0 ? e.time : soonest;
        }
        return soonest;
    }

    // Fires the heartbeat event at the soonest time it is pending for; the HEARTBEATs it sent.
    int fireSoonestHeartbeat() {
        EXPECT_FALSE(pending(&srw->sendHeartbeatEventListener).empty());
        fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
        int heartbeats = 0;
        for (const std::string &line : traffic()) {
            heartbeats += line.find(" HB ") != std::string::npos ? 1 : 0;
        }
        return heartbeats;
    }

    static double secondsSinceStart(const QAVClockTime &t) {
        QAVClockTime since;
        QAVClockTime_subtract(&since, &t, &SRW_TEST_START);
        return (double)QAVClockTime_toMilliseconds(&since) / 1000.0;
    }

    // An ACKNACK of the reader to the writer: base, numBits and the missing numbers; its count the
    // next one unless given (0 to 0xFFFFFFFF).
    void ack(uint32_t readerId, int64_t base, int32_t numBits, const std::vector<int64_t> &missing = {},
             bool final = false, int64_t count = -1, uint32_t writerId = SRW_TEST_WRITER_ID) {
        MIGAckSubmessage a = {};
        a.readerId = readerId;
        a.writerId = writerId;
        a.readerSnState.base = srwSn(base);
        a.readerSnState.numBits = numBits;
        for (int64_t sn : missing) {
            const REDASequenceNumber s = srwSn(sn);
            MIGSequenceNumberSet_setBit(&a.readerSnState, &s, 1);
        }
        a.count = count >= 0 ? (int32_t)(uint32_t)count : ++counts[readerId];
        receive([&](char **cursor, const char *end) {
            ASSERT_TRUE(MIGAckSubmessage_serialize(&a, MIG_SUBMESSAGE_ID_ACK,
                                                   MIG_SUBMESSAGE_FLAG_E | (final ? MIG_ACK_FLAG_FINAL : 0),
                                                   cursor, end));
        });
    }

    // A NACK_FRAG of the reader for the sample: the fragment numbers missing.
    void nackFrag(uint32_t readerId, int64_t sn, uint32_t base, int32_t numBits,
                  const std::vector<uint32_t> &missing) {
        MIGNackFragSubmessage n = {};
        n.readerId = readerId;
        n.writerId = SRW_TEST_WRITER_ID;
        n.writerSn = srwSn(sn);
        n.fragmentNumberState.base = {0, base};
        n.fragmentNumberState.numBits = numBits;
        for (uint32_t f : missing) {
            const REDASequenceNumber s = {0, f};
            MIGSequenceNumberSet_setBit(&n.fragmentNumberState, &s, 1);
        }
        n.count = ++fragCounts[readerId];
        receive([&](char **cursor, const char *end) {
            ASSERT_TRUE(MIGNackFragSubmessage_serialize(&n, MIG_SUBMESSAGE_FLAG_E, cursor, end));
        });
    }

    // A writer whose history holds samples 1 to last (with the octets given), lowest
    // unacknowledged number lowest, and reader 0x107 on 7410.
    void writerWith(COMMENDWriterProperty p, int64_t last, int64_t lowest, size_t octets = 16,
                    SrwTestReader *description = nullptr) {
        for (int64_t i = 1; i <= last; ++i) {
            source.add(std::string(octets, (char)('a' + i % 26)));
        }
        ASSERT_TRUE(createWriter(&p, 1, last, lowest));
        SrwTestReader plain;
        ASSERT_TRUE(match(0x107, description != nullptr ? *description : plain));
        heardFrom(0x107, SRW_TEST_WRITER_ID, lowest);
        traffic();
    }

    std::map<uint32_t, int32_t> counts;
    std::map<uint32_t, int32_t> fragCounts;
};

// Acknowledgements move the reader; the only active reader moves the writer's lowest number
// (the sample listener hears of it once); an old count is ignored, a count that wrapped is new;
// counts the writer cannot trust make it ignore the acknowledgement.
TEST_F(CommendSrwAckTest, AcknowledgementsMoveTheLowestUnacknowledgedNumber) {
    writerWith(property(), 10, 8);
    ASSERT_EQ(srwInt(reader(0x107).firstUnackedSn), 8);
    ack(0x107, 11, 0, {}, true);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 11);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 11);
    ASSERT_EQ(listeners.calls().firstUnackedChanges.size(), 1u);
    EXPECT_EQ(listeners.calls().firstUnackedChanges[0].lowestUnackedSn, 11);
    EXPECT_EQ(writer().statistics.counters.receivedAckCount.total, 1);
    EXPECT_TRUE(traffic().empty());

    // An acknowledgement beyond what was written stops at the next number.
    ack(0x107, 50, 0, {}, true);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 11);
    // The same count again: not newer.
    changeReader(0x107, [](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = REDA_SEQUENCE_NUMBER_ZERO; });
    ack(0x107, 11, 0, {}, true, counts[0x107]);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 0);
    // A count that wrapped from 0xFFFFFFFF to 0 is newer.
    changeReader(0x107, [](COMMENDSrwRemoteReaderRW *r) { r->lastAckNackCount = -1; });
    ack(0x107, 11, 0, {}, true, 0);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 11);

    changeWriter([](COMMENDSrwWriterRW *w) {
        w->readersAtLowestUnackedCount = 1;
        w->readersBehindLowestUnackedCount = 1;
    });
    LogCapture capture(&QAVLog_g_maskCommend);
    ack(0x107, 11, 0, {}, true);
    EXPECT_TRUE(
        capture.contains("COMMENDSrWriterService_onSubmessage:!ACK ignored: number of active RR is 1, "
                         "but sum of RR at-or-behind is not 1\n"))
        << capture.text();
}

// The same reader matched to two writers: each ACKNACK reaches the writer it names, and only
// that writer's reader and lowest number move (the sample listener hears of each move once).
TEST_F(CommendSrwAckTest, AcknowledgementsReachTheWriterTheyName) {
    writerWith(property(), 10, 8);
    REDAWeakReference secondWR = REDA_WEAK_REFERENCE_INVALID;
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 1, 10, 8, 0x202, &secondWR));
    SrwTestReader plain;
    ASSERT_TRUE(match(0x107, plain, &secondWR));
    heardFrom(0x107, 0x202, SRW_TEST_OWED_FROM_LOWEST);
    traffic();

    ack(0x107, 10, 0, {}, true, -1, 0x202);
    EXPECT_EQ(srwInt(reader(0x107, 0x202).firstUnackedSn), 10);
    EXPECT_EQ(srwInt(writer(&secondWR).lowestUnackedSn), 10);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 8);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 8);
    EXPECT_EQ(writer().statistics.counters.receivedAckCount.total, 0);

    ack(0x107, 11, 0, {}, true);
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 11);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 11);
    EXPECT_EQ(srwInt(writer(&secondWR).lowestUnackedSn), 10);
    EXPECT_EQ(writer(&secondWR).statistics.counters.receivedAckCount.total, 1);
    const auto &changes = listeners.calls().firstUnackedChanges;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].lowestUnackedSn, 10);
    EXPECT_EQ(changes[1].lowestUnackedSn, 11);

    // A reader whose reference to its writer no longer leads anywhere still reaches it by key.
    REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const CursorFinishGuard finish(cursor);
    ASSERT_TRUE(gotoReader(cursor, 0x107, 0x202));
    const_cast<COMMENDSrwRemoteReaderRO *>(
        static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor)))
        ->writerRecord = REDA_WEAK_REFERENCE_INVALID;
    REDACursor_finish(cursor);
    ack(0x107, 11, 0, {}, true, -1, 0x202);
    EXPECT_EQ(srwInt(writer(&secondWR).lowestUnackedSn), 11);
}

// A reader that went silent becomes active again with its next acknowledgement.
// A reader's first ACKNACK is taken whatever its count: a peer that asks before it knows the
// writer's samples sends count 0 (and repeats it until answered), and the writer answers it.
TEST_F(CommendSrwAckTest, FirstAckNackWithCountZeroIsAnswered) {
    writerWith(property(), 3, 1);
    ack(0x107, 1, 0, {}, false, 0);
    EXPECT_EQ(writer().statistics.counters.receivedNackCount.total, 1);
    EXPECT_FALSE(traffic().empty());
    // Repeated, the same count is old.
    ack(0x107, 1, 0, {}, false, 0);
    EXPECT_EQ(writer().statistics.counters.receivedNackCount.total, 1);
}

TEST_F(CommendSrwAckTest, SilentReaderIsActiveAgainWhenHeard) {
    writerWith(property(), 10, 11);
    changeReader(0x107, [](COMMENDSrwRemoteReaderRW *r) { r->state &= ~COMMEND_SRW_READER_STATE_ACTIVE; });
    changeWriter([](COMMENDSrwWriterRW *w) {
        w->activeReaderCount = 0;
        w->inactiveReaderCount = 1;
        w->readersAtLowestUnackedCount = 0;
    });
    ack(0x107, 11, 0, {}, true);
    EXPECT_NE(reader(0x107).state & COMMEND_SRW_READER_STATE_ACTIVE, 0u);
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(w.activeReaderCount, 1);
    EXPECT_EQ(w.inactiveReaderCount, 0);
    EXPECT_EQ(w.readersAtLowestUnackedCount, 1);
    ASSERT_EQ(listeners.calls().activeReaders.size(), 1u);
    EXPECT_EQ(listeners.calls().activeReaders[0].word, 0x107);
}

// A volatile reader that reports less than it acknowledged gets a GAP up to the lowest
// unacknowledged number and a final HEARTBEAT, and no other response; a durable one becomes a
// late joiner again.
TEST_F(CommendSrwAckTest, ReaderFallingBackIsToldWhatItWillNotGet) {
    writerWith(property(), 10, 8);
    ack(0x107, 3, 0);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: GAP 3-8 r=107", "7410: HB 1-10 f=2 n=2 r=107"}));
    EXPECT_EQ(reader(0x107).repairPending, 0);  // back at the lowest number
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 8);

    SrwTestReader durable;
    durable.unicast[0] = CommendTest_locator(10, 0, 0, 2, 7411);
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
    ASSERT_TRUE(match(0x207, durable));
    ack(0x207, 11, 0, {}, true);
    changeWriter([](COMMENDSrwWriterRW *w) { w->lateJoinerEventScheduled = 0; });
    traffic();
    ack(0x207, 4, 0, {}, true);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(reader(0x207).lateJoiner, 1);
    EXPECT_EQ(reader(0x207).repairPending, 1);
    EXPECT_EQ(pending(&srw->sendLateJoinerHeartbeatEventListener).size(), 1u);
}

// An ACKNACK of base 0 (a peer's preemptive one, before it heard of any sample) reports less than
// the reader was counted to have: the GAP that answers it never starts below 1, the first number
// there is. Before anything is written the HEARTBEAT goes alone.
TEST_F(CommendSrwAckTest, AnAckNackOfBaseZeroGetsNoGapBelowOne) {
    struct Case {
        const char *name;
        uint32_t writerKey;
        int64_t last;
        int64_t lowest;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"nothing written", 0x301, 0, 1, {"7410: HB 1-0 f=2 n=2 r=107"}},
        {"samples written", 0x302, 10, 8, {"7410: GAP 1-8 r=107", "7410: HB 1-10 f=2 n=2 r=107"}},
    };
    for (int i = 1; i <= 10; ++i) {
        source.add("s");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const COMMENDWriterProperty p = property();
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(createWriter(&p, 1, c.last, c.lowest, c.writerKey, &wr));
        SrwTestReader plain;
        ASSERT_TRUE(match(0x107, plain, &wr));
        heardFrom(0x107, c.writerKey, SRW_TEST_OWED_FROM_LOWEST);
        traffic();
        ack(0x107, 0, 0, {}, false, -1, c.writerKey);
        EXPECT_EQ(traffic(), c.sent);
    }
}

// The response walks on past samples the reader's writer-side filter rejects and samples
// directed to another reader, with a GAP for each; a sample its filter passed carries the
// reader's signature, one whose filter was not evaluated none.
TEST_F(CommendSrwAckTest, RepairsKeepFiltersAndDirectedSamples) {
    SrwTestReader filtered;
    filtered.property.filterIndex = 1;
    memset(filtered.property.filterSignature, 7, 16);
    writerWith(property(), 6, 1, 16, &filtered);
    source.setFilterMasks(4, 0x2, 0);
    source.setFilterMasks(5, 0, 0x2);
    // Sample 3 was for another reader (the history keeps the descriptor the write had).
    MIGGeneratorSample *directed = nullptr;
    {
        COMMENDWriterSampleListener *l = source.listener();
        int32_t found = 0;
        REDASequenceNumber a, b, c, d;
        const REDASequenceNumber three = srwSn(3);
        ASSERT_TRUE(l->onDataRequest(l, &directed, &found, &a, &b, &c, &d, nullptr, &writerHandle, &three,
                                     COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, participant->worker));
        ASSERT_EQ(found, 1);
        directed->directedReaderGuid = srwReaderGuid(0x207);
        l->onDataLoanFinish(l, directed, &writerHandle, participant->worker);
    }
    ack(0x107, 2, 4, {2, 3, 4, 5});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 2 r=107 cfi=1/80000000", "7410: GAP 3-4 r=107",
                                                   "7410: GAP 4-5 r=107", "7410: DATA 5 r=107",
                                                   "7410: HB 1-6 f=0 n=2 r=107"}));
    const COMMENDSrwRemoteReaderRW r = reader(0x107);
    EXPECT_EQ(r.statistics.counters.filteredSampleCount.total, 1);
    EXPECT_EQ(r.statistics.counters.repairedSampleCount.total, 2);
    EXPECT_EQ(r.statistics.counters.sentGapCount.total, 2);
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A reader that answers every HEARTBEAT it gets is never given up, however many heartbeat
// events (four per period here) find it behind between two of its answers; once it falls
// silent it is, after its retries' worth of periods.
TEST_F(CommendSrwAckTest, AReaderThatAnswersEveryHeartbeatIsNeverGivenUp) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {1, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 2;
    writerWith(p, 10, 1);
    int32_t answered = 0;
    uint32_t ms = 0;
    for (; ms <= 20000; ms += 250) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(ms));
        ASSERT_EQ(call(&srw->sendHeartbeatEventListener, clock.now, 1, nullptr), 1);
        bool heartbeatSent = false;
        for (const std::string &sent : traffic()) {
            heartbeatSent = heartbeatSent || sent.find("HB ") != std::string::npos;
        }
        if (heartbeatSent) {
            ack(0x107, 3, 0);  // stuck at 3: its repairs never arrive
            traffic();         // the response, not a HEARTBEAT of the event
            ++answered;
        }
    }
    EXPECT_GE(answered, 15);
    EXPECT_TRUE(listeners.calls().inactiveReaders.empty());
    EXPECT_EQ(writer().activeReaderCount, 1);
    // Silent from here: the follow-ups of its last request count no retry; then given up within
    // (2 + 1) periods of HEARTBEATs that do and a few events.
    for (const uint32_t end = ms + 10000; ms <= end && listeners.calls().inactiveReaders.empty(); ms += 250) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(ms));
        call(&srw->sendHeartbeatEventListener, clock.now, 1, nullptr);
    }
    EXPECT_EQ(listeners.calls().inactiveReaders.size(), 1u);
}

// A sample the synchronous writer cannot send (larger than one message) is answered with a GAP
// in its place, and the walk goes on: the reader moves past it instead of asking for it at every
// HEARTBEAT.
TEST_F(CommendSrwAckTest, ASampleTooLargeToResendIsAnsweredWithAGap) {
    source.add("one");
    source.add(std::string(65000 - 512 + 1, 'x'));
    source.add("three");
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 1, 3, 1));
    SrwTestReader plain;
    ASSERT_TRUE(match(0x107, plain));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    traffic();
    LogCapture capture(&QAVLog_g_maskCommend);
    ack(0x107, 1, 3, {1, 2, 3});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 1 r=107", "7410: GAP 2-3 r=107",
                                                   "7410: DATA 3 r=107", "7410: HB 1-3 f=0 n=2 r=107"}));
    EXPECT_NE(capture.text().find("asynchronous publish mode"), std::string::npos) << capture.text();
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A request that starts below every sequence number (a negative base, which only a broken or
// hostile reader sends) is an invalid submessage: it is refused where it is read, and nothing
// answers it.
TEST_F(CommendSrwAckTest, RequestBelowEveryNumberIsRefused) {
    SrwTestReader durable;  // a reader served from the history keeps its request
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
    writerWith(property(), 10, 1, 16, &durable);
    const int64_t lowest = INT64_MIN + 1;
    ack(0x107, lowest, 3, {lowest, lowest + 1, lowest + 2});
    EXPECT_EQ(traffic(), std::vector<std::string>());
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Within nackSuppressionDuration of a response, a request for the same first number (or an
// earlier one) is not answered; one for a later number is.
TEST_F(CommendSrwAckTest, RepeatedRequestsAreSuppressedForAWhile) {
    COMMENDWriterProperty p = property();
    p.nackSuppressionDuration = {1, 0};
    writerWith(p, 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    clock.now = at(0);
    ack(0x107, 7, 1, {7});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));
    clock.now = at(500);
    ack(0x107, 7, 1, {7});
    EXPECT_TRUE(traffic().empty());
    ack(0x107, 9, 1, {9});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=3 r=107"}));
    clock.now = at(1600);
    ack(0x107, 9, 1, {9});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=4 r=107"}));
}

// Within the duration, only the numbers resent since it began are held back: a request that
// also asks for a number not resent gets that number at once (though its first number was
// resent), and one whose first number moved on gets none of what was resent already. Once the
// duration is over, everything asked for is answered again.
TEST_F(CommendSrwAckTest, SuppressionHoldsBackOnlyWhatWasResent) {
    COMMENDWriterProperty p = property();
    p.nackSuppressionDuration = {1, 0};
    writerWith(p, 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    struct Step {
        uint32_t ms;
        std::vector<int64_t> missing;
        std::vector<std::string> sent;
    };
    const Step steps[] = {
        {0, {7, 8}, {"7410: DATA 7 r=107", "7410: DATA 8 r=107", "7410: HB 1-10 f=0 n=2 r=107"}},
        {100, {7, 9}, {"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=3 r=107"}},
        {200, {8, 9, 10}, {"7410: DATA 10 r=107", "7410: HB 1-10 f=0 n=4 r=107"}},
        {300, {8, 9, 10}, {}},
        {1100, {8, 9}, {"7410: DATA 8 r=107", "7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=5 r=107"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.ms);
        clock.now = at(step.ms);
        ack(0x107, step.missing.front(), (int32_t)(step.missing.back() - step.missing.front() + 1),
            step.missing);
        EXPECT_EQ(traffic(), step.sent);
    }
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// With no suppression configured, a resend is held back only from a request that cannot have seen
// it: one that arrives sooner after the resend than the reader ever took to answer a HEARTBEAT.
// How long a lost repair took to show (3 s here, the reader's next answer) holds nothing back: a
// request that comes later than the reader's quickest answer has seen the repair was lost.
TEST_F(CommendSrwAckTest, WithoutSuppressionOnlyARequestThatCannotHaveSeenTheResendIsHeldBack) {
    writerWith(property(), 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    struct Step {
        uint32_t ms;
        int64_t base;
        std::vector<int64_t> missing;
        std::vector<std::string> sent;
    };
    const Step steps[] = {
        {0, 7, {7}, {"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=2 r=107"}},
        {2, 7, {7}, {"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=3 r=107"}},     // answered in 2 ms: 7 lost
        {3000, 9, {9}, {"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=4 r=107"}},  // 7 in 3 s later
        {3003, 9, {9}, {"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=5 r=107"}},  // seen it, and 9 lost
        {3004, 9, {9}, {}},  // sent 1 ms after the resend, before it could arrive
        {3006, 9, {9, 10}, {"7410: DATA 9 r=107", "7410: DATA 10 r=107", "7410: HB 1-10 f=0 n=6 r=107"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.ms);
        clock.now = at(step.ms);
        ack(0x107, step.base, (int32_t)(step.missing.back() - step.base + 1), step.missing);
        EXPECT_EQ(traffic(), step.sent);
    }
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A reader being repaired that does not answer (the repair or the answer to its HEARTBEAT lost)
// is asked again 10 ms after the repair, not a heartbeat period later, and again at that delay
// twice more before it doubles to 20 ms for three follow-ups, then 40 ms: under heavy loss most
// HEARTBEATs or their answers are lost, and a delay that doubled at each would soon leave an
// answering reader waiting. These HEARTBEATs count no retry; each request starts the delay again
// (at 10 ms, or twice the reader's quickest answer when that is longer), and a reader that has
// everything is no longer asked: the event goes back to the heartbeat period.
TEST_F(CommendSrwAckTest, AReaderBeingRepairedThatDoesNotAnswerIsAskedAgainSoon) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    writerWith(p, 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    // The heartbeat event is pending once, at ms (to 10 microseconds: times are binary fractions).
    const auto nextHeartbeatEventAt = [&](uint32_t ms) {
        const std::vector<PendingEvent> events = pending(&srw->sendHeartbeatEventListener);
        if (events.size() != 1) {
            return false;
        }
        QAVClockTime off;
        const QAVClockTime expected = at(ms);
        if (QAVClockTime_compare(&events[0].time, &expected) >= 0) {
            QAVClockTime_subtract(&off, &events[0].time, &expected);
        } else {
            QAVClockTime_subtract(&off, &expected, &events[0].time);
        }
        return off.sec == 0 && off.frac < 42950;  // 10 us
    };
    // Fires the heartbeat event at the time it is pending for.
    const auto fireHeartbeat = [&] {
        const std::vector<PendingEvent> events = pending(&srw->sendHeartbeatEventListener);
        return events.size() == 1 ? fire(&srw->sendHeartbeatEventListener, events[0].time) : 0;
    };
    clock.now = at(0);
    ack(0x107, 7, 1, {7});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));
    const struct {
        uint32_t ms;
        uint32_t next;
    } silent[] = {{10, 20}, {20, 30}, {30, 50}, {50, 70}, {70, 90}, {90, 130}};
    for (const auto &step : silent) {
        SCOPED_TRACE(step.ms);
        ASSERT_TRUE(nextHeartbeatEventAt(step.ms));
        EXPECT_EQ(fireHeartbeat(), 1);
        EXPECT_EQ(traffic().size(), 1u);  // the HEARTBEAT
        EXPECT_TRUE(nextHeartbeatEventAt(step.next));
    }
    EXPECT_EQ(reader(0x107).heartbeatRetries, 0);  // follow-ups are no retries
    clock.now = at(96);                            // answered 6 ms after the HEARTBEAT: 7 was lost
    ack(0x107, 7, 1, {7});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=9 r=107"}));
    EXPECT_TRUE(nextHeartbeatEventAt(106));
    clock.now = at(100);
    ack(0x107, 11, 0, {}, true);
    EXPECT_EQ(fireHeartbeat(), 1);
    EXPECT_TRUE(traffic().empty());
    EXPECT_TRUE(nextHeartbeatEventAt(3106));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Under loss, the answers to a run of HEARTBEATs may all be lost, one HEARTBEAT a period. Past
// half its retries a reader that has not answered is asked again within the period (follow-ups
// from 10 ms on): a reader whose answers to its first five HEARTBEATs were lost is heard and
// never given up, where a HEARTBEAT a period would have given it up at the fourth. Its retries
// keep to the period all the same: once it stays silent it is given up at its fourth retry,
// four periods after its answer, and then gets one HEARTBEAT a period again.
TEST_F(CommendSrwAckTest, AReaderWhoseAnswersAreLostIsHeardBeforeItIsGivenUp) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {1, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 3;
    p.topicName = "Square";
    writerWith(p, 10, 1);
    int sent = 0;
    while (sent < 5 && clock.now.sec < SRW_TEST_START.sec + 10) {
        sent += fireSoonestHeartbeat();
    }
    ASSERT_EQ(sent, 5);
    const double answeredAt = secondsSinceStart(clock.now) + 0.005;
    EXPECT_LT(answeredAt, 4.0) << "a HEARTBEAT a period";
    clock.now = srwAdd(clock.now, srwMilliseconds(5));
    ack(0x107, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const std::vector<std::string> repair = traffic();
    EXPECT_FALSE(repair.empty());
    // The HEARTBEATs the reader is sent from its answer on, the repair's closing one included.
    int unanswered = 0;
    for (const std::string &line : repair) {
        unanswered += line.find(" HB ") != std::string::npos ? 1 : 0;
    }
    EXPECT_TRUE(listeners.calls().inactiveReaders.empty()) << "given up at " << secondsSinceStart(clock.now);
    EXPECT_EQ(reader(0x107).heartbeatRetries, 0);

    // Silent from now on.
    sent = 0;
    LogCapture capture(&QAVLog_g_maskCommend, QAVLog_LEVEL_WARNING);
    while (listeners.calls().inactiveReaders.empty() && clock.now.sec < SRW_TEST_START.sec + 20) {
        sent += fireSoonestHeartbeat();
    }
    ASSERT_EQ(listeners.calls().inactiveReaders.size(), 1u);
    unanswered += sent;
    // One warning names the reader given up and why, with every HEARTBEAT it was sent since it was
    // last heard (not its retries).
    ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_EQ(reader(0x107).statistics.counters.sentHeartbeatCount.total - reader(0x107).heartbeatsWhenHeard,
              unanswered);
    // The engine's function once, then the writer by its object id and its topic; the count is of
    // those sent before the event that gives it up sends its own.
    const std::string unansweredPart =
        ":writer oid 0x102 of topic \"Square\" gives up reader (0xa0b0c0d,0x1020304,0x2,0x107): no answer to " +
        std::to_string(unanswered - 1) + " HEARTBEATs";
    for (const std::string &part : {unansweredPart, std::string(",00000001), silent for 4000 ms")}) {
        EXPECT_NE(capture.text().find(part), std::string::npos) << capture.text();
    }
    // At its fourth retry, a period after the third whatever follow-ups went between.
    EXPECT_NEAR(secondsSinceStart(clock.now), answeredAt + 4.0, 0.002);
    EXPECT_GT(sent, 4 + 3) << "follow-ups past half the retries";
    sent = 0;
    const double from = secondsSinceStart(clock.now);
    while (secondsSinceStart(clock.now) < from + 3.0) {
        sent += fireSoonestHeartbeat();
    }
    EXPECT_EQ(sent, 3) << "a HEARTBEAT a period to a reader given up";
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A reader that asked for the last sample written alone is followed up like any other: asked
// again 10 ms after the repair if it does not answer.
TEST_F(CommendSrwAckTest, ARequestForTheLastSampleAloneIsFollowedUp) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    writerWith(p, 10, 1);
    ack(0x107, 10, 1, {10});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 10 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));
    const QAVClockTime soon = srwAdd(clock.now, srwMilliseconds(11));
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, soon), 1) << "no follow-up 10 ms later";
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-10 f=0 n=3 r=107"}));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Retries count at the fast period (1 s) while the period is 4 s: a reader that answers every
// second period still has its answers renew what it was last heard at, and is never given up,
// though more retries than its three go between two answers.
TEST_F(CommendSrwAckTest, AReaderAnsweringEverySecondPeriodIsNeverGivenUp) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {4, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 3;
    writerWith(p, 10, 1);
    const auto at = [](uint32_t s) { return srwAdd(SRW_TEST_START, srwMilliseconds(1000 * s)); };
    const uint32_t answers[] = {8, 16, 24, 32};
    size_t answered = 0;
    const QAVClockTime end = at(40);
    while (QAVClockTime_compare(&clock.now, &end) < 0) {
        ASSERT_FALSE(pending(&srw->sendHeartbeatEventListener).empty());
        const QAVClockTime soonest = soonestHeartbeatEvent();
        const QAVClockTime answerAt = answered < 4 ? at(answers[answered]) : QAVClockTime_INFINITE;
        if (QAVClockTime_compare(&answerAt, &soonest) < 0) {
            clock.now = answerAt;
            ack(0x107, 3 + 2 * (int64_t)answered, 0, {}, true);  // acknowledges some, still behind
            ++answered;
        } else {
            fire(&srw->sendHeartbeatEventListener, soonest);
        }
        traffic();
        ASSERT_TRUE(listeners.calls().inactiveReaders.empty())
            << "given up at " << clock.now.sec - SRW_TEST_START.sec << " s";
    }
    EXPECT_EQ(answered, 4u);
    EXPECT_GT(reader(0x107).heartbeatRetries, 3) << "retries past the limit since the last answer";
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// The reader's participant is dropped when nothing of it arrives for its lease (often 10 s, as
// long as three periods of 3 s): a reader being repaired whose answers to its next eleven
// HEARTBEATs are lost (the follow-ups of its repair, then those of three periods) is asked again
// within the period once a period went without its answer, and so heard well within such a
// lease, where a HEARTBEAT a period would have heard it only after 12 s.
TEST_F(CommendSrwAckTest, AReaderWhoseAnswersAreLostIsHeardWithinItsParticipantsLease) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    p.maxHeartbeatRetries = 10;
    writerWith(p, 10, 1);
    ack(0x107, 7, 1, {7});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));
    int sent = 0;
    while (sent < 12 && clock.now.sec < SRW_TEST_START.sec + 30) {
        sent += fireSoonestHeartbeat();  // the answers to the first eleven are lost
    }
    ASSERT_EQ(sent, 12);
    clock.now = srwAdd(clock.now, srwMilliseconds(5));
    const double heardAt = secondsSinceStart(clock.now);
    ack(0x107, 11, 0, {}, true);
    EXPECT_LT(heardAt, 10.0) << "a HEARTBEAT a period past the repair";
    EXPECT_TRUE(listeners.calls().inactiveReaders.empty());
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 11);
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A reader that answered before and then goes silent while it lacks samples is followed up from
// the start again at its first retry (a fast period without an answer), not a period later: by
// then its follow-up delay has doubled to a few hundred milliseconds, and under loss a period
// more of such sparse HEARTBEATs leaves it unheard for most of its participant's lease.
TEST_F(CommendSrwAckTest, AReaderThatAnsweredBeforeIsChasedFromItsFirstSilentPeriod) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {1, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 10;
    writerWith(p, 10, 1);
    ack(0x107, 5, 0, {}, true);  // leaves 5 to 10 open
    traffic();
    while (reader(0x107).heartbeatRetries == 0 && clock.now.sec < SRW_TEST_START.sec + 5) {
        fireSoonestHeartbeat();
    }
    ASSERT_EQ(reader(0x107).heartbeatRetries, 1);
    const QAVClockTime retry = clock.now;
    int sent = 0;
    while (sent == 0 && clock.now.sec < SRW_TEST_START.sec + 5) {
        sent = fireSoonestHeartbeat();
    }
    QAVClockTime since;
    QAVClockTime_subtract(&since, &clock.now, &retry);
    EXPECT_LE(QAVClockTime_toMilliseconds(&since), 50u) << "the follow-ups did not start again at the retry";
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A reader that acknowledges part of what was sent and asks for nothing more (the rest, and the
// HEARTBEAT that announced it, lost in its socket) is asked again soon, at the shortest follow-up
// delay, not a heartbeat period later; a reader that acknowledged everything sent is not.
TEST_F(CommendSrwAckTest, AnAcknowledgementThatLeavesSentSamplesOpenBringsAHeartbeatSoon) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    writerWith(p, 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    // Fires the heartbeat event whenever it is pending up to ms; the HEARTBEATs it sent. (10 ms
    // is a binary fraction a little above at(10).)
    const auto heartbeatsUpTo = [&](uint32_t ms) {
        std::vector<std::string> heartbeats;
        for (;;) {
            const QAVClockTime soonest = soonestHeartbeatEvent();
            const QAVClockTime end = at(ms);
            if (QAVClockTime_compare(&soonest, &end) > 0) {
                return heartbeats;
            }
            fire(&srw->sendHeartbeatEventListener, soonest);
            for (const std::string &line : traffic()) {
                if (line.find(" HB ") != std::string::npos) {
                    heartbeats.push_back(line);
                }
            }
        }
    };
    clock.now = at(0);
    ack(0x107, 4, 0, {}, true);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(heartbeatsUpTo(9), std::vector<std::string>());
    EXPECT_EQ(heartbeatsUpTo(11), std::vector<std::string>({"7410: HB 1-10 f=0 n=2 r=107"}));
    clock.now = at(15);
    ack(0x107, 11, 0, {}, true);
    EXPECT_EQ(heartbeatsUpTo(2900), std::vector<std::string>());
}

// A delayed answer (the repair event) to a request that arrived within the duration of an
// earlier response resends what that response did not: the request's arrival is no reason to
// drop it when its event fires.
TEST_F(CommendSrwAckTest, ADelayedAnswerWithinTheDurationResendsWhatWasNotResent) {
    listeners.activity()->onStateRequest = [](COMMENDWriterActivityListener *, QAVClockTime *time,
                                              QAVClockTime *snooze, const QAVClockTime *now, const void *,
                                              REDAWorker *) {
        *time = srwAdd(*now, srwMilliseconds(10));
        *snooze = QAVClockTime_ZERO;
        return 1;
    };
    COMMENDWriterProperty p = property();
    p.nackSuppressionDuration = {1, 0};
    writerWith(p, 10, 1);
    const auto at = [](uint32_t ms) { return srwAdd(SRW_TEST_START, srwMilliseconds(ms)); };
    clock.now = at(0);
    ack(0x107, 7, 1, {7});
    EXPECT_TRUE(traffic().empty());  // delayed
    clock.now = at(10);
    EXPECT_EQ(fire(&srw->sendDataEventListener, clock.now), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 7 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));
    clock.now = at(500);
    ack(0x107, 7, 3, {7, 9});
    clock.now = at(510);
    EXPECT_EQ(fire(&srw->sendDataEventListener, clock.now), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 9 r=107", "7410: HB 1-10 f=0 n=3 r=107"}));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Readers that share a multicast group: one reader's request is answered to it alone; when a
// second reader of the group asks before the answer, the answer goes once, by multicast, to no
// particular reader.
TEST_F(CommendSrwAckTest, SecondReaderOfAGroupMakesTheRepairMulticast) {
    struct Case {
        const char *name;
        std::vector<uint32_t> asking;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"one reader", {0x107}, {"7410: DATA 5 r=107", "7410: HB 1-10 f=0 n=3 r=107"}},
        {"two readers", {0x107, 0x207}, {"7400: DATA 5 r=0", "7400: HB 1-10 f=0 n=3 r=0"}},
    };
    listeners.activity()->onStateRequest = [](COMMENDWriterActivityListener *, QAVClockTime *time,
                                              QAVClockTime *snooze, const QAVClockTime *now, const void *,
                                              REDAWorker *) {
        const QAVClockTime second = {1, 0};
        QAVClockTime_add(time, now, &second);
        *snooze = QAVClockTime_ZERO;
        return 1;
    };
    uint32_t writerKey = 0x300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 10; ++i) {
            source.add("m");
        }
        const int64_t offset = source.next() - 11;
        COMMENDWriterProperty p = property();
        ASSERT_TRUE(createWriter(&p, 1 + offset, 10 + offset, 1 + offset, ++writerKey));
        for (uint32_t id : {0x107u, 0x207u}) {
            SrwTestReader description;
            description.unicast[0] = CommendTest_locator(10, 0, 0, 2, id == 0x107 ? 7410 : 7411);
            description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
            ASSERT_TRUE(match(id, description));
            heardFrom(id, writerKey, SRW_TEST_OWED_FROM_LOWEST);
        }
        traffic();
        counts.clear();
        for (uint32_t id : c.asking) {
            MIGAckSubmessage a = {};
            a.readerId = id;
            a.writerId = writerKey;
            a.readerSnState.base = srwSn(5 + offset);
            a.readerSnState.numBits = 1;
            MIGSequenceNumberSet_setBit(&a.readerSnState, &a.readerSnState.base, 1);
            a.count = ++counts[id];
            receive([&](char **cursor, const char *end) {
                ASSERT_TRUE(MIGAckSubmessage_serialize(&a, MIG_SUBMESSAGE_ID_ACK, MIG_SUBMESSAGE_FLAG_E,
                                                       cursor, end));
            });
        }
        EXPECT_TRUE(traffic().empty());  // delayed
        clock.now = srwAdd(clock.now, {1, 0});
        EXPECT_EQ(fire(&srw->sendDataEventListener, clock.now), (int)c.asking.size());
        std::vector<std::string> sent;
        for (const std::string &line : traffic()) {
            // The numbers of this case's writer, told apart from earlier cases'.
            sent.push_back(line);
        }
        std::vector<std::string> expected;
        for (const std::string &line : c.sent) {
            std::string shifted = line;
            const size_t data = shifted.find("DATA 5");
            if (data != std::string::npos) {
                shifted.replace(data, 6, "DATA " + std::to_string(5 + offset));
            }
            const size_t hb = shifted.find("HB 1-10");
            if (hb != std::string::npos) {
                // The shared source holds every case's samples: the history starts at 1.
                shifted.replace(hb, 7, "HB 1-" + std::to_string(10 + offset));
            }
            expected.push_back(shifted);
        }
        EXPECT_EQ(sent, expected);
    }
}

// The response delay gathers the requests of the readers behind one multicast locator into one
// repair. The only reader behind its locator has nothing to wait for: it is answered at once, as a
// reader without one (under loss, every round of repairs would wait for the delay); a reader that
// shares its locator is answered when the delay is over.
TEST_F(CommendSrwAckTest, TheOnlyReaderBehindItsMulticastLocatorIsAnsweredAtOnce) {
    listeners.activity()->onStateRequest = [](COMMENDWriterActivityListener *, QAVClockTime *time,
                                              QAVClockTime *snooze, const QAVClockTime *now, const void *,
                                              REDAWorker *) {
        *time = *now;  // no shortest delay, a spread of 200 ms: the writer's defaults
        *snooze = srwMilliseconds(200);
        return 1;
    };
    for (int i = 1; i <= 10; ++i) {
        source.add("m");
    }
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 1, 10, 1));
    const auto matchBehindTheGroup = [&](uint32_t id, uint32_t port) {
        SrwTestReader description;
        description.unicast[0] = CommendTest_locator(10, 0, 0, 2, port);
        description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
        if (!match(id, description)) {
            return false;
        }
        heardFrom(id, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
        return true;
    };
    ASSERT_TRUE(matchBehindTheGroup(0x107, 7410));
    traffic();
    ack(0x107, 5, 1, {5});
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 5 r=107", "7410: HB 1-10 f=0 n=2 r=107"}));

    ASSERT_TRUE(matchBehindTheGroup(0x207, 7411));
    traffic();
    clock.now = srwAdd(clock.now, srwMilliseconds(500));
    ack(0x107, 6, 1, {6});
    EXPECT_TRUE(traffic().empty());  // delayed
    EXPECT_EQ(fire(&srw->sendDataEventListener, srwAdd(clock.now, srwMilliseconds(200))), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: DATA 6 r=107", "7410: HB 1-10 f=0 n=4 r=107"}));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Readers that do not acknowledge positively make the writer keep samples longer when they ask
// for repairs: the keep duration grows by its factor, at most once per hold-off, up to its
// maximum, and the history hears of each change.
TEST_F(CommendSrwAckTest, RepairRequestsOfNonAcknowledgingReadersLengthenTheKeepDuration) {
    SrwTestReader nonPositive;
    nonPositive.property.disablePositiveAcks = 1;
    writerWith(property(), 10, 1, 16, &nonPositive);
    const QAVClockTime before = writer().sampleKeepDuration;  // halfway between 1 ms and 1 s
    ack(0x107, 5, 1, {5});
    std::vector<QAVClockTime> changes = listeners.calls().keepDurationChanges;
    ASSERT_EQ(changes.size(), 1u);
    const auto seconds = [](const QAVClockTime &t) { return t.sec + t.frac / 4294967296.0; };
    EXPECT_NEAR(seconds(changes[0]), seconds(before) * 1.5, 0.001);
    ack(0x107, 5, 1, {5});  // within the hold-off
    EXPECT_EQ(listeners.calls().keepDurationChanges.size(), 1u);
    clock.now = srwAdd(clock.now, srwMilliseconds(2));
    ack(0x107, 5, 1, {5});
    changes = listeners.calls().keepDurationChanges;
    ASSERT_EQ(changes.size(), 2u);
    const QAVClockTime second = {1, 0};
    EXPECT_EQ(QAVClockTime_compare(&changes[1], &second), 0);  // capped at the maximum
    clock.now = srwAdd(clock.now, srwMilliseconds(2));
    ack(0x107, 5, 1, {5});
    EXPECT_EQ(listeners.calls().keepDurationChanges.size(), 2u);
}

// Each acknowledgement kind is read (ACK always, ACK_BATCH and ACK_SESSION by a writer in the
// mode that uses it), before any record is claimed; one that cannot be read is reported where it
// is handled, moves nothing, and is not reported for a kind the writer passes over.
struct AckKindCase {
    const char *name;
    uint8_t id;
    bool batchMode;
    bool sessionMode;
    bool truncated;        // the count cut off: it cannot be read
    int64_t firstUnacked;  // the reader's afterwards (from 8)
    bool reported;
};

class CommendSrwAckKindTest : public CommendSrwAckTest, public ::testing::WithParamInterface<AckKindCase> {};

TEST_P(CommendSrwAckKindTest, EachKindIsReadAndOneThatCannotBeIsReportedWhenHandled) {
    const AckKindCase &c = GetParam();
    COMMENDWriterProperty p = property();
    p.heartbeatBatchMode = c.batchMode ? 1 : 0;
    p.heartbeatSessionMode = c.sessionMode ? 1 : 0;
    writerWith(p, 10, 8);
    MIGAckSubmessage a = {};
    a.readerId = 0x107;
    a.writerId = SRW_TEST_WRITER_ID;
    a.readerSnState.base = srwSn(11);
    a.count = 1;
    LogCapture capture(&QAVLog_g_maskCommend);
    receive([&](char **cursor, const char *end) {
        char *start = *cursor;
        ASSERT_TRUE(
            MIGAckSubmessage_serialize(&a, c.id, MIG_SUBMESSAGE_FLAG_E | MIG_ACK_FLAG_FINAL, cursor, end));
        if (c.truncated) {
            *cursor -= 4;
            const uint16_t length = (uint16_t)(*cursor - start - 4);
            memcpy(start + 2, &length, sizeof(length));  // little-endian, as the E flag says
        }
    });
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), c.firstUnacked);
    EXPECT_EQ(capture.contains("COMMENDSrWriterService_onSubmessage:!deserialize ACK\n"), c.reported)
        << capture.text();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CommendSrwAckKindTest,
    ::testing::Values(
        AckKindCase{"Ack", MIG_SUBMESSAGE_ID_ACK, false, false, false, 11, false},
        AckKindCase{"AckUnreadable", MIG_SUBMESSAGE_ID_ACK, false, false, true, 8, true},
        AckKindCase{"BatchInBatchMode", MIG_SUBMESSAGE_ID_ACK_BATCH, true, false, false, 11, false},
        AckKindCase{"BatchOtherwise", MIG_SUBMESSAGE_ID_ACK_BATCH, false, false, false, 8, false},
        AckKindCase{"BatchUnreadableOtherwise", MIG_SUBMESSAGE_ID_ACK_BATCH, false, false, true, 8, false},
        AckKindCase{"SessionInSessionMode", MIG_SUBMESSAGE_ID_ACK_SESSION, false, true, false, 11, false},
        AckKindCase{"SessionUnreadable", MIG_SUBMESSAGE_ID_ACK_SESSION, false, true, true, 8, true}),
    [](const ::testing::TestParamInfo<AckKindCase> &info) { return std::string(info.param.name); });

// A synchronous writer answers a negative acknowledgement at once: the samples it holds, one GAP
// for each run of numbers it no longer holds (none below its first sample), and the HEARTBEAT.
struct NackCase {
    const char *name;
    std::vector<int64_t> removed;
    int64_t first;  // of the history
    std::vector<int64_t> missing;
    std::vector<std::string> sent;
};

class CommendSrwNackTest : public CommendSrwAckTest, public ::testing::WithParamInterface<NackCase> {};

TEST_P(CommendSrwNackTest, NegativeAcknowledgementIsAnsweredAtOnce) {
    const NackCase &c = GetParam();
    writerWith(property(), 10, 1);
    for (int64_t sn : c.removed) {
        source.remove(sn);
    }
    if (c.first != 1) {
        ASSERT_TRUE(setHistory(c.first, 10));
    }
    ack(0x107, c.missing[0], 12 - (int32_t)c.missing[0], c.missing);
    std::vector<std::string> sent;
    for (const std::string &line : traffic()) {
        EXPECT_EQ(line.substr(0, 6), "7410: ");
        sent.push_back(line.substr(6));
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(source.outstandingLoans(), 0);
    EXPECT_EQ(reader(0x107).statistics.counters.receivedNackCount.total, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, CommendSrwNackTest,
    ::testing::Values(NackCase{"AllHeld",
                               {},
                               1,
                               {5, 6, 7},
                               {"DATA 5 r=107", "DATA 6 r=107", "DATA 7 r=107", "HB 1-10 f=0 n=2 r=107"}},
                      NackCase{"AHole",
                               {6, 7, 8},
                               1,
                               {5, 6, 7, 8, 9},
                               {"DATA 5 r=107", "GAP 6-9 r=107", "DATA 9 r=107", "HB 1-10 f=0 n=2 r=107"}},
                      // The first number asked for is gone and a later one is held: the GAP
                      // ends at the held one, which is sent.
                      NackCase{"FirstOnesGone",
                               {6, 7},
                               1,
                               {6, 7, 8},
                               {"GAP 6-8 r=107", "DATA 8 r=107", "HB 1-10 f=0 n=2 r=107"}},
                      NackCase{"BelowTheHistory",
                               {1, 2, 3, 4, 5},
                               6,
                               {3, 4, 5, 6, 7},
                               {"DATA 6 r=107", "DATA 7 r=107", "HB 6-10 f=0 n=2 r=107"}},
                      NackCase{"AboveWhatWasWritten", {}, 1, {11}, {"HB 1-10 f=0 n=2 r=107"}},
                      // The history reports the requested number itself: the walk ends there.
                      NackCase{"LastOneGone", {10}, 1, {10}, {"HB 1-10 f=0 n=2 r=107"}}),
    [](const ::testing::TestParamInfo<NackCase> &info) { return std::string(info.param.name); });

// The answer carries at most maxBytesPerNackResponse octets of sample data: a sample that would
// pass the limit is not sent, and the walk ends once it is reached; the HEARTBEAT still goes.
struct LimitCase {
    const char *name;
    size_t octets;
    int32_t limit;
    int data;
};

class CommendSrwNackLimitTest : public CommendSrwAckTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CommendSrwNackLimitTest, ResponseStaysWithinTheByteLimit) {
    const LimitCase &c = GetParam();
    COMMENDWriterProperty p = property();
    p.maxBytesPerNackResponse = c.limit;
    writerWith(p, 10, 1, c.octets);
    ack(0x107, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const std::vector<std::string> sent = traffic();
    ASSERT_EQ(sent.size(), (size_t)c.data + 1);
    for (int i = 0; i < c.data; ++i) {
        EXPECT_EQ(sent[(size_t)i], format("7410: DATA %d r=107", i + 1));
    }
    EXPECT_EQ(sent.back(), "7410: HB 1-10 f=0 n=2 r=107");
    EXPECT_EQ(source.outstandingLoans(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CommendSrwNackLimitTest,
    ::testing::Values(LimitCase{"ThirdWouldPass", 2000, 5000, 2}, LimitCase{"SecondReachesIt", 2500, 5000, 2},
                      LimitCase{"FiveOfTen", 1000, 5000, 5}, LimitCase{"NoLimitLeft", 1000, 0, 0}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// Pacing: the write that brings the octets written and not acknowledged to the high mark (512
// KiB: four responses of 1000 octets are less) piggy-backs a HEARTBEAT asking for an answer
// (flag F clear); without an answer, and while the reader lacks a sample sent to it (here the
// first, whose DATA it lost), the writes past it are held back and send nothing, and once
// acknowledgements bring the octets to the low mark (128 KiB) the next crossing asks again.
// A writer whose reader sends no positive acknowledgements holds nothing in flight: it never asks.
class CommendSrwPacingTest : public CommendSrwAckTest {
protected:
    // Writes 1 to 140 of 8000 octets (the reader asks for the first again), an acknowledgement of
    // them all, writes 141 to 210: the writes followed by a HEARTBEAT.
    std::vector<int> heartbeatsAfter(int32_t disablePositiveAcks) {
        COMMENDWriterProperty p = property();
        p.samplesPerHeartbeat = 0;  // no HEARTBEAT by count
        p.maxBytesPerNackResponse = 1000;
        SrwTestReader description;
        description.property.disablePositiveAcks = disablePositiveAcks;
        writerWith(p, 0, 1, 16, &description);
        std::vector<int> asked;
        const std::string payload(8000, 'p');
        const auto write = [&](int i) {
            clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(i));
            const QAVClockTime now = clock.now;
            EXPECT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr, source.add(payload),
                                       &now, nullptr, nullptr, participant->worker));
            for (const std::string &line : traffic()) {
                if (line.find("HB") != std::string::npos) {
                    EXPECT_NE(line.find("f=0"), std::string::npos) << line;
                    asked.push_back(i);
                }
            }
        };
        for (int i = 1; i <= 140; ++i) {
            write(i);
            if (i == 1) {
                ack(0x107, 1, 1, {1});
                traffic();
            }
        }
        ack(0x107, 141, 0, {}, true);
        traffic();
        for (int i = 141; i <= 210; ++i) {
            write(i);
        }
        return asked;
    }

    // What went out since the last look: the numbers of the DATA, and the other lines (from the
    // submessage's kind on).
    struct Sent {
        std::vector<int64_t> data;
        std::vector<std::string> others;
    };
    Sent sent() {
        Sent s;
        for (const std::string &line : traffic()) {
            const size_t at = line.find("DATA ");
            if (at != std::string::npos) {
                s.data.push_back(atoll(line.c_str() + at + 5));
            } else {
                s.others.push_back(line.substr(line.find(": ") + 2));
            }
        }
        return s;
    }
    static std::vector<int64_t> range(int64_t first, int64_t last) {
        std::vector<int64_t> numbers;
        for (int64_t i = first; i <= last; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    }
    // A writer whose answers have room for a whole window of 16-octet samples, and whose only
    // HEARTBEATs are those its pacing asks for.
    void windowWriter() {
        COMMENDWriterProperty p = property();
        p.samplesPerHeartbeat = 0;
        p.maxBytesPerNackResponse = 4096;
        writerWith(p, 0, 1);
    }
    // The reader lost the DATA of sample 1 (written here) and asks for it: it lacks a sample sent to
    // it, and what lies past the window is held back until it acknowledges that sample. The repair
    // is taken from the traffic.
    void lackFirst(size_t octets = 16) {
        writeSamples(1, 1, octets);
        ack(0x107, 1, 1, {1});
        traffic();
    }
    // Writes samples first to last of the octets, each at its number of milliseconds from the
    // start.
    void writeSamples(int first, int last, size_t octets) {
        for (int i = first; i <= last; ++i) {
            clock.now = srwAdd(SRW_TEST_START, srwMilliseconds((uint32_t)i));
            const QAVClockTime now = clock.now;
            ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr,
                                       source.add(std::string(octets, 's')), &now, nullptr, nullptr,
                                       participant->worker));
        }
    }
};

// 66 x 8000 is the first count of samples past 524,288 octets: 67 to 140 are held; after the
// acknowledgement, 141 + 65 = 206 reaches the mark again. Each quarter of the window (16
// samples) asks too, so that a reader that answers has moved it on before it fills.
TEST_F(CommendSrwPacingTest, AWriterAsksForAnAnswerWhenItsUnacknowledgedOctetsReachTheMark) {
    EXPECT_EQ(heartbeatsAfter(0), (std::vector<int>{16, 32, 48, 64, 66, 156, 172, 188, 204, 206}));
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 141);
}

TEST_F(CommendSrwPacingTest, AWriterWhoseReaderDoesNotAcknowledgeIsNeverAsked) {
    EXPECT_TRUE(heartbeatsAfter(1).empty());
}

// A small sample costs a reader more than its octets (a datagram's charge in its receive buffer,
// a place among the samples it keeps past a lost one): 16-octet samples count as 4 KiB each, and
// the 128th reaches the mark (the 32nd, 64th and 96th ask at the window's quarters), no answer
// coming for the rest, which are held back from a reader that lacks the first (their octets alone
// would reach it only after some 30,000).
TEST_F(CommendSrwPacingTest, SmallSamplesCountAsTheDatagramsTheyTake) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 0;
    p.maxBytesPerNackResponse = 1000;
    writerWith(p, 0, 1);
    lackFirst();
    std::vector<int> asked;
    for (int i = 2; i <= 300; ++i) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds((uint32_t)i));
        const QAVClockTime now = clock.now;
        ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr,
                                   source.add(std::string(16, 's')), &now, nullptr, nullptr,
                                   participant->worker));
        for (const std::string &line : traffic()) {
            if (line.find("HB") != std::string::npos) {
                asked.push_back(i);
            }
        }
    }
    EXPECT_EQ(asked, (std::vector<int>{32, 64, 96, 128}));
}

// The window moves on with the readers' first unacknowledged number. After an acknowledgement of
// part of what is in flight (the octets still above the low mark, so that the pacing mark stays
// a mark further on and asks nothing) that asks for a sample lost, the write that fills the
// window again asks for an answer, and the writes past it are held.
TEST_F(CommendSrwPacingTest, TheWriteThatFillsTheWindowAgainAsksForAnAnswer) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 0;
    p.maxBytesPerNackResponse = 1000;
    writerWith(p, 0, 1);
    std::vector<int64_t> data;
    std::vector<int> asked;
    const auto write = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            writeSamples(i, i, 8000);
            const Sent s = sent();
            data.insert(data.end(), s.data.begin(), s.data.end());
            for (const std::string &line : s.others) {
                if (line.rfind("HB", 0) == 0) {
                    EXPECT_NE(line.find("f=0"), std::string::npos) << line;
                    asked.push_back(i);
                }
            }
        }
    };
    write(1, 66);  // 66 x 8000 octets reach the mark
    ack(0x107, 11, 10, {20});
    traffic();  // its repair
    write(67, 80);
    // 11 + 65 fills the window; 11 + 63 is its fourth quarter from there
    EXPECT_EQ(asked, (std::vector<int>{16, 32, 48, 64, 66, 74, 76}));
    EXPECT_EQ(data, range(1, 76));
}

// Held samples the history gave up meanwhile (replaced under KEEP_LAST) go out as a GAP in the
// answer that releases them, and count as sent with the DATA after them: the next
// acknowledgement sends what follows, not again what went out.
TEST_F(CommendSrwPacingTest, HeldSamplesTheHistoryGaveUpGoOutAsAGapOnce) {
    windowWriter();
    lackFirst();
    writeSamples(2, 300, 16);
    EXPECT_EQ(sent().data, range(2, 128));
    for (int64_t sn = 129; sn <= 140; ++sn) {
        source.remove(sn);
    }
    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(1000));
    ack(0x107, 101, 0, {}, true);
    Sent s = sent();
    EXPECT_EQ(s.data, range(141, 228));  // up to 101 + 127
    ASSERT_FALSE(s.others.empty());
    EXPECT_EQ(s.others[0].rfind("GAP 129-141", 0), 0u) << s.others[0];

    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(2000));
    ack(0x107, 200, 0, {}, true);
    EXPECT_EQ(sent().data, range(229, 300));
}

// Only a reader that acknowledges opens the window: one that sends no positive acknowledgements
// gets what its ACKNACK asks for and no held sample besides, and the held samples wait for the
// other reader's acknowledgement.
TEST_F(CommendSrwPacingTest, AReaderThatDoesNotAcknowledgeOpensNoWindow) {
    windowWriter();
    SrwTestReader silent;
    silent.property.disablePositiveAcks = 1;
    ASSERT_TRUE(match(0x108, silent));
    traffic();
    lackFirst();
    writeSamples(2, 300, 16);
    traffic();
    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(1000));
    ack(0x108, 200, 1, {200});
    EXPECT_EQ(sent().data, std::vector<int64_t>{200});
    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(2000));
    ack(0x107, 101, 0, {}, true);
    EXPECT_EQ(sent().data, range(129, 228));
}

// A reader that acknowledges all that was held without its being sent (it had the samples from
// elsewhere, a multicast repair to another reader) is sent nothing again: its acknowledgement
// gets no answer (a HEARTBEAT asking for another would be answered the same way, again and
// again), and the next write goes out at once.
TEST_F(CommendSrwPacingTest, AnAcknowledgementOfAllThatWasHeldIsAnsweredWithNothing) {
    windowWriter();
    lackFirst();
    writeSamples(2, 300, 16);
    EXPECT_EQ(sent().data, range(2, 128));
    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(1000));
    ack(0x107, 301, 0, {}, true);
    EXPECT_EQ(traffic(), std::vector<std::string>{});
    writeSamples(301, 301, 16);
    EXPECT_EQ(sent().data, std::vector<int64_t>{301});
}

// Holding back: a reader keeps only so many samples past one it lacks and drops the rest, so a
// synchronous writer whose reader lacks a sample sent to it (here the first) sends none past its
// pacing window (128 small samples from the readers' first unacknowledged one; the 128th asks
// for an answer). Writes past it send nothing: the samples
// wait in the history. An acknowledgement that moves the reader on sends what the window takes
// now, each once and in order, and a HEARTBEAT asking for the next answer; one that also asks
// for a lost sample gets it in the same answer. Once nothing is held, a write within the window
// goes out at once.
TEST_F(CommendSrwPacingTest, AWriterHoldsBackWhatLiesPastItsWindowUntilAcknowledgementsOpenIt) {
    windowWriter();
    std::vector<int64_t> data;
    std::vector<std::string> heartbeats;
    const auto sort = [&](const std::vector<std::string> &lines) {
        data.clear();
        heartbeats.clear();
        for (const std::string &line : lines) {
            const size_t at = line.find("DATA ");
            if (at != std::string::npos) {
                data.push_back(atoll(line.c_str() + at + 5));
            } else if (line.find("HB") != std::string::npos) {
                heartbeats.push_back(line.substr(line.find("HB")));
            }
        }
    };
    const auto range = [](int64_t first, int64_t last) {
        std::vector<int64_t> numbers;
        for (int64_t i = first; i <= last; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    };
    const auto write = [&](int i) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds((uint32_t)i));
        const QAVClockTime now = clock.now;
        EXPECT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr,
                                   source.add(std::string(16, 's')), &now, nullptr, nullptr,
                                   participant->worker));
    };
    lackFirst();
    std::vector<std::string> lines;
    for (int i = 2; i <= 300; ++i) {
        write(i);
        const std::vector<std::string> sent = traffic();
        lines.insert(lines.end(), sent.begin(), sent.end());
    }
    sort(lines);
    EXPECT_EQ(data, range(2, 128));
    ASSERT_EQ(heartbeats.size(), 4u);  // at each quarter of the window, none answered
    EXPECT_EQ(heartbeats[3].rfind("HB 1-128 f=0", 0), 0u) << heartbeats[3];

    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(1000));
    ack(0x107, 101, 0, {}, true);
    sort(traffic());
    EXPECT_EQ(data, range(129, 228));  // up to 101 + 127
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_NE(heartbeats[0].find("-300 f=0"), std::string::npos) << heartbeats[0];

    clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(2000));
    ack(0x107, 200, 29, {200});
    sort(traffic());
    std::vector<int64_t> expected = range(229, 300);
    expected.insert(expected.begin(), 200);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(heartbeats.size(), 1u);

    write(3000);
    sort(traffic());
    EXPECT_EQ(data, std::vector<int64_t>{301});
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 200);
}

// A reader that keeps up never has a write held back, however late its answers come: a few
// thousand writes of small samples to a reader that answers each HEARTBEAT asking for one some
// writes later (param: how many; a reader answers after its response delay, up to 10 ms, while a
// ping-pong writes every few tens of microseconds: several windows of writes), acknowledging what
// the HEARTBEAT announced and reporting no gap. Every sample goes out with its write, no
// acknowledgement sends anything, and asking costs no more than a HEARTBEAT every sixteen writes.
class CommendSrwPacingLagTest : public CommendSrwPacingTest, public ::testing::WithParamInterface<int> {};

TEST_P(CommendSrwPacingLagTest, AReaderThatAnswersWithinItsResponseDelayNeverHasAWriteHeld) {
    windowWriter();
    const int lag = GetParam();
    const int writes = 3000;
    std::deque<std::pair<int, int64_t>> answers;  // {the write it comes after, its base}
    int asked = 0;
    for (int i = 1; i <= writes; ++i) {
        while (!answers.empty() && answers.front().first < i) {
            ack(0x107, answers.front().second, 0, {}, true);
            answers.pop_front();
            ASSERT_TRUE(sent().data.empty())
                << "an acknowledgement before write " << i << " sent held samples";
        }
        writeSamples(i, i, 16);
        const Sent s = sent();
        ASSERT_EQ(s.data, std::vector<int64_t>{i}) << "write " << i << " held";
        for (const std::string &line : s.others) {
            if (line.rfind("HB ", 0) == 0 && line.find("f=0") != std::string::npos) {
                ++asked;
                answers.emplace_back(i + lag, atoll(line.c_str() + line.find('-') + 1) + 1);
            }
        }
    }
    EXPECT_GT(asked, 0);
    EXPECT_LE(asked, writes / 16);
}

INSTANTIATE_TEST_SUITE_P(Lags, CommendSrwPacingLagTest, ::testing::Values(1, 24, 80, 300, 1000),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "AnswerAfter" + std::to_string(info.param) + "Writes";
                         });

// The writer holds back what lies past its window only while a reader is known to lack a sample
// sent to it: from its request for one until it acknowledges that sample. Asking for samples held
// (it learned of them from a HEARTBEAT) shows no loss: they go out, and the writes after them too.
TEST_F(CommendSrwPacingTest, AWriterHoldsBackOnlyWhileAReaderLacksASampleSentToIt) {
    windowWriter();
    writeSamples(1, 200, 16);
    EXPECT_EQ(sent().data, range(1, 200));  // no gap reported: nothing held past the window
    ack(0x107, 150, 1, {150});
    EXPECT_EQ(sent().data, std::vector<int64_t>{150});
    writeSamples(201, 300, 16);
    EXPECT_EQ(sent().data, range(201, 277));  // 150 + 127 ends the window
    std::vector<int64_t> held = range(278, 300);
    ack(0x107, 278, 23, held);
    EXPECT_EQ(sent().data, held);
    writeSamples(301, 700, 16);
    EXPECT_EQ(sent().data, range(301, 700));
    ack(0x107, 600, 1, {600});
    EXPECT_EQ(sent().data, std::vector<int64_t>{600});
    writeSamples(701, 800, 16);
    EXPECT_EQ(sent().data, range(701, 727));
}

// A reader known to lack a sample holds back what lies past the window of the readers' first
// unacknowledged number (param 0: it stays, silent); one that leaves meanwhile, removed (1) or
// given up for its silence (2), holds nothing back: the other reader, which keeps up and says
// nothing, has every write go out.
class CommendSrwPacingLeaveTest : public CommendSrwPacingTest, public ::testing::WithParamInterface<int> {};

TEST_P(CommendSrwPacingLeaveTest, AReaderThatLacksASampleHoldsBackOnlyWhileItTakesPart) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 0;
    p.maxBytesPerNackResponse = 4096;
    p.heartbeatPeriod = {1, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 2;
    writerWith(p, 0, 1);
    SrwTestReader lossy;
    ASSERT_TRUE(match(0x108, lossy));
    heardFrom(0x108, SRW_TEST_WRITER_ID, 1);
    writeSamples(1, 100, 16);
    ack(0x107, 101, 0, {}, true);
    ack(0x108, 50, 1, {50});
    traffic();
    if (GetParam() == 1) {
        ASSERT_TRUE(unmatch(0x108));
    } else if (GetParam() == 2) {
        while (listeners.calls().inactiveReaders.empty() && clock.now.sec < SRW_TEST_START.sec + 20) {
            fireSoonestHeartbeat();
        }
        ASSERT_EQ(listeners.calls().inactiveReaders.size(), 1u);
    }
    std::vector<int64_t> data;
    for (int i = 101; i <= 400; ++i) {
        clock.now = srwAdd(clock.now, srwMilliseconds(1));
        const QAVClockTime now = clock.now;
        ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr,
                                   source.add(std::string(16, 's')), &now, nullptr, nullptr,
                                   participant->worker));
        const Sent s = sent();
        data.insert(data.end(), s.data.begin(), s.data.end());
    }
    EXPECT_EQ(data, range(101, GetParam() == 0 ? 177 : 400));  // 50 + 127 ends the window
}

INSTANTIATE_TEST_SUITE_P(Leaves, CommendSrwPacingLeaveTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0   ? "Stays"
                                                : info.param == 1 ? "Removed"
                                                                  : "GivenUp");
                         });

// A reader that answered before lacks samples sent to it, and the HEARTBEAT that asked for its
// answer, or the answer, is lost (here the one of the write that fills the window, which a write
// waiting at the window depends on): it is asked again within the shortest delays, tens of
// milliseconds, and so on while it stays silent, not a heartbeat period later. Once it answers
// with everything acknowledged, it is left alone until the period.
TEST_F(CommendSrwPacingTest, AReaderWhoseHeartbeatOrAnswerIsLostIsAskedAgainWithinMilliseconds) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 0;
    p.maxBytesPerNackResponse = 4096;
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    writerWith(p, 0, 1);
    ack(0x107, 1, 0, {}, true);  // its first answer, at the match
    const QAVClockTime burst = srwAdd(SRW_TEST_START, srwMilliseconds(1000));
    fire(&srw->sendHeartbeatEventListener, burst);
    traffic();
    const auto write = [&] {
        const QAVClockTime now = clock.now;
        ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr,
                                   source.add(std::string(16, 's')), &now, nullptr, nullptr,
                                   participant->worker));
    };
    for (int i = 1; i <= 32; ++i) {
        write();
    }
    ack(0x107, 33, 0, {}, true);  // it answered the first quarter
    for (int i = 33; i <= 128; ++i) {
        write();  // the answers to the later quarters are lost
    }
    traffic();
    QAVClockTime last = burst;
    for (int followUp = 1; followUp <= 6; ++followUp) {
        SCOPED_TRACE(followUp);
        std::vector<std::string> heartbeats;
        while (heartbeats.empty() && clock.now.sec < burst.sec + 10) {
            ASSERT_FALSE(pending(&srw->sendHeartbeatEventListener).empty());
            fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
            for (const std::string &line : traffic()) {
                heartbeats.push_back(line.substr(line.find(": ") + 2));
            }
        }
        ASSERT_EQ(heartbeats.size(), 1u);
        EXPECT_EQ(heartbeats[0].rfind("HB 1-128 f=0", 0), 0u) << heartbeats[0];
        QAVClockTime since;
        QAVClockTime_subtract(&since, &clock.now, &last);
        EXPECT_LE(QAVClockTime_toMilliseconds(&since), 50u) << "asked again only after the period";
        last = clock.now;
    }
    ack(0x107, 129, 0, {}, true);
    EXPECT_TRUE(traffic().empty());
    const QAVClockTime end = srwAdd(clock.now, srwMilliseconds(2900));
    for (QAVClockTime next = soonestHeartbeatEvent(); QAVClockTime_compare(&next, &end) < 0;
         next = soonestHeartbeatEvent()) {
        fire(&srw->sendHeartbeatEventListener, next);
        EXPECT_TRUE(traffic().empty());
    }
}

// A reader matched and not heard from yet is asked for its first answer (flag F clear) at the
// match and every 100 ms after until it answers, whether or not samples are written meanwhile.
// Its HEARTBEATs announce no more than was available at the match: a reader that missed the
// first HEARTBEAT and the DATA after it takes the first HEARTBEAT it hears as the start of what
// it is owed, and one announcing the samples written since would have it acknowledge them
// unreceived. Here it answers the third request, having received nothing: it is then told of the
// samples (within the shortest follow-up delay) and asks for them, and gets them.
TEST_F(CommendSrwAckTest, ANewReaderIsAskedEvery100MillisecondsUntilItAnswers) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 1;  // every write would piggy-back one
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    for (int i = 1; i <= 5; ++i) {
        source.add("old");
    }
    ASSERT_TRUE(createWriter(&p, 1, 5, 6));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    // Owed from 6: the match's HEARTBEAT announces nothing before that.
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 6-5 f=0 n=1 r=107"}));
    for (int i = 6; i <= 10; ++i) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds((uint32_t)i));
        const QAVClockTime now = clock.now;
        ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr, source.add("new"), &now,
                                   nullptr, nullptr, participant->worker));
    }
    for (const std::string &line : traffic()) {  // the DATA, all lost; no HEARTBEAT to announce them
        EXPECT_EQ(line.find(" HB "), std::string::npos) << line;
    }
    std::vector<std::pair<uint64_t, std::string>> asked;  // {ms from the match, the HEARTBEAT}
    while (asked.size() < 2 && clock.now.sec < SRW_TEST_START.sec + 10) {
        fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
        for (const std::string &line : traffic()) {
            QAVClockTime since;
            QAVClockTime_subtract(&since, &clock.now, &SRW_TEST_START);
            asked.emplace_back(QAVClockTime_toMilliseconds(&since), line.substr(line.find(": ") + 2));
        }
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, 100u);
    EXPECT_EQ(asked[1].first, 200u);
    for (const auto &a : asked) {
        EXPECT_EQ(a.second.rfind("HB 6-5 f=0", 0), 0u) << a.second;
    }
    // Its first ACKNACK, whatever it says, shows only that it knows the writer: it is asked at once,
    // and only its answer to that counts.
    clock.now = srwAdd(clock.now, srwMilliseconds(1));
    ack(0x107, 1, 0, {}, true);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(srwInt(reader(0x107).firstUnackedSn), 6);
    EXPECT_EQ(QAVClockTime_compare(&clock.now, &pending(&srw->sendHeartbeatEventListener)[0].time), 0);
    fire(&srw->sendHeartbeatEventListener, clock.now);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 6-5 f=0 n=4 r=107"}));
    clock.now = srwAdd(clock.now, srwMilliseconds(1));
    ack(0x107, 6, 0, {}, true);  // the start it takes from what it heard
    EXPECT_TRUE(traffic().empty());
    fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
    const std::vector<std::string> told = traffic();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("7410: HB 1-10 f=0", 0), 0u) << told[0];
    ack(0x107, 6, 5, {6, 7, 8, 9, 10});
    std::vector<std::string> data;
    for (const std::string &line : traffic()) {
        if (line.find("DATA") != std::string::npos) {
            data.push_back(line);
        }
    }
    EXPECT_EQ(data.size(), 5u);
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A new reader of a writer whose readers have acknowledged everything is asked all the same (the
// heartbeat event walks the readers while one is new), every 100 ms, announcing nothing it is not
// owed, until it answers.
TEST_F(CommendSrwAckTest, ANewReaderOfAWriterWithEverythingAcknowledgedIsAsked) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    for (int i = 1; i <= 5; ++i) {
        source.add("old");
    }
    ASSERT_TRUE(createWriter(&p, 1, 5, 6));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    traffic();  // the match's HEARTBEAT, lost
    std::vector<std::pair<double, std::string>> asked;
    while (asked.size() < 3 && clock.now.sec < SRW_TEST_START.sec + 10) {
        fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
        for (const std::string &line : traffic()) {
            asked.emplace_back(secondsSinceStart(clock.now), line);
        }
    }
    ASSERT_EQ(asked.size(), 3u);
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_NEAR(asked[i].first, 0.1 * (double)(i + 1), 0.0005);
        EXPECT_EQ(asked[i].second.rfind("7410: HB 6-5 f=0", 0), 0u) << asked[i].second;
    }
}

// A synchronous writer's samples that went out unannounced are announced soon (the write brings
// the heartbeat event forward to 10 ms, a write with a piggy-backed HEARTBEAT to its follow-up),
// and a reader that answers neither that announcing HEARTBEAT nor the ones after it is asked again
// within tens of milliseconds, never a period later, until it answers.
TEST_F(CommendSrwAckTest, WritesBringTheFollowUpsForwardAndAnUnansweredAnnouncementIsFollowedUp) {
    for (const int32_t samplesPerHeartbeat : {0, 1}) {
        SCOPED_TRACE(samplesPerHeartbeat);
        COMMENDWriterProperty p = property();
        p.heartbeatPeriod = {3, 0};
        p.fastHeartbeatPeriod = {3, 0};
        p.samplesPerHeartbeat = samplesPerHeartbeat;
        const uint32_t key = 0x300 + (uint32_t)samplesPerHeartbeat;
        const int64_t first = source.next();
        ASSERT_TRUE(createWriter(&p, first, first - 1, first, key));
        SrwTestReader description;
        ASSERT_TRUE(match(0x107, description));
        heardFrom(0x107, key);
        traffic();
        clock.now = srwAdd(clock.now, srwMilliseconds(1));
        const QAVClockTime writeTime = clock.now;
        ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr, source.add("s"), &writeTime,
                                   nullptr, nullptr, participant->worker));
        traffic();  // the DATA (and its HEARTBEAT), lost
        const QAVClockTime byThen = srwAdd(writeTime, srwMilliseconds(20));
        const QAVClockTime comes = soonestHeartbeatEvent();
        EXPECT_LE(QAVClockTime_compare(&comes, &byThen), 0)
            << "the heartbeat event comes " << secondsSinceStart(comes) << " s from the start";
        std::vector<double> asked;
        while (asked.size() < 8 && clock.now.sec < writeTime.sec + 10) {
            fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
            for (const std::string &line : traffic()) {
                if (line.find(" HB ") != std::string::npos) {
                    asked.push_back(secondsSinceStart(clock.now));
                }
            }
        }
        ASSERT_EQ(asked.size(), 8u);
        double last = secondsSinceStart(writeTime);
        double lastGap = 0;
        for (const double at : asked) {
            EXPECT_LE(at - last, 0.1) << "a pause of " << at - last << " s";
            // Follow-ups never start over shorter while none is answered.
            EXPECT_GE(at - last + 1e-9, lastGap - 1e-3);
            lastGap = at - last;
            last = at;
        }
        ASSERT_TRUE(service->destroyWriter(service, key, participant->worker));
        traffic();
    }
}

// A reader followed up (it asked for samples and did not answer since) whose follow-ups have
// lengthened does not start over at the shortest delay when a write's HEARTBEAT asks it again.
TEST_F(CommendSrwAckTest, AReaderAlreadyFollowedUpKeepsItsDelayWhenAWriteAsksAgain) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    p.samplesPerHeartbeat = 1;
    writerWith(p, 10, 1);
    clock.now = srwAdd(clock.now, srwMilliseconds(1));
    ack(0x107, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    traffic();  // the repair, lost
    const QAVClockTime lengthened = srwMilliseconds(40);
    for (int i = 0; i < 30; ++i) {
        const QAVClockTime delay = reader(0x107).followUpDelay;
        if (QAVClockTime_compare(&delay, &lengthened) >= 0) {
            break;
        }
        fire(&srw->sendHeartbeatEventListener, soonestHeartbeatEvent());
    }
    traffic();
    const QAVClockTime grown = reader(0x107).followUpDelay;
    ASSERT_GE(QAVClockTime_compare(&grown, &lengthened), 0) << "the follow-ups have lengthened";
    clock.now = srwAdd(clock.now, srwMilliseconds(1));
    const QAVClockTime now = clock.now;
    ASSERT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr, source.add("s"), &now, nullptr,
                               nullptr, participant->worker));
    EXPECT_FALSE(traffic().empty());
    const QAVClockTime after = reader(0x107).followUpDelay;
    EXPECT_EQ(QAVClockTime_compare(&after, &grown), 0);
}

}  // namespace
