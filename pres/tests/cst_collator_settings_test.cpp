// Settings of the keyed reader queue and what the service asks of it: the deadline check and
// the owner it passes over, the walk over the instances with state, the free count, statistics
// and their reset, the content filter's generation, the autopurge delays that prune at once, and
// loans. Samples come in through the local add; the invariant checker runs after every step.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "pres/participant/content_filtered_topic.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

// Exercises one collator queue directly, without a participant or reader around it: a test shapes
// a property, builds the queue from it, feeds it through addLocal, calls the collator function
// under test and compares the result with the queue's own fields. The clock is the queue's now
// field, which stamps every added sample, so a test sets or advances it before the add it should
// affect. The deadline, ownership, free-count and statistics tests build a fresh queue for each
// case. The content-filter and lifecycle tests run their steps in order over a single queue, so a
// step there starts from what the one before it left.
typedef PRESCstReaderCollatorInstance Instance;

// The copy callback that addLocal hands to the queue. It dereferences its source without a null
// check, so it must not be run for a change that has no sample; it reports success each time, so
// an add cannot fail because of the copy.
bool copyPair(void *userSample, const void *sample, void *) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

// Adds one change from the writer with GUID 1 and returns the collator's result, which the tests
// compare with 1. The key hash is built from the id alone, so a write, a dispose and an unregister
// with the same id reach the same instance, and from the same writer.
int addLocal(CstCollator &queue, int32_t id, int32_t value,
             int32_t kind = PRES_CST_READER_COLLATOR_CHANGE_WRITE) {
    const Pair pair{id, value};
    const MIGGuid writer = CstCollator_guid(1);
    const MIGKeyHash key = CstCollator_keyHash(id);
    // Only a write passes the pair; a dispose or unregister passes null, so the value argument has
    // no effect for those kinds and the queued sample carries no data. Both time arguments are the
    // queue's current time.
    return PRESCstReaderCollator_addSample(queue.get(), nullptr, nullptr, nullptr, nullptr, nullptr, copyPair,
                                           kind == PRES_CST_READER_COLLATOR_CHANGE_WRITE ? &pair : nullptr,
                                           nullptr, &writer, &key, nullptr, kind, &queue.now, &queue.now,
                                           nullptr, nullptr);
}

// Looks the instance up by the key hash of its id. Null covers two cases: the key is not in the
// index, or its entry is there but the instance's state has been removed. The pointer refers to
// the collator's own state, so look it up again after anything that may prune or remove the
// instance.
Instance *instanceOf(CstCollator &queue, int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *entry = PRESCstReaderCollator_findInstanceEntry(queue.get(), &key);
    return entry != nullptr ? entry->instance : nullptr;
}

// Takes (or reads) every sample and returns the loan at once; the number of samples.
int32_t takeAll(CstCollator &queue, bool take = true) {
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    PRESReaderStateMask mask = 0;
    // Read and take get identical arguments, and the first -1 asks for samples without a limit on
    // their number. The call fills in count, samples, infos and token, and the same four must go
    // back to finish together.
    const int ok =
        take ? PRESCstReaderCollator_take(queue.get(), &count, nullptr, &samples, &infos, &token, -1,
                                          PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, nullptr)
             : PRESCstReaderCollator_read(queue.get(), &count, nullptr, &samples, &infos, &token, -1,
                                          PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, nullptr);
    // A non-fatal check on purpose: gtest's ASSERT macros return without a value, so they do not
    // compile in a function that returns an int32_t.
    EXPECT_TRUE(ok);
    // With no samples there is no loan to hand back, so finish is called only for a positive
    // count.
    if (count > 0) {
        PRESCstReaderCollator_finish(queue.get(), samples, token, infos, count, &mask, nullptr, nullptr);
    }
    return count;
}

// Builds a writer record that is active and whose samples never expire by lifespan. The empty
// braces zero every other field, so a test sets only what it needs on top, as the free-count test
// does with samplesHeld and samplesPerMessage.
PRESCstReaderCollatorRemoteWriterQueue writerQueue(uint32_t guid, int32_t strength) {
    PRESCstReaderCollatorRemoteWriterQueue queue{};
    queue.writerGuid = CstCollator_guid(guid);
    queue.ownershipStrength = strength;
    queue.active = 1;
    queue.lifespan = QAVClockTime_INFINITE;
    return queue;
}

