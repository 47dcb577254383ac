// Matching remote readers with the strict reliable writer: where a reader starts and whether it
// joins late, its destinations and the writer-locator records they share, the encapsulation
// chosen per destination, the interpreter's listener, the preemptive HEARTBEAT, re-assertion,
// and what matching refuses.

#include <gtest/gtest.h>

#include "commend/tests/srw_fixture.h"
#include "commend/tests/support/at_exit.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrwMatchingTest : public CommendSrwFixture {
protected:
    int32_t readers() { return recordCount(srw->remoteReaderCursorPerWorker[0]); }
    int32_t groups() { return recordCount(srw->groupCursorPerWorker); }
    int32_t locators() { return recordCount(srw->writerLocatorCursorPerWorker[0]); }
    int32_t pairs() { return recordCount(srw->writerReaderLocatorCursorPerWorker); }

    REDAWeakReference readerWR(uint32_t readerId) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(gotoReader(cursor, readerId, SRW_TEST_WRITER_ID));
        REDACursor_getWeakReference(cursor, nullptr, &wr);
        REDACursor_finish(cursor);
        return wr;
    }
};

// Where a reader starts: a volatile one at the lowest unacknowledged number (the next sample
// when all is acknowledged), a durable one at the first sample held, as a late joiner when that
// lies below the lowest unacknowledged number. The preemptive HEARTBEAT (final) announces the
// reader's start to the last sample.
TEST_F(CommendSrwMatchingTest, ReaderStartsWhereItsDurabilitySays) {
    struct Case {
        const char *name;
        int64_t first, last, lowest;
        int32_t durability;
        int32_t disablePositiveAcks;
        int64_t start;
        int32_t lateJoiner;
        int64_t joinSn;  // -1: unset
        uint32_t state;
        int32_t at, behind, nonPositive;
        bool lateJoinerEvent;
        const char *heartbeat;
    };
    const Case cases[] = {
        {"volatile after all was acknowledged", 1, 10, 11, COMMEND_SRW_DURABILITY_VOLATILE, 0, 11, 0, -1, 0x3,
         1, 0, 0, false, "7410: HB 11-10 f=0 n=1 r=107"},
        {"durable, history 5..10, lowest 8", 5, 10, 8, COMMEND_SRW_DURABILITY_HISTORY, 0, 5, 1, 10, 0xB, 0, 1,
         0, true, "7410: HB 5-10 f=2 n=1 r=107"},
        {"durable, nothing below the lowest", 8, 10, 8, COMMEND_SRW_DURABILITY_HISTORY, 0, 8, 0, -1, 0xB, 1,
         0, 0, false, "7410: HB 8-10 f=0 n=1 r=107"},
        {"durable without positive acknowledgements", 5, 10, 8, COMMEND_SRW_DURABILITY_HISTORY, 1, 5, 1, -1,
         0xB, 0, 0, 1, true, "7410: HB 5-10 f=2 n=1 r=107"},
        {"volatile without positive acknowledgements", 5, 10, 8, COMMEND_SRW_DURABILITY_VOLATILE, 1, 11, 0, -1,
         0x3, 0, 0, 1, false, "7410: HB 11-10 f=2 n=1 r=107"},
        // Matched after 1..10 were written, 4..10 not acknowledged by the others: owed from 11, it
        // neither holds the writer back for them nor counts at its lowest number.
        {"volatile while others have not acknowledged", 1, 10, 4, COMMEND_SRW_DURABILITY_VOLATILE, 0, 11, 0,
         -1, 0x3, 0, 0, 0, false, "7410: HB 11-10 f=0 n=1 r=107"},
    };
    uint32_t key = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        REDAWeakReference wr;
        writerWR = REDA_WEAK_REFERENCE_INVALID;
        const COMMENDWriterProperty p = property();
        ASSERT_TRUE(createWriter(&p, c.first, c.last, c.lowest, ++key, &wr));
        writerWR = wr;
        SrwTestReader description;
        description.property.durabilityKind = c.durability;
        description.property.disablePositiveAcks = c.disablePositiveAcks;
        const size_t lateJoinerEvents = pending(&srw->sendLateJoinerHeartbeatEventListener).size();
        traffic();
        ASSERT_TRUE(match(0x107, description));
        const COMMENDSrwRemoteReaderRW r = reader(0x107, key);
        EXPECT_EQ(srwInt(r.firstUnackedSn), c.start);
        EXPECT_EQ(srwInt(r.nackedSnSet.base), c.start);
        EXPECT_EQ(srwInt(r.statistics.firstUnackedSn), c.start);
        EXPECT_EQ(r.lateJoiner, c.lateJoiner);
        EXPECT_EQ(r.joinSn.high == -1 ? -1 : srwInt(r.joinSn), c.joinSn);
        EXPECT_EQ(r.state, c.state);
        const COMMENDSrwWriterRW w = writer();
        EXPECT_EQ(w.readersAtLowestUnackedCount, c.at);
        EXPECT_EQ(w.readersBehindLowestUnackedCount, c.behind);
        EXPECT_EQ(w.nonPositiveAckReaderCount, c.nonPositive);
        EXPECT_EQ(w.activeReaderCount, 1);
        EXPECT_EQ(readerRO(0x107, key).disablePositiveAcks, c.disablePositiveAcks);
        if (c.disablePositiveAcks && c.lateJoiner) {
            const QAVClockTime end = srwAdd(SRW_TEST_START, w.sampleKeepDuration);
            EXPECT_EQ(QAVClockTime_compare(&r.lateJoinerEndTime, &end), 0);
        } else {
            EXPECT_TRUE(QAVClockTime_isInfinite(&r.lateJoinerEndTime));
        }
        EXPECT_EQ(pending(&srw->sendLateJoinerHeartbeatEventListener).size(),
                  lateJoinerEvents + (c.lateJoinerEvent ? 1 : 0));
        EXPECT_EQ(traffic(), std::vector<std::string>({c.heartbeat}));
    }
}

