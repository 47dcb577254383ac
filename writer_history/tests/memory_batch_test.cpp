// Batches through the plug-in table: open batches per session, groups stored as entries, keep-last
// and lifespan cutting a group's oldest samples, flushing and the batch limit.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// Holds one group and its sample times beside the base fixture's state. The constructor only fills
// property, so a test can still change it up to create(); after that the usual order is
// openBatch(), addGroup(), flush() and returnLast().
class MemoryBatchTest : public MemoryHistoryTest {
protected:
    MemoryBatchTest() {
        property.batching = 1;
        property.batchMaxDataBytes = 256;
        property.batchMaxSamples = 8;
        property.batchMaxMetaDataBytes = 64;
        // The base fixture's depth of 1 would cut a group of two samples down to one. A depth of 8
        // matches the batch's sample limit, so one full batch of a single instance fits uncut.
        property.historyDepth = 8;
    }

    // The ASSERT leaves only this helper, so a test goes on after a failed open and fails at a
    // later step.
    void openBatch() {
        const int32_t session = 0;
        WriterHistorySample *batch = nullptr;
        ASSERT_EQ(0, plugin->getBatchInProgress(plugin, &batch, history, 1, &session, 0, nullptr,
                                                memory()->inCoherentSet, nullptr, &clock.now));
        checkCounts();
    }

    WriterHistorySample *batchInProgress() const {
        return memory()->sessionManager->sessions[0].batchInProgress;
    }

    // A group of n samples of key k into session 0's batch; times, when given, one per sample.
    int32_t addGroup(uint32_t k, int32_t n, const std::vector<QAVClockTime> &times = {},
                     int32_t kind = WRITERHISTORY_SAMPLE_KIND_WRITE) {
        // The group is rebuilt in a member because the call writes to it and tests read it
        // afterwards. Its sessionId and groupSampleInfo point into the group itself, so a copy of
        // it would still point at this one.
        group = WriterHistoryBatchSampleGroup{};
        group.kind = kind;
        group.kindCode = kind;
        group.sampleCount = n;
        group.keyHash = key(k);
        // Copied before data() is taken: the argument is often a temporary list that ends with the
        // caller's statement, while the group keeps its pointer.
        groupTimes = times;
        group.sampleTimes = groupTimes.empty() ? nullptr : groupTimes.data();
        group.sessionCount = 1;
        group.inlineSessionId = 0;
        group.sessionId = &group.inlineSessionId;
        group.groupSampleInfo = &group.inlineGroupSampleInfo;
        // The third argument after the group is one time for the whole group: the first of the
        // per-sample times, or the clock's time when none were given.
        const int32_t code = plugin->addBatchSampleGroup(
            plugin, &group, history, group.sampleTimes != nullptr ? group.sampleTimes : &clock.now,
            &clock.now);
        checkCounts();
        return code;
    }

    // Fills the fixture's count and samples, so after a successful flush the test calls
    // returnLast() to hand the loans back.
    int32_t flush() {
        const int32_t session = 0;
        const int32_t code = plugin->flushBatch(plugin, &count, samples, sessionIndices, firstSns,
                                                firstVirtualSns, history, 1, &session);
        checkCounts();
        return code;
    }

    // Needs at least one listed entry, since the result is computed from the last list node.
    WriterHistoryMemoryEntry *newestEntry() {
        return WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineList_getLast(&memory()->entries));
    }

    WriterHistoryBatchSampleGroup group{};
    std::vector<QAVClockTime> groupTimes;
};

// The first batch holds numbers 1 and 2, the second 3 and 4. Four samples exceed the depth of 3,
// so number 1 is cut: the older entry now starts at 2 with one sample left, the newer starts at 3,
// and the next number is 5.
TEST_F(MemoryBatchTest, KeepLastCutsTheOldestSamplesOfTheInstancesOlderBatchEntry) {
    property.historyDepth = 3;
    ASSERT_NO_FATAL_FAILURE(create());
    openBatch();
    ASSERT_EQ(0, addGroup(1, 2));
    ASSERT_EQ(0, flush());
    returnLast();
    openBatch();
    ASSERT_EQ(0, addGroup(1, 2));
    EXPECT_EQ((std::vector<int32_t>{1}), driver.finalizedBatchCounts) << "one sample leaves the older batch";
    EXPECT_EQ((std::vector<int64_t>{2, 3}), entrySns());
    EXPECT_EQ(
        1, WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineList_getFirst(&memory()->entries))->sampleCount);
    EXPECT_EQ(3, instanceOf(1)->sampleCount);
    EXPECT_EQ(5, value(memory()->nextSn));
    ASSERT_EQ(0, flush());
    returnLast();
}

// Numbers 1 to 5 are assigned first and then three samples are dropped to meet the depth of 2. The
// entry therefore starts at 4, and the next number is 6 rather than 3.
TEST_F(MemoryBatchTest, AGroupLargerThanTheDepthDropsItsOwnOldestSamplesWhoseNumbersAreUsedUp) {
    property.historyDepth = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    openBatch();
    ASSERT_EQ(0, addGroup(1, 5));
    EXPECT_EQ((std::vector<int32_t>{3}), driver.finalizedBatchCounts);
    EXPECT_EQ(2, newestEntry()->sampleCount);
    EXPECT_EQ(4, value(newestEntry()->sn)) << "the entry starts at its oldest kept sample";
    EXPECT_EQ(6, value(memory()->nextSn));
    // The count of kept samples is written back into the caller's group, which went in with 5.
    EXPECT_EQ(2, group.sampleCount);
    EXPECT_EQ(5, batchInProgress()->batchSampleCount) << "the batch still carries all five";
    ASSERT_EQ(0, flush());
    ASSERT_EQ(1, count);
    EXPECT_EQ(1, value(samples[0]->sn));
    EXPECT_EQ(1, value(samples[0]->virtualSn));
    returnLast();
}

