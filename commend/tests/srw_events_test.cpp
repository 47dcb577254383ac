// The strict reliable writer's bookkeeping events: the dynamic send window, the keep duration
// of samples for readers that do not acknowledge positively, the lowest unacknowledged number
// over all readers, liveliness and the history's range.

#include <gtest/gtest.h>

#include "commend/srw/srw_internal.h"
#include "commend/tests/srw_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrwEventsTest : public CommendSrwFixture {
protected:
    // A dynamic window between min and max, judged every second.
    bool createWindowedWriter(int32_t min, int32_t max, int32_t increase = 105, int32_t decrease = 50) {
        COMMENDWriterProperty p = property();
        p.minSendWindowSize = min;
        p.maxSendWindowSize = max;
        p.sendWindowIncreaseFactor = increase;
        p.sendWindowDecreaseFactor = decrease;
        p.sendWindowUpdatePeriod = {1, 0};
        return createWriter(&p, 1, 5, 1);
    }
    static QAVClockTime at(int32_t seconds) { return srwAdd(SRW_TEST_START, {seconds, 0}); }
    int sendWindow(const QAVClockTime &now) { return call(&srw->sendWindowEventListener, now, 0); }
    // One period's judgement: samples sent and repairs in it.
    int period(const QAVClockTime &now, int32_t samples, int32_t repairs) {
        changeWriter([&](COMMENDSrwWriterRW *rw) {
            rw->samplesSentInPeriod = samples;
            rw->repairsInPeriod = repairs;
        });
        return sendWindow(now);
    }
    static int64_t microseconds(const QAVClockTime &t) {
        return (int64_t)t.sec * 1000000 + (int64_t)(((uint64_t)t.frac * 1000000) >> 32);
    }
};

// A good period grows the window by the factor, at least by one, at most to the maximum.
TEST_F(CommendSrwEventsTest, GoodPeriodGrowsTheWindow) {
    struct Case {
        int32_t min, max, size, factor, grown;
    };
    const Case cases[] = {
        {50, 200, 100, 105, 105}, {50, 200, 199, 105, 200}, {5, 200, 10, 105, 11}, {50, 200, 200, 105, 200}};
    uint32_t key = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        listeners.clear();
        COMMENDWriterProperty p = property();
        p.minSendWindowSize = c.min;
        p.maxSendWindowSize = c.max;
        p.sendWindowIncreaseFactor = c.factor;
        ASSERT_TRUE(createWriter(&p, 1, 5, 1, ++key));
        SrwTestReader description;
        ASSERT_TRUE(match(0x107, description, &writerWR));
        changeWriter([&](COMMENDSrwWriterRW *rw) { rw->sendWindowSize = c.size; });
        QAVClockTime next;
        EXPECT_EQ(call(&srw->sendWindowEventListener, at(1), 0, &next), 1);
        EXPECT_EQ(next.sec, at(31).sec);  // the default period: 30 s
        const COMMENDSrwWriterRW w = writer();
        EXPECT_EQ(w.sendWindowSize, c.grown);
        EXPECT_EQ(w.previousSendWindowSize, c.size);
        EXPECT_EQ(w.statistics.sendWindowSize, c.grown == c.size ? c.max : c.grown);
        EXPECT_EQ(listeners.calls().sendWindowChanges,
                  c.grown == c.size ? std::vector<int32_t>() : std::vector<int32_t>({c.grown}));
    }
}

// Three bad periods in a row (repairs at a higher rate than the threshold allows) shrink the
// window by the factor down to the minimum; for two periods after that nothing is judged. A
// period with repairs and no sample sent is bad; one without repairs is good.
TEST_F(CommendSrwEventsTest, BadPeriodsShrinkTheWindow) {
    ASSERT_TRUE(createWindowedWriter(50, 200));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->sendWindowSize = 100; });
    listeners.setSamplesPerHeartbeat(4);
    struct Step {
        const char *name;
        int32_t samples, repairs;
        int32_t badPeriods;
        int32_t window;
    };
    const Step steps[] = {
        {"10 sent, 6 repaired: ratio 1", 10, 6, 1, 100},
        {"no sample, a repair: ratio 0", 0, 1, 2, 100},
        {"third bad period", 10, 6, 0, 50},
    };
    int32_t second = 1;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(period(at(second++), step.samples, step.repairs), 1);
        EXPECT_EQ(writer().badPeriodCount, step.badPeriods);
        EXPECT_EQ(writer().sendWindowSize, step.window);
    }
    COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(listeners.calls().sendWindowChanges, std::vector<int32_t>({50}));
    EXPECT_EQ(w.samplesPerHeartbeat, 4);  // as the listener wrote it
    EXPECT_EQ(w.heartbeatSampleCount, 4);
    EXPECT_EQ(w.statistics.sendWindowSize, 50);
    EXPECT_EQ(w.nextSendWindowDecreaseTime.sec, at(3 + 2).sec);
    // Up to two periods later nothing is judged; the period counters are cleared all the same.
    for (int32_t s : {4, 5}) {
        EXPECT_EQ(period(at(s), 0, 9), 1);
        w = writer();
        EXPECT_EQ(w.badPeriodCount, 0);
        EXPECT_EQ(w.repairsInPeriod, 0);
        EXPECT_EQ(w.sendWindowSize, 50);
    }
    EXPECT_EQ(period(at(6), 10, 0), 1);  // judged again, good
    EXPECT_EQ(writer().sendWindowSize, 52);
    // A good period clears a run of bad ones.
    EXPECT_EQ(period(at(7), 10, 6), 1);
    EXPECT_EQ(period(at(8), 10, 0), 1);
    EXPECT_EQ(writer().badPeriodCount, 0);
}

