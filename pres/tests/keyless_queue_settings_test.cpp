// The keyless reader queue's setters and small queries: deadline, time-based filter, content
// filter, reader data lifecycle, statistics, loans and the free count.
#include <gtest/gtest.h>

#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

// Each setter is checked through the field it writes. setDeadline also derives deadlineEnabled
// from the period: 2 s gives 1, an infinite period gives 0.
TEST(KeylessQueueSettings, SettersStoreWhatTheyAreGiven) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    const QAVClockTime two = {2, 0};
    PRESPsReaderQueue_setDeadline(queue.get(), &two);
    EXPECT_EQ(queue->property.qos.deadlinePeriod.sec, 2);
    EXPECT_EQ(queue->deadlineEnabled, 1);
    PRESPsReaderQueue_setDeadline(queue.get(), &QAVClockTime_INFINITE);
    EXPECT_EQ(queue->deadlineEnabled, 0);

    const QAVClockTime first = {10, 0};
    const QAVClockTime later = {20, 0};
    // Two different base times show that a repeated start leaves the first base alone. Were the
    // second call to win, the base would read 20.
    PRESPsReaderQueue_startDeadline(queue.get(), &first);
    PRESPsReaderQueue_startDeadline(queue.get(), &later);
    EXPECT_EQ(queue->deadlineStarted, 1);
    EXPECT_EQ(queue->deadlineBase.sec, 10);  // the first call counts

    // The frac field counts in units of 2^-32 s, so 0x80000000 is half a second.
    const QAVClockTime separation = {0, 0x80000000u};
    PRESPsReaderQueue_setTimeBasedFilter(queue.get(), &separation);
    EXPECT_EQ(queue->property.qos.minimumSeparation.frac, 0x80000000u);

    // The queue keeps the pointer itself. The filter is declared after the queue and so is
    // destroyed before it, which is why the pointer is set back to null ahead of teardown.
    PRESContentFilterPolicy filter{};
    PRESPsReaderQueue_setContentFilter(queue.get(), &filter);
    EXPECT_EQ(queue->contentFilter, &filter);
    PRESPsReaderQueue_setContentFilter(queue.get(), nullptr);
    EXPECT_EQ(queue->contentFilter, nullptr);
}

// A NO_WRITERS instance with two samples: only a changed no-writer delay moves their expiration,
// and what it makes due goes at once.
TEST(KeylessQueueSettings, ReaderDataLifecycleRederivesOnlyForAChangedNoWriterDelay) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    ASSERT_NE(queue.commit(2), nullptr);
    queue.loseLastWriter();
    ASSERT_TRUE(queue.check());
    queue.advance(10);

    // The no-writer delay comes first in the policy and keeps its infinite value, while the
    // disposed delay becomes 3 s. The instance is NO_WRITERS, so no stored expiration may move.
    PRESReaderDataLifecycleQosPolicy lifecycle = {QAVClockTime_INFINITE, {3, 0}};
    // The mask starts with all bits set, so the 0x200 expected below proves that the call
    // overwrote it.
    uint16_t mask = 0xffff;
    PRESPsReaderQueue_setReaderDataLifecycle(queue.get(), &lifecycle, &queue.now, &mask, &queue.changes);
    EXPECT_EQ(queue->committedSampleCount, 2) << "only the disposed delay changed";
    EXPECT_EQ(queue->property.qos.autopurgeDisposedSamplesDelay.sec, 3);
    EXPECT_TRUE(QAVClockTime_isInfinite(&queue->committedHead->expiration));
    EXPECT_EQ(mask, 0x200);  // NO_WRITERS, NEW, NOT_READ
    ASSERT_TRUE(queue.check());

    // Went NO_WRITERS at 100, now 110: a 5 s delay makes both samples due; the placeholder's own
    // expiration counts from now.
    lifecycle.autopurgeNoWriterSamplesDelay = {5, 0};
    // The samples count from the departure: 100 + 5 = 105, already past at 110, so this call
    // removes both. The placeholder gets 110 + 5 = 115 and survives.
    PRESPsReaderQueue_setReaderDataLifecycle(queue.get(), &lifecycle, &queue.now, &mask, &queue.changes);
    EXPECT_EQ(queue->committedSampleCount, 0);
    EXPECT_EQ(queue->property.qos.autopurgeNoWriterSamplesDelay.sec, 5);
    EXPECT_EQ(queue->placeholderPending, 1);
    EXPECT_EQ(queue->placeholderExpiration.sec, 115);
    // The pending placeholder counts as NOT_READ, so the mask stays 0x200 although no sample is
    // left.
    EXPECT_EQ(mask, 0x200);
    ASSERT_TRUE(queue.check());
}

