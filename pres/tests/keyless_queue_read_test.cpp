// Read, take and finish on the keyless reader queue, filled through the fixture's commit step:
// what a call lends and in which order, the sample information of samples and of the NO_WRITERS
// placeholder (ranks, states, generations, writer identity), the state masks and query slots as
// they move, the loans (a sample freed only by its last finish, expiry while lent), the limits
// and failures, and the next-sample forms. The invariant checker runs after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

constexpr int32_t ANY = PRES_ANY_STATE;
constexpr int32_t READ = PRES_READ_SAMPLE_STATE;
constexpr int32_t NOT_READ = PRES_NOT_READ_SAMPLE_STATE;
constexpr int32_t NEW = PRES_NEW_VIEW_STATE;
constexpr int32_t NOT_NEW = PRES_NOT_NEW_VIEW_STATE;
constexpr int32_t ALIVE = PRES_ALIVE_INSTANCE_STATE;
constexpr int32_t NO_WRITERS = PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;

PRESReaderStateMask stateBit(PRESInstanceState instance, PRESInstanceState view, PRESInstanceState sample) {
    return (PRESReaderStateMask)(1u << PRESReaderStateMask_index(instance, view, sample));
}

int32_t freeArrays(const PRESPsReaderQueue *queue) {
    return (int32_t)(queue->pointerArrayPool->freeStackTop - queue->pointerArrayPool->freeStack);
}

// What one read or take asks for.
struct Select {
    int32_t max = -1;
    int32_t sampleStates = ANY;
    int32_t viewStates = ANY;
    int32_t instanceStates = ANY;
    int32_t slot = -1;
    const PRESInstanceHandle *instance = nullptr;
};

// One call's answer and the loan it holds, finished on destruction when the test did not: a
// failed assertion never leaves a loan behind.
struct Loan {
    PRESPsReaderQueue *queue = nullptr;
    int ok = 0;
    int32_t count = -1;
    int32_t status = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = -1;
    PRESReaderStateMask mask = 0;
    PRESQuerySlotChanges report{};

    Loan() = default;
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;
    ~Loan() { finish(); }

    void finish() {
        if (queue != nullptr && (samples != nullptr || infos != nullptr)) {
            mask = PRESPsReaderQueue_finish(queue, samples, count, infos, count, nullptr, &report);
        }
        samples = nullptr;
        infos = nullptr;
    }
    std::vector<int32_t> values() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < count && samples != nullptr; ++i) {
            out.push_back(infos[i]->valid_data ? static_cast<const Pair *>(samples[i])->value : -1);
        }
        return out;
    }
    std::vector<int32_t> field(int32_t DDS_SampleInfo::*member) const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < count && infos != nullptr; ++i) {
            out.push_back(infos[i]->*member);
        }
        return out;
    }
};

void call(KeylessQueue &q, Loan &loan, bool take, const Select &select = Select()) {
    loan.finish();
    loan.queue = q.get();
    loan.report = PRESQuerySlotChanges{};
    loan.ok = PRESPsReaderQueue_readOrTake(&loan.count, select.instance, q.get(), &loan.status, &loan.samples,
                                           &loan.infos, &loan.token, select.max, select.sampleStates,
                                           select.viewStates, select.instanceStates, select.slot, &loan.mask,
                                           &loan.report, take ? 1 : 0);
}
void read(KeylessQueue &q, Loan &loan, const Select &select = Select()) {
    call(q, loan, false, select);
}
void take(KeylessQueue &q, Loan &loan, const Select &select = Select()) {
    call(q, loan, true, select);
}

bool commitValues(KeylessQueue &q, int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (q.commit(first + i) == nullptr) {
            return false;
        }
    }
    return true;
}

// ---- how much a call lends ----

