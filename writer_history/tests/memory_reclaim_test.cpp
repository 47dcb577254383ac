// Reclaiming through the plug-in table: acknowledgements per session, loans, volatile and durable
// histories, lifespan, keep duration, finding samples and the sample walk.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// Both loans are on one sample object: write() lends it once and findSample() lends the same
// object again rather than a copy, which makes loanCount 2. Acknowledging takes the entry out of
// the history, but the sample's space and its driver buffers stay until the second loan comes
// back, because a borrower may still be using them.
TEST_F(MemoryHistoryTest, AVolatileHistoryLetsAnAcknowledgedSampleGoWithItsLastLoan) {
    property.historyDepth = 4;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    WriterHistorySample *written = samples[0];
    WriterHistorySample *found = nullptr;
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(0, plugin->findSample(plugin, &found, nullptr, nullptr, nullptr, nullptr, history, 0, &one,
                                    &clock.now));
    ASSERT_EQ(written, found);
    EXPECT_EQ(2, found->loanCount);

    int32_t reclaimed = 0;
    // The number given to acknowledge() is the first one not acknowledged, so 2 covers sample 1
    // alone.
    ASSERT_EQ(0, acknowledge(0, 2, &reclaimed));
    EXPECT_TRUE(entrySns().empty()) << "acknowledged: out of the history at once";
    EXPECT_EQ(1, memory()->sampleCount) << "its space is held by the loans";
    ASSERT_EQ(0, returnLoan(written, &reclaimed));
    EXPECT_EQ(0, reclaimed);
    EXPECT_EQ(0, driver.finalizeSampleCalls);
    // loanCount went from 2 to 1 on the first return and reaches 0 here; that last step finalizes
    // the sample, hands its buffers back and sets reclaimed.
    ASSERT_EQ(0, returnLoan(found, &reclaimed));
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ(0, memory()->sampleCount);
    EXPECT_EQ(1, driver.finalizeSampleCalls);
    EXPECT_EQ(0, driver.buffersOut);
}

// The return of a write's loan that nothing else touched: a keep-last history reports room once
// nobody lends the entry (its oldest may be replaced), a keep-all one none, and the sample stays;
// a sample whose lifespan ran out while it was lent goes with the loan.
TEST_F(MemoryHistoryTest, TheReturnOfAWritesLoanReportsRoomByHistoryKindAndLetsAnExpiredSampleGo) {
    // The settings in property outlive destroy(), so the two passes differ in the history kind
    // alone.
    for (const bool keepLast : {true, false}) {
        SCOPED_TRACE(keepLast ? "keep last" : "keep all");
        destroy();
        driver = FakeDriver{};
        property.historyKind = keepLast ? WRITERHISTORY_HISTORY_KIND_KEEP_LAST : WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property.historyDepth = 4;
        property.samples = {8, 8, -1};
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(0, write(1));
        WriterHistorySample *written = samples[0];
        count = 0;
        WriterHistorySample *found = nullptr;
        const REDASequenceNumber one = sn(1);
        ASSERT_EQ(0, plugin->findSample(plugin, &found, nullptr, nullptr, nullptr, nullptr, history, 0, &one,
                                        &clock.now));
        // Starting at -1 shows that returnLoan() writes the result even when there is nothing to
        // report.
        int32_t reclaimed = -1;
        ASSERT_EQ(0, returnLoan(written, &reclaimed));
        EXPECT_EQ(0, reclaimed) << "still lent";
        ASSERT_EQ(0, returnLoan(found, &reclaimed));
        EXPECT_EQ(keepLast ? 1 : 0, reclaimed);
        EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
        // Reporting room removes nothing: sample 1 was never acknowledged, so it stays listed and
        // counted for both kinds.
        EXPECT_EQ(1, nonReclaimable());
    }

    // The history kind is still keep-all from the last pass, where a plain return reports 0, so
    // the 1 expected below must come from the expiry. The sample is added at 10000 and returned at
    // 11000: an age equal to the 1000 ms lifespan already counts as expired.
    destroy();
    driver = FakeDriver{};
    property.lifespan = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    clock.now = ms(10000);
    ASSERT_EQ(0, write(1));
    clock.now = ms(11000);
    int32_t reclaimed = 0;
    returnLast(&reclaimed);
    EXPECT_EQ(1, reclaimed);
    EXPECT_TRUE(entrySns().empty()) << "expired while lent";
    EXPECT_EQ(0, nonReclaimable());
}

