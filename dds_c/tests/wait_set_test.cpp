// Wait sets through the public C API: a thread that waits wakes for a read and a query condition
// when data they select arrives, for a status condition only on the statuses it enables, and for
// a guard condition; a timeout gives DDS_RETCODE_TIMEOUT; deleting a reader detaches its
// conditions from the wait set (and its condition records are finalized). A writer and a reader of
// ShapeType in one participant; sockets, so inside scripts/netns only.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commend/facade/receive_lend.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_wait_set.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/wait_set_impl.h"
#include "dds_c/tests/inline_shape_typecode.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "platform/reda/worker.h"
#include "pres/tests/ps_shape_type.h"

namespace {

constexpr DDS_DomainId_t DOMAIN_ID = 68;
constexpr DDS_Duration_t LONG_WAIT = {20, 0};
constexpr DDS_Duration_t SHORT_WAIT = {0, 100000000};

// The conditions a wait returned, in a set of addresses.
std::vector<DDS_Condition *> WaitSet_list(DDS_ConditionSeq *sequence) {
    std::vector<DDS_Condition *> list;
    for (DDS_Long i = 0; i < DDS_ConditionSeq_get_length(sequence); ++i) {
        list.push_back(DDS_ConditionSeq_get(sequence, i));
    }
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<DDS_Condition *> WaitSet_sorted(std::vector<DDS_Condition *> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// What the read-condition finalizer handed the wrapper layer.
struct DeletedObjects {
    std::vector<void *> objects;
    static void onDelete(void *context, void *userObject, REDAWorker *) {
        static_cast<DeletedObjects *>(context)->objects.push_back(userObject);
    }
};

class WaitSetTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // The finalizers take their hook data when the participant is made: a table of the eight
        // kinds' hooks, of which only the read conditions' records.
        onDelete[READ_CONDITION_HOOK] = {DeletedObjects::onDelete, &deleted};
        DDS_DomainParticipantFactory_set_callback_dataI(factory, onDelete);
        adjustQos();
        qos.user_object.read_condition_user_object = {16, 8};
        qos.user_object.query_condition_user_object = {16, 8};
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        plugin = prestest::Shape_plugin();
        typeCode = InlineShape_typeCode();
        ASSERT_NE(typeCode, nullptr);
        plugin.typeCode = typeCode;
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(subscriber != nullptr && publisher != nullptr);
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.history.depth = 10;
        reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                  &readerQos, nullptr, 0);
        DDS_DataReaderQos_finalize(&readerQos);
        ASSERT_NE(reader, nullptr);
        waitSet = DDS_WaitSet_new();
        ASSERT_NE(waitSet, nullptr);
    }
    void TearDown() override {
        DDS_ConditionSeq_finalize(&active);
        if (waitSet != nullptr) {
            EXPECT_EQ(DDS_WaitSet_delete(waitSet), DDS_RETCODE_OK);
        }
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (typeCode != nullptr) {
            DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), typeCode, &ex);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    virtual void adjustQos() {}

    DDS_DataWriter *makeWriter() {
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }

    // A writer matched with the reader: the wait set's own status condition shows the match.
    DDS_DataWriter *matchedWriter() {
        DDS_DataWriter *writer = makeWriter();
        EXPECT_NE(writer, nullptr);
        DDS_StatusCondition *matched = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
        EXPECT_EQ(DDS_StatusCondition_set_enabled_statuses(matched, DDS_SUBSCRIPTION_MATCHED_STATUS),
                  DDS_RETCODE_OK);
        DDS_Condition *condition = DDS_StatusCondition_as_condition(matched);
        EXPECT_EQ(DDS_WaitSet_attach_condition(waitSet, condition), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT), DDS_RETCODE_OK);
        EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{condition});
        DDS_SubscriptionMatchedStatus status = {};
        EXPECT_EQ(DDS_DataReader_get_subscription_matched_status(reader, &status), DDS_RETCODE_OK);
        EXPECT_EQ(status.current_count, 1);
        EXPECT_EQ(DDS_WaitSet_detach_condition(waitSet, condition), DDS_RETCODE_OK);
        return writer;
    }

    void write(DDS_DataWriter *writer, int32_t x) {
        const prestest::ShapeType shape = prestest::Shape_make("BLUE", x, 0, 30);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }

    // Waits on another thread while write runs on this one.
    DDS_ReturnCode_t waitWhile(const std::function<void()> &write) {
        auto waiter = std::async(std::launch::async, [this] {
            const DDS_ReturnCode_t result = DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT);
            DDS_DomainParticipantFactory_delete_thread_worker(factory);
            return result;
        });
        write();
        return waiter.get();
    }

    void takeAll() {
        prestest::ShapeType shape = {};
        DDS_SampleInfo info = {};
        while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
               DDS_RETCODE_OK) {
        }
    }

    DeletedObjects deleted;
    static constexpr int READ_CONDITION_HOOK = 7;
    DDS_EntityOnDeleteHook onDelete[8] = {};
    DDS_TypeCode *typeCode = nullptr;
    PRESTypePlugin plugin = {};
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_Subscriber *subscriber = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_DataReader *reader = nullptr;
    DDS_WaitSet *waitSet = nullptr;
    DDS_ConditionSeq active = DDS_SEQUENCE_INITIALIZER;
};

// A sample with x = 5 makes the read condition true and leaves the query condition "x > 10"
// false; one with x = 20 makes both true; taking everything makes both false again.
TEST_F(WaitSetTest, ReadAndQueryConditionsWakeOnNewData) {
    DDS_ReadCondition *notRead = DDS_DataReader_create_readcondition(
        reader, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    DDS_DataWriter *writer = matchedWriter();
    ASSERT_NE(writer, nullptr);
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&parameters, 1, 1));
    *DDS_StringSeq_get_reference(&parameters, 0) = DDS_String_dup("10");
    DDS_QueryCondition *beyond = DDS_DataReader_create_querycondition(
        reader, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "x > %0", &parameters);
    DDS_StringSeq_finalize(&parameters);
    ASSERT_TRUE(notRead != nullptr && beyond != nullptr);
    DDS_Condition *readCondition = DDS_ReadCondition_as_condition(notRead);
    DDS_Condition *queryCondition = DDS_ReadCondition_as_condition(beyond);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, readCondition), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, queryCondition), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, queryCondition), DDS_RETCODE_OK);  // once is enough
    DDS_ConditionSeq attached = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_WaitSet_get_conditions(waitSet, &attached), DDS_RETCODE_OK);
    EXPECT_EQ(WaitSet_list(&attached), WaitSet_sorted({readCondition, queryCondition}));
    DDS_ConditionSeq_finalize(&attached);

    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);
    EXPECT_EQ(DDS_ConditionSeq_get_length(&active), 0);

    ASSERT_EQ(waitWhile([&] { write(writer, 5); }), DDS_RETCODE_OK);
    EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{readCondition});
    ASSERT_EQ(waitWhile([&] { write(writer, 20); }), DDS_RETCODE_OK);
    // The second sample may still be on its way when the read condition, already true, answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (WaitSet_list(&active).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT), DDS_RETCODE_OK);
    }
    EXPECT_EQ(WaitSet_list(&active), WaitSet_sorted({readCondition, queryCondition}));

    takeAll();
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);
    EXPECT_EQ(DDS_WaitSet_detach_condition(waitSet, queryCondition), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_WaitSet_detach_condition(waitSet, queryCondition), DDS_RETCODE_PRECONDITION_NOT_MET);
}

// The reader's status condition wakes for data available only while that status is enabled.
TEST_F(WaitSetTest, StatusConditionWakesOnItsEnabledStatuses) {
    DDS_DataWriter *writer = matchedWriter();
    ASSERT_NE(writer, nullptr);
    DDS_StatusCondition *status = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
    DDS_Condition *condition = DDS_StatusCondition_as_condition(status);
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(status, DDS_SAMPLE_LOST_STATUS), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, condition), DDS_RETCODE_OK);
    ASSERT_NO_FATAL_FAILURE(write(writer, 1));
    DDS_SampleInfo info = {};
    prestest::ShapeType shape = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_FALSE) !=
               DDS_RETCODE_OK &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);

    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(status, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
    ASSERT_EQ(waitWhile([&] { write(writer, 2); }), DDS_RETCODE_OK);
    EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{condition});
}