// The unlimited read stops at the queue's per-read maximum; the ranks count down to the last
// sample of the collection, and what is left is read by the next call.
TEST(KeylessQueueReadTest, UnlimitedReadOfThreeHundredLendsTwoHundredFiftySixRankedDownToZero) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 0, 300));
    ASSERT_TRUE(q.check());

    Loan first;
    read(q, first);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.count, 256);
    EXPECT_EQ(first.token, 256);
    EXPECT_EQ(first.status, PRES_RETCODE_OK);
    EXPECT_EQ(q->loanedSampleCount, 256);
    ASSERT_TRUE(q.check());
    for (int32_t i = 0; i < first.count; ++i) {
        ASSERT_EQ(first.infos[i]->sample_rank, 255 - i) << i;
        ASSERT_EQ(static_cast<const Pair *>(first.samples[i])->value, i);
    }

    Loan rest;
    read(q, rest, Select{.sampleStates = NOT_READ});
    ASSERT_EQ(rest.count, 44);
    EXPECT_EQ(rest.values().front(), 256);
    EXPECT_EQ(rest.values().back(), 299);
    first.finish();
    rest.finish();
    EXPECT_EQ(q->loanedSampleCount, 0);
    EXPECT_TRUE(q.check());
}

TEST(KeylessQueueReadTest, MaxSamplesBoundsTheCallAndZeroTakesNoArrays) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 0, 5));
    const int32_t arrays = freeArrays(q.get());

    Loan none;
    take(q, none, Select{.max = 0});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.status, PRES_RETCODE_OK);
    EXPECT_EQ(none.samples, nullptr);
    EXPECT_EQ(none.infos, nullptr);
    EXPECT_EQ(freeArrays(q.get()), arrays);
    EXPECT_EQ(q->committedSampleCount, 5);

    Loan two;
    take(q, two, Select{.max = 2});
    EXPECT_EQ(two.values(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(two.field(&DDS_SampleInfo::sample_rank), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(freeArrays(q.get()), arrays - 2);
    two.finish();
    EXPECT_EQ(freeArrays(q.get()), arrays);
    EXPECT_EQ(q->committedSampleCount, 3);
    EXPECT_TRUE(q.check());
}

// ---- states ----

// Reading marks READ and ends the NEW view once the call is over (the infos still show NEW);
// the second read sees READ and NOT_NEW with no generation in between.
TEST(KeylessQueueReadTest, SecondReadShowsReadAndNotNewWithZeroGenerationRanks) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 2));
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(q.get()), stateBit(ALIVE, NEW, NOT_READ));

    Loan loan;
    read(q, loan);
    ASSERT_EQ(loan.count, 2);
    EXPECT_EQ(loan.field(&DDS_SampleInfo::sample_state), (std::vector<int32_t>{NOT_READ, NOT_READ}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::view_state), (std::vector<int32_t>{NEW, NEW}));
    EXPECT_EQ(loan.mask, stateBit(ALIVE, NOT_NEW, READ));
    EXPECT_EQ(q->viewState, NOT_NEW);
    ASSERT_TRUE(q.check());

    read(q, loan);
    ASSERT_EQ(loan.count, 2);
    EXPECT_EQ(loan.field(&DDS_SampleInfo::sample_state), (std::vector<int32_t>{READ, READ}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::view_state), (std::vector<int32_t>{NOT_NEW, NOT_NEW}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::generation_rank), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::absolute_generation_rank), (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(q.check());
}

