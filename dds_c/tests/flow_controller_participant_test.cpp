// Flow controllers of a participant made by the factory: the three built-in ones, the property
// changes a controller accepts and the ones it refuses, deletion while an asynchronous writer
// uses it, the wrapper's user-object area at deletion, and an on-demand controller that holds a
// writer's sample until it is triggered (a reader on a second participant of this process).
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using prestest::ShapeType;

// Both participants of the on-demand test join this domain, which is what lets them discover each
// other.
constexpr DDS_DomainId_t DOMAIN_ID = 71;
constexpr int FLOW_CONTROLLER_HOOK = 7;  // the factory's finalizer slot for flow controllers

using ddstest::eventually;

// Takes lines at ERROR level only. A refused property also has detail at WARN level, and that
// detail must stay out of the exact line comparisons below.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR) {}
};

// What the finalizer handed the wrapper layer's on-delete function, one entry per call.
struct DeletedWrappers {
    // Kept in call order with null entries included, so a test can check both how often the
    // function ran and what it was given each time.
    std::vector<void *> userObjects;
    // Static because the hook is a plain function pointer with a context. The context is the
    // fixture's deleted member, passed through onDelete.
    static void record(void *context, void *userObject, REDAWorker *) {
        static_cast<DeletedWrappers *>(context)->userObjects.push_back(userObject);
    }
};