// In a durable history an acknowledgement makes a sample reclaimable but leaves its entry in
// place. With room for two samples, 1 stays listed after its acknowledgement until the write of
// sample 3 needs the space; 2 was not acknowledged and is kept.
TEST_F(MemoryHistoryTest, ADurableHistoryKeepsAcknowledgedSamplesUntilTheirSpaceIsNeeded) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.durabilityKind = 1;
    property.samples = {2, 2, -1};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    int32_t reclaimed = 0;
    ASSERT_EQ(0, acknowledge(0, 2, &reclaimed));
    EXPECT_EQ(1, reclaimed) << "its space can be taken";
    EXPECT_EQ((std::vector<int64_t>{1, 2}), entrySns());
    // One result comes back for each session asked for, in the order of the list, and
    // WRITERHISTORY_SESSION_ALL may be mixed with real indexes. Both answers are 2 although the
    // oldest entry still held is 1, because 1 is already reclaimable.
    const int32_t sessions[2] = {0, WRITERHISTORY_SESSION_ALL};
    REDASequenceNumber firsts[2];
    QAVClockTime times[2];
    ASSERT_EQ(0, plugin->getFirstNonReclaimableSn(plugin, firsts, times, history, 2, sessions));
    EXPECT_EQ(2, value(firsts[0]));
    EXPECT_EQ(2, value(firsts[1]));
    // The same acknowledgement again starts past the acknowledged samples still held: nothing
    // more is reclaimed.
    ASSERT_EQ(0, acknowledge(0, 2, &reclaimed));
    EXPECT_EQ(0, reclaimed);

    ASSERT_EQ(0, write(3));
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{2, 3}), entrySns()) << "dropped only when room was needed";
}

// An entry is counted once for the whole history and once within each session. After session 0
// acknowledges 1 and 2, its own count drops to 0 while the total stays 2, since session 1 has
// acknowledged neither. Session 1 then acknowledges 1 alone, so that entry leaves and the total
// becomes 1.
TEST_F(MemoryHistoryTest, TwoSessionsReleaseAnEntryOnlyWhenBothAreDoneAndCountItOnce) {
    property.sessionCount = 2;
    property.historyDepth = 4;
    driver.evaluate = true;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ(2, nonReclaimable());
    ASSERT_EQ(0, acknowledge(0, 3));
    EXPECT_EQ(2, nonReclaimable()) << "session 1 still waits";
    EXPECT_EQ(0, nonReclaimable(0));
    EXPECT_EQ(2, nonReclaimable(1));
    EXPECT_EQ((std::vector<int64_t>{1, 2}), entrySns());
    ASSERT_EQ(0, acknowledge(1, 2));
    EXPECT_EQ(1, nonReclaimable());
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns());
}

TEST_F(MemoryHistoryTest, LifespanExpiresSamplesAtTheLimitAndALongerLifespanFirstPrunesUnderTheOldOne) {
    property.historyDepth = 8;
    property.lifespan = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    clock.now = ms(10000);
    ASSERT_EQ(0, write(1));
    returnLast();
    clock.now = ms(10500);
    ASSERT_EQ(0, write(1));
    returnLast();
    int32_t pruned = 0;
    // At 11000 sample 1 is 1000 ms old and sample 2 is 500 ms old, so a 1000 ms lifespan takes the
    // first alone.
    const QAVClockTime at = ms(11000);
    ASSERT_EQ(0, plugin->pruneLifespanExpiredSamples(plugin, &pruned, history, &at, 0));
    checkCounts();
    EXPECT_EQ(1, pruned);
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns()) << "added exactly one lifespan ago: expired";

    // Shortening prunes nothing at once; lengthening prunes under the old lifespan first.
    const QAVClockTime shorter = ms(200);
    // Sample 2 is 500 ms old here, already past the new 200 ms, yet setLifespan() leaves it. The
    // change to 20000 ms at the same instant still measures it against 200 ms and removes it;
    // under the new limit it would have stayed.
    ASSERT_EQ(0, plugin->setLifespan(plugin, history, &shorter, &at));
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns());
    const QAVClockTime longer = ms(20000);
    ASSERT_EQ(0, plugin->setLifespan(plugin, history, &longer, &at));
    checkCounts();
    EXPECT_TRUE(entrySns().empty()) << "older than 200 ms at the change";
}