// Each case selects from a queue of three samples, the first READ, the instance ALIVE and
// NOT_NEW: the sample mask picks samples, a view or instance mask that misses the instance's
// state picks nothing.
TEST(KeylessQueueReadTest, MasksSelectSamplesByStateAndTheInstanceByItsStates) {
    struct Case {
        const char *name;
        Select select;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"any", Select{}, {1, 2, 3}},
        {"read only", Select{.sampleStates = READ}, {1}},
        {"not read only", Select{.sampleStates = NOT_READ}, {2, 3}},
        {"both sample states", Select{.sampleStates = READ | NOT_READ}, {1, 2, 3}},
        {"view not new", Select{.viewStates = NOT_NEW}, {1, 2, 3}},
        {"view new misses", Select{.viewStates = NEW}, {}},
        {"alive", Select{.instanceStates = ALIVE}, {1, 2, 3}},
        {"no writers misses", Select{.instanceStates = NO_WRITERS}, {}},
        {"no sample state", Select{.sampleStates = 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeylessQueue q;
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(commitValues(q, 1, 3));
        Loan first;
        read(q, first, Select{.max = 1});
        first.finish();
        ASSERT_EQ(q->viewState, NOT_NEW);

        Loan loan;
        read(q, loan, c.select);
        EXPECT_TRUE(loan.ok);
        EXPECT_EQ(loan.status, PRES_RETCODE_OK);
        EXPECT_EQ(loan.values(), c.values);
        EXPECT_EQ(loan.infos == nullptr, c.values.empty());
        EXPECT_TRUE(q.check());
    }
}

TEST(KeylessQueueReadTest, NothingBeforeTheFirstCommitAndOnlyTheNilHandleNamesTheInstance) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    Loan loan;
    read(q, loan);
    EXPECT_TRUE(loan.ok);
    EXPECT_EQ(loan.count, 0);
    EXPECT_EQ(loan.status, PRES_RETCODE_OK);
    EXPECT_EQ(loan.mask, 0);

    ASSERT_TRUE(commitValues(q, 7, 1));
    PRESInstanceHandle valid = PRES_INSTANCE_HANDLE_NIL;
    valid.isValid = 1;
    PRESInstanceHandle nonZero = PRES_INSTANCE_HANDLE_NIL;
    nonZero.keyHash.value[15] = 1;
    for (const PRESInstanceHandle *handle : {&valid, &nonZero}) {
        PRESPsReaderQueue_readInstance(q.get(), &loan.count, &loan.status, &loan.samples, &loan.infos,
                                       &loan.token, -1, handle, ANY, ANY, ANY, &loan.mask, &loan.report);
        loan.queue = q.get();
        EXPECT_EQ(loan.count, 0);
        EXPECT_EQ(loan.status, PRES_RETCODE_OK);
        EXPECT_EQ(q->committedSampleCount, 1);
    }
    PRESPsReaderQueue_takeInstance(q.get(), &loan.count, &loan.status, &loan.samples, &loan.infos,
                                   &loan.token, -1, &PRES_INSTANCE_HANDLE_NIL, ANY, ANY, ANY, &loan.mask,
                                   &loan.report);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{7}));
    loan.finish();
    EXPECT_EQ(q->committedSampleCount, 0);
    EXPECT_TRUE(q.check());
}

// ---- sample information ----

DDS_GUID_t octetsOf(const MIGGuid &guid) {
    DDS_GUID_t octets;
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    DDS_GUID_to_octetsI(&octets, words);
    return octets;
}

bool sameOctets(const unsigned char *left, const DDS_GUID_t &right) {
    return std::memcmp(left, right.value, 16) == 0;
}

