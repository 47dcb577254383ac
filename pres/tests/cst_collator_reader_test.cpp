// Reading and taking through keyed readers of a real service: samples added to a reader's real
// collator inside its record are lent by read and take with their infos, the loans come back
// through finish, the reader's data-available statuses and read conditions follow, and the
// keys and handles of instances go both ways. The collator's counts are checked after each step.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/service/ps_status.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/ps_reader_fixture.h"

namespace prestest {
namespace {

int32_t idOf(const DDS_InstanceHandle_t &handle) {
    return handle.value[3];  // Pair's key hash holds the id in octet 3
}

class CstCollatorReaderTest : public PsReaderTest {
protected:
    static PairEndpoint *endpointOf(PRESLocalEndpoint *reader) {
        return static_cast<PairEndpoint *>(readerRecord(reader)->endpointData);
    }
    PRESPsReaderProperty depth(int32_t samplesPerInstance) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.history.depth = samplesPerInstance;
        return property;
    }
};

// Two instances read together: per instance the ranks count down to the last sample, the infos
// show the states before the read, a sample without a source time shows {-1, 0}; a second read
// shows them READ and the instances NOT_NEW.
TEST_F(CstCollatorReaderTest, ALoanRanksEachInstancesSamplesAndShowsTheStatesBeforeTheRead) {
    PRESLocalEndpoint *reader = keyedReader(depth(3));
    ASSERT_NE(reader, nullptr);
    const QAVClockTime half = {5, 0x80000000u};
    ASSERT_TRUE(add(reader, 1, 10));
    ASSERT_TRUE(add(reader, 2, 20, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &half));
    ASSERT_TRUE(add(reader, 1, 11));
    ASSERT_TRUE(add(reader, 1, 12));
    ASSERT_TRUE(collatorConsistent(reader));

    Loan loan;
    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 4);
    EXPECT_EQ(loan.token, 4);
    std::map<int32_t, std::vector<int32_t>> ranks;
    for (int32_t i = 0; i < loan.count; ++i) {
        const PRESSampleInfo &info = *loan.infos[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(idOf(info.instance_handle), loan.sample(i).id);
        EXPECT_EQ(info.valid_data, 1);
        EXPECT_EQ(info.sample_state, PRES_NOT_READ_SAMPLE_STATE);
        EXPECT_EQ(info.view_state, PRES_NEW_VIEW_STATE);
        EXPECT_EQ(info.instance_state, PRES_ALIVE_INSTANCE_STATE);
        EXPECT_EQ(info.publication_handle.is_valid, 0) << "no remote writer sent it";
        if (loan.sample(i).id == 1) {
            EXPECT_EQ(info.source_timestamp.sec, -1);
            EXPECT_EQ(info.source_timestamp.nanosec, 0u);
        } else {
            EXPECT_EQ(info.source_timestamp.sec, 5);
            EXPECT_EQ(info.source_timestamp.nanosec, 500000000u);
        }
        ranks[loan.sample(i).id].push_back(info.sample_rank);
    }
    EXPECT_EQ(ranks[1], (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(ranks[2], (std::vector<int32_t>{0}));
    loan.finish();
    ASSERT_TRUE(collatorConsistent(reader));

    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 4);
    for (int32_t i = 0; i < loan.count; ++i) {
        EXPECT_EQ(loan.infos[i]->sample_state, PRES_READ_SAMPLE_STATE);
        EXPECT_EQ(loan.infos[i]->view_state, PRES_NOT_NEW_VIEW_STATE);
    }
    loan.finish();
    EXPECT_TRUE(collatorConsistent(reader));
}

// A read or take that succeeds clears data available on the reader and data on readers on its
// subscriber, flags and status bits, even when samples are left; finish leaves them; the next
// arrival raises them again.
TEST_F(CstCollatorReaderTest, ReadAndTakeClearTheDataAvailableStatusesFinishLeavesThem) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    PRESPsReader *h = handle(reader);
    auto raised = [&] {
        return h->dataAvailablePending == 1 && h->group->dataOnReadersPending == 1 &&
               (h->statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE) != 0 &&
               (h->group->statusCondition.changedStatuses & PRES_STATUS_DATA_ON_READERS) != 0;
    };
    auto cleared = [&] {
        return h->dataAvailablePending == 0 && h->group->dataOnReadersPending == 0 &&
               (h->statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE) == 0 &&
               (h->group->statusCondition.changedStatuses & PRES_STATUS_DATA_ON_READERS) == 0;
    };
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "take" : "read");
        ASSERT_TRUE(add(reader, 1));
        ASSERT_TRUE(add(reader, 2));
        ASSERT_TRUE(raised());
        Loan loan;
        ASSERT_TRUE(readOrTake(take, reader, &loan, 1));
        EXPECT_EQ(loan.count, 1);
        EXPECT_TRUE(cleared());
        ASSERT_TRUE(add(reader, 3));
        loan.finish();
        EXPECT_TRUE(raised()) << "finishing is no read";
        ASSERT_TRUE(readOrTake(true, reader, &loan));
        EXPECT_TRUE(cleared());
        loan.finish();
        EXPECT_TRUE(collatorConsistent(reader));
    }
}

