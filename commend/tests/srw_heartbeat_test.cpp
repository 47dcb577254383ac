// The strict reliable writer's heartbeat events: periodic HEARTBEATs once per period to readers
// that miss data, preemptive GAPs, retries that make a silent reader inactive, multicast
// HEARTBEATs once per locator, the lowest unacknowledged number recomputed on the way, and the
// late-joiner event.

#include <gtest/gtest.h>

#include "commend/tests/srw_fixture.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrwHeartbeatTest : public CommendSrwFixture {
protected:
    // The test property with a heartbeat every second.
    COMMENDWriterProperty everySecond() {
        COMMENDWriterProperty p = property();
        p.heartbeatPeriod = {1, 0};
        p.fastHeartbeatPeriod = {1, 0};
        return p;
    }
    static QAVClockTime at(int32_t seconds, uint32_t milliseconds = 0) {
        return srwAdd(srwAdd(SRW_TEST_START, {seconds, 0}), srwMilliseconds(milliseconds));
    }
    static bool same(const QAVClockTime &a, const QAVClockTime &b) {
        return QAVClockTime_compare(&a, &b) == 0;
    }
    int heartbeat(const QAVClockTime &now, QAVClockTime *newTime = nullptr) {
        return call(&srw->sendHeartbeatEventListener, now, 1, newTime);
    }
};

// A reader given up, which misses data, gets a HEARTBEAT when a period has passed since its last
// one, not before, however often samples go out unannounced; all HEARTBEATs of the writer count
// up; an event that finds the reader not yet due comes back when it is, not a whole period later.
// (A reader that is not given up is followed up far sooner: see the follow-up tests.)
TEST_F(CommendSrwHeartbeatTest, AReaderGivenUpIsAskedOnceAPeriodNotEarlier) {
    const COMMENDWriterProperty p = everySecond();
    ASSERT_TRUE(createWriter(&p, 1, 5, 1));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    giveUp(0x107);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 6-5 f=0 n=1 r=107"}));  // preemptive

    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(1)), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-5 f=0 n=2 r=107"}));
    EXPECT_TRUE(same(reader(0x107).lastHeartbeatTime, at(1)));
    ASSERT_EQ(pending(&srw->sendHeartbeatEventListener).size(), 1u);
    EXPECT_TRUE(same(pending(&srw->sendHeartbeatEventListener)[0].time, at(2)));

    // Samples sent without a HEARTBEAT bring no sooner one to a reader given up.
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->lastUnannouncedSendTime = at(1, 500); });
    EXPECT_EQ(heartbeat(at(1, 520)), 1);
    EXPECT_TRUE(traffic().empty());
    QAVClockTime next;
    EXPECT_EQ(heartbeat(at(1, 900), &next), 1);  // 0.9 periods later
    EXPECT_TRUE(traffic().empty());
    EXPECT_TRUE(same(next, at(2)));
    EXPECT_EQ(heartbeat(at(2)), 1);  // a whole period later
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-5 f=0 n=3 r=107"}));

    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(w.statistics.counters.sentHeartbeatCount.total, 3);
    EXPECT_EQ(w.statistics.counters.sentHeartbeatBytes.total, 96);
    EXPECT_EQ(reader(0x107).statistics.counters.sentHeartbeatCount.total, 3);
}

// A reader that has everything but the last sample is still behind: the periodic event sends
// it a HEARTBEAT and counts a retry, and the writer's lowest unacknowledged number stays there.
TEST_F(CommendSrwHeartbeatTest, ReaderMissingOnlyTheLastSampleGetsTheHeartbeat) {
    const COMMENDWriterProperty p = everySecond();
    ASSERT_TRUE(createWriter(&p, 1, 5, 5));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    ASSERT_EQ(srwInt(reader(0x107).firstUnackedSn), 5);
    traffic();
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(1)), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-5 f=0 n=2 r=107"}));
    EXPECT_EQ(reader(0x107).heartbeatRetries, 1);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 5);
}

