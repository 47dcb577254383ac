// Creation and deletion of the keyed reader queue: defaults, pool sizes from the resource
// limits, skiplist levels, the instance index's hashing and ordering, and failures that leave
// nothing behind.
#include <gtest/gtest.h>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

// Returns the first allotment the pool was configured with, not the number of buffers free now, so
// checks made with it do not depend on what the queue has borrowed since.
int32_t initialBuffers(const REDAFastBufferPool *pool) {
    return pool->property.growth.initial;
}

// Pins the values a queue reports when the test gives it no property. The later tests start from a
// default property and change single limits, so a changed default can move their expected numbers
// too.
TEST(CstCollatorCreate, DefaultsWithoutProperty) {
    CstCollator queue;
    ASSERT_NE(queue.get(), nullptr);
    const PRESCstReaderCollatorProperty &p = queue->property;
    EXPECT_EQ(p.samples.initial, 32);
    EXPECT_EQ(p.samples.max, -1);
    EXPECT_EQ(p.maxSamplesPerRead, 256);
    EXPECT_EQ(p.qos.sourceTimestampTolerance.sec, 30);
    EXPECT_EQ(p.qos.presentation.access_scope, 1);
    EXPECT_EQ(p.qos.presentation.ordered_access, 1);
    EXPECT_EQ(p.durableState.checkpointFrequency, 1);
    EXPECT_EQ(queue->instanceIndex->bucketCount, 1);
    // Here -1 means unlimited. The derived limits below stay at -1 as well, rather than being
    // worked out with -1 taken as a number.
    EXPECT_EQ(queue->maxSamples, -1);
    EXPECT_EQ(queue->maxEntries, -1);
    EXPECT_EQ(queue->validInfoBudget, -1);
    EXPECT_EQ(queue->invalidInfoBudget, -1);
    EXPECT_EQ(queue->deadlineEnabled, 0);
    EXPECT_EQ(queue->expirationChecksEnabled, 0);
    EXPECT_EQ(queue->contentFilterGeneration, 1);
    EXPECT_EQ(queue->arrivalCounter.high, 0);
    EXPECT_EQ(queue->arrivalCounter.low, 1u);
    // 32 samples + (1 outstanding read + 1) x 8 instances.
    EXPECT_EQ(initialBuffers(queue->entryPool), 48);
    EXPECT_EQ(initialBuffers(queue->infoPool), 48);
    // Two pointer arrays per outstanding read: 2 x 1 here, and 2 x 2 growing to 2 x 3 in the next
    // test. Each array holds one pointer for every sample a single read may return, 256 by
    // default.
    EXPECT_EQ(initialBuffers(queue->pointerArrayPool), 2);
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(queue->pointerArrayPool), 256 * (int32_t)sizeof(void *));
    // Without query condition filters the queue makes neither slots nor per-instance slot
    // counters, so code that uses them must expect null.
    EXPECT_EQ(queue->querySlots, nullptr);
    EXPECT_EQ(queue->filteredSampleCounterPool, nullptr);
    EXPECT_EQ(queue->serializedKeyPool, nullptr);  // key kind 1
    EXPECT_EQ(queue->durableState, nullptr);
    EXPECT_NE(queue->scratchSample, nullptr);
    EXPECT_NE(queue->scratchKeySample, nullptr);
    EXPECT_EQ(queue->encapsulationSizeFlag, 1);  // Pair: 4 + 8 with the header, 8 without at alignment 4
    EXPECT_TRUE(queue.check());
}

