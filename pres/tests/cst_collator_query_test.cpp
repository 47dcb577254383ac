// Query slots of the keyed reader queue: one evaluation over the queued samples fills a slot's
// counters and member queue (flat in arrival order under ordered topic or group access, per
// instance otherwise); reads and takes through the slot follow it; removal and a second set-up
// leave no trace of the old query. Samples come in through the local add, and the invariant
// checker runs after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

typedef PRESCstReaderCollatorSample Sample;
typedef PRESCstReaderCollatorInstance Instance;

// The query under test: the samples whose value reaches minValue, or, as a key-only query, the
// instances whose id is in ids. Counts its calls.
struct Query {
    int32_t minValue = 0;
    std::set<int32_t> ids;
    int32_t calls = 0;
    int32_t serializedCalls = 0;
    std::vector<int32_t> serializedLengths;
};

bool Query_byValue(void *, void *, void *handle, const void *sample) {
    Query *query = static_cast<Query *>(handle);
    ++query->calls;
    return static_cast<const Pair *>(sample)->value >= query->minValue;
}

bool Query_byKey(void *, void *, void *handle, const void *sample) {
    Query *query = static_cast<Query *>(handle);
    ++query->calls;
    return query->ids.count(static_cast<const Pair *>(sample)->id) != 0;
}

// The serialized form: two longs in the stream's (native) order, no encapsulation header.
bool Query_byValueSerialized(void *, void *, void *handle, const void *serialized) {
    Query *query = static_cast<Query *>(handle);
    const QAVCdrStream *stream = static_cast<const QAVCdrStream *>(serialized);
    ++query->serializedCalls;
    query->serializedLengths.push_back(stream->bufferLength);
    if (stream->bufferLength < 8) {
        return false;
    }
    int32_t value = 0;
    std::memcpy(&value, stream->buffer + 4, sizeof(value));
    return value >= query->minValue;
}

bool copyPair(void *userSample, const void *sample, void *) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

// A local write (or dispose) of {id, value}; the report collects the slots' changes.
int addLocal(CstCollator &queue, int32_t id, int32_t value,
             int32_t kind = PRES_CST_READER_COLLATOR_CHANGE_WRITE) {
    const Pair pair{id, value};
    const MIGGuid writer = CstCollator_guid(1);
    const MIGKeyHash key = CstCollator_keyHash(id);
    PRESQuerySlotChanges report{};
    return PRESCstReaderCollator_addSample(queue.get(), nullptr, nullptr, nullptr, nullptr, nullptr, copyPair,
                                           kind == PRES_CST_READER_COLLATOR_CHANGE_WRITE ? &pair : nullptr,
                                           nullptr, &writer, &key, nullptr, kind, &queue.now, &queue.now,
                                           nullptr, &report);
}

int setQuery(CstCollator &queue, int32_t slot, Query *query, bool keyOnly, PRESQuerySlotChanges *report) {
    return PRESCstReaderCollator_setQueryCondition(queue.get(), slot, query, nullptr,
                                                   keyOnly ? Query_byKey : Query_byValue,
                                                   Query_byValueSerialized, nullptr, keyOnly ? 1 : 0, report);
}

// The values of a slot's members as its lists hold them: one group per member record, or one
// group for a flat list. -1 for a sample without data.
std::vector<std::vector<int32_t>> members(const CstCollator &queue, int32_t slot) {
    std::vector<std::vector<int32_t>> groups;
    const REDAInlineList *list = &queue->querySlots[slot].members;
    auto valueOf = [](const REDAInlineListNode *node) {
        const Sample *sample = reinterpret_cast<const PRESCstReaderCollatorSampleFilterNode *>(node)->sample;
        return sample->hasSerializedData ? static_cast<const Pair *>(sample->userSample)->value : -1;
    };
    if (queue->instanceFilterNodePool == nullptr) {
        groups.emplace_back();
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(list); n;
             n = REDAInlineListNode_getNext(n)) {
            groups.back().push_back(valueOf(n));
        }
        return groups;
    }
    for (const REDAInlineListNode *m = REDAInlineList_getFirst(list); m; m = REDAInlineListNode_getNext(m)) {
        const auto *member = reinterpret_cast<const PRESCstReaderCollatorInstanceFilterNode *>(m);
        groups.emplace_back();
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&member->samples); n;
             n = REDAInlineListNode_getNext(n)) {
            groups.back().push_back(valueOf(n));
        }
    }
    return groups;
}

