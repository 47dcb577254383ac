// add_sample through the plug-in table: numbering, keep-last and keep-all limits, the room the
// history makes and when it refuses, instances made and replaced, sessions chosen.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

TEST_F(MemoryHistoryTest, KeepLastDepthTwoReplacesTheOldestSampleOfTheInstanceEvenUnacknowledged) {
    // Three writes at depth 2 make the third push out sample 1, leaving 2 and 3.
    property.historyDepth = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int64_t expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(0, write(1));
        ASSERT_EQ(1, count);
        EXPECT_EQ(expected, value(samples[0]->sn));
        EXPECT_EQ(expected, value(samples[0]->virtualSn));
        // The loan is returned each time, so the missing acknowledgement is all that could still
        // protect the old sample, and keep-last does not wait for it.
        returnLast();
    }
    EXPECT_EQ(2, firstAvailable());
    EXPECT_EQ(3, lastAvailable());
    EXPECT_EQ((std::vector<int64_t>{2, 3}), sessionSns(0));
    // Sample 1 has left the count too, though it was not acknowledged: the count covers the
    // samples the history still holds.
    EXPECT_EQ(2, nonReclaimable());
    EXPECT_EQ(2, nonReclaimable(0));
}

// Keep-last 1 on a reliable session, the round trip's history: each write replaces the previous,
// still unacknowledged, sample. Without a finalize callback (the driver installs none) the new
// sample takes over the replaced one's record and list place; a sample still lent, or a history
// whose owner must hear each sample go, takes the general path (the pools hand the same record
// back, so the record says nothing of the path). Either way the session lists the new sample
// alone, numbered on, and every count matches the records (checkCounts). A driver whose buffers
// are interchangeable lets the taken-over record keep its data buffer too: whole again for the
// new data, and asked of nobody; a buffer a loan still holds is never the one kept.
TEST_F(MemoryHistoryTest, KeepLastDepthOneReplacesAnUnacknowledgedSampleInPlaceOnlyWhenNothingHoldsIt) {
    struct Case {
        const char *name;
        bool finalizeInstalled;
        int32_t sessionCount;  // a second session refuses every sample: the first numbers its own
        bool interchangeableBuffers;
    };
    for (const Case &c :
         {Case{"no finalize callback", false, 1, false}, Case{"finalize callback", true, 1, false},
          Case{"own numbering", false, 2, false}, Case{"interchangeable buffers", false, 1, true},
          Case{"interchangeable buffers, finalize callback", true, 1, true}}) {
        SCOPED_TRACE(c.name);
        const bool finalizeInstalled = c.finalizeInstalled;
        // The history of the previous pass has to go before its callbacks change. They are
        // installed afresh because an earlier pass may have cleared finalizeSample.
        destroy();
        FakeDriver_install(&callbacks, &driver);
        if (!finalizeInstalled) {
            callbacks.finalizeSample = nullptr;
        }
        callbacks.interchangeableBuffers = c.interchangeableBuffers ? 1 : 0;
        // Makes the driver put the sequence number into the data, which lets carried tell which
        // sample a buffer belongs to.
        driver.serializeSn = true;
        driver.finalizeSampleCalls = 0;
        property.sessionCount = c.sessionCount;
        driver.evaluate = c.sessionCount > 1;
        // The pair is pass and cacheable, so session 1 refuses each sample. Evaluation is switched
        // on just for the case that has this session.
        driver.acceptance[1] = {0, 1};
        ASSERT_NO_FATAL_FAILURE(create());

        ASSERT_EQ(0, write(1));
        returnLast();
        // What the driver serialized into the sample's buffer.
        const auto carried = [](const WriterHistorySample *sample) {
            int64_t sn = 0;
            memcpy(&sn, sample->serializedData[0].buffer.pointer, sizeof(sn));
            return sn;
        };
        // Only the in-place path with interchangeable buffers keeps the replaced sample's buffer.
        const bool keepsBuffer = c.interchangeableBuffers && !c.finalizeInstalled;
        for (int64_t expected = 2; expected <= 4; ++expected) {
            const size_t asked = driver.requestedLengths.size();
            // Read before the write, which overwrites samples and may hand the same record back.
            // The record is still valid although its loan was returned, because keep-last holds
            // the sample until it is replaced.
            const char *previous = samples[0]->serializedData[0].buffer.pointer;
            ASSERT_EQ(0, write(1));
            ASSERT_EQ(1, count);
            // Each request for a buffer adds an entry to requestedLengths, so an unchanged size
            // means that the old buffer was kept.
            EXPECT_EQ(keepsBuffer ? asked : asked + 1, driver.requestedLengths.size());
            if (keepsBuffer) {
                EXPECT_EQ(previous, samples[0]->serializedData[0].buffer.pointer);
            }
            EXPECT_EQ(driver.bufferSize, driver.lengthsFilled.back()) << "the buffer is whole again";
            EXPECT_EQ(expected, carried(samples[0]));
            // One buffer is out after each write: the replaced sample's was either given back or
            // taken over, and not leaked.
            EXPECT_EQ(1, driver.buffersOut);
            EXPECT_EQ(expected, value(samples[0]->sn));
            // A record taken over still has the state of its earlier sample, whose loan was
            // returned. The new sample must start unacknowledged, attached and with a loan count
            // of 1.
            EXPECT_EQ(0, samples[0]->acknowledged);
            EXPECT_EQ(1, samples[0]->loanCount);
            EXPECT_EQ(0, samples[0]->detached);
            EXPECT_EQ((std::vector<int64_t>{expected}), sessionSns(0));
            EXPECT_EQ((std::vector<int64_t>{expected}), entrySns());
            EXPECT_EQ(expected, firstAvailable(0));
            EXPECT_EQ(expected, lastAvailable(0));
            EXPECT_EQ(1, nonReclaimable(0));
            returnLast();
            checkCounts();
        }
        // Samples 1, 2 and 3 were replaced by the three writes of the loop, which makes three
        // calls when the callback is installed.
        EXPECT_EQ(finalizeInstalled ? 3 : 0, driver.finalizeSampleCalls);

        // A replaced sample still lent (a send in progress) stays with its loan: the new sample
        // gets a record of its own, and the old one goes when the loan comes back.
        ASSERT_EQ(0, write(1));
        WriterHistorySample *lent = samples[0];
        const size_t asked = driver.requestedLengths.size();
        ASSERT_EQ(0, write(1));
        EXPECT_NE(lent, samples[0]);
        // A new buffer is asked for even when buffers are interchangeable, because the lent sample
        // still needs its own.
        EXPECT_EQ(asked + 1, driver.requestedLengths.size());
        EXPECT_NE(lent->serializedData[0].buffer.pointer, samples[0]->serializedData[0].buffer.pointer);
        EXPECT_EQ(5, carried(lent));
        EXPECT_EQ(6, carried(samples[0]));
        EXPECT_EQ(6, value(samples[0]->sn));
        EXPECT_EQ((std::vector<int64_t>{6}), sessionSns(0));
        // Sample 5 no longer counts although its loan is out, which leaves sample 6.
        EXPECT_EQ(1, nonReclaimable(0));
        EXPECT_EQ(5, value(lent->sn)) << "the lent sample keeps what it carries";
        returnLast();
        int32_t reclaimed = 0;
        // returnLast works on what samples holds now, which is sample 6, so the older loan has to
        // be returned through the pointer kept above.
        ASSERT_EQ(0, returnLoan(lent, &reclaimed));
        checkCounts();

        // The sample after it replaces the one written while the loan was out.
        ASSERT_EQ(0, write(1));
        EXPECT_EQ(7, value(samples[0]->sn));
        EXPECT_EQ((std::vector<int64_t>{7}), sessionSns(0));
        returnLast();

        // No buffer for the new data: the replaced sample is gone all the same, nothing is listed;
        // unless the new data goes into the replaced sample's buffer, which needs none.
        driver.buffersExhausted = true;
        // The two branches meet again at number 8. Kept in place, the write succeeds and takes 8;
        // otherwise sample 7 is dropped before the buffer is asked for, the failed write uses up
        // no number, and the retry takes 8.
        if (keepsBuffer) {
            ASSERT_EQ(0, write(1));
            driver.buffersExhausted = false;
            EXPECT_EQ(8, carried(samples[0]));
        } else {
            EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, write(1));
            driver.buffersExhausted = false;
            EXPECT_TRUE(sessionSns(0).empty());
            EXPECT_EQ(0, nonReclaimable(0));
            checkCounts();
            ASSERT_EQ(0, write(1));
        }
        EXPECT_EQ(8, value(samples[0]->sn));
        returnLast();

        // The driver fails to fill the new sample: it leaves the list again.
        driver.failInitializeSample = true;
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, write(1));
        driver.failInitializeSample = false;
        EXPECT_TRUE(sessionSns(0).empty());
        EXPECT_EQ(0, nonReclaimable(0));
        checkCounts();
        ASSERT_EQ(0, write(1));
        EXPECT_EQ(9, value(samples[0]->sn));
        EXPECT_EQ((std::vector<int64_t>{9}), sessionSns(0));
        returnLast();
        // The number given is the first one not acknowledged, so 10 covers sample 9. The history
        // is not durable, so the acknowledged sample leaves at once.
        ASSERT_EQ(0, acknowledge(0, 10));
        EXPECT_TRUE(sessionSns(0).empty());
        EXPECT_EQ(0, nonReclaimable());
        checkCounts();
    }
}

