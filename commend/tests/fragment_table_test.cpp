// The fragmented sample table: reassembly across bitmap blocks, the missing-fragment sets, the
// limits of its pool, and the refusals of what a peer may announce.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/fragment/table.h"
#include "platform/tests/log_capture.h"

namespace {

COMMENDFragmentedSampleTableProperty propertyOf(int32_t perTable = 4, int32_t maxFragments = -1,
                                                int32_t dataSize = -1, int32_t qosSize = -1) {
    return COMMENDFragmentedSampleTableProperty{2, -1, perTable, maxFragments, dataSize, qosSize};
}

REDASequenceNumber sn(uint32_t low) {
    return REDASequenceNumber{0, low};
}

// The bits of a set as numbers base + i.
std::vector<uint32_t> setBits(const MIGSequenceNumberSet &set) {
    std::vector<uint32_t> bits;
    for (int32_t i = 0; i < set.numBits; ++i) {
        if ((set.bitmap[i / 32] >> (31 - i % 32)) & 1u) {
            bits.push_back(set.base.low + (uint32_t)i);
        }
    }
    return bits;
}

class CommendFragmentTableTest : public ::testing::Test {
protected:
    void make(const COMMENDFragmentedSampleTableProperty &property) {
        pool = COMMENDFragmentedSampleTableResourcePool_new(&property);
        ASSERT_NE(pool, nullptr);
        table = COMMENDFragmentedSampleTable_new(pool);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override {
        COMMENDFragmentedSampleTable_delete(table);
        if (pool != nullptr) {
            EXPECT_EQ(pool->tableCount, 0);
            COMMENDFragmentedSampleTableResourcePool_delete(pool);
        }
    }
    bool assertSample(uint32_t s, int32_t size, int32_t fragmentSize, int32_t *reason = nullptr,
                      const std::string &qos = "") {
        const COMMENDFragmentedSampleTableBuffer inlineQos = {(int32_t)qos.size(), qos.data()};
        return COMMENDFragmentedSampleTable_assertSample(table, ptr(sn(s)), size, fragmentSize,
                                                         qos.empty() ? nullptr : &inlineQos, reason);
    }
    // Fragments first..first+count-1 with octets (index of the octet in the sample) % 251.
    bool add(uint32_t s, uint32_t first, int32_t count, int32_t fragmentSize, int32_t sampleSize,
             int32_t extra = 0) {
        std::vector<char> data;
        const int64_t start = (int64_t)(first - 1) * fragmentSize;
        int64_t end = (int64_t)(first - 1 + count) * fragmentSize;
        if (end > sampleSize) {
            end = sampleSize;
        }
        for (int64_t i = start; i < end + extra; ++i) {
            data.push_back((char)(i % 251));
        }
        const COMMENDFragmentedSampleTableBuffer buffer = {(int32_t)data.size(), data.data()};
        return COMMENDFragmentedSampleTable_addFragments(table, ptr(sn(s)), first, count, &buffer);
    }
    bool complete(uint32_t s, COMMENDFragmentedSampleTableBuffer *sample = nullptr, int *hasQos = nullptr,
                  COMMENDFragmentedSampleTableBuffer *qos = nullptr) {
        COMMENDFragmentedSampleTableBuffer sampleOut = {}, qosOut = {};
        int hasQosOut = 0;
        return COMMENDFragmentedSampleTable_getCompleteSample(table, ptr(sn(s)), sample ? sample : &sampleOut,
                                                              hasQos ? hasQos : &hasQosOut,
                                                              qos ? qos : &qosOut);
    }
    static const REDASequenceNumber *ptr(const REDASequenceNumber &value) {
        static REDASequenceNumber stored;
        stored = value;
        return &stored;
    }

    COMMENDFragmentedSampleTableResourcePool *pool = nullptr;
    COMMENDFragmentedSampleTable *table = nullptr;
};

TEST_F(CommendFragmentTableTest, ReassemblesInAnyOrderAndReportsTheSampleOnlyWhenComplete) {
    make(propertyOf());
    // 1001 octets in fragments of 100: 11 fragments, the last of one octet.
    ASSERT_TRUE(assertSample(7, 1001, 100));
    EXPECT_TRUE(add(7, 11, 1, 100, 1001));
    EXPECT_TRUE(add(7, 4, 3, 100, 1001));
    EXPECT_TRUE(add(7, 4, 3, 100, 1001));  // a duplicate changes nothing
    EXPECT_TRUE(add(7, 1, 3, 100, 1001));
    EXPECT_FALSE(complete(7));
    EXPECT_TRUE(add(7, 7, 4, 100, 1001));
    COMMENDFragmentedSampleTableBuffer sample = {};
    int hasQos = -1;
    ASSERT_TRUE(complete(7, &sample, &hasQos));
    EXPECT_EQ(sample.length, 1001);
    EXPECT_EQ(hasQos, 0);
    for (int i = 0; i < 1001; ++i) {
        ASSERT_EQ(sample.pointer[i], (char)(i % 251)) << i;
    }
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSample(table, ptr(sn(7))));
    EXPECT_FALSE(complete(7));
    EXPECT_EQ(table->sampleCount, 0);
}

TEST_F(CommendFragmentTableTest, MissingSetsCountIndicesOfTheFirstIncompleteBlock) {
    make(propertyOf());
    // 10 fragments; 1 to 3 and 6 arrived: indices 3, 4, 6 to 9 are missing, 5 is not.
    ASSERT_TRUE(assertSample(3, 1000, 100));
    ASSERT_TRUE(add(3, 1, 3, 100, 1000));
    ASSERT_TRUE(add(3, 6, 1, 100, 1000));
    MIGSequenceNumberSet set = {};
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getMissingFragments(table, ptr(sn(3)), &set));
    EXPECT_EQ(set.base.low, 3u);
    EXPECT_EQ(set.numBits, 7);
    EXPECT_EQ(setBits(set), (std::vector<uint32_t>{3, 4, 6, 7, 8, 9}));