Instance *instanceOf(CstCollator &queue, int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *entry = PRESCstReaderCollator_findInstanceEntry(queue.get(), &key);
    return entry != nullptr ? entry->instance : nullptr;
}

// Values read or taken through a slot (all states), the loan finished at once.
std::vector<int32_t> readThrough(CstCollator &queue, int32_t slot, bool take) {
    int32_t count = 0;
    int32_t failReason = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    PRESReaderStateMask mask = 0;
    PRESQuerySlotChanges report{};
    std::vector<int32_t> values;
    const int ok = take ? PRESCstReaderCollator_take(queue.get(), &count, &failReason, &samples, &infos,
                                                     &token, -1, PRES_ANY_STATE, PRES_ANY_STATE,
                                                     PRES_ANY_STATE, slot, &mask, &report)
                        : PRESCstReaderCollator_read(queue.get(), &count, &failReason, &samples, &infos,
                                                     &token, -1, PRES_ANY_STATE, PRES_ANY_STATE,
                                                     PRES_ANY_STATE, slot, &mask, &report);
    EXPECT_TRUE(ok);
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(infos[i]->valid_data ? static_cast<const Pair *>(samples[i])->value : -1);
    }
    if (count > 0) {
        PRESCstReaderCollator_finish(queue.get(), samples, token, infos, count, &mask, &report, nullptr);
    }
    return values;
}

PRESCstReaderCollatorProperty withSlots(int32_t slots, PRESPresentationQosPolicy presentation = {1, 0, 1}) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.qos.maxQueryConditionFilters = slots;
    p.qos.presentation = presentation;
    p.qos.history[0] = 1;  // keep all: every write stays
    return p;
}

// ALIVE, NEW / NOT_NEW, READ / NOT_READ bits of the reader state mask.
constexpr PRESReaderStateMask ALIVE_NEW_NOT_READ = 1u << 1;
constexpr PRESReaderStateMask ALIVE_NOT_NEW_READ = 1u << 2;
constexpr PRESReaderStateMask DISPOSED_NEW_NOT_READ = 1u << 5;

// ---- evaluation and member queues, in each member-list form ----

struct MemberForm {
    const char *name;
    PRESPresentationQosPolicy presentation;
    bool flat;
    bool readable;  // read and take refuse group access scope
};

class CstCollatorQueryForm : public ::testing::TestWithParam<MemberForm> {};

// Instances 1, 2, 3 written interleaved; the query passes values of 10 and more.
TEST_P(CstCollatorQueryForm, EvaluationFillsTheSlotInTheOrderReadsWalkIt) {
    PRESCstReaderCollatorProperty p = withSlots(2, GetParam().presentation);
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    EXPECT_EQ(queue->instanceFilterNodePool == nullptr, GetParam().flat);
    const struct { int32_t id, value; } writes[] = {{1, 10}, {2, 20}, {1, 30}, {3, 5}, {2, 40}};
    for (const auto &w : writes) {
        ASSERT_EQ(addLocal(queue, w.id, w.value), 1);
        ASSERT_TRUE(queue.check());
    }

    Query query;
    query.minValue = 10;
    PRESQuerySlotChanges report{};
    ASSERT_EQ(setQuery(queue, 1, &query, false, &report), 1);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(query.calls, 5);  // every sample with data, once
    EXPECT_EQ(report.mask, 1u << 1);
    EXPECT_EQ(report.states[1], ALIVE_NEW_NOT_READ);
    EXPECT_EQ(queue->querySlots[1].counters.mask, ALIVE_NEW_NOT_READ);
    EXPECT_EQ(queue->querySlots[1].passingSampleCount, 4);
    const Instance *one = instanceOf(queue, 1);
    const Instance *three = instanceOf(queue, 3);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(one->filteredSampleCounters[1].unreadCount, 2);
    EXPECT_EQ(three->filteredSampleCounters[1].unreadCount, 0);
    const std::vector<std::vector<int32_t>> expected =
        GetParam().flat ? std::vector<std::vector<int32_t>>{{10, 20, 30, 40}}
                        : std::vector<std::vector<int32_t>>{{10, 30}, {20, 40}};
    EXPECT_EQ(members(queue, 1), expected);
    EXPECT_EQ(queue->querySlots[0].passingSampleCount, 0);  // the other slot is untouched
    if (!GetParam().readable) {
        return;
    }

    // Reads through the slot see its members alone and move them to the READ side; takes empty it.
    std::vector<int32_t> read = readThrough(queue, 1, false);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(std::multiset<int32_t>(read.begin(), read.end()), (std::multiset<int32_t>{10, 20, 30, 40}));
    EXPECT_EQ(queue->querySlots[1].counters.mask, ALIVE_NOT_NEW_READ);
    std::vector<int32_t> taken = readThrough(queue, 1, true);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(std::multiset<int32_t>(taken.begin(), taken.end()), (std::multiset<int32_t>{10, 20, 30, 40}));
    EXPECT_EQ(queue->querySlots[1].counters.mask, 0);
    EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[1].members), 0);
    EXPECT_EQ(queue->visibleSampleCount, 1);  // the value 5 stays
}