// A read condition of NOT_READ samples is false on an empty queue, true once a sample arrives,
// false again once the sample is read; one of NEW instances is false at the latest once the
// loan that made them NOT_NEW is back.
TEST_F(CstCollatorReaderTest, ReadConditionsFollowArrivalReadTakeAndFinish) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    PRESCondition *unread = PRESPsReader_createReadCondition(handle(reader), PRES_NOT_READ_SAMPLE_STATE,
                                                             PRES_ANY_STATE, PRES_ANY_STATE, worker());
    PRESCondition *fresh = PRESPsReader_createReadCondition(handle(reader), PRES_ANY_STATE,
                                                            PRES_NEW_VIEW_STATE, PRES_ANY_STATE, worker());
    ASSERT_NE(unread, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(unread->triggerValue, 0);

    ASSERT_TRUE(add(reader, 1));
    EXPECT_EQ(unread->triggerValue, 1);
    EXPECT_EQ(fresh->triggerValue, 1);
    Loan loan;
    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 1);
    EXPECT_EQ(unread->triggerValue, 0);
    loan.finish();
    EXPECT_EQ(fresh->triggerValue, 0);

    ASSERT_TRUE(add(reader, 2));
    EXPECT_EQ(unread->triggerValue, 1);
    ASSERT_TRUE(readOrTake(true, reader, &loan));
    EXPECT_EQ(unread->triggerValue, 0);
    loan.finish();
    const PRESPsServiceReaderRW *record = readerRecord(reader);
    EXPECT_EQ(record->readTrigger.triggered, record->readTrigger.stateMask & record->readTrigger.unionMask);
    EXPECT_TRUE(collatorConsistent(reader));
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), unread, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), fresh, worker()), PRES_RETCODE_OK);
}

// Samples that expire while lent leave the queue when their loan comes back: the conditions
// follow what finish reports.
TEST_F(CstCollatorReaderTest, FinishReportsWhatExpiredWhileLent) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.autopurgeDisposedSamplesDelay = {5, 0};
    PRESLocalEndpoint *reader = keyedReader(property);
    ASSERT_NE(reader, nullptr);
    f.base.testClock.set(1000);
    ASSERT_TRUE(add(reader, 1));
    ASSERT_TRUE(add(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    PRESCondition *disposed = PRESPsReader_createReadCondition(
        handle(reader), PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, worker());
    ASSERT_NE(disposed, nullptr);
    Loan loan;
    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 2);
    EXPECT_EQ(disposed->triggerValue, 1) << "read, the samples are still there";
    f.base.testClock.set(1006);
    loan.finish();
    EXPECT_EQ(readerRecord(reader)->readTrigger.stateMask, 0);
    EXPECT_EQ(disposed->triggerValue, 0);
    EXPECT_TRUE(collatorConsistent(reader));
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), disposed, worker()), PRES_RETCODE_OK);
}

