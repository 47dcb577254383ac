// Read and query conditions of keyed readers of a real service, over their real collators: query
// slots shared by equal queries and limited by max_query_condition_filters, triggers that follow
// the states the collator reports (marked on arrival and fired after the listeners, a pulse when
// the samples went meanwhile), new query parameters, conditions made before the reader is
// enabled, and the conditions' deletion.
//
// The queries are of a filter class "TestFilter" registered with the participant: a sample passes
// when its value is the first parameter; a parameter "bad" does not compile (error 7).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_waitset_fixture.h"

namespace prestest {
namespace {

constexpr int32_t TEST_FILTER_COMPILE_ERROR = 7;
int g_compiledFilters = 0;  // compiled and not yet finalized

void *TestFilter_compile(void *, void *, const char *, const char **parameters, int32_t count, void *, void *,
                         int32_t *error) {
    if (count < 1 || strcmp(parameters[0], "bad") == 0) {
        *error = TEST_FILTER_COMPILE_ERROR;
        return nullptr;
    }
    *error = 0;
    ++g_compiledFilters;
    return new int32_t(atoi(parameters[0]));
}
bool TestFilter_evaluate(void *, void *, void *handle, const void *sample) {
    return static_cast<const Pair *>(sample)->value == *static_cast<int32_t *>(handle);
}
bool TestFilter_evaluateOnSerialized(void *, void *, void *, const void *) {
    return false;
}
void TestFilter_finalize(void *, void *, void *handle) {
    --g_compiledFilters;
    delete static_cast<int32_t *>(handle);
}

// A parameter buffer as the layer above hands it over: the pointers, then the strings, in one
// aligned heap buffer that the reader takes over.
char **parameters(const std::vector<std::string> &values) {
    size_t size = values.size() * sizeof(char *);
    for (const std::string &value : values) {
        size += value.size() + 1;
    }
    void *buffer = nullptr;
    if (QAVOsapiHeap_allocateBufferAligned(&buffer, size, 8) == nullptr) {
        return nullptr;
    }
    auto **pointers = static_cast<char **>(buffer);
    char *text = reinterpret_cast<char *>(pointers + values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        pointers[i] = text;
        memcpy(text, values[i].c_str(), values[i].size() + 1);
        text += values[i].size() + 1;
    }
    return pointers;
}

// The user objects the layer above gets for its conditions, finalized through the service.
std::vector<void *> g_finalizedUserObjects;
void CstCollatorCondition_finalize(void *, void *userObject, REDAWorker *) {
    g_finalizedUserObjects.push_back(userObject);
}

class CstCollatorConditionTest : public PsReaderTest {
protected:
    void configure() override {
        PsReaderTest::configure();
        f.property.userObject[PRES_PS_SERVICE_USER_OBJECT_READ_CONDITION] = {24, 8};
        f.finalizeCallbacks.condition = {CstCollatorCondition_finalize, nullptr};
    }
    void SetUp() override {
        PsReaderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_compiledFilters = 0;
        g_finalizedUserObjects.clear();
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(
            f.participant, nullptr, "TestFilter", TestFilter_compile, TestFilter_evaluate,
            TestFilter_evaluateOnSerialized, nullptr, TestFilter_finalize, nullptr, worker()));
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.readerResourceLimits.maxQueryConditionFilters = 2;
        property.history.depth = 4;
        reader = keyedReader(property);
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override {
        if (reader != nullptr) {
            EXPECT_TRUE(PRESPsReader_destroyAllConditions(handle(reader), nullptr, worker()));
        }
        EXPECT_EQ(g_compiledFilters, 0) << "every compiled filter finalized";
        PsReaderTest::TearDown();
    }

    PRESCondition *query(const std::vector<std::string> &values, int32_t sampleStates = PRES_ANY_STATE,
                         const char *className = "TestFilter", PRESLocalEndpoint *of = nullptr) {
        return PRESPsReader_createQueryCondition(
            handle(of != nullptr ? of : reader), sampleStates, PRES_ANY_STATE, PRES_ANY_STATE, "value = %0",
            parameters(values), (int32_t)values.size(), className, worker());
    }
    PRESCondition *readCondition(int32_t sampleStates, int32_t instanceStates = PRES_ANY_STATE) {
        return PRESPsReader_createReadCondition(handle(reader), sampleStates, PRES_ANY_STATE, instanceStates,
                                                worker());
    }
    static PRESPsReaderQuerySlot *slotOf(PRESCondition *condition) {
        return PRESPsReadCondition_fromHandle(condition)->querySlot;
    }
    PRESPsServiceReaderRW *record() { return readerRecord(reader); }
    int32_t usedSlots() { return record()->usedQuerySlotCount; }
    uint32_t queueSlots() { return record()->collator->activeQuerySlots; }