// A local write after the set-up joins the slot where the evaluation would have put it.
TEST_P(CstCollatorQueryForm, LaterSamplesJoinBehindTheEvaluatedOnes) {
    PRESCstReaderCollatorProperty p = withSlots(1, GetParam().presentation);
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_EQ(addLocal(queue, 1, 10), 1);
    ASSERT_EQ(addLocal(queue, 2, 11), 1);
    Query query;
    query.minValue = 10;
    PRESQuerySlotChanges report{};
    ASSERT_EQ(setQuery(queue, 0, &query, false, &report), 1);
    ASSERT_EQ(addLocal(queue, 1, 12), 1);
    ASSERT_EQ(addLocal(queue, 3, 1), 1);
    ASSERT_TRUE(queue.check());
    const std::vector<std::vector<int32_t>> expected =
        GetParam().flat ? std::vector<std::vector<int32_t>>{{10, 11, 12}}
                        : std::vector<std::vector<int32_t>>{{10, 12}, {11}};
    EXPECT_EQ(members(queue, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, CstCollatorQueryForm,
                         ::testing::Values(MemberForm{"OrderedTopic", {1, 0, 1}, true, true},
                                           MemberForm{"OrderedGroup", {2, 0, 1}, true, false},
                                           MemberForm{"OrderedInstance", {0, 0, 1}, false, true},
                                           MemberForm{"UnorderedTopic", {1, 0, 0}, false, true}),
                         [](const ::testing::TestParamInfo<MemberForm> &info) { return info.param.name; });

// ---- what the evaluation decides ----

TEST(CstCollatorQuery, ASlotNothingPassesStillReportsItsState) {
    PRESCstReaderCollatorProperty p = withSlots(1);
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_EQ(addLocal(queue, 1, 1), 1);
    Query query;
    query.minValue = 100;
    PRESQuerySlotChanges report{};
    report.states[0] = 0xFFFF;  // whatever the caller held before
    ASSERT_EQ(setQuery(queue, 0, &query, false, &report), 1);
    EXPECT_EQ(report.mask, 1u);
    EXPECT_EQ(report.states[0], 0);
    EXPECT_TRUE(queue.check());
}

// A key-only query is asked once per instance, on its first sample with data; every sample of a
// passing instance is a member.
TEST(CstCollatorQuery, KeyOnlyQueryIsAskedOncePerInstance) {
    PRESCstReaderCollatorProperty p = withSlots(2, {0, 0, 0});
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t id = 1; id <= 3; ++id) {
            ASSERT_EQ(addLocal(queue, id, 10 * id + round), 1);
        }
    }
    Query query;
    query.ids = {1, 3};
    PRESQuerySlotChanges report{};
    ASSERT_EQ(setQuery(queue, 1, &query, true, &report), 1);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(query.calls, 3);
    EXPECT_EQ(queue->keyOnlyQuerySlotCount, 1);
    EXPECT_EQ(members(queue, 1), (std::vector<std::vector<int32_t>>{{10, 11, 12}, {30, 31, 32}}));
    EXPECT_EQ(instanceOf(queue, 1)->instanceEntry->keyOnlyQueryMask, 1u << 1);
    EXPECT_EQ(instanceOf(queue, 2)->instanceEntry->keyOnlyQueryMask, 0u);
}