// A sample lent by a read and then taken leaves the queue at once but stays whole until the last
// of its two loans is back: only then does its user sample go back to the type.
TEST_F(CstCollatorReaderTest, FinishFreesWhatATakeOfALentSampleOnlyWithdrew) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 1, 42));
    const PRESCstReaderCollator *collator = readerRecord(reader)->collator;
    Loan read;
    Loan take;
    ASSERT_TRUE(readOrTake(false, reader, &read));
    ASSERT_TRUE(readOrTake(true, reader, &take));
    ASSERT_EQ(read.count, 1);
    ASSERT_EQ(take.count, 1);
    EXPECT_EQ(read.samples[0], take.samples[0]);
    EXPECT_EQ(collator->visibleEntryCount, 0);
    EXPECT_EQ(endpointOf(reader)->lent, 1);
    EXPECT_TRUE(collatorConsistent(reader));

    take.finish();
    EXPECT_EQ(endpointOf(reader)->lent, 1);
    EXPECT_EQ(read.sample(0).value, 42);
    read.finish();
    EXPECT_EQ(endpointOf(reader)->lent, 0);
    EXPECT_EQ(collator->loanedSamples, 0);
    EXPECT_TRUE(collatorConsistent(reader));
}

// What fails, fails whole: nothing lent, the reason given, the line logged.
TEST_F(CstCollatorReaderTest, RefusedCallsLendNothingAndSayWhy) {
    PRESLocalEndpoint *reader = keyedReader();
    PRESLocalEndpoint *other = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(add(reader, 1));
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);

    // A created reader that is not enabled.
    const PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *created = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(created, nullptr);
    Loan loan;
    EXPECT_FALSE(readOrTake(false, created, &loan));
    EXPECT_EQ(loan.count, 0);
    EXPECT_EQ(loan.samples, nullptr);
    EXPECT_TRUE(capture.contains("PRESPsReader_readI:pres psReader already destroyed\n")) << capture.text();
    char destination[sizeof(Pair)];
    EXPECT_FALSE(
        PRESPsReader_copyToSampleArray(handle(created), destination, nullptr, sizeof(Pair), 0, worker()));
    EXPECT_TRUE(capture.contains("PRESPsReader_copyToSampleArray:!endpoint not enabled\n")) << capture.text();

    // A condition of another reader.
    PRESCondition *foreign = PRESPsReader_createReadCondition(handle(other), PRES_ANY_STATE, PRES_ANY_STATE,
                                                              PRES_ANY_STATE, worker());
    ASSERT_NE(foreign, nullptr);
    int32_t failReason = 0;
    EXPECT_FALSE(PRESPsReader_readWCondition(handle(reader), &failReason, &loan.samples, &loan.count,
                                             &loan.infos, &loan.token, -1, foreign, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
    EXPECT_EQ(loan.count, 0);
    EXPECT_TRUE(capture.contains("PRESPsReader_readWCondition:!precondition: reader not owner\n"));
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), foreign, worker()),
              PRES_RETCODE_READER_PRECONDITION_NOT_MET);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(other), foreign, worker()), PRES_RETCODE_OK);

    // An instance the queue does not hold.
    PRESInstanceHandle unknown = PRES_INSTANCE_HANDLE_NIL;
    unknown.keyHash = CstCollator_keyHash(9);
    unknown.isValid = 1;
    int32_t detail = 0;
    loan.reader = handle(reader);
    loan.worker = worker();
    EXPECT_FALSE(PRESPsReader_takeInstance(handle(reader), &failReason, &detail, &loan.samples, &loan.count,
                                           &loan.infos, &loan.token, -1, &unknown, PRES_ANY_STATE,
                                           PRES_ANY_STATE, PRES_ANY_STATE, worker()));
    EXPECT_EQ(detail, PRES_RETCODE_NO_INSTANCE);
    EXPECT_TRUE(capture.contains("PRESPsReader_takeInstance:collator no such instance\n")) << capture.text();
    EXPECT_EQ(loan.count, 0);

    // The sample is still there, unread.
    ASSERT_TRUE(readOrTake(true, reader, &loan));
    ASSERT_EQ(loan.count, 1);
    EXPECT_EQ(loan.infos[0]->sample_state, PRES_NOT_READ_SAMPLE_STATE);
    loan.finish();
    EXPECT_TRUE(collatorConsistent(reader));
}