// One late-joiner event however many late joiners come before it fires.
TEST_F(CommendSrwMatchingTest, LateJoinersShareOneEvent) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    for (uint32_t id : {0x107u, 0x207u, 0x307u}) {
        SrwTestReader durable;
        durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
        ASSERT_TRUE(match(id, durable));
    }
    const std::vector<PendingEvent> events = pending(&srw->sendLateJoinerHeartbeatEventListener);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, SRW_TEST_START.sec + 30);
    EXPECT_EQ(events[0].storage.epoch, 1);
    EXPECT_EQ(writer().readersBehindLowestUnackedCount, 3);
    EXPECT_EQ(writer().lateJoinerEventScheduled, 1);
}

// More than four unicast locators or more than one multicast locator: refused, nothing taken.
TEST_F(CommendSrwMatchingTest, MatchingRefusesTooManyLocators) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader fiveUnicast;
    for (uint32_t i = 1; i < 5; ++i) {
        fiveUnicast.unicast.push_back(CommendTest_locator(10, 0, 0, 2, SRW_TEST_READER_PORT + i));
    }
    SrwTestReader twoMulticast;
    twoMulticast.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
    twoMulticast.multicast.push_back(CommendTest_locator(239, 255, 0, 2, 7400));
    for (SrwTestReader *description : {&fiveUnicast, &twoMulticast}) {
        LogCapture capture(&QAVLog_g_maskCommend);
        EXPECT_FALSE(match(0x107, *description));
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>({"COMMENDSrWriterService_assertRemoteReader:!precondition\n"}));
    }
    EXPECT_EQ(readers(), 0);
    EXPECT_EQ(groups(), 0);
    EXPECT_EQ(locators(), 0);
    EXPECT_EQ(destinationRecords(), destinationsBefore);
    EXPECT_EQ(writer().activeReaderCount, 0);
    EXPECT_TRUE(traffic().empty());
}

