// The in-memory plug-in's table, the creation and destruction of a history, and the operations
// that only read or set a value.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// A system allocator that fails its n-th allocation (counted from 0), to walk every failure
// path of a creation.
struct FailingAllocator {
    // Static because the allocator table takes plain function pointers, which carry no object. A
    // test resets both fields before it installs the table.
    static int64_t calls;
    static int64_t failAt;
    // The post-increment compares the number of this call, so failAt 0 fails the very first one.
    // Both allocation functions share the counter, and calloc supplies the zeroed memory the
    // table's slot asks for.
    static void *allocateZeroed(size_t size) { return calls++ == failAt ? nullptr : calloc(1, size); }
    static void *reallocate(void *block, size_t size) {
        // A simulated failure leaves the old block allocated and unchanged, as a failing realloc
        // does, so the caller still has to release it.
        return calls++ == failAt ? nullptr : realloc(block, size);
    }
    static void release(void *block) { free(block); }
};
int64_t FailingAllocator::calls = 0;
// Calls are numbered from 0, so -1 matches none of them and nothing fails.
int64_t FailingAllocator::failAt = -1;
const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {
    FailingAllocator::allocateZeroed, FailingAllocator::reallocate, FailingAllocator::release};

TEST_F(MemoryHistoryTest, TheTableCarriesVersionOneAndEveryOperation) {
    EXPECT_EQ(1, plugin->version);
    // Reads the table from createHistory to its end as an array of pointers. The static_assert
    // holds that stretch to exactly 41 pointers, so adding an operation means changing 41 both
    // there and in the loop.
    const auto *slots = reinterpret_cast<void *const *>(&plugin->createHistory);
    static_assert(sizeof(WriterHistoryPlugin) - offsetof(WriterHistoryPlugin, createHistory) ==
                  41 * sizeof(void *));
    for (int i = 0; i < 41; ++i) {
        EXPECT_NE(nullptr, slots[i]) << "slot " << i;
    }
    EXPECT_EQ(0, plugin->initialize(plugin, nullptr));
}

// The level is the base-2 logarithm of the instance limit rounded up, and at least 1: 1000 and
// 1024 give 10, 1025 gives 11. Limits of -1 and 0 both give 31. The second table uses the
// fixture's depth of 1, where the flag is set if the sample limit can hold every instance at full
// depth: 10 samples for 10 instances do, 9 do not.
TEST_F(MemoryHistoryTest, InstanceIndexLevelsFollowTheInstanceLimitAndDepthBoundsFollowTheSampleLimit) {
    struct Levels {
        int32_t maxInstances;
        int expected;
    } levels[] = {{1000, 10}, {1024, 10}, {1025, 11}, {1, 1}, {-1, 31}, {0, 31}};
    for (const Levels &c : levels) {
        property.instances = {1, c.maxInstances, -1};
        ASSERT_NO_FATAL_FAILURE(create());
        EXPECT_EQ(c.expected, memory()->instanceSkiplistDescription.maximumLevel) << c.maxInstances;
        // Each pass must destroy its history, since the next create() overwrites the only pointer
        // to it.
        destroy();
    }
    struct Bounded {
        int32_t kind;
        int32_t maxSamples;
        int32_t maxInstances;
        int32_t expected;
    } bounded[] = {
        {WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 10, 10, 1}, {WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 9, 10, 0},
        {WRITERHISTORY_HISTORY_KIND_KEEP_LAST, -1, -1, 1}, {WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 10, -1, 0},
        {WRITERHISTORY_HISTORY_KIND_KEEP_ALL, -1, 10, 0},
    };
    // Unlimited samples always suffice for keep-last, even with unlimited instances, whereas 10
    // samples for unlimited instances do not. Keep-all has no depth to bound, so the flag stays 0
    // there.
    for (const Bounded &c : bounded) {
        property.historyKind = c.kind;
        property.samples = {1, c.maxSamples, -1};
        property.instances = {1, c.maxInstances, -1};
        ASSERT_NO_FATAL_FAILURE(create());
        EXPECT_EQ(c.expected, memory()->depthBounded) << c.maxSamples << "/" << c.maxInstances;
        destroy();
    }
}