// The data-less sample of a disposed instance stands for the instance: it joins a query on
// values whatever the query says of data, and a key-only query as its instance does.
TEST(CstCollatorQuery, DisposeSampleJoinsAsItsInstance) {
    const struct {
        const char *name;
        bool keyOnly;
        std::set<int32_t> ids;
        std::vector<std::vector<int32_t>> members;
        PRESReaderStateMask mask;
    } cases[] = {
        {"values", false, {}, {{-1}}, DISPOSED_NEW_NOT_READ},
        {"key only, instance passes", true, {1}, {{1, -1}}, DISPOSED_NEW_NOT_READ},
        {"key only, instance fails", true, {2}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = withSlots(1, {0, 0, 0});
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        ASSERT_EQ(addLocal(queue, 1, 1), 1);
        ASSERT_EQ(addLocal(queue, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE), 1);
        ASSERT_NE(instanceOf(queue, 1)->pendingNotAliveEntry, nullptr);
        Query query;
        query.minValue = 100;  // no data passes by value
        query.ids = c.ids;
        PRESQuerySlotChanges report{};
        ASSERT_EQ(setQuery(queue, 0, &query, c.keyOnly, &report), 1);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(members(queue, 0), c.members);
        EXPECT_EQ(report.states[0], c.mask);
    }
}

// ---- removal and a second set-up ----

TEST(CstCollatorQuery, RemovalLeavesNoTraceOfTheQuery) {
    for (const PRESPresentationQosPolicy presentation : {PRESPresentationQosPolicy{1, 0, 1}, {0, 0, 0}}) {
        SCOPED_TRACE(presentation.access_scope);
        PRESCstReaderCollatorProperty p = withSlots(2, presentation);
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        for (int32_t id = 1; id <= 3; ++id) {
            ASSERT_EQ(addLocal(queue, id, id), 1);
        }
        ASSERT_EQ(readThrough(queue, -1, false).size(), 3u);  // both sides in the counts
        ASSERT_EQ(addLocal(queue, 2, 20), 1);
        Query byKey;
        byKey.ids = {1, 2, 3};
        Query byValue;
        PRESQuerySlotChanges report{};
        ASSERT_EQ(setQuery(queue, 0, &byKey, true, &report), 1);
        ASSERT_EQ(setQuery(queue, 1, &byValue, false, &report), 1);
        ASSERT_TRUE(queue.check());

        PRESCstReaderCollator_removeQueryCondition(queue.get(), 0);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(queue->activeQuerySlots, 1u << 1);
        EXPECT_EQ(queue->keyOnlyQuerySlotCount, 0);
        EXPECT_EQ(queue->querySlots[0].counters.mask, 0);
        EXPECT_EQ(queue->querySlots[0].evaluate, nullptr);
        EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[0].members), 0);
        for (int32_t id = 1; id <= 3; ++id) {
            const Instance *instance = instanceOf(queue, id);
            EXPECT_EQ(instance->instanceEntry->keyOnlyQueryMask, 0u);
            EXPECT_EQ(instance->filteredSampleCounters[0].readCount +
                          instance->filteredSampleCounters[0].unreadCount,
                      0);
            EXPECT_EQ(instance->filteredSampleCounters[0].member, nullptr);
        }
        for (const PRESCstReaderCollatorEntry *e = queue->visibleHead; e != nullptr; e = e->visibleNext) {
            EXPECT_EQ(e->firstSample.queryMask, 1u << 1);
        }
        EXPECT_EQ(queue->querySlots[1].passingSampleCount, 4);

        // New samples no longer join the removed slot.
        ASSERT_EQ(addLocal(queue, 3, 30), 1);
        EXPECT_TRUE(queue.check());
        EXPECT_EQ(queue->querySlots[0].passingSampleCount, 0);
    }
}