// With no reader at all the window goes back to its maximum.
TEST_F(CommendSrwEventsTest, WindowWithoutReadersReturnsToTheMaximum) {
    ASSERT_TRUE(createWindowedWriter(50, 200));
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->sendWindowSize = 70; });
    EXPECT_EQ(fire(&srw->sendWindowEventListener, at(1)), 1);
    EXPECT_EQ(writer().sendWindowSize, 200);
    EXPECT_EQ(listeners.calls().sendWindowChanges, std::vector<int32_t>({200}));
    const std::vector<PendingEvent> windowEvents = pending(&srw->sendWindowEventListener);
    ASSERT_EQ(windowEvents.size(), 1u);
    EXPECT_EQ(windowEvents[0].time.sec, at(2).sec);
    // A destroyed writer's event ends.
    ASSERT_TRUE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
    EXPECT_EQ(fire(&srw->sendWindowEventListener, at(2)), 1);
    EXPECT_TRUE(pending(&srw->sendWindowEventListener).empty());
}

// The keep duration for readers that do not acknowledge shrinks by its factor (95 %: 10 ms
// becomes about 9.49 ms after the 655/65536 scaling), never below the minimum, at most once per
// minimum keep duration; the history is told of the new duration and of the first sample still
// kept, which becomes acknowledged when no reader acknowledges.
TEST_F(CommendSrwEventsTest, KeepDurationShrinksForNonAcknowledgingReaders) {
    COMMENDWriterProperty p = property();
    p.minSampleKeepDuration = srwMilliseconds(1);
    p.maxSampleKeepDuration = srwMilliseconds(20);
    ASSERT_TRUE(createWriter(&p, 1, 9, 1));
    SrwTestReader nonPositive;
    nonPositive.property.disablePositiveAcks = 1;
    ASSERT_TRUE(match(0x107, nonPositive));
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->sampleKeepDuration = srwMilliseconds(10); });
    listeners.setFirstNonElapsedAnswer(4);

    QAVClockTime next;
    EXPECT_EQ(call(&srw->ackDelayUpdateEventListener, at(1), 0, &next), 1);
    COMMENDSrwWriterRW w = writer();
    EXPECT_GE(microseconds(w.sampleKeepDuration), 9490);
    EXPECT_LT(microseconds(w.sampleKeepDuration), 9500);
    RecordedWriterCalls calls = listeners.calls();
    ASSERT_EQ(calls.firstNonElapsedUpdates.size(), 1u);
    EXPECT_TRUE(calls.firstNonElapsedUpdates[0].withKeepDuration);
    EXPECT_EQ(QAVClockTime_compare(&calls.firstNonElapsedUpdates[0].keepDuration, &w.sampleKeepDuration), 0);
    EXPECT_EQ(srwInt(w.firstNonElapsedSn), 4);
    EXPECT_EQ(srwInt(w.lowestUnackedSn), 4);  // nobody acknowledges: what elapsed counts as acknowledged
    EXPECT_EQ(srwInt(w.statistics.lowestUnackedSn), 4);
    // The next update is one period after the last.
    EXPECT_EQ(QAVClockTime_compare(&next, &w.ackDelayUpdateTime), 0);
    EXPECT_EQ(QAVClockTime_compare(&w.ackDelayUpdatePeriod, &COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN), 0);

    // At the same instant (within the hold-off and the minimum keep duration of the decrease):
    // no decrease, and the history is told without a new duration.
    EXPECT_EQ(call(&srw->ackDelayUpdateEventListener, at(1), 0), 1);
    const QAVClockTime unchanged = writer().sampleKeepDuration;
    EXPECT_EQ(QAVClockTime_compare(&unchanged, &w.sampleKeepDuration), 0);
    calls = listeners.calls();
    ASSERT_EQ(calls.firstNonElapsedUpdates.size(), 2u);
    EXPECT_FALSE(calls.firstNonElapsedUpdates[1].withKeepDuration);

    // At the minimum it stays there.
    const QAVClockTime minimum = srwMilliseconds(1);
    changeWriter([&](COMMENDSrwWriterRW *rw) { rw->sampleKeepDuration = minimum; });
    EXPECT_EQ(call(&srw->ackDelayUpdateEventListener, at(2), 0), 1);
    const QAVClockTime kept = writer().sampleKeepDuration;
    EXPECT_EQ(QAVClockTime_compare(&kept, &minimum), 0);

    // Without such readers the event ends and says so.
    ASSERT_TRUE(unmatch(0x107));
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->ackDelayUpdateEventScheduled = 1; });
    EXPECT_EQ(call(&srw->ackDelayUpdateEventListener, at(3), 0), 0);
    EXPECT_EQ(writer().ackDelayUpdateEventScheduled, 0);
}