// Setting the durations in the property is not enough: until setSampleKeepDurationMode() turns the
// mode on for a session, the check reports an infinite expiry and the sample keeps waiting for an
// acknowledgement. The second half starts with a new history in that mode and never acknowledges
// anything.
TEST_F(MemoryHistoryTest, KeepDurationLetsSamplesGoWithoutAcknowledgementsAndReportsTheNextExpiry) {
    property.historyDepth = 8;
    property.minSampleKeepDuration = ms(1000);
    property.maxSampleKeepDuration = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    const int32_t session = 0;
    int32_t reclaimed = 0;
    REDASequenceNumber next;
    QAVClockTime expiry;
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, plugin->checkSampleKeepDuration(plugin, &reclaimed, &next, &expiry, history, 1, &session,
                                                 &clock.now));
    EXPECT_EQ(QAVClockTime_INFINITE_SEC, expiry.sec) << "not in keep-duration mode: nothing to report";
    EXPECT_EQ(1, nonReclaimable());
    destroy();

    ASSERT_NO_FATAL_FAILURE(create());
    // The 0 says that acknowledgements are not required, the 1 that the mode is on.
    ASSERT_EQ(0, plugin->setSampleKeepDurationMode(plugin, history, 1, &session, 0, 1));
    clock.now = ms(10000);
    ASSERT_EQ(0, write(1));
    returnLast();
    clock.now = ms(10400);
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ(2, nonReclaimable()) << "waiting for the keep duration";
    // At 11200 sample 1 has been held 1200 ms and goes, while sample 2, held 800 ms, stays and is
    // reported as the next to expire.
    const QAVClockTime at = ms(11200);
    ASSERT_EQ(0,
              plugin->checkSampleKeepDuration(plugin, &reclaimed, &next, &expiry, history, 1, &session, &at));
    checkCounts();
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns());
    EXPECT_EQ(2, value(next));
    // Sample 2 was added at 10400, so its 1000 ms end at 11400. The check is a lower bound:
    // reporting an earlier time would wake a caller before anything can expire.
    const QAVClockTime expected = ms(11400);
    EXPECT_GE(QAVClockTime_compare(&expiry, &expected), 0);
}

// A sample leaves here when it has been acknowledged and its keep duration has passed, in either
// order. Sample 1 is acknowledged first and leaves at the later check; sample 2 passes its
// duration first and leaves at the later acknowledgement.
TEST_F(MemoryHistoryTest, WithAcknowledgementsRequiredAKeepDurationSessionWaitsForBoth) {
    property.historyDepth = 8;
    property.minSampleKeepDuration = ms(1000);
    property.maxSampleKeepDuration = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    const int32_t session = 0;
    ASSERT_EQ(0, plugin->setSampleKeepDurationMode(plugin, history, 1, &session, 1, 1));
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    ASSERT_EQ(0, acknowledge(0, 2));
    EXPECT_EQ(2, nonReclaimable()) << "acknowledged, keep duration still running";
    int32_t reclaimed = 0;
    QAVClockTime expiry;
    // The later time is handed to this check alone and clock.now is not set to it, so sample 3,
    // written afterwards, still has its keep duration ahead.
    const QAVClockTime later = ms(5000);
    ASSERT_EQ(0, plugin->checkSampleKeepDuration(plugin, &reclaimed, nullptr, &expiry, history, 1, &session,
                                                 &later));
    checkCounts();
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns()) << "the second was never acknowledged";

    // Made reclaimable while its keep duration still ran: its counts go with it.
    ASSERT_EQ(0, write(3));
    returnLast();
    ASSERT_EQ(0, acknowledge(0, 4));
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns()) << "2's keep duration had passed, 3's has not";
    const REDASequenceNumber three = sn(3);
    // makeSampleReclaimable() does not wait for the keep duration. The sample must also leave the
    // session's count of waiting samples, or that count would never return to 0.
    ASSERT_EQ(0, plugin->makeSampleReclaimable(plugin, &reclaimed, history, nullptr, 0, &three, &clock.now));
    checkCounts();
    EXPECT_TRUE(entrySns().empty());
    EXPECT_EQ(0, nonReclaimable(0));
}