// Exact equality of both fields, with no tolerance. The fraction counts units of 2^-32 second, so
// 0x80000000 is half a second.
bool sameTime(const QAVClockTime &left, const QAVClockTime &right) {
    return left.sec == right.sec && left.frac == right.frac;
}

// ---- deadline ----

// Instance 1 is written at {100, 0x80000000}, which starts its deadline; the period follows.
TEST(CstCollatorSettings, DeadlineIsMissedAtItsInstant) {
    // Written at 100.5 with a period of 1.5 seconds, the deadline falls exactly on 102.0. The
    // fraction 0xffffffff at second 101 is the last representable instant before it, so the two
    // neighbouring cases pin down that reaching the deadline already counts as a miss.
    const QAVClockTime written = {100, 0x80000000};
    const QAVClockTime period = {1, 0x80000000};
    const struct {
        const char *name;
        QAVClockTime period;
        bool dispose;
        QAVClockTime now;
        int missed;
        // The deadline the check should report. After a miss it is the check time plus one period,
        // not the old deadline plus one: a check at 102.0 gives 103.5 and one at 110.0 gives
        // 111.5. Several periods have passed by 110.0, yet the check still returns a single miss.
        // A disposed instance has no deadline, so it reports infinity.
        QAVClockTime next;
    } cases[] = {
        {"deadline off", QAVClockTime_INFINITE, false, {500, 0}, 0, QAVClockTime_INFINITE},
        {"just before", period, false, {101, 0xffffffff}, 0, {102, 0}},
        {"at the deadline", period, false, {102, 0}, 1, {103, 0x80000000}},
        {"after it", period, false, {110, 0}, 1, {111, 0x80000000}},
        {"disposed instance", period, true, {110, 0}, 0, QAVClockTime_INFINITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue;
        ASSERT_NE(queue.get(), nullptr);
        // The clock is set and the deadline switched on before the write, because the write takes
        // its time from the queue and is what starts the period.
        queue.now = written;
        PRESCstReaderCollator_setDeadline(queue.get(), &c.period);
        // An infinite period is the way to turn the deadline off; the flag follows from the period
        // alone.
        EXPECT_EQ(queue->deadlineEnabled, QAVClockTime_isInfinite(&c.period) ? 0 : 1);
        ASSERT_EQ(addLocal(queue, 1, 1), 1);
        if (c.dispose) {
            ASSERT_EQ(addLocal(queue, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE), 1);
        }
        Instance *instance = instanceOf(queue, 1);
        ASSERT_NE(instance, nullptr);
        QAVClockTime next = {};
        EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(queue.get(), &next, &c.now, instance),
                  c.missed);
        EXPECT_TRUE(sameTime(next, c.next)) << next.sec << "." << next.frac;
        // A miss restarts the period from the check; a second check at once misses nothing.
        if (c.missed) {
            EXPECT_TRUE(sameTime(instance->deadlineBase, c.now));
            // The base now equals the check time, so the next deadline lies a whole period ahead
            // and the same instant cannot miss twice. This call overwrites next, which is why next
            // is compared before it.
            EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(queue.get(), &next, &c.now, instance), 0);
        }
        EXPECT_TRUE(queue.check());
    }
}