// A guard condition set on another thread wakes the waiter; set back to false it times out.
TEST_F(WaitSetTest, GuardConditionWakesTheWaiter) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    DDS_Condition *condition = DDS_GuardCondition_as_condition(guard);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, condition), DDS_RETCODE_OK);
    EXPECT_EQ(waitWhile([&] {
                  std::thread setter([&] {
                      EXPECT_EQ(DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE),
                                DDS_RETCODE_OK);
                      DDS_DomainParticipantFactory_delete_thread_worker(factory);
                  });
                  setter.join();
              }),
              DDS_RETCODE_OK);
    EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{condition});
    EXPECT_EQ(DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);
    // Deleting the guard detaches it.
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
    DDS_ConditionSeq attached = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_WaitSet_get_conditions(waitSet, &attached), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_ConditionSeq_get_length(&attached), 0);
    DDS_ConditionSeq_finalize(&attached);
}

// Two threads hand a turn back and forth through two guard conditions, each waiting on its own
// wait set: the trigger and the wait meet without the wait set's area, so a wake lost between
// the waiter's last look at its conditions and its sleep would show as a wait that ran out its
// bound (the wait then still finds its guard true and succeeds, only late).
class WaitSetConcurrencyTest : public WaitSetTest {};

TEST_F(WaitSetConcurrencyTest, GuardConditionsHandedBackAndForthNeverWaitOutTheirBound) {
    constexpr int ROUNDS = 20000;
    constexpr DDS_Duration_t BOUND = {5, 0};
    DDS_GuardCondition *guards[2] = {DDS_GuardCondition_new_w_factoryI(factory),
                                     DDS_GuardCondition_new_w_factoryI(factory)};
    DDS_WaitSet *other = DDS_WaitSet_new();
    ASSERT_TRUE(guards[0] != nullptr && guards[1] != nullptr && other != nullptr);
    DDS_WaitSet *sets[2] = {waitSet, other};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DDS_WaitSet_attach_condition(sets[i], DDS_GuardCondition_as_condition(guards[i])),
                  DDS_RETCODE_OK);
    }
    // Side i waits for its guard, lowers it and raises the other's; side 0 starts.
    const auto side = [&](int i) {
        DDS_ConditionSeq woken = DDS_SEQUENCE_INITIALIZER;
        int late = 0;
        int failed = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto start = std::chrono::steady_clock::now();
            failed += DDS_WaitSet_wait(sets[i], &woken, &BOUND) != DDS_RETCODE_OK ||
                      DDS_ConditionSeq_get_length(&woken) != 1;
            late += std::chrono::steady_clock::now() - start >= std::chrono::seconds(BOUND.sec);
            failed += DDS_GuardCondition_set_trigger_value(guards[i], DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK;
            failed += DDS_GuardCondition_set_trigger_value(guards[1 - i], DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK;
            if (failed != 0 || late != 0) {
                // Lets the other side run out its bound instead of waiting for turns that never come.
                break;
            }
        }
        DDS_ConditionSeq_finalize(&woken);
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
        return std::make_pair(late, failed);
    };
    auto second = std::async(std::launch::async, side, 1);
    ASSERT_EQ(DDS_GuardCondition_set_trigger_value(guards[0], DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
    const auto first = side(0);
    const auto last = second.get();
    EXPECT_EQ(first.first + last.first, 0) << "waits that ran out their bound though their guard was raised";
    EXPECT_EQ(first.second + last.second, 0) << "waits that failed";
    EXPECT_EQ(DDS_WaitSet_delete(other), DDS_RETCODE_OK);
    for (DDS_GuardCondition *guard : guards) {
        EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
    }
}

// Wakes for nothing (a pulse: the waiter finds no condition true) send the waiter back to sleep
// for what is left of its bound, not for a new one: pulsed every few milliseconds for far longer
// than its bound, the wait still times out about when its bound runs out.
TEST_F(WaitSetTest, WakesForNothingDoNotStretchTheBound) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, DDS_GuardCondition_as_condition(guard)), DDS_RETCODE_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> pulses{0};
    std::thread pulser([&] {
        REDAWorker *worker = DDS_DomainParticipantFactory_get_workerI(factory);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop.load() && std::chrono::steady_clock::now() < end) {
            PRESCondition_set_trigger_valueI(&guard->presentation, PRES_CONDITION_TRIGGER_PULSE, worker);
            pulses.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
    });
    const DDS_Duration_t bound = {0, 300000000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &bound), DDS_RETCODE_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    const int pulsed = pulses.load();
    stop.store(true);
    pulser.join();
    EXPECT_EQ(DDS_ConditionSeq_get_length(&active), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5)) << pulsed << " pulses";
    EXPECT_GT(pulsed, 10);
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

