// Read, take and finish on the keyed reader queue, filled through its local add: the samples a
// call returns and in which order, the sample information (ranks, states, times, handles), the
// read-condition and query-slot counts as they move, the loans (deferred frees, expiry while
// lent, the limits on arrays and infos), failures that change nothing, the next-instance and
// next-sample wrappers, the key of an instance and the durable consumption written at finish.
// The invariant checker runs after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

constexpr int32_t ANY = PRES_ANY_STATE;
constexpr int32_t READ = PRES_READ_SAMPLE_STATE;
constexpr int32_t NOT_READ = PRES_NOT_READ_SAMPLE_STATE;
constexpr int32_t NEW = PRES_NEW_VIEW_STATE;
constexpr int32_t NOT_NEW = PRES_NOT_NEW_VIEW_STATE;
constexpr int32_t ALIVE = PRES_ALIVE_INSTANCE_STATE;
constexpr int32_t DISPOSED = PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
constexpr PRESReaderStateMask NOT_READ_BITS = 0x0AAA;

bool CstRead_copyPair(void *userSample, const void *sample, void *) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

PRESInstanceHandle CstRead_handle(int32_t id) {
    return PRESInstanceHandle{CstCollator_keyHash(id), 1};
}

int32_t CstRead_freeArrays(const PRESCstReaderCollator *collator) {
    return (int32_t)(collator->pointerArrayPool->freeStackTop - collator->pointerArrayPool->freeStack);
}

PRESCstReaderCollatorInstance *CstRead_instance(const CstCollator &queue, int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *entry = PRESCstReaderCollator_findInstanceEntry(queue.get(), &key);
    return entry != nullptr ? entry->instance : nullptr;
}

// What one read or take asks for.
struct Select {
    int32_t max = -1;
    int32_t sampleStates = ANY;
    int32_t viewStates = ANY;
    int32_t instanceStates = ANY;
    int32_t slot = -1;
    const PRESInstanceHandle *instance = nullptr;
    bool next = false;
};

// One call's answer and the loan it holds, finished on destruction when the test did not: a
// failed assertion never leaves a loan (and its user samples) behind.
struct Loan {
    PRESCstReaderCollator *collator = nullptr;
    int ok = 0;
    int32_t count = -1;
    int32_t detailed = 0;
    int32_t failReason = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = -1;
    PRESReaderStateMask mask = 0;
    PRESQuerySlotChanges report{};
    PRESInstanceHandle next{};

    Loan() = default;
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;
    ~Loan() { finish(); }

    void finish() {
        if (collator != nullptr && (samples != nullptr || infos != nullptr)) {
            PRESCstReaderCollator_finish(collator, samples, token, infos, count, &mask, &report, nullptr);
        }
        samples = nullptr;
        infos = nullptr;
    }
    Pair value(int32_t i) const { return *static_cast<const Pair *>(samples[i]); }
    std::vector<int32_t> values() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < count && samples != nullptr; ++i) {
            out.push_back(value(i).value);
        }
        return out;
    }
};

// A queue of Pair with the verbs the tests use.
class CstReadQueue : public CstCollator {
public:
    explicit CstReadQueue(const PRESCstReaderCollatorProperty *property = nullptr,
                          int32_t keyKind = PRES_TYPEPLUGIN_GUID_KEY)
        : CstCollator(property, keyKind) {}

    // A local write (or dispose, unregister) of {id, value}; the add's result.
    int add(int32_t id, int32_t value, int32_t change = PRES_CST_READER_COLLATOR_CHANGE_WRITE,
            const QAVClockTime *sourceTime = nullptr, const MIGKeyHash *keyHash = nullptr) {
        const Pair pair{id, value};
        const MIGGuid writer = CstCollator_guid(1);
        const MIGKeyHash key = keyHash != nullptr ? *keyHash : CstCollator_keyHash(id);
        int dataAvailable = 0, lost = 0, rejected = 0;
        int32_t reason = 0;
        PRESInstanceHandle rejectedInstance{};
        PRESReaderStateMask mask = 0;
        lastMask = 0;
        const int result = PRESCstReaderCollator_addSample(
            get(), &dataAvailable, &lost, &rejected, &reason, &rejectedInstance, CstRead_copyPair, &pair,
            nullptr, &writer, &key, sourceTime, change, &now, &now, &mask, nullptr);
        lastMask = mask;
        return result && dataAvailable;
    }

    void call(Loan &loan, bool take, const Select &select = Select()) {
        loan.finish();
        loan.collator = get();
        loan.report = PRESQuerySlotChanges{};
        loan.ok = PRESCstReaderCollator_readOrTake(
            get(), &loan.count, &loan.detailed, &loan.failReason, &loan.samples, &loan.infos, &loan.token,
            select.max, select.instance, select.sampleStates, select.viewStates, select.instanceStates,
            select.slot, &loan.mask, &loan.report, &loan.next, select.next ? 1 : 0, take ? 1 : 0);
    }
    void read(Loan &loan, const Select &select = Select()) { call(loan, false, select); }
    void take(Loan &loan, const Select &select = Select()) { call(loan, true, select); }