TEST_F(MemoryBatchTest, FlushingAnEmptyBatchReturnsNothingAndReleasesIt) {
    ASSERT_NO_FATAL_FAILURE(create());
    openBatch();
    ASSERT_NE(nullptr, batchInProgress());
    ASSERT_EQ(0, flush());
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, batchInProgress());
    EXPECT_EQ(0, driver.closeBatchCalls);
}

// At time 10000 the two samples are 5000 and 4000 old against a lifespan of 1000. The call still
// returns 0, so a caller learns of the drop from the warning and not from the code.
TEST_F(MemoryBatchTest, AGroupWhoseSamplesHadAllExpiredLeavesNoEntry) {
    property.lifespan = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    clock.now = ms(10000);
    openBatch();
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    ASSERT_EQ(0, addGroup(1, 2, {ms(5000), ms(6000)}));
    EXPECT_TRUE(capture.contains("WriterHistoryMemoryPlugin_addBatchSampleGroup:lifespan expired\n"));
    EXPECT_TRUE(entrySns().empty());
    ASSERT_EQ(0, flush());
    EXPECT_EQ(0, count) << "nothing left to send";
}

TEST_F(MemoryBatchTest, LifespanCutsTheExpiredSamplesOfABatchEntryAndMovesItsTimeToTheOldestKept) {
    property.lifespan = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    clock.now = ms(12000);
    openBatch();
    // All three samples are kept here although the first is already 2000 old; the prune below does
    // the cutting.
    ASSERT_EQ(0, addGroup(1, 3, {ms(10000), ms(11000), ms(12000)}));
    ASSERT_EQ(3, newestEntry()->sampleCount);
    int32_t pruned = 0;
    ASSERT_EQ(0, plugin->pruneLifespanExpiredSamples(plugin, &pruned, history, &clock.now, 0));
    checkCounts();
    // Two samples are cut, aged 2000 and 1000, yet the output is 1, so it is no sample count. The
    // second cut also shows that an age equal to the lifespan is expired.
    EXPECT_EQ(1, pruned);
    ASSERT_EQ(1u, entrySns().size());
    EXPECT_EQ(1, newestEntry()->sampleCount);
    const QAVClockTime newest = ms(12000);
    EXPECT_EQ(0, QAVClockTime_compare(&newest, &newestEntry()->receptionTime));
    EXPECT_EQ((std::vector<int32_t>{2}), driver.finalizedBatchCounts);
    ASSERT_EQ(0, flush());
    returnLast();
}

// Three groups of 2, 1 and 1 samples become three entries under one batch sample of 4. The history
// counts 3 samples as waiting, leaving out the end marker, while the session counts the batch
// once.
TEST_F(MemoryBatchTest, AFlushedBatchIsAcknowledgedLikeASampleAndGoesWithItsEntries) {
    ASSERT_NO_FATAL_FAILURE(create());
    openBatch();
    ASSERT_EQ(0, addGroup(1, 2));
    ASSERT_EQ(0, addGroup(2, 1));
    ASSERT_EQ(0, addGroup(0, 1, {}, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET));
    ASSERT_EQ(0, flush());
    ASSERT_EQ(1, count);
    WriterHistorySample *batch = samples[0];
    EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_BATCH, batch->kind);
    EXPECT_EQ(4, batch->batchSampleCount);
    EXPECT_EQ(3, batch->liveEntries);
    EXPECT_EQ(1, driver.closeBatchCalls);
    EXPECT_EQ(3, nonReclaimable());
    EXPECT_EQ(1, nonReclaimable(0));
    returnLast();
    // The batch took a single session number, 1, so acknowledging below 2 covers all four samples.
    // The loan had to go back first, as a loaned entry is kept even when acknowledged.
    ASSERT_EQ(0, acknowledge(0, 2));
    EXPECT_TRUE(entrySns().empty());
    EXPECT_TRUE(sessionSns(0).empty());
    EXPECT_EQ(0, memory()->sampleCount);
}

TEST_F(MemoryBatchTest, TheBatchLimitRefusesAFlushUntilAnOlderBatchIsAcknowledged) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.maxBatches = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    openBatch();
    ASSERT_EQ(0, addGroup(1, 1));
    ASSERT_EQ(0, flush());
    returnLast();
    openBatch();
    ASSERT_EQ(0, addGroup(1, 1));
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    // The second batch could be opened and filled; the limit applies at the flush. The refused
    // batch stays in progress, which is why the later flush can return it with session number 2.
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, flush());
    ASSERT_EQ(0, acknowledge(0, 2));
    ASSERT_EQ(0, flush());
    ASSERT_EQ(1, count);
    EXPECT_EQ(2, value(samples[0]->sn));
    returnLast();
}

}  // namespace
}  // namespace whtest