// A waiter polls a while before it sleeps only while its waits end that soon. A fresh wait set
// polls first; a wait that runs out its bound lasts the whole bound (the polling ends at the
// bound, or gives way to a sleep until it), and the waits after one that ran out sleep at once.
TEST_F(WaitSetTest, WaitsThatRunOutTheirBoundLastItAndTheNextSleepWithoutPolling) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, DDS_GuardCondition_as_condition(guard)), DDS_RETCODE_OK);
    EXPECT_TRUE(waitSet->spin);
    // Bounds below, at and above the polling span.
    for (const DDS_Long nanoseconds : {30000, 100000, 3000000, 3000000}) {
        SCOPED_TRACE(testing::Message() << "bound " << nanoseconds << " ns");
        const DDS_Duration_t bound = {0, static_cast<DDS_UnsignedLong>(nanoseconds)};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &bound), DDS_RETCODE_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(nanoseconds));
        EXPECT_FALSE(waitSet->spin);
        waitSet->spin = true;  // each bound from a polling start
    }
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

// A condition attached and detached over and over on one thread while another waits and reports
// on the same wait set: the report walks the list under the list lock alone, so a detach that
// unlinked and freed a node under the wait set's area only would show (under the sanitizers) as
// a report that reads a freed node or races with the unlinking. Every report holds the guard
// that stays attached, and at most the other one.
TEST_F(WaitSetConcurrencyTest, AttachAndDetachWhileAnotherThreadReportsKeepTheListWhole) {
    constexpr int ROUNDS = 20000;
    DDS_GuardCondition *kept = DDS_GuardCondition_new_w_factoryI(factory);
    DDS_GuardCondition *moved = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_TRUE(kept != nullptr && moved != nullptr);
    DDS_Condition *keptCondition = DDS_GuardCondition_as_condition(kept);
    DDS_Condition *movedCondition = DDS_GuardCondition_as_condition(moved);
    ASSERT_EQ(DDS_GuardCondition_set_trigger_value(kept, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_GuardCondition_set_trigger_value(moved, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, keptCondition), DDS_RETCODE_OK);
    std::atomic<bool> done{false};
    auto mover = std::async(std::launch::async, [&] {
        int failed = 0;
        while (!done.load()) {
            failed += DDS_WaitSet_attach_condition(waitSet, movedCondition) != DDS_RETCODE_OK;
            failed += DDS_WaitSet_detach_condition(waitSet, movedCondition) != DDS_RETCODE_OK;
        }
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
        return failed;
    });
    int wrong = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        if (DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT) != DDS_RETCODE_OK) {
            ++wrong;
            continue;
        }
        const std::vector<DDS_Condition *> list = WaitSet_list(&active);
        wrong += !(list == std::vector<DDS_Condition *>{keptCondition} ||
                   list == WaitSet_sorted({keptCondition, movedCondition}));
    }
    done.store(true);
    EXPECT_EQ(mover.get(), 0) << "attaches or detaches that failed";
    EXPECT_EQ(wrong, 0) << "waits that failed or reported other conditions";
    EXPECT_EQ(DDS_GuardCondition_delete(moved), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_GuardCondition_delete(kept), DDS_RETCODE_OK);
}