    PRESReaderStateMask lastMask = 0;
};

PRESCstReaderCollatorProperty CstRead_keepAll() {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.qos.history[0] = 1;
    return p;
}

// ---- sample information ----

// Two instances taken on loan: ranks count the later samples of the same instance in the
// collection, the infos keep the states of the call, times convert (no source time is {-1, 0};
// a full fraction is the next second), and the handles name the instance and no writer.
TEST(CstCollatorReadTest, TakenLoanCarriesRanksStatesTimesAndHandles) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    const QAVClockTime fullFraction = {5, 0xFFFFFFFFu};
    ASSERT_TRUE(q.add(1, 10, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &fullFraction));
    ASSERT_TRUE(q.add(2, 20));
    ASSERT_TRUE(q.add(1, 11));
    ASSERT_TRUE(q.add(1, 12));
    ASSERT_TRUE(q.check());

    Loan loan;
    q.take(loan);
    ASSERT_TRUE(loan.ok);
    ASSERT_EQ(loan.count, 4);
    ASSERT_EQ(loan.token, 4);
    ASSERT_TRUE(q.check());
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{10, 20, 11, 12}));
    const int32_t ranks[4] = {2, 0, 1, 0};
    for (int32_t i = 0; i < 4; ++i) {
        const PRESSampleInfo &info = *loan.infos[i];
        EXPECT_EQ(info.sample_rank, ranks[i]) << i;
        EXPECT_EQ(info.generation_rank, 0) << i;
        EXPECT_EQ(info.absolute_generation_rank, 0) << i;
        EXPECT_EQ(info.sample_state, NOT_READ) << i;
        EXPECT_EQ(info.view_state, NEW) << i;
        EXPECT_EQ(info.instance_state, ALIVE) << i;
        EXPECT_EQ(info.valid_data, 1) << i;
        EXPECT_EQ(info.instance_handle.is_valid, 1);
        EXPECT_EQ(info.instance_handle.value[3], loan.value(i).id);
        EXPECT_EQ(info.publication_handle.is_valid, 0) << "a local sample comes from no known writer";
        EXPECT_EQ(info.publication_handle.length, 16u);
        EXPECT_EQ(info.reception_time.sec, 100);
        EXPECT_NE(info.sample_record, nullptr);
        if (i > 0) {
            EXPECT_GT(info.reception_sn.low, loan.infos[i - 1]->reception_sn.low);
        }
    }
    EXPECT_EQ(loan.infos[0]->source_timestamp.sec, 6);
    EXPECT_EQ(loan.infos[0]->source_timestamp.nanosec, 0u);
    EXPECT_EQ(loan.infos[1]->source_timestamp.sec, -1);
    EXPECT_EQ(loan.infos[1]->source_timestamp.nanosec, 0u);
    // The current generation was returned: both instances leave NEW as the call ends.
    ASSERT_NE(CstRead_instance(q, 1), nullptr);
    EXPECT_EQ(CstRead_instance(q, 1)->viewState, NOT_NEW);
    EXPECT_EQ(CstRead_instance(q, 2)->viewState, NOT_NEW);
    EXPECT_EQ(q->loanedSamples, 4);

    loan.finish();
    ASSERT_TRUE(q.check());
    EXPECT_EQ(q->visibleSampleCount, 0);
    EXPECT_EQ(q->loanedSamples, 0);
    EXPECT_EQ(q.endpoint.lent, 0);
}

// A NOT_READ read condition rises with the sample and falls with its first read; the first read
// reports NOT_READ and NEW, the second READ and NOT_NEW.
TEST(CstCollatorReadTest, ReadMovesSampleAndViewStatesAfterTheCall) {
    CstReadQueue q;
    ASSERT_NE(q.get(), nullptr);
    EXPECT_EQ(q->counters.mask & NOT_READ_BITS, 0);
    ASSERT_TRUE(q.add(1, 10));
    EXPECT_EQ(q.lastMask, 1u << PRESReaderStateMask_index(ALIVE, NEW, NOT_READ));
    ASSERT_TRUE(q.check());

    Loan first;
    q.read(first);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.count, 1);
    ASSERT_TRUE(q.check());
    EXPECT_EQ(first.infos[0]->sample_state, NOT_READ);
    EXPECT_EQ(first.infos[0]->view_state, NEW);
    EXPECT_EQ(first.mask, 1u << PRESReaderStateMask_index(ALIVE, NOT_NEW, READ));

    Loan second;
    q.read(second);
    ASSERT_EQ(second.count, 1);
    ASSERT_TRUE(q.check());
    EXPECT_EQ(second.infos[0]->sample_state, READ);
    EXPECT_EQ(second.infos[0]->view_state, NOT_NEW);
    EXPECT_EQ(second.samples[0], first.samples[0]) << "both loans lend the same sample";
    first.finish();
    second.finish();
    ASSERT_TRUE(q.check());
    EXPECT_EQ(q->visibleSampleCount, 1) << "reading leaves the sample in the queue";
}