// The lowest unacknowledged number over all active acknowledging readers: readers at 5, 7 and
// 7 with the number at 3 and samples up to 9 make it 5, one reader at it; without readers it
// is one past the last sample.
TEST_F(CommendSrwEventsTest, LowestUnacknowledgedOverAllReaders) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 1, 9, 3));
    const auto update = [&] {
        bool result = false;
        REDACursor *cursor = cursorOf(srw->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writerWR));
        const COMMENDSrwWriterRO *ro =
            static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
        COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw != nullptr) {
            result = COMMENDSrWriterService_updateLowestUnackedSnByAll(srw, rw, ro, SRW_TEST_WRITER_ID,
                                                                       participant->worker);
        }
        REDACursor_finish(cursor);
        return result;
    };
    ASSERT_TRUE(update());
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 10);
    EXPECT_EQ(writer().readersAtLowestUnackedCount, 0);

    changeWriter([](COMMENDSrwWriterRW *rw) { rw->lowestUnackedSn = srwSn(3); });
    uint32_t id = 0x107;
    for (int64_t position : {5, 7, 7}) {
        SrwTestReader description;
        ASSERT_TRUE(match(id, description));
        changeReader(id, [&](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = srwSn(position); });
        id += 0x100;
    }
    SrwTestReader nonPositive;  // takes no part
    nonPositive.property.disablePositiveAcks = 1;
    ASSERT_TRUE(match(0x907, nonPositive));
    listeners.clear();
    ASSERT_TRUE(update());
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.lowestUnackedSn), 5);
    EXPECT_EQ(w.readersAtLowestUnackedCount, 1);
    EXPECT_EQ(w.readersBehindLowestUnackedCount, 0);
    EXPECT_EQ(w.statistics.lowestUnackedReaderGuid.objectId, 0x107u);
    ASSERT_EQ(listeners.calls().firstUnackedChanges.size(), 1u);
    EXPECT_EQ(listeners.calls().firstUnackedChanges[0].lowestUnackedSn, 5);

    // A reader behind the number holds it where it is.
    changeReader(0x207, [](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = srwSn(4); });
    ASSERT_TRUE(update());
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 5);
    EXPECT_EQ(writer().readersBehindLowestUnackedCount, 1);
    EXPECT_EQ(writer().readersAtLowestUnackedCount, 1);
}

// Liveliness HEARTBEATs (final and liveliness flags, for no particular reader) go to the
// writer's destinations: on request, and from the keep-liveliness event while its epoch is the
// writer's; without readers nothing is sent.
TEST_F(CommendSrwEventsTest, LivelinessHeartbeats) {
    COMMENDWriterProperty p = property();
    p.livelinessPeriod = {2, 0};
    ASSERT_TRUE(createWriter(&p, 1, 4, 1));
    EXPECT_TRUE(service->assertLiveliness(service, &writerWR, participant->worker));
    EXPECT_TRUE(traffic().empty());
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    traffic();
    EXPECT_TRUE(service->assertLiveliness(service, &writerWR, participant->worker));
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-4 f=6 n=2 r=0"}));

    QAVClockTime next;
    EXPECT_EQ(call(&srw->keepLivelinessEventListener, at(1), 0, &next), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-4 f=6 n=3 r=0"}));
    EXPECT_EQ(next.sec, at(3).sec);
    EXPECT_EQ(call(&srw->keepLivelinessEventListener, at(3), 5), 0);  // another epoch: sends, then ends
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-4 f=6 n=4 r=0"}));

    ASSERT_TRUE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
    EXPECT_EQ(call(&srw->keepLivelinessEventListener, at(5), 0), 0);
    EXPECT_TRUE(traffic().empty());
}

// The history's range goes into the writer and its statistics; a destroyed writer takes none.
TEST_F(CommendSrwEventsTest, HistoryRangeIsKept) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    const REDASequenceNumber first = srwSn(3), last = srwSn(8), firstVirtual = srwSn(13),
                             lastVirtual = srwSn(18);
    ASSERT_TRUE(service->firstLastSequenceNumberChanged(service, &writerWR, &first, &last, &firstVirtual,
                                                        &lastVirtual, participant->worker));
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.firstAvailableSn), 3);
    EXPECT_EQ(srwInt(w.lastAvailableSn), 8);
    EXPECT_EQ(srwInt(w.firstVirtualSn), 13);
    EXPECT_EQ(srwInt(w.lastVirtualSn), 18);
    EXPECT_EQ(srwInt(w.statistics.firstAvailableSn), 3);
    EXPECT_EQ(srwInt(w.statistics.lastVirtualSn), 18);
    const REDAWeakReference gone = writerWR;
    ASSERT_TRUE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(service->firstLastSequenceNumberChanged(service, &gone, &first, &last, &firstVirtual,
                                                         &lastVirtual, participant->worker));
}

}  // namespace