// A thread that raises a condition inside its area (as a receive thread raises its reader's)
// gives the wake only once it leaves that area. Meanwhile the waiter may time out and find the
// condition true, and the wait set be deleted: the give still to come keeps it until it is done
// (under the address sanitizer a give on a freed wait set fails the test).
TEST_F(WaitSetTest, AWaitSetDeletedWhileAWakeIsStillPutOffLivesUntilThatWake) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    DDS_Condition *condition = DDS_GuardCondition_as_condition(guard);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, condition), DDS_RETCODE_OK);
    REDAWorker *worker = DDS_DomainParticipantFactory_get_workerI(factory);
    ASSERT_NE(worker, nullptr);
    REDAExclusiveArea *guardArea = guard->presentation.exclusiveArea;

    // Long enough for this thread to see the waiter wait, even on a busy machine.
    const DDS_Duration_t runsOut = {1, 0};
    auto waiter = std::async(std::launch::async, [&] {
        const DDS_ReturnCode_t result = DDS_WaitSet_wait(waitSet, &active, &runsOut);
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
        return result;
    });
    const auto waiting = [&] {
        return std::atomic_ref<int32_t>(waitSet->presentation.state).load() == PRES_WAITSET_STATE_WAITING;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waiting());
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, guardArea));
    EXPECT_EQ(DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
    // Not woken while the area is held: the wait runs out, and finds the guard true.
    EXPECT_EQ(waiter.get(), DDS_RETCODE_OK);
    EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{condition});
    EXPECT_EQ(DDS_WaitSet_delete(waitSet), DDS_RETCODE_OK);
    waitSet = nullptr;
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, guardArea));
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

// Deleting the reader with its conditions attached takes them out of the wait set, and each
// condition's wrapper is told once.
TEST_F(WaitSetTest, DeletingTheReaderDetachesItsConditions) {
    DDS_ReadCondition *any = DDS_DataReader_create_readcondition(reader, DDS_ANY_SAMPLE_STATE,
                                                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(any, nullptr);
    DDS_Condition *readCondition = DDS_ReadCondition_as_condition(any);
    void *wrapper = readCondition->user_object;
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, readCondition), DDS_RETCODE_OK);
    ASSERT_EQ(
        DDS_WaitSet_attach_condition(waitSet, DDS_StatusCondition_as_condition(DDS_Entity_get_statuscondition(
                                                  DDS_DataReader_as_entity(reader)))),
        DDS_RETCODE_OK);

    ASSERT_EQ(DDS_Subscriber_delete_contained_entities(subscriber), DDS_RETCODE_OK);
    reader = nullptr;
    DDS_ConditionSeq attached = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_WaitSet_get_conditions(waitSet, &attached), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_ConditionSeq_get_length(&attached), 0);
    DDS_ConditionSeq_finalize(&attached);
    EXPECT_EQ(std::count(deleted.objects.begin(), deleted.objects.end(), wrapper), 1);
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);
}

// A waiter runs the loop of the receive thread that last woke its wait set (receiving, parsing
// and delivering itself, so that the datagram wakes the thread that takes the sample). The
// fixture's participant sends to itself over loopback; the loop is lent after a wait asked for
// it and a sample woke the wait set, so a few exchanges make the waits guests of it.
// Run over UDPv4 alone and over the default transports (between two participants of one
// process the samples then go through shared memory).
class WaitSetGuestConcurrencyTest : public WaitSetTest, public ::testing::WithParamInterface<DDS_Long> {
protected:
    void adjustQos() override { qos.transport_builtin.mask = GetParam(); }