// ---- calls that return nothing ----

TEST(CstCollatorReadTest, CallsThatSelectNothingLendNothingAndMoveNoCursor) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(1, 11));
    {
        Loan all;
        q.read(all);
        ASSERT_EQ(all.count, 2);
    }
    ASSERT_TRUE(q.check());
    struct Case {
        const char *name;
        bool take;
        Select select;
    };
    Select maxZero;
    maxZero.max = 0;
    Select notRead;
    notRead.sampleStates = NOT_READ;
    Select disposed;
    disposed.instanceStates = DISPOSED;
    Select fresh;
    fresh.viewStates = NEW;
    const Case cases[] = {{"max samples 0", true, maxZero},
                          {"NOT_READ take when every sample is READ", true, notRead},
                          {"instance state not selected", true, disposed},
                          {"view state not selected", false, fresh}};
    for (const Case &c : cases) {
        const int32_t freeArrays = CstRead_freeArrays(q.get());
        const PRESCstReaderCollatorEntry *cursor = q->firstUnreadEntry;
        Loan loan;
        q.call(loan, c.take, c.select);
        EXPECT_TRUE(loan.ok) << c.name;
        EXPECT_EQ(loan.count, 0) << c.name;
        EXPECT_EQ(loan.token, 0) << c.name;
        EXPECT_EQ(loan.samples, nullptr) << c.name;
        EXPECT_EQ(loan.infos, nullptr) << c.name;
        EXPECT_EQ(loan.failReason, PRES_CST_READER_COLLATOR_RETCODE_OK) << c.name;
        EXPECT_EQ(CstRead_freeArrays(q.get()), freeArrays) << c.name;
        EXPECT_EQ(q->firstUnreadEntry, cursor) << c.name;
        EXPECT_EQ(q->visibleSampleCount, 2) << c.name;
        EXPECT_TRUE(q.check()) << c.name;
    }
}

// ---- loans ----

// A take of samples still lent by an earlier read unlinks them at once; they stay valid and are
// freed only when the last of the two loans ends, whichever ends first.
TEST(CstCollatorReadTest, TakeOfLentSamplesDefersTheFreeToTheLastFinish) {
    for (bool takeFinishesFirst : {true, false}) {
        SCOPED_TRACE(takeFinishesFirst ? "take finished first" : "read finished first");
        PRESCstReaderCollatorProperty p = CstRead_keepAll();
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(1, 10));
        ASSERT_TRUE(q.add(1, 11));
        Loan read;
        q.read(read);
        ASSERT_EQ(read.count, 2);
        Loan take;
        q.take(take);
        ASSERT_EQ(take.count, 2);
        ASSERT_TRUE(q.check());
        EXPECT_EQ(q->visibleSampleCount, 0);
        EXPECT_EQ(q->visibleHead, nullptr);
        EXPECT_EQ(take.infos[0]->sample_state, READ);
        EXPECT_EQ(q.endpoint.lent, 2) << "nothing lent is given back";
        (takeFinishesFirst ? take : read).finish();
        ASSERT_TRUE(q.check());
        EXPECT_EQ(q.endpoint.lent, 2);
        EXPECT_EQ((takeFinishesFirst ? read : take).values(), (std::vector<int32_t>{10, 11}));
        (takeFinishesFirst ? read : take).finish();
        ASSERT_TRUE(q.check());
        EXPECT_EQ(q.endpoint.lent, 0);
        EXPECT_EQ(q->sampleCount, 0);
    }
}

// Disposed samples purged 5 s after the dispose: a read at the purge time removes them without
// returning them, and an instance left with nothing goes with them.
TEST(CstCollatorReadTest, ExpiredEntriesLeaveAtTheReadThatFindsThem) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    p.qos.autopurgeDisposedSamplesDelay = {5, 0};
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    ASSERT_TRUE(q.check());
    q.advance(4, 0xFFFFFFFFu);
    {
        Loan before;
        q.read(before);
        ASSERT_EQ(before.count, 2) << "not yet expired";
        EXPECT_EQ(before.infos[1]->valid_data, 0);
        EXPECT_EQ(before.infos[1]->instance_state, DISPOSED);
    }
    ASSERT_TRUE(q.check());
    q.advance(0, 1);
    Loan at;
    q.read(at);
    ASSERT_TRUE(at.ok);
    EXPECT_EQ(at.count, 0);
    ASSERT_TRUE(q.check());
    EXPECT_EQ(q->visibleSampleCount, 0);
    EXPECT_EQ(CstRead_instance(q, 1), nullptr);
    EXPECT_EQ(q.endpoint.lent, 0);
}

// An entry that expires while only read and lent stays valid in the loan and leaves the queue
// when the loan ends.
TEST(CstCollatorReadTest, EntryExpiredWhileLentLeavesAtFinish) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    p.qos.autopurgeDisposedSamplesDelay = {5, 0};
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    Loan loan;
    q.read(loan);
    ASSERT_EQ(loan.count, 2);
    q.advance(6);
    EXPECT_EQ(loan.value(0).value, 10);
    loan.finish();
    ASSERT_TRUE(q.check());
    EXPECT_EQ(q->visibleSampleCount, 0);
    EXPECT_EQ(CstRead_instance(q, 1), nullptr);
    EXPECT_EQ(q.endpoint.lent, 0);
}