// The pools follow the limits: the table of sizes with every limit finite.
TEST(CstCollatorCreate, PoolsSizedFromLimits) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // Each limit is written as initial, maximum, increment. The numbers mostly differ from one
    // limit to the next, so a pool sized from the wrong limit shows up in the table below.
    p.samples = {10, 50, 0};
    p.instances = {4, 6, 2};
    p.totalInstances = {5, 12, 3};
    p.outstandingReads = {2, 3, 1};
    p.infos = {16, 20, 4};
    p.remoteWriters = {2, -1, 0};
    p.remoteWritersPerInstance = {3, -1, 2};
    p.virtualWritersPerInstance = {2, 4, 1};
    p.maxSamplesPerRead = 7;
    p.qos.maxQueryConditionFilters = 2;
    // The table below needs the per-instance query member pool, which the next test shows is left
    // out under presentation {1, 0, 1}.
    p.qos.presentation = {0, 0, 0};
    CstCollator queue(&p, PRES_TYPEPLUGIN_USER_KEY);
    ASSERT_NE(queue.get(), nullptr);
    // The finite maximum moves to maxSamples and the property's own copy becomes -1. The sample
    // and entry pools therefore grow without a maximum of their own, and the limit of 50 stands
    // only in the queue's field.
    EXPECT_EQ(queue->maxSamples, 50);
    EXPECT_EQ(queue->property.samples.max, -1);
    EXPECT_EQ(queue->property.samples.increment, 1);  // 0 becomes 1
    // Entries needed beyond the samples are (3 outstanding reads + 1) x 6 instances = 24, so the
    // limit is 50 + 24 = 74. The initial size uses the same rule with the initial values: 10 + (2
    // + 1) x 4 = 22.
    EXPECT_EQ(queue->maxEntries, 50 + 4 * 6);
    // Infos have two separate budgets, 20 from the info limit and 24 from the instances and reads.
    // The single info pool must cover both, hence its maximum of 20 + 24 = 44.
    EXPECT_EQ(queue->validInfoBudget, 20);
    EXPECT_EQ(queue->invalidInfoBudget, 4 * 6);
    const struct {
        const char *name;
        const REDAFastBufferPool *pool;
        REDAFastBufferPoolGrowthProperty growth;
    } pools[] = {
        {"entry", queue->entryPool, {10 + 3 * 4, -1, 1}},
        {"sample", queue->samplePool, {10, -1, 1}},
        {"remote writer", queue->remoteWriterPool, {2, -1, 1}},
        {"instance", queue->instancePool, {4, 6, 2}},
        {"slot counters", queue->filteredSampleCounterPool, {4, 6, 2}},
        {"instance member", queue->instanceFilterNodePool, {4, 2 * 6, 2}},
        {"sample member", queue->sampleFilterNodePool, {10, -1, 1}},
        {"instance entry", queue->instanceEntryPool, {5, 12, 3}},
        {"serialized key", queue->serializedKeyPool, {5, 12, 3}},
        {"writer per instance", queue->remoteWriterPerInstancePool, {4 * 3, -1, 2}},
        {"virtual writer per instance", queue->virtualWriterPerInstancePool, {5 * 2, 4 * 12, 1}},
        {"info", queue->infoPool, {16 + 3 * 4, 20 + 4 * 6, 4}},
        {"pointer array", queue->pointerArrayPool, {4, 6, 1}},
    };
    // Compares the growth settings each pool was created with, not its current fill. The instance
    // member pool starts at 4 but may reach 2 slots x 6 instances = 12, because an instance can be
    // a member once per query slot.
    for (const auto &pool : pools) {
        SCOPED_TRACE(pool.name);
        ASSERT_NE(pool.pool, nullptr);
        EXPECT_EQ(pool.pool->property.growth.initial, pool.growth.initial);
        EXPECT_EQ(pool.pool->property.growth.maximal, pool.growth.maximal);
        EXPECT_EQ(pool.pool->property.growth.increment, pool.growth.increment);
    }
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(queue->serializedKeyPool),
              8);  // Pair's key: 4 octets, aligned
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(queue->pointerArrayPool), 7 * (int32_t)sizeof(void *));
    EXPECT_TRUE(queue.check());
}

// With ordered access at this scope the queue has no per-instance member nodes, only per-sample
// ones. Code that walks query members has to handle a null instanceFilterNodePool.
TEST(CstCollatorCreate, OrderedTopicAccessKeepsFlatQueryMemberLists) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // Must be above zero: query slots have to exist for the missing instance pool to be due to the
    // presentation setting, as the sample member pool below confirms.
    p.qos.maxQueryConditionFilters = 3;
    p.qos.presentation = {1, 0, 1};
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    EXPECT_EQ(queue->instanceFilterNodePool, nullptr);
    EXPECT_NE(queue->sampleFilterNodePool, nullptr);
    EXPECT_TRUE(queue.check());
}

// Level: the smallest l >= 1 with 2^l not below the maximum, capped; unlimited takes the cap.
TEST(CstCollatorCreate, SkiplistLevelsFollowTheirMaxima) {
    const struct {
        int32_t maximum;
        uint8_t indexLevel;           // from max_total_instances, cap 31
        uint8_t virtualWritersLevel;  // from max_remote_virtual_writers_per_instance, cap 10
        uint8_t writerEntriesLevel;   // from max_samples_per_remote_writer, cap 31
    } cases[] = {
        {-1, 31, 10, 31},
        {1, 1, 1, 1},
        {2, 1, 1, 1},
        {3, 2, 2, 2},
        {1024, 10, 10, 10},
        {1025, 11, 10, 11},
        {0x7fffffff, 31, 10, 31},
    };
    // Traced for 1025: 2^10 = 1024 is too small, so the index gets level 11, while the virtual
    // writers stop at their cap of 10. For a maximum of 1, 2^0 would be enough, but the level
    // never goes below 1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maximum);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        // The initial sizes are 1 because the smallest maximum tried is 1, and a pool whose
        // initial size exceeds its maximum makes creation fail.
        p.totalInstances = {1, c.maximum, -1};
        p.virtualWritersPerInstance = {1, c.maximum, -1};
        p.maxSamplesPerRemoteWriter = c.maximum;
        p.instances = {1, -1, -1};
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        EXPECT_EQ(queue->instanceIndexDescription.maximumLevel, c.indexLevel);
        EXPECT_EQ(queue->instanceVirtualWritersDescription.maximumLevel, c.virtualWritersLevel);
        EXPECT_EQ(queue->writerEntriesDescription.maximumLevel, c.writerEntriesLevel);
    }
}