// A reader that misses data gets its HEARTBEAT every fast period, whether the writer is in fast
// mode or not: the normal period is for a writer whose readers have everything. The event comes
// back at the fast period while one misses data; once all have everything it goes on at the
// period of the mode (a property that changes the mode runs it at once).
TEST_F(CommendSrwHeartbeatTest, AReaderGivenUpGetsItsHeartbeatEveryPeriodOfTheMode) {
    COMMENDWriterProperty p = everySecond();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.useFastHeartbeat = 1;
    ASSERT_TRUE(createWriter(&p, 1, 5, 1));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    traffic();
    const auto nextEvent = [&](const QAVClockTime &expected) {
        const std::vector<PendingEvent> events = pending(&srw->sendHeartbeatEventListener);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(same(events[0].time, expected));
        EXPECT_TRUE(same(events[0].snooze, QAVClockTime_ZERO));
    };
    // Given up (a reader that is not is followed up within 500 ms whatever the mode), the reader
    // gets a HEARTBEAT every period of the writer's mode, counted from its preemptive one: the
    // event brought forward by the match finds it not due yet, and comes back when it is.
    giveUp(0x107);
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(0, 101)), 1);
    EXPECT_TRUE(traffic().empty());
    nextEvent(at(1));
    struct Step {
        const char *name;
        int32_t useFast;  // -1: the property stays
        int32_t second;
        int32_t next;
        bool heartbeat;
    };
    const Step steps[] = {
        {"fast", -1, 1, 2, true},
        {"fast again", -1, 2, 3, true},
        {"normal: runs at once, a normal period since the last not over", 0, 3, 5, false},
        {"normal, behind", -1, 5, 8, true},
        {"fast again: runs at once, a fast period since the last not over", 1, 5, 6, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.useFast >= 0) {
            p.useFastHeartbeat = step.useFast;
            ASSERT_TRUE(service->setWriterProperty(service, &writerWR, &p, participant->worker));
        }
        EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(step.second)), 1);
        EXPECT_EQ(traffic().size(), step.heartbeat ? 1u : 0u);
        nextEvent(at(step.next));
    }
    // A writer whose reader has everything runs the event at the period of its mode.
    for (const int32_t useFast : {0, 1}) {
        SCOPED_TRACE(useFast);
        p.useFastHeartbeat = useFast;
        ASSERT_TRUE(createWriter(&p, 1, 5, 6, 0x2000 + (uint32_t)useFast));
        ASSERT_TRUE(match(0x107, description, &writerWR));
        heardFrom(0x107, 0x2000 + (uint32_t)useFast, SRW_TEST_OWED_FROM_LOWEST);
        QAVClockTime next;
        EXPECT_EQ(heartbeat(at(10), &next), 1);
        EXPECT_TRUE(same(next, at(useFast ? 11 : 13)));
    }
}

// Every HEARTBEAT at the fast period that finds the reader still behind counts a retry (an event
// that sends none does not); past the retries, and silent since its match for as long as they
// take at the periodic rate (retries + 1 periods), an active reader becomes inactive, reported
// once. With -1 it never does.
TEST_F(CommendSrwHeartbeatTest, SilentReaderBecomesInactiveAfterItsRetries) {
    struct Case {
        int32_t maxRetries;
        int events;
        int inactiveAfter;  // 0: never
    };
    // The retries pass (events 7 and 1) before the silence does (4 s and 1 s).
    const Case cases[] = {{3, 10, 9}, {-1, 8, 0}, {0, 4, 3}};
    uint32_t key = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxRetries);
        COMMENDWriterProperty p = everySecond();
        p.maxHeartbeatRetries = c.maxRetries;
        listeners.clear();
        clock.now = at(0);  // the match, which starts the reader's silence
        ASSERT_TRUE(createWriter(&p, 1, 5, 1, ++key));
        SrwTestReader description;
        ASSERT_TRUE(match(0x107, description, &writerWR));
        heardFrom(0x107, key, SRW_TEST_OWED_FROM_LOWEST);
        for (int event = 1; event <= c.events; ++event) {
            // Events half a period apart: every other one sends a HEARTBEAT, and only those count.
            EXPECT_EQ(heartbeat(at(event / 2, event % 2 ? 500 : 0)), 1);
            const size_t reported = listeners.calls().inactiveReaders.size();
            EXPECT_EQ(reported, c.inactiveAfter != 0 && event >= c.inactiveAfter ? 1u : 0u)
                << "event " << event;
            EXPECT_EQ(reader(0x107, key).heartbeatRetries, (event + 1) / 2);
        }
        const COMMENDSrwWriterRW w = writer();
        EXPECT_EQ(w.activeReaderCount, c.inactiveAfter != 0 ? 0 : 1);
        EXPECT_EQ(w.inactiveReaderCount, c.inactiveAfter != 0 ? 1 : 0);
        if (c.inactiveAfter != 0) {
            const std::vector<COMMENDPresHandle> inactive = listeners.calls().inactiveReaders;
            ASSERT_EQ(inactive.size(), 1u);
            EXPECT_EQ(inactive[0].word, 0x107);
            EXPECT_EQ(reader(0x107, key).state & COMMEND_SRW_READER_STATE_ACTIVE, 0u);
        }
    }
}