// Fixture with a factory of its own, one participant, and a publisher and topic for the writers.
// The second participant is made only by the test that needs a reader. The hook is in place before
// the first participant exists, and both participants are gone before the members the hook points
// to are destroyed.
class ParticipantFlowControllerTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        // A skip in SetUp returns from it and suppresses the test body, but gtest still runs
        // TearDown. That is why TearDown tests its pointers for null.
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // A fatal assertion inside a helper returns only from that helper. This macro makes SetUp
        // stop as well, so no participant is made on a factory that failed to start.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // The first announcements are 50 to 100 ms apart, so the two participants of the on-demand
        // test find each other quickly.
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        // The first number is the size of the area. It has to be above zero for the wrapper test
        // to get an area at all; with size 0 a claim returns null.
        qos.user_object.flow_controller_user_object = {16, 8};
        // The slot holds the address of a fixture member, not a copy, so onDelete must stay alive
        // until the last participant has been deleted.
        factory->entity_finalize_hooks[FLOW_CONTROLLER_HOOK].data = &onDelete;
        participant = makeParticipant();
        ASSERT_NE(participant, nullptr);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
    }
    void TearDown() override {
        // Either pointer may be null: readingParticipant in the tests that never make it, both
        // after a skip or an early failure.
        for (DDS_DomainParticipant *p : {participant, readingParticipant}) {
            if (p != nullptr) {
                // The application's flow controllers go with the contained entities.
                EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
                // The contained entities have to go first, because DDS refuses to delete a
                // participant that still has any.
                EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
            }
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // Makes a participant from the fixture's QoS and registers the shape type on it, since type
    // registration belongs to one participant. Returns null on failure, which the caller has to
    // assert on.
    DDS_DomainParticipant *makeParticipant() {
        DDS_DomainParticipant *p =
            DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        if (p != nullptr) {
            plugin = prestest::Shape_plugin();
            // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value
            // and so only compile in void functions.
            EXPECT_EQ(DDS_DomainParticipant_register_type(p, "ShapeType", &plugin, nullptr), DDS_RETCODE_OK);
        }
        return p;
    }
    // Passes the property pointer through untouched, so a test may give the default sentinel as
    // well as a record of its own. A null result means the creation was refused, for instance for
    // a name already taken.
    DDS_FlowController *create(const char *name, const DDS_FlowControllerProperty_t *property) {
        return DDS_DomainParticipant_create_flowcontrollerI(participant, name, DDS_BOOLEAN_FALSE, property);
    }
    // A reliable asynchronous writer of the topic, paced by the controller of that name.
    DDS_DataWriter *asynchronousWriter(const char *flowControllerName) {
        DDS_DataWriterQos writerQos;
        // The record must be in a valid state before the defaults are copied into it, since it
        // holds strings and other owned memory.
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // The controller only paces asynchronous publishing: the write call queues the sample and
        // it is sent later, as the tokens allow.
        writerQos.publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
        // The QoS owns its controller name. The default one is freed before it is replaced, and
        // the new one is a duplicate because the finalize below frees it in turn.
        DDS_String_free(writerQos.publish_mode.flow_controller_name);
        writerQos.publish_mode.flow_controller_name = DDS_String_dup(flowControllerName);
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
        // Runs whether or not the writer was made, so a refused creation leaks nothing.
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }
    // Reads the property back from the controller and returns it by value, giving a snapshot that
    // later changes to the controller do not alter.
    static DDS_FlowControllerProperty_t propertyOf(DDS_FlowController *fc) {
        DDS_FlowControllerProperty_t property = DDS_FlowControllerProperty_t_INITIALIZER;
        EXPECT_EQ(DDS_FlowController_get_property(fc, &property), DDS_RETCODE_OK);
        return property;
    }

    DeletedWrappers deleted;
    // Links the recording function to the list above; the factory's hook slot points here.
    DDS_EntityOnDeleteHook onDelete = {DeletedWrappers::record, &deleted};
    DDS_DomainParticipant *participant = nullptr;
    DDS_DomainParticipant *readingParticipant = nullptr;
    PRESTypePlugin plugin = {};
    DDS_Publisher *publisher = nullptr;
    DDS_Topic *topic = nullptr;
};

TEST_F(ParticipantFlowControllerTest, EveryParticipantHasTheThreeBuiltinControllersToTheEnd) {
    // Deleting the contained entities takes the application's controllers, not the built-in ones.
    ASSERT_NE(create("own", DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT), nullptr);
    // This also deletes the publisher and topic made in SetUp, so the rest of this test must not
    // use those two pointers. TearDown repeats the call, which has to succeed with nothing left to
    // delete.
    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(participant, "own"), nullptr);

    // The default one paces: 12 tokens of 16 KB every millisecond, no more at once than a
    // receiver's default socket buffer holds.
    struct Builtin {
        const char *name;
        // In the three counts and in the bytes per token, -1 stands for unlimited.
        DDS_Long maxTokens;
        DDS_Long added;
        DDS_Long leaked;
        // The default controller refills each 1000000 ns, that is 1 ms, and the fixed-rate one
        // each second. The on-demand period is infinite, so time alone never refills that bucket.
        DDS_Duration_t period;
        // For the default controller 12 tokens of 16384 bytes make 196608 bytes, the most that one
        // full bucket lets out.
        DDS_Long bytesPerToken;
    } builtins[] = {
        {DDS_DEFAULT_FLOW_CONTROLLER_NAME, 12, 12, 0, {0, 1000000}, 16384},
        {DDS_FIXED_RATE_FLOW_CONTROLLER_NAME, -1, -1, -1, {1, 0}, -1},
        {DDS_ON_DEMAND_FLOW_CONTROLLER_NAME, -1, -1, -1, {0x7fffffff, 0x7fffffffu}, -1},
    };
    for (const Builtin &b : builtins) {
        // Looked up by a copy of the name: names are matched by their text, not their address.
        const std::string name = b.name;
        DDS_FlowController *fc = DDS_DomainParticipant_lookup_flowcontroller(participant, name.c_str());
        ASSERT_NE(fc, nullptr) << name;
        EXPECT_STREQ(DDS_FlowController_get_name(fc), b.name);
        EXPECT_EQ(DDS_FlowController_get_participant(fc), participant);
        const DDS_FlowControllerProperty_t property = propertyOf(fc);
        // All three share one policy, the same value that the default property carries.
        EXPECT_EQ(property.scheduling_policy, 1) << name;
        EXPECT_EQ(property.token_bucket.max_tokens, b.maxTokens) << name;
        EXPECT_EQ(property.token_bucket.tokens_added_per_period, b.added) << name;
        EXPECT_EQ(property.token_bucket.tokens_leaked_per_period, b.leaked) << name;
        EXPECT_EQ(property.token_bucket.period.sec, b.period.sec) << name;
        EXPECT_EQ(property.token_bucket.period.nanosec, b.period.nanosec) << name;
        EXPECT_EQ(property.token_bucket.bytes_per_token, b.bytesPerToken) << name;
        // A name of the middleware's own is taken like any other.
        DdsLog log;
        // The default property is acceptable in itself, so the name is the only reason left for a
        // refusal.
        EXPECT_EQ(create(name.c_str(), DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT), nullptr) << name;
        EXPECT_TRUE(log.contains("DDS_FlowController_createI:!create name not unique\n")) << log.text();
    }
    // Made before the next log capture begins, so only the null result is checked here and not
    // whether the lookup logs.
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(participant, "DDS_NO_SUCH_FLOW_CONTROLLER"),
              nullptr);
    DdsLog log;
    EXPECT_EQ(DDS_FlowController_get_participant(nullptr), nullptr);
    EXPECT_EQ(DDS_FlowController_get_name(nullptr), nullptr);
    EXPECT_EQ(DDS_FlowController_trigger_flow(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(participant, nullptr), nullptr);
    // An exact comparison: each of the four calls must log one line, in call order, naming the
    // argument that was null.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DDS_FlowController_get_participant:ERROR: Bad parameter: self\n",
                               "DDS_FlowController_get_name:ERROR: Bad parameter: self\n",
                               "DDS_FlowController_trigger_flow:ERROR: Bad parameter: self\n",
                               "DDS_DomainParticipant_lookup_flowcontroller:ERROR: Bad parameter: name\n"}));
}