// A second assertion of a matched reader replaces its filter signature and nothing else: no
// destination, record, count, event or HEARTBEAT more, whether or not it acknowledges.
TEST_F(CommendSrwMatchingTest, ReassertedReaderChangesOnlyItsFilterSignature) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    for (int32_t nonPositive : {0, 1}) {
        SCOPED_TRACE(nonPositive ? "without positive acknowledgements" : "acknowledging");
        const uint32_t id = nonPositive ? 0x207 : 0x107;
        SrwTestReader description;
        description.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
        description.property.disablePositiveAcks = nonPositive;
        description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
        ASSERT_TRUE(match(id, description));
        traffic();
        const COMMENDSrwWriterRW before = writer();
        const COMMENDSrwRemoteReaderRW readerBefore = reader(id);
        const int32_t destinations = destinationRecords();
        const int32_t locatorRecords = locators();
        const int32_t groupRecords = groups();
        const RecordedWriterCalls calls = listeners.calls();

        description.property.filterSignature[0] = 0xA5;
        description.unicast.push_back(CommendTest_locator(10, 0, 0, 2, SRW_TEST_READER_PORT + 1));
        description.property.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
        ASSERT_TRUE(match(id, description));
        const COMMENDSrwWriterRW after = writer();
        const COMMENDSrwRemoteReaderRW readerAfter = reader(id);
        EXPECT_EQ(readerAfter.filterSignature[0], 0xA5);
        EXPECT_EQ(srwInt(readerAfter.firstUnackedSn), srwInt(readerBefore.firstUnackedSn));
        EXPECT_EQ(readerAfter.state, readerBefore.state);
        EXPECT_EQ(after.activeReaderCount, before.activeReaderCount);
        EXPECT_EQ(after.nonPositiveAckReaderCount, before.nonPositiveAckReaderCount);
        EXPECT_EQ(after.readersBehindLowestUnackedCount, before.readersBehindLowestUnackedCount);
        EXPECT_EQ(after.readersAtLowestUnackedCount, before.readersAtLowestUnackedCount);
        EXPECT_EQ(after.heartbeatCount, before.heartbeatCount);
        EXPECT_EQ(destinationRecords(), destinations);
        EXPECT_EQ(locators(), locatorRecords);
        EXPECT_EQ(groups(), groupRecords);
        EXPECT_EQ(readerRO(id).unicastDestinationCount, 1);
        EXPECT_EQ(listeners.calls().ackModeChanges.size(), calls.ackModeChanges.size());
        EXPECT_EQ(pending(&srw->sendLateJoinerHeartbeatEventListener).size(), 1u);
        EXPECT_TRUE(traffic().empty());
    }
    // What the two readers took is given back in full.
    ASSERT_TRUE(unmatch(0x107));
    ASSERT_TRUE(unmatch(0x207));
    EXPECT_EQ(destinationRecords(), destinationsBefore);
}

// The acknowledgement mode changes with the first reader that acknowledges, the first that
// does not, and when the last of either kind leaves.
TEST_F(CommendSrwMatchingTest, AckModeChangesAreReported) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader positive;
    SrwTestReader nonPositive;
    nonPositive.property.disablePositiveAcks = 1;
    struct Step {
        const char *name;
        std::function<bool()> action;
        std::vector<std::pair<bool, bool>> changes;  // {some positive, some not} reported since the start
    };
    const Step steps[] = {
        {"first, positive", [&] { return match(0x107, positive); }, {{true, false}}},
        {"first non-positive", [&] { return match(0x207, nonPositive); }, {{true, false}, {true, true}}},
        {"another positive", [&] { return match(0x307, positive); }, {{true, false}, {true, true}}},
        {"the non-positive one leaves",
         [&] { return unmatch(0x207); },
         {{true, false}, {true, true}, {true, false}}},
        {"a positive one leaves",
         [&] { return unmatch(0x107); },
         {{true, false}, {true, true}, {true, false}}},
        {"the last leaves",
         [&] { return unmatch(0x307); },
         {{true, false}, {true, true}, {true, false}, {false, false}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.action());
        std::vector<std::pair<bool, bool>> seen;
        for (const RecordedWriterCalls::AckModeChange &c : listeners.calls().ackModeChanges) {
            seen.push_back({c.somePositive, c.someNonPositive});
        }
        EXPECT_EQ(seen, step.changes);
    }
}