// Copies go through the type's copy, one element size apart; the first that fails ends the call
// with the earlier ones made.
int g_copies = 0;
int PsReader_copyFailingThird(PRESTypePluginEndpointData, void *destination, const void *source) {
    if (++g_copies == 3) {
        return 0;
    }
    *static_cast<Pair *>(destination) = *static_cast<const Pair *>(source);
    return 1;
}

TEST_F(CstCollatorReaderTest, CopyToSampleArrayCopiesUntilACopyFails) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    for (int32_t id = 1; id <= 4; ++id) {
        ASSERT_TRUE(add(reader, id, id * 10));
    }
    Loan loan;
    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 4);
    Pair copies[4] = {};
    EXPECT_TRUE(
        PRESPsReader_copyToSampleArray(handle(reader), copies, loan.samples, sizeof(Pair), 0, worker()));
    EXPECT_EQ(copies[0].id, 0) << "count 0 copies nothing";

    auto *plugin = const_cast<PRESTypePlugin *>(readerRecord(reader)->typePlugin);
    ScopedValue copy(plugin->copySample, PsReader_copyFailingThird);
    g_copies = 0;
    EXPECT_FALSE(
        PRESPsReader_copyToSampleArray(handle(reader), copies, loan.samples, sizeof(Pair), 4, worker()));
    EXPECT_EQ(copies[0].value, loan.sample(0).value);
    EXPECT_EQ(copies[1].value, loan.sample(1).value);
    EXPECT_EQ(copies[2].id, 0);
    EXPECT_EQ(g_copies, 3);
}

// One unread sample copied out with its info, nothing left lent; none left: found 0.
TEST_F(CstCollatorReaderTest, NextSampleCopiesOneUnreadSampleAndEndsItsLoanAtOnce) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 7, 70));
    ASSERT_TRUE(add(reader, 8, 80));
    Pair sample = {};
    DDS_SampleInfo info = {};
    int found = 0;
    ASSERT_TRUE(PRESPsReader_readNextSample(handle(reader), &found, &sample, &info, worker()));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(idOf(info.instance_handle), sample.id);
    EXPECT_EQ(info.sample_state, PRES_NOT_READ_SAMPLE_STATE);
    EXPECT_EQ(readerRecord(reader)->collator->loanedSamples, 0);
    const int32_t firstId = sample.id;
    ASSERT_TRUE(PRESPsReader_takeNextSample(handle(reader), &found, &sample, &info, worker()));
    EXPECT_EQ(found, 1);
    EXPECT_NE(sample.id, firstId) << "only NOT_READ samples";
    ASSERT_TRUE(PRESPsReader_takeNextSample(handle(reader), &found, &sample, &info, worker()));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(collatorConsistent(reader));
}

// From the nil handle, each call reads the samples of the next instance that has any, until
// none is left.
TEST_F(CstCollatorReaderTest, NextInstanceReadsVisitEachInstanceOnce) {
    PRESLocalEndpoint *reader = keyedReader(depth(2));
    ASSERT_NE(reader, nullptr);
    for (int32_t id : {3, 1, 2, 1}) {
        ASSERT_TRUE(add(reader, id));
    }
    std::vector<int32_t> visited;
    PRESInstanceHandle previous = PRES_INSTANCE_HANDLE_NIL;
    for (int round = 0; round < 5; ++round) {
        Loan loan;
        loan.reader = handle(reader);
        loan.worker = worker();
        ASSERT_TRUE(PRESPsReader_readNextInstance(handle(reader), nullptr, &loan.samples, &loan.count,
                                                  &loan.infos, &loan.token, -1, &previous, PRES_ANY_STATE,
                                                  PRES_ANY_STATE, PRES_ANY_STATE, worker()));
        if (loan.count == 0) {
            break;
        }
        visited.push_back(idOf(loan.infos[0]->instance_handle));
        for (int32_t i = 0; i < loan.count; ++i) {
            EXPECT_EQ(loan.infos[i]->instance_handle.value[3], visited.back());
        }
        previous = DDS_InstanceHandle_to_presentationI(loan.infos[0]->instance_handle);
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 3}));
}