// Two writers of equal strength: the lower GUID owns; a missed deadline passes the instance to
// the other one, under exclusive ownership only.
TEST(CstCollatorSettings, MissedDeadlinePassesExclusiveOwnershipOn) {
    // 1 is exclusive ownership; 0 runs the same steps without it, as the contrast in which the
    // owner must not move.
    for (const int32_t ownership : {1, 0}) {
        SCOPED_TRACE(ownership);
        // Declared before the queue, so they are destroyed after it; the queue is given their
        // addresses. Equal strength leaves the GUID as the only thing that can decide between
        // them.
        PRESCstReaderCollatorRemoteWriterQueue low = writerQueue(1, 5);
        PRESCstReaderCollatorRemoteWriterQueue high = writerQueue(2, 5);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        p.qos.ownershipKind = ownership;
        p.qos.deadlinePeriod = {1, 0};
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        ASSERT_EQ(addLocal(queue, 1, 1), 1);
        Instance *instance = instanceOf(queue, 1);
        ASSERT_NE(instance, nullptr);
        // The higher GUID is asserted first, so the lower one cannot end up as owner merely by
        // having arrived first.
        ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &high));
        ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &low));
        PRESCstReaderCollator_selectOwner(instance, 0);
        ASSERT_EQ(MIGGuid_compare(&instance->ownerGuid, &low.writerGuid), 0);

        QAVClockTime next = {};
        // One period after second 100. The check counts as a miss only if the queue's clock stood
        // at 100 or earlier when the sample was added. The miss restarts the period at 101, so the
        // check at 102 below lands exactly on the next deadline.
        QAVClockTime now = {101, 0};
        ASSERT_EQ(PRESCstReaderCollator_checkInstanceDeadline(queue.get(), &next, &now, instance), 1);
        const MIGGuid &expected = ownership == 1 ? high.writerGuid : low.writerGuid;
        EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &expected), 0);
        // The new owner is silent too: both are passed over until they write again.
        now.sec = 102;
        ASSERT_EQ(PRESCstReaderCollator_checkInstanceDeadline(queue.get(), &next, &now, instance), 1);
        // The all-zero GUID marks an instance without an owner. Under exclusive ownership both
        // writers have been passed over by now, so nobody is left; otherwise the low GUID stays
        // through both misses.
        const MIGGuid nobody = {};
        EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, ownership == 1 ? &nobody : &low.writerGuid), 0);
        EXPECT_TRUE(queue.check());
    }
}

// ---- instance iteration ----

// With durable state at instance scope an instance's state can go while its key stays in the
// index: the walk passes over it, and visits every instance with state once, in index order,
// across the index's buckets.
TEST(CstCollatorSettings, InstanceWalkVisitsEachInstanceWithStateOnceInIndexOrder) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // Twelve keys over several buckets make the walk cross from one bucket to the next; the
    // assertion on bucketCount below keeps this true if the index sizes itself differently.
    p.instanceHashBuckets = 7;
    p.durableState.filterRedundantSamples = 1;
    p.qos.presentation.access_scope = 0;
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_GT(queue->instanceIndex->bucketCount, 1);
    // A walk over an empty index must end at its first step.
    PRESCstReaderCollator_beginInstanceIteration(queue.get());
    EXPECT_EQ(PRESCstReaderCollator_nextInstance(queue.get()), nullptr);  // nothing yet
    PRESCstReaderCollator_endInstanceIteration(queue.get());

    for (int32_t id = 1; id <= 12; ++id) {
        ASSERT_EQ(addLocal(queue, id, id), 1);
    }
    // Every sample is taken and its loan returned first, so instance 4 has nothing queued or lent
    // when its state is removed.
    ASSERT_EQ(takeAll(queue), 12);
    // The entry is fetched before the removal, since instanceOf gives null afterwards. It may
    // still be read after that because the key, and with it the entry, stays in the index.
    PRESCstReaderCollatorInstanceEntry *keptKey = instanceOf(queue, 4)->instanceEntry;
    ASSERT_EQ(PRESCstReaderCollator_removeInstance(keptKey, queue.get(), 1), 1);
    ASSERT_EQ(keptKey->instance, nullptr);
    ASSERT_TRUE(queue.check());

    // The expected order comes from stepping through the raw index nodes and skipping entries
    // without state, so the iterator is compared with a second route over the same data. Twelve
    // keys less the one removed leave 11.
    std::vector<const Instance *> expected;
    for (REDASkiplistNode *node = PRESCstReaderCollator_nextIndexNode(queue.get(), nullptr); node != nullptr;
         node = PRESCstReaderCollator_nextIndexNode(queue.get(), node)) {
        const PRESCstReaderCollatorInstanceEntry *entry =
            PRESCstReaderCollator_instanceEntryOfKey(node->userData);
        if (entry->instance != nullptr) {
            expected.push_back(entry->instance);
        }
    }
    ASSERT_EQ(expected.size(), 11u);
    for (int round = 0; round < 2; ++round) {  // a second walk starts afresh
        std::vector<const Instance *> visited;
        PRESCstReaderCollator_beginInstanceIteration(queue.get());
        for (Instance *instance = PRESCstReaderCollator_nextInstance(queue.get()); instance != nullptr;
             instance = PRESCstReaderCollator_nextInstance(queue.get())) {
            // Stops a walk that never ends. The size is tested before the push, so with 11
            // expected a twelfth visit still gets in, to fail the comparison below, and a
            // thirteenth aborts the test.
            ASSERT_LE(visited.size(), expected.size());
            visited.push_back(instance);
            PRESInstanceHandle handle{};
            PRESCstReaderCollator_getInstanceHandle(queue.get(), &handle, instance);
            EXPECT_EQ(handle.isValid, 1);
            EXPECT_EQ(
                PRESCstReaderCollator_compareKeyHash(&handle.keyHash, &instance->instanceEntry->keyHash), 0);
        }
        EXPECT_EQ(PRESCstReaderCollator_nextInstance(queue.get()), nullptr);  // stays at the end
        PRESCstReaderCollator_endInstanceIteration(queue.get());
        EXPECT_EQ(visited, expected);
    }
    EXPECT_EQ(PRESCstReaderCollator_nextInstance(queue.get()), nullptr);  // ended
}