TEST_F(MemoryHistoryTest,
       KeepAllWithTwoSamplesRefusesWhenBothAwaitAcknowledgementAndContendsWhileALoanHoldsSpace) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.samples = {2, 2, -1};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    // Kept because the next write overwrites samples, and the loan of this sample is to stay out.
    WriterHistorySample *first = samples[0];
    ASSERT_EQ(0, write(2));
    returnLast();

    // Two samples fill the history and neither is acknowledged, so keep-all has nothing it may
    // drop.
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(3));

    // The first sample is acknowledged while its loan is still out: its entry leaves the history
    // but its space is not free until the loan comes back.
    int32_t reclaimed = 0;
    // Acknowledges up to but not including 2, which is sample 1 alone.
    ASSERT_EQ(0, acknowledge(0, 2, &reclaimed));
    EXPECT_EQ((std::vector<int64_t>{2}), sessionSns(0));
    // The code differs from the one above: the wait is now for a loan to come back, not for an
    // acknowledgement.
    EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, write(3));

    ASSERT_EQ(0, returnLoan(first, &reclaimed));
    // Returning the last loan of a sample that is already acknowledged frees its space, and the
    // call reports that one was reclaimed.
    EXPECT_EQ(1, reclaimed);
    // The two refused writes used up no number, so this sample is 3.
    EXPECT_EQ(0, write(3));
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{2, 3}), sessionSns(0));
}