// An unreachable locator is reported to the presentation layer, which decides: 1 goes on
// without it, 0 fails the match. A shared-memory locator of another host is passed over
// silently.
TEST_F(CommendSrwMatchingTest, UnreachableLocatorsAreReportedUnlessSharedMemory) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader description;
    description.unicast.push_back(CommendTest_locator(10, 0, 0, 2, 7411, VORN_TRANSPORT_CLASSID_SHMEM));
    description.unicast.push_back(CommendTest_locator(10, 0, 0, 2, 7412, VORN_TRANSPORT_CLASSID_UDPv6));
    ASSERT_TRUE(match(0x107, description));
    RecordedWriterCalls calls = listeners.calls();
    ASSERT_EQ(calls.unreachable.size(), 1u);
    ASSERT_EQ(calls.unreachableReaders.size(), 1u);
    EXPECT_EQ(calls.unreachable[0].port, 7412u);
    EXPECT_EQ(calls.unreachableReaders[0].objectId, 0x107u);
    EXPECT_EQ(readerRO(0x107).unicastDestinationCount, 1);

    listeners.setUnreachableResult(0);
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(match(0x207, description));
    EXPECT_TRUE(capture.contains("COMMENDSrWriterService_assertRemoteReader:!onDestinationUnreachable\n"))
        << capture.text();
    EXPECT_FALSE(hasReader(0x207));
    ASSERT_TRUE(unmatch(0x107));
    EXPECT_EQ(destinationRecords(), destinationsBefore);  // the failed match kept nothing either
}

// Readers behind one multicast locator share its writer-locator record (reader count -2) and
// its group; a synchronous writer sends to them by multicast only, so their unicast
// destinations get no record, and they leave the writer's group to the multicast one.
TEST_F(CommendSrwMatchingTest, ReadersShareTheirMulticastLocator) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    for (uint32_t id : {0x107u, 0x207u}) {
        SrwTestReader description;
        description.unicast[0].port = SRW_TEST_READER_PORT + id;
        description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
        ASSERT_TRUE(match(id, description));
    }
    EXPECT_EQ(locators(), 1);
    EXPECT_EQ(groups(), 1);
    const COMMENDSrwRemoteReaderRO first = readerRO(0x107);
    const COMMENDSrwRemoteReaderRO second = readerRO(0x207);
    EXPECT_EQ(first.multicastDestinationCount, 1);
    EXPECT_EQ(REDAWeakReference_compare(&first.multicastGroup[0], &second.multicastGroup[0]), 0);
    EXPECT_EQ(first.unicastLocatorRecord[0].index, -1);
    const COMMENDSrwWriterLocatorRW shared = locatorRecord(first.multicastLocatorRecord[0]);
    EXPECT_EQ(shared.readerCount, -2);
    EXPECT_EQ(shared.listedReaderCount, 2);
    EXPECT_EQ(shared.designatedEncapsulationId, 1);
    EXPECT_EQ(shared.designatedEncapsulationReaderCount, 2);
    // The unicast destinations keep the first id their locator lists.
    EXPECT_EQ(reader(0x107).unicastEncapsulationId[0], 1);
    const COMMENDSrwWriterRO ro = writerRO();
    EXPECT_EQ(ro.destinationGroup->nodes.count, 1);  // the multicast destination alone
    ASSERT_EQ(listeners.calls().newLocatorPairs.size(), 1u);
    EXPECT_EQ(listeners.calls().newLocatorPairs[0].locator.port, 7400u);
}

