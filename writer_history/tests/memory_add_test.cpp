// add_sample through the plug-in table: numbering, keep-last and keep-all limits, the room the
// history makes and when it refuses, instances made and replaced, sessions chosen.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

TEST_F(MemoryHistoryTest, KeepLastDepthTwoReplacesTheOldestSampleOfTheInstanceEvenUnacknowledged) {
    property.historyDepth = 2;
    create();
    for (int64_t expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(0, write(1));
        ASSERT_EQ(1, count);
        EXPECT_EQ(expected, value(samples[0]->sn));
        EXPECT_EQ(expected, value(samples[0]->virtualSn));
        returnLast();
    }
    EXPECT_EQ(2, firstAvailable());
    EXPECT_EQ(3, lastAvailable());
    EXPECT_EQ((std::vector<int64_t>{2, 3}), sessionSns(0));
    EXPECT_EQ(2, nonReclaimable());
    EXPECT_EQ(2, nonReclaimable(0));
}

TEST_F(MemoryHistoryTest,
       KeepAllWithTwoSamplesRefusesWhenBothAwaitAcknowledgementAndContendsWhileALoanHoldsSpace) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.samples = {2, 2, -1};
    create();
    ASSERT_EQ(0, write(1));
    WriterHistorySample *first = samples[0];
    ASSERT_EQ(0, write(2));
    returnLast();

    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, write(3));

    // The first sample is acknowledged while its loan is still out: its entry leaves the history
    // but its space is not free until the loan comes back.
    int32_t reclaimed = 0;
    ASSERT_EQ(0, acknowledge(0, 2, &reclaimed));
    EXPECT_EQ((std::vector<int64_t>{2}), sessionSns(0));
    EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, write(3));

    ASSERT_EQ(0, returnLoan(first, &reclaimed));
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ(0, write(3));
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{2, 3}), sessionSns(0));
}

TEST_F(MemoryHistoryTest, KeepAllPerInstanceLimitOnADurableHistoryDropsTheAcknowledgedSampleNotALoanedOne) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.maxSamplesPerInstance = 1;
    property.durabilityKind = 1;
    create();
    ASSERT_EQ(0, write(1));
    returnLast();
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL, write(1)) << "not yet acknowledged";

    ASSERT_EQ(0, write(2));
    WriterHistorySample *loaned = samples[0];
    ASSERT_EQ(0, acknowledge(0, 100));
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL, write(2)) << "acknowledged but on loan";
    ASSERT_EQ(0, returnLoan(loaned));

    ASSERT_EQ(0, write(1)) << "acknowledged, not on loan: dropped";
    returnLast();
    EXPECT_EQ((std::vector<int64_t>{2, 3}), entrySns());
}

TEST_F(MemoryHistoryTest, SourceTimestampOrderAllowsTheToleranceAndRefusesBeyondIt) {
    property.bySourceTimestamp = 1;
    property.sourceTimestampTolerance = ms(100);
    create();
    QAVClockTime timestamp = ms(10000);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, nullptr, &timestamp));
    returnLast();

    timestamp = ms(9950);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2, false, nullptr, &timestamp));
    const QAVClockTime last = ms(10000);
    EXPECT_EQ(0, QAVClockTime_compare(&samples[0]->sourceTimestamp, &last))
        << "stored with the last timestamp";
    returnLast();

    timestamp = ms(9850);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_ORDER,
              add(WRITERHISTORY_SAMPLE_KIND_WRITE, 3, false, nullptr, &timestamp));
    EXPECT_EQ(0, count);
}

}  // namespace
}  // namespace whtest