    void SetUp() override {
        // A loop left idle stays lent: the tests' waits come in as guests however long a loaded
        // machine keeps them off the processor between two waits.
        COMMENDReceiveLend_setIdleNanoseconds(60000000000LL);
        ASSERT_NO_FATAL_FAILURE(WaitSetTest::SetUp());
        // The writers live in a second participant: within one, samples go to its readers
        // without the network.
        peer = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(DDS_DomainParticipant_register_type(peer, "ShapeType", &plugin, nullptr), DDS_RETCODE_OK);
        peerPublisher = DDS_DomainParticipant_create_publisher(peer, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(peerPublisher, nullptr);
        writer = peerWriter("Square", reader);
        ASSERT_NE(writer, nullptr);
        any = DDS_DataReader_create_readcondition(reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                  DDS_ANY_INSTANCE_STATE);
        ASSERT_NE(any, nullptr);
        ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, DDS_ReadCondition_as_condition(any)), DDS_RETCODE_OK);
    }
    void TearDown() override {
        if (peer != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(peer), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, peer), DDS_RETCODE_OK);
        }
        WaitSetTest::TearDown();
        COMMENDReceiveLend_setIdleNanoseconds(COMMEND_RECEIVE_LEND_IDLE_NANOSECONDS);
    }

    void awaitMatch(DDS_Entity *entity, DDS_StatusMask status) {
        DDS_StatusCondition *matched = DDS_Entity_get_statuscondition(entity);
        EXPECT_EQ(DDS_StatusCondition_set_enabled_statuses(matched, status), DDS_RETCODE_OK);
        DDS_WaitSet *matchSet = DDS_WaitSet_new();
        ASSERT_NE(matchSet, nullptr);
        EXPECT_EQ(DDS_WaitSet_attach_condition(matchSet, DDS_StatusCondition_as_condition(matched)),
                  DDS_RETCODE_OK);
        EXPECT_EQ(DDS_WaitSet_wait(matchSet, &active, &LONG_WAIT), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_WaitSet_delete(matchSet), DDS_RETCODE_OK);
    }

    // A reliable writer of topicName in the peer, once matched with matchedReader.
    DDS_DataWriter *peerWriter(const char *topicName, DDS_DataReader *matchedReader) {
        DDS_Topic *peerTopic = DDS_DomainParticipant_create_topic(peer, topicName, "ShapeType",
                                                                  DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        EXPECT_NE(peerTopic, nullptr);
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(peerPublisher, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        DDS_DataWriter *made = peerTopic == nullptr ? nullptr
                                                    : DDS_Publisher_create_datawriter(
                                                          peerPublisher, peerTopic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        EXPECT_NE(made, nullptr);
        // Both sides matched: a sample written before the writer knows the reader never reaches it.
        awaitMatch(DDS_DataReader_as_entity(matchedReader), DDS_SUBSCRIPTION_MATCHED_STATUS);
        if (made != nullptr) {
            awaitMatch(DDS_DataWriter_as_entity(made), DDS_PUBLICATION_MATCHED_STATUS);
        }
        return made;
    }

    // Writes x, waits for it and takes it: whether exactly that sample came.
    bool exchange(int32_t x) {
        write(writer, x);
        return DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT) == DDS_RETCODE_OK && tookExactly(x);
    }

    // Takes the next sample: whether it is the one of x.
    bool tookExactly(int32_t x) {
        prestest::ShapeType shape = {};
        DDS_SampleInfo info = {};
        return DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
                   DDS_RETCODE_OK &&
               shape.x == x;
    }

    uint32_t lender() const { return std::atomic_ref<uint32_t>(waitSet->presentation.lender).load(); }

    // Writes x from another thread a moment after the wait began, then takes it: whether exactly
    // that sample came.
    bool exchangeWhileWaiting(int32_t x) {
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            write(writer, x);
            DDS_DomainParticipantFactory_delete_thread_worker(factory);
        });
        const bool woken = DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT) == DDS_RETCODE_OK;
        late.join();
        return woken && tookExactly(x);
    }

    // Exchanges until the waits come in as guests (a wait that finds its sample there already
    // neither blocks nor asks for the loop: the sample is written once the wait began, or a loaded
    // machine could run the receive before every wait); the loop's guest entries then.
    uint32_t lendTheLoop() {
        for (int32_t x = 1; x <= 500 && (lender() == 0 || COMMENDReceiveLend_getGuestEntries(lender()) == 0);
             ++x) {
            if (!exchangeWhileWaiting(x)) {
                ADD_FAILURE() << "exchange " << x;  // each would wait out its bound
                break;
            }
        }
        EXPECT_NE(lender(), 0u) << "no receive loop woke the wait set";
        const uint32_t entries = COMMENDReceiveLend_getGuestEntries(lender());
        EXPECT_GT(entries, 0u) << "no wait ran the loop";
        return entries;
    }

    DDS_DomainParticipant *peer = nullptr;
    DDS_Publisher *peerPublisher = nullptr;
    DDS_ReadCondition *any = nullptr;
    DDS_DataWriter *writer = nullptr;
};