TEST_F(MemoryHistoryTest, KeepAllPerInstanceLimitOnADurableHistoryDropsTheAcknowledgedSampleNotALoanedOne) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.maxSamplesPerInstance = 1;
    // On this history acknowledged samples stay, so the limit per instance can still be reached
    // after an acknowledgement.
    property.durabilityKind = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL, write(1)) << "not yet acknowledged";

    // Instance 2 has a limit of its own and is not affected by instance 1 being full. The refused
    // write took no number, so this is sample 2.
    ASSERT_EQ(0, write(2));
    WriterHistorySample *loaned = samples[0];
    // 100 lies past both numbers, so samples 1 and 2 are acknowledged; what still tells them apart
    // is the loan on sample 2.
    ASSERT_EQ(0, acknowledge(0, 100));
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL, write(2)) << "acknowledged but on loan";
    ASSERT_EQ(0, returnLoan(loaned));

    // Sample 1 makes way for sample 3. Sample 2 stays even though its loan is back, because it
    // belongs to the other instance.
    ASSERT_EQ(0, write(1)) << "acknowledged, not on loan: dropped";
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{2, 3}), entrySns());
}

TEST_F(MemoryHistoryTest, SourceTimestampOrderAllowsTheToleranceAndRefusesBeyondIt) {
    property.bySourceTimestamp = 1;
    property.sourceTimestampTolerance = ms(100);
    ASSERT_NO_FATAL_FAILURE(create());
    QAVClockTime timestamp = ms(10000);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, nullptr, &timestamp));
    returnLast();

    // 50 ms behind the last timestamp is within the tolerance of 100 ms. The sample is accepted
    // with its timestamp raised to 10000 ms, so the stored order does not run backwards.
    timestamp = ms(9950);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2, false, nullptr, &timestamp));
    const QAVClockTime last = ms(10000);
    EXPECT_EQ(0, QAVClockTime_compare(&samples[0]->sourceTimestamp, &last))
        << "stored with the last timestamp";
    returnLast();

    // 150 ms behind the last stored timestamp of 10000 ms is beyond the tolerance, and the sample
    // is refused without output.
    timestamp = ms(9850);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_ORDER,
              add(WRITERHISTORY_SAMPLE_KIND_WRITE, 3, false, nullptr, &timestamp));
    EXPECT_EQ(0, count);
}