// The instance index relies on both functions: the hash picks the bucket and the comparison orders
// the keys inside it. Keys that compare equal must also hash equal, or a lookup would search the
// wrong bucket.
TEST(CstCollatorCreate, KeyHashHashingAndOrdering) {
    MIGKeyHash empty{};
    empty.length = 0;
    MIGKeyHash twoOctets{};
    twoOctets.value[0] = 0x01;
    twoOctets.value[1] = 0x02;
    twoOctets.length = 2;
    MIGKeyHash high{};
    high.value[0] = 0xff;
    high.length = 1;
    // h = (1 x 65599) + 2 = 65601; an octet counts unsigned.
    EXPECT_EQ(PRESCstReaderCollator_hashKeyHash(&twoOctets, 1000), 601);
    // Read as a signed char, 0xff would be -1 and could give a negative bucket number.
    EXPECT_EQ(PRESCstReaderCollator_hashKeyHash(&high, 1000), 255);
    EXPECT_EQ(PRESCstReaderCollator_hashKeyHash(&empty, 7), 0);
    // Octets past the length do not count.
    MIGKeyHash padded = twoOctets;
    // Leftover octets after the length must affect neither the hash nor the comparison, or one
    // instance could be indexed twice.
    padded.value[5] = 9;
    EXPECT_EQ(PRESCstReaderCollator_hashKeyHash(&padded, 1000), 601);
    EXPECT_EQ(PRESCstReaderCollator_compareKeyHash(&padded, &twoOctets), 0);

    MIGKeyHash full = CstCollator_keyHash(1);
    EXPECT_LT(PRESCstReaderCollator_compareKeyHash(&empty, &high), 0);
    EXPECT_LT(PRESCstReaderCollator_compareKeyHash(&high, &full),
              0);  // the shorter first, whatever its octets
    // As signed chars 0x80 would be -128 and sort before 0x7f. Both directions are checked because
    // a skiplist needs a comparison that changes sign when its arguments are swapped.
    MIGKeyHash above = CstCollator_keyHash(0x80);
    MIGKeyHash below = CstCollator_keyHash(0x7f);
    EXPECT_GT(PRESCstReaderCollator_compareKeyHash(&above, &below), 0);  // octets unsigned
    EXPECT_LT(PRESCstReaderCollator_compareKeyHash(&below, &above), 0);
}