// Every sample of a long exchange arrives, in order, while the waits run the loop themselves.
TEST_P(WaitSetGuestConcurrencyTest, WaitsRunTheLoopThatWakesThemAndLoseNoSample) {
    constexpr int32_t COUNT = 500;
    const uint32_t before = lendTheLoop();
    // The first wrong exchange ends the loop: the ones after it would each wait out their bound.
    int32_t wrong = 0;
    for (int32_t x = 100; x < 100 + COUNT && wrong == 0; ++x) {
        wrong += !exchange(x);
    }
    EXPECT_EQ(wrong, 0);
    // A wait that finds its sample there already neither blocks nor runs the loop.
    EXPECT_GT(COMMENDReceiveLend_getGuestEntries(lender()), before) << "no wait ran the loop";
}

// A guest blocked in the loop's receive still wakes at its deadline (its owner wakes it) and for
// a guard condition raised by another thread (the giver sends the transport's wake-up to the
// port), late for neither.
TEST_P(WaitSetGuestConcurrencyTest, AGuestWakesAtItsDeadlineAndForAnotherThreadsCondition) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    DDS_Condition *condition = DDS_GuardCondition_as_condition(guard);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, condition), DDS_RETCODE_OK);
    const uint32_t before = lendTheLoop();
    // Raised once both waits below came in as guests (or after a bound, for the failure to show).
    std::thread setter([&] {
        const auto start = std::chrono::steady_clock::now();
        while (COMMENDReceiveLend_getGuestEntries(lender()) < before + 2 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &SHORT_WAIT), DDS_RETCODE_TIMEOUT);
    const auto timedOut = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT), DDS_RETCODE_OK);
    const auto raised = std::chrono::steady_clock::now() - start;
    setter.join();
    EXPECT_GE(timedOut, std::chrono::milliseconds(100));
    EXPECT_LT(timedOut, std::chrono::seconds(2));
    EXPECT_LT(raised, std::chrono::seconds(5));
    EXPECT_EQ(WaitSet_list(&active), std::vector<DDS_Condition *>{condition});
    EXPECT_EQ(COMMENDReceiveLend_getGuestEntries(lender()), before + 2) << "a wait was no guest";
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

// Once nobody waits, the receive thread takes its loop back: samples still arrive for a reader
// that is only polled.
TEST_P(WaitSetGuestConcurrencyTest, TheLoopGoesBackToItsThreadWhenNobodyWaits) {
    lendTheLoop();
    COMMENDReceiveLend_setIdleNanoseconds(COMMEND_RECEIVE_LEND_IDLE_NANOSECONDS);
    write(writer, 77);
    prestest::ShapeType shape = {};
    DDS_SampleInfo info = {};
    DDS_ReturnCode_t taken = DDS_RETCODE_NO_DATA;
    const auto start = std::chrono::steady_clock::now();
    while (taken == DDS_RETCODE_NO_DATA &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        taken = DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE);
    }
    EXPECT_EQ(taken, DDS_RETCODE_OK);
    EXPECT_EQ(shape.x, 77);
}