TEST_F(MemoryHistoryTest, AKeylessHistoryPutsEverySampleInItsOneInstance) {
    property.keyless = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    // A different key, which in a keyed history would make a second instance; here it replaces
    // sample 1 instead.
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ(1, memory()->instanceCount);
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns()) << "depth 1 of the one instance";
    EXPECT_EQ(0, findInstance(99)) << "whatever key is asked";
}

TEST_F(MemoryHistoryTest, AnUnknownKeyNeedsTheMayCreateFlagAndAUserSample) {
    ASSERT_NO_FATAL_FAILURE(create());
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    // The last argument, 0, takes away the permission to create an instance.
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND,
              add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, nullptr, nullptr, 0));
    EXPECT_TRUE(capture.contains("WriterHistoryMemoryPlugin_addSample:instance not found\n"))
        << capture.text();
    // Creation is allowed again, but true leaves out the user sample, and a new instance cannot be
    // made without one.
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, true));
    // Neither refusal may leave a half-made instance behind.
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    // Before anything is numbered the last available number is 0, one below the first number, 1.
    EXPECT_EQ(1, lastAvailable() + 1) << "nothing numbered";
}

TEST_F(MemoryHistoryTest, CoherentSetsNumberTheirSamplesAndAnEmptySetIsRefused) {
    // Depth 4 keeps the samples of instance 1 from replacing each other while the set is open.
    property.historyDepth = 4;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, plugin->beginCoherentChanges(plugin, history));
    ASSERT_EQ(0, write(1));
    // A set is known by the number of its first sample, which is 2 because sample 1 was written
    // before it began.
    EXPECT_EQ(2, value(samples[0]->coherentSetSn));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    // The end of the set is a sample of its own and takes the next number, 4, after the samples 1
    // to 3. It needs no key.
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
    ASSERT_EQ(1, count);
    EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, samples[0]->kind);
    EXPECT_EQ(4, value(samples[0]->sn));
    EXPECT_EQ(0, sessionIndices[0]);
    EXPECT_EQ(1, value(firstSns[0]));
    returnLast();
    EXPECT_EQ(3, nonReclaimable()) << "the end of a set is no sample to keep";

    // Beginning a set writes nothing, so an end that follows at once has no samples to close and
    // is refused.
    ASSERT_EQ(0, plugin->beginCoherentChanges(plugin, history));
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    EXPECT_EQ(WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
    EXPECT_TRUE(
        capture.contains("WriterHistoryMemoryPlugin_addEndCoherentChangeSample:empty coherent set\n"));

    // Once every reader has everything, the end of the set leaves with the samples before it.
    ASSERT_EQ(0, acknowledge(0, 5));
    EXPECT_TRUE(entrySns().empty());
}

