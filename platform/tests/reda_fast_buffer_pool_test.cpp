/*
 * Exercises a pool of equally sized buffers, and a set that picks among several such pools,
 * through their calls and through fields such as bufferCount, nextGrowthStep and the free stack.
 * Free buffers lie on a stack: a get pops one and first grows the pool by a new block when the
 * stack is empty, and a return pushes the buffer back. The fixture routes log lines and prints
 * into g_output, so tests can compare exact messages; the concurrency test runs without it.
 * Buffers should go back before their pool is deleted, otherwise deletion warns and does not
 * finalize them.
 */
#include "platform/reda/fast_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/osapi/heap.h"
#include "platform/osapi/heap_test_support.h"

namespace {

// captureOutput receives only the line and no context pointer, so the collected text has to live
// in a global. SetUp empties it, which keeps text from one test out of the next.
std::string g_output;

void captureOutput(const char *line) {
    g_output += line;
}

// Captures messages and prints; enables the pool submodule at the given levels.
class FastBufferPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mask is global, so its old value is saved before it is overwritten; without that,
        // later tests in the same process would run with the levels set here.
        savedMask_ = QAVLog_g_maskReda;
        // QAVLog_LEVEL_LOCAL is left out, which keeps the growth lines out of g_output, so a test
        // can compare the whole text with just the errors or warnings it expects.
        QAVLog_g_maskReda = {REDAFastBufferPool_SUBMODULE, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING};
        g_output.clear();
        // Both outputs append to the same string, so messages and prints stay in the order in
        // which they were produced.
        QAVLog_setOutputFunction(captureOutput);
        QAVLog_setPrintOutputFunction(captureOutput);
    }
    void TearDown() override {
        QAVLog_setOutputFunction(NULL);
        QAVLog_setPrintOutputFunction(NULL);
        QAVLog_g_maskReda = savedMask_;
    }
    static bool logged(const std::string &text) { return g_output.find(text) != std::string::npos; }

    QAVLogModuleMask savedMask_;
};

// Starting from the default keeps the three flags clear; only the growth limits are replaced.
REDAFastBufferPoolProperty propertyOf(int32_t initial, int32_t maximal, int32_t increment) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {initial, maximal, increment};
    return property;
}

// freeStackTop points one past the last pushed entry, so the difference is the number of free
// buffers. It equals bufferCount when no buffer is out. The fields are read without
// synchronization, so no other thread may be using the pool.
int32_t freeCount(const REDAFastBufferPool *pool) {
    return (int32_t)(pool->freeStackTop - pool->freeStack);
}

// Block sizes are not recorded, so the bound is loose: inside some block's first
// bufferCount buffers, at a buffer boundary.
bool poolOwns(const REDAFastBufferPool *pool, const void *buffer) {
    const char *p = static_cast<const char *>(buffer);
    // Growth adds blocks instead of moving old ones, so a buffer can lie in any block of the list.
    for (const REDAFastBufferPoolBlock *block = pool->blockList; block != NULL; block = block->next) {
        const char *start = static_cast<const char *>(block->buffers);
        // bufferCount is the total over the blocks, so the range can reach past the end of a
        // block: with blocks of 2 and 4 buffers it spans 6 buffers from the start of either.
        if (p >= start && p < start + (size_t)pool->bufferCount * (size_t)pool->bufferSize &&
            (p - start) % pool->bufferSize == 0) {
            return true;
        }
    }
    return false;
}

// Other tests build on these values: starting at 2 with no limit on total or step, they expect
// totals of 2, 6, 14 and 30.
TEST_F(FastBufferPoolTest, DefaultPropertyIsTwoUnlimitedDoublingWithFlagsClear) {
    const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    EXPECT_EQ(2, property.growth.initial);
    EXPECT_EQ(-1, property.growth.maximal);
    EXPECT_EQ(-1, property.growth.increment);
    EXPECT_EQ(0, property.multiThreadedAccess);
    EXPECT_EQ(0, property.zeroBufferContent);
    EXPECT_EQ(0, property.growthLimitsIgnored);
}