    // 300 fragments take two blocks; 250 to 260 in one call set bits in both.
    ASSERT_TRUE(assertSample(5, 300, 1));
    ASSERT_TRUE(add(5, 1, 249, 1, 300));
    ASSERT_TRUE(add(5, 250, 11, 1, 300));
    ASSERT_TRUE(add(5, 261, 40, 1, 300));
    EXPECT_TRUE(complete(5));

    // The first incomplete sample is the lowest that misses a fragment, never a complete one.
    int found = 0;
    REDASequenceNumber first = {};
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getFirstIncompleteSample(table, &found, &first, &set));
    ASSERT_EQ(found, 1);
    EXPECT_EQ(first.low, 3u);
    ASSERT_TRUE(add(3, 4, 2, 100, 1000));
    ASSERT_TRUE(add(3, 7, 4, 100, 1000));
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getFirstIncompleteSample(table, &found, &first, &set));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(COMMENDFragmentedSampleTable_getMissingFragments(table, ptr(sn(5)), &set));
}

TEST_F(CommendFragmentTableTest, RemovalsKeepTheOrderedListAndTheOldestSample) {
    make(propertyOf(8));
    for (uint32_t s : {20u, 10u, 30u, 15u}) {
        ASSERT_TRUE(assertSample(s, 10, 10));
    }
    REDASequenceNumber oldest = {};
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getOldestSn(table, &oldest));
    EXPECT_EQ(oldest.low, 10u);
    // A bound equal to a pending sample keeps it.
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSamplesBefore(table, ptr(sn(15))));
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getOldestSn(table, &oldest));
    EXPECT_EQ(oldest.low, 15u);
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSample(table, ptr(sn(20))));
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSample(table, ptr(sn(21))));  // not pending: true
    EXPECT_EQ(table->sampleCount, 2);
    EXPECT_EQ(table->head->sequenceNumber.low, 30u);
    EXPECT_EQ(table->head->lower->sequenceNumber.low, 15u);
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSamplesBefore(table, &REDA_SEQUENCE_NUMBER_MAX));
    EXPECT_EQ(table->head, nullptr);
    EXPECT_EQ(table->tail, nullptr);
    EXPECT_FALSE(COMMENDFragmentedSampleTable_getOldestSn(table, &oldest));
}

TEST_F(CommendFragmentTableTest, LimitsAndSizeMismatchesGiveTheirReasons) {
    LogCapture log(&QAVLog_g_maskCommend);
    make(propertyOf(2, 10));
    int32_t reason = -1;
    EXPECT_FALSE(assertSample(1, 1001, 100, &reason));  // 11 fragments
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE);
    ASSERT_TRUE(assertSample(1, 1000, 100));
    ASSERT_TRUE(assertSample(2, 1000, 100));
    EXPECT_FALSE(assertSample(3, 1000, 100, &reason));
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED);
    EXPECT_TRUE(assertSample(2, 1000, 100));  // pending already: no new room needed
    EXPECT_FALSE(assertSample(2, 1000, 200, &reason));
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_MISMATCH);
    EXPECT_TRUE(log.contains(
        "COMMENDFragmentedSampleTable_assertSample:fragments inconsistent with existing data\n"));
    EXPECT_EQ(table->head->fragmentSize, 100);
    EXPECT_FALSE(add(9, 1, 1, 100, 1000));
    EXPECT_TRUE(log.contains("COMMENDFragmentedSampleTable_addFragments:!asserted\n"));
    // Deleting the pool while a table uses it is refused.
    COMMENDFragmentedSampleTableResourcePool_delete(pool);
    EXPECT_TRUE(
        log.contains("COMMENDFragmentedSampleTableResourcePool_delete:!delete "
                     "COMMENDFragmentedSampleTableResourcePool\n"));
    EXPECT_EQ(pool->tableCount, 1);
}