TEST_F(MemoryHistoryTest, ReplacingAliveOrDisposedGivesUpTheOlderAndReportsItOnlyOnceItIsGone) {
    // The limit of two instances is reached by keys 2 and 1, so key 3 needs one of them to go.
    property.instances = {2, 2, -1};
    property.instanceReplacement = WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED;
    ASSERT_NO_FATAL_FAILURE(create());
    bool goneWhenReported = false;
    // The callback asks the history itself while the replacement is under way, so the instance
    // must already be out of the index by then. The flag starts false, so a callback that does not
    // run fails the test as well.
    driver.onReplace = [&](const MIGKeyHash &replaced) {
        goneWhenReported = findInstance(keyNumber(replaced)) == WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    };
    QAVClockTime timestamp = ms(1000);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2, false, nullptr, &timestamp));
    returnLast();
    timestamp = ms(3000);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 2, false, nullptr, &timestamp));
    returnLast();
    timestamp = ms(5000);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, nullptr, &timestamp));
    returnLast();

    // Replacement is allowed, but it does not give up an instance whose samples are still awaited
    // by a reader.
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(3)) << "no instance is fully acknowledged";
    ASSERT_EQ(0, acknowledge(0, 100));
    // Instance 2 last changed at 3000 ms, by its dispose, and instance 1 at 5000 ms, so 2 goes.
    ASSERT_EQ(0, write(3));
    returnLast();
    EXPECT_EQ((std::vector<uint32_t>{2}), driver.replacedKeys) << "disposed at 3 is older than written at 5";
    EXPECT_TRUE(goneWhenReported);
    EXPECT_EQ(0, findInstance(1));
    EXPECT_EQ(0, findInstance(3));
}

// A write moves its instance behind every other alive one, and an instance written again while
// it is already the newest stays the newest: replacement takes the least recently written.
TEST_F(MemoryHistoryTest, ReplacingAliveGivesUpTheLeastRecentlyWrittenInstance) {
    property.instances = {2, 2, -1};
    property.instanceReplacement = WRITERHISTORY_REPLACE_ALIVE;
    // In the first case the writes 1, 2, 1, 1 leave the order 2, 1, so 2 goes. In the third, 2, 1,
    // 2, 2, 2 leave 1, 2, so 1 goes although 2 was written first.
    const struct Case {
        std::vector<uint32_t> writes;
        uint32_t replaced;
    } cases[] = {
        {{1, 2, 1, 1}, 2},
        {{1, 1, 2}, 1},
        {{2, 1, 2, 2, 2}, 1},
        {{1, 2, 2, 1}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.writes));
        ASSERT_NO_FATAL_FAILURE(create());
        // The fake driver outlives each history, so its list has to be emptied for every case.
        driver.replacedKeys.clear();
        for (const uint32_t k : c.writes) {
            ASSERT_EQ(0, write(k));
            returnLast();
        }
        // Replacement needs a fully acknowledged instance; without this the write of key 3 would
        // be refused whatever the order.
        ASSERT_EQ(0, acknowledge(0, 100));
        ASSERT_EQ(0, write(3));
        returnLast();
        EXPECT_EQ((std::vector<uint32_t>{c.replaced}), driver.replacedKeys);
        destroy();
    }
}

TEST_F(MemoryHistoryTest,
       TheInstanceLimitWithoutReplacementGivesUpOnlyFullyAcknowledgedUnregisteredInstances) {
    property.instances = {1, 1, -1};
    // With durability the acknowledged samples stay, so the instance still has entries when it is
    // given up.
    property.durabilityKind = 1;
    property.historyDepth = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, write(2)) << "nothing unregistered";
    EXPECT_TRUE(capture.contains(
        "WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance:no unregistered instances\n"));

    // The unregister is sample 2 and, at depth 2, stays beside the write. Its key is known, so it
    // needs no user sample.
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 1, true));
    returnLast();
    // The code changes from out of resources to full: there is a candidate now, and an
    // acknowledgement would free it.
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(2)) << "unregistered but not fully acknowledged";

    ASSERT_EQ(0, acknowledge(0, 100));
    ASSERT_EQ(2u, entrySns().size()) << "durable: acknowledged samples stay";
    // Both entries of instance 1 leave along with it. The refused writes used up no numbers, so
    // the new sample is 3.
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ((std::vector<uint32_t>{1}), driver.replacedKeys);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns());
}