// The instance of a key: its handle from the key, the key from its handle; none gives the nil
// handle, or NO_INSTANCE.
TEST_F(CstCollatorReaderTest, LookupAndKeyGoBothWaysForAUserKey) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 5, 50));
    const Pair key = {5, 0};
    PRESInstanceHandle instance = {};
    PRESPsReader_lookupInstance(handle(reader), &key, &instance, worker());
    EXPECT_EQ(instance.isValid, 1);
    EXPECT_EQ(idOf(DDS_InstanceHandle_from_presentationI(instance)), 5);
    Pair holder = {-1, -1};
    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsReader_getReaderKey(handle(reader), &failReason, &holder, &instance, worker()));
    EXPECT_EQ(holder.id, 5);

    const Pair absent = {6, 0};
    PRESPsReader_lookupInstance(handle(reader), &absent, &instance, worker());
    EXPECT_EQ(instance.isValid, 0);
    EXPECT_EQ(instance.keyHash.length, 16u);
    instance.keyHash = CstCollator_keyHash(6);
    instance.isValid = 1;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
    EXPECT_FALSE(PRESPsReader_getReaderKey(handle(reader), &failReason, &holder, &instance, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_NO_INSTANCE);
    EXPECT_TRUE(capture.contains("PRESPsReader_getReaderKey:!collator getKey no instance\n"))
        << capture.text();
}

// A reader's changed lifecycle reaches its collator, which purges what the new delays make due
// at once; its conditions follow.
TEST_F(CstCollatorReaderTest, ALifecycleChangePurgesAtOnceAndTheConditionsFollow) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 1));
    ASSERT_TRUE(add(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    PRESCondition *disposed = PRESPsReader_createReadCondition(
        handle(reader), PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, worker());
    ASSERT_NE(disposed, nullptr);
    EXPECT_EQ(disposed->triggerValue, 1);
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.autopurgeDisposedSamplesDelay = {0, 0};
    ASSERT_TRUE(table()->setLocalEndpointProperty(table(), nullptr, reader, &property, worker()));
    EXPECT_EQ(readerRecord(reader)->readTrigger.stateMask, 0);
    EXPECT_EQ(disposed->triggerValue, 0);
    EXPECT_EQ(readerRecord(reader)->collator->instanceCount, 0);
    EXPECT_TRUE(collatorConsistent(reader));
}

// Key kind 1: the key is the instance's key hash with the octets of each 32-bit word reversed,
// whatever the machine's byte order.
class CstCollatorGuidKeyReaderTest : public CstCollatorReaderTest {
protected:
    void configure() override {
        PsReader_usePairPlugin(&plugin);
        plugin.getKeyKind = Pair_queuePlugin(PRES_TYPEPLUGIN_GUID_KEY).getKeyKind;
    }
};

TEST_F(CstCollatorGuidKeyReaderTest, TheKeyIsTheKeyHashWithEachWordsOctetsReversed) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 0x2A, 1));
    // Pair's key hash of id 0x2A: octet 3 holds it; the key holds it in octet 0.
    const unsigned char key[16] = {0x2A};
    PRESInstanceHandle instance = {};
    PRESPsReader_lookupInstance(handle(reader), key, &instance, worker());
    ASSERT_EQ(instance.isValid, 1);
    EXPECT_EQ(memcmp(instance.keyHash.value, CstCollator_keyHash(0x2A).value, 16), 0);
    unsigned char back[16];
    memset(back, 0xEE, sizeof(back));
    ASSERT_TRUE(PRESPsReader_getReaderKey(handle(reader), nullptr, back, &instance, worker()));
    EXPECT_EQ(memcmp(back, key, 16), 0);

    const unsigned char unreversed[16] = {0, 0, 0, 0x2A};
    PRESPsReader_lookupInstance(handle(reader), unreversed, &instance, worker());
    EXPECT_EQ(instance.isValid, 0);
}

}  // namespace
}  // namespace prestest