// With at most two unfinished reads the third fails on its sample array and changes nothing.
TEST(CstCollatorReadTest, ReadBeyondOutstandingReadsFailsOnTheDataArray) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    p.outstandingReads = {1, 2, 1};
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(2, 20));
    Loan first, second, third;
    Select one;
    one.max = 1;
    q.read(first, one);
    q.read(second, one);
    ASSERT_EQ(first.count + second.count, 2);
    LogCapture log(&QAVLog_g_maskPres);
    q.read(third);
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.count, 0);
    EXPECT_EQ(third.samples, nullptr);
    EXPECT_EQ(third.infos, nullptr);
    EXPECT_NE(log.text().find("!create data array"), std::string::npos) << log.text();
    ASSERT_TRUE(q.check());
    first.finish();
    q.read(third);
    ASSERT_TRUE(third.ok);
    ASSERT_EQ(third.count, 2);
    EXPECT_EQ(third.infos[0]->sample_state, READ);
    ASSERT_TRUE(q.check());
}

// The valid-data info budget (max_infos) runs out inside a call: the call succeeds with what it
// gathered and says OUT_OF_RESOURCES; the rest waits, NOT_READ, until infos come back.
TEST(CstCollatorReadTest, InfoBudgetEndsTheCallWithPartialSuccess) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    p.infos = {2, 2, 1};
    p.instances = {2, 4, 1};
    p.outstandingReads = {1, 1, 1};
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(1, 11));
    ASSERT_TRUE(q.add(1, 12));
    LogCapture log(&QAVLog_g_maskPres);
    Loan loan;
    q.read(loan);
    ASSERT_TRUE(loan.ok);
    EXPECT_EQ(loan.failReason, PRES_CST_READER_COLLATOR_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(loan.infos[0]->sample_rank, 1) << "ranks count what the call returned";
    EXPECT_EQ(q->validInfoBudget, 0);
    EXPECT_NE(log.text().find("!create info"), std::string::npos) << log.text();
    ASSERT_TRUE(q.check());
    loan.finish();
    EXPECT_EQ(q->validInfoBudget, 2);
    Select unread;
    unread.sampleStates = NOT_READ;
    q.read(loan, unread);
    EXPECT_EQ(loan.failReason, PRES_CST_READER_COLLATOR_RETCODE_OK);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{12}));
    ASSERT_TRUE(q.check());
}

// ---- failures that change nothing ----

TEST(CstCollatorReadTest, RefusedCallsFailWithTheirCodeAndChangeNothing) {
    struct Case {
        const char *name;
        int32_t accessScope;
        int32_t slots;
        Select select;
        int32_t detailed;
    };
    const PRESInstanceHandle unknown = CstRead_handle(9);
    Select byUnknownInstance;
    byUnknownInstance.instance = &unknown;
    Select nextInSlot;
    nextInSlot.next = true;
    nextInSlot.slot = 0;
    const Case cases[] = {
        {"unknown instance", 1, 0, byUnknownInstance, PRES_CST_READER_COLLATOR_RETCODE_NO_INSTANCE},
        {"group access scope", 2, 0, Select(), PRES_CST_READER_COLLATOR_RETCODE_UNSUPPORTED},
        {"next instance through a query slot", 1, 1, nextInSlot,
         PRES_CST_READER_COLLATOR_RETCODE_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = CstRead_keepAll();
        p.qos.presentation.access_scope = c.accessScope;
        p.qos.maxQueryConditionFilters = c.slots;
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        if (c.slots > 0) {
            ASSERT_TRUE(PRESCstReaderCollator_setQueryCondition(
                q.get(), 0, nullptr, nullptr, [](void *, void *, void *, const void *) { return true; },
                nullptr, nullptr, 0, nullptr));
        }
        ASSERT_TRUE(q.add(1, 10));
        const int32_t freeArrays = CstRead_freeArrays(q.get());
        for (bool take : {false, true}) {
            Loan loan;
            q.call(loan, take, c.select);
            EXPECT_FALSE(loan.ok);
            EXPECT_EQ(loan.detailed, c.detailed);
            EXPECT_EQ(loan.count, 0);
            EXPECT_EQ(loan.samples, nullptr);
            EXPECT_EQ(CstRead_freeArrays(q.get()), freeArrays);
            ASSERT_TRUE(q.check());
        }
        EXPECT_EQ(q->visibleSampleCount, 1);
        EXPECT_EQ(q->counters.mask, 1u << PRESReaderStateMask_index(ALIVE, NEW, NOT_READ)) << "still unread";
    }
}

// ---- orders ----

// Arrival order with ordered access at topic scope; instance by instance (in the order the
// instances got their first entry) otherwise; by key hash when the property asks.
TEST(CstCollatorReadTest, AccessScopeAndInstanceOrderChooseTheOrderOfSamples) {
    struct Case {
        const char *name;
        PRESPresentationQosPolicy presentation;
        int32_t byKeyHash;
        std::vector<int32_t> values;
        std::vector<int32_t> ranks;
    };
    const Case cases[] = {
        {"ordered, topic scope", {1, 0, 1}, 0, {90, 20, 91, 50}, {1, 0, 0, 0}},
        {"ordered, instance scope", {0, 0, 1}, 0, {90, 91, 20, 50}, {1, 0, 0, 0}},
        {"unordered", {1, 0, 0}, 0, {90, 91, 20, 50}, {1, 0, 0, 0}},
        {"unordered, by key hash", {1, 0, 0}, 1, {20, 50, 90, 91}, {0, 0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = CstRead_keepAll();
        p.qos.presentation = c.presentation;
        p.instanceOrderByKeyHash = c.byKeyHash;
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(9, 90));
        ASSERT_TRUE(q.add(2, 20));
        ASSERT_TRUE(q.add(9, 91));
        ASSERT_TRUE(q.add(5, 50));
        Loan loan;
        q.take(loan);
        ASSERT_TRUE(loan.ok);
        EXPECT_EQ(loan.values(), c.values);
        for (int32_t i = 0; i < loan.count && i < (int32_t)c.ranks.size(); ++i) {
            EXPECT_EQ(loan.infos[i]->sample_rank, c.ranks[i]) << i;
        }
        ASSERT_TRUE(q.check());
    }
}

// The instance's key hashes in index order: bucket by bucket (hash of the octets), by key within.
std::vector<int32_t> CstRead_indexOrder(std::vector<int32_t> ids, int32_t buckets) {
    auto bucketOf = [buckets](int32_t id) {
        const MIGKeyHash key = CstCollator_keyHash(id);
        uint32_t h = 0;
        for (int i = 0; i < 16; ++i) {
            h = h * 65599u + key.value[i];
        }
        return buckets < 4 ? 0u : h % (uint32_t)buckets;
    };
    std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
        return std::make_pair(bucketOf(a), a) < std::make_pair(bucketOf(b), b);
    });
    return ids;
}