TEST_F(MemoryHistoryTest, ANewHistoryReportsNumberOneAsNextAndFirstAndZeroAsLast) {
    property.sessionCount = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    // The first slot asks for the whole history and the others for one session each; the outputs
    // are filled in the same order.
    const int32_t sessions[3] = {WRITERHISTORY_SESSION_ALL, 0, 1};
    REDASequenceNumber first[3], firstVirtual[3], last[3], next[3], nonReclaimableSns[3];
    QAVClockTime times[3];
    ASSERT_EQ(0, plugin->getFirstAvailableSn(plugin, first, firstVirtual, history, 3, sessions));
    ASSERT_EQ(0, plugin->getLastAvailableSn(plugin, last, history, 3, sessions));
    ASSERT_EQ(0, plugin->getNextSn(plugin, next, history, 3, sessions));
    ASSERT_EQ(0, plugin->getFirstNonReclaimableSn(plugin, nonReclaimableSns, times, history, 3, sessions));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, value(first[i])) << i;
        EXPECT_EQ(1, value(firstVirtual[i])) << i;
        EXPECT_EQ(0, value(last[i])) << i;
        EXPECT_EQ(1, value(next[i])) << i;
        EXPECT_EQ(1, value(nonReclaimableSns[i])) << i;
        EXPECT_EQ(QAVClockTime_INFINITE_SEC, times[i].sec) << i;
    }
    // Two sessions have the indices 0 and 1, so 2 is the first invalid one.
    const int32_t outside = 2;
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              plugin->getNextSn(plugin, next, history, 1, &outside));
}

// Session 0 is set to 3000 and session 1 to 4000 within a range of 1000 to 5000. Narrowing the
// range to 1000 to 2000 pulls session 0 down to 2000 but leaves session 1 at 4000, outside the new
// range.
TEST_F(MemoryHistoryTest, SettingTheKeepDurationRangeMovesOnlySessionZeroIntoIt) {
    property.sessionCount = 2;
    property.minSampleKeepDuration = ms(1000);
    property.maxSampleKeepDuration = ms(5000);
    ASSERT_NO_FATAL_FAILURE(create());
    const QAVClockTime three = ms(3000), four = ms(4000), six = ms(6000);
    ASSERT_EQ(0, plugin->scaleSampleKeepDuration(plugin, history, 0, &three));
    ASSERT_EQ(0, plugin->scaleSampleKeepDuration(plugin, history, 1, &four));
    ASSERT_EQ(0, plugin->scaleSampleKeepDuration(plugin, history, 1, &six)) << "outside the bounds: ignored";
    const QAVClockTime one = ms(1000), two = ms(2000);
    ASSERT_EQ(0, plugin->setSampleKeepDuration(plugin, history, &one, &two));
    WriterHistorySession *sessions = memory()->sessionManager->sessions;
    EXPECT_EQ(0, QAVClockTime_compare(&two, &sessions[0].keepDuration)) << "clamped to the new maximum";
    EXPECT_EQ(0, QAVClockTime_compare(&four, &sessions[1].keepDuration)) << "other sessions keep theirs";
}

// For three sessions the middle pool's buffer is at least one and a half elements but less than
// two, so half is taken in bytes and not rounded to whole elements.
TEST_F(MemoryHistoryTest, ThreeSessionsSizeTheSessionArrayPoolsForOneHalfAndAllSessions) {
    property.sessionCount = 3;
    ASSERT_NO_FATAL_FAILURE(create());
    const REDAFastBufferPoolSet *set = memory()->sessionSampleInfoPoolSet;
    ASSERT_EQ(3, set->poolCount);
    const int32_t element = sizeof(WriterHistoryMemorySessionSample);
    EXPECT_EQ(element, REDAFastBufferPool_getBufferSize(set->pools[0]));
    EXPECT_GE(REDAFastBufferPool_getBufferSize(set->pools[1]), element * 3 / 2);
    EXPECT_LT(REDAFastBufferPool_getBufferSize(set->pools[1]), element * 2);
    EXPECT_EQ(element * 3, REDAFastBufferPool_getBufferSize(set->pools[2]));
}