// Runs a table of refused changes against a controller with a finite period and one with an
// infinite period, then makes the changes that are allowed. The two controllers are needed because
// the kind of period may not change in either direction.
TEST_F(ParticipantFlowControllerTest, PropertyChangesKeepWhatIsFixedAtCreation) {
    DDS_FlowControllerProperty_t every = DDS_FlowControllerProperty_t_INITIALIZER;
    // Up to 8 tokens, 4 added and none leaked each second, 2048 bytes to a token. The finite
    // period makes this the counterpart of the on-demand controller.
    every.token_bucket = {8, 4, 0, {1, 0}, 2048};
    DDS_FlowController *periodic = create("periodic", &every);
    ASSERT_NE(periodic, nullptr);
    DDS_FlowController *onDemand =
        DDS_DomainParticipant_lookup_flowcontroller(participant, DDS_ON_DEMAND_FLOW_CONTROLLER_NAME);
    ASSERT_NE(onDemand, nullptr);

    const std::string IMMUTABLE = "DDS_FlowController_set_property:ERROR: Trying to change immutable policy ";
    struct Change {
        const char *name;
        bool onDemand;  // else the periodic one
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DDS_FlowControllerProperty_t &);
        // A change to something fixed at creation gives INCONSISTENT_POLICY; a value outside its
        // bounds gives BAD_PARAMETER.
        DDS_ReturnCode_t expected;
        std::string line;  // the error line, "" for none
    } changes[] = {
        {"scheduling policy", false, [](DDS_FlowControllerProperty_t &p) { p.scheduling_policy = 0; },
         DDS_RETCODE_INCONSISTENT_POLICY, IMMUTABLE + "scheduling_policy\n"},
        {"vendor flag", false, [](DDS_FlowControllerProperty_t &p) { p.builtin_flag = DDS_BOOLEAN_TRUE; },
         DDS_RETCODE_INCONSISTENT_POLICY, IMMUTABLE + "is_vendor_specific\n"},
        {"finite to infinite", false,
         [](DDS_FlowControllerProperty_t &p) {
             // Seconds of 0x7fffffff are enough to make a period infinite, even with zero
             // nanoseconds.
             p.token_bucket.period = {0x7fffffff, 0};
         },
         DDS_RETCODE_INCONSISTENT_POLICY, IMMUTABLE + "token_bucket.period (infinite <-> finite)\n"},
        {"infinite to finite", true,
         [](DDS_FlowControllerProperty_t &p) {
             p.token_bucket.period = {1, 0};
         },
         DDS_RETCODE_INCONSISTENT_POLICY, IMMUTABLE + "token_bucket.period (infinite <-> finite)\n"},
        {"no tokens added", false,
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.tokens_added_per_period = 0; },
         DDS_RETCODE_BAD_PARAMETER,
         "DDS_FlowController_set_property:ERROR: Inconsistent QoS (more information at WARN verbosity "
         "level)\n"},
    };
    for (const Change &c : changes) {
        DDS_FlowController *fc = c.onDemand ? onDemand : periodic;
        const DDS_FlowControllerProperty_t before = propertyOf(fc);
        // Each row starts from what the controller holds now, so apart from the token limit it
        // differs only in its own change. A limit of 99 is acceptable, which leaves that change as
        // the cause of the refusal.
        DDS_FlowControllerProperty_t wanted = before;
        wanted.token_bucket.max_tokens = 99;  // would show if a refusal changed anything
        c.change(wanted);
        DdsLog log;
        EXPECT_EQ(DDS_FlowController_set_property(fc, &wanted), c.expected) << c.name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
        const DDS_FlowControllerProperty_t after = propertyOf(fc);
        // Compares the whole record, so a partial update of any field would show, not just one of
        // the token limit.
        EXPECT_EQ(memcmp(&after, &before, sizeof(before)), 0) << c.name;
    }

    // Within a kind of period every bucket setting changes.
    DDS_FlowControllerProperty_t slower = propertyOf(periodic);
    // Each bucket setting differs from the values given at creation, for example 8 tokens become
    // 16 and 1 s becomes 2 s. Both periods are finite, and the policy and flag are the ones just
    // read back, so nothing immutable is touched.
    slower.token_bucket = {16, 2, 1, {2, 0}, 4096};
    ASSERT_EQ(DDS_FlowController_set_property(periodic, &slower), DDS_RETCODE_OK);
    DDS_FlowControllerProperty_t now = propertyOf(periodic);
    EXPECT_EQ(memcmp(&now, &slower, sizeof(now)), 0);
    DDS_FlowControllerProperty_t onDemandProperty = propertyOf(onDemand);
    // The infinite period is left alone, which is why this change to the on-demand controller is
    // accepted.
    onDemandProperty.token_bucket.tokens_added_per_period = 3;
    EXPECT_EQ(DDS_FlowController_set_property(onDemand, &onDemandProperty), DDS_RETCODE_OK);
    EXPECT_EQ(propertyOf(onDemand).token_bucket.tokens_added_per_period, 3);

    // The sentinel stands for the participant's default property, read when the change is made.
    DDS_FlowControllerProperty_t defaults = DDS_FlowControllerProperty_t_INITIALIZER;
    // Differs from the 4096 the controller holds at this point, so the comparison below can tell
    // that the participant's new default was really applied. The policy and flag agree because the
    // controller was built from the same initializer.
    defaults.token_bucket.bytes_per_token = 8192;
    ASSERT_EQ(DDS_DomainParticipant_set_default_flowcontroller_property(participant, &defaults),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_FlowController_set_property(periodic, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT),
              DDS_RETCODE_OK);
    now = propertyOf(periodic);
    EXPECT_EQ(memcmp(&now, &defaults, sizeof(now)), 0);

    DdsLog log;
    EXPECT_EQ(DDS_FlowController_set_property(periodic, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_FlowController_set_property(nullptr, &defaults), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DDS_FlowController_set_property:ERROR: Bad parameter: property\n",
                                        "DDS_FlowController_set_property:ERROR: Bad parameter: self\n"}));
}