// A row describes a fresh pool and a run of gets. countAfterGet needs one entry for each get, the
// failing one included, because the loop indexes it with get - 1.
struct GrowthCase {
    const char *name;
    REDAFastBufferPoolGrowthProperty growth;
    int growthLimitsIgnored;
    int gets;                            // gets without a return
    std::vector<int32_t> countAfterGet;  // buffer count after gets 1..gets
    int firstFailingGet;                 // 1-based; 0 when every get succeeds
};

// Each step is twice the one before, beginning with the initial count: 2, 4, 8 and 16 give totals
// of 2, 6, 14 and 30. A step is cut to a positive increment or to what is left below the maximal.
// The pool grows only when its stack is empty, so the unlimited row changes its total at gets 3, 7
// and 15.
TEST_F(FastBufferPoolTest, GrowsByDoublingStepsUpToTheLimits) {
    // Expands pairs of value and run length into one entry per get: {2, 2}, {6, 4} becomes 2, 2,
    // 6, 6, 6, 6.
    auto repeat = [](std::initializer_list<std::pair<int32_t, int>> runs) {
        std::vector<int32_t> counts;
        for (auto [count, times] : runs) {
            counts.insert(counts.end(), (size_t)times, count);
        }
        return counts;
    };
    // With maximal 10 the third step would be 8, but 6 buffers exist, so 4 are added and the
    // eleventh get fails. With initial 1 and increment 3 the steps are 1, 2, 3, 3, 3, because the
    // doubled 4 is cut to 3. With the limits ignored, the pool fixed at 4 goes on to 4 + 8 = 12
    // and 12 + 16 = 28.
    const GrowthCase cases[] = {
        {"unlimited doubling", {2, -1, -1}, 0, 30, repeat({{2, 2}, {6, 4}, {14, 8}, {30, 16}}), 0},
        {"maximal 10 takes the remaining 4", {2, 10, -1}, 0, 11, repeat({{2, 2}, {6, 4}, {10, 5}}), 11},
        {"increment 0 never grows", {4, 4, 0}, 0, 5, repeat({{4, 5}}), 5},
        {"increment 3 caps the step",
         {1, -1, 3},
         0,
         10,
         repeat({{1, 1}, {3, 2}, {6, 3}, {9, 3}, {12, 1}}),
         0},
        {"limits ignored keep doubling", {4, 4, 0}, 1, 13, repeat({{4, 4}, {12, 8}, {28, 1}}), 0},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        REDAFastBufferPoolProperty property =
            propertyOf(c.growth.initial, c.growth.maximal, c.growth.increment);
        property.growthLimitsIgnored = c.growthLimitsIgnored;
        REDAFastBufferPool *pool = REDAFastBufferPool_new(24, 8, &property);
        ASSERT_NE(nullptr, pool);
        std::set<void *> handedOut;
        std::vector<void *> buffers;
        for (int get = 1; get <= c.gets; ++get) {
            void *buffer = REDAFastBufferPool_getBuffer(pool);
            // The failing get must return null and also leave the total as it was, which the check
            // after this branch covers.
            if (get == c.firstFailingGet) {
                EXPECT_EQ(nullptr, buffer) << "get " << get;
            } else {
                ASSERT_NE(nullptr, buffer) << "get " << get;
                EXPECT_EQ(0u, (uintptr_t)buffer % 8);
                // insert reports false for an address already in the set. Nothing is returned
                // during this loop, so a repeated address means that one buffer has two holders.
                EXPECT_TRUE(handedOut.insert(buffer).second) << "buffer handed out twice";
                EXPECT_TRUE(poolOwns(pool, buffer));
                buffers.push_back(buffer);
            }
            EXPECT_EQ(c.countAfterGet[(size_t)get - 1], pool->bufferCount) << "after get " << get;
        }
        // With everything back, the free count must match the total, and deletion has no reason to
        // warn; the check after the loop covers all rows together.
        for (void *buffer : buffers) {
            REDAFastBufferPool_returnBuffer(pool, buffer);
        }
        EXPECT_EQ(pool->bufferCount, freeCount(pool));
        REDAFastBufferPool_delete(pool);
    }
    EXPECT_FALSE(logged("all buffers returned"));
}