// A sample of a known writer names it, its virtual and its original writer; one without a
// known writer carries the nil publication handle and zero GUIDs. Times convert, a full fraction
// carrying into the next second, and no source time is {-1, 0}. The instance handle stays zero.
TEST(KeylessQueueReadTest, InfoCarriesTheEntrysWritersSequenceNumbersAndTimes) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    const MIGGuid writer = KeylessQueue_guid(5);
    const MIGGuid original = KeylessQueue_guid(6);
    PRESPsReaderQueueEntry *known = q.commit(1, writer);
    ASSERT_NE(known, nullptr);
    known->originalWriterGuid = original;
    known->firstSample.originalSn = REDASequenceNumber{0, 77};
    known->firstSample.sourceTimestamp = QAVClockTime{5, 0xFFFFFFFFu};
    known->firstSample.hasSourceTimestamp = 1;
    q.advance(0, 0x80000000u);
    PRESPsReaderQueueEntry *anonymous = q.commit(2, writer);
    ASSERT_NE(anonymous, nullptr);
    anonymous->writerGuidValid = 0;

    Loan loan;
    read(q, loan);
    ASSERT_EQ(loan.count, 2);
    const PRESSampleInfo &first = *loan.infos[0];
    EXPECT_EQ(first.valid_data, 1);
    EXPECT_EQ(first.source_timestamp.sec, 6);
    EXPECT_EQ(first.source_timestamp.nanosec, 0u);
    EXPECT_EQ(first.reception_time.sec, 100);
    EXPECT_EQ(first.publication_handle.is_valid, 1);
    EXPECT_EQ(first.publication_handle.length, 16u);
    EXPECT_TRUE(sameOctets(first.publication_handle.value, octetsOf(writer)));
    EXPECT_TRUE(sameOctets(first.virtual_writer_guid.value, octetsOf(writer)));
    EXPECT_TRUE(sameOctets(first.original_writer_guid.value, octetsOf(original)));
    EXPECT_EQ(first.writer_sn.low, 1u);
    EXPECT_EQ(first.virtual_sn.low, 1u);
    EXPECT_EQ(first.original_writer_sn.low, 77u);
    EXPECT_EQ(first.sample_record, &known->firstSample);
    EXPECT_EQ(std::memcmp(&first.instance_handle, &q->instanceHandle, sizeof(PRESInstanceHandle)), 0);
    EXPECT_EQ(first.instance_handle.is_valid, 0);

    const PRESSampleInfo &second = *loan.infos[1];
    EXPECT_EQ(second.source_timestamp.sec, -1);
    EXPECT_EQ(second.source_timestamp.nanosec, 0u);
    EXPECT_EQ(second.reception_time.sec, 100);
    EXPECT_EQ(second.reception_time.nanosec, 500000000u);
    EXPECT_GT(second.reception_sn.low, first.reception_sn.low);
    EXPECT_EQ(second.publication_handle.is_valid, 0);
    EXPECT_EQ(second.publication_handle.length, 16u);
    EXPECT_TRUE(sameOctets(second.publication_handle.value, DDS_GUID_t{}));
    EXPECT_TRUE(sameOctets(second.virtual_writer_guid.value, DDS_GUID_t{}));
    EXPECT_TRUE(sameOctets(second.original_writer_guid.value, DDS_GUID_t{}));
    EXPECT_TRUE(q.check());
}

// ---- read against take ----

// A take removes what it lends (the rest stays for the next call) and empties the state mask
// once nothing is left; a read leaves the samples where they were.
TEST(KeylessQueueReadTest, TakeRemovesWhatItLendsWhileReadLeavesIt) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 4));

    Loan loan;
    read(q, loan, Select{.max = 2});
    loan.finish();
    EXPECT_EQ(q->committedSampleCount, 4);
    EXPECT_EQ(q->firstUnreadEntry, q->committedHead->committedNext->committedNext);
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(q.get()),
              stateBit(ALIVE, NOT_NEW, READ) | stateBit(ALIVE, NOT_NEW, NOT_READ));

    take(q, loan, Select{.sampleStates = READ});
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(loan.mask, stateBit(ALIVE, NOT_NEW, NOT_READ));
    EXPECT_EQ(q->committedSampleCount, 2);
    ASSERT_TRUE(q.check());
    loan.finish();

    take(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::sample_state), (std::vector<int32_t>{NOT_READ, NOT_READ}));
    EXPECT_EQ(loan.mask, 0);
    EXPECT_EQ(q->committedHead, nullptr);
    ASSERT_TRUE(q.check());
    loan.finish();
    EXPECT_EQ(q->allocatedSampleCount, 0);
    EXPECT_TRUE(q.check());
}