// One controller is held by a writer and the other has its wrapper area claimed, so the two
// deletions show both what blocks a deletion and what the hook receives.
TEST_F(ParticipantFlowControllerTest, AControllerInUseIsNotDeletedAndTheWrapperAreaGoesWithIt) {
    DDS_FlowController *used = create("used", DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT);
    DDS_FlowController *wrapped = create("wrapped", DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT);
    ASSERT_NE(used, nullptr);
    ASSERT_NE(wrapped, nullptr);
    // Asking for the area is what claims it. The other controller is never asked, so its area does
    // not count as used although the QoS gave it room for one.
    void *area = DDS_FlowController_get_user_objectI(wrapped);
    ASSERT_NE(area, nullptr);
    // The writer refers to the controller by name only, and that is enough to keep it from being
    // deleted.
    DDS_DataWriter *writer = asynchronousWriter("used");
    ASSERT_NE(writer, nullptr);

    EXPECT_EQ(DDS_DomainParticipant_delete_flowcontroller(participant, used),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(participant, "used"), used);
    EXPECT_EQ(DDS_FlowController_trigger_flow(used), DDS_RETCODE_OK);  // still whole
    // A refused deletion must not reach the hook, or a wrapper could be torn down while its
    // controller lives on.
    EXPECT_TRUE(deleted.userObjects.empty());

    // The writer has to go first; after that the same deletion that was refused above succeeds.
    ASSERT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipant_delete_flowcontroller(participant, used), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipant_delete_flowcontroller(participant, wrapped), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(participant, "used"), nullptr);
    // A controller whose wrapper was never built hands no area to the wrapper layer.
    EXPECT_EQ(deleted.userObjects, (std::vector<void *>{nullptr, area}));
}