// The encapsulation of a destination: the first id of the reader's that a transport reaching
// it carries; later readers join it when they list it; one that lists none the destination
// has is reported unreachable there and matched all the same.
TEST_F(CommendSrwMatchingTest, DestinationsSettleOnOneEncapsulation) {
    const COMMENDWriterProperty p = property();  // the transport carries 1 and 2
    ASSERT_TRUE(createWriter(&p));
    const auto listing = [](std::initializer_list<uint16_t> ids) {
        SrwTestReader description;
        QAVNetioLocator &locator = description.unicast[0];
        locator.encapsulationCount = 0;
        for (uint16_t id : ids) {
            locator.encapsulations[locator.encapsulationCount++] = id;
        }
        return description;
    };
    SrwTestReader first = listing({7, 2, 1});
    ASSERT_TRUE(match(0x107, first));
    const REDAWeakReference record = readerRO(0x107).unicastLocatorRecord[0];
    EXPECT_EQ(locatorRecord(record).designatedEncapsulationId, 2);
    EXPECT_EQ(reader(0x107).unicastEncapsulationId[0], 2);
    EXPECT_EQ(reader(0x107).unicastEncapsulationIndex[0], 1);  // the writer's second descriptor

    SrwTestReader joining = listing({1, 2});
    ASSERT_TRUE(match(0x207, joining));
    EXPECT_EQ(locatorRecord(record).designatedEncapsulationReaderCount, 2);
    EXPECT_EQ(reader(0x207).unicastEncapsulationId[0], 2);

    SrwTestReader stranger = listing({3});
    ASSERT_TRUE(match(0x307, stranger));  // the settled readers do not list 3: no candidate survives
    EXPECT_EQ(locatorRecord(record).designatedEncapsulationId, 2);
    EXPECT_EQ(reader(0x307).unicastEncapsulationId[0], COMMEND_SRW_ENCAPSULATION_NONE);
    ASSERT_EQ(listeners.calls().unreachable.size(), 1u);
    ASSERT_EQ(listeners.calls().unreachableReaders.size(), 1u);
    EXPECT_EQ(listeners.calls().unreachableReaders[0].objectId, 0x307u);

    // A reader without 2 but with 1, which every settled reader lists too: 1 wins the vote, 3 to 2.
    SrwTestReader voter = listing({1});
    ASSERT_TRUE(match(0x407, voter));
    EXPECT_EQ(locatorRecord(record).designatedEncapsulationId, 1);
    EXPECT_EQ(locatorRecord(record).designatedEncapsulationReaderCount, 3);
    EXPECT_EQ(reader(0x407).unicastEncapsulationId[0], 1);
    EXPECT_EQ(listeners.calls().unreachable.size(), 1u);
}

// The interpreter hands the reader's submessages for the writer to the service, with the
// reader's record.
TEST_F(CommendSrwMatchingTest, ReaderIsRegisteredWithTheInterpreter) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    REDACursor *cursor = cursorOf(participant->facade->interpreter->listenerCursorPerWorker);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const CursorFinishGuard finishOnReturn(cursor);
    const MIGInterpreterListenerKey key = {SRW_TEST_READER_PREFIX, 0x107, SRW_TEST_WRITER_ID};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    const MIGInterpreterListenerRecord record =
        *static_cast<const MIGInterpreterListenerRecord *>(REDACursor_getReadOnlyArea(cursor));
    REDACursor_finish(cursor);
    EXPECT_EQ(record.listener, &srw->submessageListener);
    REDAWeakReference parameter;
    memcpy(&parameter, record.listenerParameter, sizeof(parameter));
    const REDAWeakReference expected = readerWR(0x107);
    EXPECT_EQ(REDAWeakReference_compare(&parameter, &expected), 0);
}