// Releasing 3 on its own must not be recorded as if everything up to 3 were acknowledged. A
// cumulative acknowledgement starts past what is already acknowledged, so such a record would make
// the later call skip 1 and 2 and leave them in the history for good.
TEST_F(MemoryHistoryTest, ASampleAcknowledgedAheadOfOthersDoesNotMakeTheCumulativeAcknowledgementSkipThem) {
    property.historyDepth = 8;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, write(1));
        returnLast();
    }
    int32_t reclaimed = 0;
    const REDASequenceNumber three = sn(3);
    ASSERT_EQ(0, plugin->makeSampleReclaimable(plugin, &reclaimed, history, nullptr, 0, &three, &clock.now));
    checkCounts();
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 4}), entrySns());
    ASSERT_EQ(0, acknowledge(0, 4));
    EXPECT_EQ((std::vector<int64_t>{4}), entrySns()) << "1 and 2 were acknowledged too";
    // Number 9 was never written, so there is no entry to release and the call says so in its
    // return code.
    const REDASequenceNumber missing = sn(9);
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND,
              plugin->makeSampleReclaimable(plugin, &reclaimed, history, nullptr, 0, &missing, &clock.now));
}

// One acknowledgement over a run where plain samples (freed in one step) alternate with samples
// that take the general way: one whose cookie the driver hears of, one still lent. Keyed and
// keyless histories remove their entries differently.
TEST_F(MemoryHistoryTest, AnAcknowledgedRunFreesPlainAndOtherSamplesAlikeInOneWalk) {
    // The run is 1 plain, 2 with a cookie, 3 plain, 4 lent and 5 plain, so the walk has to change
    // between the two ways of freeing at every step without losing its place.
    for (const int32_t keyless : {0, 1}) {
        SCOPED_TRACE(keyless ? "keyless" : "keyed");
        destroy();
        // The finalize counts below are absolute, so a second pass needs a driver that starts from
        // zero.
        driver = FakeDriver{};
        property.keyless = keyless;
        property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property.samples = {8, 8, -1};
        property.replaceEmptyInstances = 1;
        ASSERT_NO_FATAL_FAILURE(create());
        char text[] = "c2";
        // The cookie is two octets long, without the terminating NUL.
        const WriterHistoryBuffer cookie = {2, text};
        ASSERT_EQ(0, write(1));
        returnLast();
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2, false, &cookie));
        returnLast();
        ASSERT_EQ(0, write(1));
        returnLast();
        ASSERT_EQ(0, write(2));
        returnLast();
        ASSERT_EQ(0, write(1));
        returnLast();
        // Every write's loan is back by now, so this is the one loan that holds sample 4 through
        // the acknowledgement.
        WriterHistorySample *lent = nullptr;
        const REDASequenceNumber four = sn(4);
        ASSERT_EQ(0, plugin->findSample(plugin, &lent, nullptr, nullptr, nullptr, nullptr, history, 0, &four,
                                        &clock.now));

        int32_t reclaimed = 0;
        ASSERT_EQ(0, acknowledge(0, 6, &reclaimed));
        // reclaimed is a flag and not a count: five samples left the history and it is still 1.
        EXPECT_EQ(1, reclaimed);
        EXPECT_TRUE(entrySns().empty());
        EXPECT_TRUE(sessionSns(0).empty());
        EXPECT_EQ(0, nonReclaimable());
        EXPECT_EQ((std::vector<std::string>{"c2"}), driver.removedCookies);
        EXPECT_EQ(4, driver.finalizeSampleCalls) << "all but the lent one";
        EXPECT_EQ(1, memory()->sampleCount) << "the lent sample's space";
        // The acknowledged position passes the lent sample: a loan delays the freeing of 4, not
        // the progress to 5.
        EXPECT_EQ(5, value(memory()->sessionManager->sessions[0].highestAcknowledgedSn));
        if (!keyless) {
            EXPECT_EQ(2, REDAInlineList_getSize(&memory()->emptyAliveInstances)) << "both instances are empty";
        }

        ASSERT_EQ(0, returnLoan(lent, &reclaimed));
        EXPECT_EQ(1, reclaimed);
        EXPECT_EQ(0, memory()->sampleCount);
        EXPECT_EQ(5, driver.finalizeSampleCalls);
        EXPECT_EQ(0, driver.buffersOut);

        // Another sample, number 6, must go through the ordinary path after the mixed run, which
        // shows that the walk left the lists and counts usable.
        ASSERT_EQ(0, write(1));
        returnLast();
        ASSERT_EQ(0, acknowledge(0, 7, &reclaimed));
        EXPECT_EQ(1, reclaimed);
        EXPECT_TRUE(entrySns().empty());
        EXPECT_EQ(6, driver.finalizeSampleCalls);
        EXPECT_EQ(0, driver.buffersOut);
    }
}