// Readers that have everything get nothing; the event only goes on.
TEST_F(CommendSrwHeartbeatTest, CaughtUpReadersGetNothing) {
    const COMMENDWriterProperty p = everySecond();
    ASSERT_TRUE(createWriter(&p, 1, 10, 11));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    traffic();
    for (int second = 1; second <= 3; ++second) {
        EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(second)), 1);
    }
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(pending(&srw->sendHeartbeatEventListener).size(), 1u);
    EXPECT_EQ(reader(0x107).heartbeatRetries, 0);
}

// A pushing synchronous writer GAPs, before its HEARTBEAT, the numbers above both the last
// sample written for all readers and the reader's floor (and from its first unacknowledged
// number) up to the last one sent.
TEST_F(CommendSrwHeartbeatTest, PreemptiveGapCoversWhatWasWrittenForOthers) {
    struct Case {
        const char *name;
        int64_t floor;
        int32_t pushOnWrite;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"floor 10", 10, 1, {"7410: GAP 11-21 r=107", "7410: HB 1-20 f=0 n=2 r=107"}},
        {"no floor: from the first unacknowledged",
         0,
         1,
         {"7410: GAP 5-21 r=107", "7410: HB 1-20 f=0 n=2 r=107"}},
        {"floor at the last sample", 20, 1, {"7410: HB 1-20 f=0 n=2 r=107"}},
        {"not pushing", 10, 0, {"7410: HB 1-20 f=0 n=2 r=107"}},
    };
    uint32_t key = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDWriterProperty p = everySecond();
        p.pushOnWrite = c.pushOnWrite;
        ASSERT_TRUE(createWriter(&p, 1, 20, 5, ++key));
        SrwTestReader description;
        ASSERT_TRUE(match(0x107, description, &writerWR));
        heardFrom(0x107, key, SRW_TEST_OWED_FROM_LOWEST);
        changeWriter([](COMMENDSrwWriterRW *rw) { rw->lastUndirectedSn = srwSn(0); });
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        const CursorFinishGuard finishOnReturn(cursor);
        ASSERT_TRUE(gotoReader(cursor, 0x107, key));
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor))
            ->preemptiveGapFloorSn = srwSn(c.floor);
        REDACursor_finish(cursor);
        traffic();
        EXPECT_EQ(heartbeat(at(1)), 1);
        EXPECT_EQ(traffic(), c.sent);
        const int64_t gaps = c.sent.size() == 2 ? 1 : 0;
        EXPECT_EQ(writer().statistics.counters.sentGapCount.total, gaps);
        EXPECT_EQ(reader(0x107, key).statistics.counters.sentGapCount.total, gaps);
        EXPECT_EQ(locatorRecord(readerRO(0x107, key).unicastLocatorRecord[0]).statistics.sentGapCount.total,
                  gaps);
    }
}

// With multicast periodic HEARTBEATs, readers behind one multicast locator get one HEARTBEAT
// there per event, for no particular reader; without, each gets its own by unicast.
TEST_F(CommendSrwHeartbeatTest, MulticastLocatorGetsOneHeartbeatPerEvent) {
    struct Case {
        int32_t multicastHeartbeats;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {1, {"7400: HB 1-5 f=0 n=3 r=0"}},
        {0, {"7673: HB 1-5 f=0 n=3 r=107", "7929: HB 1-5 f=0 n=3 r=207"}},  // 7410 + the reader id
    };
    uint32_t key = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.multicastHeartbeats);
        COMMENDWriterProperty p = everySecond();
        p.pushOnWrite = 0;
        p.multicastPeriodicHeartbeats = c.multicastHeartbeats;
        ASSERT_TRUE(createWriter(&p, 1, 5, 1, ++key));
        for (uint32_t id : {0x107u, 0x207u}) {
            SrwTestReader description;
            description.unicast[0].port = SRW_TEST_READER_PORT + id;
            description.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
            ASSERT_TRUE(match(id, description, &writerWR));
            heardFrom(id, key, SRW_TEST_OWED_FROM_LOWEST);
        }
        traffic();
        EXPECT_EQ(heartbeat(at(1)), 1);
        EXPECT_EQ(traffic(), c.sent);
        if (c.multicastHeartbeats) {
            EXPECT_EQ(locatorRecord(readerRO(0x107, key).multicastLocatorRecord[0]).lastHeartbeatCount, 3);
        }
    }
}