    PRESLocalEndpoint *reader = nullptr;
};

// Equal queries share a slot; one parameter apart they do not; with both slots in use a new
// query is refused and an equal one still made; the slot lives until its last condition goes,
// and then the queue forgets it.
TEST_F(CstCollatorConditionTest, EqualQueriesShareASlotWhichLivesUntilItsLastCondition) {
    PRESCondition *five = query({"5"});
    PRESCondition *fiveAgain = query({"5"});
    ASSERT_NE(five, nullptr);
    ASSERT_NE(fiveAgain, nullptr);
    EXPECT_EQ(slotOf(five), slotOf(fiveAgain));
    EXPECT_EQ(slotOf(five)->referenceCount, 2);
    EXPECT_EQ(usedSlots(), 1);
    EXPECT_EQ(g_compiledFilters, 1) << "one evaluation for both";

    PRESCondition *six = query({"6"});
    ASSERT_NE(six, nullptr);
    EXPECT_NE(slotOf(six), slotOf(five));
    EXPECT_EQ(usedSlots(), 2);
    EXPECT_EQ(queueSlots(), 0x3u);

    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_EQ(query({"7"}), nullptr);
        EXPECT_TRUE(capture.contains(
            "PRESPsReader_createReadOrQueryConditionI:!create QueryConditionContentFilterCount maximum\n"))
            << capture.text();
    }
    PRESCondition *third = query({"5"});
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(slotOf(third), slotOf(five));

    const int32_t n = slotOf(five)->index;
    for (PRESCondition *c : {five, fiveAgain}) {
        EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), c, worker()), PRES_RETCODE_OK);
        EXPECT_EQ(usedSlots(), 2) << "the slot still has a condition";
    }
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), third, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(usedSlots(), 1);
    EXPECT_EQ(queueSlots() & (1u << n), 0u) << "the queue forgot the slot";
    EXPECT_EQ(record()->queryConditionCount, 1);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_QUERY_CONDITION], 1);
    EXPECT_TRUE(collatorConsistent(reader));
}

// A query condition looks at what passes its query only: true while an unread sample of value 5
// is there, whatever else is; reading through it lends those samples alone.
TEST_F(CstCollatorConditionTest, AQueryConditionSeesOnlyWhatPassesItsQuery) {
    PRESCondition *five = query({"5"}, PRES_NOT_READ_SAMPLE_STATE);
    PRESCondition *unread = readCondition(PRES_NOT_READ_SAMPLE_STATE);
    ASSERT_NE(five, nullptr);
    ASSERT_NE(unread, nullptr);
    ASSERT_TRUE(add(reader, 1, 6));
    EXPECT_EQ(five->triggerValue, 0);
    EXPECT_EQ(unread->triggerValue, 1);
    ASSERT_TRUE(add(reader, 2, 5));
    ASSERT_TRUE(add(reader, 1, 5));
    EXPECT_EQ(five->triggerValue, 1);

    Loan loan;
    loan.reader = handle(reader);
    loan.worker = worker();
    ASSERT_TRUE(PRESPsReader_takeWCondition(handle(reader), nullptr, &loan.samples, &loan.count, &loan.infos,
                                            &loan.token, -1, five, worker()));
    ASSERT_EQ(loan.count, 2);
    for (int32_t i = 0; i < loan.count; ++i) {
        EXPECT_EQ(loan.sample(i).value, 5);
    }
    loan.finish();
    EXPECT_EQ(five->triggerValue, 0);
    EXPECT_EQ(unread->triggerValue, 1) << "the sample of value 6 is still unread";
    EXPECT_TRUE(collatorConsistent(reader));
}

// The filter every sample passes needs no registration.
TEST_F(CstCollatorConditionTest, TheSpecialTestFilterPassesEverySample) {
    PRESCondition *all = query({}, PRES_ANY_STATE, PRES_PS_READER_SPECIAL_TEST_FILTER_NAME);
    ASSERT_NE(all, nullptr);
    for (int32_t value : {1, 2, 3}) {
        ASSERT_TRUE(add(reader, value, value));
    }
    EXPECT_EQ(all->triggerValue, 1);
    Loan loan;
    loan.reader = handle(reader);
    loan.worker = worker();
    ASSERT_TRUE(PRESPsReader_readWCondition(handle(reader), nullptr, &loan.samples, &loan.count, &loan.infos,
                                            &loan.token, -1, all, worker()));
    EXPECT_EQ(loan.count, 3);
}