// Each pass fails one allocation later than the pass before, until a creation gets through without
// reaching the failing number. The options switched on first add allocations to walk: several
// sessions, a second encapsulation, a non-cacheable session and batching.
TEST_F(MemoryHistoryTest, CreationFailingAtAnyAllocationLeavesNothingBehind) {
    property.sessionCount = 3;
    property.encapsulationCount = 2;
    property.nonCacheableSessionCount = 1;
    // The property already points at this array, so writing the element is enough. Index 2 is the
    // last of the three sessions.
    nonCacheable[0] = 2;
    property.batching = 1;
    property.batchMaxDataBytes = 256;
    property.batchMaxSamples = 4;
    property.batchMaxMetaDataBytes = 64;
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    int64_t failures = 0;
    // The upper bound only ends the loop if no creation succeeds; the check for a non-null history
    // then fails the test.
    for (int64_t failAt = 0; failAt < 10000; ++failAt) {
        FailingAllocator::calls = 0;
        FailingAllocator::failAt = failAt;
        QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
        const int32_t code = tryCreate();
        // Restored before any expectation runs, so only the creation itself sees failing
        // allocations.
        QAVOsapiHeap_setSystemAllocator(nullptr);
        if (code == WRITERHISTORY_RETCODE_OK) {
            break;
        }
        ++failures;
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, code) << failAt;
        EXPECT_EQ(nullptr, driver.bufferPool)
            << "the allocator made through the driver went back at " << failAt;
    }
    // Also catches an allocator that was not in use at all: the first pass would then succeed and
    // leave failures at 0.
    EXPECT_GT(failures, 20) << "every step of the creation was made to fail once";
    ASSERT_NE(nullptr, history);
    EXPECT_EQ(0, write(1));
    returnLast();
}

// Three instances hold one sample each, and acknowledging below 3 removes numbers 1 and 2. That
// leaves a count of 1 and a peak of 3.
TEST_F(MemoryHistoryTest, StatisticsFollowTheSampleCountAndItsPeakAndCanBeOverwritten) {
    property.historyDepth = 3;
    ASSERT_NO_FATAL_FAILURE(create());
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(0, write(k));
        returnLast();
    }
    ASSERT_EQ(0, acknowledge(0, 3));
    WriterHistoryStatistics statistics{};
    ASSERT_EQ(0, plugin->getStatistics(plugin, &statistics, history));
    EXPECT_EQ(1, statistics.sampleCount);
    EXPECT_EQ(3, statistics.sampleCountPeak);
    // The count written is the current one, because checkCounts() compares the statistics with the
    // history's own count. Only the peak changes, from 3 to 1.
    const WriterHistoryStatistics reset = {1, 1};
    ASSERT_EQ(0, plugin->setStatistics(plugin, &reset, history));
    ASSERT_EQ(0, plugin->getStatistics(plugin, &statistics, history));
    EXPECT_EQ(1, statistics.sampleCountPeak);
}

TEST_F(MemoryHistoryTest, SerializationBuffersComeFromAndGoBackToTheDriversAllocator) {
    ASSERT_NO_FATAL_FAILURE(create());
    WriterHistoryBuffer buffer{};
    ASSERT_EQ(0, plugin->getSerializationBuffer(plugin, &buffer, history, 1, &userSample));
    EXPECT_NE(nullptr, buffer.pointer);
    EXPECT_EQ(1, driver.buffersOut);
    ASSERT_EQ(0, plugin->returnSerializationBuffer(plugin, &buffer, history, 1));
    EXPECT_EQ(0, driver.buffersOut);
}

// Builds up entries in different states without returning a single loan: numbers 1 and 2 are
// acknowledged by both sessions, 3 is still waiting, and 4 lies in a coherent set closed by an end
// marker.
TEST_F(MemoryHistoryTest, DestroyingAHistoryWithLoansAndEntriesOutstandingFreesEverything) {
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.sessionCount = 2;
    property.cookieMaxLength = 0;  // cookies from the heap
    ASSERT_NO_FATAL_FAILURE(create());
    const WriterHistoryBuffer cookie = {5, const_cast<char *>("hello")};
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, false, &cookie));
    ASSERT_EQ(0, write(2));
    ASSERT_EQ(0, acknowledge(0, 3));
    ASSERT_EQ(0, acknowledge(1, 3));  // both entries held by their loans only
    ASSERT_EQ(0, write(3));
    ASSERT_EQ(0, plugin->beginCoherentChanges(plugin, history));
    ASSERT_EQ(0, write(4));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
    EXPECT_GT(driver.buffersOut, 0);
    // Called here and not left to the fixture's destructor, so the driver can be inspected
    // afterwards. The destructor's own call then finds a null history and does nothing.
    destroy();
    EXPECT_EQ(0, driver.buffersOut);
    EXPECT_EQ(nullptr, driver.bufferPool);
}

}  // namespace
}  // namespace whtest