// From the nil handle, each next-instance call returns the next instance with samples in index
// order and its handle; an instance without entries is passed over; the walk ends at nil.
TEST(CstCollatorReadTest, NextInstanceFromNilVisitsEveryInstanceOnceInIndexOrder) {
    for (int32_t buckets : {1, 5}) {
        SCOPED_TRACE(buckets);
        PRESCstReaderCollatorProperty p = CstRead_keepAll();
        p.instanceHashBuckets = buckets;
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        const std::vector<int32_t> ids = {7, 3, 200, 1, 50, 12, 13};
        for (int32_t id : ids) {
            ASSERT_TRUE(q.add(id, id * 10));
            ASSERT_TRUE(q.add(id, id * 10 + 1));
        }
        // Instance 50 keeps its state (ALIVE) but no entry.
        const PRESInstanceHandle fifty = CstRead_handle(50);
        {
            Loan gone;
            Select only50;
            only50.instance = &fifty;
            q.take(gone, only50);
            ASSERT_EQ(gone.count, 2);
        }
        ASSERT_NE(CstRead_instance(q, 50), nullptr);
        std::vector<int32_t> expected;
        for (int32_t id : CstRead_indexOrder(ids, buckets)) {
            if (id != 50) {
                expected.push_back(id);
            }
        }
        std::vector<int32_t> visited;
        PRESInstanceHandle previous = PRES_INSTANCE_HANDLE_NIL;
        for (size_t round = 0; round <= ids.size() + 1; ++round) {
            Loan loan;
            Select next;
            next.next = true;
            next.instance = &previous;
            q.read(loan, next);
            ASSERT_TRUE(loan.ok);
            ASSERT_TRUE(q.check());
            if (loan.count == 0) {
                EXPECT_EQ(loan.next.isValid, 0) << "the walk ends at the nil handle";
                break;
            }
            ASSERT_EQ(loan.count, 2) << "one instance per call, all its samples";
            EXPECT_EQ(loan.value(0).id, loan.value(1).id);
            EXPECT_EQ(loan.next.isValid, 1);
            EXPECT_EQ(loan.next.keyHash.value[3], loan.value(0).id);
            visited.push_back(loan.value(0).id);
            previous = loan.next;
        }
        EXPECT_EQ(visited, expected);
    }
}