// The requested 10 bytes are rounded up to a multiple of the alignment 4, so a buffer takes 12:
// the first 2 need 24 bytes and the next 4 need 48. The first pair of lines comes from creation,
// the second from the third get, which finds the stack empty.
TEST_F(FastBufferPoolTest, GrowthPrintsDebugLinesAtLocalLevel) {
    // No undo is needed here, since TearDown puts the whole mask back.
    QAVLog_g_maskReda.levelMask |= QAVLog_LEVEL_LOCAL;
    const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(10, 4, &property);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(12, REDAFastBufferPool_getBufferSize(pool));
    void *buffers[3];
    for (void *&buffer : buffers) {
        buffer = REDAFastBufferPool_getBuffer(pool);
    }
    EXPECT_EQ(
        "REDAFastBufferPool_growEmptyPoolEA: attempting to resize from 0 to 2 buffers (24 more bytes)\n"
        "REDAFastBufferPool_growEmptyPoolEA: successfully resized from 0 to 2 buffers\n"
        "REDAFastBufferPool_growEmptyPoolEA: attempting to resize from 2 to 6 buffers (48 more bytes)\n"
        "REDAFastBufferPool_growEmptyPoolEA: successfully resized from 2 to 6 buffers\n",
        g_output);
    for (void *buffer : buffers) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
    REDAFastBufferPool_delete(pool);
}

// The text is the failed condition as it is logged, with macros already expanded, so it has to
// follow any edit to the checked expression or to a macro used in it.
struct PreconditionCase {
    int32_t bufferSize;
    int32_t alignment;
    bool withProperty;
    REDAFastBufferPoolGrowthProperty growth;
    bool initializeWithZeroing;
    const char *text;
};

// Only its non-null address matters: creation refuses an initializer combined with
// zeroBufferContent, so no buffer ever reaches it here.
void noInitialize(void *, void *) {}

// Creation stops at the first failed check and returns null, so each row logs exactly one line.
// The row with size 0 and alignment 12 breaks two rules and must report the size, which pins the
// order of those checks. Alignment 12 fails because 12 & -12 is 4, so only powers of two pass. An
// increment of 0 is accepted only when maximal equals initial.
TEST_F(FastBufferPoolTest, CreationChecksArgumentsInOrder) {
    const PreconditionCase cases[] = {
        {8, 8, false, {2, -1, -1}, false, "propertyIn == ((void *)0)"},
        {8, 8, true, {0, -1, -1}, false, "propertyIn->growth.initial < 1"},
        {8,
         8,
         true,
         {2, 1, -1},
         false,
         "(((&propertyIn->growth)->maximal >= 0) && ((propertyIn->growth.initial) > "
         "(&propertyIn->growth)->maximal))"},
        {0, 12, true, {2, -1, -1}, false, "bufferSize < 1"},
        {8,
         12,
         true,
         {2, -1, -1},
         false,
         "!( ((bufferAlignment) > 0) && (((bufferAlignment) & (-bufferAlignment)) == (bufferAlignment)) )"},
        {8,
         0,
         true,
         {2, -1, -1},
         false,
         "!( ((bufferAlignment) > 0) && (((bufferAlignment) & (-bufferAlignment)) == (bufferAlignment)) )"},
        {8,
         8,
         true,
         {2, 4, 0},
         false,
         "propertyIn->growth.increment == 0 && propertyIn->growth.maximal != propertyIn->growth.initial"},
        {8,
         8,
         true,
         {2, -1, -1},
         true,
         "bufferInitializeFnc != ((void *)0) && propertyIn->zeroBufferContent != 0"},
    };
    for (const PreconditionCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each row because the check below compares the whole captured text instead of
        // searching in it.
        g_output.clear();
        REDAFastBufferPoolProperty property =
            propertyOf(c.growth.initial, c.growth.maximal, c.growth.increment);
        property.zeroBufferContent = c.initializeWithZeroing ? 1 : 0;
        REDAFastBufferPool *pool = REDAFastBufferPool_newWithNotification(
            c.bufferSize, c.alignment, c.initializeWithZeroing ? noInitialize : NULL, NULL, NULL, NULL,
            c.withProperty ? &property : NULL);
        EXPECT_EQ(nullptr, pool);
        EXPECT_EQ(std::string("REDAFastBufferPool_newWithNotification:!precondition: ") + c.text + "\n",
                  g_output);
    }
}