TEST_F(CommendFragmentTableTest, PeerAnnouncedNumbersAreRefusedBeforeAnythingIsWritten) {
    LogCapture log(&QAVLog_g_maskCommend);
    make(propertyOf(4, -1, 64, 8));  // pooled buffers of 64 octets, inline QoS of 8
    int32_t reason = -1;
    // Samples the pooled buffer cannot hold, and sizes that are no sample at all.
    EXPECT_FALSE(assertSample(1, 65, 16, &reason));
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE);
    EXPECT_FALSE(assertSample(1, -4, 16, &reason));
    EXPECT_FALSE(assertSample(1, 64, 0, &reason));
    EXPECT_FALSE(assertSample(1, 64, 16, &reason, std::string(9, 'q')));  // QoS past its buffer
    EXPECT_EQ(table->sampleCount, 0);

    ASSERT_TRUE(assertSample(1, 60, 16, nullptr, "abcd"));  // 4 fragments, the last of 12 octets
    struct Case {
        const char *what;
        uint32_t first;
        int32_t count;
        int32_t dataLength;
    } cases[] = {
        {"fragment number 0", 0, 1, 16},    {"past the fragment count", 4, 2, 28},
        {"no fragments", 1, 0, 0},          {"data short of its fragments", 1, 2, 20},
        {"data past the sample", 4, 1, 16},
    };
    std::vector<char> octets(64, 'x');
    for (const Case &c : cases) {
        const COMMENDFragmentedSampleTableBuffer data = {c.dataLength, octets.data()};
        EXPECT_FALSE(COMMENDFragmentedSampleTable_addFragments(table, ptr(sn(1)), c.first, c.count, &data))
            << c.what;
    }
    MIGSequenceNumberSet set = {};
    ASSERT_TRUE(COMMENDFragmentedSampleTable_getMissingFragments(table, ptr(sn(1)), &set));
    EXPECT_EQ(setBits(set), (std::vector<uint32_t>{0, 1, 2, 3}));  // nothing was marked

    // The last fragment with the submessage's padding is taken; the padding is not copied.
    EXPECT_TRUE(add(1, 4, 1, 16, 60, 3));
    EXPECT_TRUE(add(1, 1, 3, 16, 60));
    // A longer inline QoS given again neither overwrites nor lengthens the stored one.
    EXPECT_TRUE(assertSample(1, 60, 16, nullptr, "abcdefgh"));
    COMMENDFragmentedSampleTableBuffer sample = {}, qos = {};
    int hasQos = 0;
    ASSERT_TRUE(complete(1, &sample, &hasQos, &qos));
    EXPECT_EQ(sample.length, 60);
    ASSERT_EQ(hasQos, 1);
    EXPECT_EQ(std::string(qos.pointer, (size_t)qos.length), "abcd");
}

TEST_F(CommendFragmentTableTest, HeapSamplesAreCappedSoAPeerCannotPinUnboundedMemory) {
    LogCapture log(&QAVLog_g_maskCommend);
    make(propertyOf(100));
    int32_t reason = -1;
    EXPECT_FALSE(assertSample(1, COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX + 1, 1024, &reason));
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE);
    // Samples at the cap fill the table's budget; the next one is a limit, so that a reader
    // may make room by dropping an older sample.
    const int64_t fit =
        COMMEND_FRAGMENTED_SAMPLE_TABLE_HEAP_BYTES_MAX / COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX;
    for (int64_t i = 0; i < fit; ++i) {
        ASSERT_TRUE(assertSample((uint32_t)(10 + i), COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX, 65535));
    }
    EXPECT_FALSE(assertSample(100, 1024, 1024, &reason));
    EXPECT_EQ(reason, COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED);
    EXPECT_TRUE(COMMENDFragmentedSampleTable_removeSample(table, ptr(sn(10))));
    EXPECT_TRUE(assertSample(100, 1024, 1024));
}

}  // namespace