// The next-instance wrapper passes over instances with nothing selected, within one call.
TEST(CstCollatorReadTest, NextInstanceWrapperSkipsInstancesWithoutSelectedSamples) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    for (int32_t id : {1, 2, 3}) {
        ASSERT_TRUE(q.add(id, id));
    }
    const PRESInstanceHandle two = CstRead_handle(2);
    {
        Loan first;
        Select upToTwo;
        upToTwo.instance = &two;
        q.read(first, upToTwo);
        ASSERT_EQ(first.count, 1);
    }
    Loan loan;
    loan.collator = q.get();
    const PRESInstanceHandle one = CstRead_handle(1);
    loan.ok = PRESCstReaderCollator_readNextInstance(q.get(), &loan.count, &loan.failReason, &loan.samples,
                                                     &loan.infos, &loan.token, -1, &one, NOT_READ, ANY, ANY,
                                                     -1, &loan.mask, &loan.report);
    ASSERT_TRUE(loan.ok);
    ASSERT_EQ(loan.count, 1);
    EXPECT_EQ(loan.value(0).id, 3) << "instance 2 holds only READ samples";
    ASSERT_TRUE(q.check());
}

// ---- query slots ----

bool CstRead_evenValue(void *, void *, void *, const void *sample) {
    return static_cast<const Pair *>(sample)->value % 2 == 0;
}

// Through a query slot a call sees the passing samples only, in the slot's order (arrival order
// with a flat member list, instance by instance otherwise); the slot's counters follow reads and
// takes, and a take leaves the slot.
TEST(CstCollatorReadTest, QuerySlotReturnsItsMembersAndMovesItsCounters) {
    struct Case {
        const char *name;
        PRESPresentationQosPolicy presentation;
        std::vector<int32_t> order;
    };
    const Case cases[] = {{"flat member list", {1, 0, 1}, {2, 4, 6}},
                          {"per-instance records", {0, 0, 0}, {2, 6, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = CstRead_keepAll();
        p.qos.presentation = c.presentation;
        p.qos.maxQueryConditionFilters = 2;
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        PRESQuerySlotChanges setUp{};
        ASSERT_TRUE(PRESCstReaderCollator_setQueryCondition(q.get(), 1, nullptr, nullptr, CstRead_evenValue,
                                                            nullptr, nullptr, 0, &setUp));
        for (auto [id, value] :
             std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}, {2, 4}, {1, 6}, {2, 5}}) {
            ASSERT_TRUE(q.add(id, value));
        }
        ASSERT_TRUE(q.check());
        ASSERT_EQ(q->querySlots[1].passingSampleCount, 3);

        Select slot;
        slot.slot = 1;
        Loan read;
        q.read(read, slot);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.values(), c.order);
        EXPECT_EQ(read.report.mask, 1u << 1);
        EXPECT_EQ(read.report.states[1] & NOT_READ_BITS, 0) << "every member of the slot was read";
        EXPECT_NE(q->counters.mask & NOT_READ_BITS, 0) << "odd values are still unread outside the slot";
        ASSERT_TRUE(q.check());

        Select takeOne = slot;
        takeOne.max = 1;
        Loan take;
        q.take(take, takeOne);
        ASSERT_EQ(take.count, 1);
        EXPECT_EQ(take.value(0).value, 2);
        EXPECT_EQ(q->querySlots[1].passingSampleCount, 2);
        ASSERT_TRUE(q.check());

        Select unread = slot;
        unread.sampleStates = NOT_READ;
        Loan none;
        q.read(none, unread);
        EXPECT_TRUE(none.ok);
        EXPECT_EQ(none.count, 0);
        read.finish();
        take.finish();
        ASSERT_TRUE(q.check());
    }
}

// ---- next sample ----

TEST(CstCollatorReadTest, NextSampleCopiesOneUnreadSampleAndReturnsItsLoan) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    CstReadQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 10));
    ASSERT_TRUE(q.add(2, 20));
    Pair pair{};
    DDS_SampleInfo info{};
    int found = -1;
    PRESReaderStateMask mask = 0;
    ASSERT_TRUE(PRESCstReaderCollator_readNextSample(q.get(), &found, &pair, &info, &mask, nullptr, nullptr));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(pair.value, 10);
    EXPECT_EQ(info.sample_state, NOT_READ);
    EXPECT_EQ(q->visibleSampleCount, 2);
    ASSERT_TRUE(PRESCstReaderCollator_takeNextSample(q.get(), &found, &pair, &info, &mask, nullptr, nullptr));
    EXPECT_EQ(pair.value, 20) << "the next NOT_READ sample";
    EXPECT_EQ(q->visibleSampleCount, 1);
    ASSERT_TRUE(PRESCstReaderCollator_takeNextSample(q.get(), &found, &pair, &info, &mask, nullptr, nullptr));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(q->loanedSamples, 0);
    ASSERT_TRUE(q.check());

    ASSERT_TRUE(q.add(3, 30));
    ScopedValue<PRESTypePluginCopySampleFunction> failingCopy(
        q.plugin.copySample, [](PRESTypePluginEndpointData, void *, const void *) { return 0; });
    LogCapture log(&QAVLog_g_maskPres);
    EXPECT_FALSE(
        PRESCstReaderCollator_takeNextSample(q.get(), &found, &pair, &info, &mask, nullptr, nullptr));
    EXPECT_EQ(found, 0);
    EXPECT_NE(log.text().find("!copy"), std::string::npos) << log.text();
    EXPECT_EQ(q->loanedSamples, 0) << "the loan ends even when the copy fails";
    ASSERT_TRUE(q.check());
}