// The second buffer goes back before the first, so the first lies on top of the stack and comes
// out next. Without zeroing the old bytes reappear at the places checked; with it they read 0.
// Bytes 0 and 31 are the two ends of a 32-byte buffer.
TEST_F(FastBufferPoolTest, LastReturnedBufferIsHandedOutNextZeroedWhenAsked) {
    for (int zero : {0, 1}) {
        SCOPED_TRACE(zero);
        REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        property.zeroBufferContent = zero;
        REDAFastBufferPool *pool = REDAFastBufferPool_new(32, 8, &property);
        ASSERT_NE(nullptr, pool);
        char *first = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        char *second = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        // The first block is handed out from its lowest address up.
        EXPECT_EQ(first + 32, second);
        memset(first, 0xAB, 32);
        memset(second, 0xCD, 32);
        REDAFastBufferPool_returnBuffer(pool, second);
        REDAFastBufferPool_returnBuffer(pool, first);
        char *again = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        EXPECT_EQ(first, again);
        EXPECT_EQ(zero ? 0 : 0xAB, (unsigned char)again[0]);
        EXPECT_EQ(zero ? 0 : 0xAB, (unsigned char)again[31]);
        EXPECT_EQ(second, REDAFastBufferPool_getBuffer(pool));
        EXPECT_EQ(zero ? 0 : 0xCD, (unsigned char)second[17]);
        REDAFastBufferPool_returnBuffer(pool, first);
        REDAFastBufferPool_returnBuffer(pool, second);
        REDAFastBufferPool_delete(pool);
    }
}

// The buffers a pool takes up front stay out of memory until handed out: a pool of large
// buffers makes resident only the pages of the buffers it gave, none at creation.
TEST_F(FastBufferPoolTest, BuffersTakeNoMemoryBeforeTheyAreHandedOut) {
    // Has to precede the creation of the pool, because the block whose pages are examined is
    // allocated there.
    const size_t previous = QAVOsapiHeap_setMapThreshold(QAVOsapiHeap_MAP_THRESHOLD);
    // A destructor does the restoring, so the heap setting is put back even when a failed ASSERT
    // leaves the test early.
    struct Restore {
        size_t threshold;
        ~Restore() { QAVOsapiHeap_setMapThreshold(threshold); }
    } restore{previous};
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // With one page per buffer, the number of resident pages equals the number of buffers touched.
    const int32_t size = (int32_t)page;
    // Initial 8 and increment 0 give one block of 8 buffers at creation and no growth, so 8 pages
    // from its start cover the whole pool.
    const REDAFastBufferPoolProperty property = propertyOf(8, 8, 0);
    REDAFastBufferPool *pool = REDAFastBufferPool_new(size, 8, &property);
    ASSERT_NE(nullptr, pool);
    ASSERT_NE(nullptr, pool->blockList);
    char *const start = static_cast<char *>(pool->blockList->buffers);
    const auto resident = [&] {
        std::vector<unsigned char> pages(8);
        // mincore writes one byte per page, whose lowest bit tells whether the page is in memory.
        // It fails unless the start address is page-aligned, and it does not bring the pages in
        // itself.
        EXPECT_EQ(0, mincore(start, 8 * page, pages.data()));
        int count = 0;
        for (unsigned char p : pages) {
            count += p & 1;
        }
        return count;
    };
    EXPECT_EQ(0, resident());
    char *first = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    EXPECT_EQ(start, first);
    // Writing a single byte brings in just the page that holds it, so the count must rise from 0
    // to 1.
    first[0] = 1;
    EXPECT_EQ(1, resident());
    REDAFastBufferPool_returnBuffer(pool, first);
    REDAFastBufferPool_delete(pool);
}