// ---- free count ----

// Three samples of three instances are queued; the writer's queue and the samples per message
// are what the arrival path would have left.
TEST(CstCollatorSettings, FreeCountIsTheSmallerRoomInMessages) {
    // A limit of -1 means none, and a samples-per-message of 0 means no division. Each room is
    // divided by its own samples per message, rounding down, and the smaller result wins. With
    // both limits and two a message, the queue has (10 - 3) / 2 = 3 and the writer (9 - 1) / 2 =
    // 4, giving 3; raising the queue's limit to 20 gives it 17 / 2 = 8, so the writer's 4 decides.
    const struct {
        const char *name;
        int32_t maxSamples;
        bool keepAll;
        int32_t perWriterMax, writerHeld, writerPerMessage, queuePerMessage;
        int32_t expected;
    } cases[] = {
        {"nothing limits", -1, false, -1, 0, 0, 0, 2147483647},
        {"unlimited, four samples a message", -1, false, -1, 0, 0, 4, 2147483647 / 4},
        {"keep all", 10, true, -1, 0, 0, 0, 7},
        {"keep last: queued samples make room", 10, false, -1, 0, 0, 0, 10},
        {"the writer's own limit", -1, false, 5, 2, 0, 0, 3},
        {"both, two samples a message", 10, true, 9, 1, 2, 2, 3},
        {"the writer's room, two a message", 20, true, 9, 1, 2, 2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        p.samples.max = c.maxSamples;
        p.maxSamplesPerRemoteWriter = c.perWriterMax;
        // 1 is keep all, where the three queued samples use up room: 10 - 3 = 7. 0 is keep last,
        // where they can be replaced and the full 10 stay free.
        p.qos.history[0] = c.keepAll ? 1 : 0;
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        for (int32_t id = 1; id <= 3; ++id) {
            ASSERT_EQ(addLocal(queue, id, id), 1);
        }
        PRESCstReaderCollatorRemoteWriterQueue writer = writerQueue(1, 0);
        writer.samplesHeld = c.writerHeld;
        writer.samplesPerMessage = c.writerPerMessage;
        queue->samplesPerMessage = c.queuePerMessage;
        EXPECT_EQ(PRESCstReaderCollator_getFreeCount(queue.get(), &writer), c.expected);
        EXPECT_TRUE(queue.check());
    }
}

// ---- statistics ----

// The second of two writes to one instance within the minimum separation is filtered and
// counted; reading with reset hands out the counts since the last reset, then zeroes them.
TEST(CstCollatorSettings, StatisticsResetZeroesOnlyTheCountsSinceReset) {
    const struct {
        const char *name;
        int cacheOnly, reset;
        // What the since-reset counts hold after the first read. A cached read leaves them alone
        // even when reset is asked for, so they stay 1.
        int64_t sinceResetAfter;
    } cases[] = {
        {"read", 0, 0, 1},
        {"read with reset", 0, 1, 0},
        {"cached read with reset", 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue;
        ASSERT_NE(queue.get(), nullptr);
        const QAVClockTime separation = {1, 0};
        PRESCstReaderCollator_setTimeBasedFilter(queue.get(), &separation);
        ASSERT_EQ(addLocal(queue, 1, 1), 1);
        // Half a second after the first write, inside the one-second separation. The add still
        // returns 1: being filtered out is not a failure, and only the statistics tell the
        // difference.
        queue.advance(0, 0x80000000);
        ASSERT_EQ(addLocal(queue, 1, 2), 1);
        ASSERT_TRUE(queue.check());
        // No content filter is set here, so its counts are written by hand, as are the
        // time-filtered bytes. With the one sample the time filter dropped, each total and each
        // since-reset count is then 1, and a reset that touches the wrong one shows up.
        queue->statistics->contentFilteredSamples = queue->statistics->contentFilteredSamplesSinceReset = 1;
        queue->statistics->contentFilteredBytes = queue->statistics->contentFilteredBytesSinceReset = 1;
        queue->statistics->timeFilteredBytesSinceReset = queue->statistics->timeFilteredBytes = 1;

        PRESCstReaderCollatorStatistics read{};
        PRESCstReaderCollator_getStatistics(queue.get(), &read, c.cacheOnly, c.reset);
        EXPECT_EQ(read.currentSamples, 1);
        EXPECT_EQ(read.timeFilteredSamples, 1);
        // The reset comes after the copy: even the call that zeroes the counts still hands out
        // their old values.
        EXPECT_EQ(read.timeFilteredSamplesSinceReset, 1);
        PRESCstReaderCollatorStatistics after{};
        // A plain read, neither cached nor resetting, so it shows what the first call left without
        // changing it.
        PRESCstReaderCollator_getStatistics(queue.get(), &after, 0, 0);
        EXPECT_EQ(after.timeFilteredSamples, 1);
        EXPECT_EQ(after.contentFilteredSamples, 1);
        EXPECT_EQ(after.timeFilteredBytes, 1);
        EXPECT_EQ(after.contentFilteredBytes, 1);
        EXPECT_EQ(after.timeFilteredSamplesSinceReset, c.sinceResetAfter);
        EXPECT_EQ(after.timeFilteredBytesSinceReset, c.sinceResetAfter);
        EXPECT_EQ(after.contentFilteredSamplesSinceReset, c.sinceResetAfter);
        EXPECT_EQ(after.contentFilteredBytesSinceReset, c.sinceResetAfter);
    }
}

// ---- content filter ----

struct KeyOnlyTest {
    // Returned by the callback and expected to become the queue's per-instance cacheable flag.
    int32_t answer;
    std::vector<const void *> arguments;
};

// The policy's handle is the KeyOnlyTest itself, which is how the callback finds its answer. The
// argument list is replaced on each call, so only the latest call can be checked.
int32_t KeyOnlyTest_ask(void *owner, void *filterData, void *handle) {
    KeyOnlyTest *test = static_cast<KeyOnlyTest *>(handle);
    test->arguments = {owner, filterData, handle};
    return test->answer;
}

// The key-only test decides whether results may be cached per instance; every change, to no
// filter included, starts a new generation.
TEST(CstCollatorSettings, ContentFilterCachesPerInstanceOnlyForKeyOnlyFilters) {
    CstCollator queue;
    ASSERT_NE(queue.get(), nullptr);
    int owner = 0;
    int filterData = 0;
    KeyOnlyTest keyOnly{1, {}};
    KeyOnlyTest notKeyOnly{0, {}};
    PRESContentFilterPolicy withKeyOnly{};
    withKeyOnly.owner = &owner;
    withKeyOnly.handle = &keyOnly;
    withKeyOnly.filterData = &filterData;
    withKeyOnly.fourthFunction = KeyOnlyTest_ask;
    // Both variants are copies that differ from the first policy in one field: one has no test to
    // ask, which must count as not cacheable, and the other asks a test that answers 0.
    PRESContentFilterPolicy withoutTest = withKeyOnly;
    withoutTest.fourthFunction = nullptr;
    PRESContentFilterPolicy withNotKeyOnly = withKeyOnly;
    withNotKeyOnly.handle = &notKeyOnly;
    const struct {
        const PRESContentFilterPolicy *filter;
        int32_t cacheable;
    } steps[] = {{&withKeyOnly, 1}, {&withNotKeyOnly, 0}, {&withKeyOnly, 1}, {&withoutTest, 0}, {nullptr, 0}};
    int32_t generation = queue->contentFilterGeneration;
    for (const auto &step : steps) {
        // The queue keeps the policy's address, as the next check shows, so a policy must outlive
        // its use. The queue is declared first and destroyed last here; the final null step leaves
        // it without a pointer to locals that are already gone.
        PRESCstReaderCollator_setContentFilter(queue.get(), step.filter);
        EXPECT_EQ(queue->contentFilter, step.filter);
        EXPECT_EQ(queue->contentFilterPerInstanceCacheable, step.cacheable);
        // Setting a filter that was used before still counts as a change: the five steps raise the
        // generation by five, though one policy appears twice.
        EXPECT_EQ(queue->contentFilterGeneration, ++generation);
    }
    EXPECT_EQ(keyOnly.arguments, (std::vector<const void *>{&owner, &filterData, &keyOnly}));
}

// ---- reader data lifecycle ----

// Instance 1 disposed, instance 2 without writers, instance 3 alive, each with its data. A
// delay that changes prunes its own state's instances at once: their data and their data-less
// sample go, and so does an instance left without writers, state or samples.
TEST(CstCollatorSettings, ChangingOneAutopurgeDelayPrunesOnlyItsState) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // Keep all, so that the dispose and the unregister queue up behind the data instead of pushing
    // it out.
    p.qos.history[0] = 1;
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(addLocal(queue, id, id), 1);
    }
    ASSERT_EQ(addLocal(queue, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE), 1);
    ASSERT_EQ(addLocal(queue, 2, 0, PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER), 1);
    ASSERT_TRUE(queue.check());
    // Three data samples plus one data-less sample each for the dispose and the unregister.
    ASSERT_EQ(queue->visibleEntryCount, 5);
    EXPECT_EQ(queue->expirationChecksEnabled, 0);
    queue.advance(1);

    // The steps are cumulative. Each delay that drops to 0 removes one instance with its two
    // samples, so the entries go from 5 to 3 to 1. In the lifecycle the no-writers delay comes
    // first and the disposed delay second.
    const struct {
        const char *name;
        PRESReaderDataLifecycleQosPolicy lifecycle;
        std::set<int32_t> instancesLeft;
        int32_t entriesLeft;
    } steps[] = {
        {"unchanged", {QAVClockTime_INFINITE, QAVClockTime_INFINITE}, {1, 2, 3}, 5},
        {"no-writers delay 0", {{0, 0}, QAVClockTime_INFINITE}, {1, 3}, 3},
        {"disposed delay 0 too", {{0, 0}, {0, 0}}, {3}, 1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Preset to a value the call has to overwrite, so that the step which prunes nothing must
        // still report the mask.
        PRESReaderStateMask mask = 0xFFFF;
        PRESQuerySlotChanges report{};
        PRESCstReaderCollator_setReaderDataLifecycle(queue.get(), nullptr, &step.lifecycle, &mask, &report);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(mask, queue->counters.mask);
        EXPECT_EQ(queue->visibleEntryCount, step.entriesLeft);
        for (int32_t id = 1; id <= 3; ++id) {
            EXPECT_EQ(instanceOf(queue, id) != nullptr, step.instancesLeft.count(id) != 0) << id;
        }
        EXPECT_EQ(QAVClockTime_compare(&queue->property.qos.autopurgeNoWriterSamplesDelay,
                                       &step.lifecycle.autopurgeNoWriterSamplesDelay),
                  0);
        EXPECT_EQ(QAVClockTime_compare(&queue->property.qos.autopurgeDisposedSamplesDelay,
                                       &step.lifecycle.autopurgeDisposedSamplesDelay),
                  0);
    }
    // One finite delay is enough to turn the checks on, and they stay on although the only
    // instance left is alive.
    EXPECT_EQ(queue->expirationChecksEnabled, 1);
    EXPECT_EQ(instanceOf(queue, 1), nullptr);
}

// ---- loans ----

TEST(CstCollatorSettings, LoansAreOutstandingUntilFinish) {
    CstCollator queue;
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_EQ(addLocal(queue, 1, 1), 1);
    EXPECT_EQ(PRESCstReaderCollator_hasOutstandingLoans(queue.get()), 0);
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    PRESReaderStateMask mask = 0;
    // A read rather than a take: the sample stays in the queue, and its loan still counts as
    // outstanding until finish gets back the same samples, token, infos and count.
    ASSERT_TRUE(PRESCstReaderCollator_read(queue.get(), &count, nullptr, &samples, &infos, &token, -1,
                                           PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask,
                                           nullptr));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(PRESCstReaderCollator_hasOutstandingLoans(queue.get()), 1);
    PRESCstReaderCollator_finish(queue.get(), samples, token, infos, count, &mask, nullptr, nullptr);
    EXPECT_EQ(PRESCstReaderCollator_hasOutstandingLoans(queue.get()), 0);
    EXPECT_TRUE(queue.check());
}

}  // namespace
}  // namespace prestest