TEST_F(ParticipantFlowControllerTest, AnOnDemandControllerSendsWhenTriggered) {
    // Stored in the fixture so that TearDown deletes it even when an assertion ends the test
    // early.
    readingParticipant = makeParticipant();
    ASSERT_NE(readingParticipant, nullptr);
    // A topic belongs to one participant, so the reading side needs its own. The same topic name
    // and type name are what let the reader and writer match.
    DDS_Topic *readingTopic = DDS_DomainParticipant_create_topic(readingParticipant, "Square", "ShapeType",
                                                                 DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(readingTopic, nullptr);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(readingParticipant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    // Reliable on both sides, so a packet lost on the way is sent again instead of failing the
    // test.
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(readingTopic), &readerQos, nullptr, 0);
    DDS_DataReaderQos_finalize(&readerQos);
    ASSERT_NE(reader, nullptr);
    DDS_DataWriter *writer = asynchronousWriter(DDS_ON_DEMAND_FLOW_CONTROLLER_NAME);
    ASSERT_NE(writer, nullptr);
    // Discovery runs in the background, so the match is polled for. With volatile durability a
    // sample written before the match would not have to reach the reader.
    ASSERT_TRUE(eventually([&] {
        DDS_PublicationMatchedStatus status = {};
        return DDS_DataWriter_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
               status.current_count == 1;
    }));

    const ShapeType written = prestest::Shape_make("BLUE", 10, 20, 30);
    // Success here means only that the sample was accepted and queued, not that it was sent.
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &written, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The bucket has no refill event: the sample waits for a trigger however long it is given.
    const DDS_Duration_t briefly = {0, 200000000};
    // The wait gives up after 200 ms with the sample still queued, which shows that the controller
    // is holding it.
    EXPECT_EQ(DDS_DataWriter_wait_for_asynchronous_publishing(writer, &briefly), DDS_RETCODE_TIMEOUT);

    // Looked up on the writing participant. The reading one has a controller of the same name, but
    // triggering that would not release this writer's sample.
    DDS_FlowController *onDemand =
        DDS_DomainParticipant_lookup_flowcontroller(participant, DDS_ON_DEMAND_FLOW_CONTROLLER_NAME);
    ASSERT_EQ(DDS_FlowController_trigger_flow(onDemand), DDS_RETCODE_OK);
    ShapeType received = {};
    // Delivery is asynchronous, so any result other than OK, such as no data yet, means another
    // try. The sample is kept outside the lambda for the checks below.
    ASSERT_TRUE(eventually([&] {
        DDS_SampleInfo info = {};
        return DDS_DataReader_read_or_take_next_sample_untypedI(reader, &received, &info, DDS_BOOLEAN_TRUE) ==
               DDS_RETCODE_OK;
    }));
    EXPECT_STREQ(received.color, "BLUE");
    EXPECT_EQ(received.x, 10);
    // The wait ends as soon as the queue is published, so 20 s is only a ceiling for a slow
    // machine and costs nothing on success.
    const DDS_Duration_t bound = {20, 0};
    EXPECT_EQ(DDS_DataWriter_wait_for_asynchronous_publishing(writer, &bound), DDS_RETCODE_OK);
}

}  // namespace