// The pool passes the address of this log back to the callbacks as their parameter, so the log has
// to outlive the pool. The vectors keep the order of the calls.
struct CallbackLog {
    std::vector<void *> initialized;
    std::vector<void *> finalized;
};

void recordInitialize(void *buffer, void *parameter) {
    static_cast<CallbackLog *>(parameter)->initialized.push_back(buffer);
}

void recordFinalize(void *buffer, void *parameter) {
    static_cast<CallbackLog *>(parameter)->finalized.push_back(buffer);
}

// Initialization belongs to growth, not to handing out: 2 calls at creation and 4 more when the
// third get raises the total to 6. Finalization waits for deletion and runs through the free stack
// from bottom to top.
TEST_F(FastBufferPoolTest, CallbacksRunOnceOnNewBuffersAndAtDeletionOnFreeOnes) {
    CallbackLog log;
    const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithNotification(16, 16, recordInitialize, &log,
                                                                      recordFinalize, &log, &property);
    ASSERT_NE(nullptr, pool);
    ASSERT_EQ(2u, log.initialized.size());
    EXPECT_EQ(static_cast<char *>(log.initialized[0]) + 16, log.initialized[1]);  // address order

    std::vector<void *> out;
    for (int i = 0; i < 3; ++i) {
        out.push_back(REDAFastBufferPool_getBuffer(pool));
    }
    ASSERT_EQ(6u, log.initialized.size());  // the growth to 6 initialized 4 more, once each
    for (void *buffer : out) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
    REDAFastBufferPool_getBuffer(pool);  // reuse runs no callback
    EXPECT_EQ(6u, log.initialized.size());
    // The last buffer pushed was out.back(), so the get above, whose result is dropped, must have
    // given that same one.
    REDAFastBufferPool_returnBuffer(pool, out.back());
    EXPECT_TRUE(log.finalized.empty());

    // Copied before the deletion, since the stack cannot be read once the pool is gone.
    std::vector<void *> expectedFinalized(pool->freeStack, pool->freeStackTop);  // bottom first
    REDAFastBufferPool_delete(pool);
    EXPECT_EQ(expectedFinalized, log.finalized);
    EXPECT_EQ(std::set<void *>(log.initialized.begin(), log.initialized.end()),
              std::set<void *>(log.finalized.begin(), log.finalized.end()));
    EXPECT_FALSE(logged("all buffers returned"));
}

// Finalization covers only buffers on the free stack, so with one of the two out there is a single
// call. The block is freed all the same, so afterwards the pointer in out may be compared but not
// read through.
TEST_F(FastBufferPoolTest, DeletingWithABufferOutWarnsAndSkipsItsFinalization) {
    CallbackLog log;
    const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_newWithNotification(16, 8, NULL, NULL, recordFinalize, &log, &property);
    ASSERT_NE(nullptr, pool);
    void *out = REDAFastBufferPool_getBuffer(pool);
    REDAFastBufferPool_delete(pool);  // ASan reports a leak if the block is not freed
    EXPECT_EQ("REDAFastBufferPool_delete:!all buffers returned\n", g_output);
    ASSERT_EQ(1u, log.finalized.size());
    EXPECT_NE(out, log.finalized[0]);
    REDAFastBufferPool_delete(NULL);
}