// A sample held by a read's loan is lent again by a take; it leaves the queue at once but is
// freed only when both loans ended, in either order.
TEST(KeylessQueueReadTest, SampleReadThenTakenIsFreedOnlyAfterBothFinishes) {
    for (bool readFinishesFirst : {true, false}) {
        SCOPED_TRACE(readFinishesFirst ? "read finishes first" : "take finishes first");
        KeylessQueue q;
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(commitValues(q, 5, 1));
        Loan readLoan;
        read(q, readLoan);
        Loan takeLoan;
        take(q, takeLoan);
        ASSERT_EQ(takeLoan.values(), (std::vector<int32_t>{5}));
        EXPECT_EQ(takeLoan.samples[0], readLoan.samples[0]);
        EXPECT_EQ(q->committedSampleCount, 0);
        EXPECT_EQ(q->loanedSampleCount, 2);
        ASSERT_TRUE(q.check());

        Loan &firstDone = readFinishesFirst ? readLoan : takeLoan;
        Loan &lastDone = readFinishesFirst ? takeLoan : readLoan;
        firstDone.finish();
        EXPECT_EQ(q->allocatedSampleCount, 1);
        EXPECT_EQ(q.endpoint.lent, 1);
        ASSERT_TRUE(q.check());
        lastDone.finish();
        EXPECT_EQ(q->allocatedSampleCount, 0);
        EXPECT_EQ(q.endpoint.lent, 0);
        EXPECT_EQ(q->loanedSampleCount, 0);
        EXPECT_TRUE(q.check());
    }
}

// ---- the NO_WRITERS placeholder ----

// With no sample left, the instance's NO_WRITERS state is one info without data: NOT_READ, then
// READ, and a take consumes it. It names the writer whose departure made it.
TEST(KeylessQueueReadTest, PlaceholderShowsNoDataNotReadThenReadAndIsRemovedByTake) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    const MIGGuid writer = KeylessQueue_guid(3);
    ASSERT_NE(q.commit(1, writer), nullptr);
    Loan loan;
    take(q, loan);
    loan.finish();
    q.loseLastWriter(writer);
    ASSERT_TRUE(q.check());
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(q.get()), stateBit(NO_WRITERS, NOT_NEW, NOT_READ));

    read(q, loan);
    ASSERT_EQ(loan.count, 1);
    const PRESSampleInfo &info = *loan.infos[0];
    EXPECT_EQ(info.valid_data, 0);
    EXPECT_EQ(info.sample_state, NOT_READ);
    EXPECT_EQ(info.instance_state, NO_WRITERS);
    EXPECT_EQ(info.sample_rank, 0);
    EXPECT_EQ(info.source_timestamp.sec, -1);
    EXPECT_EQ(info.writer_sn.high, -1);
    EXPECT_EQ(info.virtual_sn.high, -1);
    EXPECT_EQ(info.sample_record, nullptr);
    EXPECT_EQ(loan.samples[0], q->sharedSample);
    EXPECT_EQ(info.publication_handle.is_valid, 1);
    DDS_GUID_t octets;
    const uint32_t words[4] = {writer.prefix.hostId, writer.prefix.appId, writer.prefix.instanceId,
                               writer.objectId};
    DDS_GUID_to_octetsI(&octets, words);
    EXPECT_EQ(std::memcmp(info.publication_handle.value, octets.value, 16), 0);
    EXPECT_EQ(std::memcmp(info.original_writer_guid.value, octets.value, 16), 0);
    EXPECT_EQ(loan.mask, stateBit(NO_WRITERS, NOT_NEW, READ));
    ASSERT_TRUE(q.check());

    read(q, loan);
    ASSERT_EQ(loan.count, 1);
    EXPECT_EQ(loan.infos[0]->sample_state, READ);
    EXPECT_EQ(loan.infos[0]->valid_data, 0);

    take(q, loan);
    ASSERT_EQ(loan.count, 1);
    EXPECT_EQ(loan.infos[0]->valid_data, 0);
    EXPECT_EQ(loan.mask, 0);
    EXPECT_EQ(q->placeholderPending, 0);
    EXPECT_EQ(q->placeholderGuidValid, 0);
    ASSERT_TRUE(q.check());

    read(q, loan);
    EXPECT_EQ(loan.count, 0);
    EXPECT_EQ(q->instanceState, NO_WRITERS);
    EXPECT_TRUE(q.check());
}