// Without preemptive HEARTBEATs matching sends nothing; with them the HEARTBEAT is counted for
// the writer, the reader and the reader's locator.
TEST_F(CommendSrwMatchingTest, PreemptiveHeartbeatCanBeTurnedOff) {
    COMMENDWriterProperty p = property();
    p.disablePreemptiveHeartbeat = 1;
    ASSERT_TRUE(createWriter(&p, 1, 3, 1));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(writer().statistics.counters.sentHeartbeatCount.total, 0);

    p.disablePreemptiveHeartbeat = 0;
    REDAWeakReference second;
    ASSERT_TRUE(createWriter(&p, 1, 3, 1, 0x202, &second));
    ASSERT_TRUE(match(0x107, description, &second));
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 4-3 f=0 n=1 r=107"}));
    const COMMENDSrwWriterRW w = writer(&second);
    EXPECT_EQ(w.statistics.counters.sentHeartbeatCount.total, 1);
    EXPECT_EQ(w.statistics.counters.sentHeartbeatBytes.total, 32);
    const COMMENDSrwRemoteReaderRW r = reader(0x107, 0x202);
    EXPECT_EQ(r.statistics.counters.sentHeartbeatCount.total, 1);
    EXPECT_EQ(
        locatorRecord(readerRO(0x107, 0x202).unicastLocatorRecord[0]).statistics.sentHeartbeatCount.total, 1);
}

// An asynchronous writer gives every destination record a job agent that starts at what the
// writer has, keeps unicast records beside a multicast one, and its destruction drops agents
// and job groups, so that the flow controller's bucket and thread can go.
TEST_F(CommendSrwMatchingTest, AsynchronousWriterGivesEachDestinationAnAgent) {
    QAVEventJobDispatcher *dispatcher = participant->facade->jobDispatcher;
    const QAVEventJobDispatcherThreadSettings settings = {1, 0, 0, 0, {}};
    unsigned char threadKey[QAVEventJobDispatcher_KEY_SIZE] = {1};
    QAVEventJobDispatcherThread *thread =
        QAVEventJobDispatcher_assertThread(dispatcher, threadKey, nullptr, &settings, participant->worker);
    const QAVEventJobDispatcherTokenBucketProperty bucketProperty = {1, -1, -1, -1, -1, {1, 0}};
    QAVEventJobDispatcherTokenBucket *bucket = QAVEventJobDispatcher_assertTokenBucket(
        dispatcher, nullptr, nullptr, nullptr, &bucketProperty, participant->worker);
    // The writer's agents hold the bucket and the thread: it goes first, then they do.
    bool writerMade = false;
    CommendAtExit removeFlowController([&] {
        if (writerMade) {
            EXPECT_TRUE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
        }
        if (bucket != nullptr) {
            EXPECT_TRUE(QAVEventJobDispatcher_removeTokenBucket(dispatcher, bucket, participant->worker));
        }
        if (thread != nullptr) {
            EXPECT_TRUE(QAVEventJobDispatcher_removeThread(dispatcher, thread, participant->worker));
        }
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(bucket, nullptr);
    COMMENDWriterProperty p = property();
    p.tokenBucket = bucket;
    p.asynchronousThread = thread;
    p.jobGroupMaximalJobs = -1;
    writerMade = createWriter(&p, 1, 6, 7);
    ASSERT_TRUE(writerMade);
    const COMMENDSrwWriterRW w = writer();
    EXPECT_NE(w.sendJobGroup, nullptr);
    EXPECT_NE(w.sampleRepairJobGroup, nullptr);
    EXPECT_NE(w.fragmentRepairJobGroup, nullptr);
    SrwTestReader description;
    description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
    ASSERT_TRUE(match(0x107, description));
    EXPECT_EQ(locators(), 2);
    const COMMENDSrwRemoteReaderRO ro = readerRO(0x107);
    const COMMENDSrwWriterLocatorRW multicast = locatorRecord(ro.multicastLocatorRecord[0]);
    const COMMENDSrwWriterLocatorRW unicast = locatorRecord(ro.unicastLocatorRecord[0]);
    EXPECT_NE(multicast.jobAgent, nullptr);
    EXPECT_NE(unicast.jobAgent, nullptr);
    EXPECT_EQ(multicast.jobReaderCount, 1);
    EXPECT_EQ(unicast.jobReaderCount, 0);  // served through the multicast agent
    EXPECT_EQ(srwInt(multicast.lastSentSn), 6);
    EXPECT_EQ(srwInt(unicast.lastSentSn), 6);

    removeFlowController.now();
}

}  // namespace