TEST_F(MemoryHistoryTest, SessionsAreChosenByEvaluationAndCacheableAnswersAreKeptPerInstance) {
    property.sessionCount = 3;
    property.nonCacheableSessionCount = 1;
    // Session 2 is declared non-cacheable, which matches the 0 in the second place of its
    // acceptance pair below.
    nonCacheable[0] = 2;
    property.historyDepth = 4;
    driver.evaluate = true;
    driver.acceptance[0] = {1, 1};
    driver.acceptance[1] = {0, 1};
    driver.acceptance[2] = {1, 0};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    EXPECT_EQ(3, driver.evaluateCalls) << "a new instance asks every session";
    ASSERT_EQ(2, count);
    // Session 1 refuses, so the outputs are packed: the second entry is session 2, not session 1.
    EXPECT_EQ((std::vector<int32_t>{0, 2}), (std::vector<int32_t>{sessionIndices[0], sessionIndices[1]}));
    EXPECT_EQ(samples[0]->serializedData, samples[1]->serializedData) << "one data array for every session";
    returnLast();
    ASSERT_EQ(0, write(1));
    // The answers of sessions 0 and 1 were kept for instance 1, so 3 + 1 = 4 calls.
    EXPECT_EQ(4, driver.evaluateCalls) << "only the non-cacheable session is asked again";
    ASSERT_EQ(2, count);
    // Each session numbers its own samples, and here both have reached 2.
    EXPECT_EQ(2, value(samples[0]->sn));
    EXPECT_EQ(2, value(samples[1]->sn));
    EXPECT_EQ(2, value(samples[1]->virtualSn));
    returnLast();

    // Session 2 would now refuse, but a dispose still has to reach it, since its readers may hold
    // earlier samples of the instance.
    driver.acceptance[2] = {0, 0};
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1));
    EXPECT_EQ(4, driver.evaluateCalls) << "a dispose goes to the non-cacheable session unasked";
    EXPECT_EQ(2, count);
    returnLast();
    // The third number is the dispose, which went to session 2 without its filter being asked.
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), sessionSns(2));
    EXPECT_TRUE(sessionSns(1).empty());

    // Instance 5 is new and has no kept answers, so the change for session 0 takes effect and no
    // session is left to take the sample.
    driver.acceptance[0] = {0, 0};
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_DISCARDED, write(5));
    EXPECT_TRUE(
        capture.contains("WriterHistoryMemoryPlugin_addSample:Sample discarded (no matching sessions)\n"));
    EXPECT_EQ(0, findInstance(5)) << "the instance made for it stays";
}

TEST_F(MemoryHistoryTest,
       ACookieIsCopiedOnceForEverySessionHandedToTheDriverWhenItsSampleLeavesAndFreedOnce) {
    property.sessionCount = 3;
    driver.evaluate = true;
    ASSERT_NO_FATAL_FAILURE(create());
    // The length is 3, without the terminating zero.
    const WriterHistoryBuffer cookie = {3, const_cast<char *>("abc")};
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, &cookie));
    ASSERT_EQ(3, count);
    for (int i = 0; i < 3; ++i) {
        // The same pointer in each session means one copy, so it may be freed only when the last
        // of the three samples has gone.
        EXPECT_EQ(samples[0]->cookie, samples[i]->cookie);
        EXPECT_EQ(3, samples[i]->cookieLength);
    }
    EXPECT_EQ(0, memcmp("abc", samples[0]->cookie, 3));
    REDAFastBufferPool *cookies = memory()->sessionManager->cookiePool;
    // The distance from the base of the free stack to its top is the number of cookie buffers not
    // in use.
    const auto freeCookies = [&] { return cookies->freeStackTop - cookies->freeStack; };
    const auto freeBefore = freeCookies();
    returnLast();
    // This write has no cookie and so takes no buffer from the pool. Any change in the free count
    // therefore comes from the replaced sample.
    ASSERT_EQ(0, write(1)) << "keep-last replaces the sample with the cookie";
    returnLast();
    EXPECT_EQ((std::vector<std::string>{"abc"}), driver.removedCookies);
    EXPECT_EQ(freeBefore + 1, freeCookies()) << "one buffer, freed once";

    // 17 octets are more than this history accepts as a cookie. The refusal must come before
    // anything is replaced, which is why sample 2 is still there afterwards.
    const WriterHistoryBuffer tooLong = {17, const_cast<char *>("0123456789abcdefg")};
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, &tooLong));
    EXPECT_EQ(0, count);
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns());
}