// The placeholder follows the samples of the instance that is NO_WRITERS; a writer that comes
// back consumes it and starts a generation: the old samples rank 1 behind the new one.
TEST(KeylessQueueReadTest, PlaceholderFollowsSamplesAndAReturningWriterStartsAGeneration) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 2));
    q.loseLastWriter();
    Loan loan;
    read(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{1, 2, -1}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::sample_rank), (std::vector<int32_t>{2, 1, 0}));
    loan.finish();

    ASSERT_TRUE(commitValues(q, 3, 1));
    EXPECT_EQ(q->placeholderPending, 0);
    read(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::absolute_generation_rank), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::generation_rank), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(loan.field(&DDS_SampleInfo::instance_state), (std::vector<int32_t>{ALIVE, ALIVE, ALIVE}));
    EXPECT_TRUE(q.check());
}

// ---- loans and expiry ----

// An entry whose lifespan ended is not lent and leaves with the call; one that ends while lent
// leaves at finish.
TEST(KeylessQueueReadTest, ExpiredEntriesLeaveOnReadAndOnFinish) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_NE(q.commit(1, KeylessQueue_guid(1), QAVClockTime{1, 0}), nullptr);
    ASSERT_NE(q.commit(2), nullptr);
    q.advance(1);

    Loan loan;
    read(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{2}));
    EXPECT_EQ(q->committedSampleCount, 1);
    ASSERT_TRUE(q.check());
    loan.finish();

    ASSERT_NE(q.commit(3, KeylessQueue_guid(1), QAVClockTime{1, 0}), nullptr);
    read(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{2, 3}));
    q.advance(2);
    loan.finish();
    EXPECT_EQ(q->committedSampleCount, 1);
    EXPECT_EQ(q->allocatedSampleCount, 1);
    EXPECT_TRUE(q.check());
}

// ---- durable consumption ----

// Finish writes how far each virtual writer was consumed, not how far it was received; a sample
// is written once, however often it is lent again.
TEST(KeylessQueueReadTest, FinishWritesTheConsumedSequenceNumberOncePerSample) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    const unsigned char key[16] = {0xe1, 1};
    const PRESReaderQueueVirtualWriterListProperty property = {{1, -1, -1}, 1, 1, 0, 0, {30, 0}};
    PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(
        key, &property, reinterpret_cast<PRESOdbcDatabaseConnection *>(uintptr_t{0xe1}));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(q->virtualWriterList, nullptr);
    q->virtualWriterList = list;  // the queue's delete frees it
    const MIGGuid writer = KeylessQueue_guid(2);
    PRESReaderQueueVirtualWriter *record = PRESReaderQueueVirtualWriterList_assertEntry(list, &writer, 1);
    ASSERT_NE(record, nullptr);
    for (int32_t value = 1; value <= 3; ++value) {
        PRESPsReaderQueueEntry *entry = q.commit(value, writer);
        ASSERT_NE(entry, nullptr);
        entry->virtualWriterRecord = record;
        entry->firstSample.originalSn = REDASequenceNumber{0, (uint32_t)value};
    }
    record->lastSn = REDASequenceNumber{0, 3};

    const auto stored = [&]() {
        PRESReaderQueueVirtualWriter row{};
        row.virtualWriterGuid = writer;
        row.instanceKey = record->instanceKey;
        int found = 0;
        PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(list, &row, &found);
        return found ? (int32_t)row.lastSn.low : -1;
    };
    Loan loan;
    read(q, loan, Select{.max = 2});
    loan.finish();
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(record->lastPersistedSn.low, 2u);
    EXPECT_EQ(record->lastSn.low, 3u);

    // Rewind what was written: samples 1 and 2 were written already and are not written again.
    record->lastPersistedSn = REDASequenceNumber{0, 0};
    read(q, loan, Select{.max = 2});
    loan.finish();
    EXPECT_EQ(record->lastPersistedSn.low, 0u);
    read(q, loan);
    loan.finish();
    EXPECT_EQ(stored(), 3);
    EXPECT_TRUE(q.check());
}