// Configuring or evaluating a slot that already has members starts it afresh: no sample counts
// twice and the old query's members go.
TEST(CstCollatorQuery, ASecondSetUpCountsEverySampleOnce) {
    const struct {
        const char *name;
        bool reconfigure;  // else evaluate the same query again
        int32_t secondMin;
        int32_t members;
    } cases[] = {{"configured again", true, 20, 2}, {"evaluated again", false, 10, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = withSlots(1, {0, 0, 0});
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        for (int32_t value : {10, 20, 30}) {
            ASSERT_EQ(addLocal(queue, value / 10, value), 1);
        }
        Query first;
        first.minValue = 10;
        PRESQuerySlotChanges report{};
        ASSERT_EQ(setQuery(queue, 0, &first, false, &report), 1);
        Query second;
        second.minValue = c.secondMin;
        if (c.reconfigure) {
            ASSERT_EQ(setQuery(queue, 0, &second, false, &report), 1);
        } else {
            ASSERT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(queue.get(), 0, &report), 1);
        }
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(queue->querySlots[0].passingSampleCount, c.members);
        EXPECT_EQ(queue->querySlots[0].counters.counters[PRESReaderStateMask_index(
                      PRES_ALIVE_INSTANCE_STATE, PRES_NEW_VIEW_STATE, PRES_NOT_READ_SAMPLE_STATE)],
                  c.members);
    }
}

TEST(CstCollatorQuery, SlotsOutsideTheQueueAreRefused) {
    LogCapture capture;
    PRESCstReaderCollatorProperty none = withSlots(0);
    PRESCstReaderCollatorProperty two = withSlots(2);
    CstCollator withoutSlots(&none);
    CstCollator withTwo(&two);
    ASSERT_NE(withoutSlots.get(), nullptr);
    ASSERT_NE(withTwo.get(), nullptr);
    Query query;
    PRESQuerySlotChanges report{};
    EXPECT_EQ(setQuery(withoutSlots, 0, &query, false, &report), 0);
    EXPECT_EQ(setQuery(withTwo, 2, &query, false, &report), 0);
    EXPECT_EQ(setQuery(withTwo, -1, &query, false, &report), 0);
    EXPECT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(withTwo.get(), 1, &report),
              0);  // not set
    EXPECT_EQ(withTwo->activeQuerySlots, 0u);
    EXPECT_EQ(report.mask, 0u);
    EXPECT_TRUE(
        capture.contains("PRESCstReaderCollator_setQueryCondition:!precondition: query slot out of range\n"));
    EXPECT_TRUE(withTwo.check());
}

// ---- filters on serialized data ----

// Serializes values below 25 as Pair does, and fails on the others.
PRESTypePluginSerializeFunction pairSerialize = nullptr;
int Pair_serializeBelow25(PRESTypePluginEndpointData endpointData, const void *sample, QAVCdrStream *stream,
                          int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                          void *qos) {
    return static_cast<const Pair *>(sample)->value < 25 &&
           pairSerialize(endpointData, sample, stream, serializeEncapsulation, encapsulationId,
                         serializeSample, qos);
}

// A type whose filters read serialized data has each sample serialized, without encapsulation,
// into a window of exactly its octets; the sample function is never asked.
TEST(CstCollatorQuery, SerializedFiltersSeeExactlyTheSampleOctets) {
    PRESCstReaderCollatorProperty p = withSlots(1);
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    for (int32_t value : {10, 20, 30}) {
        ASSERT_EQ(addLocal(queue, value / 10, value), 1);
    }
    queue.plugin.tag = PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG;
    Query query;
    query.minValue = 20;
    PRESQuerySlotChanges report{};
    ASSERT_EQ(setQuery(queue, 0, &query, false, &report), 1);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(query.calls, 0);
    EXPECT_EQ(query.serializedLengths, (std::vector<int32_t>{8, 8, 8}));
    EXPECT_EQ(members(queue, 0), (std::vector<std::vector<int32_t>>{{20, 30}}));

    // A sample that cannot be serialized ends the evaluation; the slot keeps what it found.
    LogCapture capture;
    pairSerialize = queue.plugin.serialize;
    queue.plugin.serialize = Pair_serializeBelow25;
    ASSERT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(queue.get(), 0, &report), 0);
    EXPECT_TRUE(
        capture.contains("PRESCstReaderCollator_initializeQueryConditionInventory:serialize failed\n"));
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(members(queue, 0), (std::vector<std::vector<int32_t>>{{20}}));
    EXPECT_EQ(report.states[0], ALIVE_NEW_NOT_READ);
}