// A system allocator that fails exactly its n-th call (1-based) from arming.
std::atomic<int> g_allocationsUntilFailure{0};

// Armed with 2, the first call lowers the counter to 1 and succeeds, the second reaches 0 and
// fails. Later calls go below zero and succeed again, so there is one failure per arming.
void *failingAllocateZeroed(size_t size) {
    if (--g_allocationsUntilFailure == 0) {
        return nullptr;
    }
    return calloc(1, size);
}

void *passReallocate(void *block, size_t size) {
    return realloc(block, size);
}

void passRelease(void *block) {
    free(block);
}

// Whichever of the three allocations fails, the earlier ones must be undone: the total stays 2 and
// the next step stays 4. The messages follow from that step: 4 more buffers of 16 bytes are 64
// bytes, and the new stack must hold 6.
TEST_F(FastBufferPoolTest, FailedGrowthGivesNoBufferAndLeavesThePoolAsItWas) {
    struct FailureCase {
        int failingAllocation;  // block record, aligned buffers, stack
        const char *text;
    };
    const FailureCase cases[] = {
        {1, "REDAFastBufferPool_growEmptyPoolEA: !allocate container for buffer for 64 bytes\n"},
        {2, "REDAFastBufferPool_growEmptyPoolEA: !allocate buffer of 64 bytes\n"},
        {3, "REDAFastBufferPool_growEmptyPoolEA: !allocate stack of 6 buffers\n"},
    };
    const QAVOsapiHeapSystemAllocator failing = {failingAllocateZeroed, passReallocate, passRelease};
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.text);
        const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        REDAFastBufferPool *pool = REDAFastBufferPool_new(16, 8, &property);
        ASSERT_NE(nullptr, pool);
        void *first = REDAFastBufferPool_getBuffer(pool);
        void *second = REDAFastBufferPool_getBuffer(pool);
        g_output.clear();
        // Armed only after the first two gets, so the count starts with the allocations that the
        // third get makes to grow the pool.
        g_allocationsUntilFailure = c.failingAllocation;
        QAVOsapiHeap_setSystemAllocator(&failing);
        void *third = REDAFastBufferPool_getBuffer(pool);
        // The normal allocator returns before the checks, because the retry below must be able to
        // grow the pool and because the failing table is a local of this test.
        QAVOsapiHeap_setSystemAllocator(NULL);
        EXPECT_EQ(nullptr, third);
        EXPECT_NE(std::string::npos, g_output.find(c.text)) << g_output;
        EXPECT_EQ(2, pool->bufferCount);
        EXPECT_EQ(4, pool->nextGrowthStep);
        // The next get grows as if nothing had happened.
        third = REDAFastBufferPool_getBuffer(pool);
        EXPECT_NE(nullptr, third);
        EXPECT_EQ(6, pool->bufferCount);
        for (void *buffer : {first, second, third}) {
            REDAFastBufferPool_returnBuffer(pool, buffer);
        }
        REDAFastBufferPool_delete(pool);
    }
}