// A read condition selects by instance state: one of ALIVE or DISPOSED instances is not true for
// the samples of an instance left without writers.
TEST_F(CstCollatorConditionTest, InstanceStatesOutsideTheMaskNeverMakeAConditionTrue) {
    PRESCondition *living =
        readCondition(PRES_ANY_STATE, PRES_ALIVE_INSTANCE_STATE | PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    PRESCondition *abandoned = readCondition(PRES_ANY_STATE, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    ASSERT_NE(living, nullptr);
    ASSERT_NE(abandoned, nullptr);
    ASSERT_TRUE(add(reader, 1));
    EXPECT_EQ(living->triggerValue, 1);
    ASSERT_TRUE(add(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER));
    EXPECT_EQ(living->triggerValue, 0);
    EXPECT_EQ(abandoned->triggerValue, 1);
    EXPECT_TRUE(collatorConsistent(reader));
}

// New parameters: under which nothing passes the trigger drops; a shared slot is left to its
// other conditions; with no slot free a shared condition keeps its query (OUT_OF_RESOURCES);
// parameters that do not compile leave the condition without a slot, which later calls refuse.
TEST_F(CstCollatorConditionTest, NewParametersMoveTheConditionOrLeaveItWithoutASlot) {
    ASSERT_TRUE(add(reader, 1, 5));
    PRESCondition *five = query({"5"});
    PRESCondition *shared = query({"5"});
    ASSERT_NE(five, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(five->triggerValue, 1);

    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsQueryCondition_setQueryParameters(five, &failReason, parameters({"9"}), 1, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(five->triggerValue, 0) << "nothing of value 9";
    EXPECT_EQ(shared->triggerValue, 1);
    EXPECT_NE(slotOf(five), slotOf(shared));
    int32_t count = 0;
    char **kept = PRESPsQueryCondition_getQueryParameters(five, &count, &failReason);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(kept[0], "9");
    EXPECT_STREQ(PRESPsQueryCondition_getQueryExpression(five), "value = %0");

    // Both slots in use, and the shared one's other condition goes first: no room to move.
    PRESCondition *other = query({"5"});
    ASSERT_NE(other, nullptr);
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_FALSE(
            PRESPsQueryCondition_setQueryParameters(shared, &failReason, parameters({"1"}), 1, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        EXPECT_TRUE(capture.contains(
            "PRESPsQueryCondition_setQueryParameters:!create QueryConditionContentFilterCount maximum\n"))
            << capture.text();
    }
    EXPECT_EQ(slotOf(shared), slotOf(other));
    EXPECT_EQ(slotOf(shared)->referenceCount, 2);
    EXPECT_STREQ(PRESPsQueryCondition_getQueryParameters(shared, &count, &failReason)[0], "5");

    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(
            PRESPsQueryCondition_setQueryParameters(five, &failReason, parameters({"bad"}), 1, worker()));
        EXPECT_EQ(failReason, TEST_FILTER_COMPILE_ERROR);
        EXPECT_TRUE(
            capture.contains("PRESPsQueryCondition_setQueryParameters:content filter compile error 7\n"))
            << capture.text();
    }
    EXPECT_EQ(slotOf(five), nullptr);
    EXPECT_EQ(usedSlots(), 1);
    EXPECT_EQ(PRESPsQueryCondition_getQueryExpression(five), nullptr);
    EXPECT_FALSE(PRESPsQueryCondition_setQueryParameters(five, &failReason, parameters({"5"}), 1, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
    EXPECT_EQ(PRESPsQueryCondition_getQueryParameters(five, &count, &failReason), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
    EXPECT_TRUE(collatorConsistent(reader));
}

// Conditions of a reader not enabled yet start false; enabling hands their slots to the new
// queue, and they follow it from then on.
TEST_F(CstCollatorConditionTest, ConditionsMadeBeforeEnablingFollowTheQueueOnceItIsMade) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.readerResourceLimits.maxQueryConditionFilters = 1;
    PRESLocalEndpoint *late = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(late, nullptr);
    PRESCondition *five = query({"5"}, PRES_ANY_STATE, "TestFilter", late);
    PRESCondition *any = PRESPsReader_createReadCondition(handle(late), PRES_ANY_STATE, PRES_ANY_STATE,
                                                          PRES_ANY_STATE, worker());
    ASSERT_NE(five, nullptr);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(five->triggerValue, 0);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, late, worker()));
    ASSERT_NE(readerRecord(late)->collator, nullptr);
    EXPECT_EQ(readerRecord(late)->collator->activeQuerySlots, 1u);
    ASSERT_TRUE(add(late, 1, 5));
    EXPECT_EQ(five->triggerValue, 1);
    EXPECT_EQ(any->triggerValue, 1);
    EXPECT_TRUE(PRESPsReader_destroyAllConditions(handle(late), nullptr, worker()));
    EXPECT_EQ(readerRecord(late)->readConditionCount, 0);
    EXPECT_EQ(readerRecord(late)->queryConditionCount, 0);
}

// On arrival a condition is only marked; fired after the listeners it becomes true, unless they
// took the samples meanwhile: then the wait sets hear a pulse and the trigger stays false.
TEST_F(CstCollatorConditionTest, AMarkedConditionWhoseSamplesWentMeanwhileOnlyPulses) {
    PRESCondition *unread = readCondition(PRES_NOT_READ_SAMPLE_STATE);
    ASSERT_NE(unread, nullptr);
    PsWaitSetFixture waitSet;
    ASSERT_TRUE(waitSet.attach(unread));
    waitSet.beginWait(100);

    // The arrival as the reception path makes it: states stored and marked, the record let go
    // while the listeners run (which take), then fired.
    PRESPsServiceReaderRW *r = record();
    Pair sample = {1, 1};
    const MIGKeyHash keyHash = CstCollator_keyHash(1);
    int dataAvailable = 0, lost = 0, rejected = 0;
    int32_t reason = 0;
    PRESInstanceHandle rejectedInstance = {};
    PRESReaderStateMask stateMask = 0;
    const QAVClockTime now = f.base.testClock.now();
    ASSERT_TRUE(PRESCstReaderCollator_addSample(
        r->collator, &dataAvailable, &lost, &rejected, &reason, &rejectedInstance,
        [](void *to, const void *from, void *) {
            *static_cast<Pair *>(to) = *static_cast<const Pair *>(from);
            return true;
        },
        &sample, nullptr, &PS_READER_TEST_WRITER, &keyHash, nullptr, PRES_CST_READER_COLLATOR_CHANGE_WRITE,
        &now, &now, &stateMask, nullptr));
    r->readTrigger.stateMask = stateMask;
    ASSERT_TRUE(PRESPsReader_markReadConditionTriggers(r, worker()));
    EXPECT_EQ(unread->triggerValue, 0);
    EXPECT_EQ(PRESPsReadCondition_fromHandle(unread)->pending, 1);
    Loan loan;
    ASSERT_TRUE(readOrTake(true, reader, &loan));
    ASSERT_EQ(loan.count, 1);
    loan.finish();
    ASSERT_TRUE(PRESPsReader_firePendingConditionTriggers(r, worker()));
    EXPECT_EQ(unread->triggerValue, 0);
    EXPECT_EQ(PRESPsReadCondition_fromHandle(unread)->pending, 0);
    EXPECT_EQ(waitSet.waitSet.eventCount, 1) << "a pulse";

    // Not taken meanwhile, the fired condition is true.
    ASSERT_TRUE(add(reader, 2));
    EXPECT_EQ(unread->triggerValue, 1);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), unread, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(REDAInlineList_getSize(&waitSet.waitSet.conditions), 0) << "deletion detaches";
}

// What creation refuses: an empty mask, the service's maximum; deletion hands the layer above
// its user object, and the service counts follow.
TEST_F(CstCollatorConditionTest, CreationRefusesEmptyMasksAndTheServiceMaximumDeletionFinalizes) {
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_EQ(readCondition(0), nullptr);
        EXPECT_TRUE(capture.contains("PRESPsReader_createReadCondition:!precondition: empty mask\n"))
            << capture.text();
    }
    PRESCondition *first = readCondition(PRES_ANY_STATE);
    ASSERT_NE(first, nullptr);
    void *userObject = PRESPsReadCondition_getUserObject(first);
    ASSERT_NE(userObject, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(userObject) % 8, 0u);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_READ_CONDITION], 1);
    {
        ScopedValue maximum(service()->readConditionAllocation.maximal, 1);
        EXPECT_EQ(readCondition(PRES_ANY_STATE), nullptr);
    }
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), first, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(g_finalizedUserObjects, std::vector<void *>{userObject});
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_READ_CONDITION], 0);
    EXPECT_EQ(record()->readConditionCount, 0);
    EXPECT_EQ(record()->readTrigger.unionMask, 0);
}

}  // namespace
}  // namespace prestest