// A since-reset counter is cleared only for keep 0 with reset 1. With both set, keep wins and
// nothing is cleared.
TEST(KeylessQueueSettings, StatisticsResetOnlyWithoutKeep) {
    const struct {
        int keep;
        int reset;
        bool cleared;
    } cases[] = {{0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "keep " << c.keep << " reset " << c.reset);
        KeylessQueue queue;
        ASSERT_NE(queue.get(), nullptr);
        // This points at the queue's own counters, so the checks after the call see the live
        // values while copy holds what was handed out.
        PRESPsReaderQueueStatistics *s = queue->statistics;
        s->contentFilteredSamples = s->contentFilteredSamplesSinceReset = 4;
        s->contentFilteredBytes = s->contentFilteredBytesSinceReset = 40;
        s->timeFilteredSamples = s->timeFilteredSamplesSinceReset = 2;
        s->timeFilteredBytes = s->timeFilteredBytesSinceReset = 20;
        PRESPsReaderQueueStatistics copy{};
        PRESPsReaderQueue_getStatistics(queue.get(), &copy, c.keep, c.reset);
        EXPECT_EQ(copy.contentFilteredSamplesSinceReset, 4);  // the copy is taken before the reset
        EXPECT_EQ(copy.timeFilteredBytesSinceReset, 20);
        // Used as a factor: 0 expects cleared counters, 1 expects the values set above, for
        // example 4 * 1 = 4.
        const int64_t sinceReset = c.cleared ? 0 : 1;
        EXPECT_EQ(s->contentFilteredSamplesSinceReset, 4 * sinceReset);
        EXPECT_EQ(s->contentFilteredBytesSinceReset, 40 * sinceReset);
        EXPECT_EQ(s->timeFilteredSamplesSinceReset, 2 * sinceReset);
        EXPECT_EQ(s->timeFilteredBytesSinceReset, 20 * sinceReset);
        EXPECT_EQ(s->contentFilteredSamples, 4);  // totals never reset
        EXPECT_EQ(s->timeFilteredBytes, 20);
    }
}

TEST(KeylessQueueSettings, OutstandingLoansFollowTheLoanedCount) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.get(), nullptr));
    // The count is set by hand, with no sample behind it, so it must be back at 0 before the queue
    // is torn down.
    queue->loanedSampleCount = 1;
    EXPECT_TRUE(PRESPsReaderQueue_hasOutstandingLoans(queue.get(), nullptr));
    queue->loanedSampleCount = 0;
    PRESPsReaderQueue_shutdownVirtualWriterList(queue.get());  // no list: nothing to stop
}

// Room is the maximum less what is used, divided by the samples per DATA if that is not 0. Writer:
// (10 - 4) / 3 = 2. Queue: (10 - 2) / 4 = 2. The smaller of the two is the result.
TEST(KeylessQueueSettings, FreeCountIsTheSmallerOfWriterAndQueueRoom) {
    const struct {
        const char *name;
        // Here and in maxSamples, -1 means unlimited. With both unlimited the result is the
        // largest int32_t.
        int32_t maxPerWriter;
        int32_t held;
        int32_t writerPerData;
        int32_t maxSamples;
        int32_t history;  // 0 keep last, 1 keep all
        int32_t counted;
        // Counts as room under keep last only: 10 - 8 + 5 = 7. Under keep all the same numbers
        // give 10 - 8 = 2.
        int32_t committed;
        int32_t queuePerData;
        int32_t expected;
    } cases[] = {
        {"per writer in DATAs of 3 samples", 10, 4, 3, -1, 0, 0, 0, 0, 2},
        {"both unlimited", -1, 4, 0, -1, 0, 0, 0, 0, 0x7fffffff},
        {"keep last: committed samples can be replaced", -1, 0, 0, 10, 0, 8, 5, 0, 7},
        {"keep all: only the room left", -1, 0, 0, 10, 1, 8, 5, 0, 2},
        {"queue room in DATAs", -1, 0, 0, 10, 1, 2, 0, 4, 2},
        {"over the maximum is passed on negative", 20, 0, 0, 10, 1, 12, 0, 0, -2},
        {"the writer is the smaller", 5, 4, 0, 10, 1, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The limits and the history kind go in through the property, before the queue is built
        // from it. The counts are written into the finished queue.
        PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
        p.maxSamplesPerRemoteWriter = c.maxPerWriter;
        p.samples.max = c.maxSamples;
        p.qos.history[0] = c.history;
        KeylessQueue queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        queue->countedSampleCount = c.counted;
        queue->committedSampleCount = c.committed;
        queue->maxSamplesPerData = c.queuePerData;
        // This writer is never linked into the queue. It reaches getFreeCount as an argument, so
        // nothing has to be unlinked afterwards.
        PRESPsReaderQueueRemoteWriterQueue writer{};
        writer.heldSampleCount = c.held;
        writer.maxSamplesPerData = c.writerPerData;
        EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.get(), &writer), c.expected);
        queue->countedSampleCount = queue->committedSampleCount = 0;  // nothing was really stored
    }
}

}  // namespace
}  // namespace prestest