// ---- keys ----

TEST(CstCollatorReadTest, KeyOfKindOneInstanceHasEachWordReversed) {
    CstReadQueue q;
    ASSERT_NE(q.get(), nullptr);
    MIGKeyHash key{};
    for (int i = 0; i < 16; ++i) {
        key.value[i] = (unsigned char)(0x10 + i);
    }
    key.length = 16;
    ASSERT_TRUE(q.add(1, 10, PRES_CST_READER_COLLATOR_CHANGE_WRITE, nullptr, &key));
    const PRESInstanceHandle handle = {key, 1};
    unsigned char out[16] = {};
    int32_t code = 0;
    ASSERT_TRUE(PRESCstReaderCollator_getKeyX(q.get(), &code, out, &handle, nullptr));
    const unsigned char expected[16] = {0x13, 0x12, 0x11, 0x10, 0x17, 0x16, 0x15, 0x14,
                                        0x1B, 0x1A, 0x19, 0x18, 0x1F, 0x1E, 0x1D, 0x1C};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);

    const PRESInstanceHandle unknown = CstRead_handle(4);
    EXPECT_FALSE(PRESCstReaderCollator_getKeyX(q.get(), &code, out, &unknown, nullptr));
    EXPECT_EQ(code, PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE);
    Pair holder{};
    EXPECT_FALSE(PRESCstReaderCollator_getKey(q.get(), &code, &holder, &handle, nullptr));
    EXPECT_EQ(code, PRES_CST_READER_COLLATOR_KEY_FAILED) << "getKey is for kind 2 types only";
}

TEST(CstCollatorReadTest, KeyOfKindTwoInstanceIsDeserializedFromTheStoredKey) {
    CstReadQueue q(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(0x41, 10));
    const PRESInstanceHandle handle = CstRead_handle(0x41);
    Pair holder{};
    int32_t code = 0;
    ASSERT_TRUE(PRESCstReaderCollator_getKey(q.get(), &code, &holder, &handle, nullptr));
    EXPECT_EQ(holder.id, 0x41);
    const PRESInstanceHandle unknown = CstRead_handle(4);
    EXPECT_FALSE(PRESCstReaderCollator_getKey(q.get(), &code, &holder, &unknown, nullptr));
    EXPECT_EQ(code, PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE);
    unsigned char out[16] = {};
    EXPECT_FALSE(PRESCstReaderCollator_getKeyX(q.get(), &code, out, &handle, nullptr));
    EXPECT_EQ(code, PRES_CST_READER_COLLATOR_KEY_FAILED) << "getKeyX is for kind 1 types only";
}

// ---- durable consumption ----

// Finish records the highest original sequence number consumed per virtual writer in the
// durable state, where a restarted reader would find it; samples without a known number count
// nothing.
TEST(CstCollatorReadTest, FinishPersistsTheLastConsumedSequenceNumber) {
    PRESCstReaderCollatorProperty p = CstRead_keepAll();
    p.durableState.filterRedundantSamples = 1;
    p.virtualGuid = CstCollator_guid(77);
    PairEndpoint endpoint;
    PRESTypePlugin plugin = Pair_queuePlugin(PRES_TYPEPLUGIN_GUID_KEY);
    static int connectionToken;
    auto *connection = reinterpret_cast<PRESOdbcDatabaseConnection *>(&connectionToken);
    QAVClock clock{};
    clock.getTime = [](QAVClock *, QAVClockTime *out) {
        *out = QAVClockTime{100, 0};
        return 1;
    };
    std::unique_ptr<PRESCstReaderCollator, void (*)(PRESCstReaderCollator *)> queue(
        PRESCstReaderCollator_new(&p, &plugin, &endpoint, &clock, nullptr, nullptr, connection),
        PRESCstReaderCollator_delete);
    ASSERT_NE(queue, nullptr);
    ASSERT_NE(queue->durableState, nullptr);
    const MIGGuid virtualWriter = CstCollator_guid(5);
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(queue->durableState, &virtualWriter, 1);
    ASSERT_NE(record, nullptr);
    const REDASequenceNumber numbers[3] = {{0, 7}, {0, 9}, {-1, 0xFFFFFFFFu}};
    for (const REDASequenceNumber &sn : numbers) {
        const Pair pair{1, (int32_t)sn.low};
        const MIGGuid writer = CstCollator_guid(1);
        const MIGKeyHash key = CstCollator_keyHash(1);
        const QAVClockTime now = {100, 0};
        int available = 0, lost = 0, rejected = 0;
        int32_t reason = 0;
        PRESInstanceHandle rejectedInstance{};
        PRESReaderStateMask mask = 0;
        ASSERT_TRUE(PRESCstReaderCollator_addSample(
            queue.get(), &available, &lost, &rejected, &reason, &rejectedInstance, CstRead_copyPair, &pair,
            nullptr, &writer, &key, nullptr, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &now, &now, &mask,
            nullptr));
        // What the arrival path records for a sample of a virtual writer.
        queue->visibleTail->virtualWriter = record;
        queue->visibleTail->firstSample.originalWriterSn = sn;
    }
    Loan loan;
    loan.collator = queue.get();
    ASSERT_TRUE(PRESCstReaderCollator_take(queue.get(), &loan.count, &loan.failReason, &loan.samples,
                                           &loan.infos, &loan.token, -1, ANY, ANY, ANY, -1, &loan.mask,
                                           &loan.report));
    ASSERT_EQ(loan.count, 3);
    loan.finish();
    EXPECT_TRUE(CstCollator_checkInvariants(queue.get()));

    PRESReaderQueueVirtualWriter restored{};
    restored.virtualWriterGuid = virtualWriter;
    restored.instanceKey.length = 16;
    int found = 0;
    ASSERT_TRUE(
        PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(queue->durableState, &restored, &found));
    ASSERT_EQ(found, 1);
    EXPECT_EQ(restored.lastSn.high, 0);
    EXPECT_EQ(restored.lastSn.low, 9u);
}