TEST_F(MemoryHistoryTest, AWriteThatHasOutlivedItsLifespanIsNotKept) {
    // With a lifespan of zero the sample has expired by the time it is added, so it must leave
    // neither an entry nor a session listing.
    property.lifespan = QAVClockTime_ZERO;
    ASSERT_NO_FATAL_FAILURE(create());
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    EXPECT_EQ(WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED, write(1));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(entrySns().empty());
    EXPECT_TRUE(sessionSns(0).empty());
}

TEST_F(MemoryHistoryTest,
       KeepLastBelowTheSampleLimitDropsOtherInstancesUnacknowledgedSamplesOnlyWhenAllowed) {
    // Two instances at depth 2 could hold four samples, but the limit is three. Instance 2 is
    // below its depth when the limit is met, so room has to come from another instance's samples.
    property.historyDepth = 2;
    property.samples = {3, 3, -1};
    property.instances = {2, 2, -1};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    ASSERT_EQ(0, write(1));
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(2)) << "unacknowledged samples are not replaced";
    destroy();

    property.keepLastReplacesUnacknowledged = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    // Sample 1 is the older of instance 1's two unacknowledged samples and is dropped for sample
    // 4.
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), entrySns()) << "instance 1's older sample made room";
    EXPECT_EQ(3, nonReclaimable());
}

TEST_F(MemoryHistoryTest, ADurableKeepLastHistoryMakesRoomFromTheNewSamplesOwnAcknowledgedSampleFirst) {
    property.durabilityKind = 1;
    property.historyDepth = 2;
    property.samples = {2, 2, -1};
    property.instances = {2, 2, -1};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    // 3 covers samples 1 and 2, so each instance has one acknowledged sample that could make room.
    ASSERT_EQ(0, acknowledge(0, 3));
    ASSERT_EQ(0, write(2));
    returnLast();
    // Sample 1 is older and acknowledged too, yet sample 2 goes: taking the oldest first would
    // cost instance 1 its last value.
    EXPECT_EQ((std::vector<int64_t>{1, 3}), entrySns()) << "instance 2's own sample made room";
    ASSERT_EQ(0, acknowledge(0, 4));
    ASSERT_EQ(0, write(2));
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{1, 4}), entrySns()) << "again from its own acknowledged sample";
}

TEST_F(MemoryHistoryTest, AKeylessKeepLastHistoryBelowItsDepthReplacesUnacknowledgedSamplesOnlyWhenAllowed) {
    property.keyless = 1;
    // The depth of 3 is above the sample limit of 2, so the limit is met before keep-last has a
    // sample of its own to replace.
    property.historyDepth = 3;
    property.samples = {2, 2, -1};
    property.instances = {1, 1, -1};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(1));
    returnLast();
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(1));
    destroy();
    property.keepLastReplacesUnacknowledged = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, write(1));
        returnLast();
    }
    // The third write drops sample 1 to stay within two samples, though none was acknowledged.
    EXPECT_EQ((std::vector<int64_t>{2, 3}), entrySns());
    EXPECT_EQ(2, nonReclaimable());
}

}  // namespace
}  // namespace whtest