// No acknowledgement is sent: the loan is all that holds the sample. Keep-all matters here,
// because a keep-last history could report 1 merely for having a replaceable entry.
TEST_F(MemoryHistoryTest, ABestEffortSynchronousSampleIsReclaimableOnceItsLoanIsBack) {
    property.bestEffortSynchronous = 1;
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    EXPECT_EQ(1, nonReclaimable());
    int32_t reclaimed = 0;
    returnLast(&reclaimed);
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ(0, nonReclaimable());
    EXPECT_TRUE(entrySns().empty());
}

// A miss lends nothing and so needs no returnLoan(), while a hit adds a loan that the caller must
// give back.
TEST_F(MemoryHistoryTest, FindSampleLendsWhatItFindsAndBoundsWhatItDoesNot) {
    property.historyDepth = 8;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, write(1));
        returnLast();
    }
    ASSERT_EQ(0, acknowledge(0, 2));
    WriterHistorySample *found = nullptr;
    REDASequenceNumber first, last, firstVirtual, lastVirtual;
    const REDASequenceNumber one = sn(1), two = sn(2);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND,
              plugin->findSample(plugin, &found, &first, &last, &firstVirtual, &lastVirtual, history, 0, &one,
                                 &clock.now));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(2, value(first));
    EXPECT_EQ(2, value(last)) << "the first sample after the one asked";
    // Sample 2 is found, and last now names the one after it, 3. The write's loan was returned
    // earlier, so the single loan counted is the one from this call.
    ASSERT_EQ(0, plugin->findSample(plugin, &found, &first, &last, &firstVirtual, &lastVirtual, history, 0,
                                    &two, &clock.now));
    EXPECT_EQ(3, value(last));
    EXPECT_EQ(1, found->loanCount);
    ASSERT_EQ(0, returnLoan(found));
}

// nextSample() returns the loan on the previous sample before lending the next, so a walker holds
// one loan at a time. Sample 1 is acknowledged while the walk stands on it: it leaves the history,
// survives through the walk's loan, and is finalized by the following nextSample(), which must
// still find its way to 2.
TEST_F(MemoryHistoryTest, TheSampleWalkLendsOneSampleAtATimeAndFinishesASampleThatLeftUnderIt) {
    property.historyDepth = 8;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, write(1));
        returnLast();
    }
    const int32_t finalizedBefore = driver.finalizeSampleCalls;
    ASSERT_EQ(0, plugin->beginSampleIteration(plugin, history, 0, nullptr));
    WriterHistorySample *sample = nullptr;
    ASSERT_EQ(0, plugin->nextSample(plugin, &sample, history, 0));
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(1, value(sample->sn));
    EXPECT_EQ(1, sample->loanCount);
    ASSERT_EQ(0, acknowledge(0, 2));  // the walk's sample leaves the history
    EXPECT_EQ(finalizedBefore, driver.finalizeSampleCalls) << "still lent to the walk";
    ASSERT_EQ(0, plugin->nextSample(plugin, &sample, history, 0));
    checkCounts();
    EXPECT_EQ(finalizedBefore + 1, driver.finalizeSampleCalls) << "finished with the walk's loan";
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(2, value(sample->sn));
    // Ending the walk returns the loan on the current sample. Reading sample afterwards works
    // because 2 is unacknowledged and still in the history.
    ASSERT_EQ(0, plugin->endSampleIteration(plugin, history, 0));
    EXPECT_EQ(0, sample->loanCount);

    LogCapture capture(&QAVLog_g_maskWriterHistory);
    // Sample 1 has left the history, so a walk cannot start from it.
    const REDASequenceNumber gone = sn(1);
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, plugin->beginSampleIteration(plugin, history, 0, &gone));
    EXPECT_TRUE(
        capture.contains("WriterHistoryMemoryPlugin_beginSampleIteration:!begin session sample iteration\n"))
        << capture.text();
    // Ending is accepted even though the preceding begin failed.
    ASSERT_EQ(0, plugin->endSampleIteration(plugin, history, 0));
}

}  // namespace
}  // namespace whtest