// Without an active reader, unacknowledged data counts as acknowledged: the lowest
// unacknowledged number moves past the last sample and the history is told.
TEST_F(CommendSrwHeartbeatTest, NoActiveReaderAcknowledgesEverything) {
    const COMMENDWriterProperty p = everySecond();
    ASSERT_TRUE(createWriter(&p, 1, 10, 3));
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(1)), 1);
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.lowestUnackedSn), 11);
    EXPECT_EQ(srwInt(w.lowestUnackedVirtualSn), 11);
    EXPECT_EQ(srwInt(w.statistics.lowestUnackedSn), 11);
    const RecordedWriterCalls calls = listeners.calls();
    ASSERT_EQ(calls.firstUnackedChanges.size(), 1u);
    EXPECT_EQ(calls.firstUnackedChanges[0].lowestUnackedSn, 11);
    EXPECT_FALSE(calls.firstUnackedChanges[0].withVirtual);
    ASSERT_FALSE(calls.writerHandles.empty());
    EXPECT_EQ(calls.writerHandles[0].word, writerHandle.word);
}

// The event recomputes the lowest unacknowledged number over the active acknowledging
// readers: the slowest one holds it.
TEST_F(CommendSrwHeartbeatTest, LowestUnacknowledgedFollowsTheSlowestReader) {
    const COMMENDWriterProperty p = everySecond();
    ASSERT_TRUE(createWriter(&p, 1, 9, 3));
    const int64_t positions[] = {7, 5, 7};
    uint32_t id = 0x107;
    for (int64_t position : positions) {
        SrwTestReader description;
        ASSERT_TRUE(match(id, description));
        heardFrom(id, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
        changeReader(id, [&](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = srwSn(position); });
        id += 0x100;
    }
    EXPECT_EQ(heartbeat(at(1)), 1);
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.lowestUnackedSn), 5);
    EXPECT_EQ(w.readersAtLowestUnackedCount, 1);
    EXPECT_EQ(w.readersBehindLowestUnackedCount, 0);
    EXPECT_EQ(w.lowestUnackedSnDirty, 0);
    EXPECT_EQ(w.statistics.lowestUnackedReaderGuid.objectId, 0x207u);
    ASSERT_EQ(listeners.calls().firstUnackedChanges.size(), 1u);
    EXPECT_EQ(listeners.calls().firstUnackedChanges[0].lowestUnackedSn, 5);
    EXPECT_TRUE(listeners.calls().firstUnackedChanges[0].withVirtual);
}

// A late joiner gets its HEARTBEATs from the late-joiner event, every late-joiner period and
// without the due test, until it has caught up with the lowest unacknowledged number; then the
// event ends. The periodic event leaves it alone meanwhile.
TEST_F(CommendSrwHeartbeatTest, LateJoinerIsServedUntilItCatchesUp) {
    COMMENDWriterProperty p = everySecond();
    p.heartbeatPeriod = {5, 0};
    p.lateJoinerHeartbeatPeriod = {1, 0};
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    SrwTestReader durable;
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
    ASSERT_TRUE(match(0x107, durable));
    traffic();

    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, at(1)), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 5-10 f=0 n=2 r=107"}));
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, at(1, 100)), 0);  // not due yet
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, at(2)), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 5-10 f=0 n=3 r=107"}));
    EXPECT_EQ(reader(0x107).heartbeatRetries, 2);

    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(5)), 1);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(reader(0x107).heartbeatRetries, 2);

    changeReader(0x107, [](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = srwSn(8); });
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, at(6)), 1);
    EXPECT_TRUE(traffic().empty());
    EXPECT_TRUE(pending(&srw->sendLateJoinerHeartbeatEventListener).empty());
    EXPECT_EQ(writer().lateJoinerEventScheduled, 0);
    const COMMENDSrwRemoteReaderRW r = reader(0x107);
    EXPECT_EQ(r.lateJoiner, 0);
    EXPECT_EQ(srwInt(r.joinSn), 10);  // not past it yet
    EXPECT_EQ(r.pastJoinSn, 0);
    // Now the periodic event serves it.
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, at(10)), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 5-10 f=0 n=4 r=107"}));
}

// A late joiner that sends no positive acknowledgements stops being one when its end time has
// come; the event then has nobody to serve and ends.
TEST_F(CommendSrwHeartbeatTest, NonPositiveLateJoinerEndsAtItsEndTime) {
    COMMENDWriterProperty p = everySecond();
    p.lateJoinerHeartbeatPeriod = srwMilliseconds(250);
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    SrwTestReader durable;
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
    durable.property.disablePositiveAcks = 1;
    ASSERT_TRUE(match(0x107, durable));
    const QAVClockTime end = reader(0x107).lateJoinerEndTime;  // now + the keep duration, about 0.5 s
    traffic();
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, at(0, 250)), 1);
    EXPECT_EQ(traffic().size(), 1u);
    EXPECT_EQ(reader(0x107).heartbeatRetries, 0);  // no retries for a reader that does not answer
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, end), 1);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(reader(0x107).lateJoiner, 0);
    EXPECT_TRUE(pending(&srw->sendLateJoinerHeartbeatEventListener).empty());
}

}  // namespace