// ---- limits and failures ----

// Without infos the call stops: what was lent so far is returned with out-of-resources. Without
// arrays it fails and holds nothing.
TEST(KeylessQueueReadTest, ExhaustedInfosStopTheCallAndExhaustedArraysFailIt) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.infos = PRESReaderQueueAllocation{2, 2, 1};
    p.outstandingReads = PRESReaderQueueAllocation{1, 1, 1};
    KeylessQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 3));

    Loan loan;
    take(q, loan);
    EXPECT_TRUE(loan.ok);
    EXPECT_EQ(loan.status, PRES_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(q->committedSampleCount, 1);
    ASSERT_TRUE(q.check());

    Loan second;
    read(q, second);  // the first loan holds both arrays of the pool
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.status, PRES_RETCODE_ERROR);
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(second.samples, nullptr);
    EXPECT_EQ(q->firstUnreadEntry, q->committedHead);
    ASSERT_TRUE(q.check());
    loan.finish();
    read(q, second);
    EXPECT_EQ(second.values(), (std::vector<int32_t>{3}));
    EXPECT_TRUE(q.check());
}

// ---- query slots ----

bool evenValue(void *, void *, void *, const void *sample) {
    return static_cast<const Pair *>(sample)->value % 2 == 0;
}

// A slot's read lends its members only and moves its counts from NOT_READ to READ, reporting
// the slot; a take empties it.
TEST(KeylessQueueReadTest, QuerySlotLendsItsMembersAndReportsItsCounts) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.maxQueryConditionFilters = 2;
    KeylessQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 4));
    PRESQuerySlotChanges setUp{};
    PRESPsReaderQueue_setQueryCondition(q.get(), 1, nullptr, nullptr, evenValue, nullptr, nullptr, 0, &setUp);
    ASSERT_EQ(q->querySlots[1].unreadCount, 2);
    ASSERT_TRUE(q.check());

    Loan loan;
    read(q, loan, Select{.slot = 1});
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(q->querySlots[1].readCount, 2);
    EXPECT_EQ(q->querySlots[1].unreadCount, 0);
    EXPECT_EQ(loan.report.mask, 1u << 1);
    EXPECT_EQ(loan.report.states[1], stateBit(ALIVE, NOT_NEW, READ));
    ASSERT_TRUE(q.check());
    loan.finish();

    take(q, loan, Select{.slot = 1});
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(q->querySlots[1].readCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&q->querySlots[1].members), 0);
    EXPECT_EQ(loan.report.states[1], 0);
    ASSERT_TRUE(q.check());
    loan.finish();

    read(q, loan);
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(q.check());
}

// Reading outside the slot ends the NEW view: the slot's counts do not move, yet its mask does,
// so the slot is reported with its new mask.
TEST(KeylessQueueReadTest, ViewLeavingNewReportsTheSlotsWhoseCountsStayed) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.maxQueryConditionFilters = 1;
    KeylessQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(commitValues(q, 1, 2));
    PRESQuerySlotChanges setUp{};
    PRESPsReaderQueue_setQueryCondition(q.get(), 0, nullptr, nullptr, evenValue, nullptr, nullptr, 0, &setUp);
    ASSERT_EQ(setUp.states[0], stateBit(ALIVE, NEW, NOT_READ));

    Loan loan;
    read(q, loan, Select{.max = 1});
    ASSERT_EQ(loan.values(), (std::vector<int32_t>{1}));
    EXPECT_EQ(q->querySlots[0].unreadCount, 1);
    EXPECT_EQ(loan.report.mask, 1u);
    EXPECT_EQ(loan.report.states[0], stateBit(ALIVE, NOT_NEW, NOT_READ));
    EXPECT_TRUE(q.check());
}