// Two threads exchange on two topics through one loop at once: one of them runs the loop, the
// other waits as before, counted, so that the loop goes back to its thread whenever the guest
// leaves; neither loses a sample nor waits out its bound.
TEST_P(WaitSetGuestConcurrencyTest, TwoWaitersOnOneLoopBothGetEverySample) {
    constexpr int32_t COUNT = 300;
    lendTheLoop();
    DDS_Topic *circle = DDS_DomainParticipant_create_topic(participant, "Circle", "ShapeType",
                                                           DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(circle, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.history.depth = 10;
    DDS_DataReader *otherReader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(circle), &readerQos, nullptr, 0);
    DDS_DataReaderQos_finalize(&readerQos);
    ASSERT_NE(otherReader, nullptr);
    DDS_DataWriter *otherWriter = peerWriter("Circle", otherReader);
    ASSERT_NE(otherWriter, nullptr);
    DDS_ReadCondition *otherAny = DDS_DataReader_create_readcondition(
        otherReader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    DDS_WaitSet *otherSet = DDS_WaitSet_new();
    ASSERT_TRUE(otherAny != nullptr && otherSet != nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(otherSet, DDS_ReadCondition_as_condition(otherAny)),
              DDS_RETCODE_OK);

    auto other = std::async(std::launch::async, [&] {
        DDS_ConditionSeq woken = DDS_SEQUENCE_INITIALIZER;
        int32_t wrong = 0;
        for (int32_t x = 0; x < COUNT && wrong == 0; ++x) {
            const prestest::ShapeType sent = prestest::Shape_make("RED", x, 0, 30);
            prestest::ShapeType shape = {};
            DDS_SampleInfo info = {};
            wrong += DDS_DataWriter_write_untyped(otherWriter, &sent, &DDS_HANDLE_NIL) != DDS_RETCODE_OK ||
                     DDS_WaitSet_wait(otherSet, &woken, &LONG_WAIT) != DDS_RETCODE_OK ||
                     DDS_DataReader_read_or_take_next_sample_untypedI(otherReader, &shape, &info,
                                                                      DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK ||
                     shape.x != x;
        }
        DDS_ConditionSeq_finalize(&woken);
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
        return wrong;
    });
    int32_t wrong = 0;
    for (int32_t x = 1000; x < 1000 + COUNT && wrong == 0; ++x) {
        wrong += !exchange(x);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(DDS_WaitSet_delete(otherSet), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(otherReader, otherAny), DDS_RETCODE_OK);
}

// The participant goes while a thread waits as the guest of its loop: the guest leaves the
// loop, the deletion (which detaches the reader's condition) ends, and the wait goes on until a
// guard condition wakes it.
TEST_P(WaitSetGuestConcurrencyTest, DeletingTheParticipantUnderAGuestEndsAndTheWaitGoesOn) {
    DDS_GuardCondition *guard = DDS_GuardCondition_new_w_factoryI(factory);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, DDS_GuardCondition_as_condition(guard)), DDS_RETCODE_OK);
    const uint32_t entries = lendTheLoop();
    const uint32_t loop = lender();
    auto waiter = std::async(std::launch::async, [&] {
        const DDS_ReturnCode_t result = DDS_WaitSet_wait(waitSet, &active, &LONG_WAIT);
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
        return result;
    });
    // The waiter is inside the loop once its entry counts.
    const auto start = std::chrono::steady_clock::now();
    while (COMMENDReceiveLend_getGuestEntries(loop) == entries &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(COMMENDReceiveLend_getGuestEntries(loop), entries + 1) << "the wait came in as no guest";
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
    participant = nullptr;
    reader = nullptr;
    any = nullptr;
    EXPECT_EQ(COMMENDReceiveLend_getGuestEntries(loop), 0u) << "the loop's thread still holds its slot";
    EXPECT_EQ(DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
    EXPECT_EQ(waiter.get(), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

INSTANTIATE_TEST_SUITE_P(Transports, WaitSetGuestConcurrencyTest,
                         ::testing::Values(DDS_TRANSPORTBUILTIN_UDPv4, DDS_TRANSPORTBUILTIN_MASK_DEFAULT),
                         [](const ::testing::TestParamInfo<DDS_Long> &info) {
                             return std::string(info.param == DDS_TRANSPORTBUILTIN_UDPv4 ? "UDPv4"
                                                                                         : "Default");
                         });

}  // namespace