// Each case spoils one limit of an otherwise default property and expects creation to return null,
// log the step that failed and give back every sample the endpoint had created.
TEST(CstCollatorCreate, FailuresLogAndLeaveNothing) {
    const struct {
        const char *name;
        void (*change)(PRESCstReaderCollatorProperty *);
        const char *logged;
    } cases[] = {
        {"no initial samples", [](PRESCstReaderCollatorProperty *p) { p->samples.initial = 0; },
         "PRESCstReaderCollator_new:!create samplePool"},
        {"instance pool above its maximum",
         [](PRESCstReaderCollatorProperty *p) {
             // Four initial instances cannot fit under a maximum of two.
             p->instances = {4, 2, -1};
         },
         "PRESCstReaderCollator_new:!create keyedEntryPool"},
        {"no outstanding reads",
         [](PRESCstReaderCollatorProperty *p) {
             // At two arrays per read, zero initial reads would give an empty pointer array pool,
             // which is refused just like zero initial samples.
             p->outstandingReads = {0, -1, -1};
         },
         "PRESCstReaderCollator_new:!create ptrArrayPool"},
        {"more query slots than mask bits",
         [](PRESCstReaderCollatorProperty *p) { p->qos.maxQueryConditionFilters = 33; },
         "PRESCstReaderCollator_new:!precondition: max_query_condition_filters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(&QAVLog_g_maskPres);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        c.change(&p);
        PairEndpoint endpoint;
        const PRESTypePlugin plugin = Pair_queuePlugin(PRES_TYPEPLUGIN_GUID_KEY);
        EXPECT_EQ(PRESCstReaderCollator_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        // The null result alone could come from any step, so the log text ties it to the expected
        // one. The added newline makes the text match up to the end of its log line.
        EXPECT_TRUE(capture.contains(std::string(c.logged) + "\n")) << capture.text();
        EXPECT_EQ(endpoint.created, endpoint.destroyed);
    }
    // Deleting a null queue must be harmless, so callers may pass on a failed creation's result.
    PRESCstReaderCollator_delete(nullptr);
}

struct InfoCalls {
    int32_t initialized = 0;
    int32_t finalized = 0;
};

// The callbacks run once per info record over the pool's life, not once per sample: the 48 initial
// records are initialized while the queue is created and finalized when it is deleted. The
// counters are declared outside the inner scope because the finalizers write to them during that
// deletion.
TEST(CstCollatorCreate, InfoCallbacksRunOnEveryInfoRecord) {
    InfoCalls calls;
    const PRESPsReaderQueueInfoCallbacks callbacks = {[](void *tail, void *parameter) {
                                                          *static_cast<void **>(tail) =
                                                              parameter;  // the user object
                                                          ++static_cast<InfoCalls *>(parameter)->initialized;
                                                      },
                                                      &calls,
                                                      [](void *tail, void *parameter) {
                                                          EXPECT_EQ(*static_cast<void **>(tail), parameter);
                                                          ++static_cast<InfoCalls *>(parameter)->finalized;
                                                      },
                                                      &calls};
    {
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_GUID_KEY, &callbacks);
        ASSERT_NE(queue.get(), nullptr);
        EXPECT_EQ(calls.initialized, 48);
        PRESSampleInfo *info = static_cast<PRESSampleInfo *>(REDAFastBufferPool_getBuffer(queue->infoPool));
        ASSERT_NE(info, nullptr);
        // The tail given to the callback begins at user_object, so what the initializer stored
        // there is what a borrower of the record sees.
        EXPECT_EQ(info->user_object, &calls);
        REDAFastBufferPool_returnBuffer(queue->infoPool, info);
    }
    EXPECT_EQ(calls.finalized, 48);
}

// The queue's durable state key is its durable-state GUID, each word most significant octet first.
TEST(CstCollatorCreate, DurableStateRestoresTheTopicsLastSourceTime) {
    // The test only passes this value along and never dereferences it. The list and the queue must
    // get the same one, since it is how the queue finds what the list stored.
    PRESOdbcDatabaseConnection *connection = reinterpret_cast<PRESOdbcDatabaseConnection *>(0x5a5a0001);
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    PRESReaderQueueVirtualWriterList *earlier =
        PRESReaderQueueVirtualWriterList_new(key, nullptr, connection);
    ASSERT_NE(earlier, nullptr);
    PRESReaderQueueVirtualWriterInstance topic{};
    topic.length = 16;
    topic.lastSourceTime = {77, 5};
    ASSERT_TRUE(PRESReaderQueueVirtualWriterList_persistInstanceEntry(earlier, &topic, 0));
    // The list is gone before the queue is created, so the time restored below can only come
    // through the connection.
    PRESReaderQueueVirtualWriterList_delete(earlier);

    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // These words spell the octets 1 to 16 of the key above: 0x01020304 gives 1, 2, 3, 4. Copying
    // the words as a little-endian machine stores them would give 4, 3, 2, 1 and miss the entry.
    p.virtualGuid = MIGGuid{{0x01020304u, 0x05060708u, 0x090a0b0cu}, 0x0d0e0f10u};
    p.durableState.filterRedundantSamples = 1;
    p.qos.destinationOrder[0] = 1;  // by source time
    PairEndpoint endpoint;
    const PRESTypePlugin plugin = Pair_queuePlugin(PRES_TYPEPLUGIN_GUID_KEY);
    // Created directly rather than through the fixture so that a connection can be passed, which
    // means each queue here needs its own delete. The plugin and endpoint are shared by both
    // queues and outlive them.
    PRESCstReaderCollator *queue =
        PRESCstReaderCollator_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, connection);
    ASSERT_NE(queue, nullptr);
    ASSERT_NE(queue->durableState, nullptr);
    EXPECT_TRUE(PRESReaderQueueVirtualWriterList_isPersistent(queue->durableState));
    EXPECT_EQ(queue->lastSourceTime.sec, 77);
    EXPECT_EQ(queue->lastSourceTime.frac, 5u);
    PRESCstReaderCollator_delete(queue);

    // In memory (no connection) nothing is restored.
    queue = PRESCstReaderCollator_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(queue, nullptr);
    // The same property still yields a durable state list, but one that is not persistent. The
    // zero time below shows that the 77 seen earlier came from the connection and not from the
    // property.
    EXPECT_FALSE(PRESReaderQueueVirtualWriterList_isPersistent(queue->durableState));
    EXPECT_EQ(queue->lastSourceTime.sec, 0);
    PRESCstReaderCollator_delete(queue);
}

}  // namespace
}  // namespace prestest