// ---- randomized sequences ----

// Adds, disposes, reads and takes of every kind, finishes in any order, time passing with
// autopurge, over two query slots: after every step the invariant checker recomputes every count.
TEST(CstCollatorReadTest, RandomSequencesKeepEveryCountConsistent) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        p.qos.history[0] = seed % 2;  // keep last (depth 2) or keep all
        p.qos.history[2] = 2;
        p.samples = {4, 24, 4};
        p.instances = {2, 6, 2};
        p.outstandingReads = {1, 4, 1};
        p.infos = {4, 12, 4};
        p.maxSamplesPerRead = 5;
        p.qos.maxQueryConditionFilters = 2;
        p.qos.presentation = {(int32_t)(seed % 3 == 0 ? 0 : 1), 0, (int32_t)(seed % 4 != 1)};
        p.qos.autopurgeDisposedSamplesDelay = {3, 0};
        p.qos.autopurgeNoWriterSamplesDelay = {2, 0x80000000u};
        CstReadQueue q(&p);
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(PRESCstReaderCollator_setQueryCondition(q.get(), 0, nullptr, nullptr, CstRead_evenValue,
                                                            nullptr, nullptr, 0, nullptr));
        ASSERT_TRUE(PRESCstReaderCollator_setQueryCondition(
            q.get(), 1, nullptr, nullptr,
            [](void *, void *, void *, const void *s) {
                return static_cast<const Pair *>(s)->value % 3 == 0;
            },
            nullptr, nullptr, 0, nullptr));
        std::vector<std::unique_ptr<Loan>> loans;
        const int32_t masks[] = {ANY, READ, NOT_READ, NEW, NOT_NEW, ALIVE, DISPOSED | 4};
        for (int step = 0; step < 600; ++step) {
            const uint32_t op = random() % 10;
            const int32_t id = 1 + (int32_t)(random() % 5);
            std::string what;
            if (op < 3) {
                what = "write";
                q.add(id, (int32_t)(random() % 12));
            } else if (op == 3) {
                what = "dispose or unregister";
                q.add(id, 0,
                      random() % 2 ? PRES_CST_READER_COLLATOR_CHANGE_DISPOSE
                                   : PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER);
            } else if (op < 7) {
                Select s;
                s.max = (int32_t)(random() % 7) - 1;
                s.sampleStates = masks[random() % 3];
                s.viewStates = random() % 3 == 0 ? masks[3 + random() % 2] : ANY;
                s.instanceStates = random() % 3 == 0 ? masks[5 + random() % 2] : ANY;
                s.slot = (int32_t)(random() % 3) - 1;
                const PRESInstanceHandle handle = CstRead_handle(id);
                const uint32_t how = random() % 4;
                s.instance = how == 1 || (how == 2 && s.slot < 0) ? &handle : nullptr;
                s.next = how == 2 && s.slot < 0;
                const bool take = random() % 2 == 0;
                what = std::string(take ? "take" : "read") + " max " + std::to_string(s.max) + " slot " +
                       std::to_string(s.slot) +
                       (s.next       ? " next"
                        : s.instance ? " instance"
                                     : "");
                auto loan = std::make_unique<Loan>();
                q.call(*loan, take, s);
                if (loan->ok && loan->count > 0) {
                    loans.push_back(std::move(loan));
                }
            } else if (op < 9) {
                what = "finish";
                if (!loans.empty()) {
                    loans.erase(loans.begin() + (long)(random() % loans.size()));
                }
            } else {
                what = "time passes";
                q.advance(0, 0x40000000u * (random() % 4));
                PRESCstReaderCollator_pruneAndUpdate(q.get(), &q.now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                     nullptr);
            }
            ASSERT_TRUE(q.check()) << "step " << step << ": " << what;
        }
        loans.clear();
        ASSERT_TRUE(q.check());
        EXPECT_EQ(q->loanedSamples, 0);
    }
}

}  // namespace
}  // namespace prestest