// ---- randomized sequences ----

// A read or take left on loan, finished when it goes.
struct Loan {
    CstCollator *queue = nullptr;
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    ~Loan() {
        if (count > 0) {
            PRESReaderStateMask mask = 0;
            PRESQuerySlotChanges report{};
            PRESCstReaderCollator_finish(queue->get(), samples, token, infos, count, &mask, &report, nullptr);
        }
    }
};

// Slots set up, evaluated again and removed at any point of a random life of the queue: with
// samples read, taken, lent, disposed, replaced and purged, in either member-list form. After
// every step the invariant checker recomputes every count and member list.
TEST(CstCollatorQuery, RandomSetUpsAndRemovalsKeepEveryCount) {
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Query queries[3];
        PRESCstReaderCollatorProperty p = withSlots(3, {(int32_t)(seed % 2), 0, (int32_t)(seed % 4 < 2)});
        p.qos.history[0] = seed % 3 == 0 ? 0 : 1;
        p.qos.history[2] = 2;
        p.samples = {4, 30, 4};
        p.outstandingReads = {1, 3, 1};
        p.qos.autopurgeDisposedSamplesDelay = {2, 0};
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        std::vector<std::unique_ptr<Loan>> loans;
        for (int step = 0; step < 500; ++step) {
            const uint32_t op = random() % 12;
            const int32_t id = 1 + (int32_t)(random() % 5);
            const int32_t slot = (int32_t)(random() % 3);
            std::string what;
            PRESQuerySlotChanges report{};
            if (op < 4) {
                what = "write";
                addLocal(queue, id, (int32_t)(random() % 20));
            } else if (op == 4) {
                what = "dispose or unregister";
                addLocal(queue, id, 0,
                         random() % 2 ? PRES_CST_READER_COLLATOR_CHANGE_DISPOSE
                                      : PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER);
            } else if (op < 7) {
                const bool take = random() % 2 == 0;
                const int32_t through = (queue->activeQuerySlots & (1u << slot)) != 0 ? slot : -1;
                what = std::string(take ? "take" : "read") + " through " + std::to_string(through);
                auto loan = std::make_unique<Loan>();
                loan->queue = &queue;
                PRESReaderStateMask mask = 0;
                const int32_t max = (int32_t)(random() % 4);
                if (take) {
                    PRESCstReaderCollator_take(queue.get(), &loan->count, nullptr, &loan->samples,
                                               &loan->infos, &loan->token, max, PRES_ANY_STATE,
                                               PRES_ANY_STATE, PRES_ANY_STATE, through, &mask, &report);
                } else {
                    PRESCstReaderCollator_read(queue.get(), &loan->count, nullptr, &loan->samples,
                                               &loan->infos, &loan->token, max, PRES_ANY_STATE,
                                               PRES_ANY_STATE, PRES_ANY_STATE, through, &mask, &report);
                }
                if (loan->count > 0) {
                    loans.push_back(std::move(loan));
                }
            } else if (op == 7) {
                what = "finish";
                if (!loans.empty()) {
                    loans.erase(loans.begin() + (long)(random() % loans.size()));
                }
            } else if (op < 10) {
                const bool keyOnly = random() % 3 == 0;
                what = std::string("set up slot ") + std::to_string(slot) + (keyOnly ? " key only" : "");
                queries[slot].minValue = (int32_t)(random() % 20);
                queries[slot].ids = {id, 1 + id % 5};
                ASSERT_EQ(setQuery(queue, slot, &queries[slot], keyOnly, random() % 4 ? &report : nullptr),
                          1);
            } else if (op == 10) {
                what = std::string("remove slot ") + std::to_string(slot);
                PRESCstReaderCollator_removeQueryCondition(queue.get(), slot);
            } else {
                what = "time passes";
                queue.advance(1);
                PRESCstReaderCollator_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0,
                                                     nullptr, &report);
            }
            ASSERT_TRUE(queue.check()) << "step " << step << ": " << what;
        }
        loans.clear();
        ASSERT_TRUE(queue.check());
    }
}

}  // namespace
}  // namespace prestest