// Requests are compared with the rounded sizes: 60 with alignment 8 becomes 64, so a request for
// 64 still fits the second pool while 65 moves on to the third. Beyond 256 no pool fits and the
// get returns null.
TEST_F(FastBufferPoolTest, SetServesEachSizeFromTheFirstPoolLargeEnough) {
    const int32_t sizes[] = {16, 60, 256};
    const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    REDAFastBufferPoolSet *set = REDAFastBufferPoolSet_new(3, sizes, 8, &property);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(256, set->largestBufferSize);
    struct {
        int32_t size;
        int pool;  // -1: none
    } const cases[] = {{1, 0}, {16, 0}, {17, 1}, {64, 1}, {65, 2}, {256, 2}, {257, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        void *buffer = REDAFastBufferPoolSet_getBuffer(set, c.size);
        if (c.pool < 0) {
            EXPECT_EQ(nullptr, buffer);
            continue;
        }
        ASSERT_NE(nullptr, buffer);
        EXPECT_TRUE(poolOwns(set->pools[c.pool], buffer));
        const int32_t freeBefore = freeCount(set->pools[c.pool]);
        // Passes the size that was requested, not that of the pool; the buffer must land in the
        // pool it came from, whose free count rises by one.
        REDAFastBufferPoolSet_returnBuffer(set, buffer, c.size);
        EXPECT_EQ(freeBefore + 1, freeCount(set->pools[c.pool]));
    }
    REDAFastBufferPoolSet_delete(set);

    // One size below 1 is enough to refuse the whole set, even though the first size is valid.
    const int32_t badSizes[] = {16, 0};
    EXPECT_EQ(nullptr, REDAFastBufferPoolSet_new(2, badSizes, 8, &property));
    EXPECT_EQ(nullptr, REDAFastBufferPoolSet_new(0, sizes, 8, &property));
    EXPECT_EQ(nullptr, REDAFastBufferPoolSet_new(3, sizes, 8, NULL));
    // g_output was not cleared after the first part, so this also shows that the request for 257
    // logged nothing at the enabled levels.
    EXPECT_EQ(
        "REDAFastBufferPool_newWithNotification:!precondition: bufferSizes[i] < 1\n"
        "REDAFastBufferPool_newWithNotification:!precondition: poolCount < 1\n"
        "REDAFastBufferPool_newWithNotification:!precondition: propertyIn == ((void *)0)\n",
        g_output);
}

// Threads take several buffers at once, stamp them with their own id, check the stamps
// survive and give them back: a buffer handed to two threads at once, or a lost push,
// shows up as a foreign stamp or as missing buffers at the end.
TEST(FastBufferPoolConcurrency, SharedPoolHandsEachBufferToOneThreadAtATime) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.multiThreadedAccess = 1;
    property.zeroBufferContent = 1;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(64, 8, &property);
    ASSERT_NE(nullptr, pool);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 500;
    // Five at a time exceeds the initial 2 buffers even for one thread, so growth happens while
    // other threads may be getting and returning.
    constexpr int HELD = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // The stamps 0x10 to 0x13 are distinct and nonzero, so a checked byte reveals both
            // another thread's stamp and content that was not zeroed.
            const unsigned char stamp = (unsigned char)(0x10 + t);
            for (int round = 0; round < ROUNDS; ++round) {
                unsigned char *held[HELD];
                for (auto &buffer : held) {
                    buffer = static_cast<unsigned char *>(REDAFastBufferPool_getBuffer(pool));
                    if (buffer == nullptr || buffer[0] != 0 || buffer[63] != 0) {
                        ++failures;
                        // Leaving here keeps the buffers held so far, so after such a failure the
                        // free count below falls short as well.
                        return;
                    }
                    memset(buffer, stamp, 64);
                }
                for (auto *buffer : held) {
                    if (buffer[0] != stamp || buffer[63] != stamp) {
                        ++failures;
                    }
                    REDAFastBufferPool_returnBuffer(pool, buffer);
                }
            }
        });
    }
    // The pool's fields are read directly below, which is valid only once no thread is using the
    // pool.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_LE(pool->bufferCount, 30);  // at most 20 held at once: the pool grew to 30 at most
    EXPECT_EQ(pool->bufferCount, freeCount(pool));
    // A buffer pushed twice would fill two slots of the stack but count once in the set.
    std::set<void *> distinct(pool->freeStack, pool->freeStackTop);
    EXPECT_EQ((size_t)pool->bufferCount, distinct.size());
    REDAFastBufferPool_delete(pool);
}

}  // namespace