// A slot without members still shows the placeholder, which counts in every slot: read moves it
// to the slot's READ side, take consumes it there too.
TEST(KeylessQueueReadTest, QuerySlotWithoutMembersLendsThePlaceholder) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.maxQueryConditionFilters = 1;
    KeylessQueue q(&p);
    ASSERT_NE(q.get(), nullptr);
    PRESQuerySlotChanges setUp{};
    PRESPsReaderQueue_setQueryCondition(q.get(), 0, nullptr, nullptr, evenValue, nullptr, nullptr, 0, &setUp);
    ASSERT_TRUE(commitValues(q, 1, 1));
    q.loseLastWriter();
    ASSERT_EQ(REDAInlineList_getSize(&q->querySlots[0].members), 0);
    ASSERT_EQ(q->querySlots[0].unreadCount, 1);

    Loan loan;
    read(q, loan, Select{.slot = 0});
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{-1}));
    EXPECT_EQ(q->querySlots[0].readCount, 1);
    EXPECT_EQ(q->querySlots[0].unreadCount, 0);
    EXPECT_EQ(loan.report.states[0], stateBit(NO_WRITERS, NOT_NEW, READ));
    ASSERT_TRUE(q.check());

    take(q, loan, Select{.slot = 0});
    EXPECT_EQ(loan.values(), (std::vector<int32_t>{-1}));
    EXPECT_EQ(q->placeholderPending, 0);
    EXPECT_EQ(q->querySlots[0].readCount, 0);
    EXPECT_EQ(loan.report.states[0], 0);
    EXPECT_EQ(q->committedSampleCount, 1) << "the sample outside the slot stays";
    EXPECT_TRUE(q.check());
}

// ---- one sample copied out ----

int copyPair(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<Pair *>(destination) = *static_cast<const Pair *>(source);
    return 1;
}

TEST(KeylessQueueReadTest, NextSampleCopiesOneUnreadSampleAndLendsNothing) {
    KeylessQueue q;
    ASSERT_NE(q.get(), nullptr);
    q.plugin.copySample = copyPair;
    ASSERT_TRUE(commitValues(q, 1, 2));
    Pair out{-1, -1};
    DDS_SampleInfo info{};
    int found = 0;
    PRESReaderStateMask mask = 0;

    ASSERT_TRUE(PRESPsReaderQueue_readNextSample(q.get(), &found, &out, &info, &mask, nullptr));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out.value, 1);
    EXPECT_EQ(info.sample_state, NOT_READ);
    EXPECT_EQ(q->committedSampleCount, 2);
    ASSERT_TRUE(PRESPsReaderQueue_takeNextSample(q.get(), &found, &out, &info, &mask, nullptr));
    EXPECT_EQ(out.value, 2);
    EXPECT_EQ(q->committedSampleCount, 1);
    EXPECT_EQ(q->loanedSampleCount, 0);
    EXPECT_EQ(mask, stateBit(ALIVE, NOT_NEW, READ));
    ASSERT_TRUE(q.check());

    ASSERT_TRUE(PRESPsReaderQueue_takeNextSample(q.get(), &found, &out, &info, &mask, nullptr));
    EXPECT_EQ(found, 0) << "only READ samples are left";
    EXPECT_EQ(out.value, 2);

    // The placeholder is the only unread item: found, the destination sample untouched.
    q.loseLastWriter();
    out = Pair{-1, -1};
    ASSERT_TRUE(PRESPsReaderQueue_readNextSample(q.get(), &found, &out, &info, &mask, nullptr));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(info.valid_data, 0);
    EXPECT_EQ(info.instance_state, NO_WRITERS);
    EXPECT_EQ(out.value, -1);
    EXPECT_TRUE(q.check());

    // A copy that fails gives the loan back and 0.
    ASSERT_TRUE(commitValues(q, 9, 1));
    q.plugin.copySample = nullptr;
    EXPECT_FALSE(PRESPsReaderQueue_takeNextSample(q.get(), &found, &out, &info, &mask, nullptr));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(q->loanedSampleCount, 0);
    EXPECT_TRUE(q.check());
}

}  // namespace
}  // namespace prestest
